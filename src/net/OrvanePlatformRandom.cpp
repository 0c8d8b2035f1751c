// Platform layer: the secure random source of the random byte generator (Linux getrandom).
#include "net/OrvanePlatformRandom.h"

#include <cerrno>
#include <sys/random.h>

#include "net/OrvaneRandom.h"

namespace Orvane {
namespace platformrandom {

bool fill(unsigned char* out, std::size_t bytes, GetrandomCall call) {
    while (bytes) {
        const ssize_t got = call(out, bytes, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        out += got;
        bytes -= std::size_t(got);
    }
    return true;
}

}  // namespace platformrandom

bool platformRandomBytes(unsigned char* out, std::size_t bytes) {
    return platformrandom::fill(out, bytes, [](void* b, std::size_t n, unsigned f) { return ::getrandom(b, n, f); });
}

}  // namespace Orvane
