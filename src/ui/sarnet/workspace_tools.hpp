#pragma once
// Small pieces of the engine workspace that the panel's left column uses:
// the voice-count picker, a label that shrinks to fit its width and the
// engine parameter record of an oscillator.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"

namespace sarnet::zephyl {
class Controls;
}

namespace quillory::ui::sarnet {

class Gestures;

namespace workspace {

inline constexpr const char* kVoicesHover =
    "Maximum simultaneous MIDI voices for this oscillator. 1 is monophonic. This setting is "
    "stored independently for A, B and C; Rate: Free runs the engine without MIDI voice "
    "allocation.";

// The most voices an engine takes: 3 for Percolation Oscillator, 4 for
// Ubiquitin, 16 for every other engine.
int voice_limit(::sarnet::dsp::Engine engine) noexcept;
// "Native voices" for 0, "1 (Mono)" for 1, else "N voices".
std::string voice_text(int voices);
// The picker's entries in order: 0, 1, then 2 .. the engine's limit.
std::vector<std::pair<int, std::string>> voice_choices(::sarnet::dsp::Engine engine);
// The value the picker shows: the stored count, at most the limit.
int shown_voices(int stored, ::sarnet::dsp::Engine engine) noexcept;

// "Voices" and a combo box `width` screen points wide over the oscillator's
// voice count; disabled without context. A pick is one discrete edit; a
// stored count above the limit stays until the user picks.
void pick_voices(::sarnet::zephyl::Controls& controls, ::sarnet::dsp::Engine engine,
                 Gestures& gestures, float width);

// The text size (points) of a centred label of natural width `text_width`
// at 11.5 points that must fit `width`: shrunk by (width − 6) / text_width,
// to no less than 0.65 of it.
float centered_label_size(float text_width, float width) noexcept;
// Paints one line centred on a screen point with `font`, fitted into
// `width` points; unit: screen points per point.
void centered_label(ImDrawList* painter, ImFont* font, float unit, std::string_view text,
                    ImU32 colour, ImVec2 centre, float width);

// The oscillator's current parameter record for an engine, with the
// engine's stored seed.
::sarnet::dsp::Patch patch_for(::sarnet::zephyl::Controls& controls, ::sarnet::dsp::Engine engine);

} // namespace workspace
} // namespace quillory::ui::sarnet
