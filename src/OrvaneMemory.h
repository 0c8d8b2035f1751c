#pragma once
// The one aligned-allocation helper of the library. Buffers are allocated explicitly at
// construction or open, never on the audio thread.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Orvane {

// Aligned, zero-filled block of `bytes` bytes (alignment a power of two, at least 16).
// Returns null when out of memory or when `bytes` is 0.
inline void* alignedAllocZeroed(size_t bytes, size_t alignment = 16) {
    if (bytes == 0) return nullptr;
    size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
    if (rounded < bytes) return nullptr;
    void* p = std::aligned_alloc(alignment, rounded);
    if (p) std::memset(p, 0, rounded);
    return p;
}

inline void alignedFree(void* p) { std::free(p); }

// Owned, aligned, zero-filled array of trivially copyable T; not copyable, movable.
template <typename T, size_t Alignment = 16>
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(size_t count) { allocate(count); }
    ~AlignedBuffer() { alignedFree(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& o) noexcept : data_(o.data_), count_(o.count_) { o.data_ = nullptr; o.count_ = 0; }
    AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
        if (this != &o) {
            alignedFree(data_);
            data_ = o.data_; count_ = o.count_;
            o.data_ = nullptr; o.count_ = 0;
        }
        return *this;
    }

    // Replaces the contents with `count` zeroed elements; false when out of memory or overflow.
    bool allocate(size_t count) {
        alignedFree(data_);
        data_ = nullptr;
        count_ = 0;
        if (count == 0) return true;
        if (count > size_t(-1) / sizeof(T)) return false;
        data_ = static_cast<T*>(alignedAllocZeroed(count * sizeof(T), Alignment));
        if (!data_) return false;
        count_ = count;
        return true;
    }
    void clear() { if (data_) std::memset(static_cast<void*>(data_), 0, count_ * sizeof(T)); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return count_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t count_ = 0;
};

// Allocation of a fixed-size record that must not fail: ends the process when out of memory.
inline void* allocOrDie(size_t bytes, size_t alignment = 16) {
    void* p = alignedAllocZeroed(bytes ? bytes : 1, alignment);
    if (!p) std::abort();
    return p;
}

// A record of type T built in its own zeroed block, aligned to 16 bytes or to alignof(T) when
// that is larger; ends the process when out of memory. Members without an initialiser start at
// zero. Release it with destroyRecord.
template <typename T, typename... Args>
T* createRecord(Args&&... args) {
    constexpr size_t alignment = alignof(T) > 16 ? alignof(T) : 16;
    return new (allocOrDie(sizeof(T), alignment)) T(std::forward<Args>(args)...);
}

// Destroys a record made by createRecord and frees its block; nothing for null.
template <typename T>
void destroyRecord(T* record) {
    if (!record) return;
    record->~T();
    alignedFree(record);
}

}  // namespace Orvane
