#pragma once
// The rack's own parts of the editor window: the rack faceplate with its slot
// bar and the module area, the module picker, the module scene that fits a
// panel into an area, the "Rack overview", "Rack connections" and "Rack
// Presets" window bodies, and the module names. The frame loop opens the
// windows and calls the bodies inside them.

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "src/rack/chain_order.hpp"
#include "src/ui/panel.hpp"
#include "src/ui/ui_state.hpp"

namespace quillory::ui {

// "ZEPHYL 1", "ZEPHYL 2", "SARNET", "SELVANE", "CALDRIS" for module 0..4.
const char* module_short_name(std::size_t module) noexcept;
// The module's display title ("Sarnet Zephyl", "Caldris", ...).
std::string module_title(std::size_t module);

// What the frame loop hands the faceplate body.
struct FaceplateInputs {
    float faceplate_height = 0.0f;
    float faceplate_middle = 0.0f;
    std::optional<ImTextureID> texture;
    rack::ChainOrder order{};
    float rack_height = 0.0f;
    std::size_t focus = 0;
    bool focused_on = false;
    std::size_t focused_module = 0;
    float focused_fitted_height = 0.0f;
};

// A screen rectangle; the module area starts empty (min +inf, max -inf).
struct AreaRect {
    ImVec2 min{INFINITY, INFINITY};
    ImVec2 max{-INFINITY, -INFINITY};
};

// Decodes the embedded "Rack faceplate" artwork (1040 × 900) and loads it as a
// texture with linear filtering; none without a texture store. A decoding
// failure is a programming error (the artwork is ours).
std::optional<ImTextureID> load_faceplate_texture(framework::platform::TextureStore* textures);

// The faceplate body, drawn into the current window (the central panel that
// fills the editor window); fills in the module area.
void faceplate_body(UiState& state, const FaceplateInputs& inputs, AreaRect& module_area);

// The body of the "Add to slot N" window.
void picker_body(UiState& state);

// The body of the "Rack overview" window.
void overview_body(UiState& state);

// The body of the "Rack connections" window.
void connections_body(UiState& state);

// The body of the "Rack Presets" window; sets loaded when it loaded a rack
// preset in this frame.
void rack_presets_body(UiState& state, bool& loaded);

// Draws module m's panel into the current window's remaining content region
// (or the given size), scaled to fit and centred, through a ModuleContext
// over the state's host context; advances the layout past it.
void module_panel(UiState& state, std::size_t module, std::optional<ImVec2> size = std::nullopt);

// A plain panel with the module's name, for modules whose own panel is not
// part of this editor yet.
std::unique_ptr<ModulePanel> make_placeholder_panel(PanelKind kind, std::string name);

} // namespace quillory::ui
