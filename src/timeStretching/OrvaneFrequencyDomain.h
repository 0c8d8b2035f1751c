#pragma once
// Frequency-domain framer: cuts Hann-windowed frames of N = 2^fftLogSize points from a list of
// pooled interleaved stereo float audio, transforms them, and overlap-adds inverse transforms
// back into interleaved stereo output through a ring of overlap slots.
//
// One thread at a time (the owner's). setStereoPairs allocates; every other call is audio-thread
// safe (no allocation, no locks) except the constructor and destructor. Spectrum arrays passed
// in are N/2 floats each (the stretcher's are N floats + 512 bytes, 128-byte aligned); they
// are transformed in place.
#include "OrvaneAudioBuffers.h"

namespace Orvane {

class FrequencyDomain {
public:
    // Input audio: 8 bytes per frame (left, right float), one buffer per stereo pair in each
    // element. The owner may read its length and position; it is the framer's to change.
    AudiopointerList* inputList;

    // fftLogSize 8 .. 13 (other values give 11, 2048 points); maxOverlap: overlap slots per
    // stereo pair, capped at 64 (at least 1). Brings the buffer pool up. Control thread.
    FrequencyDomain(int fftLogSize, int maxOverlap);
    ~FrequencyDomain();
    FrequencyDomain(const FrequencyDomain&) = delete;
    FrequencyDomain& operator=(const FrequencyDomain&) = delete;

    // numberOfPairs 1 .. 4 (0 counts as 1, more as 4). With dontShrink a smaller count keeps the
    // allocation. Allocates: not while the audio thread uses this framer.
    void setStereoPairs(unsigned int numberOfPairs, bool dontShrink);

    // Frames still missing before the next transform (0 when enough are listed).
    int getNumberOfInputFramesNeeded();
    // Drops all input and every overlap tail.
    void reset();

    // Copies numberOfFrames interleaved stereo frames into a pooled buffer and appends it as one
    // element (stereo pair 0). Nothing when the pool has no buffer.
    void addInput(float* input, int numberOfFrames);
    // Lists an element (firstFrame -1995: inserted at the front with firstFrame 0; otherwise
    // appended) and then drops the element's own buffer references: the call consumes them.
    void addAudiopointerlistElement(AudiopointerlistElement* element);

    // Stereo forward transform of the first N listed frames of one pair, windowed and rotated by
    // half a frame (phases refer to the frame's centre). complexMode: FFTReal, real parts into
    // magnitudeX, imaginary parts into phaseX; else PolarFFT with valueOfPi. Pair 0 first in
    // every frame (it makes the slice the others reuse). False when fewer than N frames are listed.
    bool timeDomainToFrequencyDomain(float* magnitudeL, float* magnitudeR, float* phaseL, float* phaseR,
                                     float valueOfPi, bool complexMode, int stereoPairIndex);
    // Mono forward transform: the first N/2 listed frames read as N consecutive mono samples,
    // windowed, not rotated.
    bool timeDomainToFrequencyDomainMono(float* magnitudes, float* phases, float valueOfPi, bool complexMode);

    // Drops numberOfFrames (<= 0: N/4; in mono samples after a mono transform) from the head of
    // the input; returns the remaining length (in samples after a mono transform).
    int advance(int numberOfFrames);

    // Inverse transform of one pair (arrays destroyed) and overlap-add of incrementFrames
    // (<= 0: N/4, at most N) interleaved stereo frames into `output`. Pair 0 first in every frame
    // (it picks the overlap slot the others reuse).
    void frequencyDomainToTimeDomain(float* magnitudeL, float* magnitudeR, float* phaseL, float* phaseR,
                                     float* output, float valueOfPi, int incrementFrames, bool complexMode,
                                     int stereoPairIndex);

    struct Internals;

private:
    Internals* internals;
};

}  // namespace Orvane
