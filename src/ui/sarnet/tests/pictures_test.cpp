// The right column's pictures: the envelope's corners, the waveforms and
// the filters' nominal responses, and where a point lands in the frame.
#include <gtest/gtest.h>

#include <cmath>

#include "src/ui/sarnet/pictures.hpp"

namespace quillory::ui::sarnet::pictures {
namespace {

void expect_points(const Picture& p, const std::vector<ImVec2>& want, const char* what) {
    ASSERT_EQ(p.points.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(p.points[i].x, want[i].x, 1e-6f) << what << " " << i;
        EXPECT_NEAR(p.points[i].y, want[i].y, 1e-6f) << what << " " << i;
    }
}

TEST(SarnetPictures, EnvelopeCorners) {
    // No times at all: the hold of 0.1 s fills the whole width.
    expect_points(envelope(0, 0, 0.5, 0), {{0, 0}, {0, 1}, {0, 0.5f}, {1, 0.5f}, {1, 0}},
                  "all zero");
    // H = 0.8, T = 4.8.
    expect_points(envelope(1, 1, 0.25, 2),
                  {{0, 0}, {1 / 4.8f, 1}, {2 / 4.8f, 0.25f}, {2.8f / 4.8f, 0.25f}, {1, 0}},
                  "1 1 2");
    EXPECT_EQ(envelope(1, 1, 0.25, 2).reference, 0.0f);
}

TEST(SarnetPictures, Waveforms) {
    const Picture sine = waveform(0);
    ASSERT_EQ(sine.points.size(), 65u);
    EXPECT_EQ(sine.points.front().x, 0.0f);
    EXPECT_NEAR(sine.points.front().y, 0.5f, 1e-6f);
    EXPECT_EQ(sine.points.back().x, 1.0f);
    EXPECT_EQ(sine.points.back().y, 0.5f);
    EXPECT_NEAR(sine.points[16].y, 1.0f, 1e-6f);
    EXPECT_EQ(sine.reference, 0.5f);
    expect_points(waveform(1), {{0, 0}, {0.5f, 1}, {1, 0}}, "triangle");
    expect_points(waveform(2), {{0, 0}, {1, 1}}, "saw");
    expect_points(waveform(3), {{0, 1}, {0.5f, 1}, {0.5f, 0}, {1, 0}}, "square");
    EXPECT_EQ(waveform(4).points.size(), 8u);
    EXPECT_FLOAT_EQ(waveform(4).points[4].y, 0.81f);
    EXPECT_EQ(waveform(7).points.size(), 65u) << "an unknown shape draws the sine";
    EXPECT_EQ(waveform(-1).points.size(), 65u);
}

TEST(SarnetPictures, FilterResponses) {
    const float zero_db = 36.0f / 62.0f;
    // Disabled: flat on the 0 dB line whatever the kind.
    for (int kind = 0; kind < 5; ++kind) {
        const Picture p = response(false, kind, 1000.0, 0.7);
        ASSERT_EQ(p.points.size(), 97u);
        EXPECT_EQ(p.reference, zero_db);
        for (const ImVec2 q : p.points) EXPECT_FLOAT_EQ(q.y, zero_db) << kind;
    }
    // A low pass at resonance 0 (k = 2) is 6 dB down at its cutoff.
    EXPECT_NEAR(response_level(true, 0, 1000.0, 0.0, 1000.0), 20.0 * std::log10(0.5), 1e-9);
    // On a sampled frequency the curve shows the same.
    const double f48 = 20.0 * std::pow(1000.0, 0.5);
    const Picture low = response(true, 0, f48, 0.0);
    EXPECT_NEAR(low.points[48].y, (20.0 * std::log10(0.5) + 36.0) / 62.0, 1e-5);
    EXPECT_NEAR(low.points[0].y, zero_db, 1e-3f) << "20 Hz passes";
    // A notch on a sampled frequency reaches the floor there.
    EXPECT_EQ(response(true, 3, f48, 0.5).points[48].y, 0.0f);
    // The last point is 20 kHz through its constant.
    const Picture high = response(true, 1, 1000.0, 0.0);
    EXPECT_EQ(high.points.back().x, 1.0f);
    EXPECT_NEAR(high.points.back().y, zero_db, 0.01f);
    // An unknown kind has a numerator of 1, like a low pass.
    expect_points(response(true, 9, 1000.0, 0.3), response(true, 0, 1000.0, 0.3).points, "kind 9");
    // Nothing that is not finite reaches the picture.
    for (const ImVec2 q : response(true, 2, 0.0, 1.0).points) {
        EXPECT_TRUE(std::isfinite(q.y));
        EXPECT_GE(q.y, 0.0f);
        EXPECT_LE(q.y, 1.0f);
    }
}

TEST(SarnetPictures, PointsLandInThePlotArea) {
    const ImVec2 min{100, 50};
    const ImVec2 max{300, 150};
    const ImVec2 a = place(min, max, 1.0f, {0, 0});
    const ImVec2 b = place(min, max, 1.0f, {1, 1});
    EXPECT_EQ(a.x, 110.0f);
    EXPECT_EQ(a.y, 138.0f);
    EXPECT_EQ(b.x, 290.0f);
    EXPECT_EQ(b.y, 62.0f);
    EXPECT_EQ(place(min, {500, 250}, 2.0f, {0, 1}).y, 74.0f);
}

} // namespace
} // namespace quillory::ui::sarnet::pictures
