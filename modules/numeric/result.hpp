#pragma once
// A value or an error text, and success or an error text: how every layer
// reports the operations a caller or a user sees fail (file loads, state
// reads, parsing, a rate a DSP core refuses). The text is the one the user
// is shown, after the operation's own prefix where it has one ("Could not
// save the preset. " plus the text).
//
// It lives beside the numeric helpers because that is the one folder every
// layer, the DSP cores included, may use. A text made at run time is owned;
// a string literal given through `Error::fixed` is kept by its address, so
// that failing allocates nothing: what a DSP core refuses on the audio
// thread it reports that way.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillory {

// What kind of failure an error is, for callers that word some cases their
// own way.
enum class ErrorKind : unsigned char {
    Other,
    // The operating system refused; the text is its own.
    System,
    // The name is taken and was not replaced.
    AlreadyExists,
    // What was asked for is not there.
    NotFound,
    // The caller's input is refused (a name that breaks a rule).
    InvalidInput,
    // The content read is refused (too large, not the expected format).
    InvalidData,
};

// The error text of a failed operation; explicit, so that a Result of a
// text cannot be confused with its error.
class Error {
  public:
    Error(std::string text, ErrorKind kind = ErrorKind::Other)
        : owned_(std::move(text)), kind_(kind) {}
    Error(std::string_view text, ErrorKind kind = ErrorKind::Other) : owned_(text), kind_(kind) {}
    Error(const char* text, ErrorKind kind = ErrorKind::Other) : owned_(text), kind_(kind) {}
    // An error of the operating system with its error number.
    Error(std::string text, ErrorKind kind, int os_code)
        : owned_(std::move(text)), kind_(kind), os_code_(os_code) {}

    // A text of static storage (a string literal), kept without a copy.
    static Error fixed(const char* literal) noexcept { return Error(Fixed{literal}); }

    std::string_view text() const noexcept {
        return fixed_ != nullptr ? std::string_view(fixed_) : std::string_view(owned_);
    }
    ErrorKind kind() const noexcept { return kind_; }
    // The operating system's error number; 0 when the system gave none.
    int os_code() const noexcept { return os_code_; }

  private:
    struct Fixed {
        const char* text;
    };
    explicit Error(Fixed fixed) noexcept : fixed_(fixed.text) {}

    std::string owned_;
    const char* fixed_ = nullptr;
    ErrorKind kind_ = ErrorKind::Other;
    int os_code_ = 0;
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
    std::string_view error() const noexcept {
        return has_value() ? std::string_view() : std::get<1>(v_).text();
    }
    // Other when the operation succeeded.
    ErrorKind error_kind() const noexcept {
        return has_value() ? ErrorKind::Other : std::get<1>(v_).kind();
    }
    // The error itself; only when the operation failed.
    const Error& error_value() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

// Success, or an error text.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    // The error text; empty on success.
    std::string_view error() const noexcept { return error_ ? error_->text() : std::string_view(); }
    // Other on success.
    ErrorKind error_kind() const noexcept { return error_ ? error_->kind() : ErrorKind::Other; }
    // The error itself; only when the operation failed.
    const Error& error_value() const { return *error_; }

  private:
    std::optional<Error> error_;
};

} // namespace quillory
