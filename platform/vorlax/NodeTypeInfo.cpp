/*
 * Answers questions about a node type from its description. The getters for configuration,
 * properties and actions share one lookup, which copies a record out of the chosen map, and
 * describeNodeType flattens the whole description into a single map.
 */
#include "vorlax/NodeTypeInfo.h"

#include <stdexcept>

namespace vorlax {

namespace {

VXAnyMap lookup(const NodeTypeInfo& info, const VXAnyMap& map, const char* what, const std::string& key) {
    // Checked before at() so that a missing key raises a runtime_error naming the node type; at()
    // would throw std::out_of_range, which handlers for std::runtime_error do not catch.
    if (!map.hasKey(key))
        throw std::runtime_error(std::string("[NodeTypeInfo] ") + what + " key '" + key + "' not found for node type '" +
                                 info.getFQTypeName() + "'.");
    VXAny entry = map.at(key);
    return entry.convert<VXAnyMap>();
}

}  // namespace

std::string NodeTypeInfo::getFQTypeName() const { return nodeNamespace + "." + typeName; }

VXAnyMap NodeTypeInfo::getConfiguration(const std::string& key) const {
    return lookup(*this, configuration, "Configuration", key);
}

VXAnyMap NodeTypeInfo::getProperty(const std::string& key) const {
    return lookup(*this, properties, "Property", key);
}

VXAnyMap NodeTypeInfo::getAction(const std::string& key) const { return lookup(*this, actions, "Action", key); }

VXAnyMap describeNodeType(const NodeTypeInfo& info) {
    // The map keeps insertion order, so the order of these set calls is the order a reader
    // iterates. The values are copies, and later changes to info do not reach them.
    VXAnyMap out;
    out.set("type", info.getFQTypeName())
        .set("namespace", info.nodeNamespace)
        .set("typeName", info.typeName)
        .set("displayName", info.displayName)
        .set("description", info.description)
        .set("categories", info.categories)
        .set("configuration", info.configuration)
        .set("properties", info.properties)
        .set("actions", info.actions)
        .set("events", info.events);
    return out;
}

}  // namespace vorlax
