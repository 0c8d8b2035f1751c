#pragma once
// Internals of the AAC-LC decoder: the state record every stage works on, the
// bit reader, the constant tables and the stage functions. Only the files of this folder and the
// decoder front include it; nothing here includes the decoder.
#include <cstdint>

namespace Orvane {

namespace sbr {
struct sbrDecoder;
}

// Window information of one channel stream.
struct aacICSInfo {
    uint8_t groupLength[8];
    int32_t windowSequence;  // 0 ONLY_LONG, 1 LONG_START, 2 EIGHT_SHORT, 3 LONG_STOP
    int32_t windowShape;     // 0 sine, 1 KBD
    int32_t maxSfb;
    int32_t numWindowGroups;
};

// Side data of one channel stream that the signal stages need.
struct aacChannelSide {
    int32_t globalGain;
    int32_t pulsePresent, pulseCount, pulseStartSfb;
    int32_t pulseOffset[4], pulseAmp[4];
    int32_t tnsPresent;
    int32_t tnsFilters[8], tnsCoefRes[8];
    int32_t tnsLength[8][4], tnsOrder[8][4], tnsDirection[8][4];
    int8_t tnsCoef[64];  // all filters' coefficients in order, 4-bit two's complement values
};

// MSB-first reader over the bytes given; past them it supplies zero bits and counts on, so a
// caller compares `position` with `totalBits` to see whether it read too far.
struct aacBitReader {
    const uint8_t* data;
    uint32_t totalBits;
    uint32_t position;

    uint32_t peek(int n) const {  // n 1 .. 25
        const uint32_t byte = position >> 3;
        uint32_t word = 0;
        if (byte + 4 <= (totalBits >> 3)) {
            word = (uint32_t(data[byte]) << 24) | (uint32_t(data[byte + 1]) << 16) | (uint32_t(data[byte + 2]) << 8) |
                   data[byte + 3];
        } else {
            for (uint32_t i = 0; i < 4; ++i) word = (word << 8) | (byte + i < (totalBits >> 3) ? data[byte + i] : 0u);
        }
        return (word << (position & 7)) >> (32 - n);
    }
    uint32_t read(int n) {
        uint32_t v = peek(n);
        position += n;
        return v;
    }
    void skip(uint32_t n) { position += n; }
    bool overrun() const { return position > totalBits; }
};

struct aacDecoderContext {
    // Synthesis buffers, null in probe mode.
    float* overlapRows[6];  // 1024 floats each
    float* fftWork;         // 4096 floats: FFT real parts from 0, imaginary from 576; DCT-IV output from 2048
    float* transformOut;    // 2048 floats
    int16_t* pcmRows[3];    // 2048 samples each (1024 without SBR): the output pair (0, 1) and a scratch row

    int32_t coefficients[2][1024];
    int16_t scaleFactorsOfBands[2][128];
    uint8_t bandCodebooks[2][128];
    uint8_t msUsed[128];
    uint8_t fillBuffer[280];
    aacICSInfo icsInfo[2];
    aacChannelSide side[2];

    int32_t fillBytes;
    int32_t fillType;
    int32_t prevWindowShape[6];
    int32_t pnsPresent[2], intensityPresent[2];
    int32_t sampleRateIndex;
    int32_t commonWindow;
    int32_t msMaskPresent;
    int32_t noiseState;
    int32_t elementId;
    int32_t previousElementId;
    int32_t profile;
    // PCM frames a block yields, as the owner announced them: 0 as the block says (1024, 2048
    // with an SBR payload), 1024 (SBR payloads are not decoded), 2048 (every block at twice the
    // core rate; an output element without SBR data this block runs its SBR decoder on what it
    // has, plainly resampled before any header). Set before each block; reset keeps it.
    int32_t blockFrames;
    bool sbrInFrame;
    // SBR decoders of the payloads that follow channel pairs and single channels, by their order
    // in the block; created at a slot's first payload, kept across reset (which only marks them).
    sbr::sbrDecoder* sbrPair[48];
    sbr::sbrDecoder* sbrSingle[48];
};

namespace aac {

// Result of one raw data block.
struct aacBlockResult {
    uint32_t bitsRead;
    bool failed;       // the element loop stopped on an error
    bool rowProduced[2];  // PCM rows 0 and 1 written: the first CPE, or the first SCE in row 0
    bool sbrApplied;      // the output rows hold 2048 samples from an SBR decoder
};

// Decodes one raw data block of `bytes` bytes; probe skips dequantisation and synthesis.
aacBlockResult decodeRawDataBlock(aacDecoderContext& c, const uint8_t* data, int bytes, bool probe);

// Clears the histories and per-block state (keeps the buffers and the sample-rate index) and
// marks every SBR decoder for a table rebuild at its next header.
void resetContext(aacDecoderContext& c);
// Destroys the SBR decoders.
void destroySBRDecoders(aacDecoderContext& c);

// Syntax (OrvaneAACSyntax.cpp).
bool decodeICSInfo(aacBitReader& bs, aacICSInfo& info, int sampleRateIndex);
bool decodeNoiselessData(aacDecoderContext& c, aacBitReader& bs, int channel, bool probe);
int decodeOneScaleFactor(aacBitReader& bs);

// Signal stages (OrvaneAACSynthesis.cpp).
bool dequantize(aacDecoderContext& c, int channel);
int32_t dequantizeValue(int magnitude, int scaleFactor);  // Q5, magnitude 0 .. 8191, scale factor 0 .. 32767
bool stereoProcess(aacDecoderContext& c);
bool noiseSubstitution(aacDecoderContext& c, int channel);
void tnsFilter(aacDecoderContext& c, int channel);
// Overlap history `row` (the channel's index in the block); PCM into pcmRows[pcmRow].
void inverseTransform(aacDecoderContext& c, int channel, int row, int pcmRow);

// Tables (OrvaneAACTables.cpp, generated by tools/aac-tables/derive_tables.py).
extern const uint32_t scaleFactorCodes[121];
extern const uint8_t scaleFactorLengths[121];
extern const uint16_t spectrumCodes[1241];
extern const uint8_t spectrumLengths[1241];
extern const uint16_t spectrumCodebookStart[12];
extern const uint16_t* const bandOffsetsLong[12];
extern const uint16_t* const bandOffsetsShort[12];
extern const uint8_t bandTotalLong[12];
extern const uint8_t bandTotalShort[12];
extern const uint8_t tnsMaxBandsLong[12];
extern const uint8_t tnsMaxBandsShort[12];

}  // namespace aac
}  // namespace Orvane
