#pragma once
// Test host for the nodes: loads the real extension library through the host's
// ExtensionManager (once per process), creates nodes by full type name through its factory and
// runs blocks on planar host buses. Each block runs inside the calling thread's audio section
// (tests/support/RealtimeCheck.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"
#include "vorlax/VorlaxSDK.h"

namespace nodetest {

using namespace vorlax;

// The factory of the loaded Orvane extension (loads it on first use; fails the test otherwise).
inline std::shared_ptr<NodeFactory> factory() {
    static std::shared_ptr<NodeFactory> f = [] {
        ExtensionManager& manager = ExtensionManager::getInstance();
        Result<size_t> loaded = manager.loadExtension(testsupport::binDir() + "/libOrvaneExtension.so");
        if (!loaded) ADD_FAILURE() << loaded.errorMessage();
        std::shared_ptr<Extension> ext = manager.findExtension("Orvane");
        return ext ? ext->getNodeFactory() : nullptr;
    }();
    return f;
}

struct TestNode {
    std::unique_ptr<Node> node;
    SingleBusAudioProcessorNode* processor = nullptr;

    VXAny get(const std::string& name) const {
        Result<VXAny> r = node->getValue(name);
        EXPECT_TRUE(r.hasValue()) << name << ": " << r.errorMessage();
        return r.hasValue() ? r.value() : VXAny();
    }
    void set(const std::string& name, const VXAny& value) {
        Result<void> r = node->setValue(name, value);
        EXPECT_TRUE(r.hasValue()) << name << ": " << r.errorMessage();
    }
    float getFloat(const std::string& name) const { return get(name).convert<float>(); }
    bool setFormat(uint32_t rate, uint32_t channels, uint32_t maxFrames = 512) {
        AudioBusFormatList in{AudioBusFormat{rate, channels, maxFrames}}, out{AudioBusFormat{rate, channels, maxFrames}};
        return processor->setBusFormats(in, out);
    }
};

// Creates "Orvane.<type>" from `creation`; throws what the node constructor throws.
inline TestNode createNode(const std::string& type, const VXAnyMap& creation = VXAnyMap()) {
    TestNode t;
    t.node = factory()->createNode("Orvane." + type, creation);
    t.processor = dynamic_cast<SingleBusAudioProcessorNode*>(t.node.get());
    EXPECT_NE(t.processor, nullptr) << type;
    return t;
}

// Planar buses of one block size; input and output are separate memory. Each channel has one
// guard sample past its end.
class Buses {
public:
    static constexpr float kGuard = 12345.0f;
    Buses(uint32_t channels, uint32_t frames, uint32_t rate) : channels_(channels), frames_(frames) {
        inData_.assign(size_t(channels) * (frames + 1), 0.0f);
        outData_.assign(size_t(channels) * (frames + 1), 0.0f);
        for (uint32_t c = 0; c < channels; ++c) {
            inTable_.push_back(inData_.data() + size_t(c) * (frames + 1));
            outTable_.push_back(outData_.data() + size_t(c) * (frames + 1));
            inTable_[c][frames] = kGuard;
            outTable_[c][frames] = kGuard;
        }
        in_ = std::make_unique<AudioBuffer>(channels, frames, false, rate, inTable_.data());
        out_ = std::make_unique<AudioBuffer>(channels, frames, false, rate, outTable_.data());
        ins_ = AudioBusList{AudioBus(in_.get())};
        outs_ = AudioBusList{AudioBus(out_.get())};
    }
    float* in(uint32_t c) { return inTable_[c]; }
    float* out(uint32_t c) { return outTable_[c]; }
    uint32_t frames() const { return frames_; }
    uint32_t channels() const { return channels_; }
    void setRate(uint32_t rate) {
        in_->setSampleRate(rate);
        out_->setSampleRate(rate);
    }
    bool run(TestNode& node) { return run(*node.processor); }
    // A node a program holds itself (the delay node).
    bool run(SingleBusAudioProcessorNode& node) {
        testsupport::AudioSection section;
        return node.process(ins_, outs_);
    }
    bool guardsIntact() const {
        for (uint32_t c = 0; c < channels_; ++c)
            if (inTable_[c][frames_] != kGuard || outTable_[c][frames_] != kGuard) return false;
        return true;
    }

private:
    uint32_t channels_, frames_;
    std::vector<float> inData_, outData_;
    std::vector<float*> inTable_, outTable_;
    std::unique_ptr<AudioBuffer> in_, out_;
    AudioBusList ins_, outs_;
};

// One planar input bus for a sink node (channels x frames, one guard sample past each channel),
// filled from interleaved samples; each block runs inside the calling thread's audio section.
class SinkBus {
public:
    SinkBus(uint32_t channels, uint32_t frames, uint32_t rate) : channels_(channels), frames_(frames) {
        data_.assign(size_t(channels) * (frames + 1), Buses::kGuard);
        for (uint32_t c = 0; c < channels; ++c) table_.push_back(data_.data() + size_t(c) * (frames + 1));
        buffer_ = std::make_unique<AudioBuffer>(channels, frames, false, rate, table_.data());
        buses_ = AudioBusList{AudioBus(buffer_.get())};
    }
    // Frames [0, frames) of the bus from `interleaved` (`from` channels a frame; channel c of the
    // bus takes channel min(c, from - 1)); the bus then holds `frames` frames.
    void fill(const float* interleaved, uint32_t from, uint32_t frames) {
        buffer_->setNumberOfFrames(frames);
        for (uint32_t c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                table_[c][i] = interleaved[size_t(i) * from + std::min(c, from - 1)];
    }
    bool run(SingleBusAudioSinkNode& node) {
        testsupport::AudioSection section;
        return node.consume(buses_);
    }
    bool guardsIntact() const {
        for (uint32_t c = 0; c < channels_; ++c)
            if (table_[c][frames_] != Buses::kGuard) return false;
        return true;
    }

private:
    uint32_t channels_, frames_;
    std::vector<float> data_;
    std::vector<float*> table_;
    std::unique_ptr<AudioBuffer> buffer_;
    AudioBusList buses_;
};

// Deterministic test signal: a few partials plus a little noise, peak below 0.5.
inline void fillSignal(float* p, uint32_t frames, uint32_t channel, uint64_t start = 0) {
    uint32_t seed = 0x9E3779B9u * (channel + 1) + uint32_t(start);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(start + i) / 44100.0;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.02;
        p[i] = float(0.2 * std::sin(2 * M_PI * 220.0 * t + channel) + 0.15 * std::sin(2 * M_PI * 1330.0 * t) +
                     0.05 * std::sin(2 * M_PI * 5100.0 * t) + noise);
    }
}

// Steady state on the audio thread: `warmup` blocks, then `blocks` more inside a RealtimeCheck
// named `what` while a control thread calls control(i) every 200 us. block(i) runs block i and
// answers the node's result.
template <typename Block, typename Control>
void checkSteadyState(const std::string& what, uint64_t warmup, uint64_t blocks, Block&& block, Control&& control) {
    for (uint64_t i = 0; i < warmup; ++i) ASSERT_TRUE(block(i)) << what << ", block " << i;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            control(i);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    {
        testsupport::RealtimeCheck check(what);
        for (uint64_t i = warmup; i < warmup + blocks; ++i) block(i);
    }
    stop = true;
    writer.join();
}

// The eleven effect node types of the extension, in factory order.
inline const std::vector<std::string>& effectTypes() {
    static const std::vector<std::string> types = {"Bitcrusher", "Compressor", "Echo",   "Flanger",
                                                   "Gate",       "GuitarDistortion", "Filter", "Reverb",
                                                   "Roll",       "ThreeBandEQ",      "Whoosh"};
    return types;
}

}  // namespace nodetest
