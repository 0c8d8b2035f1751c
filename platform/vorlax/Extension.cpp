/*
 * Finds node types by name, builds nodes from their creation functions, and keeps the process-wide
 * extension list. Descriptions and new nodes go through one private search, so both agree on which
 * entry a name means. A library joins the list from inside dlopen: its load-time code calls
 * registerExtension, which runs the hook, tells the resolver, then appends. One mutex covers the
 * list and the hook, and is held only while they are copied or changed.
 */
#include "vorlax/Extension.h"

#include <dlfcn.h>
#include <stdexcept>

namespace vorlax {

NodeFactory::NodeFactory() = default;
NodeFactory::~NodeFactory() = default;

std::vector<NodeTypeInfo> NodeFactory::getNodeTypes() const {
    std::vector<NodeTypeInfo> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.info);
    return out;
}

// Two full passes, so a full-name match anywhere in the table beats a bare-name match registered
// earlier. The pointer aims into entries_ and stays valid only until the next registerNode, which
// may reallocate the vector.
const NodeFactory::Entry* NodeFactory::find(const std::string& typeName) const {
    for (const Entry& e : entries_)
        if (e.info.getFQTypeName() == typeName) return &e;
    for (const Entry& e : entries_)
        if (e.info.typeName == typeName) return &e;
    return nullptr;
}

const NodeTypeInfo* NodeFactory::findNodeType(const std::string& typeName) const {
    const Entry* e = find(typeName);
    return e ? &e->info : nullptr;
}

std::unique_ptr<Node> NodeFactory::createNode(const std::string& typeName, const VXAnyMap& creation) {
    const Entry* e = find(typeName);
    if (!e) throw std::invalid_argument("Unknown node type '" + typeName + "'.");
    std::unique_ptr<Node> node(e->create(creation));
    // A creation function may answer null; the caller then gets that null, with nothing named or
    // registered.
    if (node) {
        node->setDisplayName(e->info.displayName);
        VorlaxObjectResolver::getInstance().registerObject(node.get());
    }
    return node;
}

void NodeFactory::registerNode(const NodeTypeInfo& info, NodeCreationFunction create) {
    if (!create) throw std::invalid_argument("Node type '" + info.getFQTypeName() + "' has no creation function.");
    entries_.push_back({info, std::move(create)});
}

Extension::Extension(const std::string& objectType) : VorlaxObject(objectType) {}
Extension::~Extension() = default;
Result<void> Extension::deinitialize() { return Result<void>::success(); }

ExtensionManager& ExtensionManager::getInstance() {
    // Never destroyed: extensions live until the process ends, as their libraries do.
    static ExtensionManager* instance = new ExtensionManager();
    return *instance;
}

Result<void> ExtensionManager::registerExtension(std::shared_ptr<Extension> extension) {
    if (!extension) return Result<void>::failure("Cannot register a null extension.");
    // The hook is copied under the lock but called outside it: the mutex is not recursive, so a
    // hook that calls back into the manager would otherwise deadlock.
    RegistrationHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
    }
    if (hook) hook(*extension);
    // Must precede the move below, which leaves `extension` null.
    VorlaxObjectResolver::getInstance().registerObject(extension.get());
    std::lock_guard<std::mutex> lock(mutex_);
    extensions_.push_back(std::move(extension));
    return Result<void>::success();
}

std::vector<std::shared_ptr<Extension>> ExtensionManager::getExtensions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extensions_;
}

size_t ExtensionManager::getExtensionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extensions_.size();
}

std::shared_ptr<Extension> ExtensionManager::findExtension(const std::string& name) const {
    // Walks a copy of the list, so getName runs without the lock.
    for (const std::shared_ptr<Extension>& e : getExtensions())
        if (e->getName() == name) return e;
    return nullptr;
}

Result<size_t> ExtensionManager::loadExtension(const std::string& libraryPath) {
    // The lock cannot be held across dlopen, because the library's registerExtension calls take it
    // on this same thread. Registrations by other threads meanwhile count too: 2 before and 5
    // after answers 3.
    const size_t before = getExtensionCount();
    // Clears older error text, so the dlerror below speaks of this dlopen.
    dlerror();
    void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return Result<size_t>::failure("Could not load extension library '" + libraryPath + "': " +
                                       (why ? why : "unknown error"));
    }
    // The handle is dropped on purpose: the library stays loaded for the life of the process.
    const size_t after = getExtensionCount();
    return Result<size_t>::success(after >= before ? after - before : 0);
}

void ExtensionManager::setRegistrationHook(RegistrationHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace vorlax
