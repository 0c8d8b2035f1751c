/*
 * Hands out a view of a static array, so the span outlives the call.
 */
#include "tools/vxrun/VxrunCommands.h"

namespace vxrun {

std::span<const Command* const> commands() {
    static const Command* const table[] = {
        &typesCommand,
        &schemaCommand,
        &renderCommand,
        &analyzeCommand,
    };
    return table;
}

}  // namespace vxrun
