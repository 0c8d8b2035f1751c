/*
 * Works through each process call in blocks of at most 128 frames, rebuilding the sound from
 * windowed pieces of recent input laid down at a new spacing. A block is first fed to the detector
 * and written to the ring. Grains already running are then added to the output, the detected note
 * updates the target and correction, and new grains start. Half-played grains and smoothing state
 * live in tunerInternals, so blocks and calls continue one another. Settings are compared with
 * their last evaluated values, and derived values are recomputed on a difference.
 */
#include "autotune/autotune.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "OrvaneSharedFields.h"
#include "autotune/hanning.h"
#include "autotune/pitch.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

const uint8_t MajorScale[24] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};

namespace {

// A power of two, because positions wrap with a mask and grain placement tests bit 14 as half the
// ring. The first kGuard samples are repeated after the end, so a run of up to kBlock samples can
// start at any index without wrapping.
constexpr int kRing = 32768;
constexpr int kGuard = 512;
constexpr int kBlock = 128;
constexpr int kGrains = 8;

// Modulo that is never negative, for ring positions computed from read positions behind zero.
inline int ringIndex(int64_t position) {
    const int64_t r = position % kRing;
    return int(r < 0 ? r + kRing : r);
}

struct grain {
    hanning window;
    bool active;
    int readIndex;  // 0..32767
    int length;
    int played;
};

}  // namespace

struct AutomaticVocalPitchCorrection::tunerInternals {
    float ring[2][kRing + kGuard];
    int writePosition, analysisPosition;
    grain grains[kGrains];
    int nextSlot, grainsStarted;
    float out[2][kBlock + 32];
    float in[2][kBlock];
    float window[kBlock + 32];
    pitchd detector;

    float lastNote;
    int octaveJumps;
    float smoothedNote, slowNote, targetNote;
    int target;
    float correction;       // semitones
    float referenceOffset;  // 12 log2(frequencyOfA / 440)
    float hysteresisWidth, speedAmount, coefficient;

    float inputPeriod, grainSpacing, timeToNextGrain, grainReadPosition;

    unsigned int evaluatedRate;  // 0 after reset: the next call initialises
    int evaluatedScale, evaluatedRange, evaluatedSpeed, evaluatedHysteresis;
    float lowestHz, highestHz, evaluatedA;
    bool newAnalysis;
    bool custom[12];
};

AutomaticVocalPitchCorrection::AutomaticVocalPitchCorrection()
    : scale(0), range(0), speed(2), hysteresis(1), frequencyOfA(440.0f), samplerate(48000) {
    internals = createRecord<tunerInternals>();
    reset();
}

AutomaticVocalPitchCorrection::~AutomaticVocalPitchCorrection() { destroyRecord(internals); }

void AutomaticVocalPitchCorrection::reset() {
    sharedStore(scale, 0);
    sharedStore(range, 0);
    sharedStore(speed, 2);
    sharedStore(hysteresis, 1);
    tunerInternals* d = internals;
    // Also clears the custom scale flags and sets evaluatedRate to 0. The clamped rate is at least
    // 8000, so the next process call sees a rate change and recomputes every derived setting.
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->targetNote = 60.0f;
    d->target = 60;
    d->hysteresisWidth = 0.7f;
    d->inputPeriod = 100.0f;
    d->grainSpacing = 100.0f;
    d->evaluatedA = std::nanf("");
    init(d->detector, float(sharedLoad(samplerate)));
    setfrange(d->detector, 40.0f, 3000.0f);
}

void AutomaticVocalPitchCorrection::setCustomScaleNote(uint8_t note, bool on) {
    sharedStore(internals->custom[note % 12], on);
}

bool AutomaticVocalPitchCorrection::getCustomScaleNote(uint8_t note) const {
    return sharedLoad(internals->custom[note % 12]);
}

float AutomaticVocalPitchCorrection::appliedCorrection() const { return internals->correction; }
bool AutomaticVocalPitchCorrection::voiced() const { return internals->detector.voiced != 0; }

namespace {

inline int pitchClass(int note) {
    const int r = note % 12;
    return r < 0 ? r + 12 : r;
}

// Adds the grain's next samples to out[from ..] of a block of n frames.
template <int Channels>
void playGrain(grain& g, float (*ring)[kRing + kGuard], float (*out)[kBlock + 32], float* window, int from, int n) {
    int b = g.length - g.played;
    if (b > n - from) b = n - from;
    if (b <= 0) return;
    const int got = g.window.get(window, b);
    for (int c = 0; c < Channels; c++) {
        const float* r = ring[c] + g.readIndex;
        float* o = out[c] + from;
        for (int k = 0; k < got; k++) o[k] += window[k] * r[k];
    }
    g.readIndex = (g.readIndex + got) & (kRing - 1);
    g.played += got;
    // With a fractional start the window can hold one value fewer than the grain: length 200.3 and
    // offset 0.5 give 199 values against a grain length of 200. A short get therefore ends the
    // grain too.
    if (got < b || g.played >= g.length) g.active = false;
}

}  // namespace

int AutomaticVocalPitchCorrection::allowedNote(float smoothedNote, int scale, const bool* custom) {
    const int e = int(std::floor(smoothedNote + 0.5f));
    if (scale <= CHROMATIC || scale > CUSTOM) return e;
    auto allowed = [&](int note) {
        const int n = pitchClass(note);
        // The table index stays within 1..23. For scale 3 (D major), D is entry 13 - 3 + 2 = 12,
        // which is 1, and C is entry 10, which is 0.
        return scale == CUSTOM ? custom[n] : MajorScale[13 - scale + n] != 0;
    };
    int up = e + 12;
    for (int i = 0; i < 12; i++)
        if (allowed(e + i)) { up = e + i; break; }
    if (up == e + 12) return e;  // no pitch class allowed
    int down = e;
    for (int i = 0; i < 12; i++)
        if (allowed(e - i)) { down = e - i; break; }
    // In C major, 61.0 is 1 away from both 60 and 62 and returns 60, while 61.2 returns 62.
    return std::fabs(smoothedNote - float(down)) > std::fabs(smoothedNote - float(up)) ? up : down;
}

void AutomaticVocalPitchCorrection::process(const float* input, float* output, bool stereo, unsigned int numberOfFrames) {
    if (!input || !output) return;
    DenormalGuard denormals;
    tunerInternals* d = internals;

    // Scale, read afresh every call; values outside 0..13 act as chromatic.
    int sc = sharedLoad(scale);
    if (sc < 0 || sc > 13) sc = CHROMATIC;
    d->evaluatedScale = sc;
    bool custom[12];
    for (int n = 0; n < 12; n++) custom[n] = sharedLoad(d->custom[n]);

    const unsigned int rate =
        sharedLimit(samplerate, [](unsigned int v) { return v < 8000u ? 8000u : (v > 384000u ? 384000u : v); });
    const bool rateChanged = rate != d->evaluatedRate;
    if (rateChanged) {
        d->evaluatedRate = rate;
        setfs(d->detector, float(rate));
        d->writePosition = 0;
        d->grainReadPosition = 0.0f;
        d->nextSlot = 0;
        d->grainsStarted = 0;
        d->timeToNextGrain = 0.0f;
        for (grain& g : d->grains) g.active = false;
        std::memset(d->ring, 0, sizeof d->ring);
        init(d->detector, float(rate));
    }
    const int hy = sharedLoad(hysteresis);
    if (rateChanged || hy != d->evaluatedHysteresis) {
        d->evaluatedHysteresis = hy;
        d->hysteresisWidth = hy == 1 ? 0.75f : (hy == 2 ? 1.2f : 0.55f);
    }
    int sp = sharedLoad(speed);
    if (rateChanged || sp != d->evaluatedSpeed) {
        if (sp != 0 && sp != 1) sp = 2;
        d->evaluatedSpeed = sp;
        d->speedAmount = sp == 0 ? 0.3f : (sp == 1 ? 0.5f : 1.0f);
        // Applied once per block, so the exponent shrinks as the rate rises and blocks come more
        // often. At 44100 Hz medium gives 1 - 0.45^0.2 = 0.148; extreme raises 0 to a positive
        // power and gives 1.
        d->coefficient = 1.0f - std::pow((1.0f - d->speedAmount) * 0.9f, 8820.0f / float(rate));
    }
    int rg = sharedLoad(range);
    if (rateChanged || rg != d->evaluatedRange) {
        if (rg < 1 || rg > 4) rg = WIDE;
        static const float kLow[5] = {40, 40, 100, 150, 200}, kHigh[5] = {3000, 350, 600, 1400, 3000};
        d->evaluatedRange = rg;
        d->lowestHz = kLow[rg];
        d->highestHz = kHigh[rg];
        // Has to come after the detector's init above, which puts the lag range back to 1..503 and
        // sets the decimated rate used here.
        setfrange(d->detector, d->lowestHz, d->highestHz);
    }
    const SharedTake<float> a(frequencyOfA);
    if (rateChanged || a.differsFrom(d->evaluatedA)) {
        float v = a.seen;
        v = v > 470.0f ? 470.0f : (v >= 410.0f ? v : 410.0f);  // NaN becomes 410
        d->evaluatedA = a.writeBack(v);
        d->referenceOffset = 12.0f * std::log2(v / 440.0f);
    }

    const int channels = stereo ? 2 : 1;
    while (numberOfFrames > 0) {
        const int n = numberOfFrames < unsigned(kBlock) ? int(numberOfFrames) : kBlock;

        if (stereo) analyze_interleaved(d->detector, input, n);
        else analyze(d->detector, input, n);
        d->newAnalysis = true;

        const int w = d->writePosition;
        d->analysisPosition = ringIndex(int64_t(w) - 16);
        // The block's input is copied before its output is written, which is what lets both
        // pointers name the same buffer.
        if (stereo) DeInterleave(input, d->in[0], d->in[1], unsigned(n));
        else std::memcpy(d->in[0], input, size_t(n) * sizeof(float));
        for (int c = 0; c < channels; c++) {
            float* r = d->ring[c];
            std::memcpy(r + w, d->in[c], size_t(n) * sizeof(float));
            if (w < kGuard) {
                const int below = (w + n < kGuard ? w + n : kGuard) - w;
                std::memcpy(r + kRing + w, r + w, size_t(below) * sizeof(float));
            }
            // A block starting near the end can spill into the guard; this brings the spilled
            // samples to the front, where the next block continues. At w = 32700 and n = 128, 60
            // samples spill.
            if (w > kRing - kGuard) std::memcpy(r, r + kRing, kGuard * sizeof(float));
        }
        d->writePosition = (w + n) & (kRing - 1);

        std::memset(d->out, 0, sizeof d->out);
        for (grain& g : d->grains) {
            if (!g.active) continue;
            if (stereo) playGrain<2>(g, d->ring, d->out, d->window, 0, n);
            else playGrain<1>(g, d->ring, d->out, d->window, 0, n);
        }

        if (d->newAnalysis) {
            d->newAnalysis = false;
            pitchd& p = d->detector;
            getperiod(p);
            float note = p.note;
            const float jump = std::fabs(note - d->lastNote);
            if (jump > 11.5f && jump < 12.5f) {
                // A jump of about an octave is first treated as a detector slip: going from 57 to
                // 69, the note returns to 57 and the frequency is halved. After 49 such blocks in
                // a row the new octave is accepted. The folded values go back into the detector
                // because getperiod leaves them in place when it accepts no new candidate.
                if (d->octaveJumps++ <= 48) {
                    if (note > d->lastNote) {
                        note -= 12.0f;
                        p.frequency *= 0.5f;
                    } else {
                        note += 12.0f;
                        p.frequency *= 2.0f;
                    }
                    p.note = note;
                }
            } else {
                d->octaveJumps = 0;
            }
            d->lastNote = note;

            if (!p.voiced) {
                // Without a pitch, a period within 128..400 is kept and anything else becomes 256;
                // equal spacing then leaves the pitch unshifted. Zeroing the two note averages
                // makes the next voiced block start from its detected note, while the held target
                // survives.
                if (d->inputPeriod < 128.0f || d->inputPeriod > 400.0f) d->inputPeriod = 256.0f;
                d->grainSpacing = d->inputPeriod;
                d->correction = d->smoothedNote = d->slowNote = 0.0f;
            } else {
                const float an = note - d->referenceOffset;
                const float prev = d->smoothedNote;
                // Small moves are smoothed and larger ones followed at once: from 60, a detected
                // 61 gives 60.25 and a detected 62 gives 62.
                const float sm = prev > 0.0f && std::fabs(an - prev) < 1.5f ? prev + 0.25f * (an - prev) : an;
                d->smoothedNote = sm;
                const int g = allowedNote(sm, sc, custom);
                float width = d->hysteresisWidth;
                if (std::abs(g - d->target) >= 1) width = width + 1.0f < 2.0f ? width + 1.0f : 2.0f;
                d->slowNote = d->slowNote == 0.0f ? an : d->slowNote + 0.2f * (an - d->slowNote);
                if (!(std::fabs(d->slowNote - d->targetNote) < width)) {
                    d->target = g;
                    d->targetNote = float(g);
                }
                // Positive when the voice is above the target, which widens the spacing and lowers
                // the pitch. With A at 440 and a rate of 48000, a note of 69.5 held to 69 has a
                // period of 105.98; full correction spaces grains 109.09 apart, which is 440 Hz.
                d->correction += (an - d->targetNote - d->correction) * d->coefficient;
                d->inputPeriod = float(rate) / p.frequency;
                d->grainSpacing = std::exp2(d->correction / 12.0f) * d->inputPeriod;
            }
        }

        // A grain due exactly at n is started here but first sounds at sample 0 of the next block,
        // through the loop over active grains. The loop ends only because grainSpacing is
        // positive.
        while (d->timeToNextGrain <= float(n)) {
            const float start = d->timeToNextGrain;
            grain& g = d->grains[d->nextSlot];
            d->nextSlot = (d->nextSlot + 1) & (kGrains - 1);
            g.active = true;
            g.played = 0;
            float P = d->inputPeriod;
            if (P < 8.0f) P = 256.0f;
            const float N = 2.0f * P;
            float pos = d->grainReadPosition + N;
            while (pos >= float(kRing)) pos -= float(kRing);
            // Bit 14 is set while pos is up to half a ring ahead of analysisPosition, where recent
            // input is not yet available. Going back in whole periods keeps the waveform's phase:
            // with analysisPosition 1000, pos 1200 and P 100, it passes 1100 and stops at 1000.
            while ((int(float(d->analysisPosition) - pos) >> 14) & 1) {
                pos -= P;
                while (pos >= float(kRing)) pos -= float(kRing);
            }
            d->grainReadPosition = pos;
            const float whole = std::floor(pos);
            g.readIndex = ringIndex(int64_t(whole));
            g.length = int(N);
            g.window.init(N, 1.0f, pos - whole);
            d->grainsStarted++;
            d->timeToNextGrain += d->grainSpacing;
            const int from = int(start);
            if (from < n) {
                if (stereo) playGrain<2>(g, d->ring, d->out, d->window, from, n);
                else playGrain<1>(g, d->ring, d->out, d->window, from, n);
            }
        }
        d->timeToNextGrain -= float(n);

        if (stereo) Interleave(d->out[0], d->out[1], output, unsigned(n));
        else std::memcpy(output, d->out[0], size_t(n) * sizeof(float));

        input += n * channels;
        output += n * channels;
        numberOfFrames -= unsigned(n);
    }
}

}  // namespace Orvane
