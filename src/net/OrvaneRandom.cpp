// CTR_DRBG (SP 800-90A, 10.2.1) with AES-256 and Block_Cipher_df (10.3.2).
#include "net/OrvaneRandom.h"

#include <cstring>

#include "net/OrvaneSecureWipe.h"

namespace Orvane {
namespace {

// Produces random bytes by encrypting a running counter under a key that is replaced after every
// successful request. init zeroes the record, loads an all-zero key and reseeds: rbgReseed gathers
// entropy and extra input, derive condenses them to 48 bytes, and rbgUpdate mixes those into the
// key schedule and counterBlock. generate reseeds first when that is due, emits its blocks, then
// calls rbgUpdate again. All state sits in the caller's record without a lock, and init must
// succeed before generate is called.
constexpr int kSeedBytes = 48;  // seedlen: 32 bytes of Key, 16 of V
constexpr int kMaxEntropy = 64;
constexpr int kMaxSeedMaterial = 384;
constexpr int kMaxRequest = 1024;
constexpr int kReseedInterval = 10000;

// Counts the 16 bytes up as one big-endian number, stopping at the first byte that does not wrap
// to zero: a tail of 00 FF becomes 01 00.
inline void increment(unsigned char* v) {
    for (int i = 15; i >= 0; --i)
        if (++v[i]) break;
}
inline void put32be(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16), p[2] = (unsigned char)(v >> 8), p[3] = (unsigned char)v;
}

// CTR_DRBG_Update: three keystream blocks of the current state XOR the provided data become the
// new Key and V.
void rbgUpdate(randomByteGenerator& g, const unsigned char provided[kSeedBytes]) {
    unsigned char temp[kSeedBytes];
    for (int i = 0; i < kSeedBytes; i += 16) {
        increment(g.counterBlock);
        g.cipher.cryptECB(true, g.counterBlock, temp + i);
    }
    // All three blocks must be encrypted before setKey below, which replaces the key they are made
    // with.
    for (int i = 0; i < kSeedBytes; ++i) temp[i] ^= provided[i];
    (void)g.cipher.setKey(temp, 256);
    std::memcpy(g.counterBlock, temp + 32, 16);
    secureWipe(temp, sizeof temp);
}

// Block_Cipher_df to 48 bytes over `material` (n bytes).
void derive(const unsigned char* material, int n, unsigned char out[kSeedBytes]) {
    // IV_i (16 bytes) || S, S = L || N || material || 0x80 || zeros to a whole block.
    unsigned char block[16 + 8 + kMaxSeedMaterial + 16] = {};
    put32be(block + 16, uint32_t(n));
    put32be(block + 20, kSeedBytes);
    std::memcpy(block + 24, material, size_t(n));
    block[24 + n] = 0x80;
    // Rounds length fields, material and the 0x80 byte up to whole blocks: n = 64 gives 73 bytes,
    // so 80. The largest n, 384, gives 400, which fits block after the IV.
    const int sBytes = (8 + n + 1 + 15) / 16 * 16;

    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = (unsigned char)i;
    AES bcc;
    (void)bcc.setKey(key, 256);
    unsigned char temp[kSeedBytes];
    for (int i = 0; i < 3; ++i) {
        std::memset(block, 0, 16);
        put32be(block, uint32_t(i));
        unsigned char chain[16] = {};
        // A CBC-MAC over IV and S. Only the number in the IV differs between the three passes,
        // which makes their 16-byte results differ.
        for (int at = 0; at < 16 + sBytes; at += 16) {
            for (int j = 0; j < 16; ++j) chain[j] ^= block[at + j];
            bcc.cryptECB(true, chain, chain);
        }
        std::memcpy(temp + 16 * i, chain, 16);
    }
    AES k;
    (void)k.setKey(temp, 256);
    unsigned char x[16];
    std::memcpy(x, temp + 32, 16);
    for (int i = 0; i < 3; ++i) {
        k.cryptECB(true, x, x);
        std::memcpy(out + 16 * i, x, 16);
    }
    secureWipe(block, sizeof block);
    secureWipe(temp, sizeof temp);
    secureWipe(x, sizeof x);
}

bool rbgReseed(randomByteGenerator& g, const unsigned char* additional, int length) {
    if (length < 0 || !additional) length = 0;
    // This bound keeps both material here and block in derive from overflowing.
    if (g.entropyLength < 0 || g.entropyLength > kMaxEntropy || g.entropyLength + length > kMaxSeedMaterial)
        return false;
    unsigned char material[kMaxSeedMaterial];
    bool ok = !g.entropyLength || (g.source.read && g.source.read(g.source.context, material, size_t(g.entropyLength)));
    if (ok) {
        if (length) std::memcpy(material + g.entropyLength, additional, size_t(length));
        unsigned char seed[kSeedBytes];
        derive(material, g.entropyLength + length, seed);
        rbgUpdate(g, seed);
        secureWipe(seed, sizeof seed);
        // Reached only on success. After a failed read the old key, V and counter stay, so a due
        // reseed is tried again by the next generate.
        g.reseedCounter = 1;
    }
    secureWipe(material, sizeof material);
    return ok;
}

}  // namespace

bool randomByteGenerator::init(const unsigned char* personalisation, int length, int entropyBytes,
                               EntropySource entropy) {
    wipe();
    entropyLength = entropyBytes;
    reseedInterval = kReseedInterval;
    source = entropy;
    const unsigned char zeroKey[32] = {};
    (void)cipher.setKey(zeroKey, 256);
    return rbgReseed(*this, personalisation, length);
}

int randomByteGenerator::generate(unsigned char* out, int length) {
    if (length > kMaxRequest) return -1;
    // The counter starts at 1, so 10000 calls pass and the next one reseeds before it writes any
    // output.
    if (reseedCounter > reseedInterval && !rbgReseed(*this, nullptr, 0)) return -1;
    for (int at = 0; at < length; at += 16) {
        unsigned char block[16];
        increment(counterBlock);
        cipher.cryptECB(true, counterBlock, block);
        // The last block may be partial: length 20 copies 16 bytes, then 4.
        std::memcpy(out + at, block, size_t(length - at < 16 ? length - at : 16));
        secureWipe(block, sizeof block);
    }
    static constexpr unsigned char kZeros[kSeedBytes] = {};
    // Replaces key and V, so bytes already handed out cannot be recomputed from the state left
    // behind.
    rbgUpdate(*this, kZeros);
    ++reseedCounter;
    return 0;
}

void randomByteGenerator::wipe() { secureWipe(this, sizeof *this); }

}  // namespace Orvane
