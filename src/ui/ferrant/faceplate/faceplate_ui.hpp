#pragma once
// The controls of one Ferrant oscillator's faceplate, drawn over the
// instrument picture each frame: the circuit display, the switch row, the
// trigger-mode button with the voice choice and note range, the circuit
// knobs (the SU(3) engine's own while it runs), the SU(3) and colour
// transform blends as knobs or toggles, the four detented mode knobs, the
// input choice, the circuit reset and the output meter.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "src/ui/ferrant/faceplate/faceplate.hpp"
#include "src/ui/ferrant/oscillator_state.hpp"

namespace ferrant {
class Controls;
struct DisplayState;
} // namespace ferrant

namespace quillory::ui::zephyl::mod_drag {
class Routing;
}

namespace quillory::ui::zephyl::zephyl_faceplate_ui {

// The modulation target of a faceplate knob: 8 × oscillator + 1 + knob, for
// the knobs 0 CIRCUIT RATE, 1 FEEDBACK, 2 the third knob (CNOT or SU3
// MIXING), 3 SU3 TWIST, 4 SU3 INPUT, 5 DRY / WET, 6 OUTPUT.
inline constexpr std::uint32_t knob_target(std::size_t oscillator, std::size_t knob) noexcept {
    return 8 * static_cast<std::uint32_t>(oscillator) + 1 + static_cast<std::uint32_t>(knob);
}

// "C4" for note 60, "C-1" for note 0; notes above 127 read as 127.
std::string note_name(std::uint32_t note);
// "RATE: FREE", "RATE: MIDI" or "RATE: LOCK" (clamped to the three).
const char* trigger_text(std::int32_t held_trigger) noexcept;
// "+25.0 %" for 0.25: 100 × value, one decimal, a plus for positive values.
std::string twist_text(float value);

// One frame of the faceplate. It changes parameters through the context
// (nothing without one), the trigger mode shown and its pending flag, the
// ribbon and the display's reset request. With a drag routing the seven
// circuit knobs are modulation drop targets.
void draw(const Scene& scene, const Surface& surface, UiState& state, ::ferrant::Controls& controls,
          ::ferrant::DisplayState& display, const std::shared_ptr<fw::GuiContext>& context,
          FaceplateMemory& memory, std::size_t oscillator,
          const mod_drag::Routing* routing = nullptr);

} // namespace quillory::ui::zephyl::zephyl_faceplate_ui
