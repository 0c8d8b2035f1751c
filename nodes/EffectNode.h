#pragma once
// The skeleton every effect node stands on: one host processor node (one input bus, one output
// bus) around one Orvane effect, described by one declarative table per node type.
//
// A node type is a NodeSpec: its names, its property table (one PropertySpec per property, in
// registration order), where the effect's sample rate comes from and which bus formats it takes.
// EffectNode turns it into the general NodeTable (nodes/NodeTable.h: one "Effects" category, the
// effect in slot 0), from which the type's schema is built (buildNodeTypeInfo) and the
// properties registered and read from the creation keys; the block routine and the format rules
// are shared. A node class adds only its table, its effect's construction and its plain accessors.
//
// Threads. The host calls `process` on its audio thread and the property callables from any
// thread, also during a block. Every access to an effect field (properties, `enabled`,
// `samplerate`) is atomic with the field's declared type (OrvaneSharedFields.h), as the effects
// read and write them back; nothing orders writes to two fields against a block.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "FX/OrvaneFX.h"
#include "OrvaneSharedFields.h"
#include "nodes/NodeTable.h"
#include "nodes/OrvaneExport.h"
#include "vorlax/AudioData.h"
#include "vorlax/VorlaxSDK.h"

namespace vorlax::extensions::orvane {

// Where the effect's `samplerate` comes from.
enum class RateSource : uint8_t {
    InputBus,   // the input bus's rate, every block (stereo routine)
    OutputBus,  // the output bus's rate, every block (mono-or-stereo routine)
    BusFormat,  // the input format's rate, when setBusFormat accepts it (never from a block)
};

// Formats setBusFormat accepts; only the input format's fields are tested.
enum class FormatRule : uint8_t {
    AtMostStereo,   // matching formats, 1 or 2 channels (0 passes the test too)
    StrictStereo,   // matching formats, exactly 2 channels, third field (largest block) at least 64
    MatchingFormat  // matching formats, any channel count
};

struct NodeSpec {
    const char* typeName;     // "Echo"
    const char* displayName;  // "Echo", "Three Band EQ"
    const char* description;
    std::span<const PropertySpec> properties;  // registration order, "enabled" first
    RateSource rate;
    FormatRule rule;
    RecordOrder recordOrder;
    bool enabledBeforeRegistration;  // the effect's `enabled` is set true before the properties
};

// The general table of an effect node type: one "Effects" category, no configuration, actions or
// events, the effect in slot 0.
NodeTable effectNodeTable(const NodeSpec& table);

// The type's schema: namespace "Orvane", one "Effects" category, no configuration, actions or
// events, one record per property. Every call builds a new, equal description.
NodeTypeInfo buildNodeTypeInfo(const NodeSpec& table);

// True when `rule` accepts the pair (in, out).
bool acceptsFormat(FormatRule rule, const AudioBusFormat& in, const AudioBusFormat& out);

class ORVANE_NODE_API EffectNode : public SingleBusAudioProcessorNode {
public:
    ~EffectNode() override;

    // Applies the type's format rule; a BusFormat-rate node takes the input rate on acceptance.
    // A refused format changes nothing. Not on the audio thread.
    bool setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) override;
    // Runs channels 0 and 1 (channel 0 twice on a mono bus) through the effect via the
    // interleaved scratch buffer, in chunks of at most kMaxBlockFrames frames: interleaved
    // straight from the input bus, de-interleaved straight into the output bus. Further channels,
    // and the pair in a chunk the effect writes nothing into, get the input's samples. Buses of
    // different counts, or partly overlapping ones, get the whole copy first (AudioBus::copyFrom)
    // and the pair then runs in place on the output: the output is the same either way. A block
    // with no frames (or no channels) runs the effect with no frames. Always true. Audio thread:
    // no allocation, lock or system call.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;
    using SingleBusAudioProcessorNode::setBusFormats;

protected:
    // Takes the effect, registers the table's properties and reads the creation keys; throws what
    // the host calls throw (a creation value of another type: VXAnyCastError), releasing the effect.
    EffectNode(std::unique_ptr<Orvane::FX> effect, const NodeSpec& table, const VXAnyMap& creation);

    template <typename Effect>
    Effect& effectAs() const {
        return static_cast<Effect&>(*effect_);
    }

private:
    const NodeSpec& table_;
    std::unique_ptr<Orvane::FX> effect_;              // destroyed after the scratch buffer
    buffer::AudioData<float> interleavedBuffer;       // 2 x kMaxBlockFrames: interleaved stereo scratch
    float* channelPointers[2] = {nullptr, nullptr};   // the output's channels 0 and 1 of the block
};

// ---- Field accessors for the tables --------------------------------------------------------

namespace fields {

template <typename>
struct MemberOf;
template <typename C, typename F>
struct MemberOf<F C::*> {
    using Class = C;
    using Field = F;
};

// The store conversion between the property's value type and the field's declared type.
template <typename Value, typename Field>
struct Same {
    static Field toField(Value v) { return static_cast<Field>(v); }
    static Value toValue(Field f) { return static_cast<Value>(f); }
};

// A property's access to a field of an object the node owns: an effect (reached as Orvane::FX,
// Object = Orvane::FX) or any other class (the stretcher, a player, the echo canceller, a node's
// own record; Object = the class itself).
template <auto Member, typename Value, typename Convert, std::memory_order StoreOrder,
          typename Object = typename MemberOf<decltype(Member)>::Class>
struct Accessor {
    using Class = typename MemberOf<decltype(Member)>::Class;
    using Field = typename MemberOf<decltype(Member)>::Field;

    static Field& ref(Object& object) { return static_cast<Class&>(object).*Member; }
    static Value read(Object& object) { return Convert::toValue(Orvane::sharedLoad(ref(object))); }
    static void write(Object& object, Value v) { Orvane::sharedStore(ref(object), Convert::toField(v), StoreOrder); }
    static VXAny get(Object& object) { return VXAny(read(object)); }
    static void set(Object& object, const VXAny& value) { write(object, value.convert<Value>()); }
    static void create(Object& object, const VXAnyMap& creation, const std::string& key) {
        write(object, creation.get<Value>(key, read(object)));
    }
};

// An accessor's entry points over the slot pointer of its row: an Orvane::FX* for the effects
// (Object = Orvane::FX), a pointer to the class itself for any other object.
template <typename A, typename Object>
struct Erased {
    static Object& of(void* o) { return *static_cast<Object*>(o); }
    static VXAny get(void* o) { return A::get(of(o)); }
    static void set(void* o, const VXAny& value) { A::set(of(o), value); }
    static void create(void* o, const VXAnyMap& creation, const std::string& key) { A::create(of(o), creation, key); }
};

}  // namespace fields

// field<&Orvane::Echo::beats>(): the property's value type is the field's own; field<&F::x, int,
// Conv>() converts with Conv::toField / Conv::toValue. StoreOrder seq_cst gives the store a full
// barrier (the guitar distortion's switches). A field of an Orvane::FX class is reached through
// the row's slot holding the Orvane::FX*; a field of any other class through a pointer to it.
template <auto Member, typename Value = typename fields::MemberOf<decltype(Member)>::Field,
          typename Convert = fields::Same<Value, typename fields::MemberOf<decltype(Member)>::Field>,
          std::memory_order StoreOrder = std::memory_order_relaxed>
constexpr FieldAccess field() {
    using Class = typename fields::MemberOf<decltype(Member)>::Class;
    using Object = std::conditional_t<std::is_base_of_v<Orvane::FX, Class>, Orvane::FX, Class>;
    using A = fields::Erased<fields::Accessor<Member, Value, Convert, StoreOrder, Object>, Object>;
    return {&A::get, &A::set, &A::create};
}

// Table helpers: one line per property.
constexpr PropertySpec booleanProperty(const char* name, bool defaultValue, const char* description,
                                       FieldAccess access, CallableForm form = CallableForm::Result) {
    return {name, PropertyType::Boolean, form, Bounds::None, 0.0, 0.0, defaultValue ? 1.0 : 0.0, description, access};
}
constexpr PropertySpec floatProperty(const char* name, double minValue, double maxValue, double defaultValue,
                                     const char* description, FieldAccess access,
                                     CallableForm form = CallableForm::Result) {
    return {name, PropertyType::Float, form, Bounds::MinMax, minValue, maxValue, defaultValue, description, access};
}

}  // namespace vorlax::extensions::orvane

// Defines a node's plain setter and const getter of one effect field: direct atomic access with
// the field's declared type, no check, no conversion. For the .cpp of a node class.
#define ORVANE_NODE_FIELD_ACCESSORS(NodeClass, Effect, Type, Setter, Getter, Field)          \
    void NodeClass::Setter(Type v) { Orvane::sharedStore(effectAs<Effect>().Field, v); }    \
    Type NodeClass::Getter() const { return Orvane::sharedLoad(effectAs<Effect>().Field); }
