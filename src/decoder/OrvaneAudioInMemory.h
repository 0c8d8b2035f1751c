#pragma once
// Audio held in memory: the reference-counted chain of buffers (AudioInMemory) by which a host
// hands encoded files or raw PCM to the engine, a reader's view of a chain (bufferList), and the
// reader of raw 16-bit PCM chains (pcm16).
//
// Memory sources are named "memory://audiofile.<address>" (encoded file) or
// "memory://raw_pcm_16.<address>" (interleaved stereo 16-bit PCM). Because the address comes from
// outside (an "open" action), only chains made by AudioInMemory::create, createSelfContained or
// Decoder::decodeToAudioInMemory in this process are accepted: each is registered when made and
// unregistered when the last view frees it; any other number is refused.
#include <atomic>
#include <cstdint>

namespace Orvane {

// A chain node: data owned by the chain once appended (C allocator), size in the header's unit.
struct AudioInMemoryNode {
    void* data;
    unsigned int size;
    std::atomic<AudioInMemoryNode*> next;      // published with release by append
    std::atomic<AudioInMemoryNode*> previous;  // filled by the views as they walk the chain
};

// Chain header. Fields written by the host after creation (size, completed, firstNode, each
// node's next) are atomics published with release and read with acquire by the reader threads.
struct AudioInMemoryHeader {
    uint64_t reserved;                    // 0; bit 0 set: the nodes' data is borrowed, not owned;
                                          // bit 1 set: data right after the header (createSelfContained)
    std::atomic<uint64_t> retainCount;
    unsigned int samplerate;              // 0: encoded file, sizes in bytes; else stereo 16-bit PCM, sizes in frames
    std::atomic<unsigned int> size;       // announced total
    std::atomic<bool> completed;          // no more buffers will be appended
    std::atomic<AudioInMemoryNode*> firstNode;
};

class AudioInMemory {
public:
    // A registered header with no nodes, or null when out of memory. Any control thread.
    static void* create(uint64_t retainCount, unsigned int samplerate, unsigned int size, bool completed);
    // One registered allocation of header plus sizeBytes of data (16-byte aligned, right after
    // the header); completed; size 0 until set. Null when out of memory.
    static void* createSelfContained(uint64_t retainCount, unsigned int samplerate, uint64_t sizeBytes);
    // A registered, completed chain of one node over bytes that stay the caller's (freeing the
    // chain leaves them), with no reference: the first view to attach and drop it frees it.
    static void* createBorrowing(unsigned int samplerate, void* data, unsigned int size);
    // Data of a self-contained chain (null for null).
    static void* selfContainedData(void* chain);
    // Atomic +1 / -1 of the retain count (null: nothing). Freeing at the last reference is done by
    // the view that drops it (bufferList).
    static void retain(void* chain);
    static void release(void* chain);
    static void complete(void* chain);
    static void setSize(void* chain, unsigned int size);
    static unsigned int getSize(void* chain);
    static unsigned int getSamplerate(void* chain);
    // Links a new node owning `data` after the last one (null data: ignored). One appending thread.
    static void append(void* chain, void* data, unsigned int size);

    // Parses "<prefix><number>" (prefix compared without case, number with automatic base:
    // decimal, 0x hex or 0 octal, starting with a digit). 0 for another prefix, a number of 0 or
    // out of range, or text that does not start with a digit (white space, a sign).
    static uintptr_t parseAddress(const char* path, const char* prefix);
    // Takes one reference to `chain` if it is a registered chain of this process, inside the
    // registry's lock (so that it cannot be freed in between). False otherwise.
    static bool retainIfRegistered(void* chain);
    // The sample rate of a registered chain (read inside the registry's lock); false for any
    // other address, which is never dereferenced.
    static bool registeredSamplerate(void* chain, unsigned int* samplerate);
    // Drops one reference inside the registry's lock; the last one unregisters and frees the
    // chain, its nodes and their data.
    static void releaseAndFreeIfLast(void* chain);
};

// A reader's view of a chain, holding one reference. One thread at a time.
class bufferList {
public:
    AudioInMemoryNode embedded;     // stands for the data of a self-contained chain
    AudioInMemoryNode* firstNode = nullptr;
    AudioInMemoryNode* lastNode = nullptr;
    AudioInMemoryHeader* chain = nullptr;
    unsigned int announcedSize = 0;
    double durationSeconds = 0;
    double secondsPerFrame = 1;
    float bufferedRatio = 0;
    unsigned int bytesPerFrame = 0;
    unsigned int samplerate = 0;
    unsigned int durationFrames = 0;  // max of announced and available
    unsigned int available = 0;       // sum of the node sizes seen
    bool complete = false;

    bufferList();
    ~bufferList();
    bufferList(const bufferList&) = delete;
    bufferList& operator=(const bufferList&) = delete;

    // Drops the old chain's reference (the last one frees it) and clears the view; then attaches
    // to `chain` (null: none). False when `chain` is not a registered chain (the view stays empty).
    bool reset(unsigned int bytesPerFrame, void* chain);
    // Walks new nodes, refreshes sizes and ratio; returns the announced size.
    unsigned int update();
};

// Reader of a raw stereo 16-bit PCM chain ("memory://raw_pcm_16."). One thread at a time.
class pcm16 {
public:
    bufferList* list;
    AudioInMemoryNode* node = nullptr;  // current node
    int position = 0;                   // frame; negative: silence first
    int nodeOffset = 0;                 // frame inside node
    bool ownsList;
    bool active = false;

    // null: makes and owns its own list. A shared list is attached by its owner before open.
    explicit pcm16(bufferList* sharedList);
    ~pcm16();
    pcm16(const pcm16&) = delete;
    pcm16& operator=(const pcm16&) = delete;

    // Forgets the current chain (an owned list drops it), inactive, position 0.
    void detach();
    // True when the path names a registered chain with a rate of 8192..384000 Hz (an owned list
    // attaches to it; a shared list must already be attached to that chain).
    bool open(const char* path);
    // Frames written; 0 at the end of a complete chain; -1 waiting for data; -3 nothing to give.
    int read(short* output, unsigned int frames);
    bool seek(int frame);
    int getAudioStartFrame(int limitFrames, int thresholdDb);
    int getAudioEndFrame(int limitFrames, int thresholdDb);
};

// 16-bit magnitude above which a frame counts as audible: 32 for thresholdDb >= 0, else
// int(10^(thresholdDb / 20) x 32767).
int silenceThreshold(int thresholdDb);

}  // namespace Orvane
