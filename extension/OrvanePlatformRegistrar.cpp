// Hands the platform's audio and media-library services to the library while the extension
// loads, before any player can open a file the platform decoder reads.
#include "services/OrvanePlatformServices.h"

namespace {

struct platformRegistrar {
    platformRegistrar() { orvaneservices::registerPlatformServices(); }
};
const platformRegistrar registrarInstance;

}  // namespace
