#pragma once
// Access to the public fields that an owner writes from any thread while the audio thread reads
// them, limits them and writes the limited value back (effect parameters, mixer gains and peaks,
// the resampler's and the stretcher's rate, node properties).
//
// The fields stay plain members (their layout, defaults and aggregate initialisation are part of
// each class); every access to one, by every thread, is a whole atomic access of the field's own
// type through std::atomic_ref, relaxed unless the caller asks for more. No lock is taken, and
// nothing orders two fields against each other or against a block: a block may see one new value
// and one old. A plain load or store of such a field while a call that touches it runs is a data
// race.
//
// Take-up on the audio thread, at the start of a call:
//
//     const SharedTake<float> wet(this->wet);                 // the field, read once
//     if (wet.differsFrom(d.wetInForce))                       // NaN always differs
//         d.wetInForce = wet.writeBack(limit(wet.seen));       // never over a newer value
//
// or, for one field read, limited and written back in one call:
//
//     const float w = sharedLimit(this->wet, [](float v) { return v < 0.0f ? 0.0f : v; });
//
// A write-back is a compare-and-exchange from the value read: when a control thread stored
// another value in between, that value stays and is taken up at the next call.
#include <atomic>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace Orvane {

template <typename T>
concept SharedField = std::is_trivially_copyable_v<T> && (sizeof(T) <= 8) && std::atomic_ref<T>::is_always_lock_free;

// Relaxed atomic load. Any thread.
template <SharedField T>
inline T sharedLoad(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

// Atomic store, relaxed unless `order` says otherwise. Any thread (owners' setters, tests).
template <SharedField T>
inline void sharedStore(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<T>(field).store(value, order);
}

// Same value bit for bit (a NaN equals the NaN it was read as; 0 and -0 differ).
template <SharedField T>
inline bool sharedSameBits(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
        return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
    } else {
        return a == b;
    }
}

// Writes `value` into `field` only while the field still holds `seen`, the value the caller read
// from it; nothing is written when `value` and `seen` are the same bits. Returns `value`, the
// value the caller goes on using. Audio thread.
template <SharedField T>
inline T sharedWriteBack(T& field, T seen, T value) {
    if (sharedSameBits(seen, value)) return value;
    T expected = seen;
    std::atomic_ref<T>(field).compare_exchange_strong(expected, value, std::memory_order_relaxed,
                                                      std::memory_order_relaxed);
    return value;
}

// Reads the field, limits the value with `limit` (T -> T) and writes the result back. Returns
// the limited value. Audio thread.
template <SharedField T, typename Limit>
inline T sharedLimit(T& field, Limit&& limit) {
    const T seen = sharedLoad(field);
    return sharedWriteBack(field, seen, static_cast<T>(limit(seen)));
}

// A running minimum shared by the audio thread and a reader (a gain-reduction meter): lowers
// the field to `value` when `value` is smaller; a NaN changes nothing. Audio thread.
template <SharedField T>
inline void sharedLowerTo(T& field, T value) {
    std::atomic_ref<T> shared(field);
    T seen = shared.load(std::memory_order_relaxed);
    while (value < seen && !shared.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Reads the field and stores `value` in one step (a reader taking a meter and resetting it).
// Any thread.
template <SharedField T>
inline T sharedExchange(T& field, T value) {
    return std::atomic_ref<T>(field).exchange(value, std::memory_order_relaxed);
}

// One field as one call sees it: read once at construction, compared with the copy in force,
// and written back from that reading. Audio thread, for the span of one call.
template <SharedField T>
class SharedTake {
public:
    explicit SharedTake(T& field) : seen(sharedLoad(field)), field_(field) {}

    const T seen;

    // !(seen == inForce): a NaN read always counts as a change.
    bool differsFrom(T inForce) const { return !(seen == inForce); }
    // sharedWriteBack from the value read; returns `value`.
    T writeBack(T value) const { return sharedWriteBack(field_, seen, value); }

private:
    T& field_;
};

}  // namespace Orvane
