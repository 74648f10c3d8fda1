#pragma once
// The patch browser of a Ferrant slot: the patch button at the top of the
// panel and a modal over the editor that lists the patch library (factory,
// User and expansion packs) in three columns, filters it by sound type and
// search text, shows the selected patch, loads it into the slot, saves the
// slot's sound as a User patch and deletes User patches. Everything runs on
// the editor thread; the state lives as long as the slot panel.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "framework/gui/gui_context.hpp"
#include "src/ferrant/patches/library.hpp"
#include "src/ui/browser_widgets.hpp"
#include "src/ui/text_field.hpp"

namespace ferrant {
class ZephylControls;
}

namespace quillory::ui {
class Scene;
}

namespace quillory::ui::zephyl {

// The sound types the save form offers.
inline constexpr std::string_view kSaveCategories[] = {"Bass",  "Lead", "Keys",   "Pad",
                                                       "Drone", "FX",   "Utility"};
inline constexpr std::size_t kSearchChars = 80;
inline constexpr std::size_t kNameChars = 80;
inline constexpr std::size_t kDescriptionChars = 200;
inline constexpr float kBrowserWidth = 890.0f;

// "Free" without a MIDI-triggered oscillator, "Mono" for one voice, else
// "Poly · " and the count.
std::string voice_label(bool midi, std::uint32_t voices);
// The badge of a patch.
std::string voice_label(const ::ferrant::Preset& preset);

// "PRESETS   /   " and the slot's patch name ("Current patch" when empty).
std::string preset_button_text(const ::ferrant::ZephylControls& controls);

// The patch button over kPatchButtonRect; true when it was clicked.
bool preset_button(const Scene& scene, const ::ferrant::ZephylControls& controls);

using quillory::ui::clamp_characters;

struct RowResponse {
    bool clicked = false;
    bool double_clicked = false;
    bool hovered = false;
};

// One list row, the available width and 27 tall.
RowResponse row(bool selected, std::string_view label, std::string_view badge);
// One titled list column of that width around `contents`.
void column(float width, const char* title, const std::function<void()>& contents);

struct SaveDraft {
    std::string name;
    std::string category;
    std::string description;
};

// A control of the browser's last frame: where it was and whether it took
// input, for keyboard-free checks and the host's accessibility layer.
using quillory::ui::DrawnControl;

struct Browser {
    std::string source = "factory";
    std::string search;
    std::optional<::ferrant::Library> library;
    std::optional<std::string> sound_type;
    std::optional<std::string> selected;
    std::optional<std::string> status;
    bool status_is_error = false;
    std::optional<SaveDraft> save_draft;
    bool open = false;
    bool confirm_delete = false;
    // The labels, rows, fields and notes drawn in the last frame.
    std::vector<DrawnControl> drawn;
    // The drawn control with that label, if any.
    const DrawnControl* find(std::string_view label) const;

    // The popup while `open` is set. context: the slot's context, or null
    // when the panel has no host connection.
    void draw_popup(::ferrant::ZephylControls& controls, framework::GuiContext* context,
                    const char* modal_id);
    // The popup's body.
    void library_view(::ferrant::ZephylControls& controls, framework::GuiContext* context);
    // Loads the patch into the slot and closes the popup; nothing without a
    // context.
    void load(const ::ferrant::Preset& preset, framework::GuiContext* context);

    // The library, built on first use from the user's patch folder.
    ::ferrant::Library& ensure_library();
    // The listed entry: the one named by `source`, else Factory.
    const ::ferrant::Expansion* listed() const;
    // The listed entry's patches that pass the sound type and the search.
    bool passes(const ::ferrant::Preset& preset) const;
    // The selected patch of the listed entry, if any.
    const ::ferrant::Preset* selected_patch() const;

    // What the controls do.
    void choose_source(const ::ferrant::Expansion& entry);
    void choose_sound_type(std::optional<std::string> category);
    void choose_patch(const std::string& name);
    void search_edited();
    void refresh();
    // Drops a sound type the listed entry no longer has.
    void settle_sound_type();
    void open_save_form();
    // "Save to User": the form's patch from the context's state.
    void save(::ferrant::ZephylControls& controls, framework::GuiContext* context);
    // "Delete this patch" for the selected patch.
    void delete_selected();

  private:
    void fail(std::string text);
    void note(std::string_view label, bool enabled = true);
    bool control(const char* label, bool enabled = true);
    void save_form(::ferrant::ZephylControls& controls, framework::GuiContext* context);
    bool other_popup_last_frame_ = false;
};

} // namespace quillory::ui::zephyl
