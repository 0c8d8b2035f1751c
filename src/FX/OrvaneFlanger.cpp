#include "FX/OrvaneFlanger.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FX/OrvaneClipper.h"
#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {

constexpr uint32_t kLineFrames = 8192;  // power of two: indexes wrap with a mask
constexpr uint32_t kLineMask = kLineFrames - 1;
constexpr float kFeedback = 0.6f;

// The parameters whose change recomputes the derived values, compared as bytes.
struct FlangerParams {
    float samplerate;
    float lfoBeats;
    float depth;
    float wet;
    float bpm;
};

}  // namespace

struct Flanger::flangerInternals {
    FlangerParams validated{};  // zero until the first call, so that call computes everything
    Clipper clipper;

    float hp[5] = {};         // b0, b1, b2, c1, c2 of the 180 Hz high-pass feeding the line
    float hpState[2][4] = {}; // per channel x[n-1], x[n-2], y[n-1], y[n-2]

    float targetDry = 1.0f;
    float targetWet = 0.0f;

    AlignedBuffer<float> line;    // kLineFrames (+16) stereo frames, zeroed at allocation
    AlignedBuffer<float> silent;  // kLineFrames stereo frames of silence, read during the first pass
    uint32_t writeIndex = 0;

    float phase = 0.0f;      // LFO phase in cycles, kept in [0, 1)
    float increment = 0.0f;  // cycles per frame
    float depthFrames = 0.0f;

    uint64_t offTime = 0;           // frames passed to process while off
    uint64_t restartThreshold = 0;  // off time (frames) after which the sweep and the line restart

    bool firstPass = true;
    uint8_t lastEnabled = 0;
    uint8_t state = FXOff;

    // Cookbook high-pass at 180 Hz, Q 1 (alpha = s / 2.0000000298023224), in double.
    // When 180 Hz is not below half the rate (rates up to 360 Hz, and 0) the band it passes is
    // empty and its coefficients would be unstable or NaN: it then passes nothing.
    void setHighpass(float rate) {
        if (!(rate > 360.0f)) {
            for (float& c : hp) c = 0.0f;
            return;
        }
        const double w0 = 180.0 / double(rate) * 6.2831853071795862;
        const double s = std::sin(w0), c = std::cos(w0);
        const double alpha = s / 2.0000000298023224;
        const double norm = 1.0 + alpha;
        hp[0] = float(0.5 * (1.0 + c) / norm);
        hp[1] = float(-(1.0 + c) / norm);
        hp[2] = hp[0];
        hp[3] = float(2.0 * c / norm);
        hp[4] = float(-(1.0 - alpha) / norm);
        for (float& k : hp)
            if (!std::isfinite(k)) k = 0.0f;
    }

    void setRestartThreshold() {
        const double bpmInUse = validated.bpm > 0.0f ? double(validated.bpm) : 128.0;
        restartThreshold = fxTruncToUnsigned(240.0 / bpmInUse * double(validated.samplerate));
    }

    void reset() {
        offTime = 0;
        setRestartThreshold();
        state = FXOff;
        firstPass = true;
        std::memset(hpState, 0, sizeof hpState);
    }
};

Flanger::Flanger(unsigned int rate)
    : wet(0.7f), depth(0.16f), lfoBeats(16.0f), bpm(128.0f), clipperThresholdDb(-3.0f), clipperMaximumDb(6.0f),
      stereo(false) {
    samplerate = rate;
    internals = createRecord<flangerInternals>();
    flangerInternals& s = *internals;
    if (!s.line.allocate(size_t(kLineFrames + 16) * 2) || !s.silent.allocate(size_t(kLineFrames) * 2)) std::abort();
    s.setHighpass(float(rate));
    s.restartThreshold = fxTruncToUnsigned(240.0 / 128.0 * double(rate));
}

Flanger::~Flanger() {
    destroyRecord(internals);
}

float Flanger::getDepthMs() { return fxRead(depth) * 7.7f + 0.3f; }

namespace {

// Delay in frames for the line: within 0..kLineFrames - 1 whatever the rate and depth.
inline uint32_t lineDelay(float frames) {
    const int32_t d = fxTruncToInt(frames);
    return d < 0 ? 0u : (d > int32_t(kLineMask) ? kLineMask : uint32_t(d));
}

// Read index for a delay: a delay of 0 reads one frame back, like a delay of 1.
inline uint32_t readIndexFor(uint32_t writeIndex, uint32_t delay) {
    return (writeIndex + kLineFrames - (delay ? delay : 1u)) & kLineMask;
}

}  // namespace

bool Flanger::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    flangerInternals& s = *internals;

    if (fxTakeEnabled(enabled, s.lastEnabled, s.state) == FXTransition::AbortedFadeIn) s.reset();

    const FlangerParams seen{float(fxRead(samplerate)), fxRead(lfoBeats), fxRead(depth), fxRead(wet), fxRead(bpm)};
    if (std::memcmp(&seen, &s.validated, sizeof seen) != 0) {
        FlangerParams v = seen;
        v.bpm = fxWriteBack(bpm, seen.bpm, fxClamp(seen.bpm, 40.0f, 250.0f, 128.0f));
        v.lfoBeats = fxWriteBack(lfoBeats, seen.lfoBeats, fxClamp(seen.lfoBeats, 0.25f, 128.0f, 16.0f));
        v.depth = fxWriteBack(depth, seen.depth, fxClamp(seen.depth, 0.0f, 1.0f, 0.0f));
        v.wet = fxWriteBack(wet, seen.wet, fxClamp(seen.wet, 0.0f, 1.0f, 0.0f));
        s.validated = v;
        // One LFO cycle lasts 2 x lfoBeats beats. At a rate of 0 the sweep stands still.
        s.increment = 1.0f / (120.0f / v.bpm * v.lfoBeats * v.samplerate);
        if (!std::isfinite(s.increment)) s.increment = 0.0f;
        s.setHighpass(v.samplerate);
        s.depthFrames = v.samplerate * 0.001f * (v.depth * 7.7f + 0.3f);
        s.targetDry = 0.9f + 0.1f * (1.0f - v.wet);
        s.targetWet = v.wet;
    }

    if (!input || !output || numberOfFrames == 0 || s.state == FXOff) {
        s.offTime += numberOfFrames;
        return false;
    }

    const float n = float(numberOfFrames);
    float dry = s.targetDry, wetGain = s.targetWet, dryStep = 0.0f, wetStep = 0.0f;
    if (s.state == FXFadingOut) {
        dryStep = (1.0f - dry) / n;
        wetStep = -wetGain / n;
    } else if (s.state == FXFadingIn) {
        if (s.offTime > s.restartThreshold) {
            s.phase = 0.0f;
            s.writeIndex = 0;
        }
        dry = 1.0f;
        wetGain = 0.0f;
        dryStep = (s.targetDry - 1.0f) / n;
        wetStep = s.targetWet / n;
    }

    // Block-rate modulation: one triangle value for the whole call.
    const float x = (s.phase - std::floor(s.phase)) * 4.0f;
    const float tri = x < 2.0f ? x - 1.0f : 3.0f - x;
    const float mod = tri * s.depthFrames;
    const uint32_t delayL = lineDelay(s.depthFrames + mod);
    const uint32_t delayR = fxRead(stereo) ? lineDelay(s.depthFrames - mod) : delayL;
    s.phase += (n + 1.0f) * s.increment;
    s.phase -= std::floor(s.phase);  // a true modulo: the phase keeps its precision however long it runs
    if (!std::isfinite(s.phase)) s.phase = 0.0f;

    uint32_t w = s.writeIndex;
    uint32_t rl = readIndexFor(w, delayL);
    uint32_t rr = readIndexFor(w, delayR);
    float* line = s.line.data();
    const float b0 = s.hp[0], b1 = s.hp[1], b2 = s.hp[2], c1 = s.hp[3], c2 = s.hp[4];
    float* hl = s.hpState[0];
    float* hr = s.hpState[1];

    const float* in = input;
    float* out = output;
    uint32_t left = numberOfFrames;
    while (left > 0) {
        uint32_t len = kLineFrames - w;
        if (kLineFrames - rl < len) len = kLineFrames - rl;
        if (kLineFrames - rr < len) len = kLineFrames - rr;
        if (left < len) len = left;
        const float* src = s.firstPass ? s.silent.data() : line;
        const float* readL = src + size_t(rl) * 2;
        const float* readR = src + size_t(rr) * 2 + 1;
        float* wr = line + size_t(w) * 2;
        for (uint32_t i = 0; i < len; i++) {
            const float xl = in[2 * i], xr = in[2 * i + 1];
            const float yl = b0 * xl + b1 * hl[0] + b2 * hl[1] + c1 * hl[2] + c2 * hl[3];
            hl[1] = hl[0];
            hl[0] = xl;
            hl[3] = hl[2];
            hl[2] = yl;
            const float yr = b0 * xr + b1 * hr[0] + b2 * hr[1] + c1 * hr[2] + c2 * hr[3];
            hr[1] = hr[0];
            hr[0] = xr;
            hr[3] = hr[2];
            hr[2] = yr;
            const float dl = readL[2 * i], dr = readR[2 * i];
            out[2 * i] = dry * xl + wetGain * dl;
            out[2 * i + 1] = dry * xr + wetGain * dr;
            // A NaN or infinity from the input would circulate through the feedback for ever
            // (the line outlives resets): it enters the line as 0.
            const float fl = dl * kFeedback + yl, fr = dr * kFeedback + yr;
            wr[2 * i] = std::isfinite(fl) ? fl : 0.0f;
            wr[2 * i + 1] = std::isfinite(fr) ? fr : 0.0f;
            dry += dryStep;
            wetGain += wetStep;
        }
        w = (w + len) & kLineMask;
        rl = (rl + len) & kLineMask;
        rr = (rr + len) & kLineMask;
        in += size_t(len) * 2;
        out += size_t(len) * 2;
        left -= len;
        if (s.firstPass && uint32_t(w - rl) >= 2) s.firstPass = false;
        for (float* st : {hl, hr})
            for (int k = 0; k < 4; k++)
                if (!std::isfinite(st[k])) st[k] = 0.0f;
    }
    s.writeIndex = w;

    fxWrite(s.clipper.thresholdDb, fxRead(clipperThresholdDb));
    fxWrite(s.clipper.maximumDb, fxRead(clipperMaximumDb));
    s.clipper.process(output, output, numberOfFrames);

    if (s.state == FXFadingIn) s.state = FXOn;
    else if (s.state == FXFadingOut) s.reset();
    return true;
}

}  // namespace Orvane
