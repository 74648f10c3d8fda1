/*
 * Tests the percolation oscillator from its forest up to the rack. Cycle::generate plants a 32-row
 * grid and burns it, and each burn step leaves one 24-bit row mask that sample_value turns into a
 * level. Instrument plays such cycles through voices: actions start, steal or release them, and
 * render advances them at twice the output rate before reducing to output frames. Several tests
 * therefore render a few frames between actions, because envelopes only move while rendering, and
 * the forest tests rely on fixed generator seeds.
 */
#include "modules/sarnet-dsp/engines/percolation_oscillator.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sarnet::dsp {
namespace {

using percolation::Cycle;
using percolation::Instrument;
namespace value = percolation::value;

constexpr double rate = 48000.0;

// Each pair is a value slot and the number to put there; with({}) overrides nothing.
Patch with(std::initializer_list<std::pair<std::size_t, double>> values) {
    return sarnet::dsp::testing::patch_with(Engine::PercolationOscillator, values);
}

// Rendering advances the voices even when the caller drops the result. At 48 kHz, 4800 frames are
// 0.1 s.
std::vector<Frame> play(Instrument& x, std::size_t n) {
    std::vector<Frame> out(n);
    x.render(out);
    return out;
}

bool ends_with(const std::string& s, const std::string& tail) {
    // The size test must come first, or the unsigned subtraction would wrap for a short string.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(PercolationForest, EmptyTopRowGivesOneSilentStep) {
    Mt rng(9);
    Cycle c;
    Cycle::generate(c, rng, 0.0, 0.0);
    // With no tree to light, the cycle still has one step, so a player always has a sample to
    // read. Its mask is 0 and its row is the no_row marker.
    ASSERT_EQ(c.steps, 1u);
    EXPECT_EQ(c.samples[0], 0u);
    EXPECT_EQ(c.row[0], percolation::no_row);
    EXPECT_EQ(percolation::sample_value(c.samples[0], 0), -1.0);

    const View v =
        percolation::percolation_preview(with({{value::density, 0.0}, {value::gradient, 0.0}}));
    ASSERT_EQ(v.primary.size(), 108u);
    EXPECT_EQ(v.primary[0], -1.0);
    EXPECT_EQ(v.primary[4], 1.0);
}

TEST(PercolationForest, FullForestBurnsRowByRow) {
    Mt rng(9);
    Cycle c;
    Cycle::generate(c, rng, 1.0, 0.0);
    ASSERT_EQ(c.steps, 32u);
    for (std::size_t s = 0; s < 32; ++s) {
        EXPECT_EQ(c.samples[s], 0xFFFFFFu) << s;
        EXPECT_EQ(c.row[s], s);
        percolation::Grid burning, burnt;
        c.frames(s, burning, burnt);
        for (std::size_t r = 0; r < 32; ++r) {
            EXPECT_EQ(burning[r], r == s ? 0xFFFFFFu : 0u);
            // The burnt mask includes the row on fire. At step 2, row 2 alone burns, rows 0 to 2
            // are burnt and row 3 is still untouched.
            EXPECT_EQ(burnt[r], r <= s ? 0xFFFFFFu : 0u);
        }
    }
}

TEST(PercolationForest, BurnOnlyReachesConnectedTreesAndRecordsDeepestRow) {
    Mt rng(123);
    Cycle c;
    Cycle::generate(c, rng, 0.62, 0.3);
    // Everything that burns is a tree and each sample is that row's fire.
    percolation::Grid all{};
    for (std::size_t s = 0; s < c.steps; ++s) {
        percolation::Grid burning, burnt;
        c.frames(s, burning, burnt);
        // Starting at 0 assumes something burns at every step; a cycle without fire would hold
        // no_row instead.
        std::size_t deepest = 0;
        for (std::size_t r = 0; r < 32; ++r) {
            ASSERT_EQ(burning[r] & ~c.trees[r], 0u);
            ASSERT_EQ(burning[r] & all[r], 0u) << "a cell burns twice";
            // Added only after the overlap check, otherwise every burning cell would count as
            // burning twice.
            all[r] |= burning[r];
            if (burning[r] != 0) deepest = r;
        }
        EXPECT_EQ(c.row[s], deepest);
        EXPECT_EQ(c.samples[s], burning[deepest]);
    }
}

TEST(PercolationReadout, ChannelsReadTheirBytes) {
    // Channels 1, 2 and 3 read the high, middle and low byte, here 255, 128 and 0. The middle one
    // gives 256 / 255 - 1, about 0.0039. Channel 0 reads the whole 24-bit word.
    const std::uint32_t s = 0xFF8000;
    EXPECT_DOUBLE_EQ(percolation::sample_value(0xFFFFFF, 0), 1.0);
    EXPECT_DOUBLE_EQ(percolation::sample_value(s, 1), 1.0);
    EXPECT_NEAR(percolation::sample_value(s, 2), 128.0 * 2.0 / 255.0 - 1.0, 1e-15);
    EXPECT_DOUBLE_EQ(percolation::sample_value(s, 3), -1.0);
}

TEST(PercolationRate, LimitsByModeAndSaysSo) {
    struct Case {
        double fresh;
        double rate_value;
        double pitch;
        double actual;
        bool limited;
    };
    // Fresh forests are capped at 2000 burns per second. Exactly 2000 is not reported as limited,
    // but one semitone up asks for about 2118.9 and is. Repeating mode plays that same 2118.9
    // unchanged.
    const Case cases[] = {
        {1.0, 2000.0, 0.0, 2000.0, false},
        {1.0, 2000.0, 1.0, 2000.0, true},
        {0.0, 2000.0, 1.0, 2000.0 * std::exp2(1.0 / 12.0), false},
    };
    for (const Case& c : cases) {
        const View v = percolation::percolation_preview(with({{value::fresh, c.fresh},
                                                              {value::rate, c.rate_value},
                                                              {value::pitch_offset, c.pitch}}));
        EXPECT_NEAR(v.primary[6], c.actual, 1e-9);
        EXPECT_EQ(ends_with(v.text, " \xC2\xB7 rate limited"), c.limited) << v.text;
    }
    // Repeating mode is limited only by 0.45 of the sample rate.
    Instrument x(rate);
    x.configure(with({{value::fresh, 0.0}, {value::rate, 2000.0}, {value::pitch_offset, 24.0}}));
    const auto [step, oversampled] = x.rate_step(127);
    EXPECT_EQ(oversampled, 2.0 * rate);
    // The step is in cycles per oversampled sample: the ceiling is 0.45 x 48000 = 21600 Hz, so the
    // step is 21600 / 96000 = 0.225.
    EXPECT_NEAR(step * oversampled, 0.45 * rate, 1e-9);
    const View d = percolation::percolation_preview(with({}));
    EXPECT_EQ(d.text.rfind("130.81 burns/s \xC2\xB7 ", 0), 0u) << d.text;
}

TEST(PercolationVoices, FourthNoteStealsTheOldestWithTheShortRelease) {
    Instrument x(rate);
    const Patch p = with({});
    for (std::uint8_t n : {60, 62, 64}) x.action(EngineAction::note_on(n, 0.8), p);
    play(x, 64);
    x.action(EngineAction::note_on(65, 0.8), p);
    // A stolen voice stays in the list while it fades, so three held notes and one fading make
    // four, oldest first.
    ASSERT_EQ(x.voice_count(), 4u);
    const percolation::BurnVoice& oldest = x.voice(0);
    EXPECT_EQ(oldest.note, 60);
    EXPECT_FALSE(oldest.held);
    EXPECT_TRUE(oldest.stolen);
    // Copied before rendering, since the reference above follows the voice as it changes.
    const double before = oldest.envelope;
    play(x, 1);
    // The fade has a 12 ms time constant, stepped at the doubled rate: exp(-1 / 1152), about
    // 0.99913. One output frame is two steps, hence the factor is applied twice below.
    const double steal = std::exp(-1.0 / (0.012 * 2.0 * rate));
    EXPECT_NEAR(x.voice(0).envelope, before * steal * steal, 1e-12);
}

TEST(PercolationVoices, SeventhVoiceRemovesTheQuietestReleased) {
    Instrument x(rate);
    const Patch p = with({});
    for (std::uint8_t n = 60; n < 66; ++n) {
        x.action(EngineAction::note_on(n, 1.0), p);
        // The gap between notes gives each stolen voice a different fade time, so the quietest one
        // is unambiguous.
        play(x, 16);
    }
    ASSERT_EQ(x.voice_count(), 6u);
    // Notes 60..62 were stolen in that order; 60 has faded longest.
    x.action(EngineAction::note_on(70, 1.0), p);
    ASSERT_EQ(x.voice_count(), 6u);
    for (std::size_t k = 0; k < x.voice_count(); ++k) EXPECT_NE(x.voice(k).note, 60);
}

TEST(PercolationVoices, RepeatedHeldNoteIsIgnoredAndPedalHoldsUntilUp) {
    Instrument x(rate);
    const Patch p = with({});
    x.action(EngineAction::note_on(60, 0.5), p);
    x.action(EngineAction::note_on(60, 0.9), p);
    ASSERT_EQ(x.voice_count(), 1u);
    // The first velocity stands: the second note-on neither restarts nor updates the voice.
    EXPECT_EQ(x.voice(0).velocity, 0.5);

    x.action(EngineAction::simple(op::sustain, 1), p);
    x.action(EngineAction::note_off(60), p);
    EXPECT_TRUE(x.voice(0).held);
    x.action(EngineAction::simple(op::sustain, 0), p);
    EXPECT_FALSE(x.voice(0).held);
}

TEST(PercolationVoices, VoiceCapFollowsTheRackLimit) {
    Instrument x(rate);
    const Patch p = with({});
    for (std::uint8_t n : {60, 62, 64}) x.action(EngineAction::note_on(n, 0.8), p);
    // Lowering the cap releases the surplus at once, with no render in between. The oldest go
    // first, and they keep their places in the list, so the newest is still voice 2.
    x.set_voice_cap(1);
    EXPECT_EQ(x.max_voices(), 1u);
    std::size_t held = 0;
    for (std::size_t k = 0; k < x.voice_count(); ++k) held += x.voice(k).held ? 1 : 0;
    EXPECT_EQ(held, 1u);
    EXPECT_TRUE(x.voice(2).held);
    x.set_voice_cap(8);
    // The rack can only lower the limit: a cap of 8 leaves the instrument's own maximum of 3.
    EXPECT_EQ(x.max_voices(), 3u);
}

TEST(PercolationVoices, RepeatingVoicesReplayTheSharedForestAtTheirRate) {
    Instrument x(rate);
    const Patch p = with({{value::fresh, 0.0}});
    x.configure(p);
    x.action(EngineAction::note_on(60, 1.0), p); // 2 x 130.81 Hz
    play(x, 4800);
    const percolation::BurnVoice& v = x.voice(0);
    // Compares addresses: the voice must use the shared forest itself, not an equal copy.
    EXPECT_EQ(&x.cycle_of(v), &x.shared_cycle());
    // 0.1 x 261.63 is 26.16, and only completed cycles are counted.
    EXPECT_EQ(v.cycles, 26u); // 0.1 s x 261.63 cycles/s
    EXPECT_GT(x.peak(), 0.01);
}

TEST(PercolationSeed, ReseedsChainAndResetKeepsTheSeed) {
    Instrument x(rate);
    const Patch p = with({});
    ASSERT_EQ(x.seed(), 9u);
    x.action(EngineAction::simple(op::reseed), p);
    x.action(EngineAction::simple(op::reseed), p);
    // Unsigned arithmetic wraps modulo 2^32, which the second application below relies on.
    const std::uint32_t once = 9u * 1664525u + 1013904223u;
    EXPECT_EQ(x.seed(), once * 1664525u + 1013904223u);
    x.action(EngineAction::simple(op::reset), p);
    EXPECT_EQ(x.seed(), once * 1664525u + 1013904223u);
}

TEST(PercolationOutput, SilenceDecaysAndPeakIsPerBlock) {
    Instrument x(rate);
    const Patch p = with({});
    x.action(EngineAction::note_on(60, 1.0), p);
    play(x, 4800);
    EXPECT_GT(x.peak(), 0.01);
    x.action(EngineAction::simple(op::all_notes_off), p);
    EXPECT_EQ(x.voice_count(), 0u);
    // The action itself clears the voices and the peak, before anything is rendered.
    EXPECT_EQ(x.peak(), 0.0);
    const auto out = play(x, 256);
    // Exact zero, so no tail of the earlier note may remain in the decimation filter.
    for (const Frame& f : out) ASSERT_EQ(f.left, 0.0f);
    EXPECT_EQ(x.peak(), 0.0);
}

TEST(PercolationOutput, DecimationTapsAreNormalisedAndSymmetric) {
    Instrument x(rate);
    double sum = 0.0;
    for (std::size_t k = 0; k < percolation::tap_count; ++k) {
        sum += x.taps()[k];
        // The mirror index 46 - k ties this to 47 taps, with tap 23 in the centre; it must change
        // along with tap_count.
        EXPECT_NEAR(x.taps()[k], x.taps()[46 - k], 1e-15);
    }
    // A sum of 1 keeps a constant level unchanged through the decimation.
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(PercolationOutput, AnyPatchValuesStayFiniteThroughTheRack) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300, -1e300};
    for (double b : bad) {
        for (std::size_t k = 0; k < 8; ++k) {
            // A fresh rack for each slot and value, so that one bad setting cannot affect the next
            // case.
            Rack rack(rate);
            Patch p = with({});
            p.values[k] = b;
            rack.configure(Engine::PercolationOscillator, p, true);
            rack.action(EngineAction::note_on(60, 1.0));
            rack.action(EngineAction::note_on(72, std::numeric_limits<double>::infinity()));
            const auto out = testing::render(rack, 1024);
            ASSERT_TRUE(testing::all_finite(out)) << k << " " << b;
            // Finite output is not enough: the rack must also still be running, not silenced by a
            // stop.
            EXPECT_FALSE(rack.view().stopped) << k << " " << b;
            for (const Frame& f : out) ASSERT_LE(std::abs(f.left), 0.98f);
        }
    }
}

} // namespace
} // namespace sarnet::dsp
