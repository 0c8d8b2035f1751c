#include "FX/OrvaneFilter.h"

#include <cmath>
#include <cstring>

#include "FX/OrvaneFilterStages.h"
#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

// The change crossfade runs in chunks of this many frames through scratch kept in the private
// state (a multiple of 8, so the 4-frame stereo and 8-frame mono block forms see the same
// frames as one run over the whole block).
constexpr unsigned int kChunkFrames = 1024;
constexpr unsigned int kFadeFrames = 16;

void expandBlockForm(BlockCoefficients& set, float b0, float b1, float b2, float c1, float c2) {
    float row[4][8] = {};
    for (int r = 0; r < 4; ++r) {
        row[r][3 - r] = b0;
        row[r][4 - r] = b1;
        row[r][5 - r] = b2;
    }
    row[0][6] = c1;
    row[0][7] = c2;
    row[1][6] = c2;
    for (int c = 0; c < 8; ++c) row[1][c] = row[1][c] + c1 * row[0][c];
    for (int c = 0; c < 8; ++c) row[2][c] = row[2][c] + (c1 * row[1][c] + c2 * row[0][c]);
    for (int c = 0; c < 8; ++c) row[3][c] = row[3][c] + (c1 * row[2][c] + c2 * row[1][c]);
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 4; ++r) set.m[c * 4 + r] = row[r][c];
}

// Whether the 2 x 2 feedback matrix [[a, b], [c, d]] keeps both eigenvalues inside the unit
// circle (|det| < 1 and |trace| < 1 + det) with a margin for the rounding of the evaluation: each
// product and sum of the recursion rounds, which acts like a relative change of about one
// rounding step in every entry, and a pole pair next to 1 or -1 (a nearly defective matrix) moves
// far for such a change. The margins are the largest changes of det and trace for entries off by
// kEntryError.
// Entries are floats: their products are exact in double.
constexpr double kEntryError = 1.0 / 16777216.0;  // 2^-24, one rounding step
inline bool robustlyStable(float a, float b, float c, float d) {
    const double ad = double(a) * double(d), bc = double(b) * double(c);
    const double det = ad - bc, trace = double(a) + double(d);
    const double detError = 2.0 * kEntryError * (std::fabs(ad) + std::fabs(bc));
    const double traceError = kEntryError * (std::fabs(double(a)) + std::fabs(double(d)));
    return std::fabs(det) + detError < 1.0 && std::fabs(trace) + traceError < 1.0 + det - detError;
}

// The per-frame recursion maps (y[n-1], y[n-2]) through [[c1, c2], [1, 0]]; the block form maps
// (y[n-2], y[n-1]) to (y[n+2], y[n+3]) through its own rounded entries (rows 2 and 3, columns 6
// and 7). `radiusAtLimit`: a pole pair's radius, not the position along the axis, is what fails.
inline bool feedbackStable(const BlockCoefficients& k, bool& radiusAtLimit) {
    const float a = k.m[7 * 4 + 2], b = k.m[6 * 4 + 2], c = k.m[7 * 4 + 3], d = k.m[6 * 4 + 3];
    const double blockDet = std::fabs(double(a) * double(d) - double(b) * double(c));
    const double margin = 2.0 * kEntryError * (std::fabs(double(a) * double(d)) + std::fabs(double(b) * double(c)));
    radiusAtLimit = !(std::fabs(double(k.c2())) * (1.0 + kEntryError) < 1.0) || !(blockDet + margin < 1.0);
    return robustlyStable(k.c1(), k.c2(), 1.0f, 0.0f) && robustlyStable(a, b, c, d);
}

// A low-pass or high-pass whose corner lies closer to 0 Hz or to half the rate than single
// precision holds (its rounded set fails feedbackStable): moving c1 alone would turn a resonant
// pair into a far sharper resonance (up to +50 dB at 768 kHz), so the pair becomes a critically
// damped double pole at z0 (1 - delta), z0 = 1 or -1 the side the poles crowd, from the design's
// own distance to z0 outward by quarter octaves until the block form and the per-frame form pass.
// The numerator keeps its zeros; where the design passes z0 (a low-pass at 0 Hz, a high-pass at
// half the rate) it is scaled to the design's gain there. `design` holds b0, b1, b2, a0, a1, a2.
void dampedCorner(float k[5], const double design[6]) {
    const double z0 = k[3] >= 0.0f ? 1.0 : -1.0;
    const double a0 = design[3];
    const double num = (design[0] + design[1] * z0 + design[2]) / a0;
    const double den = (design[3] + design[4] * z0 + design[5]) / a0;
    const double sumB = std::fabs(design[0] / a0) + std::fabs(design[1] / a0) + std::fabs(design[2] / a0);
    const bool passesZ0 = std::fabs(num) > 1e-9 * sumB && den > 0.0;
    const double b[3] = {design[0] / a0, design[1] / a0, design[2] / a0};
    double delta = std::sqrt(den > 1e-30 ? den : 1e-30);
    BlockCoefficients trial;
    for (int i = 0; i < 200 && delta < 0.5; ++i, delta *= 1.189207115002721) {
        const float c1 = float(2.0 * z0 * (1.0 - delta));
        const float c2 = float(-(1.0 - delta) * (1.0 - delta));
        float nb[3] = {k[0], k[1], k[2]};
        if (passesZ0) {
            // Gain at z0 of the new denominator over the design's: the numerator follows it.
            const double scale = (1.0 - double(c1) * z0 - double(c2)) / den;
            for (int j = 0; j < 3; ++j) nb[j] = float(b[j] * scale);
        }
        expandBlockForm(trial, nb[0], nb[1], nb[2], c1, c2);
        bool radiusAtLimit = false;
        if (feedbackStable(trial, radiusAtLimit)) {
            k[0] = nb[0];
            k[1] = nb[1];
            k[2] = nb[2];
            k[3] = c1;
            k[4] = c2;
            return;
        }
    }
}

// Rounding the coefficients to single precision can move a pole that lies within a rounding step
// of the unit circle (a 1 Hz corner at a high rate, a corner next to half the rate) onto, past or
// so near it that the rounding of the evaluation makes the state grow without bound. Such a set
// is moved toward stability: c2 one float step toward 0 while a pole pair's radius is at the
// limit, otherwise c1 one step toward 0, until both the per-frame and the block form pass. Sets
// that pass as rounded are left as they are. (Past 256 steps both halve; c1 = c2 = 0 has no
// feedback at all.) Types 0 and 1 reach it already corrected by dampedCorner; it guards the rest.
void expandStable(BlockCoefficients& set, float b0, float b1, float b2, float c1, float c2) {
    expandBlockForm(set, b0, b1, b2, c1, c2);
    bool radiusAtLimit = false;
    for (int step = 0; !feedbackStable(set, radiusAtLimit); ++step) {
        if (step >= 256) {
            c1 = c1 * 0.5f;
            c2 = c2 * 0.5f;
        } else if (radiusAtLimit) {
            c2 = std::nextafter(c2, 0.0f);
        } else {
            c1 = std::nextafter(c1, 0.0f);
        }
        expandBlockForm(set, b0, b1, b2, c1, c2);
    }
}

// Four frames of one channel. x points at x[n] with the given stride (2 stereo, 1 mono);
// hist points at that channel's x[n-2], x[n-1], y[n-2], y[n-1].
inline void blockFour(const BlockCoefficients& k, const float* x, float* y, unsigned stride, float* hist) {
    const float x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
#if ORVANE_FILTER_SSE
    __m128 acc = _mm_mul_ps(_mm_load_ps(k.m + 0), _mm_set1_ps(x3));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(k.m + 4), _mm_set1_ps(x2)));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(k.m + 8), _mm_set1_ps(x1)));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(k.m + 12), _mm_set1_ps(x0)));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(k.m + 16), _mm_set1_ps(hist[1])));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(k.m + 20), _mm_set1_ps(hist[0])));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(k.m + 24), _mm_set1_ps(hist[3])));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(k.m + 28), _mm_set1_ps(hist[2])));
    alignas(16) float out[4];
    _mm_store_ps(out, acc);
#else
    const float v[8] = {x3, x2, x1, x0, hist[1], hist[0], hist[3], hist[2]};
    float out[4];
    for (int r = 0; r < 4; ++r) out[r] = k.m[r] * v[0];
    for (int c = 1; c < 8; ++c)
        for (int r = 0; r < 4; ++r) out[r] = out[r] + k.m[c * 4 + r] * v[c];
#endif
    hist[0] = x2;
    hist[1] = x3;
    hist[2] = out[2];
    hist[3] = out[3];
    y[0] = out[0];
    y[stride] = out[1];
    y[2 * stride] = out[2];
    y[3 * stride] = out[3];
}

// Stereo run over `frames` frames: the block form over the largest multiple of 4, the rest per
// frame. `lastRun`: the run holds the end of the whole block's block-form part, so the
// non-finite history reset applies after its own block-form part (the other runs of a chunked
// block skip it, keeping chunks bit-exact with one run over the whole block).
void runStereo(const BlockCoefficients& k, History& h, const float* in, float* out, unsigned int frames,
               bool lastRun) {
    const unsigned int blocks = frames & ~3u;
#if ORVANE_FILTER_SSE
    if (blocks) {
        // Both channels per step, the history held in broadcast registers; the same sums in the
        // same order as blockFour.
        const __m128 m[8] = {_mm_load_ps(k.m + 0),  _mm_load_ps(k.m + 4),  _mm_load_ps(k.m + 8),
                             _mm_load_ps(k.m + 12), _mm_load_ps(k.m + 16), _mm_load_ps(k.m + 20),
                             _mm_load_ps(k.m + 24), _mm_load_ps(k.m + 28)};
        StereoLanes lanes;
        lanes.load(h);
        for (unsigned int f = 0; f < blocks; f += 4) {
            const __m128 a = _mm_loadu_ps(in + 2 * f);      // L0 R0 L1 R1
            const __m128 b = _mm_loadu_ps(in + 2 * f + 4);  // L2 R2 L3 R3
            __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            stereoBlockStep(m, lanes, l, r);
            _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(l, r));
        }
        lanes.store(h);
    }
#else
    for (unsigned int f = 0; f < blocks; f += 4) {
        // Both channels of the four frames are read before any is written (in place).
        float xs[8];
        std::memcpy(xs, in + 2 * f, sizeof xs);
        blockFour(k, xs, out + 2 * f, 2, h.v);
        blockFour(k, xs + 1, out + 2 * f + 1, 2, h.v + 4);
    }
#endif
    if (blocks && lastRun) resetNonFinite(h);
    for (unsigned int f = blocks; f < frames; ++f) {
        const float l = in[2 * f], r = in[2 * f + 1];
        out[2 * f] = frameStep(k, l, h.v);
        out[2 * f + 1] = frameStep(k, r, h.v + 4);
    }
}

// Mono run: the block form over the largest multiple of 8 samples, the rest per sample.
void runMono(const BlockCoefficients& k, History& h, const float* in, float* out, unsigned int frames,
             bool lastRun) {
    const unsigned int blocks = frames & ~7u;
    for (unsigned int f = 0; f < blocks; f += 4) {
        alignas(16) float xs[4];
        std::memcpy(xs, in + f, sizeof xs);
        blockFour(k, xs, out + f, 1, h.v);
    }
    if (blocks && lastRun) {
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(h.v[i])) h.v[i] = 0.0f;
    }
    for (unsigned int f = blocks; f < frames; ++f) out[f] = frameStep(k, in[f], h.v);
}

}  // namespace

struct Filter::filterInternals {
    BlockCoefficients current;
    BlockCoefficients pending;
    float dry[kFadeFrames * 2];
    History history;
    // Change-crossfade scratch: two chunks of stereo frames (or mono samples).
    alignas(16) float scratchA[kChunkFrames * 2];
    alignas(16) float scratchB[kChunkFrames * 2];
    float lastFrequency, lastDecibel, lastResonance, lastOctave, lastSlope;
    unsigned int lastSamplerate;
    int32_t lastType;
    uint8_t lastEnabled;
    uint8_t state;
    bool pendingCustom;  // setCustomCoefficients gave a set the next call takes up
    bool takenChanged;   // FilterStage::take's change detection, for finish
};

Filter::Filter(FilterType filterType, unsigned int rate)
    : frequency(1000.0f), decibel(0.0f), resonance(1.0f), octave(1.0f), slope(0.001f), type(filterType) {
    samplerate = rate;
    switch (filterType) {
        case Resonant_Lowpass:
        case Resonant_Highpass: resonance = 0.5f; break;
        case Bandlimited_Bandpass:
        case Bandlimited_Notch: octave = 0.4f; break;
        case LowShelf:
        case HighShelf:
            decibel = -6.0f;
            slope = 1.0f;
            break;
        case Parametric:
            octave = 0.4f;
            decibel = 12.0f;
            break;
        default: break;
    }
    internals = createRecord<filterInternals>();
    internals->lastType = 100;
}

Filter::~Filter() { destroyRecord(internals); }

void Filter::setCustomCoefficients(float b0, float b1, float b2, float c1, float c2) {
    expandBlockForm(internals->pending, b0, b1, b2, c1, c2);
    internals->pendingCustom = true;
}

namespace {

// What differs between the stereo and the mono calls; the state machine is the same.
struct StereoLayout {
    static constexpr unsigned int channels = 2;
    static constexpr unsigned int blockMultiple = 4;  // frames per block-form run
    static constexpr unsigned int chunkFrames = kChunkFrames;
    static void run(const BlockCoefficients& k, History& h, const float* in, float* out, unsigned int frames,
                    bool lastRun) {
        runStereo(k, h, in, out, frames, lastRun);
    }
    static void cross(const float* a, const float* b, float* out, unsigned int frames) {
        CrossStereo(a, b, out, 1.0f, 0.0f, 0.0f, 1.0f, frames);
    }
    static void mixChange(const float* oldSet, const float* newSet, float* out, float gOld, float stepOld,
                          float gNew, float stepNew, unsigned int frames) {
        ChangeVolume(oldSet, out, gOld, stepOld, frames);
        ChangeVolumeAdd(newSet, out, gNew, stepNew, frames);
    }
};

struct MonoLayout {
    static constexpr unsigned int channels = 1;
    static constexpr unsigned int blockMultiple = 8;
    static constexpr unsigned int chunkFrames = kChunkFrames * 2;
    static void run(const BlockCoefficients& k, History& h, const float* in, float* out, unsigned int frames,
                    bool lastRun) {
        runMono(k, h, in, out, frames, lastRun);
    }
    static void cross(const float* a, const float* b, float* out, unsigned int frames) {
        CrossMono(a, b, out, 1.0f, 0.0f, 0.0f, 1.0f, frames);
    }
    // There is no mono start-and-step ramp among the sample primitives: the gains are carried
    // here, in CrossMono's arithmetic.
    static void mixChange(const float* oldSet, const float* newSet, float* out, float gOld, float stepOld,
                          float gNew, float stepNew, unsigned int frames) {
        for (unsigned int i = 0; i < frames; ++i) {
            out[i] = oldSet[i] * gOld + newSet[i] * gNew;
            gOld = gOld + stepOld;
            gNew = gNew + stepNew;
        }
    }
};

// The part of a process call after the on/off transition, the argument check and the change
// detection (`changed`). D is Filter's private state.
template <typename Layout, typename D>
bool runCall(D& d, bool changed, float* input, float* output, unsigned int numberOfFrames) {
    constexpr unsigned int ch = Layout::channels;
    const unsigned int n = numberOfFrames < kFadeFrames ? numberOfFrames : kFadeFrames;

    switch (d.state) {
        case FXOff:
            if (changed) d.current = d.pending;
            return false;

        case FXFadingIn: {
            std::memset(&d.history, 0, sizeof d.history);
            std::memcpy(d.dry, input, size_t(n) * ch * sizeof(float));
            if (changed) d.current = d.pending;
            Layout::run(d.current, d.history, input, output, numberOfFrames, true);
            Layout::cross(d.dry, output, output, n);
            d.state = FXOn;
            return true;
        }

        case FXFadingOut: {
            std::memcpy(d.dry, input, size_t(n) * ch * sizeof(float));
            if (input != output && numberOfFrames > n)
                std::memcpy(output + ch * n, input + ch * n, size_t(numberOfFrames - n) * ch * sizeof(float));
            Layout::run(d.current, d.history, d.dry, output, n, true);
            Layout::cross(output, d.dry, output, n);
            std::memset(&d.history, 0, sizeof d.history);
            if (changed) d.current = d.pending;
            d.state = FXOff;
            return true;
        }

        default: {
            if (!changed) {
                Layout::run(d.current, d.history, input, output, numberOfFrames, true);
                return true;
            }
            // Old and new filters over the whole block, mixed with one linear crossfade: the
            // old set runs on a copy of the history (dropped afterwards), the new on the real one.
            History old = d.history;
            const float stepOld = (0.0f - 1.0f) / float(numberOfFrames);
            const float stepNew = (1.0f - 0.0f) / float(numberOfFrames);
            float gOld = 1.0f, gNew = 0.0f;
            // One run over the whole block resets non-finite history once, after its block-form
            // part (the largest multiple of 4 frames, 8 mono samples): the chunk that ends that
            // part does it, even when a chunk of only per-frame remainder follows.
            const unsigned int blockEnd = numberOfFrames & ~(Layout::blockMultiple - 1);
            for (unsigned int done = 0; done < numberOfFrames;) {
                const unsigned int left = numberOfFrames - done;
                const unsigned int c = left < Layout::chunkFrames ? left : Layout::chunkFrames;
                const bool last = done < blockEnd && blockEnd <= done + c;
                Layout::run(d.current, old, input + ch * done, d.scratchA, c, last);
                Layout::run(d.pending, d.history, input + ch * done, d.scratchB, c, last);
                Layout::mixChange(d.scratchA, d.scratchB, output + ch * done, gOld, stepOld, gNew, stepNew, c);
                for (unsigned int i = 0; i < c; ++i) {
                    gOld = gOld + stepOld;
                    gNew = gNew + stepNew;
                }
                done += c;
            }
            d.current = d.pending;
            return true;
        }
    }
}

}  // namespace

bool Filter::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    fxTakeEnabled(enabled, internals->lastEnabled, internals->state);
    if (!input || !output || numberOfFrames == 0) return false;
    const bool changed = filterChanged();
    return runCall<StereoLayout>(*internals, changed, input, output, numberOfFrames);
}

bool Filter::processMono(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    fxTakeEnabled(enabled, internals->lastEnabled, internals->state);
    if (!input || !output || numberOfFrames == 0) return false;
    const bool changed = filterChanged();
    return runCall<MonoLayout>(*internals, changed, input, output, numberOfFrames);
}

FilterStage::Take FilterStage::take(Filter& f) {
    Filter::filterInternals& d = *f.internals;
    fxTakeEnabled(f.enabled, d.lastEnabled, d.state);
    d.takenChanged = f.filterChanged();
    if (d.state == FXOff) return Off;
    return d.state == FXOn && !d.takenChanged ? Steady : Moving;
}

bool FilterStage::finish(Filter& f, float* input, float* output, unsigned int frames) {
    return runCall<StereoLayout>(*f.internals, f.internals->takenChanged, input, output, frames);
}

const BlockCoefficients& FilterStage::coefficients(const Filter& f) { return f.internals->current; }

History& FilterStage::history(Filter& f) { return f.internals->history; }

// Change detection and coefficient computation, once per call with valid arguments, before any
// frame is touched; true when the pending set is to be taken up.
bool Filter::filterChanged() {
    filterInternals* d = internals;
    const int32_t t = int32_t(fxRead(type));
    const unsigned int rate = fxRead(samplerate);
    const bool custom = t < 0 || t > 6;

    // Custom types use no parameter: only the type and the rate are compared.
    float freq = custom ? 0.0f : fxRead(frequency);
    float res = 0, oct = 0, slo = 0, db = 0;
    bool same = t == d->lastType && rate == d->lastSamplerate && (custom || freq == d->lastFrequency);
    if (same && !custom) {
        switch (t) {
            case Resonant_Lowpass:
            case Resonant_Highpass: same = (res = fxRead(resonance)) == d->lastResonance; break;
            case Bandlimited_Bandpass:
            case Bandlimited_Notch: same = (oct = fxRead(octave)) == d->lastOctave; break;
            case LowShelf:
            case HighShelf:
                same = (slo = fxRead(slope)) == d->lastSlope && (db = fxRead(decibel)) == d->lastDecibel;
                break;
            default: same = (oct = fxRead(octave)) == d->lastOctave && (db = fxRead(decibel)) == d->lastDecibel;
        }
    }
    if (same) {
        // A custom set given since the last take-up counts as a coefficient change of its own.
        if (d->pendingCustom) {
            d->pendingCustom = false;
            return true;
        }
        return false;
    }

    if (custom) {
        // The pending set keeps what it holds: a custom set, or zeros (silence) if none came.
        d->lastType = t;
        d->lastSamplerate = rate;
        d->pendingCustom = false;
        return true;
    }

    // Read every value the type uses (step 1 may have stopped early).
    switch (t) {
        case Resonant_Lowpass:
        case Resonant_Highpass: res = fxRead(resonance); break;
        case Bandlimited_Bandpass:
        case Bandlimited_Notch: oct = fxRead(octave); break;
        case LowShelf:
        case HighShelf:
            slo = fxRead(slope);
            db = fxRead(decibel);
            break;
        default:
            oct = fxRead(octave);
            db = fxRead(decibel);
    }
    const float seenFreq = freq, seenRes = res, seenOct = oct, seenSlo = slo, seenDb = db;

    // Non-finite parameters, and rates so low that the frequency range inverts (below 4 Hz),
    // keep the previous coefficients; nothing is written back or remembered.
    bool finite = std::isfinite(freq) && rate >= 4;
    switch (t) {
        case Resonant_Lowpass:
        case Resonant_Highpass: finite = finite && std::isfinite(res); break;
        case Bandlimited_Bandpass:
        case Bandlimited_Notch:
        case Parametric: finite = finite && std::isfinite(oct); break;
        default: finite = finite && std::isfinite(slo) && std::isfinite(db);
    }
    if (!finite) return true;

    const float fmax = float(int64_t(rate / 2) - 1);
    float fmin = 1.0f;
    if (t == Resonant_Lowpass || t == Resonant_Highpass) {
        if (res < -999.0f) {
            // Low-frequency mode for corners below 1 Hz.
            fmin = 0.01f;
            res = res + 1000.0f;
        }
        res = res < 0.01f ? 0.01f : (res > 1.0f ? 1.0f : res);
    }
    freq = freq < fmin ? fmin : (freq > fmax ? fmax : freq);
    switch (t) {
        case Resonant_Lowpass:
        case Resonant_Highpass:
            d->lastResonance = fxWriteBack(resonance, seenRes, res);
            break;
        case Bandlimited_Bandpass:
        case Bandlimited_Notch:
            oct = oct < 0.05f ? 0.05f : (oct > 5.0f ? 5.0f : oct);
            d->lastOctave = fxWriteBack(octave, seenOct, oct);
            break;
        case LowShelf:
        case HighShelf:
            slo = slo < 0.001f ? 0.001f : (slo > 1.0f ? 1.0f : slo);
            db = db < -96.0f ? -96.0f : (db > 24.0f ? 24.0f : db);
            d->lastSlope = fxWriteBack(slope, seenSlo, slo);
            d->lastDecibel = fxWriteBack(decibel, seenDb, db);
            break;
        default:
            oct = oct < 0.05f ? 0.05f : (oct > 5.0f ? 5.0f : oct);
            // Infinite clamps to a bound; NaN passes and makes the coefficients 0 (silence).
            db = fxClampInf(db, -96.0f, 24.0f, db);
            d->lastOctave = fxWriteBack(octave, seenOct, oct);
            d->lastDecibel = fxWriteBack(decibel, seenDb, db);
    }
    d->lastFrequency = fxWriteBack(frequency, seenFreq, freq);

    const double w0 = 6.2831853071795862 * double(freq) / double(rate);
    const double s = std::sin(w0), c = std::cos(w0);
    double b0, b1, b2, a0, a1, a2;
    switch (t) {
        case Resonant_Lowpass:
        case Resonant_Highpass: {
            const double alpha = s / (20.0 * double(res));
            if (t == Resonant_Lowpass) {
                b0 = (1.0 - c) / 2.0;
                b1 = 1.0 - c;
                b2 = (1.0 - c) / 2.0;
            } else {
                b0 = (1.0 + c) / 2.0;
                b1 = -(1.0 + c);
                b2 = (1.0 + c) / 2.0;
            }
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        }
        case Bandlimited_Bandpass:
        case Bandlimited_Notch:
        case Parametric: {
            const double alpha = s * std::sinh(0.34657359027997264 * double(oct) * w0 / s);
            a1 = -2.0 * c;
            if (t == Parametric) {
                const double A = std::pow(10.0, double(db) * 0.025);
                b0 = 1.0 + alpha * A;
                b1 = -2.0 * c;
                b2 = 1.0 - alpha * A;
                a0 = 1.0 + alpha / A;
                a2 = 1.0 - alpha / A;
            } else {
                if (t == Bandlimited_Bandpass) {
                    b0 = s / 2.0;
                    b1 = 0.0;
                    b2 = -s / 2.0;
                } else {
                    b0 = 1.0;
                    b1 = -2.0 * c;
                    b2 = 1.0;
                }
                a0 = 1.0 + alpha;
                a2 = 1.0 - alpha;
            }
            break;
        }
        default: {
            const double A = std::pow(10.0, double(db) * 0.025);
            const double alpha = (s / 2.0) * std::sqrt((A + 1.0 / A) * (1.0 / double(slo) - 1.0) + 2.0);
            const double K = 2.0 * std::sqrt(A) * alpha;
            if (t == LowShelf) {
                b0 = A * ((A + 1.0) - (A - 1.0) * c + K);
                b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
                b2 = A * ((A + 1.0) - (A - 1.0) * c - K);
                a0 = (A + 1.0) + (A - 1.0) * c + K;
                a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
                a2 = (A + 1.0) + (A - 1.0) * c - K;
            } else {
                b0 = A * ((A + 1.0) + (A - 1.0) * c + K);
                b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
                b2 = A * ((A + 1.0) + (A - 1.0) * c - K);
                a0 = (A + 1.0) - (A - 1.0) * c + K;
                a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
                a2 = (A + 1.0) - (A - 1.0) * c - K;
            }
        }
    }
    float k[5] = {float(b0 / a0), float(b1 / a0), float(b2 / a0), float(-a1 / a0), float(-a2 / a0)};
    bool allFinite = true;
    for (float& v : k) {
        allFinite = allFinite && std::isfinite(v);
        if (!std::isfinite(v)) v = 0.0f;
    }
    if (t == Parametric && !allFinite && !std::isnan(db)) {
        // A band so wide or so close to half the rate that its width term overflows (a 6600 Hz
        // band clamped to 3999 Hz at 8 kHz): the signal passes through. A NaN gain still silences.
        k[0] = 1.0f;
        k[1] = k[2] = k[3] = k[4] = 0.0f;
    }
    if (t == Resonant_Lowpass || t == Resonant_Highpass) {
        expandBlockForm(d->pending, k[0], k[1], k[2], k[3], k[4]);
        bool radiusAtLimit = false;
        if (!feedbackStable(d->pending, radiusAtLimit)) {
            const double design[6] = {b0, b1, b2, a0, a1, a2};
            dampedCorner(k, design);
        }
    }
    expandStable(d->pending, k[0], k[1], k[2], k[3], k[4]);
    // Computed coefficients replace any custom set still pending.
    d->pendingCustom = false;
    d->lastType = t;
    d->lastSamplerate = rate;
    return true;
}

}  // namespace Orvane
