#pragma once
// A bank of band-pass filters run four at a time in vector lanes over the mono sum (left + right,
// not halved) of interleaved stereo. Each band accumulates the magnitude of its output; the bank
// also keeps the peak and summed volume of the input. The track analyser's chroma, rhythm and
// low/mid/high measurements come from one of these.
//
// One thread uses a bank at a time; nothing here allocates after construction.
#include <cstdint>

namespace Orvane {

class BandpassFilterbank {
public:
    // Hz. When it differs from the rate the coefficients were made for, the next process call
    // recomputes them (and clears the filter states).
    unsigned int samplerate;

    // numberOfBands: a multiple of 4 (a remainder is never processed). frequencies (Hz) and widths
    // (octaves): numberOfGroups x numberOfBands values each, group g's band k at g x bands + k.
    // numberOfGroups 0 or 1 give one group. Ends the process when out of memory.
    BandpassFilterbank(unsigned int numberOfBands, const float* frequencies, const float* widths,
                       unsigned int samplerate, unsigned int numberOfGroups = 1);
    ~BandpassFilterbank();
    BandpassFilterbank(const BandpassFilterbank&) = delete;
    BandpassFilterbank& operator=(const BandpassFilterbank&) = delete;

    // Runs every band of `group` (0-based) over the frames; each band's magnitude grows by the sum
    // of |output|. Updates peak, sum volume and frame count.
    void process(const float* input, unsigned int numberOfFrames, int group);
    // As process, but each magnitude becomes |output| at the block's last frame.
    void processNoAdd(const float* input, unsigned int numberOfFrames, int group);

    // The numberOfBands magnitudes (shared by all groups).
    float* getBands();
    void resetBands();

    // Sum volume / frames seen, the mean of |left| + |right|; 0 before any frame.
    float getAverageVolume() const;
    // Sum of |left| + |right| since the last reset.
    float getSumVolume() const;
    // Largest |sample| of either channel since the last reset.
    float getPeakVolume() const;
    void resetSumAndAverageVolume();
    void resetPeakVolume();

private:
    void run(const float* input, unsigned int numberOfFrames, int group, bool add);
    struct bandpassFilterbankInternals;
    bandpassFilterbankInternals* internals;
};

// The bands run on SSE2 lanes (the x86-64 baseline) or, when the library's kernel choice is the
// scalar set (ORVANE_KERNELS=scalar, useKernelSet), on the plain-float reference, which gives
// identical results.

}  // namespace Orvane
