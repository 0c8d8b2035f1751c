// SHA-1 and SHA-256 compression on the processor's SHA extensions (Intel SHA-NI): the same
// function as the portable kernels, four rounds per instruction pair.
#include "net/OrvaneHashKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Lets the compiler use the SHA and SSE instructions in the marked functions without enabling them
// for the whole file; the processor has to be checked before such a function is called.
#define ORVANE_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace Orvane::hashdetail {
namespace {

ORVANE_SHANI_TARGET void sha256Shani(uint32_t state[8], const unsigned char* data, std::size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // The register names list the lanes from high to low. The round instruction wants the state as
    // ABEF and CDGH, so the two loaded halves are regrouped here once and put back after the last
    // block.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
    for (; blocks; --blocks, data += 64) {
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i m;
            if (i < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                m = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                // Shifting the pair of vectors by one word yields W[t-7] to W[t-4]. For i = 4
                // these are W[9] to W[12], taken across the groups 8..11 and 12..15.
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(i + 3) & 3]);
            }
            w[i & 3] = m;
            // The aligned load relies on kSHA256K starting on a 16-byte boundary; steps of four
            // words stay on one.
            __m128i k = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 4 * i)));
            // After two rounds the old ABEF is the new CDGH, so the result goes into cdgh and the
            // two variables swap roles. The second call, fed the upper two words of k, swaps them
            // back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k = _mm_shuffle_epi32(k, 0x0e);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

ORVANE_SHANI_TARGET inline __m128i sha1Rounds(__m128i abcd, __m128i e, int group) {
    // The instruction takes its round function and constant as an immediate, which must be known
    // at compile time, hence the switch. Five groups of four make 20 rounds: group 7 uses selector
    // 1.
    switch (group / 5) {
        case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
        case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
        case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
        default: return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

ORVANE_SHANI_TARGET void sha1Shani(uint32_t state[5], const unsigned char* data, std::size_t blocks) {
    // All 16 bytes are reversed, which reads the words as big-endian and puts the first one in the
    // highest lane, where the SHA-1 instructions expect it.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0), e1;
    for (; blocks; --blocks, data += 64) {
        const __m128i abcdSaved = abcd, eSaved = e0;
        __m128i w[4];
#pragma GCC unroll 20
        for (int i = 0; i < 20; ++i) {
            __m128i m;
            if (i < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
            } else {
                // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), four at a time.
                m = _mm_sha1msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                m = _mm_xor_si128(m, w[(i + 2) & 3]);
                m = _mm_sha1msg2_epu32(m, w[(i + 3) & 3]);
            }
            w[i & 3] = m;
            // E for each group of four rounds comes from A four rounds earlier (sha1nexte).
            if (i == 0) {
                // The first group adds E as it stands; sha1nexte would rotate it by 30, which is
                // meant for an A from four rounds earlier.
                e0 = _mm_add_epi32(e0, m);
                e1 = abcd;
                abcd = sha1Rounds(abcd, e0, i);
            } else if (i & 1) {
                e1 = _mm_sha1nexte_epu32(e1, m);
                e0 = abcd;
                abcd = sha1Rounds(abcd, e1, i);
            } else {
                e0 = _mm_sha1nexte_epu32(e0, m);
                e1 = abcd;
                abcd = sha1Rounds(abcd, e0, i);
            }
        }
        // e0 still holds the state before the last group. Its A rotated by 30 is the final E, and
        // the same instruction adds the E saved at the start of the block.
        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

}  // namespace

const Kernels kShaniKernels{"sha-ni", sha1Shani, sha256Shani};

}  // namespace Orvane::hashdetail

#else

namespace Orvane::hashdetail {
const Kernels kShaniKernels = kPortableKernels;  // never chosen: processorHasSHA() is false
}

#endif
