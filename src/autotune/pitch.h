#pragma once
// Real-time monophonic pitch detector for singing voice, the one the vocal pitch corrector feeds.
//
// The input is cleaned (DC blocker, one-pole low-pass) and decimated to about 22 kHz or less.
// Two squared-difference functions over lags 0..503 of the decimated signal are kept, one with a
// fixed time smoothing and one whose smoothing lengthens with the lag; getperiod picks the best
// local minimum of each inside the lag range, refines it by parabolic interpolation, scores both
// by depth and agreement and reports the more confident one, with a voiced flag that holds over.
//
// A plain record handled by free functions; no allocation, no system call: any thread may own
// one, and one thread at a time calls the functions on it (the corrector's audio thread).
namespace Orvane {

struct pdresult {
    float period;      // decimated samples
    float confidence;
    int lag;
};

struct pitchd {
    float rate;        // input rate, Hz
    float smoothing;   // 1 - 0.1^(800 / rate): time smoothing of the fixed-smoothing function
    int decimation;    // floor(rate / 22000) clamped to 1..16
    float lowpass;     // 0.08 / decimation
    float decimatedRate;
    int chunkLength;   // 256 x decimation input samples

    float dcOut, previousInput, lowpassOut;
    float gain, gainTarget;
    int decimationCounter;
    int leftOver;              // decimated samples waiting for a full group of 8 (0..7)
    float buffer[320];         // decimated samples of the current feed

    // 128 entries of 4 samples (512 decimated samples), newest first from historyIndex, and a
    // mirror of the same 512 right after them, so a window of 512 reads contiguously.
    float history[1024];
    int historyIndex;          // entry index, 0..127

    float L[504];              // lag-scaled difference function
    float F[504];              // fixed-smoothing difference function
    float level;               // decaying peak of the decimated signal

    pdresult lagScaled, fixedSmoothing, current;
    float period;              // reported, decimated samples
    float frequency;           // Hz
    float note;                // semitones, 69 = A at 440 Hz
    int voiced;                // 0 / 1
    int unvoicedCounter;
    int rangeStart, rangeEnd;  // lags searched, 1..503
};

// Clears the detector, applies setfs and sets the initial values (period 100, frequency 440,
// note 69, unvoiced counter 10, gain 1, lag range 1..503).
void init(pitchd& p, float rate);
// New input rate: rate-derived values, pre-filter states and decimation counters. Keeps the lag range.
void setfs(pitchd& p, float rate);
// Lag range for detected frequencies between lowest and highest Hz (call after init).
void setfrange(pitchd& p, float lowest, float highest);
// Feeds mono samples.
void analyze(pitchd& p, const float* samples, int count);
// Feeds interleaved stereo frames as left + right.
void analyze_interleaved(pitchd& p, const float* samples, int frames);
// Updates the estimate (at most once per fed block) and returns the reported period.
float getperiod(pitchd& p);

// Internals, exposed for tests: one group-of-8 update over the buffered samples, and the
// minimum search of one difference function over lags start..end.
void detect(pitchd& p, int count);
struct pdminimum {
    int lag;      // 0 when no strict local minimum was found
    float value;  // the winning score, its 9 low mantissa bits holding the lag
};
pdminimum interpolate_min(const float* y, int start, int end);

}  // namespace Orvane
