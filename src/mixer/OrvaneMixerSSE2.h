/*
 * Declares SSE2 conversion, interleaving, peak and dot-product routines whose signatures match the
 * corresponding Kernels slots, so a kernel table can name them directly. Buffers need no
 * particular alignment, and counts need not be multiples of the vector width, because each routine
 * finishes the leftovers itself.
 */
#pragma once
// The SSE2 kernels, for reuse by wider kernel sets where a wider form gains nothing.
#include <cstddef>
#include <cstdint>

namespace Orvane::mixer::sse2 {

void floatToShortInt(const float* input, int16_t* output, size_t values);
void shortIntToFloat(const int16_t* input, float* output, size_t values);
void floatToInt(const float* input, int32_t* output, size_t values);
void intToFloat(const int32_t* input, float* output, size_t values);
void floatToShortIntInterleave(const float* left, const float* right, int16_t* output, size_t frames);
void shortIntToFloatGetPeaks(const int16_t* input, float* output, size_t frames, float* peaks);
void interleave(const float* left, const float* right, float* output, size_t frames);
void deInterleave(const float* input, float* left, float* right, size_t frames);
float peak(const float* values, size_t count);
float dotProduct(const float* a, const float* b, size_t count);

}  // namespace Orvane::mixer::sse2
