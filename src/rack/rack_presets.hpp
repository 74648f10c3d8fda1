#pragma once
// Whole-rack presets: every parameter of every module, the chain order, the
// load switches, the connections and each module's persisted data, as one
// ".qlry-rack.json" file in the user's rack presets folder. A save never
// replaces a file; a load checks the whole preset before it changes
// anything, then merges it into the current state: parameters the preset
// lacks keep their values, except that routes without a switch load off.
//
// Everything runs on the editor's thread with blocking file access; a
// preset file is opened without following links and never blocks on a
// FIFO or a device.

#include "framework/files/result.hpp"
#include "framework/gui/gui_context.hpp"
#include "framework/params/plugin_state.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::rack {

namespace fw = quillory::framework;
namespace files = quillory::framework::files;

class Rack;

inline constexpr std::string_view kRackPresetSuffix = ".qlry-rack.json";
inline constexpr std::string_view kRackPresetFormat = "quillory-rack-preset";
inline constexpr std::size_t kRackPresetSizeLimit = 8388608;

// The name with white space trimmed at both ends, or why it cannot name a
// preset file. The rules keep every name inside the folder: separators,
// control characters and a trailing dot (so "." and "..") are refused.
files::Result<std::string> checked_name(std::string_view candidate);

// The user data folder's "Olvenmark/Quillory/Rack Presets".
files::Result<std::filesystem::path> directory();

// The preset document of a state: {"format", "state", "version": 1},
// pretty-printed with two spaces, keys in byte order, floats exact.
files::Result<std::string> encode_rack_preset(const fw::PluginState& state);

// The current state with the preset document merged in, checked against
// the rack's parameters and current's persisted fields; or the message
// that refuses the preset.
files::Result<fw::PluginState> merge_rack_preset(std::string_view bytes, fw::PluginState current,
                                                 Rack& rack);

// What the rack editor's "Rack Presets" window shows and does. The editor
// draws the list (`names`, `selected`), a "Load Rack" button enabled by
// `can_load`, the name field bound to `typed_name` with a "Save Rack"
// button enabled by `can_save`, and `message` in light green when
// `message_is_success`, else light red.
struct RackPresetPanel {
    std::vector<std::string> names;
    std::string typed_name;
    std::optional<std::string> selected;
    std::optional<std::string> message;
    bool message_is_success = false;
    bool is_open = false;

    // Opens the window and lists the folder.
    void open();
    bool can_load() const noexcept { return selected.has_value(); }
    bool can_save() const;
    // Saves the current state under the typed name.
    void save(fw::GuiContext& context);
    // Loads the selected preset into the rack through the context; sets
    // `loaded` on success.
    void load(fw::GuiContext& context, Rack& rack, bool& loaded);

  private:
    void fail(std::string_view text);
    void succeed(std::string text);
};

} // namespace quillory::rack
