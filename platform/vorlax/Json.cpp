/*
 * Turns a VXAny tree into JSON text by recursive descent, appending to one string. The dispatcher
 * tests the held type and hands containers to the map or list writer, which call it again for each
 * value one level deeper. Types without a JSON form become null, so writing goes on past them.
 */
#include "vorlax/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vorlax {

namespace {

void writeString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

// Templated so that a float is formatted as a float: 0.1f gives 0.1, where widening it to double
// first would give 0.10000000149011612. JSON has no NaN or infinity.
template <typename F>
void writeFloating(std::string& out, F v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// With indent 2, level 3 gives a line break and six spaces; indent 0 adds nothing, which keeps the
// output on one line.
void newline(std::string& out, int indent, int level) {
    if (indent <= 0) return;
    out += '\n';
    out.append(size_t(indent) * size_t(level), ' ');
}

void write(std::string& out, const VXAny& v, int indent, int level);

// Members sit one level deeper than the closing brace. With indent 2 at level 0, one member a = 1
// gives an opening brace, a line holding two spaces and "a": 1, then the brace at column 0.
void writeMap(std::string& out, const VXAnyMap& m, int indent, int level) {
    if (m.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, value] : m) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        writeString(out, key);
        out += indent > 0 ? ": " : ":";
        write(out, value, indent, level + 1);
    }
    newline(out, indent, level);
    out += '}';
}

template <typename List>
void writeList(std::string& out, const List& list, int indent, int level) {
    if (list.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        // Wrapping each item in a VXAny lets string lists and VXAnyList share this writer.
        write(out, VXAny(item), indent, level + 1);
    }
    newline(out, indent, level);
    out += ']';
}

// Float and double must be tested before isNumber, whose branch reads only the integer fields s
// and u of the parsed number.
void write(std::string& out, const VXAny& v, int indent, int level) {
    if (v.empty()) {
        out += "null";
    } else if (const bool* b = v.tryGet<bool>()) {
        out += *b ? "true" : "false";
    } else if (const float* f = v.tryGet<float>()) {
        writeFloating(out, *f);
    } else if (const double* d = v.tryGet<double>()) {
        writeFloating(out, *d);
    } else if (const std::string* s = v.tryGet<std::string>()) {
        writeString(out, *s);
    } else if (const VXAnyMap* m = v.tryGet<VXAnyMap>()) {
        writeMap(out, *m, indent, level);
    } else if (const VXAnyList* l = v.tryGet<VXAnyList>()) {
        writeList(out, *l, indent, level);
    } else if (const auto* sl = v.tryGet<std::vector<std::string>>()) {
        writeList(out, *sl, indent, level);
    } else if (v.isNumber()) {
        anydetail::Number n;
        anydetail::readNumber(v.raw(), n);
        out += n.kind == anydetail::Number::Signed ? std::to_string(n.s) : std::to_string(n.u);
    } else {
        out += "null";
    }
}

}  // namespace

std::string toJson(const VXAny& value, int indent) {
    std::string out;
    write(out, value, indent, 0);
    return out;
}

std::string toJson(const VXAnyMap& value, int indent) {
    std::string out;
    writeMap(out, value, indent, 0);
    return out;
}

}  // namespace vorlax
