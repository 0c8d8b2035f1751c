#pragma once
// JSON reader nodes, as the stems description is read. Interface only until the JSON reader
// lands: callers test jsonReaderAvailable with `if constexpr`; turning it on needs no change in
// any caller.
#include <cstdint>

namespace Orvane {

// True once the JSON reader is built into the library.
inline constexpr bool jsonReaderAvailable = false;

enum jtype : int {
    jtypeNull = 0,
    jtypeBool = 1,
    jtypeInt = 2,     // 64-bit integer
    jtypeDouble = 3,
    jtypeString = 4,
    jtypeArray = 5,
    jtypeObject = 6,
};

// One node of a parsed document, owned by the document's root.
class json {
public:
    json* next;    // following sibling
    json* prev;    // previous sibling
    json* child;   // first member of an object, first element of an array
    char* key;     // owned key of an object member, or null
    union {
        int64_t i;     // integer, or a bool as 0 or 1
        double d;
        char* string;  // owned text
    } value;
    bool isReference;  // parts marked so are not freed by dealloc
    jtype type;

    // Root of the parsed text, or null when it is not valid JSON; release with dealloc.
    static json* parse(const char* text, const char** endOut, bool strict);
    // First member whose key equals `key` ignoring case, or null.
    json* atKey(const char* key);
    // The same when that member is a bool, else null.
    json* boolAtKey(const char* key);
    // The same when that member is a string with a text, else null.
    json* stringAtKey(const char* key);
    // Frees this node and the siblings after it, with their members, keys and texts.
    void dealloc();
};

}  // namespace Orvane
