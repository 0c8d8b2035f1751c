#pragma once
// Zeroes memory that held key material in a way the optimiser keeps: the compiler must assume the
// empty assembly statement reads the zeroed bytes, so the stores cannot be dropped as dead.
#include <cstddef>
#include <cstring>

namespace Orvane {

inline void secureWipe(void* memory, std::size_t bytes) {
    if (!memory || !bytes) return;
    std::memset(memory, 0, bytes);
    __asm__ __volatile__("" : : "r"(memory) : "memory");
}

}  // namespace Orvane
