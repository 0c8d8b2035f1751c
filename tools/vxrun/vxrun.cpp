// vxrun: the host's command-line runner. Loads the extension library (next to the program, or
// the one --extension names) and runs one command of the table in VxrunCommands.cpp.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/vxrun/VxrunCommands.h"

namespace {

void printUsage(FILE* to) {
    std::fprintf(to, "usage: vxrun [--extension PATH] COMMAND [ARGS...]\n\ncommands:\n");
    for (const vxrun::Command* c : vxrun::commands()) {
        std::string head = std::string(c->name) + (c->arguments[0] ? std::string(" ") + c->arguments : "");
        std::fprintf(to, "  %-24s %s\n", head.c_str(), c->summary);
    }
    std::fprintf(to, "\n--extension PATH  the extension library (default: libOrvaneExtension.so beside vxrun)\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string extensionPath;
    int i = 1;
    // Options of vxrun itself come before the command; the rest belongs to the command.
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--extension") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vxrun: --extension needs a path\n");
                return 2;
            }
            extensionPath = argv[++i];
        } else if (arg.rfind("--extension=", 0) == 0) {
            extensionPath = arg.substr(12);
        } else if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "vxrun: unknown option '%s'\n", arg.c_str());
            printUsage(stderr);
            return 2;
        } else {
            break;
        }
    }
    // A bare file name means the file in the current folder; dlopen would search the library
    // path for it instead.
    if (!extensionPath.empty() && extensionPath.find('/') == std::string::npos) extensionPath = "./" + extensionPath;
    if (i >= argc) {
        printUsage(stderr);
        return 2;
    }
    const std::string name = argv[i++];
    const vxrun::Command* command = nullptr;
    for (const vxrun::Command* c : vxrun::commands())
        if (name == c->name) command = c;
    if (!command) {
        std::fprintf(stderr, "vxrun: unknown command '%s'\n", name.c_str());
        printUsage(stderr);
        return 2;
    }
    std::vector<std::string> args(argv + i, argv + argc);

    try {
        vxrun::Host host;
        std::string error;
        if (!host.load(extensionPath.empty() ? vxrun::defaultExtensionPath() : extensionPath, error)) {
            std::fprintf(stderr, "vxrun: %s\n", error.c_str());
            return 1;
        }
        return command->run(host, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxrun: %s\n", e.what());
        return 1;
    }
}
