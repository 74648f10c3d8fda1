// The engine scenes: the primitives' triangle counts, the stable depth
// order, the reading rules at the edges and the Ubiquitin mesh that passes
// the 16-bit index range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "src/ui/sarnet/engine/engine_scene.hpp"
#include "src/ui/sarnet/engine/tests/painted_frame.hpp"
#include "src/ui/sarnet/engine/tests/recording_painter.hpp"

namespace quillory::ui::sarnet::engine_scene {
namespace {

using Kind = testing::RecordingPainter::Kind;

// Each case builds one primitive into a fresh scene and pins its triangle count. The later tests
// write their totals as sums of these numbers, so a change of tessellation shows up here first and
// then in those sums.
TEST(EngineScene, EachPrimitiveAddsItsTriangles) {
    const struct {
        const char* name;
        void (*add)(Scene&);
        std::size_t triangles;
    } cases[] = {
        {"rod",
         [](Scene& s) {
             s.rod({0, 0, 0}, {1, 2, 3}, kCopper, 0.1f);
         },
         32},
        {"vertical rod",
         [](Scene& s) {
             // The axis runs along z, the case where a sideways direction found by crossing the
             // axis with z would come out as zero.
             s.rod({0, 0, 0}, {0, 0, 1}, kCopper, 0.1f);
         },
         32},
        {"degenerate rod",
         [](Scene& s) {
             // Both ends coincide, so the axis has length zero and normalising it would divide by
             // zero. The rod must still add its 32 triangles, and the finite check below catches a
             // bad corner.
             s.rod({1, 1, 1}, {1, 1, 1}, kCopper, 0.1f);
         },
         32},
        {"ball",
         [](Scene& s) {
             s.ball({0, 0, 0}, kCream, 0.5f);
         },
         144},
        {"ring",
         [](Scene& s) {
             s.ring({0, 0, 0}, kTeal, 1.0f, 0.5f, 0.1f);
         },
         480},
        {"block",
         [](Scene& s) {
             s.block({0, 0, 0}, {1, 1, 1}, kGold);
         },
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        c.add(s);
        EXPECT_EQ(s.triangles.size(), c.triangles);
        for (const Triangle& t : s.triangles) {
            for (const Vec3& p : t.p)
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        }
    }
    // A block has no bottom face: no triangle lies wholly at its bottom.
    Scene s;
    // A centre at z = 1 and a height of 2 put the bottom at exactly 0.0f, so the comparison with
    // zero below needs no tolerance.
    s.block({0, 0, 1}, {2, 2, 2}, kGold);
    for (const Triangle& t : s.triangles) {
        EXPECT_FALSE(t.p[0].z == 0.0f && t.p[1].z == 0.0f && t.p[2].z == 0.0f);
    }
}

TEST(EngineScene, EqualDepthsKeepTheirBuildOrder) {
    Scene s;
    const auto flat = [](float z, Rgb c) {
        return Triangle{{Vec3{0, 0, z}, Vec3{1, 0, z}, Vec3{0, 1, z}}, c};
    };
    // Depths 0.48 y + 0.88 z per corner: 1 and 2 equal to 4, 0 and 3 deeper or shallower.
    s.triangles = {flat(1.0f, kGold), flat(0.5f, kTeal), flat(0.5f, kCream), flat(-1.0f, kCopper),
                   flat(0.5f, kLavender)};
    // The mean depth is 0.16 + 0.88 z: -0.72 for index 3, 0.60 for 1, 2 and 4, and 1.04 for 0.
    // Smaller depths come first, and the equal ones stay as 1, 2, 4, which an unstable sort would
    // not guarantee.
    EXPECT_EQ(drawing_order(s), (std::vector<std::uint32_t>{3, 1, 2, 4, 0}));
    // A triangle of not-a-number corners sorts to an end without breaking the order.
    s.triangles.push_back(flat(std::numeric_limits<float>::quiet_NaN(), kGold));
    // A bare less-than makes not-a-number look equal to everything, which breaks the ordering the
    // standard sorts require. Six entries with six distinct values show that no triangle was lost
    // or repeated; the end at which the odd one lands is left open.
    const auto order = drawing_order(s);
    EXPECT_EQ(order.size(), 6u);
    EXPECT_EQ(std::set<std::uint32_t>(order.begin(), order.end()).size(), 6u);
}

TEST(EngineScene, AnEmptyScopeLeavesTheKickHeadFlatAndTheBeaterLow) {
    dsp::View view;
    const Scene s = scene(dsp::Engine::KickFoundry, view);
    // Hoop, then the head's 768 triangles.
    for (std::size_t i = 480; i < 480 + 768; ++i) {
        EXPECT_EQ(s.triangles[i].colour, kCream);
        for (const Vec3& p : s.triangles[i].p) EXPECT_FLOAT_EQ(p.z, 0.15f);
    }
    // After 12 lugs and the beater's rod comes the beater ball, radius 0.18.
    const std::size_t ball = 480 + 768 + 12 * 144 + 32;
    float low = 1e9f, high = -1e9f;
    for (std::size_t i = ball; i < ball + 144; ++i) {
        for (const Vec3& p : s.triangles[i].p) {
            low = std::min(low, p.z);
            high = std::max(high, p.z);
        }
    }
    // A middle of 0.35 and a radius of 0.18 make the ball span 0.17 to 0.53.
    EXPECT_NEAR((low + high) / 2.0f, 0.35f, 1e-5f);
    EXPECT_NEAR(high - low, 0.36f, 1e-5f);

    // A loud scope raises the head's centre to 0.85.
    view.scope.assign(256, 1.0f);
    const Scene loud = scene(dsp::Engine::KickFoundry, view);
    // Index 480 is the first triangle after the hoop, and its first corner is the head's centre.
    // It rests at 0.15, so the full scope lifts it by 0.70.
    EXPECT_FLOAT_EQ(loud.triangles[480].p[0].z, 0.85f);
}

TEST(EngineScene, TriangleCountsPerEngineForAnEmptyView) {
    const dsp::View empty;
    const struct {
        int engine;
        std::size_t triangles;
    } cases[] = {
        {0, 0},
        {1, 480 + 768 + 12 * 144 + 32 + 144 + 12 * 10},
        {2, 6 * (480 + 144 + 32)},
        {3, 5 * (10 + 32 + 480) + 96 * 10 + 32},
        {4, 4 * 10},
        {5, 0},
        {6, 48 * 480 + 2 * 32},
        {7, 32 * (32 + 144 + 32)},
        {8, 24 * (32 + 144 + 32)},
        {9, 24 * 20},
        {10, 88 * (10 + 32)},
        {11, 32 * (10 + 144)},
        {12, 0},
        {13, 3 * 10 + 10 + 2 * 32},
        {14, 0},
        {15, 0},
        {16, 0},
        {17, 32 * 24 * 10 + 4 * 32 + 32},
        {18, 76 * 144 + 75 * 32},
        {19, 0},
        {-1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        EXPECT_EQ(scene(c.engine, empty).triangles.size(), c.triangles);
    }
}

TEST(EngineScene, UbiquitinShowsSwatchesOnlyFromThreeValues) {
    const PanelRect rect{{0, 0}, {500, 300}};
    dsp::View view;
    view.secondary = {10, 20};
    EXPECT_TRUE(ubiquitin_swatches(view, rect).empty());
    testing::RecordingPainter painter;
    draw(painter, rect, dsp::Engine::Ubiquitin, view);
    EXPECT_EQ(painter.count(Kind::FillRect), 32u) << "the background bands only";

    // Seven values make two whole triples and a spare 99, which is dropped. In the first triple
    // 300 clamps to 255, while -4 and not-a-number both become 0.
    view.secondary = {300, -4, std::numeric_limits<double>::quiet_NaN(), 1, 2, 3, 99};
    const auto swatches = ubiquitin_swatches(view, rect);
    ASSERT_EQ(swatches.size(), 2u);
    EXPECT_EQ(swatches[0].colour, IM_COL32(255, 0, 0, 255));
    EXPECT_EQ(swatches[1].colour, IM_COL32(1, 2, 3, 255));
    // The swatches share 0.41 of the width from 0.54 on. With two of them the second starts at
    // 0.54 + 0.205 = 0.745 of 500, which is 372.5.
    EXPECT_FLOAT_EQ(swatches[1].rect.min.x, 500.0f * (0.54f + 0.41f * 0.5f));
    // The share is 102.5, and the extra 0.5 makes neighbours overlap so that no seam shows between
    // them.
    EXPECT_FLOAT_EQ(swatches[0].rect.max.x - swatches[0].rect.min.x, 0.41f * 500.0f / 2.0f + 0.5f);
    EXPECT_FLOAT_EQ(swatches[0].rect.min.y, 225.0f);
    EXPECT_FLOAT_EQ(swatches[0].rect.max.y, 249.0f);
}

TEST(EngineScene, DrawPaintsBandsThenOneMeshInsideTheClip) {
    const PanelRect rect{{100, 50}, {596, 350}};
    testing::RecordingPainter painter;
    draw(painter, rect, dsp::Engine::MaterialPiano, dsp::View{});
    // The opening clip, 32 bands, the mesh and the closing clip make 35 operations, which fixes
    // the indices used below. The check is fatal because those indices could otherwise run past
    // the end.
    ASSERT_GE(painter.ops.size(), 35u);
    EXPECT_EQ(painter.ops.front().kind, Kind::PushClip);
    EXPECT_EQ(painter.ops.front().rect, rect);
    EXPECT_EQ(painter.ops.back().kind, Kind::PopClip);
    EXPECT_EQ(painter.ops[1].colour, IM_COL32(65, 54, 72, 255));
    EXPECT_EQ(painter.ops[32].colour, IM_COL32(39, 32, 48, 255));
    EXPECT_FLOAT_EQ(painter.ops[32].rect.max.y, 350.0f);
    ASSERT_EQ(painter.count(Kind::Mesh), 1u);
    // Each of the 88 keys adds a block and a rod, 10 + 32 = 42 triangles, and triangles share no
    // vertices: 11,088 in all.
    EXPECT_EQ(painter.ops[33].vertices, 88u * 42u * 3u);
    // The origin of scene space lands at the centre of the rectangle.
    Scene one;
    // The second corner tests x and the third tests z. With z = 1.3 / 0.48 the product 0.48 z is
    // 1.3, half of 2.6, so the shift is H / 2. It is expected to be 130, so H is 260 here, not the
    // rectangle's full 300.
    one.triangles.push_back({{Vec3{0, 0, 0}, Vec3{0.96f, 0, 0}, Vec3{0, 0, 1.3f / 0.48f}}, kGold});
    const auto mesh = project(one, rect);
    EXPECT_FLOAT_EQ(mesh[0].position.x, 348.0f);
    EXPECT_FLOAT_EQ(mesh[0].position.y, 200.0f);
    EXPECT_NEAR(mesh[1].position.x, 348.0f + 47.6f, 1e-3f);
    // Height z moves a point down the screen: y - 0.48 z H / 2.6.
    EXPECT_NEAR(mesh[2].position.y, 200.0f + 130.0f, 1e-3f);
    // A triangle facing the light is shaded to 0.48 + 0.52 |n . L|.
    const auto r = static_cast<int>(mesh[0].colour >> IM_COL32_R_SHIFT & 0xFF);
    EXPECT_LE(r, 239);
    // With |n . L| between 0 and 1 the factor lies between 0.48 and 1, so a red of 239 ends up
    // from 114 to 239, whichever way the normal points.
    EXPECT_GE(r, static_cast<int>(239 * 0.48f));
}

TEST(EngineScene, RampsClampAndTruncate) {
    EXPECT_EQ(ramp(kTeal, kGold, 0.0), kTeal);
    EXPECT_EQ(ramp(kTeal, kGold, 1.0), kGold);
    EXPECT_EQ(ramp(kTeal, kGold, 7.0), kGold);
    EXPECT_EQ(ramp(kTeal, kGold, -3.0), kTeal);
    EXPECT_EQ(ramp(kTeal, kGold, std::numeric_limits<double>::quiet_NaN()), kTeal);
    // Half of 255 is 127.5, and the fraction is cut off, not rounded.
    EXPECT_EQ(ramp({0, 0, 0}, {255, 255, 255}, 0.5), (Rgb{127, 127, 127}));
}

// The Ubiquitin view with its 256-sample scope: about 21,500 triangles.
dsp::View ubiquitin_view() {
    dsp::View view;
    // The layout is six leading entries, 76 triples, 76 more triples and one last entry: 6 + 228 +
    // 228 + 1 = 463. Entries not set below stay 0.
    view.primary.resize(463);
    for (std::size_t i = 0; i < 76; ++i) {
        view.primary[6 + 3 * i] = std::cos(0.3 * static_cast<double>(i)) * 10.0;
        view.primary[7 + 3 * i] = std::sin(0.3 * static_cast<double>(i)) * 10.0;
        view.primary[8 + 3 * i] = 0.2 * static_cast<double>(i);
        view.primary[234 + 3 * i] = 0.01 * static_cast<double>(i % 7);
    }
    view.primary[462] = 4.0;
    for (int i = 0; i < 256; ++i)
        view.scope.push_back(0.8f * std::sin(0.1f * static_cast<float>(i)));
    view.secondary = {200, 100, 50, 10, 20, 30};
    return view;
}

// Every draw command's indices, offset by its vertex offset, stay inside
// the vertex buffer, and every mesh vertex is drawn exactly once.
void expect_indices_in_range(ImDrawData* data, std::size_t mesh_vertices) {
    ASSERT_NE(data, nullptr);
    std::size_t drawn = 0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        std::set<std::size_t> seen;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                // An index is 16 bits wide, so vertices past 65,535 can be reached only through
                // the command's vertex offset.
                const std::size_t vertex =
                    cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + e)];
                ASSERT_LT(vertex, static_cast<std::size_t>(list->VtxBuffer.Size));
                seen.insert(vertex);
            }
        }
        drawn += seen.size();
    }
    EXPECT_GE(drawn, mesh_vertices);
}

// The scene drawn into a window's draw list after the rest of a panel.
void paint_after_the_panel(ui::testing::HeadlessImGui& imgui, const dsp::View& view) {
    testing::painted_frame(imgui, {1200, 800}, [&](Painter& painter) {
        // The mesh's 64,512 vertices would fit the index range on their own. These rectangles fill
        // the list first, so the mesh has to cross the limit part of the way through.
        for (int i = 0; i < 1000; ++i) {
            painter.fill_rect({{0, 0}, {4, 4}}, IM_COL32(1, 2, 3, 255), 0.0f);
        }
        draw(painter, {{20, 20}, {1100, 700}}, dsp::Engine::Ubiquitin, view);
    });
}

TEST(EngineScene, TheUbiquitinSceneWith256SamplesStaysInTheIndexRange) {
    const dsp::View view = ubiquitin_view();
    const Scene s = scene(dsp::Engine::Ubiquitin, view);
    // 10,944 + 2,400 + 8,160 = 21,504 triangles. The 256 samples are joined by 255 rods, one fewer
    // than the samples.
    EXPECT_EQ(s.triangles.size(), 76u * 144 + 75 * 32 + 255 * 32);
    const std::size_t vertices = s.triangles.size() * 3;
    EXPECT_EQ(vertices, 64512u);

    ui::testing::HeadlessImGui imgui({1200, 800}, false);
    paint_after_the_panel(imgui, view);
    ImDrawData* data = imgui.draw_data();
    ASSERT_NE(data, nullptr);
    EXPECT_GT(data->TotalVtxCount, 65535);
    EXPECT_GE(data->TotalVtxCount, static_cast<int>(vertices));
    expect_indices_in_range(data, vertices);
    // The mesh took more than one command.
    int commands = 0;
    // A command holds a single vertex offset, so passing the index range takes at least a second
    // command.
    for (int l = 0; l < data->CmdListsCount; ++l) commands += data->CmdLists[l]->CmdBuffer.Size;
    EXPECT_GE(commands, 2);
}

TEST(EngineScene, WithoutVertexOffsetsTheMeshStopsAtTheIndexRange) {
    const dsp::View view = ubiquitin_view();
    ui::testing::HeadlessImGui imgui({1200, 800}, false);
    ImGui::SetCurrentContext(imgui.context());
    // The flag tells ImGui that the renderer honours vertex offsets. It is cleared before the
    // frame is painted, and the context is made current first because GetIO reads the current one.
    ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    paint_after_the_panel(imgui, view);
    ImDrawData* data = imgui.draw_data();
    ASSERT_NE(data, nullptr);
    for (int l = 0; l < data->CmdListsCount; ++l) {
        // Indices 0 to 65,535 address 65,536 vertices, so that size is still allowed.
        EXPECT_LE(data->CmdLists[l]->VtxBuffer.Size, 65536);
    }
    expect_indices_in_range(data, 0);
}

} // namespace
} // namespace quillory::ui::sarnet::engine_scene
