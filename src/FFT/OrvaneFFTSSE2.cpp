// SSE2 kernels: the x86-64 baseline, needing no feature check.
#include <emmintrin.h>

#include "FFT/OrvaneFFTKernels.h"
#include "FFT/OrvaneFFTTables.h"

namespace Orvane::fftdetail {
namespace {

#define ORVANE_FFT_TARGET
#include "FFT/OrvaneFFTVec128.inl"
#include "FFT/OrvaneFFTVec.inl"
#undef VW
#undef ORVANE_FFT_TARGET

}  // namespace

const Kernels kSse2Kernels = {"sse2", complexCore4, realForwardSplit, realInverseSplit, polarForwardSplit,
                              polarInverseSplit};

}  // namespace Orvane::fftdetail
