#pragma once
// The processor's AES and SHA instructions, reached through the library's one kernel-set choice
// (OrvaneKernelSets.h). Each primitive's table holds its portable kernels at the scalar set and
// its instruction kernels at SSE2 and above; the instruction kernels run only where the processor
// reports the instructions, else the portable ones do. ORVANE_KERNELS=scalar (or
// useKernelSet(KernelSet::Scalar)) therefore forces the portable path. Both give the same bytes.
#include "OrvaneKernelSets.h"

namespace Orvane::cryptokernels {

// CPUID leaf 1, ECX bit 25: AES-NI (with PCLMULQDQ and SSE4.1 on every processor that has it).
bool processorHasAES();
// CPUID leaf 7, EBX bit 29: the SHA extensions (SSE4.1 and SSSE3 checked too).
bool processorHasSHA();

template <typename Kernels>
const Kernels& pick(const KernelTable<Kernels>& table, const Kernels& portable, bool processorHas) {
    const Kernels& chosen = table.active();
    return (&chosen == &portable || processorHas) ? chosen : portable;
}

}  // namespace Orvane::cryptokernels
