/*
 * Draws the preset popup and turns its choices into loaded or saved Caldris values. Loads go
 * through load_preset, whether the values come from a built-in function or, by way of load_path,
 * from a file. File dialogs span frames: choose_file starts one and, for a save, keeps the values
 * of that moment; poll later takes the outcome and calls load_path or save_path. Both directions
 * set the label and the snapshot together, and the popup marks an entry only while the current
 * values still match that snapshot. Failures are reported through the target's status message.
 */
#include "src/ui/caldris/presets/preset_menu.hpp"

#include "framework/files/file_io.hpp"
#include "framework/files/text.hpp"
#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag.hpp"
#include "src/caldris/preset_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <imgui.h>
#include <system_error>

namespace quillory::ui::caldris_presets {

namespace params = ::caldris::params;
using params::ParamKind;

namespace {

constexpr const char* kNotApplied = "These Caldris preset settings could not be applied.";
constexpr const char* kOpenFolderFailed = "Could not open the presets folder. ";
constexpr float kListHeight = 200.0f;

// Compares only what follows the last dot, folding A to Z by hand so the locale plays no part.
// "Pad.VstPreset" passes, "Pad.vstpreset.bak" does not, and ".vstpreset" is refused because a
// leading dot marks a hidden file with no extension.
bool extension_is_vstpreset(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    constexpr std::string_view want = "vstpreset";
    if (ext.size() != want.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

std::filesystem::path temporary_folder() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    // A relative result would depend on the host's working directory, so it is treated like an
    // error.
    if (ec || !tmp.is_absolute()) tmp = "/tmp";
    return tmp;
}

} // namespace

Values PresetMenuTarget::values_now() const {
    return current_values ? current_values() : controls.current_values();
}

bool PresetMenuTarget::modified() const {
    // The fallback compares against the snapshot set by the last load or save, so the answer is
    // only as good as that pairing of label and snapshot.
    return preset_modified ? preset_modified() : !same_preset_values(saved_snapshot, values_now());
}

bool same_preset_values(const Values& a, const Values& b) noexcept {
    // The skipped rows may differ freely: changing only a command or an engine slot does not make
    // a preset count as modified.
    for (const params::ParamDef& row : params::kParamTable) {
        if (row.kind == ParamKind::Command || row.slot == params::slot::kLegacyEngine ||
            row.slot == params::slot::kPreviousEngine || row.slot == params::slot::kEngine) {
            continue;
        }
        const double d = std::abs(a[row.slot] - b[row.slot]);
        // Written as a negated "<=" because every comparison with NaN is false: "d > 1e-6" would
        // let a NaN through as equal. A difference of 0.0000005 is the same preset, one of
        // 0.000002 is a change.
        if (!(d <= 1e-6)) return false;
    }
    return true;
}

std::filesystem::path directory() {
    const std::filesystem::path relative = ".vst3/presets/Caldris";
    // An empty or relative HOME would put the folder below the host's
    // working directory: such a HOME counts as unset.
    const char* home = std::getenv("HOME");
    // An empty HOME is caught here too, since its first character is the terminator. HOME
    // "/home/u" gives "/home/u/.vst3/presets/Caldris".
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / relative;
    return temporary_folder() / relative;
}

std::vector<PresetEntry> list_presets(const std::filesystem::path& folder) {
    struct Listed {
        std::string file_name;
        std::string key;
        PresetEntry entry;
    };
    std::vector<Listed> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that does not exist yet ends here as well, so a first run simply shows an empty
    // list.
    if (ec) return {};
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // An error part way through stops the walk but keeps the entries found so far.
        if (ec) break;
        std::error_code type_ec;
        // The separate error code keeps one unreadable entry or dangling link from ending the
        // whole walk.
        if (!it->is_regular_file(type_ec) || type_ec) continue; // links followed
        const std::string file_name = framework::files::valid_utf8(it->path().filename().native());
        if (!extension_is_vstpreset(file_name)) continue;
        // The key and the cleaned name serve only the sorting; the entry keeps the path exactly as
        // the folder gave it, so a file whose name is not valid UTF-8 can still be opened.
        found.push_back({file_name,
                         framework::files::lower_case_key(file_name),
                         {preset_stem(it->path()), it->path()}});
    }
    std::stable_sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
        // Names differing only in case share a key, so the file name breaks the tie and the order
        // does not depend on how the folder is read: "Bass.vstpreset" comes before
        // "bass.vstpreset", and both before "Lead.vstpreset".
        if (a.key != b.key) return a.key < b.key;
        return a.file_name < b.file_name;
    });
    std::vector<PresetEntry> out;
    out.reserve(found.size());
    for (Listed& l : found) out.push_back(std::move(l.entry));
    return out;
}

std::string suggested_file_name(const std::string& preset_label) {
    // These labels do not name a file of the user's, so a neutral name is proposed instead. "Warm
    // Pad" becomes "Warm Pad.vstpreset", while "Session" becomes "My Preset.vstpreset".
    const bool built_in =
        preset_label == "Default" || preset_label == "Session" || preset_label == "Original";
    return (built_in ? std::string("My Preset") : preset_label) + ".vstpreset";
}

bool load_preset(PresetMenuTarget& target, const std::string& name, const Values& values) {
    // Checked before anything is touched, so a bad set of values can never be applied in part.
    if (!params::valid_values(values)) {
        target.status_message = kNotApplied;
        return false;
    }
    framework::GuiContext* context = target.context;
    if (context == nullptr) return false;

    {
        // One edit: the audio side never runs a mix of two presets. Each
        // host parameter's gesture belongs to the edit; the stored-only
        // slots (the seeds and the stage mode) are stored without one, the
        // commands keep the 0 they always hold.
        const quillory::caldris::CaldrisControls::EditScope edit(target.controls);
        for (const params::ParamDef& row : params::kParamTable) {
            if (row.kind == ParamKind::Command) continue;
            const double value = values[row.slot];
            if (row.kind == ParamKind::Hidden) {
                target.controls.store(row.slot, value);
                continue;
            }
            framework::FloatParam* p = target.controls.param(row.slot);
            if (p == nullptr) continue;
            const framework::ParamPtr param(*p);
            // Begin, set and end form one complete gesture for this parameter. The host gets the
            // value as a float while the store keeps the double; at 0.1 that rounding is about
            // 1.5e-9, far below the 1e-6 that same_preset_values tolerates.
            context->raw_begin_set_parameter(param);
            target.controls.store(row.slot, value);
            context->raw_set_parameter_normalized(param, static_cast<float>(value));
            context->raw_end_set_parameter(param);
        }
    }
    if (target.drag != nullptr) rack_modulation::module_replaced(*target.drag);
    target.preset_label = name;
    // Read back after the edit scope has closed, rather than copied from the argument, so later
    // comparisons start from what the target itself reports.
    target.saved_snapshot = target.values_now();
    return true;
}

void load_path(PresetMenuTarget& target, const std::filesystem::path& path) {
    auto values = read_preset_file(path);
    if (!values) {
        target.status_message = values.error();
        return;
    }
    // The result can be ignored: when the values are refused, load_preset has already set the
    // status message.
    load_preset(target, preset_stem(path), *values);
}

void save_path(PresetMenuTarget& target, const std::filesystem::path& path, const Values& values) {
    auto written = write_preset_file(path, values);
    if (!written) {
        target.status_message = written.error();
        return;
    }
    // Named after the path the writer returns, not the one passed in, so the label follows the
    // file actually written.
    target.preset_label = preset_stem(*written);
    // The snapshot is what went into the file, not what the controls hold now. If a knob moved
    // while the save dialog was open, modified() therefore still reports a change.
    target.saved_snapshot = values;
}

CaldrisPresetMenu::CaldrisPresetMenu()
    : CaldrisPresetMenu(std::make_unique<ZenityFileDialog>(), std::make_unique<XdgFolderOpener>()) {
}

CaldrisPresetMenu::CaldrisPresetMenu(std::unique_ptr<FileDialog> dialog,
                                     std::unique_ptr<FolderOpener> opener)
    : dialog_(std::move(dialog)), opener_(std::move(opener)) {}

CaldrisPresetMenu::~CaldrisPresetMenu() = default;

void CaldrisPresetMenu::choose_file(bool save, PresetMenuTarget& target) {
    // An outcome waiting for a host context blocks a new dialog too; otherwise the new request
    // would be mixed up with the old answer.
    if (in_flight_ || finished_) return;
    FileDialogRequest request;
    request.save = save;
    request.title = save ? "Save Caldris Preset" : "Load Caldris Preset";
    const std::filesystem::path folder = directory();
    std::error_code ec;
    // Only a save creates a missing folder; a load leaves the disk alone and lets the system
    // choose the starting place.
    if (std::filesystem::is_directory(folder, ec)) {
        request.start_folder = folder;
    } else if (save && framework::files::ensure_folder(folder).ok()) {
        // A folder that cannot be made is no failure: the dialog starts
        // where the system puts it.
        request.start_folder = folder;
    }
    if (save) request.suggested_name = suggested_file_name(target.preset_label);
    // Taken before the dialog shows: what the person saw when asking.
    std::optional<Values> values;
    if (save) values = target.values_now();
    if (const auto started = dialog_->start(request); !started) {
        target.status_message = started.error();
        return;
    }
    // Set only once the dialog has started, so a failed start leaves the menu free to try again.
    // The optional is engaged for a load as well, where it holds false; test has_value(), not the
    // bool, to learn whether a dialog is open.
    in_flight_ = save;
    save_values_ = values;
}

void CaldrisPresetMenu::show_presets_folder(PresetMenuTarget& target) {
    const std::filesystem::path folder = directory();
    auto status = framework::files::ensure_folder(folder);
    // The opener runs only when the folder exists; either failure lands in the same message below.
    if (status) status = opener_->open(folder);
    if (!status) target.status_message = std::string(kOpenFolderFailed).append(status.error());
}

void CaldrisPresetMenu::poll(PresetMenuTarget& target) {
    opener_->reap();
    // The outcome is fetched once and then kept in finished_, because the dialog hands it out a
    // single time and a load may have to wait several frames.
    if (in_flight_ && !finished_) finished_ = dialog_->poll();
    if (!finished_) return;
    const bool save = in_flight_.value_or(false);
    // A loaded preset is applied through the host: in a frame with a host
    // context only. A save writes its file at once.
    if (!save && target.context == nullptr) return;
    // Everything is moved out and reset before acting on it, so the outcome is handled exactly
    // once and the menu is ready for another dialog whatever the load or save does.
    const DialogOutcome outcome = std::move(*finished_);
    const Values values = save_values_.value_or(Values{});
    finished_.reset();
    in_flight_.reset();
    save_values_.reset();
    switch (outcome.kind) {
    case DialogOutcome::Kind::Cancelled:
        break;
    case DialogOutcome::Kind::Failed:
        target.status_message = outcome.error;
        break;
    case DialogOutcome::Kind::Chosen:
        if (save) {
            save_path(target, outcome.path, values);
        } else {
            load_path(target, outcome.path);
        }
        break;
    }
}

void preset_menu(CaldrisPresetMenu& menu, PresetMenuTarget& target) {
    // Worked out once, before any entry can load a preset, so all rows of this frame are judged by
    // the same state.
    const bool modified = target.modified();
    const auto selected = [&](const std::string& name) {
        return !modified && target.preset_label == name;
    };

    struct BuiltIn {
        const char* name;
        Values (*values)() noexcept;
    };
    for (const BuiltIn& b : {BuiltIn{"Default", &params::default_values},
                             BuiltIn{"Original", &params::original_values}}) {
        if (ImGui::Selectable(b.name, selected(b.name))) {
            load_preset(target, b.name, b.values());
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::Separator();

    // The folder is read again in every frame the popup is open, so files added or deleted
    // meanwhile show up without a refresh.
    menu.listing() = list_presets(directory());
    const std::vector<PresetEntry>& listing = menu.listing();
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = ImGui::CalcTextSize("No saved presets").x;
    for (const PresetEntry& e : listing)
        width = std::max(width, ImGui::CalcTextSize(e.name.c_str()).x);
    // The list scrolls once it is taller than kListHeight (a child without
    // a border has no padding).
    width += style.ScrollbarSize;
    // An empty list still needs one row for its placeholder text. With rows 17 pixels high, 3
    // presets take 51 and 20 would take 340, which is cut to 200.
    const std::size_t rows = std::max<std::size_t>(listing.size(), 1);
    const float height = std::min(kListHeight, float(rows) * ImGui::GetTextLineHeightWithSpacing());
    std::optional<std::filesystem::path> chosen;
    if (ImGui::BeginChild("caldris-saved-presets", ImVec2(width, height), false)) {
        if (listing.empty()) ImGui::TextDisabled("No saved presets");
        for (std::size_t i = 0; i < listing.size(); ++i) {
            // The name is drawn as it is: a "##" in a file name is text,
            // not the toolkit's id separator.
            const std::string& name = listing[i].name;
            // The rows share one widget label, so the index is what tells them apart; names would
            // not do, as two files can have the same stem.
            ImGui::PushID(static_cast<int>(i));
            const ImVec2 row = ImGui::GetCursorPos();
            if (ImGui::Selectable("##saved-preset", selected(name))) chosen = listing[i].path;
            // The selectable covers the row and takes the click; the name is then drawn over it
            // from the saved start, and the cursor is put back so the next row follows the
            // selectable.
            const ImVec2 next = ImGui::GetCursorPos();
            ImGui::SetCursorPos(row);
            ImGui::TextUnformatted(name.data(), name.data() + name.size());
            ImGui::SetCursorPos(next);
            ImGui::PopID();
        }
    }
    // Needed whatever BeginChild returned. The chosen file is loaded only after this, when the
    // loop over the listing is done.
    ImGui::EndChild();
    if (chosen) {
        load_path(target, *chosen);
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();

    const std::optional<std::string> no_dialogs = menu.dialog().unavailable();
    // Kept in a constant because choose_file below changes dialog_open(): asking again at
    // EndDisabled could give another answer and leave the begin and end calls unpaired.
    const bool dialogs = !no_dialogs && !menu.dialog_open();
    if (!dialogs) ImGui::BeginDisabled();
    if (ImGui::Selectable("Save As…")) {
        menu.choose_file(true, target);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Selectable("Load…")) {
        menu.choose_file(false, target);
        ImGui::CloseCurrentPopup();
    }
    if (!dialogs) ImGui::EndDisabled();
    if (no_dialogs) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width, 240.0f));
        ImGui::TextDisabled("%s", no_dialogs->c_str());
        ImGui::PopTextWrapPos();
    }
    if (ImGui::Selectable("Show Presets Folder")) {
        menu.show_presets_folder(target);
        ImGui::CloseCurrentPopup();
    }
}

void poll_preset_menu(CaldrisPresetMenu& menu, PresetMenuTarget& target) {
    menu.poll(target);
}

} // namespace quillory::ui::caldris_presets
