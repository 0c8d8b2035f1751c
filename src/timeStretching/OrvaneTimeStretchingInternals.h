#pragma once
// Private state of Orvane::TimeStretching, shared by its units (parameters and modes, frame
// processing, tables). Not part of the public interface.
#include <cstdint>

#include "timeStretching/OrvaneFrequencyDomain.h"
#include "timeStretching/formantCorrector.h"

// Running order statistic of the last 19 values (ring plus sorted copy).
class OrvaneTimeStretchingMovingMedian {
public:
    explicit OrvaneTimeStretchingMovingMedian(int position);
    // Pushes `value` out of the 19-value window and returns the chosen order statistic.
    float pushpop(float value);
    void reset();

private:
    int position;       // 0-based ascending order statistic returned
    int writePosition;  // next ring slot, 0 .. 18
    float ring[19];
    float sorted[19];
};

// Transient detector: high-frequency content with an adaptive onset threshold, and the share of
// bins rising by 3 dB or more.
class OrvaneTimeStretchingAudioCurve {
public:
    explicit OrvaneTimeStretchingAudioCurve(int fftSize);
    ~OrvaneTimeStretchingAudioCurve();
    OrvaneTimeStretchingAudioCurve(const OrvaneTimeStretchingAudioCurve&) = delete;
    OrvaneTimeStretchingAudioCurve& operator=(const OrvaneTimeStretchingAudioCurve&) = delete;

    // Curve value of one frame from N/4 bins of each channel's magnitudes.
    float process(const float* magnitudesL, const float* magnitudesR, bool* silence, bool* percussive);
    // Back to the first-call state (statistics emptied); the rise counter and the previous
    // magnitudes are kept.
    void reset();
    bool isFirstCall() const { return firstCall; }

private:
    OrvaneTimeStretchingMovingMedian hfcStatistic;    // third largest of the last 19 HFC values
    OrvaneTimeStretchingMovingMedian onsetStatistic;  // second largest of the last 19 HFC differences
    float* previousMagnitudes;                        // N/4 summed magnitudes of the previous frame
    float previousHfc;
    float previousOnset;
    int riseCounter;
    int numberOfBins;
    bool firstCall;
    bool afterReset;
};

namespace Orvane {

// Whole-semitone pitch tables, rows −12 .. −1 then +1 .. +12.
extern const float stretchPitchShiftRates[24];
struct stretchPitchShiftTables {
    uint16_t stretchPitchShiftIndexes[24][1024];  // entry i = trunc(i × ratio) while <= 1023, then 0
    uint16_t stretchMaxPitchShiftBin[24];         // the first i that did not fit, or 1024
};
extern const stretchPitchShiftTables stretchPitchTables;

// Thirteen 128-byte aligned float buffers per stereo pair:
//   0, 1 / 2, 3: left / right previous analysis phases and accumulated output phases (N floats);
//   4 .. 7: synthesis spectrum (left, right magnitudes; left, right phases), N floats + 512 bytes;
//   8 .. 11: analysis spectrum when pitch shifting, the same layout;
//   12: N stereo frames of dry input saved at start-up.
struct timeStretchingBuffers {
    float* buffer[13];
};

enum : uint8_t { stretchBypass = 0, stretchFadingBack = 2, stretchStarting = 4, stretchProcessing = 8 };

struct stretchInternals {
    // Configuration.
    int fftSize;
    int fftLogSize;
    float minimumRate;
    int numberOfPairs;
    int setsAllocated;
    bool midSide;          // quality 1 and 2
    bool adaptiveSingle;   // quality 1: single-bin range follows the rate at reset frames
    int singleBins;        // e: bins handled one by one; groups of four above
    int lastQuality;

    // Parameters in force.
    float effectiveRate;
    float inverseRate;
    int effectiveCents;
    float formantAmount;
    int compression;        // frequency compression in Hz, 0 = off
    float pitchRatio;
    const uint16_t* binMap; // 1024 entries: a table row or ownMap
    int mappedBins;
    bool compressionWithCents;

    // Hop control.
    int analysisHop;            // Ha
    float expectedAdvance;      // Ha / N, turns per bin per analysis hop
    double nominalHop;          // Ha / rate
    int hopMin, hopMax;
    int previousHop;            // 0 = none
    double hopError;
    double feedbackGain;
    double sampleRate;

    // Mode and counters.
    uint8_t mode;
    int framesNeeded;
    int startupCounter;
    int fadeCountdown;
    bool capturePending;
    bool firstFrame;
    int resetFrames;
    int gapFrames;
    float previousCurve;
    int silentFrames;
    bool percussive;  // of the current frame

    // Buffers and helpers.
    timeStretchingBuffers* sets;
    float* summedL;  // N/4 magnitudes summed over pairs
    float* summedR;
    FrequencyDomain* framer;
    OrvaneTimeStretchingAudioCurve* curve;
    formantCorrector* formant;
    uint16_t* ownMap;  // 1024 entries
    float* peakLevels; // N/2 + 4: both channels' magnitudes summed, for the pitch-shift mapping
};

// The spectral step of one analysis frame: transient detection, synthesis hop, phase
// propagation or reset, bin mapping. Returns the synthesis hop; the spectra to synthesise are
// left in buffers 4 .. 7 of every pair.
int stretchFrameStep(stretchInternals& d);

// Entry i = trunc(i × ratio) while at most 1023, zero after; returns the count that fit.
int stretchBuildPitchMap(double ratio, uint16_t* map);

}  // namespace Orvane
