#include "src/ui/caldris/presets/preset_menu.hpp"

namespace quillory::ui::caldris_presets {

XdgFolderOpener::~XdgFolderOpener() = default;
framework::files::Status XdgFolderOpener::open(const std::filesystem::path&) { return {}; }

} // namespace quillory::ui::caldris_presets
