#include "analyzer/OrvaneBandpassFilterbank.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

// Coefficients and states of four bands, kept together so a block is one cache line pair.
struct alignas(16) BandBlock {
    float b0[4], b2[4], c1[4], c2[4];
    float s1[4], s2[4], y1[4];
};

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

    // The constant-peak band-pass biquad with its gain halved (peak 0.5), feedback signs folded
    // into c1 and c2; computed in double, stored as float, non-finite values as 0.
    void computeCoefficients(unsigned int rate) {
        for (unsigned int g = 0; g < numberOfGroups; ++g) {
            for (unsigned int k = 0; k < numberOfBlocks * 4; ++k) {
                const double f = frequencies[g * numberOfBands + k], w = widths[g * numberOfBands + k];
                const double omega = 2.0 * M_PI * f / double(rate);
                const double sn = std::sin(omega);
                const double alpha = sn * std::sinh(M_LN2 / 2.0 * w * omega / sn);
                const double a0 = 1.0 + alpha;
                auto finite = [](double v) { return std::isfinite(float(v)) ? float(v) : 0.0f; };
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
    if (values) {
        std::memcpy(s.frequencies, frequencies, sizeof(float) * values);
        std::memcpy(s.widths, widths, sizeof(float) * values);
    }
    s.computeCoefficients(samplerate);
}

BandpassFilterbank::~BandpassFilterbank() {
    alignedFree(internals->blocks);
    alignedFree(internals->frequencies);
    alignedFree(internals->widths);
    alignedFree(internals->bands);
    destroyRecord(internals);
}

void BandpassFilterbank::run(const float* input, unsigned int numberOfFrames, int group, bool add) {
    DenormalGuard denormals;
    auto& s = *internals;
    if (samplerate != s.coefficientRate) s.computeCoefficients(samplerate);
    s.framesSeen += numberOfFrames;
    if (numberOfFrames == 0) return;
    if (group < 0 || unsigned(group) >= s.numberOfGroups) group = 0;

    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    BandBlock* blocks = s.blocks + size_t(group) * s.numberOfBlocks;
    for (unsigned int b = 0; b < s.numberOfBlocks; ++b) {
        BandBlock& k = blocks[b];
        const __m128 b0 = _mm_load_ps(k.b0), b2 = _mm_load_ps(k.b2);
        const __m128 c1 = _mm_load_ps(k.c1), c2 = _mm_load_ps(k.c2);
        __m128 s1 = _mm_load_ps(k.s1), s2 = _mm_load_ps(k.s2), y1 = _mm_load_ps(k.y1);
        __m128 mag = add ? _mm_loadu_ps(s.bands + 4 * b) : _mm_setzero_ps();
        for (unsigned int f = 0; f < numberOfFrames; ++f) {
            const __m128 x = _mm_set1_ps(input[2 * f] + input[2 * f + 1]);
            const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c1, y1), s1), _mm_mul_ps(b0, x));
            s1 = _mm_add_ps(s2, _mm_mul_ps(c2, y1));
            s2 = _mm_mul_ps(b2, x);
            y1 = y;
            const __m128 a = _mm_and_ps(y, absMask);
            mag = add ? _mm_add_ps(mag, a) : a;
        }
        _mm_store_ps(k.s1, s1);
        _mm_store_ps(k.s2, s2);
        _mm_store_ps(k.y1, y1);
        _mm_storeu_ps(s.bands + 4 * b, mag);
    }

    s.peakVolume = std::fmax(s.peakVolume, Peak(input, numberOfFrames * 2));
    float sum = 0.0f;
    for (unsigned int f = 0; f < numberOfFrames; ++f) sum += std::fabs(input[2 * f]) + std::fabs(input[2 * f + 1]);
    s.sumVolume += sum;
}

void BandpassFilterbank::process(const float* input, unsigned int numberOfFrames, int group) {
    run(input, numberOfFrames, group, true);
}

void BandpassFilterbank::processNoAdd(const float* input, unsigned int numberOfFrames, int group) {
    run(input, numberOfFrames, group, false);
}

float* BandpassFilterbank::getBands() { return internals->bands; }

void BandpassFilterbank::resetBands() {
    std::memset(internals->bands, 0, sizeof(float) * internals->numberOfBands);
}

float BandpassFilterbank::getAverageVolume() const {
    return internals->framesSeen ? internals->sumVolume / float(internals->framesSeen) : 0.0f;
}

float BandpassFilterbank::getSumVolume() const { return internals->sumVolume; }
float BandpassFilterbank::getPeakVolume() const { return internals->peakVolume; }

void BandpassFilterbank::resetSumAndAverageVolume() {
    internals->sumVolume = 0.0f;
    internals->framesSeen = 0;
}

void BandpassFilterbank::resetPeakVolume() { internals->peakVolume = 0.0f; }

}  // namespace Orvane
