// Sent 20-bin parameter bins (10-bin rows widened to 20 first) taken by each bin of the 34-bin
// layout of the 34-band configuration: {low, high}, one bin where both are equal, else the mean of
// the two indexes. Bins 0 .. 23 measured from ffmpeg's decoder by
// tools/aac-tables/derive_ps_binmap.py; bins 24 .. 33 (QMF bands 15 .. 63, not readable through it)
// take the lowest 20-bin sharing a QMF band with them, the rule bins 16 .. 23 read.
// Generated: do not edit.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const uint8_t binMap20To34[34][2] = {{0, 0}, {0, 1}, {1, 1}, {2, 2}, {2, 3}, {3, 3}, {4, 4}, {4, 4}, {5, 5}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {8, 8}, {9, 9}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {14, 14}, {15, 15}, {15, 15}, {16, 16}, {16, 16}, {17, 17}, {17, 17}, {18, 18}, {18, 18}, {18, 18}, {18, 18}, {19, 19}, {19, 19}};

}  // namespace ps
}  // namespace Orvane
