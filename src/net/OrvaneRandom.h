#pragma once
// Random byte generator: CTR_DRBG of NIST SP 800-90A with AES-256 and the block-cipher
// derivation function, no prediction resistance, seeded and reseeded from an entropy source
// (the platform's secure random bytes unless the owner injects another, as tests do).
//
// A plain record with one owner and one thread at a time: init (create, and reset) seeds it,
// generate draws bytes, wipe (destroy) zeroes the key material. A generator whose init failed
// must not be used.
#include <cstddef>
#include <cstdint>

#include "net/OrvaneAES.h"

namespace Orvane {

// A source of entropy bytes: fills `bytes` bytes, false on failure.
struct EntropySource {
    bool (*read)(void* context, unsigned char* out, std::size_t bytes);
    void* context;
};

// The platform's cryptographically secure random bytes (getrandom on Linux). Any thread.
[[nodiscard]] bool platformRandomBytes(unsigned char* out, std::size_t bytes);
inline constexpr EntropySource kPlatformEntropy{[](void*, unsigned char* out, std::size_t bytes) {
                                                    return platformRandomBytes(out, bytes);
                                                },
                                                nullptr};

struct randomByteGenerator {
    AES cipher;                    // AES-256 key schedule of the working state Key
    unsigned char counterBlock[16];  // the working state V
    int32_t reseedCounter;         // generate calls since the last (re)seed, plus one
    int32_t entropyLength;         // entropy bytes taken at each (re)seed, at most 64
    int32_t reseedInterval;        // 10000
    EntropySource source;

    // Clears the record, then seeds it from `entropyLength` bytes of the source with the
    // personalisation text as additional input. False when entropyLength exceeds 64, when
    // entropyLength + length exceeds 384, or when the source fails.
    [[nodiscard]] bool init(const unsigned char* personalisation, int length, int entropyLength,
                            EntropySource source = kPlatformEntropy);
    // 0 when `length` bytes were written; -1, nothing written, when length exceeds 1024 or a
    // due reseed (every 10000 calls) failed. length <= 0 writes nothing but updates the state.
    [[nodiscard]] int generate(unsigned char* out, int length);
    // Zeroes the whole record.
    void wipe();
    ~randomByteGenerator() { wipe(); }
};

}  // namespace Orvane
