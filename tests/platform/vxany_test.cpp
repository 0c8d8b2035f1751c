// VXAny / VXAnyMap conversion rules and Result states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "vorlax/Result.h"
#include "vorlax/VXAny.h"

namespace {

using vorlax::VXAny;
using vorlax::VXAnyMap;

// Checks how a VXAny turns its held value into an asked type, and which inputs must throw instead.
// A table pairs held values with an Asked tag; convertTo and getAs turn that run-time tag into a
// template call, one on the value itself and the other through a map lookup. Both wrap the outcome
// in a VXAny again, so a single parameterized test can run each row both ways and compare with
// same. The remaining tests stand apart from the table and cover map defaults and ordering, text
// storage and the states of Result.
enum class Asked { Int8, UInt8, Int16, Int32, UInt32, Int64, UInt64, Float, Double, Bool, String, Map };

// Wrapping the outcome keeps its static type as the stored type, so a conversion that yields the
// right number in the wrong type still fails the comparison. An exception from convert passes
// straight through to the caller, which the throwing rows rely on. A new Asked enumerator needs a
// case here and in getAs.
VXAny convertTo(const VXAny& v, Asked asked) {
    switch (asked) {
        case Asked::Int8: return VXAny(v.convert<signed char>());
        case Asked::UInt8: return VXAny(v.convert<unsigned char>());
        case Asked::Int16: return VXAny(v.convert<short>());
        case Asked::Int32: return VXAny(v.convert<int>());
        case Asked::UInt32: return VXAny(v.convert<unsigned int>());
        case Asked::Int64: return VXAny(v.convert<int64_t>());
        case Asked::UInt64: return VXAny(v.convert<uint64_t>());
        case Asked::Float: return VXAny(v.convert<float>());
        case Asked::Double: return VXAny(v.convert<double>());
        case Asked::Bool: return VXAny(v.convert<bool>());
        case Asked::String: return VXAny(v.convert<std::string>());
        case Asked::Map: return VXAny(v.convert<VXAnyMap>());
    }
    // Reached only when asked holds no listed enumerator. The empty value matches nothing in same,
    // so such a row fails rather than passing unnoticed.
    return VXAny();
}

// VXAnyMap::get of the present key "k" as the asked type.
VXAny getAs(const VXAnyMap& m, Asked asked) {
    switch (asked) {
        case Asked::Int8: return VXAny(m.get<signed char>("k"));
        case Asked::UInt8: return VXAny(m.get<unsigned char>("k"));
        case Asked::Int16: return VXAny(m.get<short>("k"));
        case Asked::Int32: return VXAny(m.get<int>("k"));
        case Asked::UInt32: return VXAny(m.get<unsigned int>("k"));
        case Asked::Int64: return VXAny(m.get<int64_t>("k"));
        case Asked::UInt64: return VXAny(m.get<uint64_t>("k"));
        case Asked::Float: return VXAny(m.get<float>("k"));
        case Asked::Double: return VXAny(m.get<double>("k"));
        case Asked::Bool: return VXAny(m.get<bool>("k"));
        case Asked::String: return VXAny(m.get<std::string>("k"));
        case Asked::Map: return VXAny(m.get<VXAnyMap>("k"));
    }
    return VXAny();
}

// Same stored type and same value (NaN equals NaN, 0.0 is not -0.0 only by value).
template <typename T>
bool sameAs(const VXAny& a, const VXAny& b) {
    // tryGet gives null unless the stored type is exactly T, so an int 5 and a double 5.0 do not
    // match.
    const T* x = a.tryGet<T>();
    const T* y = b.tryGet<T>();
    if (!x || !y) return false;
    // The constexpr branch keeps std::isnan from being compiled for types such as std::string,
    // which it does not accept.
    if constexpr (std::is_floating_point_v<T>) {
        // NaN compares unequal even to itself, so the plain == below would fail the
        // nan_double_as_float row. One NaN against a number is still a mismatch.
        if (std::isnan(*x) || std::isnan(*y)) return std::isnan(*x) && std::isnan(*y);
    }
    return *x == *y;
}

// Tries the candidate types in turn; a match needs both sides to store the same one. Two empty
// values compare as not the same. Maps are compared by their key lists, order included, and not by
// the values under the keys.
bool same(const VXAny& a, const VXAny& b) {
    return sameAs<signed char>(a, b) || sameAs<unsigned char>(a, b) || sameAs<short>(a, b) || sameAs<int>(a, b) ||
           sameAs<unsigned>(a, b) || sameAs<int64_t>(a, b) || sameAs<uint64_t>(a, b) || sameAs<float>(a, b) ||
           sameAs<double>(a, b) || sameAs<bool>(a, b) || sameAs<std::string>(a, b) ||
           (a.holds<VXAnyMap>() && b.holds<VXAnyMap>() &&
            a.tryGet<VXAnyMap>()->keys() == b.tryGet<VXAnyMap>()->keys());
}

// One row of the table. The name becomes part of the test's name, so it must be unique and use
// only letters, digits and underscores. The expected value is read only when throws is false,
// which is why throwing rows leave it empty.
struct ConversionCase {
    const char* name;
    VXAny held;
    Asked asked;
    bool throws;
    VXAny expected;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const ConversionCase kCases[] = {
    {"int_as_int", VXAny(5), Asked::Int32, false, VXAny(5)},
    {"int_as_double", VXAny(5), Asked::Double, false, VXAny(5.0)},
    {"int_as_float", VXAny(-7), Asked::Float, false, VXAny(-7.0f)},
    {"negative_int_as_uint32", VXAny(-1), Asked::UInt32, true, {}},
    {"int_300_as_int8", VXAny(300), Asked::Int8, true, {}},
    {"int_127_as_int8", VXAny(127), Asked::Int8, false, VXAny((signed char)127)},
    {"int_min8_as_int8", VXAny(-128), Asked::Int8, false, VXAny((signed char)-128)},
    {"uint64_max_as_int64", VXAny(std::numeric_limits<uint64_t>::max()), Asked::Int64, true, {}},
    {"uint64_max_as_uint64", VXAny(std::numeric_limits<uint64_t>::max()), Asked::UInt64, false,
     VXAny(std::numeric_limits<uint64_t>::max())},
    {"int64_min_as_int64", VXAny(std::numeric_limits<int64_t>::min()), Asked::Int64, false,
     VXAny(std::numeric_limits<int64_t>::min())},
    {"int64_as_double_rounds", VXAny(int64_t(9007199254740993)), Asked::Double, false, VXAny(9007199254740992.0)},
    {"uint8_as_int16", VXAny((unsigned char)255), Asked::Int16, false, VXAny((short)255)},
    {"int16_negative_as_uint8", VXAny((short)-1), Asked::UInt8, true, {}},
    {"uint8_200_as_int8", VXAny((unsigned char)200), Asked::Int8, true, {}},
    {"long_as_float", VXAny(5L), Asked::Float, false, VXAny(5.0f)},
    {"double_truncates_toward_zero", VXAny(2.9), Asked::Int32, false, VXAny(2)},
    {"negative_double_truncates_toward_zero", VXAny(-2.9), Asked::Int32, false, VXAny(-2)},
    {"nan_as_int", VXAny(kNaN), Asked::Int32, true, {}},
    {"inf_as_int", VXAny(kInf), Asked::Int32, true, {}},
    {"minus_inf_as_int64", VXAny(-kInf), Asked::Int64, true, {}},
    {"nan_float_as_uint64", VXAny(std::numeric_limits<float>::quiet_NaN()), Asked::UInt64, true, {}},
    {"double_int_max_as_int", VXAny(2147483647.0), Asked::Int32, false, VXAny(2147483647)},
    {"double_int_max_plus_one_as_int", VXAny(2147483648.0), Asked::Int32, true, {}},
    {"double_int_min_as_int", VXAny(-2147483648.0), Asked::Int32, false, VXAny(int(-2147483648LL))},
    {"double_below_int_min_as_int", VXAny(-2147483649.0), Asked::Int32, true, {}},
    {"double_just_below_int_max_plus_one", VXAny(2147483647.75), Asked::Int32, false, VXAny(2147483647)},
    {"minus_half_as_uint32_truncates_to_zero", VXAny(-0.5), Asked::UInt32, false, VXAny(0u)},
    {"minus_one_as_uint32", VXAny(-1.0), Asked::UInt32, true, {}},
    {"two_pow_63_as_int64", VXAny(9223372036854775808.0), Asked::Int64, true, {}},
    {"below_two_pow_63_as_int64", VXAny(9223372036854774784.0), Asked::Int64, false,
     VXAny(int64_t(9223372036854774784LL))},
    {"two_pow_64_as_uint64", VXAny(18446744073709551616.0), Asked::UInt64, true, {}},
    {"float_3e9_as_int", VXAny(3e9f), Asked::Int32, true, {}},
    {"float_3e9_as_int64", VXAny(3e9f), Asked::Int64, false, VXAny(int64_t(3000000000LL))},
    {"huge_double_as_float", VXAny(1e300), Asked::Float, true, {}},
    {"negative_huge_double_as_float", VXAny(-1e39), Asked::Float, true, {}},
    {"float_max_double_as_float", VXAny(double(std::numeric_limits<float>::max())), Asked::Float, false,
     VXAny(std::numeric_limits<float>::max())},
    {"nan_double_as_float", VXAny(kNaN), Asked::Float, false, VXAny(std::numeric_limits<float>::quiet_NaN())},
    {"inf_double_as_float", VXAny(kInf), Asked::Float, false, VXAny(std::numeric_limits<float>::infinity())},
    {"double_as_float_rounds", VXAny(0.1), Asked::Float, false, VXAny(0.1f)},
    {"float_as_double_exact", VXAny(0.1f), Asked::Double, false, VXAny(double(0.1f))},
    {"bool_as_bool", VXAny(true), Asked::Bool, false, VXAny(true)},
    {"bool_as_int", VXAny(true), Asked::Int32, true, {}},
    {"int_as_bool", VXAny(1), Asked::Bool, true, {}},
    {"char_is_not_a_number", VXAny('a'), Asked::Int32, true, {}},
    {"text_as_float", VXAny("0.5"), Asked::Float, true, {}},
    {"text_as_string", VXAny("0.5"), Asked::String, false, VXAny(std::string("0.5"))},
    {"number_as_string", VXAny(5), Asked::String, true, {}},
    {"empty_as_int", VXAny(), Asked::Int32, true, {}},
    {"empty_as_string", VXAny(), Asked::String, true, {}},
    {"map_as_map", VXAny(VXAnyMap{{"a", VXAny(1)}}), Asked::Map, false, VXAny(VXAnyMap{{"a", VXAny(1)}})},
    {"map_as_int", VXAny(VXAnyMap{}), Asked::Int32, true, {}},
    {"int_as_map", VXAny(3), Asked::Map, true, {}},
};

// GoogleTest finds this through the namespace of ConversionCase and uses it to print a parameter;
// otherwise it would fall back to dumping the struct's bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class VXAnyConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(VXAnyConversion, FollowsTheRule) {
    const ConversionCase& c = GetParam();
    if (c.throws) {
        EXPECT_THROW(convertTo(c.held, c.asked), std::bad_any_cast);
        // VXAnyMap::get applies the same rule to a present key.
        VXAnyMap m{{"k", c.held}};
        // The key is present, so this throw comes from the conversion and not from a failed
        // lookup.
        EXPECT_THROW(getAs(m, c.asked), vorlax::VXAnyCastError);
    } else {
        // Kept in a variable so that the failure message can name the stored type, which tells a
        // wrong type from a wrong value.
        VXAny got = convertTo(c.held, c.asked);
        EXPECT_TRUE(same(got, c.expected)) << "got a " << got.typeName() << ", expected a " << c.expected.typeName();
        VXAnyMap m{{"k", c.held}};
        EXPECT_TRUE(same(getAs(m, c.asked), c.expected));
    }
}

// The lambda names each instance after its row, for example
// Table/VXAnyConversion.FollowsTheRule/int_as_int, so one row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Table, VXAnyConversion, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConversionCase>& i) { return std::string(i.param.name); });

TEST(VXAnyMap, GetAnswersDefaultForMissingKeyAndConvertsPresentOnes) {
    VXAnyMap m;
    // The key "nothing" is present although its value is empty, which sets it apart from "missing"
    // in the checks below.
    m.set("bpm", 120).set("path", "a.wav").set("nothing", VXAny());
    EXPECT_EQ(m.get<float>("missing", 0.25f), 0.25f);
    EXPECT_EQ(m.get<std::string>("missing", "x"), "x");
    EXPECT_EQ(m.get("missing", ""), "");
    EXPECT_EQ(m.get<float>("bpm", 0.0f), 120.0f);
    EXPECT_EQ(m.get<double>("bpm"), 120.0);
    EXPECT_EQ(m.get("path", ""), "a.wav");
    // The default stands in for a missing key only. A present value that cannot convert throws, so
    // a wrongly typed setting is not hidden behind the default.
    EXPECT_THROW(m.get<float>("path", 1.0f), std::bad_any_cast);
    EXPECT_THROW(m.get<int>("nothing", 1), std::bad_any_cast);
    EXPECT_THROW(m.get<bool>("bpm", false), std::bad_any_cast);
}

TEST(VXAnyMap, AtThrowsOutOfRangeAndKeepsInsertionOrder) {
    VXAnyMap m;
    m.set("z", 1).set("a", 2).set("m", 3);
    m.set("z", 4);  // replacing keeps the place
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(m.at("z").convert<int>(), 4);
    EXPECT_TRUE(m.hasKey("a"));
    EXPECT_FALSE(m.hasKey(""));
    EXPECT_THROW(m.at("nope"), std::out_of_range);
    // erase reports whether it removed something, so repeating it on the same key gives false.
    EXPECT_TRUE(m.erase("a"));
    EXPECT_FALSE(m.erase("a"));
    // Setting "z" twice left three entries, and erasing "a" leaves two.
    EXPECT_EQ(m.size(), 2u);
}

TEST(VXAny, TextIsStoredAsString) {
    EXPECT_TRUE(VXAny("abc").holds<std::string>());
    EXPECT_TRUE(VXAny(std::string_view("abc")).holds<std::string>());
    // A null pointer must be stored as text: a truly empty VXAny throws when asked for a string,
    // as the empty_as_string row shows.
    const char* nullText = nullptr;
    EXPECT_EQ(VXAny(nullText).convert<std::string>(), "");
}

TEST(Result, StatesAndTexts) {
    using vorlax::Result;
    Result<vorlax::VXAny> ok = Result<vorlax::VXAny>::success(VXAny(3));
    EXPECT_TRUE(ok.hasValue());
    EXPECT_EQ(ok.value().convert<int>(), 3);

    Result<vorlax::VXAny> err = Result<vorlax::VXAny>::failure("bad");
    EXPECT_TRUE(err.hasError());
    EXPECT_FALSE(err.hasValue());
    EXPECT_EQ(err.error().message, "bad");
    EXPECT_THROW(err.value(), std::runtime_error);

    // The third state, neither value nor error; reading its value throws just as it does for a
    // failure.
    Result<vorlax::VXAny> none = Result<vorlax::VXAny>::valueless();
    EXPECT_TRUE(none.isValueless());
    EXPECT_FALSE(none.hasError());
    // Caught by hand because EXPECT_THROW checks only the exception's type, and here the exact
    // text matters too.
    try {
        none.value();
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Result does not contain a value, operation failed.");
    }

    Result<vorlax::VXAny> defaulted;  // a variant's first alternative: an empty VXAny
    EXPECT_TRUE(defaulted.hasValue());
    EXPECT_TRUE(defaulted.value().empty());

    // A moved-from std::variant keeps its alternative, so without extra handling the source would
    // still report a value after the move.
    Result<vorlax::VXAny> moved = std::move(ok);
    EXPECT_TRUE(moved.hasValue());
    EXPECT_TRUE(ok.isValueless());  // NOLINT: a moved-from result is valueless

    // With no value to carry, a default-constructed Result<void> counts as success.
    Result<void> done;
    EXPECT_TRUE(done.isSuccess());
    Result<void> failed = Result<void>::failure("no");
    EXPECT_EQ(failed.errorMessage(), "no");
    EXPECT_TRUE(Result<void>::valueless().isValueless());
}

}  // namespace
