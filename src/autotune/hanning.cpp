/*
 * Produces a raised-cosine window piece by piece: init seeds eight neighbouring phases, refill
 * extends them 32 values at a time, and get hands values out until the window is used up, keeping
 * its place between calls.
 */
#include "autotune/hanning.h"

#include <cmath>
#include <cstring>

namespace Orvane {

void hanning::init(float length, float gain, float offset) {
    const float theta = 6.2831855f / length;
    const float start = offset != 0.0f ? (1.0f - offset) * theta : 0.0f;
    for (int i = 0; i < 8; i++) {
        cosine_[i] = std::cos(start + float(i) * theta);
        previous_[i] = std::cos(start + float(i - 8) * theta);
    }
    step_ = 2.0f * std::cos(8.0f * theta);
    half_ = 0.5f * gain;
    const float n = length - offset;
    total_ = n > 0.0f ? int(n) : 0;
    taken_ = 0;
    inChunk_ = 0;
}

void hanning::refill() {
    for (int b = 0; b < 32; b += 8) {
        for (int i = 0; i < 8; i++) {
            chunk_[b + i] = half_ - half_ * cosine_[i];
            // Uses cos(a + 8 theta) = 2 cos(8 theta) cos(a) - cos(a - 8 theta), so each lane moves
            // on eight values. The old cosine must be saved in previous_ before it is overwritten.
            const float next = step_ * cosine_[i] - previous_[i];
            previous_[i] = cosine_[i];
            cosine_[i] = next;
        }
    }
    inChunk_ = 32;
}

int hanning::get(float* values, int count) {
    int left = total_ - taken_;
    if (count > left) count = left;
    int done = 0;
    while (done < count) {
        if (inChunk_ == 0) refill();
        int n = count - done < inChunk_ ? count - done : inChunk_;
        std::memcpy(values + done, chunk_ + (32 - inChunk_), size_t(n) * sizeof(float));
        inChunk_ -= n;
        done += n;
    }
    taken_ += count;
    return count;
}

}  // namespace Orvane
