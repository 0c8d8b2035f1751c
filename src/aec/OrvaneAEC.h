#pragma once
// Acoustic echo canceller: removes the loudspeaker's echo from a microphone signal.
//
// An unconstrained frequency-domain adaptive filter (overlap-save, FFT size N = 2L for L taps)
// predicts the echo from the last N loudspeaker samples and subtracts it from the microphone. The
// step is normalised per bin by a smoothed loudspeaker power; adaptation pauses while block peaks
// show double talk. The output lags the microphone by 32 samples, crossfaded between the previous
// and the current estimate of the same samples over min(J, 32) samples of each piece of J frames.
//
// Threads: the owner writes the public fields from any thread (atomic stores, see
// OrvaneSharedFields.h); `process` runs on one audio thread and never allocates.
namespace Orvane {

class AEC {
public:
    // 0 handheld, 1 close, 2 room, 3 large (filter length, doubled at 16 kHz and at 32 kHz and up);
    // any other value acts as 0. A change resets the filter. Default 0.
    int distance;
    // Hz, no limits; a change resets the filter. Default 48000.
    unsigned int samplerate;
    // 0 (always adapt) .. 1, clamped and written back. Default 0.5.
    float doubleTalkSensitivity;
    // Adaptation speed 0.1 .. 1, clamped and written back. Default 0.5.
    float qualityVsQuickAdapt;

    // Allocates the working memory for the largest filter (ends the process when out of memory).
    AEC();
    ~AEC();
    AEC(const AEC&) = delete;
    AEC& operator=(const AEC&) = delete;

    // Clears the filter, the rings and the double-talk state for the evaluated rate and distance.
    // Not while `process` runs.
    void reset();

    // Mono float frames. The output may be the microphone or the loudspeaker buffer; nothing
    // happens for null pointers. Audio thread only.
    void process(const float* loudspeaker, const float* microphone, float* output, unsigned int numberOfFrames);

    // Filter taps and FFT size in force (after the first process call or reset). Any thread
    // between calls; for tests.
    int filterLength() const;
    int fftSize() const;
    int blockLength() const;

private:
    struct aecInternals;
    aecInternals* internals;
};

}  // namespace Orvane
