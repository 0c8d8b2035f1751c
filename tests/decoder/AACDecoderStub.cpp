// A stand-in AAC frame decoder for the container reader's tests until the frame decoder is built:
// a probe reports no SBR; decoding fills the frame with a value made from the frame's address,
// so that a test can tell which frame was decoded, and counts the calls.
#include "tests/decoder/AACDecoderStub.h"

#include "decoder/OrvaneAACDecoder.h"

namespace aacstub {
std::vector<const unsigned char*> decoded;
bool failAll = false;
}  // namespace aacstub

namespace Orvane {

aacDecoder::aacDecoder(bool probeOnly) : probeOnly_(probeOnly) {}
aacDecoder::~aacDecoder() = default;

int aacDecoder::decodeFrame(int* syncOffset, unsigned char** cursor, int bytes, short* pcmOut) {
    if (bytes < 4) return musicFlowNeedMoreBytes;
    if (syncOffset) return musicFlowBadData;
    if (!pcmOut) return aacstub::failAll ? musicFlowBadData : musicFlowFrameDecoded;
    if (probeOnly_) return musicFlowBadData;  // a probe has no output buffers
    aacstub::decoded.push_back(*cursor);
    if (aacstub::failAll) return musicFlowBadData;
    const short v = short(reinterpret_cast<uintptr_t>(*cursor) & 0x7FFF);
    for (int i = 0; i < 1024 * 2; ++i) pcmOut[i] = short(v + (i >> 1));
    *cursor += bytes;
    return musicFlowFrameDecoded;
}

void aacDecoder::reset() { decodedSinceReset_ = context_ != nullptr; }

}  // namespace Orvane
