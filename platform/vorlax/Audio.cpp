/*
 * Implements views over sample memory and the copies between them, for planar and interleaved
 * float blocks. A buffer holds either one interleaved run or a table of channel pointers, and
 * getWritePointer together with the stride hides which one from the loops here. Bus copies and the
 * interleaving helpers first cut channels and frames to what both sides have, then take a bulk
 * path when the layouts allow it and otherwise move samples one at a time by stride.
 */
#include "vorlax/Audio.h"

#include <algorithm>
#include <cstring>

#include "vorlax/Conversion.h"

namespace vorlax {

bool AudioBusFormat::matchBusFormats(const AudioBusFormat& in, const AudioBusFormat& out) { return in == out; }

// The first format found, inputs before outputs, is the reference for both lists. An input at
// 48000 Hz with 512 frames agrees with an output of the same rate and block size even if one is
// stereo and the other mono; 256 frames on either side fails.
bool AudioBusFormatList::matchBusFormats(const AudioBusFormatList& in, const AudioBusFormatList& out) {
    const AudioBusFormat* first = !in.empty() ? &in[0] : (!out.empty() ? &out[0] : nullptr);
    if (!first) return true;
    auto agrees = [first](const AudioBusFormat& f) {
        return f.sampleRate == first->sampleRate && f.maxNumberOfFrames == first->maxNumberOfFrames;
    };
    return std::all_of(in.begin(), in.end(), agrees) && std::all_of(out.begin(), out.end(), agrees);
}

AudioBuffer::AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, uint32_t sampleRate, float* data)
    : channels_(numberOfChannels),
      frames_(numberOfFrames),
      capacity_(numberOfFrames),
      sampleRate_(sampleRate),
      interleaved_(true),
      data_(data) {}

AudioBuffer::AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, bool interleaved, uint32_t sampleRate,
                         float* const* channels)
    : channels_(numberOfChannels),
      frames_(numberOfFrames),
      capacity_(numberOfFrames),
      sampleRate_(sampleRate),
      interleaved_(interleaved) {
    // The interleaved form reads entry 0 once, here, so later changes to the table go unnoticed;
    // the planar form keeps the table pointer and looks entries up on each access.
    if (interleaved) {
        data_ = channels ? channels[0] : nullptr;
    } else {
        table_ = channels;
    }
}

AudioBuffer::AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, uint32_t sampleRate)
    : channels_(numberOfChannels),
      frames_(numberOfFrames),
      capacity_(numberOfFrames),
      sampleRate_(sampleRate),
      interleaved_(false) {
    const size_t samples = size_t(numberOfChannels) * numberOfFrames;
    if (samples) owned_ = new float[samples]();
    // Sized even when there are no samples, so a lookup of a valid channel finds a null entry
    // rather than reading past the table.
    ownedTable_.resize(numberOfChannels, nullptr);
    // Planes lie back to back: with 2 channels of 512 frames, channel 1 starts at sample 512.
    for (uint32_t c = 0; c < numberOfChannels && owned_; ++c) ownedTable_[c] = owned_ + size_t(c) * numberOfFrames;
    table_ = ownedTable_.data();
}

// Views leave owned_ null, which makes this delete a no-op for the caller's memory.
AudioBuffer::~AudioBuffer() { delete[] owned_; }

float* AudioBuffer::getWritePointer(uint32_t channel) const {
    if (channel >= channels_) return nullptr;
    if (interleaved_) return data_ ? data_ + channel : nullptr;
    return table_ ? table_[channel] : nullptr;
}

// Only the count changes; channel pointers stay put, so a shortened block can grow again up to the
// capacity.
void AudioBuffer::setNumberOfFrames(uint32_t frames) { frames_ = std::min(frames, capacity_); }

void AudioBus::copyFrom(const AudioBus& other) {
    const AudioBuffer& src = *other.buffer_;
    AudioBuffer& dst = *buffer_;
    const uint32_t channels = std::min(src.getNumberOfChannels(), dst.getNumberOfChannels());
    const uint32_t frames = std::min(src.getNumberOfFrames(), dst.getNumberOfFrames());
    if (channels == 0 || frames == 0) return;
    // Equal strides of two interleaved buffers mean equal channel counts, so the block is one
    // contiguous run: 512 stereo frames move as 1024 floats.
    if (src.isInterleaved() && dst.isInterleaved() && src.getStride() == dst.getStride() &&
        channels == src.getNumberOfChannels()) {
        const float* s = src.getReadPointer(0);
        float* d = dst.getWritePointer(0);
        if (s != d) std::memmove(d, s, size_t(frames) * channels * sizeof(float));
        return;
    }
    const uint32_t ss = src.getStride(), ds = dst.getStride();
    for (uint32_t c = 0; c < channels; ++c) {
        const float* s = src.getReadPointer(c);
        float* d = dst.getWritePointer(c);
        if (s == d) continue;
        if (ss == 1 && ds == 1) {
            std::memmove(d, s, size_t(frames) * sizeof(float));
        } else {
            for (uint32_t i = 0; i < frames; ++i) d[size_t(i) * ds] = s[size_t(i) * ss];
        }
    }
}

void AudioBus::clear() {
    AudioBuffer& b = *buffer_;
    // Uses the current frame count, so samples between it and the capacity keep their values.
    const uint32_t frames = b.getNumberOfFrames(), stride = b.getStride();
    if (b.isInterleaved()) {
        if (float* d = b.getWritePointer(0)) std::memset(d, 0, size_t(frames) * stride * sizeof(float));
        return;
    }
    for (uint32_t c = 0; c < b.getNumberOfChannels(); ++c)
        if (float* d = b.getWritePointer(c)) std::memset(d, 0, size_t(frames) * sizeof(float));
}

namespace {

// Callers must pass counts that both buffers have, since a channel out of range yields a null
// pointer that is dereferenced here.
void moveStrided(const AudioBuffer& from, AudioBuffer& to, uint32_t channels, uint32_t frames) {
    const uint32_t fs = from.getStride(), ts = to.getStride();
    for (uint32_t c = 0; c < channels; ++c) {
        const float* s = from.getReadPointer(c);
        float* d = to.getWritePointer(c);
        for (uint32_t i = 0; i < frames; ++i) d[size_t(i) * ts] = s[size_t(i) * fs];
    }
}

}  // namespace

void interleave(const AudioBuffer& planar, AudioBuffer& interleaved) {
    const uint32_t channels = std::min(planar.getNumberOfChannels(), interleaved.getNumberOfChannels());
    const uint32_t frames = std::min(planar.getNumberOfFrames(), interleaved.getNumberOfFrames());
    if (channels == 0 || frames == 0) return;
    // The bulk call gets a single channel count, so it must equal the interleaved stride. Planar
    // stereo into a 4-channel run gives 2 against 4 and takes the strided path, leaving channels 2
    // and 3 untouched.
    if (!planar.isInterleaved() && interleaved.isInterleaved() && channels == interleaved.getNumberOfChannels()) {
        conversion::interleave(planar.getReadPointer(), interleaved.getWritePointer(0), channels, frames);
        return;
    }
    moveStrided(planar, interleaved, channels, frames);
}

void deinterleave(const AudioBuffer& interleaved, AudioBuffer& planar) {
    const uint32_t channels = std::min(planar.getNumberOfChannels(), interleaved.getNumberOfChannels());
    const uint32_t frames = std::min(planar.getNumberOfFrames(), interleaved.getNumberOfFrames());
    if (channels == 0 || frames == 0) return;
    // Same condition in reverse: taking 2 planes from a 6-channel run needs a step of 6, so frame
    // 1 of channel 0 is read from element 6.
    if (interleaved.isInterleaved() && !planar.isInterleaved() && channels == interleaved.getNumberOfChannels()) {
        conversion::deinterleave(static_cast<const float*>(interleaved.getReadPointer(0)), planar.getWritePointer(),
                                 channels, frames);
        return;
    }
    moveStrided(interleaved, planar, channels, frames);
}

}  // namespace vorlax
