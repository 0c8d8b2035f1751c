#pragma once
// The declarative table of a node type, for every kind of node: the effect nodes (through
// EffectNode's NodeSpec), and nodes over any other object they own (a player, the stretcher, the
// echo canceller, the analyser), whatever host base and bus counts they have.
//
// A NodeTable lists the type's names and categories, its configuration items, properties,
// actions and events, and the bus counts its class's host base is built with. From it
// buildNodeTypeInfo makes the schema and registerTable registers every item on the node (with
// the records of that schema) and reads the creation keys, in the table's order or in an explicit
// sequence of steps. Rows reach their objects through slots: the node passes one pointer per
// slot at registration (an effect node: slot 0, its effect), and each property and action row
// names its slot. The table is a helper of the node units: nothing here is exported, and a node
// class keeps its own base and members; a table adds no virtual function.
//
// Threads. Schemas and registration: the constructing thread. The property and action callables
// registered run on any thread the host calls them from; field accessors load and store with
// std::atomic_ref (nodes/EffectNode.h, field<>()), node-owned atomics by load and exchange.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "vorlax/VorlaxSDK.h"

namespace vorlax::extensions::orvane {

// The largest block a node's scratch buffer holds (2 channels by this many frames); longer blocks
// run in chunks of this many frames.
inline constexpr uint32_t kMaxBlockFrames = 48000;

enum class PropertyType : uint8_t { Boolean, Int, Float };

// Result: getter answers Result<VXAny>, setter Result<void>. Plain: getter answers the VXAny,
// setter nothing. Neither checks a range; a value of another type throws out of the setter
// (VXAny::convert) with nothing stored.
enum class CallableForm : uint8_t { Result, Plain };

// Which bounds the schema record carries: none (4 entries), a minimum only (5), both (6).
enum class Bounds : uint8_t { None, Min, MinMax };

// How the record's numbers (min, max, default) are stored: as the property's type, or as doubles
// (a player's "playbackRate" default, the quantised player's numbers).
enum class RecordNumbers : uint8_t { OfType, Double };

// The key order of a property record. Effect: bounded records description, type, readOnly, min,
// [max], default; unbounded ones type, readOnly, description, default. TypeFirst: type, readOnly,
// description, min, [max], default (the echo canceller). DefaultBeforeBounds: type, readOnly,
// description, default, min, [max] (the quantised player). A record without a default leaves it
// out in every layout.
enum class RecordLayout : uint8_t { Effect, TypeFirst, DefaultBeforeBounds };

// Typed access to one value a property shows, type-erased for the table. `object` is the
// pointer the node gave for the row's slot.
struct FieldAccess {
    VXAny (*get)(void* object);                      // the value as a VXAny of the property's type
    void (*set)(void* object, const VXAny& value);   // converts (may throw), then stores; null: read-only
    // Reads `key` from the creation map as the property's type, with the current value as the
    // default, and stores it (a missing key leaves the object's own value). Null: no creation key.
    void (*create)(void* object, const VXAnyMap& creation, const std::string& key);
};

struct PropertySpec {
    const char* name;
    PropertyType type;
    CallableForm form;
    Bounds bounds;
    double minValue;      // as the property's type; used as `bounds` says
    double maxValue;
    double defaultValue;  // descriptive only (boolean: 0 or 1)
    const char* description;
    FieldAccess field;
    // Past the effect rows' nine: read-only (record "readOnly" true, no setter registered), a
    // record without "default", the record's number form and key order, the object slot.
    bool readOnly = false;
    bool hasDefault = true;
    RecordNumbers numbers = RecordNumbers::OfType;
    uint8_t slot = 0;
    RecordLayout layout = RecordLayout::Effect;
};

// The order in which the schema builder lists the property records, against registration order.
enum class RecordOrder : uint8_t { Registration, Reverse, EnabledThenReverse, LastThenRegistration };

// One configuration item: record name, type, description (and default when one is given); the
// value registered is the creation key of the item's name read as the item's type, the default
// when it is missing.
enum class ConfigurationType : uint8_t { Boolean, Int, Float, String };
struct ConfigurationSpec {
    const char* name;
    ConfigurationType type;
    const char* description;
    double defaultNumber;       // Boolean, Int, Float items
    const char* defaultText;    // String items
    bool defaultInRecord = false;
};

// One parameter of an action: record name, type (ACTION_PARAMETER_TYPE_ text), description,
// isOptional.
struct ActionParameter {
    const char* name;
    const char* type;
    const char* description;
    bool optional = false;
};

// An action: record description, parameters when there are any, return type and description
// when given. The handler gets the object of the row's slot and the call's parameter map; it
// answers the Result the host passes on (errors included).
struct ActionSpec {
    const char* name;
    const char* description;
    std::span<const ActionParameter> parameters;
    Result<VXAny> (*handler)(void* object, const VXAnyMap& parameters);
    const char* returnType = nullptr;         // ACTION_RETURN_TYPE_ text, or none
    const char* returnDescription = nullptr;
    uint8_t slot = 0;
};

// An event the node may report: record name, description and its data records (name, type as
// EVENT_DATA_TYPE_ text, description).
struct EventData {
    const char* name;
    const char* type;
    const char* description;
};
struct EventSpec {
    const char* name;
    const char* description;
    std::span<const EventData> data;
};

// One step of registration: an item of the table by kind and index, or the creation key of a
// property. An empty sequence means: configuration items, properties, actions, then the creation
// key of every property with one, each in table order.
struct RegistrationStep {
    enum Kind : uint8_t { Configuration, Property, Action, CreationKey } kind;
    uint8_t index;
};

struct NodeTable {
    const char* typeName;     // "AEC"
    const char* displayName;  // "Acoustic Echo Cancellation"
    const char* description;
    std::span<const char* const> categories;         // NODE_CATEGORY_ texts, in order
    std::span<const ConfigurationSpec> configuration;
    std::span<const PropertySpec> properties;        // registration order
    std::span<const ActionSpec> actions;             // schema order
    std::span<const EventSpec> events;
    RecordOrder recordOrder = RecordOrder::Registration;
    std::span<const RegistrationStep> registration = {};
    uint32_t inputBuses = 1;   // what the class's AudioNode base is built with
    uint32_t outputBuses = 1;
};

// The type's schema: namespace "Orvane" and the table's rows. Every call builds a new, equal
// description.
NodeTypeInfo buildNodeTypeInfo(const NodeTable& table);

// Registers the table's items on `node` with the records of buildNodeTypeInfo(table) and reads
// the creation keys, in the table's registration sequence. `slots` holds one pointer per slot
// the rows name. Throws what the host's calls throw (a creation value of another type:
// VXAnyCastError); the callables capture the slot pointers, which must outlive the node's
// registrations (members of the node do).
void registerTable(VorlaxObject& node, const NodeTable& table, std::span<void* const> slots, const VXAnyMap& creation);

// The value registerTable registers for a configuration item (the creation key read as the
// item's type, else its default), for nodes that need it before their objects exist.
VXAny configurationValue(const ConfigurationSpec& item, const VXAnyMap& creation);

// Format rule over bus lists, for nodes on AudioProcessorNode: AudioBusFormatList::matchBusFormats
// on the two lists, nothing more (a block with other bus counts is refused by the node's process).
bool acceptsFormats(const AudioBusFormatList& in, const AudioBusFormatList& out);

namespace fields {

// A node-owned std::atomic<T> shown as a property of value type Value: load to read, exchange to
// store (the players' and voice nodes' flags).
template <typename T, typename Value = T>
struct AtomicMember {
    static std::atomic<T>& of(void* o) { return *static_cast<std::atomic<T>*>(o); }
    static VXAny get(void* o) { return VXAny(static_cast<Value>(of(o).load())); }
    static void set(void* o, const VXAny& value) { of(o).exchange(static_cast<T>(value.convert<Value>())); }
    static void create(void* o, const VXAnyMap& creation, const std::string& key) {
        of(o).exchange(static_cast<T>(creation.get<Value>(key, static_cast<Value>(of(o).load()))));
    }
};

}  // namespace fields

// atomicMember<bool>(): the slot holds a std::atomic<bool> of the node.
template <typename T, typename Value = T>
constexpr FieldAccess atomicMember() {
    using A = fields::AtomicMember<T, Value>;
    return {&A::get, &A::set, &A::create};
}

// A read-only row's access from a getter alone: no setter, no creation key.
constexpr FieldAccess readOnlyAccess(VXAny (*get)(void* object)) { return {get, nullptr, nullptr}; }

}  // namespace vorlax::extensions::orvane
