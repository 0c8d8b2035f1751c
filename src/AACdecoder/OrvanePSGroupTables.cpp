// Parameter groups of parametric stereo, as tools/aac-tables/derive_ps_groups.py measured them from
// a reference decoder's behaviour on crafted frames (the parameter bin that governs each QMF band,
// read through the left/right levels of IID patterns); `derive_ps_groups.py --check` measures them
// again (ctest ps_groups_check). The QMF groups are measured: 20-band configuration, bands 3 .. 63
// in 12 groups on bins 8 .. 19; 34-band configuration, bands 5 .. 63 in 18 groups on bins 16 .. 33.
// The hybrid groups (the first 10 and 32 entries) wait for the order of the hybrid sub-subband rows;
// until they are there the end entries stay 0 (not measured) and the stereo synthesis puts the
// mono signal on both channels. Also the table set the decoder uses.
// Generated: do not edit.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const uint8_t groupBorder20[23] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 5, 6, 7, 8,
    9, 11, 14, 18, 23, 35, 0,
};
const uint16_t groupMap20[22] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 9, 10, 11, 12, 13,
    14, 15, 16, 17, 18, 19,
};
const uint8_t groupBorder34[51] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 24, 27, 30, 33,
    37, 41, 0,
};
const uint16_t groupMap34[50] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33,
};

const psTables defaultTables = {
    codebooks,     iidStepsNormal,  iidStepsFine, iccValues,      hybridFilter8x20, hybridFilter12x34,
    hybridFilter8x34, hybridFilter4x34, &fractionalDelay, linkFractionalDelay, hybridCentre20, hybridCentre34,
    groupBorder20, groupMap20,      groupBorder34, groupMap34,
};

}  // namespace ps
}  // namespace Orvane
