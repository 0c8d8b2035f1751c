/*
 * Spells out, once, the strings that schema records are built from and searched by. The FIELD
 * constants are map keys, while the type words and units are values meant to stand under keys such
 * as "type" and "unit". VorlaxObject stores the records it is given as they are and looks up a
 * single key itself, PROPERTY_FIELD_READ_ONLY, when a property is registered. The constants are
 * arrays, so sizeof counts the closing null ("name" gives 5), and == between two of them compares
 * addresses: compare the text instead.
 */
#pragma once
// Schema vocabulary: the record keys, value-type words, units, node categories, the host's own
// node namespace and the log levels. Compile-time text with internal linkage: every unit holds
// its own copy, ready before any static initialiser runs, so nothing depends on the order in
// which units are initialised. The value of each constant is its suffix in lower camel case,
// except where a comment says otherwise.

namespace vorlax {

// ---------------------------------------------------------------------------------------------
// Schema records.

constexpr char ACTION_FIELD_NAME[] = "name";
constexpr char ACTION_FIELD_DESCRIPTION[] = "description";
constexpr char ACTION_FIELD_PARAMETERS[] = "parameters";
constexpr char ACTION_FIELD_RETURN_TYPE[] = "returnType";
constexpr char ACTION_FIELD_RETURN_DESCRIPTION[] = "returnDescription";
constexpr char ACTION_FIELD_HANDLER[] = "handler";

// Some keys repeat those of the action record with the same text, "name" and "description" among
// them. They are separate constants because they belong to a different, nested record, and one
// record's key can then change without touching the other.
constexpr char ACTION_PARAMETER_FIELD_NAME[] = "name";
constexpr char ACTION_PARAMETER_FIELD_DESCRIPTION[] = "description";
constexpr char ACTION_PARAMETER_FIELD_TYPE[] = "type";
constexpr char ACTION_PARAMETER_FIELD_IS_OPTIONAL[] = "isOptional";

// Spelled the same as the return, configuration, event and property type words below; a change to
// one spelling has to be weighed for each of those groups.
constexpr char ACTION_PARAMETER_TYPE_BOOLEAN[] = "boolean";
constexpr char ACTION_PARAMETER_TYPE_FLOAT[] = "float";
constexpr char ACTION_PARAMETER_TYPE_INT[] = "int";
constexpr char ACTION_PARAMETER_TYPE_STRING[] = "string";
constexpr char ACTION_PARAMETER_TYPE_ARRAY[] = "array";
constexpr char ACTION_PARAMETER_TYPE_OBJECT[] = "object";

constexpr char ACTION_RETURN_TYPE_BOOLEAN[] = "boolean";
constexpr char ACTION_RETURN_TYPE_FLOAT[] = "float";
constexpr char ACTION_RETURN_TYPE_INT[] = "int";
constexpr char ACTION_RETURN_TYPE_STRING[] = "string";
constexpr char ACTION_RETURN_TYPE_ARRAY[] = "array";
constexpr char ACTION_RETURN_TYPE_OBJECT[] = "object";

constexpr char CONFIGURATION_FIELD_TYPE[] = "type";
constexpr char CONFIGURATION_FIELD_NAME[] = "name";
constexpr char CONFIGURATION_FIELD_DESCRIPTION[] = "description";
constexpr char CONFIGURATION_FIELD_DEFAULT[] = "default";
// Shorter than the suffix: the key is "min", not "minValue", and the next one is "max".
constexpr char CONFIGURATION_FIELD_MIN_VALUE[] = "min";
constexpr char CONFIGURATION_FIELD_MAX_VALUE[] = "max";
constexpr char CONFIGURATION_FIELD_OPTIONS[] = "options";
constexpr char CONFIGURATION_FIELD_VALUE[] = "value";

constexpr char CONFIGURATION_TYPE_BOOLEAN[] = "boolean";
constexpr char CONFIGURATION_TYPE_FLOAT[] = "float";
constexpr char CONFIGURATION_TYPE_INT[] = "int";
constexpr char CONFIGURATION_TYPE_STRING[] = "string";
constexpr char CONFIGURATION_TYPE_ARRAY[] = "array";
constexpr char CONFIGURATION_TYPE_OBJECT[] = "object";

constexpr char EVENT_FIELD_NAME[] = "name";
constexpr char EVENT_FIELD_DESCRIPTION[] = "description";
constexpr char EVENT_FIELD_DATA[] = "data";

constexpr char EVENT_DATA_FIELD_NAME[] = "name";
constexpr char EVENT_DATA_FIELD_DESCRIPTION[] = "description";
constexpr char EVENT_DATA_FIELD_TYPE[] = "type";

// Event data has words for the four scalar types only; there is none for an array or an object.
constexpr char EVENT_DATA_TYPE_BOOLEAN[] = "boolean";
constexpr char EVENT_DATA_TYPE_FLOAT[] = "float";
constexpr char EVENT_DATA_TYPE_INT[] = "int";
constexpr char EVENT_DATA_TYPE_STRING[] = "string";

constexpr char PROPERTY_FIELD_TYPE[] = "type";
constexpr char PROPERTY_FIELD_NAME[] = "name";
constexpr char PROPERTY_FIELD_DESCRIPTION[] = "description";
// The text is "default", the same key that CONFIGURATION_FIELD_DEFAULT uses, although the suffix
// here is DEFAULT_VALUE. "min" and "max" below are shortened in the same way.
constexpr char PROPERTY_FIELD_DEFAULT_VALUE[] = "default";
constexpr char PROPERTY_FIELD_UNIT[] = "unit";
constexpr char PROPERTY_FIELD_MIN_VALUE[] = "min";
constexpr char PROPERTY_FIELD_MAX_VALUE[] = "max";
constexpr char PROPERTY_FIELD_OPTIONS[] = "options";
// Read by VorlaxObject::registerProperty. A bool true under this key makes the property refuse
// writes even when a setter was given; a missing key or a value that is not a bool leaves the
// decision to the setter.
constexpr char PROPERTY_FIELD_READ_ONLY[] = "readOnly";
constexpr char PROPERTY_FIELD_VALUE[] = "value";
constexpr char PROPERTY_FIELD_GETTER[] = "getter";
constexpr char PROPERTY_FIELD_SETTER[] = "setter";

// Properties have a word for an object but, unlike parameters, return values and configuration
// items, none for an array.
constexpr char PROPERTY_TYPE_BOOLEAN[] = "boolean";
constexpr char PROPERTY_TYPE_FLOAT[] = "float";
constexpr char PROPERTY_TYPE_INT[] = "int";
constexpr char PROPERTY_TYPE_STRING[] = "string";
constexpr char PROPERTY_TYPE_OBJECT[] = "object";

// Units keep their customary spelling, so "dB", "%", "Hz" and "BPM" depart from the lower camel
// case rule, and a comparison has to respect the case.
constexpr char PROPERTY_UNIT_MS[] = "ms";
constexpr char PROPERTY_UNIT_DB[] = "dB";
constexpr char PROPERTY_UNIT_PERCENT[] = "%";
constexpr char PROPERTY_UNIT_HZ[] = "Hz";
constexpr char PROPERTY_UNIT_SEMITONES[] = "semitones";
constexpr char PROPERTY_UNIT_BPM[] = "BPM";
constexpr char PROPERTY_UNIT_SAMPLES[] = "samples";
constexpr char PROPERTY_UNIT_FRAMES[] = "frames";
constexpr char PROPERTY_UNIT_CHANNELS[] = "channels";
constexpr char PROPERTY_UNIT_BYTES[] = "bytes";
constexpr char PROPERTY_UNIT_BITS[] = "bits";

// Words naming the parts of a node type's description; no extension code reads them.
constexpr char OBJECT_TYPE_FIELD_TYPE[] = "type";
constexpr char OBJECT_TYPE_FIELD_SUBTYPE[] = "subtype";
constexpr char OBJECT_TYPE_FIELD_DESCRIPTION[] = "description";
constexpr char OBJECT_TYPE_FIELD_DISPLAY_NAME[] = "displayName";
constexpr char OBJECT_TYPE_FIELD_CATEGORIES[] = "categories";
constexpr char OBJECT_TYPE_FIELD_CONFIGURATION[] = "configuration";
constexpr char OBJECT_TYPE_FIELD_PROPERTIES[] = "properties";
constexpr char OBJECT_TYPE_FIELD_ACTIONS[] = "actions";
constexpr char OBJECT_TYPE_FIELD_EVENTS[] = "events";

// Here FIELD closes the constant's name instead of standing in the middle, and the text leaves it
// out: "inheritedFrom".
constexpr char INHERITED_FROM_FIELD[] = "inheritedFrom";

// ---------------------------------------------------------------------------------------------
// Node namespace and categories (words for people, not camel case).

constexpr char VORLAX_NODE_NAMESPACE[] = "Vorlax";

// These texts may hold spaces and capitals, as "Audio Processing" does, so they don't serve as
// identifiers.
constexpr char NODE_CATEGORY_AUDIO_PROCESSING[] = "Audio Processing";
constexpr char NODE_CATEGORY_MIXING[] = "Mixing";
constexpr char NODE_CATEGORY_MUSIC[] = "Music";
constexpr char NODE_CATEGORY_VOICE[] = "Voice";
constexpr char NODE_CATEGORY_GENERATION[] = "Generation";
constexpr char NODE_CATEGORY_ANALYSIS[] = "Analysis";
constexpr char NODE_CATEGORY_EFFECTS[] = "Effects";
constexpr char NODE_CATEGORY_UTILITY[] = "Utility";
constexpr char NODE_CATEGORY_AI[] = "AI";
constexpr char NODE_CATEGORY_RTC[] = "RTC";

// ---------------------------------------------------------------------------------------------
// Log levels.

constexpr char LOG_LEVEL_NONE[] = "none";
// The words carry no order of their own: compared as text, "debug" sorts before "error". Code that
// filters by level needs its own ranking.
constexpr char LOG_LEVEL_ERROR[] = "error";
constexpr char LOG_LEVEL_WARNING[] = "warning";
constexpr char LOG_LEVEL_INFO[] = "info";
constexpr char LOG_LEVEL_DEBUG[] = "debug";
constexpr char LOG_LEVEL_TRACE[] = "trace";

}  // namespace vorlax
