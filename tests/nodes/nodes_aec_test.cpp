// The echo-cancellation node through the host: its schema and creation keys, its format lists,
// the bus wiring (1, 2 and 3 channels on each side, planar and interleaved) against the library's
// canceller run directly, the frame counts of the three buses, blocks past the scratch size, and
// the echo of white noise through a random room response (scipy, tests/aec/aec_signals.py)
// cancelled with the near end passed, measured as the library's echo-canceller test measures it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "OrvaneSharedFields.h"
#include "aec/OrvaneAEC.h"
#include "tests/aec/AecSignals.h"
#include "tests/nodes/NodeTestHost.h"
#include "tests/nodes/SchemaRows.h"
#include "tests/nodes/VoiceNodes.h"

namespace nodetest {
namespace {

const TypeHeader kHeader = {"AEC", "Acoustic Echo Cancellation",
                            "Acoustic Echo Cancellation node for removing echo from microphone signals."};
const SchemaRow kRows[] = {
    {"AEC", "distance", "int", 0, 3, 0,
     "Speaker to mic distance and room size. 0=Handheld, 1=Close, 2=Room, 3=Large."},
    {"AEC", "doubleTalkSensitivity", "float", 0, 1, 0.5,
     "Sensitivity for double talk detection. 0 (always adapt) to 1."},
    {"AEC", "qualityVsQuickAdapt", "float", 0.1, 1, 0.5,
     "Trade-off between audio quality and adaptation speed. 0.1 to 1."},
};

struct AecNode {
    std::unique_ptr<Node> node;
    AudioProcessorNode* processor = nullptr;
    bool run(AudioBusList& ins, AudioBusList& outs) {
        testsupport::AudioSection section;
        return processor->process(ins, outs);
    }
    VXAny get(const std::string& name) const { return node->getValue(name).value(); }
};

AecNode createAec(const VXAnyMap& creation = VXAnyMap()) {
    AecNode n;
    n.node = factory()->createNode("Orvane.AEC", creation);
    n.processor = dynamic_cast<AudioProcessorNode*>(n.node.get());
    EXPECT_NE(n.processor, nullptr);
    return n;
}

TEST(AecNodeSchema, RecordsInReverseOrderTypeFirstAndAsRegistered) {
    NodeTypeInfo info;
    for (const NodeTypeInfo& t : factory()->getNodeTypes())
        if (t.typeName == "AEC") info = t;
    ASSERT_EQ(info.typeName, "AEC");
    EXPECT_EQ(keysOf(info.properties),
              (std::vector<std::string>{"qualityVsQuickAdapt", "doubleTalkSensitivity", "distance"}));
    AecNode n = createAec();
    EXPECT_EQ(n.node->getPropertyNames(),
              (std::vector<std::string>{"distance", "doubleTalkSensitivity", "qualityVsQuickAdapt"}));
    EXPECT_EQ(n.node->getDisplayName(), "Acoustic Echo Cancellation");
    auto* audio = dynamic_cast<AudioNode*>(n.node.get());
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->getNumberOfInputBuses(), 2u);
    EXPECT_EQ(audio->getNumberOfOutputBuses(), 1u);
    for (const SchemaRow& r : kRows) {
        const VXAnyMap record = info.getProperty(r.name);
        EXPECT_EQ(keysOf(record),
                  (std::vector<std::string>{"type", "readOnly", "description", "min", "max", "default"}))
            << r.name;
        const VXAnyMap registered = n.node->getPropertyRecord(r.name).value().convert<VXAnyMap>();
        EXPECT_EQ(keysOf(registered), keysOf(record)) << r.name;
        EXPECT_FALSE(n.node->isPropertyReadOnly(r.name));
    }
    // The values, as the host prints them.
    REQUIRE_TOOL("sox");  // Debian's python3 comes with the reference tools
    std::vector<const SchemaRow*> rows;
    for (const SchemaRow& r : kRows) rows.push_back(&r);
    EXPECT_EQ(vxrunCanonicalSchema("AEC"), canonicalSchema(rows, kHeader));
}

TEST(AecNodeProperties, CreationKeysAndTheCancellersOwnValues) {
    AecNode empty = createAec();
    EXPECT_EQ(empty.get("distance").convert<int>(), 0);
    EXPECT_EQ(empty.get("doubleTalkSensitivity").convert<float>(), 0.5f);
    EXPECT_EQ(empty.get("qualityVsQuickAdapt").convert<float>(), 0.5f);

    AecNode full = createAec({{"distance", VXAny(2)},
                              {"doubleTalkSensitivity", VXAny(0.25f)},
                              {"qualityVsQuickAdapt", VXAny(0.75f)}});
    EXPECT_EQ(full.get("distance").convert<int>(), 2);
    EXPECT_EQ(full.get("doubleTalkSensitivity").convert<float>(), 0.25f);
    EXPECT_EQ(full.get("qualityVsQuickAdapt").convert<float>(), 0.75f);

    for (const SchemaRow& r : kRows) {
        EXPECT_THROW(createAec({{r.name, VXAny("12")}}), std::bad_any_cast) << r.name;
        EXPECT_THROW(empty.node->setValue(r.name, VXAny("0.25")), std::bad_any_cast) << r.name;
    }
    EXPECT_EQ(empty.get("distance").convert<int>(), 0);
}

// Stored as written; the canceller limits the two numbers at its next block and writes them back.
TEST(AecNodeProperties, LimitedAtTheNextBlock) {
    AecNode n = createAec();
    ASSERT_TRUE(n.node->setValue("qualityVsQuickAdapt", VXAny(0.0f)).hasValue());
    ASSERT_TRUE(n.node->setValue("doubleTalkSensitivity", VXAny(2.0f)).hasValue());
    ASSERT_TRUE(n.node->setValue("distance", VXAny(9)).hasValue());
    EXPECT_EQ(n.get("qualityVsQuickAdapt").convert<float>(), 0.0f);
    EXPECT_EQ(n.get("doubleTalkSensitivity").convert<float>(), 2.0f);
    Bus mic(1, 64, 48000), far(1, 64, 48000), out(1, 64, 48000);
    AudioBusList ins{mic.bus(), far.bus()}, outs{out.bus()};
    ASSERT_TRUE(n.run(ins, outs));
    EXPECT_EQ(n.get("qualityVsQuickAdapt").convert<float>(), 0.1f);
    EXPECT_EQ(n.get("doubleTalkSensitivity").convert<float>(), 1.0f);
    EXPECT_EQ(n.get("distance").convert<int>(), 9);  // acts as 0, kept as written
}

// One rate and one largest block for every bus; channel counts are each block's business.
TEST(AecNodeFormats, ListsMustAgreeInRateAndLargestBlock) {
    AecNode n = createAec();
    struct Case {
        AudioBusFormat mic, far, out;
        bool accepted;
    } kCases[] = {
        {{48000, 1, 512}, {48000, 1, 512}, {48000, 1, 512}, true},
        {{16000, 2, 256}, {16000, 1, 256}, {16000, 2, 256}, true},
        {{48000, 3, 512}, {48000, 3, 512}, {48000, 3, 512}, true},
        {{48000, 1, 512}, {44100, 1, 512}, {48000, 1, 512}, false},
        {{48000, 1, 512}, {48000, 1, 512}, {32000, 1, 512}, false},
        {{48000, 1, 512}, {48000, 1, 256}, {48000, 1, 512}, false},
    };
    for (const Case& c : kCases) {
        AudioBusFormatList in{c.mic, c.far}, out{c.out};
        EXPECT_EQ(n.processor->setBusFormats(in, out), c.accepted)
            << c.mic.sampleRate << "/" << c.far.sampleRate << "/" << c.out.sampleRate << " Hz, "
            << c.far.maxNumberOfFrames << " frames";
    }
}

// The library's canceller fed the node's mono signals, for comparison.
struct Reference {
    Orvane::AEC aec;
    Reference(unsigned rate, int distance) {
        Orvane::sharedStore(aec.samplerate, rate);
        Orvane::sharedStore(aec.distance, distance);
    }
    std::vector<float> run(const std::vector<float>& far, const std::vector<float>& mic, size_t frames) {
        std::vector<float> out(frames);
        for (size_t at = 0; at < frames;) {
            const unsigned n = unsigned(std::min<size_t>(frames - at, 48000));
            aec.process(far.data() + at, mic.data() + at, out.data() + at, n);
            at += n;
        }
        return out;
    }
};

// A bus's mono signal as the node folds it: its one channel, or left plus right.
std::vector<float> monoOf(Bus& b) {
    std::vector<float> m = b.channel(0);
    if (b.channels() == 2)
        for (uint32_t i = 0; i < b.frames(); ++i) m[i] = b.at(0, i) + b.at(1, i);
    return m;
}

// Microphone channels a delayed, scaled copy of the loudspeaker's plus a little of their own.
void fillBlock(Bus& mic, Bus& far, uint64_t block) {
    const uint32_t frames = far.frames(), longest = std::max(frames, mic.frames());
    std::vector<float> x(longest + 40), own(mic.frames());
    fillSignal(x.data(), longest + 40, 0, block * longest);
    for (uint32_t c = 0; c < far.channels(); ++c)
        for (uint32_t i = 0; i < frames; ++i) far.at(c, i) = x[i + 40] * (c == 0 ? 1.0f : 0.5f);
    for (uint32_t c = 0; c < mic.channels(); ++c) {
        fillSignal(own.data(), mic.frames(), c + 1, block * mic.frames());
        for (uint32_t i = 0; i < mic.frames(); ++i) mic.at(c, i) = 0.4f * x[i + 5] + 0.1f * own[i];
    }
}

struct Wiring {
    uint32_t mic, far, out;
    bool interleaved;
};
void PrintTo(const Wiring& w, std::ostream* os) {
    *os << w.mic << "+" << w.far << "->" << w.out << (w.interleaved ? " interleaved" : " planar");
}

std::vector<Wiring> allWirings() {
    std::vector<Wiring> w;
    for (uint32_t m : {1u, 2u, 3u})
        for (uint32_t f : {1u, 2u, 3u})
            for (uint32_t o : {1u, 2u, 3u}) w.push_back({m, f, o, false});
    w.push_back({2, 2, 2, true});
    w.push_back({1, 2, 2, true});
    w.push_back({2, 1, 1, true});
    return w;
}

class AecNodeWiring : public ::testing::TestWithParam<Wiring> {};

// 1 or 2 channels on every side: every output channel is the canceller's result on the folded
// microphone and loudspeaker, sample for sample. 3 on any side: false, the output untouched.
TEST_P(AecNodeWiring, OutputIsTheCancellersResultOrUntouched) {
    const Wiring w = GetParam();
    const uint32_t frames = 256, rate = 16000;
    AecNode n = createAec({{"distance", VXAny(1)}});
    Reference ref(rate, 1);
    Bus mic(w.mic, frames, rate, w.interleaved), far(w.far, frames, rate, w.interleaved),
        out(w.out, frames, rate, w.interleaved);
    AudioBusList ins{mic.bus(), far.bus()}, outs{out.bus()};
    const bool good = w.mic < 3 && w.far < 3 && w.out < 3;
    for (uint64_t block = 0; block < 24; ++block) {
        fillBlock(mic, far, block);
        out.fillAll(-3.0f);
        ASSERT_EQ(n.run(ins, outs), good) << "block " << block;
        ASSERT_TRUE(mic.guardsIntact() && far.guardsIntact() && out.guardsIntact());
        if (!good) {
            for (uint32_t c = 0; c < w.out; ++c)
                for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(out.at(c, i), -3.0f);
            continue;
        }
        const std::vector<float> expected = ref.run(monoOf(far), monoOf(mic), frames);
        for (uint32_t c = 0; c < w.out; ++c) ASSERT_EQ(out.channel(c), expected) << "block " << block << ", channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AecNodeWiring, ::testing::ValuesIn(allWirings()),
                         [](const ::testing::TestParamInfo<Wiring>& p) {
                             return "Mic" + std::to_string(p.param.mic) + "Far" + std::to_string(p.param.far) + "Out" +
                                    std::to_string(p.param.out) + (p.param.interleaved ? "Interleaved" : "");
                         });

// Identical channels of a stereo microphone are a mono microphone of twice their amplitude.
TEST(AecNodeBlock, StereoMicrophoneOfEqualHalvesIsTwiceTheMono) {
    const uint32_t frames = 256, rate = 16000;
    AecNode stereo = createAec(), mono = createAec();
    Bus micS(2, frames, rate), micM(1, frames, rate), far(1, frames, rate), outS(1, frames, rate), outM(1, frames, rate);
    AudioBusList insS{micS.bus(), far.bus()}, insM{micM.bus(), far.bus()}, outsS{outS.bus()}, outsM{outM.bus()};
    for (uint64_t block = 0; block < 8; ++block) {
        fillBlock(micM, far, block);
        for (uint32_t i = 0; i < frames; ++i) {
            micS.at(0, i) = micS.at(1, i) = micM.at(0, i);
            micM.at(0, i) *= 2.0f;
        }
        ASSERT_TRUE(stereo.run(insS, outsS));
        ASSERT_TRUE(mono.run(insM, outsM));
        ASSERT_EQ(outS.channel(0), outM.channel(0)) << "block " << block;
    }
}

struct Counts {
    uint32_t mic, far, out;
};
void PrintTo(const Counts& c, std::ostream* os) { *os << c.mic << "/" << c.far << "/" << c.out << " frames"; }

class AecNodeFrameCounts : public ::testing::TestWithParam<Counts> {};

// Buses of different lengths: the frames all three have are cancelled, output frames past them
// are silence, and nothing is read or written past any bus's end (the guards).
TEST_P(AecNodeFrameCounts, TheCommonFramesAndSilenceAfterThem) {
    const Counts k = GetParam();
    const uint32_t rate = 48000, common = std::min({k.mic, k.far, k.out});
    AecNode n = createAec();
    Reference ref(rate, 0);
    Bus mic(2, k.mic, rate), far(1, k.far, rate), out(2, k.out, rate);
    AudioBusList ins{mic.bus(), far.bus()}, outs{out.bus()};
    for (uint64_t block = 0; block < 6; ++block) {
        fillBlock(mic, far, block);
        out.fillAll(-3.0f);
        ASSERT_TRUE(n.run(ins, outs));
        ASSERT_TRUE(mic.guardsIntact() && far.guardsIntact() && out.guardsIntact()) << "block " << block;
        const std::vector<float> expected = ref.run(monoOf(far), monoOf(mic), common);
        for (uint32_t c = 0; c < 2; ++c) {
            const std::vector<float> got = out.channel(c);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << "block " << block;
            ASSERT_TRUE(std::all_of(got.begin() + common, got.end(), [](float v) { return v == 0.0f; }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AecNodeFrameCounts,
                         ::testing::Values(Counts{256, 256, 256}, Counts{256, 200, 256}, Counts{100, 256, 256},
                                           Counts{256, 256, 50}, Counts{256, 0, 256}, Counts{50000, 50000, 50000},
                                           Counts{50000, 49000, 50000}),
                         [](const ::testing::TestParamInfo<Counts>& p) {
                             return std::to_string(p.param.mic) + "_" + std::to_string(p.param.far) + "_" +
                                    std::to_string(p.param.out);
                         });

// The library's echo-canceller signals at 16 kHz: white noise at -20 dBFS through a random
// 300-tap decaying room response, near-end speech from 5 to 7 s 6 dB above the echo.
class AecNodeEcho : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (testsupport::haveTool("espeak-ng"))
            signals = new aecsignals::Signals(
                aecsignals::make(testsupport::sourceDir() + "/tests/aec/aec_signals.py", 16000));
    }
    static void TearDownTestSuite() {
        delete signals;
        signals = nullptr;
    }
    void SetUp() override {
        if (!signals || !signals->ok()) GTEST_SKIP() << "espeak-ng, numpy or scipy missing";
    }
    static aecsignals::Signals* signals;

    // The node at distance 1 in 256-frame blocks: a mono loudspeaker, the microphone as a stereo
    // bus of two halves (folded back to the whole), a stereo output; channel 0 of the output.
    static std::vector<float> cancel(const std::vector<float>& far, const std::vector<float>& mic) {
        AecNode n = createAec({{"distance", VXAny(1)}});
        const uint32_t frames = 256, rate = 16000;
        Bus micBus(2, frames, rate), farBus(1, frames, rate), outBus(2, frames, rate);
        AudioBusList ins{micBus.bus(), farBus.bus()}, outs{outBus.bus()};
        std::vector<float> out(mic.size());
        for (size_t at = 0; at + frames <= mic.size(); at += frames) {
            for (uint32_t i = 0; i < frames; ++i) {
                micBus.at(0, i) = micBus.at(1, i) = 0.5f * mic[at + i];
                farBus.at(0, i) = far[at + i];
            }
            EXPECT_TRUE(n.run(ins, outs));
            for (uint32_t i = 0; i < frames; ++i) out[at + i] = outBus.at(0, i);
        }
        return out;
    }
    // Echo return loss enhancement over [from, to) seconds; the output lags the microphone by 32.
    static double erle(const std::vector<float>& mic, const std::vector<float>& out, double from, double to) {
        const size_t a = size_t(from * 16000), b = size_t(to * 16000);
        return 10.0 * std::log10(energy(mic, a, b) / energy(out, a + 32, b + 32));
    }
};
aecsignals::Signals* AecNodeEcho::signals = nullptr;

TEST_F(AecNodeEcho, WhiteNoiseEchoCancelledBy30dB) {
    const std::vector<float> out = cancel(signals->farNoise, signals->echoNoise);
    const double e = erle(signals->echoNoise, out, 2.0, 5.0);
    std::printf("node, white noise far end: ERLE 2..5 s %.1f dB\n", e);
    EXPECT_GE(e, 30.0);
}

TEST_F(AecNodeEcho, DoubleTalkPassesTheNearEnd) {
    std::vector<float> mic(signals->echoNoise.size());
    for (size_t i = 0; i < mic.size(); i++) mic[i] = signals->echoNoise[i] + signals->nearEnd[i];
    const std::vector<float> out = cancel(signals->farNoise, mic);
    const double change =
        10.0 * std::log10(energy(out, 5 * 16000 + 32, 7 * 16000 + 32) / energy(signals->nearEnd, 5 * 16000, 7 * 16000));
    const double after = erle(signals->echoNoise, out, 7.75, 8.0);
    std::printf("node, double talk: near-end level change %.2f dB, ERLE 0.75..1 s after %.1f dB\n", change, after);
    EXPECT_LE(std::fabs(change), 1.0);
    EXPECT_GE(after, 27.0);
}

// Every distance at every rate class, on stereo buses: sized for its filter (clean under
// AddressSanitizer), a finite output, nothing written past the buses.
TEST(AecNodeBlock, EveryDistanceAtEveryRate) {
    for (uint32_t rate : {8000u, 16000u, 32000u, 48000u}) {
        for (int distance = 0; distance < 4; ++distance) {
            AecNode n = createAec({{"distance", VXAny(distance)}});
            Bus mic(2, 512, rate), far(2, 512, rate), out(2, 512, rate);
            AudioBusList ins{mic.bus(), far.bus()}, outs{out.bus()};
            for (uint64_t block = 0; block < 40; ++block) {
                fillBlock(mic, far, block);
                ASSERT_TRUE(n.run(ins, outs));
            }
            const std::vector<float> last = out.channel(1);
            EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](float v) { return std::isfinite(v); }));
            EXPECT_TRUE(mic.guardsIntact() && far.guardsIntact() && out.guardsIntact()) << rate << " Hz, " << distance;
        }
    }
}

// Steady-state blocks on every path (folds, stereo output) neither allocate nor lock, with the
// properties written from a control thread meanwhile.
TEST(AecNodeRealtime, SteadyStateBlocksNeitherAllocateNorLock) {
    // Under the sanitizers the count is off (RealtimeCheck.h); the writes during blocks still run,
    // for ThreadSanitizer.
    AecNode n = createAec({{"distance", VXAny(2)}});
    const uint32_t frames = 256, rate = 48000;
    Bus mic(2, frames, rate), far(2, frames, rate), out(2, frames, rate);
    AudioBusList ins{mic.bus(), far.bus()}, outs{out.bus()};
    for (uint64_t i = 0; i < 16; i++) {
        fillBlock(mic, far, i);
        ASSERT_TRUE(n.run(ins, outs));
    }
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); i++) {
            n.node->setValue("doubleTalkSensitivity", VXAny(float(i % 10) / 10.0f));
            n.node->setValue("qualityVsQuickAdapt", VXAny(0.2f + float(i % 5) / 10.0f));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    {
        testsupport::RealtimeCheck check("AEC, stereo buses");
        for (uint64_t i = 16; i < 416; i++) {
            fillBlock(mic, far, i);
            n.run(ins, outs);
        }
    }
    stop = true;
    control.join();
    EXPECT_TRUE(out.guardsIntact());
}

}  // namespace
}  // namespace nodetest
