// The decoder front's view of a stems file: the description its M4A reader found.
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneDecoderAAC.h"
#include "decoder/OrvaneDecoderInternals.h"

namespace Orvane {

const char* Decoder::getStemsJSONString() {
    decoderInternals* in = internals;
    if (in->rawPcm.active || !in->codec || in->format != decoderFormatAAC) return nullptr;
    const aacFile* file = static_cast<const aacFile*>(in->codec);
    return file->tracks() == 5 ? file->stemsJSONText() : nullptr;
}

}  // namespace Orvane
