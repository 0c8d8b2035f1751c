// The AAC decoder's fast paths against their reference forms, bit for bit: the inverse MDCT of
// every kernel set against the scalar set over runs of blocks through all window sequences and
// shapes (overlap carried), including values near the 16-bit limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "AACdecoder/OrvaneAACInternal.h"
#include "OrvaneKernelSets.h"

namespace {

using namespace Orvane;

struct Synthesis {
    std::vector<float> overlap = std::vector<float>(6 * 1024, 0.0f), work = std::vector<float>(4096),
                       out = std::vector<float>(2048);
    std::vector<int16_t> pcm = std::vector<int16_t>(3 * 2048);
    aacDecoderContext c{};
    Synthesis() {
        for (int r = 0; r < 6; ++r) c.overlapRows[r] = overlap.data() + r * 1024;
        c.fftWork = work.data();
        c.transformOut = out.data();
        for (int r = 0; r < 3; ++r) c.pcmRows[r] = pcm.data() + r * 2048;
        c.sampleRateIndex = 4;
    }
};

// Window sequences in an order a stream may take, each block with its shape.
constexpr int kSequences[][2] = {{0, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {0, 0}, {0, 1}, {1, 0},
                                 {2, 1}, {2, 0}, {3, 1}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {3, 0}, {0, 1}};

TEST(TransformKernels, EverySetGivesTheScalarBits) {
    std::mt19937 rng(7);
    // Magnitudes from quiet to far past full scale (Q5 of 2^15 is 2^20), so the PCM clamp is hit.
    const int magnitudes[] = {40, 3000, 1 << 19, 1 << 21, 1 << 27};
    for (int set = 1; set < kKernelSetCount; ++set) {
        if (!kernelSetSupported(KernelSet(set))) continue;
        for (int magnitude : magnitudes) {
            Synthesis ref, fast;
            std::uniform_int_distribution<int32_t> value(-magnitude, magnitude);
            for (const auto& seq : kSequences) {
                for (Synthesis* s : {&ref, &fast}) {
                    s->c.icsInfo[0].windowSequence = seq[0];
                    s->c.icsInfo[0].windowShape = seq[1];
                    s->c.commonWindow = 0;
                }
                for (int k = 0; k < 1024; ++k) ref.c.coefficients[0][k] = value(rng);
                std::memcpy(fast.c.coefficients[0], ref.c.coefficients[0], sizeof ref.c.coefficients[0]);
                ASSERT_TRUE(useKernelSet(KernelSet::Scalar));
                aac::inverseTransform(ref.c, 0, 0, 0);
                ASSERT_TRUE(useKernelSet(KernelSet(set)));
                aac::inverseTransform(fast.c, 0, 0, 0);
                ASSERT_EQ(0, std::memcmp(ref.c.pcmRows[0], fast.c.pcmRows[0], 1024 * sizeof(int16_t)))
                    << "set " << set << " magnitude " << magnitude << " sequence " << seq[0];
                ASSERT_EQ(0, std::memcmp(ref.c.overlapRows[0], fast.c.overlapRows[0], 1024 * sizeof(float)))
                    << "set " << set << " magnitude " << magnitude << " sequence " << seq[0];
            }
        }
    }
    useKernelSet(bestKernelSet());
}

}  // namespace
