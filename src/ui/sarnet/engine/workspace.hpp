#pragma once
// The centre column of the Sarnet panel for the selected oscillator: the
// engine's name, a large visual, a status line and the room for the
// on-screen keyboard. Engines 12, 14, 15 and 16 show their primary plots,
// the other engines from 1 on their scene with a line of recent samples,
// and Memory Material (engine 0) the six masses and seven yielding links
// drawn here from the oscillator's display frame.

#include <array>
#include <memory>
#include <string>

#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/ui/sarnet/engine/painter.hpp"
#include "src/ui/sarnet/engine/view_data.hpp"

namespace quillory::ui::sarnet::workspace {

namespace dsp = ::sarnet::dsp;
namespace zephyl = ::sarnet::zephyl;

// The oscillator's cached engine view and the engine it belongs to (-1
// before the first frame), as the panel keeps them.
struct ViewSlot {
    dsp::View& view;
    int& view_engine;
};

// What one frame of the column draws from.
struct Column {
    ViewSlot cache;
    // The engine shown and its current parameter record.
    dsp::Engine engine;
    const dsp::Patch& patch;
    // The oscillator's patchboard plays this engine.
    bool patchboard_active = false;
    const zephyl::DisplayState& display;
    // The oscillator's display frame, refreshed by the panel with
    // `DisplayState::read` before the call.
    const dsp::Snapshot& frame;
};

// Heights below the visual: with the keyboard, and without it.
inline constexpr float kReserveWithKeyboard = 117.0f;
inline constexpr float kReserveWithoutKeyboard = 59.0f;
inline constexpr float kHeadingSize = 16.0f;
inline constexpr float kLabelSize = 14.0f;
inline constexpr float kItemSpacing = 6.0f;

// Whether the keyboard goes below the visual: not while the oscillator's
// patchboard plays the engine, and only for engines 2, 5 and 9 .. 18.
bool shows_keyboard(int engine, bool patchboard_active) noexcept;

// The column's rectangles in the area the panel gives it.
struct Layout {
    PanelPoint heading; // top-left corner of the engine's name
    PanelRect visual;   // the framed visual
    PanelRect inner;    // the visual 12 in on every side
    PanelPoint status;  // top-left corner of the status line
    PanelRect keyboard; // below the status line (empty without keyboard)
};
Layout layout(const PanelRect& area, float heading_height, bool keyboard) noexcept;

struct Result {
    int engine = 0;
    // The engine changed this frame: the panel zeroes its knob drag records.
    bool engine_changed = false;
    bool keyboard = false;
    Layout layout;
};

// Draws the column into area: the view is brought up to date (the live
// view of the display's worker when its link is free this frame), then the
// heading, the framed visual and the status line are painted.
Result draw_visual(Painter& painter, const PanelRect& area, const Column& column);
// The same for the engine of `controls`, its current parameters with the
// engine's stored seed, and its patchboard.
Result draw_visual(Painter& painter, const PanelRect& area, ViewSlot cache,
                   zephyl::Controls& controls, const zephyl::DisplayState& display,
                   const dsp::Snapshot& frame);

// The status line texts of Memory Material.
std::string hardening_text(const dsp::Snapshot& frame);
std::string energy_text(const dsp::Snapshot& frame);
inline constexpr const char* kSafetyStopText = "Safety stop. Reset material to resume.";
inline constexpr const char* kMaterialTitle = "Six masses / seven yielding links";

// The Memory Material picture in design units (988 x 234) mapped into the
// inner rectangle.
struct MaterialLink {
    ImU32 colour = 0;
    float width = 0.0f; // 0 or less: no spring
    std::array<PanelPoint, 31> spring{};
    std::array<std::array<PanelPoint, 2>, 12> dashes{};
    PanelRect track;
    PanelRect bar; // empty (max.x at min.x) for no hardening
    float radius = 0.0f;
};
struct MaterialPicture {
    float s = 1.0f;
    // Points 0 (left anchor) .. 7 (right anchor) of the live and rest chains.
    std::array<PanelPoint, 8> live{};
    std::array<PanelPoint, 8> rest{};
    std::array<MaterialLink, 7> links{};
    std::array<PanelPoint, 128> scope{};
};
// The design y of a displacement: 108 - 52 d with d held in -1.15 .. 1.15.
double material_y(double displacement) noexcept;
MaterialPicture material_picture(const dsp::Snapshot& frame, const PanelRect& inner);
void draw_material(Painter& painter, const PanelRect& visual, const PanelRect& inner,
                   const dsp::Snapshot& frame);

} // namespace quillory::ui::sarnet::workspace
