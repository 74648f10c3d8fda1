#pragma once
// The Sarnet Zephyl preset browser: the twelve factory sounds and the
// User presets in "Sarnet Zephyl/Patches" of the user data folder. The
// panel owns one `Browser`; the preset dialog (dialog.hpp) draws it and
// calls its operations. Loading hands a state to the host through the
// panel's context behind the slot prefix; saving writes the module's
// current state as a User preset. Editor thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include "framework/gui/gui_context.hpp"
#include "src/ui/browser_widgets.hpp"

namespace quillory::ui::sarnet::presets {

inline constexpr const char* kLoadFailed = "Could not load the preset. ";
inline constexpr const char* kSaveFailed = "Could not save the preset. ";
inline constexpr const char* kRefreshFailed = "Could not refresh User presets. ";
inline constexpr const char* kUnknownFactory = "Unknown factory preset.";
inline constexpr std::size_t kNameChars = 80;
inline constexpr std::size_t kSearchChars = 80;

// What a load would load: nothing, a factory sound by index, or a User
// preset by name.
using Selection = std::variant<std::monostate, std::size_t, std::string>;

using quillory::ui::DrawnControl;

struct Browser {
    std::vector<std::string> user_presets;
    std::string search;
    std::optional<std::string> status;
    bool status_is_error = false;
    // Present exactly while the save form is open.
    std::optional<std::string> save_name;
    // A taken name waiting for the user's replace decision.
    std::optional<std::string> replace_prompt;
    Selection selection;
    std::optional<std::string> sound_type;
    bool open = false;
    bool user_library = false;

    // The controls drawn in the last frame of the strip and the dialog.
    std::vector<DrawnControl> drawn;
    const DrawnControl* find(std::string_view label) const;
    void note(std::string_view label, bool enabled = true);

    // Loads the selection into the host; true when it did (the dialog then
    // closes). Nothing without a context or a selection. A failure keeps
    // the selection and the dialog and shows "Could not load the preset. "
    // and the reason.
    bool load(framework::GuiContext* context, std::string_view prefix);
    // Re-reads the User list; a User selection that is gone is cleared.
    // "Could not refresh User presets. " and the reason on failure.
    bool refresh();
    // The save form (naming or confirming), every frame the dialog is
    // drawn; closed without a context.
    void save_form(framework::GuiContext* context, std::string_view prefix);
    // A save of the name as typed: a taken name (without `replace`) asks
    // to replace it; success shows and selects it in the User library.
    bool save(framework::GuiContext* context, std::string_view prefix, const std::string& name,
              bool replace);

    // Opening from the strip: refreshed, search and sound type cleared, and
    // the preset named `shown` selected in the library that has it (the
    // shown library when both have it).
    void open_on(std::string_view shown);
    // "Save current as…": an empty name form.
    void start_save();
    // Clears what a closed dialog does not keep.
    void close();

    void fail(std::string prefix, std::string_view reason);
};

struct RowResponse {
    bool clicked = false;
    bool double_clicked = false;
    bool hovered = false;
};

// A selectable row as wide as the layout, 23 px high, with its text as
// the tool-tip.
RowResponse row(bool selected, std::string_view text);

} // namespace quillory::ui::sarnet::presets
