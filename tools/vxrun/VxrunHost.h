#pragma once
// What every vxrun command stands on: the extension library loaded through the host's
// ExtensionManager, its extensions initialised, one node factory per extension and the node
// types they register, in registration order.
#include <memory>
#include <string>
#include <vector>

#include "vorlax/Extension.h"

namespace vxrun {

class Host {
public:
    struct NodeType {
        vorlax::NodeTypeInfo info;
        std::shared_ptr<vorlax::NodeFactory> factory;
    };

    // Loads the library at `extensionPath` and collects the node types of every registered
    // extension. False with a message in `error` when the library cannot be loaded.
    bool load(const std::string& extensionPath, std::string& error);

    const std::vector<NodeType>& nodeTypes() const { return types_; }
    // A type by full name ("Orvane.Echo") or, failing that, by bare type name; null when unknown.
    const NodeType* findNodeType(const std::string& name) const;

private:
    std::vector<std::shared_ptr<vorlax::Extension>> extensions_;
    std::vector<NodeType> types_;
};

// libOrvaneExtension.so in the folder of the running program.
std::string defaultExtensionPath();

}  // namespace vxrun
