// Constant tables of spectral band replication, by sampling-frequency index of the SBR output rate.
#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {

// startMin of ISO/IEC 14496-3 4.6.18.3.2.1: NINT(startMinFreq * 128 / Fs).
const uint8_t startChannelMin[12] = {7, 7, 10, 11, 12, 16, 16, 17, 24, 32, 35, 48};
// Which row of startChannelOffset (the standard's offset table for the start channel) a rate uses.
const uint8_t startChannelOffsetRow[12] = {5, 5, 4, 4, 4, 3, 2, 1, 0, 6, 6, 6};
const int8_t startChannelOffset[7][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
    {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},
    {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},
    {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33},
};
// stopMin: NINT(stopMinFreq * 128 / Fs).
const uint8_t stopChannelMin[12] = {13, 15, 20, 21, 23, 32, 32, 35, 48, 64, 70, 96};
// Cumulative sums of the sorted stopDk widths for bs_stop_freq 0 .. 13.
const int8_t stopChannelOffset[12][14] = {
    {0, 2, 4, 6, 8, 11, 14, 18, 22, 26, 31, 37, 44, 51},
    {0, 2, 4, 6, 8, 11, 14, 18, 22, 26, 31, 36, 42, 49},
    {0, 2, 4, 6, 8, 11, 14, 17, 21, 25, 29, 34, 39, 44},
    {0, 2, 4, 6, 8, 11, 14, 17, 20, 24, 28, 33, 38, 43},
    {0, 2, 4, 6, 8, 11, 14, 17, 20, 24, 28, 32, 36, 41},
    {0, 2, 4, 6, 8, 10, 12, 14, 17, 20, 23, 26, 29, 32},
    {0, 2, 4, 6, 8, 10, 12, 14, 17, 20, 23, 26, 29, 32},
    {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 20, 23, 26, 29},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, -1, -2, -3, -4, -5, -6, -6, -6, -6, -6, -6, -6, -6},
    {0, -3, -6, -9, -12, -15, -18, -20, -22, -24, -26, -28, -30, -32},
};
// Goal subband of the patch construction: NINT(2.048e6 / Fs); the rates below 16 kHz are never
// SBR output rates.
const uint8_t goalSubband[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};

}  // namespace sbr
}  // namespace Orvane
