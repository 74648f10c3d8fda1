#pragma once
// The Caldris preset menu: the two built-in presets, the presets saved in
// the preset folder, "Save As…", "Load…" and "Show Presets Folder".
//
// The panel calls `poll_preset_menu` once in every frame it draws (so a
// file dialog that finished while the menu was closed is picked up) and
// also while it is not drawn (from its `quiet`, without a host context: a
// save completes then, a load waits for a frame with a context), and
// `preset_menu` inside its preset popup in every frame the popup is open.
// Everything runs on the editor's thread and nothing here ever blocks it:
// the open and save dialogs run as child processes that are polled, and the
// folder opener is never waited for.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/caldris/caldris_controls.hpp"
#include "src/ui/caldris/presets/file_dialog.hpp"

namespace quillory::framework {
class GuiContext;
}

namespace rack_modulation {
class DragMemory;
}

namespace quillory::ui::caldris_presets {

using Values = quillory::caldris::CaldrisControls::Values;

// What the menu works on: the panel's fields and the frame's context. The
// panel builds one per frame; every member refers to the panel's own state.
struct PresetMenuTarget {
    quillory::caldris::CaldrisControls& controls;
    // "Default", "Original", "Session" or the name of the preset last loaded
    // or saved.
    std::string& preset_label;
    // The message the panel shows in its message window.
    std::optional<std::string>& status_message;
    // The current values as of the last preset load or save.
    Values& saved_snapshot;
    // The module's host context; null while the panel is display-only or
    // not drawn, in which case nothing is applied (a finished open dialog
    // waits for a frame with a context; a save needs none).
    framework::GuiContext* context = nullptr;
    // The window's drag-protocol records, to report the module replaced by a
    // preset load (null in checks that make no connections).
    rack_modulation::DragMemory* drag = nullptr;
    // The panel's current values; `controls.current_values()` when empty.
    std::function<Values()> current_values = {};
    // Whether the values differ from `saved_snapshot`; the comparison of
    // `same_preset_values` when empty.
    std::function<bool()> preset_modified = {};

    Values values_now() const;
    bool modified() const;
};

// Two value sets are the same preset when every compared slot (each table
// row except the commands, the two legacy engine selections and Engine)
// differs by at most 1e-6; a difference that is not a number is a change.
bool same_preset_values(const Values& a, const Values& b) noexcept;

// The folder of saved presets: $HOME/.vst3/presets/Caldris when HOME is an
// absolute path, else the same below the system's temporary folder. Read
// anew on every call; never fails and creates nothing.
std::filesystem::path directory();

// One saved preset as the menu lists it.
struct PresetEntry {
    std::string name; // the file name without its extension, as UTF-8
    std::filesystem::path path;
};

// The regular files (links followed) directly in the folder whose extension
// is "vstpreset" in any letter case, sorted by lower-cased file name and
// then by file name. A folder that cannot be read lists nothing.
std::vector<PresetEntry> list_presets(const std::filesystem::path& folder);

// The file name the save dialog proposes for a preset label.
std::string suggested_file_name(const std::string& preset_label);

// Applies 192 values as the preset `name`: refused with "These Caldris
// preset settings could not be applied." (and nothing changed) unless the
// values are valid; otherwise, inside one edit of the controls, every table
// slot but the commands is stored and each slot with a host parameter gets
// one complete gesture; then the module is reported as replaced, and the
// label and snapshot follow. Without a context nothing is
// applied. True when the values were applied.
bool load_preset(PresetMenuTarget& target, const std::string& name, const Values& values);

// Reads a preset file and applies it under the file's stem; a failure
// becomes the status message.
void load_path(PresetMenuTarget& target, const std::filesystem::path& path);

// Writes values (those taken when the save dialog opened) to the path it
// returned; on success the file's stem becomes the label and the values
// written the snapshot, a failure becomes the status message.
void save_path(PresetMenuTarget& target, const std::filesystem::path& path, const Values& values);

// Shows a folder to the user. The default runs xdg-open.
class FolderOpener {
  public:
    virtual ~FolderOpener() = default;
    // Starts showing the folder; the system's error text when that cannot
    // start. Never waits for the program.
    virtual framework::files::Status open(const std::filesystem::path& folder) = 0;
    // Called once per frame: collects what earlier opens left behind.
    virtual void reap() {}
};

// Runs "xdg-open" with the folder, the standard streams inherited. Its
// child is reaped once it has ended (never by waiting for it); children
// still running when the opener goes are reaped by later openers.
class XdgFolderOpener final : public FolderOpener {
  public:
    XdgFolderOpener() = default;
    explicit XdgFolderOpener(std::string program) : program_(std::move(program)) {}
    ~XdgFolderOpener() override;
    framework::files::Status open(const std::filesystem::path& folder) override;
    void reap() override;

  private:
    std::string program_ = "xdg-open";
};

// The menu's state, kept by the panel from frame to frame.
class CaldrisPresetMenu {
  public:
    // With zenity's dialogs and xdg-open.
    CaldrisPresetMenu();
    CaldrisPresetMenu(std::unique_ptr<FileDialog> dialog, std::unique_ptr<FolderOpener> opener);
    ~CaldrisPresetMenu();
    CaldrisPresetMenu(const CaldrisPresetMenu&) = delete;
    CaldrisPresetMenu& operator=(const CaldrisPresetMenu&) = delete;

    // Shows the open (save false) or save dialog for the target. A dialog
    // that cannot be shown sets the status message; while one is open a
    // second is not started. A save writes the values as they are now,
    // when the dialog opens, whatever happens while the person chooses.
    void choose_file(bool save, PresetMenuTarget& target);
    // Creates the preset folder and shows it; a failure sets the status
    // message "Could not open the presets folder. " and the error.
    void show_presets_folder(PresetMenuTarget& target);

    // Picks up a finished dialog and loads or saves its file.
    void poll(PresetMenuTarget& target);

    // Whether a file dialog is open now.
    bool dialog_open() const noexcept { return in_flight_.has_value(); }

    // The listing drawn in the last frame the popup was open.
    const std::vector<PresetEntry>& listing() const noexcept { return listing_; }
    std::vector<PresetEntry>& listing() noexcept { return listing_; }

    FileDialog& dialog() noexcept { return *dialog_; }

  private:
    std::unique_ptr<FileDialog> dialog_;
    std::unique_ptr<FolderOpener> opener_;
    // The kind of the dialog in flight: true for save.
    std::optional<bool> in_flight_;
    // A finished open dialog's outcome waiting for a frame with a host
    // context.
    std::optional<DialogOutcome> finished_;
    // What the save dialog in flight saves: the values when it opened.
    std::optional<Values> save_values_;
    std::vector<PresetEntry> listing_;
};

// The menu's content, drawn inside the panel's preset popup (between
// ImGui::BeginPopup and ImGui::EndPopup); it closes the popup when an entry
// was chosen.
void preset_menu(CaldrisPresetMenu& menu, PresetMenuTarget& target);

// Called in every frame the panel draws, popup open or not.
void poll_preset_menu(CaldrisPresetMenu& menu, PresetMenuTarget& target);

} // namespace quillory::ui::caldris_presets
