#pragma once
// The one-octave keyboard that plays an oscillator's engine from the
// editor: the octave row ("Oct −", "C3", "Oct +" and, for some engines, a
// hold toggle) and 13 keys from C to C. A press sends one note-on, another
// key first ends the note held, and the note ends when the pointer button
// is up, when the engine shown changes, or when no keyboard of the
// oscillator was drawn in a frame.

#include <cstdint>
#include <optional>
#include <string>

#include "src/ui/sarnet/engine_actions.hpp"

namespace quillory::ui::sarnet::keyboard {

namespace dsp = ::sarnet::dsp;
namespace sz = ::sarnet::zephyl;

inline constexpr float kKeyHeight = 38.0f;

// "C3" for 48, "D♭4" for 61.
std::string key_label(int note);
// The hold toggle's label, none for an engine without one.
std::optional<std::string> hold_label(dsp::Engine engine);
// Key width (points) for the available width (points).
float key_width(float available, bool header_row) noexcept;
// The Material Piano velocity for a pointer `height` (0 top .. 1 bottom of
// the key); none for an unknown pointer.
double piano_velocity(std::optional<float> height) noexcept;
// 440 × 2^((note − 69) / 12) Hz.
double note_frequency(int note) noexcept;

// The keyboard; the octave row on a row of its own (the workspace) or at
// the start of the key row (the engine tools).
void keyboard(engine_ui::Target& target, bool header_row);

// Lets go of the held note: a note-off to the engine that got it (or
// `fallback` when none is recorded), the record cleared either way.
void release(UiState& ui, sz::DisplayState& display, const Gestures& gestures,
             std::uint64_t fallback);

// The workspace's rule when the engine it shows changes from `seen` (-1:
// none yet, nothing sent): the held note is released, an active hold is
// switched off on the old engine (op 10 with 0), and hold is then on for
// Chain only, with nothing sent to the new engine.
void engine_change(UiState& ui, sz::DisplayState& display, const Gestures& gestures, int seen,
                   int engine);

// At the end of the panel's frame for the shown oscillator: a note held
// while no keyboard of the oscillator was drawn is released.
void end_frame(UiState& ui, sz::DisplayState& display, const Gestures& gestures,
               dsp::Engine engine);

} // namespace quillory::ui::sarnet::keyboard
