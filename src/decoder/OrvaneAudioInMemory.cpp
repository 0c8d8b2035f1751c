// Chains of audio in memory, the registry of live chains, the buffer-list view and the raw
// 16-bit PCM reader.
#include "decoder/OrvaneAudioInMemory.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>
#include <unordered_set>

namespace Orvane {

namespace {

// The data of a self-contained chain starts here, 16-byte aligned.
constexpr size_t selfContainedOffset = (sizeof(AudioInMemoryHeader) + 15) & ~size_t(15);

// Addresses of the chains this process made and that are not freed yet. Control threads only.
struct chainRegistry {
    // Guards the set and also the drop of a retain count to zero, so a chain found in the set
    // under this lock cannot be freed meanwhile.
    std::mutex lock;
    std::unordered_set<const void*> live;
};

chainRegistry& registry() {
    static chainRegistry* r = new chainRegistry();  // never destroyed: chains may outlive statics
    return *r;
}

bool registerChain(const void* chain) {
    chainRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The insertion can run out of memory; that becomes a plain false, and makeHeader then takes
    // the chain down again.
    try {
        r.live.insert(chain);
    } catch (...) {
        return false;
    }
    return true;
}

AudioInMemoryHeader* header(void* chain) { return static_cast<AudioInMemoryHeader*>(chain); }

// Flag in the header's reserved word: the nodes' data belongs to someone else and freeChain leaves
// it alone.
constexpr uint64_t borrowedData = 1;
// Only a chain made by createSelfContained has data after its header: a chain made by create
// that is completed before (or without) its first node has no such data, and reading its
// announced size there would run past the header's allocation.
constexpr uint64_t selfContainedChain = 2;

// Call only once the chain is out of the registry and its count has run out. Node data of a chain
// that owns it goes through std::free, so what is appended there must come from the C allocator.
// Self-contained data lies in the header's own block and goes with it.
void freeChain(AudioInMemoryHeader* h) {
    AudioInMemoryNode* n = h->firstNode.load(std::memory_order_acquire);
    bool owned = !(h->reserved & borrowedData);
    while (n) {
        // Read before the node is deleted.
        AudioInMemoryNode* next = n->next.load(std::memory_order_acquire);
        if (owned) std::free(n->data);
        delete n;
        n = next;
    }
    h->~AudioInMemoryHeader();
    std::free(h);
}

// `flags` go into the reserved word before the chain is registered (and so before any view can
// find it).
void* makeHeader(size_t bytes, uint64_t retainCount, unsigned int samplerate, unsigned int size, bool completed,
                 uint64_t flags = 0) {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes are rounded up to
    // 112.
    void* mem = std::aligned_alloc(16, (bytes + 15) & ~size_t(15));
    if (!mem) return nullptr;
    AudioInMemoryHeader* h = new (mem) AudioInMemoryHeader;
    h->reserved = flags;
    // Relaxed stores are enough here, because no other thread knows the chain until registerChain
    // publishes it under the lock.
    h->retainCount.store(retainCount, std::memory_order_relaxed);
    h->samplerate = samplerate;
    h->size.store(size, std::memory_order_relaxed);
    h->completed.store(completed, std::memory_order_relaxed);
    h->firstNode.store(nullptr, std::memory_order_relaxed);
    if (!registerChain(h)) {
        h->~AudioInMemoryHeader();
        std::free(mem);
        return nullptr;
    }
    return h;
}

}  // namespace

void* AudioInMemory::create(uint64_t retainCount, unsigned int samplerate, unsigned int size, bool completed) {
    return makeHeader(sizeof(AudioInMemoryHeader), retainCount, samplerate, size, completed);
}

void* AudioInMemory::createSelfContained(uint64_t retainCount, unsigned int samplerate, uint64_t sizeBytes) {
    // Leaves headroom for the header and for the rounding in makeHeader, so neither addition can
    // wrap to a small allocation.
    if (sizeBytes > uint64_t(SIZE_MAX) - selfContainedOffset - 16) return nullptr;
    // The chain is born complete with size 0. The real length must be set through setSize before a
    // view opens it, because bufferList::reset reads the size once and update does not read it
    // again for such a chain.
    return makeHeader(selfContainedOffset + size_t(sizeBytes), retainCount, samplerate, 0, true, selfContainedChain);
}

void* AudioInMemory::createBorrowing(unsigned int samplerate, void* data, unsigned int size) {
    if (!data) return nullptr;
    // The count starts at 0: the first view raises it to 1, and the chain is freed when that view
    // lets go, unless someone else retained it. The caller's data stays untouched.
    void* chain = makeHeader(sizeof(AudioInMemoryHeader), 0, samplerate, size, false, borrowedData);
    if (!chain) return nullptr;
    append(chain, data, size);
    // append reports no failure, so a missing first node is the sign that its allocation failed.
    if (!header(chain)->firstNode.load(std::memory_order_relaxed)) {
        // Out of memory for the node: nobody else knows the chain yet.
        header(chain)->retainCount.store(1, std::memory_order_relaxed);
        releaseAndFreeIfLast(chain);
        return nullptr;
    }
    complete(chain);
    return chain;
}

void* AudioInMemory::selfContainedData(void* chain) {
    return chain ? static_cast<unsigned char*>(chain) + selfContainedOffset : nullptr;
}

void AudioInMemory::retain(void* chain) {
    if (chain) header(chain)->retainCount.fetch_add(1, std::memory_order_relaxed);
}

// Lowers the count but frees nothing, even at 0; only releaseAndFreeIfLast takes a chain down.
void AudioInMemory::release(void* chain) {
    if (chain) header(chain)->retainCount.fetch_sub(1, std::memory_order_acq_rel);
}

// Call after the last append. The release store makes the nodes linked before it visible to a
// reader that sees the flag.
void AudioInMemory::complete(void* chain) {
    if (chain) header(chain)->completed.store(true, std::memory_order_release);
}

void AudioInMemory::setSize(void* chain, unsigned int size) {
    if (chain) header(chain)->size.store(size, std::memory_order_release);
}

unsigned int AudioInMemory::getSize(void* chain) {
    return chain ? header(chain)->size.load(std::memory_order_acquire) : 0;
}

unsigned int AudioInMemory::getSamplerate(void* chain) { return chain ? header(chain)->samplerate : 0; }

// Puts one block of `size` frames at the end. Only one thread may append to a chain at a time: the
// tail is found by walking and linked with a plain store, so two writers could overwrite each
// other's link. If the node cannot be allocated, the chain is unchanged and the data stays with
// the caller.
void AudioInMemory::append(void* chain, void* data, unsigned int size) {
    if (!chain || !data) return;
    AudioInMemoryNode* node = new (std::nothrow) AudioInMemoryNode;
    if (!node) return;
    node->data = data;
    node->size = size;
    node->next.store(nullptr, std::memory_order_relaxed);
    // Left null here; bufferList::update fills it in when a view first walks over the node.
    node->previous.store(nullptr, std::memory_order_relaxed);
    AudioInMemoryHeader* h = header(chain);
    AudioInMemoryNode* last = h->firstNode.load(std::memory_order_acquire);
    if (!last) {
        // The node is complete before this release store, so a reader that finds it also sees its
        // data and size.
        h->firstNode.store(node, std::memory_order_release);
        return;
    }
    for (AudioInMemoryNode* n; (n = last->next.load(std::memory_order_acquire));) last = n;
    last->next.store(node, std::memory_order_release);
}

uintptr_t AudioInMemory::parseAddress(const char* path, const char* prefix) {
    if (!path || !prefix) return 0;
    size_t n = std::strlen(prefix);
    // The prefix is compared without regard to case.
    if (strncasecmp(path, prefix, n) != 0) return 0;
    const char* digits = path + n;
    // An integer starts with a digit: strtoull alone would also take leading white space and a
    // sign (" -1" as 2^64 - 1).
    if (*digits < '0' || *digits > '9') return 0;
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts several notations: "16" and "0x10" both give 16, and "010" gives 8. Text
    // after the number is ignored. 0 stands for failure, so it is never returned as an address.
    unsigned long long v = std::strtoull(digits, &end, 0);
    if (errno == ERANGE || v == 0 || end == digits || v > UINTPTR_MAX) return 0;
    return uintptr_t(v);
}

// For addresses that come from a path: the pointer is only compared with the set until it is found
// there, and read after that. Lookup and retain share one lock, so the last owner cannot free the
// chain between them.
bool AudioInMemory::retainIfRegistered(void* chain) {
    if (!chain) return false;
    chainRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.live.find(chain) == r.live.end()) return false;
    header(chain)->retainCount.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// Takes no reference, so the rate is copied out while the lock still keeps the chain alive.
bool AudioInMemory::registeredSamplerate(void* chain, unsigned int* samplerate) {
    if (!chain) return false;
    chainRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.live.find(chain) == r.live.end()) return false;
    *samplerate = header(chain)->samplerate;
    return true;
}

// The count must be at least 1 on entry. Decrement and removal happen under one lock, so
// retainIfRegistered cannot revive a chain whose count has just run out.
void AudioInMemory::releaseAndFreeIfLast(void* chain) {
    if (!chain) return;
    AudioInMemoryHeader* h = header(chain);
    {
        chainRegistry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        if (h->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        r.live.erase(chain);
    }
    // Outside the lock: nobody can look the chain up any more, and a long node list does not hold
    // up other chains.
    freeChain(h);
}

// ---------------------------------------------------------------------------------------------
// bufferList

bufferList::bufferList() {
    embedded.data = nullptr;
    embedded.size = 0;
    embedded.next.store(nullptr, std::memory_order_relaxed);
    embedded.previous.store(nullptr, std::memory_order_relaxed);
}

bufferList::~bufferList() { reset(0, nullptr); }

// Lets go of the old chain before taking the new one, so passing the chain already held works only
// while someone else retains it too. On false the view is empty.
bool bufferList::reset(unsigned int bpf, void* newChain) {
    if (chain) AudioInMemory::releaseAndFreeIfLast(chain);
    chain = nullptr;
    embedded.data = nullptr;
    embedded.size = 0;
    firstNode = lastNode = nullptr;
    announcedSize = 0;
    durationSeconds = 0;
    secondsPerFrame = 1;
    bufferedRatio = 0;
    bytesPerFrame = bpf;
    samplerate = 0;
    durationFrames = 0;
    available = 0;
    complete = false;
    if (!newChain) return true;
    if (!AudioInMemory::retainIfRegistered(newChain)) return false;
    chain = header(newChain);
    samplerate = chain->samplerate;
    secondsPerFrame = samplerate ? 1.0 / double(samplerate) : 1.0;
    // The flag alone is not enough: the chain must also be complete and have no nodes. Its data is
    // then presented as one embedded node, so readers need no separate path.
    if ((chain->reserved & selfContainedChain) && chain->completed.load(std::memory_order_acquire) &&
        !chain->firstNode.load(std::memory_order_acquire)) {
        // Self-contained: everything is there, right after the header.
        embedded.data = AudioInMemory::selfContainedData(chain);
        embedded.size = chain->size.load(std::memory_order_acquire);
        firstNode = lastNode = &embedded;
        available = announcedSize = durationFrames = embedded.size;
        durationSeconds = double(durationFrames) * secondsPerFrame;
        bufferedRatio = 1;
        complete = true;
        return true;
    }
    update();
    return true;
}

// Picks up what the writer added since the last call. It continues from lastNode, so each node is
// counted once in `available`.
unsigned int bufferList::update() {
    if (!chain) return 0;
    // The embedded node holds all the data from the start and nothing can be added.
    if (firstNode == &embedded) return announcedSize;
    // Read `completed` before walking, so that a chain seen complete has all its nodes seen.
    bool done = chain->completed.load(std::memory_order_acquire);
    bool changed = false;
    if (!firstNode) {
        firstNode = chain->firstNode.load(std::memory_order_acquire);
        if (firstNode) {
            lastNode = firstNode;
            available = firstNode->size;
            changed = true;
        }
    }
    if (lastNode) {
        for (AudioInMemoryNode* n; (n = lastNode->next.load(std::memory_order_acquire));) {
            // The writer links forwards only; this back link is what pcm16::getAudioEndFrame
            // walks. Views sharing a chain write the same value.
            n->previous.store(lastNode, std::memory_order_relaxed);
            available += n->size;
            lastNode = n;
            changed = true;
        }
    }
    unsigned int size = chain->size.load(std::memory_order_acquire);
    if (changed || size != announcedSize) {
        announcedSize = size;
        // The announced size may be too small: 1000 announced with 1200 present gives 1200.
        durationFrames = announcedSize > available ? announcedSize : available;
        durationSeconds = double(durationFrames) * secondsPerFrame;
    }
    complete = done;
    if (complete) {
        bufferedRatio = 1;
    } else {
        // 256 of 1024 announced frames give 0.25. With no announced size the ratio is 0 and the
        // earlier value stays.
        float ratio = announcedSize ? float(available) / float(announcedSize) : 0.0f;
        if (std::isfinite(ratio) && ratio > 0) bufferedRatio = ratio < 1 ? ratio : 1;
    }
    return announcedSize;
}

// ---------------------------------------------------------------------------------------------
// pcm16

int silenceThreshold(int thresholdDb) {
    // Non-negative values fall back to 32, the same result as -60 dB: 0.001 * 32767 = 32.767, cut
    // to 32. For -40 dB it is 327.
    if (thresholdDb >= 0) return 32;
    return int(std::pow(10.0, double(thresholdDb) / 20.0) * 32767.0);
}

// A shared list stays the caller's and must outlive the reader; without one the reader makes and
// deletes its own.
pcm16::pcm16(bufferList* sharedList) : list(sharedList ? sharedList : new bufferList()), ownsList(!sharedList) {}

pcm16::~pcm16() {
    if (ownsList) delete list;
}

// A shared list is not reset, since others may be reading through it.
void pcm16::detach() {
    if (ownsList) list->reset(0, nullptr);
    node = nullptr;
    position = 0;
    nodeOffset = 0;
    active = false;
}

bool pcm16::open(const char* path) {
    detach();
    uintptr_t address = AudioInMemory::parseAddress(path, "memory://raw_pcm_16.");
    if (!address) return false;
    void* chain = reinterpret_cast<void*>(address);
    if (ownsList) {
        if (!list->reset(4, chain)) return false;
    } else if (list->chain != chain) {
        return false;
    }
    if (list->samplerate < 8192 || list->samplerate > 384000) {
        if (ownsList) list->reset(0, nullptr);
        return false;
    }
    active = true;
    return true;
}

// Returns the frames written, 0 at the end of a complete chain, -1 when more may still arrive, and
// -3 when the chain is complete without a node.
int pcm16::read(short* output, unsigned int frames) {
    list->update();
    if (!node) {
        node = list->firstNode;
        nodeOffset = 0;
        if (!node) return list->complete ? -3 : -1;
    }
    // The result is an int, so larger requests are cut.
    if (frames > INT_MAX) frames = INT_MAX;
    unsigned int written = 0;
    // A negative position is a silent lead-in: at -100 a request for 256 gives 100 frames of
    // silence, then 156 from the first node.
    if (position < 0) {
        // Widened before negating, because the lowest int has no positive counterpart.
        unsigned int silent = unsigned(-int64_t(position)) < frames ? unsigned(-int64_t(position)) : frames;
        std::memset(output, 0, size_t(silent) * 4);
        position += int(silent);
        written = silent;
    }
    while (written < frames) {
        unsigned int left = node->size > unsigned(nodeOffset) ? node->size - unsigned(nodeOffset) : 0;
        if (left) {
            unsigned int n = frames - written < left ? frames - written : left;
            std::memcpy(output + size_t(written) * 2, static_cast<const short*>(node->data) + size_t(nodeOffset) * 2,
                        size_t(n) * 4);
            written += n;
            nodeOffset += int(n);
            position += int(n);
            continue;
        }
        AudioInMemoryNode* next = node == &list->embedded ? nullptr : node->next.load(std::memory_order_acquire);
        // The reader stays on the exhausted node, so a node appended later is found from here on
        // the next call.
        if (!next) break;
        node = next;
        nodeOffset = 0;
    }
    if (written) return int(written);
    return list->complete ? 0 : -1;
}

bool pcm16::seek(int frame) {
    list->update();
    if (frame == position) return true;
    if (list->durationFrames > 0 && frame >= 0 && unsigned(frame) >= list->durationFrames) return true;
    // Inside the duration but not delivered yet. A frame equal to `available` is allowed and waits
    // at the end of the last node.
    if (frame > 0 && unsigned(frame) > list->available) return false;
    AudioInMemoryNode* n = list->firstNode;
    if (!n) return false;
    // Negative targets are kept in position, which is how read knows to produce the lead-in.
    if (frame <= 0) {
        node = n;
        nodeOffset = 0;
        position = frame;
        return true;
    }
    unsigned int remaining = unsigned(frame);
    for (;;) {
        AudioInMemoryNode* next = n == &list->embedded ? nullptr : n->next.load(std::memory_order_acquire);
        // With nodes of 1000 and 500 frames, frame 1200 lands at offset 200 of the second and
        // frame 1000 at its offset 0. On the last node the loop stops whatever remains.
        if (remaining < n->size || !next) break;
        remaining -= n->size;
        n = next;
    }
    node = n;
    nodeOffset = int(remaining < n->size ? remaining : n->size);
    position = frame;
    return true;
}

namespace {
// One loud channel is enough. Widening to int lets the sample -32768 become 32768 without
// overflow.
inline bool audible(const short* frame, int threshold) {
    return std::abs(int(frame[0])) > threshold || std::abs(int(frame[1])) > threshold;
}
}  // namespace

// Index of the first audible frame counted from the chain's start, independent of the read
// position. If nothing is audible it returns the number of frames searched: 1000 for a limit of
// 1000 with 5000 available. A limit of 0 or less means no limit.
int pcm16::getAudioStartFrame(int limitFrames, int thresholdDb) {
    list->update();
    int threshold = silenceThreshold(thresholdDb);
    unsigned int limit = list->available;
    if (limitFrames > 0 && unsigned(limitFrames) < limit) limit = unsigned(limitFrames);
    unsigned int index = 0;
    for (AudioInMemoryNode* n = list->firstNode; n && index < limit;) {
        const short* s = static_cast<const short*>(n->data);
        for (unsigned int i = 0; i < n->size && index < limit; i++, index++)
            if (audible(s + size_t(i) * 2, threshold)) return int(index);
        n = n == &list->embedded ? nullptr : n->next.load(std::memory_order_acquire);
    }
    return int(index);
}

// Index of the last audible frame, searching back over at most limitFrames frames. With 5000
// available and a limit of 1000 it checks 4999 down to 4000 and returns 3999 if all are silent; a
// silent or empty chain without a limit gives -1.
int pcm16::getAudioEndFrame(int limitFrames, int thresholdDb) {
    list->update();
    int threshold = silenceThreshold(thresholdDb);
    int64_t index = int64_t(list->available) - 1;  // frame index of the last available frame
    int64_t lowest = limitFrames > 0 ? index - limitFrames + 1 : 0;
    if (lowest < 0) lowest = 0;
    for (AudioInMemoryNode* n = list->lastNode; n && index >= lowest;) {
        const short* s = static_cast<const short*>(n->data);
        for (int64_t i = int64_t(n->size) - 1; i >= 0 && index >= lowest; i--, index--)
            if (audible(s + size_t(i) * 2, threshold)) return int(index);
        // Needs the back links set by the update call above. The walk ends at the first node known
        // to this view.
        n = n == list->firstNode ? nullptr : n->previous.load(std::memory_order_relaxed);
    }
    return int(lowest - 1);
}

}  // namespace Orvane
