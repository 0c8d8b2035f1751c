/*
 * Runs six filters in series as a three-band tone control and turns gain changes into filter
 * settings and fades. A process call first forwards the sample rate, then handles the on/off
 * switch, sets the bands up when a gain changed, runs the chain, and only afterwards moves the
 * kill-filter fades by one step. A fade step is therefore heard in the next call at the earliest,
 * and the length of a fade depends on the block size. The last seen gains, the fade directions and
 * the silence flag carry over from call to call.
 */
#include "FX/Orvane3BandEQ.h"

#include <cmath>
#include <cstring>
#include <new>

#include "FX/OrvaneFilter.h"
#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

// Chain order: each band followed by its kill filter.
enum { kLow, kLowKill, kMid, kMidKill, kHigh, kHighKill, kFilters };
// Band numbers for the fade array and the clamped gains in process, not positions in the filter
// array.
enum { kBandLow, kBandMid, kBandHigh };
constexpr float kKilled = 0.01f;  // a gain below this kills its band

float gainDecibel(float gain) { return 20.0f * std::log10(gain); }
float clampGain(float gain) { return gain < 0.0f ? 0.0f : (gain > 8.0f ? 8.0f : gain); }

}  // namespace

struct ThreeBandEQ::eqInternals {
    Filter* filter[kFilters];
    float lastLow, lastMid, lastHigh;  // the gains as last read (change detection)
    int8_t fade[3];                    // per kill filter: 0 none, 1 fading in, -1 fading out
    bool silence;                      // all three bands killed: the output is silent
    uint8_t lastEnabled;
};

ThreeBandEQ::ThreeBandEQ(unsigned int rate) {
    samplerate = rate;
    internals = createRecord<eqInternals>();
    eqInternals* d = internals;
    d->lastLow = d->lastMid = d->lastHigh = 1.0f;
    Filter** f = d->filter;
    f[kLow] = new Filter(Filter::LowShelf, rate);
    f[kLow]->frequency = 200.0f;
    f[kLow]->slope = 1.0f;
    f[kMid] = new Filter(Filter::Parametric, rate);
    f[kMid]->frequency = 1200.0f;
    f[kMid]->octave = 4.0f;
    f[kHigh] = new Filter(Filter::HighShelf, rate);
    f[kHigh]->frequency = 5000.0f;
    f[kHigh]->slope = 1.0f;
    f[kHigh]->decibel = 0.0f;
    f[kLowKill] = new Filter(Filter::Parametric, rate);
    f[kLowKill]->frequency = 350.0f;
    f[kLowKill]->octave = 1.0f;
    // The end point of this filter's fade. A kill restarts the value at 0 and process climbs back
    // to the same 9 dB (3 octaves and 18 dB for the other two), so both places have to agree.
    f[kLowKill]->decibel = 9.0f;
    f[kMidKill] = new Filter(Filter::Bandlimited_Notch, rate);
    f[kMidKill]->frequency = 1000.0f;
    f[kMidKill]->octave = 3.0f;
    f[kHighKill] = new Filter(Filter::Parametric, rate);
    f[kHighKill]->frequency = 4000.0f;
    f[kHighKill]->octave = 2.0f;
    f[kHighKill]->decibel = 18.0f;
}

ThreeBandEQ::~ThreeBandEQ() {
    // The filters go first, because the record holds the pointers to them.
    for (Filter* f : internals->filter) delete f;
    destroyRecord(internals);
}

bool ThreeBandEQ::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    eqInternals* d = internals;
    Filter** f = d->filter;
    if (!input || !output || numberOfFrames == 0) return false;

    const unsigned int rate = fxRead(samplerate);
    for (Filter* filter : d->filter) fxWrite(filter->samplerate, rate);

    // The chain: each filter reads what an earlier one wrote in this call, else the input.
    const auto runChain = [&] {
        // Stays false when no filter wrote. The output is then untouched, and the caller learns it
        // from the return value.
        bool wrote = false;
        float* source = input;
        for (Filter* filter : d->filter) {
            if (filter->process(source, output, numberOfFrames)) {
                wrote = true;
                source = output;
            }
        }
        return wrote;
    };

    const bool on = fxRead(enabled);
    bool force = false;
    if (uint8_t(on) != d->lastEnabled) {
        // Stored at once, so a switch is handled in one call only: the off edge gets a last chain
        // run for the filters' fades, and later calls while off return early.
        d->lastEnabled = uint8_t(on);
        if (!on) {
            // Each filter fades itself out over its own 16 frames. The silence of a total kill
            // ends too, so that switching on again fades into it over a block.
            for (Filter* filter : d->filter) fxWrite(filter->enabled, false);
            d->fade[0] = d->fade[1] = d->fade[2] = 0;
            d->silence = false;
            return runChain();
        }
        // The filters were disabled and the gains may have moved while off, so the bands are set
        // up even when the gains equal the last ones.
        force = true;
    } else if (!on) {
        return false;
    }

    // Band set-up, when a gain changed (or on switching on) and all three are finite.
    const float seenLow = fxRead(low), seenMid = fxRead(mid), seenHigh = fxRead(high);
    bool bandsSetUp = false, silenceRequested = false;
    // A NaN gain differs from itself, so this test passes in every call while one is present; the
    // finite check below then leaves the filters as they are.
    if (force || seenLow != d->lastLow || seenMid != d->lastMid || seenHigh != d->lastHigh) {
        d->lastLow = seenLow;
        d->lastMid = seenMid;
        d->lastHigh = seenHigh;
        if (std::isfinite(seenLow) && std::isfinite(seenMid) && std::isfinite(seenHigh)) {
            bandsSetUp = true;
            const float g[3] = {clampGain(seenLow), clampGain(seenMid), clampGain(seenHigh)};
            const auto startKill = [&](int band, Filter* kill, float& start) {
                if (!fxRead(kill->enabled)) {
                    // The faded value is put to 0 before the filter is enabled, so the filter
                    // enters at the bottom of its fade. A band that is already killed matches
                    // neither branch and keeps its fade.
                    fxWrite(start, 0.0f);
                    fxWrite(kill->enabled, true);
                    d->fade[band] = 1;
                } else if (d->fade[band] < 0) {
                    // Killed again while still fading out: rise again from where it is.
                    d->fade[band] = 1;
                }
            };
            const auto endKill = [&](int band, Filter* kill) {
                // The filter stays enabled here; the fade code switches it off after reaching 0.
                // An unfinished rise turns round at the value it has reached.
                if (fxRead(kill->enabled)) d->fade[band] = -1;
            };

            Filter* lowBand = f[kLow];
            if (g[kBandLow] < kKilled) {
                startKill(kBandLow, f[kLowKill], f[kLowKill]->decibel);
                fxWrite(lowBand->frequency, 40.0f);
                fxWrite(lowBand->decibel, -100.0f);  // the filter clamps to -96
                fxWrite(lowBand->enabled, true);
            } else {
                endKill(kBandLow, f[kLowKill]);
                // The frequency has to be restored along with the gain, because a kill moves this
                // shelf to 40 Hz.
                fxWrite(lowBand->frequency, 200.0f);
                fxWrite(lowBand->decibel, gainDecibel(g[kBandLow]));
                // At exactly unity the band is switched off, which is what lets the whole chain
                // pass through.
                fxWrite(lowBand->enabled, g[kBandLow] != 1.0f);
            }

            Filter* midBand = f[kMid];
            if (g[kBandMid] < kKilled) {
                startKill(kBandMid, f[kMidKill], f[kMidKill]->octave);
                fxWrite(midBand->octave, 0.05f);
                fxWrite(midBand->frequency, 1500.0f);
                fxWrite(midBand->decibel, -100.0f);
                fxWrite(midBand->enabled, true);
            } else {
                endKill(kBandMid, f[kMidKill]);
                fxWrite(midBand->frequency, 1200.0f);
                fxWrite(midBand->octave, 4.0f);
                fxWrite(midBand->decibel, gainDecibel(g[kBandMid]));
                fxWrite(midBand->enabled, g[kBandMid] != 1.0f);
            }

            Filter* highBand = f[kHigh];
            if (g[kBandHigh] < kKilled) {
                startKill(kBandHigh, f[kHighKill], f[kHighKill]->decibel);
                fxWrite(highBand->frequency, 12000.0f);
                fxWrite(highBand->decibel, -100.0f);
                fxWrite(highBand->enabled, true);
                // Set inside the high band's kill branch, so together with the two tests it means
                // that all three bands are killed.
                silenceRequested = g[kBandLow] < kKilled && g[kBandMid] < kKilled;
            } else {
                endKill(kBandHigh, f[kHighKill]);
                fxWrite(highBand->frequency, 5000.0f);
                fxWrite(highBand->decibel, gainDecibel(g[kBandHigh]));
                fxWrite(highBand->enabled, g[kBandHigh] != 1.0f);
            }
        }
    }

    const bool wrote = runChain();

    // Silent from the block after a total kill, until a set-up in this call lifts it.
    const bool silenceNow = bandsSetUp ? silenceRequested : d->silence;
    // The chain has already run, so the filters still receive the input although their result is
    // overwritten. Returning here also holds the kill fades where they are.
    if (d->silence && silenceNow) {
        std::memset(output, 0, size_t(numberOfFrames) * 2 * sizeof(float));
        return true;
    }

    // Kill-filter fades, one step per call.
    const auto stepDecibel = [&](int band, Filter* kill, float top) {
        // The low band rises 0, 3, 6, 9 dB in three calls. It falls in three steps as well, and a
        // fourth call, finding 0, disables the filter after it has run once at 0 dB.
        float db = fxRead(kill->decibel);
        if (d->fade[band] > 0) {
            db = db + 3.0f;
            if (db >= top) {
                db = top;
                d->fade[band] = 0;
            }
            fxWrite(kill->decibel, db);
        } else if (d->fade[band] < 0) {
            if (db > 0.0f) {
                db = db - 3.0f;
                fxWrite(kill->decibel, db < 0.0f ? 0.0f : db);
            } else {
                fxWrite(kill->enabled, false);
                d->fade[band] = 0;
            }
        }
    };
    stepDecibel(kBandLow, f[kLowKill], 9.0f);
    stepDecibel(kBandHigh, f[kHighKill], 18.0f);
    {
        Filter* kill = f[kMidKill];
        float oct = fxRead(kill->octave);
        // The notch is faded by its width instead of its gain: six steps of 0.5 octave up to 3,
        // then six down and a seventh call to disable it.
        if (d->fade[kBandMid] > 0) {
            oct = oct + 0.5f;
            if (oct >= 3.0f) {
                oct = 3.0f;
                d->fade[kBandMid] = 0;
            }
            fxWrite(kill->octave, oct);
        } else if (d->fade[kBandMid] < 0) {
            if (oct > 0.1f) {
                oct = oct - 0.5f;
                fxWrite(kill->octave, oct < 0.0f ? 0.0f : oct);
            } else {
                fxWrite(kill->enabled, false);
                d->fade[kBandMid] = 0;
            }
        }
    }

    if (bandsSetUp) {
        // The ramp is applied only to samples the chain wrote in this call; without them the
        // output holds nothing to scale.
        if (wrote && silenceNow != d->silence) {
            if (silenceNow) Volume(output, output, 1.0f, 0.0f, numberOfFrames);
            else Volume(output, output, 0.0f, 1.0f, numberOfFrames);
        }
        d->silence = silenceNow;
    }
    return wrote;
}

}  // namespace Orvane
