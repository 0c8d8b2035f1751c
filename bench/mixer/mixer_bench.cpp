// Sample-format conversions, interleaving, levels and the stereo mixer, in samples per second:
// ours (the start-up kernel set, and the scalar reference) against FFmpeg's libswresample format
// converter and a plain loop, on the same data in the same run. Prints the ratios at the end.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "OrvaneMemory.h"
#include "mixer/OrvaneMixer.h"
#include "mixer/OrvaneMixerKernels.h"
#include "../support/BenchSupport.h"

namespace {

using Orvane::AlignedBuffer;
using Orvane::mixer::KernelSet;

// One set of buffers per size, shared by all benchmarks of that size. f to f4 are only read after
// construction, while fOut only receives output. s and i serve both ways: the float-to-integer
// benchmarks write them and the integer-to-float ones read them.
struct Data {
    AlignedBuffer<float, 64> f, f2, f3, f4, fOut, left, right;
    AlignedBuffer<int16_t, 64> s;
    AlignedBuffer<int32_t, 64> i;
    explicit Data(size_t samples)
        : f(samples), f2(samples), f3(samples), f4(samples), fOut(samples), left(samples / 2), right(samples / 2), s(samples), i(samples) {
        // A fixed seed gives each run of the program the same data.
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (size_t k = 0; k < samples; ++k) {
            f[k] = d(rng);
            f2[k] = d(rng);
            f3[k] = d(rng);
            f4[k] = d(rng);
            // The casts keep the low bits, so the integers cover their full ranges, including the
            // most negative value.
            s[k] = int16_t(rng());
            i[k] = int32_t(rng());
        }
        // left takes the even entries of f and right the odd ones, so the planar pair holds the
        // same audio as the packed buffer.
        for (size_t k = 0; k < samples / 2; ++k) {
            left[k] = f[2 * k];
            right[k] = f[2 * k + 1];
        }
    }
};

// Creates the buffers for a size on first use and keeps them for the life of the process. The
// reference into the map starts as null for a new key, and assigning through it stores the new
// object.
Data& data(size_t samples) {
    static std::map<size_t, Data*> all;
    Data*& d = all[samples];
    if (!d) d = new Data(samples);
    return *d;
}

// Runs `body` with the kernel set the name asks for ("Ours" the start-up choice, "Scalar").
template <typename F>
void run(benchmark::State& state, KernelSet set, F body) {
    // Selected before the loop and set back to the best one after it, so a scalar benchmark does
    // not slow down the next. The reset is a plain statement, so `body` has to return normally.
    Orvane::mixer::useKernelSet(set);
    // Counts single values, not frames: an argument of 2048 means 1024 stereo frames.
    const size_t samples = size_t(state.range(0));
    for (auto _ : state) {
        body(samples);
        // Makes the compiler treat the output buffers as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Credits the number of values per iteration. Every variant has to process the same n values,
    // or its rate would not be comparable.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
    Orvane::mixer::useKernelSet(Orvane::mixer::bestKernelSet());
}

KernelSet best() { return Orvane::mixer::bestKernelSet(); }

// libswresample as a pure format converter: stereo in and out at one rate.
struct Swr {
    // Owns one converter context, allocated in the constructor and freed in the destructor. The
    // benchmarks create it before calling run, so its set-up is not timed.
    SwrContext* ctx = nullptr;
    Swr(AVSampleFormat in, AVSampleFormat out) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // The library takes the output side first, then the input side, the reverse of this
        // constructor's parameters. Equal rates on both sides mean that no resampling is needed.
        swr_alloc_set_opts2(&ctx, &stereo, out, 48000, &stereo, in, 48000, 0, nullptr);
        // A failed allocation leaves ctx null. Aborting is acceptable in a benchmark and spares
        // the convert methods from checking.
        if (!ctx || swr_init(ctx) < 0) std::abort();
    }
    ~Swr() { swr_free(&ctx); }
    // Packed formats use a single plane, so one pointer per side is enough. The length is in
    // frames per channel, which is why callers pass n / 2 for n values.
    void convert(const void* in, void* out, size_t frames) {
        const uint8_t* src[1] = {static_cast<const uint8_t*>(in)};
        uint8_t* dst[1] = {static_cast<uint8_t*>(out)};
        swr_convert(ctx, dst, int(frames), src, int(frames));
    }
    // Planar input needs one pointer per channel, while the packed output still has one. The
    // context must have been made with a planar input format such as AV_SAMPLE_FMT_FLTP.
    void convertPlanarIn(const void* l, const void* r, void* out, size_t frames) {
        const uint8_t* src[2] = {static_cast<const uint8_t*>(l), static_cast<const uint8_t*>(r)};
        uint8_t* dst[1] = {static_cast<uint8_t*>(out)};
        swr_convert(ctx, dst, int(frames), src, int(frames));
    }
    // The mirror case: one packed input and one output pointer per channel, for a context with a
    // planar output format.
    void convertPlanarOut(const void* in, void* l, void* r, size_t frames) {
        const uint8_t* src[1] = {static_cast<const uint8_t*>(in)};
        uint8_t* dst[2] = {static_cast<uint8_t*>(l), static_cast<uint8_t*>(r)};
        swr_convert(ctx, dst, int(frames), src, int(frames));
    }
};

// ---- FloatToShortInt ----
void Ours_FloatToShortInt(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::FloatToShortInt(data(n).f.data(), data(n).s.data(), unsigned(n), 1); });
}
// The same call as in the Ours variant; only the kernel set given to run differs. The other Scalar
// functions follow this pattern.
void Scalar_FloatToShortInt(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::FloatToShortInt(data(n).f.data(), data(n).s.data(), unsigned(n), 1); });
}
void Swr_FloatToShortInt(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16);
    // n / 2 stereo frames are n values, the amount that run credits. The kernel set has no
    // influence on libswresample.
    run(st, best(), [&](size_t n) { swr.convert(data(n).f.data(), data(n).s.data(), n / 2); });
}
void Loop_FloatToShortInt(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        const float* x = data(n).f.data();
        int16_t* y = data(n).s.data();
        for (size_t k = 0; k < n; ++k) {
            // Clamps before scaling, because an out-of-range value would not fit in 16 bits: 1.5
            // becomes 1.0 and then 32767. The cast drops the fraction, so 0.5 gives 16383.5 and is
            // stored as 16383.
            float v = x[k] < -1.0f ? -1.0f : (x[k] > 1.0f ? 1.0f : x[k]);
            y[k] = int16_t(v * 32767.0f);
        }
    });
}

// ---- ShortIntToFloat ----
void Ours_ShortIntToFloat(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::ShortIntToFloat(data(n).s.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Scalar_ShortIntToFloat(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::ShortIntToFloat(data(n).s.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Swr_ShortIntToFloat(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT);
    run(st, best(), [&](size_t n) { swr.convert(data(n).s.data(), data(n).fOut.data(), n / 2); });
}
void Loop_ShortIntToFloat(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        const int16_t* x = data(n).s.data();
        float* y = data(n).fOut.data();
        // Multiplies by a constant reciprocal, which avoids a division per sample. The input
        // -32768 comes out just below -1, at about -1.00003.
        for (size_t k = 0; k < n; ++k) y[k] = float(x[k]) * (1.0f / 32767.0f);
    });
}

// ---- FloatToInt / IntToFloat ----
void Ours_FloatToInt(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::FloatToInt(data(n).f.data(), data(n).i.data(), unsigned(n), 1); });
}
void Scalar_FloatToInt(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::FloatToInt(data(n).f.data(), data(n).i.data(), unsigned(n), 1); });
}
void Swr_FloatToInt(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32);
    // The 32-bit conversions have the scalar set and libswresample as peers, but no plain loop.
    run(st, best(), [&](size_t n) { swr.convert(data(n).f.data(), data(n).i.data(), n / 2); });
}
void Ours_IntToFloat(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::IntToFloat(data(n).i.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Scalar_IntToFloat(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::IntToFloat(data(n).i.data(), data(n).fOut.data(), unsigned(n), 1); });
}
void Swr_IntToFloat(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT);
    run(st, best(), [&](size_t n) { swr.convert(data(n).i.data(), data(n).fOut.data(), n / 2); });
}

// ---- Interleave / DeInterleave (planar float <-> packed float) ----
void Ours_Interleave(benchmark::State& st) {
    // The count is in frames: n / 2 values from each side give n in fOut.
    run(st, best(), [](size_t n) { Orvane::Interleave(data(n).left.data(), data(n).right.data(), data(n).fOut.data(), unsigned(n / 2)); });
}
void Scalar_Interleave(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::Interleave(data(n).left.data(), data(n).right.data(), data(n).fOut.data(), unsigned(n / 2)); });
}
void Swr_Interleave(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT);
    run(st, best(), [&](size_t n) { swr.convertPlanarIn(data(n).left.data(), data(n).right.data(), data(n).fOut.data(), n / 2); });
}
void Ours_DeInterleave(benchmark::State& st) {
    // Writes into the same left and right that the Interleave benchmarks read. That does not
    // disturb them, because f is never modified and the split gives back the values already there.
    run(st, best(), [](size_t n) { Orvane::DeInterleave(data(n).f.data(), data(n).left.data(), data(n).right.data(), unsigned(n / 2)); });
}
void Scalar_DeInterleave(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { Orvane::DeInterleave(data(n).f.data(), data(n).left.data(), data(n).right.data(), unsigned(n / 2)); });
}
void Swr_DeInterleave(benchmark::State& st) {
    Swr swr(AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP);
    run(st, best(), [&](size_t n) { swr.convertPlanarOut(data(n).f.data(), data(n).left.data(), data(n).right.data(), n / 2); });
}

// ---- Peak, DotProduct, Volume ramp, StereoMixer: the peer is a plain loop ----
void Ours_Peak(benchmark::State& st) {
    // The result is a single number that nobody reads, so without DoNotOptimize the compiler could
    // discard the work. DotProduct needs it for the same reason.
    run(st, best(), [](size_t n) { benchmark::DoNotOptimize(Orvane::Peak(data(n).f.data(), unsigned(n))); });
}
void Scalar_Peak(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { benchmark::DoNotOptimize(Orvane::Peak(data(n).f.data(), unsigned(n))); });
}
void Loop_Peak(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        float p = 0.0f;
        const float* x = data(n).f.data();
        for (size_t k = 0; k < n; ++k) p = std::fmax(p, std::fabs(x[k]));
        benchmark::DoNotOptimize(p);
    });
}
void Ours_DotProduct(benchmark::State& st) {
    run(st, best(), [](size_t n) { benchmark::DoNotOptimize(Orvane::DotProduct(data(n).f.data(), data(n).f2.data(), unsigned(n))); });
}
void Scalar_DotProduct(benchmark::State& st) {
    run(st, KernelSet::Scalar, [](size_t n) { benchmark::DoNotOptimize(Orvane::DotProduct(data(n).f.data(), data(n).f2.data(), unsigned(n))); });
}
void Loop_DotProduct(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        float s = 0.0f;
        const float *a = data(n).f.data(), *b = data(n).f2.data();
        // Adds strictly in order. Unless relaxed floating-point options are on, the compiler may
        // not regroup the additions, which hinders it from vectorising this loop.
        for (size_t k = 0; k < n; ++k) s += a[k] * b[k];
        benchmark::DoNotOptimize(s);
    });
}
void Ours_VolumeRamp(benchmark::State& st) {
    run(st, best(), [](size_t n) { Orvane::Volume(data(n).f.data(), data(n).fOut.data(), 0.25f, 1.0f, unsigned(n / 2)); });
}
void Loop_VolumeRamp(benchmark::State& st) {
    run(st, best(), [](size_t n) {
        const float* x = data(n).f.data();
        float* y = data(n).fOut.data();
        const size_t frames = n / 2;
        // The gain climbs from 0.25 towards 1.0. With 1024 frames the step is 0.75 / 1024 =
        // 0.000732, and the last frame gets about 0.99927, one step short of the end value.
        const float step = 0.75f / float(frames);
        for (size_t f = 0; f < frames; ++f) {
            const float g = 0.25f + float(f) * step;  // not the sequential rule: a plain peer
            y[2 * f] = x[2 * f] * g;
            y[2 * f + 1] = x[2 * f + 1] * g;
        }
    });
}
// ---- StereoMixer: two or four live inputs, every call gliding to new gains ----
//
// The peer is a plain loop that does the mixer's work: chunks of at most 1024 frames, each input
// channel's gain gliding from its current value to inputGain x outputGain by repeated addition
// of one step per frame over the first chunk, the ten peaks (eight inputs before gains, two
// outputs) of the last chunk, absent inputs skipped. Each call alternates between two gain sets,
// so every call glides. Before timing, ours and the peer run the same calls from the same start
// and must give the same output (+0 and -0 alike) and peaks.

constexpr float kGainsA[8] = {0.5f, 0.75f, 0.9f, 0.3f, 0.2f, 0.6f, 1.0f, 0.1f};
// Differs from kGainsA in all eight places, so switching sets gives every channel a non-zero step.
// Entries go in pairs, left then right, one pair per input.
constexpr float kGainsB[8] = {0.8f, 0.25f, 0.4f, 0.7f, 0.65f, 0.35f, 0.15f, 0.95f};

// The public fields carry the same names as those of Orvane::StereoMixer, so setGains and
// mixersAgree can treat both alike.
struct PeerStereoMixer {
    float inputGain[8] = {1, 1, 1, 1, 1, 1, 1, 1}, inputPeak[8] = {}, outputGain[2] = {1, 1}, outputPeak[2] = {};
    // The gains reached at the end of the previous chunk, kept between calls. They start at zero,
    // so the first call fades in from silence.
    float current[8] = {};

    // Splits a call into chunks: 48,000 frames make 46 of 1024 and one of 896. The first chunk
    // ends with current equal to the target, so the later ones compute a step of zero and hold the
    // gain.
    void process(const float* const in[4], float* out, unsigned frames) {
        while (frames > 0) {
            const unsigned n = frames < 1024 ? frames : 1024;
            chunk(in, out, n);
            frames -= n;
            out += 2 * size_t(n);
            in = advanced(in, n);
        }
    }

private:
    // Storage for the shifted input pointers. It is a member because process keeps using the
    // returned array after advanced returns. From the second chunk on, the input is this same
    // array, and each entry is read before it is overwritten.
    const float* moved[4] = {};
    const float* const* advanced(const float* const in[4], unsigned n) {
        // Null has to stay null, since that is how chunk recognises an absent input.
        for (int i = 0; i < 4; i++) moved[i] = in[i] ? in[i] + 2 * size_t(n) : nullptr;
        return moved;
    }
    // `live` inputs with gains g (left, right of each, in order), gliding by `step` per frame;
    // peaks: two per live input, then the output's left and right at [8] and [9].
    template <int Live>
    static void mix(const float* const* in, float* g, const float* step, float* peaks, float* out, unsigned frames) {
        for (unsigned f = 0; f < frames; f++) {
            float l = 0.0f, r = 0.0f;
            for (int j = 0; j < Live; j++) {
                const float x = in[j][2 * f], y = in[j][2 * f + 1];
                // Taken from the raw samples, before the gain is applied, whereas [8] and [9]
                // measure the finished sum.
                peaks[2 * j] = std::fabs(x) > peaks[2 * j] ? std::fabs(x) : peaks[2 * j];
                peaks[2 * j + 1] = std::fabs(y) > peaks[2 * j + 1] ? std::fabs(y) : peaks[2 * j + 1];
                // The first input is assigned and not added to zero, so a product of -0 keeps its
                // sign.
                l = j ? l + x * g[2 * j] : x * g[2 * j];
                r = j ? r + y * g[2 * j + 1] : y * g[2 * j + 1];
            }
            peaks[8] = std::fabs(l) > peaks[8] ? std::fabs(l) : peaks[8];
            peaks[9] = std::fabs(r) > peaks[9] ? std::fabs(r) : peaks[9];
            out[2 * f] = l;
            out[2 * f + 1] = r;
            // Steps after the frame is written, so the first frame still uses the old gain and the
            // target is reached only after the last one. Repeated addition rounds differently from
            // start + f * step, so the form matters for an exact comparison.
            for (int k = 0; k < 2 * Live; k++) g[k] += step[k];
        }
    }

    void chunk(const float* const in[4], float* out, unsigned frames) {
        float step[8], target[8];
        for (int k = 0; k < 8; k++) {
            // Even k are left channels and odd k right ones, so k & 1 picks the output gain. For k
            // = 5, the right channel of input 2, that is outputGain[1].
            target[k] = inputGain[k] * outputGain[k & 1];
            // An infinite or NaN gain counts as silence. Otherwise it would be stored in current
            // and spoil the steps of all later chunks.
            if (!std::isfinite(target[k])) target[k] = 0.0f;
            // The caller passes at least one frame, so this never divides by zero. Going from 0.5
            // to 0.8 over 1024 frames gives a step of about 0.000293.
            step[k] = (target[k] - current[k]) / float(frames);
        }
        const float* g = current;
        // Clears all eight, because only live inputs are written back below. An absent input
        // therefore reports a peak of 0 and not an old value.
        for (float& p : inputPeak) p = 0.0f;
        const float* live[4];
        int index[4], count = 0;
        float liveGain[8], liveStep[8];  // of the live inputs only, in order
        // Packs the live inputs together so that mix needs no null tests. With inputs 0 and 2
        // present, index becomes {0, 2}, and liveGain takes entries 0, 1, 4 and 5 of the current
        // gains.
        for (int i = 0; i < 4; i++)
            if (in[i]) {
                for (int c = 0; c < 2; c++) {
                    liveGain[2 * count + c] = g[2 * i + c];
                    liveStep[2 * count + c] = step[2 * i + c];
                }
                live[count] = in[i];
                index[count++] = i;
            }
        float peaks[10] = {};
        // Turns the run-time count into a template argument, so the inner loops of mix have fixed
        // lengths. With no live input the output is filled with zeros, and the peaks stay 0.
        switch (count) {
            case 1: mix<1>(live, liveGain, liveStep, peaks, out, frames); break;
            case 2: mix<2>(live, liveGain, liveStep, peaks, out, frames); break;
            case 3: mix<3>(live, liveGain, liveStep, peaks, out, frames); break;
            case 4: mix<4>(live, liveGain, liveStep, peaks, out, frames); break;
            default: std::fill(out, out + 2 * size_t(frames), 0.0f);
        }
        // Undoes the packing: the peaks of the j-th live input go back to the places of its
        // original index.
        for (int j = 0; j < count; j++) {
            inputPeak[2 * index[j]] = peaks[2 * j];
            inputPeak[2 * index[j] + 1] = peaks[2 * j + 1];
        }
        outputPeak[0] = peaks[8];
        outputPeak[1] = peaks[9];
        // Stores the exact target and not the gain reached by adding steps, so rounding errors do
        // not build up. Absent inputs are moved too: one that appears later starts at its target
        // without a glide, unless the gains change again.
        for (int k = 0; k < 8; k++) current[k] = target[k];
    }
};

// The inputs of a mix with `live` inputs (2 or 4) over `samples` values each.
std::array<const float*, 4> mixInputs(Data& d, int live) {
    // The null pointers stand for absent inputs. Any count other than 2 gives all four.
    if (live == 2) return {d.f.data(), d.f2.data(), nullptr, nullptr};
    return {d.f.data(), d.f2.data(), d.f3.data(), d.f4.data()};
}

template <typename Mixer>
void setGains(Mixer& m, bool odd) {
    // Changes the input gains only; the output gains stay as the mixer's constructor left them.
    std::copy(odd ? kGainsB : kGainsA, (odd ? kGainsB : kGainsA) + 8, m.inputGain);
}

// Runs ours and the peer through the same five calls; true when outputs and peaks agree.
bool mixersAgree(Data& d, int live, size_t samples) {
    // Fresh mixers, so both start from the same state and the check leaves nothing behind for the
    // timed pair.
    Orvane::StereoMixer ours;
    PeerStereoMixer peer;
    const auto in = mixInputs(d, live);
    std::vector<float> a(samples), b(samples);
    // Uses sets A, B, A, B, A, so it covers the fade from the starting gains and glides in both
    // directions.
    for (int call = 0; call < 5; call++) {
        setGains(ours, call & 1);
        setGains(peer, call & 1);
        ours.process(in[0], in[1], in[2], in[3], a.data(), unsigned(samples / 2));
        peer.process(in.data(), b.data(), unsigned(samples / 2));
        // No tolerance is allowed. Written as !(a == b), a NaN on either side also counts as a
        // difference.
        for (size_t k = 0; k < samples; k++)
            if (!(a[k] == b[k])) return false;
        for (int k = 0; k < 8; k++)
            if (!(ours.inputPeak[k] == peer.inputPeak[k])) return false;
        if (!(ours.outputPeak[0] == peer.outputPeak[0]) || !(ours.outputPeak[1] == peer.outputPeak[1])) return false;
    }
    return true;
}

void mixerBench(benchmark::State& st, KernelSet set, int live, bool asPeer) {
    const size_t samples = size_t(st.range(0));
    Data& d = data(samples);
    // Selected before the check as well, so the kernels compared with the peer are the very ones
    // to be timed.
    Orvane::mixer::useKernelSet(set);
    if (!mixersAgree(d, live, samples)) {
        st.SkipWithError("ours and the peer differ");
        // This path returns without reaching run, which would otherwise restore the best set.
        Orvane::mixer::useKernelSet(Orvane::mixer::bestKernelSet());
        return;
    }
    Orvane::StereoMixer ours;
    PeerStereoMixer peer;
    const auto in = mixInputs(d, live);
    bool odd = false;
    run(st, set, [&](size_t n) {
        // Flips before use, so the first call gets set B. Setting the gains is inside the timed
        // body for ours and the peer alike, which keeps the cost equal.
        odd = !odd;
        if (asPeer) {
            setGains(peer, odd);
            peer.process(in.data(), d.fOut.data(), unsigned(n / 2));
        } else {
            setGains(ours, odd);
            ours.process(in[0], in[1], in[2], in[3], d.fOut.data(), unsigned(n / 2));
        }
    });
}
void Ours_StereoMixer2(benchmark::State& st) { mixerBench(st, best(), 2, false); }
void Scalar_StereoMixer2(benchmark::State& st) { mixerBench(st, KernelSet::Scalar, 2, false); }
// The set passed here does not affect the plain loop itself. It decides which of our kernels the
// loop is checked against beforehand.
void Loop_StereoMixer2(benchmark::State& st) { mixerBench(st, best(), 2, true); }
void Ours_StereoMixer4(benchmark::State& st) { mixerBench(st, best(), 4, false); }
void Scalar_StereoMixer4(benchmark::State& st) { mixerBench(st, KernelSet::Scalar, 4, false); }
void Loop_StereoMixer4(benchmark::State& st) { mixerBench(st, best(), 4, true); }

// The mono mixer, two live inputs, ours against the scalar reference.
template <typename Mixer, int kInputs, bool kGlide>
void mixerCase(benchmark::State& st, KernelSet set) {
    Mixer mixer;
    // Gains per input, given four inputs: an array of eight yields 2 channels and an array of four
    // yields 1.
    constexpr unsigned kChannels = sizeof(mixer.inputGain) / sizeof(float) / 4;
    int call = 0;
    run(st, set, [&](size_t n) {
        Data& d = data(n);
        // With kGlide the gain of input 0 alternates 0.5, 1.0, 0.5 and so on, so each call has a
        // change to follow. Without it the gains keep their initial values.
        if (kGlide) mixer.inputGain[0] = (++call & 1) ? 0.5f : 1.0f;
        const float* in[4] = {d.f.data(), d.f2.data(), d.f.data(), d.f2.data()};
        // Inputs from kInputs upwards are absent: for kInputs = 2, in[2] and in[3] become null.
        for (int i = kInputs; i < 4; ++i) in[i] = nullptr;
        // Dividing by the channel count keeps the output at n values, as run assumes.
        mixer.process(in[0], in[1], in[2], in[3], d.fOut.data(), unsigned(n / kChannels));
    });
}
void Ours_MonoMixer(benchmark::State& st) { mixerCase<Orvane::MonoMixer, 2, false>(st, best()); }
void Scalar_MonoMixer(benchmark::State& st) { mixerCase<Orvane::MonoMixer, 2, false>(st, KernelSet::Scalar); }

// Begins with the arrow because it is appended to a BENCHMARK(...) expression. The sizes are in
// values: 2048 floats take 8 KiB and 96000 take 375 KiB.
#define ORVANE_SIZES ->Arg(2048)->Arg(96000)
// Registers the Ours_ and Scalar_ functions of one operation. Both must exist under exactly these
// prefixes, which main also relies on to pair the results.
#define ORVANE_BENCH_ALL(name)                   \
    BENCHMARK(Ours_##name) ORVANE_SIZES;         \
    BENCHMARK(Scalar_##name) ORVANE_SIZES;

ORVANE_BENCH_ALL(FloatToShortInt)
BENCHMARK(Swr_FloatToShortInt) ORVANE_SIZES;
BENCHMARK(Loop_FloatToShortInt) ORVANE_SIZES;
ORVANE_BENCH_ALL(ShortIntToFloat)
BENCHMARK(Swr_ShortIntToFloat) ORVANE_SIZES;
BENCHMARK(Loop_ShortIntToFloat) ORVANE_SIZES;
ORVANE_BENCH_ALL(FloatToInt)
BENCHMARK(Swr_FloatToInt) ORVANE_SIZES;
ORVANE_BENCH_ALL(IntToFloat)
BENCHMARK(Swr_IntToFloat) ORVANE_SIZES;
ORVANE_BENCH_ALL(Interleave)
BENCHMARK(Swr_Interleave) ORVANE_SIZES;
ORVANE_BENCH_ALL(DeInterleave)
BENCHMARK(Swr_DeInterleave) ORVANE_SIZES;
ORVANE_BENCH_ALL(Peak)
BENCHMARK(Loop_Peak) ORVANE_SIZES;
ORVANE_BENCH_ALL(DotProduct)
BENCHMARK(Loop_DotProduct) ORVANE_SIZES;
// Registered by hand because the volume ramp has no Scalar_ function, which ORVANE_BENCH_ALL would
// require.
BENCHMARK(Ours_VolumeRamp) ORVANE_SIZES;
BENCHMARK(Loop_VolumeRamp) ORVANE_SIZES;
ORVANE_BENCH_ALL(StereoMixer2)
BENCHMARK(Loop_StereoMixer2) ORVANE_SIZES;
ORVANE_BENCH_ALL(StereoMixer4)
BENCHMARK(Loop_StereoMixer4) ORVANE_SIZES;
ORVANE_BENCH_ALL(MonoMixer)

}  // namespace

int main(int argc, char** argv) {
    OrvaneBench::initialize(&argc, argv);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    std::printf("\nRatios of medians of interleaved repetitions (ours / peer, samples per second; above 1 means\n"
                "ours is faster); each side's spread is half the range of its repetitions:\n");
    for (const auto& [name, ours] : reporter.rates) {
        // rfind with position 0 can only match at the start, so this is a prefix test. Peers are
        // skipped here and looked up from their Ours_ entry.
        if (name.rfind("Ours_", 0) != 0) continue;
        // Drops the five characters of "Ours_" but keeps the size suffix, so equal sizes are
        // compared: "Ours_Peak/2048" leads to "Loop_Peak/2048".
        const std::string rest = name.substr(5);
        for (const char* peer : {"Scalar_", "Swr_", "Loop_"}) {
            auto it = reporter.rates.find(peer + rest);
            // Most operations lack one of the three peers, so a missing entry is normal. The
            // median test prevents a division by zero.
            if (it == reporter.rates.end() || it->second.median <= 0) continue;
            // Rates are divided ours by peer: 6000 against 3000 Msamples/s prints 2.00x. The
            // spreads are fractions, hence the factor of 100.
            std::printf("  %-28s vs %-7s %7.2fx   (%.0f Msamples/s +-%.1f %%, peer +-%.1f %%)\n", rest.c_str(), peer,
                        ours.median / it->second.median, ours.median / 1e6, 100 * ours.spread, 100 * it->second.spread);
        }
    }
    // A benchmark that reported an error, such as a mixer that disagrees with its peer, makes the
    // program exit with 1, so a script can notice it.
    return reporter.errors.empty() ? 0 : 1;
}
