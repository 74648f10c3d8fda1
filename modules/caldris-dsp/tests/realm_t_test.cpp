#include "modules/caldris-dsp/realm_t.hpp"

#include "modules/caldris-dsp/tests/signal_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using caldris::Frame;
using caldris::t::Settings;
using caldris::t::soft_clip;
using caldris::t::TEngine;

namespace {

constexpr double kRate = 16000.0;

int samples(double seconds) {
    return static_cast<int>(seconds * kRate);
}

Settings lively() {
    Settings s;
    s.heat = 1.0;
    s.cooling = 0.15;
    s.color = 0.8;
    s.colour_mode = 2;
    return s;
}

} // namespace

TEST(RealmT, SoftClipBendsAboveTheKnee) {
    EXPECT_NEAR(soft_clip(1.0), 0.9448, 1e-4);
    EXPECT_NEAR(soft_clip(-1.0), -0.9448, 1e-4);
    EXPECT_EQ(soft_clip(0.8), 0.8);
    EXPECT_EQ(soft_clip(-0.3), -0.3);
    EXPECT_LT(soft_clip(1e6), 0.98 + 1e-12);
    EXPECT_GT(soft_clip(1e6), 0.9799);
}

TEST(RealmT, SizeChangesSwapTanksOnceAndCanReturn) {
    TEngine t(kRate);
    Settings s = lively();
    s.size = 0.2;
    t.set_params(s);
    const auto noise = test::noise(samples(4.0), 17, 0.3);
    std::size_t n = 0;
    auto run = [&](double seconds) {
        int swaps = 0;
        for (int i = 0; i < samples(seconds); ++i) {
            const int before = t.active_tank();
            t.tick(noise[n++ % noise.size()]);
            swaps += t.active_tank() != before;
        }
        return swaps;
    };
    run(0.2);
    const struct { double size; } steps[] = {{0.8}, {0.2}, {0.8}};
    for (const auto& step : steps) {
        s.size = step.size;
        t.set_params(s);
        // Settle 0.12 s, crossfade 0.35 s, then stay a while: exactly one swap.
        EXPECT_EQ(run(1.2), 1) << "to size " << step.size;
        EXPECT_EQ(t.tank(t.active_tank()).size(), step.size);
        EXPECT_EQ(t.crossfade(), 1.0);
    }
}

TEST(RealmT, TankLengthsArePrimesOfAtLeast17) {
    for (double rate : {8000.0, 48000.0, 192000.0}) {
        for (double size : {0.0, 0.5, 1.0}) {
            TEngine t(rate);
            Settings s;
            s.size = size;
            t.set_params(s);
            for (int k = 0; k < caldris::t::kTankLines; ++k) {
                const std::uint32_t n = t.tank(0).length(k);
                EXPECT_GE(n, 17u);
                bool prime = true;
                for (std::uint32_t d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
                EXPECT_TRUE(prime) << rate << " " << size << " " << k << ": " << n;
            }
        }
    }
}

TEST(RealmT, SilenceStopsTheParticlesAndTheAnglesReturnToTheirBases) {
    TEngine t(kRate);
    const Settings s = lively();
    t.set_params(s);
    for (const Frame& f : test::noise(samples(1.0), 2, 0.5)) t.tick(f);
    double heated = 0.0;
    for (double e : t.particle_energy()) heated += e;
    ASSERT_GT(heated, 0.0);
    // Hot particles lose half their energy every 0.06..0.25 s here.
    for (int i = 0; i < samples(15.0); ++i) t.tick({});
    for (double e : t.particle_energy()) EXPECT_EQ(e, 0.0);
    for (double r : t.routing()) EXPECT_EQ(r, 0.0);
    for (int k = 0; k < caldris::t::kTankLines; ++k) {
        const double base = ((k % 3) - 1) * 0.6 * s.color + (k % 2 == 0 ? 0.31 : -0.23);
        EXPECT_EQ(t.line_angle(k), base) << k;
    }
}

TEST(RealmT, HoldRoutingFreezesTheAnglesWhileParticlesMove) {
    TEngine t(kRate);
    Settings s = lively();
    t.set_params(s);
    const auto noise = test::noise(samples(2.0), 6, 0.5);
    std::size_t n = 0;
    for (; n < noise.size() / 2; ++n) t.tick(noise[n]);
    s.hold_routing = true;
    t.set_params(s);
    for (int i = 0; i < 64; ++i) t.tick(noise[n++]); // the next control update
    const auto routing = t.routing();
    const auto position = t.particle_position();
    double angles[caldris::t::kTankLines];
    for (int k = 0; k < caldris::t::kTankLines; ++k) angles[k] = t.line_angle(k);
    for (; n < noise.size(); ++n) t.tick(noise[n]);
    EXPECT_EQ(t.routing(), routing);
    EXPECT_NE(t.particle_position(), position);
    for (int k = 0; k < caldris::t::kTankLines; ++k) EXPECT_EQ(t.line_angle(k), angles[k]) << k;
}

TEST(RealmT, OnlyTheLow16SeedBitsShapeTheMotion) {
    const auto noise = test::noise(samples(1.0), 8, 0.5);
    auto render = [&](std::uint32_t seed) {
        TEngine t(kRate);
        t.set_params(lively());
        t.set_seed(seed);
        std::vector<Frame> out;
        for (const Frame& f : noise) out.push_back(t.tick(f));
        return out;
    };
    EXPECT_EQ(render(1), render(1 + (1u << 16)));
    EXPECT_EQ(render(1), render(1));
    EXPECT_NE(render(1), render(2));
}

TEST(RealmT, AnyInputGivesFiniteOutputWithinTheClip) {
    const double inf = std::numeric_limits<double>::infinity();
    const Frame bad[] = {{std::nan(""), 0.5}, {inf, -inf}, {1e300, -1e300}};
    for (int mode = 0; mode < 4; ++mode) {
        TEngine t(kRate);
        Settings s = lively();
        s.colour_mode = mode;
        s.color = 1.0;
        s.input_db = 12.0;
        s.output_db = 0.0;
        s.wet = 1.0;
        s.decay = 24.0;
        t.set_params(s);
        const auto noise = test::noise(samples(1.0), 9, 4.0);
        for (std::size_t i = 0; i < noise.size(); ++i) {
            const Frame f = t.tick(i % 101 == 0 ? bad[i % 3] : noise[i]);
            ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right)) << mode << " " << i;
            ASSERT_LE(std::fabs(f.left), 0.98) << mode << " " << i;
            ASSERT_LE(std::fabs(f.right), 0.98) << mode << " " << i;
        }
    }
}
