#pragma once
// JSON text of host values, for tools that print schemas and property values.
//   bool -> true/false; integers -> decimal; float and double -> the shortest text that reads
//   back to the same value (non-finite values -> null); string -> quoted with escapes;
//   VXAnyMap -> object in the map's order; VXAnyList, string lists -> array; an empty VXAny
//   or any other type (callables, say) -> null.
#include <string>

#include "vorlax/Export.h"
#include "vorlax/VXAny.h"

namespace vorlax {

// `indent` spaces per level, 0 for one line.
VORLAX_API std::string toJson(const VXAny& value, int indent = 2);
VORLAX_API std::string toJson(const VXAnyMap& value, int indent = 2);

}  // namespace vorlax
