// The node table for a node that is not an effect node: a test-only two-input node on the host's
// AudioProcessorNode base, over a small object of its own, declared the way the node units
// declare theirs (a configuration item, properties of every kind including a read-only one and a
// node-owned atomic, actions with and without arguments, an event, two input buses, an explicit
// registration sequence). Built from nodes/NodeTable.cpp directly: the table is not exported from
// the extension.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "nodes/EffectNode.h"
#include "nodes/NodeTable.h"
#include "vorlax/Json.h"

namespace {

using namespace vorlax;
using namespace vorlax::extensions::orvane;

// The owned object: left and right inputs weighted and summed, times `gain`. The audio thread
// counts blocks; control threads write the gains.
struct TwoInputMixer {
    // Two property rows, gain and mixGain, point at this one field, so a write under either name
    // changes both readings.
    float gain = 1.0f;       // any thread
    int mode = 0;            // 0: sum, 1: left only
    // No property row covers these two gains. They are written by the setInputGains handler, and a
    // node starts with both inputs at full weight.
    float leftGain = 1.0f;   // set together by the "setInputGains" action
    float rightGain = 1.0f;
    // A plain integer shared between threads: process adds to it and the resetCount action clears
    // it, so the accesses go through atomic_ref.
    uint32_t blocks = 0;     // written by the audio thread only
};

using Mixer = TwoInputMixer;

// Both arguments are checked and converted into locals before either gain is stored, so a failed
// call leaves the mixer as it was. With left 0.5 and right "x", the second conversion throws and
// the gains stay at 1 and 1.
Result<VXAny> setInputGains(void* object, const VXAnyMap& parameters) {
    // Absence is tested apart from conversion so that a missing key and a value of the wrong type
    // give the caller different messages.
    if (!parameters.hasKey("left") || !parameters.hasKey("right"))
        return Result<VXAny>::failure("'left' and 'right' parameters are required.");
    float left = 0, right = 0;
    try {
        left = parameters.at("left").convert<float>();
        right = parameters.at("right").convert<float>();
    } catch (const std::bad_any_cast&) {
        // The exception ends here and becomes a failed Result. Property setters differ: there a
        // wrong type reaches the caller as std::bad_any_cast.
        return Result<VXAny>::failure("Could not cast gain parameters to numbers.");
    }
    // The cast from void* is unchecked, so the handler depends on being handed the mixer and not
    // the bypass flag in the other slot.
    Mixer& m = *static_cast<Mixer*>(object);
    // process reads these fields on the audio thread with matching atomic loads. Relaxed order is
    // enough because no other data is published through them.
    std::atomic_ref<float>(m.leftGain).store(left, std::memory_order_relaxed);
    std::atomic_ref<float>(m.rightGain).store(right, std::memory_order_relaxed);
    return Result<VXAny>::success(VXAny());
}

// Clears the count and tells whether it was nonzero: after two blocks it returns true and leaves
// 0, and a second call with no block in between returns false.
Result<VXAny> resetCount(void* object, const VXAnyMap&) {
    Mixer& m = *static_cast<Mixer*>(object);
    // One exchange reads and clears together. A separate load and store could wipe out a block
    // counted between them.
    const uint32_t was = std::atomic_ref<uint32_t>(m.blocks).exchange(0, std::memory_order_relaxed);
    return Result<VXAny>::success(VXAny(was != 0));
}

// The count is converted to int before it is wrapped, to match the Int type that its property row
// declares.
VXAny blocksMixed(void* object) {
    return VXAny(int(std::atomic_ref<uint32_t>(static_cast<Mixer*>(object)->blocks).load(std::memory_order_relaxed)));
}

constexpr const char* kCategories[] = {NODE_CATEGORY_MIXING, NODE_CATEGORY_UTILITY};

// The last value is the default: a node created without a label reports "mix".
constexpr ConfigurationSpec kConfiguration[] = {
    {"label", ConfigurationType::String, "A name for the mix.", 0, "mix"},
};

// Slot 0: the mixer; slot 1: the node's own bypass flag.
constexpr PropertySpec kProperties[] = {
    floatProperty("gain", 0, 4, 1, "Output gain. 0 to 4.", field<&Mixer::gain>()),
    {"mode", PropertyType::Int, CallableForm::Plain, Bounds::None, 0, 0, 0, "0 = sum, 1 = left only.",
     field<&Mixer::mode>()},
    {"bypass", PropertyType::Boolean, CallableForm::Result, Bounds::None, 0, 0, 0, "Passes input 0 unchanged.",
     atomicMember<bool>(), false, true, RecordNumbers::OfType, 1},
    {"blocksMixed", PropertyType::Int, CallableForm::Result, Bounds::None, 0, 0, 0, "Blocks mixed so far.",
     readOnlyAccess(&blocksMixed), true, false},
    {"mixGain", PropertyType::Float, CallableForm::Plain, Bounds::MinMax, -1, 4, 1, "The gain again, as doubles.",
     field<&Mixer::gain>(), false, true, RecordNumbers::Double, 0, RecordLayout::DefaultBeforeBounds},
};

// These names must match the keys that setInputGains looks up, and their order is the order of the
// parameters record in the schema.
constexpr ActionParameter kGainParameters[] = {
    {"left", ACTION_PARAMETER_TYPE_FLOAT, "Gain of input 0."},
    {"right", ACTION_PARAMETER_TYPE_FLOAT, "Gain of input 1."},
};

// Registration steps refer to these rows by index. Empty parts leave no key in the record:
// setInputGains has no returnType, and resetCount has no parameters.
constexpr ActionSpec kActions[] = {
    {"setInputGains", "Sets the gains of the two inputs.", kGainParameters, &setInputGains},
    {"resetCount", "Sets the block count back to 0.", {}, &resetCount, ACTION_RETURN_TYPE_BOOLEAN,
     "`true` if any block had been mixed."},
};

constexpr EventData kClipData[] = {
    {"peak", EVENT_DATA_TYPE_FLOAT, "The largest absolute sample of the block."},
    {"channel", EVENT_DATA_TYPE_INT, "The output channel."},
};
constexpr EventSpec kEvents[] = {{"clipped", "A block went past full scale.", kClipData}};

// Registration interleaves the kinds, and the creation keys are read in the middle.
using K = RegistrationStep;
// Each number indexes the rows of its own kind, so {K::Property, 2} is bypass and {K::Action, 1}
// is resetCount. The order of the property steps is the order getPropertyNames returns, so moving
// one changes what the registration test expects.
constexpr RegistrationStep kRegistration[] = {
    {K::Configuration, 0}, {K::Action, 0}, {K::Property, 0}, {K::Property, 1}, {K::CreationKey, 0},
    {K::Property, 2},      {K::Property, 3}, {K::Action, 1}, {K::CreationKey, 1}, {K::CreationKey, 2},
    {K::CreationKey, 3}, {K::Property, 4},
};

// RecordOrder::Reverse makes the schema list mixGain first and gain last, while the node itself
// still lists gain first. The closing 2 and 1 are the input and output bus counts that the
// constructor passes to the base.
constexpr NodeTable kTable = {"TwoInputMix", "Two Input Mix", "Sums two inputs (test node).", kCategories,
                              kConfiguration, kProperties, kActions, kEvents, RecordOrder::Reverse,
                              kRegistration, 2, 1};

// The node owns both objects that the table works on, so their addresses last as long as the node
// does. The atomic member also makes the class impossible to copy or move, which would leave those
// addresses pointing at the old node.
class TwoInputMixNode : public AudioProcessorNode {
public:
    // The members are already initialised when this body runs, so creation values replace the
    // defaults and not the other way round. A value of the wrong type throws out of the
    // constructor, and no node comes into being.
    explicit TwoInputMixNode(const VXAnyMap& creation) : AudioProcessorNode(kTable.inputBuses, kTable.outputBuses) {
        // The position here is the slot number in the property rows: bypass names slot 1, the
        // others use slot 0. The pointers carry no type, so swapping them would still compile but
        // make the accessors read the wrong object.
        void* const slots[] = {&mixer, &bypass};
        registerTable(*this, kTable, slots, creation);
    }
    // Static and built from the table alone, so the schema is available without creating a node.
    static NodeTypeInfo getNodeTypeInfo() { return buildNodeTypeInfo(kTable); }

    bool setBusFormats(AudioBusFormatList& in, AudioBusFormatList& out) override {
        return acceptsFormats(in, out);
    }
    // The output's channel and frame counts drive the loops, so both inputs need at least that
    // many channels and frames. A false return leaves the output and the block count untouched.
    bool process(AudioBusList& ins, AudioBusList& outs) override {
        // This check must come before the buffers are dereferenced: the bus test passes a single
        // bus holding a null buffer and expects false.
        if (ins.size() != 2 || outs.size() != 1) return false;
        const AudioBuffer& a = *ins[0].getBuffer();
        const AudioBuffer& b = *ins[1].getBuffer();
        const AudioBuffer& o = *outs[0].getBuffer();
        // The settings are read once, before the loops, so a control thread's write during the
        // block cannot change the sound partway through it.
        const float gain = Orvane::fxRead(mixer.gain);
        const float l = std::atomic_ref<float>(mixer.leftGain).load(std::memory_order_relaxed);
        const float r = std::atomic_ref<float>(mixer.rightGain).load(std::memory_order_relaxed);
        // The mode row has no bounds, and any value other than 1 sums both inputs.
        const bool leftOnly = Orvane::fxRead(mixer.mode) == 1, pass = bypass.load();
        for (uint32_t c = 0; c < o.getNumberOfChannels(); ++c)
            for (uint32_t i = 0; i < o.getNumberOfFrames(); ++i) {
                // Both samples are read before the write, so the output may be the same buffer as
                // an input.
                const float x = a.getReadPointer(c)[i], y = b.getReadPointer(c)[i];
                // Bypass skips the output gain as well as the weights. With gain 0.5, left weight
                // 2 and x = 0.5, left-only mode gives 0.5 * (2 * 0.5) = 0.5, whatever the second
                // input holds.
                o.getWritePointer(c)[i] = pass ? x : gain * (l * x + (leftOnly ? 0.0f : r * y));
            }
        // Bypassed blocks count too. The atomic add keeps a reset from another thread from being
        // overwritten by an older count.
        std::atomic_ref<uint32_t>(mixer.blocks).fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    std::atomic<bool> bypass{false};
    TwoInputMixer mixer;
};

// The tests compare these lists element by element, so they check the order of the keys as well as
// their presence.
std::vector<std::string> keysOf(const VXAnyMap& m) { return m.keys(); }
VXAnyMap recordAt(const VXAnyMap& m, const std::string& key) { return m.at(key).convert<VXAnyMap>(); }

TEST(NodeTableSchema, EveryKindOfRow) {
    const NodeTypeInfo info = TwoInputMixNode::getNodeTypeInfo();
    // The table holds just "TwoInputMix"; the prefix is added when the type info is built.
    EXPECT_EQ(info.getFQTypeName(), "Orvane.TwoInputMix");
    EXPECT_EQ(info.displayName, "Two Input Mix");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Mixing", "Utility"}));

    const VXAnyMap label = info.getConfiguration("label");
    EXPECT_EQ(keysOf(label), (std::vector<std::string>{"name", "type", "description"}));
    EXPECT_EQ(label.get<std::string>("type"), CONFIGURATION_TYPE_STRING);

    // Records in reverse registration order; the read-only one says so and has no default.
    EXPECT_EQ(keysOf(info.properties),
              (std::vector<std::string>{"mixGain", "blocksMixed", "bypass", "mode", "gain"}));
    const VXAnyMap blocks = info.getProperty("blocksMixed");
    EXPECT_EQ(keysOf(blocks), (std::vector<std::string>{"type", "readOnly", "description"}));
    EXPECT_TRUE(blocks.get<bool>("readOnly"));
    const VXAnyMap gain = info.getProperty("gain");
    EXPECT_EQ(keysOf(gain), (std::vector<std::string>{"description", "type", "readOnly", "min", "max", "default"}));
    EXPECT_EQ(gain.at("max").convert<float>(), 4.0f);
    EXPECT_FALSE(gain.get<bool>("readOnly"));
    // Another layout and number form: doubles, the default before the bounds.
    const VXAnyMap mixGain = info.getProperty("mixGain");
    EXPECT_EQ(keysOf(mixGain), (std::vector<std::string>{"type", "readOnly", "description", "default", "min", "max"}));
    // Both rows describe the same float field, so the number type of the bounds comes from the
    // row's RecordNumbers choice and not from the field.
    EXPECT_EQ(mixGain.at("min").type(), typeid(double));
    EXPECT_EQ(gain.at("min").type(), typeid(float));

    const VXAnyMap set = info.getAction("setInputGains");
    EXPECT_EQ(keysOf(set), (std::vector<std::string>{"description", "parameters"}));
    const VXAnyMap parameters = recordAt(set, "parameters");
    EXPECT_EQ(keysOf(parameters), (std::vector<std::string>{"left", "right"}));
    const VXAnyMap right = recordAt(parameters, "right");
    EXPECT_EQ(keysOf(right), (std::vector<std::string>{"name", "type", "description", "isOptional"}));
    EXPECT_EQ(right.get<std::string>("type"), "float");
    EXPECT_FALSE(right.get<bool>("isOptional"));
    const VXAnyMap reset = info.getAction("resetCount");
    EXPECT_EQ(keysOf(reset), (std::vector<std::string>{"description", "returnType", "returnDescription"}));

    ASSERT_TRUE(info.events.hasKey("clipped"));
    const VXAnyMap clipped = recordAt(info.events, "clipped");
    EXPECT_EQ(clipped.get<std::string>("name"), "clipped");
    const VXAnyMap data = recordAt(clipped, "data");
    EXPECT_EQ(keysOf(data), (std::vector<std::string>{"peak", "channel"}));
    EXPECT_EQ(recordAt(data, "channel").get<std::string>("type"), "int");

    // The host's printed form carries every section.
    const VXAnyMap described = describeNodeType(info);
    EXPECT_EQ(recordAt(described, "events").size(), 1u);
    EXPECT_EQ(recordAt(described, "actions").size(), 2u);
    EXPECT_EQ(recordAt(described, "configuration").size(), 1u);
}

TEST(NodeTableRegistration, InTheTablesSequenceWithTheSchemasRecords) {
    TwoInputMixNode node({{"label", VXAny(std::string("bus"))},
                          {"gain", VXAny(2.5f)},
                          {"mode", VXAny(1)},
                          {"bypass", VXAny(true)}});
    EXPECT_EQ(node.getPropertyNames(),
              (std::vector<std::string>{"gain", "mode", "bypass", "blocksMixed", "mixGain"}));
    EXPECT_EQ(node.getActionNames(), (std::vector<std::string>{"setInputGains", "resetCount"}));
    EXPECT_EQ(node.getConfigurationValue("label").value().convert<std::string>(), "bus");
    const NodeTypeInfo info = TwoInputMixNode::getNodeTypeInfo();
    // Comparing JSON text covers nested records too, and the streamed name tells which property
    // differs.
    for (const std::string& name : node.getPropertyNames())
        EXPECT_EQ(toJson(node.getPropertyRecord(name).value()), toJson(info.getProperty(name))) << name;
    for (const std::string& name : node.getActionNames())
        EXPECT_EQ(toJson(node.getActionRecord(name).value()), toJson(info.getAction(name))) << name;
    EXPECT_EQ(toJson(node.getConfigurationRecord("label").value()), toJson(info.getConfiguration("label")));

    // Creation keys reach the owned object and the node's own flag.
    EXPECT_EQ(node.mixer.gain, 2.5f);
    EXPECT_EQ(node.mixer.mode, 1);
    EXPECT_TRUE(node.bypass.load());
    EXPECT_EQ(node.getValue("gain").value().convert<float>(), 2.5f);
    EXPECT_EQ(node.getValue("mode").value().convert<int>(), 1);

    // Setters store; the read-only property refuses through the host and has no setter.
    EXPECT_TRUE(node.setValue("bypass", VXAny(false)).hasValue());
    EXPECT_FALSE(node.bypass.load());
    EXPECT_TRUE(node.setValue("mode", VXAny(0)).hasValue());
    EXPECT_EQ(node.mixer.mode, 0);
    EXPECT_TRUE(node.isPropertyReadOnly("blocksMixed"));
    const Result<void> refused = node.setValue("blocksMixed", VXAny(7));
    EXPECT_EQ(refused.errorMessage(), "Property 'blocksMixed' is read-only.");
    // A wrong type throws, unlike the read-only refusal, which comes back as a failed Result. The
    // next check shows that the stored gain survived.
    EXPECT_THROW(node.setValue("gain", VXAny(std::string("loud"))), std::bad_any_cast);
    EXPECT_EQ(node.mixer.gain, 2.5f);
}

// Without a creation key, gain keeps the mixer's own initial value, while the label falls back to
// the table's default.
TEST(NodeTableRegistration, MissingKeysKeepTheObjectsValuesAndWrongTypesPreventCreation) {
    TwoInputMixNode plain{VXAnyMap()};
    EXPECT_EQ(plain.mixer.gain, 1.0f);
    EXPECT_FALSE(plain.bypass.load());
    EXPECT_EQ(plain.getConfigurationValue("label").value().convert<std::string>(), "mix");
    EXPECT_THROW(TwoInputMixNode({{"gain", VXAny(std::string("x"))}}), std::bad_any_cast);
    EXPECT_THROW(TwoInputMixNode({{"label", VXAny(3.0f)}}), std::bad_any_cast);
}

// The expected gains are given for failing cases too, where they are the initial 1 and 1, so a
// partial write would be caught.
struct ActionCase {
    const char* name;
    VXAnyMap parameters;
    const char* error;  // null: success
    float left, right;  // the gains after the call
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class NodeTableActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(NodeTableActionTest, ArgumentsReachTheHandler) {
    const ActionCase& c = GetParam();
    // Each case gets a fresh node, so both gains start at 1 and no case sees another's writes.
    TwoInputMixNode node{VXAnyMap()};
    const Result<VXAny> r = node.callAction("setInputGains", c.parameters);
    if (c.error) {
        EXPECT_EQ(r.errorMessage(), c.error);
    } else {
        EXPECT_TRUE(r.hasValue()) << r.errorMessage();
    }
    EXPECT_EQ(node.mixer.leftGain, c.left);
    EXPECT_EQ(node.mixer.rightGain, c.right);
}

// NotANumber pairs a valid left with a bad right on purpose: a handler that stored left early
// would leave 0.5 there. The case names become part of the test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, NodeTableActionTest,
    ::testing::Values(
        ActionCase{"Both", {{"left", VXAny(0.5f)}, {"right", VXAny(0.25f)}}, nullptr, 0.5f, 0.25f},
        ActionCase{"MissingRight", {{"left", VXAny(0.5f)}}, "'left' and 'right' parameters are required.", 1, 1},
        ActionCase{"NotANumber",
                   {{"left", VXAny(0.5f)}, {"right", VXAny(std::string("x"))}},
                   "Could not cast gain parameters to numbers.",
                   1,
                   1}),
    [](const ::testing::TestParamInfo<ActionCase>& p) { return std::string(p.param.name); });

TEST(NodeTableBuses, TwoInputBusesFormatsAndBlocks) {
    TwoInputMixNode node{VXAnyMap()};
    EXPECT_EQ(node.getNumberOfInputBuses(), 2u);
    EXPECT_EQ(node.getNumberOfOutputBuses(), 1u);
    // The two inputs differ in channel count but share rate and block size, which is accepted; the
    // 44100 output below is what gets refused.
    AudioBusFormatList two{AudioBusFormat{48000, 1, 256}, AudioBusFormat{48000, 2, 256}};
    AudioBusFormatList one{AudioBusFormat{48000, 1, 256}};
    AudioBusFormatList otherRate{AudioBusFormat{44100, 1, 256}};
    // The lists' own rule: one rate and block size over every bus, channel counts each bus's own.
    EXPECT_TRUE(node.setBusFormats(two, one));
    EXPECT_FALSE(node.setBusFormats(two, otherRate));
    AudioBusList oneInput{AudioBus(nullptr)}, none;
    EXPECT_FALSE(node.process(oneInput, none));

    constexpr uint32_t kFrames = 64;
    AudioBuffer a(1, kFrames, 48000), b(1, kFrames, 48000), out(1, kFrames, 48000);
    for (uint32_t i = 0; i < kFrames; ++i) {
        // Dividing by 64, a power of two, keeps every step of the ramp exact in float, which lets
        // the output be compared for equality.
        a.getWritePointer(0u)[i] = float(i) / 64.0f;
        b.getWritePointer(0u)[i] = 0.5f;
    }
    AudioBusList ins{AudioBus(&a), AudioBus(&b)}, outs{AudioBus(&out)};
    ASSERT_TRUE(node.callAction("setInputGains", {{"left", VXAny(2.0f)}, {"right", VXAny(0.5f)}}).hasValue());
    ASSERT_TRUE(node.setValue("gain", VXAny(0.5f)).hasValue());
    ASSERT_TRUE(node.process(ins, outs));
    // At frame 32 the ramp is 0.5, so the expected sample is 0.5 * (2 * 0.5 + 0.5 * 0.5) = 0.625.
    for (uint32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(out.getReadPointer(0u)[i], 0.5f * (2.0f * (float(i) / 64.0f) + 0.5f * 0.5f)) << i;
    ASSERT_TRUE(node.process(ins, outs));
    // Two and not three: the earlier call with the wrong number of buses returned before counting.
    EXPECT_EQ(node.getValue("blocksMixed").value().convert<int>(), 2);
    const Result<VXAny> reset = node.callAction("resetCount", VXAnyMap());
    ASSERT_TRUE(reset.hasValue());
    // The count was 2 before the reset, so the action reports true.
    EXPECT_TRUE(reset.value().convert<bool>());
    EXPECT_EQ(node.getValue("blocksMixed").value().convert<int>(), 0);
}

}  // namespace
