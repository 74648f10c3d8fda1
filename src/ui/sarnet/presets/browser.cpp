/*
 * Holds the preset browser's state and carries out its loads, saves and refreshes, apart from most
 * of the drawing. File and host errors come back as Result or Status values, and fail() turns them
 * into the message shown to the user. A save runs through save_file(), then refresh(), then
 * selects the stored name, so the list and the selection agree with the folder. The save form is
 * drawn here too and keeps its typed text in save_name from one frame to the next.
 */
#include "src/ui/sarnet/presets/browser.hpp"

#include <algorithm>
#include <utility>

#include <imgui.h>

#include "framework/files/text.hpp"
#include "src/sarnet/patch_library.hpp"
#include "src/sarnet/zephyl_factory_sounds.hpp"
#include "src/sarnet/zephyl_presets.hpp"
#include "src/ui/text_field.hpp"

namespace quillory::ui::sarnet::presets {

namespace files = quillory::framework::files;
namespace library = ::sarnet::zephyl::patch_library;
namespace zp = ::sarnet::zephyl::zephyl_presets;

namespace {

constexpr ImU32 kSelectedOutline = IM_COL32(237, 218, 190, 255);

// The state of a User preset, read and checked from its file.
Result<framework::PluginState> read_user(const std::string& name) {
    auto dir = library::application_patch_dir(library::kPresetLibrary);
    if (!dir) return dir.error_value();
    auto path = library::file(*dir, name);
    if (!path) return path.error_value();
    auto bytes = library::read_capped(*path);
    if (!bytes) return bytes.error_value();
    return zp::read_preset(*bytes);
}

Status save_file(framework::GuiContext& context, std::string_view prefix, const std::string& name,
                 bool replace) {
    // The state is captured before the folder is looked up, so a failed capture returns without
    // touching any file.
    auto captured = zp::capture_preset(context.get_state(), prefix, name);
    if (!captured) return captured.error_value();
    auto dir = library::application_patch_dir(library::kPresetLibrary);
    if (!dir) return dir.error_value();
    auto path = library::file(*dir, name);
    if (!path) return path.error_value();
    const zp::PresetFile& file = *captured;
    // The writer refers to the captured preset by reference, which stays alive until save_at() has
    // returned.
    return library::save_at(*dir, *path, replace,
                            [&file](library::Sink& out) { return zp::write_preset(file, out); });
}

bool button(const char* label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label);
    ImGui::EndDisabled();
    return clicked && enabled;
}

} // namespace

const DrawnControl* Browser::find(std::string_view label) const {
    return find_drawn(drawn, label);
}

void Browser::note(std::string_view label, bool enabled) {
    note_drawn(drawn, label, enabled);
}

void Browser::fail(std::string prefix, std::string_view reason) {
    prefix.append(reason);
    status = std::move(prefix);
    status_is_error = true;
}

// Without a context or a selection this returns false and leaves the status as it was. On success
// it sets open to false but leaves the save form's fields alone; the dialog calls close() when it
// sees that.
bool Browser::load(framework::GuiContext* context, std::string_view prefix) {
    if (context == nullptr || std::holds_alternative<std::monostate>(selection)) return false;
    Status loaded;
    if (const std::size_t* index = std::get_if<std::size_t>(&selection)) {
        // The index must be checked before it is used on kFactorySounds and before the configured
        // sound is dereferenced.
        if (*index >= zp::kFactoryCount) {
            fail(kLoadFailed, kUnknownFactory);
            return false;
        }
        const auto sound = zp::configured_factory(*index);
        loaded =
            zp::apply(*context, prefix, zp::read_controls(*sound), zp::kFactorySounds[*index].name);
    } else {
        // Nothing selected and an index are ruled out by now, so the string is the alternative
        // left.
        const std::string name = std::get<std::string>(selection);
        auto state = read_user(name);
        loaded = state ? zp::apply(*context, prefix, std::move(*state), name)
                       : Status(state.error_value());
    }
    if (!loaded) {
        fail(kLoadFailed, loaded.error());
        return false;
    }
    status.reset();
    open = false;
    return true;
}

// On failure the old list and the selection stay. On success the status is cleared, so a caller
// with a message of its own must set it afterwards, as save() does.
bool Browser::refresh() {
    auto dir = library::application_patch_dir(library::kPresetLibrary);
    auto names = dir ? library::list_at(*dir) : Result<std::vector<std::string>>(dir.error_value());
    if (!names) {
        fail(kRefreshFailed, names.error());
        return false;
    }
    user_presets = std::move(*names);
    if (const std::string* name = std::get_if<std::string>(&selection)) {
        // The comparison is exact: a preset renamed from "Bass" to "bass" loses its selection.
        if (std::find(user_presets.begin(), user_presets.end(), *name) == user_presets.end()) {
            selection = std::monostate{};
        }
    }
    status.reset();
    return true;
}

// Returns true once the file is written, even if the refresh after it fails. Other outcomes return
// false and leave the form open, either with a replace question or with an error.
bool Browser::save(framework::GuiContext* context, std::string_view prefix,
                   const std::string& typed, bool replace) {
    if (context == nullptr) return false;
    const std::string name = files::trim_white_space(typed);
    const Status saved = save_file(*context, prefix, name, replace);
    if (!saved) {
        // A taken name is a question, not an error, so an old message is removed. With replace
        // set, the same error kind is reported as a failure.
        if (saved.error_kind() == ErrorKind::AlreadyExists && !replace) {
            replace_prompt = name;
            status.reset();
        } else {
            fail(kSaveFailed, saved.error());
        }
        return false;
    }
    save_name.reset();
    replace_prompt.reset();
    // Switching to the User library and dropping the search keeps the new preset from being hidden
    // in the list.
    user_library = true;
    sound_type.reset();
    search.clear();
    // The failure message from refresh() stays on show here, and the selection is not moved.
    if (!refresh()) return true;
    selection = std::monostate{};
    auto exact = std::find(user_presets.begin(), user_presets.end(), name);
    if (exact == user_presets.end()) {
        // The folder may list the name in another case: after saving "bass" over "Bass", the exact
        // search can miss and the case-insensitive one finds "Bass".
        const std::string key = files::lower_case_key(name);
        exact = std::find_if(user_presets.begin(), user_presets.end(),
                             [&](const std::string& n) { return files::lower_case_key(n) == key; });
    }
    if (exact != user_presets.end()) selection = *exact;
    status = "Saved \u201c" + name + "\u201d to User.";
    status_is_error = false;
    return true;
}

// Takes the typed text out of save_name and puts it back at the end unless the form was closed. An
// early return therefore closes the form, and a failed save keeps the text for another try.
void Browser::save_form(framework::GuiContext* context, std::string_view prefix) {
    std::optional<std::string> typed = std::move(save_name);
    // Moving from an optional leaves it engaged, so it must be reset to count as closed.
    save_name.reset();
    if (!typed) return;
    if (context == nullptr) return;
    ImGui::Dummy({0.0f, 8.0f});
    ImGui::Separator();
    bool closed = false;
    std::optional<std::pair<std::string, bool>> request;
    if (replace_prompt) {
        const std::string question =
            "Replace the saved preset \u201c" + *replace_prompt + "\u201d?";
        ImGui::TextUnformatted(question.c_str());
        note(question);
        if (button("Replace preset", true)) request.emplace(*replace_prompt, true);
        note("Replace preset");
        ImGui::SameLine();
        const bool keep = button("Keep existing", true);
        note("Keep existing");
        // The typed text is kept, so the next frame shows the name field again.
        if (keep) replace_prompt.reset();
    } else {
        const float width = std::min(0.55f * ImGui::GetContentRegionAvail().x, 320.0f);
        ImGui::SetNextItemWidth(width);
        limited_text_field("##preset-name", *typed, kNameChars, "Preset name");
        note("Preset name");
        // Enter ends editing of the field, but so do a click elsewhere and Tab; the key test tells
        // them apart. It must come before the next widget, because it asks about the last item.
        const bool entered =
            ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        const std::string trimmed = files::trim_white_space(*typed);
        ImGui::SameLine();
        const bool save_clicked = button("Save to User", !trimmed.empty());
        note("Save to User", !trimmed.empty());
        ImGui::SameLine();
        const bool cancel = button("Cancel", true);
        note("Cancel");
        if ((save_clicked || entered) && !trimmed.empty()) request.emplace(trimmed, false);
        if (cancel) {
            closed = true;
            status.reset();
        }
    }
    // The save runs after the widgets are drawn, since it changes the fields that chose between
    // the two forms.
    if (request) {
        if (save(context, prefix, request->first, request->second)) closed = true;
    }
    if (!closed) save_name = std::move(typed);
}

// If both libraries have the name, the one last shown wins: with user_library false, the factory
// sound is selected. If neither has it, the library stays and nothing is selected.
void Browser::open_on(std::string_view shown) {
    open = true;
    search.clear();
    sound_type.reset();
    // Must come before the search, so that the name is looked up in the folder's present content.
    refresh();
    const bool user =
        std::find(user_presets.begin(), user_presets.end(), shown) != user_presets.end();
    std::optional<std::size_t> factory;
    for (std::size_t i = 0; i < zp::kFactoryCount; ++i) {
        if (zp::kFactorySounds[i].name == shown) {
            factory = i;
            break;
        }
    }
    if (user && (user_library || !factory)) {
        user_library = true;
        selection = std::string(shown);
    } else if (factory) {
        user_library = false;
        selection = *factory;
    } else {
        selection = std::monostate{};
    }
}

void Browser::start_save() {
    // An empty but present string is what opens the form.
    save_name = std::string();
    replace_prompt.reset();
}

void Browser::close() {
    open = false;
    save_name.reset();
    replace_prompt.reset();
}

// The visible text is also the ImGui id, so rows that could share a text need a PushID() around
// the call.
RowResponse row(bool selected, std::string_view text) {
    RowResponse out;
    const float width = ImGui::GetContentRegionAvail().x;
    const std::string id = std::string(text) + "##row";
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, {0.0f, 0.5f});
    // AllowDoubleClick makes the second press of a double click report as a click too.
    out.clicked = ImGui::Selectable(id.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick,
                                    {width, 23.0f});
    ImGui::PopStyleVar();
    if (selected) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            kSelectedOutline);
    }
    out.hovered = ImGui::IsItemHovered();
    out.double_clicked = out.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (out.hovered) {
        ImGui::BeginTooltip();
        // A string_view need not end in a null character, so the end is passed explicitly.
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::EndTooltip();
    }
    return out;
}

} // namespace quillory::ui::sarnet::presets
