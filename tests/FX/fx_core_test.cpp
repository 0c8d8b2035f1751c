// The effect base's shared pieces (on/off machine, atomic write-back, defined truncation), a
// hostile-parameter table over the filter, delay, echo, compressors and limiter, and owners
// writing fields from another thread while the audio thread processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FX/OrvaneCompressor.h"
#include "FX/OrvaneEcho.h"
#include "FX/OrvaneFX.h"
#include "FX/OrvaneFilter.h"
#include "FX/OrvaneLimiter.h"
#include "CaseNames.h"

using namespace Orvane;

namespace {

using casenames::PrintTo;

// Drives the effects the way an owner and an audio thread do: fields go in through fxWrite, and
// audio goes through process. The FXBase tests call the free helper functions directly on local
// variables. The parameterised test reaches the effects through subjects(), whose factories wrap
// differing process signatures in one Subject, so a single body serves them all. SplitBlocks
// instead builds two instances from one factory and compares their output. In each case the
// enabled flag, where an effect has one written, is set before the first block.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- On/off machine ------------------------------------------------------------------------------

struct TransitionCase {
    // State before the call; expectState below is what the same variable must hold afterwards.
    uint8_t state;
    // hasTail matters when an effect that is fully on gets disabled: with a tail it goes to
    // FXRingingOut, without one to FXFadingOut.
    bool lastEnabled, enabled, hasTail;
    uint8_t expectState;
    FXTransition expect;
};
// Rows with differing flags are edges, and rows with equal flags must report None and leave the
// state alone. Disabling during the fade-in goes straight to FXOff, even with a tail, and is the
// one case reported as AbortedFadeIn. Enabling during either way out returns to FXOn directly,
// without passing through FXFadingIn again.
const TransitionCase kTransitions[] = {
    {FXOff, false, true, false, FXFadingIn, FXTransition::Enabled},
    {FXOff, true, false, false, FXOff, FXTransition::Disabled},
    {FXFadingIn, false, true, false, FXFadingIn, FXTransition::Enabled},
    {FXFadingIn, true, false, true, FXOff, FXTransition::AbortedFadeIn},
    {FXOn, false, true, false, FXOn, FXTransition::Enabled},
    {FXOn, true, false, false, FXFadingOut, FXTransition::Disabled},
    {FXOn, true, false, true, FXRingingOut, FXTransition::Disabled},
    {FXFadingOut, false, true, false, FXOn, FXTransition::Enabled},
    {FXFadingOut, true, false, false, FXFadingOut, FXTransition::Disabled},
    {FXRingingOut, false, true, true, FXOn, FXTransition::Enabled},
    {FXRingingOut, true, false, true, FXRingingOut, FXTransition::Disabled},
    {FXOn, true, true, false, FXOn, FXTransition::None},
    {FXOff, false, false, false, FXOff, FXTransition::None},
};

TEST(FXBase, OnOffTransitionTable) {
    for (const auto& c : kTransitions) {
        // The table is const, while the call updates the state and the last seen flag in place, so
        // each row works on its own copies.
        bool enabled = c.enabled;
        uint8_t last = c.lastEnabled, state = c.state;
        EXPECT_EQ(fxTakeEnabled(enabled, last, state, c.hasTail), c.expect) << int(c.state) << c.enabled;
        EXPECT_EQ(state, c.expectState) << int(c.state) << c.enabled;
        // The flag must be remembered after the call, otherwise the next block would see the same
        // edge again.
        EXPECT_EQ(last, uint8_t(c.enabled));
    }
}

TEST(FXBase, WriteBackKeepsAValueTheOwnerWroteInBetween) {
    float field = 30000.0f;
    // The audio thread's view: it has read 30000 and will want to store the limited value 22049.
    const float seen = fxRead(field);
    fxWrite(field, 440.0f);  // the owner, between the audio thread's read and its write-back
    // The field no longer holds the 30000 that was read, so nothing is stored. The limited value
    // is still returned, which lets the current block go on with 22049 while the owner's 440 waits
    // for the next read.
    EXPECT_EQ(fxWriteBack(field, seen, 22049.0f), 22049.0f);
    EXPECT_EQ(field, 440.0f);
    // Unchanged since the read: written. A NaN that was read is recognised bit for bit.
    EXPECT_EQ(fxWriteBack(field, 440.0f, 100.0f), 100.0f);
    EXPECT_EQ(field, 100.0f);
    field = kNaN;
    // NaN never compares equal to itself, so an ordinary float comparison would take the field as
    // changed and leave the NaN in place for good.
    fxWriteBack(field, kNaN, 0.5f);
    EXPECT_EQ(field, 0.5f);
    // The field holds 0.5 here, above the upper bound of 0.25, so the bound is both returned and
    // stored, not the last argument.
    EXPECT_EQ(fxClampField(field, 0.0f, 0.25f, 0.1f), 0.25f);
    EXPECT_EQ(field, 0.25f);
}

TEST(FXBase, TruncationIsDefinedForEveryFloat) {
    // A plain cast of NaN or of a value outside the target type is undefined in C++, so the
    // helpers must give 0 for NaN and saturate at the type's limits. Negative input becomes 0 for
    // unsigned, as -2.9 shows: -2 signed, 0 unsigned. 4294967296 is 2^32, one past UINT32_MAX, the
    // first value that no longer fits.
    const struct {
        float v;
        int32_t i;
        uint32_t u;
    } cases[] = {{kNaN, 0, 0},         {kInf, INT32_MAX, UINT32_MAX}, {-kInf, INT32_MIN, 0}, {1e30f, INT32_MAX, UINT32_MAX},
                 {-1e30f, INT32_MIN, 0}, {2.9f, 2, 2},                  {-2.9f, -2, 0},        {4294967296.0f, INT32_MAX, UINT32_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(fxTruncToInt(c.v), c.i) << c.v;
        EXPECT_EQ(fxTruncToUnsigned(c.v), c.u) << c.v;
    }
    // The two clamps differ on infinities: fxClamp gives the fallback 0.5 for minus infinity as
    // well as NaN, while fxClampInf takes minus infinity as a very low number and returns the
    // bound 0.
    EXPECT_EQ(fxClamp(kNaN, 0, 1, 0.5f), 0.5f);
    EXPECT_EQ(fxClamp(-kInf, 0, 1, 0.5f), 0.5f);
    EXPECT_EQ(fxClampInf(-kInf, 0, 1, 0.5f), 0.0f);
    EXPECT_EQ(fxClampInf(kNaN, 0, 1, 0.5f), 0.5f);
}

// ---- Hostile parameters ------------------------------------------------------------------------

// One effect under test: builds it at a rate, writes every public parameter, runs a block.
struct Subject {
    // Writes one value into each parameter the subject covers, so a single bad number hits them
    // together.
    std::function<void(float)> set;
    // The result may be a different buffer from the one passed in, so callers must inspect the
    // returned pointer and not their own input.
    std::function<const float*(float*, unsigned)> run;  // returns the block's output
    // Type-erased shared ownership, which lets effects of unrelated types sit in the same struct.
    // The two closures hold references of their own.
    std::shared_ptr<void> keep;
    // Samples per frame in the output; it scales both the range checked for finite values and the
    // early return for the filters.
    unsigned channels = 2;
};

using Factory = std::function<Subject(unsigned rate)>;

// Covers effects with an enabled field and a three-argument process, run in place. Enabling
// happens here, so the first block already goes through the on/off machine.
template <typename T>
Subject fxSubject(std::shared_ptr<T> e, std::function<void(T&, float)> set) {
    fxWrite(e->enabled, true);
    return {[e, set](float v) { set(*e, v); },
            [e](float* b, unsigned n) -> const float* {
                e->process(b, b, n);
                return b;
            },
            e};
}

// Built once, on first use. Test parameters are indices into this list, so its order decides which
// effect a given index means, and its length must agree with the range in the instantiation below.
const std::vector<std::pair<std::string, Factory>>& subjects() {
    static const std::vector<std::pair<std::string, Factory>> list = [] {
        std::vector<std::pair<std::string, Factory>> v;
        for (int type = 0; type <= 7; ++type) {
            // The type is captured by value because the factory runs long after the loop variable
            // is gone.
            v.push_back({"filter" + std::to_string(type), [type](unsigned rate) {
                             return fxSubject<Filter>(std::make_shared<Filter>(Filter::FilterType(type), rate),
                                                      [](Filter& f, float x) {
                                                          fxWrite(f.frequency, x);
                                                          fxWrite(f.decibel, x);
                                                          fxWrite(f.resonance, x);
                                                          fxWrite(f.octave, x);
                                                          fxWrite(f.slope, x);
                                                      });
                         }});
        }
        // Built by hand because it calls processMono and has one channel. The name must keep the
        // "filter" prefix, which the test uses to recognise filters.
        v.push_back({"filterMono", [](unsigned rate) {
                         auto f = std::make_shared<Filter>(Filter::Parametric, rate);
                         fxWrite(f->enabled, true);
                         return Subject{[f](float x) {
                                            fxWrite(f->frequency, x);
                                            fxWrite(f->octave, x);
                                            fxWrite(f->decibel, x);
                                        },
                                        [f](float* b, unsigned n) -> const float* {
                                            f->processMono(b, b, n);
                                            return b;
                                        },
                                        f, 1};
                     }});
        v.push_back({"echo", [](unsigned rate) {
                         return fxSubject<Echo>(std::make_shared<Echo>(rate, 48000), [](Echo& e, float x) {
                             fxWrite(e.dry, x);
                             fxWrite(e.wet, x);
                             fxWrite(e.bpm, x);
                             fxWrite(e.beats, x);
                             fxWrite(e.decay, x);
                         });
                     }});
        v.push_back({"delay", [](unsigned rate) {
                         // Delay takes an int frame count and returns its output by pointer, which
                         // does not fit fxSubject.
                         auto d = std::make_shared<Delay>(500, 48000, 48000, rate);
                         return Subject{[d](float x) { fxWrite(d->delayMs, x); },
                                        [d](float* b, unsigned n) -> const float* {
                                            const float* y = d->process(b, int(n));
                                            EXPECT_NE(y, nullptr);
                                            return y;
                                        },
                                        d};
                     }});
        v.push_back({"compressor", [](unsigned rate) {
                         return fxSubject<Compressor>(std::make_shared<Compressor>(rate), [](Compressor& c, float x) {
                             fxWrite(c.inputGainDb, x);
                             fxWrite(c.outputGainDb, x);
                             fxWrite(c.wet, x);
                             fxWrite(c.attackSec, x);
                             fxWrite(c.releaseSec, x);
                             fxWrite(c.ratio, x);
                             fxWrite(c.thresholdDb, x);
                             fxWrite(c.hpCutOffHz, x);
                         });
                     }});
        v.push_back({"compressor2", [](unsigned rate) {
                         return fxSubject<Compressor2>(std::make_shared<Compressor2>(rate), [](Compressor2& c, float x) {
                             fxWrite(c.attackSec, x);
                             fxWrite(c.holdSec, x);
                             fxWrite(c.releaseSec, x);
                             fxWrite(c.ratio, x);
                             fxWrite(c.thresholdDb, x);
                             fxWrite(c.kneeDb, x);
                             fxWrite(c.outputGainDb, x);
                         });
                     }});
        v.push_back({"limiter", [](unsigned rate) {
                         return fxSubject<Limiter>(std::make_shared<Limiter>(rate), [](Limiter& l, float x) {
                             fxWrite(l.ceilingDb, x);
                             fxWrite(l.thresholdDb, x);
                             fxWrite(l.releaseSec, x);
                         });
                     }});
        return v;
    }();
    return list;
}

class HostileParameters : public ::testing::TestWithParam<std::tuple<size_t, unsigned, unsigned>> {};

// NaN, infinities and out-of-range values at hostile rates and block sizes, with hostile and
// ordinary input. Sanitizers (with float-cast-overflow) check for undefined behaviour and
// out-of-bounds access; an ordinary parameter set afterwards gives finite output again once the
// last bad input sample has left the lines (the filter's history is reset only after its
// block-form runs, so it is not asked to recover in blocks shorter than 4 frames, 8 for mono).
TEST_P(HostileParameters, RunClean) {
    // The parameters are an index into subjects(), a sample rate and a block size in frames.
    const auto [index, rate, block] = GetParam();
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -1.0f, 5e9f};
    Subject s = subjects()[index].second(rate);
    // Sized for two channels in every case; the mono filter is handed only the first half.
    std::vector<float> buffer(2 * size_t(block));
    // Mixing in the block size gives each size its own sequence, repeatable from run to run.
    uint32_t state = 0x9E3779B9u ^ block;
    auto next = [&state] {  // cheap uniform -1..1 (a standard distribution would dominate the run time)
        // Unsigned wrap-around is well defined, so the step cannot overflow. Reading the 32 bits
        // as signed and scaling by 2^-31 maps INT32_MIN to exactly -1.
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state)) * (1.0f / 2147483648.0f);
    };
    // The largest blocks run once per value to limit the run time. The bad samples go in on the
    // second call, so those blocks get ordinary input only.
    const int calls = block >= 48000 ? 1 : 3;
    for (float v : values) {
        // One instance lives through the whole list, so whatever a NaN leaves behind is still
        // there when the next values arrive.
        s.set(v);
        for (int c = 0; c < calls; ++c) {
            for (float& x : buffer) x = next();
            // The middle call of three, so an ordinary block follows and runs on the history the
            // bad samples left.
            if (c == 1) {
                buffer[0] = kNaN;
                buffer[buffer.size() - 1] = kInf;
            }
            s.run(buffer.data(), block);
        }
    }
    // Of the block sizes in the table, only 1 ends here; 4096 and 48000 go on to the recovery
    // check.
    if (subjects()[index].first.rfind("filter", 0) == 0 && block < 4 * s.channels) return;
    s.set(0.5f);
    // The delay reads 0.5 ms back, the limiter 32 frames: a few hundred frames flush them.
    const unsigned flush = std::max(3u, 400u / block);
    for (unsigned c = 0; c < flush; ++c) {
        for (float& x : buffer) x = next();
        const float* y = s.run(buffer.data(), block);
        // Earlier calls may still carry bad samples out of the lines, so only the last output is
        // checked.
        if (c + 1 < flush) continue;
        for (size_t i = 0; i < size_t(block) * s.channels; ++i) ASSERT_TRUE(std::isfinite(y[i])) << i;
    }
}

// GoogleTest needs unique names made of letters, digits and underscores; index 0 at 8000 and 4096
// becomes "filter0_8000Hz_4096".
std::string hostileName(const ::testing::TestParamInfo<HostileParameters::ParamType>& info) {
    return subjects()[std::get<0>(info.param)].first + "_" + std::to_string(std::get<1>(info.param)) + "Hz_" +
           std::to_string(std::get<2>(info.param));
}

// The range excludes its end, so indices 0 to 13 run: 14 subjects, 5 rates and 3 block sizes make
// 210 tests.
INSTANTIATE_TEST_SUITE_P(Table, HostileParameters,
                         ::testing::Combine(::testing::Range<size_t>(0, 14),
                                            ::testing::Values(0u, 1u, 8000u, 96000u, 192000u),
                                            ::testing::Values(1u, 4096u, 48000u)),
                         hostileName);

// Fails when an effect is added to the list without widening the literal range above, which would
// otherwise leave it untested unnoticed.
TEST(HostileParameters, SubjectCount) { EXPECT_EQ(subjects().size(), 14u); }

// ---- Split blocks ------------------------------------------------------------------------------

// After the enabling block, with no parameter change, a run in irregular blocks equals one run
// over the whole buffer bit for bit (the filter in multiples of 4 frames, where its block form
// sees the same frames), with a guard value past the end of the output.
struct SplitCase {
    const char* name;
    // Called twice per test, so it must return a fresh, identically configured effect each time.
    std::function<std::shared_ptr<FX>()> make;
    // Block sizes in frames, repeated in a cycle until the run is used up.
    std::vector<unsigned> pattern;
};

// The filter's sizes add up to 1500, so 20 rounds fill the 30000 frames exactly and no clipped
// remainder breaks the multiple of 4. Changing either number needs that checked again. The sizes
// 15, 16, 17 and 31, 32, 33 put block edges just before, on and just after a round length.
const SplitCase kSplits[] = {
    {"filter_x4", [] { return std::make_shared<Filter>(Filter::Parametric, 44100); }, {4, 64, 1024, 8, 400}},
    {"echo", [] { return std::make_shared<Echo>(44100, 48000); }, {1, 3, 1000, 4096, 17}},
    {"compressor", [] { return std::make_shared<Compressor>(44100); }, {1, 3, 1000, 4096, 17}},
    {"compressor2", [] { return std::make_shared<Compressor2>(44100); }, {1, 15, 16, 17, 4096}},
    {"limiter", [] { return std::make_shared<Limiter>(44100); }, {1, 31, 32, 33, 4096}},
};

class SplitBlocks : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBlocks, EqualOneWholeRun) {
    const SplitCase& c = GetParam();
    auto whole = c.make(), split = c.make();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    const unsigned frames = 30000, first = 512;
    // Interleaved stereo, hence two samples per frame here and in the pointer offsets below.
    std::vector<float> x(2 * (first + frames));
    for (float& v : x) v = u(rng);
    std::vector<float> a = x, b = x;
    b.push_back(-3.0f);
    for (FX* fx : {whole.get(), split.get()}) fxWrite(fx->enabled, true);
    // Both instances take the enabling block at the same length, because a ramp spread over a
    // block would depend on how that block is split.
    whole->process(a.data(), a.data(), first);
    split->process(b.data(), b.data(), first);
    whole->process(a.data() + 2 * first, a.data() + 2 * first, frames);
    for (unsigned done = 0, i = 0; done < frames; ++i) {
        // The last block is cut to what remains, so the loop ends exactly at the frame count and
        // the guard stays outside the processed range.
        const unsigned n = std::min(c.pattern[i % c.pattern.size()], frames - done);
        float* p = b.data() + 2 * (first + done);
        split->process(p, p, n);
        done += n;
    }
    // The guard is checked before it is removed; after that both vectors have equal length. The
    // comparison is exact and includes the enabling block.
    ASSERT_EQ(b.back(), -3.0f);
    b.pop_back();
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << c.name << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Effects, SplitBlocks, ::testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Owners on other threads -------------------------------------------------------------------

// An owner thread writes every public field while the audio thread processes; with atomic
// access on both sides ThreadSanitizer stays quiet, and no setter is lost to a write-back.
TEST(FXThreads, OwnerWritesWhileProcessing) {
    Filter filter(Filter::Parametric, 48000);
    Echo echo(48000, 48000);
    Delay delay(200, 48000, 256, 48000);
    Compressor comp(48000);
    Compressor2 comp2(48000);
    Limiter lim(48000);
    // The delay is left out: it is not driven through the FX base here.
    for (FX* fx : std::initializer_list<FX*>{&filter, &echo, &comp, &comp2, &lim}) fxWrite(fx->enabled, true);

    std::atomic<bool> stop{false};
    std::thread owner([&] {
        std::mt19937 rng(1);
        // The range reaches below zero and far above ordinary settings, so many writes should
        // provoke a clamp and its write-back during the race.
        std::uniform_real_distribution<float> u(-100.0f, 30000.0f);
        // Relaxed order is enough, since the flag only ends the loop and hands over no other data;
        // join provides the ordering.
        while (!stop.load(std::memory_order_relaxed)) {
            const float v = u(rng);
            fxWrite(filter.frequency, v);
            fxWrite(filter.octave, v);
            fxWrite(echo.bpm, v);
            fxWrite(echo.wet, v);
            echo.setMix(v);
            fxWrite(delay.delayMs, v);
            fxWrite(comp.attackSec, v);
            fxWrite(comp.thresholdDb, v);
            fxWrite(comp2.kneeDb, v);
            fxWrite(comp2.holdSec, v);
            fxWrite(lim.ceilingDb, v);
            // About 96 percent of the draws exceed 1000, so the filter is mostly on but still gets
            // switched off and on between blocks.
            fxWrite(filter.enabled, v > 1000.0f);
            (void)fxRead(comp.wet);
            (void)comp.getGainReductionDb();
            (void)lim.getGainReductionDb();
        }
    });
    std::vector<float> b(2 * 256, 0.1f);
    // The effects run as a chain in place on one buffer, 400 blocks of 256 frames, a little over
    // two seconds of audio at 48 kHz. The delay's returned pointer is ignored.
    for (int i = 0; i < 400; ++i) {
        filter.process(b.data(), b.data(), 256);
        echo.process(b.data(), b.data(), 256);
        delay.process(b.data(), 256);
        comp.process(b.data(), b.data(), 256);
        comp2.process(b.data(), b.data(), 256);
        lim.process(b.data(), b.data(), 256);
    }
    stop = true;
    // The owner must have ended before the next write, or it could replace 1234 and make the final
    // check random. The effects it refers to are also locals of this test.
    owner.join();
    // The last value the owner wrote survives once the audio thread is done.
    fxWrite(filter.frequency, 1234.0f);
    filter.process(b.data(), b.data(), 256);
    EXPECT_EQ(fxRead(filter.frequency), 1234.0f);
}

}  // namespace
