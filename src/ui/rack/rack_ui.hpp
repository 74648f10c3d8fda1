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
#include <utility>

#include <imgui.h>

#include "src/rack/chain_order.hpp"
#include "src/ui/panel.hpp"
#include "src/ui/ui_state.hpp"

namespace quillory::ui {

// "ZEPHYL 1", "ZEPHYL 2", "SARNET", "SELVANE", "CALDRIS" for module 0..4.
const char* module_short_name(std::size_t module) noexcept;
// The module's display title ("Sarnet Zephyl", "Caldris", ...).
std::string module_title(std::size_t module);
// The name of the module's family, as the module picker lists it
// ("Ferrant Zephyl" for both Ferrant slots).
const char* module_long_name(std::size_t module) noexcept;

// The faceplate's palette.
inline constexpr ImU32 kFaceplateBright = IM_COL32(36, 242, 244, 255);
inline constexpr ImU32 kFaceplateDim = IM_COL32(33, 148, 153, 255);
inline constexpr ImU32 kFaceplateDisabled = IM_COL32(48, 75, 76, 255);
inline constexpr ImU32 kFaceplateEmptyText = IM_COL32(111, 125, 125, 255);
inline constexpr ImU32 kFaceplateStripFill = IM_COL32(12, 17, 18, 255);
inline constexpr ImU32 kFaceplateDropFill = IM_COL32(16, 45, 46, 255);
inline constexpr ImU32 kFaceplateAddFill = IM_COL32(12, 21, 21, 255);

// A slot strip's label: the chain position + 1, two blanks and the module's
// short name, or "EMPTY" for a module that is switched off ("1  ZEPHYL 1").
std::string slot_label(std::size_t position, std::size_t module, bool loaded);
// The status line of the focused slot: "2  Sarnet Zephyl   ↪ —" without live
// routes, "2  Sarnet Zephyl   ↪1 ↩2" with (outgoing, incoming) routes, and
// "3  Empty slot" for a module that is switched off.
std::string status_line(std::size_t position, std::size_t module, bool loaded,
                        std::pair<std::size_t, std::size_t> routes);

// A text button of the faceplate and the overview: only its label, centred
// on rect (in the scene's units) at text_size; bright when hovered, dim
// otherwise, in the disabled colour and sensing nothing when disabled. Its
// identity is ("chain-control", label) under the current ImGui id scope.
// True when it was activated.
bool shell_button(const Scene& scene, const PanelRect& rect, const char* label, bool enabled,
                  float text_size);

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
// texture with linear filtering; none without a texture store, and a null id
// when the store refuses the picture (so it is not decoded again in every
// frame). A decoding failure is a programming error (the artwork is ours).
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

// The first chain position whose module is switched on; 0 when none is.
std::size_t first_loaded_position(const rack::Rack& rack);

// Once a "Load Rack" asked for earlier has been applied to the rack: the
// focus moves to the first switched-on chain position. Nothing otherwise.
// The frame loop calls it in every frame.
void focus_loaded_rack(UiState& state);

// Draws module m's panel into the current window's remaining content region
// (or the given size), scaled to fit and centred, through a ModuleContext
// over the state's host context; advances the layout past it.
void module_panel(UiState& state, std::size_t module, std::optional<ImVec2> size = std::nullopt);

// A plain panel with the module's name, for modules whose own panel is not
// part of this editor yet.
std::unique_ptr<ModulePanel> make_placeholder_panel(PanelKind kind, std::string name);

} // namespace quillory::ui
