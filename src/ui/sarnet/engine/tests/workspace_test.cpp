// The engine workspace: the column's layout with and without the keyboard,
// the dispatch to the scene, the plots and the Memory Material picture, the
// status lines and the picture's geometry.
#include <gtest/gtest.h>

#include <limits>

#include "src/ui/sarnet/engine/tests/recording_painter.hpp"
#include "src/ui/sarnet/engine/workspace.hpp"

namespace quillory::ui::sarnet::workspace {
namespace {

using testing::RecordingPainter;
using Kind = RecordingPainter::Kind;

// The two pairs are corners, not a corner and a size: the area is 534 wide and 597 high.
constexpr PanelRect kArea{{466, 126}, {1000, 723}};

// One workspace column with the state it keeps between frames. Calling draw() again acts as the
// next frame, with the same cached view and display link.
struct Column {
    std::shared_ptr<zephyl::Controls> controls;
    zephyl::DisplayState display;
    dsp::View view;
    int view_engine = -1;
    dsp::Snapshot frame;
    RecordingPainter painter;

    explicit Column(int engine) : controls(zephyl::Controls::with_engine(engine)) {}
    Result draw() {
        // Drops what the previous frame recorded, so counts and text searches see the latest draw
        // alone.
        painter.clear();
        return draw_visual(painter, kArea, {view, view_engine}, *controls, display, frame);
    }
};

TEST(EngineWorkspace, ReservesRoomForTheKeyboardOnlyWhereItIsShown) {
    // Engines 2 and 12 appear twice: a patchboard that plays the same engine takes their keyboard
    // away.
    const struct {
        int engine;
        bool patchboard;
        bool keyboard;
    } cases[] = {{0, false, false}, {1, false, false}, {2, false, true},  {2, true, false},
                 {3, false, false}, {5, false, true},  {8, false, false}, {9, false, true},
                 {12, false, true}, {12, true, false}, {17, false, true}, {18, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        Column column(c.engine);
        if (c.patchboard) {
            dsp::graph::GraphPatch graph;
            graph.slots = {dsp::graph::Slot::make(0, static_cast<std::uint64_t>(c.engine))};
            // An empty optional means that the graph was accepted; otherwise the case would run
            // without its patchboard.
            ASSERT_EQ(column.controls->board.replace(graph), std::nullopt);
        }
        const Result r = column.draw();
        EXPECT_EQ(r.engine, c.engine);
        EXPECT_EQ(r.keyboard, c.keyboard);
        const float reserve = c.keyboard ? 117.0f : 59.0f;
        // The expression reduces to the area's bottom minus the visual's bottom. With the area
        // ending at 723, the visual ends at 606 above a keyboard and at 664 without one.
        EXPECT_FLOAT_EQ(kArea.max.y - r.layout.visual.min.y -
                            (r.layout.visual.max.y - r.layout.visual.min.y),
                        reserve);
        EXPECT_FLOAT_EQ(r.layout.inner.min.x, kArea.min.x + 12.0f);
        EXPECT_FLOAT_EQ(r.layout.inner.max.y, r.layout.visual.max.y - 12.0f);
        // The heading is the engine's name at 16 points.
        const auto* heading = column.painter.first_text(dsp::Engine::from_index(c.engine)->name());
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->size, 16.0f);
        EXPECT_EQ(heading->colour, IM_COL32(231, 216, 247, 255));
    }
    // A patchboard playing another engine does not count.
    Column other(2);
    dsp::graph::GraphPatch graph;
    // Slot engine 5 against the column's engine 2, so the keyboard has to stay.
    graph.slots = {dsp::graph::Slot::make(0, 5)};
    ASSERT_EQ(other.controls->board.replace(graph), std::nullopt);
    EXPECT_TRUE(other.draw().keyboard);
    // A tiny area still gets a visual of 1 point.
    const Layout tiny = layout({{0, 0}, {100, 40}}, 16.0f, true);
    // The area is 40 high, less than even the smaller reserve of 59, so the height is held at 1
    // instead of turning negative.
    EXPECT_FLOAT_EQ(tiny.visual.max.y - tiny.visual.min.y, 1.0f);
}

TEST(EngineWorkspace, TheFrameAndTheDispatch) {
    // Engines 1 and 18 are recognised by their one mesh, the others by a text and by having no
    // mesh.
    const struct {
        int engine;
        bool mesh;
        const char* text; // a text only that visual draws
    } cases[] = {{0, false, kMaterialTitle},          {1, true, nullptr},
                 {12, false, "STEREO WAVEFORM"},      {14, false, "COMPLEX STATES"},
                 {16, false, "ENCODE / RECONSTRUCT"}, {18, true, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        Column column(c.engine);
        const Result r = column.draw();
        EXPECT_EQ(column.painter.count(Kind::Mesh), c.mesh ? 1u : 0u);
        if (c.text != nullptr) {
            EXPECT_TRUE(column.painter.has_text(c.text));
        }
        // The visual's fill and outline, inside its clip.
        const auto& ops = column.painter.ops;
        // The checks below go by position: the first clip, then directly the fill, then the
        // outline. An operation drawn between them would shift the checks onto the wrong entries.
        auto clip = std::find_if(ops.begin(), ops.end(),
                                 [](const auto& o) { return o.kind == Kind::PushClip; });
        ASSERT_NE(clip, ops.end());
        EXPECT_EQ(clip->rect, r.layout.visual);
        EXPECT_EQ((clip + 1)->colour, IM_COL32(24, 19, 32, 255));
        EXPECT_EQ((clip + 1)->radius, 7.0f);
        EXPECT_EQ((clip + 2)->kind, Kind::StrokeRect);
        EXPECT_EQ((clip + 2)->colour, IM_COL32(91, 73, 110, 255));
        // The outline starts one point inside the fill.
        EXPECT_FLOAT_EQ((clip + 2)->rect.min.x, r.layout.visual.min.x + 1.0f);
    }
    // The samples line under a scene.
    Column kick(1);
    kick.draw();
    dsp::View live;
    // The 2.0 lies outside the -1 to 1 range on purpose, to show that samples are clamped.
    live.scope = {0.0f, 2.0f, -0.5f};
    auto bus = std::make_shared<zephyl::Bus>(64);
    bus->view.try_with([&](auto& slot) { slot = {1, live}; });
    kick.display.link(bus);
    const Result r = kick.draw();
    // Searched from the end, because the samples line is drawn after the scene and any polylines
    // of its own.
    const auto& last = *std::find_if(kick.painter.ops.rbegin(), kick.painter.ops.rend(),
                                     [](const auto& o) { return o.kind == Kind::Polyline; });
    ASSERT_EQ(last.points.size(), 3u);
    EXPECT_EQ(last.colour, IM_COL32(143, 204, 197, 255));
    // Three samples span the inner width from edge to edge, so the middle one sits halfway.
    EXPECT_FLOAT_EQ(last.points[1].x, (r.layout.inner.min.x + r.layout.inner.max.x) / 2.0f);
    // The line's centre is 11 above the inner bottom and full scale is 9. Sample 2.0 is held at 1
    // and rises 9; sample -0.5 drops 4.5.
    EXPECT_FLOAT_EQ(last.points[1].y, r.layout.inner.max.y - 11.0f - 9.0f);
    EXPECT_FLOAT_EQ(last.points[2].y, r.layout.inner.max.y - 11.0f + 4.5f);
}

TEST(EngineWorkspace, StatusLines) {
    Column material(0);
    // Seven equal values, so the single percentage shown can only be 50.
    material.frame.hardening = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    material.frame.energy = 0.125;
    material.draw();
    EXPECT_TRUE(material.painter.has_text("Retained hardening 50%"));
    EXPECT_TRUE(material.painter.has_text("Model energy 0.125"));
    EXPECT_FALSE(material.painter.has_text(kSafetyStopText));
    // Only the fault flag changes between the two draws, so the stop text must come from it.
    material.frame.fault = true;
    material.draw();
    ASSERT_TRUE(material.painter.has_text(kSafetyStopText));
    EXPECT_EQ(material.painter.first_text(kSafetyStopText)->colour, IM_COL32(255, 128, 128, 255));

    Column kick(1);
    auto bus = std::make_shared<zephyl::Bus>(64);
    kick.display.link(bus);
    dsp::View live;
    live.text = "Pattern 3 of 8";
    bus->view.try_with([&](auto& slot) { slot = {1, live}; });
    kick.draw();
    EXPECT_TRUE(kick.painter.has_text("Pattern 3 of 8"));
    EXPECT_TRUE(kick.painter.tooltips.empty());
    live.stopped = true;
    // The slot holds its own copy of the view, so every change to live has to be published again.
    bus->view.try_with([&](auto& slot) { slot = {1, live}; });
    kick.draw();
    EXPECT_TRUE(kick.painter.has_text("Model stopped. Reset to resume."));
    // The stop message replaces the engine's text, which is still present in the published view.
    EXPECT_FALSE(kick.painter.has_text("Pattern 3 of 8"));

    // A text too long for the line is cut short; hovering shows it whole.
    live.stopped = false;
    // At 0.6 of the 14-point size a letter takes 8.4 points, so 200 of them need 1680, far more
    // than the 534 of the area.
    live.text = std::string(200, 'x');
    bus->view.try_with([&](auto& slot) { slot = {1, live}; });
    kick.painter.hover = true;
    kick.draw();
    const auto texts = kick.painter.texts();
    const auto cut = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.starts_with("xxx") && t.ends_with("…");
    });
    ASSERT_NE(cut, texts.end());
    // size() counts bytes and the ellipsis takes three in UTF-8, hence the allowance of three more
    // letters. The bound is 559.2, which lets through at most 66 bytes.
    EXPECT_LE(0.6f * 14.0f * static_cast<float>(cut->size()), 534.0f + 0.6f * 14.0f * 3);
    ASSERT_EQ(kick.painter.tooltips.size(), 1u);
    // The tooltip carries the uncut text.
    EXPECT_EQ(kick.painter.tooltips[0], live.text);
}

TEST(EngineWorkspace, MaterialGeometry) {
    // Larger positions lie higher, at smaller y. The three values fit 108 - 52 x with x held
    // within 1.15 either way: 0.5 gives 82, and the limits lie 59.8 above and below 108.
    EXPECT_DOUBLE_EQ(material_y(5.0), 48.2);
    EXPECT_DOUBLE_EQ(material_y(-3.0), 167.8);
    EXPECT_DOUBLE_EQ(material_y(0.5), 82.0);

    // An inner area of 988 by 234 gives scale 1, so the expected numbers below are plain distances
    // from the corner (100, 200).
    const PanelRect inner{{100, 200}, {100 + 988, 200 + 234}};
    dsp::Snapshot frame;
    // Six positions for the six moving masses; the two ends of the chain are fixed, which makes
    // eight points and seven links.
    frame.position = {5.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    frame.offset = {-5.0, 0, 0, 0, 0, 0, 5.0};
    frame.coupling = -2.0;
    const MaterialPicture rest = material_picture(frame, inner);
    EXPECT_FLOAT_EQ(rest.s, 1.0f);
    // The fixed end lies on the zero line, 200 + 108.
    EXPECT_FLOAT_EQ(rest.live[0].y, 308.0f);
    // The chain starts 44 in from the left, and its seven links share a width of 900.
    EXPECT_FLOAT_EQ(rest.live[1].x, 100.0f + 44.0f + 900.0f / 7.0f);
    EXPECT_NEAR(rest.live[1].y, 248.2f, 1e-3f);
    // The rest chain pulled far down holds at the lowest line.
    EXPECT_NEAR(rest.rest[1].y, 367.8f, 1e-3f);
    // Each link has twelve dashes, starting a twelfth apart. The last one ends at 11/12 + 0.035 of
    // the way, about 0.952, so at 364.91 on the drop from 308 to 367.8.
    EXPECT_NEAR(rest.links[0].dashes[11][1].y, 308.0f + (367.8f - 308.0f) * (11.0f / 12 + 0.035f),
                1e-3f);

    frame.offset = {};
    frame.hardening = {-1.0, 0, 0, 0, 0, 0, 1.0};
    const MaterialPicture m = material_picture(frame, inner);

    // Hardening -1: no spring, dashes and an empty gauge; hardening 1 a full one.
    EXPECT_LE(m.links[0].width, 0.0f);
    EXPECT_EQ(m.links[0].colour, IM_COL32(82, 239, 255, 255));
    EXPECT_FLOAT_EQ(m.links[0].bar.max.x, m.links[0].bar.min.x);
    // The full gauge is 115 wide, the same as its track.
    EXPECT_FLOAT_EQ(m.links[6].bar.max.x - m.links[6].bar.min.x, 115.0f);
    EXPECT_FLOAT_EQ(m.links[6].width, 3.0f);
    EXPECT_FLOAT_EQ(m.links[0].track.min.x, 144.0f);
    EXPECT_FLOAT_EQ(m.links[0].track.min.y, 379.0f);
    EXPECT_EQ(m.links[0].radius, 2.0f);
    // Springs end exactly on their chain points and zigzag 4 s to the sides.
    EXPECT_EQ(m.links[2].spring[0], m.live[2]);
    EXPECT_EQ(m.links[2].spring[30], m.live[3]);
    // Masses 2 and 3 both sit at position 0, so the link is level and the sideways zigzag of 4 is
    // purely vertical.
    EXPECT_NEAR(m.links[2].spring[1].y - m.live[2].y, 4.0f, 1e-3f);

    RecordingPainter p;
    // The inner area grown by 12 on every side, the same inset that the layout uses.
    const PanelRect visual{{88, 188}, {1100, 446}};
    draw_material(p, visual, inner, frame);
    // Six springs (link 1 has none) and the scope.
    EXPECT_EQ(p.count(Kind::Polyline), 7u);
    EXPECT_EQ(p.count(Kind::Line), 7u * 12u);
    EXPECT_EQ(p.fills(IM_COL32(23, 20, 27, 31)).size(), 7u);
    // Links with hardening 0 still have a spring but an empty gauge, and an empty bar is not drawn
    // at all.
    EXPECT_EQ(p.count(Kind::FillRect), 7u + 1u) << "a bar for link 7 only";
    // The six masses and the two fixed ends.
    EXPECT_EQ(p.count(Kind::Dot), 8u);
    // The labels 21 s under their masses, "motor" on mass 2.
    const auto* label = p.first_text("1");
    ASSERT_NE(label, nullptr);
    // Mass 1 has position 5, which is held at the top line, so its label hangs from 248.2.
    EXPECT_NEAR(label->points[0].y, 248.2f + 21.0f, 1e-3f);
    EXPECT_EQ(label->size, 9.0f);
    EXPECT_TRUE(p.has_text("motor"));
    for (const char* name : {"3", "4", "5", "6"}) EXPECT_TRUE(p.has_text(name));
    const auto* title = p.first_text(kMaterialTitle);
    ASSERT_NE(title, nullptr);
    EXPECT_FLOAT_EQ(title->points[0].y, 208.0f);
    // The middle of the inner area, (100 + 1088) / 2.
    EXPECT_FLOAT_EQ(title->points[0].x, 594.0f);
    EXPECT_EQ(title->size, 12.0f);
}

TEST(EngineWorkspace, NarrowVisualsKeepAMinimumScale) {
    dsp::Snapshot frame;
    const MaterialPicture m = material_picture(frame, {{0, 0}, {400, 200}});
    // A width of 400 against the 988 of scale 1 would give about 0.40, so the lower limit of 0.82
    // applies.
    EXPECT_FLOAT_EQ(m.s, 0.82f);
    EXPECT_FLOAT_EQ(m.links[3].track.max.x - m.links[3].track.min.x, 115.0f * 0.82f);
    // The corner radius does not shrink with the scale.
    EXPECT_FLOAT_EQ(m.links[0].radius, 2.0f);
    // The scope reads the ring from its oldest sample.
    frame.scope[5] = 0.25f;
    // The position 5 makes entry 5 the oldest sample, so it becomes the first point of the line.
    frame.scope_pos = 5;
    const MaterialPicture s = material_picture(frame, {{0, 0}, {988, 234}});
    // The scope's centre line is at 217, and 0.25 lifts the point by 6, which is 24 for a
    // full-scale sample.
    EXPECT_FLOAT_EQ(s.scope[0].y, 217.0f - 6.0f);
    EXPECT_FLOAT_EQ(s.scope[127].x, 962.0f);
}

} // namespace
} // namespace quillory::ui::sarnet::workspace
