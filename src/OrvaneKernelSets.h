#pragma once
// One choice of vector kernels for the whole library. A unit with vector code builds its scalar
// kernels (always: they are the reference) and the faster sets it has, every set giving the same
// bits, and reaches them through a KernelTable. The set in use is one process-wide choice, made
// once at start-up from the CPU's features, and switched for the whole library at once by
// useKernelSet (tests and benchmarks). The environment variable
// ORVANE_KERNELS=scalar|sse2|avx|avx2|avx512 caps the start-up choice, so ORVANE_KERNELS=scalar
// runs every unit on its scalar reference.
// A unit without kernels of the chosen set uses its best set below it.
//
// Any thread may read the choice; switching while other threads run kernels is safe (each call
// runs wholly on one set) but is meant for tests and benchmarks.
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Orvane {

// In order: each set needs the CPU features of the ones before it. SSE2 is the x86-64 baseline.
// AVX512 (F, BW) is taken only on processors that also have VBMI2 (Ice Lake, Zen 4 and later),
// whose 512-bit instructions run without the first generation's drop in clock frequency.
enum class KernelSet { Scalar, SSE2, AVX, AVX2, AVX512 };
inline constexpr int kKernelSetCount = 5;

// True when the processor (and the OS, for the AVX state) can run the set.
inline bool kernelSetSupported(KernelSet set) {
    switch (set) {
        case KernelSet::Scalar: return true;
#if defined(__x86_64__) || defined(__SSE2__)
        case KernelSet::SSE2: return true;
        case KernelSet::AVX:
            __builtin_cpu_init();  // may run from a static constructor, before the runtime's own detection
            return __builtin_cpu_supports("avx");
        case KernelSet::AVX2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2");
        case KernelSet::AVX512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
#endif
        default: return false;
    }
}

namespace kernelsets {

#if defined(__x86_64__) || defined(__SSE2__)
inline constexpr KernelSet kBaseline = KernelSet::SSE2;
#else
inline constexpr KernelSet kBaseline = KernelSet::Scalar;
#endif

// Constant-initialised to the baseline, so kernels called from static constructors that run
// before the start-up choice below are correct.
inline std::atomic<KernelSet> active{kBaseline};

inline KernelSet chooseAtStartUp() {
    int cap = kKernelSetCount - 1;
    if (const char* forced = std::getenv("ORVANE_KERNELS")) {
        const char* const names[kKernelSetCount] = {"scalar", "sse2", "avx", "avx2", "avx512"};
        for (int i = 0; i < kKernelSetCount; ++i)
            if (!std::strcmp(forced, names[i])) cap = i;
    }
    for (int i = cap; i > 0; --i)
        if (kernelSetSupported(KernelSet(i))) return KernelSet(i);
    return KernelSet::Scalar;
}

inline const KernelSet startUp = [] {
    const KernelSet set = chooseAtStartUp();
    active.store(set, std::memory_order_relaxed);
    return set;
}();

}  // namespace kernelsets

// The set chosen at start-up.
inline KernelSet bestKernelSet() { return kernelsets::startUp; }
// The set in use now.
inline KernelSet activeKernelSet() { return kernelsets::active.load(std::memory_order_relaxed); }
// Switches every unit to `set` (false, nothing changed, when the processor cannot run it).
inline bool useKernelSet(KernelSet set) {
    if (!kernelSetSupported(set)) return false;
    kernelsets::active.store(set, std::memory_order_relaxed);
    return true;
}

// One unit's kernel sets: a record of function pointers for every set. A unit without kernels of
// a set names the set it runs there instead, its best set below (the mixer: scalar, SSE2, SSE2,
// AVX2, AVX-512), so the table is filled at compile time.
template <typename Kernels>
class KernelTable {
public:
    constexpr KernelTable(const Kernels* scalar, const Kernels* sse2, const Kernels* avx, const Kernels* avx2,
                          const Kernels* avx512)
        : use_{scalar, sse2, avx, avx2, avx512} {}
    // The kernels of the set in use.
    const Kernels& active() const { return *use_[int(activeKernelSet())]; }
    // Which of the unit's own sets active() answers.
    KernelSet activeSet() const {
        int i = int(activeKernelSet());
        while (i > 0 && use_[i] == use_[i - 1]) --i;
        return KernelSet(i);
    }

private:
    const Kernels* use_[kKernelSetCount];
};

}  // namespace Orvane
