// AVX kernels, chosen at start-up when the CPU and the OS support AVX. Every function carries
// its own target attribute; the rest of the library stays at the SSE2 baseline.
#include <immintrin.h>

#include "FFT/OrvaneFFTKernels.h"
#include "FFT/OrvaneFFTTables.h"

namespace Orvane::fftdetail {
namespace {

#define ORVANE_FFT_TARGET __attribute__((target("avx")))
#include "FFT/OrvaneFFTVec4.inl"
#undef ORVANE_FFT_TARGET

}  // namespace

const Kernels kAvxKernels = {"avx", complexCore4, realForwardSplit4, realInverseSplit4,
                             polarForwardSplit4, polarInverseSplit4};

}  // namespace Orvane::fftdetail
