// vxrun render -i IN [-n TYPE [key=value ...]]... -o OUT [--block FRAMES]: runs an audio file
// through a chain of processor nodes, block by block on one audio thread, and writes a 32-bit
// float WAV at the input's rate. Reads whatever libsndfile reads.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "tools/vxrun/VxrunAudioFile.h"
#include "tools/vxrun/VxrunCommands.h"
#include "tools/vxrun/renderArgs.h"
#include "vorlax/VorlaxSDK.h"

namespace vxrun {

namespace {

using vorlax::AudioBuffer;
using vorlax::AudioBus;
using vorlax::AudioBusFormat;
using vorlax::AudioBusFormatList;
using vorlax::AudioBusList;

struct Stage {
    std::string name;      // "node 2 (Orvane.Reverb)", for messages
    std::string typeName;  // "Orvane.Reverb"
    std::unique_ptr<vorlax::Node> node;
    vorlax::SingleBusAudioProcessorNode* processor = nullptr;
    uint32_t channels = 0;
    std::unique_ptr<AudioBuffer> in, out;
    std::unique_ptr<AudioBusList> inBuses, outBuses;
};

bool writeAudio(const std::string& path, const Audio& audio, std::string& error) {
    SF_INFO info{};
    info.samplerate = int(audio.rate);
    info.channels = int(audio.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t frames = sf_count_t(audio.frames());
    const bool ok = sf_writef_float(f, audio.samples.data(), frames) == frames;
    sf_close(f);
    if (!ok) error = "writing '" + path + "' failed";
    return ok;
}

// The creation map of one node, each value typed by the schema's type word for its key.
bool creationMap(const Host::NodeType& type, const render::NodeRequest& request, vorlax::VXAnyMap& map,
                 std::string& error) {
    for (const auto& [key, text] : request.pairs) {
        const vorlax::VXAny* record = type.info.properties.find(key);
        if (!record) record = type.info.configuration.find(key);
        const vorlax::VXAnyMap* fields = record ? record->tryGet<vorlax::VXAnyMap>() : nullptr;
        if (!fields) {
            error = "has no property '" + key + "'";
            return false;
        }
        const vorlax::VXAny* word = fields->find(vorlax::PROPERTY_FIELD_TYPE);
        const std::string* typeWord = word ? word->tryGet<std::string>() : nullptr;
        vorlax::VXAny value;
        std::string why;
        if (!typeWord || !render::typedValue(*typeWord, text, value, why)) {
            error = "'" + key + "': " + (typeWord ? why : "the schema gives no type");
            return false;
        }
        map.set(key, value);
    }
    return true;
}

std::string formatText(const AudioBusFormat& f) {
    return std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.numberOfChannels) + " channel(s), " +
           std::to_string(f.maxNumberOfFrames) + " frames";
}

// Planar channel c of `to` from `from` (channel 0 when `from` has fewer: mono feeds both).
void copyChannels(const AudioBuffer& from, AudioBuffer& to, uint32_t frames) {
    for (uint32_t c = 0; c < to.getNumberOfChannels(); ++c) {
        const float* p = from.getReadPointer(c < from.getNumberOfChannels() ? c : 0);
        std::copy(p, p + frames, to.getWritePointer(c));
    }
}

// One block of the chain, audio thread: no allocation, lock or system call.
void runBlock(std::vector<Stage>& stages, const float* source, uint32_t sourceChannels, uint32_t frames,
              float* sink) {
    Stage& first = stages.front();
    first.in->setNumberOfFrames(frames);
    for (uint32_t c = 0; c < first.channels; ++c) {
        float* d = first.in->getWritePointer(c);
        const uint32_t fc = c < sourceChannels ? c : 0;
        for (uint32_t i = 0; i < frames; ++i) d[i] = source[size_t(i) * sourceChannels + fc];
    }
    for (size_t k = 0; k < stages.size(); ++k) {
        Stage& s = stages[k];
        s.out->setNumberOfFrames(frames);
        s.processor->process(*s.inBuses, *s.outBuses);
        if (k + 1 < stages.size()) {
            stages[k + 1].in->setNumberOfFrames(frames);
            copyChannels(*s.out, *stages[k + 1].in, frames);
        }
    }
    const Stage& last = stages.back();
    for (uint32_t c = 0; c < last.channels; ++c) {
        const float* p = last.out->getReadPointer(c);
        for (uint32_t i = 0; i < frames; ++i) sink[size_t(i) * last.channels + c] = p[i];
    }
}

int runRender(Host& host, const std::vector<std::string>& args) {
    render::Request request;
    std::string error;
    if (!render::parseArguments(args, request, error)) {
        std::fprintf(stderr, "vxrun render: %s\n", error.c_str());
        std::fprintf(stderr, "usage: vxrun render -i IN [-n TYPE [key=value ...]]... -o OUT [--block FRAMES]\n");
        return 2;
    }
    Audio input;
    if (!readAudio(request.input, input, error)) {
        std::fprintf(stderr, "vxrun render: %s\n", error.c_str());
        return 1;
    }

    // Build the chain and set every node's bus formats before the first block.
    std::vector<Stage> stages;
    stages.reserve(request.nodes.size());
    uint32_t channels = input.channels;
    for (size_t k = 0; k < request.nodes.size(); ++k) {
        const render::NodeRequest& r = request.nodes[k];
        Stage s;
        s.name = "node " + std::to_string(k + 1) + " (" + r.type + ")";
        const Host::NodeType* type = host.findNodeType(r.type);
        if (!type) {
            std::fprintf(stderr, "vxrun render: %s: unknown node type\n", s.name.c_str());
            return 1;
        }
        s.typeName = type->info.getFQTypeName();
        s.name = "node " + std::to_string(k + 1) + " (" + s.typeName + ")";
        vorlax::VXAnyMap map;
        if (!creationMap(*type, r, map, error)) {
            std::fprintf(stderr, "vxrun render: %s %s\n", s.name.c_str(), error.c_str());
            return 1;
        }
        try {
            s.node = type->factory->createNode(type->info.getFQTypeName(), map);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vxrun render: %s could not be created: %s\n", s.name.c_str(), e.what());
            return 1;
        }
        s.processor = dynamic_cast<vorlax::SingleBusAudioProcessorNode*>(s.node.get());
        if (!s.processor) {
            std::fprintf(stderr, "vxrun render: %s is not a processor with one input and one output bus\n",
                         s.name.c_str());
            return 1;
        }
        AudioBusFormat format{input.rate, channels, request.blockFrames};
        AudioBusFormatList ins{format}, outs{format};
        bool accepted = s.processor->setBusFormats(ins, outs);
        if (!accepted && channels == 1) {
            // A mono signal reaches a node that takes only stereo as two equal channels.
            format.numberOfChannels = 2;
            AudioBusFormatList ins2{format}, outs2{format};
            accepted = s.processor->setBusFormats(ins2, outs2);
        }
        if (!accepted) {
            std::fprintf(stderr, "vxrun render: %s refused the format %s\n", s.name.c_str(),
                         formatText(AudioBusFormat{input.rate, channels, request.blockFrames}).c_str());
            return 1;
        }
        channels = format.numberOfChannels;
        s.channels = channels;
        s.in = std::make_unique<AudioBuffer>(channels, request.blockFrames, input.rate);
        s.out = std::make_unique<AudioBuffer>(channels, request.blockFrames, input.rate);
        s.inBuses = std::make_unique<AudioBusList>(AudioBusList{AudioBus(s.in.get())});
        s.outBuses = std::make_unique<AudioBusList>(AudioBusList{AudioBus(s.out.get())});
        stages.push_back(std::move(s));
    }

    Audio output;
    output.rate = input.rate;
    output.channels = channels;
    output.samples.assign(input.frames() * channels, 0.0f);
    if (stages.empty()) {
        output.samples = input.samples;
    } else {
        for (Stage& s : stages) s.processor->onGraphStart();
        // The audio thread: every buffer exists already.
        std::thread audio([&] {
            const size_t total = input.frames();
            for (size_t done = 0; done < total;) {
                const uint32_t n = uint32_t(std::min<size_t>(request.blockFrames, total - done));
                runBlock(stages, input.samples.data() + done * input.channels, input.channels, n,
                         output.samples.data() + done * channels);
                done += n;
            }
        });
        audio.join();
        for (Stage& s : stages) s.processor->onGraphStop();
    }

    if (!writeAudio(request.output, output, error)) {
        std::fprintf(stderr, "vxrun render: %s\n", error.c_str());
        return 1;
    }
    std::string chain;
    for (const Stage& s : stages) chain += (chain.empty() ? "" : " -> ") + s.typeName;
    std::printf("wrote %s: %zu frames, %u channel(s), %u Hz, 32-bit float WAV, through %s\n", request.output.c_str(),
                output.frames(), output.channels, output.rate, chain.empty() ? "no node" : chain.c_str());
    return 0;
}

}  // namespace

const Command renderCommand = {"render", "-i IN [-n TYPE [key=value ...]]... -o OUT [--block FRAMES]",
                               "run an audio file through a chain of nodes into a 32-bit float WAV", runRender};

}  // namespace vxrun
