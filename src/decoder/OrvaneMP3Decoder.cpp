// mp3Decoder: frame synchronisation, the main-data reservoir and the granule loop.
#include "decoder/OrvaneMP3Decoder.h"

#include <cstdlib>
#include <cstring>

#include "MP3decoder/OrvaneMP3Internal.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {

constexpr int kHistoryBytes = mp3::kVWords * 2 * 4;

// A frame start: FF FB or FF FA (MPEG-1 Layer III), sample-rate index != 3, bitrate index 1..14.
bool isFrameStart(const unsigned char* p) {
    if (p[0] != 0xFF || (p[1] != 0xFB && p[1] != 0xFA)) return false;
    const int bitrateIndex = p[2] >> 4;
    return ((p[2] >> 2) & 3) != 3 && bitrateIndex != 0 && bitrateIndex != 15;
}

int frameSize(const unsigned char* header) {
    return mp3::mp3Sizes[(header[2] >> 4) - 1][(header[2] >> 2) & 3] + ((header[2] >> 1) & 1);
}

// A header found after skipped bytes may be payload of another stream kind (MPEG-2, Layer II,
// free format) that happens to look like a frame start: when the next frame's header lies within
// the bytes, it must be a frame start of the same sample rate.
bool nextHeaderAgrees(const unsigned char* input, int start, int bytes) {
    const int next = start + frameSize(input + start);
    if (next > bytes - 4) return true;
    return isFrameStart(input + next) && ((input[next + 2] ^ input[start + 2]) & 0x0C) == 0;
}

}  // namespace

static_assert(sizeof(mp3DecodeContext) <= sizeof(mp3Decoder::ContextStorage), "decoder context outgrew its storage");
static_assert(alignof(mp3DecodeContext) <= alignof(mp3Decoder::ContextStorage));

mp3DecodeContext& mp3Decoder::context() { return *reinterpret_cast<mp3DecodeContext*>(storage_.bytes); }

mp3Decoder::mp3Decoder() {
    mp3DecodeContext& c = context();
    std::memset(&c, 0, sizeof(c));
    c.sampleBuffer = static_cast<int32_t*>(allocOrDie(mp3::kSampleWords * 2 * 4));
    c.vBuffer = static_cast<int32_t*>(allocOrDie(kHistoryBytes));
    c.overlapBuffer = static_cast<int32_t*>(allocOrDie(mp3::kOverlapWords * 2 * 4));
    c.imdctOutput = static_cast<int32_t*>(allocOrDie(mp3::kImdctWords * 2 * 4));
    c.reservoir = static_cast<uint8_t*>(allocOrDie(mp3::kReservoirBytes));
    mp3::prepareHuffmanTables();
    mp3::prepareDequantTables();
    mp3::prepareSynthesisTables();
    decodedSinceReset_ = true;
    reset();
}

mp3Decoder::~mp3Decoder() {
    mp3DecodeContext& c = context();
    alignedFree(c.sampleBuffer);
    alignedFree(c.vBuffer);
    alignedFree(c.overlapBuffer);
    alignedFree(c.imdctOutput);
    alignedFree(c.reservoir);
}

void mp3Decoder::reset() {
    if (!decodedSinceReset_) return;
    decodedSinceReset_ = false;
    mp3DecodeContext& c = context();
    std::memset(c.vBuffer, 0, kHistoryBytes);
    std::memset(c.overlapBuffer, 0, mp3::kOverlapWords * 2 * 4);
    std::memset(c.imdctOutput, 0, mp3::kImdctWords * 2 * 4);
    int32_t* sampleBuffer = c.sampleBuffer;
    int32_t* overlapBuffer = c.overlapBuffer;
    int32_t* imdctOutput = c.imdctOutput;
    int32_t* vBuffer = c.vBuffer;
    uint8_t* reservoir = c.reservoir;
    std::memset(&c, 0, sizeof(c));
    c.sampleBuffer = sampleBuffer;
    c.overlapBuffer = overlapBuffer;
    c.imdctOutput = imdctOutput;
    c.vBuffer = vBuffer;
    c.reservoir = reservoir;
}

int mp3Decoder::decodeFrame(int* syncOffset, unsigned char** cursor, int bytes, short* pcmOut) {
    if (bytes < 6) return musicFlowNeedMoreBytes;
    unsigned char* const input = *cursor;
    int start = 0;
    if (!syncOffset) {
        if (!isFrameStart(input)) return musicFlowBadData;
    } else {
        while (start <= bytes - 5 &&
               !(isFrameStart(input + start) && (start == 0 || nextHeaderAgrees(input, start, bytes))))
            ++start;
        if (start > bytes - 5) return musicFlowBadData;
        *syncOffset = start;
    }
    unsigned char* const frame = input + start;
    const int frameBytes = frameSize(frame);
    if (frameBytes > bytes - start) return musicFlowNeedMoreBytes;
    decodedSinceReset_ = true;
    *cursor = frame + frameBytes;

    mp3DecodeContext& c = context();
    const int headerBytes = mp3::MP3UnpackFrameHeader(c, frame);
    if (headerBytes < 0) return musicFlowBadData;
    const int sideBytes = mp3::MP3UnpackSideInfo(c, frame + headerBytes);
    int mainBytes = frameBytes - headerBytes - sideBytes;
    if (mainBytes < 0) mainBytes = 0;

    // Reservoir: compact only when this frame's main data would not fit below 32767 bytes.
    if (c.reservoirFill + mainBytes > mp3::kReservoirBytes - 1) {
        const int unconsumed = c.reservoirFill - c.reservoirConsumed;
        if (c.reservoirFill >= 4096 && unconsumed < 4096) {
            std::memmove(c.reservoir, c.reservoir + c.reservoirFill - 4096, 4096);
            c.reservoirFill = 4096;
        } else {
            std::memmove(c.reservoir, c.reservoir + c.reservoirConsumed, static_cast<size_t>(unconsumed));
            c.reservoirFill = unconsumed;
        }
        c.reservoirConsumed = 0;
    }
    const int frameDataStart = c.reservoirFill;
    std::memcpy(c.reservoir + frameDataStart, frame + headerBytes + sideBytes, static_cast<size_t>(mainBytes));
    c.reservoirFill += mainBytes;
    if (c.reservoirFill - c.reservoirConsumed > 4096) c.reservoirConsumed = c.reservoirFill - 4096;

    int total = 0;
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < c.channels; ++ch) total += c.sideInfo[gr][ch].part23Length;
    if (total == 0) {
        // No main data: both granules have an all-zero spectrum, but the synthesis still runs, so
        // the overlap tail and polyphase history of the previous frame come out instead of a gap
        // (silence after a reset).
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < c.channels; ++ch) {
                std::memset(c.sampleBuffer + ch * mp3::kSampleWords, 0, mp3::kSampleWords * 4);
                c.nonZeroBound[ch] = 0;
                c.guardBits[ch] = 31;
                mp3::MP3IMDCT(c, gr, ch);
            }
            mp3::MP3Subband(c, reinterpret_cast<int16_t*>(pcmOut) + gr * 1152);
        }
        return musicFlowFrameDecoded;
    }
    if (c.reservoirConsumed + total / 8 > c.reservoirFill) return musicFlowBadData;
    const int dataStart = frameDataStart - c.mainDataBegin;
    if (dataStart < 0) return musicFlowBadData;
    // The granules may not read past the bytes stored: stale bytes beyond the fill are not data.
    const int availableBits = (c.reservoirFill - dataStart) * 8;
    if (total > availableBits) return musicFlowBadData;
    c.reservoirConsumed += total / 8;

    const uint8_t* data = c.reservoir + dataStart;
    int bitOffset = 0;
    int budget = total;
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < c.channels; ++ch) {
            const int before = bitOffset;
            const uint8_t* granuleStart = data;
            const int sfBytes = mp3::MP3UnpackScaleFactors(c, data, &bitOffset, budget, gr, ch);
            data += sfBytes;
            const int sfBits = sfBytes * 8 + bitOffset - before;
            const int huffBudget = c.part23Length[gr][ch] - sfBits;
            const int huffBytes = mp3::MP3DecodeHuffman(c, data, &bitOffset, huffBudget, gr, ch);
            if (huffBytes < 0) return musicFlowBadData;
            data += huffBytes;
            budget -= static_cast<int>((data - granuleStart) * 8) + bitOffset - before;
        }
        mp3::MP3Dequantize(c, gr);
        for (int ch = 0; ch < c.channels; ++ch) mp3::MP3IMDCT(c, gr, ch);
        mp3::MP3Subband(c, reinterpret_cast<int16_t*>(pcmOut) + gr * 1152);
    }
    return musicFlowFrameDecoded;
}

}  // namespace Orvane
