/*
 * Reduces interleaved two-channel float audio to one peak per point and scales those peaks to
 * bytes. The internals record carries a half-filled point from one process call to the next, so
 * blocks may have any size. makeResult turns the completed points into the byte array, and
 * getPeakWaveform hands out what makeResult left there.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "OrvaneMemory.h"
#include "analyzer/OrvaneAnalyzer.h"
#include "analyzer/OrvanePointLengths.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

struct Waveform::waveformInternals {
    unsigned int lengths[kPointsPerSecond];
    int lengthIndex = 0;
    unsigned int framesMissing = 0;
    float pointPeak = 0.0f, largestPeak = 0.0f;
    int64_t pointsMade = 0, capacity = 0;
    size_t allocated = 0;
    int lengthSeconds = -1;
    float* peaks = nullptr;
    unsigned char* result = nullptr;

    // The capacity follows the length but never falls below the points made; the array grows
    // (keeping every made point) when the capacity passes its room.
    void setLength(int seconds) {
        lengthSeconds = seconds;
        // One second beyond the length is kept as reserve: 10 seconds give 11 * 150 = 1650 points.
        capacity = std::max<int64_t>((int64_t(seconds) + 1) * kPointsPerSecond, pointsMade);
        if (size_t(capacity) <= allocated) return;
        float* grown = static_cast<float*>(allocOrDie(sizeof(float) * size_t(capacity)));
        if (peaks && pointsMade) std::memcpy(grown, peaks, sizeof(float) * size_t(pointsMade));
        alignedFree(peaks);
        peaks = grown;
        allocated = size_t(capacity);
    }
};

Waveform::Waveform(unsigned int samplerate, int lengthSeconds) : waveformSize(0) {
    internals = createRecord<waveformInternals>();
    makePointLengths(samplerate, internals->lengths);
    internals->framesMissing = internals->lengths[0];
    // A negative length leaves the capacity at 0, and process then ignores its input until a call
    // brings a length.
    if (lengthSeconds >= 0) internals->setLength(lengthSeconds);
}

Waveform::~Waveform() {
    alignedFree(internals->peaks);
    std::free(internals->result);
    destroyRecord(internals);
}

void Waveform::process(const float* input, unsigned int numberOfFrames, int lengthSeconds) {
    auto& s = *internals;
    if (lengthSeconds >= 0 && lengthSeconds != s.lengthSeconds) s.setLength(lengthSeconds);
    // Frames past the capacity are dropped.
    while (numberOfFrames > 0 && s.pointsMade < s.capacity) {
        const unsigned int n = std::min(numberOfFrames, s.framesMissing);
        s.pointPeak = std::max(s.pointPeak, Peak(input, 2 * n));
        input += 2 * size_t(n);
        numberOfFrames -= n;
        s.framesMissing -= n;
        if (s.framesMissing == 0) {
            s.lengthIndex = s.lengthIndex == kPointsPerSecond - 1 ? 0 : s.lengthIndex + 1;
            s.framesMissing = s.lengths[s.lengthIndex];
            s.largestPeak = std::max(s.largestPeak, s.pointPeak);
            s.peaks[s.pointsMade++] = s.pointPeak;
            s.pointPeak = 0.0f;
        }
    }
}

void Waveform::makeResult() {
    auto& s = *internals;
    const size_t n = size_t(s.pointsMade);
    std::free(s.result);
    // At least one byte is requested, so a null here means failure and not an empty track. The
    // zero fill is the result for silence, where no scale exists.
    s.result = static_cast<unsigned char*>(std::calloc(n ? n : 1, 1));
    if (!s.result) std::abort();
    if (s.largestPeak > 0.0f) {
        const float scale = 255.0f / s.largestPeak;
        // The cast truncates: with a largest peak of 0.5 the scale is 510, and a peak of 0.25
        // becomes 127.
        for (size_t i = 0; i < n; ++i) s.result[i] = uint8_t(scale * s.peaks[i]);
    }
    waveformSize = int(n);
}

unsigned char* Waveform::getPeakWaveform(bool takeOwnership) {
    unsigned char* p = internals->result;
    // The caller now owns the calloc block, and later calls return null until makeResult runs
    // again.
    if (takeOwnership) internals->result = nullptr;
    return p;
}

}  // namespace Orvane
