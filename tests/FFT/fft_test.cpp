// FFTComplex, FFTReal and PolarFFT against numpy in double precision (make_fft_reference.py,
// run at test time), the fast polar approximations against their error bounds, the size checks,
// and every vector kernel set against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FFT/OrvaneFFT.h"
#include "FFT/OrvaneFFTKernels.h"
#include "tests/support/TestSupport.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

using Orvane::FFTKernel;

constexpr double kPi = 3.14159265358979323846;
// Compared with exact float equality, so a stray write goes unnoticed only if it stores this very
// value.
constexpr float kGuard = -12345.678f;
// Eight floats are 32 bytes, the width of one AVX register, so a whole vector written just past
// the end still lands in guards.
constexpr int kGuardFloats = 8;

// A float array with guard values on both sides, deliberately misaligned by one float.
class Guarded {
public:
    // For n = 16 the storage has 33 floats: 0 .. 8 are guards, 9 .. 24 the data and 25 .. 32
    // guards. The data also holds the guard value until fill or the caller writes it.
    explicit Guarded(size_t n) : n_(n), storage_(n + 2 * kGuardFloats + 1, kGuard) {}
    float* data() { return storage_.data() + kGuardFloats + 1; }
    const float* data() const { return storage_.data() + kGuardFloats + 1; }
    float& operator[](size_t i) { return data()[i]; }
    size_t size() const { return n_; }
    // Detects writes outside the data, not reads. The front guard is one float longer than the
    // back one because of the misalignment.
    bool guardsIntact() const {
        for (size_t i = 0; i < storage_.size(); ++i) {
            const bool inside = i >= kGuardFloats + 1 && i < kGuardFloats + 1 + n_;
            if (!inside && storage_[i] != kGuard) return false;
        }
        return true;
    }
    // src must hold at least n_ floats; callers pass one half of a reference file whose total size
    // they have asserted.
    void fill(const float* src) { std::memcpy(data(), src, n_ * sizeof(float)); }

private:
    size_t n_;
    std::vector<float> storage_;
};

// Runs make_fft_reference.py once and keeps its output in the build tree, in a folder named by
// a hash of the script, so that the test processes ctest starts (one per test) share it. A process
// that finds no folder generates one under a temporary name and renames it into place; when
// another process won the race, the rename fails and its folder is used.
class Reference {
public:
    // The function-local static is built on the first call, so a process runs the script at most
    // once, and only if a test asks for reference data.
    static Reference& get() {
        static Reference ref;
        return ref;
    }
    bool ok() const { return ok_; }
    // The suffix fixes the element type: .f4 files hold float32 values, used as transform inputs,
    // and .f8 files hold doubles, used as expected results.
    std::vector<float> f4(const std::string& name) const { return load<float>(name + ".f4"); }
    std::vector<double> f8(const std::string& name) const { return load<double>(name + ".f8"); }

private:
    Reference() {
        const std::string script = testsupport::sourceDir() + "/tests/FFT/make_fft_reference.py";
        const std::vector<uint8_t> text = testsupport::readFile(script);
        // Hashing the script's text gives an edited script a new folder name, so results of an
        // older script are not picked up.
        const size_t key = std::hash<std::string>{}(std::string(text.begin(), text.end()));
        const char* bin = std::getenv("ORVANE_BIN_DIR");
        char name[64];
        std::snprintf(name, sizeof name, "/fft-reference-%016zx", key);
        dir_ = std::string(bin && *bin ? bin : "/tmp") + name;
        if (ready(dir_)) {
            ok_ = true;
            return;
        }
        // mkdtemp replaces the trailing XXXXXX in place. The temporary folder sits beside the
        // final one because rename cannot move a directory to another file system.
        std::string tmp = dir_ + ".XXXXXX";
        // Leaves ok_ false, which REQUIRE_REFERENCE turns into a test failure.
        if (!mkdtemp(tmp.data())) return;
        // The && order matters: the "complete" marker is written only after the script has exited
        // with 0, so a folder with the marker has all its data files.
        const bool made = testsupport::run(testsupport::shellQuote(testsupport::python()) + " " +
                                           testsupport::shellQuote(script) + " " + testsupport::shellQuote(tmp)) == 0 &&
                          testsupport::writeFile(tmp + "/complete", "1", 1);
        // Renaming onto a non-empty directory fails, so a finished folder from another process is
        // not overwritten.
        if (made && std::rename(tmp.c_str(), dir_.c_str()) == 0) {
            ok_ = true;
            return;
        }
        // Reached both when generation failed and when the race was lost. In either case this
        // process drops its own copy, and the result depends on whether a complete folder now
        // exists under the final name.
        testsupport::run("rm -rf " + testsupport::shellQuote(tmp));
        ok_ = ready(dir_);
    }
    // An empty result counts as not ready, which is why the marker is written with one byte of
    // content.
    static bool ready(const std::string& dir) { return !testsupport::readFile(dir + "/complete").empty(); }
    template <typename T>
    std::vector<T> load(const std::string& file) const {
        // The bytes are taken as raw values in the machine's own byte order. An empty read gives
        // an empty vector, so most tests assert the expected size before indexing.
        const std::vector<uint8_t> bytes = testsupport::readFile(dir_ + "/" + file);
        std::vector<T> v(bytes.size() / sizeof(T));
        // An empty vector may have a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }
    std::string dir_;
    bool ok_ = false;
};

// This has to be a macro: ASSERT_TRUE returns from the function it stands in, so inside a helper
// it would end only the helper and the test would carry on without data.
#define REQUIRE_REFERENCE() \
    ASSERT_TRUE(Reference::get().ok()) << "make_fft_reference.py failed (needs /usr/bin/python3 with numpy)"

// sqrt(Σ(a − b)²) / sqrt(Σ b²) over both halves of a split array.
double relativeRms(const float* re, const float* im, const std::vector<double>& ref, size_t n) {
    // ref holds n values for re followed by n for im, so it needs 2n entries. If ref is all zeros
    // the division gives NaN or infinity, and both fail the callers' EXPECT_LT.
    double err = 0, norm = 0;
    for (size_t i = 0; i < n; ++i) {
        const double dr = re[i] - ref[i], di = im[i] - ref[n + i];
        err += dr * dr + di * di;
        norm += ref[i] * ref[i] + ref[n + i] * ref[n + i];
    }
    return std::sqrt(err / norm);
}

// Sets the CPU cannot run are left out, so the same tests pass on a machine without AVX by
// covering fewer sets.
std::vector<FFTKernel> supportedKernels() {
    std::vector<FFTKernel> k;
    for (FFTKernel c : {FFTKernel::Scalar, FFTKernel::SSE2, FFTKernel::AVX})
        if (Orvane::fftKernelSupported(c)) k.push_back(c);
    return k;
}

const char* kernelName(FFTKernel k) {
    return k == FFTKernel::Scalar ? "scalar" : k == FFTKernel::SSE2 ? "sse2" : "avx";
}

// Restores the start-up kernel set at scope exit.
class KernelScope {
public:
    // The member initialiser reads the active set before the body switches it. What comes back at
    // scope exit is the set active at construction, so scopes can nest, and an ASSERT that returns
    // early from a test still restores it.
    explicit KernelScope(FFTKernel k) : saved_(Orvane::fftActiveKernel()) { Orvane::fftSetKernel(k); }
    ~KernelScope() { Orvane::fftSetKernel(saved_); }

private:
    FFTKernel saved_;
};

// Test names such as "N512" or "N512_pi0_5" (snprintf: gcc 12 warns falsely on string + to_string).
std::string sizeName(int log, const char* valueText = nullptr) {
    char name[32];
    // gtest parameter names may hold only letters, digits and underscores, so the dot is skipped:
    // log 9 with "0.5" takes characters 0 and 2 and gives "N512_pi0_5". valueText needs at least
    // three characters.
    if (valueText) std::snprintf(name, sizeof name, "N%d_pi%c_%c", 1 << log, valueText[0], valueText[2]);
    else std::snprintf(name, sizeof name, "N%d", 1 << log);
    return name;
}

// Sample i of a real signal in the packed layout: even samples in `a`, odd samples in `b`.
float& packed(float* a, float* b, int i) { return (i & 1) ? b[i / 2] : a[i / 2]; }

// Signed difference a − b reduced to (−period/2, period/2].
double wrapped(double a, double b, double period) {
    // fmod keeps the sign of a − b and stays below one period in size, so one correction is
    // enough. With a = 3.1, b = −3.1 and period 2π, 6.2 becomes about −0.083, the short way round.
    double d = std::fmod(a - b, period);
    if (d > period / 2) d -= period;
    if (d <= -period / 2) d += period;
    return d;
}

// ---------------------------------------------------------------------------------------------
// Accuracy against numpy, every valid size, every kernel set the CPU runs.

class ComplexSizes : public ::testing::TestWithParam<int> {};

TEST_P(ComplexSizes, ForwardAndInverseMatchNumpy) {
    REQUIRE_REFERENCE();
    const int log = GetParam();
    const size_t n = size_t(1) << log;
    const std::string base = "cx" + std::to_string(log);
    const std::vector<float> in = Reference::get().f4(base + "_in");
    // The file holds n real parts followed by n imaginary parts.
    ASSERT_EQ(in.size(), 2 * n);
    for (FFTKernel k : supportedKernels()) {
        KernelScope scope(k);
        // Both directions start from the same input file and have their own reference, so the
        // inverse is judged without relying on the forward result.
        for (bool forward : {true, false}) {
            Guarded re(n), im(n);
            re.fill(in.data());
            im.fill(in.data() + n);
            Orvane::FFTComplex(re.data(), im.data(), log, forward);
            const std::vector<double> ref = Reference::get().f8(base + (forward ? "_fwd" : "_inv"));
            // The tolerance grows with log, the number of radix-2 levels: 4e-6 for 16 points and
            // 1.2e-5 for 4096.
            EXPECT_LT(relativeRms(re.data(), im.data(), ref, n), 1e-6 * log)
                << kernelName(k) << (forward ? " forward" : " inverse");
            EXPECT_TRUE(re.guardsIntact() && im.guardsIntact()) << kernelName(k);
        }
    }
}

// Range excludes its end, so log runs 4 .. 12, that is 16 to 4096 points.
INSTANTIATE_TEST_SUITE_P(AllSizes, ComplexSizes, ::testing::Range(4, 13),
                         [](const auto& info) { return sizeName(info.param); });

class RealSizes : public ::testing::TestWithParam<int> {};

TEST_P(RealSizes, ForwardAndInverseMatchNumpy) {
    REQUIRE_REFERENCE();
    const int log = GetParam();
    // N real samples, or their packed spectrum, fill two arrays of N/2 floats each, so the arrays
    // are half the transform size.
    const size_t half = size_t(1) << (log - 1);
    const std::string base = "re" + std::to_string(log);
    for (FFTKernel k : supportedKernels()) {
        KernelScope scope(k);
        for (bool forward : {true, false}) {
            // The inverse reads a spectrum from the reference instead of the forward output, so
            // matching errors in the two directions cannot cancel out.
            const std::vector<float> in = Reference::get().f4(base + (forward ? "_in" : "_spec"));
            ASSERT_EQ(in.size(), 2 * half);
            Guarded a(half), b(half);
            a.fill(in.data());
            b.fill(in.data() + half);
            Orvane::FFTReal(a.data(), b.data(), log, forward);
            const std::vector<double> ref = Reference::get().f8(base + (forward ? "_fwd" : "_inv"));
            EXPECT_LT(relativeRms(a.data(), b.data(), ref, half), 1e-6 * log)
                << kernelName(k) << (forward ? " forward" : " inverse");
            EXPECT_TRUE(a.guardsIntact() && b.guardsIntact()) << kernelName(k);
        }
    }
}

// The end is excluded: log runs 5 .. 13, that is 32 to 8192 real samples.
INSTANTIATE_TEST_SUITE_P(AllSizes, RealSizes, ::testing::Range(5, 14),
                         [](const auto& info) { return sizeName(info.param); });

struct PolarCase {
    int log;
    const char* valueText;  // as in the reference file names
    // The number that stands for π in the phase array; 0 selects plain radians. It must agree with
    // valueText, which picks the reference file.
    float valueOfPi;
};
// gtest calls this to describe the parameter in its output instead of dumping the struct's raw
// bytes.
void PrintTo(const PolarCase& c, std::ostream* os) { *os << "N " << (1 << c.log) << " pi " << c.valueText; }

std::vector<PolarCase> polarCases() {
    std::vector<PolarCase> c;
    // Nine sizes times four phase scales give 36 cases. Only the first pair names its type; the
    // element type of the braced list is deduced from it and the other entries convert to it.
    for (int log = 5; log <= 13; ++log)
        for (auto [text, v] : {std::pair{"0.5", 0.5f}, {"1.0", 1.0f}, {"0.0", 0.0f}, {"2.5", 2.5f}})
            c.push_back({log, text, v});
    return c;
}

class PolarSizes : public ::testing::TestWithParam<PolarCase> {};

// Magnitudes match numpy; phases match the fast arctangent evaluated in float32 on numpy's
// spectrum and stay within 0.0102 rad of the exact angle, in bins with real magnitude.
TEST_P(PolarSizes, ForwardMatchesNumpy) {
    REQUIRE_REFERENCE();
    const PolarCase c = GetParam();
    const size_t half = size_t(1) << (c.log - 1);
    const double unit = c.valueOfPi == 0.0f ? kPi : c.valueOfPi;  // the phase value of π
    const std::vector<float> in = Reference::get().f4("re" + std::to_string(c.log) + "_in");
    const std::vector<double> model = Reference::get().f8("pf" + std::to_string(c.log) + "_" + c.valueText);
    // Three blocks of N/2: magnitudes, exact angles in radians, then the fast arctangent's angles
    // in the caller's phase unit.
    ASSERT_EQ(model.size(), 3 * half);
    for (FFTKernel k : supportedKernels()) {
        KernelScope scope(k);
        Guarded mag(half), ph(half);
        mag.fill(in.data());
        ph.fill(in.data() + half);
        Orvane::PolarFFT(mag.data(), ph.data(), c.log, true, c.valueOfPi);
        // The forward polar transform must write exact zeros in bin 0, so the comparisons with the
        // model start at bin 1.
        EXPECT_EQ(mag[0], 0.0f);
        EXPECT_EQ(ph[0], 0.0f);
        double err = 0, norm = 0, rms = 0;
        // The RMS magnitude sets the level below which a bin is too empty for its phase to be
        // compared.
        for (size_t i = 1; i < half; ++i) rms += model[i] * model[i];
        rms = std::sqrt(rms / double(half - 1));
        double worstModel = 0, worstExact = 0;
        for (size_t i = 1; i < half; ++i) {
            err += (mag[i] - model[i]) * (mag[i] - model[i]);
            norm += model[i] * model[i];
            // Phases lie in (−π, π] in the caller's unit, with a little slack for float rounding.
            // This is checked before the skip below, so it holds for near-empty bins too.
            ASSERT_GT(ph[i], -unit * (1 + 1e-6)) << i;
            ASSERT_LE(ph[i], unit * (1 + 1e-6)) << i;
            if (model[i] < 1e-2 * rms) continue;  // phase of a near-empty bin is rounding noise
            const double rad = kPi / unit;
            // The difference is wrapped in the phase unit and only then converted to radians. With
            // unit 0.5, phases 0.49 and −0.49 differ by 0.98, which wraps to −0.02, about 0.126
            // rad.
            worstModel = std::max(worstModel, std::fabs(wrapped(ph[i], model[2 * half + i], 2 * unit)) * rad);
            // The exact angles are in radians, so here the output is converted first and the
            // period is 2π.
            worstExact = std::max(worstExact, std::fabs(wrapped(ph[i] * rad, model[half + i], 2 * kPi)));
        }
        EXPECT_LT(std::sqrt(err / norm), 1e-6 * c.log) << kernelName(k);
        EXPECT_LT(worstModel, 2e-4) << kernelName(k);
        // The first term is the arctangent's own error bound; the 2e-4 is the same rounding
        // allowance as in the model check above.
        EXPECT_LT(worstExact, 0.0102 + 2e-4) << kernelName(k);
        EXPECT_TRUE(mag.guardsIntact() && ph.guardsIntact()) << kernelName(k);
    }
}

// The inverse matches numpy's inverse of the spectrum built with the fast sine in float32, and
// the exact-trigonometry inverse within the sine's error.
TEST_P(PolarSizes, InverseMatchesNumpy) {
    REQUIRE_REFERENCE();
    const PolarCase c = GetParam();
    const size_t half = size_t(1) << (c.log - 1);
    const std::string base = "pi" + std::to_string(c.log) + "_" + c.valueText;
    const std::vector<float> in = Reference::get().f4(base + "_in");
    ASSERT_EQ(in.size(), 2 * half);
    for (FFTKernel k : supportedKernels()) {
        KernelScope scope(k);
        Guarded mag(half), ph(half);
        mag.fill(in.data());
        ph.fill(in.data() + half);
        Orvane::PolarFFT(mag.data(), ph.data(), c.log, false, c.valueOfPi);
        // The transform has replaced magnitudes and phases with samples. Against the fast-sine
        // model only rounding may remain, hence the tight limit; the exact reference also shows
        // the sine's error and gets 2e-3.
        EXPECT_LT(relativeRms(mag.data(), ph.data(), Reference::get().f8(base + "_fast"), half), 1e-6 * c.log)
            << kernelName(k);
        EXPECT_LT(relativeRms(mag.data(), ph.data(), Reference::get().f8(base + "_exact"), half), 2e-3)
            << kernelName(k);
        EXPECT_TRUE(mag.guardsIntact() && ph.guardsIntact()) << kernelName(k);
    }
}

// Both PolarSizes tests run for each of the 36 cases.
INSTANTIATE_TEST_SUITE_P(AllSizes, PolarSizes, ::testing::ValuesIn(polarCases()), [](const auto& info) { return sizeName(info.param.log, info.param.valueText); });

// ---------------------------------------------------------------------------------------------
// Error bounds of the approximations over a dense sweep of angles, through bin 1 of 64 points.

TEST(PolarApproximations, ArctangentWithinBoundEverywhere) {
    constexpr int log = 6, n = 1 << log, half = n / 2;
    double worst = 0;
    for (int step = 0; step < 4096; ++step) {
        // The half-step offset keeps the angles π/4096 away from ±π, where the sign of the result
        // would hang on rounding.
        const double theta = -kPi + 2 * kPi * (step + 0.5) / 4096;
        float a[half], b[half];
        for (int i = 0; i < n; ++i) packed(a, b, i) = float(std::cos(2 * kPi * i / n + theta));
        Orvane::PolarFFT(a, b, log, true, 0.0f);  // 2·X[1] = N·e^(iθ)
        // A unit cosine puts N/2 in its bin and the forward transform doubles it, so 64 is
        // expected. A wrong magnitude stops the test before its phase is judged.
        ASSERT_NEAR(a[1], n, 1e-3);
        worst = std::max(worst, std::fabs(wrapped(b[1], theta, 2 * kPi)));
    }
    EXPECT_LE(worst, 0.0102);
    EXPECT_GT(worst, 0.001);  // it is the approximation, not an exact arctangent
}

TEST(PolarApproximations, SineAndCosineWithinBoundEverywhere) {
    constexpr int log = 6, n = 1 << log, half = n / 2;
    double worst = 0;
    for (int step = 0; step <= 8192; ++step) {
        // Steps of 1/1024 from −4 to 4, both ends included, are exact in float, so the input adds
        // no error of its own.
        const float g = -4.0f + 8.0f * float(step) / 8192;  // half-turns, several whole turns
        float mag[half] = {}, ph[half] = {};
        // With bin 1 alone non-zero the output is a single cosine, so two of its samples give the
        // cosine and sine the transform used.
        mag[1] = 1.0f;
        ph[1] = g;
        Orvane::PolarFFT(mag, ph, log, false, 1.0f);
        // y[n] = 2·(cos·cos(2πn/N) − sin·sin(2πn/N)): y[0] = 2·cos, y[N/4] = −2·sin.
        const double cosine = mag[0] / 2, sine = -mag[n / 8] / 2;
        worst = std::max({worst, std::fabs(cosine - std::cos(kPi * g)), std::fabs(sine - std::sin(kPi * g))});
    }
    EXPECT_LE(worst, 0.0011 + 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Sizes outside the valid ranges leave both arrays exactly as they were.

struct InvalidCase {
    const char* name;
    int function;  // 0 FFTComplex, 1 FFTReal, 2 PolarFFT
    int logSize;
    bool forward;
};

// Each function gets the sizes next to both ends of its range (4 .. 12 complex, 5 .. 13 for the
// other two) plus zero or negative ones. The int extremes would break a check that shifts or does
// arithmetic on the size before testing it.
constexpr InvalidCase kInvalid[] = {
    {"complex3", 0, 3, true},       {"complex13", 0, 13, false},    {"complexMinus1", 0, -1, true},
    {"complexMin", 0, std::numeric_limits<int>::min(), true},       {"complexMax", 0, std::numeric_limits<int>::max(), false},
    {"real4", 1, 4, true},          {"real14", 1, 14, false},       {"real0", 1, 0, true},
    {"polar4", 2, 4, true},         {"polar14", 2, 14, false},      {"polarMinus5", 2, -5, true},
};

class InvalidSizes : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidSizes, LeaveArraysUntouched) {
    const InvalidCase c = GetParam();
    // Large enough that a transform run by mistake at log 13 or 14 stays inside the arrays, as it
    // uses 8192 floats of each, and shows up as changed data.
    constexpr size_t n = 16384;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = dist(rng), b[i] = dist(rng);
    // A NaN makes the comparison one of bits: memcmp accepts an unchanged NaN, while == would
    // report it as different from itself.
    a[3] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> a0 = a, b0 = b;
    if (c.function == 0) Orvane::FFTComplex(a.data(), b.data(), c.logSize, c.forward);
    if (c.function == 1) Orvane::FFTReal(a.data(), b.data(), c.logSize, c.forward);
    if (c.function == 2) Orvane::PolarFFT(a.data(), b.data(), c.logSize, c.forward, 0.5f);
    EXPECT_EQ(std::memcmp(a.data(), a0.data(), n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(b.data(), b0.data(), n * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InvalidSizes, ::testing::ValuesIn(kInvalid),
                         [](const auto& info) { return std::string(info.param.name); });

// The sizes are valid and a[16] is large enough for them, so the null pointers are the only reason
// to do nothing.
TEST(InvalidPointers, NullArraysAreIgnored) {
    float a[16] = {};
    Orvane::FFTComplex(nullptr, a, 4, true);
    Orvane::FFTReal(a, nullptr, 5, false);
    Orvane::PolarFFT(nullptr, nullptr, 5, true, 0.5f);
    for (float v : a) EXPECT_EQ(v, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Exact properties of the packing and the scaling.

TEST(Packing, ImpulseAndRoundTrips) {
    for (int log = 4; log <= 12; ++log) {
        const int n = 1 << log;
        for (bool forward : {true, false}) {
            std::vector<float> re(n, 0.0f), im(n, 0.0f);
            // An impulse at index 0 transforms to 1 in all bins in both directions. Exact equality
            // shows that neither direction scales by 1/N.
            re[0] = 1.0f;
            Orvane::FFTComplex(re.data(), im.data(), log, forward);
            for (int i = 0; i < n; ++i) ASSERT_TRUE(re[i] == 1.0f && im[i] == 0.0f) << log << " " << i;
        }
        std::mt19937 rng(log);
        std::uniform_real_distribution<float> dist(-1, 1);
        std::vector<float> re(n), im(n);
        for (int i = 0; i < n; ++i) re[i] = dist(rng), im[i] = dist(rng);
        const std::vector<float> re0 = re, im0 = im;
        Orvane::FFTComplex(re.data(), im.data(), log, true);
        Orvane::FFTComplex(re.data(), im.data(), log, false);
        for (int i = 0; i < n; ++i) {
            // As neither direction normalises, forward then inverse multiplies by n: at log 4 the
            // data returns 16 times larger. The tolerance scales with n for the same reason.
            ASSERT_NEAR(re[i], n * re0[i], 1e-4 * n) << log;
            ASSERT_NEAR(im[i], n * im0[i], 1e-4 * n) << log;
        }
    }
    for (int log = 5; log <= 13; ++log) {
        const int n = 1 << log, half = n / 2;
        std::mt19937 rng(log);
        std::uniform_real_distribution<float> dist(-1, 1);
        std::vector<float> a(half), b(half);
        for (int i = 0; i < half; ++i) a[i] = dist(rng), b[i] = dist(rng);
        const std::vector<float> a0 = a, b0 = b;
        Orvane::FFTReal(a.data(), b.data(), log, true);
        Orvane::FFTReal(a.data(), b.data(), log, false);
        for (int i = 0; i < half; ++i) {
            // The real forward transform returns twice the spectrum, so the round trip gains 2n:
            // 64 for 32 samples. Callers have to divide by that to get their signal back.
            ASSERT_NEAR(a[i], 2 * n * a0[i], 2e-4 * n) << log;
            ASSERT_NEAR(b[i], 2 * n * b0[i], 2e-4 * n) << log;
        }
    }
}

TEST(Packing, RealDcNyquistAndFirstBin) {
    constexpr int log = 5, n = 32, half = 16;
    float a[half], b[half];
    std::fill(a, a + half, 1.0f);
    std::fill(b, b + half, 1.0f);
    Orvane::FFTReal(a, b, log, true);  // constant 1
    // The sum of 32 ones is 32, doubled by the forward scaling to 64.
    EXPECT_EQ(a[0], 2.0f * n);
    for (int i = 0; i < half; ++i) {
        // a[0] holds DC and was checked above. b[0] holds the Nyquist term, which is zero for a
        // constant, so it stays in the check below.
        if (i) {
            EXPECT_NEAR(a[i], 0.0f, 1e-5);
        }
        EXPECT_NEAR(b[i], 0.0f, 1e-5);
    }
    // The transform works in place, so both arrays are cleared and one entry set before each call.
    auto inverseOf = [&](int which) {
        std::fill(a, a + half, 0.0f);
        std::fill(b, b + half, 0.0f);
        if (which == 0) a[0] = 1.0f;  // DC
        if (which == 1) b[0] = 1.0f;  // Nyquist
        if (which == 2) a[1] = 1.0f;  // real part of bin 1
        Orvane::FFTReal(a, b, log, false);
    };
    inverseOf(0);
    for (int i = 0; i < half; ++i) EXPECT_TRUE(a[i] == 1.0f && b[i] == 1.0f) << i;
    // The Nyquist term alternates in sign from sample to sample: even samples, in a, are +1 and
    // odd ones, in b, are −1.
    inverseOf(1);
    for (int i = 0; i < half; ++i) EXPECT_TRUE(a[i] == 1.0f && b[i] == -1.0f) << i;
    // The mirrored bin adds the same cosine again, so a real 1 in bin 1 gives amplitude 2, while
    // DC and Nyquist have no mirror and give 1.
    inverseOf(2);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(packed(a, b, i), 2 * std::cos(2 * kPi * i / n), 1e-6) << i;
}

TEST(Packing, PolarToneAndDcOffset) {
    constexpr int log = 10, n = 1 << log, half = n / 2, bin = 37;
    float a[half], b[half];
    for (int i = 0; i < n; ++i) packed(a, b, i) = 0.75f + float(std::cos(2 * kPi * bin * i / n));
    Orvane::PolarFFT(a, b, log, true, 1.0f);
    EXPECT_EQ(a[0], 0.0f);  // the DC offset is dropped
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_NEAR(a[bin], n, 1e-3 * n);
    // The arctangent bound is in radians. Here π is represented by 1, so it is divided by π.
    EXPECT_NEAR(b[bin], 0.0f, 0.0102 / kPi);
    for (int i = 0; i < n; ++i) packed(a, b, i) = float(std::sin(2 * kPi * bin * i / n));
    Orvane::PolarFFT(a, b, log, true, 0.5f);
    // A sine is a cosine delayed by π/2. With π represented by 0.5 that is −0.25, and the bound
    // scales by 0.5/π.
    EXPECT_NEAR(b[bin], -0.25f, 0.0102 / (2 * kPi));
}

TEST(Packing, PolarInverseIgnoresWholeTurns) {
    constexpr int log = 9, half = 1 << (log - 1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> m1(half), p1(half), m2(half), p2(half);
    // With π represented by 1, a phase of 2 is one full turn. The memcmp below demands identical
    // bits, so removing whole turns must not add even a rounding error.
    for (int i = 0; i < half; ++i) m1[i] = m2[i] = 1.0f + dist(rng), p1[i] = 0.0f, p2[i] = 2.0f;
    Orvane::PolarFFT(m1.data(), p1.data(), log, false, 1.0f);
    Orvane::PolarFFT(m2.data(), p2.data(), log, false, 1.0f);
    EXPECT_EQ(std::memcmp(m1.data(), m2.data(), half * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(p1.data(), p2.data(), half * sizeof(float)), 0);
}

// ---------------------------------------------------------------------------------------------
// Vector kernels give the scalar reference's bits on seeded random data, every size and entry.

void runAll(FFTKernel k, std::vector<float>& out) {
    KernelScope scope(k);
    // Reseeding on each call, with the same order of sizes below, gives every kernel set the same
    // inputs and puts each result at the same offset in out.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> dist(-4, 4);
    out.clear();
    auto run = [&](int n, auto&& fn) {
        std::vector<float> a(n), b(n);
        for (int i = 0; i < n; ++i) a[i] = dist(rng), b[i] = dist(rng);
        fn(a.data(), b.data());
        out.insert(out.end(), a.begin(), a.end());
        out.insert(out.end(), b.begin(), b.end());
    };
    for (int log = 4; log <= 12; ++log)
        for (bool fwd : {true, false})
            run(1 << log, [&](float* a, float* b) { Orvane::FFTComplex(a, b, log, fwd); });
    for (int log = 5; log <= 13; ++log)
        for (bool fwd : {true, false}) {
            run(1 << (log - 1), [&](float* a, float* b) { Orvane::FFTReal(a, b, log, fwd); });
            // Besides the usual scales this covers radians (0) and a negative value of π, so the
            // sets must agree there too.
            for (float v : {0.5f, 1.0f, 0.0f, 2.5f, -0.3f})
                run(1 << (log - 1), [&](float* a, float* b) { Orvane::PolarFFT(a, b, log, fwd, v); });
        }
}

TEST(Kernels, VectorKernelsEqualScalarReference) {
    std::vector<float> reference, got;
    runAll(FFTKernel::Scalar, reference);
    for (FFTKernel k : supportedKernels()) {
        if (k == FFTKernel::Scalar) continue;
        runAll(k, got);
        ASSERT_EQ(got.size(), reference.size());
        size_t differing = 0;
        // Comparing bits also tells −0 from +0. Counting the differences reports one number per
        // kernel set instead of a failure for each sample.
        for (size_t i = 0; i < got.size(); ++i)
            if (std::memcmp(&got[i], &reference[i], sizeof(float)) != 0) ++differing;
        EXPECT_EQ(differing, 0u) << kernelName(k);
    }
}

TEST(Kernels, StartupChoiceIsTheBestSupported) {
    EXPECT_TRUE(Orvane::fftKernelSupported(FFTKernel::Scalar));
    EXPECT_TRUE(Orvane::fftKernelSupported(FFTKernel::SSE2));
    const FFTKernel expected = Orvane::fftKernelSupported(FFTKernel::AVX) ? FFTKernel::AVX : FFTKernel::SSE2;
    // Tests run earlier in the same process must have put the active set back, which KernelScope
    // does.
    EXPECT_EQ(Orvane::fftActiveKernel(), expected);
}

// No shared state: concurrent transforms on their own arrays give the single-thread result.
TEST(Threads, ConcurrentCallsAgree) {
    constexpr int log = 11, half = 1 << (log - 1), threads = 4, rounds = 50;
    std::vector<float> a0(half), b0(half);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> dist(-1, 1);
    for (int i = 0; i < half; ++i) a0[i] = dist(rng), b0[i] = dist(rng);
    std::vector<float> ea = a0, eb = b0;
    Orvane::PolarFFT(ea.data(), eb.data(), log, true, 0.5f);
    // One counter per thread, so no lock is needed. Distinct ints can be written concurrently,
    // unlike the packed bits of vector<bool>.
    std::vector<int> bad(threads, 0);
    std::vector<std::thread> pool;
    // The lambda takes t by value, since the loop changes it while threads run. The rest is
    // captured by reference and outlives the threads because they are joined below.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // Fresh copies are needed each round because the transform overwrites its input.
                std::vector<float> a = a0, b = b0;
                Orvane::PolarFFT(a.data(), b.data(), log, true, 0.5f);
                if (a != ea || b != eb) ++bad[t];
            }
        });
    // The counters are read only after all threads have finished.
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(bad[t], 0);
}

}  // namespace
