#pragma once
// The flat plots of eight engines: oscilloscope traces, heat maps, phase
// portraits, colour swatches and small diagrams of an engine's inner state,
// drawn from its view into a rectangle the caller has laid out. `draw` is
// the detailed visual of engines 9 to 16 (the engine panel's), and
// `draw_primary` the large one of engines 12, 14, 15 and 16 (the
// workspace's). Both are stateless.
//
// Every index into a list is checked against the list's length; a number
// that becomes an integer (a colour code, a note, a level count) is held in
// range, not a number or infinite counting as 0.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"
#include "src/ui/sarnet/engine/painter.hpp"

namespace quillory::ui::sarnet::engine_visuals {

namespace dsp = ::sarnet::dsp;

inline constexpr ImU32 kMint = IM_COL32(133, 242, 197, 255);
inline constexpr ImU32 kAmber = IM_COL32(242, 195, 124, 255);
inline constexpr ImU32 kLilac = IM_COL32(216, 161, 252, 255);
inline constexpr ImU32 kLightBlue = IM_COL32(99, 205, 255, 255);
inline constexpr ImU32 kPink = IM_COL32(255, 139, 203, 255);
inline constexpr ImU32 kSlate = IM_COL32(53, 70, 74, 255);
inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

// The colour (r, g, b) at strength j, premultiplied: every byte the
// product plus 0.5, held in 0 .. 255 and truncated.
ImU32 scaled(std::uint8_t r, std::uint8_t g, std::uint8_t b, double j) noexcept;
ImU32 scaled(ImU32 colour, double j) noexcept;
// A colour code's bytes (bits 16..23 red, 8..15 green, 0..7 blue), opaque.
ImU32 code_colour(std::uint32_t code) noexcept;
// The code of a phase-portrait sample: the sample (0 when not finite) times
// the gain on a 2^23 scale, rounded, held in -2^23 .. 2^23 - 1, plus 2^23.
std::uint32_t signed_code(double sample, double gain) noexcept;
// "C", "D♭" ... "B" and the octave: note 60 is "C4", 255 is "E♭20".
std::string note_name(int note);
// A swatch's text: the label, a blank, "#" and six upper-case hex digits.
std::string swatch_text(std::string_view label, std::uint32_t code);

// The waves of the portraits read a period later: the right wave at the
// place lag x n + i, wrapped into the wave, by linear interpolation.
double read_wrapped(std::span<const double> wave, double place) noexcept;

PanelRect signal_frame(Painter& painter, const PanelRect& r, std::string_view title);
void plot(Painter& painter, const PanelRect& p, std::span<const double> samples, ImU32 colour,
          double gain);
void stereo(Painter& painter, const PanelRect& r, const std::vector<std::array<double, 4>>& items);
void swatches(Painter& painter, const PanelRect& r, std::span<const double> values,
              bool free_running);
void wave_pair(Painter& painter, const PanelRect& r, std::span<const double> left,
               std::span<const double> right, double gain);
void phase_pair(Painter& painter, const PanelRect& r, std::span<const double> left,
                std::span<const double> right, double lag, double gain, double colour_gain);

// Engines 9 .. 16; nothing for any other engine. Not clipped.
void draw(Painter& painter, const PanelRect& rect, int engine, const dsp::View& view,
          bool free_running);
// Engines 12, 14, 15 and 16, clipped to rect.
void draw_primary(Painter& painter, const PanelRect& rect, int engine, const dsp::View& view);

} // namespace quillory::ui::sarnet::engine_visuals
