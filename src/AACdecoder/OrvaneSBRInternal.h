#pragma once
// Internals of spectral band replication (SBR, ISO/IEC 14496-3 4.6.18): the payload bit reader,
// the header and frequency band tables, the per-channel grid, envelope and noise data, and the
// parse of one SBR extension payload. Only the files of this folder and their tests include it.
#include <cstdint>

namespace Orvane {
namespace ps {
struct psContext;
}
namespace sbr {

// Big-endian reader over one payload: a cache word and a look-ahead word, so a read of up to 31
// bits touches at most two words and one 4-byte load. Past the payload it yields zero bits and
// keeps counting; no byte beyond the payload is loaded.
struct sbrBitReader {
    const uint8_t* bufferStart = nullptr;
    uint32_t byteCount = 0;
    uint32_t loaded = 0;  // payload offset of the next word to load (past the end: zeros)
    uint32_t cacheWord = 0;
    uint32_t nextWord = 0;
    uint32_t bitsInCache = 0;

    void init(const uint8_t* data, uint32_t bytes);  // null or empty: a payload of zero bits
    uint32_t getBits(uint32_t n);  // n 1 .. 31
    uint32_t get1Bit() {
        if (bitsInCache == 0) return getBits(1);
        --bitsInCache;
        return (cacheWord >> bitsInCache) & 1u;
    }
    int32_t advanceBits() const {  // bits consumed since init
        return static_cast<int32_t>(loaded * 8) - static_cast<int32_t>(bitsInCache) - 32;
    }
    void skipBits(uint32_t n) {
        while (n > 24) { getBits(24); n -= 24; }
        if (n) getBits(n);
    }

private:
    uint32_t loadWord();
};

// The header fields that shape the frequency tables.
struct sbrHeader {
    uint8_t startFreq = 5, stopFreq = 0, freqScale = 2, alterScale = 1, xoverBand = 0, noiseBands = 2;
    bool operator==(const sbrHeader&) const = default;
};

// Frequency band tables of one header (ISO/IEC 14496-3 4.6.18.3.2 and 4.6.18.6.3). Bands are QMF
// channel indexes; the limiter borders are relative to kx.
struct sbrFrequencyTables {
    int32_t k0, k2, kx, M;
    int32_t nMaster, nHigh, nLow, nQ;
    uint8_t fMaster[65];
    uint8_t fHigh[65];
    uint8_t fLow[34];
    uint8_t fNoise[6];
    uint8_t noiseBandMap[64];
    int32_t numPatches;
    uint8_t patchNumSubbands[6];
    uint8_t patchStartSubband[6];
    int32_t nLim[4];      // by bs_limiter_bands
    uint8_t fLim[4][40];  // nLim + 1 borders each
};

enum class sbrTableResult : uint8_t {
    ok,
    invalid,        // the header breaks a limit of the standard; nothing usable was built
    patchOverflow,  // tables built, but the patch construction needs more than 5 patches
};

// Builds every table of `header` at the SBR output rate `rateIndex` (0 .. 8). On a result other
// than ok the contents of `t` are unspecified.
[[nodiscard]] sbrTableResult buildFrequencyTables(sbrFrequencyTables& t, int rateIndex, const sbrHeader& header);

// One SBR Huffman codebook as a tree of pairs: from pair 0 each bit picks one byte; a byte below
// 128 is the next pair, 128 or more a leaf whose value as a signed byte plus 64 is the delta.
struct sbrHuffmanTree {
    const uint8_t (*pairs)[2];
    uint32_t count;
};

enum sbrCodebookId : uint8_t {
    tEnv15, fEnv15, tEnvBal15, fEnvBal15, tEnv30, fEnv30, tEnvBal30, fEnvBal30, tNoise30, tNoiseBal30, codebookCount
};

// The codebooks in use: a table missing (null pairs) makes every payload that needs it unusable.
extern const sbrHuffmanTree defaultCodebooks[codebookCount];

// Reads one codeword; false when the tree is missing or broken. A leaf's value is its byte as a
// signed byte plus `leafOffset` (64 for the SBR books).
bool decodeHuffman(sbrBitReader& bs, const sbrHuffmanTree& tree, int32_t& delta, int32_t leafOffset = 64);

enum sbrFrameClass : uint8_t { fixFix = 0, fixVar = 1, varFix = 2, varVar = 3 };

struct sbrChannelData {
    uint8_t frameClass;
    uint8_t pointer;
    uint8_t numEnvelopes;  // L_E 1 .. 5
    uint8_t numNoise;      // L_Q 1 .. 2
    uint8_t tE[6];         // envelope borders in QMF slots (twice the time slots)
    uint8_t tQ[3];
    uint8_t freqRes[5];
    uint8_t dfEnv[5];
    uint8_t dfNoise[2];
    uint8_t invfMode[5];
    uint8_t ampRes;  // effective: 0 for one FIXFIX envelope
    uint8_t addHarmonicFlag;
    uint8_t addHarmonic[64];
    int16_t envelope[5][64];
    int32_t noise[2][64];
    float envelopeEnergy[5][64];
    float noiseQuotient[2][64][2];  // 1 / (1 + Q), Q / (1 + Q)
    int16_t prevEnvelope[64];       // last envelope of the previous decoded frame
    uint8_t prevFreqRes;
    int32_t prevNoise[64];          // last noise floor of the previous decoded frame
    float bwArray[8];               // chirp factor per noise band, kept from frame to frame
    uint8_t prevInvfMode[8];
    // High-frequency adjustment state, kept across frames.
    int32_t transientCarry;       // -1, or 0 when the previous frame's transient envelope was its last
    uint8_t prevAddHarmonicFlag;  // bs_add_harmonic_flag and flags of the previous decoded frame
    uint8_t prevAddHarmonic[64];
    int32_t noisePosition;        // 0 .. 511
    int32_t sinePhase;            // 0 .. 3
};

// SBR state of one SBR-carrying AAC element.
struct sbrContext {
    sbrHeader header;
    sbrHeader previousHeader;
    bool havePrevious;  // false until a header has been accepted
    uint8_t ampRes, limiterBands, limiterGains, interpolFreq, smoothingMode, headerFlag;
    int32_t headerCount;
    bool headerChanged;
    bool headerSinceReset;
    bool tablesValid;  // a header has built usable tables: SBR may run
    bool sbrOff;       // the tables in force cannot be used (patch overflow): pass-through until a rebuild
    bool psPresent;
    bool frameUsable;  // the last payload parsed completely
    uint8_t elementKind;  // 0 SCE, 1 CPE, 3 LFE
    int32_t sampleRateIndex;
    uint8_t coupling;
    const sbrHuffmanTree* codebooks;
    sbrFrequencyTables tables;
    sbrChannelData ch[2];
    ps::psContext* ps = nullptr;  // parametric stereo, created by the first PS payload
};

// Creation defaults for an element of `elementKind` at SBR output rate `rateIndex`.
void initContext(sbrContext& sbr, uint8_t elementKind, int rateIndex);

// Frees what the payloads made the context create (the parametric-stereo state).
void releaseContext(sbrContext& sbr);

// After a seek: the next header rebuilds the tables even when it repeats the last one.
void resetContext(sbrContext& sbr);

// Reads one SBR extension payload of `byteCount` bytes; the reader stands at its 4-bit type.
void readExtensionData(sbrBitReader& bs, sbrContext& sbr, uint32_t byteCount);

// QMF slots of one channel for high-frequency generation: position m holds X_Low(., m), m = 0 .. 39
// (eight history slots, then the frame's 32); bands kx .. kx + M - 1 are written.
struct sbrQmfSlots {
    float re[40][64];
    float im[40][64];
};

// Chirp factors of one channel from its inverse-filtering modes (4.6.18.6.2); updates bwArray and
// the previous modes.
void chirpFactors(const sbrFrequencyTables& t, sbrChannelData& c);

// HF generation (4.6.18.6.2): the patches copy low bands up through a second-order inverse
// filter of chirp factor bw, into the slots t_E[0] + 2 .. t_E[L_E] + 1.
void generateHighBand(const sbrFrequencyTables& t, const sbrChannelData& c, sbrQmfSlots& x);

// HF adjustment (4.6.18.7): gives the generated slots t_E[0] + 2 .. t_E[L_E] + 1 of channel `ch`
// the transmitted envelope, with limited and boosted gains, noise floor and sinusoids. `noiseTable`
// holds 512 complex values (re, im interleaved); the channel's noise position and sine phase run on.
// Gains are applied per slot without time smoothing; square roots use a bit approximation.
void adjustHighBand(const sbrContext& sbr, sbrChannelData& c, sbrQmfSlots& x, const float* noiseTable);

// The envelope that starts at the frame's transient (l_A), -1 when there is none.
int transientEnvelope(const sbrChannelData& c);

// The noise table of the adjustment: 512 complex values, re and im interleaved
// (OrvaneSBRNoiseTable.cpp).
extern const float noiseTable[1024];

// The approximate square root of the adjustment: the float's bits halved plus a bias.
float approximateSqrt(float v);

// The complex QMF banks (4.6.18.4): a 32-band analysis of the core signal and a 64-band synthesis
// at twice its rate, on a 640-coefficient prototype window c[0 .. 639] that the caller supplies.
// Samples are 16-bit integer values in float (unnormalised); synthesis output is truncated toward
// zero and saturated. Histories start at zero (a value-initialised record is a new bank).
struct sbrQmfAnalysis {
    // The standard's 320-sample input buffer, newest sample first, is x[position ..
    // position + 319]: a ring of 320 kept twice, so that the buffer is one contiguous run.
    float x[640];
    int position;  // 0, 288, 256, .. 32, 0: stepped down by 32 before each slot
};
struct sbrQmfSynthesis {
    // The standard's v(n), newest block first, is v[(position + n) mod 1280].
    float v[1280];
    int position;  // 0, 1152, 1024, .. 128, 0: stepped down by 128 before each slot
};
// One slot: 32 input samples in, 32 complex bands out.
void qmfAnalysisSlot(sbrQmfAnalysis& bank, const float* window, const int16_t* input, float* re, float* im);
// One slot: 64 complex bands in, 64 output samples.
void qmfSynthesisSlot(sbrQmfSynthesis& bank, const float* window, const float* re, const float* im, int16_t* output);

// The prototype window of the QMF banks (OrvaneSBRQmfWindow.cpp).
extern const float qmfWindow[640];

// Output matrix of one channel for a frame: 32 QMF slots of 64 bands, and with parametric stereo
// six look-ahead slots after them.
struct sbrQmfMatrix {
    float re[38][64];
    float im[38][64];
};

// The SBR decoder of one AAC element (OrvaneSBRDecoder.cpp): the payload state, the QMF banks, the
// 40 QMF slots of each channel (eight slots of history, then the frame's 32) and the output
// matrices. Every buffer is allocated and zeroed at creation; a frame allocates nothing.
struct sbrDecoder {
    sbrContext state;
    sbrQmfAnalysis* analysis[2];    // the second for a channel pair only
    sbrQmfSynthesis* synthesis[2];  // the second for a pair, or the right channel of parametric stereo
    sbrQmfSlots* slots[2];          // the second for a channel pair only
    sbrQmfMatrix* matrix[2];        // left (or both channels in turn) and the right channel of parametric stereo
    int32_t prevKx, prevM;          // kx and M of the previous decoded frame
};

// A decoder for an element of `elementKind` (0 SCE, 1 CPE) at SBR output rate `outputSampleRate`
// (twice the core rate). Never null: out of memory ends the process.
sbrDecoder* createSBRDecoder(uint8_t elementKind, uint32_t outputSampleRate);
// After a seek: the next header rebuilds the tables; buffers and histories are kept.
void resetSBRDecoder(sbrDecoder* decoder);
// Frees everything; null is ignored.
void destroySBRDecoder(sbrDecoder* decoder);

// One frame of a single channel element, after readExtensionData on its payload: channel0 holds
// 1024 core samples and receives 2048 output samples. With parametric stereo channel1 receives the
// right channel and *stereoOut is set; otherwise channel1 is untouched and *stereoOut is false.
// False when SBR runs but the channel has no envelope; the output is written either way.
bool sbrDecodeMonoFrame(sbrDecoder* decoder, int16_t* channel0, int16_t* channel1, bool* stereoOut);
// The same for a channel pair element, both channels 1024 in, 2048 out, in place.
bool sbrDecodeStereoFrame(sbrDecoder* decoder, int16_t* left, int16_t* right);

// Constant tables (OrvaneSBRTables.cpp).
extern const uint8_t startChannelMin[12];
extern const uint8_t startChannelOffsetRow[12];
extern const int8_t startChannelOffset[7][16];
extern const uint8_t stopChannelMin[12];
extern const int8_t stopChannelOffset[12][14];
extern const uint8_t goalSubband[12];

}  // namespace sbr
}  // namespace Orvane
