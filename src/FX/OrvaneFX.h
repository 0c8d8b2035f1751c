#pragma once
// The base every effect derives from, and the small helpers every effect shares: the five-state
// on/off machine, atomic access to public fields (the names here forward to OrvaneSharedFields.h),
// clamping with write-back, and a float-to-int truncation that is defined for every input.
//
// Threads. An effect's `process` runs on one audio thread; its owner writes the public fields at
// any time from any thread. Every public field of every effect is therefore accessed atomically
// by everybody: the audio thread reads each field once per call with fxRead, and writes clamped
// values back with fxWriteBack (compare-and-exchange from the value it read, so a value the owner
// wrote a moment before is never overwritten). Owners (nodes, the player, tests) use fxRead and
// fxWrite too; plain loads and stores of a field that `process` may touch are a data race.
//
// Typical take-up of a parameter inside `process`:
//
//     float wet = fxRead(this->wet);
//     if (wet != internals->lastWet) {                     // NaN compares unequal: a change
//         const float seen = wet;
//         wet = fxClamp(wet, 0.0f, 1.0f, 0.5f);            // range 0..1, non-finite 0.5
//         fxWriteBack(this->wet, seen, wet);
//         internals->lastWet = wet;
//     }
//
// or in one call: `float wet = fxClampField(this->wet, 0.0f, 1.0f, 0.5f);`
#include <cmath>
#include <cstdint>

#include "OrvaneSharedFields.h"

namespace Orvane {

// Base of every effect: interleaved stereo float frames (left, right), full scale 1.0.
class FX {
public:
    bool enabled = false;          // the owner's on/off request; any thread (fxWrite)
    unsigned int samplerate = 0;   // Hz of the frames given to process; set by the effect's constructor

    // Reads numberOfFrames frames from input and writes numberOfFrames frames to output; input and
    // output may be the same buffer. True when the output was written; false when nothing was
    // written (null output, no frames, off; most effects also for a null input). The `enabled`
    // transition is registered even by a call that returns false. Audio thread only.
    virtual bool process(float* input, float* output, unsigned int numberOfFrames) = 0;
    virtual ~FX() = default;
};

// ---- On/off state ------------------------------------------------------------------------------

// The state byte every effect keeps in its private state.
enum FXState : uint8_t {
    FXOff = 0,
    FXFadingOut = 1,
    FXRingingOut = 2,  // echo and reverb: the tail decays with no new input entering it
    FXOn = 3,
    FXFadingIn = 4,
};

// What fxTakeEnabled saw.
enum class FXTransition : uint8_t {
    None,           // `enabled` equals the last value seen (also after two changes between calls)
    Enabled,        // `enabled` became true (state may or may not have moved)
    Disabled,       // `enabled` became false, state moved or stayed
    AbortedFadeIn,  // `enabled` became false while fading in: state is now off; an effect that
                    // clears its running state in that case does so now
};

// The on/off transition run at the start of every `process` call, before any argument check.
// `enabledField` is the public field (read atomically); `lastEnabled` and `state` live in the
// private state. `hasTail`: turning off an effect that is on moves to ringing out instead of
// fading out (echo, reverb).
inline FXTransition fxTakeEnabled(bool& enabledField, uint8_t& lastEnabled, uint8_t& state,
                                  bool hasTail = false) {
    const bool now = sharedLoad(enabledField);
    if (uint8_t(now) == lastEnabled) return FXTransition::None;
    lastEnabled = uint8_t(now);
    if (now) {
        if (state == FXOff) state = FXFadingIn;
        else if (state == FXFadingOut || state == FXRingingOut) state = FXOn;
        return FXTransition::Enabled;
    }
    if (state == FXFadingIn) {
        state = FXOff;
        return FXTransition::AbortedFadeIn;
    }
    if (state == FXOn) state = hasTail ? FXRingingOut : FXFadingOut;
    return FXTransition::Disabled;
}

// ---- Atomic access to public fields ------------------------------------------------------------
// The effects' names for the shared-field helpers of OrvaneSharedFields.h.

template <typename T>
concept FXField = SharedField<T>;

// Relaxed atomic load of a public field. Any thread.
template <FXField T>
inline T fxRead(T& field) {
    return sharedLoad(field);
}

// Relaxed atomic store into a public field (owners' setters, tests). Any thread.
template <FXField T>
inline void fxWrite(T& field, T value) {
    sharedStore(field, value);
}

// Writes `value` into `field` only while the field still holds `seen` (the value the caller read
// from it; compared bit for bit, so a NaN that was read is recognised). When the owner wrote
// something else in between, the owner's value stays and is taken up at the next call. Returns
// `value` (what the caller goes on using). Nothing is written when value and seen are the same
// bits.
template <FXField T>
inline T fxWriteBack(T& field, T seen, T value) {
    return sharedWriteBack(field, seen, value);
}

// ---- Clamping ----------------------------------------------------------------------------------

// v within lo..hi; an infinite or NaN v becomes `nonFinite` (which is returned as given).
inline float fxClamp(float v, float lo, float hi, float nonFinite) {
    if (!std::isfinite(v)) return nonFinite;
    return v < lo ? lo : (v > hi ? hi : v);
}

// v within lo..hi; +inf and -inf go to the bounds, NaN becomes `nan`.
inline float fxClampInf(float v, float lo, float hi, float nan) {
    if (std::isnan(v)) return nan;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Reads the field, clamps it as fxClamp and writes the result back by compare-and-exchange.
// Returns the value to use. Audio thread.
inline float fxClampField(float& field, float lo, float hi, float nonFinite) {
    return sharedLimit(field, [=](float v) { return fxClamp(v, lo, hi, nonFinite); });
}

// Truncation toward zero that is defined for every float: NaN gives 0, values beyond the int32
// range saturate. Use it wherever a float that may be hostile becomes an index or a count
// (a plain cast of NaN or of a too-large value is undefined behaviour).
inline int32_t fxTruncToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// The same to unsigned 32-bit: NaN and negative values give 0, values of 2^32 and above saturate.
inline uint32_t fxTruncToUnsigned(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967296.0) return UINT32_MAX;
    return uint32_t(v);
}

}  // namespace Orvane
