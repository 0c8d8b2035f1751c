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
// the inter-channel coherence for the indexes 0 .. 7. All zero means not measured yet.
extern const float iidStepsNormal[15];
extern const float iidStepsFine[31];
extern const float iccValues[8];

// Hybrid analysis filters (OrvanePSHybridTables.cpp): the complex coefficients of every
// sub-subband filter of the 13-tap hybrid filter bank, re and im interleaved, tap n applied to the
// input sample n slots before the newest one. 20-band configuration: QMF band 0 into 8 (the
// two-band filters of bands 1 and 2 are the real prototype given in closed form); 34-band
// configuration: band 0 into 12, band 1 into 8, bands 2 .. 4 into 4 each. All zero means not
// measured yet.
extern const float hybridFilter8x20[8][13][2];
extern const float hybridFilter12x34[12][13][2];
extern const float hybridFilter8x34[8][13][2];
extern const float hybridFilter4x34[4][13][2];

// Decorrelator constants (OrvanePSHybridTables.cpp): the fractional delay of the first delay stage
// and of the three all-pass links, in samples; the phase of a band of centre frequency f (in QMF
// band units, band k centred at k + 0.5) is exp(-i pi q f). All zero means not measured yet.
extern const float fractionalDelay;
extern const float linkFractionalDelay[3];

// Centre frequencies of the hybrid sub-subbands in QMF band units, for the decorrelator's phases:
// 20-band configuration (the 8 of band 0, then the 2 of band 1 and the 2 of band 2) and 34-band
// (12, 8, 4, 4, 4). QMF band k itself is centred at k + 0.5.
extern const float hybridCentre20[12];
extern const float hybridCentre34[32];

}  // namespace ps
}  // namespace Orvane
