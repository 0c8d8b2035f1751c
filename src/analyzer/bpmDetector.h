#pragma once
// Tempo from per-point curves at 150 points a second (one point is 1/150 s): a first estimate
// from the autocorrelation of a rhythm curve, and the refinement from an inter-onset-interval
// histogram of a peak curve. Plain functions over caller-owned arrays; any thread.
#include <cstdint>

namespace Orvane {

namespace bpmDetector {

// First tempo from the autocorrelation of `rhythm` (count points at pointsPerSecond), weighted
// towards 130 bpm; `second` is used instead when given and the first curve gives nothing.
// 0 = none. Ends the process when out of memory.
float estimate(const float* rhythm, const float* second, float pointsPerSecond, unsigned int count,
               float minimumBpm, float maximumBpm);

// Refined tempo from the histogram of `curve` (count points), in up to four ranges around
// `estimate` (spread in bpm), settled by scoring. 0 = none.
float process2(const float* curve, unsigned int count, float estimate, float minimumBpm, float maximumBpm,
               float spread);

// The refinement over a byte curve read with a stride of 4 bytes (count points). 0 = none.
float processI(const uint8_t* curve, unsigned int count, float minimumBpm, float maximumBpm);

}  // namespace bpmDetector

// The histogram work of both refinements: `curve` (floats) or, when it is null, `bytes` (stride
// 4). integerPart gets rnd(tempo), thousandths |rnd((tempo - rnd(tempo)) x 1000)| (0..500); both
// 0 when the result is 0 (also when the working memory cannot be had).
float bpmDetectorProcess(bool mergeAdjacent, const float* curve, const uint8_t* bytes, unsigned int count,
                         float minimumBpm, float maximumBpm, int* integerPart, int* thousandths);

}  // namespace Orvane
