/*
 * Runs the processor through signals lasting from seconds to over a minute: full-scale noise, a
 * single impulse, and sound around a long silence. The noise and decay tests read the output of
 * one processor at a time; the other two hand a pair built alike to shared helpers that compare
 * them. Both of a pair must start from the same settled state, or a difference could not be put
 * down to resting or to the build.
 */
#include "modules/caldris-dsp/processor.hpp"

#include "modules/caldris-dsp/tests/fused_check.hpp"
#include "modules/caldris-dsp/tests/rest_check.hpp"
#include "modules/caldris-dsp/tests/signal_tools.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using caldris::Frame;
using caldris::Processor;
using caldris::params::Values;

namespace {

// All three realms at their default settings, switch ramps settled.
std::unique_ptr<Processor> every_realm_at_its_defaults() {
    auto p = std::move(Processor::create(48000.0)).value();
    Values v = p->values();
    v[140] = v[141] = v[142] = 1.0;
    // A bulk set keeps the mode as given; 1 is the independent mode, in which several realms can
    // run together.
    v[158] = 1.0;
    EXPECT_TRUE(p->set_values(v));
    p->hard_reset();
    return p;
}

} // namespace

TEST(ProcessorSlow, TenSecondsOfFullScaleNoiseStayWithinTheCeiling) {
    auto p = std::move(Processor::create(48000.0)).value();
    const auto noise = test::noise(480000, 99, 1.0);
    double peak = 0.0;
    for (const Frame& f : noise) {
        const Frame out = p->process(f);
        // std::max would pass over a NaN here, so the ceiling check alone could miss one.
        ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
        peak = std::max({peak, std::fabs(out.left), std::fabs(out.right)});
    }
    EXPECT_LE(peak, Processor::kCeiling + 1e-12);
    // Rules out passing by near silence.
    EXPECT_GT(peak, 0.5);
}

TEST(ProcessorSlow, QAloneDecaysAtItsDecaySetting) {
    for (double decay : {1.0, 6.0}) {
        auto p = std::move(Processor::create(48000.0)).value();
        Values v = p->values();
        v[140] = 1.0;
        v[141] = 0.0;
        v[142] = 0.0;
        v[158] = 1.0;
        v[14] = 1.0; // Wet 1
        v[11] = caldris::params::row_of(11)->normalized(decay);
        ASSERT_TRUE(p->set_values(v));
        p->hard_reset();
        std::vector<double> energy;
        // 1.6 times the setting, 76800 frames for 1 s, leaves room for a decay at the upper edge
        // of the 20% tolerance, 1.2 s.
        const int n = static_cast<int>(1.6 * decay * 48000);
        for (int i = 0; i < n; ++i) {
            const Frame f = p->process(i == 0 ? Frame{0.1, 0.1} : Frame{});
            energy.push_back(f.left * f.left + f.right * f.right);
        }
        EXPECT_NEAR(test::decay_time_60db(energy, 48000.0), decay, 0.2 * decay) << decay;
    }
}

TEST(ProcessorSlow, AtItsDefaultsTheReverbRestsAndWakesAsOneThatNeverRests) {
    // All three realms at their default settings: the longest tail takes
    // about fifty seconds to fall below the rest level.
    auto resting = every_realm_at_its_defaults();
    auto running = every_realm_at_its_defaults();
    // The 70 s of silence outlast that tail by some twenty seconds; a tolerance of 1e-7 is -140
    // dB.
    test::expect_rest_matches_the_running_reverb(resting.get(), running.get(), 70.0, 1e-7);
}

TEST(ProcessorSlow, AtItsDefaultsTheFusedBuildRestsWithinMinus140DbOfThePlainOne) {
    if (!caldris::fused_multiply_adds_available()) GTEST_SKIP() << "no AVX2 with FMA here";
    // 62 s at the defaults: a second of sound, a silence long enough for
    // both to come to rest, the sound again.
    auto plain = every_realm_at_its_defaults();
    auto fused = every_realm_at_its_defaults();
    plain->use_wide_vectors(false);
    fused->use_fused_multiply_adds(true);
    // Without this, a processor that had stayed on the plain build would match and pass.
    ASSERT_TRUE(fused->fused_multiply_adds());
    const auto run = test::fused_against_plain(plain.get(), fused.get(), 0.5, 1.0, 60.0, 24000,
                                               [](Processor* p) { p->set_parameter(12, 0.7); });
    EXPECT_LT(run.worst, 1e-7);
    EXPECT_TRUE(run.plain_rested);
    EXPECT_TRUE(run.fused_rested);
    EXPECT_GT(run.tail_windows, 100u);
    EXPECT_LT(run.worst_tail_db, 0.01);
    // The floor of 1e-300 keeps log10 away from zero when the outputs are identical.
    RecordProperty("fused_worst_difference_db",
                   std::to_string(20.0 * std::log10(std::max(run.worst, 1e-300))));
}
