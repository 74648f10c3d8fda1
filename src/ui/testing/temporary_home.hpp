#pragma once
// Keeps a check's user data (rack presets, module presets) away from the real
// folders: HOME and XDG_DATA_HOME point at a fresh temporary folder for the
// object's life, then get their old values back and the folder goes.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::ui::testing {

class TemporaryHome {
  public:
    explicit TemporaryHome(std::string_view tag) {
        path_ = std::filesystem::temp_directory_path() /
                ("quillory-" + std::string(tag) + "-" + std::to_string(::getpid()));
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            saved_.push_back(old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, path_.c_str(), 1);
        }
    }
    ~TemporaryHome() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME"};
    std::filesystem::path path_;
    std::vector<std::optional<std::string>> saved_;
};

} // namespace quillory::ui::testing
