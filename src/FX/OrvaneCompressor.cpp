/*
 * Implements two stereo compressors that apply one gain to both channels of a frame. Compressor is
 * a feedback design: its gain comes from the level measured behind the previous frame's gain,
 * through a high-pass detector and bit-pattern logarithms. Compressor2 is a feed-forward design:
 * it measures a side-chain, or the input itself, looks up the wanted gain on a curve prepared by
 * evaluate, and smooths it with attack, hold and release. Both take up changed parameters before
 * the frame loop and lower a shared minimum gain, which getGainReductionDb reads and resets.
 */
#include "FX/OrvaneCompressor.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

// Float bit-pattern approximations of log2 and exp2 (K = 126.94269561767578).
constexpr float kLogK = 126.94269561767578f;

// Divided by 2^23, the pattern of a positive float is roughly its log2 plus 127, so the loops
// below get logarithms without a library call.
inline uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }
inline float floatOf(uint32_t n) { return std::bit_cast<float>(n); }

// A bit pattern from a float, truncated toward zero; NaN and negative values give 0, values past
// the largest finite float's pattern give it (a plain conversion of those is undefined).
inline uint32_t patternOf(float v) {
    // Written as a negated test so that NaN, which fails every comparison, also ends here.
    if (!(v > 0.0f)) return 0;
    // As a float the literal rounds to 2139095040, the pattern of infinity. The largest value that
    // passes on to the cast is 2139094912, which is still the pattern of a finite number.
    if (v >= 2139095039.0f) return 0x7F7FFFFFu;
    return uint32_t(v);
}

// The whole part of the sum lands in the exponent bits and the fraction in the mantissa. The
// result is approximate: y = 0 gives about 0.971, y = -1 about 0.486.
inline float fastExp2(float y) { return floatOf(patternOf((y + kLogK) * 8388608.0f)); }

// Smallest-gain reading shared by the audio thread (lowers it) and any reader (takes and resets).
inline void lowerMinimum(float& field, float gain) { sharedLowerTo(field, gain); }

// The exchange puts 1 back in the same step, so a reading covers the time since the previous one.
// A minimum of 0.5 reads as about -6 dB.
inline float takeMinimumDb(float& field) { return 20.0f * std::log10(sharedExchange(field, 1.0f)); }

constexpr float kRatioTable[6] = {1.5f, 2.0f, 3.0f, 4.0f, 5.0f, 10.0f};
constexpr float kKneeTable[6] = {-0.28103539f, -0.26546395f, -0.24470210f,
                                 -0.23951170f, -0.23587839f, -0.21978809f};

inline int ratioIndex(float ratio) {
    for (int i = 0; i < 6; ++i)
        if (kRatioTable[i] >= ratio) return i;
    return 5;  // above 10, or NaN
}

}  // namespace

// ==== Compressor ==================================================================================

struct Compressor::compressorInternals {
    float lastSamplerate, lastAttack, lastRelease, lastCutOff, lastThreshold, lastInputGain, lastOutputGain,
        lastWet;
    // Per channel, lowpass follows the slow part of the signal and velocity is the movement it
    // carries into the next frame.
    float lowpass[2], velocity[2];  // detector high-pass per channel
    float U, V;
    float dryGain, wetGain, detectorScale;
    float dryStep, wetStep, detectorStep;
    float dryTarget, wetTarget, detectorTarget;
    // Kept between blocks, because the first gain of a block is computed from the last level of
    // the block before.
    float level;      // 0..1
    float reduction;  // 0..1, in 32 octaves of gain
    float minimumGain;
    float attackCoef, releaseCoef;
    float slope, offsetA, offsetB;
    int ratioIndex;
    uint8_t state;
    uint8_t lastEnabled;
};

Compressor::Compressor(unsigned int rate)
    : inputGainDb(0.0f),
      outputGainDb(0.0f),
      wet(1.0f),
      attackSec(0.003f),
      releaseSec(0.3f),
      ratio(3.0f),
      thresholdDb(0.0f),
      hpCutOffHz(1.0f) {
    samplerate = rate;
    internals = createRecord<compressorInternals>();
    compressorInternals* d = internals;
    // -10000 lies outside the range of every parameter, so the first processed block takes all of
    // them up. The negative sample rate is tested for separately in process.
    d->lastSamplerate = d->lastAttack = d->lastRelease = d->lastCutOff = d->lastThreshold = d->lastInputGain =
        d->lastOutputGain = d->lastWet = -10000.0f;
    d->wetGain = 1.0f;
    d->detectorScale = 1.0f / 128.0f;
    d->minimumGain = 1.0f;
    d->ratioIndex = -1;
}

Compressor::~Compressor() { destroyRecord(internals); }

float Compressor::getGainReductionDb() { return takeMinimumDb(internals->minimumGain); }

namespace {

// 1.25 in the form attack and release use: 1 - exp(-ln 1.25 / frames).
inline float timeCoefficient(float frames) {
    // Reached for a sample rate of 0, which would otherwise divide by zero.
    if (!(frames > 0.0f)) return 0.05f;
    // After the given number of frames 0.8 of the distance is left, since exp(-0.2231435) is 0.8.
    // An attack of 0.003 s at 48000 Hz is 144 frames, so a fifth of the way is covered in 144
    // frames.
    return 1.0f - std::exp(-0.2231435f / frames);
}

}  // namespace

bool Compressor::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    compressorInternals* d = internals;
    // Comes before the buffer checks, so a switch is noticed even in a call without buffers; a
    // fade then waits for the next block that has frames.
    fxTakeEnabled(enabled, d->lastEnabled, d->state);
    if (d->state == FXOff || !input || !output || numberOfFrames == 0) return false;

    const unsigned int rateBits = fxRead(samplerate);
    const float rate = float(rateBits);
    bool cutOffChanged = false;
    auto takeCutOff = [&](float seen) {
        d->lastCutOff = fxWriteBack(hpCutOffHz, seen, fxClamp(seen, 1.0f, 10000.0f, 5000.5f));
        cutOffChanged = true;
    };
    auto takeAttack = [&](float seen) {
        d->lastAttack = fxWriteBack(attackSec, seen, fxClamp(seen, 0.0001f, 1.0f, 0.50005f));
        d->attackCoef = timeCoefficient(d->lastAttack * rate);
    };
    auto takeRelease = [&](float seen) {
        d->lastRelease = fxWriteBack(releaseSec, seen, fxClamp(seen, 0.1f, 4.0f, 2.05f));
        // Uses a sixteenth of the set time: 0.3 s at 48000 Hz gives 900 frames per fifth. Over the
        // full 14400 frames 0.8^16, about 3 % of the distance, remains.
        d->releaseCoef = timeCoefficient(d->lastRelease * rate / 16.0f);
    };
    // The stored rate is compared after truncation (it is kept as a float).
    if (fxTruncToUnsigned(double(d->lastSamplerate)) != rateBits || d->lastSamplerate < 0.0f) {
        // All three values depend on the rate, so a new rate recomputes them together.
        d->lastSamplerate = rate;
        takeCutOff(fxRead(hpCutOffHz));
        takeAttack(fxRead(attackSec));
        takeRelease(fxRead(releaseSec));
    } else {
        // One costly recomputation per call at most.
        const float c = fxRead(hpCutOffHz), a = fxRead(attackSec), r = fxRead(releaseSec);
        // A second changed value is not lost: its last value stays different, so the next call
        // takes it. The high-pass has priority, then attack, then release.
        if (c != d->lastCutOff) takeCutOff(c);
        else if (a != d->lastAttack) takeAttack(a);
        else if (r != d->lastRelease) takeRelease(r);
    }
    if (cutOffChanged) {
        bool off = d->lastCutOff <= 20.0f;
        if (!off) {
            // The cut-off as an angle per frame. For 100 Hz at 48000 Hz w is about 0.0131, which
            // leads to p near 0.935, V near 0.873 and U near 0.0044.
            const float w = d->lastCutOff * 6.2831855f / rate;
            const float dd = 2.0f * (0.5f / (w + 1.0f) + 0.6f) + w - 2.0f;
            const float p = 1.0f - w / dd;
            d->V = p * p;
            d->U = 1.0f + p * p - 2.0f * p * std::cos(w);
            // A sample rate of 0 makes them non-finite: the detector then sees the plain input.
            off = !std::isfinite(d->U) || !std::isfinite(d->V);
        }
        if (off) {
            d->U = d->V = 0.0f;
            d->lowpass[0] = d->lowpass[1] = 0.0f;
        }
    }

    const float thresholdSeen = fxRead(thresholdDb);
    const int index = ratioIndex(fxRead(ratio));
    if (thresholdSeen != d->lastThreshold || index != d->ratioIndex) {
        if (thresholdSeen != d->lastThreshold)
            d->lastThreshold = fxWriteBack(thresholdDb, thresholdSeen, fxClamp(thresholdSeen, -40.0f, 0.0f, -20.0f));
        // Only the table index is kept; the ratio field itself is not written back.
        d->ratioIndex = index;
        // Negative: one minus the ratio. The detector measures behind the gain, so this factor
        // settles at the wanted ratio. With ratio 3 and an input 3 dB over, the reduction r
        // satisfies r = 2 (3 - r), giving 2 dB of reduction and 1 dB left over.
        const float q = 1.0f - kRatioTable[index];
        // 0.00519 is one decibel in units of 32 octaves, log2(10) / 20 / 32, the unit in which
        // reduction is kept.
        const float x = d->lastThreshold * 0.00519f + kKneeTable[index];
        // 2^28 is 2^23 for the mantissa bits times 32 for the unit of reduction. The 3.9669592 in
        // offsetA is kLogK / 32 and removes the exponent bias.
        d->slope = q * (1.0f / 268435456.0f);
        d->offsetA = (3.9669592f + x) * q;
        // Bounds the logarithm from below at -0.75 units, or 24 octaves under 1, so a level of 0
        // stays on the curve.
        d->offsetB = (-0.75f - x) * q;
    }

    const float inSeen = fxRead(inputGainDb), outSeen = fxRead(outputGainDb), wetSeen = fxRead(wet);
    bool gainsChanged = false;
    if (inSeen != d->lastInputGain) {
        d->lastInputGain = fxWriteBack(inputGainDb, inSeen, fxClamp(inSeen, -24.0f, 24.0f, 0.0f));
        gainsChanged = true;
    }
    if (outSeen != d->lastOutputGain) {
        d->lastOutputGain = fxWriteBack(outputGainDb, outSeen, fxClamp(outSeen, -24.0f, 24.0f, 0.0f));
        gainsChanged = true;
    }
    if (wetSeen != d->lastWet) {
        d->lastWet = fxWriteBack(wet, wetSeen, fxClamp(wetSeen, 0.0f, 1.0f, 0.5f));
        gainsChanged = true;
    }
    if (gainsChanged) {
        const float inLin = std::pow(10.0f, d->lastInputGain / 20.0f);
        const float outLin = std::pow(10.0f, d->lastOutputGain / 20.0f);
        // The input gain reaches the wet path and the detector but not the dry path; the output
        // gain scales both paths.
        d->dryTarget = (1.0f - d->lastWet) * outLin;
        d->wetTarget = d->lastWet * inLin * outLin * 1.3100170f;
        // The scale of 1/128 leaves about 42 dB above full scale before the level is limited to 1
        // in the loop.
        d->detectorTarget = inLin / 128.0f;
    }

    const float frames = float(numberOfFrames);
    bool ramp = true;
    if (d->state == FXFadingIn) {
        // The fade-in starts from the compressor gain alone, near unity while there is no
        // reduction, and ramps to the targets within this block.
        d->dryGain = 0.0f;
        d->wetGain = 1.0f;
        d->detectorScale = 1.0f / 128.0f;
    }
    float endDry = d->dryTarget, endWet = d->wetTarget, endDetector = d->detectorTarget;
    if (d->state == FXFadingOut) {
        // Fades back to the same values a fade-in starts from. The targets stay stored for the
        // next switch-on.
        endDry = 0.0f;
        endWet = 1.0f;
        endDetector = 1.0f / 128.0f;
    } else if (d->state == FXOn && !gainsChanged) {
        ramp = false;
    }
    if (ramp) {
        // The ramp spans exactly this block, so a gain change is heard faster in short blocks.
        d->dryStep = (endDry - d->dryGain) / frames;
        d->wetStep = (endWet - d->wetGain) / frames;
        d->detectorStep = (endDetector - d->detectorScale) / frames;
    }

    float dryGain = d->dryGain, wetGain = d->wetGain, detectorScale = d->detectorScale;
    const float dryStep = d->dryStep, wetStep = d->wetStep, detectorStep = d->detectorStep;
    float level = d->level, reduction = d->reduction;
    float a0 = d->lowpass[0], a1 = d->lowpass[1], w0 = d->velocity[0], w1 = d->velocity[1];
    const float U = d->U, V = d->V, slope = d->slope, offsetA = d->offsetA, offsetB = d->offsetB;
    const float attack = d->attackCoef, release = d->releaseCoef;
    float smallest = 1.0f;
    for (unsigned int f = 0; f < numberOfFrames; ++f) {
        // level still belongs to the previous frame here. That one-frame delay is what closes the
        // feedback loop without solving for the gain.
        const float R = float(bitsOf(level)) * slope - offsetA;
        const float G = offsetB < R ? offsetB : R;
        float target = 0.0f;
        // A positive G lies under the curve's threshold and asks for no reduction. Otherwise -G is
        // the reduction, capped at 1, which means 32 octaves.
        if (!(G > 0.0f)) target = -G < 1.0f ? -G : 1.0f;
        // A growing reduction moves at the attack rate, a shrinking one at the release rate.
        reduction = reduction + (target - reduction) * (target > reduction ? attack : release);
        const float gain = fastExp2(-32.0f * reduction);
        // Both samples are read before the output is written, because the detector below needs the
        // unprocessed values and the buffers may be the same.
        const float l = input[2 * f], r = input[2 * f + 1];
        const float g = dryGain + wetGain * gain;
        output[2 * f] = l * g;
        output[2 * f + 1] = r * g;

        float z = w0 + U * (l - a0);
        a0 = a0 + z;
        w0 = V * z;
        // The input minus its slow part is the high-passed signal that drives the level.
        const float eL = l - a0;
        z = w1 + U * (r - a1);
        a1 = a1 + z;
        w1 = V * z;
        const float eR = r - a1;
        const float aL = std::fabs(eL), aR = std::fabs(eR);
        // The louder channel decides for both. Multiplying by gain, without the wet and dry
        // factors, makes the level that of the compressed signal.
        const float e = (aL > aR ? aL : aR) * detectorScale * gain;
        // A NaN fails the comparison and becomes 1, so level stays in range.
        level = e < 1.0f ? e : 1.0f;

        if (gain < smallest) smallest = gain;
        dryGain = dryGain + dryStep;
        wetGain = wetGain + wetStep;
        detectorScale = detectorScale + detectorStep;
    }

    auto finite0 = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    // The filter and gain states feed the next block, so a non-finite value is replaced by 0 here
    // instead of circulating for good.
    d->lowpass[0] = finite0(a0);
    d->lowpass[1] = finite0(a1);
    d->velocity[0] = finite0(w0);
    d->velocity[1] = finite0(w1);
    d->level = finite0(level);
    d->reduction = finite0(reduction);
    if (!std::isfinite(smallest)) smallest = 1.0f;
    lowerMinimum(d->minimumGain, smallest);

    if (ramp) {
        // The exact end values are stored in place of the summed ones, so rounding in the steps
        // does not build up.
        d->dryGain = endDry;
        d->wetGain = endWet;
        d->detectorScale = endDetector;
        d->dryStep = d->wetStep = d->detectorStep = 0.0f;
    }
    if (d->state == FXFadingIn) {
        d->state = FXOn;
    } else if (d->state == FXFadingOut) {
        d->state = FXOff;
        d->dryStep = d->wetStep = d->detectorStep = 0.0f;
        d->lowpass[0] = d->lowpass[1] = 0.0f;
        // Level and reduction return to zero, so the next switch-on begins without leftover
        // reduction.
        d->level = 0.0f;
        d->reduction = 0.0f;
        fxWrite(d->minimumGain, 1.0f);
    }
    return true;
}

// ==== Compressor2 =================================================================================

struct Compressor2::compressor2Internals {
    float lastAttack, lastHold, lastRelease, lastRatio, lastThreshold, lastKnee, lastOutputGain;
    unsigned int lastSamplerate;
    bool lastMakeUp;
    bool evaluated;
    float attackCoef, releaseCoef;
    // holdCount is the number of frames since the gain last fell, counted no further than
    // holdLength.
    uint32_t holdLength, holdCount;
    float v, inverseU, A, w, kneeTop, u;
    bool hardKnee;
    float Z;
    // The smoothed gain applied to the samples, with output and make-up gain included.
    float S;
    float minimumGain;
};

namespace {

// fastPow(b, y): float of pattern trunc(float(bits(b) - 1064866808) x y + 1064866816); for b
// from 0 to +inf. The conversion is guarded (a NaN exponent gives pattern 0).
inline float fastPow(float b, float y) {
    // Scaling the pattern by y scales the logarithm. An exponent of 0 gives pattern 1064866816,
    // about 0.971, whatever b is.
    const float e = float(int32_t(bitsOf(b)) - 1064866808) * y + 1064866816.0f;
    return floatOf(patternOf(e));
}

// Clamp of a parameter whose non-finite values the Part leaves open: an infinity goes to the
// nearer bound, a NaN to the field's start value.
inline float clamp2(float v, float lo, float hi, float start) { return fxClampInf(v, lo, hi, start); }

}  // namespace

Compressor2::Compressor2(unsigned int rate)
    : attackSec(0.05f),
      holdSec(0.005f),
      releaseSec(0.05f),
      ratio(4.0f),
      thresholdDb(-6.0f),
      kneeDb(6.0f),
      outputGainDb(0.0f),
      automaticMakeUpGain(true) {
    samplerate = rate;
    internals = createRecord<compressor2Internals>();
    internals->S = 1.0f;
    internals->minimumGain = 1.0f;
    // Run once here so that the coefficients and the curve exist before the first block; S and
    // minimumGain need their value of 1 independently of it.
    evaluate();
}

Compressor2::~Compressor2() { destroyRecord(internals); }

float Compressor2::getGainReductionDb() { return takeMinimumDb(internals->minimumGain); }

// Refreshes two groups, the times and the curve, each only when one of its inputs or the sample
// rate changed. The new rate is stored after both groups have been compared with the old one.
void Compressor2::evaluate() {
    compressor2Internals* d = internals;
    const unsigned int rateBits = fxRead(samplerate);
    const float rate = float(rateBits);
    const bool rateChanged = !d->evaluated || rateBits != d->lastSamplerate;

    const float attackSeen = fxRead(attackSec), holdSeen = fxRead(holdSec), releaseSeen = fxRead(releaseSec);
    const bool timesChanged = !d->evaluated || attackSeen != d->lastAttack || holdSeen != d->lastHold ||
                              releaseSeen != d->lastRelease;
    if (timesChanged || rateChanged) {
        d->lastAttack = fxWriteBack(attackSec, attackSeen, clamp2(attackSeen, 0.00001f, 10.0f, 0.05f));
        d->lastHold = fxWriteBack(holdSec, holdSeen, clamp2(holdSeen, 0.0f, 1.0f, 0.005f));
        d->lastRelease = fxWriteBack(releaseSec, releaseSeen, clamp2(releaseSeen, 0.00001f, 10.0f, 0.05f));
        // 90 % of a step after the set time. Single precision throughout: the hold of 0.01 s at
        // 48000 Hz is 480 frames this way (479 in double).
        d->attackCoef = 1.0f - std::pow(0.1f, 1.0f / (rate * d->lastAttack));
        // At 0.05 s and 48000 Hz this is 1 - 0.1^(1/2400), so a tenth of the distance is left
        // after 2400 frames.
        d->releaseCoef = 1.0f - std::pow(0.1f, 1.0f / (rate * d->lastRelease));
        d->holdLength = fxTruncToUnsigned(double(rate * d->lastHold));
    }

    const float thresholdSeen = fxRead(thresholdDb), ratioSeen = fxRead(ratio), kneeSeen = fxRead(kneeDb),
                outputSeen = fxRead(outputGainDb);
    const bool makeUp = fxRead(automaticMakeUpGain);
    if (d->evaluated && !rateChanged && thresholdSeen == d->lastThreshold && ratioSeen == d->lastRatio &&
        kneeSeen == d->lastKnee && outputSeen == d->lastOutputGain && makeUp == d->lastMakeUp) {
        d->lastSamplerate = rateBits;
        return;
    }
    d->lastSamplerate = rateBits;
    d->evaluated = true;
    d->lastMakeUp = makeUp;
    const float thr = d->lastThreshold = fxWriteBack(thresholdDb, thresholdSeen, clamp2(thresholdSeen, -60.0f, 0.0f, -6.0f));
    const float rat = d->lastRatio = fxWriteBack(ratio, ratioSeen, clamp2(ratioSeen, 1.0f, 1000.0f, 4.0f));
    const float knee = d->lastKnee = fxWriteBack(kneeDb, kneeSeen, clamp2(kneeSeen, 0.0f, 12.0f, 6.0f));
    const float out = d->lastOutputGain = fxWriteBack(outputGainDb, outputSeen, clamp2(outputSeen, -24.0f, 24.0f, 0.0f));

    const float u = std::pow(10.0f, thr / 20.0f);
    // Half the knee as a factor. With -6 dB and a 6 dB knee, u is about 0.501 and t about 1.413,
    // so the knee runs from u / t = 0.355 (-9 dB) to t * u = 0.708 (-3 dB).
    const float t = std::pow(10.0f, knee / 40.0f);
    d->u = u;
    d->kneeTop = t * u;
    // Chosen so that A + 1 / u equals t / u: at the lower knee edge the base of the power is then
    // 1, and the curve starts without a step.
    d->A = (t - 1.0f) / u;
    d->v = 1.0f / rat - 1.0f;
    d->inverseU = 1.0f / u;
    // A knee of 0 dB makes w = 1/0: the hard-knee branch (c is 1 below u, 0 from u up) replaces
    // the knee formula, whose 0 x infinity at the threshold would give NaN.
    d->hardKnee = !(t * u - u / t > 0.0f);
    d->w = d->hardKnee ? 0.0f : 1.0f / (t * u - u / t);
    float B = 1.0f;
    if (makeUp) {
        float C;
        if (d->hardKnee) {
            C = 1.0f < u ? 1.0f : 0.0f;
        } else {
            C = (t * u - 1.0f) * d->w;
            // The position of full scale in the knee, 1 at its lower edge and 0 at its top, as the
            // loop computes it for a level.
            C = C < 0.0f ? 0.0f : (C > 1.0f ? 1.0f : C);
        }
        // The reciprocal of the curve at level 1.0, so full scale comes out at unity before the
        // output gain. For -6 dB, ratio 4 and a 6 dB knee it is 1.995^0.75, about 1.68 or 4.5 dB.
        B = std::pow(d->A * (C * C) + d->inverseU, d->v * (C * C) - d->v);
    }
    d->Z = std::pow(10.0f, out / 20.0f) * B;
}

bool Compressor2::process(float* input, float* output, unsigned int numberOfFrames) {
    return processWithSidechain(input, input, output, numberOfFrames);
}

bool Compressor2::processWithSidechain(float* input, float* sidechain, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    compressor2Internals* d = internals;
    if (!input || !sidechain || !output || numberOfFrames == 0) return false;
    if (!fxRead(enabled)) {
        // The exact comparison works because S is set to 1 after the ramp: the first block after
        // switching off glides from S to unity, and later ones pass through.
        if (d->S == 1.0f) return false;
        Volume(input, output, d->S, 1.0f, numberOfFrames);
        d->S = 1.0f;
        fxWrite(d->minimumGain, 1.0f);
        return true;
    }
    evaluate();

    const float kneeTop = d->kneeTop, w = d->w, A = d->A, inverseU = d->inverseU, v = d->v, Z = d->Z, u = d->u;
    const bool hard = d->hardKnee;
    const float attack = d->attackCoef, release = d->releaseCoef;
    const uint32_t holdLength = d->holdLength;
    // A shortened hold time may leave the old count above the new length, so it is brought into
    // range.
    uint32_t hold = d->holdCount < holdLength ? d->holdCount : holdLength;
    float S = d->S, smallest = 1.0f;
    for (unsigned int f = 0; f < numberOfFrames; ++f) {
        const float sl = std::fabs(sidechain[2 * f]), sr = std::fabs(sidechain[2 * f + 1]);
        // A NaN side-chain sample is ignored (it would turn the exponent into NaN).
        float level = 0.0f;
        if (sl > level) level = sl;
        if (sr > level) level = sr;
        float c;
        if (hard) {
            c = level < u ? 1.0f : 0.0f;
        } else {
            c = (kneeTop - level) * w;
            c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
        }
        const float cc = c * c;
        // Below the knee cc is 1 and the exponent 0; above it the base is level / u and the
        // exponent v. With ratio 4, v is -0.75, so 6 dB over the threshold asks for about 4.5 dB
        // less gain.
        const float target = fastPow((cc * A + inverseU) * level, v * (1.0f - cc)) * Z;
        const float diff = target - S;
        if (diff < 0.0f) {
            S = S + diff * attack;
            // A falling gain restarts the hold. With a hold length of 3 the count is 1 after this
            // frame, and the release can begin on the third frame from here.
            hold = 0;
        } else if (hold >= holdLength) {
            S = S + diff * release;
        }
        // Counting stops at the hold length: only "reached" matters, and it cannot overflow.
        if (hold < holdLength) ++hold;
        // S contains output and make-up gain, so the reported minimum does too; values above 1
        // leave it at 1.
        if (S < smallest) smallest = S;
        const float l = input[2 * f], r = input[2 * f + 1];
        output[2 * f] = l * S;
        output[2 * f + 1] = r * S;
    }
    // A non-finite gain would carry into all later blocks, so smoothing restarts from unity.
    if (!std::isfinite(S)) S = 1.0f;
    d->S = S;
    d->holdCount = hold;
    if (std::isfinite(smallest)) lowerMinimum(d->minimumGain, smallest);
    return true;
}

}  // namespace Orvane
