// The live analyser: the audio thread copies blocks into twenty two-second slots; the
// "liveAnalyzer" thread analyses the fifteen newest complete slots each time one fills and
// publishes a tempo and a key into the owner.
//
// Threads and fences:
// - The audio thread never locks, allocates or makes a system call: it asks for a wake-up by
//   raising `wakeRequests`, which the background thread polls with a timed wait (kPoll).
// - The destructor does not wait for an analysis: it sets `stop` and waits only while the thread
//   is inside the owner (`insideOwner`, set before and cleared after every access to the owner's
//   fields, with `stop` checked in between; both sequentially consistent, so one side always sees
//   the other). The state record is shared by two references, the owner's and the thread's; the
//   last one to let go frees it.
// - The slot buffers are rebuilt only while the audio thread is outside them (`writing`, the same
//   handshake the other way round).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "OrvaneHome.h"
#include "OrvaneMemory.h"
#include "analyzer/OrvaneAnalyzer.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

constexpr int kSlots = 20;
constexpr int kSlotsAnalysed = 15;
constexpr int kSlotsSkipped = 5;  // the slot being filled and the four oldest complete ones
constexpr unsigned kPiece = 1024;
constexpr auto kPoll = std::chrono::milliseconds(20);

template <typename T>
std::atomic_ref<T> field(T& x) {
    return std::atomic_ref<T>(x);
}

}  // namespace

struct LiveAnalyzer::liveAnalyzerInternals {
    std::mutex mutex;  // the background thread's own, for its timed wait
    std::condition_variable wake;
    LiveAnalyzer* owner = nullptr;

    float* slots[kSlots] = {};
    std::atomic<unsigned> fill[kSlots] = {};  // frames in each slot
    std::atomic<int> slotIndex{0};            // the slot being filled
    unsigned slotFrames = 0;                  // 2 x the rate the slots were made for

    // Audio thread only.
    unsigned knownRate = 0;
    int64_t countdown = 0;
    // Written by the audio thread, cleared by the background thread on a rebuild.
    std::atomic<uint64_t> quietFrames{0}, silenceFrames{0};

    std::atomic<unsigned> requestedRate{0};  // the rate the audio thread wants slots for
    std::atomic<unsigned> readyRate{0};      // the rate the slots are made for; 0 while rebuilding
    std::atomic<bool> writing{false};        // the audio thread is inside the slots
    std::atomic<uint32_t> wakeRequests{0};
    std::atomic<uint32_t> analysesDone{0};   // released after every read of the slots
    std::atomic<bool> stop{false};
    std::atomic<bool> insideOwner{false};
    std::atomic<int> references{2};

    void allocateSlots(unsigned rate) {
        slotFrames = 2 * rate;
        for (float*& s : slots) s = static_cast<float*>(allocOrDie(sizeof(float) * 2 * size_t(slotFrames)));
        for (auto& f : fill) f.store(0, std::memory_order_relaxed);
        slotIndex.store(0, std::memory_order_relaxed);
    }
    void freeSlots() {
        for (float*& s : slots) {
            alignedFree(s);
            s = nullptr;
        }
    }
    void requestWake() { wakeRequests.fetch_add(1, std::memory_order_release); }

    // Owner access from the background thread: false (and nothing may be touched) once stopping.
    bool enterOwner() {
        insideOwner.store(true, std::memory_order_seq_cst);
        if (stop.load(std::memory_order_seq_cst)) {
            insideOwner.store(false, std::memory_order_release);
            return false;
        }
        return true;
    }
    void leaveOwner() { insideOwner.store(false, std::memory_order_release); }

    void release() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            freeSlots();
            destroyRecord(this);
        }
    }

    void clearSlots() {
        for (auto& f : fill) f.store(0, std::memory_order_relaxed);
        slotIndex.store(0, std::memory_order_release);
    }

    void store(const float* input, unsigned frames);
    void run();
};

// Appends a block to the slot being filled, moving to the next slot (and asking for an analysis)
// when it would overflow. A block longer than a slot is split. Audio thread.
void LiveAnalyzer::liveAnalyzerInternals::store(const float* input, unsigned frames) {
    writing.store(true, std::memory_order_seq_cst);
    if (readyRate.load(std::memory_order_seq_cst) == knownRate) {
        (void)analysesDone.load(std::memory_order_acquire);  // orders the reader's last pass before our writes
        while (frames > 0) {
            const unsigned n = std::min(frames, slotFrames);
            int index = slotIndex.load(std::memory_order_relaxed);
            unsigned filled = fill[index].load(std::memory_order_relaxed);
            if (filled + n > slotFrames) {
                index = index == kSlots - 1 ? 0 : index + 1;
                fill[index].store(0, std::memory_order_relaxed);
                slotIndex.store(index, std::memory_order_release);
                requestWake();
                filled = 0;
            }
            std::memcpy(slots[index] + 2 * size_t(filled), input, sizeof(float) * 2 * n);
            fill[index].store(filled + n, std::memory_order_release);
            input += 2 * size_t(n);
            frames -= n;
        }
    }
    writing.store(false, std::memory_order_release);
}

void LiveAnalyzer::liveAnalyzerInternals::run() {
    setCurrentThreadName("liveAnalyzer");
    setCurrentThreadPriority(ThreadPriority::Default);
    uint32_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, kPoll, [&] {
                return stop.load(std::memory_order_acquire) ||
                       wakeRequests.load(std::memory_order_acquire) != seen;
            });
        }
        if (stop.load(std::memory_order_acquire)) return;
        const uint32_t requests = wakeRequests.load(std::memory_order_acquire);
        if (requests == seen) continue;
        seen = requests;

        const unsigned rate = requestedRate.load(std::memory_order_acquire);
        if (readyRate.load(std::memory_order_acquire) != rate) {
            readyRate.store(0, std::memory_order_seq_cst);
            while (writing.load(std::memory_order_seq_cst)) std::this_thread::yield();
            freeSlots();
            allocateSlots(rate);
            quietFrames.store(0, std::memory_order_relaxed);
            silenceFrames.store(0, std::memory_order_relaxed);
            readyRate.store(rate, std::memory_order_release);
            if (!enterOwner()) return;
            field(owner->silence).store(true, std::memory_order_relaxed);
            leaveOwner();
            continue;
        }

        if (!enterOwner()) return;
        const float around = field(owner->bpm).load(std::memory_order_relaxed);
        if (around < 0.0f) {
            clearSlots();
            field(owner->bpm).store(0.0f, std::memory_order_relaxed);
            field(owner->keyIndex).store(-1, std::memory_order_relaxed);
            field(owner->silence).store(true, std::memory_order_relaxed);
            leaveOwner();
            continue;
        }
        leaveOwner();

        float tempo = 0.0f;
        int key = -1;
        {
            Analyzer analyzer(rate, 30);
            int index = slotIndex.load(std::memory_order_acquire) + kSlotsSkipped;
            for (int k = 0; k < kSlotsAnalysed; ++k, ++index) {
                const int slot = index % kSlots;
                const unsigned frames = std::min(fill[slot].load(std::memory_order_acquire), slotFrames);
                for (unsigned done = 0; done < frames; done += kPiece)
                    analyzer.process(slots[slot] + 2 * size_t(done), std::min(kPiece, frames - done), -1);
            }
            analysesDone.fetch_add(1, std::memory_order_release);
            analyzer.makeResults(60, 200, 0, around, false, 0, false, false, true);
            tempo = analyzer.bpm;
            key = analyzer.keyIndex;
        }
        if (!enterOwner()) return;
        if (!field(owner->silence).load(std::memory_order_relaxed)) {
            field(owner->bpm).store(float(std::round(double(tempo) * 10.0)) * 0.1f, std::memory_order_relaxed);
            field(owner->keyIndex).store(key >= 0 && key < 24 ? key : -1, std::memory_order_relaxed);
        }
        leaveOwner();
    }
}

namespace {

void* liveAnalyzerThread(void* argument) {
    auto* s = static_cast<LiveAnalyzer::liveAnalyzerInternals*>(argument);
    s->run();
    s->release();
    destroyInternalThread();
}

}  // namespace

LiveAnalyzer::LiveAnalyzer(unsigned int samplerate_) : bpm(0.0f), keyIndex(-1), silence(true), samplerate(samplerate_) {
    internals = createRecord<liveAnalyzerInternals>();
    auto& s = *internals;
    s.owner = this;
    s.allocateSlots(samplerate_);
    s.knownRate = samplerate_;
    s.requestedRate.store(samplerate_, std::memory_order_relaxed);
    s.readyRate.store(samplerate_, std::memory_order_relaxed);
    if (createInternalThread(liveAnalyzerThread, internals) != 0) {
        // No thread: nothing will ever be analysed; the owner's reference is the last one.
        s.references.store(1, std::memory_order_relaxed);
    }
}

LiveAnalyzer::~LiveAnalyzer() {
    auto& s = *internals;
    s.stop.store(true, std::memory_order_seq_cst);
    { std::lock_guard<std::mutex> lock(s.mutex); }  // a thread about to wait sees stop
    s.wake.notify_one();
    while (s.insideOwner.load(std::memory_order_seq_cst)) std::this_thread::yield();
    s.release();
}

void LiveAnalyzer::process(const float* input, unsigned int numberOfFrames) {
    auto& s = *internals;
    const unsigned rate = field(samplerate).load(std::memory_order_relaxed);
    if (rate != s.knownRate) {
        s.knownRate = rate;
        s.requestedRate.store(rate, std::memory_order_release);
        s.countdown = rate;
        field(bpm).store(0.0f, std::memory_order_relaxed);
        field(keyIndex).store(-1, std::memory_order_relaxed);
        return;
    }
    if (s.readyRate.load(std::memory_order_acquire) != rate) {
        // Wait about one second of calls, then keep asking until the thread has rebuilt the slots.
        if (s.countdown >= 1) s.countdown -= numberOfFrames;
        if (s.countdown < 1) s.requestWake();
        return;
    }
    if (numberOfFrames == 0) return;

    const float peak = Peak(input, 2 * numberOfFrames);
    const float level = peak > 0.0f ? 20.0f * std::log10(peak) : -1000.0f;
    if (level >= -48.0f) {
        field(silence).store(false, std::memory_order_relaxed);
        s.quietFrames.store(0, std::memory_order_relaxed);
        s.silenceFrames.store(0, std::memory_order_relaxed);
        s.store(input, numberOfFrames);
        return;
    }
    if (field(silence).load(std::memory_order_relaxed)) return;
    uint64_t silent = s.silenceFrames.load(std::memory_order_relaxed);
    if (silent < 8ull * rate) {
        silent += numberOfFrames;
        s.silenceFrames.store(silent, std::memory_order_relaxed);
        const uint64_t quiet = level < -96.0f ? s.quietFrames.load(std::memory_order_relaxed) + numberOfFrames : 0;
        s.quietFrames.store(quiet, std::memory_order_relaxed);
        if (quiet >= rate || silent >= 8ull * rate) {
            s.clearSlots();
            field(bpm).store(0.0f, std::memory_order_relaxed);
            field(keyIndex).store(-1, std::memory_order_relaxed);
            field(silence).store(true, std::memory_order_relaxed);
            return;
        }
    }
    s.store(input, numberOfFrames);
}

}  // namespace Orvane
