#include "OrvaneAudioBuffers.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "OrvaneHome.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {

// ---------------------------------------------------------------------------------------------
// Page tree. Every block is a binary buddy tree of ten levels: level 0 is the whole 16 MiB
// block, level 9 its 512 pages of 32 KiB. Page p of level L (counted over all 64 blocks) has the
// state index levelStartIndex[L] + p, lies in block p >> L, and its parent is page p >> 1 of
// level L - 1.

constexpr int kLevels = 10;
constexpr int kBlocks = 64;
constexpr int32_t kBlockBytes = 16777216;
constexpr int kHeaderBytes = 32;
constexpr int kFreeRingSize = 16384;
constexpr int kFreeRingMask = kFreeRingSize - 1;

// The page is taken whole as one buffer (any level).
constexpr int32_t kTakenWhole = 1000000000;
// Level 0 only: the block is absent.
constexpr int32_t kBlockAbsent = -1000000000;

// Page bytes by level; 2147483647 closes the table.
constexpr int32_t pageSizeBytesInLevel[kLevels + 1] = {
    16777216, 8388608, 4194304, 2097152, 1048576, 524288, 262144, 131072, 65536, 32768, 2147483647};

// First state index of each level: 64 x (2^L - 1); the last entry is the number of pages.
constexpr int32_t levelStartIndex[kLevels + 1] = {0,    64,   192,   448,   960,  1984,
                                                  4032, 8128, 16320, 32704, 65472};
constexpr int kPageCount = levelStartIndex[kLevels];

static_assert(kPageCount == kBlocks * ((1 << kLevels) - 1), "page count");

// In front of every buffer's data; the data begins kHeaderBytes after the page start.
struct BufferHeader {
    std::atomic<int32_t> referenceCount;  // 1 when handed out
    int32_t level;                        // 0-9; negative: built outside the pool
    std::atomic<int32_t>* stateWord;      // the page's state word
};
static_assert(sizeof(BufferHeader) <= kHeaderBytes, "header fits in front of the data");

inline BufferHeader* headerOf(void* buffer) {
    return reinterpret_cast<BufferHeader*>(static_cast<unsigned char*>(buffer) - kHeaderBytes);
}

// States read as unsigned: taken whole, or an absent block (negative), are both above this.
inline bool takenWholeOrAbsent(int32_t state) { return uint32_t(state) > 999999999u; }

// Lock-free first-fit descent towards `targetLevel`, over the candidate pages
// firstCandidate.. (64 block pages at level 0, two siblings deeper). On the way down every
// page passed is marked by adding 1 to its state (kept while something is taken below it).
// Returns the state index of the page taken, or -1.
int allocatePage(std::atomic<int32_t>* state, std::atomic<int32_t>* bytesUsed, int firstCandidate,
                 int depth, int targetLevel) {
    if (depth >= kLevels) return -1;
    const int candidates = depth == 0 ? kBlocks : 2;

    if (depth == targetLevel) {
        for (int p = firstCandidate; p < firstCandidate + candidates; ++p) {
            const int index = levelStartIndex[depth] + p;
            int32_t expected = 0;
            if (!state[index].compare_exchange_strong(expected, kTakenWhole)) continue;
            if (depth == 0) {
                // A whole block counts as used by itself, so the block handler sees it and grows
                // the pool.
                bytesUsed[index].fetch_add(kBlockBytes);
            } else {
                const int32_t size = pageSizeBytesInLevel[depth];
                for (int level = depth - 1, q = p >> 1; level >= 0; --level, q >>= 1)
                    bytesUsed[levelStartIndex[level] + q].fetch_add(size);
            }
            return index;
        }
        return -1;
    }

    for (int p = firstCandidate; p < firstCandidate + candidates; ++p) {
        const int index = levelStartIndex[depth] + p;
        if (takenWholeOrAbsent(state[index].load())) continue;
        if (bytesUsed[index].load() >= pageSizeBytesInLevel[depth]) continue;
        const int32_t before = state[index].fetch_add(1);
        if (uint32_t(before) > 999999998u) {
            // Taken whole or removed meanwhile: undo only our own mark (never overwrite the word).
            state[index].fetch_sub(1);
            continue;
        }
        const int found = allocatePage(state, bytesUsed, p << 1, depth + 1, targetLevel);
        if (found >= 0) return found;
        state[index].fetch_sub(1);
    }
    return -1;
}

// Sum of the bytes taken in the present blocks.
int64_t bytesTaken(std::atomic<int32_t>* bytesUsed) {
    int64_t sum = 0;
    for (int b = 0; b < kBlocks; ++b) sum += bytesUsed[b].load();
    return sum;
}

// One pass of the block handler; true when it added or freed a block.
bool balanceBlocks() {
    OrvaneCommonDataRecord& d = OrvaneCommonData;
    std::atomic<int32_t>* state = d.pageState.load();
    std::atomic<int32_t>* bytesUsed = d.pageBytesUsed.load();
    if (!state || !bytesUsed) return false;

    int64_t freeBytes = int64_t(d.poolTotalBytes.load()) - bytesTaken(bytesUsed);
    bool changed = false;

    if (freeBytes < kBlockBytes) {
        for (int b = 1; b < kBlocks && freeBytes < kBlockBytes; ++b) {
            if (d.blocks[b].load()) continue;
            void* memory = std::aligned_alloc(16, kBlockBytes);
            if (!memory) continue;  // tried again on the next pass
            d.blocks[b].store(memory);
            d.pageBytesUsed.load()[b].exchange(0);
            // From absent to free by adding, so that the mark of a descent that touched the
            // absent block meanwhile survives and its undo lands on the right value.
            state[b].fetch_add(-kBlockAbsent);
            d.poolTotalBytes.fetch_add(kBlockBytes);
            freeBytes += kBlockBytes;
            changed = true;
        }
    } else if (freeBytes > 2 * int64_t(kBlockBytes)) {
        for (int b = kBlocks - 1; b >= 1 && freeBytes > 2 * int64_t(kBlockBytes); --b) {
            void* memory = d.blocks[b].load();
            if (!memory) continue;
            int32_t expected = 0;
            // Only a block with nothing taken and no descent inside goes; from here on every
            // descent sees it absent.
            if (!state[b].compare_exchange_strong(expected, kBlockAbsent)) continue;
            bytesUsed[b].store(0);
            d.blocks[b].store(nullptr);
            std::free(memory);
            d.poolTotalBytes.fetch_sub(kBlockBytes);
            freeBytes -= kBlockBytes;
            changed = true;
        }
    }
    return changed;
}

void* blockHandlerThread(void*) {
    setCurrentThreadName("Block Handler");
    setCurrentThreadPriority(ThreadPriority::Lowest);
    while (OrvaneCommonData.poolRunning.load()) {
        if (!balanceBlocks()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    destroyInternalThread();
}

// Frees what was put into the ring since the last call, up to the first slot not yet written.
void drainFreeRing(uint32_t& readIndex) {
    std::atomic<void*>* ring = OrvaneCommonData.freeRing.load();
    if (!ring) return;
    const uint32_t count = OrvaneCommonData.freeRingCount.load();
    while (int32_t(count - readIndex) > 0) {
        std::atomic<void*>& slot = ring[readIndex & kFreeRingMask];
        void* memory = slot.load();
        if (!memory) break;
        slot.store(nullptr);
        std::free(memory);
        ++readIndex;
    }
}

void* mallocFreeThread(void*) {
    setCurrentThreadName("Malloc Free");
    setCurrentThreadPriority(ThreadPriority::Lowest);
    uint32_t readIndex = 0;
    while (OrvaneCommonData.poolRunning.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drainFreeRing(readIndex);
    }
    drainFreeRing(readIndex);
    destroyInternalThread();
}

template <typename T>
T* allocateArrayOrDie(size_t count) {
    void* memory = allocOrDie(count * sizeof(T), 16);
    T* array = static_cast<T*>(memory);
    for (size_t i = 0; i < count; ++i) new (&array[i]) T();
    return array;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// AudiobufferPool

bool AudiobufferPool::initialize() {
    OrvaneCommonDataRecord& d = OrvaneCommonData;
    if (d.poolRunning.load() && d.pageState.load()) return true;

    lockCommonData();
    int32_t expected = 0;
    if (!d.poolRunning.compare_exchange_strong(expected, 1)) {
        unlockCommonData();
        return true;
    }

    auto* state = allocateArrayOrDie<std::atomic<int32_t>>(kPageCount);
    auto* bytesUsed = allocateArrayOrDie<std::atomic<int32_t>>(kPageCount);
    void* block0 = allocOrDie(size_t(kBlockBytes), 16);
    auto* ring = allocateArrayOrDie<std::atomic<void*>>(kFreeRingSize);

    for (int b = 1; b < kBlocks; ++b) {
        d.blocks[b].store(nullptr);
        state[b].store(kBlockAbsent);
    }
    d.blocks[0].store(block0);
    d.poolTotalBytes.store(kBlockBytes);
    d.freeRingWriteIndex.store(0);
    d.freeRingCount.store(0);
    d.freeRing.store(ring);
    d.pageBytesUsed.store(bytesUsed);
    // Published last: getBuffer answers null until the page tables are in place.
    d.pageState.store(state);

    createInternalThread(blockHandlerThread, nullptr);
    createInternalThread(mallocFreeThread, nullptr);
    unlockCommonData();
    return true;
}

void* AudiobufferPool::getBuffer(unsigned int sizeBytes) {
    // 64-bit sum: a request near 4 GiB must not wrap into a small page.
    const uint64_t needed = uint64_t(sizeBytes) + kHeaderBytes;
    if (needed > uint64_t(kBlockBytes)) return nullptr;

    OrvaneCommonDataRecord& d = OrvaneCommonData;
    std::atomic<int32_t>* state = d.pageState.load();
    std::atomic<int32_t>* bytesUsed = d.pageBytesUsed.load();
    if (!state || !bytesUsed) return nullptr;

    int level = kLevels - 1;
    while (level > 0 && uint64_t(pageSizeBytesInLevel[level]) < needed) --level;

    const int index = allocatePage(state, bytesUsed, 0, 0, level);
    if (index < 0) return nullptr;

    const int page = index - levelStartIndex[level];
    const int block = page >> level;
    const size_t offset = size_t(pageSizeBytesInLevel[level]) * size_t(page - (block << level));
    // Present: the block handler only removes a block whose state is 0, and ours is not.
    unsigned char* start = static_cast<unsigned char*>(d.blocks[block].load()) + offset;

    BufferHeader* header = new (start) BufferHeader;
    header->level = level;
    header->stateWord = &state[index];
    header->referenceCount.store(1);
    return start + kHeaderBytes;
}

void AudiobufferPool::retainBuffer(void* buffer) {
    if (!buffer) return;
    headerOf(buffer)->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void AudiobufferPool::releaseBuffer(void* buffer) {
    if (!buffer) return;
    BufferHeader* header = headerOf(buffer);
    if (header->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;

    OrvaneCommonDataRecord& d = OrvaneCommonData;
    if (header->level < 0) {
        // Built outside the pool: the "Malloc Free" thread frees it.
        std::atomic<void*>* ring = d.freeRing.load();
        if (!ring) return;
        const uint32_t slot = d.freeRingWriteIndex.fetch_add(1) & kFreeRingMask;
        ring[slot].store(static_cast<void*>(header));
        d.freeRingCount.fetch_add(1);
        return;
    }

    std::atomic<int32_t>* state = d.pageState.load();
    std::atomic<int32_t>* bytesUsed = d.pageBytesUsed.load();
    const int level = header->level;
    const int index = int(header->stateWord - state);
    const int page = index - levelStartIndex[level];

    // Subtract rather than store 0: a concurrent descent may have marked this page and will
    // undo its own mark. Bytes go before states, so that a page never reads as empty while its
    // counters still hold our bytes (the block handler frees a block on state 0).
    if (level == 0) {
        bytesUsed[index].fetch_sub(kBlockBytes);
        state[index].fetch_sub(kTakenWhole);
        return;
    }
    state[index].fetch_sub(kTakenWhole);
    const int32_t size = pageSizeBytesInLevel[level];
    for (int l = level - 1, q = page >> 1; l >= 0; --l, q >>= 1) {
        bytesUsed[levelStartIndex[l] + q].fetch_sub(size);
        state[levelStartIndex[l] + q].fetch_sub(1);
    }
}

// ---------------------------------------------------------------------------------------------
// AudiopointerList

struct audiopointerlistInternals {
    AudiopointerlistElement* elements;
    int32_t capacity;
    int32_t count;
    int32_t sliceFirstIndex;
    int32_t sliceLastIndex;
    int32_t sliceStartFrame;  // inside element sliceFirstIndex
    int32_t sliceEndFrame;    // inside element sliceLastIndex, exclusive
    int32_t sliceIterator;
    int32_t bytesPerFrame;
    int32_t lengthFrames;
};

namespace {

inline int32_t framesOf(const AudiopointerlistElement& e) { return e.lastFrame - e.firstFrame; }

void releaseElement(AudiopointerlistElement& e) {
    for (void* buffer : e.buffers) AudiobufferPool::releaseBuffer(buffer);
}

bool acceptable(const AudiopointerlistElement* e) {
    if (!e) return false;
    if (!e->buffers[0] && !e->buffers[1] && !e->buffers[2] && !e->buffers[3]) return false;
    if (e->firstFrame >= e->lastFrame) return false;
    return int64_t(e->lastFrame) - int64_t(e->firstFrame) <= INT32_MAX;
}

// A float that converts to int32 without overflow.
bool fitsInt32(float v) { return std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f; }

}  // namespace

AudiopointerList::AudiopointerList(unsigned int bytesPerFrame, unsigned int initialCapacity) {
    internals = createRecord<audiopointerlistInternals>();
    if (initialCapacity > (1u << 24)) initialCapacity = 1u << 24;
    internals->capacity = int32_t(initialCapacity) + 8;
    internals->elements = static_cast<AudiopointerlistElement*>(
        std::malloc(size_t(internals->capacity) * sizeof(AudiopointerlistElement)));
    if (!internals->elements) std::abort();
    internals->bytesPerFrame = int32_t(bytesPerFrame);
}

AudiopointerList::~AudiopointerList() {
    clear();
    std::free(internals->elements);
    destroyRecord(internals);
}

void AudiopointerList::clear() {
    audiopointerlistInternals& s = *internals;
    const int32_t count = s.count;
    s.count = 0;
    s.lengthFrames = 0;
    for (int32_t i = 0; i < count; ++i) releaseElement(s.elements[i]);
}

int AudiopointerList::getLengthFrames() const { return internals->lengthFrames; }

// Doubles the element array when it is full; out of memory ends the process.
static void makeRoom(AudiopointerlistElement*& elements, int32_t& capacity, int32_t count) {
    if (count < capacity) return;
    const int64_t grown = int64_t(capacity) * 2;
    if (grown > INT32_MAX) std::abort();
    void* bigger = std::realloc(elements, size_t(grown) * sizeof(AudiopointerlistElement));
    if (!bigger) std::abort();
    elements = static_cast<AudiopointerlistElement*>(bigger);
    capacity = int32_t(grown);
}

void AudiopointerList::append(const AudiopointerlistElement* element) {
    if (!acceptable(element)) return;
    audiopointerlistInternals& s = *internals;
    makeRoom(s.elements, s.capacity, s.count);
    AudiopointerlistElement& e = s.elements[s.count++];
    e = *element;
    for (void* buffer : e.buffers) AudiobufferPool::retainBuffer(buffer);
    s.lengthFrames += framesOf(e);
}

void AudiopointerList::insert(const AudiopointerlistElement* element) {
    if (!acceptable(element)) return;
    audiopointerlistInternals& s = *internals;
    makeRoom(s.elements, s.capacity, s.count);
    std::memmove(&s.elements[1], &s.elements[0], size_t(s.count) * sizeof(AudiopointerlistElement));
    AudiopointerlistElement& e = s.elements[0];
    e = *element;
    ++s.count;
    for (void* buffer : e.buffers) AudiobufferPool::retainBuffer(buffer);
    s.lengthFrames += framesOf(e);
}

void AudiopointerList::copyAllBuffersTo(AudiopointerList* other) {
    if (!other || other == this) return;
    const audiopointerlistInternals& s = *internals;
    for (int32_t i = 0; i < s.count; ++i) other->append(&s.elements[i]);
}

void AudiopointerList::removeFromStart(int frames) {
    audiopointerlistInternals& s = *internals;
    if (frames <= 0) return;
    if (frames >= s.lengthFrames) {
        clear();
        return;
    }
    s.lengthFrames -= frames;
    int32_t whole = 0;
    while (whole < s.count && frames > 0) {
        AudiopointerlistElement& e = s.elements[whole];
        const int32_t d = framesOf(e);
        if (frames < d) {
            if (e.sourceFrames == 0.0f) {
                e.positionFrames += frames;
            } else {
                const float r = float(d - frames) / float(d);
                const float sourceFrames = e.sourceFrames;
                const float kept = r * sourceFrames;
                const float moved = sourceFrames - kept;
                if (std::isfinite(sourceFrames) && std::isfinite(r) && fitsInt32(moved)) {
                    e.sourceFrames = kept;
                    e.positionFrames += int32_t(moved);
                }
            }
            e.firstFrame += frames;
            break;
        }
        frames -= d;
        ++whole;
    }
    if (whole == 0) return;
    for (int32_t i = 0; i < whole; ++i) releaseElement(s.elements[i]);
    s.count -= whole;
    std::memmove(&s.elements[0], &s.elements[whole], size_t(s.count) * sizeof(AudiopointerlistElement));
}

void AudiopointerList::removeFromEnd(int frames) {
    audiopointerlistInternals& s = *internals;
    if (frames < 1) return;
    if (frames >= s.lengthFrames) {
        clear();
        return;
    }
    while (frames > 0 && s.count > 0) {
        AudiopointerlistElement& e = s.elements[s.count - 1];
        const int32_t d = framesOf(e);
        if (d > frames) {
            if (e.sourceFrames != 0.0f) {
                const float scaled = e.sourceFrames * (float(d - frames) / float(d));
                if (std::isfinite(scaled)) e.sourceFrames = scaled;
            }
            e.lastFrame -= frames;
            s.lengthFrames -= frames;
            return;
        }
        frames -= d;
        s.lengthFrames -= d;
        --s.count;
        releaseElement(e);
    }
}

bool AudiopointerList::makeSlice(int fromFrame, int lengthFrames) {
    audiopointerlistInternals& s = *internals;
    if (fromFrame < 0 || lengthFrames <= 0 || s.count == 0 ||
        int64_t(fromFrame) + int64_t(lengthFrames) > int64_t(s.lengthFrames)) {
        s.sliceIterator = 0;
        s.sliceFirstIndex = 0;
        return false;
    }
    int32_t i = 0;
    while (i < s.count && fromFrame >= framesOf(s.elements[i])) fromFrame -= framesOf(s.elements[i++]);
    if (i >= s.count) {  // cannot happen while lengthFrames is the sum of the elements
        s.sliceIterator = 0;
        s.sliceFirstIndex = 0;
        return false;
    }
    s.sliceFirstIndex = s.sliceIterator = i;
    s.sliceStartFrame = s.elements[i].firstFrame + fromFrame;

    int32_t remaining = lengthFrames;
    int32_t available = s.elements[i].lastFrame - s.sliceStartFrame;
    int32_t j = i;
    int32_t base = s.sliceStartFrame;
    while (remaining > available && j + 1 < s.count) {
        remaining -= available;
        ++j;
        base = s.elements[j].firstFrame;
        available = framesOf(s.elements[j]);
    }
    s.sliceLastIndex = j;
    s.sliceEndFrame = base + remaining;
    return true;
}

namespace {

// The piece of element i inside the slice: start and end frames inside the element.
struct SlicePiece {
    int32_t start;
    int32_t end;
};

}  // namespace

static SlicePiece pieceOf(const audiopointerlistInternals& s, int32_t i) {
    const AudiopointerlistElement& e = s.elements[i];
    SlicePiece piece{i == s.sliceFirstIndex ? s.sliceStartFrame : e.firstFrame,
                     i == s.sliceLastIndex ? s.sliceEndFrame : e.lastFrame};
    return piece;
}

static void* pieceResult(const audiopointerlistInternals& s, int32_t i, SlicePiece piece,
                         int* lengthFrames, float* sourceFrames, int stereoPairIndex) {
    const AudiopointerlistElement& e = s.elements[i];
    const int32_t frames = piece.end - piece.start;
    if (lengthFrames) *lengthFrames = frames;
    if (sourceFrames) {
        if (i == s.sliceFirstIndex || i == s.sliceLastIndex) {
            float ratio = float(frames) / float(framesOf(e));
            if (!std::isfinite(ratio)) ratio = 0.0f;
            *sourceFrames = e.sourceFrames * ratio;
        } else {
            *sourceFrames = e.sourceFrames;
        }
    }
    if (stereoPairIndex < 0 || stereoPairIndex > 3) return nullptr;
    void* buffer = e.buffers[stereoPairIndex];
    // A missing pair is silence of that length, never an address computed from null.
    if (!buffer) return nullptr;
    return static_cast<unsigned char*>(buffer) + size_t(s.bytesPerFrame) * size_t(piece.start);
}

void* AudiopointerList::nextSliceItem(int* lengthFrames, float* sourceFrames, int stereoPairIndex) {
    audiopointerlistInternals& s = *internals;
    if (s.sliceIterator < 0) s.sliceIterator = 0;
    while (s.sliceIterator <= s.sliceLastIndex && s.sliceIterator < s.count) {
        const int32_t i = s.sliceIterator++;
        const SlicePiece piece = pieceOf(s, i);
        if (piece.end <= piece.start) continue;
        return pieceResult(s, i, piece, lengthFrames, sourceFrames, stereoPairIndex);
    }
    if (lengthFrames) *lengthFrames = 0;
    return nullptr;
}

void* AudiopointerList::prevSliceItem(int* lengthFrames, float* sourceFrames, int stereoPairIndex) {
    audiopointerlistInternals& s = *internals;
    if (s.sliceIterator > s.sliceLastIndex) s.sliceIterator = s.sliceLastIndex;
    if (s.sliceIterator < s.sliceFirstIndex) return nullptr;
    while (s.sliceIterator >= s.sliceFirstIndex && s.sliceIterator >= 0) {
        const int32_t i = s.sliceIterator--;
        if (i >= s.count) continue;
        const SlicePiece piece = pieceOf(s, i);
        if (piece.end <= piece.start) continue;
        return pieceResult(s, i, piece, lengthFrames, sourceFrames, stereoPairIndex);
    }
    if (lengthFrames) *lengthFrames = 0;
    return nullptr;
}

void AudiopointerList::rewindSlice() { internals->sliceIterator = internals->sliceFirstIndex; }

void AudiopointerList::forwardToLastSliceBuffer() { internals->sliceIterator = internals->sliceLastIndex; }

int AudiopointerList::getSlicePositionFrames() const {
    const audiopointerlistInternals& s = *internals;
    if (s.sliceFirstIndex < 0 || s.sliceFirstIndex >= s.count) return 0;
    return s.elements[s.sliceFirstIndex].positionFrames;
}

int AudiopointerList::getPositionFrames() const {
    const audiopointerlistInternals& s = *internals;
    return s.count > 0 ? s.elements[0].positionFrames : INT32_MAX;
}

int AudiopointerList::getNextPositionFrames() const {
    const audiopointerlistInternals& s = *internals;
    if (s.count == 0) return INT32_MAX;
    const AudiopointerlistElement& e = s.elements[s.count - 1];
    return e.positionFrames + framesOf(e);
}

}  // namespace Orvane
