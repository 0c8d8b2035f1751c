#pragma once
// Bitcrusher: sample-rate reduction by sample-and-hold at `frequency`, with quantisation of each
// held sample to `bits` bits.
#include <cstdint>

#include "FX/OrvaneFX.h"

namespace Orvane {

class Bitcrusher : public FX {
public:
    // Public parameters: written by the owner from any thread with fxWrite. Every call of process,
    // on or off, clamps them when they or `samplerate` changed and writes the clamped values back.
    uint32_t frequency = 8000;  // Hz, hold rate: 20..samplerate/2 - 1 (rates 2..40001), else 20..20000
    uint8_t bits = 8;           // quantisation, 1..16 (0 reads back 1); 16 bits at the top frequency
                                // is a bypass: process returns false

    // Allocates the private state (ends the process when out of memory). Any thread.
    explicit Bitcrusher(unsigned int samplerate);
    ~Bitcrusher() override;
    Bitcrusher(const Bitcrusher&) = delete;
    Bitcrusher& operator=(const Bitcrusher&) = delete;

    // Interleaved stereo; input == output allowed. False, writing nothing, for a null buffer, no
    // frames, off, or bypassed. Switching on crossfades the first min(frames, 64) frames from dry
    // to crushed; switching off crossfades the last min(frames, 64) back to dry. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;

private:
    struct bitcrusherInternals;
    bitcrusherInternals* internals;
};

}  // namespace Orvane
