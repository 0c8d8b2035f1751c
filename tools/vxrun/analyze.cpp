// vxrun analyze FILE [options]: runs an AnalyzerNode over the whole file, block by block on one
// audio thread, and prints the node's results line. The node is built here (it is not in the node
// factory), from the class the extension library exports; vxrun links that library.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "nodes/AnalyzerNode.h"
#include "tools/vxrun/VxrunAudioFile.h"
#include "tools/vxrun/VxrunCommands.h"
#include "tools/vxrun/renderArgs.h"
#include "vorlax/VorlaxSDK.h"

namespace vxrun {

namespace {

using vorlax::extensions::orvane::AnalyzerNode;

// Printed on stderr after a usage error, and on stdout ahead of the long help.
constexpr const char* kUsage = "usage: vxrun analyze FILE [--min-bpm BPM] [--max-bpm BPM] [--known-bpm BPM]\n"
                               "         [--around-bpm BPM] [--beat-hint-ms MS] [--no-beatgrid] [--no-overview]\n"
                               "         [--no-low-mid-high] [--no-key] [--block FRAMES]\n";

// The defaults and the block range are typed by hand in this text, while the parser uses the
// initialisers of AnalyzeRequest and the render constants; a change to one needs the same change
// here.
constexpr const char* kHelp =
    "Runs an AnalyzerNode over the whole of FILE (anything libsndfile reads; mono is fed as two\n"
    "equal channels, more than two channels are refused), built with the file's sample rate and\n"
    "its length in whole seconds, then prints the node's results line:\n"
    "  Peak DB: ..., Average DB: ..., Average DB of loud parts: ..., BPM: ..., Beatgrid Start (ms): ...,\n"
    "  Dominant Chord: ..., Waveform Size (bytes): ..., Overview Size (bytes): ...\n"
    "\n"
    "The analysis is finished with these arguments (defaults in brackets):\n"
    "  --min-bpm BPM        lowest tempo considered, used clamped to 10..300 [60]\n"
    "  --max-bpm BPM        highest tempo considered, used clamped to 10..500; below the lowest\n"
    "                       it becomes the lowest plus 10 [200]\n"
    "  --known-bpm BPM      a tempo above 0 is taken as the result and not detected [0]\n"
    "  --around-bpm BPM     a tempo to prefer: one found within 2 bpm of it wins, when it is at\n"
    "                       least the lowest tempo [0: none]\n"
    "  --beat-hint-ms MS    a first beat to prefer, ms: the grid beat nearest it [0: none]\n"
    "  --no-beatgrid        do not look for the first beat (Beatgrid Start then 0) [look]\n"
    "  --no-overview        do not build the per-second overview waveform [build]\n"
    "  --no-low-mid-high    do not build the low, mid and high waveforms [build]\n"
    "  --no-key             do not detect the key (Dominant Chord then empty) [detect]\n"
    "  --block FRAMES       frames per consumed block, 64..1048576 [512]\n";

// The initial values are what an absent option means. The four switches start true because their
// options can only turn a part off.
struct AnalyzeRequest {
    std::string input;
    float minimumBpm = 60, maximumBpm = 200, knownBpm = 0, aroundBpm = 0, beatHintMs = 0;
    bool beatgrid = true, overview = true, lowMidHigh = true, key = true;
    uint32_t blockFrames = render::kDefaultBlockFrames;
};

// False with a message in `error`; `help` set for -h or --help.
bool parseAnalyze(const std::vector<std::string>& args, AnalyzeRequest& request, bool& help, std::string& error) {
    // Each row ties an option to the field it fills through a pointer to member, so another
    // numeric option needs a field, a row and its usage text, but no new parsing code.
    const struct {
        const char* name;
        float AnalyzeRequest::*field;
    } numbers[] = {{"--min-bpm", &AnalyzeRequest::minimumBpm}, {"--max-bpm", &AnalyzeRequest::maximumBpm},
                   {"--known-bpm", &AnalyzeRequest::knownBpm},  {"--around-bpm", &AnalyzeRequest::aroundBpm},
                   {"--beat-hint-ms", &AnalyzeRequest::beatHintMs}};
    const struct {
        const char* name;
        bool AnalyzeRequest::*field;
    } switches[] = {{"--no-beatgrid", &AnalyzeRequest::beatgrid},
                    {"--no-overview", &AnalyzeRequest::overview},
                    {"--no-low-mid-high", &AnalyzeRequest::lowMidHigh},
                    {"--no-key", &AnalyzeRequest::key}};
    // One pass over the words, tried in this order: help, switches, numbers, --block, unknown
    // option, FILE. Options may therefore stand before or after the file name.
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help ends the parse at once: later words are not checked and no FILE is needed, but a
        // mistake in an earlier word is still reported instead.
        if (a == "-h" || a == "--help") {
            help = true;
            return true;
        }
        bool known = false;
        for (const auto& s : switches)
            if (a == s.name) {
                request.*s.field = false;
                known = true;
            }
        for (const auto& n : numbers) {
            if (a != n.name) continue;
            vorlax::VXAny value;
            std::string why;
            // The order of these tests matters: the bound is checked before the next word is read,
            // and the value is converted only once it has been typed. The next word is taken as
            // the value even if it starts with a dash, so a negative number is not mistaken for an
            // option.
            if (i + 1 >= args.size() || !render::typedValue("float", args[i + 1], value, why) ||
                !std::isfinite(value.convert<float>())) {
                error = a + " needs a finite number";
                return false;
            }
            request.*n.field = value.convert<float>();
            // Steps over the value. `a` still refers to the option word, so the remaining rows are
            // not compared with the number.
            ++i;
            known = true;
        }
        if (known) continue;
        if (a == "--block") {
            vorlax::VXAny value;
            std::string why;
            const bool isInt = i + 1 < args.size() && render::typedValue("int", args[i + 1], value, why);
            // A missing or mistyped value becomes 0, which falls below the minimum, so one range
            // test and one message cover every case. Comparing as int also refuses -1, which as
            // uint32_t would turn into 4294967295.
            const int frames = isInt ? value.convert<int>() : 0;
            if (frames < int(render::kMinBlockFrames) || frames > int(render::kMaxBlockFrames)) {
                error = "--block needs a whole number of frames from " + std::to_string(render::kMinBlockFrames) +
                        " to " + std::to_string(render::kMaxBlockFrames);
                return false;
            }
            request.blockFrames = uint32_t(frames);
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" ends here too, so it cannot stand for standard input.
            error = "unknown option '" + a + "'";
            return false;
        } else if (request.input.empty()) {
            request.input = a;
        } else {
            error = "one FILE only ('" + a + "' is a second)";
            return false;
        }
    }
    if (request.input.empty()) {
        error = "needs a FILE";
        return false;
    }
    return true;
}

// Reads the whole file into memory, checks it against the analyser's limits, then drives one node
// in a fixed order: bus formats, graph start, every block, graph stop, results. Usage errors
// answer 2 and later failures 1.
int runAnalyze(Host&, const std::vector<std::string>& args) {
    AnalyzeRequest request;
    bool help = false;
    std::string error;
    if (!parseAnalyze(args, request, help, error)) {
        std::fprintf(stderr, "vxrun analyze: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    Audio audio;
    if (!readAudio(request.input, audio, error)) {
        std::fprintf(stderr, "vxrun analyze: %s\n", error.c_str());
        return 1;
    }
    // The copy loop below takes only the first and the last channel of a frame, so with more than
    // two the middle ones would be lost.
    if (audio.channels > 2) {
        std::fprintf(stderr, "vxrun analyze: '%s' has %u channels; the analyser takes mono or stereo\n",
                     request.input.c_str(), audio.channels);
        return 1;
    }
    // Rounded down: 500000 frames at 44100 Hz give 11. The rate cannot be 0, since readAudio
    // refuses such a file.
    const size_t seconds = audio.frames() / audio.rate;
    // Compared as size_t before the length is narrowed to int for the node's constructor.
    if (seconds > size_t(AnalyzerNode::kMaxLengthSeconds)) {
        std::fprintf(stderr, "vxrun analyze: '%s' is longer than %d seconds\n", request.input.c_str(),
                     AnalyzerNode::kMaxLengthSeconds);
        return 1;
    }

    AnalyzerNode node(audio.rate, int(seconds));
    // The input is declared stereo even for a mono file, with the block size as the most frames
    // one call will bring; the output list stays empty.
    vorlax::AudioBusFormatList formats{vorlax::AudioBusFormat{audio.rate, 2, request.blockFrames}}, none;
    if (!node.setBusFormats(formats, none)) {
        std::fprintf(stderr, "vxrun analyze: the analyser refused %u Hz stereo\n", audio.rate);
        return 1;
    }
    // One planar stereo bus; a mono file fills both channels.
    vorlax::AudioBuffer buffer(2, request.blockFrames, audio.rate);
    vorlax::AudioBusList buses{vorlax::AudioBus(&buffer)};
    node.onGraphStart();
    // The lambda borrows the locals by reference, so the thread has to be joined before any of
    // them goes out of scope.
    std::thread audioThread([&] {
        const size_t total = audio.frames();
        const uint32_t from = audio.channels;
        for (size_t done = 0; done < total;) {
            // The last block may be short: 1000 frames in blocks of 512 go out as 512 and 488. A
            // file without frames runs no block.
            const uint32_t n = uint32_t(std::min<size_t>(request.blockFrames, total - done));
            // Set for each block, so that a short last one does not carry stale frames from the
            // block before.
            buffer.setNumberOfFrames(n);
            const float* source = audio.samples.data() + done * from;
            float* left = buffer.getWritePointer(0u);
            float* right = buffer.getWritePointer(1u);
            for (uint32_t i = 0; i < n; ++i) {
                left[i] = source[size_t(i) * from];
                // Mono and stereo share this index: for i = 3, stereo reads samples 6 and 7, while
                // mono reads sample 3 for both sides.
                right[i] = source[size_t(i) * from + from - 1];
            }
            node.consume(buses);
            done += n;
        }
    });
    // Joining first ensures that every block has been consumed and that no consume call overlaps
    // the graph stop or the results.
    audioThread.join();
    node.onGraphStop();
    // The arguments go by position, with `beatgrid` between two tempo and time values. C++
    // converts between bool and float silently, so a swapped pair could still compile.
    const AnalyzerNode::Result result =
        node.makeResults(request.minimumBpm, request.maximumBpm, request.knownBpm, request.aroundBpm, request.beatgrid,
                         request.beatHintMs, request.overview, request.lowMidHigh, request.key);
    std::printf("%s\n", result.toString().c_str());
    return 0;
}

}  // namespace

// Visible to the command table only through its extern declaration in VxrunCommands.h, which has
// to stay included here.
const Command analyzeCommand = {"analyze", "FILE [options]",
                                "analyse a whole audio file with an AnalyzerNode and print its results line "
                                "(vxrun analyze --help)",
                                runAnalyze};

}  // namespace vxrun
