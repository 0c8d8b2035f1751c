#pragma once
// Message digests (MD5, SHA-1, SHA-2) as RSA signatures and certificate checks name them.
// Interface only until the hashes land.
#include <cstdint>

namespace Orvane {

// The one hash selector of the network and security code; any other value names no hash.
enum hashType : uint32_t {
    hashNone = 0,
    hashMD5 = 1,
    hashSHA1 = 2,
    hashSHA224 = 3,
    hashSHA256 = 4,
    hashSHA384 = 5,
    hashSHA512 = 6,
};

// Digest length in bytes; 0 for a value that names no hash.
unsigned char hashGetSizeBytes(hashType type);
// Digests `length` bytes into `output` (which may be the input) and returns the digest length; 0
// and nothing written for a value that names no hash.
unsigned char simpleHash(hashType type, uint32_t length, const unsigned char* input, unsigned char* output);

}  // namespace Orvane
