#include "vorlax/VXAny.h"

#include <cmath>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>

#include "vorlax/Callables.h"

namespace vorlax {

VXAnyCastError::VXAnyCastError(std::string message) : message_(std::move(message)) {}
VXAnyCastError::~VXAnyCastError() = default;
const char* VXAnyCastError::what() const noexcept { return message_.c_str(); }

VXAny::~VXAny() = default;

namespace anydetail {

namespace {

// The pointer form of any_cast gives null on a type mismatch instead of throwing, so the readers
// can be tried in turn. Only the field that matches kind is written; the others keep what they
// held, so kind must be examined before a field is read.
template <typename T>
bool readAs(const std::any& value, Number& out) {
    const T* p = std::any_cast<T>(&value);
    if (!p) return false;
    if constexpr (std::is_same_v<T, float>) {
        out.kind = Number::Float;
        out.d = double(*p);
    } else if constexpr (std::is_same_v<T, double>) {
        out.kind = Number::Double;
        out.d = *p;
    } else if constexpr (std::is_signed_v<T>) {
        out.kind = Number::Signed;
        out.s = static_cast<long long>(*p);
    } else {
        out.kind = Number::Unsigned;
        out.u = static_cast<unsigned long long>(*p);
    }
    return true;
}

[[noreturn]] void throwRange(const std::any& held, const std::type_info& asked, const char* why) {
    throw VXAnyCastError("Cannot convert a VXAny holding " + typeName(held.type()) + " to " + typeName(asked) +
                         ": " + why + ".");
}

// Truncation of a floating value toward zero, checked against [min, max]. long double holds
// every 64-bit integer exactly on x86-64, so the bounds compare without rounding.
template <typename I>
I truncateChecked(double d, I min, I max, const std::any& held, const std::type_info& asked) {
    if (std::isnan(d)) throwRange(held, asked, "the value is NaN");
    if (std::isinf(d)) throwRange(held, asked, "the value is infinite");
    // Truncation comes before the bounds test, so a fraction beyond the limit still fits: for a
    // maximum of 255, 255.9 becomes 255 and passes while 256.0 throws. With a minimum of 0, -0.5
    // becomes zero and passes, but -1.0 throws.
    long double t = std::trunc(static_cast<long double>(d));
    if (t < static_cast<long double>(min) || t > static_cast<long double>(max))
        throwRange(held, asked, "the value is out of range");
    return static_cast<I>(t);
}

}  // namespace

bool readNumber(const std::any& value, Number& out) {
    // Each reader matches one exact type, so at most one succeeds and the order does not change
    // the result. bool and char are left out, which is what keeps them from converting as numbers.
    return readAs<int>(value, out) || readAs<float>(value, out) || readAs<double>(value, out) ||
           readAs<unsigned int>(value, out) || readAs<long>(value, out) || readAs<unsigned long>(value, out) ||
           readAs<long long>(value, out) || readAs<unsigned long long>(value, out) || readAs<short>(value, out) ||
           readAs<unsigned short>(value, out) || readAs<signed char>(value, out) ||
           readAs<unsigned char>(value, out);
}

long long toSigned(const Number& n, long long min, long long max, const std::any& held, const std::type_info& asked) {
    switch (n.kind) {
        case Number::Signed:
            if (n.s < min || n.s > max) throwRange(held, asked, "the value is out of range");
            return n.s;
        case Number::Unsigned:
            // The comparison is made in unsigned arithmetic, because casting n.u first could turn
            // a value above the signed range into a negative one. An unsigned value cannot fall
            // below min, which is negative for the signed types numberAs asks for.
            if (n.u > static_cast<unsigned long long>(max)) throwRange(held, asked, "the value is out of range");
            return static_cast<long long>(n.u);
        case Number::Float:
        case Number::Double:
            return truncateChecked<long long>(n.d, min, max, held, asked);
    }
    throwRange(held, asked, "unknown number kind");
}

unsigned long long toUnsigned(const Number& n, unsigned long long max, const std::any& held,
                              const std::type_info& asked) {
    switch (n.kind) {
        // The sign is tested before the cast: -1 cast to unsigned long long becomes the largest
        // value, which would pass when max is the full 64-bit range.
        case Number::Signed:
            if (n.s < 0 || static_cast<unsigned long long>(n.s) > max)
                throwRange(held, asked, "the value is out of range");
            return static_cast<unsigned long long>(n.s);
        case Number::Unsigned:
            if (n.u > max) throwRange(held, asked, "the value is out of range");
            return n.u;
        case Number::Float:
        case Number::Double:
            return truncateChecked<unsigned long long>(n.d, 0, max, held, asked);
    }
    throwRange(held, asked, "unknown number kind");
}

double toDouble(const Number& n) {
    switch (n.kind) {
        case Number::Signed: return static_cast<double>(n.s);
        case Number::Unsigned: return static_cast<double>(n.u);
        case Number::Float:
        case Number::Double: return n.d;
    }
    return 0.0;
}

float toFloat(const Number& n, const std::any& held) {
    switch (n.kind) {
        case Number::Signed: return static_cast<float>(n.s);
        case Number::Unsigned: return static_cast<float>(n.u);
        // A Float was widened from a float, so narrowing it back loses nothing and needs no range
        // check.
        case Number::Float: return static_cast<float>(n.d);
        case Number::Double:
            // Only finite values are checked, so NaN and the infinities pass through to the cast.
            // For example, 1e39 throws, while 0.1 is rounded to the nearest float.
            if (std::isfinite(n.d) && std::fabs(n.d) > double(std::numeric_limits<float>::max()))
                throwRange(held, typeid(float), "the value is out of range");
            return static_cast<float>(n.d);
    }
    return 0.0f;
}

void throwCastError(const std::any& held, const std::type_info& asked) {
    // An empty any reports its type as void, so it gets its own message here.
    if (!held.has_value()) throw VXAnyCastError("Cannot convert an empty VXAny to " + typeName(asked) + ".");
    throw VXAnyCastError("Cannot convert a VXAny holding " + typeName(held.type()) + " to " + typeName(asked) + ".");
}

std::string typeName(const std::type_info& type) {
    struct Known {
        const std::type_info& type;
        const char* name;
    };
    static const Known known[] = {
        {typeid(bool), "bool"},
        {typeid(char), "char"},
        {typeid(signed char), "int8"},
        {typeid(unsigned char), "uint8"},
        {typeid(short), "int16"},
        {typeid(unsigned short), "uint16"},
        {typeid(int), "int32"},
        {typeid(unsigned int), "uint32"},
        {typeid(long), "int64"},
        {typeid(unsigned long), "uint64"},
        {typeid(long long), "int64"},
        {typeid(unsigned long long), "uint64"},
        {typeid(float), "float"},
        {typeid(double), "double"},
        {typeid(std::string), "string"},
        {typeid(VXAnyMap), "VXAnyMap"},
        {typeid(VXAnyList), "VXAnyList"},
        {typeid(std::vector<std::string>), "string list"},
        {typeid(ResultGetter), "Result getter"},
        {typeid(ResultSetter), "Result setter"},
        {typeid(PlainGetter), "plain getter"},
        {typeid(PlainSetter), "plain setter"},
        {typeid(ActionHandler), "action handler"},
        {typeid(NodeCreationFunction), "node creation function"},
    };
    // The table is searched first so that messages show short names such as "string" in place of
    // the long demangled template name; types missing from it fall through to the demangler.
    for (const Known& k : known)
        if (k.type == type) return k.name;
    int status = 0;
    // __cxa_demangle returns a buffer allocated with malloc, hence std::free as the deleter. When
    // it fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace anydetail

VXAnyMap::VXAnyMap(std::initializer_list<Entry> entries) {
    // Going through set makes duplicate keys collapse: the entries a=1, b=2, a=3 give a=3 then
    // b=2, the last value in the first position.
    for (const Entry& e : entries) set(e.first, e.second);
}

VXAnyMap::~VXAnyMap() = default;

// The pointer refers into the vector, so an insert that reallocates, an erase at or before the
// entry, or clear leaves it dangling. The same holds for references from at().
const VXAny* VXAnyMap::find(const std::string& key) const {
    for (const Entry& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

VXAny* VXAnyMap::find(const std::string& key) {
    for (Entry& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

const VXAny& VXAnyMap::at(const std::string& key) const {
    if (const VXAny* v = find(key)) return *v;
    throw std::out_of_range("VXAnyMap has no key '" + key + "'.");
}

VXAny& VXAnyMap::at(const std::string& key) {
    if (VXAny* v = find(key)) return *v;
    throw std::out_of_range("VXAnyMap has no key '" + key + "'.");
}

VXAnyMap& VXAnyMap::set(const std::string& key, VXAny value) {
    if (VXAny* v = find(key)) {
        *v = std::move(value);
    } else {
        // A new key goes to the end, and the search above has already ruled out a second entry
        // with that key, which keeps keys unique.
        entries_.emplace_back(key, std::move(value));
    }
    return *this;
}

bool VXAnyMap::erase(const std::string& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            // Erasing shifts the later entries down and keeps their order. It invalidates the
            // iterator, so the function returns at once; since keys are unique, there is nothing
            // more to find.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> VXAnyMap::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.first);
    return out;
}

}  // namespace vorlax
