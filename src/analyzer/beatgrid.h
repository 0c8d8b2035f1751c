#pragma once
// The first beat of a track from its per-point onset curve (150 points a second): chains of
// onsets one beat apart, merged by phase, aligned to bars and to the downbeat gap, optionally
// moved to the beat nearest a hint. A plain function; any thread.

namespace Orvane {

namespace beatgrid {

// bpm: 40..250; count: points; curve: changed in place (points set to 0 as they are used);
// averages and peaks: normalised 0..1 per point; beatHintMs: 0 or less = none.
// Returns the first beat in ms, 0 = none.
double process(float bpm, unsigned int count, float* curve, const float* averages, const float* peaks,
               double beatHintMs);

}  // namespace beatgrid

}  // namespace Orvane
