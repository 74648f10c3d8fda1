#include "src/ui/editor/editor_window.hpp"

#include <utility>

namespace quillory::ui {

EditorWindow::EditorWindow(std::unique_ptr<UiState> state)
    : state_(std::move(state)), shell_(fw::platform::make_window_shell(*this)) {}

EditorWindow::~EditorWindow() {
    close();
}

bool EditorWindow::open(const fw::platform::ShellOptions& options,
                        std::unique_ptr<fw::platform::FrameDriver> driver) {
    return shell_->open(options, std::move(driver));
}

void EditorWindow::close() noexcept {
    shell_->close();
}

void EditorWindow::build(ImGuiContext&) {
    build_fonts_and_style(fonts_);
}

void EditorWindow::frame(const fw::platform::FrameInfo& info) {
    state_->fonts = fonts_.installed() ? &fonts_ : nullptr;
    state_->textures = info.textures;
    frame_step(*state_, this);
    state_->textures = nullptr;
}

// The shell redraws at its frame interval whatever happens, so a repaint
// needs no asking; a new size does.
void EditorWindow::set_inner_size(fw::LogicalSize size) {
    if (size.width == 0 || size.height == 0) return;
    shell_->set_size({size.width, size.height});
}

} // namespace quillory::ui
