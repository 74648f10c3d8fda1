#pragma once
// A value or an error text: how file, name and document operations report
// failures. The text is the one the user is shown after the operation's
// own prefix ("Could not save the preset. " plus the text).

#include <string>
#include <utility>
#include <variant>

namespace quillory::framework::files {

// What kind of failure an error is, for callers that word some cases
// their own way.
enum class ErrorKind : unsigned char {
    Other,
    // The operating system refused; the text is its own.
    System,
    // The name is taken and was not replaced.
    AlreadyExists,
};

// The error text of a failed operation; explicit, so that a Result of a
// text cannot be confused with its error.
struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::Other;
};

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error text; empty when the operation succeeded.
    const std::string& error() const noexcept {
        static const std::string none;
        return has_value() ? none : std::get<1>(v_).text;
    }
    // Other when the operation succeeded.
    ErrorKind error_kind() const noexcept {
        return has_value() ? ErrorKind::Other : std::get<1>(v_).kind;
    }

  private:
    std::variant<T, Error> v_;
};

// Success, or an error text.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : error_(std::move(error.text)), kind_(error.kind), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const noexcept { return error_; }
    ErrorKind error_kind() const noexcept { return kind_; }

  private:
    std::string error_;
    ErrorKind kind_ = ErrorKind::Other;
    bool failed_ = false;
};

} // namespace quillory::framework::files
