// vxrun render as a user runs it: files made by sox, read back with libsndfile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>

#include "tests/support/TestSupport.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

using testsupport::Audio;

std::string vxrun() { return testsupport::shellQuote(testsupport::binDir() + "/vxrun"); }

class VxrunRender : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TOOL("sox"); }
    // A tone of `channels` channels at `rate`, 16-bit WAV.
    std::string tone(int channels, int rate, const char* name) {
        const std::string path = dir.file(name);
        const std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                                path + " synth 0.5 sine 440 gain -6";
        EXPECT_EQ(testsupport::run(cmd), 0);
        return path;
    }
    int render(const std::string& args, std::string* out = nullptr) {
        int status = -1;
        const std::string text = testsupport::capture(vxrun() + " render " + args + " 2>&1", &status);
        if (out) *out = text;
        return status;
    }
    testsupport::TempDir dir;
};

TEST_F(VxrunRender, DisabledChainWritesTheInputAsFloatWavAtItsRate) {
    const std::string in = tone(2, 48000, "in.wav");
    std::string text;
    ASSERT_EQ(render("-i " + in + " -n Orvane.Echo -n Filter -o " + dir.file("out.wav") + " --block 300", &text), 0)
        << text;
    EXPECT_NE(text.find("Orvane.Echo -> Orvane.Filter"), std::string::npos) << text;
    Audio a, b;
    ASSERT_TRUE(testsupport::readAudio(in, a));
    ASSERT_TRUE(testsupport::readAudio(dir.file("out.wav"), b));
    EXPECT_EQ(b.sampleRate, 48000);
    ASSERT_EQ(b.channels, 2);
    ASSERT_EQ(b.samples.size(), a.samples.size());
    EXPECT_EQ(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)), 0);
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
    for (size_t i = 0; i < a.frames(); ++i) {
        ASSERT_EQ(b.samples[2 * i], a.samples[i]);
        ASSERT_EQ(b.samples[2 * i + 1], a.samples[i]);
    }
}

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
    ASSERT_EQ(b.samples.size(), a.samples.size());
    EXPECT_NE(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)), 0);
}

struct FailureCase {
    const char* name;
    const char* args;  // after -i IN
    int status;
    const char* message;
};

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
    const std::string in = tone(3, 44100, "three.wav");
    std::string args = std::string("-i ") + in + " " + c.args;
    const size_t at = args.find("OUT");
    if (at != std::string::npos) args.replace(at, 3, dir.file("out.wav"));
    std::string text;
    EXPECT_EQ(render(args, &text), c.status) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
}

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
    size_t cutAt;          // bytes kept; 0 keeps the file whole
};

const FlacCase kFlacCases[] = {
    {"LengthZeroShort", 2, 44100, 16, 0.05, 0, 0},
    {"LengthZeroLong", 1, 48000, 24, 3.0, 0, 0},
    {"Length2To26", 2, 44100, 16, 0.05, int64_t(1) << 26, 0},
    {"Length2To36Minus1", 2, 44100, 16, 0.05, (int64_t(1) << 36) - 1, 0},
    {"LengthFarBeyondLong", 1, 48000, 24, 3.0, int64_t(1) << 32, 0},
    {"CutInsideAFrame", 1, 48000, 24, 3.0, -1, 60000},
    {"CutAndLengthZero", 1, 48000, 24, 3.0, 0, 60000},
};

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
    ASSERT_EQ(bytes[4] & 0x7F, 0);
    if (c.headerFrames >= 0) {
        uint8_t* f = bytes.data() + 8 + 13;
        f[0] = uint8_t((f[0] & 0xF0) | ((c.headerFrames >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) f[1 + i] = uint8_t(c.headerFrames >> (24 - 8 * i));
    }
    if (c.cutAt) bytes.resize(c.cutAt);
    const std::string in = dir.file("patched.flac");
    ASSERT_TRUE(testsupport::writeFile(in, bytes.data(), bytes.size()));
    Audio expected;
    ASSERT_TRUE(testsupport::readAudio(original, expected));

    const std::string out = dir.file("out.wav");
    std::string text;
    const int status = render("-i " + in + " -n Echo -o " + out + " --block 1000", &text);
    if (c.cutAt && status == 1) {
        EXPECT_NE(text.find("vxrun render: reading '" + in + "' failed"), std::string::npos) << text;
        return;
    }
    ASSERT_EQ(status, 0) << text;
    Audio got;
    ASSERT_TRUE(testsupport::readAudio(out, got));
    EXPECT_EQ(got.sampleRate, c.rate);
    ASSERT_EQ(got.channels, c.channels);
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
