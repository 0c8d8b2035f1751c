#pragma once
// JSON documents as trees of nodes: a tolerant reader, a formatted and a compact writer, lookups
// by key (ASCII letters folded, first match wins) and building and editing calls. Nodes are
// heap records released with dealloc; a tree belongs to one thread at a time.
#include <cstdint>

namespace Orvane {

// True once the JSON reader is built into the library.
inline constexpr bool jsonReaderAvailable = true;

enum jtype : int {
    jtypeNull = 0,
    jtypeBool = 1,
    jtypeInt = 2,     // 64-bit integer
    jtypeDouble = 3,
    jtypeString = 4,
    jtypeArray = 5,
    jtypeObject = 6,
};

// Nesting deeper than this fails parse, print and duplicate (the reader runs on threads with
// small stacks); release has no limit.
inline constexpr int jsonMaxDepth = 512;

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

    // Root of the parsed text, or null when it is not valid JSON; release with dealloc. `endOut`
    // (may be null) gets the position after the value; with `strict`, anything but blanks after
    // the value fails.
    static json* parse(const char* text, const char** endOut, bool strict);
    // New NUL-terminated text (release with free), or null when out of memory or nested deeper
    // than jsonMaxDepth. Non-finite doubles print as null.
    char* print(bool formatted);
    // Removes blanks and comments outside strings, in place.
    static void minify(char* text);
    // Frees this node and the siblings after it, with their members, keys and texts.
    void dealloc();

    int getArraySize();
    // The child at a 0-based position (below 0: the first), or null.
    json* atIndex(int index);
    // First member whose key equals `key` ignoring case, or null.
    json* atKey(const char* key);
    // The first member with that key when it has the type (a string also needs its text).
    json* atKeyWithType(const char* key, jtype type);
    json* nullAtKey(const char* key);
    // The same when that member is a bool, else null.
    json* boolAtKey(const char* key);
    json* intAtKey(const char* key);
    json* doubleAtKey(const char* key);
    // The same when that member is a string with a text, else null.
    json* stringAtKey(const char* key);
    json* arrayAtKey(const char* key);
    json* objectAtKey(const char* key);
    // Follows a path of keys ended by a null pointer.
    json* atKeyRecursive(const char* key, ...);
    json* atKeyWithTypeRecursive(jtype type, const char* key, ...);
    json* nullAtKeyRecursive(const char* key, ...);
    json* boolAtKeyRecursive(const char* key, ...);
    json* intAtKeyRecursive(const char* key, ...);
    json* doubleAtKeyRecursive(const char* key, ...);
    json* stringAtKeyRecursive(const char* key, ...);
    json* arrayAtKeyRecursive(const char* key, ...);
    json* objectAtKeyRecursive(const char* key, ...);

    // New items, or null when out of memory.
    static json* createNull();
    static json* createBool(bool value);
    static json* createInteger(long long value);
    static json* createDouble(double value);
    static json* createString(const char* text);  // a copy; null stays null
    static json* createArray();
    static json* createObject();
    static json* createIntArray(const int* values, int count);
    static json* createLongLongIntArray(const long long* values, int count);
    static json* createFloatArray(const float* values, int count);
    static json* createDoubleArray(const double* values, int count);
    static json* createStringArray(const char** values, int count);

    // Editing, on an array or object item. Added items become owned by this one.
    void addToArray(json* item);
    void addToObject(const char* key, json* item);
    void addReferenceToArray(json* item);
    void addReferenceToObject(const char* key, json* item);
    json* detachFromArray(int index);
    json* detachFromObject(const char* key);
    void deleteFromArray(int index);
    void deleteFromObject(const char* key);
    void replaceInArray(int index, json* item);
    void replaceInObject(const char* key, json* item);
    // A copy that owns all it holds, without siblings; with `recurse`, with copies of the children.
    json* duplicate(bool recurse);
};

}  // namespace Orvane
