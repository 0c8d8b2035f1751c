#pragma once
// The host's dynamic value (VXAny) and its string-keyed map (VXAnyMap), in which every
// configuration item, property value, action argument and schema record crosses between the
// host and an extension.
//
// Conversion rules, shared by VXAny::convert and VXAnyMap::get:
// - A value of exactly the asked type is answered as it is (any type).
// - Numbers are the integer types from signed/unsigned char up to (unsigned) long long, float
//   and double; bool and char are not numbers. A number asked for as another number type is
//   converted when the value fits:
//     integer -> integer: the value must be representable, else the conversion throws;
//     integer -> float or double: rounded to the nearest representable value;
//     float or double -> integer: truncated toward zero; NaN, an infinity or a value whose
//       truncation does not fit the integer type throws (it is never cast);
//     double -> float: rounded to nearest; a finite value beyond the float range throws, NaN
//       and the infinities carry over;
//     float -> double: exact.
// - Anything else (a text asked as a number, a number asked as bool or text, an empty VXAny)
//   throws VXAnyCastError, which is a std::bad_any_cast.
// A const char* or std::string_view given to VXAny is stored as std::string.
#include <any>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "vorlax/Export.h"

namespace vorlax {

// The conversion error of VXAny::convert and VXAnyMap::get: names what was held and asked for.
class VORLAX_API VXAnyCastError : public std::bad_any_cast {
public:
    explicit VXAnyCastError(std::string message);
    ~VXAnyCastError() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

namespace anydetail {

template <typename T>
inline constexpr bool isNumber =
    std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> || std::is_same_v<T, short> ||
    std::is_same_v<T, unsigned short> || std::is_same_v<T, int> || std::is_same_v<T, unsigned int> ||
    std::is_same_v<T, long> || std::is_same_v<T, unsigned long> || std::is_same_v<T, long long> ||
    std::is_same_v<T, unsigned long long> || std::is_same_v<T, float> || std::is_same_v<T, double>;

// A number read out of a VXAny, whatever its stored type.
struct VORLAX_API Number {
    enum Kind { Signed, Unsigned, Float, Double } kind = Signed;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0.0;  // Float and Double (a float widens exactly)
};

// True when `value` holds one of the number types; fills `out`.
VORLAX_API bool readNumber(const std::any& value, Number& out);
// Checked conversions; each throws VXAnyCastError naming `heldType` and `askedType` on failure.
VORLAX_API long long toSigned(const Number& n, long long min, long long max, const std::any& held, const std::type_info& asked);
VORLAX_API unsigned long long toUnsigned(const Number& n, unsigned long long max, const std::any& held, const std::type_info& asked);
VORLAX_API double toDouble(const Number& n);
VORLAX_API float toFloat(const Number& n, const std::any& held);
[[noreturn]] VORLAX_API void throwCastError(const std::any& held, const std::type_info& asked);
// Readable name of a stored type ("float", "string", "VXAnyMap", ...; the raw name otherwise).
VORLAX_API std::string typeName(const std::type_info& type);

template <typename T>
T numberAs(const Number& n, const std::any& held) {
    if constexpr (std::is_same_v<T, float>) {
        return toFloat(n, held);
    } else if constexpr (std::is_same_v<T, double>) {
        return toDouble(n);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(toSigned(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), held,
                                       typeid(T)));
    } else {
        return static_cast<T>(toUnsigned(n, std::numeric_limits<T>::max(), held, typeid(T)));
    }
}

}  // namespace anydetail

class VXAnyMap;

// A value of any copyable type, or nothing. Copies copy the held value.
class VORLAX_API VXAny {
public:
    VXAny() = default;
    VXAny(const VXAny&) = default;
    VXAny(VXAny&&) noexcept = default;
    VXAny& operator=(const VXAny&) = default;
    VXAny& operator=(VXAny&&) noexcept = default;
    ~VXAny();

    VXAny(const char* text) : value_(std::string(text ? text : "")) {}
    VXAny(std::string_view text) : value_(std::string(text)) {}
    template <typename T, typename D = std::decay_t<T>,
              typename = std::enable_if_t<!std::is_same_v<D, VXAny> && !std::is_same_v<D, std::any> &&
                                          !std::is_same_v<D, const char*> && !std::is_same_v<D, char*> &&
                                          !std::is_same_v<D, std::string_view>>>
    VXAny(T&& value) : value_(std::forward<T>(value)) {}

    bool hasValue() const { return value_.has_value(); }
    bool empty() const { return !value_.has_value(); }
    const std::type_info& type() const { return value_.type(); }
    // Readable name of the held type, "empty" when there is none.
    std::string typeName() const { return empty() ? "empty" : anydetail::typeName(type()); }

    // True when the held value is exactly of type T.
    template <typename T>
    bool holds() const { return std::any_cast<T>(&value_) != nullptr; }
    // The held value when it is exactly of type T, else null.
    template <typename T>
    const T* tryGet() const { return std::any_cast<T>(&value_); }
    bool isNumber() const {
        anydetail::Number n;
        return anydetail::readNumber(value_, n);
    }

    // The value as T, by the conversion rules at the top of this header; throws VXAnyCastError.
    template <typename T>
    T convert() const {
        if constexpr (std::is_same_v<T, VXAny>) return *this;
        if (const T* exact = std::any_cast<T>(&value_)) return *exact;
        if constexpr (anydetail::isNumber<T>) {
            anydetail::Number n;
            if (anydetail::readNumber(value_, n)) return anydetail::numberAs<T>(n, value_);
        }
        anydetail::throwCastError(value_, typeid(T));
    }

    const std::any& raw() const { return value_; }

private:
    std::any value_;
};

using VXAnyList = std::vector<VXAny>;

// String-keyed map of VXAny values that keeps its keys in insertion order (a schema record
// prints in the order its builder wrote it). Replacing a value keeps the key's place.
// Lookups are linear: the maps are records of a few dozen entries at most.
class VORLAX_API VXAnyMap {
public:
    using Entry = std::pair<std::string, VXAny>;
    using const_iterator = std::vector<Entry>::const_iterator;

    VXAnyMap() = default;
    VXAnyMap(std::initializer_list<Entry> entries);
    VXAnyMap(const VXAnyMap&) = default;
    VXAnyMap(VXAnyMap&&) noexcept = default;
    VXAnyMap& operator=(const VXAnyMap&) = default;
    VXAnyMap& operator=(VXAnyMap&&) noexcept = default;
    ~VXAnyMap();

    bool hasKey(const std::string& key) const { return find(key) != nullptr; }
    // The value under `key`; throws std::out_of_range when the key is missing.
    const VXAny& at(const std::string& key) const;
    VXAny& at(const std::string& key);
    // The value under `key` as T (conversion rules at the top of this header); `defaultValue`
    // when the key is missing. A present value that cannot be converted (including an empty
    // VXAny) throws VXAnyCastError.
    template <typename T>
    T get(const std::string& key, const T& defaultValue = T()) const {
        const VXAny* v = find(key);
        return v ? v->convert<T>() : defaultValue;
    }
    std::string get(const std::string& key, const char* defaultValue) const {
        return get<std::string>(key, std::string(defaultValue ? defaultValue : ""));
    }

    // Inserts or replaces; answers *this so records can be written as one expression.
    VXAnyMap& set(const std::string& key, VXAny value);
    bool erase(const std::string& key);
    void clear() { entries_.clear(); }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<std::string> keys() const;
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    const VXAny* find(const std::string& key) const;
    VXAny* find(const std::string& key);

private:
    std::vector<Entry> entries_;
};

}  // namespace vorlax
