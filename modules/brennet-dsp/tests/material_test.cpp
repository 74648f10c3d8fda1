/*
 * Checks the particle mesh that turns signal level, drive and temperature into a material value.
 * The mesh stays const: the moments and the random generator belong to the caller and are changed
 * by step, which also returns the new value. Equal starting moments, seed and inputs must
 * therefore repeat a run exactly. The tests set up the moments with initial_moments before they
 * step them.
 */
#include <gtest/gtest.h>

#include "modules/brennet-dsp/material.hpp"

namespace brennet::material {
namespace {

TEST(Mesh, EachParticleIsExchangeCoupledToTwoNeighboursOfItsLayer) {
    const Mesh mesh;
    ASSERT_EQ(mesh.count(), kParticles);
    for (std::size_t i = 0; i < mesh.count(); ++i) {
        int coupled = 0;
        for (std::size_t j = 0; j < mesh.count(); ++j) {
            // A non-zero exchange marks a coupled pair, and equal y marks the same layer.
            if (mesh.exchange(i, j) != 0.0) {
                ++coupled;
                EXPECT_EQ(mesh.particle(i).position.y, mesh.particle(j).position.y);
            }
        }
        EXPECT_EQ(coupled, 2) << i;
        EXPECT_EQ(mesh.exchange(i, i), 0.0);
    }
}

TEST(Mesh, InitialStateHasMaterialValueExactly017) {
    const Mesh mesh;
    Moments m;
    mesh.initial_moments(m);
    EXPECT_EQ(mesh.material_value(m), 0.17);
}

TEST(Mesh, AtZeroKelvinNoRandomNumberIsDrawn) {
    const Mesh mesh;
    Moments m;
    mesh.initial_moments(m);
    SplitMix64 rng{4886718345ull};
    for (int i = 0; i < 50; ++i) mesh.step(m, rng, 8.0, 1.25, 0.0, 48000.0, 6);
    // SplitMix64 changes its state on every draw, so an unchanged state proves that none happened
    // in the 50 steps.
    EXPECT_EQ(rng.state, 4886718345ull);
}

TEST(Mesh, FieldAboveSwitchingFieldFlipsOpposedMomentsAtAnyTemperature) {
    // level 8 x drive 1.25 gives the 120 kA/m cap, above every particle's
    // switching field: opposed moments flip in one step above 0 K, and stay
    // opposed (a stationary point of the relaxation) at 0 K.
    const Mesh mesh;
    for (double rate : {32000.0, 192000.0}) {
        Moments warm, cold;
        mesh.initial_moments(warm);
        mesh.initial_moments(cold);
        SplitMix64 rng{4886718345ull};
        mesh.step(warm, rng, 8.0, 1.25, 1.0, rate, 2);
        mesh.step(cold, rng, 8.0, 1.25, 0.0, rate, 2);
        for (std::size_t i = 0; i < mesh.count(); ++i) {
            EXPECT_GT(dot(warm[i], mesh.particle(i).axis), 0.0) << i;
            // The odd particles are the ones that start against their axis; the even ones already
            // point along it and would prove nothing at 0 K.
            if (i % 2 == 1) {
                EXPECT_LT(dot(cold[i], mesh.particle(i).axis), 0.0) << i;
            }
        }
    }
}

TEST(Mesh, SameSeedAndInputGiveSameMaterialValues) {
    const Mesh a, b;
    Moments ma, mb;
    a.initial_moments(ma);
    b.initial_moments(mb);
    SplitMix64 ra{4886718345ull}, rb{4886718345ull};
    for (int i = 0; i < 200; ++i) {
        // At 293.15 K the thermal part is active, so the comparison covers the random sequence as
        // well as the field.
        const double level = 0.01 * (i % 37);
        EXPECT_EQ(a.step(ma, ra, level, 0.47, 293.15, 48000.0, 6),
                  b.step(mb, rb, level, 0.47, 293.15, 48000.0, 6));
    }
}

TEST(Mesh, MaterialValueStaysInRange) {
    const Mesh mesh;
    Moments m;
    mesh.initial_moments(m);
    SplitMix64 rng{1ull};
    for (int i = 0; i < 300; ++i) {
        // The level climbs to 49 x 0.16 = 7.84 and then falls back to zero, so the range is
        // checked under both strong fields and sudden release.
        const double e = mesh.step(m, rng, (i % 50) * 0.16, 1.25, 400.0, 44100.0, 6);
        ASSERT_GE(e, kMaterialMin);
        ASSERT_LE(e, kMaterialMax);
    }
}

} // namespace
} // namespace brennet::material
