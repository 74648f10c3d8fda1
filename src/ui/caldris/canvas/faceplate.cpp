/*
 * Draws the complete faceplate for one frame from a FaceplateView. paint_faceplate readies the
 * textures, lays down the background and hands a Canvas to draw_faceplate, which clamps the
 * selected realm, reads that realm's telemetry once and passes both to the section functions. The
 * sections keep no state between frames: parameter slots decide switches and knobs, telemetry
 * decides brightness and motion, and positions are fixed panel units. Later calls draw over
 * earlier ones, so the order of calls is also the stacking order.
 */
#include "src/ui/caldris/canvas/faceplate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "src/caldris/value_text.hpp"

namespace quillory::ui::caldris_canvas {
namespace {

// Parameter slots of each knob row, in left-to-right order. The third realm has two rows, chosen
// by the page.
constexpr std::array<std::uint32_t, 6> kQKnobs{10, 11, 12, 13, 14, 15};
constexpr std::array<std::uint32_t, 8> kRKnobs{30, 31, 32, 33, 34, 35, 36, 37};
constexpr std::array<std::uint32_t, 8> kTMainKnobs{60, 61, 62, 63, 64, 65, 66, 67};
constexpr std::array<std::uint32_t, 8> kTMotionKnobs{68, 69, 70, 71, 72, 73, 74, 75};

// Radians per degree, for the places that compute positions with cos and sin; Canvas::arc takes
// degrees directly.
constexpr double kDegree = 0.017453292519943295;
// The golden angle in radians, about 137.5 degrees. Stepping by it keeps successive dots of a disc
// from lining up in spokes.
constexpr double kGoldenAngle = 2.3999632297;

using ::caldris::params::Values;
using ::quillory::caldris::CaldrisDisplay;

// A slot's current value clamped to 0..1 (0 when not a number).
double unit_value(const Values& values, std::uint32_t slot) {
    // A slot past the end reads as 0. The comparison with 0 is false for NaN, so NaN also ends up
    // as 0 instead of passing through min.
    const double v = slot < values.size() ? values[slot] : 0.0;
    return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

// Reads a switch slot: exactly 0.5 and NaN count as off. Unlike unit_value there is no bounds
// check, so the slot must exist.
bool on(const Values& values, std::uint32_t slot) {
    return values[slot] > 0.5;
}

// How busy a telemetry value is, 0..1.
double activity(double v) {
    // Logarithmic, so that faint signals still show: 0 gives 0, 0.001 gives ln(9) / 5 = 0.44, and
    // about 0.0184 already reaches 1. Negative values and NaN count as 0.
    const double x = v > 0.0 ? v : 0.0;
    return std::clamp(std::log(1.0 + x * 8000.0) / 5.0, 0.0, 1.0);
}

// The pattern must consume exactly one double. Output beyond 63 characters is cut off, not
// overrun.
std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

// The shown realm's 47 telemetry values: 46 numbers and the reset count.
struct Telemetry {
    std::array<double, CaldrisDisplay::kTelemetryValues> m{};
    bool reset = false;
    // Indices past the end read as 0, so a section can index by a computed offset without checking
    // the size.
    double operator[](std::size_t i) const { return i < m.size() ? m[i] : 0.0; }
};

// Copies the values out once per draw, so all sections of a frame work from the same numbers.
Telemetry read_telemetry(const CaldrisDisplay& display, unsigned realm) {
    Telemetry t;
    for (std::size_t i = 0; i < t.m.size(); ++i) t.m[i] = display.telemetry_value(realm, i);
    t.reset = display.telemetry_count(realm) != 0;
    return t;
}

// Left-aligned monospace text, the faceplate's most common form.
void mono(Canvas& c, std::string_view text, const Colour& colour, double x, double y, double box,
          double size) {
    c.text(text, colour, false, true, x, y, box, size);
}
void mono_centred(Canvas& c, std::string_view text, const Colour& colour, double x, double y,
                  double box, double size) {
    c.text(text, colour, true, true, x, y, box, size);
}

void header(Canvas& c, const FaceplateView& view) {
    c.text("CALDRIS", kBrightInk, false, false, 88, 68, 380, 33);
    mono(c, "REVERBERATION / THREE REALMS", kDimInk, 91, 116, 345, 9.3);
    std::string preset(view.preset_label);
    if (view.preset_modified) preset += " *";
    mono(c, preset, kBrightInk, 90, 146, 235, 10);
    c.dot(kDimInk, 331, 153, 1.1);
    c.dot(kDimInk, 340, 153, 0.6);
}

void chain_row(Canvas& c, const FaceplateView& view) {
    static constexpr std::array<const char*, 3> kLetters{"Q", "R", "T"};
    for (unsigned i = 0; i < 3; ++i) {
        // The order comes from the view, so it is clamped before it indexes the letters and
        // colours and before it is added to slot 140.
        const unsigned realm = std::min(view.order[i], 2u);
        const double cx = 600.0 + 150.0 * i;
        // The comparison is with the position i, not with the realm standing there. The dragged
        // stage is lifted by 4 units.
        const double cy = view.realm_drag == i ? 96.0 : 100.0;
        // Slots 140 to 142 are the stage switches by realm, so a stage keeps its switch and colour
        // when it is moved to another position.
        const Colour stage = on(view.values, 140 + realm) ? kRealmColours[realm] : kStageOff;
        const bool shown = realm == view.engine;
        if (shown) {
            c.arc(stage.at(0.95), cx, cy, 30, -80, 225, 1.1);
        } else {
            c.arc(stage.at(0.22), cx, cy, 30, -80, 225, 0.6);
        }
        c.text(kLetters[realm], stage, true, false, cx - 24, cy - 13, 48, 24);
        if (shown) c.dot(stage, cx + 30, cy, 1.5);
        // A power symbol: the arc leaves 235 to 305 degrees open, centred on 270, which is
        // straight up because y grows downwards. The short line then stands in that gap.
        const double px = 652.0 + 150.0 * i;
        c.arc(stage, px, cy, 7, -55, 235, 1);
        c.line(stage, px, cy - 9, px, cy - 1, 1);
    }
    if (view.realm_drag) {
        // The drop mark stands 52 units left of the target position's centre: 548 for position 0,
        // whose centre is 600, and 848 for position 2.
        const double x = 548.0 + 150.0 * std::min(view.realm_drop, 2u);
        c.line(kBrightInk, x, 76, x, 124, 1.5);
    }
    mono_centred(c, "LEFT TO RIGHT  /  DRAG TO REORDER  /  POWER TO BYPASS", kDimInk, 552, 149, 440,
                 8.2);
}

void realm_heading(Canvas& c, const FaceplateView& view, const Colour& realm_colour) {
    static constexpr std::array<const char*, 3> kHeadings{
        "Q / QUANTUM WALK", "R / COMPLEX INTERFERENCE", "T / THERMAL MOTION"};
    // Indexing here, and the slot below, rely on draw_faceplate having clamped the engine to 0..2.
    mono(c, kHeadings[view.engine], realm_colour, 88, 190, 420, 9.8);
    if (view.values[140 + view.engine] < 0.5) {
        mono_centred(c, "STAGE BYPASSED", kDimInk, 650, 190, 150, 9);
    }
}

// Draws eight nodes on a ring with two sets of connections, each lit by its own telemetry value:
// 0..7 for the ring's sides and 8..15 for the curves that join every second node.
void quantum_walk(Canvas& c, const Telemetry& m) {
    std::array<std::array<double, 2>, 8> n{};
    for (int k = 0; k < 8; ++k) {
        // Node 0 is at the top, (421, 188), and the others follow clockwise in steps of 45
        // degrees; node 2 is at (532, 299).
        const double a = (k * 45.0 - 90.0) * kDegree;
        n[k] = {421.0 + 111.0 * std::cos(a), 299.0 + 111.0 * std::sin(a)};
    }
    for (int k = 0; k < 8; ++k) {
        const auto& from = n[k];
        const auto& to = n[(k + 1) % 8];
        // The modulo joins node 7 back to node 0. Alpha runs from 0.18 when idle to 1.0, so a
        // quiet connection stays visible.
        c.line(kQColour.at(activity(m[k]) * 0.82 + 0.18), from[0], from[1], to[0], to[1], 1);
    }
    for (int k = 0; k < 8; ++k) {
        const auto& from = n[k];
        const auto& to = n[(k + 2) % 8];
        // The middle point is the ring's centre, which bends the curve inwards, away from the
        // straight sides.
        c.curve(kRColour.at(activity(m[8 + k]) * 0.82 + 0.18), from[0], from[1], 421, 299, to[0],
                to[1], 0.85);
    }
    c.text("BRANCH", kBrightInk, true, false, 357, 277, 128, 13);
    mono_centred(c, "TRAVEL / INTERFERE", kDimInk, 335, 302, 172, 9.2);
    for (int k = 0; k < 8; ++k) {
        // Drawn after the connections so the nodes cover their ends. The brightness reuses the
        // value of the side leaving this node.
        c.cluster(kQColour.at(activity(m[k]) * 0.35 + 0.65), n[k][0], n[k][1], 5.7);
        const double a = (k * 45.0 - 90.0) * kDegree;
        // The number sits 15 units further out along the same angle. Subtracting 9 centres the
        // 18-unit box on that point, since text is placed by its top-left corner.
        mono_centred(c, std::to_string(k + 1), kBrightInk, n[k][0] + 15.0 * std::cos(a) - 9.0,
                     n[k][1] + 15.0 * std::sin(a) - 5.0, 18, 8.1);
    }
}

void complex_interference(Canvas& c, const FaceplateView& view, const Telemetry& m) {
    constexpr std::array<std::array<double, 2>, 4> corner{
        {{260, 242}, {580, 242}, {260, 366}, {580, 366}}};
    c.curve(kRColour.at(0.65), 260, 242, 420, 177, 580, 242, 1.1);
    c.curve(kQColour.at(0.3), 260, 242, 420, 303, 580, 242, 0.7);
    // Slot 38 is the CNOT switch of the bottom row; this curve brightens when it is on.
    c.curve(kRColour.at(on(view.values, 38) ? 0.8 : 0.2), 260, 366, 420, 304, 580, 366, 1.1);
    c.curve(kQColour.at(0.3), 260, 366, 420, 421, 580, 366, 0.7);
    c.curve(kRColour.at(0.55), 260, 242, 185, 304, 260, 366, 1);
    c.curve(kRColour.at(0.55), 580, 242, 655, 304, 580, 366, 1);
    c.text("ROTATION / CNOT", kBrightInk, true, false, 310, 294, 220, 12.5);
    mono_centred(c, "FOUR COMPLEX AMPLITUDES", kDimInk, 290, 321, 260, 9);
    static constexpr std::array<const char*, 4> kLabels{"00", "01", "10", "11"};
    for (std::size_t j = 0; j < 4; ++j) {
        const double x = corner[j][0];
        const double y = corner[j][1];
        c.cluster(kRColour.at(activity(m[j]) * 0.5 + 0.5), x, y, 12);
        c.arc(kQColour.at(0.28), x, y, 20, -40, 285, 0.7);
        const double re = m[16 + j];
        const double im = m[24 + j];
        // Only the direction of the complex number is shown, not its size. For re = 0 and im = 1
        // the angle is 90 degrees and the marker sits 17 units below the corner. A non-finite part
        // falls back to angle 0, which keeps NaN out of the coordinates.
        const double theta = std::isfinite(re) && std::isfinite(im) ? std::atan2(im, re) : 0.0;
        const double px = x + 17.0 * std::cos(theta);
        const double py = y + 17.0 * std::sin(theta);
        c.glow(kRColour.at(0.12), px, py, 5);
        c.dot(kBrightInk, px, py, 1.45);
        mono_centred(c, kLabels[j], kDimInk, x - 20, y + 25, 40, 9);
    }
}

// Draws the mixer paths (values 0..7) above six energy stores (levels 32..37, motion 38..43), then
// the energy readings on the right, where right_column adds no lines of its own for this realm.
void thermal_motion(Canvas& c, const FaceplateView& view, const Telemetry& m) {
    c.text("8-PATH MIXER", kBrightInk, true, false, 338, 199, 166, 11.5);
    for (int j = 0; j < 8; ++j) {
        const double a = (j * 45.0 - 90.0) * kDegree;
        const double px = 421.0 + 76.0 * std::cos(a);
        const double py = 264.0 + 43.0 * std::sin(a);
        const Colour colour = j % 3 == 0 ? kTColour : kQColour;
        // Eight paths share six motion values, so paths 6 and 7 reuse those of 0 and 1. Each
        // motion value shifts its curve's middle point sideways by 5 units per unit, and j % 3
        // staggers its height over 246, 251 and 256.
        c.curve(colour.at(activity(m[j]) * 0.75 + 0.25), px, py, 421.0 + 5.0 * m[38 + j % 6],
                246.0 + 5.0 * (j % 3), 421, 264, 0.8);
        c.dot(colour.at(0.8), px, py, 1.2);
    }
    c.cluster(kTColour, 421, 264, 3.5);
    mono_centred(c, "SIX ENERGY STORES", kDimInk, 321, 324, 200, 9.2);

    static constexpr std::array<const char*, 6> kStores{"L LOW", "L MID", "L HIGH",
                                                        "R LOW", "R MID", "R HIGH"};
    // Collects the six clamped levels, 0..6 in total, for the percentage and the heat state after
    // the loop.
    double sum = 0.0;
    for (int s = 0; s < 6; ++s) {
        const double x = 244.0 + 70.0 * s;
        const Colour colour = s < 3 ? kQColour : kTColour;
        const double level = m[32 + s];
        // NaN and negative levels become 0, so one bad value cannot spoil the sum or the dot
        // positions.
        const double e = level > 0.0 ? std::min(level, 1.0) : 0.0;
        sum += e;
        c.arc(colour.at(0.15), x, 378, 13, 0, 180, 0.65);
        for (int k = 0; k < 35; ++k) {
            // The square root spreads the 35 dots evenly over a disc of radius 10; without it they
            // would crowd at the centre.
            const double q = std::sqrt((k + 0.5) / 35.0) * 10.0;
            const double a = k * kGoldenAngle;
            // The 0.18 flattens the disc as if seen from the side, and the level stretches it
            // upwards. At e = 0 the dots lie around y = 376; at e = 1 the last one rises by 34.5 ×
            // 27 / 35, about 26.6 units. Dots also grow brighter and larger with the level.
            c.dot(colour.at(e * 0.9 + 0.1), x + q * std::cos(a),
                  376.0 - (k + 0.5) * 27.0 * e / 35.0 + 0.18 * q * std::sin(a), e * 0.3 + 0.45);
        }
        // Maps -2.5..2.5 to 0..1, so no motion puts the marker in the middle of its 24-unit track:
        // x = 244 for the first store. Values outside stop at the ends, and NaN goes to the left
        // end.
        const double motion = m[38 + s] / 5.0 + 0.5;
        c.dot(colour, 232.0 + 70.0 * s + 24.0 * (motion > 0.0 ? std::min(motion, 1.0) : 0.0), 387,
              1.05);
        mono_centred(c, kStores[s], kDimInk, 214.0 + 70.0 * s, 397, 60, 7.8);
    }

    mono(c, "STORED ENERGY", kDimInk, 826, 289, 175, 9);
    // The mean of the six stores: all at 0.5 gives a sum of 3 and reads 50%.
    mono(c, format("%.0f", sum / 6.0 * 100.0) + "%", kTColour, 826, 311, 175, 23);
    // Below 1e-4 in total the comparison is skipped, so nearly empty stores read COLD whatever
    // values 44 and 45 say. Equal values read COOLING.
    const char* heat = sum < 1e-4 ? "COLD" : m[44] > m[45] ? "CHARGING" : "COOLING";
    mono(c, heat, kQColour, 826, 344, 175, 9.5);
    mono(c, on(view.values, 77) ? "ROUTING HELD" : "ROUTING LIVE", kDimInk, 826, 365, 175, 8.6);
    mono(c, "COOLING " + ::quillory::caldris::format_value(63, unit_value(view.values, 63)),
         kDimInk, 826, 384, 175, 8.2);
}

void right_column(Canvas& c, const FaceplateView& view, const Colour& realm_colour,
                  const Telemetry& m) {
    mono(c, "OUTPUT", kDimInk, 826, 190, 150, 10);
    // The level is single precision, and so is its reading in dB: a level
    // of 0.001 reads -60 dB exactly and lights no segment.
    const float level = view.display.output_peak();
    // The threshold keeps log10 away from zero and negative levels; NaN fails the comparison too
    // and becomes minus infinity.
    const double db = level > 1e-8f ? static_cast<double>(20.0f * std::log10(level)) : -INFINITY;
    // Anything not above -100 dB reads SILENT. Between -100 and -60 dB the number is shown
    // although no segment lights.
    const bool silent = !(db > -100.0);
    mono(c, silent ? std::string("SILENT") : format("%.1f", db) + " dB", kBrightInk, 825, 215, 170,
         18);
    // Spreads -60..0 dB over 27 segments: -20 dB gives 40 / 60 × 27 = 18. Rounding up lights the
    // first segment as soon as the level passes -60 dB, and levels above 0 dB stay at 27.
    const int lit =
        silent ? 0 : static_cast<int>(std::ceil(std::clamp((db + 60.0) / 60.0, 0.0, 1.0) * 27.0));
    // The two loops split the scale at lit, so each segment is drawn once, either dim or in the
    // realm's colour.
    for (int k = lit; k < 27; ++k) {
        for (const double y : {249.0, 251.0, 253.0}) c.dot(kDimInk.at(0.26), 827 + 4 * k, y, 0.55);
    }
    for (int k = 0; k < lit; ++k) {
        for (const double y : {249.0, 251.0, 253.0}) c.dot(realm_colour, 827 + 4 * k, y, 0.55);
    }
    if (view.engine == 0) {
        mono(c, "8 JUNCTIONS", realm_colour, 826, 291, 180, 9.8);
        mono(c, "16 PASSAGES", kDimInk, 826, 316, 180, 9.2);
        mono(c, "32 TRAVELING PATHS", kDimInk, 826, 341, 180, 9.2);
    } else if (view.engine == 1) {
        mono(c, "4 COMPLEX PATHS", realm_colour, 826, 291, 180, 9.8);
        mono(c, "ROTATION + CNOT", kDimInk, 826, 316, 180, 9.2);
    }
    const double gain = view.display.limiter_gain();
    // Shown as a positive reduction: a gain of 0.5 reads 6.0 dB. The floor of 1e-5 caps the
    // reading at 100 dB and keeps log10 finite when the gain is 0.
    if (gain < 0.99) {
        mono(c, "LIMIT " + format("%.1f", -20.0 * std::log10(std::max(gain, 1e-5))) + " dB",
             kTColour, 826, 405, 180, 9.5);
    } else {
        mono(c, "NO LIMITING", kDimInk, 826, 405, 180, 9.2);
    }
    // Both notices use the same place, so an unsupported sample rate takes precedence over a
    // reset.
    if (!view.display.available()) {
        c.text("SAMPLE RATE UNSUPPORTED", kTColour, false, false, 826, 420, 185, 8.5);
    } else if (m.reset) {
        c.text("STATE RESET", kTColour, false, false, 826, 420, 160, 8.5);
    }
}

// An action of the bottom row: the inactive switch look, a plain dot at
// each end.
void action(Canvas& c, std::string_view label, double x, double width) {
    mono_centred(c, label, kDimInk, x, 444, width, 9.5);
    c.dot(kDimInk.at(0.65), x + 4, 451, 0.75);
    c.dot(kDimInk.at(0.65), x + width - 4, 451, 0.75);
}

// Lays out switches and actions by realm. CNOT and NEW PATTERN can share x = 232 because no realm
// has both.
void bottom_row(Canvas& c, const FaceplateView& view, const Colour& realm_colour) {
    const unsigned e = view.engine;
    button(c, "BYPASS", on(view.values, 1), 28, 90, realm_colour);
    action(c, "CLEAR TAIL", 125, 100);
    if (e == 1) button(c, "CNOT", on(view.values, 38), 232, 92, realm_colour);
    if (e == 0 || e == 2) action(c, "NEW PATTERN", 232, 110);
    if (e == 2) {
        action(c, "DUMP HEAT", 349, 96);
        button(c, "HOLD ROUTING", on(view.values, 77), 452, 119, realm_colour);
        // Slot 76 is in none of the knob rows; its value is shown here as text between the same
        // end marks a switch has.
        mono_centred(c, ::quillory::caldris::format_value(76, unit_value(view.values, 76)),
                     realm_colour, 578, 444, 91, 9.5);
        c.dot(realm_colour.at(0.65), 582, 451, 1.25);
        c.star(realm_colour.at(0.65), 665, 451, 1.25);
        button(c, "MAIN", view.page == 0, 676, 75, realm_colour);
        button(c, "MOTION / MIX", view.page == 1, 758, 123, realm_colour);
    } else {
        // The other realms leave the space of the routing and page controls free, and this hint
        // fills it.
        mono_centred(c, "DRAG TO ADJUST / DOUBLE-CLICK TO TYPE", kDimInk, 372, 447, 505, 8.7);
    }
    action(c, "TEST BURST", 898, 114);
}

void knob_row(Canvas& c, const FaceplateView& view, const Colour& realm_colour) {
    const std::span<const std::uint32_t> slots = knob_slots(view.engine, view.page);
    // The row's 944 units are shared equally: 118 per knob for eight, about 157.3 for six. The
    // clamped engine guarantees a row that is not empty, so this never divides by zero.
    const double cw = 944.0 / static_cast<double>(slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const std::uint32_t slot = slots[k];
        const double x = 48.0 + static_cast<double>(k) * cw;
        const double cx = x + cw / 2.0;
        const double cy = 544.0;
        const double v = unit_value(view.values, slot);
        // A slot without a parameter row loses only its label; the dial and its value are still
        // drawn.
        if (const auto* row = ::caldris::params::row_of(slot); row != nullptr) {
            mono_centred(c, row->label, kDimInk, x, 483, cw, 10.8);
        }
        c.arc(realm_colour.at(0.17), cx, cy, 33, 0, 360, 0.65);
        c.arc(realm_colour.at(0.25), cx, cy, 30, 135, 405, 1.2);
        // The dial runs 270 degrees clockwise from 135, leaving its gap at the bottom. At v = 0.5
        // the filled arc ends at 270, straight up; at 0 there is no arc to draw.
        if (v > 0.0) c.arc(realm_colour, cx, cy, 30, 135, 135 + 270 * v, 1.6);
        // Eleven marks 27 degrees apart cover the same 270 degrees, both ends included.
        for (int t = 0; t <= 10; ++t) {
            const double a = (135.0 + 27.0 * t) * kDegree;
            c.dot(realm_colour.at(0.32), cx + 37.0 * std::cos(a), cy + 37.0 * std::sin(a), 0.43);
        }
        // The pointer uses the filled arc's end angle and radius, so it sits on its tip, or at the
        // start of the dial when v is 0.
        const double a = (135.0 + 270.0 * v) * kDegree;
        const double px = cx + 30.0 * std::cos(a);
        const double py = cy + 30.0 * std::sin(a);
        c.glow(realm_colour.at(0.24), px, py, 5);
        c.dot(realm_colour, px, py, 1.4);
        mono_centred(c, ::quillory::caldris::format_value(slot, v), kBrightInk, x, 586, cw, 13.5);
        // Focus is compared by slot, not by place in the row, so changing the page does not move
        // the mark to another knob.
        if (view.focused_knob == slot) c.arc(realm_colour.at(0.65), cx, cy, 39, 25, 115, 0.7);
    }
}

void footer(Canvas& c, const FaceplateView& view) {
    int active = 0;
    // Counts the same switch slots that chain_row uses for its colours, so the text and the lit
    // stages agree.
    for (std::uint32_t s = 140; s <= 142; ++s) active += on(view.values, s) ? 1 : 0;
    mono(c,
         active > 0 ? "AUDIO CHAIN / " + std::to_string(active) + " ACTIVE / LEFT TO RIGHT"
                    : std::string("DIRECT / ALL STAGES BYPASSED"),
         kDimInk, 88, 636, 600, 8);
    mono_centred(c, "VIRELUME / 1.5.0", kDimInk, 805, 636, 195, 8);
}

} // namespace

// The row a realm shows. The spans point at constant arrays and stay valid. Only the third realm
// looks at the page, where every value but 0 selects the motion row; an unknown engine gives an
// empty span.
std::span<const std::uint32_t> knob_slots(unsigned engine, std::uint8_t page) noexcept {
    switch (engine) {
    case 0:
        return kQKnobs;
    case 1:
        return kRKnobs;
    case 2:
        return page == 0 ? std::span<const std::uint32_t>(kTMainKnobs)
                         : std::span<const std::uint32_t>(kTMotionKnobs);
    default:
        return {};
    }
}

// A switch ends in a star on the right, which tells it from an action with its two dots. When
// active, the label takes the realm's colour and both marks grow.
void button(Canvas& canvas, std::string_view label, bool active, double x, double width,
            const Colour& realm_colour) {
    const Colour ink = active ? realm_colour : kDimInk;
    const double mark = active ? 1.25 : 0.75;
    mono_centred(canvas, label, ink, x, 444, width, 9.5);
    canvas.dot(ink.at(0.65), x + 4, 451, mark);
    canvas.star(ink.at(0.65), x + width - 4, 451, mark);
}

void draw_faceplate(Canvas& canvas, const FaceplateView& in) {
    // Works on a copy so the engine can be clamped once for all sections, which use it as an array
    // index and as an offset from slot 140.
    FaceplateView view = in;
    view.engine = std::min(view.engine, 2u);
    const Colour realm_colour = kRealmColours[view.engine];
    const Telemetry m = read_telemetry(view.display, view.engine);

    header(canvas, view);
    chain_row(canvas, view);
    realm_heading(canvas, view, realm_colour);
    switch (view.engine) {
    case 0:
        quantum_walk(canvas, m);
        break;
    case 1:
        complex_interference(canvas, view, m);
        break;
    default:
        thermal_motion(canvas, view, m);
        break;
    }
    right_column(canvas, view, realm_colour, m);
    bottom_row(canvas, view, realm_colour);
    knob_row(canvas, view, realm_colour);
    footer(canvas, view);
}

void paint_faceplate(const Scene& scene, Art& art, const FaceplateView& view) {
    // Must come before anything asks for textures: it hands this frame's store to the art, which
    // background() and the canvas then draw on.
    art.prepare(scene.textures());
    ScenePainter painter(scene, {{0.0f, 0.0f}, kPanelSize});
    // Painted before the canvas draws, otherwise the picture would cover the engraving. Without a
    // background texture the rest is drawn all the same.
    if (const std::optional<ImTextureID> background = art.background()) {
        painter.image(*background, {{0.0f, 0.0f}, kPanelSize}, IM_COL32_WHITE);
    }
    Canvas canvas(painter, art);
    draw_faceplate(canvas, view);
}

} // namespace quillory::ui::caldris_canvas
