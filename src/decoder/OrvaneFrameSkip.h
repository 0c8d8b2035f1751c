#pragma once
// The skip rule of the frame-based container readers after a precise seek. One thread at a time.
#include <cstddef>
#include <cstring>

namespace Orvane {

// Drops the PCM frames still to skip (*skipFrames) from one decoded frame of `framesPerFrame`
// interleaved stereo frames at `out`, moving what is kept to its start, and lowers *skipFrames by
// what was dropped. Returns the frames kept (0 when the skip ends exactly at the frame's end), or
// -1 when the whole frame is dropped and the skip goes on into the next.
inline int keepAfterSkip(short* out, int framesPerFrame, int* skipFrames) {
    if (*skipFrames > framesPerFrame) {
        *skipFrames -= framesPerFrame;
        return -1;
    }
    if (*skipFrames <= 0) return framesPerFrame;
    const int kept = framesPerFrame - *skipFrames;
    std::memmove(out, out + size_t(*skipFrames) * 2, size_t(kept) * 2 * sizeof(short));
    *skipFrames = 0;
    return kept;
}

}  // namespace Orvane
