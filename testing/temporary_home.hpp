#pragma once
// Keeps a check's user data (rack presets, module presets) away from the real
// folders: HOME, and XDG_DATA_HOME unless the check asks for it unset, point
// at a fresh temporary folder for the object's life; then both get their old
// values back and the folder goes.

#include <optional>
#include <string>

#include "testing/environment.hpp"
#include "testing/temporary_folder.hpp"

namespace quillory::testing {

enum class DataHome { Home, Unset };

class TemporaryHome {
  public:
    // `data_home`: XDG_DATA_HOME names the folder too, or is unset (the user
    // data then lives in HOME/.local/share).
    explicit TemporaryHome(DataHome data_home = DataHome::Home)
        : home_("HOME", folder_.path().string()),
          data_home_("XDG_DATA_HOME", data_home == DataHome::Home
                                          ? std::optional<std::string>(folder_.path().string())
                                          : std::nullopt) {}

    const std::filesystem::path& path() const noexcept { return folder_.path(); }

  private:
    TemporaryFolder folder_;
    ScopedEnvironmentVariable home_;
    ScopedEnvironmentVariable data_home_;
};

} // namespace quillory::testing
