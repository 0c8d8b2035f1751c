#include "timeStretching/OrvaneResampler.h"

#include <cmath>
#include <cstring>
#include <new>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "OrvaneSharedFields.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

// History y0 (oldest) .. y5 (newest), each frame left then right, on the float scale.
struct resamplerInternals {
    float history[6][2];
    float workingRate;
    float position;  // fractional read position t
};

namespace {

constexpr float kShortToFloat = 1.0f / 32767.0f;

// The history of one channel while a block is interpolated, kept in registers.
struct Channel {
    float y0, y1, y2, y3, y4, y5;
    void shift(float newest) {
        y0 = y1, y1 = y2, y2 = y3, y3 = y4, y4 = y5, y5 = newest;
    }
};

inline void loadFrame(float* frame, const int16_t* input) {
    frame[0] = float(input[0]) * kShortToFloat;
    frame[1] = float(input[1]) * kShortToFloat;
}

inline float sanitisedIncrement(float rateIncrement) {
    if (!std::isfinite(rateIncrement) || rateIncrement > 100.0f || rateIncrement < -100.0f) return 0.0f;
    return rateIncrement;
}

// Keeps the read position moving: a rate at or below zero would never pass a frame and write
// without bound past the caller's buffer.
inline float limitedRate(float rate) { return rate >= Resampler::minimumRate ? rate : Resampler::minimumRate; }

void sanitiseState(resamplerInternals& s, bool copied) {
    for (auto& frame : s.history)
        for (float& v : frame)
            if (!std::isfinite(v)) v = 0.0f;
    if (!std::isfinite(s.workingRate)) s.workingRate = 1.0f;
    if (copied) s.position = 1.0f;
    else if (!std::isfinite(s.position)) s.position = 0.0f;
}

// Linear: t = 0 lies on y4, t = 1 on y5.
inline float linearKernel(const Channel& h, float t) { return h.y4 * (1.0f - t) + h.y5 * t; }

// Six-point, fifth-order polynomial interpolator optimised for 2x oversampled input, in its
// even/odd form (Niemitalo, "Polynomial Interpolators for High-Quality Resampling of Oversampled
// Audio", 2001). The variable is the stored position t itself.
inline float sixPointKernel(const Channel& h, float t) {
    const float e1 = h.y2 + h.y3, e2 = h.y1 + h.y4, e3 = h.y0 + h.y5;
    const float d1 = h.y3 - h.y2, d2 = h.y4 - h.y1, d3 = h.y5 - h.y0;
    const float c0 = 0.40513396f * e1 + 0.09251794f * e2 + 0.002348066f * e3;
    const float c1 = 0.28342807f * d1 + 0.21703278f * d2 + 0.013092947f * d3;
    const float c2 = -0.19133769f * e1 + 0.16187845f * e2 + 0.029460171f * e3;
    const float c3 = -0.16471626f * d1 + -0.0015454721f * d2 + 0.033992715f * d3;
    const float c4 = 0.038457986f * e1 + -0.05712936f * e2 + 0.01866751f * e3;
    const float c5 = 0.0431795f * d1 + -0.018028142f * d2 + 0.0015217002f * d3;
    return ((((c5 * t + c4) * t + c3) * t + c2) * t + c1) * t + c0;
}

// The interpolating core: consumes all `frames` input frames, writes the output frames.
template <bool HighQuality>
int interpolate(resamplerInternals& s, const int16_t* input, float* output, int frames, bool reverse,
                float rateIncrement) {
    const int16_t* cursor = reverse ? input + 2 * (frames - 1) : input;
    const int step = reverse ? -2 : 2;
    Channel left{s.history[0][0], s.history[1][0], s.history[2][0], s.history[3][0], s.history[4][0], 0.0f};
    Channel right{s.history[0][1], s.history[1][1], s.history[2][1], s.history[3][1], s.history[4][1], 0.0f};
    left.y5 = float(cursor[0]) * kShortToFloat;
    right.y5 = float(cursor[1]) * kShortToFloat;
    int remaining = frames;
    int produced = 0;
    float t = s.position;
    float rate = s.workingRate;

    for (;;) {
        while (t > 1.0f) {
            t = t - 1.0f;
            if (remaining == 1) goto finish;
            cursor += step;
            left.shift(float(cursor[0]) * kShortToFloat);
            right.shift(float(cursor[1]) * kShortToFloat);
            rate = limitedRate(rate + rateIncrement);
            --remaining;
        }
        if (HighQuality) {
            output[0] = sixPointKernel(left, t);
            output[1] = sixPointKernel(right, t);
        } else {
            output[0] = linearKernel(left, t);
            output[1] = linearKernel(right, t);
        }
        output += 2;
        ++produced;
        t = rate + t;
    }
finish:
    // One more shift: the block's last frame ends in y4.
    left.shift(left.y5);
    right.shift(right.y5);
    const float l[6] = {left.y0, left.y1, left.y2, left.y3, left.y4, left.y5};
    const float r[6] = {right.y0, right.y1, right.y2, right.y3, right.y4, right.y5};
    for (int i = 0; i < 6; ++i) {
        s.history[i][0] = l[i];
        s.history[i][1] = r[i];
    }
    s.position = t;
    s.workingRate = rate;
    return produced;
}

}  // namespace

Resampler::Resampler() : rate(1.0f) {
    internals = createRecord<resamplerInternals>();
    internals->workingRate = 1.0f;
}

Resampler::~Resampler() {
    destroyRecord(internals);
}

void Resampler::reset() {
    std::memset(internals->history, 0, sizeof(internals->history));
    internals->position = 0.0f;
}

namespace {

// Entry common to both calls: true when the block is copied rather than interpolated.
bool prepare(resamplerInternals& s, float rate, bool reverse, float& rateIncrement) {
    rateIncrement = sanitisedIncrement(rateIncrement);
    s.workingRate = std::isfinite(rate) ? rate : 1.0f;
    if (!reverse && rateIncrement == 0.0f && s.workingRate == 1.0f) return true;
    s.workingRate = limitedRate(s.workingRate);
    return false;
}

// The last five input frames into y0..y4 (y4 the block's last); y5 is left as it is.
void copyHistory(resamplerInternals& s, const int16_t* input, int frames) {
    if (frames >= 5) {
        for (int i = 0; i < 5; ++i) loadFrame(s.history[i], input + 2 * (frames - 5 + i));
    } else {
        std::memmove(&s.history[0][0], &s.history[frames][0], size_t(5 - frames) * 2 * sizeof(float));
        for (int i = 0; i < frames; ++i) loadFrame(s.history[5 - frames + i], input + 2 * i);
    }
}

int interpolateBlock(resamplerInternals& s, const int16_t* input, float* output, int frames, bool reverse,
                     bool highQuality, float rateIncrement) {
    return highQuality ? interpolate<true>(s, input, output, frames, reverse, rateIncrement)
                       : interpolate<false>(s, input, output, frames, reverse, rateIncrement);
}

}  // namespace

int Resampler::process(const int16_t* input, float* output, int numberOfFrames, bool reverse, bool highQuality,
                       float rateIncrement) {
    if (numberOfFrames <= 0) return 0;
    DenormalGuard denormals;
    resamplerInternals& s = *internals;
    const SharedTake<float> rateField(rate);
    if (prepare(s, rateField.seen, reverse, rateIncrement)) {
        ShortIntToFloat(input, output, unsigned(numberOfFrames), 2);
        copyHistory(s, input, numberOfFrames);
        sanitiseState(s, true);
        return numberOfFrames;
    }
    const int produced = interpolateBlock(s, input, output, numberOfFrames, reverse, highQuality, rateIncrement);
    sanitiseState(s, false);
    rateField.writeBack(s.workingRate);
    return produced;
}

int Resampler::process16(const int16_t* input, float* scratch, int16_t* output, int numberOfFrames, bool reverse,
                         bool highQuality, float rateIncrement) {
    if (numberOfFrames <= 0) return 0;
    DenormalGuard denormals;
    resamplerInternals& s = *internals;
    const SharedTake<float> rateField(rate);
    if (prepare(s, rateField.seen, reverse, rateIncrement)) {
        // History first: in place, the input is the output.
        copyHistory(s, input, numberOfFrames);
        if (output != input) std::memmove(output, input, size_t(numberOfFrames) * 2 * sizeof(int16_t));
        sanitiseState(s, true);
        return numberOfFrames;
    }
    const int produced = interpolateBlock(s, input, scratch, numberOfFrames, reverse, highQuality, rateIncrement);
    FloatToShortInt(scratch, output, unsigned(produced), 2);
    sanitiseState(s, false);
    rateField.writeBack(s.workingRate);
    return produced;
}

}  // namespace Orvane
