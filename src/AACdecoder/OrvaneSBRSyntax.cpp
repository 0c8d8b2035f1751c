// SBR payload syntax (ISO/IEC 14496-3 4.4.2.8, 4.5.2.8): the header, the time/frequency grid, the
// delta-coded envelope scale factors and noise floors, the sinusoid flags and the extended data,
// then the dequantisation of envelopes and noise floors (4.6.18.3.5).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvanePSInternal.h"
#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {

// ---- bit reader ----

uint32_t sbrBitReader::loadWord() {
    // Assembles four bytes with the first one highest. Bytes past the end count as zero, so with
    // 0x12 0x34 left the word is 0x12340000. An overrun therefore reads zeros, and
    // readExtensionData detects it afterwards from the bit count.
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) word = (word << 8) | (loaded + i < byteCount ? bufferStart[loaded + i] : 0u);
    loaded += 4;
    return word;
}

void sbrBitReader::init(const uint8_t* data, uint32_t bytes) {
    bufferStart = data;
    // A null buffer becomes a length of zero, so the pointer is never dereferenced and the stream
    // reads as zeros.
    byteCount = data ? bytes : 0;
    loaded = 0;
    // The order matters, because each loadWord call moves the position on by four bytes.
    cacheWord = loadWord();
    nextWord = loadWord();
    bitsInCache = 32;
}

uint32_t sbrBitReader::getBits(uint32_t n) {
    uint32_t value;
    // The strict comparison keeps n at 31 or less here, so the mask shift is defined. A read that
    // exactly empties the cache takes the path below, which refills it.
    if (n < bitsInCache) {
        value = (cacheWord >> (bitsInCache - n)) & ((1u << n) - 1);
        bitsInCache -= n;
        return value;
    }
    // The read finishes the cache word and continues into the look-ahead word.
    const uint32_t fromNext = n - bitsInCache;
    // With 3 bits cached and n = 5, the low 3 bits of the cache go up by two and the top 2 bits of
    // the next word fill in below, leaving 30 bits cached. A full cache needs its own mask because
    // a shift by 32 is undefined. n may be at most 32.
    const uint32_t high = bitsInCache ? (cacheWord & ((bitsInCache == 32) ? ~0u : ((1u << bitsInCache) - 1))) : 0u;
    value = fromNext ? (high << fromNext) | (nextWord >> (32 - fromNext)) : high;
    cacheWord = nextWord;
    nextWord = loadWord();
    bitsInCache = 32 - fromNext;
    return value;
}

// Walks a tree of byte pairs, one stream bit choosing the byte in the current node. A byte below
// 128 is the next node's index, and one from 128 up is a leaf whose signed value plus leafOffset
// is the result: 0xC2 stands for -62 before the offset. On failure delta is unchanged, though the
// bits are consumed.
bool decodeHuffman(sbrBitReader& bs, const sbrHuffmanTree& tree, int32_t& delta, int32_t leafOffset) {
    if (!tree.pairs) return false;
    uint32_t node = 0;
    for (int depth = 0; depth < 32; ++depth) {
        const uint8_t next = tree.pairs[node][bs.get1Bit()];
        if (next >= 128) {
            delta = static_cast<int8_t>(next) + leafOffset;
            return true;
        }
        // Checked before the index is used, so a bad link cannot read beyond the table. The depth
        // limit likewise ends a walk that loops.
        if (next >= tree.count) return false;
        node = next;
    }
    return false;
}

// ---- context ----

void initContext(sbrContext& sbr, uint8_t elementKind, int rateIndex) {
    // The stereo state must be freed before the assignment below overwrites its pointer. The
    // context must therefore be initialised already, not raw storage.
    releaseContext(sbr);
    sbr = sbrContext{};
    sbr.ampRes = 1;
    sbr.limiterBands = 2;
    sbr.limiterGains = 2;
    sbr.interpolFreq = 1;
    sbr.smoothingMode = 1;
    sbr.elementKind = elementKind;
    sbr.sampleRateIndex = rateIndex;
    sbr.codebooks = defaultCodebooks;
    sbr.ch[0].transientCarry = sbr.ch[1].transientCarry = -1;
}

void releaseContext(sbrContext& sbr) {
    ps::psFree(sbr.ps);
    // Cleared so that a second release does not see the freed pointer.
    sbr.ps = nullptr;
}

// Keeps the header and tables, so frames without a header can still decode. The next header
// rebuilds the tables even if its fields are unchanged.
void resetContext(sbrContext& sbr) { sbr.headerSinceReset = false; }

namespace {

// Bits of bs_pointer for n envelopes: ceil(log2(n + 1)).
int pointerBits(int n) {
    // For n = 1 this gives 1 bit, for n = 3 it gives 2 and for n = 4 it gives 3, enough for the
    // values 0 .. n.
    int bits = 0;
    while ((1 << bits) < n + 1) ++bits;
    return bits;
}

// sbr_grid of one channel; false when a border walk leaves its range.
bool readGrid(sbrBitReader& bs, sbrChannelData& c) {
    // These fields are overwritten during the parse and put back if a walk fails. The borders tE
    // and tQ need no copy, since they are written after the check.
    const uint8_t keptClass = c.frameClass, keptEnvelopes = c.numEnvelopes, keptNoise = c.numNoise;
    const int frameClass = static_cast<int>(bs.getBits(2));
    // Borders are counted in units of two tE steps. Six entries suffice because no class yields
    // more than five envelopes.
    int borders[6] = {};
    int numEnvelopes = 1;
    bool ok = true;
    c.frameClass = static_cast<uint8_t>(frameClass);
    switch (frameClass) {
    case fixFix: {
        const int n = 1 << bs.getBits(2);
        const uint8_t res = static_cast<uint8_t>(bs.get1Bit());  // one resolution for every envelope
        // The two bits give 1, 2, 4 or 8, and 8 is limited to 4. Four envelopes get the borders 0,
        // 4, 8, 12, 16, stored in tE as 0, 8, 16, 24, 32.
        numEnvelopes = std::min(n, 4);
        for (int l = 0; l < numEnvelopes; ++l) c.freqRes[l] = res;
        for (int l = 0; l <= numEnvelopes; ++l) borders[l] = 16 * l / numEnvelopes;
        c.pointer = 0;
        break;
    }
    case fixVar: {
        const int trail = 16 + static_cast<int>(bs.getBits(2));
        const int rel = static_cast<int>(bs.getBits(2));
        int relBorders[3];
        for (int i = 0; i < rel; ++i) relBorders[i] = 2 * static_cast<int>(bs.getBits(2)) + 2;
        numEnvelopes = rel + 1;
        c.pointer = static_cast<uint8_t>(bs.getBits(pointerBits(numEnvelopes)));
        // This class sends the resolutions from the last envelope to the first, matching its
        // border walk, which also starts at the end.
        for (int l = numEnvelopes - 1; l >= 0; --l) c.freqRes[l] = static_cast<uint8_t>(bs.get1Bit());
        borders[0] = 0;
        borders[numEnvelopes] = trail;
        // Steps back from the trailing border. With trail 17 and steps 4 and 2 the borders are 0,
        // 11, 13, 17. A step larger than the remaining position would go negative and rejects the
        // grid.
        for (int i = 0, b = trail; i < rel; ++i) {
            if (relBorders[i] > b) ok = false;
            b -= relBorders[i];
            borders[numEnvelopes - 1 - i] = b;
        }
        break;
    }
    case varFix: {
        const int lead = static_cast<int>(bs.getBits(2));
        const int rel = static_cast<int>(bs.getBits(2));
        int relBorders[3];
        for (int i = 0; i < rel; ++i) relBorders[i] = 2 * static_cast<int>(bs.getBits(2)) + 2;
        numEnvelopes = rel + 1;
        c.pointer = static_cast<uint8_t>(bs.getBits(pointerBits(numEnvelopes)));
        for (int l = 0; l < numEnvelopes; ++l) c.freqRes[l] = static_cast<uint8_t>(bs.get1Bit());
        borders[0] = lead;
        borders[numEnvelopes] = 16;
        // Steps forward from the leading border: lead 1 with steps 2 and 4 gives 1, 3, 7, 16.
        for (int i = 0, b = lead; i < rel; ++i) {
            b += relBorders[i];
            if (b >= 20) ok = false;
            borders[i + 1] = b;
        }
        break;
    }
    default: {
        const int lead = static_cast<int>(bs.getBits(2));
        const int trail = 16 + static_cast<int>(bs.getBits(2));
        const int rel0 = static_cast<int>(bs.getBits(2));
        const int rel1 = static_cast<int>(bs.getBits(2));
        int relBorders0[3], relBorders1[3];
        for (int i = 0; i < rel0; ++i) relBorders0[i] = 2 * static_cast<int>(bs.getBits(2)) + 2;
        for (int i = 0; i < rel1; ++i) relBorders1[i] = 2 * static_cast<int>(bs.getBits(2)) + 2;
        // The pointer's width follows from the transmitted counts, before the limit below. Using
        // the limited count could shift all later reads.
        c.pointer = static_cast<uint8_t>(bs.getBits(pointerBits(rel0 + rel1 + 1)));
        // The two counts can add up to 6, while the arrays hold five envelopes.
        const int e = std::min(rel0 + rel1, 4);
        numEnvelopes = e + 1;
        for (int l = 0; l < numEnvelopes; ++l) c.freqRes[l] = static_cast<uint8_t>(bs.get1Bit());
        borders[0] = lead;
        borders[numEnvelopes] = trail;
        // Both walks stay on the inner borders. If the limit cut the count they overlap and the
        // backward walk wins: with 3 and 3 steps, this loop fills borders 1 to 3 and the next one
        // fills 4, 3 and 2.
        for (int i = 0, b = lead; i < rel0 && i + 1 < numEnvelopes; ++i) {
            b += relBorders0[i];
            if (b >= 20) ok = false;
            borders[i + 1] = b;
        }
        for (int i = 0, b = trail; i < rel1 && numEnvelopes - 1 - i > 0; ++i) {
            if (relBorders1[i] > b) ok = false;
            b -= relBorders1[i];
            borders[numEnvelopes - 1 - i] = b;
        }
        break;
    }
    }
    if (!ok) {
        c.frameClass = keptClass;
        c.numEnvelopes = keptEnvelopes;
        c.numNoise = keptNoise;
        return false;
    }
    c.numEnvelopes = static_cast<uint8_t>(numEnvelopes);
    c.numNoise = numEnvelopes > 1 ? 2 : 1;
    for (int l = 0; l <= numEnvelopes; ++l) c.tE[l] = static_cast<uint8_t>(2 * borders[l]);

    int middle = 0;  // the envelope border that splits the two noise floors
    if (frameClass == fixFix)
        middle = numEnvelopes / 2;
    else if (frameClass == varFix)
        middle = c.pointer == 0 ? 1 : c.pointer == 1 ? numEnvelopes - 1 : c.pointer - 1;
    else
        middle = c.pointer < 2 ? numEnvelopes - 1 : numEnvelopes + 1 - c.pointer;
    // The pointer field can hold more than the envelope count allows. With four envelopes and
    // pointer 7 the formulas give 6 or -2, and the clamp keeps the index inside the borders just
    // written.
    middle = std::clamp(middle, 0, numEnvelopes);
    c.tQ[0] = c.tE[0];
    // A single envelope has one noise floor over the same span, so there is no split to look up.
    if (numEnvelopes == 1) {
        c.tQ[1] = c.tE[1];
        c.tQ[2] = 0;
    } else {
        c.tQ[1] = c.tE[middle];
        c.tQ[2] = c.tE[numEnvelopes];
    }
    return true;
}

// Depends on the counts set by readGrid. A 0 selects deltas along frequency, a 1 deltas against an
// earlier envelope or noise floor.
void readDeltaDirections(sbrBitReader& bs, sbrChannelData& c) {
    for (int l = 0; l < c.numEnvelopes; ++l) c.dfEnv[l] = static_cast<uint8_t>(bs.get1Bit());
    for (int l = 0; l < c.numNoise; ++l) c.dfNoise[l] = static_cast<uint8_t>(bs.get1Bit());
}

void readInverseFilterModes(sbrBitReader& bs, const sbrContext& sbr, sbrChannelData& c) {
    for (int n = 0; n < sbr.tables.nQ; ++n) c.invfMode[n] = static_cast<uint8_t>(bs.getBits(2));
}

// Band count of a frequency resolution (0 low, 1 high).
int bandsOf(const sbrFrequencyTables& t, int res) { return res ? t.nHigh : t.nLow; }

// Maps an envelope row from one resolution to the other, for time-direction deltas.
void mapResolution(const sbrFrequencyTables& t, const int16_t* from, int fromRes, int toRes, int16_t* to) {
    if (fromRes == toRes) {
        std::copy(from, from + bandsOf(t, toRes), to);
    } else if (toRes == 0) {  // high to low: the high band that starts where the low band starts
        // With high bands starting at 10, 12, 14, 17 and low bands at 10, 14, the row 5, 6, 7, 8
        // becomes 5, 7. A low band without a matching start stays 0.
        for (int i = 0; i < t.nLow; ++i) {
            to[i] = 0;
            for (int j = 0; j < t.nHigh; ++j)
                if (t.fHigh[j] == t.fLow[i]) to[i] = from[j];
        }
    } else {  // low to high: the low band that contains the high band's start
        // With low edges 10, 14, 20 and high bands starting at 10, 12, 14, 17, the row 5, 9
        // becomes 5, 5, 9, 9. fLow needs nLow + 1 entries, as the last one closes the top band.
        for (int i = 0; i < t.nHigh; ++i) {
            to[i] = 0;
            for (int j = 0; j < t.nLow; ++j)
                if (t.fLow[j] <= t.fHigh[i] && t.fHigh[i] < t.fLow[j + 1]) to[i] = from[j];
        }
    }
}

// Decodes integer scale factors into c.envelope and leaves the conversion to energies to the
// dequantisers. It needs the grid and delta directions of this frame. On failure some rows may be
// new, but prevEnvelope is untouched because keepReferences runs for usable frames alone.
bool readEnvelope(sbrBitReader& bs, const sbrContext& sbr, sbrChannelData& c, bool balance) {
    const sbrFrequencyTables& t = sbr.tables;
    // A single fixed envelope takes the fine resolution whatever the header says. The choice is
    // stored per channel because the dequantisers need the same one.
    c.ampRes = (c.frameClass == fixFix && c.numEnvelopes == 1) ? 0 : sbr.ampRes;
    const int shift = balance ? 1 : 0;
    const sbrHuffmanTree* cb = sbr.codebooks;
    const sbrHuffmanTree& timeBook = cb[balance ? (c.ampRes ? tEnvBal30 : tEnvBal15) : (c.ampRes ? tEnv30 : tEnv15)];
    const sbrHuffmanTree& freqBook = cb[balance ? (c.ampRes ? fEnvBal30 : fEnvBal15) : (c.ampRes ? fEnv30 : fEnv15)];
    // Balance values are sent at half scale, hence one bit fewer and a left shift by one: a
    // transmitted 20 is stored as 40.
    const int startBits = (c.ampRes ? 6 : 7) - (balance ? 1 : 0);
    for (int l = 0; l < c.numEnvelopes; ++l) {
        const int n = bandsOf(t, c.freqRes[l]);
        int16_t* row = c.envelope[l];
        int32_t delta = 0;
        if (c.dfEnv[l] == 0) {
            row[0] = static_cast<int16_t>(static_cast<int32_t>(bs.getBits(startBits)) << shift);
            for (int k = 1; k < n; ++k) {
                if (!decodeHuffman(bs, freqBook, delta)) return false;
                // The running sum is held at zero or above, so 3 followed by a delta of -5 gives
                // 0, and the next delta starts from there.
                row[k] = static_cast<int16_t>(std::max(0, row[k - 1] + (delta << shift)));
            }
        } else {
            int16_t reference[64];
            // The first envelope refers to the last one of the previous usable frame, later ones
            // to their predecessor. Either may have the other resolution, so the row is mapped to
            // this envelope's bands first.
            if (l == 0)
                mapResolution(t, c.prevEnvelope, c.prevFreqRes, c.freqRes[0], reference);
            else
                mapResolution(t, c.envelope[l - 1], c.freqRes[l - 1], c.freqRes[l], reference);
            for (int k = 0; k < n; ++k) {
                if (!decodeHuffman(bs, timeBook, delta)) return false;
                // Negative sums are kept here and produce zero energy in the dequantisers.
                row[k] = static_cast<int16_t>(reference[k] + (delta << shift));
            }
        }
    }
    return true;
}

bool readNoise(sbrBitReader& bs, const sbrContext& sbr, sbrChannelData& c, bool balance) {
    const int shift = balance ? 1 : 0;
    const sbrHuffmanTree& timeBook = sbr.codebooks[balance ? tNoiseBal30 : tNoise30];
    // Frequency deltas reuse the 3.0 dB envelope books, while time deltas have books of their own.
    const sbrHuffmanTree& freqBook = sbr.codebooks[balance ? fEnvBal30 : fEnv30];
    const int n = sbr.tables.nQ;
    for (int l = 0; l < c.numNoise; ++l) {
        int32_t* row = c.noise[l];
        int32_t delta = 0;
        if (c.dfNoise[l] == 0) {
            row[0] = static_cast<int32_t>(bs.getBits(5)) << shift;
            for (int k = 1; k < n; ++k) {
                if (!decodeHuffman(bs, freqBook, delta)) return false;
                row[k] = row[k - 1] + (delta << shift);
            }
        } else {
            // The first floor builds on the previous usable frame, the second on the first floor
            // of this one.
            const int32_t* reference = l == 0 ? c.prevNoise : c.noise[0];
            for (int k = 0; k < n; ++k) {
                if (!decodeHuffman(bs, timeBook, delta)) return false;
                row[k] = reference[k] + (delta << shift);
            }
        }
    }
    return true;
}

void readSinusoids(sbrBitReader& bs, const sbrContext& sbr, sbrChannelData& c) {
    // Cleared first, so that an unset flag leaves no harmonics over from the previous frame.
    std::memset(c.addHarmonic, 0, sizeof c.addHarmonic);
    c.addHarmonicFlag = static_cast<uint8_t>(bs.get1Bit());
    if (c.addHarmonicFlag)
        for (int k = 0; k < sbr.tables.nHigh; ++k) c.addHarmonic[k] = static_cast<uint8_t>(bs.get1Bit());
}

// 64 * 2^(value / 2) for a 1.5 dB value, 64 * 2^value for 3.0 dB; values outside 0 .. 63 steps give 0.
float envelopeEnergy(int value, int ampRes, int extraExponent) {
    // The range test uses whole 3 dB steps, while the exponent below keeps the half step. A value
    // of 5 gives 64 * 2^2.5, about 362, at the fine resolution and 64 * 2^5 = 2048 at the coarse
    // one. extraExponent shifts both the range and the result.
    const int step = ampRes ? value : value >> 1;
    if (step < -extraExponent || step > 63 - extraExponent) return 0.0f;
    const double exponent = ampRes ? value : value / 2.0;
    return static_cast<float>(64.0 * std::exp2(exponent + extraExponent));
}

void dequantizeUncoupled(const sbrContext& sbr, sbrChannelData& c) {
    const sbrFrequencyTables& t = sbr.tables;
    for (int l = 0; l < c.numEnvelopes; ++l)
        for (int k = 0; k < bandsOf(t, c.freqRes[l]); ++k)
            c.envelopeEnergy[l][k] = envelopeEnergy(c.envelope[l][k], c.ampRes, 0);
    for (int l = 0; l < c.numNoise; ++l)
        for (int k = 0; k < t.nQ; ++k) {
            const int q = c.noise[l][k];
            // Out-of-range values zero both factors, whereas valid ones add up to 1.
            if (q < 0 || q > 30) {
                c.noiseQuotient[l][k][0] = c.noiseQuotient[l][k][1] = 0.0f;
                continue;
            }
            // With Q = 2^(6 - q) the pair is 1 / (1 + Q) and Q / (1 + Q). For q = 6 both are 0.5,
            // and for q = 4 they are 0.2 and 0.8.
            const float inverse = static_cast<float>(1.0 / (1.0 + std::exp2(6 - q)));
            c.noiseQuotient[l][k][0] = inverse;
            c.noiseQuotient[l][k][1] = 1.0f - inverse;
        }
}

// Coupled pair: channel 0 holds the level, channel 1 the balance (4.6.18.3.5).
void dequantizeCoupled(const sbrContext& sbr, sbrChannelData& level, sbrChannelData& bal) {
    const sbrFrequencyTables& t = sbr.tables;
    for (int l = 0; l < level.numEnvelopes; ++l)
        for (int k = 0; k < bandsOf(t, level.freqRes[l]); ++k) {
            const int x = level.ampRes ? level.envelope[l][k] : level.envelope[l][k] >> 1;
            const int p = bal.ampRes ? bal.envelope[l][k] : bal.envelope[l][k] >> 1;
            // The limits for x match the range envelopeEnergy accepts with an extra exponent of 1.
            // Both channels are zeroed together, so no half of a pair survives.
            if (x < -1 || x > 62 || p < 0 || p > 24) {
                level.envelopeEnergy[l][k] = bal.envelopeEnergy[l][k] = 0.0f;
                continue;
            }
            // The extra exponent doubles the level, which the balance then divides. At the coarse
            // resolution, level 3 gives 1024, and p = 12 gives each channel 512, the same as level
            // 3 uncoupled. p = 13 gives two thirds to channel 0 and one third to channel 1.
            const float base = envelopeEnergy(level.envelope[l][k], level.ampRes, 1);
            level.envelopeEnergy[l][k] = base * static_cast<float>(1.0 / (1.0 + std::exp2(12 - p)));
            bal.envelopeEnergy[l][k] = base * static_cast<float>(1.0 / (1.0 + std::exp2(p - 12)));
        }
    for (int l = 0; l < level.numNoise; ++l)
        for (int k = 0; k < t.nQ; ++k) {
            const int q0 = level.noise[l][k], q1 = bal.noise[l][k];
            if (q0 < 0 || q0 > 30 || q1 < 0 || q1 > 24) {
                level.noiseQuotient[l][k][0] = level.noiseQuotient[l][k][1] = 0.0f;
                bal.noiseQuotient[l][k][0] = bal.noiseQuotient[l][k][1] = 0.0f;
                continue;
            }
            // Undoes the doubling done when the balance was read.
            const int c = q1 / 2;
            const auto quotient = [&](int cc) {
                // The shared noise 2^(7 - q0) is split by the balance. At the centre, cc = 6, the
                // divisor is 2 and the result equals the uncoupled one. Channel 1 uses the
                // mirrored index 12 - c.
                return static_cast<float>(1.0 / (1.0 + std::exp2(7 - q0) / (1.0 + std::exp2(12 - 2 * cc))));
            };
            level.noiseQuotient[l][k][0] = quotient(c);
            level.noiseQuotient[l][k][1] = 1.0f - level.noiseQuotient[l][k][0];
            bal.noiseQuotient[l][k][0] = quotient(12 - c);
            bal.noiseQuotient[l][k][1] = 1.0f - bal.noiseQuotient[l][k][0];
        }
}

// Keeps the last envelope and noise floor as the next frame's time-direction references.
void keepReferences(const sbrFrequencyTables& t, sbrChannelData& c) {
    const int last = c.numEnvelopes - 1;
    std::copy(c.envelope[last], c.envelope[last] + bandsOf(t, c.freqRes[last]), c.prevEnvelope);
    c.prevFreqRes = c.freqRes[last];
    std::copy(c.noise[c.numNoise - 1], c.noise[c.numNoise - 1] + t.nQ, c.prevNoise);
}

// bs_extended_data: a sequence of extensions in 8 x size bits. Id 2 is parametric stereo (in a
// single channel element only its first one of the payload); any other id ends the sequence, its
// bits and those after it skipped. False when an extension reads more than the bits left.
bool readExtendedData(sbrBitReader& bs, sbrContext& sbr) {
    if (!bs.get1Bit()) return true;
    uint32_t size = bs.getBits(4);
    // 15 is an escape: a further byte is added, for up to 270 bytes.
    if (size == 15) size += bs.getBits(8);
    int32_t bitsLeft = static_cast<int32_t>(8 * size);
    bool psSeen = false;
    // Fewer than 8 remaining bits cannot hold another extension and are skipped after the loop.
    while (bitsLeft >= 8) {
        const uint32_t id = bs.getBits(2);
        bitsLeft -= 2;
        if (id != 2 || (psSeen && sbr.elementKind == 0)) {
            bs.skipBits(static_cast<uint32_t>(bitsLeft));
            return true;
        }
        psSeen = true;
        // Created when the first stereo extension arrives and kept across frames until
        // releaseContext.
        if (!sbr.ps) sbr.ps = ps::psInit();
        uint8_t header = 0;
        const int32_t used = ps::psData(sbr.ps, bs, bitsLeft, &header);
        // Tested before the subtraction, which would make bitsLeft negative and turn the final
        // skip into a huge unsigned count.
        if (used > bitsLeft) return false;
        if (header) sbr.psPresent = true;
        bitsLeft -= used;
    }
    bs.skipBits(static_cast<uint32_t>(bitsLeft));
    return true;
}

// Reads the header into `incoming` and the other header fields into `extra`.
struct headerExtra {
    // Kept apart from sbrHeader because that type is compared to decide on a table rebuild. A
    // change in these fields alone does not count as a changed header.
    uint8_t ampRes, limiterBands, limiterGains, interpolFreq, smoothingMode;
};

void readHeader(sbrBitReader& bs, sbrHeader& h, headerExtra& x) {
    x.ampRes = static_cast<uint8_t>(bs.get1Bit());
    h.startFreq = static_cast<uint8_t>(bs.getBits(4));
    h.stopFreq = static_cast<uint8_t>(bs.getBits(4));
    h.xoverBand = static_cast<uint8_t>(bs.getBits(3));
    bs.getBits(2);  // reserved
    // Both flags come before either optional block, so they must be read together.
    const bool extra1 = bs.get1Bit(), extra2 = bs.get1Bit();
    // A header without the optional block restores these defaults instead of keeping the previous
    // header's values.
    h.freqScale = 2;
    h.alterScale = 1;
    h.noiseBands = 2;
    if (extra1) {
        h.freqScale = static_cast<uint8_t>(bs.getBits(2));
        h.alterScale = static_cast<uint8_t>(bs.get1Bit());
        h.noiseBands = static_cast<uint8_t>(bs.getBits(2));
    }
    x.limiterBands = 2;
    x.limiterGains = 2;
    x.interpolFreq = 1;
    x.smoothingMode = 1;
    if (extra2) {
        x.limiterBands = static_cast<uint8_t>(bs.getBits(2));
        x.limiterGains = static_cast<uint8_t>(bs.getBits(2));
        x.interpolFreq = static_cast<uint8_t>(bs.get1Bit());
        x.smoothingMode = static_cast<uint8_t>(bs.get1Bit());
    }
}

// Element data after the header; false when the payload cannot be used.
bool readElementData(sbrBitReader& bs, sbrContext& sbr) {
    // Follows the bitstream order strictly: grid, delta directions, filter modes, envelopes and
    // noise, sinusoids, then extended data. The grid comes first because it sets the counts the
    // later readers loop over.
    sbrChannelData& c0 = sbr.ch[0];
    sbrChannelData& c1 = sbr.ch[1];
    if (sbr.elementKind == 0) {
        // The optional field is read to stay aligned, and its value is dropped.
        if (bs.get1Bit()) bs.getBits(4);
        if (!readGrid(bs, c0)) return false;
        readDeltaDirections(bs, c0);
        readInverseFilterModes(bs, sbr, c0);
        if (!readEnvelope(bs, sbr, c0, false) || !readNoise(bs, sbr, c0, false)) return false;
        dequantizeUncoupled(sbr, c0);
        readSinusoids(bs, sbr, c0);
    } else if (sbr.elementKind == 1) {
        if (bs.get1Bit()) bs.getBits(8);
        sbr.coupling = static_cast<uint8_t>(bs.get1Bit());
        if (sbr.coupling) {
            if (!readGrid(bs, c0)) return false;
            // A coupled pair sends one grid. It is copied before channel 1's directions are read,
            // because that step and readEnvelope work from the channel's own counts and class.
            c1.frameClass = c0.frameClass;
            c1.pointer = c0.pointer;
            c1.numEnvelopes = c0.numEnvelopes;
            c1.numNoise = c0.numNoise;
            std::copy(c0.tE, c0.tE + 6, c1.tE);
            std::copy(c0.tQ, c0.tQ + 3, c1.tQ);
            std::copy(c0.freqRes, c0.freqRes + 5, c1.freqRes);
            readDeltaDirections(bs, c0);
            readDeltaDirections(bs, c1);
            readInverseFilterModes(bs, sbr, c0);
            std::copy(c0.invfMode, c0.invfMode + 5, c1.invfMode);
            if (!readEnvelope(bs, sbr, c0, false) || !readNoise(bs, sbr, c0, false)) return false;
            if (!readEnvelope(bs, sbr, c1, true) || !readNoise(bs, sbr, c1, true)) return false;
            readSinusoids(bs, sbr, c0);
            readSinusoids(bs, sbr, c1);
            // Each output needs both the level and the balance, so this waits until both channels
            // are parsed.
            dequantizeCoupled(sbr, c0, c1);
        } else {
            // readGrid restores just the channel it was given. If the second grid fails, the first
            // channel has already taken its new grid and is put back from this copy.
            const sbrChannelData kept = c0;
            if (!readGrid(bs, c0)) return false;
            if (!readGrid(bs, c1)) {
                c0.frameClass = kept.frameClass;
                c0.numEnvelopes = kept.numEnvelopes;
                c0.numNoise = kept.numNoise;
                std::copy(kept.tE, kept.tE + 6, c0.tE);
                std::copy(kept.tQ, kept.tQ + 3, c0.tQ);
                return false;
            }
            readDeltaDirections(bs, c0);
            readDeltaDirections(bs, c1);
            readInverseFilterModes(bs, sbr, c0);
            readInverseFilterModes(bs, sbr, c1);
            // Uncoupled channels send both envelopes before both noise floors, unlike the coupled
            // case, which finishes one channel first.
            if (!readEnvelope(bs, sbr, c0, false) || !readEnvelope(bs, sbr, c1, false)) return false;
            if (!readNoise(bs, sbr, c0, false) || !readNoise(bs, sbr, c1, false)) return false;
            readSinusoids(bs, sbr, c0);
            readSinusoids(bs, sbr, c1);
            dequantizeUncoupled(sbr, c0);
            dequantizeUncoupled(sbr, c1);
        }
    } else {
        return false;  // no SBR for a low-frequency element
    }
    return readExtendedData(bs, sbr);
}

}  // namespace

// Parses one payload and reports through sbr.frameUsable whether the channel data may be used.
// Header and tables are updated before the element data, which needs them.
void readExtensionData(sbrBitReader& bs, sbrContext& sbr, uint32_t byteCount) {
    const int32_t start = bs.advanceBits();
    sbr.frameUsable = false;
    sbr.headerChanged = false;
    if (bs.getBits(4) == 14) bs.getBits(10);  // the CRC is not checked
    sbr.headerFlag = static_cast<uint8_t>(bs.get1Bit());
    // Parsed into copies, so that a header whose tables fail to build leaves the stored one
    // intact.
    sbrHeader incoming = sbr.header;
    headerExtra extra{sbr.ampRes, sbr.limiterBands, sbr.limiterGains, sbr.interpolFreq, sbr.smoothingMode};
    if (sbr.headerFlag) {
        readHeader(bs, incoming, extra);
        ++sbr.headerCount;
    }
    // Until a first header has been seen there are no band tables to parse with.
    bool usable = sbr.headerCount > 0;
    // A changed header, the first header after a reset, or a header while no tables are usable
    // rebuilds the tables. A header that fails keeps the whole previous header and leaves the
    // element without SBR until a header builds.
    const bool changed = !sbr.havePrevious || !(incoming == sbr.header);
    if (usable && sbr.headerFlag && (changed || !sbr.headerSinceReset || !sbr.tablesValid)) {
        // Built in a local and copied on success, so a failed build cannot leave partly filled
        // tables.
        sbrFrequencyTables built;
        const sbrTableResult result = buildFrequencyTables(built, sbr.sampleRateIndex, incoming);
        if (result == sbrTableResult::invalid) {
            sbr.tablesValid = false;
        } else {
            sbr.tables = built;
            sbr.previousHeader = sbr.header;
            sbr.header = incoming;
            sbr.havePrevious = true;
            sbr.tablesValid = true;
            // A patch overflow still yields tables good enough to parse with, so the element stays
            // readable while sbrOff is set.
            sbr.sbrOff = result == sbrTableResult::patchOverflow;
            // Stays false when a reset or invalid tables forced a rebuild from an identical
            // header.
            sbr.headerChanged = changed;
        }
    }
    // Holds when the header was accepted now or repeats the current one. A rejected header must
    // not change these fields either.
    if (sbr.headerFlag && sbr.tablesValid && incoming == sbr.header) {
        sbr.ampRes = extra.ampRes;
        sbr.limiterBands = extra.limiterBands;
        sbr.limiterGains = extra.limiterGains;
        sbr.interpolFreq = extra.interpolFreq;
        sbr.smoothingMode = extra.smoothingMode;
    }
    // The short circuit matters: the element readers take their band counts from the tables.
    usable = usable && sbr.tablesValid && readElementData(bs, sbr);
    // Reads past the end return zeros and can look valid, so the consumed bits are compared with
    // the payload size. The product is 64-bit, so a large byteCount cannot overflow it.
    if (static_cast<int64_t>(8) * byteCount < bs.advanceBits() - start) {
        sbr.psPresent = false;  // the parse ran past the payload
        usable = false;
    }
    if (usable) {
        // Set after a successful parse, so if the first frame with a header after a reset is
        // damaged, the next header rebuilds again.
        if (sbr.headerFlag) sbr.headerSinceReset = true;
        keepReferences(sbr.tables, sbr.ch[0]);
        if (sbr.elementKind == 1) keepReferences(sbr.tables, sbr.ch[1]);
    }
    sbr.frameUsable = usable;
}

}  // namespace sbr
}  // namespace Orvane
