#include "FX/OrvaneGD.h"

#include <cmath>
#include <cstring>
#include <new>

#include <atomic>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "FX/OrvaneFilter.h"
#include "FX/OrvaneFilterStages.h"
#include "OrvaneDenormals.h"
#include "OrvaneKernelSets.h"
#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"

namespace Orvane {

namespace {

constexpr unsigned int kFadeFrames = 16;
constexpr unsigned int kChunkFrames = 2048;
constexpr unsigned int kCustomType = 7;

struct Section {
    float b0, b1, b2, c1, c2;  // y = b0 x + b1 x1 + b2 x2 + c1 y1 + c2 y2
};

// Cabinet sections, float32 nearest to the decimals of the measured responses.
constexpr Section kMarshall[5] = {
    {4.695f, -9.379499f, 4.6844997f, 1.977f, -0.9776f},
    {0.01065f, -0.018585f, 0.0081105f, 1.973f, -0.9732f},
    {0.4383f, -0.8631f, 0.42495f, 1.907f, -0.9091f},
    {1.01985f, -2.0025f, 0.9835501f, 1.667f, -0.695f},
    {0.1698f, 0.01611f, 0.0003825f, 1.604f, -0.643f},
};
constexpr Section kVtwin[4] = {
    {0.8258f, -1.6238f, 0.7982f, 1.917f, -0.918f},
    {0.06122f, -0.12198f, 0.06078f, 1.926f, -0.9313f},
    {0.5878f, -1.1264f, 0.5396f, 1.516f, -0.6606f},
    {0.7088f, 0.7022f, -0.006528f, 1.557f, -0.682f},
};
constexpr Section kAda[4] = {
    {0.034305f, -0.032564998f, 0.0077294996f, 1.862f, -0.8671f},
    {2.3985f, -4.7925f, 2.3955f, 1.997f, -0.9972f},
    {0.21375f, 0.01533f, -0.1983f, 0.6623f, -0.3893f},
    {0.66585f, 0.3729f, -0.29295f, 0.5897f, -0.08694f},
};
constexpr Section kBand1 = {0.4741f, 5.551e-17f, -0.4741f, 0.8363f, 0.1637f};
constexpr Section kBand2 = {-1.665f, 2.22e-16f, 1.665f, 0.6155f, 0.3233f};
constexpr Section kPassThrough = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

constexpr float kEqFrequency[5] = {80.0f, 240.0f, 750.0f, 2200.0f, 6600.0f};

// A section whose coefficients are not finite, or whose poles are not strictly inside the unit
// circle, is replaced by a pass-through: its state would run to infinity.
Section stableOrPassThrough(const Section& s) {
    const bool finite = std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) &&
                        std::isfinite(s.c1) && std::isfinite(s.c2);
    if (!finite || !(std::fabs(s.c2) < 1.0f) || !(std::fabs(s.c1) < 1.0f - s.c2)) return kPassThrough;
    return s;
}

// First distortion sound's input stage, from the constructor's rate.
Section preGainSection(unsigned int rate) {
    const float d = 3.14159274f / float(rate);
    const float e = 1800.0f * (d * d) + 603.0f * d + 1.0f;
    return stableOrPassThrough({(3600.0f * (d * d) - 2.0f) / e, (1800.0f * (d * d) - 603.0f * d + 1.0f) / e,
                                63.0957f / e, 0.0f, 0.0f});
}

// The largest 2 x drive the first drive section is built for. Past about 1.047 (drive 0.5235) its
// second resistor goes through zero and negative and the section's pole leaves the unit circle;
// this bound keeps that resistor at 100 ohms, so drives from 0.523 up sound as 0.523 does.
constexpr float kMaxDriveA = 1.046f;

// First distortion sound's drive stage: an RC network (R1 = 100k x, R2 = 100k (1 - x) + 4.7k,
// C1 = 250 pF, C2 = 1 uF), bilinear at h = 2 x rate.
Section driveSectionA(float drive, float sr) {
    float x = 2.0f * drive;
    if (!(x >= 0.00001f)) x = 0.00001f;
    if (x > kMaxDriveA) x = kMaxDriveA;
    const float r1 = 100000.0f * x;
    const float r2 = 100000.0f * (1.0f - x) + 4700.0f;
    const float c1 = 2.5e-10f, c2 = 1e-6f;
    const float h = 2.0f * sr;
    const float m = 1.0f / (r1 * c1 * r2 * c2);
    const float t = 1.0f / (r1 * c1) + 1.0f / (r2 * c2);
    const float l = t + 1.0f / (r2 * c1);
    const float hh = h * h;
    const float v = hh + t * h + m;
    const float b1 = (2.0f * m - 2.0f * hh) / v;
    return stableOrPassThrough({(hh + l * h + m) / v, b1, (hh - l * h + m) / v, -b1, -(hh - t * h + m) / v});
}

// Second distortion sound's drive stage.
Section driveSectionB(float drive, float sr) {
    float x = 2.0f * drive;
    if (!(x >= 0.00001f)) x = 0.00001f;
    const float r = 1000000.0f * x + 56000.0f;
    const float a = 7674.44f * r * 1e-10f * 2.2e-7f;
    const float c = 2.0f * a * sr;
    const float d = 0.5f / sr;
    const float e0 = 2.201e-7f * r + 0.0016883768f;
    const float e1 = 1e-10f * r + 0.0016883768f;
    const float g = c + d + e1;
    const float k = (1.0f / sr - 4.0f * a * sr) / g;
    return stableOrPassThrough({2.0f * (c + d + e0) / g, 2.0f * k, 2.0f * (c + d - e0) / g, -k, -(c + d - e1) / g});
}

void setSection(Filter* f, const Section& s) { f->setCustomCoefficients(s.b0, s.b1, s.b2, s.c1, s.c2); }

// Cubic soft clip over `values` values: x clamped to [-2, 2], g (0.7409 x - 0.0602679 x^3);
// 0.99966 g at the clamp. A NaN becomes 0, so nothing non-finite leaves a distortion sound.
inline float diodeValue(float x, float g) {
    if (!(x == x)) x = 0.0f;
    x = x < -2.0f ? -2.0f : (x > 2.0f ? 2.0f : x);
    return g * (0.7409f * x - 0.0602679f * x * x * x);
}

void diode(float* v, unsigned int values, float g) {
    for (unsigned int i = 0; i < values; ++i) v[i] = diodeValue(v[i], g);
}

// Off: every chunk runs its stages one filter call at a time (tests and benchmarks).
std::atomic<bool> gOnePass{true};

float clampOrNan(float v, float lo, float hi, float nan) { return fxClampInf(v, lo, hi, nan); }

}  // namespace

struct GuitarDistortion::gdInternals {
    alignas(16) float scratchA[kChunkFrames * 2];
    alignas(16) float scratchB[kChunkFrames * 2];
    float dry[kFadeFrames * 2];
    Filter* bass;
    Filter* treble;
    Filter* eq[5];
    Filter* preGain;
    Filter* driveA;
    Filter* driveB;
    Filter* band1;
    Filter* band2;
    Filter* marshall[5];
    Filter* vtwin[4];
    Filter* ada[4];
    float lastGainDecibel;  // -1000 at construction: the first call computes the gain
    float linearGain;
    float lastDrive;
    unsigned int lastSamplerate;
    uint8_t state;
    uint8_t lastEnabled;

    // The one-pass plan of the current chunk: the filters that run, in call order, each reading
    // one value or the sum of two (in1 + in2, registers: 0 the chunk's input, k + 1 node k's
    // output) at a depth one past its inputs', with an optional diode after it.
    struct Node {
        Filter* filter;
        const BlockCoefficients* set;  // the filter's current set
        History* history;
        int in1, in2;  // in2 -1: one input
        int depth;
        bool diode;
        float diodeGain;
        // The one pass's history: x[n-2], x[n-1], y[n-2], y[n-1] each as 4 copies of the left
        // channel's value then 4 of the right's.
        alignas(32) float lanes[4][8];
    };
    static constexpr int kMaxNodes = 24;
    Node nodes[kMaxNodes];
    int nodeCount;
    int out1, out2;  // the registers that sum to the chunk's output
    bool planSteady;

    template <typename F>
    void forEachFilter(F&& fn) {
        fn(bass);
        fn(treble);
        for (Filter* f : eq) fn(f);
        fn(preGain);
        fn(driveA);
        fn(driveB);
        fn(band1);
        fn(band2);
        for (Filter* f : marshall) fn(f);
        for (Filter* f : vtwin) fn(f);
        for (Filter* f : ada) fn(f);
    }

    void processChunk(float* input, float* output, unsigned int frames);
    void takeStages();
    int plan(Filter* f, int in1, int in2 = -1, bool withDiode = false, float gain = 1.0f);
    int addNode(Filter* f, FilterStage::Take taken, int in1, int in2, bool withDiode, float gain);
    void planOptional(Filter* f, int& s1, int& s2);
    void runStages(float* input, float* output, unsigned int frames);
    void runCascade(float* input, float* output, unsigned int frames);
};

GuitarDistortion::GuitarDistortion(unsigned int rate) {
    samplerate = rate;
    trebleFrequency = float(int64_t(rate / 2) - 100);
    internals = createRecord<gdInternals>();
    gdInternals* d = internals;
    d->lastGainDecibel = -1000.0f;
    d->linearGain = 1.0f;

    d->bass = new Filter(Filter::Resonant_Highpass, rate);
    d->bass->frequency = bassFrequency;
    d->bass->resonance = 0.01f;
    d->treble = new Filter(Filter::Resonant_Lowpass, rate);
    d->treble->frequency = trebleFrequency;
    d->treble->resonance = 0.01f;
    for (int i = 0; i < 5; ++i) {
        d->eq[i] = new Filter(Filter::Parametric, rate);
        d->eq[i]->frequency = kEqFrequency[i];
        d->eq[i]->decibel = 0.0f;
        // Width to the next band (20 kHz after the last), ln(ratio) x 1.442695 in single precision.
        const float next = i < 4 ? kEqFrequency[i + 1] : 20000.0f;
        d->eq[i]->octave = std::log(next / kEqFrequency[i]) * 1.442695f;
    }
    const auto custom = [rate](const Section& s) {
        Filter* f = new Filter(Filter::FilterType(kCustomType), rate);
        setSection(f, s);
        return f;
    };
    d->preGain = custom(preGainSection(rate));
    d->driveA = custom(driveSectionA(0.0f, float(rate)));
    d->driveB = custom(driveSectionB(0.0f, float(rate)));
    d->band1 = custom(kBand1);
    d->band2 = custom(kBand2);
    for (int i = 0; i < 5; ++i) d->marshall[i] = custom(kMarshall[i]);
    for (int i = 0; i < 4; ++i) d->vtwin[i] = custom(kVtwin[i]);
    for (int i = 0; i < 4; ++i) d->ada[i] = custom(kAda[i]);
}

GuitarDistortion::~GuitarDistortion() {
    internals->forEachFilter([](Filter* f) { delete f; });
    destroyRecord(internals);
}

namespace {

// Runs one filter (taken up by takeStages) from `source` into `target` and reports whether it
// wrote; a filter that wrote nothing leaves `target` as it was.
inline bool run(Filter* f, float* source, float* target, unsigned int frames) {
    return FilterStage::finish(*f, source, target, frames);
}

// As run, for a stage that must leave its result in `target` whatever the filter did.
inline void runInto(Filter* f, float* source, float* target, unsigned int frames) {
    if (!FilterStage::finish(*f, source, target, frames) && source != target)
        std::memcpy(target, source, size_t(frames) * 2 * sizeof(float));
}

}  // namespace

// Takes up a filter the chunk runs and adds it to the plan; returns its output register.
int GuitarDistortion::gdInternals::plan(Filter* f, int in1, int in2, bool withDiode, float gain) {
    return addNode(f, FilterStage::take(*f), in1, in2, withDiode, gain);
}

int GuitarDistortion::gdInternals::addNode(Filter* f, FilterStage::Take taken, int in1, int in2, bool withDiode,
                                           float gain) {
    if (taken != FilterStage::Steady) planSteady = false;
    const auto depthOf = [this](int r) { return r == 0 ? 0 : nodes[r - 1].depth; };
    if ((in2 >= 0 && depthOf(in1) != depthOf(in2)) || nodeCount == kMaxNodes) {
        planSteady = false;
        return 0;
    }
    Node& n = nodes[nodeCount++];
    n.filter = f;
    n.set = &FilterStage::coefficients(*f);
    n.history = &FilterStage::history(*f);
    n.in1 = in1;
    n.in2 = in2;
    n.depth = depthOf(in1) + 1;
    n.diode = withDiode;
    n.diodeGain = gain;
    return nodeCount;
}

// A stage that is simply skipped when its filter is off (equaliser, bass, treble).
void GuitarDistortion::gdInternals::planOptional(Filter* f, int& s1, int& s2) {
    const FilterStage::Take taken = FilterStage::take(*f);
    if (taken == FilterStage::Off) {
        FilterStage::finish(*f, nullptr, nullptr, 0);  // takes up a changed set, touches no frame
        return;
    }
    s1 = addNode(f, taken, s1, s2, false, 1.0f);
    s2 = -1;
}

// Takes up every filter the chunk runs, in the order the stages call them, and plans the one
// pass: it applies when every one of them is steady (on, no change): fades and change
// crossfades run stage by stage.
void GuitarDistortion::gdInternals::takeStages() {
    nodeCount = 0;
    planSteady = true;
    int s1 = 0, s2 = -1;  // the current signal: register s1, or s1 + s2
    if (fxRead(preGain->enabled)) {
        const int p = plan(preGain, s1, s2, true, 1.0f);
        s1 = plan(driveA, p, -1, true, linearGain);
        s2 = -1;
    }
    if (fxRead(driveB->enabled)) {
        const int b = plan(driveB, s1, s2, true, 1.0f);
        const int b1 = plan(band1, b, -1, true, 1.0f);
        s1 = plan(band2, b1, -1, true, 1.5f * linearGain);
        s2 = -1;
    }
    for (Filter* f : eq) planOptional(f, s1, s2);
    planOptional(bass, s1, s2);
    planOptional(treble, s1, s2);
    if (fxRead(marshall[0]->enabled)) {
        const int m3 = plan(marshall[2], s1, s2);
        const int m4 = plan(marshall[3], s1, s2);
        const int m1 = plan(marshall[0], s1, s2);
        const int m2 = plan(marshall[1], m1);
        const int m5 = plan(marshall[4], m4, m3);  // M5(M4 + M3), as Add1(b, a) sums
        s1 = m5;
        s2 = m2;
    }
    if (fxRead(vtwin[0]->enabled)) {
        const int v2 = plan(vtwin[1], s1, s2);
        const int v3 = plan(vtwin[2], s1, s2);
        // V1 runs for its switch and fade only; its result never reaches the output.
        if (FilterStage::take(*vtwin[0]) != FilterStage::Steady) planSteady = false;
        s1 = plan(vtwin[3], v2, v3);
        s2 = -1;
    }
    if (fxRead(ada[0]->enabled)) {
        const int d3 = plan(ada[2], s1, s2);
        const int d4 = plan(ada[3], d3);
        const int d1 = plan(ada[0], s1, s2);
        const int d2 = plan(ada[1], d1);
        s1 = d4;
        s2 = d2;
    }
    out1 = s1;
    out2 = s2;
}

#if ORVANE_FILTER_SSE
namespace {

// diodeValue on eight values, the same operations in the same order.
__attribute__((target("avx"))) inline __m256 diode8(__m256 x, __m256 g) {
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_EQ_OQ));
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-2.0f)), _mm256_set1_ps(2.0f));
    const __m256 cubic = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.0602679f), x), x), x);
    return _mm256_mul_ps(g, _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.7409f), x), cubic));
}

// Four stereo frames as one register: frames n..n+3 of the left channel, then of the right.
__attribute__((target("avx"))) inline __m256 loadFour(const float* in) {
    const __m128 a = _mm_loadu_ps(in);      // L0 R0 L1 R1
    const __m128 b = _mm_loadu_ps(in + 4);  // L2 R2 L3 R3
    const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(l), r, 1);
}

__attribute__((target("avx"))) inline void storeFour(float* out, __m256 v) {
    const __m128 l = _mm256_castps256_ps128(v), r = _mm256_extractf128_ps(v, 1);
    _mm_storeu_ps(out, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(l, r));
}

// The library's kernel choice: the one-pass cascade is the AVX set's (ORVANE_KERNELS=scalar or
// sse2 runs the stage-by-stage path, which gives the same bits).
bool cpuHasAvx() { return activeKernelSet() >= KernelSet::AVX; }

}  // namespace

// Every planned filter over the chunk in one pass, both channels of a filter in one 8-lane
// register. Iteration i runs node k on block i - depth(k) (blocks of 4 frames), so the filters of
// one iteration do not wait on each other; within an iteration the nodes run from the last to the
// first, each reading its inputs' outputs of the previous iteration before they are overwritten.
// Each lane does what stereoBlockStep, the sums and diode do in the stage-by-stage run, in the
// same order: the same bits.
__attribute__((target("avx"))) void GuitarDistortion::gdInternals::runCascade(float* input, float* output,
                                                                             unsigned int frames) {
    if (nodeCount == 0) {
        if (input != output) std::memcpy(output, input, size_t(frames) * 2 * sizeof(float));
        return;
    }
    const int blocks = int(frames / 4);
    const int outDepth = nodes[out1 - 1].depth + 1;
    for (int k = 0; k < nodeCount; ++k) {
        const History& h = *nodes[k].history;
        for (int v = 0; v < 4; ++v)
            for (int lane = 0; lane < 8; ++lane) nodes[k].lanes[v][lane] = h.v[v + (lane < 4 ? 0 : 4)];
    }
    __m256 reg[kMaxNodes + 1];
    reg[0] = _mm256_setzero_ps();

    for (int i = 0; i < blocks + outDepth; ++i) {
        const int j = i - outDepth;
        if (j >= 0 && j < blocks) storeFour(output + 8 * j, out2 >= 0 ? _mm256_add_ps(reg[out1], reg[out2]) : reg[out1]);
        for (int k = nodeCount - 1; k >= 0; --k) {
            Node& n = nodes[k];
            const int b = i - n.depth;
            if (b < 0 || b >= blocks) continue;
            const __m256 x = n.in2 >= 0 ? _mm256_add_ps(reg[n.in1], reg[n.in2]) : reg[n.in1];
            const __m128* col = reinterpret_cast<const __m128*>(n.set->m);
            const __m256 x0 = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 0, 0));
            const __m256 x1 = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1));
            const __m256 x2 = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 2, 2));
            const __m256 x3 = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3));
            __m256 acc = _mm256_mul_ps(_mm256_broadcast_ps(col + 0), x3);
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ps(col + 1), x2));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ps(col + 2), x1));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ps(col + 3), x0));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ps(col + 4), _mm256_load_ps(n.lanes[1])));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ps(col + 5), _mm256_load_ps(n.lanes[0])));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ps(col + 6), _mm256_load_ps(n.lanes[3])));
            __m256 y = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ps(col + 7), _mm256_load_ps(n.lanes[2])));
            _mm256_store_ps(n.lanes[0], x2);
            _mm256_store_ps(n.lanes[1], x3);
            _mm256_store_ps(n.lanes[2], _mm256_shuffle_ps(y, y, _MM_SHUFFLE(2, 2, 2, 2)));
            _mm256_store_ps(n.lanes[3], _mm256_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
            if (n.diode) y = diode8(y, _mm256_set1_ps(n.diodeGain));
            reg[k + 1] = y;
        }
        if (i < blocks) reg[0] = loadFour(input + 8 * i);
    }

    for (int k = 0; k < nodeCount; ++k) {
        History& h = *nodes[k].history;
        for (int v = 0; v < 4; ++v) {
            h.v[v] = nodes[k].lanes[v][0];
            h.v[v + 4] = nodes[k].lanes[v][4];
        }
        if (blocks > 0) resetNonFinite(h);
    }
    // The last 0 to 3 frames per frame, node by node in call order.
    float sl[kMaxNodes + 1], sr[kMaxNodes + 1];
    for (unsigned int f = unsigned(blocks) * 4; f < frames; ++f) {
        sl[0] = input[2 * f];
        sr[0] = input[2 * f + 1];
        for (int k = 0; k < nodeCount; ++k) {
            const Node& n = nodes[k];
            float l = sl[n.in1], r = sr[n.in1];
            if (n.in2 >= 0) {
                l = l + sl[n.in2];
                r = r + sr[n.in2];
            }
            l = frameStep(*n.set, l, n.history->v);
            r = frameStep(*n.set, r, n.history->v + 4);
            if (n.diode) {
                l = diodeValue(l, n.diodeGain);
                r = diodeValue(r, n.diodeGain);
            }
            sl[k + 1] = l;
            sr[k + 1] = r;
        }
        float l = sl[out1], r = sr[out1];
        if (out2 >= 0) {
            l = l + sl[out2];
            r = r + sr[out2];
        }
        output[2 * f] = l;
        output[2 * f + 1] = r;
    }
}
#endif

void GuitarDistortion::gdInternals::processChunk(float* input, float* output, unsigned int frames) {
    takeStages();
#if ORVANE_FILTER_SSE
    if (planSteady && gOnePass.load(std::memory_order_relaxed) && cpuHasAvx()) {
        runCascade(input, output, frames);
        return;
    }
#endif
    runStages(input, output, frames);
}

// The stages one filter call at a time over the chunk, through the work buffers.
void GuitarDistortion::gdInternals::runStages(float* input, float* output, unsigned int frames) {
    const unsigned int values = frames * 2;
    float* s = input;
    float* a = scratchA;
    float* b = scratchB;

    if (fxRead(preGain->enabled)) {
        runInto(preGain, s, output, frames);
        diode(output, values, 1.0f);
        runInto(driveA, output, output, frames);
        diode(output, values, linearGain);
        s = output;
    }
    if (fxRead(driveB->enabled)) {
        runInto(driveB, s, output, frames);
        diode(output, values, 1.0f);
        runInto(band1, output, output, frames);
        diode(output, values, 1.0f);
        runInto(band2, output, output, frames);
        diode(output, values, 1.5f * linearGain);
        s = output;
    }
    for (Filter* f : eq)
        if (run(f, s, output, frames)) s = output;
    if (run(bass, s, output, frames)) s = output;
    if (run(treble, s, output, frames)) s = output;

    if (fxRead(marshall[0]->enabled)) {
        // M2(M1(s)) + M5(M3(s) + M4(s)); the parallel branches read s before the output is written.
        runInto(marshall[2], s, a, frames);
        runInto(marshall[3], s, b, frames);
        runInto(marshall[0], s, output, frames);
        runInto(marshall[1], output, output, frames);
        Add1(b, a, values);
        runInto(marshall[4], a, a, frames);
        Add1(a, output, values);
        s = output;
    }
    if (fxRead(vtwin[0]->enabled)) {
        // V4(V2(s) + V3(s)); V1 runs for its switch and fade only, its result is replaced.
        runInto(vtwin[1], s, a, frames);
        runInto(vtwin[2], s, b, frames);
        runInto(vtwin[0], s, output, frames);
        Add2(a, b, output, values);
        runInto(vtwin[3], output, output, frames);
        s = output;
    }
    if (fxRead(ada[0]->enabled)) {
        // D2(D1(s)) + D4(D3(s)).
        runInto(ada[2], s, a, frames);
        runInto(ada[3], a, a, frames);
        runInto(ada[0], s, output, frames);
        runInto(ada[1], output, output, frames);
        Add1(a, output, values);
        s = output;
    }
    if (s == input && input != output) std::memcpy(output, input, size_t(values) * sizeof(float));
}

bool GuitarDistortion::process(float* input, float* output, unsigned int numberOfFrames) {
    DenormalGuard denormals;
    gdInternals* d = internals;

    // On/off: only off -> fading in and on -> fading out move. Every filter follows the request
    // (and fades itself); the component switches below then apply again.
    const bool on = fxRead(enabled);
    if (uint8_t(on) != d->lastEnabled) {
        d->lastEnabled = uint8_t(on);
        if (on && d->state == FXOff) d->state = FXFadingIn;
        else if (!on && d->state == FXOn) d->state = FXFadingOut;
        d->forEachFilter([on](Filter* f) { fxWrite(f->enabled, on); });
    }
    if (!input || !output || numberOfFrames == 0) return false;

    const unsigned int n = numberOfFrames < kFadeFrames ? numberOfFrames : kFadeFrames;
    switch (d->state) {
        case FXFadingIn: std::memcpy(d->dry, input, size_t(n) * 2 * sizeof(float)); break;
        case FXFadingOut:
            std::memcpy(d->dry, input + 2 * size_t(numberOfFrames - n), size_t(n) * 2 * sizeof(float));
            break;
        case FXOff:
            if (input != output) std::memcpy(output, input, size_t(numberOfFrames) * 2 * sizeof(float));
            return true;
        default: break;
    }

    const unsigned int rate = fxRead(samplerate);
    bool driveForced = false;
    if (rate != d->lastSamplerate) {
        d->lastSamplerate = rate;
        d->forEachFilter([rate](Filter* f) { fxWrite(f->samplerate, rate); });
        driveForced = true;
    }

    const float seenGain = fxRead(gainDecibel);
    if (seenGain != d->lastGainDecibel) {
        const float g = fxWriteBack(gainDecibel, seenGain, clampOrNan(seenGain, -96.0f, 24.0f, 0.0f));
        d->lastGainDecibel = g;
        d->linearGain = std::pow(10.0f, g * 0.05f);
    }
    const float seenDrive = fxRead(drive);
    if (driveForced || seenDrive != d->lastDrive) {
        const float dr = fxWriteBack(drive, seenDrive, clampOrNan(seenDrive, 0.0f, 1.0f, 0.0f));
        d->lastDrive = dr;
        setSection(d->driveA, driveSectionA(dr, float(rate)));
        setSection(d->driveB, driveSectionB(dr, float(rate)));
    }

    // Bass, treble and equaliser: compared with what their filters hold; the clamped value goes
    // to both the field and the filter, and a stage at its "off" value is switched off.
    {
        const float seen = fxRead(bassFrequency);
        if (seen != fxRead(d->bass->frequency)) {
            const float v = fxWriteBack(bassFrequency, seen, clampOrNan(seen, 1.0f, 250.0f, 1.0f));
            fxWrite(d->bass->frequency, v);
            fxWrite(d->bass->enabled, v > 1.0f);
        }
    }
    {
        const float top = float(int64_t(rate / 2) - 100);
        const float seen = fxRead(trebleFrequency);
        if (seen != fxRead(d->treble->frequency)) {
            float v = seen != seen ? top : seen;
            if (v < 6000.0f) v = 6000.0f;
            if (v > top) v = top;
            v = fxWriteBack(trebleFrequency, seen, v);
            fxWrite(d->treble->frequency, v);
            fxWrite(d->treble->enabled, v < top);
        }
    }
    float* eqFields[5] = {&eq80HzDecibel, &eq240HzDecibel, &eq750HzDecibel, &eq2200HzDecibel, &eq6600HzDecibel};
    for (int i = 0; i < 5; ++i) {
        const float seen = fxRead(*eqFields[i]);
        if (seen != fxRead(d->eq[i]->decibel)) {
            const float v = fxWriteBack(*eqFields[i], seen, clampOrNan(seen, -96.0f, 24.0f, 0.0f));
            fxWrite(d->eq[i]->decibel, v);
            fxWrite(d->eq[i]->enabled, v != 0.0f);
        }
    }

    // Component switches, each carried from its leading section to its companions.
    const auto follow = [](bool wanted, Filter* lead, Filter* const* rest, int count) {
        if (wanted == fxRead(lead->enabled)) return;
        fxWrite(lead->enabled, wanted);
        for (int i = 0; i < count; ++i) fxWrite(rest[i]->enabled, wanted);
    };
    {
        Filter* const d0[] = {d->driveA};
        Filter* const d1[] = {d->band1, d->band2};
        follow(fxRead(distortion0), d->preGain, d0, 1);
        follow(fxRead(distortion1), d->driveB, d1, 2);
        follow(fxRead(marshall), d->marshall[0], d->marshall + 1, 4);
        follow(fxRead(vtwin), d->vtwin[0], d->vtwin + 1, 3);
        follow(fxRead(ada), d->ada[0], d->ada + 1, 3);
    }

    // Chunks: the remaining frames halved until they fit the work buffers.
    for (unsigned int done = 0; done < numberOfFrames;) {
        unsigned int chunk = numberOfFrames - done;
        while (chunk > kChunkFrames) chunk /= 2;
        d->processChunk(input + 2 * size_t(done), output + 2 * size_t(done), chunk);
        done += chunk;
    }

    if (d->state == FXFadingIn) {
        CrossStereo(d->dry, output, output, 1.0f, 0.0f, 0.0f, 1.0f, n);
        d->state = FXOn;
    } else if (d->state == FXFadingOut) {
        float* tail = output + 2 * size_t(numberOfFrames - n);
        CrossStereo(tail, d->dry, tail, 1.0f, 0.0f, 0.0f, 1.0f, n);
        d->state = FXOff;
    }
    return true;
}

void gdSetOnePass(bool on) { gOnePass.store(on, std::memory_order_relaxed); }

}  // namespace Orvane
