#pragma once
// Hand-built SBR payloads for the tests: a bit list written MSB first, and a three-word stand-in
// codebook (0 -> 0, 10 -> +1, 11 -> -1) used for every Huffman table, so each delta is visible in
// the bits.
#include <cstdint>
#include <vector>

#include "AACdecoder/OrvaneSBRInternal.h"

namespace sbrtest {

inline const uint8_t kTreePairs[2][2] = {{192, 1}, {193, 191}};
inline const Orvane::sbr::sbrHuffmanTree kTree{kTreePairs, 2};
inline const Orvane::sbr::sbrHuffmanTree kBooks[Orvane::sbr::codebookCount] = {kTree, kTree, kTree, kTree, kTree,
                                                                                kTree, kTree, kTree, kTree, kTree};

struct Bits {
    std::vector<int> bits;
    Bits& put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back(int(v >> i) & 1);
        return *this;
    }
    Bits& zeros(int n) { return put(0, n); }
    Bits& delta(int d) { return d == 0 ? put(0, 1) : put(d > 0 ? 2 : 3, 2); }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits.size() + 7) / 8);
        for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
        return out;
    }
};

// Header at 44.1 kHz output: k0 14, k2 23, linear bands 14 16 18 20 23 (high), 14 18 23 (low),
// two noise bands 14 18 23.
inline Bits& putHeader(Bits& b, int startFreq = 5) {
    b.put(1, 1);  // bs_header_flag
    b.put(1, 1).put(startFreq, 4).put(0, 4).put(0, 3).put(0, 2).put(1, 1).put(0, 1);  // amp res 3.0 dB, extra 1
    return b.put(0, 2).put(1, 1).put(3, 2);  // freq scale 0, alter scale 1, noise bands 3
}

}  // namespace sbrtest
