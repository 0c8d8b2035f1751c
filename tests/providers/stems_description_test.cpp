// The stems description read by the PCM providers, on texts written by Python's json module
// (stems_cases.py: compact, indented, ASCII-escaped and raw UTF-8 layouts, keys in other cases,
// too few or too many entries, long names, mastering settings of every kind), against what the
// script derives from json.loads of the same text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "TestSupport.h"
#include "player/playerthreads.h"

using namespace Orvane;

namespace {

using casenames::PrintTo;

// Turns two hex digits at a time into one byte, so "4142" gives "AB". An odd last digit is
// dropped, and std::stoi throws on a pair that does not start with a hex digit. Hex lets a name
// holding any byte, even a line break, stay on one line of the .expect file.
std::string fromHex(const std::string& hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

// Constructing it runs the script, which is given the temporary directory and prints one case name
// per line; each name then leads to a .json and an .expect file read through dir.
struct StemsCases {
    testsupport::TempDir dir;
    std::vector<std::string> names;
    StemsCases() {
        std::istringstream list(testsupport::capture(testsupport::python() + " " + testsupport::sourceDir() +
                                                     "/tests/providers/stems_cases.py " + dir.path()));
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) names.push_back(line);
    }
};

TEST(StemsDescription, ReadsWhatPythonsJsonWrote) {
    StemsCases cases;
    // Without this count, a script that printed nothing would leave the loop empty and the test
    // passing.
    ASSERT_EQ(cases.names.size(), 17u);
    for (const std::string& name : cases.names) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = testsupport::readFile(cases.dir.file(name + ".json"));
        std::string text(bytes.begin(), bytes.end());
        std::ifstream expectFile(cases.dir.file(name + ".expect"));
        std::vector<std::string> e;
        for (std::string line; std::getline(expectFile, line);) e.push_back(line);
        // One flag, 4 names, 4 colours, the compressor flag and its 8 values, the limiter flag and
        // its 3 values: 1 + 4 + 4 + 1 + 8 + 1 + 3 = 22. A shorter file must stop here, as the
        // indexes below reach e[21].
        ASSERT_EQ(e.size(), 22u);

        readThreadOpenOutput out;
        out.clear();
        const bool stems = readStemsDescription(text.c_str(), &out);
        EXPECT_EQ(stems, e[0] == "1");
        EXPECT_EQ(out.isStems, stems);
        for (int i = 0; i < 4; i++) {
            // A lone "-" marks an empty string.
            EXPECT_EQ(std::string(out.stemNames[i]), e[1 + i] == "-" ? "" : fromHex(e[1 + i])) << "name " << i;
            EXPECT_EQ(std::string(out.stemColors[i]), e[5 + i] == "-" ? "" : fromHex(e[5 + i])) << "colour " << i;
        }
        EXPECT_EQ(out.compressorEnabled, e[9] == "1");
        const float compressor[8] = {out.threshold, out.input_gain, out.output_gain, out.dry_wet,
                                     out.ratio,     out.attack,     out.release,     out.hp_cutoff};
        for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(compressor[i], std::stof(e[10 + i])) << "compressor value " << i;
        EXPECT_EQ(out.limiterEnabled, e[18] == "1");
        const float limiter[3] = {out.limiterRelease, out.limiterThreshold, out.limiterCeiling};
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(limiter[i], std::stof(e[19 + i])) << "limiter value " << i;
    }
}

TEST(StemsDescription, TextsThatAreNotADescriptionChangeNothing) {
    const char* texts[] = {nullptr, "", "not json", "[1, 2, 3, 4]", "{\"stems\": [1, 2, 3, 4"};
    for (const char* text : texts) {
        readThreadOpenOutput out;
        out.clear();
        readThreadOpenOutput before = out;
        EXPECT_FALSE(readStemsDescription(text, &out)) << (text ? text : "null");
        // Comparing the whole object also catches a field filled in before parsing failed, as
        // could happen with the last text, whose array is never closed.
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << (text ? text : "null");
    }
}

}  // namespace
