#pragma once
// Signal makers and quality measures shared by the stretcher tests and the comparison harness.
// Everything works on interleaved stereo float at one sample rate; measures use the left channel.
#include <functional>
#include <vector>

namespace stretchmeasure {

struct Tone {
    double hz;
    double amplitude;
    double phase;  // radians
};

// Stereo multi-sine: left = Σ tones, right = 0.5 × left delayed by 11 samples (so mid and side
// both carry signal). `leadFrames` of silence before, `tailFrames` after; `fadeFrames` of
// raised-cosine fade in and out.
std::vector<float> tones(const std::vector<Tone>& t, int sampleRate, int frames, int leadFrames, int tailFrames,
                         int fadeFrames = 0);

// Twelve inharmonic partials of equal level, log-spaced from 150 Hz to 9 kHz, fixed phases.
std::vector<Tone> multiSineSet();
// Sixteen tones, one per four-bin group of a 2048-point frame, at offsets 0, 0.25, ... 3.75 bins
// from the group's first bin (groups from `firstBin`, every 20 bins). Bin 544 starts a group
// whether single bins end at 64 or at 512; bin 100 suits pitch shifts (single bins end at 64).
std::vector<Tone> groupOffsetSet(int sampleRate, int firstBin = 544);

// Least-squares fit of sinusoids at `hz` over frames [from, from + count) of the left channel.
struct PartialFit {
    std::vector<double> amplitude;  // fitted amplitude per partial
    std::vector<double> snrDb;      // partial's band power over the residual's in the same band
    double minSnrDb = 0.0;
    double meanSnrDb = 0.0;
};
// `segment` > 0 fits each run of that many frames on its own (free amplitude and phase per
// segment), which forgives slow phase drift but not noise.
PartialFit fitPartials(const std::vector<float>& stereo, int from, int count, const std::vector<double>& hz,
                       int sampleRate, int segment = 0);

// Frequency of the strongest peak within ±10% of `guessHz` (Hann window, zero-padded FFT,
// parabolic interpolation on the log magnitude), over frames [from, from + count).
double peakHz(const std::vector<float>& stereo, int from, int count, double guessHz, int sampleRate);

// A 150 Hz harmonic series under one resonance at 1200 Hz (a formant), up to 9 kHz.
std::vector<Tone> formantSet();
// Centre of the spectral envelope: the amplitude-weighted log-frequency centre of the partials
// at `hz` that lie within 12 dB of the strongest, fitted over frames [from, from + count).
double envelopeCentreHz(const std::vector<float>& stereo, int from, int count, const std::vector<double>& hz,
                        int sampleRate);

// Click train: raised-cosine clicks 0.5 ms wide, amplitude 0.8, at the given times (seconds).
std::vector<float> clickTrain(const std::vector<double>& seconds, int sampleRate, int frames);
struct ClickStats {
    int expected = 0;
    int found = 0;
    double energyWithin2msPct = 0.0;  // mean share of the energy around a click within ±2 ms of its peak
    double preEchoDb = 0.0;           // mean energy before the click (−half spacing .. −2 ms) over ±2 ms
    double meanTimingErrorMs = 0.0;   // mean |peak time − expected|
    double maxTimingErrorMs = 0.0;
};
ClickStats clickStats(const std::vector<float>& stereo, const std::vector<double>& expectedSeconds, double spacingSeconds,
                      int sampleRate);

// First and last frames where the left channel's 10 ms RMS envelope reaches `fraction` of its
// largest value (the crossing interpolated to the frame).
void signalSpan(const std::vector<float>& stereo, double fraction, int sampleRate, double* first, double* last);

// A stretcher under test: takes interleaved stereo input in blocks, returns what it has produced
// so far; `finish` may flush.
struct Stretcher {
    std::function<void(const float* input, int frames, std::vector<float>& output)> process;
    std::function<void(std::vector<float>& output)> finish;
};
// Runs input through in blocks of `block` frames; `seconds` gets the processing time.
std::vector<float> runBlocks(Stretcher& s, const std::vector<float>& input, int block, double* seconds);

}  // namespace stretchmeasure
