#pragma once
// Owned multi-channel sample buffer (host header code, compiled into every module that uses it).
//
// One 16-byte aligned, zero-filled block of channels x frames samples, usable as `channels`
// planes of `frames` samples (through getBuffers) or as one run (through getBuffer, e.g.
// interleaved stereo), and a table with one pointer per channel, entry c at block + c x frames.
// Instances for float, short (16-bit) and int (32-bit).
//
// The byte size is computed in size_t; a size that does not fit, like a failed allocation, ends
// the process (abort): there is no error return. Zero channels or zero frames give an empty
// block (null) and allocate nothing; the table still has one (null) entry per channel, so
// indexing any channel below the count stays inside it.
// Not copyable (the block and table are owned); movable. Used by one thread at a time; build it
// off the audio thread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace vorlax::buffer {

struct BufferAllocator {
    // Stores into *buffer a zero-filled, 16-byte aligned block of frames x channels samples
    // (null for zero samples); aborts when the size overflows or memory runs out.
    template <typename T>
    static void allocateBuffer(T** buffer, uint32_t frames, uint32_t channels) {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, short> || std::is_same_v<T, int>,
                      "AudioData holds float, short or int samples");
        *buffer = nullptr;
        const size_t samples = size_t(frames) * size_t(channels);  // both below 2^32: no overflow
        if (samples == 0) return;
        if (samples > SIZE_MAX / sizeof(T)) std::abort();
        // aligned_alloc takes a size that is a multiple of the alignment.
        const size_t bytes = samples * sizeof(T);
        if (bytes > SIZE_MAX - 15) std::abort();
        const size_t rounded = (bytes + 15) & ~size_t(15);
        void* p = std::aligned_alloc(16, rounded);
        if (!p) std::abort();
        std::memset(p, 0, rounded);
        *buffer = static_cast<T*>(p);
    }
};

template <typename T>
class AudioData {
public:
    AudioData(uint32_t numberOfChannels, uint32_t numberOfFrames)
        : maxNumberOfChannels(numberOfChannels), maxNumberOfFrames(numberOfFrames) {
        BufferAllocator::allocateBuffer(&buffer, numberOfFrames, numberOfChannels);
        if (numberOfChannels > 0) {
            buffers = static_cast<T**>(std::calloc(numberOfChannels, sizeof(T*)));
            if (!buffers) std::abort();
            if (buffer)
                for (uint32_t c = 0; c < numberOfChannels; ++c) buffers[c] = buffer + size_t(c) * numberOfFrames;
        }
    }
    ~AudioData() {
        std::free(buffer);
        std::free(buffers);
    }
    AudioData(const AudioData&) = delete;
    AudioData& operator=(const AudioData&) = delete;
    AudioData(AudioData&& other) noexcept
        : maxNumberOfChannels(other.maxNumberOfChannels),
          maxNumberOfFrames(other.maxNumberOfFrames),
          buffer(std::exchange(other.buffer, nullptr)),
          buffers(std::exchange(other.buffers, nullptr)) {
        other.maxNumberOfChannels = 0;
        other.maxNumberOfFrames = 0;
    }
    AudioData& operator=(AudioData&& other) noexcept {
        if (this != &other) {
            std::free(buffer);
            std::free(buffers);
            maxNumberOfChannels = std::exchange(other.maxNumberOfChannels, 0);
            maxNumberOfFrames = std::exchange(other.maxNumberOfFrames, 0);
            buffer = std::exchange(other.buffer, nullptr);
            buffers = std::exchange(other.buffers, nullptr);
        }
        return *this;
    }

    T* getBuffer() { return buffer; }
    const T* getBuffer() const { return buffer; }
    T** getBuffers() { return buffers; }
    const T* const* getBuffers() const { return buffers; }
    uint32_t getMaxNumberOfChannels() const { return maxNumberOfChannels; }
    uint32_t getMaxNumberOfFrames() const { return maxNumberOfFrames; }
    // Samples in the block: channels x frames.
    size_t size() const { return size_t(maxNumberOfChannels) * maxNumberOfFrames; }

private:
    uint32_t maxNumberOfChannels;
    uint32_t maxNumberOfFrames;
    T* buffer = nullptr;
    T** buffers = nullptr;
};

}  // namespace vorlax::buffer
