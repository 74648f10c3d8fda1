#pragma once
// The Caldris faceplate: everything painted over the background picture in
// each frame (header, realm chain, the shown realm's live diagram, the read-
// out column, the switch row, the knob faces and the footer), and the layout
// the panel hit-tests against. Units are the panel's 1040 × 660 layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "modules/caldris-dsp/params.hpp"
#include "src/caldris/caldris_display.hpp"
#include "src/ui/caldris/canvas/canvas.hpp"
#include "src/ui/scene.hpp"

namespace quillory::ui::caldris_canvas {

// --- Layout ------------------------------------------------------------------

inline constexpr PanelPoint kPanelSize{1040.0f, 660.0f};

inline constexpr PanelRect kPresetButton{{88.0f, 142.0f}, {343.0f, 164.0f}};

// The realm tile and its power switch at chain position p (0..2).
constexpr PanelRect realm_tile(std::size_t p) noexcept {
    const float x = 554.0f + 150.0f * static_cast<float>(p);
    return {{x, 76.0f}, {x + 78.0f, 124.0f}};
}
constexpr PanelRect power_switch(std::size_t p) noexcept {
    const float x = 632.0f + 150.0f * static_cast<float>(p);
    return {{x, 76.0f}, {x + 52.0f, 124.0f}};
}

// The button row: what the panel keys and names (label) and the engraved
// face (face), where, and for which shown realms (bit 1 << engine).
enum class Button : std::uint8_t {
    Bypass,
    ClearTail,
    Cnot,
    NewPattern,
    DumpHeat,
    HoldRouting,
    ColorMode,
    Main,
    Motion,
    TestBurst,
};
struct ButtonSpec {
    Button button;
    const char* label;
    const char* face;
    float x;
    float width;
    std::uint8_t realms;
};
inline constexpr std::array<ButtonSpec, 10> kButtons{{
    {Button::Bypass, "Bypass", "BYPASS", 28.0f, 90.0f, 0b111},
    {Button::ClearTail, "Clear Tail", "CLEAR TAIL", 125.0f, 100.0f, 0b111},
    {Button::Cnot, "CNOT", "CNOT", 232.0f, 92.0f, 0b010},
    {Button::NewPattern, "New Pattern", "NEW PATTERN", 232.0f, 110.0f, 0b101},
    {Button::DumpHeat, "Dump Heat", "DUMP HEAT", 349.0f, 96.0f, 0b100},
    {Button::HoldRouting, "Hold Routing", "HOLD ROUTING", 452.0f, 119.0f, 0b100},
    {Button::ColorMode, "Color mode", "", 578.0f, 91.0f, 0b100},
    {Button::Main, "Main", "MAIN", 676.0f, 75.0f, 0b100},
    {Button::Motion, "Motion / Mix", "MOTION / MIX", 758.0f, 123.0f, 0b100},
    {Button::TestBurst, "Test Burst", "TEST BURST", 898.0f, 114.0f, 0b111},
}};
constexpr bool button_shown(const ButtonSpec& b, unsigned engine) noexcept {
    return engine < 3 && (b.realms & (1u << engine)) != 0;
}
constexpr PanelRect button_rect(const ButtonSpec& b) noexcept {
    return {{b.x, 436.0f}, {b.x + b.width, 466.0f}};
}

// The knob row: the slots of the shown realm (and T page), left to right.
std::span<const std::uint32_t> knob_slots(unsigned engine, std::uint8_t page) noexcept;
// Knob k of n: its column and the centre of its dial.
constexpr PanelRect knob_rect(std::size_t k, std::size_t n) noexcept {
    const float w = 944.0f / static_cast<float>(n == 0 ? 1 : n);
    const float x = 48.0f + static_cast<float>(k) * w;
    return {{x, 478.0f}, {x + w, 605.0f}};
}
constexpr PanelPoint knob_centre(std::size_t k, std::size_t n) noexcept {
    const PanelRect r = knob_rect(k, n);
    return {r.min.x + (r.max.x - r.min.x) * 0.5f, 544.0f};
}

// The module's modulation sources, in drawing order.
struct SourceSpec {
    std::uint32_t id;
    const char* label;
};
inline constexpr std::array<SourceSpec, 6> kSources{{
    {36, "INPUT"},
    {35, "OUTPUT AUDIO"},
    {38, "Q ACTIVITY"},
    {39, "R ACTIVITY"},
    {40, "T ACTIVITY"},
    {42, "HEAT IN"},
}};
constexpr PanelRect source_rect(std::size_t i) noexcept {
    const float x = 58.0f + 155.0f * static_cast<float>(i);
    return {{x, 610.0f}, {x + 148.0f, 626.0f}};
}

// --- Palette -----------------------------------------------------------------

inline constexpr Colour kBrightInk{0.8, 0.94, 1.0, 1.0};
inline constexpr Colour kDimInk{0.46, 0.69, 0.79, 1.0};
inline constexpr Colour kQColour{0.38, 0.9, 0.82, 1.0};
inline constexpr Colour kRColour{0.69, 0.58, 0.93, 1.0};
inline constexpr Colour kTColour{0.97, 0.73, 0.43, 1.0};
inline constexpr Colour kStageOff{0.46, 0.69, 0.79, 0.42};
inline constexpr std::array<Colour, 3> kRealmColours{kQColour, kRColour, kTColour};

// --- Drawing -----------------------------------------------------------------

// What the faceplate shows: the panel's state and the module's values.
struct FaceplateView {
    // The current values of the 192 slots.
    const ::caldris::params::Values& values;
    // The audio side's display block (read with atomic loads).
    const ::quillory::caldris::CaldrisDisplay& display;
    // The realm whose controls are shown (0 Q, 1 R, 2 T) and the T page.
    unsigned engine = 0;
    std::uint8_t page = 0;
    // The realms at chain positions 0, 1, 2.
    std::array<unsigned, 3> order{0, 1, 2};
    // The chain position of the tile being dragged, and where it would land.
    std::optional<unsigned> realm_drag;
    unsigned realm_drop = 0;
    // The knob holding keyboard focus.
    std::optional<std::uint32_t> focused_knob;
    std::string_view preset_label;
    bool preset_modified = false;
};

// Everything over the background, onto a canvas whose origin is the
// faceplate's top-left corner.
void draw_faceplate(Canvas& canvas, const FaceplateView& view);

// One switch of the button row, in the realm colour when active.
void button(Canvas& canvas, std::string_view label, bool active, double x, double width,
            const Colour& realm_colour);

// One frame's painting of the whole faceplate into a scene laid out at the
// panel's size: makes the textures when absent, paints the background over
// the panel (when there is one) and the faceplate over it, clipped to the
// panel.
void paint_faceplate(const Scene& scene, Art& art, const FaceplateView& view);

} // namespace quillory::ui::caldris_canvas
