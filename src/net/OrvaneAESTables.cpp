// FIPS-197 S-boxes (5.1.1, 5.3.2) and the 32-bit round tables, computed at compile time, and the
// table kernels that run on them.
#include <cstring>

#include "net/OrvaneAESKernels.h"

namespace Orvane {
namespace {

using Bytes256 = std::array<unsigned char, 256>;
using Words256 = std::array<uint32_t, 256>;

// Doubling in GF(2^8): a bit shifted out of the top is folded back in as 0x1b, so 0x80 gives 0x1b
// and 0x40 gives plain 0x80.
constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
// Shift-and-add product: a doubles each turn and is XORed into p where b has a bit set. gmul(0x80,
// 3) is 0x80 ^ 0x1b = 0x9b.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i, b >>= 1, a = xtime(a))
        if (b & 1) p ^= a;
    return p;
}
constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

// S(x): the multiplicative inverse in GF(2^8) (through powers of the generator 3) followed by
// the affine map of FIPS-197, 5.1.1.
constexpr Bytes256 makeSBox() {
    Bytes256 power{}, log{};
    uint8_t p = 1;
    // The powers of 3 run through the 255 non-zero bytes once each before they repeat, so log is
    // filled for every x but 0.
    for (int i = 0; i < 255; ++i) {
        power[i] = p;
        log[p] = uint8_t(i);
        p = uint8_t(p ^ xtime(p));  // p · 3
    }
    Bytes256 s{};
    for (int x = 0; x < 256; ++x) {
        // The inverse of 3^k is 3^(255-k). The % 255 serves x = 1, whose log is 0: index 255 wraps
        // to power[0] = 1. Zero has no inverse and stands for itself, which makes S(0) = 0x63.
        const uint8_t inv = x ? power[(255 - log[x]) % 255] : 0;
        s[x] = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}
constexpr Bytes256 kS = makeSBox();
constexpr Bytes256 makeInverse() {
    Bytes256 r{};
    // S is a permutation, so each slot of r is written exactly once; S(0) = 0x63 puts 0 into
    // r[0x63].
    for (int x = 0; x < 256; ++x) r[kS[x]] = uint8_t(x);
    return r;
}
constexpr Bytes256 kRS = makeInverse();

// A rotation by 0 must skip the shifts: x >> 32 is undefined and would not compile in a constant
// expression, and makeForward(0) asks for it.
constexpr uint32_t rotl32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }
constexpr uint32_t pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}
// One lookup does SubBytes and MixColumns for one byte; the rotation moves the result to that
// byte's row. For x = 0, S is 0x63, so FT0[0] is 0xa56363c6 and FT1[0] is 0x6363c6a5.
constexpr Words256 makeForward(int rotate) {
    Words256 t{};
    for (int x = 0; x < 256; ++x) t[x] = rotl32(pack(gmul(kS[x], 2), kS[x], kS[x], gmul(kS[x], 3)), rotate);
    return t;
}
constexpr Words256 makeReverse(int rotate) {
    Words256 t{};
    for (int x = 0; x < 256; ++x)
        t[x] = rotl32(pack(gmul(kRS[x], 14), gmul(kRS[x], 9), gmul(kRS[x], 13), gmul(kRS[x], 11)), rotate);
    return t;
}

}  // namespace

// The extern declarations in the header give these const tables external linkage. constinit makes
// the compiler reject any start-up initialisation, so other static initialisers can already read
// them.
alignas(64) constinit const Bytes256 FSBox = kS;
alignas(64) constinit const Bytes256 RSBox = kRS;
alignas(64) constinit const Words256 FT0 = makeForward(0);
alignas(64) constinit const Words256 FT1 = makeForward(8);
alignas(64) constinit const Words256 FT2 = makeForward(16);
alignas(64) constinit const Words256 FT3 = makeForward(24);
alignas(64) constinit const Words256 RT0 = makeReverse(0);
alignas(64) constinit const Words256 RT1 = makeReverse(8);
alignas(64) constinit const Words256 RT2 = makeReverse(16);
alignas(64) constinit const Words256 RT3 = makeReverse(24);

namespace aesdetail {
namespace {

// Assembled byte by byte, so the word is little-endian on any host and p needs no alignment.
inline uint32_t load32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
}
inline uint32_t b0(uint32_t x) { return x & 0xff; }
inline uint32_t b1(uint32_t x) { return (x >> 8) & 0xff; }
inline uint32_t b2(uint32_t x) { return (x >> 16) & 0xff; }
inline uint32_t b3(uint32_t x) { return x >> 24; }

// Columns as little-endian words: a middle round takes byte 0 of its own column and bytes 1, 2, 3
// of the next three (ShiftRows), the last round the S-box bytes alone.
void encryptTable(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
    // The whole input is in x0..x3 before anything is stored, so out may be in; cbcEncryptTable
    // encrypts iv onto itself this way.
    uint32_t x0 = load32(in) ^ rk[0], x1 = load32(in + 4) ^ rk[1], x2 = load32(in + 8) ^ rk[2],
             x3 = load32(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // Each new column reads all four old ones, hence the y temporaries: assigning x0 here
        // would spoil the next three lines.
        const uint32_t y0 = rk[0] ^ FT0[b0(x0)] ^ FT1[b1(x1)] ^ FT2[b2(x2)] ^ FT3[b3(x3)];
        const uint32_t y1 = rk[1] ^ FT0[b0(x1)] ^ FT1[b1(x2)] ^ FT2[b2(x3)] ^ FT3[b3(x0)];
        const uint32_t y2 = rk[2] ^ FT0[b0(x2)] ^ FT1[b1(x3)] ^ FT2[b2(x0)] ^ FT3[b3(x1)];
        const uint32_t y3 = rk[3] ^ FT0[b0(x3)] ^ FT1[b1(x0)] ^ FT2[b2(x1)] ^ FT3[b3(x2)];
        x0 = y0, x1 = y1, x2 = y2, x3 = y3;
    }
    rk += 4;
    // The last round has no MixColumns, so it reads the plain S-box instead of the FT tables. With
    // 10 rounds its key is rk[40..43] of the caller's array.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(FSBox[b0(a)]) | uint32_t(FSBox[b1(b)]) << 8 | uint32_t(FSBox[b2(c)]) << 16 |
               uint32_t(FSBox[b3(d)]) << 24;
    };
    store32(out, rk[0] ^ last(x0, x1, x2, x3));
    store32(out + 4, rk[1] ^ last(x1, x2, x3, x0));
    store32(out + 8, rk[2] ^ last(x2, x3, x0, x1));
    store32(out + 12, rk[3] ^ last(x3, x0, x1, x2));
}

// The equivalent inverse cipher: InvShiftRows takes bytes 1, 2, 3 from the preceding columns.
void decryptTable(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
    // The keys are walked upward here too, so they must be stored in decryption order, with
    // InvMixColumns already applied to those of the middle rounds.
    uint32_t x0 = load32(in) ^ rk[0], x1 = load32(in + 4) ^ rk[1], x2 = load32(in + 8) ^ rk[2],
             x3 = load32(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t y0 = rk[0] ^ RT0[b0(x0)] ^ RT1[b1(x3)] ^ RT2[b2(x2)] ^ RT3[b3(x1)];
        const uint32_t y1 = rk[1] ^ RT0[b0(x1)] ^ RT1[b1(x0)] ^ RT2[b2(x3)] ^ RT3[b3(x2)];
        const uint32_t y2 = rk[2] ^ RT0[b0(x2)] ^ RT1[b1(x1)] ^ RT2[b2(x0)] ^ RT3[b3(x3)];
        const uint32_t y3 = rk[3] ^ RT0[b0(x3)] ^ RT1[b1(x2)] ^ RT2[b2(x1)] ^ RT3[b3(x0)];
        x0 = y0, x1 = y1, x2 = y2, x3 = y3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(RSBox[b0(a)]) | uint32_t(RSBox[b1(b)]) << 8 | uint32_t(RSBox[b2(c)]) << 16 |
               uint32_t(RSBox[b3(d)]) << 24;
    };
    store32(out, rk[0] ^ last(x0, x3, x2, x1));
    store32(out + 4, rk[1] ^ last(x1, x0, x3, x2));
    store32(out + 8, rk[2] ^ last(x2, x1, x0, x3));
    store32(out + 12, rk[3] ^ last(x3, x2, x1, x0));
}

// iv doubles as the chaining value: it ends as the last ciphertext block, so a following call
// continues the same message. With zero blocks it is unchanged.
void cbcEncryptTable(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                     const unsigned char* in, unsigned char* out) {
    for (; blocks; --blocks, in += 16, out += 16) {
        for (int i = 0; i < 16; ++i) iv[i] ^= in[i];
        encryptTable(keys, rounds, iv, iv);
        std::memcpy(out, iv, 16);
    }
}

void cbcDecryptTable(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                     const unsigned char* in, unsigned char* out) {
    for (; blocks; --blocks, in += 16, out += 16) {
        unsigned char kept[16];
        std::memcpy(kept, in, 16);  // in may be out
        decryptTable(keys, rounds, kept, out);
        // The old iv must be XORed in before the next line replaces it with this block's
        // ciphertext.
        for (int i = 0; i < 16; ++i) out[i] ^= iv[i];
        std::memcpy(iv, kept, 16);
    }
}

void cfb128DecryptTable(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                        const unsigned char* in, unsigned char* out) {
    for (; blocks; --blocks, in += 16, out += 16) {
        unsigned char stream[16];
        // CFB uses the forward cipher in both directions, so keys must be the encryption schedule
        // here.
        encryptTable(keys, rounds, iv, stream);
        // The ciphertext goes into iv before out is written, which lets in and out be the same
        // buffer.
        std::memcpy(iv, in, 16);
        for (int i = 0; i < 16; ++i) out[i] = iv[i] ^ stream[i];
    }
}

}  // namespace

// The order must follow the members of Kernels. The two block functions share one type, as do the
// three chained ones, so the compiler would not notice a swap.
const Kernels kTableKernels{"tables", encryptTable, decryptTable, cbcEncryptTable, cbcDecryptTable,
                            cfb128DecryptTable};

}  // namespace aesdetail
}  // namespace Orvane
