#pragma once
// Writes AAC raw data blocks bit by bit for the decoder's tests: plain fields, codewords of the
// spectral and scale-factor codebooks, and the common pieces of a long channel stream.
#include <cstdint>
#include <vector>

#include "AACdecoder/OrvaneAACInternal.h"

namespace Orvane {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int bits = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if ((bits & 7) == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits & 7));
            ++bits;
        }
    }
    void spectral(int book, int index) {
        const int i = aac::spectrumCodebookStart[book - 1] + index;
        put(aac::spectrumCodes[i], aac::spectrumLengths[i]);
    }
    void scaleFactorDelta(int delta) { put(aac::scaleFactorCodes[delta + 60], aac::scaleFactorLengths[delta + 60]); }
    // ics_info of a long block with max_sfb bands and no prediction.
    void longInfo(int maxSfb) {
        put(0, 1);
        put(0, 2);
        put(0, 1);
        put(static_cast<uint32_t>(maxSfb), 6);
        put(0, 1);
    }
    void noPulseTnsGain() { put(0, 3); }
};

}  // namespace Orvane
