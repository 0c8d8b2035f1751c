#pragma once
// The Orvane extension object and its C entry points.
#include <memory>
#include <string>

#include "nodes/OrvaneExport.h"
#include "vorlax/Extension.h"

namespace vorlax::extensions::orvane {

// Names itself and hands out node factories. Keeps no state; every call may run on any thread.
class OrvaneExtension : public Extension {
public:
    OrvaneExtension();  // object type "extension"
    ~OrvaneExtension() override;

    // Creates a new extension object and registers it with the host's ExtensionManager. No
    // guard: every call registers one more. Exceptions of the host calls pass through.
    static void load();

    // Accepts any configuration: success.
    Result<void> initialize(const VXAnyMap& configuration) override;
    std::string getName() const override;         // "Orvane"
    std::string getDescription() const override;  // one sentence
    // A new OrvaneNodeFactory on every call (no caching).
    std::shared_ptr<NodeFactory> getNodeFactory() override;
};

}  // namespace vorlax::extensions::orvane

// Entry points. vx_extension_load and vx_extension_anchor_VorlaxOrvane do nothing (the library
// registers itself when it is loaded). VXOrvaneExtension_loadExtension registers one more
// extension object, as OrvaneExtension::load does, and lets its exceptions through.
ORVANE_C_API void vx_extension_load();
ORVANE_C_API void vx_extension_anchor_VorlaxOrvane();
ORVANE_C_API void VXOrvaneExtension_loadExtension();
