#include "modules/caldris-dsp/processor.hpp"

#include "modules/caldris-dsp/tests/rest_check.hpp"
#include "modules/caldris-dsp/tests/signal_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>

using caldris::Frame;
using caldris::Processor;
using caldris::params::Values;

TEST(ProcessorSlow, TenSecondsOfFullScaleNoiseStayWithinTheCeiling) {
    auto p = std::move(Processor::create(48000.0)).value();
    const auto noise = test::noise(480000, 99, 1.0);
    double peak = 0.0;
    for (const Frame& f : noise) {
        const Frame out = p->process(f);
        ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
        peak = std::max({peak, std::fabs(out.left), std::fabs(out.right)});
    }
    EXPECT_LE(peak, Processor::kCeiling + 1e-12);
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
    auto resting = std::move(Processor::create(48000.0)).value();
    auto running = std::move(Processor::create(48000.0)).value();
    Values v = resting->values();
    v[140] = v[141] = v[142] = 1.0;
    v[158] = 1.0;
    for (Processor* p : {resting.get(), running.get()}) {
        ASSERT_TRUE(p->set_values(v));
        p->hard_reset();
    }
    test::expect_rest_matches_the_running_reverb(resting.get(), running.get(), 70.0, 1e-7);
}
