// AES on the processor's AES instructions (AES-NI): the round keys of the table path loaded as
// they are (both keep FIPS-197's byte order, and the decryption keys are already those of the
// equivalent inverse cipher that AESDEC expects). CBC and CFB128 decryption run four blocks at once.
#include <cstring>

#include "net/OrvaneAESKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define ORVANE_AESNI_TARGET __attribute__((target("aes,sse4.1")))

namespace Orvane::aesdetail {
namespace {

ORVANE_AESNI_TARGET inline __m128i roundKey(const uint32_t* keys, int r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 4 * r));
}
ORVANE_AESNI_TARGET inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ORVANE_AESNI_TARGET inline void store(unsigned char* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

ORVANE_AESNI_TARGET inline __m128i encrypt1(const uint32_t* keys, int rounds, __m128i x) {
    x = _mm_xor_si128(x, roundKey(keys, 0));
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, roundKey(keys, r));
    return _mm_aesenclast_si128(x, roundKey(keys, rounds));
}

ORVANE_AESNI_TARGET void encryptNI(const uint32_t* keys, int rounds, const unsigned char* in, unsigned char* out) {
    store(out, encrypt1(keys, rounds, load(in)));
}

ORVANE_AESNI_TARGET void decryptNI(const uint32_t* keys, int rounds, const unsigned char* in, unsigned char* out) {
    __m128i x = _mm_xor_si128(load(in), roundKey(keys, 0));
    for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, roundKey(keys, r));
    store(out, _mm_aesdeclast_si128(x, roundKey(keys, rounds)));
}

ORVANE_AESNI_TARGET void cbcEncryptNI(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                                      const unsigned char* in, unsigned char* out) {
    // Each block needs the one before: no interleaving, but the keys stay in registers.
    __m128i k[15];
    for (int r = 0; r <= rounds; ++r) k[r] = roundKey(keys, r);
    __m128i chain = load(iv);
    for (; blocks; --blocks, in += 16, out += 16) {
        __m128i x = _mm_xor_si128(_mm_xor_si128(load(in), chain), k[0]);
        for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
        chain = _mm_aesenclast_si128(x, k[rounds]);
        store(out, chain);
    }
    store(iv, chain);
}

// Four independent block decryptions in flight; the caller XORs the chaining values.
ORVANE_AESNI_TARGET inline void decrypt4(const __m128i* k, int rounds, __m128i& a, __m128i& b, __m128i& c,
                                         __m128i& d) {
    a = _mm_xor_si128(a, k[0]), b = _mm_xor_si128(b, k[0]), c = _mm_xor_si128(c, k[0]), d = _mm_xor_si128(d, k[0]);
    for (int r = 1; r < rounds; ++r) {
        a = _mm_aesdec_si128(a, k[r]), b = _mm_aesdec_si128(b, k[r]);
        c = _mm_aesdec_si128(c, k[r]), d = _mm_aesdec_si128(d, k[r]);
    }
    a = _mm_aesdeclast_si128(a, k[rounds]), b = _mm_aesdeclast_si128(b, k[rounds]);
    c = _mm_aesdeclast_si128(c, k[rounds]), d = _mm_aesdeclast_si128(d, k[rounds]);
}
ORVANE_AESNI_TARGET inline void encrypt4(const __m128i* k, int rounds, __m128i& a, __m128i& b, __m128i& c,
                                         __m128i& d) {
    a = _mm_xor_si128(a, k[0]), b = _mm_xor_si128(b, k[0]), c = _mm_xor_si128(c, k[0]), d = _mm_xor_si128(d, k[0]);
    for (int r = 1; r < rounds; ++r) {
        a = _mm_aesenc_si128(a, k[r]), b = _mm_aesenc_si128(b, k[r]);
        c = _mm_aesenc_si128(c, k[r]), d = _mm_aesenc_si128(d, k[r]);
    }
    a = _mm_aesenclast_si128(a, k[rounds]), b = _mm_aesenclast_si128(b, k[rounds]);
    c = _mm_aesenclast_si128(c, k[rounds]), d = _mm_aesenclast_si128(d, k[rounds]);
}

// CBC and CFB128 decryption: each block's cipher input and the value XORed into its result are
// this and the previous ciphertext block (CBC: decrypt this, XOR the previous; CFB128: encrypt
// the previous, XOR this), so four blocks go through the rounds at once.
template <bool Cfb>
ORVANE_AESNI_TARGET void chainDecryptNI(const uint32_t* keys, int rounds, unsigned char* iv, std::size_t blocks,
                                        const unsigned char* in, unsigned char* out) {
    __m128i k[15];
    for (int r = 0; r <= rounds; ++r) k[r] = roundKey(keys, r);
    __m128i chain = load(iv);
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
        const __m128i c0 = load(in), c1 = load(in + 16), c2 = load(in + 32), c3 = load(in + 48);
        if (Cfb) {
            __m128i s0 = chain, s1 = c0, s2 = c1, s3 = c2;
            encrypt4(k, rounds, s0, s1, s2, s3);
            store(out, _mm_xor_si128(s0, c0)), store(out + 16, _mm_xor_si128(s1, c1));
            store(out + 32, _mm_xor_si128(s2, c2)), store(out + 48, _mm_xor_si128(s3, c3));
        } else {
            __m128i p0 = c0, p1 = c1, p2 = c2, p3 = c3;
            decrypt4(k, rounds, p0, p1, p2, p3);
            store(out, _mm_xor_si128(p0, chain)), store(out + 16, _mm_xor_si128(p1, c0));
            store(out + 32, _mm_xor_si128(p2, c1)), store(out + 48, _mm_xor_si128(p3, c2));
        }
        chain = c3;
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        const __m128i c = load(in);
        __m128i x = _mm_xor_si128(Cfb ? chain : c, k[0]);
        for (int r = 1; r < rounds; ++r) x = Cfb ? _mm_aesenc_si128(x, k[r]) : _mm_aesdec_si128(x, k[r]);
        x = Cfb ? _mm_aesenclast_si128(x, k[rounds]) : _mm_aesdeclast_si128(x, k[rounds]);
        store(out, _mm_xor_si128(x, Cfb ? c : chain));
        chain = c;
    }
    store(iv, chain);
}

}  // namespace

const Kernels kAesniKernels{"aes-ni", encryptNI, decryptNI, cbcEncryptNI, chainDecryptNI<false>, chainDecryptNI<true>};

}  // namespace Orvane::aesdetail

#else

namespace Orvane::aesdetail {
const Kernels kAesniKernels = kTableKernels;  // never chosen: processorHasAES() is false
}

#endif
