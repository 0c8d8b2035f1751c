// aacDecoder: ADTS synchronisation, the raw data block call and the stereo output.
#include "decoder/OrvaneAACDecoder.h"

#include <cstring>
#include <new>

#include "AACdecoder/OrvaneAACInternal.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {

// ADTS header: sync 0xFFF with layer 0, a frequency index up to 11, one raw
// data block, and a frame length not below the header. Returns the header length or 0.
int adtsHeaderLength(const unsigned char* p, int& frameLength) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
    if (((p[2] >> 2) & 15) > 11 || (p[6] & 3) != 0) return 0;
    const int header = (p[1] & 1) ? 7 : 9;
    frameLength = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    return frameLength >= header ? header : 0;
}

}  // namespace

aacDecoder::aacDecoder(bool probeOnly) : probeOnly_(probeOnly) {
    context_ = static_cast<aacDecoderContext*>(allocOrDie(sizeof(aacDecoderContext)));
    std::memset(context_, 0, sizeof(aacDecoderContext));
    if (!probeOnly) {
        for (float*& row : context_->overlapRows) row = static_cast<float*>(allocOrDie(1024 * sizeof(float)));
        context_->fftWork = static_cast<float*>(allocOrDie(4096 * sizeof(float)));
        context_->transformOut = static_cast<float*>(allocOrDie(2048 * sizeof(float)));
        for (int16_t*& row : context_->pcmRows) row = static_cast<int16_t*>(allocOrDie(2048 * sizeof(int16_t)));
    }
    decodedSinceReset_ = true;
    reset();
}

aacDecoder::~aacDecoder() {
    aac::destroySBRDecoders(*context_);
    for (float* row : context_->overlapRows) alignedFree(row);
    alignedFree(context_->fftWork);
    alignedFree(context_->transformOut);
    for (int16_t* row : context_->pcmRows) alignedFree(row);
    alignedFree(context_);
}

void aacDecoder::reset() {
    if (!decodedSinceReset_) return;
    decodedSinceReset_ = false;
    context_->sampleRateIndex = sampleRateIndex;
    aac::resetContext(*context_);
}

int aacDecoder::decodeFrame(int* syncOffset, unsigned char** cursor, int bytes, short* pcmOut) {
    if (bytes < 4) return musicFlowNeedMoreBytes;
    unsigned char* data = *cursor;
    int blockBytes = bytes;
    unsigned char* next = nullptr;
    if (syncOffset) {
        int offset = 0, frameLength = 0, header = 0;
        for (; offset + 7 <= bytes; ++offset) {
            header = adtsHeaderLength(data + offset, frameLength);
            if (header) break;
        }
        if (!header) return musicFlowBadData;
        *syncOffset = offset;
        if (frameLength > bytes - offset) return musicFlowNeedMoreBytes;
        sampleRateIndex = (data[offset + 2] >> 2) & 15;
        next = data + offset + frameLength;
        data += offset + header;
        blockBytes = frameLength - header;
    }
    if (sampleRateIndex < 0 || sampleRateIndex > 11) return musicFlowBadData;
    if (next) *cursor = next;
    decodedSinceReset_ = true;
    aacDecoderContext& c = *context_;
    c.sampleRateIndex = sampleRateIndex;
    c.blockFrames = framesPerBlock == 1024 || framesPerBlock == 2048 ? framesPerBlock : 0;
    const bool probe = pcmOut == nullptr || probeOnly_;
    const aac::aacBlockResult r = aac::decodeRawDataBlock(c, data, blockBytes, probe);
    if (!syncOffset) *cursor = data + (r.bitsRead >> 3);
    if (probe) {
        if (c.sbrInFrame) {
            sbrSeen = true;
            return musicFlowFrameDecoded;
        }
        return r.failed ? musicFlowBadData : musicFlowFrameDecoded;
    }
    // A block with an SBR payload yields 2048 frames at twice the core rate, unless the owner
    // announced the stream otherwise.
    const int frames = c.blockFrames ? c.blockFrames : c.sbrInFrame ? 2048 : 1024;
    if (!r.rowProduced[0] && !r.rowProduced[1]) {
        if (r.failed) return musicFlowBadData;
        std::memset(pcmOut, 0, size_t(frames) * 2 * sizeof(short));  // a block without channels is silence
        return musicFlowFrameDecoded;
    }
    const int16_t* left = r.rowProduced[0] ? c.pcmRows[0] : c.pcmRows[1];
    const int16_t* right = r.rowProduced[1] ? c.pcmRows[1] : left;
    // Only the core's 1024 samples are fresh when the SBR decoder did not run on the output
    // element: the rest of the block is silence.
    const int fresh = r.sbrApplied ? frames : 1024;
    for (int n = 0; n < fresh; ++n) {
        pcmOut[2 * n] = left[n];
        pcmOut[2 * n + 1] = right[n];
    }
    std::memset(pcmOut + 2 * fresh, 0, size_t(frames - fresh) * 2 * sizeof(short));
    return musicFlowFrameDecoded;
}

}  // namespace Orvane
