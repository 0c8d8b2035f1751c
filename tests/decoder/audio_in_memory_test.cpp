// Addresses of memory sources: "memory://" paths name a chain by an unsigned integer in
// automatic base, checked against strtoull's reading of the same digits.
#include "decoder/OrvaneAudioInMemory.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>

namespace {

using Orvane::AudioInMemory;

struct ParseCase {
    const char* name;
    const char* path;
    // Zero stands both for a parsed 0 and for refused text, so the "Zero" row cannot tell the two
    // apart.
    uintptr_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The "LargestValue" row needs a 64-bit uintptr_t.
const ParseCase kParseCases[] = {
    {"Decimal", "memory://audiofile.4096", 4096},
    {"Hex", "memory://audiofile.0x7fA0", 0x7fa0},
    {"Octal", "memory://audiofile.0755", 0755},
    {"PrefixWithoutCase", "MEMORY://AudioFile.12", 12},
    {"TrailingTextStops", "memory://audiofile.12abc", 12},
    {"Zero", "memory://audiofile.0", 0},
    {"Nothing", "memory://audiofile.", 0},
    {"Minus", "memory://audiofile.-1", 0},
    {"Plus", "memory://audiofile.+12", 0},
    {"SpaceThenNumber", "memory://audiofile. 12", 0},
    {"SpaceThenMinus", "memory://audiofile. -1", 0},
    {"TabThenHex", "memory://audiofile.\t0x10", 0},
    {"HexWithoutDigits", "memory://audiofile.0x", 0},
    {"Overflow", "memory://audiofile.999999999999999999999999", 0},
    {"LargestValue", "memory://audiofile.0xffffffffffffffff", UINTPTR_MAX},
    {"OtherPrefix", "memory://raw_pcm_16.12", 0},
};

class ParseAddress : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAddress, ReadsAnUnsignedIntegerInAutomaticBase) {
    const ParseCase& c = GetParam();
    const uintptr_t v = AudioInMemory::parseAddress(c.path, "memory://audiofile.");
    EXPECT_EQ(v, c.expected);
    // Zero results skip the cross-check because strtoull is laxer: it reads "+12" and " 12" as 12,
    // and "-1" as its largest value.
    if (v) {
        EXPECT_EQ(v, uintptr_t(std::strtoull(c.path + 19, nullptr, 0)));
    }
}

// Row names become test name suffixes, so they must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ParseAddress, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

}  // namespace
