#pragma once
// Internals of the MPEG-1 Layer III decoder (ISO/IEC 11172-3): the state record every stage works
// on, the constant tables and the stage functions. Only the files of this folder include it.
#include <cstdint>
#include <cstring>

namespace Orvane {

// Side information of one granule and channel (11172-3, 2.4.1.7), one signed word per field.
struct mp3SideInfo {
    int32_t tableSelect[3];
    int32_t subblockGain[3];  // stored x8: the unit of the gain arithmetic (quarter steps x 2)
    int32_t part23Length;
    int32_t bigValues;
    int32_t globalGain;
    int32_t scalefacCompress;
    int32_t windowSwitchingFlag;
    int32_t blockType;
    int32_t mixedBlockFlag;
    int32_t region0Count;
    int32_t region1Count;
    int32_t preflag;
    int32_t scalefacScale;
    int32_t count1TableSelect;
};

struct mp3ScaleFactors {
    uint8_t s[13][3];  // short blocks [band][window]
    uint8_t l[23];     // long blocks
};

// Band extent of the last dequantised granule of one channel (used by intensity stereo).
struct mp3CriticalBands {
    int32_t lastShort[3];  // per window the last short band with a non-zero value
    int32_t kind;          // 0 long, 1 short, 2 mixed
    int32_t maxShort;      // the largest of lastShort
    int32_t lastLong;      // the last long band with a non-zero value
};

struct mp3DecodeContext {
    const int32_t* sfBandTable;  // 23 long boundaries in [0..22], 14 short ones in [24..37]
    int32_t* sampleBuffer;       // 2 x 648 words
    int32_t* overlapBuffer;      // 2 x 32 subbands x 18 words
    int32_t* imdctOutput;        // 2 x 580 words: 18 time slots x 32 subbands per channel
    int32_t* vBuffer;            // polyphase history: 2 channels x 1024 words
    uint8_t* reservoir;          // 32768 bytes of main data
    mp3CriticalBands criticalBands[2];
    mp3SideInfo sideInfo[2][2];  // [granule][channel]
    mp3ScaleFactors scaleFactors[2][2];
    int32_t prevImdctBlocks[2];
    int32_t prevBlockType[2];
    int32_t prevLongSubbands[2];
    int32_t imdctGuardBits[2];
    int32_t scfsi[2][4];
    int32_t part23Length[2][2];
    int32_t nonZeroBound[2];
    int32_t guardBits[2];
    int32_t channels;
    int32_t granules;
    int32_t mainDataBegin;
    int32_t modeExtension;  // bit 1 mid/side, bit 0 intensity (joint stereo only)
    int32_t vIndex;
    int32_t reservoirConsumed;
    int32_t reservoirFill;
    int32_t version;
    bool mono;
    bool secondHistoryBehind;  // the second channel's history misses the mono granules since the last stereo one
};

namespace mp3 {

constexpr int kReservoirBytes = 32768;
constexpr int kSampleWords = 648;   // per channel
constexpr int kOverlapWords = 576;  // per channel: 32 subbands x 18
constexpr int kImdctWords = 580;    // per channel
constexpr int kVWords = 1024;       // per channel: 16 blocks of 64

// Frame-layer tables (OrvaneMP3Tables.cpp).
extern const int32_t mp3Sizes[14][3];
extern const int32_t MP3sfBandTable[3][40];
extern const uint8_t scalefactorCompressTable[16][2];
extern const int32_t preTab[23];

// Huffman tables (OrvaneMP3Tables.cpp), ISO/IEC 11172-3 Annex B, Table 3-B.7.
struct HuffmanCodeTable {
    const uint16_t* codes;   // hcod, x-major, xlen x xlen entries
    const uint8_t* lengths;  // hlen
    int32_t xlen;            // values per dimension (2, 3, 4, 6, 8 or 16)
};
extern const HuffmanCodeTable mp3HuffmanCodes[18];  // tables 0..15 (4 and 14 empty), then 16 and 24
extern const int32_t mp3HuffmanTableInformation[32][2];  // (linbits, table kind)
extern const uint8_t quadTable[80];

// Dequantisation tables.
extern const int32_t pow14[4];
extern const int32_t pow43_14[4][16];
extern const int32_t pow43[48];
extern const int32_t pow2exp[8];
extern const int32_t pow2frac[8];
extern const int32_t IntensityScaleFactorMPEG1[2][9];
extern const int32_t IntensityScaleFactorMidSide[2][2];

// Synthesis tables.
extern const int32_t cos72Q31[37];    // cos(n x pi / 72), n = 0..36, Q31
extern const int32_t cos64Q31[33];    // cos(n x pi / 64), n = 0..32, Q31
extern const int32_t aliasCs[8];      // 11172-3 Table 3-B.9, Q31
extern const int32_t aliasCa[8];
extern const int32_t synthWindow[257];  // D[0..256] of Table 3-B.3 in units of 2^-16

// Stage functions. Results as documented where they are defined.
int MP3UnpackFrameHeader(mp3DecodeContext& c, const uint8_t* frame);
int MP3UnpackSideInfo(mp3DecodeContext& c, const uint8_t* data);
int MP3UnpackScaleFactors(mp3DecodeContext& c, const uint8_t* data, int* bitOffset, int bitsAvailable, int granule,
                          int channel);
int MP3DecodeHuffman(mp3DecodeContext& c, const uint8_t* data, int* bitOffset, int bitsAvailable, int granule,
                     int channel);
void MP3Dequantize(mp3DecodeContext& c, int granule);
void MP3IMDCT(mp3DecodeContext& c, int granule, int channel);
void MP3Subband(mp3DecodeContext& c, int16_t* pcmOut);

// Build the lookup and synthesis tables derived from the constant ones (once per process; the
// decoder's constructor calls them so that decodeFrame never does the work).
void prepareHuffmanTables();
void prepareDequantTables();
void prepareSynthesisTables();

// Helpers shared by the stages.
int fastDequantBlock(const int32_t* source, int32_t* destination, int count, int gain);
inline int headroom(uint32_t orOfMagnitudes) {
    return orOfMagnitudes == 0 ? 31 : __builtin_clz(orOfMagnitudes) - 1;
}

// MSB-first bit reader over a byte range; past its end it yields zero bits. Within the range it
// reads from a 64-bit cache loaded at a byte boundary, so most peeks are two shifts.
class BitReader {
public:
    BitReader(const uint8_t* data, int bitOffset, int bitsAvailable)
        : data_(data), pos_(bitOffset), end_(bitOffset + (bitsAvailable > 0 ? bitsAvailable : 0)) {}
    uint32_t read(int n) {  // n = 0..24
        uint32_t v = peek(n);
        pos_ += n;
        return v;
    }
    uint32_t peek(int n) const {
        if (n == 0) return 0;
        unsigned offset = static_cast<unsigned>(pos_ - cachePos_);
        if (offset + static_cast<unsigned>(n) > 64) {
            const int byte = pos_ >> 3;
            if (8 * byte + 64 > end_) return peekNearEnd(n);
            uint64_t word;
            std::memcpy(&word, data_ + byte, 8);
            cache_ = __builtin_bswap64(word);
            cachePos_ = 8 * byte;
            offset = static_cast<unsigned>(pos_ & 7);
        }
        return static_cast<uint32_t>((cache_ << offset) >> (64 - n));
    }
    void skip(int n) { pos_ += n; }
    int position() const { return pos_; }
    int remaining() const { return end_ - pos_; }

private:
    uint32_t peekNearEnd(int n) const {
        uint32_t w = 0;
        int byte = pos_ >> 3;
        int lastByte = (end_ + 7) >> 3;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | (byte + i < lastByte ? data_[byte + i] : 0u);
        w <<= (pos_ & 7);
        uint32_t v = w >> (32 - n);
        int over = pos_ + n - end_;  // bits past the end read as zero
        if (over > 0) v = over >= n ? 0 : (v >> over) << over;
        return v;
    }

    const uint8_t* data_;
    int pos_;
    int end_;
    // The 64 bits from cachePos_ on; the start value makes the first peek load.
    mutable uint64_t cache_ = 0;
    mutable int cachePos_ = -(1 << 24);
};

}  // namespace mp3
}  // namespace Orvane
