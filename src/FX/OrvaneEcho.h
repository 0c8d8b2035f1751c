#pragma once
// Stereo delay line with a time in milliseconds (Delay, not an effect), and the tempo-synced
// feedback echo effect (Echo). Both on interleaved stereo float frames.
#include "FX/OrvaneFX.h"

namespace Orvane {

// Plain delay line: process appends a block and returns the block delayed by delayMs.
class Delay {
public:
    float delayMs;            // ms, 0..maximum delay (clamped, written back); NaN counts as 0; any thread
    unsigned int samplerate;  // Hz, at most the maximum rate given to the constructor; any thread

    // Allocates the line and two scratch blocks (ends the process when out of memory). Any thread.
    Delay(unsigned int maximumDelayMs, unsigned int maximumSamplerate, unsigned int maximumFrames,
          unsigned int samplerate);
    ~Delay();
    Delay(const Delay&) = delete;
    Delay& operator=(const Delay&) = delete;

    // Appends numberOfFrames frames and returns as many frames of the signal delayed by delayMs,
    // inside the delay's own memory, valid until the next call. The caller passes at most
    // maximumFrames frames (larger blocks are cut to maximumFrames internally, so only that many
    // returned frames exist). Frames never written read as silence. A change of delayMs
    // crossfades linearly from the old delay to the new one over the block. A null input resets
    // the line and returns null; numberOfFrames <= 0 changes nothing and returns a pointer into
    // the line. Audio thread only.
    float* process(float* input, int numberOfFrames);
    // As process; `fx`, when given, processes the input on its way into the line (its process
    // returning false means a plain copy).
    float* processWithFx(float* input, int numberOfFrames, FX* fx);

private:
    struct delayInternals;
    delayInternals* internals;
};

// Tempo-synced feedback echo with a ringing-out tail when turned off.
class Echo : public FX {
public:
    float dry;     // 0..1, non-finite 0.5; 1.0
    float wet;     // 0..1, non-finite 0.5; 0.5
    float bpm;     // 40..250, non-finite 128; 128
    float beats;   // 0.03125..2, non-finite 0.5; 0.5 (delay = 60 / bpm x samplerate x beats frames)
    float decay;   // feedback, 0..0.99, non-finite 0.5; 0.5

    // The line holds 3 s at maximumSamplerate (ends the process when out of memory). Any thread.
    Echo(unsigned int samplerate, unsigned int maximumSamplerate);
    ~Echo() override;
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

    // Interleaved stereo; input == output allowed; a null input is silence in (the tail plays).
    // A NaN or infinity in the input passes the dry path but enters the line as 0. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;
    // As process; `fx`, when given, processes each newly written stretch of the line in place.
    bool processWithFx(float* input, float* output, unsigned int numberOfFrames, FX* fx);

    // wet = mix clamped to 0..1; dry = 1 for mix <= 0.5, else 1.5 - mix. A non-finite mix
    // changes nothing. Any thread (atomic stores).
    void setMix(float mix);

private:
    struct echoInternals;
    echoInternals* internals;
};

}  // namespace Orvane
