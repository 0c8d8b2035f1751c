// libFuzzer entry for vxrun render's command-line parser and value typing: the input is split at
// NUL bytes into words; the first byte picks a schema type word for the typing of each word.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vxrun/renderArgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kWords[] = {"boolean", "int", "float", "string", "object"};
    const char* word = kWords[data[0] % 5];
    std::vector<std::string> args(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += char(data[i]);
        }
    }
    vxrun::render::Request request;
    std::string error;
    (void)vxrun::render::parseArguments(args, request, error);
    for (const std::string& a : args) {
        vorlax::VXAny value;
        (void)vxrun::render::typedValue(word, a, value, error);
    }
    return 0;
}
