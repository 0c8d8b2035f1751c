// Dispatch, padding and HMAC of OrvaneHash.h over the compression kernels.
#include "net/OrvaneHash.h"

#include <cstring>

#include "net/OrvaneHashKernels.h"
#include "net/OrvaneSecureWipe.h"

namespace Orvane {
namespace hashdetail {

// constinit fixes the table at compile time, so hashing already works inside the static
// initializers of other files.
constinit const KernelTable<Kernels> gKernels{&kPortableKernels, &kShaniKernels, &kShaniKernels, &kShaniKernels,
                                             &kShaniKernels};

// Used by SHA-1 and SHA-224/256; compress calls the MD5 and SHA-384/512 routines directly.
const Kernels& kernels() { return cryptokernels::pick(gKernels, kPortableKernels, cryptokernels::processorHasSHA()); }

}  // namespace hashdetail

namespace {

using namespace hashdetail;

// Sizes per algorithm in bytes. blockBytes also tells the two families apart: 128 means 64-bit
// state words and a 16-byte length field, 64 means 32-bit words and 8 bytes.
struct Algorithm {
    unsigned char digestBytes;
    unsigned char blockBytes;
};
// Indexed by hashType; entry 0 names no hash.
constexpr Algorithm kAlgorithms[7] = {{0, 0}, {16, 64}, {20, 64}, {28, 64}, {32, 64}, {48, 128}, {64, 128}};

// FIPS 180-4, 5.3 and RFC 1321, 3.3: initial hash values.
constexpr uint32_t kInitMD5[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr uint32_t kInitSHA1[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
// SHA-224 shares the SHA-256 compression; these start values and the shorter digest are what set
// it apart. SHA-384 relates to SHA-512 in the same way.
constexpr uint32_t kInitSHA224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kInitSHA256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t kInitSHA384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kInitSHA512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// Must be checked before kAlgorithms is indexed: the enum has an int32_t base, so a caller can
// pass a value outside the table.
inline bool named(hashType type) { return type >= hashMD5 && type <= hashSHA512; }

void loadInitial(hasher& h) {
    switch (h.type) {
        case hashMD5: std::memcpy(h.state.words32, kInitMD5, sizeof kInitMD5); break;
        case hashSHA1: std::memcpy(h.state.words32, kInitSHA1, sizeof kInitSHA1); break;
        case hashSHA224: std::memcpy(h.state.words32, kInitSHA224, sizeof kInitSHA224); break;
        case hashSHA256: std::memcpy(h.state.words32, kInitSHA256, sizeof kInitSHA256); break;
        case hashSHA384: std::memcpy(h.state.words64, kInitSHA384, sizeof kInitSHA384); break;
        case hashSHA512: std::memcpy(h.state.words64, kInitSHA512, sizeof kInitSHA512); break;
        default: break;
    }
}

void compress(hasher& h, const unsigned char* data, std::size_t blocks) {
    switch (h.type) {
        case hashMD5: md5Compress(h.state.words32, data, blocks); break;
        case hashSHA1: kernels().sha1Compress(h.state.words32, data, blocks); break;
        case hashSHA224:
        case hashSHA256: kernels().sha256Compress(h.state.words32, data, blocks); break;
        case hashSHA384:
        case hashSHA512: sha512Compress(h.state.words64, data, blocks); break;
        default: break;
    }
}

// Adds to the byte count: one 128-bit count for 128-byte blocks; otherwise the low word alone,
// whose carry goes nowhere.
void addCount(hasher& h, uint64_t bytes) {
    // An unsigned sum smaller than before means the low word wrapped.
    const uint64_t before = h.byteCount[0];
    h.byteCount[0] += bytes;
    if (kAlgorithms[h.type].blockBytes == 128 && h.byteCount[0] < before) ++h.byteCount[1];
}

// Keeps fewer than one block in buffer; byteCount modulo the block size is the fill level, so
// there is no separate field. With 64-byte blocks, 60 bytes held and 100 fed: 4 complete the
// buffer, 64 are compressed directly and 32 are stored.
void feed(hasher& h, const unsigned char* input, std::size_t length) {
    if (!length) return;
    const std::size_t block = kAlgorithms[h.type].blockBytes;
    // Taken before addCount, which would move the fill level past the new bytes.
    std::size_t offset = std::size_t(h.byteCount[0] % block);
    addCount(h, length);
    if (offset && length >= block - offset) {
        const std::size_t take = block - offset;
        std::memcpy(h.buffer + offset, input, take);
        compress(h, h.buffer, 1);
        input += take;
        length -= take;
        offset = 0;
    }
    // The buffer is empty whenever this holds: a partial block was either completed above or the
    // input was shorter than its gap.
    if (length >= block) {
        const std::size_t blocks = length / block;
        compress(h, input, blocks);  // whole blocks straight from the caller's bytes
        input += blocks * block;
        length -= blocks * block;
    }
    if (length) std::memcpy(h.buffer + offset, input, length);
}

// Shifts rather than a memory copy make the result independent of the host's byte order and of p's
// alignment.
inline void store32(unsigned char* p, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
}

// Pads, compresses the final block or blocks and writes the digest.
void finish(hasher& h, unsigned char* output) {
    const Algorithm& alg = kAlgorithms[h.type];
    const std::size_t block = alg.blockBytes, lengthBytes = block == 128 ? 16 : 8;
    unsigned char tail[16];
    // The message length in bits is saved now, because feeding the padding advances byteCount. The
    // top three bits of the low word move into the high word when bytes become bits.
    if (block == 128) {
        const uint64_t high = h.byteCount[1] << 3 | h.byteCount[0] >> 61, low = h.byteCount[0] << 3;
        for (int i = 0; i < 8; ++i) tail[i] = (unsigned char)(high >> (56 - 8 * i));
        for (int i = 0; i < 8; ++i) tail[8 + i] = (unsigned char)(low >> (56 - 8 * i));
    } else {
        const uint64_t bits = h.byteCount[0] << 3;
        for (int i = 0; i < 8; ++i)
            tail[i] = (unsigned char)(h.type == hashMD5 ? bits >> (8 * i) : bits >> (56 - 8 * i));
    }
    static constexpr unsigned char kPadding[128] = {0x80};
    const std::size_t offset = std::size_t(h.byteCount[0] % block), stop = block - lengthBytes;
    // Pads with 0x80 and zeros up to the length field, using at least one byte. For SHA-256, 3
    // bytes held need 53; 60 held need 60 and spill into a second block; exactly 56 held need a
    // full 64. The largest case, 112 held of 128, needs 128, the size of kPadding.
    feed(h, kPadding, offset < stop ? stop - offset : block + stop - offset);
    // This fills the last block exactly, so feed compresses it and nothing stays buffered.
    feed(h, tail, lengthBytes);

    // Truncated digests drop trailing state words: SHA-224 writes 7 of 8, SHA-384 writes 6.
    const unsigned words = alg.digestBytes / (block == 128 ? 8 : 4);
    if (block == 128) {
        for (unsigned i = 0; i < words; ++i) {
            store32(output + 8 * i, uint32_t(h.state.words64[i] >> 32), true);
            store32(output + 8 * i + 4, uint32_t(h.state.words64[i]), true);
        }
    } else {
        for (unsigned i = 0; i < words; ++i) store32(output + 4 * i, h.state.words32[i], h.type != hashMD5);
    }
}

// Initial values, count = one block, the pad compressed: the state after the pad was fed.
void startWithPad(hasher& h, const unsigned char* pad) {
    loadInitial(h);
    // The pad counts towards the message length that finish encodes. A whole block also gives fill
    // level 0, so leftover buffer bytes are ignored.
    h.byteCount[0] = kAlgorithms[h.type].blockBytes;
    h.byteCount[1] = 0;
    compress(h, pad, 1);
}

}  // namespace

unsigned char hashGetSizeBytes(hashType type) { return named(type) ? kAlgorithms[type].digestBytes : 0; }

unsigned char simpleHash(hashType type, uint32_t length, const unsigned char* input, unsigned char* output) {
    if (!named(type)) return 0;
    hasher h;
    h.hashStart(type);
    // A length above INT32_MAX turns negative here, and hashUpdate treats it as empty.
    h.hashUpdate(input, int32_t(length));
    h.hashFinish(output);
    secureWipe(&h, sizeof h);
    return kAlgorithms[type].digestBytes;
}

void simpleHMAC(hashType type, const unsigned char* key, int32_t keyLength, const unsigned char* input,
                int32_t inputLength, unsigned char* output) {
    if (!named(type)) return;
    hasher h;
    h.hmacStart(type, key, keyLength);
    h.hmacUpdate(input, inputLength);
    h.hmacFinish(output);
    secureWipe(&h, sizeof h);
}

void hasher::hashStart(hashType hash) {
    // Stored even when it names no hash, so that later updates and finishes on this record do
    // nothing as well.
    type = hash;
    if (!named(type)) return;
    byteCount[0] = byteCount[1] = 0;
    loadInitial(*this);
}

void hasher::hashUpdate(const unsigned char* input, int32_t length) {
    if (!named(type) || length <= 0) return;
    feed(*this, input, std::size_t(length));
}

void hasher::hashFinish(unsigned char* output) {
    // Padding alters the state and count, so the record needs a new start before the next message.
    if (named(type)) finish(*this, output);
}

void hasher::hashProcess(const unsigned char* block) {
    if (named(type)) compress(*this, block, 1);
}

void hasher::hmacStart(hashType hash, const unsigned char* key, int32_t keyLength) {
    type = hash;
    if (!named(type)) return;
    const std::size_t block = kAlgorithms[type].blockBytes;
    std::memset(innerPad, 0x36, block);
    std::memset(outerPad, 0x5c, block);
    unsigned char digested[64];
    if (keyLength < 0) keyLength = 0;
    // A key longer than a block is replaced by its digest; one of exactly block size is used as it
    // is. The digest is computed in this same record, whose state and count startWithPad later
    // resets; the pads are not touched by it.
    if (std::size_t(keyLength) > block) {
        hashStart(type);
        feed(*this, key, std::size_t(keyLength));
        finish(*this, digested);
        key = digested;
        keyLength = kAlgorithms[type].digestBytes;
    }
    for (int32_t i = 0; i < keyLength; ++i) {
        innerPad[i] ^= key[i];
        outerPad[i] ^= key[i];
    }
    // Must follow the loop, since key may point at digested.
    secureWipe(digested, sizeof digested);
    startWithPad(*this, innerPad);
}

void hasher::hmacFinish(unsigned char* output) {
    if (!named(type)) return;
    unsigned char inner[64];
    // The inner digest has to leave the record before startWithPad overwrites the state with the
    // outer pad's. The pads survive, so hmacReset can start the next message.
    finish(*this, inner);
    startWithPad(*this, outerPad);
    feed(*this, inner, kAlgorithms[type].digestBytes);
    finish(*this, output);
    secureWipe(inner, sizeof inner);
}

void hasher::hmacReset() {
    if (named(type)) startWithPad(*this, innerPad);
}

// Zeroing also sets type to hashNone, so the record ignores calls until it is started again.
void hasher::wipe() { secureWipe(this, sizeof *this); }

}  // namespace Orvane
