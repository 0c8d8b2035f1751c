#pragma once
// Overwrites key material with zeros before its memory is released or goes out of scope. A plain
// memset before free is a dead store the optimiser may drop; the empty asm that takes the pointer
// and clobbers memory makes the zeros observable, so they stay.
#include <cstddef>
#include <cstring>

namespace Orvane {

inline void secureWipe(void* p, size_t bytes) {
    if (!p || !bytes) return;
    std::memset(p, 0, bytes);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace Orvane
