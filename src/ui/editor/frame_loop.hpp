#pragma once
// The editor window's content: the state a new window starts with, the
// one-time set-up of fonts and style, and the step that runs in every frame
// (between ImGui's NewFrame and Render). The window shell client
// (editor_window.hpp) drives these; checks drive them headless.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <imgui.h>

#include "framework/view/editor.hpp"
#include "src/ui/editor_size.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/ui_state.hpp"

namespace quillory::framework {
class GuiContext;
}

namespace quillory::rack {
class Rack;
}

namespace quillory::ui {

// The editor's colours.
inline constexpr ImU32 kTextColour = IM_COL32(36, 242, 244, 255);
inline constexpr ImU32 kWindowFill = IM_COL32(9, 11, 12, 255);
inline constexpr ImU32 kPanelFill = IM_COL32(7, 8, 9, 255);
inline constexpr ImU32 kSelectionFill = IM_COL32(15, 49, 50, 255);
// Behind the rack faceplate, where its artwork leaves the window uncovered.
inline constexpr ImU32 kFaceplateFill = IM_COL32(5, 5, 5, 255);

// The texts of the rack status line.
inline constexpr const char* kReplacedSuffix = " replaced; its rack connections were removed.";
inline constexpr const char* kConnected = "Connected. Adjust its depth in Connections.";
inline constexpr const char* kConnectionRefused =
    "Connection could not be added: module changed or all 32 routes are in use.";

// What the frame step asks of the window around it.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    // The window's inner size in editor units.
    virtual void set_inner_size(fw::LogicalSize size) = 0;
    // Another frame soon, even without input.
    virtual void request_repaint() = 0;
};

// The five module panels in module-index order.
std::array<std::unique_ptr<ModulePanel>, 5> make_panels(const std::shared_ptr<rack::Rack>& rack);

// A new window's state: the panels, the focus on the first switched-on
// chain position, every window closed, and the window's resize requester
// over size and context. Forgets a pending size request first (a new window
// asks afresh).
std::unique_ptr<UiState> make_ui_state(std::shared_ptr<rack::Rack> rack,
                                       std::shared_ptr<EditorSize> size,
                                       std::shared_ptr<fw::GuiContext> context);

// The editor's look: ImGui's dark style with the editor's text, window,
// panel and selection colours and square window corners.
void apply_editor_style(ImGuiStyle& style);

// The build step, once per window with the window's ImGui context current:
// installs the fonts into the atlas (Marquen as the default font of the
// editor's own windows) and the style. fonts must outlive the context.
void build_fonts_and_style(EditorFonts& fonts);

// One frame of the editor. window may be null (checks without a window).
void frame_step(UiState& state, WindowControl* window);

} // namespace quillory::ui
