// Helpers shared by the effect tests: test signals, a guarded in-place block, the hostile-block
// check, and the concurrent-writer run. Every effect here is stereo interleaved and has
// `bool process(float* in, float* out, unsigned frames)`. Every block runs inside the calling
// thread's audio section (tests/support/RealtimeCheck.h); the concurrent runs check that their
// blocks after the first few neither allocate nor lock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "FX/OrvaneFX.h"
#include "tests/support/RealtimeCheck.h"

namespace OrvaneFxTest {

// A value past the end of a block's output that the effect must leave alone.
constexpr float kGuard = 12345.678f;
// The guard value of the hostile-block and split-block runs.
constexpr float kBlockGuard = -7.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// `frames` stereo frames of uniform noise in [-amplitude, amplitude] from std::mt19937(seed).
inline std::vector<float> uniformNoise(size_t frames, uint32_t seed, float amplitude = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> v(frames * 2);
    for (float& x : v) x = u(rng);
    return v;
}

// `frames` stereo frames from the 32-bit linear congruential generator (1664525, 1013904223),
// the state read as a signed sample scaled to +-amplitude.
inline std::vector<float> lcgNoise(size_t frames, uint32_t seed, float amplitude) {
    std::vector<float> v(frames * 2);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed)) * (amplitude / 2147483648.0f);
    }
    return v;
}

// One block on the calling thread's audio section.
template <typename Fx>
bool processBlock(Fx& fx, float* in, float* out, unsigned frames) {
    testsupport::AudioSection section;
    return fx.process(in, out, frames);
}

// Blocks after the first few of a long run: what process may still allocate on first use is over.
constexpr int kWarmUpBlocks = 8;

// Runs `buffer` through `fx` in place as one block with two kGuard values past its end, which
// must stay; returns what process returned.
template <typename Fx>
bool runGuarded(Fx& fx, std::vector<float>& buffer) {
    buffer.push_back(kGuard);
    buffer.push_back(kGuard);
    const unsigned frames = unsigned(buffer.size() / 2 - 1);
    const bool wrote = processBlock(fx, buffer.data(), buffer.data(), frames);
    EXPECT_EQ(buffer[buffer.size() - 1], kGuard);
    EXPECT_EQ(buffer[buffer.size() - 2], kGuard);
    buffer.resize(buffer.size() - 2);
    return wrote;
}

// Test names of a hostile-parameter table run over (case, rate, block): "<case>_<rate>Hz_<block>".
struct HostileRateBlockName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) + "Hz_" +
               std::to_string(std::get<2>(info.param));
    }
};

// `a` and `b`, set up alike, run the same noise: `a` in place, `b` from a separate input to a
// separate output. The outputs match, the input stays as it was and a guard past `b`'s output stays.
template <typename Fx>
void expectDistinctOutputMatchesInPlace(Fx& a, Fx& b) {
    for (unsigned frames : {3u, 512u, 5000u}) {
        const std::vector<float> input = uniformNoise(frames, frames, 0.2f);
        std::vector<float> inPlace = input, source = input, out(input.size() + 2, kGuard);
        ASSERT_TRUE(processBlock(a, inPlace.data(), inPlace.data(), frames));
        ASSERT_TRUE(processBlock(b, source.data(), out.data(), frames));
        EXPECT_EQ(source, input);
        EXPECT_EQ(out[2 * frames], kGuard);
        out.resize(input.size());
        EXPECT_EQ(out, inPlace);
    }
}

// One block of a hostile-parameter run: the first `block` frames of `buf` are the input (none
// when `silentInput`), the rest of `buf` is set to kBlockGuard. The output must be finite and
// the guards untouched. Call inside ASSERT_NO_FATAL_FAILURE so the run stops at the first fault.
template <typename Fx>
void runHostileBlock(Fx& fx, std::vector<float>& buf, unsigned block, bool silentInput = false) {
    for (size_t i = size_t(block) * 2; i < buf.size(); i++) buf[i] = kBlockGuard;
    processBlock(fx, silentInput ? nullptr : buf.data(), buf.data(), block);
    for (size_t i = 0; i < size_t(block) * 2; i++) ASSERT_TRUE(std::isfinite(buf[i])) << i;
    for (size_t i = size_t(block) * 2; i < buf.size(); i++) ASSERT_EQ(buf[i], kBlockGuard);
}

// The owner's thread writes `values` (picked by a generator) to `fields` and switches `fx` on and
// off while this thread runs 3000 blocks of 256 frames; field k is written when bit 4 + k of the
// generator state is set. The last block's output must be finite.
template <typename Fx>
void runWithConcurrentWriters(Fx& fx, std::initializer_list<float> values, std::initializer_list<float*> fields) {
    const std::vector<float> pick(values);
    const std::vector<float*> targets(fields);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        uint32_t seed = 3;
        while (!stop.load(std::memory_order_relaxed)) {
            seed = seed * 1664525u + 1013904223u;
            const float v = pick[(seed >> 8) % pick.size()];
            for (size_t k = 0; k < targets.size(); k++)
                if ((seed >> (4 + k)) & 1) Orvane::fxWrite(*targets[k], v);
            Orvane::fxWrite(fx.enabled, (seed >> 20) % 4 != 0);
        }
    });
    std::vector<float> buf(2 * 256);
    std::optional<testsupport::RealtimeCheck> check;
    for (int i = 0; i < 3000; i++) {
        if (i == kWarmUpBlocks) check.emplace("effect blocks while the owner writes");
        std::fill(buf.begin(), buf.end(), (i & 1) ? 0.25f : -0.25f);  // fresh input every call
        processBlock(fx, buf.data(), buf.data(), 256);
    }
    check.reset();
    stop = true;
    writer.join();
    for (float v : buf) EXPECT_TRUE(std::isfinite(v));
}

// The owner's thread calls `step(i)` for i = 0, 1, 2, ... (writing public fields of `fx`) while
// this thread runs 400 blocks of 256 frames of noise, the output halved and cleared of non-finite
// values as the next input. ThreadSanitizer must see only atomic accesses.
template <typename Fx, typename Step>
void runWhileOwnerWrites(Fx& fx, Step step) {
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            step(i);
            std::this_thread::yield();
        }
    });
    std::vector<float> buffer = uniformNoise(256, 90);
    std::optional<testsupport::RealtimeCheck> check;
    for (int call = 0; call < 400; ++call) {
        if (call == kWarmUpBlocks) check.emplace("effect blocks while the owner writes fields");
        processBlock(fx, buffer.data(), buffer.data(), 256);
        for (float& v : buffer) v = std::isfinite(v) ? v * 0.5f : 0.0f;
    }
    check.reset();
    stop = true;
    owner.join();
}

// The rates of the long runs (8 kHz to 768 kHz) and their length (scaled down under sanitizers).
constexpr unsigned kLongRates[] = {8000, 11025, 44100, 48000, 176400, 352800, 384000, 500000, 705600, 768000};
#ifdef ORVANE_SANITIZE_BUILD
constexpr unsigned kLongSeconds = 6;
#else
constexpr unsigned kLongSeconds = 60;
#endif

// What a long run at one rate gave: the peaks of its first and last second, and whether every
// output value was finite.
struct LongRunPeaks {
    float first = 0.0f, last = 0.0f;
    bool finite = true;
};

// Runs `fx` (switched on by the caller) in place over `seconds` seconds at `rate` in blocks of
// 1021 and 1024 frames (the odd blocks leave a per-frame remainder). The input is one second of
// x = 0.4 noise + 0.3 (-1)^n + 0.3 (noise, the highest frequency and DC, so every filter type
// passes some of it), repeated, at `loud` in the first second and at `quiet` after it.
template <typename Fx>
LongRunPeaks runLongAtRate(Fx& fx, unsigned rate, unsigned seconds, float loud, float quiet) {
    std::vector<float> second(size_t(rate) * 2);
    uint32_t seed = 12345u;
    for (size_t i = 0; i < second.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float u = float(int32_t(seed)) * (1.0f / 2147483648.0f);
        second[i] = 0.4f * u + ((i / 2) % 2 ? -0.3f : 0.3f) + 0.3f;
    }
    LongRunPeaks peaks;
    std::vector<float> block(2 * 1024);
    const uint64_t total = uint64_t(rate) * seconds;
    for (uint64_t done = 0, call = 0; done < total; ++call) {
        const unsigned n = unsigned(std::min<uint64_t>(call % 2 ? 1021 : 1024, total - done));
        for (unsigned f = 0; f < n; ++f) {
            const uint64_t frame = done + f;
            const float gain = frame < rate ? loud : quiet;
            const size_t at = size_t(frame % rate) * 2;
            block[2 * f] = gain * second[at];
            block[2 * f + 1] = gain * second[at + 1];
        }
        fx.process(block.data(), block.data(), n);
        for (unsigned f = 0; f < n; ++f) {
            const uint64_t frame = done + f;
            for (int c = 0; c < 2; ++c) {
                const float v = block[2 * f + c];
                if (!std::isfinite(v)) peaks.finite = false;
                if (frame < rate) peaks.first = std::max(peaks.first, std::fabs(v));
                if (frame >= total - rate) peaks.last = std::max(peaks.last, std::fabs(v));
            }
        }
        done += n;
    }
    return peaks;
}

}  // namespace OrvaneFxTest
