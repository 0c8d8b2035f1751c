#include "FX/OrvaneReverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FX/OrvaneEcho.h"
#include "FX/OrvaneFilter.h"
#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {

constexpr unsigned kChunk = 1024;  // frames per chunk
constexpr int kCombs = 8;          // per channel
constexpr int kAllpasses = 4;      // per channel
constexpr int kStereoSpread = 23;  // right lines are this many samples longer
constexpr uint32_t combTunings[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr uint32_t allPassTunings[kAllpasses] = {556, 441, 341, 225};  // in chain order
constexpr float kCombInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;
constexpr unsigned kPredelayMaxMs = 500;
constexpr unsigned kPredelayMaxFrames = 4096;  // the largest block handed to the predelay is one chunk

// The eight public parameters, compared as bytes with the copy last validated.
struct ReverbParams {
    float dry, wet, mix, width, damp, roomSize, predelayMs, lowCutHz;
};

// One comb or allpass line. The read mask is 0 until the line has been written through once
// since the reset (its old content reads as silence), then all ones.
struct Line {
    float* buffer;
    uint32_t length;
    uint32_t position;
    uint32_t mask;

    uint32_t remaining() const { return length - position; }
    void advance(uint32_t frames) {
        position += frames;
        if (position == length) {
            position = 0;
            mask = ~0u;
        }
    }
};

inline float masked(float v, uint32_t mask) { return std::bit_cast<float>(std::bit_cast<uint32_t>(v) & mask); }

}  // namespace

struct Reverb::reverbInternals {
    ReverbParams copy{};  // zero until the first running call, so that call validates everything
    float damp1 = 0.0f, damp2 = 0.0f, feedback = 0.0f, wet1 = 0.0f, wet2 = 0.0f;

    AlignedBuffer<float> lineStore;
    Line combs[2][kCombs];
    Line allpasses[2][kAllpasses];
    float dampState[2][kCombs] = {};

    AlignedBuffer<float> combInput;  // kChunk mono values: the scaled sum fed to every comb
    AlignedBuffer<float> combOut;    // kChunk frames per channel: comb sums, then allpass outputs
    AlignedBuffer<float> silence;    // kChunk stereo frames of zeros (never written)
    float filterScratch[16] = {};

    Delay* predelay = nullptr;
    Filter* lowCut = nullptr;
    unsigned int predelayLineFrames = 0;  // the line length the predelay is built with, at least

    float dryGain = 1.0f, wetGain1 = 0.0f, wetGain2 = 0.0f;  // current gains (targets of the last chunk)
    unsigned int lastSamplerate = 0;
    uint8_t lastEnabled = 0;
    uint8_t state = FXOff;

    // The predelay in ms held so that the delay in frames plus one chunk stays inside the line,
    // whatever the rate (the line is sized for the maximum rate given to the constructor).
    float predelayWithinLine(float ms, unsigned int rate) const {
        const double framesPerMs = double(rate) * 0.001;
        const double limit = double(predelayLineFrames) - double(kChunk) - 1.0;
        if (double(ms) * framesPerMs <= limit) return ms;
        return float(limit / framesPerMs);
    }

    // Every line back to its start and masked (its content reads as silence until written
    // through again), all damping states 0.
    void hideLines() {
        for (auto& channel : combs)
            for (Line& l : channel) {
                l.position = 0;
                l.mask = 0;
            }
        for (auto& channel : allpasses)
            for (Line& l : channel) {
                l.position = 0;
                l.mask = 0;
            }
        std::memset(dampState, 0, sizeof dampState);
    }

    void off() {
        state = FXOff;
        hideLines();
        dryGain = 1.0f;
        wetGain1 = wetGain2 = 0.0f;
        predelay->process(nullptr, 0);
        lowCut->process(silence.data(), filterScratch, 8);
    }

    void runCombs(int channel, const float* in, float* out, uint32_t frames);
    void runAllpasses(int channel, float* io, uint32_t frames);
};

Reverb::Reverb(unsigned int rate, unsigned int maximumSamplerate)
    : dry(0.98768836f), wet(0.58778518f), mix(0.4f), width(1.0f), damp(0.5f), roomSize(0.8f), predelayMs(0.0f),
      lowCutHz(0.0f) {
    samplerate = rate;
    internals = createRecord<reverbInternals>();
    reverbInternals& s = *internals;

    s.predelay = createRecord<Delay>(kPredelayMaxMs, maximumSamplerate, kPredelayMaxFrames, rate);
    fxWrite(s.predelay->delayMs, predelayMs);
    // The line length the delay computes for its sizes (it may be longer, never shorter).
    const double longest = std::max(std::trunc(double(kPredelayMaxMs) * double(maximumSamplerate) * 0.001),
                                    16.0 * kPredelayMaxFrames);
    s.predelayLineFrames = unsigned(std::ceil(longest / 15360.0) * 15360.0);

    s.lowCut = createRecord<Filter>(Filter::LowShelf, rate);
    fxWrite(s.lowCut->frequency, lowCutHz);
    fxWrite(s.lowCut->slope, 0.1f);
    fxWrite(s.lowCut->decibel, -12.0f);
    fxWrite(s.lowCut->enabled, true);

    size_t total = 0;
    for (int c = 0; c < kCombs; c++) total += 2 * combTunings[c] + kStereoSpread;
    for (int a = 0; a < kAllpasses; a++) total += 2 * allPassTunings[a] + kStereoSpread;
    if (!s.lineStore.allocate(total) || !s.combInput.allocate(kChunk) || !s.combOut.allocate(2 * kChunk) ||
        !s.silence.allocate(2 * kChunk))
        std::abort();
    float* p = s.lineStore.data();
    for (int ch = 0; ch < 2; ch++) {
        for (int c = 0; c < kCombs; c++) {
            const uint32_t len = combTunings[c] + (ch ? kStereoSpread : 0);
            s.combs[ch][c] = Line{p, len, 0, 0};
            p += len;
        }
        for (int a = 0; a < kAllpasses; a++) {
            const uint32_t len = allPassTunings[a] + (ch ? kStereoSpread : 0);
            s.allpasses[ch][a] = Line{p, len, 0, 0};
            p += len;
        }
    }
    s.lastSamplerate = rate;
    s.off();
}

Reverb::~Reverb() {
    reverbInternals& s = *internals;
    destroyRecord(s.predelay);
    destroyRecord(s.lowCut);
    destroyRecord(internals);
}

// The eight combs of one channel over `frames` values of the comb input, summed into `out`.
// The combs run side by side in stretches that end where the first line reaches its end.
void Reverb::reverbInternals::runCombs(int channel, const float* in, float* out, uint32_t frames) {
    Line* lines = combs[channel];
    float state[kCombs];
    for (int c = 0; c < kCombs; c++) state[c] = dampState[channel][c];
    const float d1 = damp1, d2 = damp2, fb = feedback;
    uint32_t done = 0;
    while (done < frames) {
        uint32_t len = frames - done;
        for (int c = 0; c < kCombs; c++)
            if (lines[c].remaining() < len) len = lines[c].remaining();
        float* buf[kCombs];
        uint32_t mask[kCombs];
        for (int c = 0; c < kCombs; c++) {
            buf[c] = lines[c].buffer + lines[c].position;
            mask[c] = lines[c].mask;
        }
        for (uint32_t i = 0; i < len; i++) {
            const float x = in[done + i];
            float sum = 0.0f;
#pragma GCC unroll 8
            for (int c = 0; c < kCombs; c++) {
                const float o = masked(buf[c][i], mask[c]);
                state[c] = state[c] * d1 + o * d2;
                buf[c][i] = state[c] * fb + x;
                sum = c == 0 ? o : sum + o;
            }
            out[done + i] = sum;
        }
        for (int c = 0; c < kCombs; c++) lines[c].advance(len);
        done += len;
    }
    for (int c = 0; c < kCombs; c++) dampState[channel][c] = state[c];
}

// The four allpasses of one channel in chain order, in place over `frames` values.
void Reverb::reverbInternals::runAllpasses(int channel, float* io, uint32_t frames) {
    for (int a = 0; a < kAllpasses; a++) {
        Line& l = allpasses[channel][a];
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t len = std::min(frames - done, l.remaining());
            float* __restrict buf = l.buffer + l.position;
            float* __restrict x = io + done;
            const uint32_t mask = l.mask;
            for (uint32_t i = 0; i < len; i++) {
                const float b = masked(buf[i], mask);
                buf[i] = x[i] + b * kAllpassFeedback;
                x[i] = b - x[i];
            }
            l.advance(len);
            done += len;
        }
    }
}

namespace {

// The mix law: dry and wet from one mix value (single precision).
void mixLaw(float mix, float& dry, float& wet, float& mixOut) {
    if (mix > 0.99f) {
        dry = 0.0f;
        wet = 1.0f;
        mixOut = 1.0f;
    } else if (mix < 0.01f) {
        dry = 1.0f;
        wet = 0.0f;
        mixOut = 0.0f;
    } else {
        dry = mix < 0.33333334f ? 1.0f : std::cos((mix - 0.33333334f) * 2.3561945f);
        wet = std::cos((1.0f - mix) * 1.5707964f);
        mixOut = mix;
    }
}

}  // namespace

bool Reverb::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    reverbInternals& s = *internals;

    if (fxTakeEnabled(enabled, s.lastEnabled, s.state, true) == FXTransition::AbortedFadeIn) s.off();
    if (!output || numberOfFrames == 0 || s.state == FXOff) return false;

    const unsigned int rate = fxRead(samplerate);
    bool predelayChanged = false;
    if (rate != s.lastSamplerate) {
        s.lastSamplerate = rate;
        fxWrite(s.lowCut->samplerate, rate);
        fxWrite(s.predelay->samplerate, rate);
        predelayChanged = true;
    }

    const ReverbParams seen{fxRead(dry),  fxRead(wet),      fxRead(mix),        fxRead(width),
                            fxRead(damp), fxRead(roomSize), fxRead(predelayMs), fxRead(lowCutHz)};
    if (std::memcmp(&seen, &s.copy, sizeof seen) != 0) {
        ReverbParams v;
        v.dry = fxWriteBack(dry, seen.dry, fxClamp(seen.dry, 0.0f, 1.0f, 1.0f));
        v.wet = fxWriteBack(wet, seen.wet, fxClamp(seen.wet, 0.0f, 1.0f, 0.0f));
        v.mix = fxWriteBack(mix, seen.mix, fxClamp(seen.mix, 0.0f, 1.0f, 0.4f));
        v.width = fxWriteBack(width, seen.width, fxClamp(seen.width, 0.0f, 1.0f, 1.0f));
        v.damp = fxWriteBack(damp, seen.damp, fxClamp(seen.damp, 0.0f, 1.0f, 0.5f));
        v.roomSize = fxWriteBack(roomSize, seen.roomSize, fxClamp(seen.roomSize, 0.0f, 1.0f, 0.8f));
        v.predelayMs = fxWriteBack(predelayMs, seen.predelayMs, fxClamp(seen.predelayMs, 0.0f, 500.0f, 0.0f));
        float cut = seen.lowCutHz;
        if (!std::isfinite(cut)) {
            cut = 0.0f;
        } else {
            const float half = float(rate / 2);
            if (cut > half) cut = half;
            if (cut < 20.0f) cut = 20.0f;  // also when half the rate is below 20 Hz: no low cut
        }
        v.lowCutHz = fxWriteBack(lowCutHz, seen.lowCutHz, cut);

        if (std::memcmp(&v.mix, &s.copy.mix, sizeof(float)) != 0) {
            // Takes effect at the next call, where dry and wet differ from the copy.
            float d, w, m;
            mixLaw(v.mix, d, w, m);
            fxWriteBack(dry, v.dry, d);
            fxWriteBack(wet, v.wet, w);
            fxWriteBack(mix, v.mix, m);
        }
        if (std::memcmp(&v.lowCutHz, &s.copy.lowCutHz, sizeof(float)) != 0) {
            fxWrite(s.lowCut->slope, 0.1f);
            fxWrite(s.lowCut->decibel, -12.0f);
            fxWrite(s.lowCut->frequency, v.lowCutHz);
        }
        s.copy = v;
        predelayChanged = true;
        s.damp1 = v.damp * 0.4f;
        s.damp2 = 1.0f - s.damp1;
        s.wet1 = v.wet * (v.width * 0.5f + 0.5f);
        s.wet2 = v.wet * (1.0f - v.width) * 0.5f;
        s.feedback = v.roomSize > 0.98f ? 0.98f : 2.0f * v.roomSize - v.roomSize * v.roomSize;
    }
    if (predelayChanged) fxWrite(s.predelay->delayMs, s.predelayWithinLine(s.copy.predelayMs, rate));

    const bool lowCutOn = s.copy.lowCutHz > 20.0f;
    float* combIn = s.combInput.data();
    float* outL = s.combOut.data();
    float* outR = outL + kChunk;
    unsigned int offset = 0;
    while (offset < numberOfFrames) {
        const unsigned int n = std::min(kChunk, numberOfFrames - offset);
        float* in = input ? input + size_t(offset) * 2 : nullptr;
        float* out = output + size_t(offset) * 2;

        float* reverbIn = (s.state == FXFadingOut || s.state == FXRingingOut || !in) ? s.silence.data() : in;
        const float* d = lowCutOn ? s.predelay->processWithFx(reverbIn, int(n), s.lowCut)
                                  : s.predelay->process(reverbIn, int(n));
        if (!d) d = s.silence.data();
        for (unsigned int i = 0; i < n; i++) combIn[i] = (d[2 * i] + d[2 * i + 1]) * kCombInputGain;
        s.runCombs(0, combIn, outL, n);
        s.runCombs(1, combIn, outR, n);

        float dryTarget = 1.0f, wetTarget1 = s.wet1, wetTarget2 = s.wet2;
        if (s.state == FXOn || s.state == FXFadingIn) {
            dryTarget = s.copy.dry;
        } else if (s.state == FXFadingOut) {
            wetTarget1 = wetTarget2 = 0.0f;
        }
        const float fn = float(n);
        const float dryStep = (dryTarget - s.dryGain) / fn;
        const float wetStep1 = (wetTarget1 - s.wetGain1) / fn;
        const float wetStep2 = (wetTarget2 - s.wetGain2) / fn;

        s.runAllpasses(0, outL, n);
        s.runAllpasses(1, outR, n);

        const float* dryIn = in ? in : s.silence.data();
        float g = s.dryGain, w1 = s.wetGain1, w2 = s.wetGain2;
        float peakL = 0.0f, peakR = 0.0f;
        for (unsigned int i = 0; i < n; i++) {
            const float l = outL[i], r = outR[i];
            const float wl = l * w1 + r * w2;
            const float wr = r * w1 + l * w2;
            const float al = std::fabs(wl), ar = std::fabs(wr);
            // A NaN peak sticks, so a NaN tail never counts as quiet.
            if (peakL == peakL && !(al <= peakL)) peakL = al;
            if (peakR == peakR && !(ar <= peakR)) peakR = ar;
            out[2 * i] = dryIn[2 * i] * g + wl;
            out[2 * i + 1] = dryIn[2 * i + 1] * g + wr;
            g += dryStep;
            w1 += wetStep1;
            w2 += wetStep2;
        }
        s.dryGain = dryTarget;
        s.wetGain1 = wetTarget1;
        s.wetGain2 = wetTarget2;
        offset += n;
        // A NaN or infinity that reached the lines would circulate through the feedback for
        // ever (and, as a NaN peak, keep a disabled reverb ringing out): the lines restart
        // silent, so a burst of invalid input costs one chunk of output.
        if (!std::isfinite(peakL) || !std::isfinite(peakR)) s.hideLines();

        if (s.state == FXFadingIn) {
            s.state = FXOn;
        } else if (s.state == FXRingingOut) {
            const float peak = std::max(peakL, peakR);
            if (std::isfinite(peakL) && std::isfinite(peakR) && peak != 0.0f && peak < 0.0001f)
                s.state = FXFadingOut;
        } else if (s.state == FXFadingOut) {
            s.off();
            if (offset < numberOfFrames) {
                float* rest = output + size_t(offset) * 2;
                const size_t values = size_t(numberOfFrames - offset) * 2;
                if (!input) std::memset(rest, 0, values * sizeof(float));
                else if (input != output) std::memmove(rest, input + size_t(offset) * 2, values * sizeof(float));
            }
            break;
        }
    }
    return true;
}

}  // namespace Orvane
