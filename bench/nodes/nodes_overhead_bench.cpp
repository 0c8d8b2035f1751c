// What a node adds to its effect: the interleave from the input bus into the scratch buffer and
// the de-interleave into the output bus, per 256- and 512-frame stereo block. Each node type runs
// through the host (the real extension, loaded by the ExtensionManager) beside the same effect
// object with the same settings called directly on an interleaved buffer. Before any timing, each
// node's output over a run of blocks must equal its bare effect's bit for bit (the bench stops
// otherwise); the ratio node / effect is printed per type after the runs.
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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
#include "vorlax/VorlaxSDK.h"

namespace {

using namespace vorlax;

std::string binDir() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self = n > 0 ? std::string(buffer, size_t(n)) : std::string("./x");
    return self.substr(0, self.rfind('/'));
}

std::shared_ptr<NodeFactory> factory() {
    static std::shared_ptr<NodeFactory> f = [] {
        ExtensionManager& m = ExtensionManager::getInstance();
        Result<size_t> r = m.loadExtension(binDir() + "/libOrvaneExtension.so");
        if (!r) std::fprintf(stderr, "cannot load the extension: %s\n", r.errorMessage().c_str());
        std::shared_ptr<Extension> e = m.findExtension("Orvane");
        return e ? e->getNodeFactory() : nullptr;
    }();
    return f;
}

struct Kind {
    const char* type;
    std::function<std::unique_ptr<Orvane::FX>()> effect;  // enabled, as the node's creation map sets it
    VXAnyMap creation;
};

template <typename E, typename... A>
std::unique_ptr<Orvane::FX> on(A... args) {
    auto e = std::make_unique<E>(args...);
    Orvane::fxWrite(e->enabled, true);
    return e;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"Bitcrusher", [] { return on<Orvane::Bitcrusher>(44100u); }, {{"enabled", VXAny(true)}}},
        {"Compressor", [] { return on<Orvane::Compressor>(44100u); }, {{"enabled", VXAny(true)}}},
        {"Echo", [] { return on<Orvane::Echo>(44100u, 48000u); }, {{"enabled", VXAny(true)}}},
        {"Flanger", [] { return on<Orvane::Flanger>(44100u); }, {{"enabled", VXAny(true)}}},
        {"Gate", [] { return on<Orvane::Gate>(44100u); }, {{"enabled", VXAny(true)}}},
        {"GuitarDistortion",
         [] {
             auto e = on<Orvane::GuitarDistortion>(44100u);
             Orvane::fxWrite(static_cast<Orvane::GuitarDistortion&>(*e).distortion0, true);
             return e;
         },
         {{"enabled", VXAny(true)}, {"distortion-sound-1", VXAny(true)}}},
        {"Filter", [] { return on<Orvane::Filter>(Orvane::Filter::Resonant_Lowpass, 44100u); },
         {{"enabled", VXAny(true)}}},
        {"Reverb", [] { return on<Orvane::Reverb>(44100u, 48000u); }, {{"enabled", VXAny(true)}}},
        {"Roll", [] { return on<Orvane::Roll>(44100u, 48000u); }, {{"enabled", VXAny(true)}}},
        {"ThreeBandEQ",
         [] {
             auto e = on<Orvane::ThreeBandEQ>(44100u);
             Orvane::fxWrite(static_cast<Orvane::ThreeBandEQ&>(*e).low, 2.0f);
             return e;
         },
         {{"low", VXAny(2.0f)}}},
        {"Whoosh", [] { return on<Orvane::Whoosh>(44100u); }, {{"enabled", VXAny(true)}}},
    };
    return all;
}

void fill(float* p, size_t n, size_t stride, double f) {
    for (size_t i = 0; i < n; ++i) p[i * stride] = float(0.3 * std::sin(0.01 * f * double(i)));
}

// Planar input and output buses of one stereo block around a node created through the host.
struct NodeRig {
    std::unique_ptr<Node> node;
    SingleBusAudioProcessorNode* processor = nullptr;
    AudioBuffer in, out;
    AudioBusList ins, outs;

    NodeRig(const Kind& kind, uint32_t frames)
        : node(factory()->createNode(std::string("Orvane.") + kind.type, kind.creation)),
          processor(dynamic_cast<SingleBusAudioProcessorNode*>(node.get())),
          in(2, frames, 44100),
          out(2, frames, 44100),
          ins{AudioBus(&in)},
          outs{AudioBus(&out)} {
        AudioBusFormatList fmt{AudioBusFormat{44100, 2, frames}};
        processor->setBusFormats(fmt, fmt);
        fill(in.getWritePointer(0u), frames, 1, 1.0);
        fill(in.getWritePointer(1u), frames, 1, 1.3);
    }
};

// The node's output against the bare effect's over `blocks` blocks of the same input: true when
// every sample of every block has the same bits.
bool outputsEqual(const Kind& kind, uint32_t frames, int blocks) {
    NodeRig rig(kind, frames);
    std::unique_ptr<Orvane::FX> fx = kind.effect();
    std::vector<float> in(2 * size_t(frames)), buf(2 * size_t(frames));
    fill(in.data(), frames, 2, 1.0);
    fill(in.data() + 1, frames, 2, 1.3);
    for (int b = 0; b < blocks; ++b) {
        rig.processor->process(rig.ins, rig.outs);
        std::copy(in.begin(), in.end(), buf.begin());
        fx->process(buf.data(), buf.data(), frames);
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < 2; ++c)
                if (std::memcmp(&rig.out.getReadPointer(c)[i], &buf[2 * size_t(i) + c], sizeof(float)) != 0) {
                    std::fprintf(stderr, "%s/%u: block %d frame %u channel %u differs: node %.9g effect %.9g\n",
                                 kind.type, frames, b, i, c, double(rig.out.getReadPointer(c)[i]),
                                 double(buf[2 * size_t(i) + c]));
                    return false;
                }
    }
    return true;
}

void nodeBlock(benchmark::State& state, const Kind& kind, uint32_t frames) {
    NodeRig rig(kind, frames);
    for (auto _ : state) {
        rig.processor->process(rig.ins, rig.outs);
        benchmark::DoNotOptimize(rig.out.getWritePointer(0u)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void effectBlock(benchmark::State& state, const Kind& kind, uint32_t frames) {
    std::unique_ptr<Orvane::FX> fx = kind.effect();
    std::vector<float> in(2 * size_t(frames)), buf(2 * size_t(frames));
    fill(in.data(), frames, 2, 1.0);
    fill(in.data() + 1, frames, 2, 1.3);
    for (auto _ : state) {
        // The node runs the effect in place on a fresh interleaved copy; so does this loop (the
        // copy is the effect's share of the input, not node overhead: it is a few percent at most).
        std::copy(in.begin(), in.end(), buf.begin());
        fx->process(buf.data(), buf.data(), frames);
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

// Keeps ns per block of every run and prints node / effect per type and block size. With
// --benchmark_repetitions the median of the repetitions stands for the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerBlock;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.str()] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                nsPerBlock[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        for (const auto& [name, ns] : medians) nsPerBlock[name] = ns;
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    if (!factory()) return 1;
    bool equal = true;
    for (uint32_t frames : {256u, 512u})
        for (const Kind& k : kinds()) equal = outputsEqual(k, frames, 200) && equal;
    std::printf("node and bare-effect outputs over 200 blocks: %s\n", equal ? "bit-identical for every type" : "DIFFER");
    if (!equal) return 1;
    for (uint32_t frames : {256u, 512u}) {
        for (const Kind& k : kinds()) {
            const std::string suffix = std::string(k.type) + "/" + std::to_string(frames);
            benchmark::RegisterBenchmark(("Node/" + suffix).c_str(), nodeBlock, k, frames)->Unit(benchmark::kNanosecond);
            benchmark::RegisterBenchmark(("Effect/" + suffix).c_str(), effectBlock, k, frames)
                ->Unit(benchmark::kNanosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nns per stereo block: node through the host, effect alone, node overhead, ratio node / effect\n");
    for (uint32_t frames : {256u, 512u}) {
        for (const Kind& k : kinds()) {
            const std::string suffix = std::string(k.type) + "/" + std::to_string(frames);
            const auto n = reporter.nsPerBlock.find("Node/" + suffix), e = reporter.nsPerBlock.find("Effect/" + suffix);
            if (n == reporter.nsPerBlock.end() || e == reporter.nsPerBlock.end()) continue;
            std::printf("  %-17s %4u  node %9.0f  effect %9.0f  overhead %7.0f  ratio %.3f\n", k.type, frames, n->second,
                        e->second, n->second - e->second, n->second / e->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
