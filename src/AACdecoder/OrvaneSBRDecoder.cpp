// The SBR decoder object of one AAC element and its frame: QMF analysis of the core samples, high
// band generation and adjustment, assembly of the 32 output slots and QMF synthesis at twice the
// core rate, in place in the caller's sample buffers.
#include <algorithm>
#include <cstring>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "OrvanePSInternal.h"
#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {

namespace {

constexpr int kSlots = 32;    // QMF slots per frame
constexpr int kHistory = 8;   // slots kept from the previous frame for the inverse filter
constexpr int kOutputLag = 2; // the output slots start two positions into the 40

// The sampling-frequency index of an SBR output rate, by the nominal-frequency thresholds.
int rateIndexOf(uint32_t rate) {
    constexpr uint32_t above[10] = {92016, 75131, 55425, 46008, 37565, 27712, 23003, 18782, 13855, 11501};
    for (int i = 0; i < 10; ++i)
        if (rate > above[i]) return i;
    return rate >= 9391 ? 10 : 11;
}

// SBR runs only once a header has built usable tables; until then (and while a patch overflow
// keeps it off) every frame is a plain 2:1 QMF resampling of the core.
bool passThrough(const sbrContext& s) { return s.headerCount == 0 || !s.tablesValid || s.sbrOff; }

// Analysis of 1024 core samples into slot positions 8 .. 39; bands from `keep` on are cleared.
void analyse(sbrDecoder& d, int ch, const int16_t* samples, int keep) {
    sbrQmfSlots& x = *d.slots[ch];
    for (int l = 0; l < kSlots; ++l) {
        float* re = x.re[kHistory + l];
        float* im = x.im[kHistory + l];
        qmfAnalysisSlot(*d.analysis[ch], qmfWindow, samples + 32 * l, re, im);
        std::fill(re + keep, re + 64, 0.0f);
        std::fill(im + keep, im + 64, 0.0f);
    }
}

// Output slot l takes the first `bands` bands of position l + 2; the rest of the row is zero.
void copySlot(const sbrQmfSlots& x, sbrQmfMatrix& m, int l, int bands) {
    const int from = l + kOutputLag;
    std::copy(x.re[from], x.re[from] + bands, m.re[l]);
    std::copy(x.im[from], x.im[from] + bands, m.im[l]);
    std::fill(m.re[l] + bands, m.re[l] + 64, 0.0f);
    std::fill(m.im[l] + bands, m.im[l] + 64, 0.0f);
}

void processChannel(sbrDecoder& d, const int16_t* samples, sbrQmfMatrix& m, int ch, bool plain) {
    sbrQmfSlots& x = *d.slots[ch];
    if (plain) {
        analyse(d, ch, samples, 32);
        for (int l = 0; l < kSlots; ++l) copySlot(x, m, l, 32);
        return;
    }
    const sbrFrequencyTables& t = d.state.tables;
    sbrChannelData& c = d.state.ch[ch];
    analyse(d, ch, samples, t.kx);
    chirpFactors(t, c);
    generateHighBand(t, c, x);
    adjustHighBand(d.state, c, x, noiseTable);
    // Slots before the first envelope border still belong to the previous frame's high band. A
    // channel without envelopes has no high band this frame.
    const bool enveloped = c.numEnvelopes > 0;
    const int lead = enveloped ? std::min<int>(c.tE[0], kSlots) : 0;
    const int previousBands = std::min(d.prevKx + d.prevM, 64);
    const int bands = enveloped ? t.kx + t.M : t.kx;
    for (int l = 0; l < kSlots; ++l) copySlot(x, m, l, l < lead ? previousBands : bands);
}

void synthesise(sbrQmfSynthesis& bank, const sbrQmfMatrix& m, int16_t* out) {
    for (int l = 0; l < kSlots; ++l) qmfSynthesisSlot(bank, qmfWindow, m.re[l], m.im[l], out + 64 * l);
}

// Keeps this frame's values for the next one; false when the channel has no envelope.
bool savePrevious(sbrDecoder& d, int ch) {
    d.prevKx = d.state.tables.kx;
    d.prevM = d.state.tables.M;
    sbrChannelData& c = d.state.ch[ch];
    if (c.numEnvelopes == 0) return false;
    std::memcpy(c.prevAddHarmonic, c.addHarmonic, sizeof c.prevAddHarmonic);
    c.prevAddHarmonicFlag = c.addHarmonicFlag;
    c.transientCarry = transientEnvelope(c) == c.numEnvelopes ? 0 : -1;
    return true;
}

// The last eight positions become the next frame's history.
void advance(sbrDecoder& d, int channels) {
    for (int ch = 0; ch < channels; ++ch) {
        sbrQmfSlots& x = *d.slots[ch];
        std::memmove(x.re[0], x.re[kSlots], sizeof(float) * 64 * kHistory);
        std::memmove(x.im[0], x.im[kSlots], sizeof(float) * 64 * kHistory);
    }
}

// The end of a frame of `channels` channels whose output is written.
bool finishFrame(sbrDecoder& d, int channels, bool plain) {
    if (plain) {
        // The plain frame's output held the whole analysed band: so do the slots that the next
        // frame takes from it.
        d.prevKx = 32;
        d.prevM = 0;
        advance(d, channels);
        return true;
    }
    if (!savePrevious(d, 0)) return false;
    if (channels == 2 && !savePrevious(d, 1)) return false;
    advance(d, channels);
    return true;
}

}  // namespace

sbrDecoder* createSBRDecoder(uint8_t elementKind, uint32_t outputSampleRate) {
    sbrDecoder* d = createRecord<sbrDecoder>();
    initContext(d->state, elementKind, rateIndexOf(outputSampleRate));
    const bool pair = elementKind == 1;
    // A single channel gets the second synthesis bank and matrix for the right channel of
    // parametric stereo. Every bank history and slot starts at zero.
    d->analysis[0] = createRecord<sbrQmfAnalysis>();
    d->synthesis[0] = createRecord<sbrQmfSynthesis>();
    d->synthesis[1] = createRecord<sbrQmfSynthesis>();
    d->slots[0] = createRecord<sbrQmfSlots>();
    d->matrix[0] = createRecord<sbrQmfMatrix>();
    if (pair) {
        d->analysis[1] = createRecord<sbrQmfAnalysis>();
        d->slots[1] = createRecord<sbrQmfSlots>();
    } else {
        d->matrix[1] = createRecord<sbrQmfMatrix>();
        d->state.ps = ps::psInit();  // made here so that no frame allocates
    }
    return d;
}

void resetSBRDecoder(sbrDecoder* decoder) {
    if (decoder) resetContext(decoder->state);
}

void destroySBRDecoder(sbrDecoder* decoder) {
    if (!decoder) return;
    for (int i = 0; i < 2; ++i) {
        destroyRecord(decoder->analysis[i]);
        destroyRecord(decoder->synthesis[i]);
        destroyRecord(decoder->slots[i]);
        destroyRecord(decoder->matrix[i]);
    }
    releaseContext(decoder->state);
    destroyRecord(decoder);
}

bool sbrDecodeMonoFrame(sbrDecoder* decoder, int16_t* channel0, int16_t* channel1, bool* stereoOut) {
    DenormalGuard guard;
    sbrDecoder& d = *decoder;
    const bool plain = passThrough(d.state);
    *stereoOut = false;
    processChannel(d, channel0, *d.matrix[0], 0, plain);
    if (d.state.psPresent && d.state.ps) {
        // Parametric stereo: six look-ahead slots for the hybrid analysis (bands 0 .. 5 of
        // positions 34 .. 39), then the left channel in matrix[0] and the right in matrix[1].
        sbrQmfMatrix& left = *d.matrix[0];
        const sbrQmfSlots& x = *d.slots[0];
        for (int l = 0; l < 6; ++l) {
            std::fill(left.re[kSlots + l], left.re[kSlots + l] + 64, 0.0f);
            std::fill(left.im[kSlots + l], left.im[kSlots + l] + 64, 0.0f);
            std::copy(x.re[kSlots + kOutputLag + l], x.re[kSlots + kOutputLag + l] + 6, left.re[kSlots + l]);
            std::copy(x.im[kSlots + kOutputLag + l], x.im[kSlots + kOutputLag + l] + 6, left.im[kSlots + l]);
        }
        ps::psDecode(d.state.ps, left.re, left.im, d.matrix[1]->re, d.matrix[1]->im);
        synthesise(*d.synthesis[0], left, channel0);
        synthesise(*d.synthesis[1], *d.matrix[1], channel1);
        *stereoOut = true;
        return finishFrame(d, 1, plain);
    }
    synthesise(*d.synthesis[0], *d.matrix[0], channel0);
    return finishFrame(d, 1, plain);
}

bool sbrDecodeStereoFrame(sbrDecoder* decoder, int16_t* left, int16_t* right) {
    DenormalGuard guard;
    sbrDecoder& d = *decoder;
    const bool plain = passThrough(d.state);
    processChannel(d, left, *d.matrix[0], 0, plain);
    synthesise(*d.synthesis[0], *d.matrix[0], left);
    processChannel(d, right, *d.matrix[0], 1, plain);
    synthesise(*d.synthesis[1], *d.matrix[0], right);
    return finishFrame(d, 2, plain);
}

}  // namespace sbr
}  // namespace Orvane
