#pragma once
// The stereo-pair block routine of the node units, for any node whose DSP step runs in place on
// interleaved stereo in the scratch buffer (the effects; the pitch shift's input and output
// calls; the delay with its mixer): channels 0 and 1 of the block (channel 0 twice on a mono
// bus) are interleaved straight from the input bus into the scratch, the step runs, and what it
// wrote is de-interleaved straight into the output bus, in chunks of at most kMaxBlockFrames
// frames. Channels past the second, and the pair in a chunk the step writes nothing into, get the
// input's samples. Buses of different counts, or partly overlapping ones, get the whole copy
// first (AudioBus::copyFrom) and the pair then runs in place on the output; the output is the
// same either way. A block with no frames or channels runs the step once with no frames.
// Audio thread: no allocation, lock or system call.
#include <algorithm>
#include <cstdint>

#include <cstring>

#include "nodes/NodeTable.h"
#include "nodes/StereoPairKernels.h"
#include "vorlax/VorlaxSDK.h"

namespace vorlax::extensions::orvane {

namespace stereoblock {

// One side of a block for the stereo pair: channels 0 and 1 (channel 0 twice on a mono bus),
// planar (stride 1) or interleaved (stride = channel count).
template <typename Sample>
struct StereoPair {
    Sample* channel[2];
    uint32_t stride;
};

// Bus channels -> interleaved stereo scratch, frames [offset, offset + frames).
inline void gather(const StereoPair<const float>& from, uint32_t offset, uint32_t frames, float* scratch) {
    if (from.stride == 1) {
        kernels::interleavePair(from.channel[0] + offset, from.channel[1] + offset, scratch, frames);
        return;
    }
    const float* l = from.channel[0] + size_t(offset) * from.stride;
    const float* r = from.channel[1] + size_t(offset) * from.stride;
    for (uint32_t i = 0; i < frames; ++i) {
        scratch[2 * size_t(i)] = l[size_t(i) * from.stride];
        scratch[2 * size_t(i) + 1] = r[size_t(i) * from.stride];
    }
}

// Interleaved stereo scratch -> bus channels. On a mono bus both halves go to channel 0 and the
// second half is the one left there.
inline void scatter(const float* scratch, const StereoPair<float>& to, uint32_t offset, uint32_t frames) {
    if (to.stride == 1 && to.channel[0] != to.channel[1]) {
        kernels::deinterleavePair(scratch, to.channel[0] + offset, to.channel[1] + offset, frames);
        return;
    }
    if (to.stride == 1) {
        float* const chunk[2] = {to.channel[0] + offset, to.channel[1] + offset};
        conversion::deinterleave<float>(scratch, chunk, 2, frames);
        return;
    }
    float* l = to.channel[0] + size_t(offset) * to.stride;
    float* r = to.channel[1] + size_t(offset) * to.stride;
    for (uint32_t i = 0; i < frames; ++i) {
        l[size_t(i) * to.stride] = scratch[2 * size_t(i)];
        r[size_t(i) * to.stride] = scratch[2 * size_t(i) + 1];
    }
}

// Frames [offset, offset + frames) of one channel; nothing when both sides are the same memory.
inline void copyChannel(const float* from, uint32_t fromStride, float* to, uint32_t toStride, uint32_t offset,
                 uint32_t frames) {
    from += size_t(offset) * fromStride;
    to += size_t(offset) * toStride;
    if (from == to) return;
    if (fromStride == 1 && toStride == 1) {
        std::memmove(to, from, size_t(frames) * sizeof(float));
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) to[size_t(i) * toStride] = from[size_t(i) * fromStride];
}

// The memory channel c of a block covers: its own run when planar, the whole interleaved run.
struct Span {
    uintptr_t begin, end;
};
inline Span channelSpan(const float* first, const AudioBuffer& b, uint32_t frames) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(first);
    return {begin, begin + size_t(frames) * b.getStride() * sizeof(float)};
}
inline const float* spanStart(const AudioBuffer& b, uint32_t c, const float* const known[2]) {
    if (b.isInterleaved()) return known[0];
    return c < 2 ? known[c] : b.getReadPointer(c);
}

// True when the node may read the input bus and write the output bus directly, chunk by chunk:
// equal channel and frame counts, and every output channel either the input channel's own
// memory (in place) or apart from all input channels. Other pairs (partial overlaps, counts that
// differ) take the copy first, as AudioBus::copyFrom defines the result for them. `in` and `out`
// hold channels 0 and 1 (0 twice when mono), already read from the buffers.
inline bool directPair(const AudioBuffer& inBuffer, const float* const in[2], const AudioBuffer& outBuffer,
                const float* const out[2]) {
    const uint32_t channels = outBuffer.getNumberOfChannels(), frames = outBuffer.getNumberOfFrames();
    if (inBuffer.getNumberOfChannels() != channels || inBuffer.getNumberOfFrames() != frames) return false;
    const bool sameLayout =
        inBuffer.getStride() == outBuffer.getStride() && inBuffer.isInterleaved() == outBuffer.isInterleaved();
    bool same = sameLayout && in[0] == out[0] && in[1] == out[1];
    for (uint32_t c = 2; same && c < channels; ++c) same = inBuffer.getReadPointer(c) == outBuffer.getReadPointer(c);
    if (same) return true;
    const uint32_t inSpans = inBuffer.isInterleaved() ? 1 : channels;
    const uint32_t outSpans = outBuffer.isInterleaved() ? 1 : channels;
    for (uint32_t o = 0; o < outSpans; ++o) {
        const Span os = channelSpan(spanStart(outBuffer, o, out), outBuffer, frames);
        for (uint32_t i = 0; i < inSpans; ++i) {
            const Span is = channelSpan(spanStart(inBuffer, i, in), inBuffer, frames);
            if (os.begin < is.end && is.begin < os.end) return false;
        }
    }
    return true;
}

}  // namespace stereoblock

// `step(float* scratch, uint32_t frames)` answers true when it wrote the scratch buffer.
// `channelPointers` receives the output's channels 0 and 1 of the block (a node member, as the
// effect nodes keep it). `scratch` holds 2 x kMaxBlockFrames floats.
template <typename Step>
void runStereoPair(AudioBus& input, AudioBus& output, float* scratch, float* (&channelPointers)[2], Step&& step) {
    using namespace stereoblock;
    const AudioBuffer& in = *input.getBuffer();
    const AudioBuffer& out = *output.getBuffer();
    const uint32_t channels = out.getNumberOfChannels();
    const uint32_t frames = out.getNumberOfFrames();
    // A block with no samples still reaches the step, with no frames: the effects take up changed
    // fields (limiting them and writing them back) and a switch of `enabled` at every call,
    // whatever its length. They write nothing for no frames, so the copy stands.
    if (channels == 0 || frames == 0) {
        output.copyFrom(input);
        (void)step(scratch, 0u);
        return;
    }
    const uint32_t second = channels == 1 ? 0u : 1u;
    const float* from[2] = {in.getReadPointer(0u), in.getReadPointer(second)};
    // A mono bus is both halves of the stereo pair; both halves go back through the same pointer.
    channelPointers[0] = out.getWritePointer(0u);
    channelPointers[1] = second == 0 ? channelPointers[0] : out.getWritePointer(second);
    if (!channelPointers[0] || !channelPointers[1]) {
        output.copyFrom(input);
        (void)step(scratch, 0u);
        return;
    }
    const bool direct = from[0] && from[1] && directPair(in, from, out, channelPointers);
    // Other bus pairs: the copy first, then the stereo pair in place on the output bus.
    if (!direct) {
        output.copyFrom(input);
        from[0] = channelPointers[0];
        from[1] = channelPointers[1];
    }
    const float* const from0 = from[0];
    const float* const from1 = from[1];
    const StereoPair<const float> source{{from0, from1}, direct ? in.getStride() : out.getStride()};
    const StereoPair<float> target{{channelPointers[0], channelPointers[1]}, out.getStride()};

    // The scratch buffer holds kMaxBlockFrames frames: a longer block runs in chunks, each a
    // complete step.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMaxBlockFrames);
        gather(source, done, n, scratch);
        if (step(scratch, n)) {
            scatter(scratch, target, done, n);
        } else if (direct) {
            // A step that wrote nothing passes the input.
            copyChannel(from0, source.stride, channelPointers[0], target.stride, done, n);
            if (second != 0) copyChannel(from1, source.stride, channelPointers[1], target.stride, done, n);
        }
        done += n;
    }
    // Channels past the second pass unchanged.
    if (direct)
        for (uint32_t c = 2; c < channels; ++c)
            copyChannel(in.getReadPointer(c), in.getStride(), out.getWritePointer(c), out.getStride(), 0, frames);
}

}  // namespace vorlax::extensions::orvane
