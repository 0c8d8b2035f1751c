#pragma once
// Planar stereo pair <-> interleaved stereo run, for the node block routines. Pure moves: every
// kernel gives the same bits. The AVX2 kernels run when the library's kernel choice is AVX2 or
// above; below it (ORVANE_KERNELS=sse2, say) the host's SSE2 conversion helpers run. (Measured
// at 256-frame blocks, these cost about 100 ns a gate block less than the mixer's Interleave and
// DeInterleave.) No allocation, lock or system call after the first call: audio
// thread safe. The run never overlaps either channel; left and right may be the same memory
// only for interleavePair.
#include <cstdint>

namespace vorlax::extensions::orvane::kernels {

// output[2i] = left[i], output[2i + 1] = right[i] for i < frames.
void interleavePair(const float* left, const float* right, float* output, uint32_t frames);
// left[i] = input[2i], right[i] = input[2i + 1] for i < frames; left and right are different memory.
void deinterleavePair(const float* input, float* left, float* right, uint32_t frames);
// The kernel set in use: "avx2" or "sse2".
const char* pairKernelName();

}  // namespace vorlax::extensions::orvane::kernels
