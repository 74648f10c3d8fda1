#pragma once
// Sets (or, with nothing, unsets) an environment variable for one scope and
// puts its old value back afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace quillory::testing {

class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A null value unsets the variable.
    ScopedEnvironmentVariable(const char* name, const char* value)
        : ScopedEnvironmentVariable(name, value != nullptr ? std::optional<std::string>(value)
                                                           : std::nullopt) {}
    ~ScopedEnvironmentVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace quillory::testing
