#pragma once
// The faceplate of the oscillator a Ferrant slot panel shows: it keeps the
// oscillator's animated display state moving (the colour ribbon whose speed
// follows the circuit rate, the flash when the 21-colour quantisation
// switches, the smoothed profile the lenses draw, the smoothed input
// colour), paints the instrument artwork and then the faceplate over it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "src/ui/ferrant/faceplate/faceplate.hpp"
#include "src/ui/ferrant/oscillator_state.hpp"
#include "src/ui/scene.hpp"

namespace ferrant {
class Controls;
struct DisplayState;
} // namespace ferrant

namespace quillory::framework {
class GuiContext;
}

namespace quillory::ui::zephyl {

namespace mod_drag {
class Routing;
}

// The faceplate's size in its own units (the artwork is two pixels a unit).
inline constexpr PanelPoint kFaceplateSize{1440.0f, 980.0f};
// How long the ribbon is held at the head colours when the 21-colour
// quantisation switches, in seconds.
inline constexpr double kFlashSeconds = 0.05;

// What the displayed circuit rate is made of.
struct RateInputs {
    float rate = 0.0f;       // the circuit rate parameter, Hz
    float su3_rate = 0.0f;   // the SU(3) rate parameter, Hz
    bool su3_engine = false; // engine_mode is SU(3)
    float engine_blend = 0.0f;
    bool octave_down = false;
    std::int32_t held_trigger = 0; // 0 Free, 1 MIDI, 2 Lock
    float live_rate = 0.0f;        // the newest voice's rate the audio side published
};
RateInputs rate_inputs(const ::ferrant::Controls& controls, std::int32_t held_trigger,
                       float live_rate);

// The circuit rate the ribbon follows: the knob rate (crossfaded toward the
// SU(3) rate by the engine blend, halved an octave down outside MIDI), or in
// MIDI the published live rate when it is positive and finite.
float displayed_rate(const RateInputs& in) noexcept;

// The frame step of the display state at GUI time `now` for displayed rate
// r: frame time (clamped to 0..0.1 s), ribbon restarts, scrolling, the flash,
// the profile and the input colour. No allocation.
void advance_display(UiState& state, float r, double now) noexcept;

// The head colours as the ribbon and the profile take them: a value that is
// not finite enters as 0.
ColorRecord finite_heads(const ColorRecord& heads) noexcept;

// The faceplate's controls over the picture: the circuit display and the
// oscillator's knobs, switches and buttons.
void draw_faceplate(Scene& scene, UiState& state, ::ferrant::Controls& controls,
                    ::ferrant::DisplayState& display,
                    const std::shared_ptr<framework::GuiContext>& context, FaceplateMemory& memory,
                    std::size_t oscillator, const mod_drag::Routing* routing = nullptr);

// One frame of the oscillator's faceplate at the scene's origin, scale 1.
void draw_panel_in(Scene& scene, UiState& state, ::ferrant::Controls& controls,
                   ::ferrant::DisplayState& display,
                   const std::shared_ptr<framework::GuiContext>& context, FaceplateMemory& memory,
                   std::size_t oscillator, const mod_drag::Routing* routing = nullptr);

} // namespace quillory::ui::zephyl
