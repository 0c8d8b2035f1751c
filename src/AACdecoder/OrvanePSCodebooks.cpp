// PS Huffman codebooks and quantised parameter values: not measured yet (every payload that needs
// a codebook is unusable).
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const sbr::sbrHuffmanTree codebooks[codebookCount] = {};
const float iidStepsNormal[15] = {};
const float iidStepsFine[31] = {};
const float iccValues[8] = {};

}  // namespace ps
}  // namespace Orvane
