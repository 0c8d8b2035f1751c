// Conversions, ramps, levels, mid/side and the mixers against a float32 numpy reference computed
// in the same order of operations (mixer_reference.py), bit for bit, on every kernel set the
// processor runs; 24-bit input against ffmpeg's pcm_s24le decoder for all 2^24 codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NumpyReference.h"
#include "tests/support/TestSupport.h"
#include "mixer/OrvaneMixer.h"
#include "mixer/OrvaneMixerKernels.h"
#include "CaseNames.h"

using namespace Orvane;
using mixertest::NumpyBatch;
using Orvane::mixer::KernelSet;

namespace {

using casenames::PrintTo;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reads the bit pattern through memcpy, which is the well-defined way to view a float as an
// integer. It tells -0 from +0, and failure messages print it in hex.
uint32_t bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}
// Bit-identical, except that any NaN equals any NaN (payloads are not behaviour).
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

::testing::AssertionResult sameFloats(const float* got, const std::vector<float>& want, size_t n) {
    // Checked first, so that a missing or short reference result gives a clear message and the
    // loop below cannot read past the end of want.
    if (want.size() != n) return ::testing::AssertionFailure() << "reference has " << want.size() << " values, not " << n;
    for (size_t i = 0; i < n; ++i)
        if (!same(got[i], want[i]))
            return ::testing::AssertionFailure() << "value " << i << ": got " << got[i] << " (0x" << std::hex
                                                 << bits(got[i]) << "), want " << want[i] << " (0x" << bits(want[i])
                                                 << ")";
    return ::testing::AssertionSuccess();
}

// Interesting floats for conversions: both ends, just inside and outside full scale, rounding
// edges of each scale, zeros, subnormals, huge values, infinities and NaN.
std::vector<float> conversionFloats() {
    // The list puts values on both sides of each limit. For example, 127.5f / 128 becomes 127.5 on
    // the 8-bit scale and shows whether the fraction is cut or rounded, and the last entry is 1 -
    // 2^-24, the largest float below 1.
    std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 0.99999f, -0.99999f, 1.5f, -1.5f,
                            kNaN, -kNaN, kInf, -kInf, 1e30f, -1e30f, 1e-45f, -1e-45f, 1e-38f,
                            std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), std::nextafter(1.0f, 2.0f),
                            std::nextafter(-1.0f, -2.0f), 127.0f / 128, 127.5f / 128, -128.5f / 128,
                            1.0f / 32767, 0.5f / 32767, 32766.5f / 32767, 0x1p-31f, 0x1p-32f, -0x1p-31f,
                            0x1p-8f * 0x1p-23f, 3.0f, -3.0f, 2147483520.0f / 2147483648.0f};
    std::mt19937 rng(20607);
    std::uniform_real_distribution<float> wide(-1.5f, 1.5f), unit(-1.0f, 1.0f);
    for (int i = 0; i < 40000; ++i) v.push_back(wide(rng));
    for (int i = 0; i < 30000; ++i) v.push_back(unit(rng));
    // Scales by 2^0 down to 2^-39 to reach results near zero on the 32-bit scale. The language
    // does not fix the order of the two draws, but the same vector goes to both the reference and
    // the library, so expected and actual values still belong together.
    for (int i = 0; i < 1001; ++i) v.push_back(std::ldexp(unit(rng), -int(rng() % 40)));  // small values
    return v;
}

// Several tests call this again with the same arguments to rebuild data that the reference batch
// has already sent to Python. Size, seed, range and specials must therefore match at both places,
// or the comparison is between different inputs.
std::vector<float> randomFloats(size_t n, uint32_t seed, float range = 1.0f, bool withSpecials = false) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-range, range);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    // The specials overwrite values already drawn, so they leave the rest of the sequence as it
    // was. For n = 64 they land at 21, 32 and 63. The subnormal takes the last place, where a
    // vector loop hands over to its tail. Lengths up to 8 stay free of specials.
    if (withSpecials && n > 8) {
        v[n / 3] = kNaN;
        v[n / 2] = -0.0f;
        v[n - 1] = 1e-42f;
    }
    return v;
}

// Scalar is in the list as well, so the reference kernels are themselves checked against numpy and
// not just used to judge the others.
std::vector<KernelSet> supportedSets() {
    std::vector<KernelSet> sets;
    for (KernelSet s : {KernelSet::Scalar, KernelSet::SSE2, KernelSet::AVX2, KernelSet::AVX512})
        if (mixer::kernelSetSupported(s)) sets.push_back(s);
    return sets;
}

const char* setName(KernelSet s) {
    switch (s) {
        case KernelSet::Scalar: return "Scalar";
        case KernelSet::SSE2: return "SSE2";
        case KernelSet::AVX512: return "AVX512";
        // The default stands for AVX2. A set newly added to supportedSets needs its own case here,
        // or its failures will be labelled AVX2.
        default: return "AVX2";
    }
}

// Runs the body once per supported kernel set and restores the start-up choice.
template <typename F>
void forEachKernelSet(F body) {
    for (KernelSet s : supportedSets()) {
        ASSERT_TRUE(mixer::useKernelSet(s));
        SCOPED_TRACE(setName(s));
        // A failed ASSERT inside the body leaves just that lambda, so the loop goes on to the next
        // set and still reaches the restore below.
        body();
    }
    mixer::useKernelSet(mixer::bestKernelSet());
}

// ---- Test tables --------------------------------------------------------------------------------

struct RampCase {
    const char* name;
    const char* op;  // volume, volumeadd, changevolume, changevolumeadd, stereotomono, crossmono, crossstereo
    // For the changevolume forms b is a step per frame, for the others the gain at the end of the
    // ramp. Forms with one gain leave c and d at 0, and these are not sent to the reference.
    float a, b, c, d;  // start/end (or start/step) of the first gain, then of the second
    unsigned int frames;
};

// The row number selects both the input seed and the reference id, so a new row in the middle
// changes the data of the rows after it, in the same way on both sides. Names must be unique, as
// they become the test names.
const RampCase kRampCases[] = {
    {"VolumeUp4", "volume", 0.0f, 1.0f, 0, 0, 4},
    {"VolumeUnity", "volume", 1.0f, 1.0f, 0, 0, 64},
    {"VolumeDown1023", "volume", 1.0f, 0.1f, 0, 0, 1023},
    {"VolumeUp48000", "volume", 0.0f, 0.7071f, 0, 0, 48000},
    {"VolumeNegZero", "volume", -0.0f, -0.0f, 0, 0, 9},
    {"VolumeNaNStart", "volume", kNaN, 1.0f, 0, 0, 17},
    {"VolumeInfEnd", "volume", 0.5f, kInf, 0, 0, 17},
    {"VolumeOneFrame", "volume", 0.25f, 1.0f, 0, 0, 1},
    {"VolumeZeroFrames", "volume", 0.25f, 1.0f, 0, 0, 0},
    {"VolumeAddUp", "volumeadd", 0.3f, 0.9f, 0, 0, 333},
    {"VolumeAddConstant", "volumeadd", 0.3f, 0.3f, 0, 0, 77},
    {"ChangeVolumeStep", "changevolume", 0.2f, 1e-4f, 0, 0, 2049},
    {"ChangeVolumeNaNStart", "changevolume", kNaN, 0.001f, 0, 0, 31},
    {"ChangeVolumeInfStep", "changevolume", 0.5f, -kInf, 0, 0, 31},
    {"ChangeVolumeAddStep", "changevolumeadd", 1.0f, -3e-4f, 0, 0, 1500},
    {"StereoToMonoUnity", "stereotomono", 1.0f, 1.0f, 1.0f, 1.0f, 100},
    {"StereoToMonoRamps", "stereotomono", 0.0f, 1.0f, 1.0f, 0.25f, 4097},
    {"StereoToMonoNaN", "stereotomono", kNaN, 1.0f, 0.5f, kInf, 19},
    {"CrossMonoFade", "crossmono", 1.0f, 0.0f, 0.0f, 1.0f, 4096},
    {"CrossMonoOdd", "crossmono", 0.9f, 0.1f, 0.3f, 0.3f, 13},
    {"CrossStereoFade", "crossstereo", 1.0f, 0.0f, 0.0f, 1.0f, 2000},
    {"CrossStereoOne", "crossstereo", 0.5f, 1.5f, 2.0f, -1.0f, 1},
};

// Groups around 4 and 16 give one value less, an exact fit and one more for registers of those
// widths. 0 checks the empty case, and 1000 and 4099 are long enough for a wrong summing order to
// show.
constexpr unsigned int kPeakLengths[] = {0, 1, 3, 4, 5, 15, 16, 17, 31, 33, 64, 1000, 4099};

// A mixer call: frames, a mask of null inputs (bit i: input i null), gains.
struct MixerCall {
    unsigned int frames;
    // The mask travels to Python as a float, which is exact for such small numbers. 0b1001 means
    // that inputs 0 and 3 are null.
    unsigned int nullMask;
    float inputGain[8];
    float outputGain[2];
};
// The calls of a case run in order on one mixer, which carries its current gains from call to
// call. A call that repeats the gains of the one before it therefore tests the steady path, and
// reordering the calls changes the expected output.
struct StereoMixerCase {
    const char* name;
    bool inPlace;  // output is input 1's buffer
    std::vector<MixerCall> calls;
};

// The cases cover a glide followed by constant gain, blocks longer than 1024 frames with absent
// inputs, gains that are infinite, NaN or so large that their product overflows, and output
// written over an input.
const StereoMixerCase kStereoMixerCases[] = {
    {"GlideThenSteady", false,
     {{256, 0, {1, 1, 0.5f, 0.5f, 0.25f, 1, 2, 0}, {1, 1}},
      {256, 0, {1, 1, 0.5f, 0.5f, 0.25f, 1, 2, 0}, {1, 1}},
      {100, 0, {0.1f, 0.9f, 0.5f, 0.5f, 0.25f, 1, 2, 0}, {0.8f, 1.2f}}}},
    {"LongBlocksAndNulls", false,
     {{3000, 0b0100, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1}},
      {2048, 0b1001, {0.3f, 0.7f, 1.1f, 0.9f, 5, 5, 0.5f, 0.25f}, {0.5f, 0.5f}},
      {1, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1}},
      {7, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1}}}},
    {"NonFiniteGains", false,
     {{64, 0, {kInf, 1, 1, kNaN, 1, 1, 1, 1}, {1, 1}},
      {33, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {kInf, 1}},
      {33, 0, {3e38f, 1, 1, 1, 1, 1, 1, 1}, {-3e38f, 1}}}},
    {"InPlace", true,
     {{1025, 0, {0.5f, 0.5f, 1, 1, 0.75f, 0.75f, 1, 1}, {1, 1}},
      {17, 0b0001, {0.5f, 0.5f, 1, 1, 0.75f, 0.75f, 1, 1}, {1, 0.5f}}}},
};

struct MonoMixerCall {
    unsigned int frames;
    unsigned int nullMask;
    float inputGain[4];
    float outputGain;
};
// The mono form of StereoMixerCase: one gain per input, a single output gain, and no peaks in the
// reference result.
struct MonoMixerCase {
    const char* name;
    bool inPlace;
    std::vector<MonoMixerCall> calls;
};

const MonoMixerCase kMonoMixerCases[] = {
    {"GlideThenSteady", false, {{256, 0, {1, 0.5f, 0.25f, 2}, 1}, {255, 0, {1, 0.5f, 0.25f, 2}, 1}, {3, 0, {0, 1, 1, 0}, 0.5f}}},
    {"LongBlocksAndNulls", false, {{2500, 0b0010, {1, 1, 1, 1}, 1}, {1024, 0b1100, {0.2f, 0.4f, 1, 1}, 0.9f}, {1, 0, {1, 1, 1, 1}, 1}}},
    {"NonFinite", false, {{40, 0, {kInf, 1, kNaN, 1}, 1}, {40, 0, {1, 1, 1, 1}, kInf}}},
    {"InPlace", true, {{1030, 0, {0.5f, 1, 0.25f, 1}, 1}, {6, 0b1000, {1, 1, 1, 1}, 1}}},
};

// Input data of a mixer call (deterministic from the case, call and input numbers).
std::vector<float> mixerInput(int caseIndex, size_t call, int input, size_t values) {
    // Case 1, call 2, input 3 gives seed 1000 + 20 + 3 + 1 = 1024. Within a case the inputs of a
    // call stay apart as long as there are fewer than 100 calls. The range of 1.2 lets the sums
    // pass full scale.
    return randomFloats(values, uint32_t(1000 * caseIndex + 10 * call + input + 1), 1.2f);
}

// ---- The reference batch: every case above, run once per test program ---------------------------

struct Reference {
    // Holds the temporary directory with the inputs and results, so it must live as long as any
    // test still reads a result.
    NumpyBatch batch;
    bool ok = false;
    std::vector<float> floats = conversionFloats();
    std::vector<int16_t> shorts;
    std::vector<int32_t> ints;
    std::vector<int8_t> chars;
    // Maps an operation name to the id that add returned, which result() needs to find the output
    // file.
    std::map<std::string, int> conversionId;
    std::vector<int> rampId;
    std::vector<int> peakId, dotId, midSideId, sideMidId, add4Id;
    std::vector<int> getPeaksId;
    std::vector<int> stereoMixerId, monoMixerId;

    Reference() {
        // Goes through all 65536 16-bit values. The loop variable is an int, because an int16_t
        // could never exceed 32767 and the loop would not end.
        for (int v = -32768; v <= 32767; ++v) shorts.push_back(int16_t(v));
        for (int v = -128; v <= 127; ++v) chars.push_back(int8_t(v));
        std::mt19937 rng(7);
        // INT32_MAX - 64 is 2147483583, just below the midpoint of the neighbouring floats
        // 2147483520 and 2147483648, and INT32_MAX - 63 is the midpoint itself, so the pair shows
        // how rounding goes. 16777217 is 2^24 + 1, the first integer that a float32 cannot hold.
        ints = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX, INT32_MAX - 64, INT32_MAX - 63, 16777217, -16777217};
        for (int i = 0; i < 50003; ++i) ints.push_back(int32_t(rng()));

        conversionId["f2s"] = batch.add("f2s", {}, floats);
        conversionId["f2i"] = batch.add("f2i", {}, floats);
        conversionId["f2c"] = batch.add("f2c", {}, floats);
        conversionId["f2b24"] = batch.add("f2b24", {}, floats);
        conversionId["s2f"] = batch.add("s2f", {}, shorts);
        conversionId["i2f"] = batch.add("i2f", {}, ints);
        conversionId["c2f"] = batch.add("c2f", {}, chars);

        for (size_t i = 0; i < std::size(kRampCases); ++i) {
            const RampCase& c = kRampCases[i];
            std::vector<float> params;
            std::string op = c.op;
            // Forms with two gains send five parameters, the others three. The frame count goes as
            // a float, which is exact up to 2^24. Both inputs are written for each operation,
            // including those that read just the first.
            if (op == "stereotomono" || op == "crossmono" || op == "crossstereo")
                params = {c.a, c.b, c.c, c.d, float(c.frames)};
            else
                params = {c.a, c.b, float(c.frames)};
            rampId.push_back(batch.add(op, params, rampInput(i, 0), rampInput(i, 1)));
        }
        // The seeds 100 + n to 1000 + n are repeated in the Levels tests, which rebuild the same
        // inputs. A seed, range or specials flag changed here has to be changed there too.
        for (unsigned int n : kPeakLengths) {
            std::vector<float> x = randomFloats(n, 100 + n, 2.0f, true), y = randomFloats(n, 200 + n, 2.0f);
            peakId.push_back(batch.add("peak", {}, x));
            dotId.push_back(batch.add("dot", {}, randomFloats(n, 300 + n), randomFloats(n, 400 + n)));
            midSideId.push_back(batch.add("midside", {}, randomFloats(2 * n, 500 + n, 1.0f, true)));
            sideMidId.push_back(batch.add("sidemid", {}, randomFloats(2 * n, 600 + n, 1.0f, true)));
            add4Id.push_back(batch.add("add4", {}, randomFloats(n, 700 + n), randomFloats(n, 800 + n),
                                       randomFloats(n, 900 + n), randomFloats(n, 1000 + n)));
        }
        // 37 frames for each channel count from 1 to 33. The ids are stored in that order, so
        // channel count ch is found at index ch - 1.
        for (unsigned int ch = 1; ch <= 33; ++ch)
            getPeaksId.push_back(batch.add("getpeaks", {float(ch)}, randomFloats(ch * 37, ch, 3.0f, true)));

        for (size_t i = 0; i < std::size(kStereoMixerCases); ++i) {
            const StereoMixerCase& c = kStereoMixerCases[i];
            // The parameters are the number of calls, followed by twelve floats per call: frames,
            // null mask, eight input gains and two output gains.
            std::vector<float> params = {float(c.calls.size())};
            for (const MixerCall& call : c.calls) {
                params.push_back(float(call.frames));
                params.push_back(float(call.nullMask));
                params.insert(params.end(), call.inputGain, call.inputGain + 8);
                params.insert(params.end(), call.outputGain, call.outputGain + 2);
            }
            // Registered without inputs, because their number depends on the null masks. They are
            // added below as 4 * k + in, so input 2 of call 1 becomes number 6, and a null input
            // leaves a gap in the numbering instead of shifting the later ones.
            int id = batch.add("stereomixer", params);
            for (size_t k = 0; k < c.calls.size(); ++k)
                for (int in = 0; in < 4; ++in)
                    if (!((c.calls[k].nullMask >> in) & 1))
                        batch.writeInput(id, int(4 * k + in), mixerInput(int(i), k, in, 2 * size_t(c.calls[k].frames)));
            stereoMixerId.push_back(id);
        }
        for (size_t i = 0; i < std::size(kMonoMixerCases); ++i) {
            const MonoMixerCase& c = kMonoMixerCases[i];
            // Seven floats per call here: frames, null mask, four input gains and one output gain.
            std::vector<float> params = {float(c.calls.size())};
            for (const MonoMixerCall& call : c.calls) {
                params.push_back(float(call.frames));
                params.push_back(float(call.nullMask));
                params.insert(params.end(), call.inputGain, call.inputGain + 4);
                params.push_back(call.outputGain);
            }
            int id = batch.add("monomixer", params);
            for (size_t k = 0; k < c.calls.size(); ++k)
                for (int in = 0; in < 4; ++in)
                    if (!((c.calls[k].nullMask >> in) & 1))
                        batch.writeInput(id, int(4 * k + in), mixerInput(int(i) + 50, k, in, c.calls[k].frames));
            monoMixerId.push_back(id);
        }
        // Must come last: run() writes out the collected case list and starts the script, so a
        // case added later would never be computed.
        ok = batch.run();
    }

    // Input k of ramp case i: interleaved stereo (or mono for crossmono), with a NaN and an
    // infinity in the longer ones.
    static std::vector<float> rampInput(size_t i, int k) {
        const RampCase& c = kRampCases[i];
        // CrossMono reads one value per frame and the other forms read two, so a wrong size here
        // would make the library read past the end of the input.
        size_t values = std::string(c.op) == "crossmono" ? c.frames : 2 * size_t(c.frames);
        return randomFloats(values, uint32_t(31 * i + k), 1.0f, true);
    }
};

Reference& reference() {
    // Built on the first call and then kept until the program ends. Python therefore starts once
    // however many tests use the results, and not at all when the selected tests do not need them.
    static Reference r;
    return r;
}

class MixerReference : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp stops the test body, so a broken script is reported as such and not
    // as many mismatched values.
    void SetUp() override { ASSERT_TRUE(reference().ok) << "mixer_reference.py failed"; }
};

// ---- Conversions ----------------------------------------------------------------------------------

TEST_F(MixerReference, FloatConversionsMatchNumpy) {
    Reference& r = reference();
    const std::vector<float>& x = r.floats;
    const unsigned n = unsigned(x.size());
    forEachKernelSet([&] {
        // The outputs are created anew for each kernel set, so a kernel that writes nothing cannot
        // pass on the results of the set before it.
        std::vector<int16_t> s(n);
        FloatToShortInt(x.data(), s.data(), n, 1);
        EXPECT_EQ(s, r.batch.result<int16_t>(r.conversionId["f2s"]));
        std::vector<int32_t> i(n);
        FloatToInt(x.data(), i.data(), n, 1);
        EXPECT_EQ(i, r.batch.result<int32_t>(r.conversionId["f2i"]));
        std::vector<int8_t> c(n);
        FloatToChar(x.data(), c.data(), n, 1);
        EXPECT_EQ(c, r.batch.result<int8_t>(r.conversionId["f2c"]));
        std::vector<uint8_t> b(3 * size_t(n));
        FloatTo24bit(x.data(), b.data(), n, 1);
        EXPECT_EQ(b, r.batch.result<uint8_t>(r.conversionId["f2b24"]));
        // Frames x channels samples are converted, whatever the split.
        std::vector<int16_t> s3(n - n % 3);
        FloatToShortInt(x.data(), s3.data(), n / 3, 3);
        // The same samples are taken as n / 3 frames of 3 channels. The result must equal the
        // start of the one-channel run, as the conversion treats the samples as one flat row.
        EXPECT_TRUE(std::equal(s3.begin(), s3.end(), s.begin()));
    });
}

TEST_F(MixerReference, IntegerConversionsMatchNumpy) {
    Reference& r = reference();
    forEachKernelSet([&] {
        std::vector<float> f(r.shorts.size());
        ShortIntToFloat(r.shorts.data(), f.data(), unsigned(f.size()), 1);
        EXPECT_TRUE(sameFloats(f.data(), r.batch.result<float>(r.conversionId["s2f"]), f.size()));
        f.assign(r.ints.size(), 0.0f);
        // Passes the data as frames of two channels. The list has an odd length, so its last value
        // is left out, and want is cut to the same even length below.
        IntToFloat(r.ints.data(), f.data(), unsigned(f.size() / 2), 2);
        std::vector<float> want = r.batch.result<float>(r.conversionId["i2f"]);
        want.resize(f.size() / 2 * 2);
        EXPECT_TRUE(sameFloats(f.data(), want, want.size()));
        f.assign(r.chars.size(), 0.0f);
        CharToFloat(r.chars.data(), f.data(), unsigned(f.size()), 1);
        EXPECT_TRUE(sameFloats(f.data(), r.batch.result<float>(r.conversionId["c2f"]), f.size()));
    });
}

// The interleaving forms convert each channel exactly as the planar forms do.
TEST_F(MixerReference, InterleavingConversionsFollowThePlanarForms) {
    // The first half of the values serves as the left channel and the second half as the right, so
    // at a given frame the two channels carry unrelated data and a swap shows up.
    Reference& r = reference();
    const unsigned frames = unsigned(r.floats.size() / 2);
    const float* left = r.floats.data();
    const float* right = r.floats.data() + frames;
    std::vector<int16_t> wantLeft(frames), wantRight(frames);
    // Computed before the loop with the set active at that time. All sets are then compared with
    // this one result, which also ties them to each other.
    FloatToShortInt(left, wantLeft.data(), frames, 1);
    FloatToShortInt(right, wantRight.data(), frames, 1);
    forEachKernelSet([&] {
        std::vector<int16_t> out(2 * size_t(frames) + 1, 0x5A5A);
        FloatToShortIntInterleave(left, right, out.data(), frames);
        // ASSERT instead of EXPECT, so one wrong kernel reports its first bad frame and not tens
        // of thousands.
        for (unsigned f = 0; f < frames; ++f) {
            ASSERT_EQ(out[2 * f], wantLeft[f]) << f;
            ASSERT_EQ(out[2 * f + 1], wantRight[f]) << f;
        }
        EXPECT_EQ(out.back(), 0x5A5A);

        std::vector<float> fl(r.shorts.size() + 1, 7.0f), want(r.shorts.size());
        // Starts at 9, above any converted sample, so a kernel that keeps the old maximum instead
        // of starting afresh is caught.
        float peaks[2] = {9, 9};
        ShortIntToFloatGetPeaks(r.shorts.data(), fl.data(), unsigned(r.shorts.size() / 2), peaks);
        ShortIntToFloat(r.shorts.data(), want.data(), unsigned(want.size()), 1);
        EXPECT_TRUE(sameFloats(fl.data(), want, want.size()));
        EXPECT_EQ(fl.back(), 7.0f);
        float wantPeaks[2] = {0, 0};
        // Even positions are the left channel and odd ones the right, so i & 1 picks the channel.
        for (size_t i = 0; i < want.size(); ++i) wantPeaks[i & 1] = std::max(wantPeaks[i & 1], std::fabs(want[i]));
        EXPECT_EQ(peaks[0], wantPeaks[0]);
        EXPECT_EQ(peaks[1], wantPeaks[1]);
        // With no frames the peaks must still be reset to 0, not left at the values of the call
        // above.
        ShortIntToFloatGetPeaks(r.shorts.data(), fl.data(), 0, peaks);
        EXPECT_EQ(peaks[0], 0.0f);
        EXPECT_EQ(peaks[1], 0.0f);
    });
}

// pcm_s24le decoded by ffmpeg to f32le, for every one of the 2^24 codes (under sanitizers every
// 17th code modulo 2^24, a million codes over every sign and exponent, to stay fast).
TEST(Bit24ToFloat, MatchesFfmpegForEveryCode) {
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
#ifdef ORVANE_SANITIZE_BUILD
    // 17 is odd, so i * 17 modulo 2^24 gives a different code for each i. The codes pass the top
    // once: i = 986895 gives 0xFFFFFF, and the next one wraps round to 16.
    const size_t codes = size_t(1) << 20;
    const size_t stride = 17;
#else
    const size_t codes = size_t(1) << 24;
    const size_t stride = 1;
#endif
    std::vector<uint8_t> in(3 * codes);
    for (size_t i = 0; i < codes; ++i) {
        const size_t v = (i * stride) & 0xFFFFFF;
        // Low byte first, as s24le demands. The code 0x800000, the most negative one, is stored as
        // 00 00 80.
        in[3 * i] = uint8_t(v);
        in[3 * i + 1] = uint8_t(v >> 8);
        in[3 * i + 2] = uint8_t(v >> 16);
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("in.raw"), in.data(), in.size()));
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -f s24le -ar 48000 -ac 1 -i " +
                               testsupport::shellQuote(dir.file("in.raw")) + " -f f32le -c:a pcm_f32le " +
                               testsupport::shellQuote(dir.file("out.raw"))),
              0);
    std::vector<uint8_t> bytes = testsupport::readFile(dir.file("out.raw"));
    // The comparison below reads this many bytes from the file contents, so a short ffmpeg result
    // has to stop the test here.
    ASSERT_EQ(bytes.size(), codes * 4);
    std::vector<float> got(codes + 1, 3.0f);
    // Both code counts are multiples of 4, so splitting them into frames of four channels leaves
    // no code out. The extra element at the end is the guard.
    Bit24ToFloat(in.data(), got.data(), unsigned(codes / 4), 4);
    EXPECT_EQ(std::memcmp(got.data(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(got.back(), 3.0f);
}

struct SpotCase {
    const char* name;
    float input;
    int16_t shortValue;
    int32_t intValue;
    int8_t charValue;
    uint8_t b24[3];
};

// Half on the 16-bit scale is 0.5 x 32767 = 16383.5, cut to 16383. The 24-bit bytes are the upper
// three bytes of the 32-bit value, not a truncation of their own: -1e-9 x 2^31 is about -2.1 and
// gives -2, whose upper bytes are FF FF FF, which is -1 and not 0.
const SpotCase kSpotCases[] = {
    {"Half", 0.5f, 16383, 1 << 30, 64, {0x00, 0x00, 0x40}},
    {"PlusOne", 1.0f, 32767, INT32_MAX, 127, {0xFF, 0xFF, 0x7F}},
    {"MinusOne", -1.0f, -32767, INT32_MIN, -128, {0x00, 0x00, 0x80}},
    {"OneAndAHalf", 1.5f, 32767, INT32_MAX, 127, {0xFF, 0xFF, 0x7F}},
    {"BelowMinusOne", -1.5f, -32767, INT32_MIN, -128, {0x00, 0x00, 0x80}},
    {"JustBelowOne", 0.99999f, 32766, 2147462144, 127, {0xAC, 0xFF, 0x7F}},
    {"NaN", kNaN, 0, 0, 0, {0, 0, 0}},
    {"PlusInfinity", kInf, 32767, INT32_MAX, 127, {0xFF, 0xFF, 0x7F}},
    {"MinusInfinity", -kInf, -32767, INT32_MIN, -128, {0x00, 0x00, 0x80}},
    {"TinyNegative", -1e-9f, 0, -2, 0, {0xFF, 0xFF, 0xFF}},
};

class ConversionSpot : public ::testing::TestWithParam<SpotCase> {};

TEST_P(ConversionSpot, SaturatesAndTruncates) {
    const SpotCase& c = GetParam();
    forEachKernelSet([&] {
        // Eight copies, so that the vector paths see the value too.
        std::vector<float> x(19, c.input);
        // 19 values are one run of 16 plus a tail of 3, so a register path and the scalar tail
        // must agree on the same input. The 24-bit output needs 3 x 19 = 57 bytes.
        std::vector<int16_t> s(19);
        std::vector<int32_t> i(19);
        std::vector<int8_t> ch(19);
        std::vector<uint8_t> b(57);
        FloatToShortInt(x.data(), s.data(), 19, 1);
        FloatToInt(x.data(), i.data(), 19, 1);
        FloatToChar(x.data(), ch.data(), 19, 1);
        FloatTo24bit(x.data(), b.data(), 19, 1);
        for (int k = 0; k < 19; ++k) {
            EXPECT_EQ(s[k], c.shortValue);
            EXPECT_EQ(i[k], c.intValue);
            EXPECT_EQ(ch[k], c.charValue);
            EXPECT_EQ(b[3 * k], c.b24[0]);
            EXPECT_EQ(b[3 * k + 1], c.b24[1]);
            EXPECT_EQ(b[3 * k + 2], c.b24[2]);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Mixer, ConversionSpot, ::testing::ValuesIn(kSpotCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 16-bit input is divided by 32767, so 32767 gives exactly 1 and -32768 falls slightly below
// -1. The 24-bit and 8-bit inputs are divided by a power of two, so their lowest codes give
// exactly -1 and their highest stay below 1.
TEST(ConversionSpot, IntegerInputs) {
    const int16_t s[3] = {32767, -32768, 0};
    float f[3];
    ShortIntToFloat(s, f, 3, 1);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_LT(f[1], -1.0f);
    // Compared by bits, because a result of -0 would pass an ordinary comparison with 0.
    EXPECT_EQ(bits(f[2]), 0u);
    const uint8_t b[6] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    Bit24ToFloat(b, f, 2, 1);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 1.0f - 0x1p-23f);
    const int8_t c = -128;
    CharToFloat(&c, f, 1, 1);
    EXPECT_EQ(f[0], -1.0f);
}

// ---- Ramps ----------------------------------------------------------------------------------------

class Ramp : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { ASSERT_TRUE(reference().ok) << "mixer_reference.py failed"; }
};

// Runs one ramp case into `out` (which holds the previous output for the adding forms).
void runRamp(const RampCase& c, const float* a, const float* b, float* out) {
    // Picks the library function by the operation name of the case. Just the two cross forms read
    // b. A name that matches nothing leaves out untouched, so a new operation has to be added here
    // as well as in the reference script.
    const std::string op = c.op;
    if (op == "volume") Volume(a, out, c.a, c.b, c.frames);
    else if (op == "volumeadd") VolumeAdd(a, out, c.a, c.b, c.frames);
    else if (op == "changevolume") ChangeVolume(a, out, c.a, c.b, c.frames);
    else if (op == "changevolumeadd") ChangeVolumeAdd(a, out, c.a, c.b, c.frames);
    else if (op == "stereotomono") StereoToMono(a, out, c.a, c.b, c.c, c.d, c.frames);
    else if (op == "crossmono") CrossMono(a, b, out, c.a, c.b, c.c, c.d, c.frames);
    else if (op == "crossstereo") CrossStereo(a, b, out, c.a, c.b, c.c, c.d, c.frames);
}

TEST_P(Ramp, MatchesSequentialFloat32Reference) {
    const size_t i = GetParam();
    const RampCase& c = kRampCases[i];
    const std::string op = c.op;
    std::vector<float> a = Reference::rampInput(i, 0), b = Reference::rampInput(i, 1);
    std::vector<float> want = reference().batch.result<float>(reference().rampId[i]);
    // StereoToMono and CrossMono give one value per frame, the others two.
    const size_t outValues = op == "stereotomono" || op == "crossmono" ? c.frames : 2 * size_t(c.frames);
    ASSERT_EQ(want.size(), outValues);

    // Into a separate buffer with guard values past its end (the adding forms add into b).
    std::vector<float> out(outValues + 4, 123.0f);
    // For the adding forms this puts b in the output first, which is the earlier content that the
    // reference added to. For StereoToMono b is longer than the output, hence the min. The other
    // forms overwrite the copy.
    std::copy(b.begin(), b.begin() + std::min(b.size(), outValues), out.begin());
    runRamp(c, a.data(), b.data(), out.data());
    EXPECT_TRUE(sameFloats(out.data(), want, outValues));
    for (size_t k = outValues; k < out.size(); ++k) EXPECT_EQ(out[k], 123.0f);

    // In place over the first input (the adding forms add into their own output, so skip them).
    if (op != "volumeadd" && op != "changevolumeadd") {
        // Works on a copy of a. StereoToMono reads positions 2f and 2f + 1 and writes position f,
        // so in place it must never write ahead of what it has yet to read. The second half of the
        // buffer is then left over and not compared.
        std::vector<float> inPlace = a;
        runRamp(c, inPlace.data(), b.data(), inPlace.data());
        EXPECT_TRUE(sameFloats(inPlace.data(), want, outValues));
    }
}

// The parameter is a row number of kRampCases. Range leaves out its upper end, so the size of the
// table is the right limit.
INSTANTIATE_TEST_SUITE_P(Mixer, Ramp, ::testing::Range(size_t(0), std::size(kRampCases)),
                         [](const auto& info) { return std::string(kRampCases[info.param].name); });

TEST(RampSpot, DocumentedGains) {
    std::vector<float> ones(8, 1.0f), out(8);
    Volume(ones.data(), out.data(), 0.0f, 1.0f, 4);
    // The gain of frame f is start + f x (end - start) / frames, here f / 4. The last frame gets
    // 0.75, and the end gain of 1 is where the next block would begin.
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}));
    Volume(ones.data(), out.data(), 1.0f, 1.0f, 4);
    EXPECT_EQ(out, ones);
    // A start gain of NaN counts as 1, and with a step of 0 the input comes out unchanged.
    ChangeVolume(ones.data(), out.data(), kNaN, 0.0f, 4);
    EXPECT_EQ(out, ones);
    // An infinite step counts as 0, so the gain stays at 0.5 for the whole block.
    ChangeVolume(ones.data(), out.data(), 0.5f, kInf, 4);
    EXPECT_EQ(out, std::vector<float>(8, 0.5f));
    float mono[4];
    const float lr[8] = {0.25f, 0.5f, 1, 1, -1, 0.5f, 0, 0};
    // With unit gains the result is left plus right: 0.25 + 0.5 = 0.75, and 1 + 1 = 2, which shows
    // that the sum is neither halved nor clipped.
    StereoToMono(lr, mono, 1, 1, 1, 1, 4);
    EXPECT_EQ(mono[0], 0.75f);
    EXPECT_EQ(mono[1], 2.0f);
    EXPECT_EQ(mono[2], -0.5f);
}

// ---- Levels, arithmetic, mid/side -----------------------------------------------------------------

class Levels : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { ASSERT_TRUE(reference().ok) << "mixer_reference.py failed"; }
};

TEST_P(Levels, PeakDotMidSideAddMatchNumpy) {
    Reference& r = reference();
    const size_t i = GetParam();
    const unsigned n = kPeakLengths[i];
    forEachKernelSet([&] {
        std::vector<float> x = randomFloats(n, 100 + n, 2.0f, true);
        // at(0) throws if the result is empty, where an index would read outside the vector. The
        // reference supplies one value even for length 0.
        EXPECT_TRUE(same(Peak(x.data(), n), r.batch.result<float>(r.peakId[i]).at(0)));
        std::vector<float> a = randomFloats(n, 300 + n), b = randomFloats(n, 400 + n);
        EXPECT_TRUE(same(DotProduct(a.data(), b.data(), n), r.batch.result<float>(r.dotId[i]).at(0)));

        std::vector<float> ms = randomFloats(2 * n, 500 + n, 1.0f, true), out(2 * size_t(n) + 1, 5.0f);
        StereoToMidSide(ms.data(), out.data(), n);
        EXPECT_TRUE(sameFloats(out.data(), r.batch.result<float>(r.midSideId[i]), 2 * size_t(n)));
        EXPECT_EQ(out.back(), 5.0f);
        // The first call wrote to a separate buffer, so ms still holds the input and can now be
        // converted in place. The result must be the same as before.
        StereoToMidSide(ms.data(), ms.data(), n);
        EXPECT_TRUE(sameFloats(ms.data(), r.batch.result<float>(r.midSideId[i]), 2 * size_t(n)));

        std::vector<float> sm = randomFloats(2 * n, 600 + n, 1.0f, true);
        MidSideToStereo(sm.data(), sm.data(), n);
        EXPECT_TRUE(sameFloats(sm.data(), r.batch.result<float>(r.sideMidId[i]), 2 * size_t(n)));

        std::vector<float> p = randomFloats(n, 700 + n), q = randomFloats(n, 800 + n), s = randomFloats(n, 900 + n),
                           t = randomFloats(n, 1000 + n), sum(n + 1, 5.0f);
        // The four inputs are added in a fixed order, as float rounding depends on it and the
        // comparison is by bits.
        Add4(p.data(), q.data(), s.data(), t.data(), sum.data(), n);
        EXPECT_TRUE(sameFloats(sum.data(), r.batch.result<float>(r.add4Id[i]), n));
        EXPECT_EQ(sum.back(), 5.0f);
    });
}

INSTANTIATE_TEST_SUITE_P(Mixer, Levels, ::testing::Range(size_t(0), std::size(kPeakLengths)),
                         [](const auto& info) { return "Length" + std::to_string(kPeakLengths[info.param]); });

TEST_F(MixerReference, GetPeaksMatchNumpyForEveryChannelCount) {
    Reference& r = reference();
    for (unsigned ch = 1; ch <= 33; ++ch) {
        SCOPED_TRACE(ch);
        std::vector<float> x = randomFloats(ch * 37, ch, 3.0f, true);
        std::vector<float> want = r.batch.result<float>(r.getPeaksId[ch - 1]);
        // The peaks start at 0, so counts that accumulate and counts that overwrite must give the
        // same result here. The extra element guards the end of the array.
        std::vector<float> peaks(ch + 1, 0.0f);
        peaks[ch] = 42.0f;
        GetPeaks(x.data(), ch, 37, peaks.data());
        EXPECT_TRUE(sameFloats(peaks.data(), want, ch));
        EXPECT_EQ(peaks[ch], 42.0f);
        const bool overwrites = ch == 1 || ch == 2 || ch == 4 || ch == 8 || ch == 16 || ch == 32;
        // A second call accumulates for the other counts and starts afresh for these.
        std::vector<float> preset(ch, 100.0f);
        GetPeaks(x.data(), ch, 37, preset.data());
        // The preset of 100 is above the sample range of 3. With 3 channels it survives as the
        // larger value, and with 4 channels it is replaced by the peak of this call.
        for (unsigned c = 0; c < ch; ++c) EXPECT_EQ(preset[c], overwrites ? want[c] : 100.0f);
    }
}

TEST(GetPeaks, EdgeCases) {
    float peaks[3] = {2.0f, 2.0f, kNaN};
    const float x[6] = {0.5f, -1.0f, 0.25f, -0.75f, 1.5f, kNaN};
    // Two frames of three channels: channel 0 sees 0.5 and -0.75, and channel 1 sees -1 and 1.5.
    // Both stay under the preset of 2, so the earlier peaks remain.
    GetPeaks(x, 3, 2, peaks);
    EXPECT_EQ(peaks[0], 2.0f);
    EXPECT_EQ(peaks[1], 2.0f);
    EXPECT_EQ(peaks[2], 0.25f);  // a NaN peak is replaced; the NaN sample after it is not taken
    float four[4] = {9, 9, 9, 9};
    // Four is one of the counts that start afresh, so zero frames give peaks of 0 instead of
    // keeping the 9.
    GetPeaks(x, 4, 0, four);
    EXPECT_EQ(four[0], 0.0f);
    GetPeaks(nullptr, 4, 1, four);
    GetPeaks(x, 4, 1, nullptr);
    std::vector<float> sixteen(16 * 5, 0.0f);
    // Just channel 12 carries a signal, up to -0.4 in the last frame. Its peak must arrive as a
    // positive value in slot 12, with the neighbouring slots still 0, so a mix-up of lanes shows.
    for (int f = 0; f < 5; ++f) sixteen[f * 16 + 12] = -0.1f * float(f);
    float p16[16];
    GetPeaks(sixteen.data(), 16, 5, p16);
    EXPECT_EQ(p16[12], 0.4f);
    EXPECT_EQ(p16[11], 0.0f);
    EXPECT_EQ(p16[13], 0.0f);
}

TEST(HasNonFinite, FindsInfinityAndNaNAnywhere) {
    std::vector<float> v(33, 1.0f);
    EXPECT_FALSE(HasNonFinite(v.data(), 0));
    EXPECT_FALSE(HasNonFinite(v.data(), 33));
    // Index 32 is the one value after two runs of 16, so a search that skips the tail misses it.
    // With a count of 32 it must not be seen at all.
    v.back() = kNaN;
    EXPECT_TRUE(HasNonFinite(v.data(), 33));
    EXPECT_FALSE(HasNonFinite(v.data(), 32));
    v.back() = 1.0f;
    v[5] = -kInf;
    EXPECT_TRUE(HasNonFinite(v.data(), 33));
    // The largest finite float has to pass, which rules out any test whose own arithmetic could
    // overflow to infinity.
    v[5] = std::numeric_limits<float>::max();
    EXPECT_FALSE(HasNonFinite(v.data(), 33));
}

TEST(MidSide, RoundTripRestoresExactValues) {
    std::mt19937 rng(3);
    std::vector<float> x(2 * 999);
    // Gives multiples of 1/256 from -2 up to just under 2. These need so few bits that sums,
    // differences and halves are exact in float32, which is why the round trip can be compared for
    // equality.
    for (auto& v : x) v = float(int(rng() % 1024) - 512) / 256.0f;
    std::vector<float> y(x.size());
    StereoToMidSide(x.data(), y.data(), 999);
    MidSideToStereo(y.data(), y.data(), 999);
    EXPECT_EQ(x, y);
}

TEST(Arithmetic, AddForms) {
    std::vector<float> a = randomFloats(37, 1), b = randomFloats(37, 2), out = randomFloats(37, 3);
    std::vector<float> want(37);
    // Worked out before the call, because Add1 adds into out and the old values are then gone.
    for (int i = 0; i < 37; ++i) want[i] = a[i] + out[i];
    Add1(a.data(), out.data(), 37);
    EXPECT_EQ(out, want);
    for (int i = 0; i < 37; ++i) want[i] = a[i] + b[i];
    Add2(a.data(), b.data(), out.data(), 37);
    EXPECT_EQ(out, want);
}

// ---- Mixers ---------------------------------------------------------------------------------------

class StereoMixerReference : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { ASSERT_TRUE(reference().ok) << "mixer_reference.py failed"; }
};

TEST_P(StereoMixerReference, MatchesNumpy) {
    const size_t i = GetParam();
    const StereoMixerCase& c = kStereoMixerCases[i];
    std::vector<float> want = reference().batch.result<float>(reference().stereoMixerId[i]);
    forEachKernelSet([&] {
        // One mixer per kernel set, kept for all calls of the case, so its gains start from 0 for
        // each set and then carry over as they did in the reference.
        StereoMixer mixer;
        size_t pos = 0;
        for (size_t k = 0; k < c.calls.size(); ++k) {
            const MixerCall& call = c.calls[k];
            const size_t values = 2 * size_t(call.frames);
            std::vector<float> in[4];
            const float* ptr[4];
            for (int n = 0; n < 4; ++n) {
                if ((call.nullMask >> n) & 1) {
                    ptr[n] = nullptr;
                } else {
                    in[n] = mixerInput(int(i), k, n, values);
                    ptr[n] = in[n].data();
                }
            }
            std::vector<float> out(values + 2, 77.0f);
            float* output = out.data();
            // Writes over input 1 when the case asks for it and that input is present, otherwise
            // to the separate buffer. The inputs are rebuilt for each call, so the overwritten one
            // is not used again.
            if (c.inPlace && ptr[1]) output = in[1].data();
            // These are target gains: the mixer glides to them from where the last call ended, so
            // they must be set before process.
            std::memcpy(mixer.inputGain, call.inputGain, sizeof call.inputGain);
            std::memcpy(mixer.outputGain, call.outputGain, sizeof call.outputGain);
            mixer.process(ptr[0], ptr[1], ptr[2], ptr[3], output, call.frames);
            // The reference holds, per call, two values per frame, then eight input peaks and two
            // output peaks. Calls of 256, 256 and 100 frames take 522 + 522 + 210 = 1254 values.
            // The ASSERT keeps the ranges below inside the vector.
            ASSERT_LE(pos + values + 10, want.size());
            std::vector<float> wantOut(want.begin() + long(pos), want.begin() + long(pos + values));
            EXPECT_TRUE(sameFloats(output, wantOut, values)) << "call " << k;
            if (output == out.data()) {
                EXPECT_EQ(out[values], 77.0f);
                EXPECT_EQ(out[values + 1], 77.0f);
            }
            std::vector<float> wantPeaks(want.begin() + long(pos + values), want.begin() + long(pos + values + 10));
            EXPECT_TRUE(sameFloats(mixer.inputPeak, std::vector<float>(wantPeaks.begin(), wantPeaks.begin() + 8), 8));
            EXPECT_TRUE(sameFloats(mixer.outputPeak, std::vector<float>(wantPeaks.begin() + 8, wantPeaks.end()), 2));
            pos += values + 10;
        }
        // Anything left over would mean that the script and this test disagree about the number or
        // the length of the calls.
        EXPECT_EQ(pos, want.size());
    });
}

INSTANTIATE_TEST_SUITE_P(Mixer, StereoMixerReference, ::testing::Range(size_t(0), std::size(kStereoMixerCases)),
                         [](const auto& info) { return std::string(kStereoMixerCases[info.param].name); });

class MonoMixerReference : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { ASSERT_TRUE(reference().ok) << "mixer_reference.py failed"; }
};

TEST_P(MonoMixerReference, MatchesNumpy) {
    const size_t i = GetParam();
    const MonoMixerCase& c = kMonoMixerCases[i];
    std::vector<float> want = reference().batch.result<float>(reference().monoMixerId[i]);
    forEachKernelSet([&] {
        MonoMixer mixer;
        size_t pos = 0;
        for (size_t k = 0; k < c.calls.size(); ++k) {
            const MonoMixerCall& call = c.calls[k];
            std::vector<float> in[4];
            const float* ptr[4];
            for (int n = 0; n < 4; ++n) {
                if ((call.nullMask >> n) & 1) {
                    ptr[n] = nullptr;
                } else {
                    // The 50 is the same shift that the Reference constructor uses for the mono
                    // inputs. Without it this call would mix other data than the reference did.
                    in[n] = mixerInput(int(i) + 50, k, n, call.frames);
                    ptr[n] = in[n].data();
                }
            }
            std::vector<float> out(call.frames + 1, 77.0f);
            float* output = out.data();
            if (c.inPlace && ptr[1]) output = in[1].data();
            std::memcpy(mixer.inputGain, call.inputGain, sizeof call.inputGain);
            mixer.outputGain = call.outputGain;
            mixer.process(ptr[0], ptr[1], ptr[2], ptr[3], output, call.frames);
            ASSERT_LE(pos + call.frames, want.size());
            std::vector<float> wantOut(want.begin() + long(pos), want.begin() + long(pos + call.frames));
            EXPECT_TRUE(sameFloats(output, wantOut, call.frames)) << "call " << k;
            if (output == out.data()) {
                EXPECT_EQ(out[call.frames], 77.0f);
            }
            // The mono results follow each other without peaks in between, so the position moves
            // by the frame count alone.
            pos += call.frames;
        }
        EXPECT_EQ(pos, want.size());
    });
}

INSTANTIATE_TEST_SUITE_P(Mixer, MonoMixerReference, ::testing::Range(size_t(0), std::size(kMonoMixerCases)),
                         [](const auto& info) { return std::string(kMonoMixerCases[info.param].name); });

TEST(StereoMixer, DocumentedBehaviour) {
    forEachKernelSet([&] {
        StereoMixer mixer;
        std::vector<float> ones(8, 1.0f), out(8);
        // A new mixer has a current gain of 0 and a target of 1, so its first block fades in with
        // gain f / 4. The second block then runs at unity and returns the input unchanged.
        mixer.process(ones.data(), nullptr, nullptr, nullptr, out.data(), 4);
        EXPECT_EQ(out, (std::vector<float>{0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}));
        EXPECT_EQ(mixer.inputPeak[0], 1.0f);
        EXPECT_EQ(mixer.inputPeak[1], 1.0f);
        mixer.process(ones.data(), nullptr, nullptr, nullptr, out.data(), 4);
        EXPECT_EQ(out, ones);
        EXPECT_EQ(mixer.inputPeak[0], 1.0f);
        EXPECT_EQ(mixer.outputPeak[1], 1.0f);

        // No frames: nothing written, peaks kept.
        std::fill(out.begin(), out.end(), 3.0f);
        mixer.process(ones.data(), nullptr, nullptr, nullptr, out.data(), 0);
        EXPECT_EQ(out, std::vector<float>(8, 3.0f));
        EXPECT_EQ(mixer.outputPeak[0], 1.0f);

        // All inputs null: silence, every peak 0.
        mixer.process(nullptr, nullptr, nullptr, nullptr, out.data(), 4);
        EXPECT_EQ(out, std::vector<float>(8, 0.0f));
        for (float p : mixer.inputPeak) EXPECT_EQ(p, 0.0f);
        EXPECT_EQ(mixer.outputPeak[0], 0.0f);

        // 2048 frames: peaks of frames 1024-2047 only.
        std::vector<float> big(4096, 0.25f), bigOut(4096);
        // Index 10 is frame 5, left channel, and index 3000 is frame 1500, left channel. The
        // larger value, 0.9, lies in the first 1024 frames and must be missing from the peak,
        // which is therefore 0.5.
        big[10] = -0.9f;
        big[3000] = 0.5f;
        mixer.process(big.data(), nullptr, nullptr, nullptr, bigOut.data(), 2048);
        EXPECT_EQ(mixer.inputPeak[0], 0.5f);
        EXPECT_EQ(mixer.inputPeak[1], 0.25f);

        // An infinite gain silences that channel; the delay node's unity sum.
        StereoMixer second;
        second.inputGain[0] = std::numeric_limits<float>::infinity();
        std::vector<float> x = randomFloats(64, 9), y = randomFloats(64, 10), sum(64);
        // The first call brings the gains from 0 to their targets. The values are checked after
        // the second one, when the gains are steady and the sum is exact.
        second.process(x.data(), y.data(), nullptr, nullptr, sum.data(), 32);
        second.process(x.data(), y.data(), nullptr, nullptr, sum.data(), 32);
        for (int f = 0; f < 32; ++f) {
            EXPECT_EQ(sum[2 * f], y[2 * f]);
            EXPECT_EQ(sum[2 * f + 1], x[2 * f + 1] + y[2 * f + 1]);
        }
    });
}

TEST(MonoMixer, FadesInThenSums) {
    MonoMixer mixer;
    std::vector<float> ones(4, 1.0f), halves(4, 0.5f), out(4);
    mixer.process(ones.data(), halves.data(), nullptr, nullptr, out.data(), 4);
    // At full gain the sum is 1 + 0.5 = 1.5. During the fade frame f gets 1.5 x f / 4, which is 0,
    // 0.375, 0.75 and 1.125.
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.375f, 0.75f, 1.125f}));
    mixer.process(ones.data(), halves.data(), nullptr, nullptr, out.data(), 4);
    EXPECT_EQ(out, std::vector<float>(4, 1.5f));
}

// Absent inputs are skipped rather than read from the zero block; the outputs and peaks stay
// those of zero-filled inputs bit for bit, signed zeros included: fades in from 0, negative and -0
// gains, and glides through 0 while an input is absent, over every pattern of null inputs.
TEST(Mixers, NullInputsEqualZeroFilledInputs) {
    struct Step {
        unsigned frames;
        float gain[8];
        float out[2];
    };
    // The steps run in this order on the same mixers, and each glide starts from the gains of the
    // step before it. Moving a step would lose the passages through 0 and the steady blocks that
    // follow them.
    const Step kSteps[] = {
        {7, {1, 0.5f, -1, 2, 0.25f, -0.5f, 1, 1}, {1, 1}},            // fade in from 0
        {1500, {1, 0.5f, -1, 2, 0.25f, -0.5f, 1, 1}, {1, 1}},         // steady
        {64, {-1, -0.5f, -1, -2, -0.25f, -0.5f, -1, -3}, {1, 1}},     // to negative gains
        {64, {-1, -0.5f, -1, -2, -0.25f, -0.5f, -1, -3}, {1, 1}},     // steady negative
        {33, {1, 0.5f, 2, 2, 0.25f, 0.5f, 1, 3}, {1, -0.0f}},        // through 0; right channel to -0
        {33, {1, 0.5f, 2, 2, 0.25f, 0.5f, 1, 3}, {1, -0.0f}},        // steady at -0
        {9, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1}},                        // to +0
    };
    forEachKernelSet([&] {
        // Bit i of the mask makes input i absent, from 0 for no absent input to 15 for silence
        // from all four.
        for (unsigned mask = 0; mask < 16; ++mask) {
            SCOPED_TRACE(::testing::Message() << "null mask " << mask);
            StereoMixer skipped, zeroFilled;
            MonoMixer monoSkipped, monoZeroFilled;
            for (size_t k = 0; k < std::size(kSteps); ++k) {
                const Step& st = kSteps[k];
                const size_t values = 2 * size_t(st.frames);
                std::vector<float> in[4], zeros(values, 0.0f);
                const float *withNull[4], *withZeros[4];
                for (int i = 0; i < 4; ++i) {
                    in[i] = randomFloats(values, uint32_t(50 * k + i), 1.0f, true);
                    // Every fifth value becomes a zero of alternating sign: -0 at index 0, +0 at
                    // 5, -0 at 10. The step is odd, so both channels get them. With signed zeros
                    // in the live inputs, leaving out an absent +0 term could change the sign of a
                    // sum.
                    for (size_t v = 0; v < values; v += 5) in[i][v] = (v / 5) % 2 ? 0.0f : -0.0f;
                    withNull[i] = (mask >> i) & 1 ? nullptr : in[i].data();
                    withZeros[i] = (mask >> i) & 1 ? zeros.data() : in[i].data();
                }
                for (StereoMixer* m : {&skipped, &zeroFilled}) {
                    std::memcpy(m->inputGain, st.gain, sizeof st.gain);
                    std::memcpy(m->outputGain, st.out, sizeof st.out);
                }
                std::vector<float> a(values), b(values);
                skipped.process(withNull[0], withNull[1], withNull[2], withNull[3], a.data(), st.frames);
                zeroFilled.process(withZeros[0], withZeros[1], withZeros[2], withZeros[3], b.data(), st.frames);
                // sameFloats compares by bits, so a -0 where the zero-filled mixer gives +0 is a
                // failure.
                EXPECT_TRUE(sameFloats(a.data(), b, values)) << "stereo call " << k;
                const std::vector<float> inputPeaks(zeroFilled.inputPeak, zeroFilled.inputPeak + 8);
                const std::vector<float> outputPeaks(zeroFilled.outputPeak, zeroFilled.outputPeak + 2);
                EXPECT_TRUE(sameFloats(skipped.inputPeak, inputPeaks, 8));
                EXPECT_TRUE(sameFloats(skipped.outputPeak, outputPeaks, 2));

                for (MonoMixer* m : {&monoSkipped, &monoZeroFilled}) {
                    // The mono mixer has one gain per input and takes the first of each stereo
                    // pair. Its output gain comes from the right channel, the one that goes to -0
                    // in the later steps.
                    for (int i = 0; i < 4; ++i) m->inputGain[i] = st.gain[2 * i];
                    m->outputGain = st.out[1];
                }
                std::vector<float> ma(st.frames), mb(st.frames);
                monoSkipped.process(withNull[0], withNull[1], withNull[2], withNull[3], ma.data(), st.frames);
                monoZeroFilled.process(withZeros[0], withZeros[1], withZeros[2], withZeros[3], mb.data(), st.frames);
                EXPECT_TRUE(sameFloats(ma.data(), mb, st.frames)) << "mono call " << k;
            }
        }
    });
}

// ---- Copies between stereo or mono and multichannel buffers -------------------------------------

struct CopyCase {
    const char* name;
    unsigned channels, index, frames;
    float gain;
    bool writes;  // false: the strided index does not fit, nothing may change
};

// With as many channels as the copy needs, the index plays no part: Mono1 has index 5 and still
// takes a mono signal, and Stereo2 has index 7 and still takes a pair. Six5 has room for a mono
// signal in channel 5, but a pair would also need channel 6.
const CopyCase kCopyCases[] = {
    {"Mono1", 1, 5, 9, 1.0f, true},          {"Stereo2", 2, 7, 9, 1.0f, true},
    {"Stereo2Gain", 2, 0, 9, 0.5f, true},    {"Six0", 6, 0, 9, 1.0f, true},
    {"Six4", 6, 4, 9, 0.25f, true},          {"Six5PairDoesNotFit", 6, 5, 9, 1.0f, false},
    {"Six6", 6, 6, 9, 1.0f, false},          {"Three1", 3, 1, 1, 2.0f, true},
    {"HugeIndex", 4, 0xFFFFFFFFu, 3, 1.0f, false}, {"NoFrames", 4, 0, 0, 1.0f, true},
};

class CopyInterleaved : public ::testing::TestWithParam<CopyCase> {};

// Buffers are exactly the needed size, so a stray access shows under AddressSanitizer.
TEST_P(CopyInterleaved, StereoAndMonoInAndOut) {
    const CopyCase& c = GetParam();
    const size_t multi = size_t(c.channels) * c.frames;
    std::vector<float> stereo = randomFloats(2 * size_t(c.frames), 11), mono = randomFloats(c.frames, 12);
    std::vector<float> out(multi, 9.0f);

    CopyStereoToInterleaved(stereo.data(), c.index, out.data(), c.channels, c.frames, c.gain);
    // The largest index is excluded by itself because adding 2 to it wraps round to 1, which would
    // seem to fit.
    const bool stereoFits = c.channels >= 2 && (c.channels == 2 || (c.index != 0xFFFFFFFFu && c.index + 2 <= c.channels));
    for (unsigned f = 0; f < c.frames && c.channels >= 2; ++f) {
        const unsigned base = c.channels == 2 ? 0 : c.index;
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            float v = out[size_t(f) * c.channels + ch];
            // Channels base and base + 1 take the pair, so ch - base is 0 for left and 1 for
            // right. The other channels must keep the 9 they were filled with.
            if (stereoFits && (ch == base || ch == base + 1))
                EXPECT_EQ(v, c.gain == 1.0f ? stereo[2 * f + ch - base] : stereo[2 * f + ch - base] * c.gain);
            else
                EXPECT_EQ(v, 9.0f);
        }
    }
    if (c.channels >= 2 && c.frames) {
        std::vector<float> back(2 * size_t(c.frames), 4.0f);
        CopyStereoFromInterleaved(out.data(), c.channels, back.data(), c.index, c.frames);
        if (!stereoFits) {
            EXPECT_EQ(back, std::vector<float>(back.size(), 4.0f));
        } else if (c.gain == 1.0f) {
            EXPECT_EQ(back, stereo);
        }
    }

    // Clears away the stereo result, so the mono check starts from the fill value again.
    std::fill(out.begin(), out.end(), 9.0f);
    CopyMonoToInterleaved(mono.data(), c.index, out.data(), c.channels, c.frames);
    const bool monoFits = c.channels == 1 || c.index < c.channels;
    for (unsigned f = 0; f < c.frames; ++f)
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            const bool target = monoFits && (c.channels == 1 || ch == c.index);
            EXPECT_EQ(out[size_t(f) * c.channels + ch], target ? mono[f] : 9.0f);
        }
    std::vector<float> monoBack(c.frames, 4.0f);
    CopyMonoFromInterleaved(out.data(), c.channels, monoBack.data(), c.index, c.frames);
    // When the index does not fit, the reading copy must leave its target alone, so the 4 remains.
    // With no frames both sides are empty and equal.
    EXPECT_EQ(monoBack, monoFits ? mono : std::vector<float>(c.frames, 4.0f));
}

INSTANTIATE_TEST_SUITE_P(Mixer, CopyInterleaved, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyInterleaved, NullBuffersAndTooFewChannels) {
    float x[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    // Null buffers must make the calls return without touching the other one. The last call has
    // real buffers but a single channel, which has no room for a pair.
    CopyMonoToInterleaved(nullptr, 0, out, 2, 2);
    CopyMonoToInterleaved(x, 0, nullptr, 2, 2);
    CopyStereoToInterleaved(nullptr, 0, out, 2, 2, 1.0f);
    CopyStereoToInterleaved(x, 0, out, 1, 2, 1.0f);
    for (float v : out) EXPECT_EQ(v, 9.0f);
}

// ---- Other ----------------------------------------------------------------------------------------

TEST(Other, FrequencyOfNoteAndVersion) {
    // Notes count semitones from 440 Hz, so 12 steps double the frequency and -12 halve it. The
    // octaves are compared exactly, as a power of two adds no rounding.
    EXPECT_EQ(frequencyOfNote(0), 440.0f);
    EXPECT_EQ(frequencyOfNote(12), 880.0f);
    EXPECT_EQ(frequencyOfNote(-12), 220.0f);
    EXPECT_NEAR(frequencyOfNote(3), 523.2511f, 1e-3f);
    for (int note = -60; note <= 60; ++note) {
        const double exact = 440.0 * std::exp2(note / 12.0);
        // The tolerance is relative, about two and a half times the float32 epsilon, so it allows
        // a few units of rounding in the last place over the whole range of ten octaves.
        EXPECT_NEAR(frequencyOfNote(note), exact, exact * 3e-7) << note;
    }
    EXPECT_EQ(Version(), 20607);
}

}  // namespace
