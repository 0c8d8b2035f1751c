#pragma once
// The process-wide pool of reference-counted audio buffers, and the lists of buffer slices in
// which the reader threads, the player and the time stretcher pass audio to each other.
#include <cstdint>

namespace Orvane {

struct audiopointerlistInternals;

// Lock-free buddy allocator over 16 MiB blocks kept in OrvaneCommonData (OrvaneHome.h).
// Pages are powers of two from 32 KiB to 16 MiB; a buffer takes the smallest page that holds its
// bytes plus a 32-byte header in front of the data (reference count, page level, state word).
// Taking and returning a buffer never calls the system allocator, never blocks and never waits
// for another thread: any thread may call getBuffer, retainBuffer and releaseBuffer, the audio
// thread included. The "Block Handler" thread adds blocks when less than 16 MiB is free and frees
// unused ones while more than 32 MiB is free; the "Malloc Free" thread frees buffers that were
// built outside the pool (a negative level in the header).
class AudiobufferPool {
public:
    // Largest request getBuffer can answer: one whole block minus the header.
    static constexpr unsigned int maximumBufferBytes = 16777216u - 32u;

    // Brings the pool up on the first call (allocates the page tables and block 0, starts both
    // threads); later calls do nothing. True when the pool runs. Control threads only: the first
    // call allocates and may sleep on OrvaneCommonData's spin lock.
    static bool initialize();

    // Data of a buffer of at least `sizeBytes` bytes, 16-byte aligned, with one reference; null
    // when `sizeBytes` exceeds maximumBufferBytes, when the pool is not initialised, or when no
    // page of the needed size is free at the moment (a temporary shortage: try again later).
    // Any thread.
    static void* getBuffer(unsigned int sizeBytes);

    // Adds one reference to a buffer from getBuffer. Null is ignored. Any thread.
    static void retainBuffer(void* buffer);

    // Drops one reference; the last one returns the page to the pool. Null is ignored. Any thread.
    static void releaseBuffer(void* buffer);
};

// One slice of audio in pooled buffers: the same frame range of up to four buffers, one per
// stereo pair (up to eight channels), with the timeline position it stands for. Lists hold and
// copy elements by value; every non-null buffer in an element held by a list is one reference.
struct AudiopointerlistElement {
    void* buffers[4];      // pooled buffer data per stereo pair 0-3, null where a pair is absent
    int32_t firstFrame;    // first frame of the range inside each buffer
    int32_t lastFrame;     // end of the range (exclusive)
    int32_t positionFrames;  // timeline position (source frames) of the first frame
    float sourceFrames;    // source-timeline frames the range stands for; 0: one per frame
};

// Ordered list of buffer slices. Not thread-safe: one thread owns each list; only the buffers'
// reference counts are shared. Nothing allocates except the constructor and growth of the
// element array when an append or insert finds it full (capacity doubles; out of memory aborts),
// so owners size the initial capacity for their use.
class AudiopointerList {
public:
    // `bytesPerFrame`: 4 for 16-bit stereo, 8 for float stereo. Room for initialCapacity + 8
    // elements.
    AudiopointerList(unsigned int bytesPerFrame, unsigned int initialCapacity);
    ~AudiopointerList();
    AudiopointerList(const AudiopointerList&) = delete;
    AudiopointerList& operator=(const AudiopointerList&) = delete;

    // Empties the list, releasing every buffer reference it held.
    void clear();
    // Sum of the elements' frame counts.
    int getLengthFrames() const;

    // Adds a copy at the end (append) or the front (insert), retaining each non-null buffer.
    // An element whose four buffers are all null, or whose firstFrame is not below lastFrame,
    // is ignored. The caller keeps its own references.
    void append(const AudiopointerlistElement* element);
    void insert(const AudiopointerlistElement* element);
    // Appends every element of this list to `other` in order (each buffer gains a reference).
    void copyAllBuffersTo(AudiopointerList* other);

    // Drops `frames` frames from the start: whole elements are released, a cut element moves its
    // positionFrames on (by its share of sourceFrames when that is not 0). frames <= 0: nothing.
    void removeFromStart(int frames);
    // Drops `frames` frames from the end; a cut element keeps its positionFrames and scales a
    // non-zero sourceFrames. frames < 1: nothing.
    void removeFromEnd(int frames);

    // Marks frames [fromFrame, fromFrame + lengthFrames) of the list as the current slice and
    // puts the slice iterator on its first element. False (iterator at element 0) when the range
    // is empty, negative or runs past the end of the list.
    bool makeSlice(int fromFrame, int lengthFrames);
    // Next (prev: previous) piece of the slice for stereo pair `stereoPairIndex` (0-3): returns
    // the audio of the piece and its frame count in *lengthFrames; *sourceFrames (when not null)
    // gets the source frames the piece stands for. At the end of the slice: null with length 0
    // (prevSliceItem before the slice's first element: null, *lengthFrames untouched).
    // An element without a buffer for that pair gives null WITH its length: that piece is
    // silence, and callers play or count it as such.
    void* nextSliceItem(int* lengthFrames, float* sourceFrames = nullptr, int stereoPairIndex = 0);
    void* prevSliceItem(int* lengthFrames, float* sourceFrames = nullptr, int stereoPairIndex = 0);
    // Puts the slice iterator on the slice's first (rewindSlice) or last element.
    void rewindSlice();
    void forwardToLastSliceBuffer();

    // positionFrames of the slice's first element (not moved by where the slice starts in it).
    int getSlicePositionFrames() const;
    // positionFrames of the first element; 2147483647 when the list is empty.
    int getPositionFrames() const;
    // Position right after the list (last element's positionFrames plus its frame count);
    // 2147483647 when the list is empty.
    int getNextPositionFrames() const;

private:
    audiopointerlistInternals* internals;
};

}  // namespace Orvane
