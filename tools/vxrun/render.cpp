// vxrun render: runs a chain of nodes block by block on one audio thread and writes a 32-bit
// float WAV.
//
// File form: -i IN, then processor nodes; the output has the input's rate. Reads whatever
// libsndfile reads.
//
// Source form: no -i; the chain starts with source nodes (players), whose outputs are summed
// into the processors' input, at --rate (48000 Hz by default), stereo. Blocks are paced like a
// real audio callback, --speed times faster than real time (the audio thread never waits for a
// player's reader threads, so an unpaced loop would outrun them). Nothing is counted before the
// first source reports its open event and starts sounding (or is not playing); the render then
// lasts --seconds, or until the first source's track ends. A playing source that has no audio
// before the end of its track (an underrun) fails the render.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "nodes/AdvancedAudioPlayerNode.h"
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
using vorlax::extensions::orvane::AdvancedAudioPlayerNode;

constexpr const char* kUsage =
    "usage: vxrun render [-i IN] [-n TYPE [key=value ...] [--id NAME] [--set NAME=VALUE]...\n"
    "         [--action NAME [key=value ...]]...]... -o OUT [--block FRAMES]\n"
    "         [--seconds S] [--rate HZ] [--speed N]\n";

// How long the first source may take to report its open event, in wall-clock seconds.
constexpr double kOpenTimeoutSeconds = 10.0;

struct Stage {
    std::string name;      // "node 2 (Orvane.Reverb)", for messages
    std::string typeName;  // "Orvane.Reverb"
    const Host::NodeType* type = nullptr;
    std::unique_ptr<vorlax::Node> node;
    vorlax::SingleBusAudioProcessorNode* processor = nullptr;
    vorlax::SingleBusAudioSourceNode* source = nullptr;
    AdvancedAudioPlayerNode* player = nullptr;  // a source that is a player node
    uint32_t channels = 0;
    std::unique_ptr<AudioBuffer> in, out;
    std::unique_ptr<AudioBusList> inBuses, outBuses;
    vorlax::AudioNode* audioNode() const {
        return source ? static_cast<vorlax::AudioNode*>(source) : static_cast<vorlax::AudioNode*>(processor);
    }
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

// The record of `key` in one of the schema's maps, or null.
const vorlax::VXAnyMap* recordOf(const vorlax::VXAnyMap& map, const std::string& key) {
    const vorlax::VXAny* record = map.find(key);
    return record ? record->tryGet<vorlax::VXAnyMap>() : nullptr;
}

// `text` typed by the record's "type" word.
bool typedByRecord(const vorlax::VXAnyMap& record, const std::string& key, const std::string& text,
                   vorlax::VXAny& value, std::string& error) {
    const vorlax::VXAny* word = record.find(vorlax::PROPERTY_FIELD_TYPE);
    const std::string* typeWord = word ? word->tryGet<std::string>() : nullptr;
    std::string why;
    if (!typeWord || !render::typedValue(*typeWord, text, value, why)) {
        error = "'" + key + "': " + (typeWord ? why : "the schema gives no type");
        return false;
    }
    return true;
}

// The creation map of one node, each value typed by the schema's type word for its key.
bool creationMap(const Host::NodeType& type, const render::NodeRequest& request, vorlax::VXAnyMap& map,
                 std::string& error) {
    for (const auto& [key, text] : request.pairs) {
        const vorlax::VXAnyMap* fields = recordOf(type.info.properties, key);
        if (!fields) fields = recordOf(type.info.configuration, key);
        if (!fields) {
            error = "has no property '" + key + "'";
            return false;
        }
        vorlax::VXAny value;
        if (!typedByRecord(*fields, key, text, value, error)) return false;
        map.set(key, value);
    }
    return true;
}

// --set and --action on one node, in order. A "nodeId" parameter may give another node's --id.
bool runSteps(Stage& s, const render::NodeRequest& request, const std::vector<render::NodeRequest>& all,
              const std::vector<Stage>& stages, std::string& error) {
    for (const render::NodeStep& step : request.steps) {
        if (step.kind == render::NodeStep::Set) {
            const auto& [name, text] = step.pairs.front();
            const vorlax::VXAnyMap* record = recordOf(s.type->info.properties, name);
            if (!record) {
                error = "has no property '" + name + "'";
                return false;
            }
            vorlax::VXAny value;
            if (!typedByRecord(*record, name, text, value, error)) return false;
            vorlax::Result<void> r = s.node->setValue(name, value);
            if (!r) {
                error = "--set " + name + ": " + r.errorMessage();
                return false;
            }
            continue;
        }
        const vorlax::VXAnyMap* record = recordOf(s.type->info.actions, step.name);
        if (!record) {
            error = "has no action '" + step.name + "'";
            return false;
        }
        const vorlax::VXAny* listed = record->find(vorlax::ACTION_FIELD_PARAMETERS);
        const vorlax::VXAnyMap* parameters = listed ? listed->tryGet<vorlax::VXAnyMap>() : nullptr;
        vorlax::VXAnyMap map;
        for (const auto& [key, text] : step.pairs) {
            const vorlax::VXAnyMap* p = parameters ? recordOf(*parameters, key) : nullptr;
            if (!p) {
                error = "--action " + step.name + " has no parameter '" + key + "'";
                return false;
            }
            vorlax::VXAny value;
            if (!typedByRecord(*p, key, text, value, error)) return false;
            if (key == "nodeId")
                for (size_t k = 0; k < all.size(); ++k)
                    if (!all[k].id.empty() && all[k].id == text) value = vorlax::VXAny(stages[k].node->getObjectId());
            map.set(key, value);
        }
        vorlax::Result<vorlax::VXAny> r = s.node->callAction(step.name, map);
        if (!r) {
            error = "--action " + step.name + ": " + r.errorMessage();
            return false;
        }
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

// One block of the processors, audio thread: no allocation, lock or system call.
void runBlock(std::vector<Stage*>& stages, const float* source, uint32_t sourceChannels, uint32_t frames, float* sink) {
    Stage& first = *stages.front();
    first.in->setNumberOfFrames(frames);
    for (uint32_t c = 0; c < first.channels; ++c) {
        float* d = first.in->getWritePointer(c);
        const uint32_t fc = c < sourceChannels ? c : 0;
        for (uint32_t i = 0; i < frames; ++i) d[i] = source[size_t(i) * sourceChannels + fc];
    }
    for (size_t k = 0; k < stages.size(); ++k) {
        Stage& s = *stages[k];
        s.out->setNumberOfFrames(frames);
        s.processor->process(*s.inBuses, *s.outBuses);
        if (k + 1 < stages.size()) {
            stages[k + 1]->in->setNumberOfFrames(frames);
            copyChannels(*s.out, *stages[k + 1]->in, frames);
        }
    }
    const Stage& last = *stages.back();
    for (uint32_t c = 0; c < last.channels; ++c) {
        const float* p = last.out->getReadPointer(c);
        for (uint32_t i = 0; i < frames; ++i) sink[size_t(i) * last.channels + c] = p[i];
    }
}

// What the source loop watches of one player source between blocks.
struct SourceWatch {
    double lastMs = 0.0;
    bool opened = false, moving = false, everPlayed = false;
};

// The source form's audio thread: paced blocks until the end; false with a message in `error`.
bool renderSources(std::vector<Stage>& stages, const render::Request& request, Audio& output, std::string& error) {
    std::vector<Stage*> sources, processors;
    for (Stage& s : stages) (s.source ? sources : processors).push_back(&s);
    const uint32_t block = request.blockFrames, rate = request.rate, channels = output.channels;
    std::vector<float> mix(size_t(block) * 2), sink(size_t(block) * channels);
    std::vector<SourceWatch> watch(sources.size());
    const uint64_t wanted = request.seconds > 0 ? uint64_t(std::llround(request.seconds * rate)) : 0;
    if (wanted) output.samples.reserve(size_t(wanted) * channels);
    Stage& first = *sources.front();
    if (!first.player && !wanted) {
        error = first.name + " is not a player: give --seconds";
        return false;
    }
    const double blockMs = 1000.0 * block / rate;
    bool counting = false;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t b = 0;; ++b) {
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(double(b) * block / rate / request.speed));
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (Stage* s : sources) {
            s->out->setNumberOfFrames(block);
            s->source->produce(*s->outBuses);
            for (uint32_t c = 0; c < 2; ++c) {
                const float* p = s->out->getReadPointer(c);
                for (uint32_t i = 0; i < block; ++i) mix[2 * size_t(i) + c] += p[i];
            }
        }
        if (processors.empty()) {
            std::copy(mix.begin(), mix.end(), sink.begin());
        } else {
            runBlock(processors, mix.data(), 2, block, sink.data());
        }

        // The sources' state after the block.
        bool firstSounds = !first.player;
        for (size_t k = 0; k < sources.size(); ++k) {
            AdvancedAudioPlayerNode* p = sources[k]->player;
            if (!p) continue;
            SourceWatch& w = watch[k];
            const unsigned int event = p->getLatestEvent();
            if (event == 2) {
                error = sources[k]->name + " could not open its track";
                return false;
            }
            if (event == 10) w.opened = true;
            const double ms = p->getDisplayPositionMs();
            const bool playing = p->isPlaying();
            const double step = ms - w.lastMs;
            if (w.opened && playing && w.moving && step == 0.0 && ms < p->getDurationMs() - 2 * blockMs) {
                char at[64], speed[64];
                std::snprintf(at, sizeof at, "%.3f", ms / 1000.0);
                std::snprintf(speed, sizeof speed, "%g", request.speed);
                error = "underrun in block " + std::to_string(b) + ": " + sources[k]->name + " had no audio at " + at +
                        " s of its track, before its end (its reader fell behind); try a lower --speed than " + speed;
                return false;
            }
            // Moving: the position went on by a plausible step. A jump (a seek, a loop, a
            // synchronised start) waits for the track to move on again, as the start does.
            const double plausible = 8.0 * blockMs * std::max(1.0, p->getPlaybackRate());
            w.moving = playing && w.opened && step > 0 && step < plausible;
            w.everPlayed = w.everPlayed || (w.opened && playing);
            w.lastMs = ms;
            if (k == 0) firstSounds = w.opened && (w.moving || !playing);
        }
        if (!counting) {
            if (!firstSounds) {
                if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > kOpenTimeoutSeconds) {
                    error = first.name + " opened no track within 10 s (give path=FILE or --action open path=FILE)";
                    return false;
                }
                continue;
            }
            counting = true;
            if (!wanted) {  // the first source is a player
                // Room for the whole track at its playback rate, taken once.
                const double seconds = first.player->getDurationMs() / 1000.0 / std::max(0.25, first.player->getPlaybackRate());
                if (std::isfinite(seconds) && seconds > 0 && seconds < render::kMaxSeconds)
                    output.samples.reserve(size_t((seconds + 1.0) * rate) * channels);
            }
        }
        uint64_t take = block;
        bool last = false;
        if (wanted) {
            const uint64_t have = output.frames();
            take = std::min<uint64_t>(block, wanted - have);
            last = have + take >= wanted;
        } else if (!first.player->isPlaying()) {
            if (!watch[0].everPlayed) {
                error = first.name + " is not playing: start it (path=FILE, or --action play) or give --seconds";
                return false;
            }
            // The end of the track: this block holds its last frames, then silence.
            first.player->eofRecently();
            while (take > 0 && std::all_of(&sink[size_t(take - 1) * channels], &sink[size_t(take) * channels],
                                           [](float v) { return v == 0.0f; }))
                --take;
            last = true;
        }
        output.samples.insert(output.samples.end(), sink.begin(), sink.begin() + ptrdiff_t(take * channels));
        if (last) return true;
    }
}

int runRender(Host& host, const std::vector<std::string>& args) {
    render::Request request;
    std::string error;
    if (!render::parseArguments(args, request, error)) {
        std::fprintf(stderr, "vxrun render: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    const bool sourceForm = request.input.empty();
    Audio input;
    if (!sourceForm && !readAudio(request.input, input, error)) {
        std::fprintf(stderr, "vxrun render: %s\n", error.c_str());
        return 1;
    }
    const uint32_t rate = sourceForm ? request.rate : input.rate;

    // Create every node first (so that any node's actions can name any other), then set the bus
    // formats, then run the --set and --action steps, all before the first block.
    std::vector<Stage> stages(request.nodes.size());
    for (size_t k = 0; k < request.nodes.size(); ++k) {
        const render::NodeRequest& r = request.nodes[k];
        Stage& s = stages[k];
        s.name = "node " + std::to_string(k + 1) + " (" + r.type + ")";
        s.type = host.findNodeType(r.type);
        if (!s.type) {
            std::fprintf(stderr, "vxrun render: %s: unknown node type\n", s.name.c_str());
            return 1;
        }
        s.typeName = s.type->info.getFQTypeName();
        s.name = "node " + std::to_string(k + 1) + " (" + s.typeName + ")";
        vorlax::VXAnyMap map;
        if (!creationMap(*s.type, r, map, error)) {
            std::fprintf(stderr, "vxrun render: %s %s\n", s.name.c_str(), error.c_str());
            return 1;
        }
        try {
            s.node = s.type->factory->createNode(s.typeName, map);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vxrun render: %s could not be created: %s\n", s.name.c_str(), e.what());
            return 1;
        }
        s.processor = dynamic_cast<vorlax::SingleBusAudioProcessorNode*>(s.node.get());
        s.source = dynamic_cast<vorlax::SingleBusAudioSourceNode*>(s.node.get());
        s.player = dynamic_cast<AdvancedAudioPlayerNode*>(s.node.get());
        const char* misplaced = nullptr;
        if (s.source && !sourceForm) {
            misplaced = "is a source node: give no -i IN";
        } else if (s.source && k > 0 && !stages[k - 1].source) {
            misplaced = "is a source node: sources come first in the chain";
        } else if (!s.source && k == 0 && sourceForm) {
            misplaced = "is not a source node: give -i IN, or a player first";
        } else if (!s.source && !s.processor) {
            misplaced = "is not a processor with one input and one output bus";
        }
        if (misplaced) {
            std::fprintf(stderr, "vxrun render: %s %s\n", s.name.c_str(), misplaced);
            return 1;
        }
    }
    uint32_t channels = sourceForm ? 2 : input.channels;
    for (Stage& s : stages) {
        if (s.source) {
            AudioBusFormat format{rate, 2, request.blockFrames};
            AudioBusFormatList none, outs{format};
            if (!s.source->setBusFormats(none, outs)) {
                std::fprintf(stderr, "vxrun render: %s refused the format %s\n", s.name.c_str(),
                             formatText(format).c_str());
                return 1;
            }
            s.channels = 2;
            s.out = std::make_unique<AudioBuffer>(2, request.blockFrames, rate);
            s.outBuses = std::make_unique<AudioBusList>(AudioBusList{AudioBus(s.out.get())});
            continue;
        }
        AudioBusFormat format{rate, channels, request.blockFrames};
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
                         formatText(AudioBusFormat{rate, channels, request.blockFrames}).c_str());
            return 1;
        }
        channels = format.numberOfChannels;
        s.channels = channels;
        s.in = std::make_unique<AudioBuffer>(channels, request.blockFrames, rate);
        s.out = std::make_unique<AudioBuffer>(channels, request.blockFrames, rate);
        s.inBuses = std::make_unique<AudioBusList>(AudioBusList{AudioBus(s.in.get())});
        s.outBuses = std::make_unique<AudioBusList>(AudioBusList{AudioBus(s.out.get())});
    }
    for (size_t k = 0; k < stages.size(); ++k) {
        if (!runSteps(stages[k], request.nodes[k], request.nodes, stages, error)) {
            std::fprintf(stderr, "vxrun render: %s %s\n", stages[k].name.c_str(), error.c_str());
            return 1;
        }
    }

    Audio output;
    output.rate = rate;
    output.channels = channels;
    bool ok = true;
    if (sourceForm) {
        for (Stage& s : stages) s.audioNode()->onGraphStart();
        std::thread audio([&] { ok = renderSources(stages, request, output, error); });
        audio.join();
        for (Stage& s : stages) s.audioNode()->onGraphStop();
    } else if (stages.empty()) {
        output.samples = input.samples;
    } else {
        std::vector<Stage*> chain;
        for (Stage& s : stages) chain.push_back(&s);
        output.samples.assign(input.frames() * channels, 0.0f);
        for (Stage* s : chain) s->audioNode()->onGraphStart();
        // The audio thread: every buffer exists already.
        std::thread audio([&] {
            const size_t total = input.frames();
            for (size_t done = 0; done < total;) {
                const uint32_t n = uint32_t(std::min<size_t>(request.blockFrames, total - done));
                runBlock(chain, input.samples.data() + done * input.channels, input.channels, n,
                         output.samples.data() + done * channels);
                done += n;
            }
        });
        audio.join();
        for (Stage* s : chain) s->audioNode()->onGraphStop();
    }
    if (!ok) {
        std::fprintf(stderr, "vxrun render: %s\n", error.c_str());
        return 1;
    }

    if (!writeAudio(request.output, output, error)) {
        std::fprintf(stderr, "vxrun render: %s\n", error.c_str());
        return 1;
    }
    std::string chain;
    for (const Stage& s : stages) chain += (chain.empty() ? "" : (s.source ? " + " : " -> ")) + s.typeName;
    std::printf("wrote %s: %zu frames, %u channel(s), %u Hz, 32-bit float WAV, through %s\n", request.output.c_str(),
                output.frames(), output.channels, output.rate, chain.empty() ? "no node" : chain.c_str());
    return 0;
}

}  // namespace

const Command renderCommand = {
    "render", "[-i IN] [-n TYPE [key=value ...] [--set NAME=VALUE] [--action NAME ...]]... -o OUT [options]",
    "run an audio file, or players, through a chain of nodes into a 32-bit float WAV", runRender};

}  // namespace vxrun
