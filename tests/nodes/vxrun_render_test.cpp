// vxrun render as a user runs it: files made by sox, read back with libsndfile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

using testsupport::Audio;

// Quoted because render() splices this path into a shell command line, where a space in the build
// directory would split it into two words.
std::string vxrun() { return testsupport::shellQuote(testsupport::binDir() + "/vxrun"); }

// GoogleTest builds a new fixture object for each test, so `dir` is separate too, and tests can
// reuse names such as out.wav without reading each other's files.
class VxrunRender : public ::testing::Test {
protected:
    // The fixtures derived from this one don't override SetUp(), so the sox check covers them as
    // well.
    void SetUp() override { REQUIRE_TOOL("sox"); }
    // A tone of `channels` channels at `rate`, 16-bit WAV.
    std::string tone(int channels, int rate, const char* name) {
        const std::string path = dir.file(name);
        // `-n` is sox's null input: the signal comes from the synth effect alone. Half a second at
        // 44100 Hz gives 22050 frames, and -6 dB leaves about half of full scale (10^(-6/20) =
        // 0.501).
        const std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                                path + " synth 0.5 sine 440 gain -6";
        // EXPECT, not ASSERT: GoogleTest's fatal checks work only in functions that return void.
        EXPECT_EQ(testsupport::run(cmd), 0);
        return path;
    }
    // Returns the exit status of vxrun and hands its text to `out` if one is given. `2>&1` joins
    // stderr to stdout, so callers find a message whichever stream carried it. The status starts
    // at -1 so that a value left unset cannot pass for success.
    int render(const std::string& args, std::string* out = nullptr) {
        int status = -1;
        const std::string text = testsupport::capture(vxrun() + " render " + args + " 2>&1", &status);
        if (out) *out = text;
        return status;
    }
    // Runs `args` with FILE and OUT replaced (a file of the caller's, the output) and expects the
    // case's exit status and message.
    template <typename Case>
    void expectFailure(std::string args, const Case& c, const std::string& file = "") {
        // FILE is replaced first, then OUT. The search restarts from the beginning after each
        // replacement, which handles repeated words but requires that an inserted path doesn't
        // contain the word it replaces, or the loop would not end. With the default `file`, FILE
        // is replaced by nothing.
        for (const auto& [word, with] : {std::pair<std::string, std::string>{"FILE", file}, {"OUT", dir.file("out.wav")}})
            for (size_t at; (at = args.find(word)) != std::string::npos;) args.replace(at, word.size(), with);
        std::string text;
        EXPECT_EQ(render(args, &text), c.status) << text;
        // A substring match, so a row can give just the telling part of the message and leave out
        // paths and surrounding text.
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    testsupport::TempDir dir;
};

TEST_F(VxrunRender, DisabledChainWritesTheInputAsFloatWavAtItsRate) {
    // Neither node is given enabled=true, so the chain is expected to hand the samples through
    // untouched.
    const std::string in = tone(2, 48000, "in.wav");
    std::string text;
    ASSERT_EQ(render("-i " + in + " -n Orvane.Echo -n Filter -o " + dir.file("out.wav") + " --block 300", &text), 0)
        << text;
    // "Filter" was given without its namespace; the printed chain shows that it was resolved to
    // the full type name.
    EXPECT_NE(text.find("Orvane.Echo -> Orvane.Filter"), std::string::npos) << text;
    Audio a, b;
    ASSERT_TRUE(testsupport::readAudio(in, a));
    ASSERT_TRUE(testsupport::readAudio(dir.file("out.wav"), b));
    EXPECT_EQ(b.sampleRate, 48000);
    ASSERT_EQ(b.channels, 2);
    // This has to be fatal: the memcmp below reads as many bytes from `b` as `a` holds.
    ASSERT_EQ(b.samples.size(), a.samples.size());
    // Bit equality is a fair demand here: 16-bit samples fit in a float's 24-bit significand, so
    // no rounding is involved in reading or writing them.
    EXPECT_EQ(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)), 0);
    // readAudio() yields floats whatever the file stores, so the encoding on disk has to be asked
    // of soxi.
    EXPECT_NE(testsupport::capture("soxi -e " + dir.file("out.wav")).find("Floating Point"), std::string::npos);
}

TEST_F(VxrunRender, MonoFileReachesAStereoOnlyNodeAsTwoEqualChannels) {
    const std::string in = tone(1, 44100, "mono.wav");
    std::string text;
    ASSERT_EQ(render("-i " + in + " -n Echo -n Reverb -o " + dir.file("out.wav"), &text), 0) << text;
    Audio a, b;
    ASSERT_TRUE(testsupport::readAudio(in, a));
    ASSERT_TRUE(testsupport::readAudio(dir.file("out.wav"), b));
    ASSERT_EQ(b.channels, 2);
    ASSERT_EQ(b.frames(), a.frames());
    // Frame i of the mono input must appear at 2i and 2i + 1 of the interleaved output. The fatal
    // checks stop at the first wrong sample instead of reporting thousands.
    for (size_t i = 0; i < a.frames(); ++i) {
        ASSERT_EQ(b.samples[2 * i], a.samples[i]);
        ASSERT_EQ(b.samples[2 * i + 1], a.samples[i]);
    }
}

// The counterpart of the disabled chain: the same comparison must now find a difference, which
// shows that enabled=true and the other properties reach the nodes.
TEST_F(VxrunRender, EnabledChainChangesTheSignal) {
    const std::string in = tone(2, 44100, "in.wav");
    std::string text;
    ASSERT_EQ(render("-i " + in + " -n Echo enabled=true beats=0.25 -n Bitcrusher enabled=true bits=4 frequency=4000 -o " +
                         dir.file("out.wav"),
                     &text),
              0)
        << text;
    Audio a, b;
    ASSERT_TRUE(testsupport::readAudio(in, a));
    ASSERT_TRUE(testsupport::readAudio(dir.file("out.wav"), b));
    // Equal sizes also mean that the echo adds no tail after the end of the input.
    ASSERT_EQ(b.samples.size(), a.samples.size());
    EXPECT_NE(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)), 0);
}

// One row of either failure table, read by expectFailure(). In both tables status 2 stands for a
// command line that is wrong in itself, and 1 for something a node, property, action or file turns
// down.
struct FailureCase {
    const char* name;
    // The rows of kSourceFailures hold the whole argument list instead, with nothing put in front.
    const char* args;  // after -i IN
    int status;
    const char* message;
};

// Nodes are counted from 1 in the messages. The 44100 Hz and 3 channels of RefusedFormat come from
// the tone made in ExitsWithAMessage, so the two must change together; that row also needs Filter
// to accept three channels, as the refusal has to come from node 2.
const FailureCase kFailures[] = {
    {"UnknownKey", "-n Echo tempo=120 -o OUT", 1, "node 1 (Orvane.Echo) has no property 'tempo'"},
    {"BadFloat", "-n Echo bpm=fast -o OUT", 1, "'fast' is not a float"},
    {"BadBoolean", "-n Echo enabled=yes -o OUT", 1, "'yes' is not a boolean"},
    {"BadInt", "-n Filter type=1.5 -o OUT", 1, "'1.5' is not an int"},
    {"RefusedFormat", "-n Filter -n Gate -o OUT", 1, "node 2 (Orvane.Gate) refused the format 44100 Hz, 3 channel(s)"},
    {"UnknownType", "-n Orvane.Nope -o OUT", 1, "node 1 (Orvane.Nope): unknown node type"},
    {"SmallBlock", "-n Echo -o OUT --block 63", 2, "--block needs a whole number"},
    {"NoOutput", "-n Echo", 2, "needs -i IN and -o OUT"},
    {"NotKeyValue", "-n Echo enabled -o OUT", 2, "'enabled' after -n Echo is not key=value"},
};

class VxrunRenderFailure : public VxrunRender, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VxrunRenderFailure, ExitsWithAMessage) {
    const FailureCase& c = GetParam();
    // The row NoOutput, for example, runs `-i <dir>/three.wav -n Echo`. No row here uses FILE, so
    // the file argument is left out.
    expectFailure(std::string("-i ") + tone(3, 44100, "three.wav") + " " + c.args, c);
}

// The row's name becomes the end of the test's name, so it must be unique in its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, VxrunRenderFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// FLAC files whose STREAMINFO frame count is not what their data holds: 0 ("unknown", as
// streamed encoders write it) or far more. The input is read until libsndfile reports the end,
// so the output is the data's audio whatever the header says; a file cut inside a frame either
// gives what was decoded or a clear error (exit 1). LeakSanitizer runs on vxrun in the asan build.
struct FlacCase {
    const char* name;
    int channels, rate, bits;
    double seconds;
    int64_t headerFrames;  // written into STREAMINFO; -1 leaves it
    // Must be below the size of the encoded file, since resize() would otherwise append zeros
    // instead of cutting.
    size_t cutAt;          // bytes kept; 0 keeps the file whole
};

// The real lengths are 0.05 x 44100 = 2205 and 3 x 48000 = 144000 frames, far from each header
// count written here. 2^36 - 1 is the largest value the 36-bit field holds, and 2^32 has all its
// low 32 bits zero, so it is told from "unknown" by the field's top four bits alone.
const FlacCase kFlacCases[] = {
    {"LengthZeroShort", 2, 44100, 16, 0.05, 0, 0},
    {"LengthZeroLong", 1, 48000, 24, 3.0, 0, 0},
    {"Length2To26", 2, 44100, 16, 0.05, int64_t(1) << 26, 0},
    {"Length2To36Minus1", 2, 44100, 16, 0.05, (int64_t(1) << 36) - 1, 0},
    {"LengthFarBeyondLong", 1, 48000, 24, 3.0, int64_t(1) << 32, 0},
    {"CutInsideAFrame", 1, 48000, 24, 3.0, -1, 60000},
    {"CutAndLengthZero", 1, 48000, 24, 3.0, 0, 60000},
};

// GoogleTest finds this through the argument's namespace and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const FlacCase& c, std::ostream* os) { *os << c.name; }

class VxrunRenderFlac : public VxrunRender, public ::testing::WithParamInterface<FlacCase> {};

TEST_P(VxrunRenderFlac, ReadsTheDataNotTheHeaderCount) {
    const FlacCase& c = GetParam();
    const std::string original = dir.file("original.flac");
    ASSERT_EQ(testsupport::run("sox -q -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                               std::to_string(c.bits) + " " + original + " synth " + std::to_string(c.seconds) +
                               " sine 440 gain -6"),
              0);
    std::vector<uint8_t> bytes = testsupport::readFile(original);
    // fLaC, then STREAMINFO first; its 36-bit total-samples field ends at body byte 17.
    ASSERT_GT(bytes.size(), 42u);
    ASSERT_EQ(std::memcmp(bytes.data(), "fLaC", 4), 0);
    // The top bit of this byte marks the last metadata block and is masked off; the other seven
    // hold the block type, 0 for STREAMINFO. The offsets used below hold just for that block in
    // first place.
    ASSERT_EQ(bytes[4] & 0x7F, 0);
    if (c.headerFrames >= 0) {
        // 8 skips the marker and the block header. Body byte 13 shares its upper half with the
        // sample size, which is why `& 0xF0` keeps it, and its lower half is the top of the frame
        // count. The next four bytes take the rest, high byte first: 2^26 gives 0 in the lower
        // half, then 04 00 00 00.
        uint8_t* f = bytes.data() + 8 + 13;
        f[0] = uint8_t((f[0] & 0xF0) | ((c.headerFrames >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) f[1 + i] = uint8_t(c.headerFrames >> (24 - 8 * i));
    }
    // Cut after patching, so that one case can have both a false count and missing data.
    if (c.cutAt) bytes.resize(c.cutAt);
    const std::string in = dir.file("patched.flac");
    ASSERT_TRUE(testsupport::writeFile(in, bytes.data(), bytes.size()));
    Audio expected;
    // Read from the untouched file, whose header is still right, so this is the full audio.
    ASSERT_TRUE(testsupport::readAudio(original, expected));

    const std::string out = dir.file("out.wav");
    std::string text;
    // With blocks of 1000, the 2205-frame cases end in a partial block of 205 frames, while 144000
    // frames divide evenly.
    const int status = render("-i " + in + " -n Echo -o " + out + " --block 1000", &text);
    // Exit 1 is accepted for a cut file alone, and then the message must name the input. A whole
    // file that fails, or another status, is caught by the assertion below.
    if (c.cutAt && status == 1) {
        EXPECT_NE(text.find("vxrun render: reading '" + in + "' failed"), std::string::npos) << text;
        return;
    }
    ASSERT_EQ(status, 0) << text;
    Audio got;
    ASSERT_TRUE(testsupport::readAudio(out, got));
    EXPECT_EQ(got.sampleRate, c.rate);
    ASSERT_EQ(got.channels, c.channels);
    // Whatever was decoded from a cut file must be a prefix of the original, so fewer samples are
    // fine but more are not. Both branches also keep the memcmp inside `expected`.
    if (c.cutAt) {
        ASSERT_LE(got.samples.size(), expected.samples.size());
    } else {
        ASSERT_EQ(got.samples.size(), expected.samples.size());
    }
    EXPECT_EQ(std::memcmp(got.samples.data(), expected.samples.data(), got.samples.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, VxrunRenderFlac, ::testing::ValuesIn(kFlacCases),
                         [](const ::testing::TestParamInfo<FlacCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The source form: players as the first nodes, paced blocks, --set and --action, the end of the
// track or --seconds, and the underrun failure.
class VxrunRenderSource : public VxrunRender {
protected:
    // A 48 kHz 16-bit stereo WAV made by sox; its samples x (1/32767 in single precision).
    std::vector<float> clip(const std::string& path, const std::string& synth) {
        EXPECT_EQ(testsupport::run("sox -q -n -r 48000 -b 16 -c 2 " + path + " " + synth), 0);
        Audio a;
        EXPECT_TRUE(testsupport::readAudio(path, a));
        // libsndfile reads 16-bit as x / 32768: back to the integers, then the player's scaling.
        std::vector<float> scaled(a.samples.size());
        // Example: the integer 16384 is read as 0.5, comes back as 16384 and becomes about
        // 0.500015. Multiplying by the rounded reciprocal is deliberate: dividing by 32767 could
        // differ in the last bit, and expectBitExact() compares exactly.
        for (size_t i = 0; i < scaled.size(); ++i)
            scaled[i] = float(std::lround(double(a.samples[i]) * 32768.0)) * (1.0f / 32767.0f);
        return scaled;
    }
    // Frames 64 to end - 64 of `got` equal `expected`; `got` ends at the file's end (its last
    // frames of fade may be silent).
    void expectBitExact(const Audio& got, const std::vector<float>& expected) {
        ASSERT_EQ(got.channels, 2);
        // Two samples per frame. The clip must be longer than 128 frames, as `frames - 64` is
        // unsigned and the compared range would otherwise be empty or wrap around.
        const size_t frames = expected.size() / 2;
        ASSERT_LE(got.frames(), frames);
        ASSERT_GE(got.frames(), frames - 64);
        size_t bad = 0;
        // For a 2 s clip of 96000 frames this compares frames 64 to 95935, all present in `got` by
        // the length check above. Mismatches are counted so that a bad render gives one failure,
        // not thousands.
        for (size_t i = 2 * 64; i < 2 * (frames - 64); ++i) bad += got.samples[i] != expected[i];
        EXPECT_EQ(bad, 0u);
    }
    // Measures the strongest frequency of the left channel by handing raw floats to a Python
    // script that prints it. `a` must be stereo, since the index steps by two; `skipSeconds`
    // leaves out the start of the output.
    double peakHz(const Audio& a, double skipSeconds) {
        std::vector<float> left;
        for (size_t i = size_t(skipSeconds * a.sampleRate); i < a.frames(); ++i) left.push_back(a.samples[2 * i]);
        EXPECT_TRUE(testsupport::writeFile(dir.file("left.f32"), left.data(), left.size() * sizeof(float)));
        int status = -1;
        const std::string got = testsupport::capture(testsupport::python() + " " + testsupport::sourceDir() +
                                                         "/tests/nodes/tone_peak.py " + std::to_string(a.sampleRate) +
                                                         " " + dir.file("left.f32"),
                                                     &status);
        EXPECT_EQ(status, 0) << got;
        // On failure the text may be an error message, on which stod() would throw; 0.0 makes the
        // caller's frequency check fail as well.
        return status == 0 ? std::stod(got) : 0.0;
    }
};

TEST_F(VxrunRenderSource, PlaysAWavBitExactThroughPathOrActions) {
    const std::string in = dir.file("noise.wav");
    // Noise doesn't repeat, so output shifted by even one frame would mismatch almost everywhere.
    const std::vector<float> expected = clip(in, "synth 2 whitenoise vol 0.5");
    // Giving `path` as a property also starts playback, whereas the open action needs a play after
    // it: the NotPlaying row of kSourceFailures shows what happens without one.
    const std::string forms[] = {
        "-n Orvane.AdvancedAudioPlayer path=" + in,
        "-n AdvancedAudioPlayer --action open path=" + in + " --action play",
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        std::string text;
        ASSERT_EQ(render(form + " -o " + dir.file("out.wav") + " --speed 8", &text), 0) << text;
        Audio got;
        ASSERT_TRUE(testsupport::readAudio(dir.file("out.wav"), got));
        EXPECT_EQ(got.sampleRate, 48000);
        expectBitExact(got, expected);
    }
}

// The README's job: a clip through the player at another tempo (pitch kept), then the
// pitch-shift node: 1.25 times as fast, and 440 Hz comes out at 440 x 2^(-700/1200) = 293.66 Hz.
TEST_F(VxrunRenderSource, TempoByThePlayerPitchByTheNode) {
    const std::string in = dir.file("tone.wav");
    const std::vector<float> expected = clip(in, "synth 5 sine 440 vol 0.5");
    std::string text;
    ASSERT_EQ(render("-n AdvancedAudioPlayer path=" + in +
                         " --set playbackRate=1.25 -n PitchShift enabled=true pitchShiftCents=-700 -o " +
                         dir.file("out.wav") + " --speed 8",
                     &text),
              0)
        << text;
    EXPECT_NE(text.find("Orvane.AdvancedAudioPlayer -> Orvane.PitchShift"), std::string::npos) << text;
    Audio got;
    ASSERT_TRUE(testsupport::readAudio(dir.file("out.wav"), got));
    const double seconds = double(got.frames()) / got.sampleRate;
    // 5 s of clip at 1.25 times the tempo last 4 s.
    EXPECT_NEAR(seconds, 5.0 / 1.25, 0.1);
    // The tolerance is about 1.5 Hz. Had the player raised the pitch along with the tempo, the
    // peak would be near 367 Hz.
    EXPECT_NEAR(peakHz(got, 0.5), 440.0 * std::pow(2.0, -700.0 / 1200.0), 293.66 * 0.005);
}

// --seconds at --rate: exactly that many frames, counted from the open (a 44.1 kHz file played
// at 32 kHz, resampled by the player).
TEST_F(VxrunRenderSource, SecondsAtRate) {
    const std::string in = dir.file("long.wav");
    // Made here and not by clip(), which writes 48 kHz files. Its 4 s outlast the 1.5 s asked for,
    // so the time limit ends the render, not the track.
    ASSERT_EQ(testsupport::run("sox -q -n -r 44100 -b 16 -c 2 " + in + " synth 4 sine 1000 vol 0.5"), 0);
    std::string text;
    ASSERT_EQ(render("-n AdvancedAudioPlayer path=" + in + " -o " + dir.file("out.wav") +
                         " --seconds 1.5 --rate 32000 --speed 8 --block 256",
                     &text),
              0)
        << text;
    Audio got;
    ASSERT_TRUE(testsupport::readAudio(dir.file("out.wav"), got));
    EXPECT_EQ(got.sampleRate, 32000);
    // 1.5 x 32000 = 48000 frames are 187.5 blocks of 256, so the last block must be cut to give
    // this exact count.
    EXPECT_EQ(got.frames(), 48000u);
    // Samples passed on without resampling would sound at 1000 x 32000 / 44100, about 726 Hz.
    EXPECT_NEAR(peakHz(got, 0.1), 1000.0, 1.0);
}

// Far faster than the reader can decode: an underrun names its block and asks for less speed.
TEST_F(VxrunRenderSource, UnderrunFailsTheRender) {
    // Checked here because no other test needs an MP3 encoder.
    REQUIRE_TOOL("lame");
    const std::string wav = dir.file("long.wav"), mp3 = dir.file("long.mp3");
    ASSERT_EQ(testsupport::run("sox -q -n -r 44100 -b 16 -c 2 " + wav + " synth 60 sine 440 vol 0.5"), 0);
    ASSERT_EQ(testsupport::run("lame --quiet -b 192 " + wav + " " + mp3), 0);
    std::string text;
    // At 50000 times real time the 60 s track leaves about 1.2 ms for all its decoding.
    EXPECT_EQ(render("-n AdvancedAudioPlayer path=" + mp3 + " -o " + dir.file("out.wav") + " --speed 50000", &text), 1)
        << text;
    // The block number is left open, as it depends on the machine's timing.
    EXPECT_NE(text.find("vxrun render: underrun in block "), std::string::npos) << text;
    EXPECT_NE(text.find("try a lower --speed than 50000"), std::string::npos) << text;
}

// args: FILE a playable clip, OUT the output.
const FailureCase kSourceFailures[] = {
    {"SetBeforeNode", "--set playbackRate=2 -n AdvancedAudioPlayer -o OUT", 2, "--set must follow a node"},
    {"SecondsWithInput", "-i FILE -n Echo -o OUT --seconds 2", 2, "are for a source node first, not for -i IN"},
    {"SpeedZero", "-n AdvancedAudioPlayer path=FILE -o OUT --speed 0", 2, "--speed needs a number above 0"},
    {"RateTooLow", "-n AdvancedAudioPlayer path=FILE -o OUT --rate 100", 2, "--rate needs a whole number of Hz"},
    {"IdTwice", "-n AdvancedAudioPlayer --id a -n AdvancedAudioPlayer --id a -o OUT", 2, "--id a names two nodes"},
    {"NoSourceFirst", "-n Echo -o OUT", 1, "node 1 (Orvane.Echo) is not a source node"},
    {"SourceAfterProcessor", "-n AdvancedAudioPlayer path=FILE -n Echo -n AdvancedAudioPlayer -o OUT", 1,
     "node 3 (Orvane.AdvancedAudioPlayer) is a source node: sources come first"},
    {"SourceWithInput", "-i FILE -n AdvancedAudioPlayer -o OUT", 1, "is a source node: give no -i IN"},
    {"UnknownProperty", "-n AdvancedAudioPlayer --set tempo=2 -o OUT", 1, "has no property 'tempo'"},
    {"ReadOnlyProperty", "-n AdvancedAudioPlayer --set isPlaying=true -o OUT", 1, "--set isPlaying: "},
    {"UnknownAction", "-n AdvancedAudioPlayer --action stop -o OUT", 1, "has no action 'stop'"},
    {"UnknownParameter", "-n AdvancedAudioPlayer --action open file=FILE -o OUT", 1,
     "--action open has no parameter 'file'"},
    {"ActionError", "-n AdvancedAudioPlayer --action open -o OUT", 1, "--action open: 'path' parameter is missing."},
    {"NoPartner", "-n AdvancedAudioPlayer --action setNodeToSyncWith nodeId=nobody -o OUT", 1,
     "--action setNodeToSyncWith: No AdvancedAudioPlayer node found with id: nobody"},
    {"NotPlaying", "-n AdvancedAudioPlayer --action open path=FILE -o OUT --speed 8", 1,
     "node 1 (Orvane.AdvancedAudioPlayer) is not playing"},
    {"OpenFails", "-n AdvancedAudioPlayer path=/nonexistent/x.wav -o OUT", 1, "could not open its track"},
};

class VxrunRenderSourceFailure : public VxrunRenderSource, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VxrunRenderSourceFailure, ExitsWithAMessage) {
    const FailureCase& c = GetParam();
    // The clip is made for every row, including those that don't mention FILE. It is stereo at 48
    // kHz and half a second long.
    expectFailure(c.args, c, tone(2, 48000, "clip.wav"));
}

INSTANTIATE_TEST_SUITE_P(Table, VxrunRenderSourceFailure, ::testing::ValuesIn(kSourceFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

}  // namespace
