#pragma once
// Hann window generator for the pitch corrector's grains: any number of values per request, made
// by the cosine recurrence (eight lanes, chunks of 32) instead of a cosine call per value.
// No allocation; one thread at a time.
namespace Orvane {

class hanning {
public:
    // Starts a window of length `length` (samples, > 0), gain `gain` and fractional start offset
    // `offset` (0 <= offset < 1): it yields trunc(length - offset) values, value k being
    // gain/2 - gain/2 x cos((k + 1 - offset) x 2pi / length), or gain/2 - gain/2 x cos(k x 2pi / length)
    // when offset is 0.
    void init(float length, float gain, float offset);
    // Writes the next values, at most `count` and at most as many as remain; returns how many.
    int get(float* values, int count);
    // Values not yet taken.
    int remaining() const { return total_ - taken_; }

private:
    void refill();

    float chunk_[32];
    float cosine_[8];    // cos of the phase of each lane's next value
    float previous_[8];  // cos of the phase eight values before
    float step_;         // 2 cos(8 theta)
    float half_;         // gain / 2
    int total_ = 0;
    int taken_ = 0;
    int inChunk_ = 0;    // values of chunk_ not yet taken, from its end
};

}  // namespace Orvane
