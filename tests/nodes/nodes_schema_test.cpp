// Schemas of the effect node types as the host sees them: the records of every property (as maps:
// keys within a record have no order), the JSON that vxrun prints, creation by full type name.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "tests/nodes/NodeTestHost.h"
#include "tests/nodes/SchemaRows.h"
#include "CaseNames.h"

namespace nodetest {
namespace {

using casenames::PrintTo;

std::vector<const SchemaRow*> rowsOf(const std::string& type) {
    std::vector<const SchemaRow*> rows;
    for (const SchemaRow& r : kSchemaRows)
        if (type == r.type) rows.push_back(&r);
    return rows;
}

const NodeTypeInfo* typeInfo(const std::string& type) {
    static const std::vector<NodeTypeInfo> all = factory()->getNodeTypes();
    for (const NodeTypeInfo& t : all)
        if (t.typeName == type) return &t;
    return nullptr;
}

// A value of the row's type word.
VXAny typed(const SchemaRow& row, double v) {
    if (std::string(row.word) == "boolean") return VXAny(v != 0);
    if (std::string(row.word) == "int") return VXAny(int(v));
    return VXAny(float(v));
}

// Same type and value (floats bit for bit).
::testing::AssertionResult sameValue(const VXAny& actual, const VXAny& expected) {
    if (actual.type() != expected.type())
        return ::testing::AssertionFailure() << "holds " << actual.typeName() << ", expected " << expected.typeName();
    if (const float* f = expected.tryGet<float>()) {
        if (std::bit_cast<uint32_t>(*actual.tryGet<float>()) == std::bit_cast<uint32_t>(*f))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << *actual.tryGet<float>() << " != " << *f;
    }
    if (const int* i = expected.tryGet<int>())
        return *actual.tryGet<int>() == *i ? ::testing::AssertionSuccess()
                                            : ::testing::AssertionFailure() << *actual.tryGet<int>() << " != " << *i;
    if (const bool* b = expected.tryGet<bool>())
        return *actual.tryGet<bool>() == *b ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "bool";
    if (const std::string* s = expected.tryGet<std::string>())
        return *actual.tryGet<std::string>() == *s ? ::testing::AssertionSuccess()
                                                     : ::testing::AssertionFailure()
                                                           << "'" << *actual.tryGet<std::string>() << "' != '" << *s
                                                           << "'";
    return ::testing::AssertionFailure() << "unexpected type";
}

std::map<std::string, VXAny> expectedRecord(const SchemaRow& row) {
    std::map<std::string, VXAny> m{{"type", VXAny(std::string(row.word))},
                                   {"readOnly", VXAny(false)},
                                   {"description", VXAny(std::string(row.description))},
                                   {"default", typed(row, row.def)}};
    if (row.min) m["min"] = typed(row, *row.min);
    if (row.max) m["max"] = typed(row, *row.max);
    return m;
}

void expectRecord(const VXAnyMap& record, const SchemaRow& row) {
    const std::map<std::string, VXAny> expected = expectedRecord(row);
    std::set<std::string> keys;
    for (const auto& [k, v] : record) keys.insert(k);
    std::set<std::string> expectedKeys;
    for (const auto& [k, v] : expected) expectedKeys.insert(k);
    EXPECT_EQ(keys, expectedKeys);
    for (const auto& [k, v] : expected)
        if (const VXAny* a = record.find(k)) {
            EXPECT_TRUE(sameValue(*a, v)) << k;
        }
}

class SchemaRowTest : public ::testing::TestWithParam<SchemaRow> {};

TEST_P(SchemaRowTest, RecordInTheSchemaAndAsRegisteredByTheNode) {
    const SchemaRow& row = GetParam();
    const NodeTypeInfo* info = typeInfo(row.type);
    ASSERT_NE(info, nullptr) << row.type;
    const VXAnyMap record = info->getProperty(row.name);
    expectRecord(record, row);

    TestNode node = createNode(row.type);
    Result<VXAny> registered = node.node->getPropertyRecord(row.name);
    ASSERT_TRUE(registered.hasValue());
    expectRecord(registered.value().convert<VXAnyMap>(), row);
    EXPECT_FALSE(node.node->isPropertyReadOnly(row.name));
}

INSTANTIATE_TEST_SUITE_P(AllRows, SchemaRowTest, ::testing::ValuesIn(kSchemaRows),
                         [](const ::testing::TestParamInfo<SchemaRow>& p) {
                             std::string n = std::string(p.param.type) + "_" + p.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

class NodeTypeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(NodeTypeTest, HeaderAndRegisteredPropertiesInOrder) {
    const std::string type = GetParam();
    const NodeTypeInfo* info = typeInfo(type);
    ASSERT_NE(info, nullptr);
    const TypeHeader* header = nullptr;
    for (const TypeHeader& h : kTypeHeaders)
        if (type == h.type) header = &h;
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(info->nodeNamespace, "Orvane");
    EXPECT_EQ(info->getFQTypeName(), "Orvane." + type);
    EXPECT_EQ(info->displayName, header->displayName);
    EXPECT_EQ(info->description, header->description);
    EXPECT_EQ(info->categories, std::vector<std::string>{"Effects"});
    EXPECT_TRUE(info->configuration.empty());
    EXPECT_TRUE(info->actions.empty());
    EXPECT_TRUE(info->events.empty());
    const auto rows = rowsOf(type);
    EXPECT_EQ(info->properties.size(), rows.size());

    TestNode node = createNode(type);
    std::vector<std::string> expected;
    for (const SchemaRow* r : rows) expected.push_back(r->name);
    EXPECT_EQ(node.node->getPropertyNames(), expected);  // registration order, "enabled" first
    EXPECT_EQ(node.node->getDisplayName(), header->displayName);
}

// The schema as vxrun prints it, parsed by Python's json module, equals the rows.
TEST_P(NodeTypeTest, SchemaJsonFromVxrunMatchesTheRows) {
    REQUIRE_TOOL("sox");  // Debian's python3 comes with the reference tools
    const std::string type = GetParam();
    int status = -1;
    const std::string got = testsupport::capture(testsupport::shellQuote(testsupport::binDir() + "/vxrun") +
                                                     " schema Orvane." + type + " | " + testsupport::python() + " " +
                                                     testsupport::sourceDir() + "/tests/nodes/schema_canon.py",
                                                 &status);
    ASSERT_EQ(status, 0) << got;

    for (const TypeHeader& h : kTypeHeaders) {
        if (type == h.type) {
            EXPECT_EQ(got, canonicalSchema(rowsOf(type), h));
        }
    }
}

// Every type is created by its full name from an empty map and from a map holding every property
// (values of the property's type), and reads those values back before any block.
TEST_P(NodeTypeTest, CreatedFromEmptyAndFromFullMaps) {
    const std::string type = GetParam();
    EXPECT_NO_THROW(createNode(type));
    VXAnyMap full;
    for (const SchemaRow* r : rowsOf(type)) {
        // A value inside the range and apart from the effect's start value.
        const double lo = r->min.value_or(0.0), hi = r->max.value_or(lo + 2.0);
        double v = std::string(r->word) == "boolean" ? 1.0 : (std::string(r->word) == "int" ? lo + 1 : lo + (hi - lo) * 0.375);
        if (hi - lo >= 8) v = std::floor(v);  // whole: the bitcrusher's frequency is an integer field
        full.set(r->name, typed(*r, v));
    }
    TestNode node;
    ASSERT_NO_THROW(node = createNode(type, full));
    for (const SchemaRow* r : rowsOf(type)) EXPECT_TRUE(sameValue(node.get(r->name), full.at(r->name))) << r->name;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, NodeTypeTest, ::testing::ValuesIn(effectTypes()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });
// The pitch shift is in the "Effects" category with the effects' record layout, over the
// stretcher rather than an effect.
INSTANTIATE_TEST_SUITE_P(OverOtherObjects, NodeTypeTest, ::testing::Values(std::string("PitchShift")),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(NodeSchema, FactoryRegistersTheEffectTypesInTableOrder) {
    std::vector<std::string> names;
    for (const NodeTypeInfo& t : factory()->getNodeTypes()) {
        if (std::find(effectTypes().begin(), effectTypes().end(), t.typeName) != effectTypes().end())
            names.push_back(t.typeName);
    }
    EXPECT_EQ(names, effectTypes());
}

// A creation key of another type (text for a number, a number for a boolean) prevents creation;
// the conversion error reaches the caller.
class WrongCreationKeyTest : public ::testing::TestWithParam<SchemaRow> {};

TEST_P(WrongCreationKeyTest, PreventsCreation) {
    const SchemaRow& row = GetParam();
    VXAnyMap text{{row.name, VXAny("12")}};
    EXPECT_THROW(createNode(row.type, text), std::bad_any_cast);
    if (std::string(row.word) == "boolean") {
        VXAnyMap number{{row.name, VXAny(1)}};
        EXPECT_THROW(createNode(row.type, number), std::bad_any_cast);
    }
}

INSTANTIATE_TEST_SUITE_P(AllRows, WrongCreationKeyTest, ::testing::ValuesIn(kSchemaRows),
                         [](const ::testing::TestParamInfo<SchemaRow>& p) {
                             std::string n = std::string(p.param.type) + "_" + p.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace nodetest
