#include "tools/vxrun/renderArgs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vxrun::render {

namespace {

bool wholeNumber(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty() || text.size() > 32) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

bool parseArguments(const std::vector<std::string>& args, Request& request, std::string& error) {
    request = Request();
    bool haveInput = false, haveOutput = false, haveBlock = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-i" || a == "-o") {
            if (!hasValue || args[i + 1].empty()) {
                error = a + " needs a file name";
                return false;
            }
            bool& seen = a == "-i" ? haveInput : haveOutput;
            if (seen) {
                error = a + " given twice";
                return false;
            }
            seen = true;
            (a == "-i" ? request.input : request.output) = args[++i];
        } else if (a == "--block") {
            long long frames = 0;
            if (!hasValue || !wholeNumber(args[i + 1], kMinBlockFrames, kMaxBlockFrames, frames)) {
                error = "--block needs a whole number of frames from " + std::to_string(kMinBlockFrames) + " to " +
                        std::to_string(kMaxBlockFrames);
                return false;
            }
            if (haveBlock) {
                error = "--block given twice";
                return false;
            }
            haveBlock = true;
            request.blockFrames = uint32_t(frames);
            ++i;
        } else if (a == "-n") {
            if (!hasValue || args[i + 1].empty() || args[i + 1][0] == '-') {
                error = "-n needs a node type name";
                return false;
            }
            NodeRequest node;
            node.type = args[++i];
            // Everything up to the next option is this node's creation map.
            while (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-' &&
                                             args[i + 1].find('=') == std::string::npos)) {
                const std::string& pair = args[++i];
                const size_t eq = pair.find('=');
                if (eq == std::string::npos || eq == 0) {
                    error = "'" + pair + "' after -n " + node.type + " is not key=value";
                    return false;
                }
                node.pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            }
            request.nodes.push_back(std::move(node));
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    if (!haveInput || !haveOutput) {
        error = "needs -i IN and -o OUT";
        return false;
    }
    return true;
}

bool typedValue(const std::string& typeWord, const std::string& text, vorlax::VXAny& value, std::string& error) {
    if (typeWord == "boolean") {
        if (text == "true" || text == "1") {
            value = vorlax::VXAny(true);
        } else if (text == "false" || text == "0") {
            value = vorlax::VXAny(false);
        } else {
            error = "'" + text + "' is not a boolean (true, false, 1 or 0)";
            return false;
        }
        return true;
    }
    if (typeWord == "int") {
        long long v = 0;
        if (!wholeNumber(text, INT_MIN, INT_MAX, v)) {
            error = "'" + text + "' is not an int";
            return false;
        }
        value = vorlax::VXAny(int(v));
        return true;
    }
    if (typeWord == "float") {
        char* end = nullptr;
        const float v = text.empty() ? 0.0f : std::strtof(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size()) {
            error = "'" + text + "' is not a float";
            return false;
        }
        value = vorlax::VXAny(v);
        return true;
    }
    if (typeWord == "string") {
        value = vorlax::VXAny(text);
        return true;
    }
    error = "the schema's type '" + typeWord + "' cannot be given on the command line";
    return false;
}

}  // namespace vxrun::render
