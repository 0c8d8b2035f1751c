/*
 * Predicts, one short piece at a time, how much of the loudspeaker signal returns through the
 * microphone and subtracts it. Each piece goes into two rings, the newest loudspeaker samples are
 * transformed and multiplied by the learned weights, and the inverse gives the echo that is taken
 * from the newest microphone samples. A detector working on peak levels then decides whether that
 * error may correct the weights. The error buffer outlives the piece, because the next piece fades
 * out from its last 32 samples. A change of rate or distance goes through reset, which lays out
 * the working block again and loses everything learned.
 */
#include "aec/OrvaneAEC.h"

#include <cmath>
#include <cstring>

#include "FFT/OrvaneFFT.h"
#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "OrvaneSharedFields.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

constexpr int kLargestFft = 8192;  // distance 3 at 32 kHz and above
constexpr int kLatency = 32;       // output lag behind the microphone, samples

// Floats of the working block for FFT size n: two rings of n, echo and error of n/2, six
// spectra of n/2 and the power of n/2 + 1 bins (26 n + 4 bytes).
constexpr size_t workFloats(int n) { return size_t(n) * 2 + size_t(n / 2) * 8 + size_t(n / 2) + 1; }

}  // namespace

// The float pointers after `memory` are slices of that one block and move whenever reset picks
// another FFT size, so none may be kept across a reset. Spectra hold N/2 entries, with two
// separate real bins packed into entry 0.
struct AEC::aecInternals {
    float* memory;  // 16-byte aligned, sized for kLargestFft
    float* speakerRing;
    float* micRing;
    float* echo;
    float* error;
    float* speakerRe;
    float* speakerIm;
    float* workRe;
    float* workIm;
    float* weightRe;
    float* weightIm;
    float* power;
    int writePosition;
    int logN, N, blockLength, taps;
    unsigned int evaluatedRate;
    int evaluatedDistance;
    float evaluatedSensitivity;  // NaN until the first call
    float threshold, holdTime;
    float evaluatedQuality;
    float ratioAverage;
    int averagedBlocks;  // 0..8
    float smoothing;     // 1 - 0.3^(J / samplerate) for smoothingFor
    int smoothingFor;    // the piece length it was computed for; 0 when none
    int hold;            // samples
};

// The evaluated rate and distance must be set before reset, which sizes the filter from them and
// not from the public fields. The NaN sensitivity differs from any field value, so the first
// process call is certain to compute threshold and holdTime.
AEC::AEC() : distance(0), samplerate(48000), doubleTalkSensitivity(0.5f), qualityVsQuickAdapt(0.5f) {
    internals = createRecord<aecInternals>();
    aecInternals* d = internals;
    d->memory = static_cast<float*>(allocOrDie(workFloats(kLargestFft) * sizeof(float) + 8));
    d->evaluatedQuality = 0.1f;
    d->evaluatedSensitivity = std::nanf("");
    d->evaluatedRate = samplerate;
    d->evaluatedDistance = distance;
    reset();
}

AEC::~AEC() {
    alignedFree(internals->memory);
    destroyRecord(internals);
}

int AEC::filterLength() const { return internals->taps; }
int AEC::fftSize() const { return internals->N; }
int AEC::blockLength() const { return internals->blockLength; }

// Example: 48000 Hz and distance 0 give L = 128 * 4 = 512 taps, N = 1024 and logN = 10; ten
// milliseconds are 480 samples, above N / 4, so the block is 256. At distance 3, N is 8192 and the
// block is 512, the first power of two not below 480.
void AEC::reset() {
    aecInternals* d = internals;
    d->hold = 0;
    d->writePosition = 0;
    d->averagedBlocks = 0;
    d->smoothingFor = 0;
    d->smoothing = 0.0f;
    d->ratioAverage = 1.0f;

    const int dist = d->evaluatedDistance >= 1 && d->evaluatedDistance <= 3 ? d->evaluatedDistance : 0;
    int L = 128 << dist;
    if (d->evaluatedRate >= 16000) L *= 2;
    if (d->evaluatedRate >= 32000) L *= 2;
    int N = 32, logN = 5;
    while (N < 2 * L) { N *= 2; logN++; }
    d->taps = L;
    d->N = N;
    d->logN = logN;

    const unsigned int tenMs = d->evaluatedRate / 100;
    if (tenMs > unsigned(N / 4)) {
        d->blockLength = N / 4;
    } else {
        int b = 16;
        while (unsigned(b) < tenMs) b *= 2;
        d->blockLength = b;
    }

    // Nothing is allocated here, since the block already fits the largest FFT; this is what lets
    // process call reset on the audio thread.
    float* m = d->memory;
    const int h = N / 2;
    d->speakerRing = m; m += N;
    d->micRing = m; m += N;
    d->echo = m; m += h;
    d->error = m; m += h;
    d->speakerRe = m; m += h;
    d->speakerIm = m; m += h;
    d->workRe = m; m += h;
    d->workIm = m; m += h;
    d->weightRe = m; m += h;
    d->weightIm = m; m += h;
    d->power = m;
    std::memset(d->memory, 0, workFloats(N) * sizeof(float));
}

namespace {

// Reads `count` samples of a ring of size n starting at `from`, even samples into `even` and odd
// samples into `odd` (count even).
void deinterleaveRing(const float* ring, int n, int from, float* even, float* odd, int count) {
    if (from + count <= n) {
        DeInterleave(ring + from, even, odd, unsigned(count / 2));
        return;
    }
    const int first = n - from;
    if ((first & 1) == 0) {
        DeInterleave(ring + from, even, odd, unsigned(first / 2));
        DeInterleave(ring, even + first / 2, odd + first / 2, unsigned((count - first) / 2));
        return;
    }
    // An odd distance to the ring's end puts one even/odd pair across the wrap, so two block
    // copies would swap the channels after it. It happens once a call has ended with a piece of
    // odd length.
    for (int i = 0; i < count / 2; i++) {
        even[i] = ring[(from + 2 * i) % n];
        odd[i] = ring[(from + 2 * i + 1) % n];
    }
}

}  // namespace

void AEC::process(const float* loudspeaker, const float* microphone, float* output, unsigned int numberOfFrames) {
    if (!loudspeaker || !microphone || !output || numberOfFrames == 0) return;
    DenormalGuard denormals;
    aecInternals* d = internals;

    const unsigned int rate = sharedLoad(samplerate);
    const int dist = sharedLoad(distance);
    if (rate != d->evaluatedRate || dist != d->evaluatedDistance) {
        d->evaluatedRate = rate;
        // The raw distance is kept, even one outside 0 to 3 that reset treats as 0. Storing the
        // mapped value instead would make the comparison fail, and clear the filter, on every
        // call.
        d->evaluatedDistance = dist;
        reset();
    }
    const SharedTake<float> sensitivity(doubleTalkSensitivity);
    if (sensitivity.differsFrom(d->evaluatedSensitivity)) {
        float s = sensitivity.seen;
        s = s > 1.0f ? 1.0f : (s >= 0.0f ? s : 0.0f);  // NaN becomes 0
        d->evaluatedSensitivity = sensitivity.writeBack(s);
        // A higher sensitivity raises the ratio that counts as double talk and lengthens the pause
        // after it: 0.5 gives a threshold of 2.5 and a hold of 0.11 s.
        d->threshold = 1.5f + 2.0f * s;
        d->holdTime = 0.01f + 0.2f * s;
    }
    const SharedTake<float> quality(qualityVsQuickAdapt);
    if (quality.differsFrom(d->evaluatedQuality)) {
        float q = quality.seen;
        q = q > 1.0f ? 1.0f : (q >= 0.1f ? q : 0.1f);  // NaN becomes 0.1
        d->evaluatedQuality = quality.writeBack(q);
    }

    const int N = d->N, half = N / 2, quarter = N / 4;
    const int B = d->blockLength >= 16 && d->blockLength < quarter ? d->blockLength : quarter;
    const float echoScale = 0.5f / float(N);
    const float mu = d->evaluatedQuality * 0.05f;

    unsigned int remaining = numberOfFrames;
    while (remaining > 0) {
        int J;
        // Between one and two blocks, the rest is halved so that no tiny piece is left over: with
        // B = 256, 300 frames run as 150 and 150, not 256 and 44. Halves are rounded down to even
        // to keep the ring position even for the fast copy.
        if (remaining <= unsigned(B)) J = int(remaining);
        else if (remaining > 2u * unsigned(B)) J = B;
        else J = int(remaining / 2) & ~1;

        const float micPeak = Peak(microphone, unsigned(J));
        const float speakerPeak = Peak(loudspeaker, unsigned(J));
        const int c = J < kLatency ? J : kLatency;

        // Store the piece first, so the output may be either input buffer.
        int w = d->writePosition;
        for (int done = 0; done < J;) {
            const int n = J - done < N - w ? J - done : N - w;
            std::memcpy(d->speakerRing + w, loudspeaker + done, size_t(n) * sizeof(float));
            std::memcpy(d->micRing + w, microphone + done, size_t(n) * sizeof(float));
            done += n;
            w = (w + n) % N;
        }
        // After the store, w is the oldest sample in the ring, so reading N samples from it yields
        // them in time order.
        d->writePosition = w;

        // Fade-out of the previous estimate of the first c output samples.
        for (int k = 0; k < c; k++)
            output[k] = d->error[half - kLatency + k] * (1.0f - float(k + 1) / float(c + 1));

        // Loudspeaker spectrum of the last N samples, oldest first.
        deinterleaveRing(d->speakerRing, N, w, d->speakerRe, d->speakerIm, N);
        FFTReal(d->speakerRe, d->speakerIm, d->logN, true);

        // Echo estimate: the second half of the inverse of W x X.
        d->workRe[0] = d->weightRe[0] * d->speakerRe[0];
        d->workIm[0] = d->weightIm[0] * d->speakerIm[0];
        for (int k = 1; k < half; k++) {
            const float wr = d->weightRe[k], wi = d->weightIm[k];
            const float xr = d->speakerRe[k], xi = d->speakerIm[k];
            d->workRe[k] = wr * xr - wi * xi;
            d->workIm[k] = wr * xi + wi * xr;
        }
        FFTReal(d->workRe, d->workIm, d->logN, false);
        // Multiplying spectra convolves circularly, so the first half of the result is polluted by
        // wrap-around. Only the last N / 2 samples are a true filter output for up to N / 2 taps.
        Interleave(d->workRe + quarter, d->workIm + quarter, d->echo, unsigned(quarter));

        // Error of the last N/2 microphone samples.
        const int micFrom = (w - half + N) % N;
        for (int k = 0; k < half; k++) d->error[k] = d->micRing[(micFrom + k) % N] - d->echo[k] * echoScale;

        // Double-talk detection from the piece's peaks.
        const float r = 0.1f * micPeak / (speakerPeak + 0.00390625f);
        // The first eight pieces weigh the new ratio by one half, to leave the starting value of 1
        // quickly. The average then holds at least half of r, so the quotient tested below stays
        // under 2 and sensitivities of 0.25 and up cannot trigger yet.
        if (d->averagedBlocks < 8) {
            d->ratioAverage += 0.5f * (r - d->ratioAverage);
            d->averagedBlocks++;
        } else {
            if (J != d->smoothingFor) {
                // The exponent scales with the piece length, so 30% of the old average remains
                // after one second however the calls are cut. For 256 samples at 48000 Hz the
                // weight is about 0.0064. The result is cached to spare a pow per piece.
                d->smoothing = 1.0f - std::pow(0.3f, float(J) / float(d->evaluatedRate));
                d->smoothingFor = J;
            }
            d->ratioAverage += d->smoothing * (r - d->ratioAverage);
        }
        bool adapt;
        if (d->evaluatedSensitivity <= 0.0f) {
            d->hold = 0;
            adapt = true;
        } else if (r / (d->ratioAverage + 0.001f) > d->threshold) {
            // Every new detection restarts the full pause, 5280 samples at 48000 Hz and
            // sensitivity 0.5. The count may end below zero, which is why it is tested with > 0.
            d->hold = int(float(d->evaluatedRate) * d->holdTime);
            adapt = false;
        } else if (d->hold > 0) {
            d->hold -= J;
            adapt = false;
        } else {
            adapt = true;
        }

        if (adapt) {
            // The error is padded with N / 2 leading zeros to line up with the valid half of the
            // echo estimate. The work arrays are free for this, as the echo has already been taken
            // out of them.
            std::memset(d->workRe, 0, size_t(quarter) * sizeof(float));
            std::memset(d->workIm, 0, size_t(quarter) * sizeof(float));
            DeInterleave(d->error, d->workRe + quarter, d->workIm + quarter, unsigned(quarter));
            FFTReal(d->workRe, d->workIm, d->logN, true);
            float* P = d->power;
            const float xdc = d->speakerRe[0], xny = d->speakerIm[0];
            P[0] = 0.9f * P[0] + 0.025000006f * xdc * xdc;
            P[half] = 0.9f * P[half] + 0.025000006f * xny * xny;
            d->weightRe[0] += mu / (P[0] + 0.001f) * xdc * d->workRe[0];
            d->weightIm[0] += mu / (P[half] + 0.001f) * xny * d->workIm[0];
            for (int k = 1; k < half; k++) {
                const float xr = d->speakerRe[k], xi = d->speakerIm[k];
                const float er = d->workRe[k], ei = d->workIm[k];
                P[k] = 0.9f * P[k] + 0.025000006f * (xr * xr + xi * xi);
                // Dividing by the bin's own power makes the step independent of loudspeaker level;
                // the 0.001 keeps it finite when the loudspeaker is silent.
                const float g = mu / (P[k] + 0.001f);
                // conj(X) x E
                d->weightRe[k] += g * (xr * er + xi * ei);
                d->weightIm[k] += g * (xr * ei - xi * er);
            }
        }

        // Fade-in of the current estimate and the body, 32 samples behind the microphone.
        const float* current = d->error + (half - J - kLatency);
        // Since the previous piece the error window has moved on by J, so current[k] is the same
        // moment as the old sample already in output[k]. The two weights add up to 1, for example
        // 32/33 and 1/33 at k = 0 with c = 32.
        for (int k = 0; k < c; k++) output[k] += current[k] * (float(k + 1) / float(c + 1));
        if (J > c) std::memcpy(output + c, current + c, size_t(J - c) * sizeof(float));

        loudspeaker += J;
        microphone += J;
        output += J;
        remaining -= unsigned(J);
    }
}

}  // namespace Orvane
