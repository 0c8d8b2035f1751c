#pragma once
// Extensions, their node factories and the process-wide extension manager.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorlax/Callables.h"
#include "vorlax/Export.h"
#include "vorlax/Node.h"
#include "vorlax/NodeTypeInfo.h"
#include "vorlax/Result.h"
#include "vorlax/VorlaxObject.h"

namespace vorlax {

// Registers node types and creates nodes by type name. Register from the constructor of the
// derived factory; the other calls may then run on any thread (the table is not changed again).
class VORLAX_API NodeFactory {
public:
    NodeFactory();
    virtual ~NodeFactory();
    NodeFactory(const NodeFactory&) = delete;
    NodeFactory& operator=(const NodeFactory&) = delete;

    // The namespace of the types this factory registers ("Orvane").
    virtual std::string getNodeTypePrefix() const = 0;
    // Copies of the registered descriptions, in registration order (duplicates kept).
    virtual std::vector<NodeTypeInfo> getNodeTypes() const;
    // Builds a node of `typeName`, a full type name ("Orvane.Echo") or a bare type name
    // ("Echo"; the first registered match wins), passing `creation` to its creation function.
    // The caller owns the node, which is registered with VorlaxObjectResolver and named after
    // the type's display name. An unknown type throws std::invalid_argument
    // "Unknown node type '<typeName>'."; an exception of the creation function passes unchanged.
    virtual std::unique_ptr<Node> createNode(const std::string& typeName, const VXAnyMap& creation);

    // Keeps copies of the description and the function. An empty function throws
    // std::invalid_argument.
    void registerNode(const NodeTypeInfo& info, NodeCreationFunction create);
    // The description of a registered type (full or bare name), or null.
    const NodeTypeInfo* findNodeType(const std::string& typeName) const;

private:
    struct Entry {
        NodeTypeInfo info;
        NodeCreationFunction create;
    };
    const Entry* find(const std::string& typeName) const;
    std::vector<Entry> entries_;
};

class VORLAX_API Extension : public VorlaxObject {
public:
    explicit Extension(const std::string& objectType = "extension");
    ~Extension() override;

    virtual Result<void> initialize(const VXAnyMap& configuration) = 0;
    // Success; changes nothing.
    virtual Result<void> deinitialize();
    virtual std::string getName() const = 0;
    virtual std::string getDescription() const = 0;
    virtual std::shared_ptr<NodeFactory> getNodeFactory() = 0;
};

// The process-wide list of registered extensions, in registration order, duplicates included.
// Any thread (a mutex guards the list; no call into an extension runs under it).
class VORLAX_API ExtensionManager {
public:
    static ExtensionManager& getInstance();

    // Keeps `extension` (shared ownership) at the end of the list and makes it findable through
    // VorlaxObjectResolver. A null pointer is refused with an error Result. When a registration
    // hook is set it runs first, and an exception it throws leaves this call (nothing kept).
    Result<void> registerExtension(std::shared_ptr<Extension> extension);
    std::vector<std::shared_ptr<Extension>> getExtensions() const;
    size_t getExtensionCount() const;
    // The first registered extension with that name, or null.
    std::shared_ptr<Extension> findExtension(const std::string& name) const;

    // Loads an extension library with dlopen (RTLD_NOW | RTLD_LOCAL); the library registers
    // its extensions while it loads. Libraries are never unloaded. Answers the number of
    // extensions registered during the call (0 for a library already loaded), or an error
    // Result with dlerror's text.
    Result<size_t> loadExtension(const std::string& libraryPath);

    // Test hook: runs at the start of every registerExtension (an empty function removes it).
    using RegistrationHook = std::function<void(const Extension&)>;
    void setRegistrationHook(RegistrationHook hook);

private:
    ExtensionManager() = default;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Extension>> extensions_;
    RegistrationHook hook_;
};

}  // namespace vorlax
