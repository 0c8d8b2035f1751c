// Hybrid filter coefficients and decorrelator delays of parametric stereo: not measured yet.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const float hybridFilter8x20[8][13][2] = {};
const float hybridFilter12x34[12][13][2] = {};
const float hybridFilter8x34[8][13][2] = {};
const float hybridFilter4x34[4][13][2] = {};
const float fractionalDelay = 0.0f;
const float linkFractionalDelay[3] = {};
const float hybridCentre20[12] = {};
const float hybridCentre34[32] = {};

}  // namespace ps
}  // namespace Orvane
