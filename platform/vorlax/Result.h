#pragma once
// Result of a host call: a value or an error message, or neither.
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "vorlax/Export.h"

namespace vorlax {

// The error alternative of a Result: one message for people.
struct VORLAX_API Error {
    std::string message;
};

// Text thrown by Result::value() when the result holds no value.
inline constexpr char RESULT_NO_VALUE_MESSAGE[] = "Result does not contain a value, operation failed.";

// A value of type T (alternative 0) or an Error (alternative 1). Like a variant it can also be
// valueless: Result<T>::valueless() builds one, and a moved-from or destroyed result is one.
// A default-constructed Result holds a default T, as a variant holds its first alternative.
// Not thread-safe: one owner at a time.
template <typename T>
class VORLAX_API Result {
public:
    Result() : state_(std::in_place_index<0>) {}
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
    Result(const Result&) = default;
    Result& operator=(const Result&) = default;
    Result(Result&& other) noexcept : state_(std::move(other.state_)) { other.reset(); }
    Result& operator=(Result&& other) noexcept {
        if (this != &other) {
            state_ = std::move(other.state_);
            other.reset();
        }
        return *this;
    }
    // Destroys the held alternative, then leaves the result valueless.
    ~Result() { reset(); }

    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(std::string message) { return Result(Error{std::move(message)}); }
    static Result valueless() {
        Result r;
        r.reset();
        return r;
    }

    bool hasValue() const { return state_.index() == 0; }
    bool hasError() const { return state_.index() == 1; }
    // Neither value nor error.
    bool isValueless() const { return state_.index() == 2; }
    explicit operator bool() const { return hasValue(); }

    // The value; throws std::runtime_error with RESULT_NO_VALUE_MESSAGE when there is none
    // (an error result or a valueless one).
    T& value() {
        if (!hasValue()) throw std::runtime_error(RESULT_NO_VALUE_MESSAGE);
        return std::get<0>(state_);
    }
    const T& value() const {
        if (!hasValue()) throw std::runtime_error(RESULT_NO_VALUE_MESSAGE);
        return std::get<0>(state_);
    }
    // The error; throws std::logic_error when the result holds none.
    const Error& error() const {
        if (!hasError()) throw std::logic_error("Result does not contain an error.");
        return std::get<1>(state_);
    }
    // The error message, or the empty text when the result holds no error.
    std::string errorMessage() const { return hasError() ? std::get<1>(state_).message : std::string(); }

private:
    struct Empty {};
    void reset() noexcept { state_.template emplace<2>(); }
    std::variant<T, Error, Empty> state_;
};

// Result of an operation without a value: success (alternative 0) or an Error, or neither.
// A default-constructed Result<void> is a success.
template <>
class VORLAX_API Result<void> {
public:
    Result() : state_(std::in_place_index<0>) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
    Result(const Result&) = default;
    Result& operator=(const Result&) = default;
    Result(Result&& other) noexcept : state_(std::move(other.state_)) { other.reset(); }
    Result& operator=(Result&& other) noexcept {
        if (this != &other) {
            state_ = std::move(other.state_);
            other.reset();
        }
        return *this;
    }
    ~Result() { reset(); }

    static Result success() { return Result(); }
    static Result failure(std::string message) { return Result(Error{std::move(message)}); }
    static Result valueless() {
        Result r;
        r.reset();
        return r;
    }

    bool hasValue() const { return state_.index() == 0; }
    bool isSuccess() const { return hasValue(); }
    bool hasError() const { return state_.index() == 1; }
    bool isValueless() const { return state_.index() == 2; }
    explicit operator bool() const { return hasValue(); }

    // Throws std::runtime_error with RESULT_NO_VALUE_MESSAGE unless the result is a success.
    void value() const {
        if (!hasValue()) throw std::runtime_error(RESULT_NO_VALUE_MESSAGE);
    }
    const Error& error() const {
        if (!hasError()) throw std::logic_error("Result does not contain an error.");
        return std::get<1>(state_);
    }
    std::string errorMessage() const { return hasError() ? std::get<1>(state_).message : std::string(); }

private:
    struct Empty {};
    void reset() noexcept { state_.emplace<2>(); }
    std::variant<std::monostate, Error, Empty> state_;
};

}  // namespace vorlax
