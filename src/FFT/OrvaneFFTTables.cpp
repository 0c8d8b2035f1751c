// Twiddle tables, evaluated at compile time from a quarter-wave sine table in long double.
#include "FFT/OrvaneFFTTables.h"

#include <cstddef>

namespace Orvane::fftdetail {
namespace {

// All angles of the tables are whole multiples of 2π/8192 (the largest real size), so one
// quarter-wave table of sin(2πr/8192), r = 0 .. 2048, covers them; the symmetric reductions keep
// the values at multiples of π/2 exact (cos(π/2) is 0, not 6e-17).
constexpr int kTurn = 8192;
// More digits than long double holds, so the constant is rounded just once, to whatever width the
// platform's long double has.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Taylor series for |x| <= π/4: the 11th terms are below 1e-21.
constexpr long double taylorSin(long double x) {
    const long double x2 = x * x;
    long double term = x, sum = x;
    for (int n = 1; n <= 11; ++n) {
        // Each term comes from the previous one, so no factorial or power is computed: n = 1
        // multiplies by −x²/6, n = 2 by −x²/20.
        term *= -x2 / static_cast<long double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr long double taylorCos(long double x) {
    const long double x2 = x * x;
    long double term = 1.0L, sum = 1.0L;
    for (int n = 1; n <= 11; ++n) {
        // The same recurrence starting from 1, with divisors 2, 12, 30 and so on.
        term *= -x2 / static_cast<long double>((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// Holds 2049 values, both ends included, because sinTurns reads the table backwards in odd
// quadrants and needs index 2048 when r is 0.
struct QuarterSine {
    long double v[kTurn / 4 + 1];
};

constexpr QuarterSine makeQuarterSine() {
    QuarterSine q{};
    for (int r = 0; r <= kTurn / 4; ++r) {
        // Beyond π/4 the sine is taken as the cosine of the remaining angle, so neither series
        // gets an argument above π/4. The last entry is the cosine of 0, exactly 1.
        q.v[r] = (r <= kTurn / 8) ? taylorSin(kPi * r / (kTurn / 2))
                                  : taylorCos(kPi * (kTurn / 4 - r) / (kTurn / 2));
    }
    return q;
}

// Evaluated once and shared by all the table builders below.
constexpr QuarterSine kQuarterSine = makeQuarterSine();

// sin(2π·m/8192), rounded to the nearest float.
constexpr float sinTurns(long m) {
    m %= kTurn;
    // The remainder of a negative number is negative in C++, so it is moved into 0 .. 8191 before
    // the quadrant is taken.
    if (m < 0) m += kTurn;
    const long quadrant = m / (kTurn / 4), r = m % (kTurn / 4);
    // Odd quadrants run backwards through the table, and quadrants 2 and 3 are negated. For
    // example, m = 3000 reads entry 1096 and m = 5000 gives minus entry 904.
    long double v = (quadrant & 1) ? kQuarterSine.v[kTurn / 4 - r] : kQuarterSine.v[r];
    // The zero test keeps a half turn at +0 instead of −0.
    if (quadrant >= 2 && v != 0.0L) v = -v;
    return static_cast<float>(v);
}

constexpr float cosTurns(long m) { return sinTurns(m + kTurn / 4); }

constexpr std::array<float, 512 * 6> makeCommonWeights() {
    std::array<float, 512 * 6> t{};
    for (unsigned i = 0; i < 512; ++i) {
        // θ = (π/2)·reverse9(i)/512 = 2π·(4·reverse9(i))/8192.
        const long m = 4L * reverseBits(i, 9);
        // h is the multiple of θ for the second, third and fourth butterfly inputs. For i = 1 the
        // reversed index is 256 and m = 1024, so h = 1 gives the angle π/4 and h = 2 gives exactly
        // (0, 1).
        for (int h = 1; h <= 3; ++h) {
            t[i * 6 + 2 * (h - 1)] = cosTurns(h * m);
            t[i * 6 + 2 * (h - 1) + 1] = sinTurns(h * m);
        }
    }
    return t;
}

// The size is N/16 groups of 24 floats: 24 for 16 points, 6144 for 4096.
template <int LogSize>
constexpr std::array<float, (6 << LogSize) / 4> makeFinal() {
    std::array<float, (6 << LogSize) / 4> t{};
    const long unit = kTurn >> LogSize;  // φ = 2π/N in steps of 2π/8192
    std::size_t at = 0;
    auto emit = [&](unsigned g) {
        for (int h = 1; h <= 3; ++h) {
            // Four cosines and then four sines, one for each of the outputs 4g .. 4g + 3, the
            // layout that lastPass indexes.
            for (int j = 0; j < 4; ++j) t[at + 8 * (h - 1) + j] = cosTurns(h * unit * (4L * g + j));
            for (int j = 0; j < 4; ++j) t[at + 8 * (h - 1) + 4 + j] = sinTurns(h * unit * (4L * g + j));
        }
        at += 24;
    };
    const int bits = LogSize - 4;
    for (unsigned g = 0; g < (1u << bits); ++g) {
        const unsigned r = reverseBits(g, bits);
        // A pair is emitted when its smaller member comes up, so the larger one is skipped here.
        // With three bits the order is 0, 1, 4, 2, 3, 6, 5, 7. The last pass walks the table
        // without an index, so changing this order would give groups the wrong weights.
        if (r < g) continue;
        emit(g);
        if (r != g) emit(r);
    }
    return t;
}

template <int LogSize>
constexpr std::array<float, (1 << LogSize) / 2> makeRealToComplexes() {
    constexpr int quarter = (1 << LogSize) / 4;
    std::array<float, (1 << LogSize) / 2> t{};
    const long unit = kTurn >> LogSize;
    for (int j = 0; j < quarter; ++j) {
        // Starts at the angle of bin 1, as bin 0 is handled outside the split loops. For 32
        // samples unit is 256, and the eighth entry is a quarter turn: cosine exactly 0, sine 1.
        t[j] = cosTurns(unit * (j + 1));
        t[quarter + j] = sinTurns(unit * (j + 1));
    }
    return t;
}

// constinit makes the build fail if a table cannot be evaluated at compile time, so none depends
// on start-up order.
constinit const std::array<float, (6 << 4) / 4> finalInt4 = makeFinal<4>();
constinit const std::array<float, (6 << 5) / 4> finalInt5 = makeFinal<5>();
constinit const std::array<float, (6 << 6) / 4> finalInt6 = makeFinal<6>();
constinit const std::array<float, (6 << 7) / 4> finalInt7 = makeFinal<7>();
constinit const std::array<float, (6 << 8) / 4> finalInt8 = makeFinal<8>();
constinit const std::array<float, (6 << 9) / 4> finalInt9 = makeFinal<9>();
constinit const std::array<float, (6 << 10) / 4> finalInt10 = makeFinal<10>();
constinit const std::array<float, (6 << 11) / 4> finalInt11 = makeFinal<11>();
constinit const std::array<float, (6 << 12) / 4> finalInt12 = makeFinal<12>();

constinit const std::array<float, (1 << 5) / 2> realToComplexesInt5 = makeRealToComplexes<5>();
constinit const std::array<float, (1 << 6) / 2> realToComplexesInt6 = makeRealToComplexes<6>();
constinit const std::array<float, (1 << 7) / 2> realToComplexesInt7 = makeRealToComplexes<7>();
constinit const std::array<float, (1 << 8) / 2> realToComplexesInt8 = makeRealToComplexes<8>();
constinit const std::array<float, (1 << 9) / 2> realToComplexesInt9 = makeRealToComplexes<9>();
constinit const std::array<float, (1 << 10) / 2> realToComplexesInt10 = makeRealToComplexes<10>();
constinit const std::array<float, (1 << 11) / 2> realToComplexesInt11 = makeRealToComplexes<11>();
constinit const std::array<float, (1 << 12) / 2> realToComplexesInt12 = makeRealToComplexes<12>();
constinit const std::array<float, (1 << 13) / 2> realToComplexesInt13 = makeRealToComplexes<13>();

// Indexed directly by logSize; the null entries fill the sizes below 16 points.
constexpr const float* kFinal[13] = {
    nullptr, nullptr, nullptr, nullptr,
    finalInt4.data(), finalInt5.data(), finalInt6.data(), finalInt7.data(), finalInt8.data(),
    finalInt9.data(), finalInt10.data(), finalInt11.data(), finalInt12.data()};

// One entry longer than kFinal, because the real transforms reach logSize 13 while their core
// stays at 12 or less.
constexpr const float* kRealToComplexes[14] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    realToComplexesInt5.data(), realToComplexesInt6.data(), realToComplexesInt7.data(),
    realToComplexesInt8.data(), realToComplexesInt9.data(), realToComplexesInt10.data(),
    realToComplexesInt11.data(), realToComplexesInt12.data(), realToComplexesInt13.data()};

}  // namespace

constinit const std::array<float, 512 * 6> commonWeightsInt = makeCommonWeights();

// There is no range check here or in the next function: a logSize past the end reads outside the
// pointer table, and a small one returns null. The public transforms reject such sizes first.
const float* finalIntTable(int logSize) { return kFinal[logSize]; }
const float* realToComplexesTable(int logSize) { return kRealToComplexes[logSize]; }

}  // namespace Orvane::fftdetail
