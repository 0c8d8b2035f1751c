// The decoder front's view of a stems file: the description its container reader found.
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneDecoderInternals.h"

namespace Orvane {

const char* Decoder::getStemsJSONString() {
    decoderInternals* in = internals;
    if (in->rawPcm.active || !in->codec) return nullptr;
    return in->codec->stemsDescription();
}

}  // namespace Orvane
