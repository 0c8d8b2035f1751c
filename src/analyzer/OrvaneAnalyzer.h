#pragma once
// Offline and live analysis of interleaved stereo float audio.
//
// Analyzer: fed a whole track in blocks of any size, then makeResults once: peak, average and
// loud-part levels, tempo and first beat, key, and byte waveforms at 150 points a second.
// Waveform: a stand-alone peak waveform at 150 points a second.
// LiveAnalyzer: tempo and key of a live stream, analysed on a background thread.
//
// Result arrays stay owned by their object until a getter hands them over (argument true); the
// caller then frees them with std::free. Analyzer and Waveform: one thread uses an object at a
// time (any thread; they allocate, so not the audio thread when a length grows the capacity).
#include <cstdint>

namespace Orvane {

// Key names; index k and k + 12 share the root (A = 0), 12..23 are minor.
extern const char* const musicalChordNames[24];

class Analyzer {
public:
    // Results, filled by makeResults (values before it in brackets).
    float peakDb;              // dBFS of the largest |sample|, at most 0 [-1000]
    float averageDb;           // dBFS of the mean point volume, mean of (|L| + |R|) / 2 [-1000]
    float loudpartsAverageDb;  // dBFS of the mean volume of the loud points [-1000]
    float bpm;                 // beats per minute, 0 = none [0]
    float beatgridStartMs;     // first beat in ms, 0 = none [0]
    int keyIndex;              // 0..23 into musicalChordNames, -1 when not requested [-1]
    int waveformSize;          // points: bytes of the peak, average, low, mid, high waveforms and notes [0]
    int overviewSize;          // seconds (capacity), bytes of the overview [0]

    // lengthSeconds: whole seconds of the track, -1 = not given (then nothing is analysed until a
    // process call gives a length). Room is made for lengthSeconds + 1 seconds. Ends the process
    // when out of memory.
    Analyzer(unsigned int samplerate, int lengthSeconds = -1);
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // Interleaved stereo. lengthSeconds >= 0 announces a (new) length; -1 = no change. Audio past
    // the capacity is dropped. The capacity never falls below what was already analysed. Does
    // nothing after makeResults. Not real-time safe when a longer length is announced (it grows).
    void process(const float* input, unsigned int numberOfFrames, int lengthSeconds = -1);

    // Runs once (a second call does nothing). Bpm limits are clamped to 10..300 and 10..500;
    // knownBpm > 0 skips the tempo detection; aroundBpm >= minimumBpm asks for a tempo near it;
    // beatHintMs > 0 moves the first beat to the grid beat nearest the hint.
    void makeResults(float minimumBpm, float maximumBpm, float knownBpm, float aroundBpm, bool getBeatgridStartMs,
                     float beatHintMs, bool makeOverviewWaveform, bool makeLowMidHighWaveforms, bool getKeyIndex);

    // The byte arrays (waveformSize bytes; the overview overviewSize bytes), or null when not
    // made or already taken. takeOwnership true: the caller frees it and the analyser forgets it.
    unsigned char* getPeakWaveform(bool takeOwnership = true);
    unsigned char* getAverageWaveform(bool takeOwnership = true);
    unsigned char* getLowWaveform(bool takeOwnership = true);
    unsigned char* getMidWaveform(bool takeOwnership = true);
    unsigned char* getHighWaveform(bool takeOwnership = true);
    // Per point: bass pitch class x 16 + upper pitch class (C = 0; 12 = none).
    unsigned char* getNotes(bool takeOwnership = true);
    // Per second: dB below the loudest second, truncated (0..-127), -128 when none.
    char* getOverviewWaveform(bool takeOwnership = true);

    struct analyzerInternals;

private:
    analyzerInternals* internals;
};

class Waveform {
public:
    int waveformSize;  // points, 0 until makeResult

    // lengthSeconds -1: not given (nothing is analysed until process gives a length).
    Waveform(unsigned int samplerate, int lengthSeconds = -1);
    ~Waveform();
    Waveform(const Waveform&) = delete;
    Waveform& operator=(const Waveform&) = delete;

    // Interleaved stereo; lengthSeconds -1 = no change. The capacity, (lengthSeconds + 1) x 150
    // points, never falls below the points already made.
    void process(const float* input, unsigned int numberOfFrames, int lengthSeconds = -1);
    // One byte per point: 255 x peak / largest peak, truncated (all 0 for silence).
    void makeResult();
    // The bytes, or null before makeResult or once taken; true hands ownership over (std::free).
    unsigned char* getPeakWaveform(bool takeOwnership = true);

    struct waveformInternals;

private:
    waveformInternals* internals;
};

// The owner writes samplerate and may write a negative bpm (restart); the background thread
// publishes bpm, keyIndex and silence. Every field is accessed through std::atomic_ref: other
// threads should read and write them with std::atomic_ref too.
class LiveAnalyzer {
public:
    float bpm;              // last tempo, one decimal; 0 = none; write a negative value to restart
    int keyIndex;           // 0..23 into musicalChordNames, -1 = none
    bool silence;           // true while the input counts as silent
    unsigned int samplerate;  // Hz; set before process

    // Allocates twenty two-second slots and starts the "liveAnalyzer" thread. Any control thread.
    explicit LiveAnalyzer(unsigned int samplerate);
    // Stops the thread without waiting for an analysis to finish (it waits only while the thread
    // is writing results). Not while process runs.
    ~LiveAnalyzer();
    LiveAnalyzer(const LiveAnalyzer&) = delete;
    LiveAnalyzer& operator=(const LiveAnalyzer&) = delete;

    // Interleaved stereo. Audio thread: no lock, no allocation, no system call.
    void process(const float* input, unsigned int numberOfFrames);

    struct liveAnalyzerInternals;

private:
    liveAnalyzerInternals* internals;
};

}  // namespace Orvane
