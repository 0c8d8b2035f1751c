#pragma once
// Phase-vocoder time stretcher and pitch shifter for up to four stereo pairs on one timeline.
//
// Input arrives as pointer-list elements of pooled interleaved stereo float buffers (one buffer
// per stereo pair), is cut into Hann-windowed frames of 2048 points (512 in the low-latency
// configuration) every analysis hop, and each processed frame is overlap-added every synthesis
// hop into a new element on outputList. At rate 1 without pitch shift elements pass through
// unchanged (bypass); leaving bypass starts time-aligned with the dry signal, returning to it
// fades back to the dry signal.
//
// Threads: the calls run on one thread at a time (the player's audio thread or the node's
// processing call). The public parameter fields are shared: an owner writes them at any time,
// from any thread, with sharedStore (OrvaneSharedFields.h), and reads them with sharedLoad;
// advancedProcess reads each once at its start, takes a change over and writes clamped values
// back, never over a value stored meanwhile. The constructor, setStereoPairs and the destructor
// allocate; advancedProcess, addInput, getOutput and the rest use only pooled buffers.
#include <cstdint>

#include "OrvaneAudioBuffers.h"

namespace Orvane {

struct stretchInternals;

class TimeStretching {
public:
    // Tempo factor: output duration = input duration / rate. Clamped to [minimum rate, 4]
    // (written back); a non-finite value counts as 1. A value whose integer part R is above 999
    // selects frequency compression instead: everything above R Hz (at most half the sample rate)
    // is folded below it; rate then reads 1 and pitchShiftCents −10·R.
    float rate;
    // Pitch shift in cents, −2400 .. 2400 (written back).
    int pitchShiftCents;
    // Sample rate in Hz; a change is taken over on the next call, 0 never.
    unsigned int samplerate;
    // 0 (plain), 1 (default: mid/side processing, adaptive single-bin range) or 2 (mid/side,
    // most bins handled singly); any other value behaves as 0.
    uint8_t quality;
    // Formant correction amount 0 .. 1 for pitch shifts (written back; NaN counts as 0).
    float formantCorrection;
    // Keeps the output time-aligned with the dry signal when processing starts.
    bool preciseStart;
    // Finished output elements, 8 bytes per frame; the owner reads and removes them.
    AudiopointerList* outputList;

    // minimumRate −1: 512-point low-latency configuration, minimum rate 0.75; otherwise 2048
    // points with the minimum rate clamped to 0.01 .. 0.75. A samplerate of 0 is allowed (the
    // stretcher then assumes 44100 Hz until a real rate is set). Control thread.
    TimeStretching(unsigned int samplerate, float minimumRate = 0.75f);
    ~TimeStretching();
    TimeStretching(const TimeStretching&) = delete;
    TimeStretching& operator=(const TimeStretching&) = delete;

    // numberOfPairs 1 .. 4 (0 counts as 1, more as 4). Allocates: not while processing.
    void setStereoPairs(unsigned int numberOfPairs, bool dontShrink);

    // Processes one element whose buffer k (k < pairs) holds stereo pair k from firstFrame to
    // lastFrame. Consumes one reference of each of the element's buffers; the record itself
    // stays the caller's.
    void advancedProcess(AudiopointerlistElement* element);
    // One stereo pair of interleaved frames in, copied into a pooled buffer (nothing when the
    // pool is empty or numberOfFrames <= 0).
    void addInput(float* input, int numberOfFrames);
    // Copies numberOfFrames frames of pair 0 into `output` and removes them from outputList;
    // false (nothing copied) when fewer are ready.
    bool getOutput(float* output, int numberOfFrames);
    int getOutputLengthFrames();
    // Input frames still needed before the next frame can be processed (0 in bypass).
    int getNumberOfInputFramesNeeded();
    void removeFramesFromInputBuffersEnd(int numberOfFrames);
    // Drops all input and output and restarts (bypass or start-up by the current fields).
    void reset();

    // Latency-free facts for owners and tests.
    int getFftSize() const;
    int getAnalysisHop() const;

private:
    stretchInternals* internals;
};

}  // namespace Orvane
