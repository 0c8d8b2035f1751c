// Every vector kernel against the scalar reference kernel on seeded random data: all lengths
// through the vector tails, misaligned pointers, guard values past each output, bit for bit.
// Last, the library's kernel-set choice that picks them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mixer/OrvaneMixerKernels.h"
#include "CaseNames.h"

using namespace Orvane::mixer;

namespace {

using casenames::PrintTo;

// Lies well outside the -1.6 to 1.6 range of the random inputs. Outputs get one extra element
// holding it, and the comparisons include that element, so a vector kernel that writes past its
// end differs from the scalar result.
constexpr float kGuard = -12345.0f;

// The result depends on n and seed alone, so a failure can be replayed from the n and offset in
// its trace. The range goes past 1.0 on both sides to reach the saturating paths of the
// conversions.
std::vector<float> data(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.6f, 1.6f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    // Specials where the lanes differ from each other.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f, 1.0f, -1.0f, 1e-40f, 3e9f};
    // Index 0 gets NaN, 7 gets +infinity, 14 gets -infinity and so on, with the list starting
    // again at index 56. The step of 7 shares no factor with 4, 8 or 16, so the specials move from
    // lane to lane instead of staying in one.
    for (size_t i = 0; i < n; i += 7) v[i] = specials[(i / 7) % 8];
    return v;
}

// Compares bytes rather than floats: +0 and -0 count as different, and two NaNs with the same bits
// count as equal, where == would say the opposite in both cases.
bool sameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

struct SetCase {
    const char* name;
    KernelSet set;
};
const SetCase kSets[] = {{"SSE2", KernelSet::SSE2}, {"AVX2", KernelSet::AVX2}, {"AVX512", KernelSet::AVX512}};

// Runs each test once per entry of kSets, with k pointing at the vector kernels under test and s
// at the scalar ones that give the expected values.
class KernelsAgainstScalar : public ::testing::TestWithParam<SetCase> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the null k is never used. TearDown
        // still runs afterwards.
        if (!kernelSetSupported(GetParam().set)) GTEST_SKIP() << GetParam().name << " not supported here";
        useKernelSet(GetParam().set);
        // Has to follow useKernelSet, because kernels() gives the table of the set that is active
        // at the moment of the call.
        k = &kernels();
        s = &scalarKernels;
    }
    // The kernel set is shared by the whole program, so it is put back for the tests that run
    // after this one.
    void TearDown() override { useKernelSet(bestKernelSet()); }
    const Kernels* k = nullptr;
    const Kernels* s = nullptr;

    template <typename F>
    void forLengths(F body) {
        // 67 is 4 x 16 + 3, so even 16-lane kernels see empty input, tails alone, whole registers,
        // and several registers followed by a tail. Offsets of 0 to 3 floats move the input by 0,
        // 4, 8 or 12 bytes from the start of the buffer.
        for (size_t n = 0; n <= 67; ++n)
            for (size_t offset = 0; offset < 4; ++offset) body(n, offset);
        for (size_t n : {1000u, 4097u}) body(n, 1);
    }
};

TEST_P(KernelsAgainstScalar, Conversions) {
    forLengths([&](size_t n, size_t off) {
        SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << off);
        std::vector<float> x = data(n + off, uint32_t(n));
        // Element n is the guard. EXPECT_EQ on whole vectors covers it, as 0x7777 should still
        // stand there in both.
        std::vector<int16_t> s1(n + 1, 0x7777), s2(n + 1, 0x7777);
        s->floatToShortInt(x.data() + off, s1.data(), n);
        k->floatToShortInt(x.data() + off, s2.data(), n);
        EXPECT_EQ(s1, s2);
        std::vector<int32_t> i1(n + 1, 0x7777), i2(n + 1, 0x7777);
        s->floatToInt(x.data() + off, i1.data(), n);
        k->floatToInt(x.data() + off, i2.data(), n);
        EXPECT_EQ(i1, i2);

        std::vector<int16_t> shorts(n + off);
        std::mt19937 rng{uint32_t(n)};
        for (auto& v : shorts) v = int16_t(rng());
        std::vector<float> f1(n + 1, kGuard), f2(n + 1, kGuard);
        s->shortIntToFloat(shorts.data() + off, f1.data(), n);
        k->shortIntToFloat(shorts.data() + off, f2.data(), n);
        EXPECT_TRUE(sameBits(f1.data(), f2.data(), f1.size() * 4));
        // f1 and f2 are used again without a refill: their first n values are overwritten, and the
        // guard after them is still expected to be intact.
        std::vector<int32_t> ints(n + off);
        for (auto& v : ints) v = int32_t(rng());
        s->intToFloat(ints.data() + off, f1.data(), n);
        k->intToFloat(ints.data() + off, f2.data(), n);
        EXPECT_TRUE(sameBits(f1.data(), f2.data(), f1.size() * 4));
    });
}

TEST_P(KernelsAgainstScalar, Interleaving) {
    forLengths([&](size_t n, size_t off) {
        SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << off);
        // Left and right get different seeds, so a kernel that swaps the channels cannot pass.
        std::vector<float> l = data(n + off, uint32_t(n + 1)), r = data(n + off, uint32_t(n + 2));
        std::vector<float> o1(2 * n + 1, kGuard), o2(2 * n + 1, kGuard);
        s->interleave(l.data() + off, r.data() + off, o1.data(), n);
        k->interleave(l.data() + off, r.data() + off, o2.data(), n);
        EXPECT_TRUE(sameBits(o1.data(), o2.data(), o1.size() * 4));

        // Here the offset counts single floats, not frames. With off = 1 the pairs start 4 bytes
        // into the buffer, which no kernel may take for an aligned address.
        std::vector<float> il = data(2 * n + off, uint32_t(n + 3));
        std::vector<float> a1(n + 1, kGuard), b1(n + 1, kGuard), a2(n + 1, kGuard), b2(n + 1, kGuard);
        s->deInterleave(il.data() + off, a1.data(), b1.data(), n);
        k->deInterleave(il.data() + off, a2.data(), b2.data(), n);
        EXPECT_TRUE(sameBits(a1.data(), a2.data(), a1.size() * 4));
        EXPECT_TRUE(sameBits(b1.data(), b2.data(), b1.size() * 4));

        std::vector<int16_t> p1(2 * n + 1, 0x7777), p2(2 * n + 1, 0x7777);
        s->floatToShortIntInterleave(l.data() + off, r.data() + off, p1.data(), n);
        k->floatToShortIntInterleave(l.data() + off, r.data() + off, p2.data(), n);
        EXPECT_EQ(p1, p2);

        std::vector<int16_t> shorts(2 * n + off);
        std::mt19937 rng{uint32_t(n)};
        for (auto& v : shorts) v = int16_t(rng());
        std::vector<float> f1(2 * n + 1, kGuard), f2(2 * n + 1, kGuard);
        // The peaks are not preset, so both kernels must write both values even for n = 0.
        // Otherwise the comparison below would read unset memory.
        float pk1[2], pk2[2];
        s->shortIntToFloatGetPeaks(shorts.data() + off, f1.data(), n, pk1);
        k->shortIntToFloatGetPeaks(shorts.data() + off, f2.data(), n, pk2);
        EXPECT_TRUE(sameBits(f1.data(), f2.data(), f1.size() * 4));
        EXPECT_TRUE(sameBits(pk1, pk2, sizeof pk1));
    });
}

TEST_P(KernelsAgainstScalar, PeakAndDotProduct) {
    forLengths([&](size_t n, size_t off) {
        SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << off);
        std::vector<float> a = data(n + off, uint32_t(n + 4));
        std::vector<float> b = data(n + off, uint32_t(n + 5));
        float p1 = s->peak(a.data() + off, n), p2 = k->peak(a.data() + off, n);
        EXPECT_TRUE(sameBits(&p1, &p2, 4)) << p1 << " " << p2;
        // Finite data for the dot product: a NaN anywhere gives NaN in both, which tests nothing.
        for (auto* v : {&a, &b})
            for (auto& x : *v)
                if (!std::isfinite(x)) x = 0.5f;
        // Float addition gives different results in different orders. Equal bits therefore require
        // the scalar kernel to group its partial sums in the same way as the vector kernels, so a
        // change to the grouping in one has to be made in the others.
        float d1 = s->dotProduct(a.data() + off, b.data() + off, n);
        float d2 = k->dotProduct(a.data() + off, b.data() + off, n);
        EXPECT_TRUE(sameBits(&d1, &d2, 4)) << d1 << " " << d2;
    });
}

TEST_P(KernelsAgainstScalar, Mixers) {
    // Seeded outside the loop: the gains change from length to length, but each kernel set meets
    // the same sequence.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> g(-2.0f, 2.0f), st(-0.01f, 0.01f);
    forLengths([&](size_t n, size_t off) {
        SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << off);
        std::vector<float> in[4];
        const float* ptr[4];
        for (int i = 0; i < 4; ++i) {
            in[i] = data(2 * n + 2 * off, uint32_t(10 * n + i));
            ptr[i] = in[i].data() + 2 * off;
        }
        // The kernels advance the gains in place by the steps. Each side therefore needs its own
        // copy, and the final gains are compared along with the audio.
        float gains1[8], gains2[8], steps[8];
        for (int i = 0; i < 8; ++i) {
            gains1[i] = gains2[i] = g(rng);
            steps[i] = st(rng);
        }
        std::vector<float> o1(2 * n + 1, kGuard), o2(2 * n + 1, kGuard);
        float ip1[8], ip2[8], op1[2], op2[2];
        s->stereoMix(ptr, o1.data(), n, gains1, steps, ip1, op1);
        k->stereoMix(ptr, o2.data(), n, gains2, steps, ip2, op2);
        EXPECT_TRUE(sameBits(o1.data(), o2.data(), o1.size() * 4));
        EXPECT_TRUE(sameBits(ip1, ip2, sizeof ip1));
        EXPECT_TRUE(sameBits(op1, op2, sizeof op1));
        EXPECT_TRUE(sameBits(gains1, gains2, sizeof gains1));

        std::vector<float> m1(n + 1, kGuard), m2(n + 1, kGuard);
        // Continues from the gains that the stereo mix left behind. The mono mix has one gain per
        // input, so the first four are compared afterwards.
        s->monoMix(ptr, m1.data(), n, gains1, steps);
        k->monoMix(ptr, m2.data(), n, gains2, steps);
        EXPECT_TRUE(sameBits(m1.data(), m2.data(), m1.size() * 4));
        EXPECT_TRUE(sameBits(gains1, gains2, 4 * sizeof(float)));
    });
}

// The chunk kernels over 1 to 4 live inputs, mono and stereo, on gliding and on constant gains
// (the constant path, including a -0 gain that a +0 step turns into +0 after frame 0).
TEST_P(KernelsAgainstScalar, LiveInputChunks) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> g(-2.0f, 2.0f), st(-0.01f, 0.01f);
    forLengths([&](size_t n, size_t off) {
        for (int channels = 1; channels <= 2; ++channels)
            for (int live = 1; live <= 4; ++live)
                for (int kind = 0; kind < 3; ++kind) {  // glide, constant, constant with a -0 gain
                    SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << off << " channels=" << channels
                                                      << " live=" << live << " kind=" << kind);
                    std::vector<float> in[4];
                    MixChunk c1{}, c2{};
                    for (int i = 0; i < live; ++i) {
                        in[i] = data(channels * (n + off), uint32_t(100 * n + 10 * i + channels));
                        c1.inputs[i] = c2.inputs[i] = in[i].data() + channels * off;
                    }
                    for (int k = 0; k < channels * live; ++k) {
                        c1.gains[k] = g(rng);
                        // For the constant kinds the step is -0 at k = 0, 3 and 6 and +0
                        // elsewhere. Adding -0 leaves any gain unchanged to the bit, while adding
                        // +0 turns a -0 gain into +0, so a constant-gain shortcut has to respect
                        // the sign of the step.
                        c1.steps[k] = kind == 0 ? st(rng) : (k % 3 ? 0.0f : -0.0f);
                    }
                    if (kind == 2) {
                        c1.gains[0] = -0.0f;
                        c1.steps[0] = 0.0f;
                    }
                    c1.absentZero[0] = 0.0f;
                    c1.absentZero[1] = -0.0f;
                    std::vector<float> o1(channels * n + 1, kGuard), o2(channels * n + 1, kGuard);
                    c1.output = o1.data();
                    c1.frames = n;
                    // Copied before the scalar kernel runs, because that call changes c1.gains.
                    // The output pointers stay separate so that the two results can be compared.
                    std::memcpy(c2.gains, c1.gains, sizeof c1.gains);
                    std::memcpy(c2.steps, c1.steps, sizeof c1.steps);
                    std::memcpy(c2.absentZero, c1.absentZero, sizeof c1.absentZero);
                    c2.output = o2.data();
                    c2.frames = n;
                    s->mixChunk[channels - 1][live - 1](c1);
                    k->mixChunk[channels - 1][live - 1](c2);
                    EXPECT_TRUE(sameBits(o1.data(), o2.data(), o1.size() * 4));
                    EXPECT_TRUE(sameBits(c1.gains, c2.gains, sizeof c1.gains));
                    if (channels == 2) {
                        // Two peaks per live input are compared. Entries beyond 2 * live belong to
                        // inputs that this chunk does not have.
                        EXPECT_TRUE(sameBits(c1.inputPeaks, c2.inputPeaks, 2 * live * sizeof(float)));
                        EXPECT_TRUE(sameBits(c1.outputPeaks, c2.outputPeaks, sizeof c1.outputPeaks));
                    }
                }
    });
}

INSTANTIATE_TEST_SUITE_P(Mixer, KernelsAgainstScalar, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KernelSelection, ScalarCanBeForcedAndStartUpChoiceIsSupported) {
    EXPECT_TRUE(kernelSetSupported(bestKernelSet()));
    EXPECT_TRUE(useKernelSet(KernelSet::Scalar));
    EXPECT_EQ(activeKernelSet(), KernelSet::Scalar);
    EXPECT_EQ(&kernels(), &scalarKernels);
    EXPECT_TRUE(useKernelSet(bestKernelSet()));
    EXPECT_EQ(activeKernelSet(), bestKernelSet());
}

}  // namespace

// The library's kernel-set choice (OrvaneKernelSets.h), which the mixer uses.
namespace {

struct FakeKernels {
    int id;
};
const FakeKernels kFakeScalar{0}, kFakeSse2{1}, kFakeAvx2{3};
// The slots stand for Scalar, SSE2, AVX, AVX2 and AVX512 in that order. This unit has no AVX or
// AVX512 kernels, so those slots repeat the pointer of the set below, and activeSet() is expected
// to name that lower set: AVX gives SSE2 and id 1.
constinit const Orvane::KernelTable<FakeKernels> kFakeTable{&kFakeScalar, &kFakeSse2, &kFakeSse2, &kFakeAvx2,
                                                                 &kFakeAvx2};

TEST(KernelSets, AUnitWithoutTheChosenSetUsesItsBestSetBelow) {
    const struct {
        KernelSet chosen;
        KernelSet expected;
        int id;
    } kCases[] = {{KernelSet::Scalar, KernelSet::Scalar, 0},
                  {KernelSet::SSE2, KernelSet::SSE2, 1},
                  {KernelSet::AVX, KernelSet::SSE2, 1},
                  {KernelSet::AVX2, KernelSet::AVX2, 3},
                  {KernelSet::AVX512, KernelSet::AVX2, 3}};
    for (const auto& c : kCases) {
        if (!kernelSetSupported(c.chosen)) continue;
        SCOPED_TRACE(int(c.chosen));
        ASSERT_TRUE(useKernelSet(c.chosen));
        EXPECT_EQ(activeKernelSet(), c.chosen);
        EXPECT_EQ(kFakeTable.active().id, c.id);
        EXPECT_EQ(kFakeTable.activeSet(), c.expected);
    }
    useKernelSet(bestKernelSet());
}

TEST(KernelSets, EnvironmentCapsTheStartUpChoice) {
    const char* saved = std::getenv("ORVANE_KERNELS");
    // Copied to a string at once, since the setenv calls below may invalidate the pointer that
    // getenv returned.
    const std::string keep = saved ? saved : "";
    // Walks the sets in rising order and keeps the last supported one, which gives an expected
    // value that does not depend on bestKernelSet().
    KernelSet best = KernelSet::Scalar;
    for (KernelSet s : {KernelSet::SSE2, KernelSet::AVX, KernelSet::AVX2, KernelSet::AVX512})
        if (kernelSetSupported(s)) best = s;
    // The variable is an upper limit, not a demand: avx512 on a processor that stops at AVX2 gives
    // AVX2. An unknown word or an empty value sets no limit.
    const struct {
        const char* value;
        KernelSet expected;
    } kCases[] = {{"scalar", KernelSet::Scalar}, {"sse2", KernelSet::SSE2}, {"avx512", best},
                  {"fast", best}, {"", best}};
    for (const auto& c : kCases) {
        setenv("ORVANE_KERNELS", c.value, 1);
        EXPECT_EQ(Orvane::kernelsets::chooseAtStartUp(), c.expected) << c.value;
    }
    unsetenv("ORVANE_KERNELS");
    EXPECT_EQ(Orvane::kernelsets::chooseAtStartUp(), best);
    // Puts the variable back when it existed before, even if it was empty. If it was unset, the
    // unsetenv above has already restored that state.
    if (saved) setenv("ORVANE_KERNELS", keep.c_str(), 1);
    // A forced run (ORVANE_KERNELS=scalar) really runs the mixer on its scalar reference.
    if (keep == "scalar") {
        EXPECT_EQ(bestKernelSet(), KernelSet::Scalar);
        EXPECT_EQ(&kernels(), &scalarKernels);
    }
}

}  // namespace
