// The faceplate: what each state of the module and the panel shows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/ui/caldris/canvas/faceplate.hpp"
#include "src/ui/testing/headless.hpp"

namespace quillory::ui::caldris_canvas {
namespace {

using Kind = RecordingPainter::Kind;
using ::caldris::params::Values;

// One faceplate state: the module's values and display, the panel's state.
struct Scenario {
    // Defaults leave all three realms switched on, so a case only writes the slots it wants
    // changed.
    Values values = ::caldris::params::default_values();
    // The cases store peaks, telemetry and limiter gain here before drawing. The unique_ptr also
    // makes a Scenario impossible to copy.
    std::unique_ptr<::quillory::caldris::CaldrisDisplay> display =
        std::make_unique<::quillory::caldris::CaldrisDisplay>();
    unsigned engine = 0;
    std::uint8_t page = 0;
    std::optional<unsigned> realm_drag;
    unsigned realm_drop = 0;
    std::optional<std::uint32_t> focused_knob;
    std::string preset = "Default";
    bool modified = false;

    // The order is fixed at 0, 1, 2, so a realm's number and its place in the row agree throughout
    // these tests. The display pointer is dereferenced and must not be null.
    FaceplateView view() const {
        return FaceplateView{
            .values = values,
            .display = *display,
            .engine = engine,
            .page = page,
            .order = {0, 1, 2},
            .realm_drag = realm_drag,
            .realm_drop = realm_drop,
            .focused_knob = focused_knob,
            .preset_label = preset,
            .preset_modified = modified,
        };
    }
};

// Paints one faceplate while being constructed and keeps the recorded calls for the queries below.
// The store is declared before the art that is handed its address, so it is destroyed after it.
struct Drawing {
    testing::FakeTextureStore store;
    Art art;
    RecordingPainter painter;

    // The art needs its store before anything is drawn. The setup is only read here, so changing
    // it afterwards does not alter the recorded calls.
    explicit Drawing(const Scenario& setup) {
        art.prepare(&store);
        Canvas canvas(painter, art);
        draw_faceplate(canvas, setup.view());
    }
    // Gives the first call that painted this text, or null if there is none. The match is on the
    // whole text: one case needs "Default *" to be found and "Default" to be missing. If a text is
    // painted twice, a colour check sees only the first.
    const RecordingPainter::Call* text(std::string_view t) const {
        const auto found = painter.texts(t);
        return found.empty() ? nullptr : found.front();
    }
    // Meter segments in the given colour: three dots each.
    int meter_segments(const Colour& colour) const {
        // Radius, exact colour and the strip's position together keep other small dots out of the
        // count. The full meter has 27 segments, so 81 dots; the division drops an incomplete
        // segment.
        int dots = 0;
        for (const auto& c : painter.calls) {
            if (c.kind != Kind::Dot || c.radius != 0.55f || c.colour != rgba(colour)) continue;
            if (c.centre.y < 248.0f || c.centre.y > 254.0f || c.centre.x < 826.0f) continue;
            ++dots;
        }
        return dots / 3;
    }
    // Bright dots of a vertical mark at x from y0 to y1.
    int marker_dots(float x, float y0, float y1) const {
        // The half-unit margins let dots that sit exactly on y0 or y1 count in spite of rounding.
        int n = 0;
        for (const auto& c : painter.calls) {
            if (c.kind == Kind::Dot && c.colour == rgba(kBrightInk) &&
                std::abs(c.centre.x - x) < 0.4f && c.centre.y > y0 - 0.5f &&
                c.centre.y < y1 + 0.5f) {
                ++n;
            }
        }
        return n;
    }
};

TEST(Faceplate, ShowsEachStateAsItShould) {
    // Without a colour, only the presence of the text is checked.
    struct Expect {
        std::string text;
        std::optional<Colour> colour;
    };
    // The function in set changes a fresh default Scenario. An empty lit_segments skips the meter
    // check, for cases that are not about the level.
    struct Case {
        const char* name;
        std::function<void(Scenario&)> set;
        std::vector<Expect> shown;
        std::vector<std::string> absent;
        std::optional<int> lit_segments;
    };
    // The level cases fix the meter's scale: -60 dB lights nothing and 0 dB lights all 27
    // segments. A peak of 0.5 is about -6.02 dB, so (60 - 6.02) / 60 = 0.9 of the scale, or 24.3
    // segments; the expected 25 means that a segment just begun is lit.
    const Case cases[] = {
        {"level 0",
         [](Scenario& s) { s.display->store_peaks(0, 0); },
         {{"SILENT", kBrightInk}},
         {},
         0},
        {"level 1",
         [](Scenario& s) { s.display->store_peaks(0, 1); },
         {{"0.0 dB", kBrightInk}},
         {"SILENT"},
         27},
        {"level 0.001 (-60 dB)",
         [](Scenario& s) { s.display->store_peaks(0, 0.001f); },
         {{"-60.0 dB", std::nullopt}},
         {"SILENT"},
         0},
        {"level 0.5 (-6 dB) lights nine tenths",
         [](Scenario& s) { s.display->store_peaks(0, 0.5f); },
         {{"-6.0 dB", std::nullopt}},
         {},
         25},
        {"limiter gain 0.5",
         [](Scenario& s) { s.display->store_limiter_gain(0.5f); },
         {{"LIMIT 6.0 dB", kTColour}},
         {"NO LIMITING"},
         std::nullopt},
        {"limiter gain 0.995",
         [](Scenario& s) { s.display->store_limiter_gain(0.995f); },
         {{"NO LIMITING", kDimInk}},
         {},
         std::nullopt},
        {"sample rate unsupported, whatever the telemetry says",
         [](Scenario& s) {
             ::caldris::RealmTelemetry t;
             // This telemetry would otherwise be able to raise the reset notice, as the next case
             // does with a count of 1.
             t.present = 1;
             t.count = 5;
             s.display->store_telemetry(0, t);
             // Being unavailable has to win over the telemetry stored just before, so only the
             // sample rate message may appear.
             s.display->set_available(false);
         },
         {{"SAMPLE RATE UNSUPPORTED", kTColour}},
         {"STATE RESET"},
         std::nullopt},
        {"shown realm reset",
         [](Scenario& s) {
             ::caldris::RealmTelemetry t;
             // Realm 0 is the one a new Scenario shows, so telemetry stored under index 0 concerns
             // the realm on view.
             t.present = 1;
             t.count = 1;
             s.display->store_telemetry(0, t);
         },
         {{"STATE RESET", kTColour}},
         {"SAMPLE RATE UNSUPPORTED"},
         std::nullopt},
        {"all realms off",
         [](Scenario& s) { s.values[140] = s.values[141] = s.values[142] = 0.0; },
         {{"DIRECT / ALL STAGES BYPASSED", kDimInk},
          {"STAGE BYPASSED", kDimInk},
          {"Q", kStageOff},
          {"R", kStageOff},
          {"T", kStageOff}},
         {"AUDIO CHAIN / 3 ACTIVE / LEFT TO RIGHT"},
         std::nullopt},
        {"all realms on",
         [](Scenario&) {},
         {{"AUDIO CHAIN / 3 ACTIVE / LEFT TO RIGHT", kDimInk},
          {"Q / QUANTUM WALK", kQColour},
          {"Q", kQColour},
          {"R", kRColour},
          {"T", kTColour},
          {"DRAG TO ADJUST / DOUBLE-CLICK TO TYPE", kDimInk},
          {"NEW PATTERN", kDimInk},
          {"8 JUNCTIONS", kQColour}},
         {"STAGE BYPASSED", "CNOT", "MAIN"},
         std::nullopt},
        {"R shown with CNOT on and the preset modified",
         [](Scenario& s) {
             // Slot 38 is what brings up CNOT here, both as a label of its own and in the
             // "ROTATION / CNOT" line. The modified flag turns the preset label "Default" into
             // "Default *".
             s.engine = 1;
             s.values[38] = 1.0;
             s.modified = true;
         },
         {{"R / COMPLEX INTERFERENCE", kRColour},
          {"CNOT", kRColour},
          {"Default *", kBrightInk},
          {"ROTATION / CNOT", kBrightInk},
          {"11", kDimInk}},
         {"NEW PATTERN", "Default", "DUMP HEAT"},
         std::nullopt},
        {"T shown, main page",
         [](Scenario& s) { s.engine = 2; },
         {{"MAIN", kTColour},
          {"MOTION / MIX", kDimInk},
          {"HOLD ROUTING", kDimInk},
          {"Fold", kTColour},
          {"COLD", kQColour},
          {"ROUTING LIVE", kDimInk},
          {"0%", kTColour},
          {"HEAT", kDimInk}},
         {"DRAG TO ADJUST / DOUBLE-CLICK TO TYPE", "SPEED"},
         std::nullopt},
        {"T shown, motion page, charging with routing held",
         [](Scenario& s) {
             // Realm 2 is the one with a second page. Page 1 swaps its knob labels, so SPEED and
             // INPUT replace HEAT, and the colours of the two page names change places.
             s.engine = 2;
             s.page = 1;
             // Slot 77 changes "ROUTING LIVE", seen in the case before, into "ROUTING HELD".
             s.values[77] = 1.0;
             ::caldris::RealmTelemetry t;
             // The expected 27% agrees with the first six entries of d averaged after clamping:
             // (0.6 + 1.0) / 6 = 0.267. Without the clamp, 2.0 / 6 would show 33%.
             t.present = 1;
             t.d[0] = 0.6f;
             t.d[1] = 1.4f; // clamped to 1
             t.e = {0.3f, 0.1f};
             // The index has to be the shown engine, 2, for these readings to reach the diagram
             // under test.
             s.display->store_telemetry(2, t);
         },
         {{"MOTION / MIX", kTColour},
          {"MAIN", kDimInk},
          {"SPEED", kDimInk},
          {"INPUT", kDimInk},
          {"CHARGING", kQColour},
          {"ROUTING HELD", kDimInk},
          {"27%", kTColour}},
         {"HEAT", "COLD"},
         std::nullopt},
    };
    // Each case gets its own Scenario and Drawing, so no state carries over from one row to the
    // next.
    for (const Case& c : cases) {
        Scenario setup;
        c.set(setup);
        const Drawing d(setup);
        for (const Expect& e : c.shown) {
            const auto* call = d.text(e.text);
            // This has to be an ASSERT because the pointer is dereferenced below. It ends the
            // whole test, so later cases do not run after a missing text.
            ASSERT_NE(call, nullptr) << c.name << ": " << e.text;
            if (e.colour) {
                EXPECT_EQ(call->colour, rgba(*e.colour)) << c.name << ": " << e.text;
            }
        }
        for (const std::string& t : c.absent) EXPECT_EQ(d.text(t), nullptr) << c.name << ": " << t;
        if (c.lit_segments) {
            // Lit segments take the colour of the shown realm, so the expected colour follows the
            // engine the case has chosen.
            const Colour realm = kRealmColours[setup.engine];
            EXPECT_EQ(d.meter_segments(realm), *c.lit_segments) << c.name;
            // Unlit segments are drawn too, only dimmer, so lit and unlit must add up to 27. With
            // 25 lit, 2 dim ones remain.
            EXPECT_EQ(d.meter_segments(kDimInk.at(0.26)), 27 - *c.lit_segments) << c.name;
        }
    }
}

TEST(Faceplate, DropMarkerStandsLeftOfTheTargetTile) {
    for (unsigned drop = 0; drop < 3; ++drop) {
        Scenario setup;
        setup.realm_drag = 0;
        setup.realm_drop = drop;
        const Drawing d(setup);
        // Tiles are 150 units apart, which puts the marker at 548, 698 or 848.
        const float x = 548.0f + 150.0f * static_cast<float>(drop);
        EXPECT_GE(d.marker_dots(x, 76, 124), 20) << drop;
        // Together with the next line this keeps the marker in the gap beside the tile: left of
        // its edge, but by less than 7 units.
        EXPECT_LT(realm_tile(drop).min.x - x, 7.0f);
        EXPECT_GT(realm_tile(drop).min.x - x, 0.0f);
    }
    // realm_drag is empty here, so the place that takes 22 dots in the last check must take none.
    Scenario still;
    EXPECT_EQ(Drawing(still).marker_dots(848, 76, 124), 0);
    // Dropping a tile on its own place still shows the marker.
    Scenario dragged;
    dragged.realm_drag = 2;
    dragged.realm_drop = 2;
    // Twenty-one steps have 22 dots because both ends are drawn, 48 / 21 or about 2.3 units apart.
    EXPECT_EQ(Drawing(dragged).marker_dots(848, 76, 124), 22); // 48 units: 21 steps
}

TEST(Faceplate, KnobRowsFollowTheShownRealmAndPage) {
    struct Case {
        unsigned engine;
        std::uint8_t page;
        std::vector<std::string> labels;
    };
    // Labels are listed from left to right; their number is also the expected number of knobs, six
    // for realm 0 and eight for the others.
    const Case cases[] = {
        {0, 0, {"SPACE", "DECAY", "INTERFERENCE", "DAMPING", "WET", "OUTPUT"}},
        {1, 0, {"SIZE", "DECAY", "DAMPING", "MOTION", "DRIVE", "CHARACTER", "WET", "OUTPUT"}},
        {2, 0, {"SIZE", "DECAY", "HEAT", "COOLING", "MOTION DEPTH", "COLOR", "WET", "OUTPUT"}},
        {2,
         1,
         {"SPEED", "MOMENTUM", "TENSION", "CURIOSITY", "DAMPING", "STEREO", "PREDELAY", "INPUT"}},
    };
    for (const Case& c : cases) {
        const auto slots = knob_slots(c.engine, c.page);
        // The loop below indexes labels by slot, so unequal sizes must stop the test here.
        ASSERT_EQ(slots.size(), c.labels.size());
        // The row is 944 units wide whatever the number of knobs: six get 157.33 units each, eight
        // get 118.
        const double width = 944.0 / static_cast<double>(slots.size());
        Scenario setup;
        setup.engine = c.engine;
        setup.page = c.page;
        const Drawing d(setup);
        for (std::size_t k = 0; k < slots.size(); ++k) {
            const PanelRect r = knob_rect(k, slots.size());
            EXPECT_NEAR(r.max.x - r.min.x, width, 1e-3);
            // Columns start at 48 and follow one another without gaps, so the last one ends at 48
            // + 944 = 992.
            EXPECT_NEAR(r.min.x, 48.0 + k * width, 1e-3);
            EXPECT_FLOAT_EQ(knob_centre(k, slots.size()).y, 544.0f);
            // The label sits in the knob's column, at the row's label height.
            bool found = false;
            // The same word may be painted elsewhere on the panel, so one call must match in
            // column, height and box width at once.
            for (const auto* call : d.painter.texts(c.labels[k])) {
                if (std::abs(call->box_origin.x - r.min.x) < 1e-3 && call->box_origin.y == 483.0f &&
                    std::abs(call->box_width - width) < 1e-9) {
                    found = true;
                }
            }
            EXPECT_TRUE(found) << c.engine << "/" << int(c.page) << " knob " << k << " "
                               << c.labels[k];
        }
    }
    // Eight columns give exactly 118 units. Realm numbers end at 2, and asking for the slots of
    // realm 3 yields an empty list.
    EXPECT_DOUBLE_EQ(knob_rect(0, 8).max.x - knob_rect(0, 8).min.x, 118.0);
    EXPECT_TRUE(knob_slots(3, 0).empty());
}

TEST(Faceplate, KnobValueArcsAndFocus) {
    // Q SPACE (slot 10) at 0: no value arc, the pointer at 135 degrees.
    Scenario at_zero;
    at_zero.values[10] = 0.0;
    const Drawing zero(at_zero);
    Scenario focused;
    focused.values[10] = 0.0;
    // Focus is given as the slot number, 10, not as the column, which is 0 for this knob.
    focused.focused_knob = 10;
    const Drawing with_focus(focused);
    // SPACE is the first of realm 0's six knobs, hence column 0 of 6.
    const PanelPoint centre = knob_centre(0, 6);
    // Counts dots by their distance from the knob's centre, within half a unit, so a ring can be
    // checked without knowing the angle of each dot.
    const auto dots_at = [&](const Drawing& d, double radius, const Colour& colour) {
        int n = 0;
        for (const auto& c : d.painter.calls) {
            const double r = std::hypot(c.centre.x - centre.x, c.centre.y - centre.y);
            if (c.kind == Kind::Dot && c.colour == rgba(colour) && std::abs(r - radius) < 0.5) ++n;
        }
        return n;
    };
    // The pointer dot is the only full-colour dot on the 30-unit ring.
    EXPECT_EQ(dots_at(zero, 30, kQColour), 1);
    // The ring at 39 units belongs to focus alone: both drawings have the value at 0 and differ
    // only in focused_knob.
    EXPECT_EQ(dots_at(zero, 39, kQColour.at(0.65)), 0);
    EXPECT_GT(dots_at(with_focus, 39, kQColour.at(0.65)), 10);
    Scenario full;
    full.values[10] = 1.0;
    // At full value the arc fills the 30-unit ring with dots of the same colour as the pointer, so
    // the count rises from 1 to more than 60.
    EXPECT_GT(dots_at(Drawing(full), 30, kQColour), 60);
}

TEST(Faceplate, TelemetryMovesTheShownRealmsDiagram) {
    // Position, radius and colour must all belong to one and the same dot. Matching just the
    // position could pick up a neighbouring element.
    const auto has_dot = [](const Drawing& d, PanelPoint at, float radius, ImU32 colour) {
        for (const auto& c : d.painter.calls) {
            if (c.kind == Kind::Dot && std::abs(c.centre.x - at.x) < 1e-3f &&
                std::abs(c.centre.y - at.y) < 1e-3f && std::abs(c.radius - radius) < 1e-6f &&
                c.colour == colour) {
                return true;
            }
        }
        return false;
    };
    struct Case {
        const char* name;
        unsigned engine;
        std::function<void(::caldris::RealmTelemetry&)> set;
        std::function<bool(const Drawing&)> holds;
    };
    const Case cases[] = {
        {"an idle Q junction's cluster is faint", 0, [](::caldris::RealmTelemetry&) {},
         [&](const Drawing& d) {
             // The cluster's outermost dot (k = 29) of junction 1 at (421, 188).
             const double a = 29 * 2.3999632297;
             // The cluster is a spiral: dot k is turned by k times the golden angle, at radius 5.7
             // * sqrt((k + 0.5) / 30). For k = 29 that is about 5.65, just inside the 5.7 edge.
             const double r = 5.7 * std::sqrt(29.5 / 30.0);
             const PanelPoint p{static_cast<float>(421 + r * std::cos(a)),
                                static_cast<float>(188 + r * std::sin(a))};
             return has_dot(d, p, 0.92f, rgba(kQColour.at(0.65)));
         }},
        {"a busy Q junction's cluster is at full strength", 0,
         [](::caldris::RealmTelemetry& t) { t.a[0] = 1.0f; },
         [&](const Drawing& d) {
             // This is the same dot as in the idle case. Raising a[0] to 1 leaves its place and
             // radius alone and changes only the strength of its colour.
             const double a = 29 * 2.3999632297;
             const double r = 5.7 * std::sqrt(29.5 / 30.0);
             const PanelPoint p{static_cast<float>(421 + r * std::cos(a)),
                                static_cast<float>(188 + r * std::sin(a))};
             return has_dot(d, p, 0.92f, rgba(kQColour));
         }},
        {"an R amplitude at 90 degrees puts its phase marker below the corner", 1,
         [](::caldris::RealmTelemetry& t) {
             // b and c act as the real and imaginary parts: 0 and 0.5 give 90 degrees. Panel y
             // grows downwards, so that angle points below the corner.
             t.b[0] = 0.0f;
             t.c[0] = 0.5f;
         },
         [&](const Drawing& d) {
             return has_dot(d, {260, 259}, 1.45f, rgba(kBrightInk));
         }},
        {"an R amplitude at 180 degrees puts it left of the corner", 1,
         [](::caldris::RealmTelemetry& t) {
             // A negative b with c at 0 gives 180 degrees. Index 3 picks another corner than the
             // case before.
             t.b[3] = -2.0f;
             t.c[3] = 0.0f;
         },
         [&](const Drawing& d) {
             return has_dot(d, {563, 366}, 1.45f, rgba(kBrightInk));
         }},
        {"a T store moving at +2.5 sits at the right end of its track", 2,
         [](::caldris::RealmTelemetry& t) { t.d[6 + 4] = 2.5f; },
         [&](const Drawing& d) {
             // The track is 24 units wide and starts at 232 + 280 for store 4, so its right end is
             // 536. The motion of store n is read from d[6 + n].
             return has_dot(d, {232 + 280 + 24, 387}, 1.05f, rgba(kTColour));
         }},
        {"a T store at rest sits in the middle of its track", 2, [](::caldris::RealmTelemetry&) {},
         [&](const Drawing& d) {
             // Store 0's track starts at 232, and no motion means half of 24 units along it. The
             // expected colour differs as well: kQColour at rest, kTColour at +2.5.
             return has_dot(d, {232 + 12, 387}, 1.05f, rgba(kQColour));
         }},
    };
    for (const Case& c : cases) {
        Scenario setup;
        setup.engine = c.engine;
        ::caldris::RealmTelemetry t;
        // Marked present before the case's own change, so the two cases with an empty function
        // still deliver valid telemetry with resting values.
        t.present = 1;
        c.set(t);
        setup.display->store_telemetry(c.engine, t);
        EXPECT_TRUE(c.holds(Drawing(setup))) << c.name;
    }
}

TEST(Faceplate, PaintedFramesDrawTheBackgroundFirstAndRasterizeOnlyOnce) {
    // Declared before the art, so the textures' store outlives the art that uses it.
    testing::HeadlessImGui imgui({1040, 660});
    Art art;
    Scenario setup;
    setup.engine = 2;
    std::size_t created_after_first = 0;
    ImTextureID first_texture{};
    // The first frame may create textures; the second draws the same view and must find all of
    // them ready.
    for (int frame = 0; frame < 2; ++frame) {
        imgui.frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1040, 660});
            // NoBackground matters: ImGui would otherwise paint the window's own fill first, and
            // the first draw command would not be the faceplate's.
            ImGui::Begin("caldris", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            Scene scene({}, kPanelSize, ImGui::GetWindowDrawList(), imgui.fonts(),
                        &imgui.textures());
            paint_faceplate(scene, art, setup.view());
            ImDrawList* draw = ImGui::GetWindowDrawList();
            // ImGui can leave commands without elements in the list, so the first one that really
            // draws something is taken.
            for (const ImDrawCmd& cmd : draw->CmdBuffer) {
                if (cmd.ElemCount > 0) {
                    first_texture = cmd.TextureId;
                    break;
                }
            }
            ImGui::End();
        });
        // Noted after frame 0 only, as the figure that the second frame must not exceed.
        if (frame == 0) created_after_first = imgui.textures().created.size();
    }
    ASSERT_TRUE(art.background());
    EXPECT_EQ(first_texture, *art.background());
    // Besides the background and the glow, each different text needs a texture, which brings the
    // first frame above 30.
    EXPECT_GT(created_after_first, 30u);
    EXPECT_EQ(imgui.textures().created.size(), created_after_first);
    EXPECT_TRUE(imgui.textures().released.empty());
}

} // namespace
} // namespace quillory::ui::caldris_canvas
