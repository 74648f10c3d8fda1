#include "src/ui/caldris/presets/file_dialog.hpp"

namespace quillory::ui::caldris_presets {

ZenityFileDialog::ZenityFileDialog(std::string program) : program_(std::move(program)) {}
ZenityFileDialog::~ZenityFileDialog() { stop(); }
std::optional<std::string> ZenityFileDialog::unavailable() const { return std::nullopt; }
framework::files::Status ZenityFileDialog::start(const FileDialogRequest&) {
    return framework::files::Error{kNoZenity};
}
std::optional<DialogOutcome> ZenityFileDialog::poll() { return std::nullopt; }
std::vector<std::string> ZenityFileDialog::arguments(const FileDialogRequest&) { return {}; }
void ZenityFileDialog::stop() {}

} // namespace quillory::ui::caldris_presets
