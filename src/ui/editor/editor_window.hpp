#pragma once
// The editor window: the window shell's client. It builds the fonts and
// style once, runs the frame step in every frame with the window's fonts
// and texture store, shows the pointer shape the frame asked for and
// resizes the shell when the frame step says so.

#include <memory>

#include "framework/platform/window_shell.hpp"
#include "src/ui/editor/frame_loop.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/ui_state.hpp"

namespace quillory::ui {

class EditorWindow final : public fw::platform::ShellClient, private WindowControl {
  public:
    explicit EditorWindow(std::unique_ptr<UiState> state);
    ~EditorWindow() override;
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Opens the shell's window; false when it cannot.
    bool open(const fw::platform::ShellOptions& options,
              std::unique_ptr<fw::platform::FrameDriver> driver);
    // Closes the shell's window (its frames stop). Harmless when closed.
    void close() noexcept;

    fw::platform::WindowShell& shell() noexcept { return *shell_; }
    // The window's state; read it only between frames on the drawing thread.
    UiState& state() noexcept { return *state_; }

    void build(ImGuiContext& context) override;
    void frame(const fw::platform::FrameInfo& info) override;
    fw::platform::ExtraCursor extra_cursor() const override { return state_->cursor; }

  private:
    void set_inner_size(fw::LogicalSize size) override;
    void request_repaint() override {}

    std::unique_ptr<UiState> state_;
    EditorFonts fonts_;
    std::unique_ptr<fw::platform::WindowShell> shell_;
};

} // namespace quillory::ui
