#include "src/ui/caldris/presets/preset_menu.hpp"

namespace quillory::ui::caldris_presets {

Values PresetMenuTarget::values_now() const {
    return current_values ? current_values() : controls.current_values();
}
bool PresetMenuTarget::modified() const {
    return preset_modified ? preset_modified() : !same_preset_values(saved_snapshot, values_now());
}
bool same_preset_values(const Values&, const Values&) noexcept { return true; }
std::filesystem::path directory() { return {}; }
std::vector<PresetEntry> list_presets(const std::filesystem::path&) { return {}; }
std::string suggested_file_name(const std::string&) { return {}; }
bool load_preset(PresetMenuTarget&, const std::string&, const Values&) { return false; }
void load_path(PresetMenuTarget&, const std::filesystem::path&) {}
void save_path(PresetMenuTarget&, const std::filesystem::path&) {}

CaldrisPresetMenu::CaldrisPresetMenu()
    : CaldrisPresetMenu(std::make_unique<ZenityFileDialog>(), std::make_unique<XdgFolderOpener>()) {}
CaldrisPresetMenu::CaldrisPresetMenu(std::unique_ptr<FileDialog> dialog,
                                     std::unique_ptr<FolderOpener> opener)
    : dialog_(std::move(dialog)), opener_(std::move(opener)) {}
CaldrisPresetMenu::~CaldrisPresetMenu() = default;
void CaldrisPresetMenu::choose_file(bool, PresetMenuTarget&) {}
void CaldrisPresetMenu::show_presets_folder(PresetMenuTarget&) {}
void CaldrisPresetMenu::poll(PresetMenuTarget&) {}
void preset_menu(CaldrisPresetMenu&, PresetMenuTarget&) {}
void poll_preset_menu(CaldrisPresetMenu& menu, PresetMenuTarget& target) { menu.poll(target); }

} // namespace quillory::ui::caldris_presets
