#pragma once
// Internals of parametric stereo (PS, ISO/IEC 14496-3 8.6.4), carried in the SBR extension data of
// a mono HE-AAC element: the measured constant tables shared by the parser and the stereo
// synthesis. Only the files of this folder and their tests include it.
#include <cstdint>

#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace ps {

// The PS Huffman codebooks, trees of byte pairs like the SBR ones (sbrHuffmanTree): a byte below
// 128 is the next pair, 128 or more a leaf whose value as a signed byte plus 31 is the delta (a
// leaf of 225 is the delta 0). A table missing (null pairs) makes every payload that needs it
// unusable. Defined in OrvanePSCodebooks.cpp.
enum psCodebookId : uint8_t { tIID, fIID, tIIDFine, fIIDFine, tICC, fICC, tIPD, fIPD, tOPD, fOPD, codebookCount };
extern const sbr::sbrHuffmanTree codebooks[codebookCount];

// Quantised parameter values (OrvanePSCodebooks.cpp): inter-channel intensity differences in dB
// for the indexes -7 .. 7 (normal) and -15 .. 15 (fine), stored from the most negative index, and
// the inter-channel coherence for the indexes 0 .. 7.
extern const float iidStepsNormal[15];
extern const float iidStepsFine[31];
extern const float iccValues[8];

// Hybrid analysis filters (OrvanePSHybridTables.cpp): the complex coefficients of every
// sub-subband filter of the 13-tap hybrid filter bank, re and im interleaved, tap n applied to the
// input sample n slots before the newest one. 20-band configuration: QMF band 0 into 8 (the
// two-band filters of bands 1 and 2 are the real prototype given in closed form); 34-band
// configuration: band 0 into 12, band 1 into 8, bands 2 .. 4 into 4 each.
extern const float hybridFilter8x20[8][13][2];
extern const float hybridFilter12x34[12][13][2];
extern const float hybridFilter8x34[8][13][2];
extern const float hybridFilter4x34[4][13][2];

// Decorrelator constants (OrvanePSHybridTables.cpp): the fractional delay of the first delay stage
// and of the three all-pass links, in samples; the phase of a band of centre frequency f (in QMF
// band units, band k centred at k + 0.5) is exp(-i pi q f).
extern const float fractionalDelay;
extern const float linkFractionalDelay[3];

// Centre frequencies of the hybrid sub-subbands in QMF band units, for the decorrelator's phases:
// 20-band configuration (the 8 of band 0, then the 2 of band 1 and the 2 of band 2) and 34-band
// (12, 8, 4, 4, 4). QMF band k itself is centred at k + 0.5.
extern const float hybridCentre20[12];
extern const float hybridCentre34[32];

}  // namespace ps
}  // namespace Orvane

namespace Orvane {
namespace ps {

// Parameter groups of the two configurations (OrvanePSGroupTables.cpp): the first groups are
// hybrid groups, one hybrid sub-subband row each (its row in the border entry); the others are
// QMF groups covering the bands border[k] .. border[k + 1] - 1 (border[groups] is 64). A map entry's
// low byte is the group's parameter bin; mapNegate marks a group whose phase rotation is applied
// conjugated.
constexpr uint16_t mapNegate = 0x1000;
extern const uint8_t groupBorder20[23];
extern const uint16_t groupMap20[22];
extern const uint8_t groupBorder34[51];
extern const uint16_t groupMap34[50];
// Lowest and highest sent 20-bin taken by each 34-bin (OrvanePSBinMap.cpp, generated).
extern const uint8_t binMap20To34[34][2];

// Every constant table the parser and the stereo synthesis read; tests substitute their own.
struct psTables {
    const sbr::sbrHuffmanTree* codebooks;  // codebookCount books
    const float* iidNormal;                // 15 dB values, index -7 first
    const float* iidFine;                  // 31
    const float* icc;                      // 8 coherences
    const float (*filter8x20)[13][2];
    const float (*filter12x34)[13][2];
    const float (*filter8x34)[13][2];
    const float (*filter4x34)[13][2];
    const float* fractionalDelay;      // 1
    const float* linkFractionalDelay;  // 3
    const float* centre20;             // 12
    const float* centre34;             // 32
    const uint8_t* border20;
    const uint16_t* map20;
    const uint8_t* border34;
    const uint16_t* map34;
};
extern const psTables defaultTables;

constexpr int maxEnvelopes = 5;  // four sent, one more when the last border falls short of 32
constexpr int hybridRows = 32;
constexpr int allpassBands = hybridRows + 22;  // hybrid rows, then QMF bands 0 .. 21

struct psComplex {
    float re, im;
};

// One all-pass decorrelator: the 2-sample delay and the three link lines of 3, 4 and 5 samples.
struct psAllpassState {
    psComplex delay2[2];
    psComplex link0[3];
    psComplex link1[4];
    psComplex link2[5];
};

// Mixing coefficients h11, h12, h21, h22 of one group.
struct psMixCoefficients {
    psComplex h[4];
};

struct psContext {
    const psTables* tables;

    // Header.
    uint8_t enableIid, iidMode, enableIcc, iccMode, enableExt;
    uint8_t nrIidPar, nrIccPar, nrIpdopdPar;
    uint8_t use34Bands, headerSeen;

    // Frame as parsed.
    uint8_t frameClass, numEnv, enableIpdopd, dataFresh;
    int32_t borderPosition[maxEnvelopes + 1];
    uint8_t iidDt[4], iccDt[4], ipdDt[4], opdDt[4];
    int8_t iidDelta[4][34], iccDelta[4][34], ipdDelta[4][17], opdDelta[4][17];

    // Decoded indexes per envelope, and the previous frame's last rows.
    int8_t iidIndex[maxEnvelopes][34], iccIndex[maxEnvelopes][34];
    int8_t ipdIndex[maxEnvelopes][17], opdIndex[maxEnvelopes][17];
    int8_t iidPrev[34], iccPrev[34], ipdPrev[17], opdPrev[17];

    // Phase history per bin: the indexes of the two previous envelopes as index + 1 (0: none), the
    // toggle naming the older place.
    uint8_t ipdHistory[17][2], opdHistory[17][2];
    uint8_t historyToggle;

    psMixCoefficients previousMix[50];

    // Derived at creation from the tables: mixing coefficients by [fine][iid index + 15][icc index]
    // for procedure A (real h11, h12, h21, h22) and B; the decorrelator's phases and link gains.
    float mixA[2][31][8][4];
    float mixB[2][31][8][4];
    psComplex phiQmf[64], phi20[12], phi34[32];
    psComplex linkQmf[64][3], link20[12][3], link34[32][3];

    // Transient detector per bin, and the gains of the frame per bin and slot.
    float peak[34], peakDiff[34], smooth[34];
    float gain[34][32];

    // Hybrid analysis histories (bands 0 .. 4), 12 complex inputs each.
    float hybridHistoryRe[5][12], hybridHistoryIm[5][12];
    // Hybrid sub-subbands: left (mono, then mixed) and right, 32 rows of 32 slots.
    float leftHybridRe[hybridRows][32], leftHybridIm[hybridRows][32];
    float rightHybridRe[hybridRows][32], rightHybridIm[hybridRows][32];

    // Decorrelator state: all-pass per hybrid row and QMF band below 22, positions shared.
    psAllpassState allpass[allpassBands];
    uint8_t pos3, pos4, pos5, pos2;
    psComplex delay14[14][14];  // QMF bands 22 .. 35
    uint8_t pos14;
    psComplex delay1[28];       // QMF bands 36 .. 63
};

// A zeroed context over `tables`, with the derived values computed; aborts when memory runs out.
psContext* psInit(const psTables* tables = &defaultTables);
void psFree(psContext* ps);

// Reads one PS payload of at most `bitsAvailable` bits and returns the bits read. *headerOut is 1
// when it began with a usable PS header. A payload that cannot be used (a reserved mode, a missing
// or broken codebook) keeps the header in force, carries no parameters for the frame and is skipped
// to `bitsAvailable`.
uint16_t psData(psContext* ps, sbr::sbrBitReader& bs, int32_t bitsAvailable, uint8_t* headerOut);

// Reads `count` deltas with the time (dt) or frequency book; false when the book fails.
bool huff(sbr::sbrBitReader& bs, bool dt, int count, const sbr::sbrHuffmanTree& timeTree,
          const sbr::sbrHuffmanTree& frequencyTree, int8_t* out);

// Turns the frame's deltas into indexes per envelope and settles the borders (numEnv afterwards
// counts the envelopes that the mixing walks).
void psParseData(psContext* ps);

// Stereo synthesis of one frame: left rows 0 .. 31 hold the mono QMF slots (64 bands) and rows
// 32 .. 37 the look-ahead slots (bands 0 .. 5); on return rows 0 .. 31 of left and right hold the
// two channels.
void psDecode(psContext* ps, float leftRe[38][64], float leftIm[38][64], float rightRe[38][64], float rightIm[38][64]);

}  // namespace ps
}  // namespace Orvane
