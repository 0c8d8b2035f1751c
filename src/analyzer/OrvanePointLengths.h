#pragma once
// The 150 point lengths of one second shared by the analyser and the peak waveform: every point
// has samplerate / 150 frames, the first samplerate mod 150 points of each second one more.
namespace Orvane {

constexpr int kPointsPerSecond = 150;

inline void makePointLengths(unsigned int samplerate, unsigned int* lengths) {
    for (unsigned int i = 0; i < kPointsPerSecond; ++i)
        lengths[i] = samplerate / kPointsPerSecond + (i < samplerate % kPointsPerSecond ? 1u : 0u);
}

}  // namespace Orvane
