#pragma once
// The open editor window's state, kept from frame to frame: created when the
// window opens and dropped when it closes. The frame loop, the rack
// faceplate, the overview and the connections window all work on it.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "modules/rack-modulation/drag.hpp"
#include "src/rack/rack.hpp"
#include "src/rack/rack_presets.hpp"
#include "src/ui/editor_size.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/panel.hpp"

namespace quillory::framework {
class GuiContext;
} // namespace quillory::framework

namespace quillory::ui {

struct UiState {
    // The chain position of the slot strip being dragged in the slot bar.
    std::optional<std::size_t> dragged_slot;
    // The "Rack faceplate" texture; loaded in the first frame.
    std::optional<ImTextureID> faceplate_texture;
    // One panel per module index 0..4.
    std::array<std::unique_ptr<ModulePanel>, 5> panels;
    // The "Rack Presets" window.
    rack::RackPresetPanel rack_presets;
    // The rack status message, shown by the rack overview.
    std::string rack_status;
    // The window's resize requester.
    std::unique_ptr<ResizeUi> resize;
    std::shared_ptr<rack::Rack> rack;
    // The focused chain position (not a module index).
    std::size_t focus = 0;
    // After "Load Rack": the rack's state-load count when the load was
    // asked for. The host may apply the load later (an editor on its own
    // thread hands it to the main thread), so the focus moves to the first
    // loaded slot once the count has moved.
    std::optional<std::uint64_t> focus_after_load;
    float overview_zoom = 0.32f;
    bool picker_open = false;
    // The faceplate's window mode: "Window" sets it, "Fit" clears it.
    bool overview_open = false;
    bool connections_open = false;

    // The host context; null only in checks that draw display-only.
    std::shared_ptr<framework::GuiContext> context;
    // The window's records of the rack-modulation drag protocol.
    rack_modulation::DragMemory drag;
    // Valid during a frame: the window's fonts and texture store (null in
    // checks without them).
    const EditorFonts* fonts = nullptr;
    framework::platform::TextureStore* textures = nullptr;

    // The faceplate artwork is loaded once per window: set after the first
    // attempt, so a window without a texture store does not retry per frame.
    bool faceplate_tried = false;
    // A pointer shape ImGui has no name for (the slot bar's grab hand),
    // asked for during a frame; the frame loop resets it to Standard at the
    // start of every frame and the shell shows it after the frame.
    framework::platform::ExtraCursor cursor = framework::platform::ExtraCursor::Standard;
};

} // namespace quillory::ui
