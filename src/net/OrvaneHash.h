#pragma once
// MD5 (RFC 1321), SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4) and HMAC over each
// (RFC 2104): one-shot functions and the incremental record `hasher`.
// No operation allocates or reports a failure; a type outside 1..6 makes every operation do
// nothing. Any thread may hash; a hasher belongs to one caller at a time.
#include <cstdint>

namespace Orvane {

// The hash selector of the network and security code.
enum hashType : int32_t {
    hashNone = 0,
    hashMD5 = 1,
    hashSHA1 = 2,
    hashSHA224 = 3,
    hashSHA256 = 4,
    hashSHA384 = 5,
    hashSHA512 = 6,
};

// Digest bytes of `type`: 16, 20, 28, 32, 48, 64; 0 for a value that names no hash.
[[nodiscard]] unsigned char hashGetSizeBytes(hashType type);
// Digests `length` bytes (0 or negative as a signed count: the empty message, input unread and
// may be null) into `output` and returns the digest length, or 0 with nothing written for a
// type outside 1..6. The digest is written after all input is read, so output may equal input.
unsigned char simpleHash(hashType type, uint32_t length, const unsigned char* input, unsigned char* output);
// HMAC of the input under the key, digest-length bytes into output; nothing for a bad type.
void simpleHMAC(hashType type, const unsigned char* key, int32_t keyLength, const unsigned char* input,
                int32_t inputLength, unsigned char* output);

// Incremental digest and HMAC state. A plain fixed-size record with no pointers: a byte-for-byte
// copy forks the computation and each copy finishes independently.
// Lifecycle: hashStart or hmacStart (create or reset), updates, finish; hmacReset restarts the
// same key; wipe (destroy) zeroes the record, pads and key-dependent state included.
struct hasher {
    // Bytes fed so far, padding included (one 128-bit count for SHA-384/512, the low word alone
    // for the others).
    uint64_t byteCount[2];
    // Chaining state: 32-bit words for MD5, SHA-1 and SHA-224/256, 64-bit words for SHA-384/512.
    union {
        uint32_t words32[16];
        uint64_t words64[8];
    } state;
    unsigned char buffer[128];    // the current incomplete block
    unsigned char innerPad[128];  // HMAC: key ^ 0x36 over the block size
    unsigned char outerPad[128];  // HMAC: key ^ 0x5c over the block size
    hashType type;

    void hashStart(hashType hash);
    void hashUpdate(const unsigned char* input, int32_t length);  // length <= 0 feeds nothing
    void hashFinish(unsigned char* output);                      // digest-length bytes
    // Compresses one whole block (64 or 128 bytes) into the state; count and buffer untouched.
    void hashProcess(const unsigned char* block);

    void hmacStart(hashType hash, const unsigned char* key, int32_t keyLength);
    void hmacUpdate(const unsigned char* input, int32_t length) { hashUpdate(input, length); }
    void hmacFinish(unsigned char* output);
    // Restarts the inner hash with the stored inner pad, for the next message under the same key.
    void hmacReset();

    // Zeroes the whole record (the pads hold key material).
    void wipe();
};

}  // namespace Orvane
