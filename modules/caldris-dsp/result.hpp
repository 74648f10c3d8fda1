#pragma once
// A value or a short, static error text: how the reverb core reports
// failures (an unsupported rate, a damaged state blob) to its callers.

#include <optional>
#include <utility>

namespace caldris {

template <typename T>
class Result {
public:
    static Result ok(T value) { return Result(std::move(value), nullptr); }
    static Result fail(const char* error) { return Result(std::nullopt, error); }

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    // The error text; empty when the operation succeeded.
    const char* error() const noexcept { return error_ ? error_ : ""; }

private:
    Result(std::optional<T> value, const char* error)
        : value_(std::move(value)), error_(error) {}
    std::optional<T> value_;
    const char* error_;
};

// Success, or a short static error text.
class Status {
public:
    static Status ok() { return Status(nullptr); }
    static Status fail(const char* error) { return Status(error); }
    bool is_ok() const noexcept { return error_ == nullptr; }
    explicit operator bool() const noexcept { return is_ok(); }
    const char* error() const noexcept { return error_ ? error_ : ""; }

private:
    explicit Status(const char* error) : error_(error) {}
    const char* error_;
};

} // namespace caldris
