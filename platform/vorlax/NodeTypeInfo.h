#pragma once
// A node type's description (schema): who the type is and the records of its configuration
// items, properties, actions and events. A plain copyable value; every lookup is const and may
// run on any thread.
#include <string>
#include <vector>

#include "vorlax/Export.h"
#include "vorlax/VXAny.h"

namespace vorlax {

struct VORLAX_API NodeTypeInfo {
    std::string nodeNamespace;            // "Orvane" for every type of the Orvane extension
    std::string typeName;                 // type name without namespace, e.g. "Reverb"
    std::string displayName;              // words for people
    std::string description;              // one sentence
    std::vector<std::string> categories;  // NODE_CATEGORY_ values
    VXAnyMap configuration;               // item name -> VXAny holding the item's record (VXAnyMap)
    VXAnyMap properties;                  // property name -> record
    VXAnyMap actions;                     // action name -> record
    VXAnyMap events;                      // event name -> record

    // nodeNamespace + "." + typeName, neither part checked or trimmed.
    std::string getFQTypeName() const;

    // The record of one item, copied out of its map. A missing key throws std::runtime_error
    // "[NodeTypeInfo] Configuration key '<key>' not found for node type '<full type name>'."
    // (Property, Action alike); an entry that holds no VXAnyMap throws VXAnyCastError.
    VXAnyMap getConfiguration(const std::string& key) const;
    VXAnyMap getProperty(const std::string& key) const;
    VXAnyMap getAction(const std::string& key) const;
};

// The whole description as one map, the form a host prints: "type" (full type name),
// "namespace", "typeName", "displayName", "description", "categories" (string list),
// "configuration", "properties", "actions", "events".
VORLAX_API VXAnyMap describeNodeType(const NodeTypeInfo& info);

}  // namespace vorlax
