#pragma once
// Tempo-synced stereo flanger: a short delay line with feedback, fed with the high-passed input
// (180 Hz), swept by a triangle LFO whose cycle lasts 2 x lfoBeats beats at bpm, mixed with the
// dry signal and passed through a built-in Clipper. Interleaved stereo float frames.
#include "FX/OrvaneFX.h"

namespace Orvane {

class Flanger : public FX {
public:
    // Public parameters: written by the owner with fxWrite at any time. wet, depth, lfoBeats and
    // bpm are clamped and written back by every process call (also while off) when one changed.
    float wet;                 // 0..1 (dry follows as 0.9 + 0.1 x (1 - wet)); non-finite 0; 0.7
    float depth;               // 0..1, sweep depth 7.7 x depth + 0.3 ms; non-finite 0; 0.16
    float lfoBeats;            // beats from the lowest to the highest delay, 0.25..128; non-finite 16; 16
    float bpm;                 // 40..250; non-finite 128; 128
    float clipperThresholdDb;  // dB, handed to the clipper each running call, never clamped here; -3
    float clipperMaximumDb;    // dB, handed to the clipper each running call, never clamped here; 6
    bool stereo;               // right channel swept in opposite phase; false

    // Allocates the line and the clipper (ends the process when out of memory). Any thread.
    explicit Flanger(unsigned int samplerate);
    ~Flanger() override;
    Flanger(const Flanger&) = delete;
    Flanger& operator=(const Flanger&) = delete;

    // Interleaved stereo; input == output allowed. False, writing nothing, for a null input or
    // output, 0 frames or when off; such calls count towards the off time after which the sweep
    // restarts. Enabling and disabling fade over one call. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

    // depth x 7.7 + 0.3 (ms). Any thread.
    float getDepthMs();

private:
    struct flangerInternals;
    flangerInternals* internals;
};

}  // namespace Orvane
