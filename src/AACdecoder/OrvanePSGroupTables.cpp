// Parameter groups of parametric stereo, as tools/aac-tables/derive_ps_groups.py measured them from
// a reference decoder's behaviour on crafted frames (the parameter bin that governs each QMF band,
// read through the left/right levels of IID patterns); `derive_ps_groups.py --check` measures them
// again (ctest ps_groups_check). QMF groups: 20-band configuration, bands 3 .. 63 in 12 groups on
// bins 8 .. 19; 34-band configuration, bands 5 .. 63 in 18 groups on bins 16 .. 33. Hybrid groups
// (the first 10 and 32 entries, the border entry the row): the rows inside their QMF band as read,
// band 0's rows below 0 Hz on the bin of their conjugate row and flagged mapNegate, the other rows
// outside their band of the 34-band configuration fitted to the reference decoders' output (see
// the tool). Also the table set the decoder uses.
// Generated: do not edit.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const uint8_t groupBorder20[23] = {
    0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 3, 4, 5, 6, 7, 8,
    9, 11, 14, 18, 23, 35, 64,
};
const uint16_t groupMap20[22] = {
    0, 1, 2, 3, 4097, 4096, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13,
    14, 15, 16, 17, 18, 19,
};
const uint8_t groupBorder34[51] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 24, 27, 30, 33,
    37, 41, 64,
};
const uint16_t groupMap34[50] = {
    0, 1, 2, 3, 4, 5, 6, 6, 7, 4098, 4097, 4096, 10, 10, 4, 5,
    6, 7, 8, 9, 10, 11, 12, 9, 14, 11, 12, 13, 14, 15, 16, 13,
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
