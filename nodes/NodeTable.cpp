/*
 * Turns a declarative NodeTable into two things: a schema (NodeTypeInfo) and the live
 * registrations on a node. registerTable builds the schema once, then runs steps that look up each
 * row's record by name and bind the row's functions to an object from the slots. The registered
 * callables keep that object's pointer, so the object must live as long as they can be called.
 * Creation keys go straight to the object's fields, not through the registered properties.
 */
#include "nodes/NodeTable.h"

#include <stdexcept>

namespace vorlax::extensions::orvane {

namespace {

const char* typeWord(PropertyType type) {
    switch (type) {
        case PropertyType::Boolean: return PROPERTY_TYPE_BOOLEAN;
        case PropertyType::Int: return PROPERTY_TYPE_INT;
        case PropertyType::Float: return PROPERTY_TYPE_FLOAT;
    }
    // Reached only by a value outside the enumerators. Having no default case lets a compiler warn
    // when a new type is added but not handled above.
    return PROPERTY_TYPE_FLOAT;
}

// A schema number as a value of the property's type, or as a double.
VXAny typedValue(PropertyType type, RecordNumbers numbers, double v) {
    // Double overrides the property's type, even for a Boolean: a true default is then written as
    // 1.0.
    if (numbers == RecordNumbers::Double) return VXAny(v);
    switch (type) {
        case PropertyType::Boolean: return VXAny(v != 0.0);
        // The conversion drops the fraction, so 2.9 becomes 2.
        case PropertyType::Int: return VXAny(int(v));
        case PropertyType::Float: return VXAny(float(v));
    }
    return VXAny(float(v));
}

// The record in the row's layout (RecordLayout); a row without a default leaves it out.
VXAnyMap propertyRecord(const PropertySpec& p) {
    VXAnyMap record;
    // Bounds and default are lambdas because the layout decides below which of them is written
    // first.
    auto bounds = [&] {
        if (p.bounds == Bounds::None) return;
        record.set(PROPERTY_FIELD_MIN_VALUE, typedValue(p.type, p.numbers, p.minValue));
        // A row whose bounds are neither None nor MinMax gets a minimum but no maximum.
        if (p.bounds == Bounds::MinMax) record.set(PROPERTY_FIELD_MAX_VALUE, typedValue(p.type, p.numbers, p.maxValue));
    };
    auto defaultValue = [&] {
        if (p.hasDefault) record.set(PROPERTY_FIELD_DEFAULT_VALUE, typedValue(p.type, p.numbers, p.defaultValue));
    };
    // The Effect layout puts the description first only for rows with bounds. An Effect row
    // without bounds is written like the other layouts, type first.
    if (p.layout == RecordLayout::Effect && p.bounds != Bounds::None) {
        record.set(PROPERTY_FIELD_DESCRIPTION, p.description)
            .set(PROPERTY_FIELD_TYPE, typeWord(p.type))
            .set(PROPERTY_FIELD_READ_ONLY, p.readOnly);
    } else {
        record.set(PROPERTY_FIELD_TYPE, typeWord(p.type))
            .set(PROPERTY_FIELD_READ_ONLY, p.readOnly)
            .set(PROPERTY_FIELD_DESCRIPTION, p.description);
    }
    if (p.layout == RecordLayout::DefaultBeforeBounds) {
        defaultValue();
        bounds();
    } else {
        bounds();
        defaultValue();
    }
    return record;
}

const char* typeWord(ConfigurationType type) {
    switch (type) {
        case ConfigurationType::Boolean: return CONFIGURATION_TYPE_BOOLEAN;
        case ConfigurationType::Int: return CONFIGURATION_TYPE_INT;
        case ConfigurationType::Float: return CONFIGURATION_TYPE_FLOAT;
        case ConfigurationType::String: return CONFIGURATION_TYPE_STRING;
    }
    return CONFIGURATION_TYPE_STRING;
}

// Numeric defaults of all kinds share one number field: Boolean is true for anything but 0, and
// Int drops the fraction. A null text becomes an empty string, because a std::string can't be
// built from a null pointer.
VXAny configurationDefault(const ConfigurationSpec& c) {
    switch (c.type) {
        case ConfigurationType::Boolean: return VXAny(c.defaultNumber != 0.0);
        case ConfigurationType::Int: return VXAny(int(c.defaultNumber));
        case ConfigurationType::Float: return VXAny(float(c.defaultNumber));
        case ConfigurationType::String: return VXAny(std::string(c.defaultText ? c.defaultText : ""));
    }
    return VXAny();
}

VXAnyMap configurationRecord(const ConfigurationSpec& c) {
    VXAnyMap record;
    record.set(CONFIGURATION_FIELD_NAME, c.name)
        .set(CONFIGURATION_FIELD_TYPE, typeWord(c.type))
        .set(CONFIGURATION_FIELD_DESCRIPTION, c.description);
    // This flag affects the schema only; configurationValue falls back on the default whether or
    // not the record shows it.
    if (c.defaultInRecord) record.set(CONFIGURATION_FIELD_DEFAULT, configurationDefault(c));
    return record;
}

// Under `key`, when there are items: a map from each item's name to the record `make` gives it.
template <typename Item, typename Make>
void setNamedRecords(VXAnyMap& record, const char* key, std::span<const Item> items, Make make) {
    // An empty list leaves the key out altogether, rather than storing an empty map.
    if (items.empty()) return;
    VXAnyMap named;
    for (const Item& item : items) named.set(item.name, VXAny(make(item)));
    record.set(key, VXAny(std::move(named)));
}

// description, then parameters (name -> name, type, description, isOptional) when there are
// any, then the return type and its description when given.
VXAnyMap actionRecord(const ActionSpec& a) {
    VXAnyMap record;
    record.set(ACTION_FIELD_DESCRIPTION, a.description);
    setNamedRecords(record, ACTION_FIELD_PARAMETERS, a.parameters, [](const ActionParameter& p) {
        return VXAnyMap()
            .set(ACTION_PARAMETER_FIELD_NAME, p.name)
            .set(ACTION_PARAMETER_FIELD_TYPE, p.type)
            .set(ACTION_PARAMETER_FIELD_DESCRIPTION, p.description)
            .set(ACTION_PARAMETER_FIELD_IS_OPTIONAL, p.optional);
    });
    // The two pointers are tested separately, so either entry can appear without the other.
    if (a.returnType) record.set(ACTION_FIELD_RETURN_TYPE, a.returnType);
    if (a.returnDescription) record.set(ACTION_FIELD_RETURN_DESCRIPTION, a.returnDescription);
    return record;
}

// name, description, then data (name -> name, type, description) when there is any.
VXAnyMap eventRecord(const EventSpec& e) {
    VXAnyMap record;
    record.set(EVENT_FIELD_NAME, e.name).set(EVENT_FIELD_DESCRIPTION, e.description);
    setNamedRecords(record, EVENT_FIELD_DATA, e.data, [](const EventData& d) {
        return VXAnyMap()
            .set(EVENT_DATA_FIELD_NAME, d.name)
            .set(EVENT_DATA_FIELD_TYPE, d.type)
            .set(EVENT_DATA_FIELD_DESCRIPTION, d.description);
    });
    return record;
}

// Bounds-checked access to the node's objects. An effect node gives one slot, so slot 0 works and
// slot 1 throws, because 1 >= 1. The check runs during registration, not when a callable is later
// used.
void* slotOf(std::span<void* const> slots, uint8_t slot) {
    if (slot >= slots.size()) throw std::logic_error("node table: a row names a slot the node did not give");
    return slots[slot];
}

// Builds the row's callables in the form it asks for and registers them with the schema record of
// the same name. The lambdas copy the object pointer and the access functions, so they don't
// depend on the row or the slot array afterwards.
void registerProperty(VorlaxObject& node, const NodeTypeInfo& info, const PropertySpec& p, void* object) {
    const FieldAccess access = p.field;
    VXAny getter, setter;
    // A read-only row, or one without a set function, registers an empty VXAny as its setter.
    const bool writable = !p.readOnly && access.set;
    if (p.form == CallableForm::Result) {
        getter = ResultGetter([object, access] { return Result<VXAny>::success(access.get(object)); });
        if (writable)
            setter = ResultSetter([object, access](const VXAny& value) {
                // Success is created only after the store has returned.
                access.set(object, value);
                return Result<void>::success();
            });
    } else {
        getter = PlainGetter([object, access] { return access.get(object); });
        if (writable) setter = PlainSetter([object, access](const VXAny& value) { access.set(object, value); });
    }
    node.registerProperty(p.name, info.getProperty(p.name), getter, setter);
}

// Carries out one registration step. The index is used unchecked, so it must lie within the list
// that the step's kind selects.
void runStep(VorlaxObject& node, const NodeTable& table, const NodeTypeInfo& info, std::span<void* const> slots,
             const VXAnyMap& creation, RegistrationStep step) {
    switch (step.kind) {
        case RegistrationStep::Configuration: {
            const ConfigurationSpec& c = table.configuration[step.index];
            node.registerConfiguration(c.name, info.getConfiguration(c.name), configurationValue(c, creation));
            break;
        }
        case RegistrationStep::Property: {
            const PropertySpec& p = table.properties[step.index];
            registerProperty(node, info, p, slotOf(slots, p.slot));
            break;
        }
        case RegistrationStep::Action: {
            const ActionSpec& a = table.actions[step.index];
            void* object = slotOf(slots, a.slot);
            // Copied out of the row so that the lambda holds the function pointer itself, not a
            // reference to the row.
            auto* handler = a.handler;
            node.registerAction(a.name, info.getAction(a.name),
                                ActionHandler([object, handler](const VXAnyMap& parameters) {
                                    return handler(object, parameters);
                                }));
            break;
        }
        case RegistrationStep::CreationKey: {
            const PropertySpec& p = table.properties[step.index];
            // A row without a create function is skipped before its slot is looked up.
            if (p.field.create) p.field.create(slotOf(slots, p.slot), creation, p.name);
            break;
        }
    }
}

}  // namespace

// Builds the schema from the table alone, with no node or effect needed, which is why the static
// getNodeTypeInfo functions can use it. The record order affects only the order in which property
// records are added.
NodeTypeInfo buildNodeTypeInfo(const NodeTable& table) {
    NodeTypeInfo info;
    info.nodeNamespace = "Orvane";
    info.typeName = table.typeName;
    info.displayName = table.displayName;
    info.description = table.description;
    for (const char* c : table.categories) info.categories.push_back(c);
    for (const ConfigurationSpec& c : table.configuration) info.configuration.set(c.name, VXAny(configurationRecord(c)));
    const std::span<const PropertySpec> all = table.properties;
    auto add = [&info](const PropertySpec& p) { info.properties.set(p.name, VXAny(propertyRecord(p))); };
    switch (table.recordOrder) {
        case RecordOrder::Registration:
            for (const PropertySpec& p : all) add(p);
            break;
        case RecordOrder::Reverse:
            // The test comes before the decrement takes effect in the body, so the unsigned index
            // never wraps into use: three rows give 2, 1, 0, and an empty table gives none.
            for (size_t i = all.size(); i-- > 0;) add(all[i]);
            break;
        // With four rows the order is 0, 3, 2, 1.
        case RecordOrder::EnabledThenReverse:
            if (!all.empty()) add(all[0]);
            for (size_t i = all.size(); i-- > 1;) add(all[i]);
            break;
        case RecordOrder::LastThenRegistration:
            if (!all.empty()) add(all.back());
            // With four rows the order is 3, 0, 1, 2. Writing i + 1 < size instead of i < size - 1
            // avoids unsigned underflow on an empty table.
            for (size_t i = 0; i + 1 < all.size(); ++i) add(all[i]);
            break;
    }
    for (const ActionSpec& a : table.actions) info.actions.set(a.name, VXAny(actionRecord(a)));
    for (const EventSpec& e : table.events) info.events.set(e.name, VXAny(eventRecord(e)));
    return info;
}

// The creation value is read as the item's declared type, with the table's default passed as the
// fallback.
VXAny configurationValue(const ConfigurationSpec& item, const VXAnyMap& creation) {
    switch (item.type) {
        case ConfigurationType::Boolean: return VXAny(creation.get<bool>(item.name, item.defaultNumber != 0.0));
        case ConfigurationType::Int: return VXAny(creation.get<int>(item.name, int(item.defaultNumber)));
        case ConfigurationType::Float: return VXAny(creation.get<float>(item.name, float(item.defaultNumber)));
        case ConfigurationType::String:
            return VXAny(creation.get<std::string>(item.name, std::string(item.defaultText ? item.defaultText : "")));
    }
    return VXAny();
}

// Both the default order and a custom one run through runStep, so they differ only in sequence and
// coverage.
void registerTable(VorlaxObject& node, const NodeTable& table, std::span<void* const> slots, const VXAnyMap& creation) {
    const NodeTypeInfo info = buildNodeTypeInfo(table);
    // A custom step list replaces the default order completely: a row or creation key it doesn't
    // name is neither registered nor read.
    if (!table.registration.empty()) {
        for (const RegistrationStep& step : table.registration) runStep(node, table, info, slots, creation, step);
        return;
    }
    // All registrations first, then every creation key, in the table's order.
    using K = RegistrationStep;
    // The index is narrowed to uint8_t, so steps can name rows 0 to 255 of a list.
    for (size_t i = 0; i < table.configuration.size(); ++i)
        runStep(node, table, info, slots, creation, {K::Configuration, uint8_t(i)});
    for (size_t i = 0; i < table.properties.size(); ++i)
        runStep(node, table, info, slots, creation, {K::Property, uint8_t(i)});
    for (size_t i = 0; i < table.actions.size(); ++i)
        runStep(node, table, info, slots, creation, {K::Action, uint8_t(i)});
    // Creation keys come last, so if reading one throws, the registrations have already been made
    // and the keys after it are not applied.
    for (size_t i = 0; i < table.properties.size(); ++i)
        runStep(node, table, info, slots, creation, {K::CreationKey, uint8_t(i)});
}

// For nodes with format lists, matching is the whole test; there is no channel count or block size
// rule as in acceptsFormat.
bool acceptsFormats(const AudioBusFormatList& in, const AudioBusFormatList& out) {
    return AudioBusFormatList::matchBusFormats(in, out);
}

}  // namespace vorlax::extensions::orvane
