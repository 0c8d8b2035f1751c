// The effect-node block routine against the three-pass routine it replaces, written out here
// over the bare effect: copy the input bus into the output bus (the host's AudioBus::copyFrom),
// interleave channels 0 and 1 of the output (channel 0 twice when mono), run the effect in place,
// de-interleave back when it wrote. Every effect node type, through the host, on planar, in-place,
// interleaved, mixed, mono, four-channel and shorter-input buses, with odd block lengths and an
// "enabled" switched off and on: every output sample has the same bits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "FX/Orvane3BandEQ.h"
#include "FX/OrvaneBitcrusher.h"
#include "FX/OrvaneCompressor.h"
#include "FX/OrvaneEcho.h"
#include "FX/OrvaneFilter.h"
#include "FX/OrvaneFlanger.h"
#include "FX/OrvaneGD.h"
#include "FX/OrvaneGate.h"
#include "FX/OrvaneReverb.h"
#include "FX/OrvaneRoll.h"
#include "FX/OrvaneWhoosh.h"
#include "tests/nodes/NodeTestHost.h"

namespace nodetest {
namespace {

// The bare effect each node type owns, built and set as the node's creation map sets it.
std::unique_ptr<Orvane::FX> bareEffect(const std::string& type) {
    std::unique_ptr<Orvane::FX> e;
    if (type == "Bitcrusher") e = std::make_unique<Orvane::Bitcrusher>(44100u);
    if (type == "Compressor") e = std::make_unique<Orvane::Compressor>(44100u);
    if (type == "Echo") e = std::make_unique<Orvane::Echo>(44100u, 48000u);
    if (type == "Flanger") e = std::make_unique<Orvane::Flanger>(44100u);
    if (type == "Gate") {
        auto gate = std::make_unique<Orvane::Gate>(44100u);
        Orvane::fxWrite(gate->beats, 0.0625f);
        Orvane::fxWrite(gate->bpm, 120.0f);
        e = std::move(gate);
    }
    if (type == "GuitarDistortion") {
        auto gd = std::make_unique<Orvane::GuitarDistortion>(44100u);
        Orvane::fxWrite(gd->distortion0, true);
        e = std::move(gd);
    }
    if (type == "Filter") e = std::make_unique<Orvane::Filter>(Orvane::Filter::Resonant_Lowpass, 44100u);
    if (type == "Reverb") e = std::make_unique<Orvane::Reverb>(44100u, 48000u);
    if (type == "Roll") e = std::make_unique<Orvane::Roll>(44100u, 48000u);
    if (type == "ThreeBandEQ") {
        auto eq = std::make_unique<Orvane::ThreeBandEQ>(44100u);
        Orvane::fxWrite(eq->low, 2.0f);
        e = std::move(eq);
    }
    if (type == "Whoosh") e = std::make_unique<Orvane::Whoosh>(44100u);
    if (e) Orvane::fxWrite(e->enabled, true);
    return e;
}

VXAnyMap creationOf(const std::string& type) {
    VXAnyMap m{{"enabled", VXAny(true)}};
    if (type == "GuitarDistortion") m.set("distortion-sound-1", VXAny(true));
    if (type == "ThreeBandEQ") m.set("low", VXAny(2.0f));
    if (type == "Gate") m.set("beats", VXAny(0.0625f)).set("bpm", VXAny(120.0f));
    return m;
}

// The three-pass routine over the bare effect.
void referenceBlock(Orvane::FX& fx, AudioBus& in, AudioBus& out, std::vector<float>& scratch) {
    out.copyFrom(in);
    const AudioBuffer& b = *out.getBuffer();
    const uint32_t frames = b.getNumberOfFrames(), stride = b.getStride();
    float* l = b.getWritePointer(0u);
    float* r = b.getWritePointer(b.getNumberOfChannels() == 1 ? 0u : 1u);
    for (uint32_t i = 0; i < frames; ++i) {
        scratch[2 * i] = l[size_t(i) * stride];
        scratch[2 * i + 1] = r[size_t(i) * stride];
    }
    if (!fx.process(scratch.data(), scratch.data(), frames)) return;
    for (uint32_t i = 0; i < frames; ++i) {
        l[size_t(i) * stride] = scratch[2 * i];
        r[size_t(i) * stride] = scratch[2 * i + 1];
    }
}

// Block memory: a planar or interleaved view over owned samples.
struct Block {
    std::vector<float> data;
    std::vector<float*> table;
    std::unique_ptr<AudioBuffer> buffer;
    Block(uint32_t channels, uint32_t frames, bool interleaved) : data(size_t(channels) * frames) {
        if (interleaved) {
            buffer = std::make_unique<AudioBuffer>(channels, frames, 44100, data.data());
        } else {
            for (uint32_t c = 0; c < channels; ++c) table.push_back(data.data() + size_t(c) * frames);
            buffer = std::make_unique<AudioBuffer>(channels, frames, false, 44100, table.data());
        }
    }
    float& at(uint32_t c, uint32_t i) { return buffer->getWritePointer(c)[size_t(i) * buffer->getStride()]; }
};

struct LayoutCase {
    const char* name;
    uint32_t channels;
    uint32_t inFrames, outFrames;
    bool inInterleaved, outInterleaved;
    bool inPlace;  // the output bus is the input buffer
};

const LayoutCase kLayouts[] = {
    {"PlanarStereo", 2, 512, 512, false, false, false},
    {"PlanarStereoOdd", 2, 333, 333, false, false, false},
    {"PlanarMono", 1, 256, 256, false, false, false},
    {"InPlaceStereo", 2, 256, 256, false, false, true},
    {"InPlaceMono", 1, 250, 250, false, false, true},
    {"InterleavedStereo", 2, 301, 301, true, true, false},
    {"InterleavedInPlace", 2, 128, 128, true, true, true},
    {"PlanarToInterleaved", 2, 257, 257, false, true, false},
    {"InterleavedToPlanar", 2, 255, 255, true, false, false},
    {"FourChannels", 4, 200, 200, false, false, false},
    {"FourChannelsInterleaved", 4, 129, 129, true, true, false},
    {"ShorterInput", 2, 200, 256, false, false, false},
    {"ThreeChannelsOnAStereoOutput", 3, 256, 256, false, false, false},
};

struct RoutineCase {
    std::string type;
    LayoutCase layout;
};

void PrintTo(const RoutineCase& c, std::ostream* os) { *os << c.type << " on " << c.layout.name; }

std::vector<RoutineCase> routineCases() {
    std::vector<RoutineCase> all;
    for (const std::string& t : effectTypes())
        for (const LayoutCase& l : kLayouts) all.push_back({t, l});
    return all;
}

class RoutineTest : public ::testing::TestWithParam<RoutineCase> {};

TEST_P(RoutineTest, OutputHasTheBitsOfTheThreePassRoutine) {
    const RoutineCase& c = GetParam();
    const LayoutCase& l = c.layout;
    TestNode node = createNode(c.type, creationOf(c.type));
    AudioBusFormatList fmt{AudioBusFormat{44100, 2, 512}};
    node.processor->setBusFormats(fmt, fmt);  // the guitar distortion's rate; refusals change nothing
    std::unique_ptr<Orvane::FX> fx = bareEffect(c.type);
    ASSERT_TRUE(fx);

    // The output of the three-channel case is stereo: the input's third channel is not copied.
    const uint32_t outChannels = std::strcmp(l.name, "ThreeChannelsOnAStereoOutput") == 0 ? 2 : l.channels;
    Block nodeIn(l.channels, l.inFrames, l.inInterleaved), nodeOut(outChannels, l.outFrames, l.outInterleaved);
    Block refIn(l.channels, l.inFrames, l.inInterleaved), refOut(outChannels, l.outFrames, l.outInterleaved);
    for (uint32_t ch = 0; ch < outChannels; ++ch)
        for (uint32_t i = 0; i < l.outFrames; ++i) nodeOut.at(ch, i) = refOut.at(ch, i) = 0.25f + 0.001f * float(i);
    AudioBusList nodeIns{AudioBus(nodeIn.buffer.get())};
    AudioBusList nodeOuts{AudioBus(l.inPlace ? nodeIn.buffer.get() : nodeOut.buffer.get())};
    AudioBus refInBus(refIn.buffer.get()), refOutBus(l.inPlace ? refIn.buffer.get() : refOut.buffer.get());
    std::vector<float> scratch(2 * size_t(l.outFrames));
    std::vector<float> signal(l.inFrames), first(l.inFrames);

    uint64_t t = 0;
    bool changed = false;  // some block's channel 0 is not its input: the effect ran
    for (int block = 0; block < 120; ++block, t += l.inFrames) {
        // Off for a stretch (the effects fade out, then write nothing), then on again.
        if (block == 40 || block == 90) {
            const bool on = block == 90;
            node.set("enabled", VXAny(on));
            Orvane::fxWrite(fx->enabled, on);
        }
        for (uint32_t ch = 0; ch < l.channels; ++ch) {
            fillSignal(signal.data(), l.inFrames, ch, t);
            for (uint32_t i = 0; i < l.inFrames; ++i) nodeIn.at(ch, i) = refIn.at(ch, i) = signal[i];
            if (ch == 0) first = signal;
        }
        ASSERT_TRUE(node.processor->process(nodeIns, nodeOuts));
        referenceBlock(*fx, refInBus, refOutBus, scratch);
        Block& got = l.inPlace ? nodeIn : nodeOut;
        const Block& want = l.inPlace ? refIn : refOut;
        ASSERT_EQ(std::memcmp(got.data.data(), want.data.data(), got.data.size() * sizeof(float)), 0)
            << "block " << block;
        for (uint32_t i = 0; i < l.inFrames && !changed; ++i) changed = got.at(0, i) != first[i];
    }
    EXPECT_TRUE(changed) << "the effect never changed the signal";
}

INSTANTIATE_TEST_SUITE_P(EveryEffectNode, RoutineTest, ::testing::ValuesIn(routineCases()),
                         [](const ::testing::TestParamInfo<RoutineCase>& p) {
                             return p.param.type + "_" + p.param.layout.name;
                         });

}  // namespace
}  // namespace nodetest
