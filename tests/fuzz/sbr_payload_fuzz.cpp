// libFuzzer entry for the SBR payload reader and the SBR frame: the first byte picks the element
// kind (single channel or channel pair), the SBR output rate and whether a reset comes between
// payloads; the rest is a run of payloads, each behind its length byte, read by one decoder so
// that headers, table rebuilds and the previous-frame references see arbitrary sequences. With
// bit 6 of the first byte clear every payload is followed by a frame decode of a core signal
// (analysis, HF generation and adjustment, parametric stereo, synthesis); with it set a frame with
// parametric stereo runs only the stereo synthesis, on a fixed QMF signal. Bit 5 gives the
// parametric-stereo state codebooks that are all one small stand-in tree, so PS payloads parse
// deep; the decoded parameters of every PS frame are checked.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AACdecoder/OrvanePSInternal.h"
#include "AACdecoder/OrvaneSBRInternal.h"

namespace {

// A tone with a little noise, 1024 core samples per frame.
void coreSignal(int16_t* x, int frame) {
    uint32_t state = 0x1234567u + uint32_t(frame);
    for (int n = 0; n < 1024; ++n) {
        state = state * 1664525u + 1013904223u;
        const double t = double(frame * 1024 + n);
        x[n] = int16_t(8000.0 * std::sin(0.07 * t) + double(int32_t(state >> 20) - 2048));
    }
}

// 0 -> 0, 10 -> +1, 110 -> -1, 1110 -> +2, 11110 -> +7, 11111 -> -7 (leaves: delta - 31).
const uint8_t kPsPairs[5][2] = {{225, 1}, {226, 2}, {224, 3}, {227, 4}, {232, 218}};
const Orvane::sbr::sbrHuffmanTree kPsTree{kPsPairs, 5};
const Orvane::sbr::sbrHuffmanTree kPsBooks[Orvane::ps::codebookCount] = {kPsTree, kPsTree, kPsTree, kPsTree, kPsTree,
                                                                         kPsTree, kPsTree, kPsTree, kPsTree, kPsTree};
Orvane::ps::psTables standInTables() {
    Orvane::ps::psTables t = Orvane::ps::defaultTables;
    t.codebooks = kPsBooks;
    return t;
}
const Orvane::ps::psTables kPsTables = standInTables();

void checkParameters(const Orvane::ps::psContext& ps) {
    if (ps.numEnv < 1 || ps.numEnv > Orvane::ps::maxEnvelopes) __builtin_trap();
    if (ps.borderPosition[0] != 0 || ps.borderPosition[ps.numEnv] != 32) __builtin_trap();
    for (int e = 0; e < ps.numEnv; ++e) {
        if (ps.borderPosition[e + 1] <= ps.borderPosition[e]) __builtin_trap();
        for (int b = 0; b < 34; ++b)
            if (ps.iidIndex[e][b] < -15 || ps.iidIndex[e][b] > 15 || ps.iccIndex[e][b] < 0 || ps.iccIndex[e][b] > 7)
                __builtin_trap();
        for (int b = 0; b < 17; ++b)
            if (ps.ipdIndex[e][b] < 0 || ps.ipdIndex[e][b] > 7 || ps.opdIndex[e][b] < 0 || ps.opdIndex[e][b] > 7)
                __builtin_trap();
    }
}

// The stereo synthesis alone on a fixed QMF signal; its output must be finite.
void stereoSynthesis(Orvane::ps::psContext& ps) {
    static float qmf[4][38][64];
    for (int n = 0; n < 38; ++n)
        for (int b = 0; b < 64; ++b) {
            qmf[0][n][b] = float((n * 37 + b * 11) % 23) * 100.0f - 1100.0f;
            qmf[1][n][b] = float((n * 13 + b * 7) % 19) * 100.0f - 900.0f;
        }
    Orvane::ps::psDecode(&ps, qmf[0], qmf[1], qmf[2], qmf[3]);
    for (int n = 0; n < 32; ++n)
        for (int b = 0; b < 64; ++b)
            if (!std::isfinite(qmf[0][n][b]) || !std::isfinite(qmf[2][n][b])) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t kind = (mode & 1) ? 1 : 0;
    constexpr uint32_t kRates[9] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000};
    Orvane::sbr::sbrDecoder* decoder = Orvane::sbr::createSBRDecoder(kind, kRates[(mode >> 1) % 9]);
    Orvane::sbr::sbrContext& sbr = decoder->state;
    if (mode & 0x20) {
        Orvane::ps::psFree(sbr.ps);
        sbr.ps = Orvane::ps::psInit(&kPsTables);
    }
    const bool decode = (mode & 0x40) == 0;
    static int16_t left[2048], right[2048];
    size_t pos = 1;
    for (int n = 0; n < 32 && pos < size; ++n) {
        const size_t length = data[pos++];
        const size_t bytes = length < size - pos ? length : size - pos;
        std::vector<uint8_t> payload(data + pos, data + pos + bytes);  // the reader may not read past the copy
        pos += bytes;
        Orvane::sbr::sbrBitReader bs;
        bs.init(payload.data(), uint32_t(payload.size()));
        Orvane::sbr::readExtensionData(bs, sbr, uint32_t(payload.size()));
        if (sbr.tablesValid && (sbr.tables.kx > 32 || sbr.tables.kx + sbr.tables.M > 64 || sbr.tables.nQ > 5))
            __builtin_trap();
        const bool parametricStereo = kind == 0 && sbr.ps && sbr.psPresent;
        if (decode) {
            coreSignal(left, n);
            coreSignal(right, n + 1000);
            if (kind == 1) {
                (void)Orvane::sbr::sbrDecodeStereoFrame(decoder, left, right);
            } else {
                bool stereo = false;
                (void)Orvane::sbr::sbrDecodeMonoFrame(decoder, left, right, &stereo);
                if (stereo != parametricStereo) __builtin_trap();
            }
        } else if (parametricStereo) {
            stereoSynthesis(*sbr.ps);
        }
        if (parametricStereo) checkParameters(*sbr.ps);
        if ((mode & 0x80) && (n & 3) == 3) Orvane::sbr::resetSBRDecoder(decoder);
    }
    Orvane::sbr::destroySBRDecoder(decoder);
    return 0;
}
