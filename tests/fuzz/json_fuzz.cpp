// libFuzzer entry for the JSON reader: the input (up to its first NUL) is read tolerant and
// strict; a tree that reads is printed in both layouts, and each printed text must read again,
// strictly, and settle within a few rounds of printing and reading (a tiny double prints as
// "%e", reads as 0.0, prints as 0.000000e+00 and reads as the integer 0), as must a duplicate.
// The input is also minified in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/OrvaneJSON.h"

using Orvane::json;

namespace {

std::string printOnce(json* item, bool formatted) {
    char* text = item->print(formatted);
    if (!text) __builtin_trap();  // only memory can fail here, and the fuzzer limits depth by the reader's
    std::string s = text;
    std::free(text);
    return s;
}

void checkSettles(std::string text, bool formatted) {
    for (int round = 0;; round++) {
        json* again = json::parse(text.c_str(), nullptr, true);
        if (!again) __builtin_trap();
        std::string next = printOnce(again, formatted);
        json* copy = again->duplicate(true);
        if (!copy || printOnce(copy, formatted) != next) __builtin_trap();
        copy->dealloc();
        again->dealloc();
        if (next == text) return;
        if (round == 3) __builtin_trap();
        text = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // stop at the first NUL, as a C text does
    for (bool strict : {false, true}) {
        const char* end = nullptr;
        json* root = json::parse(text.c_str(), &end, strict);
        if (!root) continue;
        if (end < text.c_str() || end > text.c_str() + text.size()) __builtin_trap();
        for (bool formatted : {false, true}) checkSettles(printOnce(root, formatted), formatted);
        root->getArraySize();
        root->atIndex(1);
        root->atKeyRecursive("a", "b", nullptr);
        root->dealloc();
    }
    std::string minified = text;
    json::minify(minified.data());
    return 0;
}
