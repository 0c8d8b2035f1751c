// vxrun schema TYPE: the type's description as JSON (see vorlax::describeNodeType).
#include <cstdio>

#include "tools/vxrun/VxrunCommands.h"
#include "vorlax/Json.h"

namespace vxrun {

namespace {

int runSchema(Host& host, const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "vxrun schema: expects one node type name\n");
        return 2;
    }
    // Accepts a full or a bare type name; the pointer belongs to the host and is only read here.
    const Host::NodeType* type = host.findNodeType(args[0]);
    if (!type) {
        std::fprintf(stderr, "vxrun schema: unknown node type '%s'\n", args[0].c_str());
        return 1;
    }
    std::printf("%s\n", vorlax::toJson(vorlax::describeNodeType(type->info)).c_str());
    return 0;
}

}  // namespace

// A const at namespace scope is local to its source file by default; the extern declaration in
// VxrunCommands.h is what lets the command table link to it.
const Command schemaCommand = {"schema", "TYPE", "print the schema of a node type as JSON", runSchema};

}  // namespace vxrun
