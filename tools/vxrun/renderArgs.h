#pragma once
// Command line of `vxrun render` and the typing of its key=value creation values. No I/O.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vorlax/VXAny.h"

namespace vxrun::render {

inline constexpr uint32_t kMinBlockFrames = 64;       // the strict-stereo nodes' smallest block
inline constexpr uint32_t kMaxBlockFrames = 1u << 20;  // a sanity bound for the tool's buffers
inline constexpr uint32_t kDefaultBlockFrames = 512;

struct NodeRequest {
    std::string type;                                        // full or bare type name
    std::vector<std::pair<std::string, std::string>> pairs;  // key=value, in command-line order
};

struct Request {
    std::string input;
    std::string output;
    uint32_t blockFrames = kDefaultBlockFrames;
    std::vector<NodeRequest> nodes;  // the chain, in order
};

// -i IN [-n TYPE [key=value ...]]... -o OUT [--block FRAMES]. False with a message in `error`
// for a missing or repeated -i/-o, an unknown option, a word that is not key=value after -n, an
// empty key, or a block size that is not a whole number in kMinBlockFrames..kMaxBlockFrames.
bool parseArguments(const std::vector<std::string>& args, Request& request, std::string& error);

// The text as a value of the schema's type word: "boolean" (true, false, 1, 0), "int" (decimal,
// within int), "float" (as strtof reads it, the whole text) or "string" (as written). False with
// a message in `error` for text that does not read as the type, or an unknown type word.
bool typedValue(const std::string& typeWord, const std::string& text, vorlax::VXAny& value, std::string& error);

}  // namespace vxrun::render
