#pragma once
// Acting on an oscillator's running engine from the editor: the one road
// every editor action takes to the engine (`engine_action`), the engine's
// row of action buttons, its factory starting setups and the Learning
// Oscillator's own preset picker and buttons. Every engine parameter the
// editor writes here is written twice: to the host as one gesture (when
// there is a host context) and into the editor state's own engine values,
// which the patchboard preview plays without a host.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "src/ui/sarnet/controls.hpp"
#include "src/ui/sarnet/ui_state.hpp"

namespace sarnet::zephyl {
class Controls;
struct DisplayState;
struct Bus;
} // namespace sarnet::zephyl

namespace rack_modulation {
struct DragMemory;
}

namespace quillory::ui {
struct EditorFonts;
}

namespace quillory::ui::sarnet::engine_ui {

namespace dsp = ::sarnet::dsp;
namespace sz = ::sarnet::zephyl;

// The oscillator an engine control acts on.
struct Target {
    UiState& ui;
    sz::Controls& controls;
    sz::DisplayState& display;
    Gestures& gestures;
    // The oscillator's engine: the host's with a context, else the editor
    // state's own.
    dsp::Engine engine = dsp::Engine::MemoryMaterial;
    // The engine's float parameters in row order.
    std::span<fw::FloatParam* const> floats;
    // The rack's modulation drag memory, told when a setup replaces the
    // module's settings (none: nobody to tell).
    ::rack_modulation::DragMemory* drag = nullptr;
    // The preview worker's bus, which takes the actions without a host
    // context (none: they are dropped).
    std::shared_ptr<sz::Bus> preview = nullptr;
    // The editor's fonts for the drawn visuals (none: the toolkit's font).
    const EditorFonts* fonts = nullptr;
    // Screen points per point where the controls are drawn.
    float unit = 1.0f;
};

// The preview worker's bus of an editor state, or none.
std::shared_ptr<sz::Bus> preview_bus(const UiState& ui);

// Where the engine controls put their buttons in the last frame, for
// checks. Recording is off unless a record is set.
struct DrawnItem {
    std::string label;
    // What the item shows when that differs from its label.
    std::string text;
    ImVec2 min{};
    ImVec2 max{};
    ImVec2 centre() const noexcept { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
};
struct Drawn {
    std::vector<DrawnItem> items;
    const DrawnItem* find(std::string_view label) const;
};
void record_into(Drawn* drawn) noexcept;
// Records the item drawn last under `label` when recording.
void note_item(std::string_view label, std::string_view text = {});

// Sends an action to the oscillator's engine `engine` (0..18). Ops 3 and 4
// never leave the editor. With a host context the action goes into the
// display exchange's queue, which the audio side empties every block;
// without one into the preview worker's command queue, when there is a
// preview worker. A full queue drops the action. True when it was queued.
bool engine_action(const std::shared_ptr<sz::Bus>& preview, sz::DisplayState& display,
                   const Gestures& gestures, std::uint64_t engine, const dsp::EngineAction& action);
bool engine_action(UiState& ui, sz::DisplayState& display, const Gestures& gestures,
                   std::uint64_t engine, const dsp::EngineAction& action);
bool engine_action(Target& target, const dsp::EngineAction& action);

// Writes plain value v to float parameter k of the target's engine: one
// gesture with a host context, and always into `local_engine_values`.
void write(Target& target, std::size_t k, float v);

// The engine's current values: the record's, with the editor state's own
// values over them without a host context.
std::array<double, dsp::Patch::value_count> current_values(const Target& target,
                                                           const dsp::Patch& patch);

// The label of the engine's first button.
std::string_view first_button_label(dsp::Engine engine) noexcept;

// The first button and the engine's own buttons, in the current row.
void engine_actions(Target& target, std::span<const double> current);

// The Learning Oscillator's first button: every parameter but its level
// back to its default.
void learning_rebirth(Target& target);
// Before "New trajectory": freeze off, and curiosity 0.55 when it was
// below 0.12.
void learning_mutate_targets(Target& target, std::span<const double> current);

// The engine's factory starting setups (nothing for an engine without);
// `width` is the Learning Oscillator's picker width (screen points).
void factory_presets(Target& target, float width, std::span<const double> current);
// The Learning Oscillator's picker: "Preset · <name>" or "Preset · Custom".
void learning_presets(Target& target, float width, std::span<const double> current);
// Its face for the current values.
std::string learning_preset_face(std::span<const double> current);
// Applies factory setup `index` of the target's engine as a pick does.
void apply_factory_preset(Target& target, std::size_t index);

} // namespace quillory::ui::sarnet::engine_ui
