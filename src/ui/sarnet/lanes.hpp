#pragma once
// The Sarnet Zephyl panel's sections that concern the three oscillators as
// sound sources and the module's output: the oscillator buttons and the
// master row of the header, the engine rows and the engine-knob grid of the
// left column, the bottom strip's tab row, the "Oscillators & Routing"
// lanes and the "Phase & Ring" grid. Also the rules behind them, apart from
// any drawing, for the checks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "src/ui/sarnet/controls.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"

namespace sarnet::zephyl {
class Controls;
struct Bus;
} // namespace sarnet::zephyl

namespace quillory::ui::sarnet {

namespace dsp = ::sarnet::dsp;

inline constexpr ImU32 kHeadingText = IM_COL32(224, 203, 251, 255);
inline constexpr ImU32 kSelectionBorder = IM_COL32(224, 203, 251, 255);
inline constexpr ImU32 kLaneFill = IM_COL32(44, 35, 58, 255);
inline constexpr ImU32 kKnobName = IM_COL32(231, 216, 247, 255);
inline constexpr ImU32 kKnobValue = IM_COL32(186, 167, 206, 255);
inline constexpr ImU32 kKnobLive = IM_COL32(156, 224, 208, 255);
inline constexpr const char* kAppliedHover =
    "Master gain after envelopes and LFOs. The Master slider stores the base value; this "
    "readout shows the gain currently applied to the audio.";
inline constexpr const char* kMixLevelHover =
    "Level of this oscillator in the rack mix, before its output routing.";
inline constexpr const char* kPatchboardActiveNote =
    "Use the active patchboard\u2019s controls to edit this sound.";
inline constexpr std::array<const char*, 6> kPairNames{"A \u2192 B", "A \u2192 C", "B \u2192 A",
                                                       "B \u2192 C", "C \u2192 A", "C \u2192 B"};

// One frame of the panel as every section sees it.
struct PanelFrame {
    const Scene& scene;
    Gestures& gestures;
    sz::ZephylControls& controls;
    PanelState& state;
    std::array<sz::DisplayState*, 3> displays;
    // Screen points per panel point.
    float unit = 1.0f;
    // The frame's host context (null: display only); gestures go through
    // `gestures`, whole-state reads and loads through this.
    std::shared_ptr<fw::GuiContext> context = nullptr;
    // The module's parameter-id prefix ("s1_"), for the preset functions and
    // the preset window's identity; the panel builds no ids with it.
    std::string_view prefix = {};
    // The loaded preset's name, read once at the start of the frame.
    std::string preset_name = {};
    // The identity of this panel's drag-to-modulate state (two rack
    // instances never share a drag).
    ImGuiID mod_drag_id = 0;
    float px(float points) const noexcept { return points * unit; }
    bool connected() const noexcept { return gestures.connected(); }
};

// The selected oscillator's engine as the left column uses it.
struct EngineContext {
    std::size_t oscillator = 0;
    sz::Controls* controls = nullptr;
    dsp::Engine engine = dsp::Engine::MemoryMaterial;
    dsp::Patch patch;
    // The knob grid's parameters and their rows.
    std::vector<fw::FloatParam*> floats;
    std::vector<const dsp::ParamSpec*> specs;
    bool free_rate = false;
    bool patchboard_active = false;
    bool memory() const noexcept { return engine == dsp::Engine::MemoryMaterial; }
};

// An engine value as the panel takes it: 1..18, anything else 0.
dsp::Engine engine_of(std::int64_t value) noexcept;
// The engine an oscillator's controls run now (a value still on its way to
// the host first).
dsp::Engine engine_of(sz::Controls& controls, const Gestures& gestures) noexcept;
// The engine an oscillator's editor works on: its controls' engine with a
// host context, else the editor state's own engine (which the patchboard
// sets without a host).
dsp::Engine editor_engine(sz::Controls& controls, const UiState& ui,
                          const Gestures& gestures) noexcept;
// The engine context of an oscillator.
EngineContext engine_context(std::size_t oscillator, sz::Controls& controls, const UiState& ui,
                             const Gestures& gestures);

// "Oscillator A  •  Learning Oscillator".
std::string oscillator_button_text(std::size_t oscillator, dsp::Engine engine);
// "Applied 50%" for 0.504; none for a gain that is not finite.
std::optional<std::string> applied_text(float gain);
// Whether "Free note" shows: free-running Chain, Snowflake, Omni Synth,
// Material Piano, CONTACT or Ubiquitin.
bool shows_free_note(dsp::Engine engine, bool free_rate) noexcept;
// Whether "Engine tools" shows.
bool shows_engine_tools(dsp::Engine engine, bool patchboard_active) noexcept;

// The knob grid's geometry for n knobs in an area (points).
struct GridGeometry {
    int columns = 3;
    int rows = 0;
    float cell_width = 0.0f;
    float knob = 0.0f;
    float cell_height = 0.0f;
};
GridGeometry grid_geometry(std::size_t n, float width, float height) noexcept;

// The value text of grid knob k: Memory Material's own texts, a choice
// name ("—" outside the list) or the parameter's text with its unit.
std::string knob_value_text(bool memory, std::size_t k, const dsp::ParamSpec* spec,
                            const fw::FloatParam& param, float normalized);
// The knob's live value from the worker's readouts: only for the engine
// the worker announces, a modulated parameter and a worker that runs;
// normalized and clamped, none when not finite.
std::optional<float> live_knob_value(const sz::Bus* bus, dsp::Engine engine, std::size_t k,
                                     const fw::FloatParam& param);
// The engine destination number of grid knob k, or none.
std::optional<std::uint32_t> knob_destination(std::size_t oscillator, dsp::Engine engine,
                                              std::size_t k) noexcept;

// The steps of picking another engine for an oscillator: the held keyboard
// notes let go, the hold toggle released, the graph cleared, the editor
// state reset for the new engine and the engine parameter sent. Nothing for
// the engine already shown or without a context.
void change_engine(UiState& ui, sz::Controls& controls, sz::DisplayState& display,
                   Gestures& gestures, dsp::Engine from, dsp::Engine to);

// Space of `points` between the item drawn last (and its spacing) and the
// next one.
void add_space(const PanelFrame& frame, float points);
// In a wrapping row: puts the next item (screen width `width`) on the line
// of the item drawn last when it fits there, else on a new line.
void flow_next(float width);
// The screen width of a button or selectable label with this text.
float button_width(const char* label);

// The sections.
void oscillator_buttons(PanelFrame& frame);
void master_row(PanelFrame& frame);
// True when it changed the oscillator's engine.
bool engine_selector(PanelFrame& frame, EngineContext& engine);
void engine_row(PanelFrame& frame, EngineContext& engine);
void material_row(PanelFrame& frame, EngineContext& engine);
void free_note_row(PanelFrame& frame, EngineContext& engine);
void engine_knob_grid(PanelFrame& frame, EngineContext& engine);
void bottom_tabs(PanelFrame& frame);
void oscillator_lanes(PanelFrame& frame);
void phase_ring_columns(PanelFrame& frame);

} // namespace quillory::ui::sarnet
