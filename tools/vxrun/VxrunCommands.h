#pragma once
// The command table of vxrun. A command lives in its own source file (VxrunTypes.cpp,
// VxrunSchema.cpp, ...), defines one `Command` and is listed once in VxrunCommands.cpp.
#include <span>
#include <string>
#include <vector>

#include "tools/vxrun/VxrunHost.h"

namespace vxrun {

struct Command {
    const char* name;       // the word on the command line
    const char* arguments;  // usage after the name, e.g. "TYPE"
    const char* summary;    // one line for the help text
    // Runs with the words after the command name; answers the exit status (0 success,
    // 1 failure, 2 usage error). Prints results on stdout and diagnostics on stderr.
    int (*run)(Host& host, const std::vector<std::string>& args);
};

extern const Command typesCommand;
extern const Command schemaCommand;
extern const Command renderCommand;   // render.cpp
extern const Command analyzeCommand;  // analyze.cpp

// Every command, in the order the help text lists them.
std::span<const Command* const> commands();

}  // namespace vxrun
