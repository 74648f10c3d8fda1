/*
 * Checks one tape channel: its sizes, its gain compensation, its reset and its sleep. The central
 * idea is to run two channels side by side, one reset by copying a prepared warm state and one by
 * the full silent warm-up, and to demand bit-equal states and outputs. Material, speed, colour and
 * sleep permission are set before the reset, since it starts from them. The random generator's
 * state serves as a sensitive probe, because one draw more or less changes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/brennet-dsp/tape.hpp"

namespace brennet::tape {
namespace {

// The same seed repeats the same sequence, so two channels or two runs can be compared sample by
// sample.
std::vector<double> noise(std::size_t n, double amp, std::uint32_t seed) {
    std::vector<double> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^23, minus 1, give values from -amp up to but not
        // including amp.
        x = amp * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    }
    return v;
}

TEST(TapeSizes, LatencyAndPathFollowTheRate) {
    struct Case {
        double rate;
        std::size_t g, a, d, latency;
        bool four_x;
    };
    // The latencies add up from the other columns: 126 + d on the 4x path, as in 126 + 4 = 130 at
    // 48 kHz, and 74 + a + d on the other, as in 74 + 64 + 10 = 148 at 96 kHz. The path changes
    // between 48,000 and 49,000 Hz, and so the latency drops there although the rate rises.
    const Case cases[] = {{32000, 12, 32, 1, 127, true},    {44100, 8, 32, 3, 129, true},
                          {48000, 8, 32, 4, 130, true},     {60000, 8, 40, 2, 116, false},
                          {88200, 4, 59, 8, 141, false},    {96000, 4, 64, 10, 148, false},
                          {176400, 4, 118, 26, 218, false}, {192000, 4, 128, 29, 231, false},
                          {49000, 8, 33, 0, 107, false}};
    for (const Case& c : cases) {
        const Sizes s = sizes_for(c.rate);
        EXPECT_EQ(s.g, c.g) << c.rate;
        EXPECT_EQ(s.a, c.a) << c.rate;
        EXPECT_EQ(s.d, c.d) << c.rate;
        EXPECT_EQ(s.latency, c.latency) << c.rate;
        EXPECT_EQ(s.four_x, c.four_x) << c.rate;
    }
}

TEST(Tape, CompensationAtTheTellingPoints) {
    Tape tape(48000.0);
    // One channel answers three different pairs in turn, so a result remembered from the previous
    // pair must not be returned for the next.
    EXPECT_NEAR(tape.compensation_for(0.47, 1.0), 0.3229, 5e-5);
    EXPECT_NEAR(tape.compensation_for(1.25, 1.42), 0.1648, 5e-5);
    EXPECT_NEAR(tape.compensation_for(0.05, 0.5), 2.0367, 5e-5);
}

struct WarmCase {
    double rate;
    bool auto_gain;
    double drive, bias, temperature, mix;
    bool refined, sleep;
};

// The reset restores a warm state prepared when the channel was built; it
// must leave exactly the state the sample-by-sample warm-up leaves.
TEST(Tape, SnapshotResetEqualsTheSampleBySampleWarmUp) {
    // The cases cover both oversampling paths, both material settings, the two ends of the
    // temperature range and a NaN bias, which both kinds of reset have to treat alike.
    const WarmCase cases[] = {
        {44100, true, 0.47, 1.0, 293.15, 1.0, false, false},
        {44100, false, 1.1, 0.6, 400.0, 0.7, true, true},
        {48000, true, 0.2, 1.42, 0.0, 1.0, false, true},
        {96000, true, 0.9, 0.8, 77.0, 1.0, true, false},
        {32000, true, 0.47, std::numeric_limits<double>::quiet_NaN(), 293.15, 1.0, false, true}};
    const auto input = noise(3000, 0.6, 99u);
    for (const WarmCase& c : cases) {
        Tape a(c.rate), b(c.rate);
        for (Tape* t : {&a, &b}) {
            // The material switch comes before the reset because it decides which set of prepared
            // states is searched.
            t->set_material(c.refined);
            t->set_sleep_allowed(c.sleep);
            t->set_colour(0.35);
            t->set_speed(2);
        }
        // A reset with other controls first, so nothing of it may remain.
        a.reset(!c.auto_gain, 1.2, 0.55, c.temperature, 0.5);
        ASSERT_TRUE(a.warm_state_ready(c.temperature, c.refined));
        a.reset(c.auto_gain, c.drive, c.bias, c.temperature, c.mix);
        EXPECT_EQ(a.warm_ups_in_reset(), 0u) << c.rate;
        b.reset_by_warm_up(c.auto_gain, c.drive, c.bias, c.temperature, c.mix);
        // Equal generator states show that the copied state stands at the same place in the random
        // sequence; otherwise the thermal part would drift apart later.
        EXPECT_EQ(a.random_state(), b.random_state()) << c.rate;
        EXPECT_EQ(a.material_target(), b.material_target()) << c.rate;
        EXPECT_EQ(a.silent_samples(), b.silent_samples()) << c.rate;
        for (std::size_t i = 0; i < input.size(); ++i) {
            // The louder second half pushes the level up to 1.8, which brings out differences in
            // the material state that quiet input might hide.
            const double x = input[i] * (i > 1500 ? 3.0 : 1.0);
            ASSERT_EQ(a.process(c.auto_gain, x, c.drive, c.bias, c.temperature, c.mix, -1.0),
                      b.process(c.auto_gain, x, c.drive, c.bias, c.temperature, c.mix, -1.0))
                << c.rate << " sample " << i;
        }
    }
}

TEST(Tape, DefaultWarmStatesArePreparedAtEverySupportedRate) {
    for (double rate : {32000.0, 44100.0, 48000.0, 60000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        // The channel is const and never reset, so whatever is ready was prepared by the
        // constructor. Of the two temperatures, 0 K has its own state and 293.15 K must fall into
        // a window.
        const Tape tape(rate);
        for (bool refined : {false, true}) {
            EXPECT_TRUE(tape.warm_state_ready(293.15, refined)) << rate;
            EXPECT_TRUE(tape.warm_state_ready(0.0, refined)) << rate;
        }
    }
}

// Temperatures across the whole accepted range, and on both sides of
// every bound between the windows the channel prepared.
std::vector<double> temperatures_to_check(const Tape& tape, bool refined) {
    std::vector<double> ts;
    for (int i = 0; i <= 80; ++i) ts.push_back(5.0 * i);
    for (double t : {1e-6, 0.01, 0.5, 1.0, 293.15, 399.999999}) ts.push_back(t);
    for (std::size_t i = 0; i < tape.prepared_windows(refined); ++i) {
        const double f = tape.prepared_window_floor(refined, i);
        // A floor of zero has no other side to test, and scaling it would give zero again.
        if (!(f > 0.0)) continue;
        // The offsets are relative to the bound, from far outside rounding error down to 1e-12, so
        // that a temperature cannot slip between two neighbouring windows.
        for (double r : {-1e-3, -5e-9, -3e-9, -1e-9, -1e-12, 0.0, 1e-12, 1e-9, 3e-9, 1e-3}) {
            const double t = f * (1.0 + r);
            if (t > 0.0 && t <= 400.0) ts.push_back(t);
        }
    }
    return ts;
}

TEST(Tape, EveryTemperatureIsPreparedWhenTheChannelIsBuilt) {
    for (double rate : {32000.0, 44100.0, 48000.0, 60000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        Tape tape(rate);
        tape.set_sleep_allowed(true);
        for (bool refined : {false, true}) {
            tape.set_material(refined);
            ASSERT_GE(tape.prepared_windows(refined), 1u);
            for (double t : temperatures_to_check(tape, refined)) {
                EXPECT_TRUE(tape.warm_state_ready(t, refined)) << rate << " " << t;
                // Readiness is only a query; the reset actually uses the state and would raise the
                // warm-up counter if it had to fall back.
                tape.reset(true, 0.47, 1.0, t, 1.0);
            }
        }
        EXPECT_EQ(tape.warm_ups_in_reset(), 0u) << rate;
    }
}

// The copied warm state is the one the sample-by-sample warm-up reaches, at
// every temperature, right at the windows' bounds included.
TEST(Tape, SnapshotResetEqualsTheWarmUpAtEveryTemperature) {
    const auto input = noise(600, 0.5, 7u);
    for (double rate : {44100.0, 96000.0}) {
        // Both channels are reused for all temperatures of a rate, so each reset must also wipe
        // the history that the previous 600 samples left.
        Tape a(rate), b(rate);
        for (bool refined : {false, true}) {
            a.set_material(refined);
            b.set_material(refined);
            for (double t : temperatures_to_check(a, refined)) {
                a.reset(true, 0.8, 0.9, t, 1.0);
                b.reset_by_warm_up(true, 0.8, 0.9, t, 1.0);
                // The states are compared before any audio runs, so a mismatch is reported at its
                // source and not as a later sample difference.
                ASSERT_EQ(a.random_state(), b.random_state()) << rate << " " << refined << " " << t;
                ASSERT_EQ(a.material_target(), b.material_target()) << rate << " " << t;
                ASSERT_EQ(a.material_smoothed(), b.material_smoothed()) << rate << " " << t;
                for (std::size_t i = 0; i < input.size(); ++i)
                    ASSERT_EQ(a.process(true, input[i], 0.8, 0.9, t, 1.0, -1.0),
                              b.process(true, input[i], 0.8, 0.9, t, 1.0, -1.0))
                        << rate << " " << t << " sample " << i;
            }
        }
        EXPECT_EQ(a.warm_ups_in_reset(), 0u);
    }
}

TEST(Tape, SleepsAfterThreeSecondsOfSilenceAndWakesOnSignal) {
    const double rate = 32000.0;
    Tape tape(rate);
    tape.set_sleep_allowed(true);
    tape.reset(true, 0.47, 1.0, 293.15, 1.0);
    // Silent warm-up samples count toward the three seconds.
    EXPECT_EQ(tape.silent_samples(), tape.warm_up_length());
    // At 32 kHz three seconds are 96,000 samples, of which the reset has already counted the
    // warm-up.
    const std::uint64_t remaining = static_cast<std::uint64_t>(3 * rate) - tape.warm_up_length();
    // Stops one sample short, so the next call is the one that completes the three seconds and
    // puts the channel to sleep.
    for (std::uint64_t i = 0; i + 1 < remaining; ++i)
        tape.process(true, 0.0, 0.47, 1.0, 293.15, 1.0, -1.0);
    EXPECT_FALSE(tape.asleep());
    EXPECT_EQ(tape.process(true, 0.0, 0.47, 1.0, 293.15, 1.0, -1.0), 0.0);
    EXPECT_TRUE(tape.asleep());
    const auto rng = tape.random_state();
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(tape.process(true, 0.0, 0.47, 1.0, 293.15, 1.0, -1.0), 0.0);
    EXPECT_EQ(tape.random_state(), rng) << "an asleep channel touches no state";
    // A single non-zero sample wakes the channel and sets the count of silent samples back to
    // zero.
    tape.process(true, 0.25, 0.47, 1.0, 293.15, 1.0, -1.0);
    EXPECT_FALSE(tape.asleep());
    EXPECT_EQ(tape.silent_samples(), 0u);
}

TEST(Tape, ChannelBuiltAloneNeverSleeps) {
    Tape tape(32000.0);
    // 100,000 silent samples exceed the 96,000 that would bring sleep at this rate; permission is
    // off unless the owner grants it.
    for (int i = 0; i < 100000; ++i) tape.process(true, 0.0, 0.47, 1.0, 293.15, 1.0, -1.0);
    EXPECT_FALSE(tape.asleep());
}

TEST(Tape, NanInputIsProcessedAsZeroAndNanLevelAsOwnLevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Tape a(48000.0), b(48000.0);
    const auto input = noise(2000, 0.5, 5u);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const bool hole = i % 97 == 3;
        // With a NaN level the channel uses the magnitude of its own input, taken after a NaN
        // input has become zero. The second channel is given exactly these values, so the outputs
        // must match bit for bit, also after each hole.
        ASSERT_EQ(a.process(true, hole ? nan : input[i], 0.6, 1.1, 300.0, 1.0, nan),
                  b.process(true, hole ? 0.0 : input[i], 0.6, 1.1, 300.0, 1.0,
                            std::fabs(hole ? 0.0 : input[i])));
    }
}

} // namespace
} // namespace brennet::tape
