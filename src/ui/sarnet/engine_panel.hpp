#pragma once
// The engine tools window's content for one oscillator's engine: the
// header row (name, rate switch, free note, action buttons), Percolation
// Oscillator's exact-rate row, the starting setups, the engine's status,
// an interactive visual, the keyboard, the seed row or Kick Foundry's
// rhythm, every engine parameter in a grid and a line about the model.
// Also the text rules of its fields, apart from any drawing, for checks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "src/sarnet/engine_controls.hpp"
#include "src/ui/sarnet/engine_actions.hpp"

namespace quillory::ui::sarnet::engine_ui {

inline constexpr float kVisualHeight = 220.0f;
inline constexpr const char* kStoppedText = "Model stopped. Reset to resume.";
inline constexpr ImU32 kStoppedColour = IM_COL32(255, 128, 128, 255);
inline constexpr ImU32 kMint = IM_COL32(164, 224, 207, 255);
inline constexpr ImU32 kAmber = IM_COL32(248, 204, 143, 255);

using SeedWords = std::array<std::uint32_t, 4>;

// The words of a seed (four little-endian 32-bit words) and back.
SeedWords seed_words(const sz::Seed& seed) noexcept;
sz::Seed seed_of(const SeedWords& words) noexcept;

// The seed field's text: Snowflake's four words, any other engine's first,
// each as 8 lower-case hex digits.
std::string seed_text(dsp::Engine engine, const SeedWords& words);
// An unsigned 32-bit hex number: an optional "+" and at least one hex
// digit, nothing else, below 2^32 (leading zeros free).
std::optional<std::uint32_t> parse_hex32(std::string_view text) noexcept;
// "Load seed": the seed the trimmed text gives, none when it gives none.
std::optional<SeedWords> parse_seed(dsp::Engine engine, std::string_view text,
                                    const SeedWords& current) noexcept;
// "New": each word times 1664525, mixed with the time in nanoseconds.
SeedWords new_seed(const SeedWords& current, unsigned __int128 nanoseconds) noexcept;

// "Set rate": trimmed, "," read as ".", finite only, clamped to 0.25..2000.
std::optional<float> parse_rate(std::string_view text) noexcept;
// The rate as the field fills it: 8 decimals.
std::string rate_text(float rate);

// The node of an n-node ring a click at `offset` from its centre picks
// (node 0 at the top, clockwise; halfway picks the next node).
std::size_t ring_node(ImVec2 offset, std::size_t n) noexcept;
// A choice parameter's shown index for value v: v − min rounded, halves
// away from zero, at least 0.
std::size_t choice_index(double v, double min) noexcept;

// The footer line of engines 1 to 8; empty for the others.
std::string_view footer_line(dsp::Engine engine) noexcept;

// Stores an engine's seed; the list grows to 19 default seeds first.
void save_seed(sz::Controls& controls, dsp::Engine engine, const sz::Seed& seed);

// The tools window's content, once per frame while it is open.
void panel_content(Target& target, const dsp::Patch& patch);

// The detailed visual of engines 9 to 16 (nothing for the others) over a
// screen rectangle.
void draw_detailed_visual(ImDrawList* painter, const EditorFonts* fonts, ImVec2 min, ImVec2 max,
                          dsp::Engine engine, const dsp::View& view, bool free_rate);

} // namespace quillory::ui::sarnet::engine_ui
