#pragma once
// Flush-to-zero and denormals-are-zero for the span of a DSP `process` call. Filter states and
// reverb tails decay into subnormals, which are many times slower on x86. The previous mode is
// restored on scope exit, so callers outside the library keep their own floating-point setup.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace Orvane {

class DenormalGuard {
public:
#if defined(__SSE__) || defined(__x86_64__)
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
    ~DenormalGuard() { _mm_setcsr(saved_); }

private:
    static constexpr unsigned kFlushBits = 0x8040;  // FTZ (bit 15) | DAZ (bit 6)
    unsigned saved_;
#else
    DenormalGuard() = default;
#endif
public:
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;
};

}  // namespace Orvane
