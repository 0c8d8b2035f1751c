/*
 * Converts sample formats, interleaves and splits stereo, applies gains and ramps, measures peaks
 * and mixes up to four inputs into one output. The plain functions keep no state: some hand their
 * loop to the table returned by kernels(), the others run it here. Both mixers share processMixer,
 * which works in chunks of at most 1024 frames, reads the public gain fields, glides from the
 * gains the previous chunk ended on and gives the present inputs to a kernel. Those reached gains
 * carry over between calls, so a mixer object expects consecutive blocks, from one thread at a
 * time.
 */
#include "mixer/OrvaneMixer.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "OrvaneHome.h"
#include "OrvaneMemory.h"
#include "OrvaneSharedFields.h"
#include "mixer/OrvaneMixerKernels.h"
#include "mixer/OrvaneMixerScalar.h"

namespace Orvane {

using mixer::absf;
using mixer::isNonFinite;
using mixer::kernels;
using mixer::peakOf;
using mixer::rampStep;

namespace {

// Both factors are widened before the multiplication, so with a 64-bit size_t the product cannot
// wrap at 32 bits.
inline size_t samplesOf(unsigned int frames, unsigned int channels) { return size_t(frames) * size_t(channels); }

// The shared ramp loop of Volume, VolumeAdd, ChangeVolume and ChangeVolumeAdd on interleaved
// stereo. A zero step keeps the gain constant after the first addition (g + 0 is g, except that
// -0 becomes +0), so the constant case runs as one plain multiply loop after frame 0.
template <bool kAdd>
void rampStereo(const float* input, float* output, float gain, float step, unsigned int frames) {
    unsigned int f = 0;
    // A frame count of zero skips this branch, which writes frame 0 unconditionally, and falls
    // through to the loop below, which then does nothing.
    if (step == 0.0f && frames > 0) {
        if (kAdd) {
            output[0] = output[0] + input[0] * gain;
            output[1] = output[1] + input[1] * gain;
        } else {
            output[0] = input[0] * gain;
            output[1] = input[1] * gain;
        }
        // Kept although the step is zero: a gain of -0 turns into +0 here just as it would in the
        // general loop, so both paths give later zero products the same sign.
        gain = gain + step;
        const size_t n = size_t(frames) * 2;
        if (kAdd)
            for (size_t i = 2; i < n; ++i) output[i] = output[i] + input[i] * gain;
        else
            for (size_t i = 2; i < n; ++i) output[i] = input[i] * gain;
        return;
    }
    for (; f < frames; ++f) {
        // With kAdd false the output is never read, so it may be uninitialized; with kAdd true it
        // must already hold the mix so far.
        if (kAdd) {
            output[2 * f] = output[2 * f] + input[2 * f] * gain;
            output[2 * f + 1] = output[2 * f + 1] + input[2 * f + 1] * gain;
        } else {
            output[2 * f] = input[2 * f] * gain;
            output[2 * f + 1] = input[2 * f + 1] * gain;
        }
        // The gain moves after both channels of a frame are written, so frame 0 uses exactly the
        // start gain and left and right always share one gain.
        gain = gain + step;
    }
}

constexpr unsigned int kMixerChunk = 1024;  // the zero block holds 1024 stereo frames

}  // namespace

// ---- Format conversions -----------------------------------------------------------------------

void CharToFloat(const int8_t* input, float* output, unsigned int frames, unsigned int channels) {
    const size_t n = samplesOf(frames, channels);
    // The factor is 1/128, which a float holds exactly: -128 becomes -1.0 and 127 becomes
    // 0.9921875, so the result never reaches +1.0.
    for (size_t i = 0; i < n; ++i) output[i] = static_cast<float>(input[i]) * 0.0078125f;
}

void FloatToChar(const float* input, int8_t* output, unsigned int frames, unsigned int channels) {
    const size_t n = samplesOf(frames, channels);
    for (size_t i = 0; i < n; ++i) output[i] = mixer::floatToChar(input[i]);
}

// Samples are packed three bytes each, lowest byte first, and are read bytewise, so the input
// needs no alignment. The bytes 00 00 80 assemble to 0x80000000, shift down to -8388608 and give
// -1.0.
void Bit24ToFloat(const void* input, float* output, unsigned int frames, unsigned int channels) {
    const uint8_t* bytes = static_cast<const uint8_t*>(input);
    const size_t n = samplesOf(frames, channels);
    for (size_t i = 0; i < n; ++i, bytes += 3) {
        // Assemble in the top three bytes and shift back down: sign extension of bit 23.
        int32_t v = static_cast<int32_t>((uint32_t(bytes[0]) << 8) | (uint32_t(bytes[1]) << 16) |
                                         (uint32_t(bytes[2]) << 24)) >> 8;
        // The factor is 2 to the power -23, and a float holds every 24-bit integer exactly, so
        // this conversion loses nothing.
        output[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
    }
}

// Converts to a full 32-bit integer first and stores its upper three bytes, lowest first, in the
// layout Bit24ToFloat reads. A word of 0x12345678 is written as 56 34 12; the low byte is dropped
// without rounding.
void FloatTo24bit(const float* input, void* output, unsigned int frames, unsigned int channels) {
    uint8_t* bytes = static_cast<uint8_t*>(output);
    const size_t n = samplesOf(frames, channels);
    for (size_t i = 0; i < n; ++i, bytes += 3) {
        // Held unsigned so that the shifts below move plain bits and do not depend on the sign.
        uint32_t w = static_cast<uint32_t>(mixer::floatToInt32(input[i]));
        bytes[0] = uint8_t(w >> 8);
        bytes[1] = uint8_t(w >> 16);
        bytes[2] = uint8_t(w >> 24);
    }
}

void IntToFloat(const int32_t* input, float* output, unsigned int frames, unsigned int channels) {
    // The kernel gets the total sample count: the conversion treats every sample alike, so the
    // channel layout does not matter to it.
    kernels().intToFloat(input, output, samplesOf(frames, channels));
}

void FloatToInt(const float* input, int32_t* output, unsigned int frames, unsigned int channels) {
    kernels().floatToInt(input, output, samplesOf(frames, channels));
}

void FloatToShortInt(const float* input, int16_t* output, unsigned int frames, unsigned int channels) {
    kernels().floatToShortInt(input, output, samplesOf(frames, channels));
}

void ShortIntToFloat(const int16_t* input, float* output, unsigned int frames, unsigned int channels) {
    kernels().shortIntToFloat(input, output, samplesOf(frames, channels));
}

// ---- Stereo interleaving --------------------------------------------------------------------

void FloatToShortIntInterleave(const float* left, const float* right, int16_t* output, unsigned int frames) {
    kernels().floatToShortIntInterleave(left, right, output, frames);
}

// Unlike the plain conversion, this passes the frame count and not the sample count to the kernel,
// which therefore has to know the channel layout itself.
void ShortIntToFloatGetPeaks(const int16_t* input, float* output, unsigned int frames, float* peaks) {
    kernels().shortIntToFloatGetPeaks(input, output, frames, peaks);
}

void Interleave(const float* left, const float* right, float* output, unsigned int frames) {
    assert(output != left && output != right);  // layouts differ: never in place
    kernels().interleave(left, right, output, frames);
}

void InterleaveAdd(const float* left, const float* right, float* output, unsigned int frames) {
    // In place would destroy input: with output equal to left, frame 0 writes output[1] over
    // left[1] before frame 1 has read it.
    assert(output != left && output != right);
    for (size_t f = 0; f < frames; ++f) {
        output[2 * f] = output[2 * f] + left[f];
        output[2 * f + 1] = output[2 * f + 1] + right[f];
    }
}

void InterleaveAndGetPeaks(const float* left, const float* right, float* output, unsigned int frames, float* peaks) {
    assert(output != left && output != right);
    kernels().interleave(left, right, output, frames);
    // The peaks are taken from the separate channel buffers after the interleaving, so the output
    // must not overlap them. Index 0 is left and index 1 is right.
    peaks[0] = kernels().peak(left, frames);
    peaks[1] = kernels().peak(right, frames);
}

void DeInterleave(const float* input, float* left, float* right, unsigned int frames) {
    assert(input != left && input != right);  // layouts differ: never in place
    kernels().deInterleave(input, left, right, frames);
}

void DeInterleaveMultiply(const float* input, float* left, float* right, unsigned int frames, float gain) {
    assert(input != left && input != right);
    for (size_t f = 0; f < frames; ++f) {
        left[f] = input[2 * f] * gain;
        right[f] = input[2 * f + 1] * gain;
    }
}

void DeInterleaveAdd(const float* input, float* left, float* right, unsigned int frames) {
    assert(input != left && input != right);
    for (size_t f = 0; f < frames; ++f) {
        left[f] = left[f] + input[2 * f];
        right[f] = right[f] + input[2 * f + 1];
    }
}

void DeInterleaveMultiplyAdd(const float* input, float* left, float* right, unsigned int frames, float gain) {
    assert(input != left && input != right);
    for (size_t f = 0; f < frames; ++f) {
        left[f] = left[f] + input[2 * f] * gain;
        right[f] = right[f] + input[2 * f + 1] * gain;
    }
}

// ---- Gains and ramps ------------------------------------------------------------------------

void Volume(const float* input, float* output, float gainStart, float gainEnd, unsigned int frames) {
    // Equal gains get an exact zero step without calling rampStep, which sends rampStereo down its
    // constant-gain path.
    float step = gainStart == gainEnd ? 0.0f : rampStep(gainStart, gainEnd, frames);
    rampStereo<false>(input, output, gainStart, step, frames);
}

void VolumeAdd(const float* input, float* output, float gainStart, float gainEnd, unsigned int frames) {
    float step = gainStart == gainEnd ? 0.0f : rampStep(gainStart, gainEnd, frames);
    rampStereo<true>(input, output, gainStart, step, frames);
}

void ChangeVolume(const float* input, float* output, float gainStart, float gainStep, unsigned int frames) {
    // Each value has its own fallback: a bad start gain becomes unity and a bad step holds the
    // gain. A start of 0.5 with a NaN step therefore plays the whole block at 0.5.
    if (isNonFinite(gainStart)) gainStart = 1.0f;
    if (isNonFinite(gainStep)) gainStep = 0.0f;
    rampStereo<false>(input, output, gainStart, gainStep, frames);
}

void ChangeVolumeAdd(const float* input, float* output, float gainStart, float gainStep, unsigned int frames) {
    if (isNonFinite(gainStart)) gainStart = 1.0f;
    if (isNonFinite(gainStep)) gainStep = 0.0f;
    rampStereo<true>(input, output, gainStart, gainStep, frames);
}

void StereoToMono(const float* input, float* output, float leftGainStart, float leftGainEnd, float rightGainStart,
                  float rightGainEnd, unsigned int frames) {
    // Leaves before rampStep is asked to spread a gain change over zero frames.
    if (frames == 0) return;
    const float leftStep = rampStep(leftGainStart, leftGainEnd, frames);
    const float rightStep = rampStep(rightGainStart, rightGainEnd, frames);
    float gl = leftGainStart, gr = rightGainStart;
    for (size_t f = 0; f < frames; ++f) {
        // Walking forward also works with output equal to input: frame f writes index f, while the
        // samples still to be read start at index 2f + 2.
        output[f] = input[2 * f] * gl + input[2 * f + 1] * gr;
        gl = gl + leftStep;
        gr = gr + rightStep;
    }
}

void CrossMono(const float* inputA, const float* inputB, float* output, float gainAStart, float gainAEnd,
               float gainBStart, float gainBEnd, unsigned int frames) {
    if (frames == 0) return;
    // The two ramps are independent, so the gains need not add up to one. A crossfade is the case
    // where A goes from 1 to 0 while B goes from 0 to 1.
    const float stepA = rampStep(gainAStart, gainAEnd, frames);
    const float stepB = rampStep(gainBStart, gainBEnd, frames);
    float ga = gainAStart, gb = gainBStart;
    for (size_t f = 0; f < frames; ++f) {
        output[f] = inputA[f] * ga + inputB[f] * gb;
        ga = ga + stepA;
        gb = gb + stepB;
    }
}

void CrossStereo(const float* inputA, const float* inputB, float* output, float gainAStart, float gainAEnd,
                 float gainBStart, float gainBEnd, unsigned int frames) {
    if (frames == 0) return;
    const float stepA = rampStep(gainAStart, gainAEnd, frames);
    const float stepB = rampStep(gainBStart, gainBEnd, frames);
    float ga = gainAStart, gb = gainBStart;
    for (size_t f = 0; f < frames; ++f) {
        // Both sums are formed before either store, so the output may be the same buffer as inputA
        // or inputB.
        const float l = inputA[2 * f] * ga + inputB[2 * f] * gb;
        const float r = inputA[2 * f + 1] * ga + inputB[2 * f + 1] * gb;
        output[2 * f] = l;
        output[2 * f + 1] = r;
        ga = ga + stepA;
        gb = gb + stepB;
    }
}

// ---- Arithmetic and mid/side ------------------------------------------------------------------

void Add1(const float* input, float* output, unsigned int values) {
    // The count is in values, not frames: a stereo block of 512 frames needs 1024 here.
    for (size_t i = 0; i < values; ++i) output[i] = input[i] + output[i];
}

void Add2(const float* a, const float* b, float* output, unsigned int values) {
    for (size_t i = 0; i < values; ++i) output[i] = a[i] + b[i];
}

void Add4(const float* a, const float* b, const float* c, const float* d, float* output, unsigned int values) {
    // The order of the additions is part of the result, because float addition is not associative.
    // For 1e8, -1e8, 1 and 0 this order gives 1, while adding the second and third first would
    // lose the 1 and give 0.
    for (size_t i = 0; i < values; ++i) output[i] = ((a[i] + b[i]) + c[i]) + d[i];
}

void StereoToMidSide(const float* input, float* output, unsigned int frames) {
    for (size_t f = 0; f < frames; ++f) {
        // Both samples are read before either is overwritten, which is what lets this run in
        // place.
        const float l = input[2 * f], r = input[2 * f + 1];
        // Neither value is halved here, so full-scale input can reach 2.0 in the middle channel;
        // MidSideToStereo applies the 0.5. Left 0.5 and right 0.25 become 0.75 and 0.25, and come
        // back as (0.75 + 0.25) * 0.5 = 0.5 and (0.75 - 0.25) * 0.5 = 0.25.
        output[2 * f] = l + r;
        output[2 * f + 1] = l - r;
    }
}

void MidSideToStereo(const float* input, float* output, unsigned int frames) {
    for (size_t f = 0; f < frames; ++f) {
        const float m = input[2 * f], s = input[2 * f + 1];
        output[2 * f] = (m + s) * 0.5f;
        output[2 * f + 1] = (m - s) * 0.5f;
    }
}

// ---- Levels -------------------------------------------------------------------------------------

float Peak(const float* values, unsigned int count) { return kernels().peak(values, count); }

// How the peaks array is treated depends on the channel count: the listed counts overwrite it,
// while others, such as 3 or 6, raise the values already in it. Callers with such counts must set
// the peaks before the first call.
void GetPeaks(const float* input, unsigned int channels, unsigned int frames, float* peaks) {
    if (!input || !peaks) return;
    switch (channels) {
        case 1: peaks[0] = Peak(input, frames); return;
        case 2: case 4: case 8: case 16: case 32: {
            float p[32] = {};
            const float* x = input;
            for (size_t f = 0; f < frames; ++f, x += channels)
                for (unsigned int c = 0; c < channels; ++c) p[c] = peakOf(p[c], x[c]);
            // The peaks were gathered from zero in a local array, so the caller's old values have
            // no influence, and zero frames yield zeros.
            std::memcpy(peaks, p, sizeof(float) * channels);
            return;
        }
        default: {
            // Accumulates into what the caller preset; a NaN peak is replaced by the next sample.
            const float* x = input;
            for (size_t f = 0; f < frames; ++f, x += channels) {
                for (unsigned int c = 0; c < channels; ++c) {
                    const float a = absf(x[c]);
                    // Comparing a peak with itself is unequal only for NaN. A NaN sample fails the
                    // first test, so it cannot displace a peak that is a number.
                    if (a > peaks[c] || peaks[c] != peaks[c]) peaks[c] = a;
                }
            }
            return;
        }
    }
}

bool HasNonFinite(const float* values, unsigned int count) {
    uint32_t found = 0;
    // Collects flags without an early exit, so the loop has no data-dependent branch; an empty
    // range gives false.
    for (size_t i = 0; i < count; ++i) found |= uint32_t(isNonFinite(values[i]));
    return found != 0;
}

float DotProduct(const float* a, const float* b, unsigned int count) { return kernels().dotProduct(a, b, count); }

// ---- Copies between stereo or mono and multichannel interleaved buffers ------------------------

void CopyMonoToInterleaved(const float* input, unsigned int channelIndex, float* output, unsigned int channels,
                           unsigned int frames) {
    if (!input || !output) return;
    // With a single channel there is nothing to interleave: channelIndex is ignored, and memmove
    // allows the buffers to overlap.
    if (channels == 1) {
        std::memmove(output, input, sizeof(float) * frames);
        return;
    }
    if (channelIndex >= channels) return;  // would write past each frame
    // Writes one slot per frame and leaves the other channels of the output as they were.
    for (size_t f = 0; f < frames; ++f) output[f * channels + channelIndex] = input[f];
}

void CopyStereoToInterleaved(const float* input, unsigned int channelIndex, float* output, unsigned int channels,
                             unsigned int frames, float gain) {
    if (frames == 0 || !input || !output || channels < 2) return;
    if (channels == 2) {
        // Unity gain copies the bits unchanged and tolerates overlap. Another gain goes through
        // Volume with equal ends, which means a constant gain.
        if (gain == 1.0f) std::memmove(output, input, sizeof(float) * 2 * size_t(frames));
        else Volume(input, output, gain, gain, frames);
        return;
    }
    // At least three channels remain here, so the subtraction cannot wrap. Six channels accept an
    // index from 0 to 4, and the index may be odd.
    if (channelIndex > channels - 2) return;  // the pair would not fit in the frame
    float* o = output + channelIndex;
    if (gain == 1.0f) {
        for (size_t f = 0; f < frames; ++f, o += channels) {
            o[0] = input[2 * f];
            o[1] = input[2 * f + 1];
        }
    } else {
        for (size_t f = 0; f < frames; ++f, o += channels) {
            o[0] = input[2 * f] * gain;
            o[1] = input[2 * f + 1] * gain;
        }
    }
}

void CopyMonoFromInterleaved(const float* input, unsigned int channels, float* output, unsigned int channelIndex,
                             unsigned int frames) {
    if (channels == 1) {
        std::memmove(output, input, sizeof(float) * frames);
        return;
    }
    if (channelIndex >= channels) return;  // would read past each frame
    for (size_t f = 0; f < frames; ++f) output[f] = input[f * channels + channelIndex];
}

void CopyStereoFromInterleaved(const float* input, unsigned int channels, float* output, unsigned int channelIndex,
                               unsigned int frames) {
    if (channels == 2) {
        std::memmove(output, input, sizeof(float) * 2 * size_t(frames));
        return;
    }
    // The channel count is tested first because the subtraction is unsigned: with one channel it
    // would wrap to 4294967295 and let any index through.
    if (channels < 2 || channelIndex > channels - 2) return;  // the pair would not fit in the frame
    const float* x = input + channelIndex;
    for (size_t f = 0; f < frames; ++f, x += channels) {
        output[2 * f] = x[0];
        output[2 * f + 1] = x[1];
    }
}

// ---- Other ----------------------------------------------------------------------------------------

float frequencyOfNote(int note) { return 440.0f * std::exp2(static_cast<float>(note) / 12.0f); }

int Version() { return 20607; }

// ---- Mixers ----------------------------------------------------------------------------------------

namespace {

// The sign of 0 x gain for every gain of a glide from `start` by `step` (the gains only move
// toward the target, so the sign can change only once): -1 when every gain has its sign bit set,
// +1 when none has, 0 when it may change within the chunk.
int zeroProductSign(float start, float step) {
    // Only the direction counts, not the target, so the answer errs towards "may change": a glide
    // from 0.5 down to 0.25 also gives 0, though it stays positive.
    if (!(mixer::floatBits(start) >> 31)) return step < 0.0f ? 0 : 1;
    // A negative gain stays negative while it falls or holds. A start of -0 keeps its sign only if
    // the step is -0 too, since -0 plus +0 is +0.
    if (step < 0.0f || (step == 0.0f && (start != 0.0f || (mixer::floatBits(step) >> 31)))) return -1;
    return 0;  // a negative start gain rising, or -0 plus +0
}

// The process call of both mixers (kChannels 2: StereoMixer, with peaks; 1: MonoMixer). Absent
// inputs are skipped: their products are zeros, which change a sum only when it is a zero
// itself, so the kernel adds the signed zero they would have added. When the sign of such a zero
// may change within a chunk (a glide through 0 on an absent input), the chunk reads the zero
// block instead. Under flush-to-zero a sum that underflows may keep a sign the zero block would
// have cleared.
template <int kChannels>
void processMixer(const float* const (&inputs)[4], float* output, unsigned int frames, float* inputGain,
                  float* outputGain, float* inputPeak, float* outputPeak, float* currentGain, const float* zeros) {
    // Gains are laid out input by input with the channels side by side: in stereo, index 5 is the
    // right channel of input 2.
    constexpr int kGains = 4 * kChannels;
    const float* in[4] = {inputs[0], inputs[1], inputs[2], inputs[3]};
    // A call of 2500 frames runs as chunks of 1024, 1024 and 452. Each chunk ramps all the way to
    // its target, so a gain change is spread over one chunk and later chunks stay flat unless a
    // field changes again.
    while (frames > 0) {
        const unsigned int n = frames < kMixerChunk ? frames : kMixerChunk;

        // The gain fields are read once per chunk; another thread may write them between calls.
        float target[kGains], step[kGains], out[kChannels];
        for (int ch = 0; ch < kChannels; ++ch) out[ch] = sharedLoad(outputGain[ch]);
        for (int k = 0; k < kGains; ++k) {
            // The output gain is folded into each input's gain, so only one ramp per input and
            // channel is needed: 0.5 in and 0.5 out glide to 0.25.
            const float t = sharedLoad(inputGain[k]) * out[k % kChannels];
            // A non-finite product, from a bad field or an overflow, counts as silence. Let
            // through, it would be kept as the reached gain and spoil the next chunk's ramp as
            // well.
            target[k] = isNonFinite(t) ? 0.0f : t;
            step[k] = rampStep(currentGain[k], target[k], n);
        }

        mixer::MixChunk c;
        c.output = output;
        c.frames = n;
        int live = 0, sign[kChannels];
        bool exact = true;
        // Zeros add up to -0 only if every one of them is -0, so the sign starts negative and a
        // single positive zero turns it.
        for (int ch = 0; ch < kChannels; ++ch) sign[ch] = -1;
        for (int i = 0; i < 4; ++i) {
            if (in[i]) {
                // Present inputs are packed to the front with their gains and steps: if only
                // inputs 1 and 3 are given, they take slots 0 and 1 and live ends at 2.
                c.inputs[live] = in[i];
                for (int ch = 0; ch < kChannels; ++ch) {
                    c.gains[kChannels * live + ch] = currentGain[kChannels * i + ch];
                    c.steps[kChannels * live + ch] = step[kChannels * i + ch];
                }
                ++live;
                continue;
            }
            for (int ch = 0; ch < kChannels; ++ch) {
                const int s = zeroProductSign(currentGain[kChannels * i + ch], step[kChannels * i + ch]);
                if (s == 0) exact = false;
                if (s > 0) sign[ch] = 1;
            }
        }
        // Drops the packing and hands over all four inputs in their own order, with the zero block
        // in place of the absent ones, so the arithmetic itself settles the sign of each zero.
        // Gains and steps can then be copied whole.
        if (!exact) {
            live = 4;
            for (int i = 0; i < 4; ++i) c.inputs[i] = in[i] ? in[i] : zeros;
            std::memcpy(c.gains, currentGain, sizeof(float) * kGains);
            std::memcpy(c.steps, step, sizeof step);
        }
        // Without absent inputs this is -0, the neutral value of float addition: adding it changes
        // no sum, not even one that is +0 or -0.
        for (int ch = 0; ch < kChannels; ++ch) c.absentZero[ch] = sign[ch] > 0 ? 0.0f : -0.0f;

        // The table is indexed by live - 1, so it has no entry for zero inputs; that case is
        // written out below.
        if (live > 0) {
            kernels().mixChunk[kChannels - 1][live - 1](c);
        } else {
            for (size_t f = 0; f < n; ++f)
                for (int ch = 0; ch < kChannels; ++ch) output[kChannels * f + ch] = c.absentZero[ch];
            // No kernel ran to fill these, and they are stored as the output peaks further down.
            for (float& p : c.outputPeaks) p = 0.0f;
        }
        // Stores the targets and not the stepped gains, so rounding from repeated additions does
        // not build up. Absent inputs are included: their gains keep following the fields, and an
        // input that returns starts at the gain reached meanwhile.
        std::memcpy(currentGain, target, sizeof target);

        // MonoMixer passes null for both peak arrays, so they may be touched only inside this
        // branch.
        if (kChannels == 2) {
            // Live inputs' peaks in order; an absent input's peak is that of silence.
            for (int i = 0, k = 0; i < 4; ++i) {
                // The kernel's peaks are packed like its inputs, so k counts slots while i counts
                // inputs. With inputs 1 and 3 present, slot 0 goes to inputPeak[2] and [3], slot 1
                // to [6] and [7], and the rest get 0. With live at 4 every slot was read, so k
                // equals i.
                const bool read = in[i] || live == 4;
                for (int ch = 0; ch < 2; ++ch)
                    sharedStore(inputPeak[2 * i + ch], read ? c.inputPeaks[2 * k + ch] : 0.0f);
                if (read) ++k;
            }
            // Each chunk replaces the peaks, so after a call they describe its last chunk.
            sharedStore(outputPeak[0], c.outputPeaks[0]);
            sharedStore(outputPeak[1], c.outputPeaks[1]);
        }

        frames -= n;
        output += kChannels * size_t(n);
        // Absent inputs must stay null: an advanced null pointer would pass for a present input in
        // the next chunk.
        for (int i = 0; i < 4; ++i)
            if (in[i]) in[i] += kChannels * size_t(n);
    }
}

}  // namespace

// The reached gains include the output gain and follow the input-by-input layout of processMixer.
// The zero block is borrowed and is not released with the mixer.
struct StereoMixer::Internals {
    const float* zeros;
    float currentGain[8];
};

// The gain fields start at 1 but the reached gains at 0, so the first chunk processed fades in
// from silence instead of jumping to full level.
StereoMixer::StereoMixer() {
    for (float& g : inputGain) g = 1.0f;
    for (float& p : inputPeak) p = 0.0f;
    outputGain[0] = outputGain[1] = 1.0f;
    outputPeak[0] = outputPeak[1] = 0.0f;
    internals = static_cast<Internals*>(allocOrDie(sizeof(Internals)));  // zeroed: gains start at 0
    internals->zeros = OrvaneZeros();
}

// Internals holds only a pointer and floats, so releasing its memory is enough and no destructor
// has to run.
StereoMixer::~StereoMixer() { alignedFree(internals); }

// A null input means absent and takes part as silence, but output must have room for two floats
// per frame.
void StereoMixer::process(const float* input0, const float* input1, const float* input2, const float* input3,
                          float* output, unsigned int frames) {
    processMixer<2>({input0, input1, input2, input3}, output, frames, inputGain, outputGain, inputPeak, outputPeak,
                    internals->currentGain, internals->zeros);
}

struct MonoMixer::Internals {
    const float* zeros;
    float currentGain[4];
};

MonoMixer::MonoMixer() {
    for (float& g : inputGain) g = 1.0f;
    outputGain = 1.0f;
    // Relies on zeroed memory, as in StereoMixer: currentGain is not set anywhere before the first
    // process call reads it.
    internals = static_cast<Internals*>(allocOrDie(sizeof(Internals)));
    internals->zeros = OrvaneZeros();
}

MonoMixer::~MonoMixer() { alignedFree(internals); }

void MonoMixer::process(const float* input0, const float* input1, const float* input2, const float* input3,
                        float* output, unsigned int frames) {
    // With one channel the single outputGain field serves as an array of one element, so its
    // address can be passed directly.
    processMixer<1>({input0, input1, input2, input3}, output, frames, inputGain, &outputGain, nullptr, nullptr,
                    internals->currentGain, internals->zeros);
}

}  // namespace Orvane
