#pragma once
// Rate change of interleaved stereo 16-bit audio by interpolation, forwards or backwards, with
// an optional linear glide of the rate across a block. History and read position carry over
// from call to call, so a stream may be fed in blocks of any size without a seam.
#include <cstdint>

namespace Orvane {

struct resamplerInternals;

// One resampler serves one thread at a time (only `rate` is shared); no allocation, lock or system call after
// construction (audio thread safe).
class Resampler {
public:
    // Input frames per output frame: above 1 plays faster and higher, below 1 slower and lower.
    // Written by the owner at any time, from any thread, with sharedStore (OrvaneSharedFields.h);
    // read once at the start of every call (non-finite counts as 1). An interpolating call
    // writes back the rate it ended with (it changes while gliding), unless the owner stored
    // another rate during the call. The rate in use is kept at or above minimumRate.
    float rate;

    // Lowest working rate: a lower (or zero, or negative) rate, set directly or reached by a
    // glide, is raised to it, so a call never writes more than numberOfFrames / minimumRate + 1
    // frames. The player's lowest playback speed is 0.05 times its sample-rate ratio (source rate
    // over output rate, down to 8000 / 192000), the 48 kHz conversion of streams about 1/6.
    // 1/512, exact in binary, so that positions stepped by it add up without rounding.
    static constexpr float minimumRate = 1.0f / 512.0f;

    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // History to silence, read position 0; `rate` is kept. Call when the playhead jumps.
    void reset();

    // Consumes `numberOfFrames` input frames (interleaved stereo 16-bit) and writes the
    // interpolated output frames (interleaved stereo float, full scale 1.0) to `output`;
    // returns how many. The caller sizes `output`: at most numberOfFrames / rate + 1 frames for a
    // constant rate. At exactly rate 1, forwards, without glide the block is converted unchanged.
    // `reverse`: read the block from its last frame to its first (the caller feeds consecutive
    //   blocks in reverse order too).
    // `highQuality`: six-point fifth-order polynomial; false: linear between the newest frames.
    // `rateIncrement`: added to the rate each time the read position steps on to the next input
    //   frame (a glide); non-finite or outside -100..100 counts as 0.
    // `input` and `output` must not overlap.
    int process(const int16_t* input, float* output, int numberOfFrames, bool reverse,
                bool highQuality, float rateIncrement = 0.0f);

    // As process, with 16-bit output: interpolates into `scratch` (float stereo, as many frames
    // as the output) and converts that into `output`. At rate 1 forwards without glide the
    // input is copied bit for bit and `scratch` is untouched. `output` may be the same memory
    // as `input` (it must hold the output count); other overlaps are not allowed.
    int process16(const int16_t* input, float* scratch, int16_t* output, int numberOfFrames,
                  bool reverse, bool highQuality, float rateIncrement = 0.0f);

private:
    resamplerInternals* internals;
};

}  // namespace Orvane
