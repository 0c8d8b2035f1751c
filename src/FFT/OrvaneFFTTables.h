#pragma once
// Read-only twiddle tables of the transforms in OrvaneFFT.cpp. Every value is the 32-bit float
// nearest to the exact cosine or sine; all of them are evaluated by the compiler (constinit),
// so nothing is computed at load or on the audio thread.
#include <array>

namespace Orvane::fftdetail {

// 512 entries of six floats: cos θ, sin θ, cos 2θ, sin 2θ, cos 3θ, sin 3θ with θ = (π/2)·ρ(i),
// ρ(i) the base-2 digits of i mirrored about the radix point (ρ(1) = 1/2, ρ(2) = 1/4, ρ(3) = 3/4,
// ...). Entry b holds the factors of block b in the twiddled radix-4 passes.
extern const std::array<float, 512 * 6> commonWeightsInt;

// Factors of the last radix-4 pass of the complex transform of 2^logSize points, logSize 4 .. 12:
// for k = 0 .. N/4-1, cos kφ, sin kφ, cos 2kφ, sin 2kφ, cos 3kφ, sin 3kφ (φ = 2π/N), in groups of
// four consecutive k, each group six rows of four floats, the groups in the last pass's visiting
// order (see lastPassGroups below).
const float* finalIntTable(int logSize);

// Split-step factors of the real transform of 2^logSize samples, logSize 5 .. 13: N/4 values
// cos(2π(j+1)/N), then N/4 values sin(2π(j+1)/N), j = 0 .. N/4-1.
const float* realToComplexesTable(int logSize);

// Reverses the low `bits` bits of v (0 for bits == 0).
constexpr unsigned reverseBits(unsigned v, int bits) {
    unsigned r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

// The last pass works on groups g = 0 .. N/16-1 of four outputs k = 4g .. 4g+3 (and the three
// quarter-shifted copies of them). Group g reads the elements group reverse(g) writes, so it runs
// together with that group: the groups are visited as g ascending with g <= reverse(g), each
// followed by reverse(g) when different. `fn(g)` is called in that order.
template <typename Fn>
inline void forEachLastPassPair(int logSize, Fn&& fn) {
    const int bits = logSize - 4;
    const unsigned groups = 1u << bits;
    for (unsigned g = 0; g < groups; ++g) {
        const unsigned r = reverseBits(g, bits);
        if (r >= g) fn(g, r);
    }
}

}  // namespace Orvane::fftdetail
