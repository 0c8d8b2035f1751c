#pragma once
// Visibility of the host SDK's classes and functions. Every host type that crosses the boundary
// between the host and a loaded extension (object and node bases, Result, the types carried in a
// VXAny) is defined once, in libvorlax, with default visibility, so that dynamic_cast, typeid and
// exceptions agree on one identity in both modules even when the extension hides its own symbols.

#define VORLAX_API __attribute__((visibility("default")))
