#pragma once
// Platform layer of the random byte generator: the kernel's getrandom, read until the request is
// filled (it may return fewer bytes, or fail with EINTR when a signal arrives).
#include <cstddef>
#include <sys/types.h>

namespace Orvane::platformrandom {

// getrandom's shape: bytes written, or -1 with errno set.
using GetrandomCall = ssize_t (*)(void* buffer, std::size_t length, unsigned flags);

// Fills `bytes` bytes through `call`, retrying on EINTR and continuing after short reads; false
// on any other failure or a call that returns 0.
[[nodiscard]] bool fill(unsigned char* out, std::size_t bytes, GetrandomCall call);

}  // namespace Orvane::platformrandom
