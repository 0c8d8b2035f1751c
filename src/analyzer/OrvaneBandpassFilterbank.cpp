/*
 * Runs groups of band-pass filters over the left + right sum of interleaved stereo and gathers one
 * magnitude per band, plus the input's peak and summed volume. The constructor copies the band
 * tables and turns them into coefficients, four bands to a block. Both process calls go through
 * run, which remakes coefficients after a rate change, then passes mono chunks to a scalar or SSE2
 * kernel. Each group keeps its own filter states, while the magnitudes and volume figures are
 * shared by all groups. Magnitudes from process pile up until resetBands.
 */
#include "analyzer/OrvaneBandpassFilterbank.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "OrvaneDenormals.h"
#include "OrvaneKernelSets.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

// Coefficients and states of four bands, kept together so a block is one cache line pair.
struct alignas(16) BandBlock {
    // There is no b1 because this band-pass has a zero there, so the previous input never enters
    // the sum directly.
    float b0[4], b2[4], c1[4], c2[4];
    // s1 and s2 carry terms prepared for the next frame and the one after it; y1 is the previous
    // output.
    float s1[4], s2[4], y1[4];
};

constexpr unsigned int kChunk = 256;  // frames of mono sum per pass

// Four lanes in plain floats: the reference, always built.
struct ScalarLanes {
    float v[4];
    static ScalarLanes load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static ScalarLanes broadcast(float x) { return {{x, x, x, x}}; }
    void store(float* p) const { std::memcpy(p, v, sizeof v); }
    friend ScalarLanes operator+(ScalarLanes a, ScalarLanes b) {
        return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
    }
    friend ScalarLanes operator*(ScalarLanes a, ScalarLanes b) {
        return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
    }
    ScalarLanes magnitude() const { return {{std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3])}}; }
};

#if defined(__x86_64__) || defined(__SSE2__)
// Four lanes in one SSE register (the x86-64 baseline): the same operations, the same results.
struct SseLanes {
    __m128 v;
    // Unaligned load, as store below is unaligned too, so the magnitude array needs no 16-byte
    // alignment.
    static SseLanes load(const float* p) { return {_mm_loadu_ps(p)}; }
    static SseLanes broadcast(float x) { return {_mm_set1_ps(x)}; }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    friend SseLanes operator+(SseLanes a, SseLanes b) { return {_mm_add_ps(a.v, b.v)}; }
    friend SseLanes operator*(SseLanes a, SseLanes b) { return {_mm_mul_ps(a.v, b.v)}; }
    // The mask clears only the sign bit of each lane, which matches std::fabs in the scalar
    // version.
    SseLanes magnitude() const { return {_mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))}; }
};
#endif

// B blocks of four bands over n frames of mono input, side by side (each block's recursion is a
// chain of dependent operations); magnitudes add up or (Add false) take the last |output|.
template <class V, int B, bool Add>
inline void runBlocks(BandBlock* k, float* bands, const float* mono, unsigned int n) {
    V b0[B], b2[B], c1[B], c2[B], s1[B], s2[B], y1[B], mag[B];
    for (int j = 0; j < B; ++j) {
        b0[j] = V::load(k[j].b0);
        b2[j] = V::load(k[j].b2);
        c1[j] = V::load(k[j].c1);
        c2[j] = V::load(k[j].c2);
        s1[j] = V::load(k[j].s1);
        s2[j] = V::load(k[j].s2);
        y1[j] = V::load(k[j].y1);
        mag[j] = V::load(bands + 4 * j);
    }
    for (unsigned int f = 0; f < n; ++f) {
        const V x = V::broadcast(mono[f]);
        for (int j = 0; j < B; ++j) {
            // Yields y[n] = b0 x[n] + b2 x[n-2] + c1 y[n-1] + c2 y[n-2], with s1 supplying both
            // terms from two frames back. The grouping of the additions fixes the rounding, so
            // changing it changes results.
            const V y = (c1[j] * y1[j] + s1[j]) + b0[j] * x;
            // Has to run before s2 and y1 are overwritten. For input 1, 0, 0 from cleared states,
            // frame 0 leaves s2 = b2 and y1 = b0, frame 1 makes s1 = b2 + c2 b0, and frame 2 adds
            // that to its output.
            s1[j] = s2[j] + c2[j] * y1[j];
            s2[j] = b2[j] * x;
            y1[j] = y;
            if constexpr (Add) mag[j] = mag[j] + y.magnitude();
        }
    }
    // The loaded magnitudes are discarded here, so when a call spans several chunks the last chunk
    // decides the value.
    if constexpr (!Add)
        for (int j = 0; j < B; ++j) mag[j] = y1[j].magnitude();
    for (int j = 0; j < B; ++j) {
        // Storing the states lets the next chunk or call continue the filters as if the audio had
        // never been split.
        s1[j].store(k[j].s1);
        s2[j].store(k[j].s2);
        y1[j].store(k[j].y1);
        mag[j].store(bands + 4 * j);
    }
}

// Every block of a group over one chunk.
template <class V, bool Add>
void runGroup(BandBlock* blocks, unsigned int numberOfBlocks, float* bands, const float* mono, unsigned int n) {
    unsigned int b = 0;
    // Pairs first, then a leftover block alone: 5 blocks run as 0-1, 2-3 and 4.
    for (; b + 2 <= numberOfBlocks; b += 2) runBlocks<V, 2, Add>(blocks + b, bands + 4 * b, mono, n);
    for (; b < numberOfBlocks; ++b) runBlocks<V, 1, Add>(blocks + b, bands + 4 * b, mono, n);
}

using GroupKernel = void (*)(BandBlock*, unsigned int, float*, const float*, unsigned int);

struct GroupKernels {
    GroupKernel add, last;
};

constexpr GroupKernels kScalarKernels = {runGroup<ScalarLanes, true>, runGroup<ScalarLanes, false>};
#if defined(__x86_64__) || defined(__SSE2__)
constexpr GroupKernels kVectorKernels = {runGroup<SseLanes, true>, runGroup<SseLanes, false>};
#else
constexpr GroupKernels kVectorKernels = kScalarKernels;
#endif

// The library's kernel choice: the scalar set runs the plain-float reference, every other set
// the SSE2 lanes.
constexpr KernelTable<GroupKernels> kGroupKernels(&kScalarKernels, &kVectorKernels, &kVectorKernels, &kVectorKernels,
                                                  &kVectorKernels);

}  // namespace

struct BandpassFilterbank::bandpassFilterbankInternals {
    BandBlock* blocks;       // numberOfGroups x numberOfBlocks
    float* frequencies;      // numberOfGroups x numberOfBands
    float* widths;
    float* bands;            // numberOfBands magnitudes
    unsigned int numberOfBands, numberOfBlocks, numberOfGroups;
    float oneOverBlocks;
    float peakVolume, sumVolume;
    int64_t framesSeen;
    unsigned int coefficientRate;
    alignas(16) float mono[kChunk];  // left + right of the current chunk

    // The constant-peak band-pass biquad with its gain halved (peak 0.5), feedback signs folded
    // into c1 and c2; computed in double, stored as float, non-finite values as 0.
    void computeCoefficients(unsigned int rate) {
        for (unsigned int g = 0; g < numberOfGroups; ++g) {
            // Stops at the last full block, so with 10 bands only bands 0 to 7 get coefficients.
            for (unsigned int k = 0; k < numberOfBlocks * 4; ++k) {
                const double f = frequencies[g * numberOfBands + k], w = widths[g * numberOfBands + k];
                const double omega = 2.0 * M_PI * f / double(rate);
                const double sn = std::sin(omega);
                // Turns the width in octaves into the filter's damping term. At a quarter of the
                // rate and one octave, omega is pi/2, alpha about 0.572, b0 about 0.182 and c2
                // about -0.273, which gives a gain of 0.5 at the centre.
                const double alpha = sn * std::sinh(M_LN2 / 2.0 * w * omega / sn);
                const double a0 = 1.0 + alpha;
                // A band at 0 Hz makes alpha 0/0; all its coefficients then become 0 and the band
                // stays silent instead of spreading NaN.
                auto finite = [](double v) { return std::isfinite(float(v)) ? float(v) : 0.0f; };
                // The tables step by numberOfBands per group, the blocks by numberOfBlocks. With 8
                // bands, group 1 band 5 reads entry 13 and lands in block 3, lane 1.
                BandBlock& b = blocks[g * numberOfBlocks + k / 4];
                const unsigned lane = k % 4;
                b.b0[lane] = finite(alpha / (2.0 * a0));
                b.b2[lane] = finite(-alpha / (2.0 * a0));
                b.c1[lane] = finite(2.0 * std::cos(omega) / a0);
                b.c2[lane] = finite(-(1.0 - alpha) / a0);
                b.s1[lane] = b.s2[lane] = b.y1[lane] = 0.0f;
            }
        }
        coefficientRate = rate;
    }
};

BandpassFilterbank::BandpassFilterbank(unsigned int numberOfBands, const float* frequencies, const float* widths,
                                       unsigned int samplerate_, unsigned int numberOfGroups)
    : samplerate(samplerate_) {
    internals = createRecord<bandpassFilterbankInternals>();
    auto& s = *internals;
    s.numberOfBands = numberOfBands;
    s.numberOfBlocks = numberOfBands / 4;
    s.numberOfGroups = numberOfGroups ? numberOfGroups : 1;
    s.oneOverBlocks = s.numberOfBlocks ? 1.0f / float(s.numberOfBlocks) : 0.0f;
    const size_t values = size_t(s.numberOfGroups) * numberOfBands;
    s.blocks = static_cast<BandBlock*>(allocOrDie(sizeof(BandBlock) * s.numberOfGroups * s.numberOfBlocks));
    s.frequencies = static_cast<float*>(allocOrDie(sizeof(float) * values));
    s.widths = static_cast<float*>(allocOrDie(sizeof(float) * values));
    s.bands = static_cast<float*>(allocOrDie(sizeof(float) * numberOfBands));
    // With no values the two table pointers are never read.
    if (values) {
        std::memcpy(s.frequencies, frequencies, sizeof(float) * values);
        std::memcpy(s.widths, widths, sizeof(float) * values);
    }
    // Fills every coefficient and state lane, so the blocks need no clearing after allocation.
    s.computeCoefficients(samplerate);
}

BandpassFilterbank::~BandpassFilterbank() {
    alignedFree(internals->blocks);
    alignedFree(internals->frequencies);
    alignedFree(internals->widths);
    alignedFree(internals->bands);
    // Goes last, since the record holds the pointers freed above.
    destroyRecord(internals);
}

void BandpassFilterbank::run(const float* input, unsigned int numberOfFrames, int group, bool add) {
    DenormalGuard denormals;
    auto& s = *internals;
    // Clears the filter states of all groups, not just the one about to run.
    if (samplerate != s.coefficientRate) s.computeCoefficients(samplerate);
    s.framesSeen += numberOfFrames;
    if (numberOfFrames == 0) return;
    // An out-of-range group falls back to group 0.
    if (group < 0 || unsigned(group) >= s.numberOfGroups) group = 0;

    // The mono sum once per chunk, then every block over it.
    const GroupKernels& kernels = kGroupKernels.active();
    // Chosen anew on each call; both kernel sets keep their states in the same BandBlock layout,
    // so a different choice carries on from the stored states.
    const GroupKernel kernel = add ? kernels.add : kernels.last;
    BandBlock* blocks = s.blocks + size_t(group) * s.numberOfBlocks;
    // 600 frames run as chunks of 256, 256 and 88.
    for (unsigned int done = 0; done < numberOfFrames; done += kChunk) {
        const unsigned int n = std::min(kChunk, numberOfFrames - done);
        const float* in = input + 2 * size_t(done);
        for (unsigned int f = 0; f < n; ++f) s.mono[f] = in[2 * f] + in[2 * f + 1];
        kernel(blocks, s.numberOfBlocks, s.bands, s.mono, n);
    }

    s.peakVolume = std::fmax(s.peakVolume, Peak(input, numberOfFrames * 2));
    // Frame by frame into the running sum, so the total does not depend on how calls split it.
    float sum = s.sumVolume;
    // Magnitudes are taken per channel, unlike the mono sum: left 0.5 and right -0.5 add 1.0 here
    // but feed 0 to the filters.
    for (unsigned int f = 0; f < numberOfFrames; ++f) sum += std::fabs(input[2 * f]) + std::fabs(input[2 * f + 1]);
    s.sumVolume = sum;
}

void BandpassFilterbank::process(const float* input, unsigned int numberOfFrames, int group) {
    run(input, numberOfFrames, group, true);
}

void BandpassFilterbank::processNoAdd(const float* input, unsigned int numberOfFrames, int group) {
    run(input, numberOfFrames, group, false);
}

// The pointer stays the same for the bank's lifetime, while later process calls change the values
// behind it.
float* BandpassFilterbank::getBands() { return internals->bands; }

void BandpassFilterbank::resetBands() {
    // Leaves the filter states alone, so earlier audio can still ring into the next measurement.
    std::memset(internals->bands, 0, sizeof(float) * internals->numberOfBands);
}

float BandpassFilterbank::getAverageVolume() const {
    return internals->framesSeen ? internals->sumVolume / float(internals->framesSeen) : 0.0f;
}

float BandpassFilterbank::getSumVolume() const { return internals->sumVolume; }
float BandpassFilterbank::getPeakVolume() const { return internals->peakVolume; }

void BandpassFilterbank::resetSumAndAverageVolume() {
    // Sum and frame count are cleared together because getAverageVolume divides one by the other.
    internals->sumVolume = 0.0f;
    internals->framesSeen = 0;
}

void BandpassFilterbank::resetPeakVolume() { internals->peakVolume = 0.0f; }

}  // namespace Orvane
