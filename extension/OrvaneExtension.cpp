#include "extension/OrvaneExtension.h"

#include <exception>

#include "extension/OrvaneNodeFactory.h"
#include "vorlax/Logger.h"

namespace vorlax::extensions::orvane {

OrvaneExtension::OrvaneExtension() : Extension("extension") {}
OrvaneExtension::~OrvaneExtension() = default;

void OrvaneExtension::load() {
    ExtensionManager& manager = ExtensionManager::getInstance();
    std::shared_ptr<Extension> extension = std::make_shared<OrvaneExtension>();
    (void)manager.registerExtension(std::move(extension));
}

Result<void> OrvaneExtension::initialize(const VXAnyMap&) { return Result<void>::success(); }

std::string OrvaneExtension::getName() const { return "Orvane"; }

std::string OrvaneExtension::getDescription() const {
    return "Integration with the Orvane audio library providing high-performance DSP nodes and effects.";
}

std::shared_ptr<NodeFactory> OrvaneExtension::getNodeFactory() { return std::make_shared<OrvaneNodeFactory>(); }

namespace {

// Registers the extension when the library is loaded. An exception leaving a static
// initialiser would end the host inside dlopen (std::terminate), so this one place catches
// everything and logs it; the library then loads without an extension.
struct OrvaneExtensionAutoRegistrar {
    OrvaneExtensionAutoRegistrar() {
        try {
            OrvaneExtension::load();
        } catch (const std::exception& e) {
            Logger::error(std::string("[OrvaneExtension] Registration at load failed: ") + e.what());
        } catch (...) {
            Logger::error("[OrvaneExtension] Registration at load failed: unknown exception.");
        }
    }
};

OrvaneExtensionAutoRegistrar OrvaneExtensionAutoRegistrarInstance;

}  // namespace

}  // namespace vorlax::extensions::orvane

void vx_extension_load() {}

void vx_extension_anchor_VorlaxOrvane() {}
