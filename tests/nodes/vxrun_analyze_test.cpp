// vxrun analyze as a user runs it, on files made by sox: the results line in its exact format,
// its numbers against the levels and tempo the analysis tests assert, and the same line as an
// AnalyzerNode built here gives on the same samples with the same arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "analyzer/OrvaneAnalyzer.h"
#include "nodes/AnalyzerNode.h"
#include "tests/support/TestSupport.h"
#include "vorlax/VorlaxSDK.h"

namespace {

using vorlax::extensions::orvane::AnalyzerNode;

// Quoted because the tests append arguments to it and run the result as a shell command.
std::string vxrun() { return testsupport::shellQuote(testsupport::binDir() + "/vxrun"); }

// The parsed form of one results line. An empty chord is a valid value, and the decibel fields may
// be minus infinity, as they are for silence.
struct Line {
    double peakDb, averageDb, loudDb, bpm, beatgridMs;
    std::string chord;
    int waveformSize, overviewSize;
};

// The results line: the eight labelled fields in order, ", " apart, then one line end; numbers
// that read whole, a chord name of the 24 or nothing.
bool parse(const std::string& text, Line& line) {
    // The order is part of the format, and each label includes its trailing space, so a field's
    // text begins right after it.
    static const char* const kLabels[] = {"Peak DB: ",         "Average DB: ",           "Average DB of loud parts: ",
                                          "BPM: ",             "Beatgrid Start (ms): ", "Dominant Chord: ",
                                          "Waveform Size (bytes): ", "Overview Size (bytes): "};
    std::string fields[8];
    size_t at = 0;
    for (int k = 0; k < 8; ++k) {
        if (text.compare(at, std::strlen(kLabels[k]), kLabels[k]) != 0) return false;
        at += std::strlen(kLabels[k]);
        // A value ends where the next full label begins, not at the next comma. For "Peak DB:
        // -6.02, Average DB: " the first field is "-6.02". The last field ends at the line end.
        const std::string next = k < 7 ? std::string(", ") + kLabels[k + 1] : std::string("\n");
        const size_t end = text.find(next, at);
        if (end == std::string::npos) return false;
        fields[k] = text.substr(at, end - at);
        // Skips only the separator: two characters for ", " or one for the line end. The next
        // label stays in place for the compare at the top of the loop.
        at = end + (k < 7 ? 2 : 1);
    }
    // Output after the first line end is an error, so a second line fails the parse.
    if (at != text.size()) return false;
    // strtod must consume the whole field, so "120x" is refused, and an empty field is refused
    // explicitly. It reads "-inf" as a number, which the silent file needs.
    auto number = [](const std::string& f, double& v) {
        char* end = nullptr;
        v = std::strtod(f.c_str(), &end);
        return !f.empty() && end == f.c_str() + f.size();
    };
    double sizes[2];
    if (!number(fields[0], line.peakDb) || !number(fields[1], line.averageDb) || !number(fields[2], line.loudDb) ||
        !number(fields[3], line.bpm) || !number(fields[4], line.beatgridMs) || !number(fields[6], sizes[0]) ||
        !number(fields[7], sizes[1]))
        return false;
    line.chord = fields[5];
    if (!line.chord.empty() &&
        std::find_if(std::begin(Orvane::musicalChordNames), std::end(Orvane::musicalChordNames),
                     [&](const char* n) { return line.chord == n; }) == std::end(Orvane::musicalChordNames))
        return false;
    line.waveformSize = int(sizes[0]);
    line.overviewSize = int(sizes[1]);
    // The sizes went through strtod as doubles, so this rejects signs, decimal points and
    // exponents: they must be plain digits.
    return fields[6].find_first_not_of("0123456789") == std::string::npos &&
           fields[7].find_first_not_of("0123456789") == std::string::npos;
}

// The arguments of one run, as vxrun options and as the node's makeResults arguments.
struct Options {
    // flags and the values after it are two spellings of one set of options, kept in step by hand.
    // The row with empty flags uses the defaults below, so they must equal the command's own
    // defaults.
    const char* name;
    const char* flags;
    float minimumBpm = 60, maximumBpm = 200, knownBpm = 0, aroundBpm = 0;
    bool beatgrid = true;
    float beatHintMs = 0;
    bool overview = true, lowMidHigh = true, key = true;
};

// The line an AnalyzerNode built here prints for the file, fed as vxrun feeds it.
std::string inProcessLine(const std::string& path, const Options& o) {
    testsupport::Audio a;
    EXPECT_TRUE(testsupport::readAudio(path, a)) << path;
    // The length is in whole seconds by integer division: 960000 frames at 48000 Hz give 20.
    AnalyzerNode node(unsigned(a.sampleRate), int(a.frames() / size_t(a.sampleRate)));
    std::vector<float> left(4096), right(4096);
    float* table[2] = {left.data(), right.data()};
    vorlax::AudioBuffer buffer(2, 4096, false, unsigned(a.sampleRate), table);
    vorlax::AudioBusList buses{vorlax::AudioBus(&buffer)};
    const size_t ch = size_t(a.channels);
    for (size_t done = 0; done < a.frames();) {
        const size_t n = std::min<size_t>(4096, a.frames() - done);
        for (size_t i = 0; i < n; ++i) {
            left[i] = a.samples[(done + i) * ch];
            // Takes the last channel: for stereo the second sample of the frame, for mono (ch is
            // 1) the same sample as the left.
            right[i] = a.samples[(done + i) * ch + ch - 1];
        }
        // The last block is usually shorter. 264600 frames make 64 full blocks and one of 2456,
        // and the count keeps old samples beyond n out of it.
        buffer.setNumberOfFrames(uint32_t(n));
        node.consume(buses);
        done += n;
    }
    return node
               .makeResults(o.minimumBpm, o.maximumBpm, o.knownBpm, o.aroundBpm, o.beatgrid, o.beatHintMs, o.overview,
                            o.lowMidHigh, o.key)
               .toString() +
           "\n";
}

class VxrunAnalyze : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TOOL("sox"); }
    // soxArgs must contain one '|': the part before it goes ahead of the output path as format
    // options, the part after it follows the path as effects. "-r 22050 -c 1|trim 0 3" runs sox -q
    // -n -r 22050 -c 1, then the path, then trim 0 3.
    std::string make(const std::string& name, const std::string& soxArgs) {
        const std::string path = dir.file(name);
        EXPECT_EQ(testsupport::run("sox -q -n " + soxArgs.substr(0, soxArgs.find('|')) + " " + path + " " +
                                   soxArgs.substr(soxArgs.find('|') + 1)),
                  0)
            << soxArgs;
        return path;
    }
    std::string analyze(const std::string& args, int* status) {
        return testsupport::capture(vxrun() + " analyze " + args, status);
    }
    // GoogleTest builds a new fixture object for each test, so this member is not shared and names
    // such as clicks.wav can be reused with other contents.
    testsupport::TempDir dir;
};

TEST_F(VxrunAnalyze, SineGivesTheLevelsOfTheAnalysisTests) {
    const std::string sine = make("sine.wav", "-r 44100 -c 2 -e floating-point -b 32|synth 10 sine 1000 vol 0.5");
    int status = -1;
    const std::string text = analyze(sine, &status);
    ASSERT_EQ(status, 0) << text;
    Line l;
    ASSERT_TRUE(parse(text, l)) << text;
    // A sine of amplitude 0.5 peaks at 20 log10(0.5) = -6.021 dB. Its mean absolute value is 0.5 x
    // 2 / pi = 0.3183, which is -9.943 dB; an RMS average would give about -9.03.
    EXPECT_NEAR(l.peakDb, -6.021, 0.01);
    EXPECT_NEAR(l.averageDb, -9.943, 0.02);
    // A steady tone has no quieter parts to leave out, so both averages must print alike.
    EXPECT_EQ(l.loudDb, l.averageDb);
    // 150 bytes for each of the 10 seconds; the overview has one byte a second and one more. The
    // 60 s track below gives 9000 and 61 in the same way.
    EXPECT_EQ(l.waveformSize, 1500);
    EXPECT_EQ(l.overviewSize, 11);

    // A mono file is fed as two equal channels: the line of the same samples in stereo.
    const std::string mono = make("mono.wav", "-r 44100 -c 1 -e floating-point -b 32|synth 10 sine 1000 vol 0.5");
    EXPECT_EQ(analyze(mono, &status), text);
    EXPECT_EQ(status, 0);
}

TEST_F(VxrunAnalyze, ClickTrackGivesItsTempoAndFirstBeat) {
    // 60 s of 100 ms clicks every 0.5 s (120 bpm), the first at 0.25 s.
    const std::string clicks =
        make("clicks.wav", "-r 44100 -c 1|synth 0.1 sine 1000 fade q 0.001 0.1 0.09 pad 0.25 0.15 repeat 119");
    int status = -1;
    const std::string text = analyze(clicks + " --block 1000", &status);
    ASSERT_EQ(status, 0) << text;
    Line l;
    ASSERT_TRUE(parse(text, l)) << text;
    EXPECT_NEAR(l.bpm, 120.0, 0.2) << text;
    const double beat = 60000.0 / 120.0;
    // The grid may start on any beat, so only the distance to the nearest beat counts. Adding ten
    // beats keeps fmod's argument positive for a start a little before 250 ms: 245 gives 4995,
    // remainder 495, and the min below turns that into 5 ms.
    const double off = std::fmod(l.beatgridMs - 250.0 + 10 * beat, beat);
    EXPECT_LT(std::min(off, beat - off), 14.0) << text;
    EXPECT_EQ(l.waveformSize, 9000);
    EXPECT_EQ(l.overviewSize, 61);
}

TEST_F(VxrunAnalyze, PassesItsOptionsAndDefaultsToTheNode) {
    const std::string clicks =
        make("clicks.wav", "-r 48000 -c 2|synth 0.02 sine 440 fade q 0.001 0.02 0.015 pad 0.1 0.38 repeat 39");
    const std::string chord = make("chord.wav", "-r 44100 -c 2|synth 6 sine 261.63 sine 329.63 sine 392 vol 0.3");
    const std::string silence = make("silence.wav", "-r 22050 -c 1|trim 0 3");
    // Rows are filled by position in the order of the Options fields, and those left out keep
    // their defaults. A field inserted in the middle of Options would shift the values of these
    // rows.
    const Options table[] = {
        {"defaults", ""},
        {"no_key", "--no-key", 60, 200, 0, 0, true, 0, true, true, false},
        {"known_bpm", "--known-bpm 128", 60, 200, 128},
        {"range_and_around", "--min-bpm 70 --max-bpm 180 --around-bpm 121", 70, 180, 0, 121},
        {"hint_no_waveforms", "--beat-hint-ms 300 --no-overview --no-low-mid-high", 60, 200, 0, 0, true, 300, false,
         false},
        {"no_beatgrid", "--no-beatgrid --block 64", 60, 200, 0, 0, false},
    };
    for (const std::string& file : {clicks, chord, silence}) {
        for (const Options& o : table) {
            int status = -1;
            const std::string text = analyze(file + " " + o.flags, &status);
            EXPECT_EQ(status, 0) << o.name;
            // Compared as text, so rounding and format must match too. The node here is fed blocks
            // of 4096 while one row passes --block 64, so the result must not depend on the block
            // size.
            EXPECT_EQ(text, inProcessLine(file, o)) << o.name << " on " << file;
            Line l;
            // Equality alone would not notice both lines losing the same field; the parse does.
            EXPECT_TRUE(parse(text, l)) << text;
        }
    }
    int status = -1;
    // Without the key the label stays and its value is empty. 900 is 6 s at 150 bytes a second.
    EXPECT_NE(analyze(chord + " --no-key", &status).find(", Dominant Chord: , Waveform Size (bytes): 900,"),
              std::string::npos);
    EXPECT_NE(analyze(silence, &status).find("Peak DB: -inf, Average DB: -inf, Average DB of loud parts: -inf, BPM: 0,"),
              std::string::npos);
    // 261.63, 329.63 and 392 Hz are the notes C, E and G, hence the chord name C.
    EXPECT_NE(analyze(chord, &status).find(", Dominant Chord: C, "), std::string::npos);
}

TEST_F(VxrunAnalyze, FailuresHaveExitCodes) {
    const std::string sine = make("sine.wav", "-r 44100 -c 2|synth 1 sine 440");
    const std::string three = make("three.wav", "-r 44100 -c 3|synth 1 sine 440");
    // Status 2 stands for arguments that cannot be used, 1 for a file that is missing or has three
    // channels, and 0 for help.
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"", 2},
        {sine + " --min-bpm", 2},
        {sine + " --min-bpm fast", 2},
        {sine + " --known-bpm nan", 2},
        {sine + " --block 10", 2},
        {sine + " --frobnicate", 2},
        {sine + " " + sine, 2},
        {dir.file("missing.wav"), 1},
        {three, 1},
        {"--help", 0},
    };
    for (const auto& c : cases) {
        // Reset for each case, so a status left by the case before cannot pass for this one.
        int status = -1;
        testsupport::capture(vxrun() + " analyze " + c.args + " 2>/dev/null", &status);
        EXPECT_EQ(status, c.status) << c.args;
    }
}

}  // namespace
