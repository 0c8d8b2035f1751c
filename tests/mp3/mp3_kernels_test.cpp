// The MP3 synthesis kernels: every set the processor runs gives the scalar reference's bits, on
// random words over the whole 32-bit range and on whole lame streams decoded under each set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "MP3decoder/OrvaneMP3Kernels.h"
#include "TestSupport.h"
#include "decoder/OrvaneMP3Decoder.h"
#include "mp3_test_util.h"

namespace {

using namespace Orvane;

std::vector<int32_t> randomWords(std::mt19937& rng, size_t n, int bits) {
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = int32_t(rng()) >> (32 - bits);
    return v;
}

TEST(Mp3Kernels, Avx2KernelsMatchTheScalarOnes) {
    if (!kernelSetSupported(KernelSet::AVX2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(7);
    const mp3::SynthesisKernels& ref = mp3::kScalarSynthesisKernels;
    const mp3::SynthesisKernels& fast = mp3::kAvx2SynthesisKernels;
    for (int round = 0; round < 2000; ++round) {
        // History words of any size against a window of up to 20 bits (the Q18 window's range), and
        // transform inputs and kernels of any size; a few rounds at the extremes.
        std::vector<int32_t> v = randomWords(rng, 1024, round % 4 ? 32 : 31);
        std::vector<int32_t> d = randomWords(rng, 512, 20);
        if (round < 4)
            for (int32_t& x : v) x = round & 1 ? INT32_MIN : INT32_MAX;
        const int vIndex = int(rng() & 15);
        std::vector<int32_t> v1 = randomWords(rng, 1024, 32);
        std::vector<int16_t> a(64, 0), b(64, 0);
        ref.window(v.data(), v1.data(), vIndex, d.data(), a.data());
        fast.window(v.data(), v1.data(), vIndex, d.data(), b.data());
        ASSERT_EQ(a, b) << "window, round " << round;
        ref.window(v.data(), nullptr, vIndex, d.data(), a.data());
        fast.window(v.data(), nullptr, vIndex, d.data(), b.data());
        ASSERT_EQ(a, b) << "window of one channel, round " << round;
        // Four long-block subbands: lines of any size (each subband its own, so that the headroom
        // shifts differ between them), any overlap words, a window of any Q31 words.
        std::vector<int32_t> in(72);
        for (int j = 0; j < 4; ++j) {
            const std::vector<int32_t> lines = randomWords(rng, 18, int(8 + (rng() % 25)));
            std::copy(lines.begin(), lines.end(), in.begin() + 18 * j);
        }
        if (round < 4)
            for (int32_t& x : in) x = round & 1 ? INT32_MIN : INT32_MAX;
        std::vector<int32_t> overlapA = randomWords(rng, 18 * 32, round % 2 ? 32 : 28), overlapB = overlapA;
        const std::vector<int32_t> window = randomWords(rng, 36, 32);
        const mp3::HybridFactors& f = mp3::hybridFactors();
        std::vector<int32_t> outA(18 * 32, 0), outB(18 * 32, 0);
        const uint32_t maskA = ref.hybridLong(in.data(), overlapA.data(), window.data(), f, outA.data());
        const uint32_t maskB = fast.hybridLong(in.data(), overlapB.data(), window.data(), f, outB.data());
        ASSERT_EQ(outA, outB) << "hybrid synthesis, round " << round;
        ASSERT_EQ(overlapA, overlapB) << "hybrid synthesis overlap, round " << round;
        ASSERT_EQ(maskA, maskB) << "hybrid synthesis magnitudes, round " << round;
        // The matrixing: words with six guard bits, or any words with the shift that gives them.
        const int shift = round % 3 == 0 ? 6 + round % 2 : 0;
        std::vector<int32_t> slots = randomWords(rng, 18 * 32, shift ? 32 : 26), lee = randomWords(rng, 31, 31);
        for (int32_t& f : lee) f = (f < 0 ? -(f + 1) : f) >> 4;  // factors below 1 in Q27: no word overflows
        std::vector<int32_t> ma(18 * 32), mb(18 * 32);
        ref.matrixing(slots.data(), shift, lee.data(), ma.data());
        fast.matrixing(slots.data(), shift, lee.data(), mb.data());
        ASSERT_EQ(ma, mb) << "matrixing, round " << round;
    }
}

TEST(Mp3Kernels, Avx512WindowMatchesTheScalarOne) {
    if (!kernelSetSupported(KernelSet::AVX512)) GTEST_SKIP() << "no AVX-512 set";
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::vector<int32_t> v = randomWords(rng, 1024, round % 4 ? 32 : 31);
        const std::vector<int32_t> d = randomWords(rng, 512, 20), v1 = randomWords(rng, 1024, 32);
        if (round < 4)
            for (int32_t& x : v) x = round & 1 ? INT32_MIN : INT32_MAX;
        const int vIndex = int(rng() & 15);
        std::vector<int16_t> a(64, 0), b(64, 0);
        for (const int32_t* second : {v1.data(), static_cast<const int32_t*>(nullptr)}) {
            mp3::kScalarSynthesisKernels.window(v.data(), second, vIndex, d.data(), a.data());
            mp3::kAvx512SynthesisKernels.window(v.data(), second, vIndex, d.data(), b.data());
            ASSERT_EQ(a, b) << "round " << round << (second ? "" : ", one channel");
        }
    }
}

// Whole streams: stereo and mono, long and short blocks, loud enough to use the headroom shifts.
TEST(Mp3Kernels, StreamsDecodeToTheSameBitsUnderEverySet) {
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mpg123");
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* signal;
        int channels;
        const char* lame;
    } streams[] = {{"joint", "transients", 2, "-b 128 -m j"}, {"mono", "plucks", 1, "-b 320 -m m"}};
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(mp3test::makeStream(dir.path(), s.name, s.signal, s.channels, s.lame));
        std::vector<uint8_t> stream = testsupport::readFile(dir.file(std::string(s.name) + ".mp3"));
        const std::vector<mp3test::FrameSpan> frames = mp3test::walkFrames(stream);
        ASSERT_GT(frames.size(), 20u);
        auto decodeAll = [&] {
            mp3Decoder dec;
            std::vector<short> out, pcm(2304);
            for (const auto& f : frames) {
                unsigned char* cursor = &stream[f.offset];
                if (dec.decodeFrame(nullptr, &cursor, f.bytes, pcm.data()) == 0) out.insert(out.end(), pcm.begin(), pcm.end());
            }
            return out;
        };
        ASSERT_TRUE(useKernelSet(KernelSet::Scalar));
        const std::vector<short> reference = decodeAll();
        for (int set = 1; set < kKernelSetCount; ++set) {
            if (!useKernelSet(KernelSet(set))) continue;
            EXPECT_EQ(decodeAll(), reference) << "kernel set " << set;
        }
        useKernelSet(bestKernelSet());
    }
}

}  // namespace
