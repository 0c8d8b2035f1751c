// Parameter groups of parametric stereo: not measured yet (the stereo synthesis puts the mono
// signal on both channels until they are); and the table set the decoder uses.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const uint8_t groupBorder20[23] = {};
const uint16_t groupMap20[22] = {};
const uint8_t groupBorder34[51] = {};
const uint16_t groupMap34[50] = {};

const psTables defaultTables = {
    codebooks,     iidStepsNormal,  iidStepsFine, iccValues,      hybridFilter8x20, hybridFilter12x34,
    hybridFilter8x34, hybridFilter4x34, &fractionalDelay, linkFractionalDelay, hybridCentre20, hybridCentre34,
    groupBorder20, groupMap20,      groupBorder34, groupMap34,
};

}  // namespace ps
}  // namespace Orvane
