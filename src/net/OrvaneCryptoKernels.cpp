// Processor tests of OrvaneCryptoKernels.h, asked once per process.
#include "net/OrvaneCryptoKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Orvane::cryptokernels {
namespace {

#if defined(__x86_64__) || defined(__i386__)
bool askAES() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 25)) && (c & (1u << 19));  // AES-NI, SSE4.1
}
bool askSHA() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = c & (1u << 19), ssse3 = c & (1u << 9);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse41 && ssse3 && (b & (1u << 29));
}
#else
bool askAES() { return false; }
bool askSHA() { return false; }
#endif

}  // namespace

bool processorHasAES() {
    static const bool has = askAES();
    return has;
}
bool processorHasSHA() {
    static const bool has = askSHA();
    return has;
}

}  // namespace Orvane::cryptokernels
