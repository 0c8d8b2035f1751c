// The scalar reference kernels and the mixer's kernel table.
#include "mixer/OrvaneMixerKernels.h"

#include <cstring>

#include "mixer/OrvaneMixerScalar.h"

namespace Orvane::mixer {
namespace {

void floatToShortIntScalar(const float* input, int16_t* output, size_t values) {
    for (size_t i = 0; i < values; ++i) output[i] = floatToShort(input[i]);
}

void shortIntToFloatScalar(const int16_t* input, float* output, size_t values) {
    for (size_t i = 0; i < values; ++i) output[i] = shortToFloat(input[i]);
}

// Full scale saturates instead of overflowing: 1.0 scales to 2^31 and is stored as INT32_MAX,
// while -1.0 gives INT32_MIN exactly.
void floatToIntScalar(const float* input, int32_t* output, size_t values) {
    for (size_t i = 0; i < values; ++i) output[i] = floatToInt32(input[i]);
}

// The cast keeps 24 significant bits, so INT32_MAX rounds up to 2^31 and comes out as exactly 1.0.
void intToFloatScalar(const int32_t* input, float* output, size_t values) {
    for (size_t i = 0; i < values; ++i) output[i] = int32ToFloat(input[i]);
}

void floatToShortIntInterleaveScalar(const float* left, const float* right, int16_t* output, size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        output[2 * f] = floatToShort(left[f]);
        output[2 * f + 1] = floatToShort(right[f]);
    }
}

void shortIntToFloatGetPeaksScalar(const int16_t* input, float* output, size_t frames, float* peaks) {
    float peakLeft = 0.0f, peakRight = 0.0f;
    for (size_t f = 0; f < frames; ++f) {
        float l = shortToFloat(input[2 * f]), r = shortToFloat(input[2 * f + 1]);
        output[2 * f] = l;
        output[2 * f + 1] = r;
        peakLeft = peakOf(peakLeft, l);
        peakRight = peakOf(peakRight, r);
    }
    // Stored only after the loop, so zero frames still overwrite both peaks, with 0.
    peaks[0] = peakLeft;
    peaks[1] = peakRight;
}

void interleaveScalar(const float* left, const float* right, float* output, size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        output[2 * f] = left[f];
        output[2 * f + 1] = right[f];
    }
}

void deInterleaveScalar(const float* input, float* left, float* right, size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        left[f] = input[2 * f];
        right[f] = input[2 * f + 1];
    }
}

// Returns 0 for an empty array, and also when every value is NaN, because peakOf never accepts
// one.
float peakScalar(const float* values, size_t count) {
    float peak = 0.0f;
    for (size_t i = 0; i < count; ++i) peak = peakOf(peak, values[i]);
    return peak;
}

// Four lanes (element i into lane i mod 4); whole blocks of 16 go through four lane accumulators
// that are summed ((A0 + A1) + A2) + A3; then the remaining groups of four, the last partial
// group padded with zeros; then ((l0 + l1) + l2) + l3. The vector kernels keep this order.
float dotProductScalar(const float* a, const float* b, size_t count) {
    float acc[4][4] = {};
    size_t i = 0;
    // Written as i + 16 <= count because count - 16 would wrap around for short arrays. With count
    // 23, this loop takes 16 products, the next one 4, and the padded step the last 3.
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 4; ++k)
            for (int lane = 0; lane < 4; ++lane) acc[k][lane] = acc[k][lane] + a[i + 4 * k + lane] * b[i + 4 * k + lane];
    float lanes[4];
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = ((acc[0][lane] + acc[1][lane]) + acc[2][lane]) + acc[3][lane];
    for (; i + 4 <= count; i += 4)
        for (int lane = 0; lane < 4; ++lane) lanes[lane] = lanes[lane] + a[i + lane] * b[i + lane];
    // The bound is tested before a and b are read, so nothing past the end of either array is
    // touched.
    if (i < count) {
        for (int lane = 0; lane < 4; ++lane) {
            float product = i + lane < count ? a[i + lane] * b[i + lane] : 0.0f;
            lanes[lane] = lanes[lane] + product;
        }
    }
    return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

// Instantiated for each pair of channel count and live input count, so mixFrames gets both as
// constants and its inner loops have fixed lengths.
template <int kChannels, int kLive>
void mixChunkScalar(MixChunk& c) {
    // mixFrames continues from the peaks it is given, so they must start at zero for each chunk.
    float inputPeaks[8] = {}, outputPeaks[2] = {};
    mixFrames<kChannels, kLive>(c, 0, c.gains, inputPeaks, outputPeaks);
    // Mono chunks leave the peak fields of the chunk unwritten. For stereo, all eight input peaks
    // are copied: with two live inputs, entries 0 to 3 carry peaks and 4 to 7 are zero.
    if (kChannels == 2) {
        std::memcpy(c.inputPeaks, inputPeaks, sizeof inputPeaks);
        std::memcpy(c.outputPeaks, outputPeaks, sizeof outputPeaks);
    }
}

// The four-input entries over the same rule.
void stereoMixScalar(const float* const* in, float* output, size_t frames, float* gains, const float* steps,
                     float* inputPeaks, float* outputPeaks) {
    // The chunk's own gains stay zero and unused, because the caller's array is passed to
    // mixFrames and advanced directly.
    MixChunk c{{in[0], in[1], in[2], in[3]}, output, frames, {}, {}, {}, {}, {}};
    std::memcpy(c.steps, steps, sizeof c.steps);
    std::memset(inputPeaks, 0, 8 * sizeof(float));
    outputPeaks[0] = outputPeaks[1] = 0.0f;
    mixFrames<2, 4>(c, 0, gains, inputPeaks, outputPeaks);
}

void monoMixScalar(const float* const* in, float* output, size_t frames, float* gains, const float* steps) {
    MixChunk c{{in[0], in[1], in[2], in[3]}, output, frames, {}, {}, {}, {}, {}};
    // Mono has one gain per input, so only four steps are read from the caller; the other four in
    // the chunk stay zero.
    std::memcpy(c.steps, steps, 4 * sizeof(float));
    // Null peaks are allowed here because mixFrames touches them only when it has two channels.
    mixFrames<1, 4>(c, 0, gains, nullptr, nullptr);
}

}  // namespace

// The entries are positional and must follow the member order of Kernels. Several slots share a
// signature, so swapping two of those would still compile.
const Kernels scalarKernels = {
    floatToShortIntScalar, shortIntToFloatScalar, floatToIntScalar, intToFloatScalar,
    floatToShortIntInterleaveScalar, shortIntToFloatGetPeaksScalar, interleaveScalar, deInterleaveScalar,
    peakScalar, dotProductScalar, stereoMixScalar, monoMixScalar,
    {{mixChunkScalar<1, 1>, mixChunkScalar<1, 2>, mixChunkScalar<1, 3>, mixChunkScalar<1, 4>},
     {mixChunkScalar<2, 1>, mixChunkScalar<2, 2>, mixChunkScalar<2, 3>, mixChunkScalar<2, 4>}},
};

#if defined(__x86_64__) || defined(__SSE2__)
// constinit guarantees initialisation before any dynamic initialiser runs, so the table can
// already be used from those.
constinit const KernelTable<Kernels> kernelTable{&scalarKernels, &sse2Kernels, &sse2Kernels, &avx2Kernels,
                                                 &avx512Kernels};
#else
constinit const KernelTable<Kernels> kernelTable{&scalarKernels, &scalarKernels, &scalarKernels,
                                                 &scalarKernels, &scalarKernels};
#endif

}  // namespace Orvane::mixer
