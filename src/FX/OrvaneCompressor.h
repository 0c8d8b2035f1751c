#pragma once
// Dynamics effects: the feedback compressor with a six-step ratio table (Compressor) and the
// feed-forward soft-knee compressor with release hold and side-chain input (Compressor2).
#include "FX/OrvaneFX.h"

namespace Orvane {

// Feedback compressor with a high-passed level detector, input and output gain, a wet/dry mix
// and a fixed +2.35 dB make-up on the compressed path. Fades in and out over one block.
class Compressor : public FX {
public:
    // Public parameters: owner writes with fxWrite from any thread; process clamps changed values
    // and writes them back (compare-and-exchange) while it runs (not while off).
    float inputGainDb;   // dB, -24..24, non-finite 0; before the compressor (compressed path and detector); 0
    float outputGainDb;  // dB, -24..24, non-finite 0; after the mix; 0
    float wet;           // 0..1 (0 dry only), non-finite 0.5; 1
    float attackSec;     // s, 0.0001..1, non-finite 0.50005; 0.003
    float releaseSec;    // s, 0.1..4, non-finite 2.05; 0.3
    float ratio;         // snapped up to 1.5, 2, 3, 4, 5 or 10 (above 10 or NaN: 10); never written back; 3
    float thresholdDb;   // dB, -40..0, non-finite -20; 0
    float hpCutOffHz;    // Hz, 1..10000, non-finite 5000.5; 20 or less switches the detector filter off; 1

    explicit Compressor(unsigned int samplerate);  // any thread; ends the process when out of memory
    ~Compressor() override;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Interleaved stereo; input == output allowed. Audio thread only.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;
    // 20 log10 of the smallest compressor gain (without make-up, mix or input and output gain)
    // since the previous call, 0 or less; resets it. Any thread.
    float getGainReductionDb();

private:
    struct compressorInternals;
    compressorInternals* internals;
};

// Feed-forward soft-knee compressor with release hold and automatic make-up. No fade states:
// disabling ramps the gain back to unity over one block.
class Compressor2 : public FX {
public:
    // Public parameters: owner writes with fxWrite; process clamps changed values and writes them
    // back while enabled. A NaN becomes the start value, an infinity the nearer bound.
    float attackSec;           // s, 0.00001..10; 0.05
    float holdSec;             // s, 0..1, release hold after a gain drop; 0.005
    float releaseSec;          // s, 0.00001..10; 0.05
    float ratio;               // 1..1000; 4
    float thresholdDb;         // dB, -60..0, knee centre; -6
    float kneeDb;              // dB, 0..12, knee width (0: hard knee); 6
    float outputGainDb;        // dB, -24..24; 0
    bool automaticMakeUpGain;  // a full-scale signal leaves at unity; true

    explicit Compressor2(unsigned int samplerate);  // any thread; ends the process when out of memory
    ~Compressor2() override;
    Compressor2(const Compressor2&) = delete;
    Compressor2& operator=(const Compressor2&) = delete;

    // Interleaved stereo, the input is its own side-chain; input == output allowed. Audio thread.
    bool process(float* input, float* output, unsigned int numberOfFrames) override;
    // The gain is computed from `sidechain` and applied to `input` (all interleaved stereo;
    // output may equal input or sidechain). Audio thread only.
    bool processWithSidechain(float* input, float* sidechain, float* output, unsigned int numberOfFrames);
    // 20 log10 of the smallest gain since the previous call; resets it. Any thread.
    float getGainReductionDb();

private:
    void evaluate();
    struct compressor2Internals;
    compressor2Internals* internals;
};

}  // namespace Orvane
