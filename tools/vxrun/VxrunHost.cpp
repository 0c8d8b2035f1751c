/*
 * Loads an extension library, initialises its extensions and gathers their node types into one
 * flat list that name lookups search. Lookups find nothing until load has filled that list. The
 * pointers they return point into it, so another load, which appends, may leave them dangling.
 */
#include "tools/vxrun/VxrunHost.h"

#include <climits>
#include <unistd.h>

namespace vxrun {

std::string defaultExtensionPath() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length; on
    // failure the folder stays ".".
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string dir = ".";
    if (n > 0) {
        std::string self(buffer, size_t(n));
        size_t slash = self.rfind('/');
        if (slash != std::string::npos) dir = self.substr(0, slash);
    }
    return dir + "/libOrvaneExtension.so";
}

bool Host::load(const std::string& extensionPath, std::string& error) {
    vorlax::ExtensionManager& manager = vorlax::ExtensionManager::getInstance();
    vorlax::Result<size_t> loaded = manager.loadExtension(extensionPath);
    if (!loaded) {
        error = loaded.errorMessage();
        return false;
    }
    // The library's own extensions are taken from the tail: with 3 listed and 2 just loaded, the
    // first is dropped.
    extensions_ = manager.getExtensions();
    // The extensions this library registered. The Orvane library that vxrun links registered its
    // own before main; asked for that file again, the load adds none and every extension counts.
    if (loaded.value() > 0 && loaded.value() < extensions_.size())
        extensions_.erase(extensions_.begin(), extensions_.end() - ptrdiff_t(loaded.value()));
    if (extensions_.empty()) {
        error = "The library '" + extensionPath + "' registered no extension.";
        return false;
    }
    for (const std::shared_ptr<vorlax::Extension>& extension : extensions_) {
        vorlax::Result<void> ready = extension->initialize(vorlax::VXAnyMap());
        if (!ready) {
            error = "Extension '" + extension->getName() + "' did not initialise: " + ready.errorMessage();
            return false;
        }
        std::shared_ptr<vorlax::NodeFactory> factory = extension->getNodeFactory();
        if (!factory) continue;
        for (vorlax::NodeTypeInfo& info : factory->getNodeTypes()) types_.push_back({std::move(info), factory});
    }
    return true;
}

const Host::NodeType* Host::findNodeType(const std::string& name) const {
    // Full names are tried over the whole list first, so a bare name never hides an exact match;
    // among equal bare names the first registered wins.
    for (const NodeType& t : types_)
        if (t.info.getFQTypeName() == name) return &t;
    for (const NodeType& t : types_)
        if (t.info.typeName == name) return &t;
    return nullptr;
}

}  // namespace vxrun
