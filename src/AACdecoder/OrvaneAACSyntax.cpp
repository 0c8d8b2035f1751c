// AAC raw data block syntax: the element loop, ics_info, the channel
// stream with section, scale-factor, pulse, TNS and gain-control data, and the Huffman decoding
// of the spectral data.
#include <algorithm>
#include <cstring>

#include "AACdecoder/OrvaneAACInternal.h"
#include "AACdecoder/OrvaneSBRInternal.h"

namespace Orvane::aac {

namespace {

constexpr int kBlockChannels[8] = {1, 2, 0, 1, 0, 0, 0, 0};
constexpr uint32_t kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr int kSbrSlots = 48;

constexpr int kPrefixBits = 9;
constexpr int kLookBits = 10;

// Codewords of one codebook sorted by their value left-aligned in `width` bits: the codeword of a
// peek is the last entry not above it (the codes are prefix-free). For each value of the peek's
// first kPrefixBits bits, `first` and `last` bound the entries it can select, so that most
// codewords need no search at all.
struct aacHuffmanBook {
    uint32_t aligned[289];
    uint16_t symbol[289];
    uint8_t length[289];
    // Spectral codebooks: the entry's values (signed books with their offsets applied) and, for
    // the unsigned books, how many are not zero (the sign bits that follow the codeword).
    int8_t values[289][4];
    uint8_t nonzero[289];
    uint16_t first[1 << kPrefixBits];
    uint16_t last[1 << kPrefixBits];
    // Direct lookup of the next kLookBits bits, for codewords of at most kLookBits bits: the sorted
    // entry << 5 | the bits it takes, its sign bits included in the unsigned spectral books (so
    // that the next codeword's position needs one load); 0 where the codeword is longer (the
    // search above decides).
    uint16_t look[1 << kLookBits];
    bool lookHasSigns;
    int count;
    int width;
};

struct aacHuffmanBooks {
    aacHuffmanBook scaleFactor;
    aacHuffmanBook spectrum[11];

    static void build(aacHuffmanBook& book, int count, int width, const uint32_t* codes32, const uint16_t* codes16,
                      const uint8_t* lengths) {
        book.count = count;
        book.width = width;
        int order[289];
        for (int i = 0; i < count; ++i) order[i] = i;
        auto alignedOf = [&](int i) {
            const uint32_t code = codes32 ? codes32[i] : codes16[i];
            return code << (width - lengths[i]);
        };
        std::sort(order, order + count, [&](int a, int b) { return alignedOf(a) < alignedOf(b); });
        for (int i = 0; i < count; ++i) {
            book.aligned[i] = alignedOf(order[i]);
            book.symbol[i] = static_cast<uint16_t>(order[i]);
            book.length[i] = lengths[order[i]];
        }
        auto lastNotAbove = [&](uint32_t value) {
            int i = 0;
            while (i + 1 < count && book.aligned[i + 1] <= value) ++i;
            return i;
        };
        const int spare = width - kPrefixBits;
        for (uint32_t p = 0; p < (1u << kPrefixBits); ++p) {
            book.first[p] = static_cast<uint16_t>(lastNotAbove(p << spare));
            book.last[p] = static_cast<uint16_t>(lastNotAbove(((p + 1) << spare) - 1));
        }
        std::memset(book.look, 0, sizeof book.look);
        book.lookHasSigns = false;
        for (int i = 0; i < count; ++i) {
            if (book.length[i] > kLookBits) continue;
            const uint32_t top = book.aligned[i] >> (width - kLookBits);
            for (uint32_t p = top; p < top + (1u << (kLookBits - book.length[i])); ++p)
                book.look[p] = static_cast<uint16_t>(i << 5 | book.length[i]);
        }
    }

    aacHuffmanBooks() {
        build(scaleFactor, 121, 19, scaleFactorCodes, nullptr, scaleFactorLengths);
        for (int b = 0; b < 11; ++b) {
            const int start = spectrumCodebookStart[b];
            build(spectrum[b], spectrumCodebookStart[b + 1] - start, 20, nullptr, spectrumCodes + start,
                  spectrumLengths + start);
            unpack(spectrum[b], b + 1);
            for (uint16_t& look : spectrum[b].look)
                if (look) look = static_cast<uint16_t>(look + spectrum[b].nonzero[look >> 5]);
            spectrum[b].lookHasSigns = true;
        }
    }

    static void unpack(aacHuffmanBook& book, int cb) {
        const bool unsignedBook = cb >= 3 && cb != 5 && cb != 6;
        const int mod = cb <= 6 ? 9 : cb <= 8 ? 8 : cb <= 10 ? 13 : 17;
        for (int i = 0; i < book.count; ++i) {
            const int idx = book.symbol[i];
            int v[4] = {0, 0, 0, 0};
            if (cb <= 4) {
                v[0] = idx / 27;
                v[1] = (idx / 9) % 3;
                v[2] = (idx / 3) % 3;
                v[3] = idx % 3;
                if (!unsignedBook)
                    for (int& x : v) x -= 1;
            } else {
                v[0] = idx / mod;
                v[1] = idx % mod;
                if (!unsignedBook) {
                    v[0] -= 4;
                    v[1] -= 4;
                }
            }
            book.nonzero[i] = 0;
            for (int k = 0; k < 4; ++k) {
                book.values[i][k] = static_cast<int8_t>(v[k]);
                if (unsignedBook && v[k]) ++book.nonzero[i];
            }
        }
    }
};

const aacHuffmanBooks kBooks;

// The sorted entry of the codeword at the reader; moves past it.
int decodeEntry(aacBitReader& bs, const aacHuffmanBook& book) {
    const uint32_t peek = bs.peek(book.width);
    const uint32_t look = book.look[peek >> (book.width - kLookBits)];
    if (look && !book.lookHasSigns) {
        bs.skip(look & 31);
        return static_cast<int>(look >> 5);
    }
    const uint32_t prefix = peek >> (book.width - kPrefixBits);
    int lo = book.first[prefix], hi = book.last[prefix];
    while (lo < hi) {
        const int mid = (lo + hi + 1) >> 1;
        if (book.aligned[mid] <= peek) lo = mid;
        else hi = mid - 1;
    }
    bs.skip(book.length[lo]);
    return lo;
}

int decodeSymbol(aacBitReader& bs, const aacHuffmanBook& book) { return book.symbol[decodeEntry(bs, book)]; }

// Escape of codebook 11: N ones, a zero, N + 4 bits. N above 8 (values past
// 8191) is not a valid stream: -1.
int readEscape(aacBitReader& bs) {
    int n = 0;
    while (bs.read(1)) {
        if (++n > 8) return -1;
    }
    return (1 << (n + 4)) + static_cast<int>(bs.read(n + 4));
}

// The 64 bits from bit `position` on, first bit highest; at least 57 of them are the reader's (zero
// bits past its end, as its peek gives).
uint64_t bitsAt(const aacBitReader& bs, uint32_t position) {
    const uint32_t byte = position >> 3, bytes = bs.totalBits >> 3;
    uint64_t word = 0;
    if (byte + 8 <= bytes) {
        for (uint32_t i = 0; i < 8; ++i) word = (word << 8) | bs.data[byte + i];
    } else {
        for (uint32_t i = 0; i < 8; ++i) word = (word << 8) | (byte + i < bytes ? bs.data[byte + i] : 0u);
    }
    return word << (position & 7);
}

// Decodes `count` values of codebook `cb` (1 .. 11) into out; false on an invalid escape. The
// sign bits of an unsigned book's codeword (one per value not zero, in order) follow it, then
// codebook 11's escapes. The bits come from a 64-bit window that is reloaded when fewer than 25
// of its bits are left, so that a codeword in the direct lookup and its sign bits need no reload.
template <int dims, bool unsignedBook, bool escapes>
bool decodeValuesOf(aacBitReader& bs, int cb, int count, int32_t* out) {
    const aacHuffmanBook& book = kBooks.spectrum[cb - 1];
    uint32_t position = bs.position;
    uint64_t window = bitsAt(bs, position);
    int used = 0;
    for (int i = 0; i < count; i += dims) {
        if (used > 32) {
            position += static_cast<uint32_t>(used);
            window = bitsAt(bs, position);
            used = 0;
        }
        const uint32_t word = static_cast<uint32_t>((window << used) >> 39);  // the next 25 bits
        const uint32_t look = book.look[word >> (25 - kLookBits)];
        int e, taken;  // the entry, and its codeword's bits with the sign bits
        if (look) {
            e = static_cast<int>(look >> 5);
            taken = static_cast<int>(look & 31);
        } else {
            bs.position = position + static_cast<uint32_t>(used);
            e = decodeEntry(bs, book);
            taken = static_cast<int>(bs.position - position) - used + book.nonzero[e];
        }
        const int8_t* v = book.values[e];
        used += taken;
        if (!unsignedBook) {
            for (int k = 0; k < dims; ++k) out[i + k] = v[k];
            continue;
        }
        const int n = book.nonzero[e];
        // The sign bits are the last n of the `taken` (at most 16 + 4 of the 25).
        uint32_t signs = n ? ((word << (7 + taken - n)) >> (32 - n)) << (32 - n) : 0;
        int32_t w[4];
        bool negative[4];
        for (int k = 0; k < dims; ++k) {  // without branches: the signs fall as the data does
            w[k] = v[k];
            const uint32_t nonzero = w[k] != 0;
            negative[k] = (nonzero & (signs >> 31)) != 0;
            signs <<= nonzero;
        }
        if (escapes && (w[0] == 16 || w[1] == 16)) {
            bs.position = position + static_cast<uint32_t>(used);
            for (int k = 0; k < 2; ++k) {
                if (w[k] == 16) {
                    w[k] = readEscape(bs);
                    if (w[k] < 0) return false;
                }
            }
            position = bs.position;
            window = bitsAt(bs, position);
            used = 0;
        }
        for (int k = 0; k < dims; ++k) out[i + k] = negative[k] ? -w[k] : w[k];
    }
    bs.position = position + static_cast<uint32_t>(used);
    return true;
}

bool decodeValues(aacBitReader& bs, int cb, int count, int32_t* out) {
    switch (cb) {
        case 1:
        case 2: return decodeValuesOf<4, false, false>(bs, cb, count, out);
        case 3:
        case 4: return decodeValuesOf<4, true, false>(bs, cb, count, out);
        case 5:
        case 6: return decodeValuesOf<2, false, false>(bs, cb, count, out);
        case 11: return decodeValuesOf<2, true, true>(bs, cb, count, out);
        default: return decodeValuesOf<2, true, false>(bs, cb, count, out);
    }
}

bool decodeSpectrumLong(aacDecoderContext& c, aacBitReader& bs, int ch, const aacICSInfo& info) {
    const uint16_t* swb = bandOffsetsLong[c.sampleRateIndex];
    int32_t* coef = c.coefficients[ch];
    for (int b = 0; b < info.maxSfb; ++b) {
        const int start = swb[b], end = swb[b + 1];
        const int cb = c.bandCodebooks[ch][b];
        if (cb >= 1 && cb <= 11) {
            if (!decodeValues(bs, cb, end - start, coef + start)) return false;
        } else {
            std::memset(coef + start, 0, (end - start) * 4);
        }
    }
    std::memset(coef + swb[info.maxSfb], 0, (1024 - swb[info.maxSfb]) * 4);
    const aacChannelSide& s = c.side[ch];
    if (s.pulsePresent) {
        int position = swb[s.pulseStartSfb];
        for (int i = 0; i < s.pulseCount; ++i) {
            position += s.pulseOffset[i];
            if (position >= 1024) return false;
            coef[position] += coef[position] > 0 ? s.pulseAmp[i] : -s.pulseAmp[i];
        }
    }
    return true;
}

bool decodeSpectrumShort(aacDecoderContext& c, aacBitReader& bs, int ch, const aacICSInfo& info) {
    const uint16_t* swb = bandOffsetsShort[c.sampleRateIndex];
    int32_t* coef = c.coefficients[ch];
    int window = 0;
    for (int g = 0; g < info.numWindowGroups; ++g) {
        for (int b = 0; b < info.maxSfb; ++b) {
            const int start = swb[b], end = swb[b + 1];
            const int cb = c.bandCodebooks[ch][g * info.maxSfb + b];
            for (int w = 0; w < info.groupLength[g]; ++w) {
                int32_t* out = coef + (window + w) * 128 + start;
                if (cb >= 1 && cb <= 11) {
                    if (!decodeValues(bs, cb, end - start, out)) return false;
                } else {
                    std::memset(out, 0, (end - start) * 4);
                }
            }
        }
        window += info.groupLength[g];
    }
    for (int w = 0; w < 8; ++w) std::memset(coef + w * 128 + swb[info.maxSfb], 0, (128 - swb[info.maxSfb]) * 4);
    return true;
}

void skipGainControl(aacBitReader& bs, int windowSequence) {
    const int maxBand = static_cast<int>(bs.read(2));
    static constexpr int kWindows[4] = {1, 2, 8, 2};
    for (int bd = 0; bd < maxBand; ++bd) {
        for (int wd = 0; wd < kWindows[windowSequence]; ++wd) {
            const int adjust = static_cast<int>(bs.read(3));
            int locBits = 5;
            if (windowSequence == 1) locBits = wd == 0 ? 4 : 2;
            else if (windowSequence == 2) locBits = 2;
            else if (windowSequence == 3) locBits = wd == 0 ? 4 : 5;
            bs.skip(static_cast<uint32_t>(adjust * (4 + locBits)));
        }
    }
}

void skipProgramConfig(aacBitReader& bs, uint32_t blockStart) {
    bs.skip(4 + 2 + 4);
    const int front = static_cast<int>(bs.read(4)), sideCount = static_cast<int>(bs.read(4));
    const int back = static_cast<int>(bs.read(4)), lfe = static_cast<int>(bs.read(2));
    const int assoc = static_cast<int>(bs.read(3)), cc = static_cast<int>(bs.read(4));
    if (bs.read(1)) bs.skip(4);
    if (bs.read(1)) bs.skip(4);
    if (bs.read(1)) bs.skip(3);
    bs.skip(static_cast<uint32_t>((front + sideCount + back) * 5 + lfe * 4 + assoc * 4 + cc * 5));
    bs.position += (8 - ((bs.position - blockStart) & 7)) & 7;
    bs.skip(bs.read(8) * 8u);
}

}  // namespace

int decodeOneScaleFactor(aacBitReader& bs) { return decodeSymbol(bs, kBooks.scaleFactor) - 60; }

bool decodeICSInfo(aacBitReader& bs, aacICSInfo& info, int sampleRateIndex) {
    bs.skip(1);
    info.windowSequence = static_cast<int>(bs.read(2));
    info.windowShape = static_cast<int>(bs.read(1));
    if (info.windowSequence == 2) {
        info.maxSfb = static_cast<int>(bs.read(4));
        const uint32_t grouping = bs.read(7);
        info.numWindowGroups = 1;
        info.groupLength[0] = 1;
        for (int w = 1; w < 8; ++w) {
            if (grouping & (0x40u >> (w - 1))) {
                ++info.groupLength[info.numWindowGroups - 1];
            } else {
                info.groupLength[info.numWindowGroups++] = 1;
            }
        }
        return info.maxSfb <= bandTotalShort[sampleRateIndex];
    }
    info.maxSfb = static_cast<int>(bs.read(6));
    info.numWindowGroups = 1;
    info.groupLength[0] = 1;
    if (bs.read(1)) return false;  // predictor data: a Main profile tool, never in an LC stream
    return info.maxSfb <= bandTotalLong[sampleRateIndex];
}

bool decodeNoiselessData(aacDecoderContext& c, aacBitReader& bs, int ch, bool probe) {
    aacChannelSide& s = c.side[ch];
    s.globalGain = static_cast<int>(bs.read(8));
    if (!c.commonWindow) {
        if (!decodeICSInfo(bs, c.icsInfo[ch], c.sampleRateIndex)) return false;
    }
    const aacICSInfo& info = c.icsInfo[c.commonWindow ? 0 : ch];
    const bool shortWindows = info.windowSequence == 2;

    // Section data.
    const int lenBits = shortWindows ? 3 : 5;
    const int lenEscape = (1 << lenBits) - 1;
    for (int g = 0; g < info.numWindowGroups; ++g) {
        int band = 0;
        while (band < info.maxSfb) {
            if (bs.overrun()) return false;
            const int cb = static_cast<int>(bs.read(4));
            int length = 0, field;
            do {
                field = static_cast<int>(bs.read(lenBits));
                length += field;
                if (bs.overrun()) return false;
            } while (field == lenEscape);
            if (band + length > info.maxSfb) return false;
            std::memset(c.bandCodebooks[ch] + g * info.maxSfb + band, cb, static_cast<size_t>(length));
            band += length;
        }
    }

    // Scale factors, intensity positions and noise energies.
    int scaleFactor = s.globalGain, position = 0, noiseEnergy = s.globalGain - 90;
    bool firstNoise = true;
    for (int g = 0; g < info.numWindowGroups; ++g) {
        for (int b = 0; b < info.maxSfb; ++b) {
            const int i = g * info.maxSfb + b;
            const int cb = c.bandCodebooks[ch][i];
            int value = 0;
            if (cb == 14 || cb == 15) {
                position += decodeOneScaleFactor(bs);
                value = position;
            } else if (cb == 13) {
                if (firstNoise) {
                    noiseEnergy += static_cast<int>(bs.read(9)) - 256;
                    firstNoise = false;
                } else {
                    noiseEnergy += decodeOneScaleFactor(bs);
                }
                value = noiseEnergy;
            } else if (cb >= 1 && cb <= 11) {
                scaleFactor += decodeOneScaleFactor(bs);
                value = scaleFactor;
            }
            c.scaleFactorsOfBands[ch][i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
        }
    }

    // Pulse data.
    s.pulsePresent = static_cast<int>(bs.read(1));
    if (s.pulsePresent) {
        // Short windows carry no pulses in a valid stream: the data is read and not applied.
        s.pulseCount = static_cast<int>(bs.read(2)) + 1;
        s.pulseStartSfb = static_cast<int>(bs.read(6));
        if (!shortWindows && s.pulseStartSfb > bandTotalLong[c.sampleRateIndex]) return false;
        for (int i = 0; i < s.pulseCount; ++i) {
            s.pulseOffset[i] = static_cast<int>(bs.read(5));
            s.pulseAmp[i] = static_cast<int>(bs.read(4));
        }
    }

    // TNS data.
    s.tnsPresent = static_cast<int>(bs.read(1));
    if (s.tnsPresent) {
        const int windows = shortWindows ? 8 : 1;
        int stored = 0;
        for (int w = 0; w < windows; ++w) {
            s.tnsFilters[w] = static_cast<int>(bs.read(shortWindows ? 1 : 2));
            if (!s.tnsFilters[w]) continue;
            s.tnsCoefRes[w] = 3 + static_cast<int>(bs.read(1));
            for (int f = 0; f < s.tnsFilters[w]; ++f) {
                s.tnsLength[w][f] = static_cast<int>(bs.read(shortWindows ? 4 : 6));
                const int order = static_cast<int>(bs.read(shortWindows ? 3 : 5));
                s.tnsOrder[w][f] = order;
                if (!order) continue;
                s.tnsDirection[w][f] = static_cast<int>(bs.read(1));
                const int bits = s.tnsCoefRes[w] - static_cast<int>(bs.read(1));
                if (stored + order > 63) return false;
                for (int k = 0; k < order; ++k) {
                    const int raw = static_cast<int>(bs.read(bits));
                    s.tnsCoef[stored++] = static_cast<int8_t>(raw >= (1 << (bits - 1)) ? raw - (1 << bits) : raw);
                }
            }
        }
    }

    if (bs.read(1)) skipGainControl(bs, info.windowSequence);
    if (bs.overrun()) return false;

    (void)probe;
    const bool ok = shortWindows ? decodeSpectrumShort(c, bs, ch, info) : decodeSpectrumLong(c, bs, ch, info);
    return ok && !bs.overrun();
}

namespace {

// The SBR payload in the fill buffer belongs to the element before it: a single channel or a
// channel pair whose output rows it turns into 2048 samples at twice the core rate. Payloads
// after an element whose output is not kept (the scratch row, a low-frequency channel) are not
// decoded; past 48 payloads in a block they are ignored. Without a payload (`payload` false) the
// decoder runs on the data it has.
void runSBR(aacDecoderContext& c, int kind, int slot, bool payload, aacBlockResult& result) {
    sbr::sbrDecoder*& d = kind == 1 ? c.sbrPair[slot] : c.sbrSingle[slot];
    if (!d) d = sbr::createSBRDecoder(uint8_t(kind), 2 * kSampleRates[c.sampleRateIndex]);
    if (payload) {
        sbr::sbrBitReader bits;
        bits.init(c.fillBuffer, uint32_t(c.fillBytes));
        sbr::readExtensionData(bits, d->state, uint32_t(c.fillBytes));
    } else {
        d->state.headerChanged = false;  // the last payload's data again
    }
    if (kind == 1) {
        sbr::sbrDecodeStereoFrame(d, c.pcmRows[0], c.pcmRows[1]);
    } else {
        bool stereo = false;
        sbr::sbrDecodeMonoFrame(d, c.pcmRows[0], c.pcmRows[1], &stereo);
        if (stereo) result.rowProduced[1] = true;
    }
    result.sbrApplied = true;
}

void applySBR(aacDecoderContext& c, int slot, int elementRows, aacBlockResult& result) {
    const int kind = c.previousElementId;
    if (c.blockFrames == 1024 || slot >= kSbrSlots || (kind != 0 && kind != 1) || elementRows != kind) return;
    runSBR(c, kind, slot, true, result);
}

}  // namespace

void destroySBRDecoders(aacDecoderContext& c) {
    for (int i = 0; i < kSbrSlots; ++i) {
        sbr::destroySBRDecoder(c.sbrPair[i]);
        sbr::destroySBRDecoder(c.sbrSingle[i]);
        c.sbrPair[i] = c.sbrSingle[i] = nullptr;
    }
}

aacBlockResult decodeRawDataBlock(aacDecoderContext& c, const uint8_t* data, int bytes, bool probe) {
    aacBlockResult result{};
    aacBitReader bs{data, static_cast<uint32_t>(bytes) * 8u, 0};
    c.elementId = c.previousElementId = 8;
    c.profile = 1;
    c.sbrInFrame = false;
    int channelBase = 0;
    bool pairOutput = false;
    int sbrPayloads = 0;    // SBR payloads met in this block: the slot of the next one
    int elementRows = -1;   // the output rows the last channel element wrote: 0 (row 0), 1 (rows 0 and 1), -1 none
    for (;;) {
        c.previousElementId = c.elementId;
        c.commonWindow = 0;
        c.elementId = static_cast<int>(bs.read(3));
        bool ok = true;
        switch (c.elementId) {
            case 0:
            case 3: bs.skip(4); break;
            case 1:
                bs.skip(4);
                c.commonWindow = static_cast<int>(bs.read(1));
                c.msMaskPresent = 0;
                if (c.commonWindow) {
                    ok = decodeICSInfo(bs, c.icsInfo[0], c.sampleRateIndex);
                    if (!ok) break;
                    c.msMaskPresent = static_cast<int>(bs.read(2));
                    if (c.msMaskPresent == 1) {
                        const aacICSInfo& info = c.icsInfo[0];
                        for (int i = 0; i < info.numWindowGroups * info.maxSfb; ++i)
                            c.msUsed[i] = static_cast<uint8_t>(bs.read(1));
                    }
                }
                break;
            case 2: break;  // coupling is not supported: the next element follows its id
            case 4: {
                bs.skip(4);
                const bool align = bs.read(1) != 0;
                uint32_t count = bs.read(8);
                if (count == 255) count += bs.read(8);
                if (align) bs.position = (bs.position + 7) & ~7u;
                bs.skip(count * 8);
                break;
            }
            case 5: skipProgramConfig(bs, 0); break;
            case 6: {
                int count = static_cast<int>(bs.read(4));
                if (count == 15) count += static_cast<int>(bs.read(8)) - 1;
                const uint8_t first = count ? static_cast<uint8_t>(bs.read(8)) : 0;
                const uint8_t type = first >> 4;
                if (c.sbrInFrame && type != 13 && type != 14) {
                    // Fill after the block's SBR payload: the payload stays in the fill buffer.
                    bs.skip(static_cast<uint32_t>(count > 0 ? count - 1 : 0) * 8);
                    break;
                }
                if (count) c.fillBuffer[0] = first;
                for (int i = 1; i < count; ++i) c.fillBuffer[i] = static_cast<uint8_t>(bs.read(8));
                c.fillBytes = count;
                c.fillType = type;
                if (c.fillType == 13 || c.fillType == 14) {
                    c.sbrInFrame = true;
                    if (!probe && !bs.overrun()) applySBR(c, sbrPayloads, elementRows, result);
                    ++sbrPayloads;
                }
                break;
            }
            default: break;
        }
        if (!ok || bs.overrun()) {
            result.failed = true;
            break;
        }
        const int n = kBlockChannels[c.elementId];
        if (channelBase + n > 6) {
            result.failed = true;
            break;
        }
        bool failed = false;
        for (int i = 0; i < n && !failed; ++i) {
            failed = !decodeNoiselessData(c, bs, i, probe) || (!probe && !dequantize(c, i));
        }
        if (!failed && !probe && n) {
            // Noise first, so that stereo processing sees every channel's final spectrum.
            for (int i = 0; i < n && !failed; ++i) failed = !noiseSubstitution(c, i);
            if (!failed && c.elementId == 1) failed = !stereoProcess(c);
            // The output is the first channel pair, or without one the first single channel:
            // the first CPE writes PCM rows 0 and 1, a first SCE row 0 until a CPE replaces it;
            // every other channel (LFE included) goes to the scratch row.
            const bool outputPair = c.elementId == 1 && !pairOutput;
            const bool outputSingle = c.elementId == 0 && !pairOutput && !result.rowProduced[0];
            for (int i = 0; i < n && !failed; ++i) {
                tnsFilter(c, i);
                const int pcmRow = outputPair ? i : outputSingle ? 0 : 2;
                inverseTransform(c, i, channelBase + i, pcmRow);
                if (pcmRow < 2) result.rowProduced[pcmRow] = true;
            }
            pairOutput |= outputPair;
            elementRows = outputPair ? 1 : outputSingle ? 0 : -1;
        } else if (n) {
            elementRows = -1;
        }
        if (failed) {
            result.failed = true;
            break;
        }
        if (c.elementId == 7) break;
        channelBase += n;
    }
    // A stream announced at twice the core rate keeps its rate in a block whose output element
    // carried no SBR payload.
    if (!probe && c.blockFrames == 2048 && !result.sbrApplied) {
        if (pairOutput) runSBR(c, 1, 0, false, result);
        else if (result.rowProduced[0]) runSBR(c, 0, 0, false, result);
    }
    result.bitsRead = std::min(bs.position, bs.totalBits);
    return result;
}

}  // namespace Orvane::aac
