// Node-type schema lookups with their error texts, and the schema vocabulary.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "vorlax/NodeTypeInfo.h"
#include "vorlax/Vocabulary.h"

namespace {

using vorlax::NodeTypeInfo;
using vorlax::VXAny;
using vorlax::VXAnyMap;

// Checks that schema lookups return the stored record or throw an exact message, and that the
// vocabulary constants have their expected spelling. Lookup tests each build a fresh schema here,
// so changing one, as MissingKey does with the namespace, cannot affect another. The missing-key
// cases are table rows run through thrownText, which turns the exception into text to compare. The
// vocabulary test works without a schema: it derives each expected value from the constant's own
// name and lets a list of exceptions override it.
NodeTypeInfo reverbLike() {
    NodeTypeInfo info;
    info.nodeNamespace = "Orvane";
    info.typeName = "Reverb";
    info.displayName = "Reverb";
    info.description = "Applies reverb effect on the incoming audio.";
    info.categories = {vorlax::NODE_CATEGORY_EFFECTS};
    VXAnyMap mix;
    mix.set(vorlax::PROPERTY_FIELD_TYPE, vorlax::PROPERTY_TYPE_FLOAT)
        .set(vorlax::PROPERTY_FIELD_READ_ONLY, false)
        .set(vorlax::PROPERTY_FIELD_DESCRIPTION, "Wet mix.")
        .set(vorlax::PROPERTY_FIELD_MIN_VALUE, 0.0f)
        .set(vorlax::PROPERTY_FIELD_MAX_VALUE, 1.0f)
        .set(vorlax::PROPERTY_FIELD_DEFAULT_VALUE, 0.5f);
    // The fields are set in the order type, readOnly, description, and LookupsReturnRecords
    // expects keys() to give them back in that order.
    VXAnyMap level;
    level.set(vorlax::PROPERTY_FIELD_TYPE, vorlax::PROPERTY_TYPE_FLOAT)
        .set(vorlax::PROPERTY_FIELD_READ_ONLY, true)
        .set(vorlax::PROPERTY_FIELD_DESCRIPTION, "Output level.");
    // "broken" holds a bare int instead of a map, so its lookup finds the key and then fails in
    // the conversion, not as a missing key.
    info.properties.set("mix", mix).set("level", level).set("broken", VXAny(3));
    info.configuration.set("path", VXAnyMap{{vorlax::CONFIGURATION_FIELD_NAME, "path"}});
    info.actions.set("open", VXAnyMap{{vorlax::ACTION_FIELD_DESCRIPTION, "Opens."}});
    return info;
}

// Catches only std::runtime_error and what derives from it. Another exception, such as
// std::bad_any_cast, passes through and fails the calling test.
std::string thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // This text differs from every expected message, so a lookup that wrongly succeeds shows up as
    // a readable mismatch.
    return "(nothing thrown)";
}

TEST(NodeTypeInfo, LookupsReturnRecords) {
    NodeTypeInfo info = reverbLike();
    EXPECT_EQ(info.getFQTypeName(), "Orvane.Reverb");
    EXPECT_EQ(info.getProperty("mix").get<float>(vorlax::PROPERTY_FIELD_DEFAULT_VALUE), 0.5f);
    EXPECT_EQ(info.getConfiguration("path").get(vorlax::CONFIGURATION_FIELD_NAME, ""), "path");
    EXPECT_EQ(info.getAction("open").get(vorlax::ACTION_FIELD_DESCRIPTION, ""), "Opens.");
    // This order is not alphabetical, so the check also fixes that keys keep the order in which
    // they were set.
    EXPECT_EQ(info.getProperty("level").keys(), (std::vector<std::string>{"type", "readOnly", "description"}));
    // Present but not a record: the conversion error passes.
    EXPECT_THROW(info.getProperty("broken"), std::bad_any_cast);
    // A copy is independent of the schema.
    VXAnyMap copy = info.getProperty("mix");
    // "min" is the text of PROPERTY_FIELD_MIN_VALUE, which the fixture set to 0. The lookup after
    // this must still read 0, not 9.
    copy.set("min", 9.0f);
    EXPECT_EQ(info.getProperty("mix").get<float>("min"), 0.0f);
}

// One failing lookup: the namespace to put on the schema, the key to ask for, the map to search
// and the full message expected.
struct MissingCase {
    const char* name;
    // Replaces the namespace of the fixture, which changes the type name quoted in the message.
    std::string nodeNamespace;
    std::string key;
    int map;  // 0 configuration, 1 property, 2 action
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MissingCase. Without it, failures would print the raw bytes of the struct.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

// The name of each row becomes part of a test name, so it must be unique and use only letters,
// digits and underscores. Two rows ask for a key that exists in another map, which shows that the
// three maps are searched separately. An empty namespace still leaves the dot, as in '.Reverb'.
const MissingCase kMissing[] = {
    {"property", "Orvane", "gain", 1, "[NodeTypeInfo] Property key 'gain' not found for node type 'Orvane.Reverb'."},
    {"configuration", "Orvane", "maxDelayMs", 0,
     "[NodeTypeInfo] Configuration key 'maxDelayMs' not found for node type 'Orvane.Reverb'."},
    {"action", "Orvane", "play", 2, "[NodeTypeInfo] Action key 'play' not found for node type 'Orvane.Reverb'."},
    {"property_name_as_action", "Orvane", "mix", 2,
     "[NodeTypeInfo] Action key 'mix' not found for node type 'Orvane.Reverb'."},
    {"action_name_as_configuration", "Orvane", "open", 0,
     "[NodeTypeInfo] Configuration key 'open' not found for node type 'Orvane.Reverb'."},
    {"empty_key", "Orvane", "", 1, "[NodeTypeInfo] Property key '' not found for node type 'Orvane.Reverb'."},
    {"empty_namespace", "", "gain", 1, "[NodeTypeInfo] Property key 'gain' not found for node type '.Reverb'."},
};

class MissingKey : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingKey, ThrowsTheExactText) {
    const MissingCase& c = GetParam();
    NodeTypeInfo info = reverbLike();
    info.nodeNamespace = c.nodeNamespace;
    // Exactly one lookup runs for each row, and its result is dropped because only the exception
    // matters. A map value outside 0 to 2 would call nothing and give "(nothing thrown)".
    std::string text = thrownText([&] {
        if (c.map == 0) info.getConfiguration(c.key);
        if (c.map == 1) info.getProperty(c.key);
        if (c.map == 2) info.getAction(c.key);
    });
    EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, MissingKey, testing::ValuesIn(kMissing),
                         [](const testing::TestParamInfo<MissingCase>& i) { return std::string(i.param.name); });

// ---- vocabulary -----------------------------------------------------------------------------

struct Word {
    // Left out of the spelling rule; it is joined with the suffix only to form the full name that
    // is looked up in kExceptions.
    const char* prefix;
    // The part that lowerCamel turns into the expected value.
    const char* suffix;
    const char* value;
};

// Builds the name and the value from the same tokens, so they cannot drift apart:
// W(PROPERTY_UNIT_, MS) becomes {"PROPERTY_UNIT_", "MS", vorlax::PROPERTY_UNIT_MS}. A constant
// that is removed or renamed stops this file from compiling.
#define W(prefix, suffix) {#prefix, #suffix, vorlax::prefix##suffix}

// Only constants listed here are checked. A new entry also needs the count in the Vocabulary test
// raised, and a row in kExceptions if its value breaks the rule.
const Word kWords[] = {
    W(ACTION_FIELD_, NAME), W(ACTION_FIELD_, DESCRIPTION), W(ACTION_FIELD_, PARAMETERS),
    W(ACTION_FIELD_, RETURN_TYPE), W(ACTION_FIELD_, RETURN_DESCRIPTION), W(ACTION_FIELD_, HANDLER),
    W(ACTION_PARAMETER_FIELD_, NAME), W(ACTION_PARAMETER_FIELD_, DESCRIPTION), W(ACTION_PARAMETER_FIELD_, TYPE),
    W(ACTION_PARAMETER_FIELD_, IS_OPTIONAL),
    W(ACTION_PARAMETER_TYPE_, BOOLEAN), W(ACTION_PARAMETER_TYPE_, FLOAT), W(ACTION_PARAMETER_TYPE_, INT),
    W(ACTION_PARAMETER_TYPE_, STRING), W(ACTION_PARAMETER_TYPE_, ARRAY), W(ACTION_PARAMETER_TYPE_, OBJECT),
    W(ACTION_RETURN_TYPE_, BOOLEAN), W(ACTION_RETURN_TYPE_, FLOAT), W(ACTION_RETURN_TYPE_, INT),
    W(ACTION_RETURN_TYPE_, STRING), W(ACTION_RETURN_TYPE_, ARRAY), W(ACTION_RETURN_TYPE_, OBJECT),
    W(CONFIGURATION_FIELD_, TYPE), W(CONFIGURATION_FIELD_, NAME), W(CONFIGURATION_FIELD_, DESCRIPTION),
    W(CONFIGURATION_FIELD_, DEFAULT), W(CONFIGURATION_FIELD_, MIN_VALUE), W(CONFIGURATION_FIELD_, MAX_VALUE),
    W(CONFIGURATION_FIELD_, OPTIONS), W(CONFIGURATION_FIELD_, VALUE),
    W(CONFIGURATION_TYPE_, BOOLEAN), W(CONFIGURATION_TYPE_, FLOAT), W(CONFIGURATION_TYPE_, INT),
    W(CONFIGURATION_TYPE_, STRING), W(CONFIGURATION_TYPE_, ARRAY), W(CONFIGURATION_TYPE_, OBJECT),
    W(EVENT_FIELD_, NAME), W(EVENT_FIELD_, DESCRIPTION), W(EVENT_FIELD_, DATA),
    W(EVENT_DATA_FIELD_, NAME), W(EVENT_DATA_FIELD_, DESCRIPTION), W(EVENT_DATA_FIELD_, TYPE),
    W(EVENT_DATA_TYPE_, BOOLEAN), W(EVENT_DATA_TYPE_, FLOAT), W(EVENT_DATA_TYPE_, INT), W(EVENT_DATA_TYPE_, STRING),
    W(PROPERTY_FIELD_, TYPE), W(PROPERTY_FIELD_, NAME), W(PROPERTY_FIELD_, DESCRIPTION),
    W(PROPERTY_FIELD_, DEFAULT_VALUE), W(PROPERTY_FIELD_, UNIT), W(PROPERTY_FIELD_, MIN_VALUE),
    W(PROPERTY_FIELD_, MAX_VALUE), W(PROPERTY_FIELD_, OPTIONS), W(PROPERTY_FIELD_, READ_ONLY),
    W(PROPERTY_FIELD_, VALUE), W(PROPERTY_FIELD_, GETTER), W(PROPERTY_FIELD_, SETTER),
    W(PROPERTY_TYPE_, BOOLEAN), W(PROPERTY_TYPE_, FLOAT), W(PROPERTY_TYPE_, INT), W(PROPERTY_TYPE_, STRING),
    W(PROPERTY_TYPE_, OBJECT),
    W(PROPERTY_UNIT_, MS), W(PROPERTY_UNIT_, DB), W(PROPERTY_UNIT_, PERCENT), W(PROPERTY_UNIT_, HZ),
    W(PROPERTY_UNIT_, SEMITONES), W(PROPERTY_UNIT_, BPM), W(PROPERTY_UNIT_, SAMPLES), W(PROPERTY_UNIT_, FRAMES),
    W(PROPERTY_UNIT_, CHANNELS), W(PROPERTY_UNIT_, BYTES), W(PROPERTY_UNIT_, BITS),
    W(VORLAX_, NODE_NAMESPACE),
    W(NODE_CATEGORY_, AUDIO_PROCESSING), W(NODE_CATEGORY_, MIXING), W(NODE_CATEGORY_, MUSIC),
    W(NODE_CATEGORY_, VOICE), W(NODE_CATEGORY_, GENERATION), W(NODE_CATEGORY_, ANALYSIS),
    W(NODE_CATEGORY_, EFFECTS), W(NODE_CATEGORY_, UTILITY), W(NODE_CATEGORY_, AI), W(NODE_CATEGORY_, RTC),
    W(OBJECT_TYPE_FIELD_, TYPE), W(OBJECT_TYPE_FIELD_, SUBTYPE), W(OBJECT_TYPE_FIELD_, DESCRIPTION),
    W(OBJECT_TYPE_FIELD_, DISPLAY_NAME), W(OBJECT_TYPE_FIELD_, CATEGORIES), W(OBJECT_TYPE_FIELD_, CONFIGURATION),
    W(OBJECT_TYPE_FIELD_, PROPERTIES), W(OBJECT_TYPE_FIELD_, ACTIONS), W(OBJECT_TYPE_FIELD_, EVENTS),
    W(INHERITED_FROM_, FIELD),
    W(LOG_LEVEL_, NONE), W(LOG_LEVEL_, ERROR), W(LOG_LEVEL_, WARNING), W(LOG_LEVEL_, INFO), W(LOG_LEVEL_, DEBUG),
    W(LOG_LEVEL_, TRACE),
};

// The values that do not follow the lower-camel-case rule.
const std::pair<std::string, std::string> kExceptions[] = {
    {"CONFIGURATION_FIELD_MIN_VALUE", "min"},
    {"CONFIGURATION_FIELD_MAX_VALUE", "max"},
    {"PROPERTY_FIELD_DEFAULT_VALUE", "default"},
    {"PROPERTY_FIELD_MIN_VALUE", "min"},
    {"PROPERTY_FIELD_MAX_VALUE", "max"},
    {"PROPERTY_UNIT_DB", "dB"},
    {"PROPERTY_UNIT_PERCENT", "%"},
    {"PROPERTY_UNIT_HZ", "Hz"},
    {"PROPERTY_UNIT_BPM", "BPM"},
    {"VORLAX_NODE_NAMESPACE", "Vorlax"},
    {"INHERITED_FROM_FIELD", "inheritedFrom"},
    {"NODE_CATEGORY_AUDIO_PROCESSING", "Audio Processing"},
    {"NODE_CATEGORY_MIXING", "Mixing"},
    {"NODE_CATEGORY_MUSIC", "Music"},
    {"NODE_CATEGORY_VOICE", "Voice"},
    {"NODE_CATEGORY_GENERATION", "Generation"},
    {"NODE_CATEGORY_ANALYSIS", "Analysis"},
    {"NODE_CATEGORY_EFFECTS", "Effects"},
    {"NODE_CATEGORY_UTILITY", "Utility"},
    {"NODE_CATEGORY_AI", "AI"},
    {"NODE_CATEGORY_RTC", "RTC"},
};

// Drops each underscore and capitalises the letter after it, while the other letters become lower
// case. RETURN_DESCRIPTION gives "returnDescription", and a single word such as NAME gives "name".
std::string lowerCamel(const std::string& suffix) {
    std::string out;
    bool upper = false;
    for (char c : suffix) {
        if (c == '_') {
            // The flag carries over to the next character that is not an underscore, so several
            // underscores in a row act as one.
            upper = true;
            continue;
        }
        out += upper ? char(std::toupper(c)) : char(std::tolower(c));
        upper = false;
    }
    return out;
}

TEST(Vocabulary, EveryConstantFollowsTheRuleOrItsListedException) {
    // Catches an entry dropped from the table by accident, which the loop below could not notice.
    EXPECT_EQ(std::size(kWords), 101u);
    for (const Word& w : kWords) {
        std::string name = std::string(w.prefix) + w.suffix;
        std::string expected = lowerCamel(w.suffix);
        // The full name is compared, because one suffix can need different results: MIN_VALUE
        // gives "min" under PROPERTY_FIELD_, while DEFAULT_VALUE there gives "default" instead of
        // "defaultValue". An exception whose name matches no word has no effect and raises no
        // failure.
        for (const auto& [n, v] : kExceptions)
            if (n == name) expected = v;
        EXPECT_EQ(w.value, expected) << name;
    }
    // Properties and configuration must share these field texts although the constant names
    // differ, DEFAULT_VALUE against DEFAULT. STREQ compares the characters, not the addresses.
    EXPECT_STREQ(vorlax::PROPERTY_FIELD_DEFAULT_VALUE, vorlax::CONFIGURATION_FIELD_DEFAULT);
    EXPECT_STREQ(vorlax::PROPERTY_FIELD_MIN_VALUE, vorlax::CONFIGURATION_FIELD_MIN_VALUE);
}

// Compile-time text: usable in constant expressions, so no initialiser order is involved.
static_assert(vorlax::PROPERTY_FIELD_READ_ONLY[0] == 'r' && sizeof(vorlax::PROPERTY_FIELD_READ_ONLY) == 9);

}  // namespace
