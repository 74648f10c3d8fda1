#include "framework/files/file_io.hpp"

#include <cstdlib>
#include <optional>

namespace quillory::framework::files {

namespace {

// The variable's value when it is set to an absolute path.
std::optional<std::filesystem::path> absolute_from(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace

Result<std::filesystem::path> user_data_folder() {
    if (auto xdg = absolute_from("XDG_DATA_HOME")) return *std::move(xdg);
    if (auto home = absolute_from("HOME")) return *home / ".local" / "share";
    return Error{"No user data folder: neither XDG_DATA_HOME nor HOME is an absolute path"};
}

} // namespace quillory::framework::files
