#pragma once
// Command line of `vxrun render` and the typing of its key=value values. No I/O.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vorlax/VXAny.h"

namespace vxrun::render {

inline constexpr uint32_t kMinBlockFrames = 64;       // the strict-stereo nodes' smallest block
inline constexpr uint32_t kMaxBlockFrames = 1u << 20;  // a sanity bound for the tool's buffers
inline constexpr uint32_t kDefaultBlockFrames = 512;
inline constexpr uint32_t kDefaultRate = 48000;        // a source's output rate without --rate
inline constexpr uint32_t kMinRate = 8000, kMaxRate = 384000;
inline constexpr double kMaxSeconds = 86400.0;
inline constexpr double kMaxSpeed = 100000.0;

using Pairs = std::vector<std::pair<std::string, std::string>>;  // key=value, in command-line order

// A call made on a node after every node exists and before the first block: --set NAME=VALUE
// (one pair) or --action NAME [key=value ...].
struct NodeStep {
    enum Kind : uint8_t { Set, Action } kind;
    std::string name;  // the property (Set) or the action
    Pairs pairs;       // Set: the one NAME=VALUE; Action: its parameters
};

struct NodeRequest {
    std::string type;  // full or bare type name
    Pairs pairs;       // the creation map
    std::string id;    // --id: the name a nodeId parameter may use for this node; empty: none
    std::vector<NodeStep> steps;
};

struct Request {
    std::string input;  // empty: the chain starts with source nodes
    std::string output;
    uint32_t blockFrames = kDefaultBlockFrames;
    std::vector<NodeRequest> nodes;  // the chain, in order
    // Source form only (no -i).
    double seconds = 0.0;  // 0: until the end of the first source's track
    uint32_t rate = kDefaultRate;
    double speed = 1.0;  // pacing, times real time
};

// [-i IN] [-n TYPE [key=value ...] [--id NAME] [--set NAME=VALUE]... [--action NAME [key=value ...]]...]...
//   -o OUT [--block FRAMES] [--seconds S] [--rate HZ] [--speed N]
// False with a message in `error` for a missing -o, a missing -i without a node, a repeated
// option, an unknown option, a word that is not key=value where one is due, an empty key, a
// --set, --action or --id before any -n, an --id given twice or used by two nodes, a block size
// that is not a whole number in kMinBlockFrames..kMaxBlockFrames, --seconds or --speed that is
// not a positive number (at most kMaxSeconds, kMaxSpeed), a --rate outside kMinRate..kMaxRate, or
// --seconds, --rate or --speed together with -i.
bool parseArguments(const std::vector<std::string>& args, Request& request, std::string& error);

// The text as a value of the schema's type word: "boolean" (true, false, 1, 0), "int" (decimal,
// within int), "float" (as strtof reads it, the whole text) or "string" (as written). False with
// a message in `error` for text that does not read as the type, or an unknown type word.
bool typedValue(const std::string& typeWord, const std::string& text, vorlax::VXAny& value, std::string& error);

}  // namespace vxrun::render
