#pragma once
// Soft clipper on interleaved stereo float frames (no effect base, no on/off state). Below the
// threshold the signal passes unchanged; above it the level follows the straight line through
// (threshold, threshold) and (maximum, 1.0), never rising above the input level. With the
// defaults (0 dB, 6 dB) it is a hard limit at +-1.0. Used inside the flanger.
namespace Orvane {

class Clipper {
public:
    // Public parameters: written by the owner with fxWrite, read and clamped (written back) by
    // process whenever one differs from the value last used.
    float thresholdDb;  // dB, -100..0, rounded to a whole dB (halves away from zero); non-finite 0; 0
    float maximumDb;    // dB, -48..48 (the input level that maps to full scale); non-finite 6; 6

    // Allocates the private state (ends the process when out of memory). Any thread.
    Clipper();
    ~Clipper();
    Clipper(const Clipper&) = delete;
    Clipper& operator=(const Clipper&) = delete;

    // Interleaved stereo; input == output allowed; nothing for 0 frames. While maximumDb is not
    // above thresholdDb the clipper is a copy. An infinite or NaN result of the clipping line
    // becomes 0. Audio thread (the owner's processing thread) only.
    void process(float* input, float* output, unsigned int numberOfFrames);

private:
    struct clipperInternals;
    clipperInternals* internals;
};

}  // namespace Orvane
