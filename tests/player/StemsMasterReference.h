#pragma once
// The stems master chain as a stems description sets it up, built from the effects directly: the
// reference the player's processSTEMSMaster is held to.
#include "FX/OrvaneCompressor.h"
#include "FX/OrvaneLimiter.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/support/RealtimeCheck.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace playertest {

// The description's "mastering_dsp" values (compressor and limiter both enabled).
struct MasterSettings {
    float threshold, inputGain, outputGain, dryWet, ratio, attack, release, hpCutoff;
    float limiterRelease, limiterThreshold, limiterCeiling;
};

struct ReferenceMaster {
    MasterSettings s;
    Orvane::Compressor compressor{44100};
    Orvane::Limiter limiter{44100};
    explicit ReferenceMaster(const MasterSettings& settings) : s(settings) {
        Orvane::fxWrite(compressor.enabled, true);
        Orvane::fxWrite(compressor.inputGainDb, s.inputGain);
        Orvane::fxWrite(compressor.outputGainDb, s.outputGain);
        Orvane::fxWrite(compressor.wet, s.dryWet * 0.01f);
        Orvane::fxWrite(compressor.ratio, s.ratio);
        Orvane::fxWrite(compressor.attackSec, s.attack);
        Orvane::fxWrite(compressor.releaseSec, s.release);
        Orvane::fxWrite(compressor.hpCutOffHz, s.hpCutoff);
        Orvane::fxWrite(limiter.enabled, true);
        Orvane::fxWrite(limiter.releaseSec, s.limiterRelease);
    }
    // The master volume moves the compressor threshold, the limiter threshold and its ceiling by
    // its level in dB. Processes `input` in place, the limiter writing `output`.
    void process(float* input, float* output, unsigned frames, float volume) {
        const float g = 20.0f * std::log10(volume);
        Orvane::fxWrite(compressor.thresholdDb, s.threshold + g);
        Orvane::fxWrite(limiter.ceilingDb, s.limiterCeiling + g);
        Orvane::fxWrite(limiter.thresholdDb, s.limiterThreshold + g);
        compressor.process(input, input, frames);
        limiter.process(input, output, frames);
    }
    // The mix (x 1/4) of four stem outputs of a block mastered by the player (as the audio thread)
    // and by this chain: the count of output samples that differ.
    size_t masterMismatches(Orvane::AdvancedAudioPlayer& p, const std::vector<float>* stems, unsigned frames,
                            float volume) {
        std::vector<float> mix(size_t(frames) * 2), copy, master(mix.size()), want(mix.size());
        for (size_t i = 0; i < mix.size(); i++) mix[i] = (stems[0][i] + stems[1][i] + stems[2][i] + stems[3][i]) * 0.25f;
        copy = mix;
        {
            testsupport::AudioSection section;
            p.processSTEMSMaster(mix.data(), master.data(), frames, volume);
        }
        process(copy.data(), want.data(), frames, volume);
        size_t bad = 0;
        for (size_t i = 0; i < master.size(); i++) bad += master[i] != want[i];
        return bad;
    }
};

}  // namespace playertest
