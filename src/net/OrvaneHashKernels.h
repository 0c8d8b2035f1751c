#pragma once
// Compression functions behind OrvaneHash.h, over `blocks` whole blocks read byte by byte (no
// alignment needed). The portable set is the reference; the SHA-extension set computes the same
// SHA-1 and SHA-256 compressions on the processor's instructions.
#include <cstddef>
#include <cstdint>

#include "net/OrvaneCryptoKernels.h"

namespace Orvane::hashdetail {

// FIPS 180-4, 4.2.2: the SHA-256 round constants, 16-byte aligned for the vector kernels.
alignas(16) extern const uint32_t kSHA256K[64];

void md5Compress(uint32_t state[4], const unsigned char* data, std::size_t blocks);
void sha512Compress(uint64_t state[8], const unsigned char* data, std::size_t blocks);

struct Kernels {
    const char* name;
    void (*sha1Compress)(uint32_t state[5], const unsigned char* data, std::size_t blocks);
    void (*sha256Compress)(uint32_t state[8], const unsigned char* data, std::size_t blocks);
};

extern const Kernels kPortableKernels;
extern const Kernels kShaniKernels;  // requires processorHasSHA()

// The kernels in use now (the library's kernel-set choice and the processor's SHA extensions).
const Kernels& kernels();

}  // namespace Orvane::hashdetail
