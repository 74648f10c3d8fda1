#include "src/rack/tests/rack_test_support.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace quillory::rack {
namespace {

using namespace testing;

constexpr std::size_t F1 = kFerrant1, F2 = kFerrant2, SA = kSarnet, SV = kSelvane, CA = kCaldris;

// A test input that tells its frames apart, with a negative zero and a
// subnormal among them.
Stereo input_at(std::size_t i) {
    if (i == 5) return {-0.0f, std::numeric_limits<float>::denorm_min()};
    const float x = static_cast<float>(i % 97) / 97.0f - 0.5f;
    return {x, -x * 0.75f};
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(RackFrame, WithNoModuleOnTheOutputIsTheInputBitForBit) {
    for (const bool bypass : {false, true}) {
        Bench b;
        arrange(*b.rack, {});
        b.begin();
        for (std::size_t i = 0; i < 300; ++i) {
            const Stereo in = input_at(i);
            const auto [l, r] = b.audio->frame(in.left, in.right, bypass);
            ASSERT_TRUE(same_bits(l, in.left) && same_bits(r, in.right)) << i;
        }
    }
}

// The effect modules set to pass their input on unchanged: Selvane on its
// clean path at 0 dB trims, Caldris with every realm off.
void idle_effects(Rack& rack) {
    rack.selvane->mode.inner().set_normalized_value(1.0f);
    for (std::uint32_t slot = 140; slot <= 142; ++slot) {
        rack.caldris->param(slot)->set_normalized_value(0.0f);
    }
}

// Both Ferrant slots with every oscillator off: a slot then adds its input
// to its silent output.
void idle_ferrants(Rack& rack) {
    for (auto* slot : {rack.ferrant1.get(), rack.ferrant2.get()}) {
        for (auto& osc : slot->oscillators) osc.osc_enabled.set_plain_value(false);
    }
}

// Output frame i equals input frame i - delay (silence before), exactly;
// `over_silence` adds it to a silent module output first (so -0 becomes +0).
void expect_delayed_input(std::initializer_list<std::size_t> on, bool bypass, std::uint32_t delay,
                          bool over_silence = false) {
    Bench b;
    arrange(*b.rack, on);
    idle_effects(*b.rack);
    idle_ferrants(*b.rack);
    b.begin();
    ASSERT_EQ(b.audio->latency(), delay);
    for (std::size_t i = 0; i < delay + 400; ++i) {
        const Stereo in = input_at(i);
        const auto [l, r] = b.audio->frame(in.left, in.right, bypass);
        Stereo want = i >= delay ? input_at(i - delay) : Stereo{};
        if (over_silence) want = {0.0f + want.left, 0.0f + want.right};
        ASSERT_TRUE(same_bits(l, want.left) && same_bits(r, want.right)) << i;
    }
}

TEST(RackFrame, IdleEffectModulesPassTheInputBitForBitAfterTheirLatency) {
    // An idle Ferrant slot adds its input to silence.
    expect_delayed_input({F1, F2}, false, 0, /*over_silence=*/true);
    expect_delayed_input({F1, SV, F2, CA}, false, 306 + 144, /*over_silence=*/true);
    expect_delayed_input({SV, CA}, false, 306 + 144);
}

TEST(RackFrame, SarnetAloneAddsTheInputDelayedByItsLatency) {
    // With no note held the Sarnet slot is silent, so only the dry path
    // remains; bypass delays by the same latency.
    expect_delayed_input({SA}, false, 1099, /*over_silence=*/true);
    expect_delayed_input({SA}, true, 1099);
}

TEST(RackFrame, BypassGivesTheInputDelayedByTheRackLatency) {
    expect_delayed_input({F1, F2, SA, SV, CA}, true, 1099 + 306 + 144);
    expect_delayed_input({SV, CA}, true, 306 + 144);
}

TEST(RackFrame, SarnetOutputSitsOnTopOfTheDelayedInput) {
    Bench b(48000.0f, framework::ProcessMode::Offline);
    arrange(*b.rack, {SA});
    b.begin();
    b.audio->event(note_on(69));
    double tone_energy = 0.0;
    for (std::size_t i = 0; i < 2000; ++i) {
        const Stereo in = input_at(i);
        const auto [l, r] = b.audio->frame(in.left, in.right, false);
        const Stereo dry = i >= 1099 ? input_at(i - 1099) : Stereo{};
        EXPECT_NEAR(l - dry.left, r - dry.right, 1e-6f) << i; // the tone is the same on both sides
        tone_energy += static_cast<double>(l - dry.left) * (l - dry.left);
    }
    EXPECT_GT(tone_energy, 1.0);
}

TEST(RackFrame, SarnetToneFollowsTheMasterLevel) {
    const auto energy = [](float master) {
        Bench b(48000.0f, framework::ProcessMode::Offline);
        arrange(*b.rack, {SA});
        b.rack->sarnet->master.set_plain_value(master);
        b.begin();
        b.audio->event(note_on(69));
        double sum = 0.0;
        for (std::size_t i = 0; i < 3000; ++i) {
            const Stereo in = input_at(i);
            const auto [l, r] = b.audio->frame(in.left, in.right, false);
            const Stereo dry = i >= 1099 ? input_at(i - 1099) : Stereo{};
            sum += static_cast<double>(l - dry.left) * (l - dry.left);
        }
        return sum;
    };
    const double full = energy(1.0f);
    EXPECT_GT(full, 1.0);
    EXPECT_NEAR(energy(0.5f) / full, 0.25, 0.01);
    EXPECT_EQ(energy(0.0f), 0.0);
}

TEST(RackFrame, RoutesActOneFrameLateWhateverTheirDirection) {
    // Source 35 of a Ferrant slot is the mean of its output; the route moves
    // the other slot's "Master" (target 29). The source slot has its
    // oscillators off, so it passes its input on; the target slot plays its
    // Free oscillator A. Against the same rack without the route, frame 0 is
    // the same whichever slot comes first in the chain. The first slot's
    // source is the input (0.5), so its route moves the second slot from
    // frame 1 on; the second slot's source is the first slot's quiet output,
    // whose effect becomes visible a little later (within 64 frames).
    struct Case {
        std::int32_t from, to;
        bool from_frame_1;
    };
    const Case cases[] = {{0, 1, true}, {1, 0, false}};
    for (const auto& c : cases) {
        std::vector<std::pair<float, float>> outputs[2];
        for (const bool routed : {false, true}) {
            Bench b;
            arrange(*b.rack, {F1, F2});
            Rack& rack = *b.rack;
            FerrantControls& source = c.from == 0 ? *rack.ferrant1 : *rack.ferrant2;
            FerrantControls& target = c.to == 0 ? *rack.ferrant1 : *rack.ferrant2;
            for (auto& osc : source.oscillators) osc.osc_enabled.set_plain_value(false);
            target.master.set_plain_value(0.5f);
            if (routed) route(rack, 0, c.from, 35, c.to, 29, 1.0f);
            b.begin();
            ASSERT_EQ(b.audio->route_count(), routed ? 1u : 0u);
            for (int i = 0; i < 64; ++i)
                outputs[routed].push_back(b.audio->frame(0.5f, 0.5f, false));
        }
        std::size_t first = 0;
        while (first < outputs[0].size() && outputs[0][first] == outputs[1][first]) ++first;
        EXPECT_GE(first, 1u) << c.from;
        EXPECT_LT(first, outputs[0].size()) << c.from;
        if (c.from_frame_1) {
            EXPECT_EQ(first, 1u);
        }
    }
}

TEST(RackFrame, NonFiniteSignalsAreRecordedAsZeroAndNeverLeaveTheRack) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        for (const bool bypass : {false, true}) {
            Bench b;
            arrange(*b.rack, {F1, F2});
            idle_ferrants(*b.rack);
            route(*b.rack, 0, 0, 35, 1, 1, 1.0f);
            b.begin();
            const auto [l, r] = b.audio->frame(bad, 0.25f, bypass);
            EXPECT_EQ(l, 0.0f);
            EXPECT_EQ(r, 0.25f);
            // The slot takes the bad channel as 0.
            EXPECT_EQ(b.audio->source_values(F1)[35], 0.125f);
            // The next frame's modulation saw a 0, so the signal is clean.
            EXPECT_EQ(b.audio->frame(0.125f, 0.125f, false), std::make_pair(0.125f, 0.125f));
        }
    }
}

TEST(RackFrame, StaleAndSwitchedOffRoutesDoNotAct) {
    Bench b;
    arrange(*b.rack, {F1, F2});
    route(*b.rack, 0, 0, 35, 1, 1, 1.0f);
    route(*b.rack, 1, 0, 35, 2, 1, 1.0f); // Sarnet is off
    route(*b.rack, 2, 1, 35, 0, 1, 1.0f);
    b.rack->connections->link(2).source_generation.set_plain_value(4); // stale
    b.begin();
    EXPECT_EQ(b.audio->route_count(), 1u);
    b.rack->connections->generation(1).set_plain_value(1);
    b.begin();
    EXPECT_EQ(b.audio->route_count(), 0u);
}

TEST(RackFrame, AModuleSwitchedOffReadsZeroFromTheNextBlock) {
    Bench b;
    arrange(*b.rack, {F1, SV});
    idle_ferrants(*b.rack);
    b.begin();
    b.audio->frame(0.5f, 0.5f, false);
    ASSERT_EQ(b.audio->source_values(F1)[35], 0.5f);
    arrange(*b.rack, {SV});
    b.begin();
    EXPECT_EQ(b.audio->source_values(F1)[35], 0.0f);
}

TEST(RackFrame, ALatencyChangeSilencesTheBypassPathForTheNewLatency) {
    Bench b;
    arrange(*b.rack, {SV});
    b.begin();
    for (std::size_t i = 0; i < 1000; ++i) b.audio->frame(1.0f, 1.0f, true);
    arrange(*b.rack, {SV, CA});
    b.begin();
    for (std::size_t i = 0; i < 450; ++i) {
        EXPECT_EQ(b.audio->frame(1.0f, 1.0f, true).first, i < 450 ? 0.0f : 1.0f) << i;
    }
    EXPECT_EQ(b.audio->frame(1.0f, 1.0f, true).first, 1.0f);
}

} // namespace
} // namespace quillory::rack
