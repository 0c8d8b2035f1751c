// vxrun types: the full type names, one per line, in registration order.
#include <cstdio>

#include "tools/vxrun/VxrunCommands.h"

namespace vxrun {

namespace {

int runTypes(Host& host, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "vxrun types: takes no arguments\n");
        return 2;
    }
    for (const Host::NodeType& t : host.nodeTypes()) std::printf("%s\n", t.info.getFQTypeName().c_str());
    return 0;
}

}  // namespace

const Command typesCommand = {"types", "", "print the full node type names, one per line", runTypes};

}  // namespace vxrun
