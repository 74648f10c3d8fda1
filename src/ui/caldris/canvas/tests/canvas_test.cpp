// The dotted canvas: its colour conversion, its jitter and the dots each
// operation lays down.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "src/ui/caldris/canvas/canvas.hpp"
#include "src/ui/testing/headless.hpp"

namespace quillory::ui::caldris_canvas {
namespace {

using Kind = RecordingPainter::Kind;

// Dots are scattered by a hash, not by a random generator, so a seed always gives the same offset.
// The seeds include 0 and both ends of the upper half of the 32-bit range, where a signed or
// overflowing step would show.
TEST(Jitter, HashAndUnitValues) {
    EXPECT_EQ(jitter_hash(0), 0u);
    // Exact values pin the formula itself: a changed hash would still pass the range checks below,
    // yet shift the jittered dots on the faceplate.
    EXPECT_EQ(jitter_hash(1), 9015488u);
    EXPECT_EQ(jitter_hash(12345), 3079415u);
    for (std::uint32_t s : {0u, 1u, 77u, 0xFFFFFFFFu, 0x80000000u}) {
        // The hash keeps to 24 bits, and the unit value to 0..1 with both ends allowed, so code
        // that scales a jitter by it has a fixed bound.
        EXPECT_LE(jitter_hash(s), 0xFFFFFFu);
        EXPECT_GE(jitter_unit(s), 0.0);
        EXPECT_LE(jitter_unit(s), 1.0);
    }
}

// Channels go from 0..1 to 0..255 by clamping, then rounding to nearest. A NaN channel becomes 0
// and leaves the others as they are. Once alpha rounds to 0 the whole word is 0, so any invisible
// colour compares equal to plain transparent.
TEST(Rgba, ClampsRoundsAndKeepsStraightAlpha) {
    struct Case {
        Colour in;
        ImU32 out;
    };
    // The third row shows the straight alpha: 0.2 × 255 = 51 stays 51 at alpha 0.5, where
    // premultiplied colour would come out near 26. The last row has 0.001 × 255 = 0.255, which
    // rounds to 0 and clears the white as well.
    const Case cases[] = {
        {{1, 0.5, 0, 0}, IM_COL32(0, 0, 0, 0)},        // any colour at alpha 0: transparent
        {{2, -1, 0.5, 1}, IM_COL32(255, 0, 128, 255)}, // clamped, 127.5 rounds up
        {{0.2, 0.4, 0.6, 0.5}, IM_COL32(51, 102, 153, 128)},
        {{NAN, 1, 1, 1}, IM_COL32(0, 255, 255, 255)},
        {{1, 1, 1, 0.001}, IM_COL32(0, 0, 0, 0)}, // rounds to alpha 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rgba(c.in), c.out) << c.in.r << " " << c.in.g << " " << c.in.b << " " << c.in.a;
    }
}

// A recorder and an art set without textures, for tests that count marks. Calls pile up in the
// recorder, so a test that needs exact counts takes a new one for each drawing.
struct Drawn {
    RecordingPainter painter;
    Art art{{}, {}};
};

// Counts follow from length: an arc or line is cut into steps and gets one dot more than it has
// steps. Degenerate input splits in two: a zero radius, an empty or backward sweep and a NaN end
// draw nothing, while a line whose ends coincide still gets 3 dots.
TEST(CanvasDots, EachOperationLaysTheExpectedMarks) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> draw;
        std::size_t dots;
        std::size_t rects;
    };
    const Colour ink{0.8, 0.94, 1.0, 1.0};
    const Case cases[] = {
        {"arc of radius 0", [&](Canvas& c) { c.arc(ink, 10, 10, 0, 0, 90, 1); }, 0, 0},
        {"arc with start = end", [&](Canvas& c) { c.arc(ink, 10, 10, 30, 0, 0, 1); }, 0, 0},
        {"arc backwards", [&](Canvas& c) { c.arc(ink, 10, 10, 30, 90, 0, 1); }, 0, 0},
        // 30 units over 10 degrees: n = 2 → 2 steps, 3 dots.
        {"short arc", [&](Canvas& c) { c.arc(ink, 0, 0, 30, 0, 10, 1); }, 3, 0},
        // n = 270° × π/180 × 30 / 2.1 = 67.3 → 67 steps.
        {"knob track", [&](Canvas& c) { c.arc(ink, 0, 0, 30, 135, 405, 1.2); }, 68, 0},
        {"line with equal ends", [&](Canvas& c) { c.line(ink, 5, 5, 5, 5, 1); }, 3, 0},
        {"10-unit line", [&](Canvas& c) { c.line(ink, 0, 0, 6, 8, 1); }, 6, 0},
        {"line with a NaN end", [&](Canvas& c) { c.line(ink, 0, 0, NAN, 8, 1); }, 0, 0},
        {"short curve", [&](Canvas& c) { c.curve(ink, 0, 0, 1, 1, 2, 0, 1); }, 4, 0},
        {"star 1.6", [&](Canvas& c) { c.star(ink, 3, 3, 1.6); }, 1, 0},
        {"star 2", [&](Canvas& c) { c.star(ink, 3, 3, 2.0); }, 1, 2},
        {"cluster without glow", [&](Canvas& c) { c.cluster(ink, 50, 50, 5.7); }, 31, 0},
    };
    for (const Case& tc : cases) {
        Drawn d;
        Canvas canvas(d.painter, d.art);
        tc.draw(canvas);
        EXPECT_EQ(d.painter.count(Kind::Dot), tc.dots) << tc.name;
        EXPECT_EQ(d.painter.count(Kind::Rect), tc.rects) << tc.name;
        // With no glow texture at hand no operation may ask for an image, the cluster included: it
        // falls back to its 31 dots alone.
        EXPECT_EQ(d.painter.count(Kind::Image), 0u) << tc.name;
    }
}

TEST(CanvasDots, StarBarsAreEightUnitsLongAtAFaintedAlpha) {
    Drawn d;
    Canvas canvas(d.painter, d.art);
    canvas.star({1, 1, 1, 1}, 10, 20, 2.0);
    // A fatal check, since calls 1 and 2 are read next. The order is fixed too: the dot first,
    // then the horizontal bar, then the vertical one.
    ASSERT_EQ(d.painter.calls.size(), 3u);
    const auto& h = d.painter.calls[1].rect;
    const auto& v = d.painter.calls[2].rect;
    EXPECT_FLOAT_EQ(h.max.x - h.min.x, 8.0f);
    EXPECT_FLOAT_EQ(h.max.y - h.min.y, 0.5f);
    EXPECT_FLOAT_EQ(v.max.y - v.min.y, 8.0f);
    EXPECT_FLOAT_EQ(v.max.x - v.min.x, 0.5f);
    EXPECT_EQ(d.painter.calls[1].colour, IM_COL32(255, 255, 255, 140)); // 0.55 × 255
}

// Two separate canvases given the same arc must produce identical dots. That holds only while the
// jitter depends on the drawing's own arguments and not on state carried over from earlier calls;
// otherwise a still picture would shimmer from frame to frame.
TEST(CanvasDots, ArcsAreRepeatableAndStayOnTheirRing) {
    Drawn first;
    Drawn second;
    // The origin is added to the position of each dot, so the arc's centre (20, 30) lands at (120,
    // 80), the point the ring check below measures from.
    Canvas a(first.painter, first.art, {100, 50});
    Canvas b(second.painter, second.art, {100, 50});
    const Colour ink{0.38, 0.9, 0.82, 1.0};
    a.arc(ink, 20, 30, 33, 0, 360, 0.65);
    b.arc(ink, 20, 30, 33, 0, 360, 0.65);
    ASSERT_EQ(first.painter.calls.size(), second.painter.calls.size());
    for (std::size_t i = 0; i < first.painter.calls.size(); ++i) {
        const auto& p = first.painter.calls[i];
        const auto& q = second.painter.calls[i];
        EXPECT_EQ(p.centre, q.centre);
        EXPECT_EQ(p.radius, q.radius);
        // On the ring (origin added) within half the jitter, 0.65 here.
        const double r = std::hypot(p.centre.x - 120.0, p.centre.y - 80.0);
        EXPECT_NEAR(r, 33.0, 0.33);
        // Dot radii vary between 0.7 and 1.25 times a nominal 0.33, that is from 0.231 to 0.4125.
        // The small slack absorbs float rounding.
        EXPECT_GE(p.radius, 0.7 * 0.33 - 1e-6);
        EXPECT_LE(p.radius, 1.25 * 0.33 + 1e-6);
    }
}

// An arc's dots step evenly from its start angle to its end angle, the
// first on the start and the last on the end, also on arcs of a thousand
// dots and more.
TEST(CanvasDots, ArcDotsStepEvenlyFromStartToEnd) {
    struct Case {
        double radius, start, end;
    };
    // The sweeps include a negative start, a full circle and 690 degrees, almost two turns. The
    // last must run on past 360 instead of being wrapped or cut short.
    const Case cases[] = {
        {7, -55, 235}, {30, 135, 405}, {33, 0, 360}, {400, 0, 360}, {900, -90, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.radius << " " << c.start << " " << c.end);
        Drawn d;
        Canvas canvas(d.painter, d.art);
        canvas.arc({1, 1, 1, 1}, 500, 400, c.radius, c.start, c.end, 1.0);
        const auto& calls = d.painter.calls;
        ASSERT_GE(calls.size(), 3u);
        // The step count comes from the dots actually drawn, so this checks even spacing whatever
        // the density. With 68 dots over 135 to 405 degrees there are 67 steps of about 4.03
        // degrees, and dot 67 is expected at exactly 405.
        const double steps = static_cast<double>(calls.size() - 1);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const double expected = (c.start + (c.end - c.start) * static_cast<double>(i) / steps) *
                                    3.14159265358979323846 / 180.0;
            // Only the direction from the centre is compared. Cross and dot product both scale
            // with the distance, so radial jitter cancels out in atan2, and the result is a signed
            // difference that doesn't jump where an angle passes 360 degrees.
            const double dx = calls[i].centre.x - 500.0;
            const double dy = calls[i].centre.y - 400.0;
            // The angle between the dot's direction and the expected one
            // (float positions: a few parts in ten million of the radius).
            const double off = std::atan2(dx * std::sin(expected) - dy * std::cos(expected),
                                          dx * std::cos(expected) + dy * std::sin(expected));
            // The tolerance shrinks as the radius grows, which makes it a constant length along
            // the ring: 2e-6 × 900 = 0.0018 units, be it on radius 7 or 900.
            EXPECT_NEAR(off, 0.0, 2e-6 * 900.0 / c.radius) << "dot " << i;
        }
    }
}

// The line is horizontal so that y shows the scatter across it and x the scatter along it. Both
// may reach 0.375, a quarter of the width 1.5, so a dot may lie slightly beyond either end.
TEST(CanvasDots, LineDotsFollowTheSegment) {
    Drawn d;
    Canvas canvas(d.painter, d.art);
    canvas.line({1, 1, 1, 1}, 10, 10, 110, 10, 1.5);
    ASSERT_GT(d.painter.calls.size(), 40u);
    for (const auto& c : d.painter.calls) {
        EXPECT_NEAR(c.centre.y, 10.0, 0.375 + 1e-5);
        EXPECT_GE(c.centre.x, 10.0 - 0.375 - 1e-5);
        EXPECT_LE(c.centre.x, 110.0 + 0.375 + 1e-5);
    }
    // The first and last dots sit on the two ends, within the jitter. A line that stopped a step
    // short would pass the bounds above but fail here.
    EXPECT_NEAR(d.painter.calls.front().centre.x, 10.0, 0.38);
    EXPECT_NEAR(d.painter.calls.back().centre.x, 110.0, 0.38);
}

// The glow is an addition, not a replacement: the cluster keeps the same 31 dots it has without a
// texture. The sprite is recorded first, so the dots are painted over it.
TEST(CanvasDots, ClusterWithGlowAddsTheFaintSprite) {
    testing::FakeTextureStore store;
    RecordingPainter painter;
    Art art;
    art.prepare(&store);
    ASSERT_TRUE(art.glow());
    Canvas canvas(painter, art);
    canvas.cluster({0.97, 0.73, 0.43, 1.0}, 421, 264, 10);
    ASSERT_EQ(painter.count(Kind::Image), 1u);
    ASSERT_EQ(painter.count(Kind::Dot), 31u);
    const auto& sprite = painter.calls.front();
    EXPECT_EQ(sprite.kind, Kind::Image);
    EXPECT_EQ(sprite.texture, *art.glow());
    EXPECT_FLOAT_EQ(sprite.rect.max.x - sprite.rect.min.x, 42.0f);
    // 0.036 × 255 = 9.18, which rounds to 9.
    EXPECT_EQ(sprite.colour >> IM_COL32_A_SHIFT, 9u); // alpha 0.036
    // The centre dot comes last, in bright ink.
    EXPECT_EQ(painter.calls.back().centre, (PanelPoint{421, 264}));
    // The centre dot ignores the cluster's own colour, here an orange, and takes the fixed bright
    // ink.
    EXPECT_EQ(painter.calls.back().colour, rgba(0.8, 0.94, 1.0, 1.0));
}

TEST(Glow, SoftRoundWhiteSprite) {
    const framework::platform::Image glow = glow_image();
    ASSERT_EQ(glow.width, 96u);
    ASSERT_EQ(glow.height, 96u);
    const auto alpha = [&](std::uint32_t x, std::uint32_t y) {
        return glow.rgba[(y * 96 + x) * 4 + 3];
    };
    // The side is even, so the middle falls between pixels 47 and 48 and both must be fully
    // opaque.
    EXPECT_EQ(alpha(47, 47), 255);
    EXPECT_EQ(alpha(48, 48), 255);
    for (std::uint32_t i = 0; i < 96; ++i) {
        // The outermost pixels are fully transparent on all four sides; otherwise the sprite's
        // square outline would show when it is stretched.
        EXPECT_EQ(alpha(i, 0), 0);
        EXPECT_EQ(alpha(0, i), 0);
        EXPECT_EQ(alpha(i, 95), 0);
        EXPECT_EQ(alpha(95, i), 0);
    }
    // Falling off from the centre outwards, and white throughout.
    for (std::uint32_t x = 48; x < 95; ++x) EXPECT_GE(alpha(x, 48), alpha(x + 1, 48));
    // Transparent pixels must be white too. Linear filtering blends neighbouring texels, so dark
    // colour hidden under alpha 0 would leave a dirty rim, and tinting relies on white to give the
    // pure ink.
    for (std::size_t i = 0; i < glow.rgba.size(); i += 4) {
        ASSERT_EQ(glow.rgba[i], 255);
        ASSERT_EQ(glow.rgba[i + 1], 255);
        ASSERT_EQ(glow.rgba[i + 2], 255);
    }
}

TEST(Background, DecodedOnceAndFittedToTheLargestTextureSide) {
    struct Case {
        std::uint32_t max_side;
        std::uint32_t width;
        std::uint32_t height;
    };
    // A limit at or above 2080 leaves the picture alone. At 1024 the height follows the width:
    // 1320 × 1024 / 2080 = 649.8, rounded to 650.
    for (const Case c : {Case{16384, 2080, 1320}, Case{2080, 2080, 1320}, Case{1024, 1024, 650}}) {
        testing::FakeTextureStore store;
        store.set_max_size(c.max_side);
        Art art;
        art.prepare(&store);
        // The second call must find both textures present and create nothing, since painting
        // prepares the art again and again.
        art.prepare(&store);
        ASSERT_TRUE(art.background());
        ASSERT_EQ(store.created.size(), 2u) << "background and glow, made once";
        EXPECT_EQ(store.created[0].id, *art.background());
        EXPECT_EQ(store.created[0].width, c.width);
        EXPECT_EQ(store.created[0].height, c.height);
        // Drawn smaller than made at most window sizes: sampled from mipmaps.
        EXPECT_EQ(store.created[0].filter,
                  framework::platform::TextureStore::Filter::LinearMipmapped);
    }
}

TEST(Background, TriangleDownscaleKeepsFlatAreasAndAverages) {
    framework::platform::Image image;
    image.width = 40;
    image.height = 20;
    image.rgba.resize(40 * 20 * 4);
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            // The bytes are RGBA, row after row without padding.
            std::uint8_t* p = &image.rgba[(y * 40 + x) * 4];
            // Left half flat grey, right half a one-pixel checkerboard.
            const std::uint8_t v = x < 20 ? 100 : ((x + y) % 2 == 0 ? 0 : 200);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    // The limit applies to the longer side, so 40 × 20 shrinks by four to 10 × 5.
    const framework::platform::Image small = fit_image(image, 10);
    ASSERT_EQ(small.width, 10u);
    ASSERT_EQ(small.height, 5u);
    for (std::uint32_t y = 0; y < 5; ++y) {
        // Column 1 stands for source columns 4 to 7, well inside the grey; column 8 stands for 32
        // to 35, inside the checkerboard. There 0 and 200 must average to about 100, where picking
        // single pixels would give one or the other.
        EXPECT_EQ(small.rgba[(y * 10 + 1) * 4], 100);
        EXPECT_NEAR(small.rgba[(y * 10 + 8) * 4], 100, 2);
        EXPECT_EQ(small.rgba[(y * 10 + 8) * 4 + 3], 255);
    }
    // A picture that already fits comes back byte for byte.
    EXPECT_EQ(fit_image(image, 40).rgba, image.rgba);
}

TEST(ScenePainter, DrawsThroughTheSceneClippedToThePanel) {
    testing::HeadlessImGui imgui({800, 600}, false);
    Art art;
    std::size_t vertices = 0;
    ImVec4 clip{};
    imgui.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 600});
        ImGui::Begin("w");
        // Screen position is offset plus scale × panel position, so the panel's 1040 × 660 covers
        // x from 100 to 100 + 520 = 620 and y from 50 to 50 + 330 = 380, the clip expected at the
        // end.
        SceneTransform t;
        t.scale = 0.5f;
        t.offset = {100, 50};
        Scene scene(t, {1040, 660}, ImGui::GetWindowDrawList(), nullptr, &imgui.textures());
        art.prepare(scene.textures());
        {
            ScenePainter painter(scene, {{0, 0}, {1040, 660}});
            Canvas canvas(painter, art);
            canvas.cluster({1, 1, 1, 1}, 520, 330, 8);
            canvas.dot({1, 1, 1, 0}, 10, 10, 3); // transparent: nothing
            // Read while the painter is still alive, because its clip applies to what it draws.
            clip = ImGui::GetWindowDrawList()->CmdBuffer.back().ClipRect;
        }
        vertices = static_cast<std::size_t>(ImGui::GetWindowDrawList()->VtxBuffer.Size);
        ImGui::End();
    });
    // At least four vertices for each of the cluster's 31 dots.
    EXPECT_GT(vertices, 31u * 4u);
    EXPECT_FLOAT_EQ(clip.x, 100.0f);
    EXPECT_FLOAT_EQ(clip.y, 50.0f);
    EXPECT_FLOAT_EQ(clip.z, 620.0f);
    EXPECT_FLOAT_EQ(clip.w, 380.0f);
}

// A dot is filled with the triangles ImGui's own anti-aliased circle gives,
// from the faceplate's smallest dots to radii far beyond them: the same
// outline points, fringe, colours and triangle order. Each scale draws its
// radii one after another through one painter, so outlines made for one
// dot serve the next ones.
TEST(ScenePainter, DotsMatchImGuisCircleFill) {
    const float scales[] = {1.0f, 0.32f, 2.5f};
    // Large and small radii are mixed, ending with 1.2 right after 400, so an outline kept from
    // one dot and wrongly used for another size would show up.
    const float radii[] = {0.3f, 0.55f, 1.05f, 1.6f,  1.9f,   2.0f, 0.43f,
                           6.0f, 30.0f, 63.5f, 64.5f, 400.0f, 1.2f}; // panel units
    struct Mesh {
        std::vector<ImDrawVert> vertices;
        std::vector<unsigned> indices; // from the mesh's first vertex
    };
    // Copies what was appended since the two marks. Indices are made relative to the mesh's first
    // vertex, so 503 in a mesh starting at 500 becomes 3; without that, two equal circles drawn
    // one after the other would never compare equal.
    const auto take = [](ImDrawList& draw, int first_vertex, int first_index) {
        Mesh m;
        for (int i = first_vertex; i < draw.VtxBuffer.Size; ++i)
            m.vertices.push_back(draw.VtxBuffer[i]);
        for (int i = first_index; i < draw.IdxBuffer.Size; ++i) {
            m.indices.push_back(static_cast<unsigned>(draw.IdxBuffer[i]) -
                                static_cast<unsigned>(first_vertex));
        }
        return m;
    };
    testing::HeadlessImGui imgui({800, 600}, false);
    for (const float scale : scales) {
        std::vector<Mesh> ours;
        std::vector<Mesh> theirs;
        imgui.frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({800, 600});
            ImGui::Begin("w");
            ImDrawList& draw = *ImGui::GetWindowDrawList();
            SceneTransform t;
            t.scale = scale;
            t.offset = {37.25, 41.5};
            Scene scene(t, {1040, 660}, &draw, nullptr, nullptr);
            const PanelPoint centre{101.3f, 77.9f};
            const ImU32 colour = IM_COL32(97, 230, 209, 200);
            ScenePainter painter(scene, {{0, 0}, {1040, 660}});
            for (const float radius : radii) {
                // The buffer sizes are noted before each of the two drawings, as both go into the
                // same list and so share its flags and white-pixel texture coordinates.
                int v = draw.VtxBuffer.Size;
                int i = draw.IdxBuffer.Size;
                painter.dot(centre, radius, colour);
                ours.push_back(take(draw, v, i));
                v = draw.VtxBuffer.Size;
                i = draw.IdxBuffer.Size;
                // ImGui works in screen pixels, so the centre and radius are converted here, while
                // the painter is given panel units.
                draw.AddCircleFilled(scene.screen(centre), scene.screen_length(radius), colour);
                theirs.push_back(take(draw, v, i));
            }
            ImGui::End();
        });
        ASSERT_EQ(ours.size(), std::size(radii));
        for (std::size_t n = 0; n < ours.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", radius " << radii[n]);
            // Guards against a hollow pass: two empty meshes would match in everything below.
            ASSERT_GE(theirs[n].vertices.size(), 8u);
            ASSERT_EQ(ours[n].vertices.size(), theirs[n].vertices.size());
            EXPECT_EQ(ours[n].indices, theirs[n].indices);
            for (std::size_t k = 0; k < ours[n].vertices.size(); ++k) {
                const ImDrawVert& a = ours[n].vertices[k];
                const ImDrawVert& b = theirs[n].vertices[k];
                // Positions may differ by rounding, up to a thousandth of a pixel. Indices,
                // colours and texture coordinates involve no such slack and must match exactly,
                // the transparent outer fringe included.
                EXPECT_NEAR(a.pos.x, b.pos.x, 1e-3f) << k;
                EXPECT_NEAR(a.pos.y, b.pos.y, 1e-3f) << k;
                EXPECT_EQ(a.col, b.col) << k;
                EXPECT_EQ(a.uv.x, b.uv.x) << k;
                EXPECT_EQ(a.uv.y, b.uv.y) << k;
            }
        }
    }
}

} // namespace
} // namespace quillory::ui::caldris_canvas
