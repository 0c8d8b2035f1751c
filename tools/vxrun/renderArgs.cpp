/*
 * Turns a list of command-line words into a Request in one left-to-right pass, and separately
 * converts one text into a VXAny by its type word. Position carries meaning in the pass: -n opens
 * a node, and the --id, --set and --action words after it go to the node opened last. Node values
 * stay plain text in the Request, since parsing knows no schema. Rules that span several options
 * are tested once the pass is over. The two entry points share no state, only the whole-number
 * reader.
 */
#include "tools/vxrun/renderArgs.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace vxrun::render {

namespace {

// `out` is written only on success, so a caller's value survives a rejected text. Both bounds are
// inclusive.
bool wholeNumber(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty() || text.size() > 32) return false;
    // strtoll reports overflow through errno but never clears it, so a stale value from an earlier
    // call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The end test demands that the whole text was read: "512" passes, "512x" stops at the x and
    // fails.
    if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A positive finite decimal up to `hi`.
bool positiveNumber(const std::string& text, double hi, double& out) {
    if (text.empty() || text.size() > 32) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // No errno test is needed here: "1e999" overflows to infinity and fails isfinite, as "nan"
    // does, and a value that underflows to 0 fails v > 0.
    if (end != text.c_str() + text.size() || !std::isfinite(v) || !(v > 0) || v > hi) return false;
    out = v;
    return true;
}

// An option word: "-" and more, without "=" (a key=value word may start with "-").
bool isOption(const std::string& word) {
    // "-o" and "-5" count as options; "-5=x" and a lone "-" do not.
    return word.size() > 1 && word[0] == '-' && word.find('=') == std::string::npos;
}

// The key=value words after args[i], up to the next option.
bool readPairs(const std::vector<std::string>& args, size_t& i, Pairs& pairs, const std::string& after,
               std::string& error) {
    // Looks one word ahead and leaves i on the last word taken, so the caller's own ++i lands on
    // the next option.
    while (i + 1 < args.size() && !isOption(args[i + 1])) {
        const std::string& pair = args[++i];
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "'" + pair + "' after " + after + " is not key=value";
            return false;
        }
        // The split is at the first '=': "k=a=b" gives key "k" and value "a=b", and "k=" gives an
        // empty value. Repeated keys are all kept, in order.
        pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    return true;
}

}  // namespace

bool parseArguments(const std::vector<std::string>& args, Request& request, std::string& error) {
    // Clears whatever the caller passed in. After a failure the request holds what was parsed up
    // to that point.
    request = Request();
    // Presence is tracked apart from the values, because a value equal to its default would not
    // show that the option was given.
    bool haveInput = false, haveOutput = false, haveBlock = false, haveSeconds = false, haveRate = false,
         haveSpeed = false;
    // Returns true the first time an option is seen and marks it; the second time it sets the
    // error and returns false.
    auto once = [&error](bool& seen, const std::string& option) {
        if (seen) error = option + " given twice";
        return !std::exchange(seen, true);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-i" || a == "-o") {
            if (!hasValue || args[i + 1].empty()) {
                error = a + " needs a file name";
                return false;
            }
            if (!once(a == "-i" ? haveInput : haveOutput, a)) return false;
            (a == "-i" ? request.input : request.output) = args[++i];
        } else if (a == "--block") {
            long long frames = 0;
            if (!hasValue || !wholeNumber(args[i + 1], kMinBlockFrames, kMaxBlockFrames, frames)) {
                error = "--block needs a whole number of frames from " + std::to_string(kMinBlockFrames) + " to " +
                        std::to_string(kMaxBlockFrames);
                return false;
            }
            // Runs after the value test, so a second --block with a bad value reports the value,
            // not the repetition.
            if (!once(haveBlock, a)) return false;
            request.blockFrames = uint32_t(frames);
            ++i;
        } else if (a == "--rate") {
            long long rate = 0;
            if (!hasValue || !wholeNumber(args[i + 1], kMinRate, kMaxRate, rate)) {
                error = "--rate needs a whole number of Hz from " + std::to_string(kMinRate) + " to " +
                        std::to_string(kMaxRate);
                return false;
            }
            if (!once(haveRate, a)) return false;
            request.rate = uint32_t(rate);
            ++i;
        } else if (a == "--seconds" || a == "--speed") {
            const bool seconds = a == "--seconds";
            double v = 0;
            if (!hasValue || !positiveNumber(args[i + 1], seconds ? kMaxSeconds : kMaxSpeed, v)) {
                // The limits are written out as text here, so a change to kMaxSeconds or kMaxSpeed
                // must be made here too. std::to_string on a double would print 86400.000000.
                error = a + " needs a number above 0, at most " + (seconds ? "86400" : "100000");
                return false;
            }
            if (!once(seconds ? haveSeconds : haveSpeed, a)) return false;
            (seconds ? request.seconds : request.speed) = v;
            ++i;
        } else if (a == "-n") {
            if (!hasValue || args[i + 1].empty() || args[i + 1][0] == '-') {
                error = "-n needs a node type name";
                return false;
            }
            NodeRequest node;
            node.type = args[++i];
            // Everything up to the next option is this node's creation map.
            if (!readPairs(args, i, node.pairs, "-n " + node.type, error)) return false;
            // The node is added only once its pairs have been read, and later --id, --set and
            // --action words reach it through nodes.back(). Pairs must directly follow the type:
            // in "-n T --id a k=v" the k=v is an unknown argument.
            request.nodes.push_back(std::move(node));
        } else if (a == "--set" || a == "--action" || a == "--id") {
            if (request.nodes.empty()) {
                error = a + " must follow a node (-n TYPE)";
                return false;
            }
            NodeRequest& node = request.nodes.back();
            if (!hasValue || args[i + 1].empty() || isOption(args[i + 1])) {
                error = a == "--set" ? "--set needs NAME=VALUE" : a + " needs a name";
                return false;
            }
            const std::string& word = args[++i];
            if (a == "--id") {
                if (!node.id.empty()) {
                    error = "--id given twice for -n " + node.type;
                    return false;
                }
                // The loop also visits this node, whose id is still empty here; `word` is not
                // empty, so it cannot match itself.
                for (const NodeRequest& other : request.nodes)
                    if (other.id == word) {
                        error = "--id " + word + " names two nodes";
                        return false;
                    }
                node.id = word;
            } else if (a == "--set") {
                const size_t eq = word.find('=');
                if (eq == std::string::npos || eq == 0) {
                    error = "--set needs NAME=VALUE, not '" + word + "'";
                    return false;
                }
                // Steps of both kinds share one list, which keeps --set and --action in the order
                // they were typed.
                node.steps.push_back({NodeStep::Set, word.substr(0, eq), {{word.substr(0, eq), word.substr(eq + 1)}}});
            } else {
                NodeStep step{NodeStep::Action, word, {}};
                if (!readPairs(args, i, step.pairs, "--action " + word, error)) return false;
                node.steps.push_back(std::move(step));
            }
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    if (!haveOutput || (!haveInput && request.nodes.empty())) {
        error = "needs -i IN and -o OUT (or, instead of -i IN, a source node first)";
        return false;
    }
    // Tests the flags rather than the values, so "-i IN --rate 48000" is refused even though 48000
    // is the default. Waiting until the end makes the order of the options irrelevant.
    if (haveInput && (haveSeconds || haveRate || haveSpeed)) {
        error = "--seconds, --rate and --speed are for a source node first, not for -i IN";
        return false;
    }
    return true;
}

// `value` is assigned only when the text reads as the type; on failure it keeps its old content.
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
        // The reading is done in long long, so 2147483648 is parsed whole and then refused by the
        // INT_MAX bound instead of wrapping.
        if (!wholeNumber(text, INT_MIN, INT_MAX, v)) {
            error = "'" + text + "' is not an int";
            return false;
        }
        value = vorlax::VXAny(int(v));
        return true;
    }
    if (typeWord == "float") {
        char* end = nullptr;
        // Empty text skips strtof and leaves `end` null; the next test checks for empty first, so
        // that null is never compared. There is no range test: "1e99" becomes infinity and is
        // accepted.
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
