#pragma once
// The reverb's rest against a reverb that never rests, shared by the quick
// and the slow tests.

#include "modules/caldris-dsp/processor.hpp"
#include "modules/caldris-dsp/tests/signal_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace test {

// A reverb that rests after its tail has died away against one that always
// runs the sounding step: the same bits until the rest, then within -140 dBFS.
// Both start alike; some settings move during the silence. Once the second
// sound has started the two may differ by what the running reverb still
// holds of the old tail: at most `after_limit`.
inline void expect_rest_matches_the_running_reverb(caldris::Processor* resting,
                                                   caldris::Processor* running, double silence_s,
                                                   double after_limit) {
    using caldris::Frame;
    using caldris::Processor;
    const double rate = resting->sample_rate();
    const auto sound = noise(static_cast<std::size_t>(0.3 * rate), 9, 0.7);
    const auto silence = static_cast<std::size_t>(silence_s * rate);
    const std::size_t total = 2 * sound.size() + silence + static_cast<std::size_t>(0.5 * rate);
    std::size_t rested_at = 0;
    double worst = 0.0;
    double after = 0.0;
    for (std::size_t i = 0; i < total; ++i) {
        Frame in{};
        if (i < sound.size()) in = sound[i];
        if (i >= sound.size() + silence && i < 2 * sound.size() + silence)
            in = sound[i - sound.size() - silence];
        if (i == sound.size() + silence / 2) {
            // Glides and a rebuild through the gate run on during the rest.
            for (Processor* p : {resting, running}) {
                p->set_parameter(12, 0.9);
                p->set_parameter(15, 0.3);
                p->set_parameter(68, 0.8);
                p->set_parameter(33, 0.6);
                p->set_parameter(1, 1.0);
            }
        }
        if (i == sound.size() + silence * 3 / 4) {
            for (Processor* p : {resting, running}) p->set_parameter(1, 0.0);
        }
        const Frame a = resting->process(in);
        const Frame b = running->tick_mode<caldris::TickMode::Sounding>(in);
        if (rested_at == 0 && i > sound.size() && resting->silent()) rested_at = i;
        if (rested_at == 0) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << i;
        } else {
            worst = std::max({worst, std::fabs(a.left - b.left), std::fabs(a.right - b.right)});
            if (i >= sound.size() + silence) {
                after = std::max({after, std::fabs(a.left - b.left), std::fabs(a.right - b.right)});
            }
        }
    }
    ASSERT_GT(rested_at, sound.size()) << "the reverb never came to rest";
    EXPECT_LT(rested_at, sound.size() + silence) << "it came to rest only after the silence";
    EXPECT_FALSE(resting->silent()); // the second sound woke it
    EXPECT_LT(worst, 1e-7) << "more than -140 dBFS from the reverb that never rests";
    EXPECT_LT(after, after_limit);
}

} // namespace test
