#pragma once
// The Caldris panel's interaction rules, apart from any drawing: which realm
// sits at each chain position, how a tile drop reorders them, what a
// "New Pattern" press does to the seeds, how knob drags, scrolls and keys
// move a value, the typed value entry, the preset comparison and the
// panel's geometry. The panel (caldris_panel.cpp) applies them; the checks
// call them directly.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/caldris/caldris_controls.hpp"

namespace quillory::ui::caldris_panel {

using Values = caldris::CaldrisControls::Values;
namespace slot = ::caldris::params::slot;

inline constexpr std::uint32_t kColourModeSlot = 76;
inline constexpr std::uint32_t kHoldRoutingSlot = 77;
inline constexpr std::uint32_t kCnotSlot = 38;

// Command-word bits the buttons set.
inline constexpr std::uint32_t kClearTailBit = 1;
inline constexpr std::uint32_t kNewPatternBit = 2; // never set by the panel
inline constexpr std::uint32_t kDumpHeatBit = 4;
inline constexpr std::uint32_t kTestBurstBit = 8;

// A realm index 0 Q, 1 R, 2 T from a normalized engine or position value:
// clamp(round(2 v), 0, 2), half away from zero; not a number gives 0.
unsigned realm_of(double normalized) noexcept;

// The realms at chain positions 0, 1, 2 from the position values (slots
// 160..162): a position that repeats an earlier realm takes the first
// unused one.
std::array<unsigned, 3> realm_order(double first, double second, double third) noexcept;

// The position values after the entry at `from` moved to `to` (the ones in
// between shift one place toward `from`).
std::array<double, 3> moved_positions(std::array<double, 3> positions, unsigned from,
                                      unsigned to) noexcept;

// The chain position a tile drag lands on at a pointer x (panel units).
unsigned drop_position(float pointer_x) noexcept;

// "New Pattern": the seed slot and its new normalized value for the shown
// realm's engine value; nothing for R. Q's seed advances by the golden-ratio
// increment, T's by one step of its linear congruential generator, both
// modulo 2^32.
std::optional<std::pair<std::uint32_t, double>>
next_pattern_seed(double engine_value, double q_seed, double t_seed) noexcept;

// Knob value maths. A drag moves by dy panel points (positive downwards):
// 200 points span the range, 1000 with Shift; the result stays in 0..1 so
// a reversal at an end takes effect at once.
double dragged_value(double value, float dy, bool fine) noexcept;
// Scrolling by `points` (positive upwards): 0.01 per 40 points, 0.001 with
// Shift.
double scroll_step(float points, bool fine) noexcept;
// Arrow keys pressed this frame: Up, Right, Down, Left in that order, the
// first pressed wins; +0.01 or -0.01, else 0.
double key_step(bool up, bool right, bool down, bool left) noexcept;
// Points of scrolling per wheel line the window shell reports.
inline constexpr float kWheelPointsPerLine = 40.0f;

// A current value moved by a step, kept within 0..1.
double stepped_value(double current, double step) noexcept;

// The colour mode (0 Prism .. 3 Braid) that a slot 76 value shows.
unsigned colour_mode_of(double normalized) noexcept;
inline constexpr std::array<const char*, 4> kColourModeNames{"Prism", "Orbit", "Fold", "Braid"};

// The typed value entry: the value a text stands for in a slot's displayed
// unit, or the message to show under the entry.
struct EntryResult {
    std::optional<double> value;
    std::string_view message; // empty when value is present
};
inline constexpr std::string_view kEntryMessage = "Enter a value in the displayed unit.";
EntryResult read_entry(std::uint32_t slot, std::string_view text);

// Preset comparison over the compared rows (every table row but the
// commands and slots 0, 2 and 3): equal when each differs by at most 1e-6;
// a difference that is not a number counts as unequal.
bool same_preset(const Values& a, const Values& b) noexcept;
// "Default", "Original" or "Session" for a set of current values.
std::string preset_label_for(const Values& current);

// The hover text of a knob.
std::string knob_hover_text(std::uint32_t slot);

// The realms' display names.
inline constexpr std::array<const char*, 3> kRealmNames{"Quantum Walk", "Complex Interference",
                                                        "Thermal Motion"};

} // namespace quillory::ui::caldris_panel
