// The JSON reader and writer: the documented edge cases, Python's json module as the reference on
// generated documents (read, then printed and read again), and hostile inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CaseNames.h"
#include "TestSupport.h"
#include "net/OrvaneJSON.h"

using Orvane::json;

namespace {

using casenames::PrintTo;

// Checks the JSON reader, printer and tree editing against tables of expected results, against
// Python and with extreme input. Tree owns a parsed root and releases the whole tree through it,
// while tests that build or edit trees call dealloc themselves. Text from print is a separate
// allocation that goes to std::free. dump writes a tree without using the library's printer, so
// Python can judge the reader apart from the printer.
struct Tree {
    json* root;
    explicit Tree(const char* text, bool strict = false) : root(json::parse(text, nullptr, strict)) {}
    // The root is null when the reader refused the text.
    ~Tree() {
        if (root) root->dealloc();
    }
};

std::string printed(json* item, bool formatted) {
    char* text = item->print(formatted);
    // The marker keeps a null return from print apart from the JSON text null.
    std::string s = text ? text : "<null>";
    std::free(text);
    return s;
}

// Strict JSON of a tree for Python: doubles with 17 digits and always a point or an exponent.
void dump(const json* item, std::string& out) {
    char number[64];
    auto quote = [&](const char* s) {
        out += '"';
        // The bytes must be unsigned: as negative chars, UTF-8 bytes from 0x80 up would pass the
        // test for less than 0x20 and be escaped one by one.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
            if (*p == '"' || *p == '\\') {
                out += '\\';
                out += char(*p);
            } else if (*p < 0x20) {
                std::snprintf(number, sizeof number, "\\u%04x", *p);
                out += number;
            } else {
                out += char(*p);
            }
        }
        out += '"';
    };
    switch (item->type) {
    case Orvane::jtypeNull: out += "null"; break;
    case Orvane::jtypeBool: out += item->value.i ? "true" : "false"; break;
    case Orvane::jtypeInt: out += std::to_string(item->value.i); break;
    case Orvane::jtypeDouble:
        std::snprintf(number, sizeof number, "%.17g", item->value.d);
        out += number;
        // %.17g writes 2.0 as "2", which Python would read as an integer, so it becomes "2.0". The
        // n in the set keeps nan and inf from getting the suffix.
        if (!std::strpbrk(number, ".eEn")) out += ".0";
        break;
    case Orvane::jtypeString: quote(item->value.string ? item->value.string : ""); break;
    case Orvane::jtypeArray:
    case Orvane::jtypeObject: {
        bool object = item->type == Orvane::jtypeObject;
        out += object ? '{' : '[';
        // Children form a list linked by next, and each level of nesting costs one recursive call.
        // The trees passed in come from the reader, which limits their depth.
        for (const json* c = item->child; c; c = c->next) {
            if (object) {
                quote(c->key ? c->key : "");
                out += ':';
            }
            dump(c, out);
            if (c->next) out += ',';
        }
        out += object ? '}' : ']';
        break;
    }
    }
}

// The type decides which expected value counts: integer for jtypeInt, real for jtypeDouble. The
// other one is left at 0.
struct NumberCase {
    const char* name;
    const char* text;
    Orvane::jtype type;
    long long integer;
    double real;
};

// The value, not the spelling, decides the type: "1.0" and "1.5e1" are integers, "1e-1" is a
// double. Very long integers saturate, but 25 digits wrap: 10^24 less 54210 times 2^64 leaves
// 2003764205206896640. 10^64 contains the factor 2^64, which is why "1e64" gives 0.
const NumberCase kNumbers[] = {
    {"one", "1", Orvane::jtypeInt, 1, 0},
    {"onePointZero", "1.0", Orvane::jtypeInt, 1, 0},
    {"onePointZeros", "1.000", Orvane::jtypeInt, 1, 0},
    {"exponentInteger", "1e3", Orvane::jtypeInt, 1000, 0},
    {"fractionTimesExponent", "1.5e1", Orvane::jtypeInt, 15, 0},
    {"oneAndAHalf", "1.5", Orvane::jtypeDouble, 0, 1.5},
    {"half", "0.5", Orvane::jtypeDouble, 0, 0.5},
    {"tenth", "1e-1", Orvane::jtypeDouble, 0, 0.1},
    {"negativeZero", "-0", Orvane::jtypeInt, 0, 0},
    {"minusAlone", "-", Orvane::jtypeInt, 0, 0},
    {"pointWithoutDigits", "7.", Orvane::jtypeInt, 7, 0},
    {"beyondSeventeenPlaces", "1e-20", Orvane::jtypeDouble, 0, 0.0},
    {"fiftyDigits", "12345678901234567890123456789012345678901234567890", Orvane::jtypeInt, INT64_MAX, 0},
    {"fiftyDigitsNegative", "-12345678901234567890123456789012345678901234567890", Orvane::jtypeInt, INT64_MIN, 0},
    {"fiftyDigitsFraction", "1234567890123456789012345678901234567890.1234567890", Orvane::jtypeDouble, 0,
     1.7976931348623157e308},
    // 10^24 modulo 2^64, as a signed value.
    {"twentyFiveDigitsWrap", "1000000000000000000000000", Orvane::jtypeInt, 2003764205206896640LL, 0},
    {"int64Max", "9223372036854775807", Orvane::jtypeInt, INT64_MAX, 0},
    {"int64Min", "-9223372036854775808", Orvane::jtypeInt, INT64_MIN, 0},
    {"leadingZeroStops", "01", Orvane::jtypeInt, 0, 0},
    // Huge exponents saturate: at 64 and beyond the integer product is 0 modulo 2^64.
    {"hugeExponent", "1e99999999999999999999", Orvane::jtypeInt, 0, 0},
    {"exponent64", "1e64", Orvane::jtypeInt, 0, 0},
    {"hugeNegativeExponent", "1e-99999999999999999999", Orvane::jtypeDouble, 0, 0.0},
    {"exponentSignAtEnd", "2e", Orvane::jtypeInt, 2, 0},
};

class JsonNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumbers, ReadAsDocumented) {
    const NumberCase& c = GetParam();
    // Loose parsing is needed here: "01" ends after its 0 and leaves the 1 unread, which strict
    // mode would refuse as trailing text.
    Tree t(c.text);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.root->type, c.type);
    // The comparison of doubles allows a few units in the last place, so 1e-1 need not be the
    // exact nearest value.
    if (c.type == Orvane::jtypeInt) EXPECT_EQ(t.root->value.i, c.integer);
    else EXPECT_DOUBLE_EQ(t.root->value.d, c.real);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonNumbers, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

struct StringCase {
    const char* name;
    const char* text;
    const char* decoded;
};

const StringCase kStrings[] = {
    {"latinSmallEAcute", "\"\\u00e9\"", "\xC3\xA9"},
    {"upperCaseHex", "\"\\u00E9\"", "\xC3\xA9"},
    {"surrogatePair", "\"\\ud83c\\udfb5\"", "\xF0\x9F\x8E\xB5"},
    {"loneLowSurrogate", "\"a\\udc00b\"", "ab"},
    {"highWithoutLow", "\"a\\ud800b\"", "ab"},
    {"escapeOfZero", "\"a\\u0000b\"", "ab"},
    {"badHexDigit", "\"a\\u00g1b\"", "ab"},
    {"otherEscape", "\"\\q\\/\"", "q/"},
    {"unterminated", "\"abc", "abc"},
    {"finalBackslash", "\"abc\\", "abc"},
    {"shortUnicodeAtEnd", "\"ab\\u12", "ab"},
    // The skipped escape takes the closing quote with it; the string ends at the next one.
    {"badHexSwallowsQuote", "\"a\\u12\"bc\"", "ac"},
};

class JsonStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStrings, Decoded) {
    Tree t(GetParam().text);
    ASSERT_NE(t.root, nullptr);
    // The type must be settled before value.string is read.
    ASSERT_EQ(t.root->type, Orvane::jtypeString);
    EXPECT_STREQ(t.root->value.string, GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonStrings, ::testing::ValuesIn(kStrings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Json, KeysFoldCaseAndTheFirstWins) {
    Tree t("{\"A\": 1, \"a\": 2, \"b\": \"x\", \"c\": true}");
    ASSERT_NE(t.root, nullptr);
    // Four members go in and three stay: "a" equals "A" without regard to case and is dropped.
    EXPECT_EQ(t.root->getArraySize(), 3);
    ASSERT_NE(t.root->atKey("a"), nullptr);
    EXPECT_EQ(t.root->atKey("a")->value.i, 1);
    // The std::string on the right makes this a comparison of text rather than of pointers.
    EXPECT_EQ(t.root->stringAtKey("B")->value.string, std::string("x"));
    // The key exists but holds a string, and the typed lookup returns null for a value of another
    // type.
    EXPECT_EQ(t.root->boolAtKey("b"), nullptr);
    EXPECT_EQ(t.root->boolAtKey("C")->value.i, 1);
    EXPECT_EQ(t.root->atKey("missing"), nullptr);
}

TEST(Json, PrintsCompactAndFormattedLayouts) {
    Tree t("{\"a\":1,\"b\":[true,null]}");
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(printed(t.root, false), "{\"a\":1,\"b\":[true,null]}");
    // An array of plain values stays on one line, while object members get a line and a tab each.
    EXPECT_EQ(printed(t.root, true), "{\n\t\"a\": 1,\n\t\"b\": [ true, null ]\n}");
    Tree nested("[1,[2],{}]");
    // Once an array holds a container its items go on separate lines; nested containers are
    // indented, and the number 1 is not.
    EXPECT_EQ(printed(nested.root, true), "[\n1,\n\t[ 2 ],\n\t{}\n]");
}

TEST(Json, PrintsNumbersAndStrings) {
    const struct {
        double value;
        const char* text;
    } doubles[] = {{0.0, "0.000000e+00"}, {2.5, "2.500000"}, {2e10, "2.000000e+10"},
                   {__builtin_nan(""), "null"}, {__builtin_inf(), "null"}, {-__builtin_inf(), "null"}};
    for (const auto& d : doubles) {
        json* item = json::createDouble(d.value);
        EXPECT_EQ(printed(item, false), d.text) << d.value;
        item->dealloc();
    }
    // The first 0xE9 is not valid UTF-8 and is printed as the two bytes of U+00E9; the sequence
    // that is already valid passes unchanged.
    json* s = json::createString("\xE9|\x01|\xC3\xA9|\"\\\t");
    EXPECT_EQ(printed(s, false), "\"\xC3\xA9|\\u0001|\xC3\xA9|\\\"\\\\\\t\"");
    s->dealloc();
    json* empty = json::createString(nullptr);
    EXPECT_EQ(printed(empty, false), "null");
    empty->dealloc();
}

TEST(Json, StrictParsingRejectsTrailingText) {
    const char* text = "[1] x";
    const char* end = nullptr;
    json* loose = json::parse(text, &end, false);
    ASSERT_NE(loose, nullptr);
    // The end pointer stands just behind the closing bracket, three characters in.
    EXPECT_EQ(end, text + 3);
    loose->dealloc();
    EXPECT_EQ(json::parse(text, nullptr, true), nullptr);
    // Strict mode still takes white space around the value, and the end pointer then reaches the
    // terminating zero.
    json* strict = json::parse(" [1] \n", &end, true);
    ASSERT_NE(strict, nullptr);
    EXPECT_EQ(*end, 0);
    strict->dealloc();
    // Loose mode forgives only what follows a complete value; errors inside it, or no value at
    // all, still fail.
    for (const char* bad : {"[1 2]", "{\"a\" 1}", "{1:2}", "[1,", "x", "", "{\"a\":}"})
        EXPECT_EQ(json::parse(bad, nullptr, false), nullptr) << bad;
}

TEST(Json, MinifyKeepsStringsAndDropsComments) {
    // Minify works in place, so the text must be a writable array. The escaped quote does not end
    // its string, and the space after it survives.
    char text[] = " { \"a b\" : /* c */ 1 , // line\n \"\\\" x\": [ 2 ] /*/ }";
    json::minify(text);
    EXPECT_STREQ(text, "{\"a b\":1,\"\\\" x\":[2]}");  // "/*/" is a whole comment
}

TEST(Json, BuildEditAndDuplicate) {
    json* root = json::createObject();
    int ints[] = {1, 2, 3};
    root->addToObject("ints", json::createIntArray(ints, 3));
    root->addToObject("name", json::createString("x"));
    json* shared = json::createString("borrowed");
    root->addReferenceToObject("ref", shared);
    EXPECT_EQ(printed(root, false), "{\"ints\":[1,2,3],\"name\":\"x\",\"ref\":\"borrowed\"}");
    // Index 1 is replaced first, giving [1,false,3]; deleting index 0 then leaves [false,3].
    root->atKey("ints")->replaceInArray(1, json::createBool(false));
    root->atKey("ints")->deleteFromArray(0);
    // The old entry is found without regard to case, and the new one takes the spelling given
    // here.
    root->replaceInObject("NAME", json::createNull());
    // The copy is printed after both root and shared are released, so it must hold its own text,
    // even for the reference.
    json* copy = root->duplicate(true);
    root->dealloc();
    shared->dealloc();  // the reference did not own the text
    EXPECT_EQ(printed(copy, false), "{\"ints\":[false,3],\"NAME\":null,\"ref\":\"borrowed\"}");
    // Detaching passes the item to the caller, who must release it, and clears its link to the
    // former siblings.
    json* detached = copy->detachFromObject("ref");
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->next, nullptr);
    detached->dealloc();
    EXPECT_EQ(copy->atKeyRecursive("ints", nullptr)->getArraySize(), 2);
    EXPECT_EQ(copy->arrayAtKeyRecursive("ints", nullptr), copy->atKey("ints"));
    EXPECT_EQ(copy->objectAtKeyRecursive("ints", nullptr), nullptr);
    copy->dealloc();
}

// Deep nesting fails cleanly instead of exhausting the stack; huge exponents end at once.
TEST(Json, HostileInputs) {
    for (const std::string& open : {std::string("["), std::string("{\"k\":")}) {
        std::string deep;
        for (int i = 0; i < 200000; i++) deep += open;
        EXPECT_EQ(json::parse(deep.c_str(), nullptr, false), nullptr);
    }
    // Exactly jsonMaxDepth levels are still accepted, so the limit itself is inside the range.
    std::string atLimit(Orvane::jsonMaxDepth, '[');
    atLimit += std::string(Orvane::jsonMaxDepth, ']');
    Tree ok(atLimit.c_str(), true);
    EXPECT_NE(ok.root, nullptr);

    // A tree built deeper than the reader allows: print refuses it, release has no limit.
    json* root = json::createArray();
    // The loop walks down with a second pointer, because root is needed for the release.
    json* at = root;
    for (int i = 0; i < 100000; i++) {
        json* inner = json::createArray();
        at->addToArray(inner);
        at = inner;
    }
    EXPECT_EQ(root->print(false), nullptr);
    EXPECT_EQ(root->duplicate(true), nullptr);
    root->dealloc();

    // 2000 numbers with huge exponents must be read within a second, which work proportional to
    // the exponent would not manage. The final 0 follows the last comma, as strict syntax needs a
    // value there.
    auto start = std::chrono::steady_clock::now();
    std::string exponents = "[";
    for (int i = 0; i < 1000; i++) exponents += "1e999999999999999999999999,-1.5e-99999999999999999,";
    exponents += "0]";
    Tree t(exponents.c_str(), true);
    EXPECT_NE(t.root, nullptr);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

// Python's json module writes the documents and reads back what our reader built, then what our
// printer wrote (both layouts), read again by our reader.
TEST(Json, AgreesWithPythonOnGeneratedDocuments) {
    testsupport::TempDir dir;
    const std::string script = testsupport::sourceDir() + "/tests/net/json_reference.py";
    ASSERT_EQ(testsupport::run(testsupport::python() + " " + script + " gen " + dir.path() + " 400 7"), 0);
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string path = entry.path().string();
        std::vector<uint8_t> bytes = testsupport::readFile(path);
        std::string text(bytes.begin(), bytes.end());
        json* root = json::parse(text.c_str(), nullptr, true);
        ASSERT_NE(root, nullptr) << path;
        std::string out;
        dump(root, out);
        ASSERT_TRUE(testsupport::writeFile(path + ".read", out.data(), out.size()));
        for (bool formatted : {false, true}) {
            char* again = root->print(formatted);
            ASSERT_NE(again, nullptr);
            json* reread = json::parse(again, nullptr, true);
            // The text is freed before the new tree is dumped, so the tree must not point into it.
            std::free(again);
            ASSERT_NE(reread, nullptr) << path;
            out.clear();
            dump(reread, out);
            reread->dealloc();
            const std::string name = path + (formatted ? ".formatted" : ".compact");
            ASSERT_TRUE(testsupport::writeFile(name, out.data(), out.size()));
        }
        root->dealloc();
        documents++;
    }
    EXPECT_GT(documents, 400);
    const std::string check = testsupport::python() + " " + script + " check " + dir.path();
    EXPECT_EQ(testsupport::run(check + " .read 1e-15"), 0);
    // The printed layouts use another mode than the 1e-15 tolerance: the printer gives six
    // decimals, so a double may lose digits on the way.
    EXPECT_EQ(testsupport::run(check + " .compact print"), 0);
    EXPECT_EQ(testsupport::run(check + " .formatted print"), 0);
}

}  // namespace
