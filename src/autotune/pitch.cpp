/*
 * Turns a stream of samples into a held pitch estimate in two stages. Feeding filters, scales and
 * decimates the input, then detect updates the lag functions in groups of 8. getperiod searches
 * both functions and either accepts a new candidate or keeps the last reported values. The stages
 * share one pitchd record, so init comes first, and setfrange has to be called again after init or
 * a rate change.
 */
#include "autotune/pitch.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace Orvane {

namespace {

constexpr int kLags = 504;

// w(0) = 1, w(tau) = 1 - 2^(-16 / tau): longer lags average over more groups.
struct LagWeights {
    float w[kLags];
    LagWeights() {
        w[0] = 1.0f;
        // Lag 16 gets a weight of 0.5 and lag 503 about 0.022.
        for (int t = 1; t < kLags; t++) w[t] = 1.0f - std::exp2(-16.0f / float(t));
    }
};
const LagWeights kWeights;

inline float absf(float x) { return x < 0.0f ? -x : x; }

// Parabolic refinement of the minimum at `lag`; for lag 0 the left neighbour is y[0].
float refine(const float* y, int lag) {
    const float a = lag > 0 ? y[lag - 1] : y[0];
    const float m = y[lag], b = y[lag + 1];
    const float k = a + b - 2.0f * m;
    // Three equal or collinear points have no curvature; the whole lag is returned instead of
    // dividing by zero.
    if (k == 0.0f) return float(lag);
    return float(lag) + 0.5f * (a - b) / k;
}

}  // namespace

void setfs(pitchd& p, float rate) {
    p.rate = rate;
    p.smoothing = 1.0f - std::pow(0.1f, 800.0f / rate);
    int d = int(std::floor(rate / 22000.0f));
    if (d < 1) d = 1;
    if (d > 16) d = 16;
    p.decimation = d;
    p.lowpass = 0.08f / float(d);
    p.decimatedRate = rate / float(d);
    // One chunk yields at most 256 decimated samples, which with up to 7 left over fit the 320
    // entries of buffer.
    p.chunkLength = 256 * d;
    p.dcOut = p.previousInput = p.lowpassOut = 0.0f;
    p.decimationCounter = 0;
    p.leftOver = 0;
}

void init(pitchd& p, float rate) {
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    setfs(p, rate);
    p.gain = p.gainTarget = 1.0f;
    p.lagScaled = p.fixedSmoothing = p.current = pdresult{100.0f, 0.0f, 100};
    p.period = 100.0f;
    p.frequency = 440.0f;
    p.note = 69.0f;
    p.unvoicedCounter = 10;
    p.rangeStart = 1;
    p.rangeEnd = 503;
}

void setfrange(pitchd& p, float lowest, float highest) {
    const float lo = lowest > 1.0f ? lowest : 1.0f;
    const float hi = highest > 300.0f ? highest : 300.0f;
    const float top = 2.0f * lo > hi ? 2.0f * lo : hi;
    const float start = p.decimatedRate / top;
    const float end = p.decimatedRate / lo;
    // The highest frequency sets the shortest lag. At 48000 Hz the decimated rate is 24000, so
    // 40..3000 Hz gives a start of 8 and an end of 600, cut to 503.
    p.rangeStart = int(std::floor(start > 1.0f ? start : 1.0f));
    p.rangeEnd = int(std::floor(end < 503.0f ? end : 503.0f));
}

void detect(pitchd& p, int count) {
    int at = 0;
    for (; at + 8 <= count; at += 8) {
        const float* x = p.buffer + at;
        // Moves back two entries, or 8 samples, so the newest group lies in front of the older
        // ones. Each sample is stored in reverse order and again 512 places on.
        p.historyIndex = (p.historyIndex + 126) & 127;
        float* h = p.history + p.historyIndex * 4;
        for (int i = 0; i < 8; i++) h[i] = h[i + 512] = x[7 - i];
        // h[7 - j + tau] is x_{j - tau}; the mirror keeps the 510 samples behind h contiguous.
        float peak = 0.0f;
        for (int j = 0; j < 8; j++) peak = absf(x[j]) > peak ? absf(x[j]) : peak;
        // Lag-major loops (vectorised over the lags); each d(tau) still sums j = 0..7 in order.
        float d[kLags];
        for (int t = 0; t < kLags; t++) {
            const float e = x[0] - h[7 + t];
            d[t] = e * e;
        }
        for (int j = 1; j < 8; j++) {
            const float xj = x[j];
            const float* hj = h + 7 - j;
            for (int t = 0; t < kLags; t++) {
                const float e = xj - hj[t];
                d[t] += e * e;
            }
        }
        const float smoothing = p.smoothing;
        for (int t = 0; t < kLags; t++) {
            p.F[t] += (d[t] - p.F[t]) * smoothing;
            p.L[t] += (d[t] - p.L[t]) * kWeights.w[t];
        }
        const float decayed = 0.99f * p.level;
        p.level = decayed > peak ? decayed : peak;
    }
    const int rest = count - at;
    // Samples short of a full group move to the front, where the next feed appends to them.
    if (rest > 0 && at > 0) std::memmove(p.buffer, p.buffer + at, size_t(rest) * sizeof(float));
    p.leftOver = rest;
}

namespace {

template <int Stride>
void feed(pitchd& p, const float* s, int frames) {
    while (frames > 0) {
        const int n = frames < p.chunkLength ? frames : p.chunkLength;
        const float step = (p.gainTarget - p.gain) / 512.0f;
        int filled = p.leftOver;
        float peak = 0.0f;
        for (int i = 0; i < n; i++) {
            const float v = Stride == 1 ? s[i] : s[2 * i] + s[2 * i + 1];
            const float a = absf(v);
            if (a > peak) peak = a;
            p.dcOut = v - p.previousInput + 0.98f * p.dcOut;
            p.previousInput = v;
            p.lowpassOut = p.lowpassOut + (p.dcOut - p.lowpassOut) * p.lowpass;
            if (--p.decimationCounter <= 0) {
                p.decimationCounter = p.decimation;
                p.buffer[filled++] = p.gain * p.lowpassOut;
                p.gain += step;
            }
        }
        if (peak < 0.02f) peak = 0.02f;
        const float target = 0.33f / peak;
        // Quiet input is raised and loud input is not reduced: a peak of 0.1 gives 3.3, a peak of
        // 0.5 gives 1. The floor of 0.02 on the peak limits the gain to 16.5.
        p.gainTarget = target > 1.0f ? target : 1.0f;
        detect(p, filled);
        s += n * Stride;
        frames -= n;
    }
}

}  // namespace

void analyze(pitchd& p, const float* samples, int count) { feed<1>(p, samples, count); }

void analyze_interleaved(pitchd& p, const float* samples, int frames) { feed<2>(p, samples, frames); }

pdminimum interpolate_min(const float* y, int start, int end) {
    const int blocks = (end - start + 15) / 16;
    int last = start + 16 * blocks - 1;
    // Both the test below and refine read the lag after this one, and 503 is the last entry.
    if (last > 502) last = 502;
    float best = 1048576.0f;
    for (int t = start; t <= last; t++) {
        float score = y[t] - 0.06f * absf(y[t - 1] - y[t + 1]) + float(t + 4) * 0.00005f;
        // The penalty lifts a lag that is no local minimum far above the starting best of 2^20. If
        // no lag qualifies, best keeps its zero low bits and the returned lag is 0.
        if (y[t] >= y[t - 1] || y[t] > y[t + 1]) score += 4294967296.0f;
        // Carries the lag inside the score, so one comparison tracks both; lags up to 502 fit in 9
        // bits.
        const float patched = std::bit_cast<float>((std::bit_cast<uint32_t>(score) & ~0x1FFu) | uint32_t(t));
        if (patched < best) best = patched;
    }
    return pdminimum{int(std::bit_cast<uint32_t>(best) & 0x1FFu), best};
}

float getperiod(pitchd& p) {
    p.current.confidence *= 0.994f;
    const float c0 = p.current.confidence;

    auto evaluate = [&](const float* y, float floor) {
        const pdminimum m = interpolate_min(y, p.rangeStart, p.rangeEnd);
        const float v = m.lag == 0 ? 0.9f : m.value;
        float depth = (v > 0.0f ? v : 0.0f) - 0.00005f * float(m.lag);
        depth = (depth > 0.0f ? depth : 0.0f) + floor;
        return pdresult{refine(y, m.lag), p.level / depth, m.lag};
    };
    p.lagScaled = evaluate(p.L, 0.012f);
    p.fixedSmoothing = evaluate(p.F, 0.01f);

    const float hi = p.lagScaled.period > p.fixedSmoothing.period ? p.lagScaled.period : p.fixedSmoothing.period;
    const float lo = p.lagScaled.period > p.fixedSmoothing.period ? p.fixedSmoothing.period : p.lagScaled.period;
    const float r = (hi + 0.1f) / (lo + 0.1f) - 1.0f;
    // Periods of 100 and 101 cost about 0.003, but 100 and 200 cost about 30, so an octave
    // disagreement usually sinks both.
    const float agreement = -30.0f * r * r;
    for (pdresult* q : {&p.lagScaled, &p.fixedSmoothing}) {
        q->confidence += agreement;
        if (!(q->confidence > 0.0f)) q->confidence = 0.0f;
    }

    const pdresult& candidate =
        p.fixedSmoothing.confidence > p.lagScaled.confidence ? p.fixedSmoothing : p.lagScaled;
    float threshold = 7.5f;
    // While voiced, a replacement must reach 70% of the held confidence, which decays with each
    // call: 20 asks for more than 14.
    if (p.voiced && 0.7f * c0 > threshold) threshold = 0.7f * c0;

    if (candidate.confidence > threshold && candidate.period > 0.0f) {
        p.current = candidate;
        p.period = candidate.period;
        p.frequency = p.decimatedRate / candidate.period;
        p.note = 12.0f * std::log2(p.frequency / 440.0f) + 69.0f;
        p.voiced = 1;
        p.unvoicedCounter = 0;
    } else {
        // A miss keeps the last period, frequency and note. The voiced flag drops once the held
        // confidence is below 6, or at the 65th miss in a row.
        if (p.unvoicedCounter > 63 || c0 < 6.0f) p.voiced = 0;
        p.unvoicedCounter++;
    }
    return p.period;
}

}  // namespace Orvane
