// The loader entry: registers the extension again on demand, for hosts that ask for it by name
// after the library is loaded. Nothing calls it by itself.
#include "extension/OrvaneExtension.h"

void VXOrvaneExtension_loadExtension() { vorlax::extensions::orvane::OrvaneExtension::load(); }
