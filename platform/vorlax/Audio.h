#pragma once
// The host's audio block types: bus formats, float sample buffers, buses and their lists, and
// the buffer-level interleaving helpers.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vorlax/Export.h"

namespace vorlax {

// Format of one bus, three unsigned 32-bit fields.
struct VORLAX_API AudioBusFormat {
    uint32_t sampleRate = 0;         // Hz
    uint32_t numberOfChannels = 0;
    uint32_t maxNumberOfFrames = 0;  // the largest block the host will send on the bus, in frames

    // True when the two formats agree in all three fields.
    static bool matchBusFormats(const AudioBusFormat& in, const AudioBusFormat& out);
    bool operator==(const AudioBusFormat&) const = default;
};

class VORLAX_API AudioBusFormatList {
public:
    AudioBusFormatList() = default;
    AudioBusFormatList(std::initializer_list<AudioBusFormat> formats) : formats_(formats) {}

    // True when every format of both lists has the sample rate and the maximum frame count of
    // the first format found (the buses of one node run in one clock and block size); channel
    // counts are each bus's own and are not compared. Two empty lists agree.
    static bool matchBusFormats(const AudioBusFormatList& in, const AudioBusFormatList& out);

    size_t size() const { return formats_.size(); }
    bool empty() const { return formats_.empty(); }
    AudioBusFormat& operator[](size_t i) { return formats_[i]; }
    const AudioBusFormat& operator[](size_t i) const { return formats_[i]; }
    void push_back(const AudioBusFormat& format) { formats_.push_back(format); }
    std::vector<AudioBusFormat>::const_iterator begin() const { return formats_.begin(); }
    std::vector<AudioBusFormat>::const_iterator end() const { return formats_.end(); }

private:
    std::vector<AudioBusFormat> formats_;
};

// Float samples of one block: a view of the caller's memory (interleaved or planar), or planar
// storage it owns. Views allocate nothing and may be built on the audio thread; the owning
// form allocates. Channel c's samples start at getReadPointer(c) and follow each other with a
// stride of getStride() (the channel count when interleaved, 1 when planar).
class VORLAX_API AudioBuffer {
public:
    // View of interleaved memory: channels x frames samples at `data`, channel 0 first.
    AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, uint32_t sampleRate, float* data);
    // View through a pointer table that outlives the buffer: `interleaved` false gives planar
    // channels (one table entry per channel); true reads entry 0 as an interleaved run.
    AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, bool interleaved, uint32_t sampleRate,
                float* const* channels);
    // Owned planar storage, zero-filled (not for the audio thread).
    AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, uint32_t sampleRate);
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    uint32_t getNumberOfChannels() const { return channels_; }
    uint32_t getNumberOfFrames() const { return frames_; }
    uint32_t getCapacityFrames() const { return capacity_; }
    uint32_t getSampleRate() const { return sampleRate_; }
    bool isMono() const { return channels_ == 1; }
    bool isInterleaved() const { return interleaved_; }
    uint32_t getStride() const { return interleaved_ ? channels_ : 1; }

    // First sample of channel c (null when c is not below the channel count).
    float* getWritePointer(uint32_t channel) const;
    const float* getReadPointer(uint32_t channel) const { return getWritePointer(channel); }
    // The table of channel pointers of a planar buffer; null for an interleaved one.
    float* const* getWritePointer() const { return interleaved_ ? nullptr : table_; }
    const float* const* getReadPointer() const { return getWritePointer(); }

    // Host side: the frame count of the current block, at most the capacity (clamped).
    void setNumberOfFrames(uint32_t frames);
    void setSampleRate(uint32_t sampleRate) { sampleRate_ = sampleRate; }

private:
    uint32_t channels_;
    uint32_t frames_;
    uint32_t capacity_;
    uint32_t sampleRate_;
    bool interleaved_;
    float* data_ = nullptr;               // interleaved run
    float* const* table_ = nullptr;       // planar channels
    float* owned_ = nullptr;              // owned storage (planar)
    std::vector<float*> ownedTable_;
};

// One bus of a block: a pointer to its buffer (first member), nothing else.
class VORLAX_API AudioBus {
public:
    explicit AudioBus(AudioBuffer* buffer) : buffer_(buffer) {}
    explicit AudioBus(AudioBuffer& buffer) : buffer_(&buffer) {}

    AudioBuffer* getBuffer() const { return buffer_; }
    uint32_t getNumberOfChannels() const { return buffer_->getNumberOfChannels(); }
    uint32_t getNumberOfFrames() const { return buffer_->getNumberOfFrames(); }
    uint32_t getSampleRate() const { return buffer_->getSampleRate(); }
    bool isMono() const { return buffer_->isMono(); }

    // Copies the samples of `other` into this bus: the frames and channels both have (the rest
    // of this bus keeps its samples); either side may be interleaved or planar. Copying a bus
    // onto the same memory does nothing. Audio thread safe.
    void copyFrom(const AudioBus& other);
    // Writes silence into every frame of every channel. Audio thread safe.
    void clear();

private:
    AudioBuffer* buffer_;
};

class VORLAX_API AudioBusList {
public:
    AudioBusList() = default;
    AudioBusList(std::initializer_list<AudioBus> buses) : buses_(buses) {}

    size_t size() const { return buses_.size(); }
    bool empty() const { return buses_.empty(); }
    AudioBus& operator[](size_t i) { return buses_[i]; }
    const AudioBus& operator[](size_t i) const { return buses_[i]; }
    void push_back(const AudioBus& bus) { buses_.push_back(bus); }
    std::vector<AudioBus>::const_iterator begin() const { return buses_.begin(); }
    std::vector<AudioBus>::const_iterator end() const { return buses_.end(); }

private:
    std::vector<AudioBus> buses_;
};

// planar (frame f, channel c) -> interleaved element f x channels + c, and back. Both buffers
// should have equal channel and frame counts; when they differ, the common channels and frames
// are moved. Either side may in fact have the other layout (then samples move one at a time).
// No allocation: audio thread safe. The two buffers must not overlap.
VORLAX_API void interleave(const AudioBuffer& planar, AudioBuffer& interleaved);
VORLAX_API void deinterleave(const AudioBuffer& interleaved, AudioBuffer& planar);

}  // namespace vorlax
