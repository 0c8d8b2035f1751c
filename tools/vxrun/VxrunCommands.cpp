#include "tools/vxrun/VxrunCommands.h"

namespace vxrun {

std::span<const Command* const> commands() {
    static const Command* const table[] = {
        &typesCommand,
        &schemaCommand,
    };
    return table;
}

}  // namespace vxrun
