#include "modules/caldris-dsp/realm_q.hpp"

#include "modules/caldris-dsp/tests/signal_tools.hpp"
#include "modules/caldris-dsp/tests/state_check.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using caldris::Frame;
using caldris::q::QEngine;
using caldris::q::Settings;

namespace {

std::vector<Frame> run(QEngine& q, const std::vector<Frame>& input) {
    std::vector<Frame> out;
    out.reserve(input.size());
    for (const Frame& f : input) out.push_back(q.tick(f));
    return out;
}

} // namespace

TEST(RealmQ, DelayLengthsAreOddAtLeastFiveAndFitTheirRings) {
    for (double rate : {8000.0, 44100.0, 48000.0, 192000.0}) {
        for (double space : {0.65, 1.0, 1.8}) {
            for (std::uint32_t seed : {0u, 1u, 731u, 0xDEADBEEFu}) {
                QEngine q(rate);
                Settings s;
                s.space = space;
                q.set_params(s);
                q.set_seed(seed);
                for (int i = 0; i < caldris::q::kPairs; ++i) {
                    const auto length = q.delay_length(i);
                    EXPECT_EQ(length % 2, 1u) << rate << " " << space << " " << i;
                    EXPECT_GE(length, 5u);
                    EXPECT_LE(length, q.line_capacity(2 * i));
                }
            }
        }
    }
}

TEST(RealmQ, SeedDeterminesTheNetworkAndZeroActsAsOne) {
    auto network = [](std::uint32_t seed) {
        QEngine q(48000.0);
        q.set_seed(seed);
        std::vector<double> n;
        for (int i = 0; i < caldris::q::kPairs; ++i) {
            n.push_back(q.delay_length(i));
            n.push_back(q.theta(i));
            n.push_back(q.coin(2 * i));
            n.push_back(q.coin(2 * i + 1));
        }
        return n;
    };
    EXPECT_EQ(network(0), network(1));
    EXPECT_EQ(network(731), network(731));
    EXPECT_NE(network(731), network(732));

    const auto input = test::noise(4000, 11, 0.5);
    QEngine a(48000.0), b(48000.0);
    const auto out_a = run(a, input);
    const auto out_b = run(b, input);
    EXPECT_EQ(out_a, out_b);
}

TEST(RealmQ, DryAndSilentSettings) {
    const auto input = test::noise(2000, 3, 0.9);
    {
        QEngine q(48000.0);
        Settings s;
        s.wet = 0.0;
        s.output = 0.5;
        q.set_params(s);
        const auto out = run(q, input);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(out[i].left, 0.5 * input[i].left) << i;
            ASSERT_EQ(out[i].right, 0.5 * input[i].right) << i;
        }
    }
    {
        QEngine q(48000.0);
        Settings s;
        s.output = 0.0;
        q.set_params(s);
        for (const Frame& f : run(q, input)) ASSERT_EQ(f, Frame{});
    }
}

TEST(RealmQ, InputIsClampedAndNonFiniteCountsAsZero) {
    auto first_output = [](Frame in) {
        QEngine q(48000.0);
        Settings s;
        s.wet = 0.0;
        s.output = 0.8;
        q.set_params(s);
        return q.tick(in);
    };
    EXPECT_EQ(first_output({10.0, -10.0}), (Frame{0.8 * 4.0, -0.8 * 4.0}));
    EXPECT_EQ(first_output({std::nan(""), std::numeric_limits<double>::infinity()}), Frame{});
}

TEST(RealmQ, InterferenceZeroLeavesEveryLineUnturned) {
    // Without rotation the imaginary parts never get energy: the network is
    // fed on the real axis only, so the telemetry's imaginary sums stay 0.
    QEngine q(48000.0);
    Settings s;
    s.interference = 0.0;
    q.set_params(s);
    caldris::RealmTelemetry t;
    for (const Frame& f : test::noise(6000, 5, 0.5)) q.tick(f);
    q.telemetry(t);
    for (float v : t.c) EXPECT_EQ(v, 0.0f);
    float real = 0.0f;
    for (float v : t.b) real += std::fabs(v);
    EXPECT_GT(real, 0.0f);
}

TEST(RealmQ, SpaceChangeWhileRunningFadesThroughTheGate) {
    QEngine q(48000.0);
    Settings s;
    s.wet = 1.0;
    q.set_params(s);
    for (const Frame& f : test::noise(4800, 9, 0.5)) q.tick(f);
    const auto before = q.delay_length(0);
    s.space = 1.8;
    q.set_params(s);
    EXPECT_EQ(q.delay_length(0), before); // not before the gate closes
    // With a silent input the wet part fades over 15 ms, then the lines are
    // rebuilt empty: the output becomes exactly silent.
    const int fade = static_cast<int>(0.015 * 48000) + 2;
    for (int i = 0; i < fade; ++i) q.tick({});
    EXPECT_GT(q.delay_length(0), before);
    for (int i = 0; i < 200; ++i) {
        const Frame f = q.tick({});
        ASSERT_EQ(f, Frame{}) << i;
    }
}

TEST(RealmQ, ImpulseResponseDecaysAtTheDecaySetting) {
    for (double decay : {1.0, 6.0}) {
        QEngine q(48000.0);
        Settings s;
        s.decay = decay;
        s.wet = 1.0;
        s.output = 0.8;
        s.damping = 18000.0;
        q.set_params(s);
        std::vector<double> ir;
        const int n = static_cast<int>(1.6 * decay * 48000);
        ir.reserve(n);
        for (int i = 0; i < n; ++i) {
            const Frame f = q.tick(i == 0 ? Frame{1.0, 1.0} : Frame{});
            ir.push_back(f.left * f.left + f.right * f.right);
        }
        const double t60 = test::decay_time_60db(ir, 48000.0);
        EXPECT_NEAR(t60, decay, 0.2 * decay) << "Decay " << decay;
    }
}

// The fused step keeps each line's energy on its own and the plain one each
// pair's: the pair energies it reports follow the plain ones, and a change
// of build in the middle of a sound carries them over.
TEST(RealmQ, FusedStepReportsThePlainPairEnergiesAcrossBuildChanges) {
    if (!caldris::fused_multiply_adds_available()) GTEST_SKIP() << "no AVX2 with FMA here";
    for (const double rate : {44100.0, 96000.0}) {
        QEngine plain(rate), fused(rate);
        plain.use_wide_vectors(false);
        fused.use_fused_multiply_adds(true);
        ASSERT_TRUE(fused.fused_multiply_adds());
        const auto input = test::noise(static_cast<std::size_t>(0.3 * rate), 4, 0.8);
        auto energies = [](const QEngine& q) {
            caldris::RealmTelemetry record;
            q.telemetry(record);
            return record.a;
        };
        auto expect_close = [](const auto& a, const auto& b, const char* when) {
            for (int i = 0; i < caldris::q::kPairs; ++i) {
                EXPECT_GT(a[i], 0.0f) << when << " " << i;
                EXPECT_NEAR(a[i], b[i], 1e-5 * std::fabs(b[i])) << when << " " << i;
            }
        };
        for (std::size_t i = 0; i < input.size(); ++i) {
            plain.tick(input[i]);
            fused.tick(input[i]);
            if (i == input.size() / 3) {
                const auto before = energies(fused);
                fused.use_wide_vectors(true);
                EXPECT_EQ(energies(fused), before);
            } else if (i == 2 * input.size() / 3) {
                const auto before = energies(fused);
                fused.use_fused_multiply_adds(true);
                EXPECT_EQ(energies(fused), before);
                expect_close(before, energies(plain), "wide");
            }
        }
        expect_close(energies(fused), energies(plain), "fused");
    }
}

// The silent step against the sounding step on the same silence, in every
// build: a tail that was sounding when the realm came to rest, glides that
// move and come to rest, a rebuild through the gate for a new space and for
// a new seed, and sound resuming. Every value the silent step keeps holds the
// sounding step's bits all along (on the fused build both fuse the glides),
// and so does the sound after the silence.
TEST(RealmQ, SilentStepKeepsTheStateOfTheSoundingStep) {
    enum class Build { Plain, Wide, Fused };
    struct Case {
        double rate, silence_s;
        Build build;
        bool still; // long enough for every glide to come to rest
    };
    const Case cases[] = {
        {8000.0, 30.0, Build::Fused, true},   {8000.0, 30.0, Build::Plain, true},
        {44100.0, 0.61, Build::Fused, false}, {48000.0, 0.7303, Build::Wide, false},
        {48000.0, 1.5, Build::Fused, false},  {96000.0, 0.4, Build::Fused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << static_cast<int>(c.build));
        if (c.build == Build::Wide && !caldris::wide_vectors_available()) continue;
        if (c.build == Build::Fused && !caldris::fused_multiply_adds_available()) continue;
        QEngine silent(c.rate), sounding(c.rate);
        for (QEngine* q : {&silent, &sounding}) {
            q->use_wide_vectors(c.build == Build::Wide);
            if (c.build == Build::Fused) q->use_fused_multiply_adds(true);
        }
        const auto sound = test::noise(static_cast<std::size_t>(0.2 * c.rate), 17, 0.8);
        for (const Frame& f : sound) ASSERT_EQ(silent.tick(f), sounding.tick(f));
        silent.rest();
        sounding.rest();
        Settings s;
        s.decay = 8.0;
        s.interference = 0.9;
        s.damping = 12000.0;
        s.wet = 0.5;
        s.output = 0.7;
        const auto quiet = static_cast<std::size_t>(c.silence_s * c.rate);
        const auto both = [&](auto change) {
            change(silent);
            change(sounding);
        };
        for (std::size_t i = 0; i < quiet; ++i) {
            if (i == 1) both([&](QEngine& q) { q.set_params(s); });
            if (i == quiet / 8) {
                s.space = 1.4;
                both([&](QEngine& q) { q.set_params(s); });
            }
            if (i == quiet / 4) both([](QEngine& q) { q.set_seed(99); });
            silent.tick_silent({});
            ASSERT_EQ(sounding.tick({}), Frame{}) << i;
            ASSERT_EQ(test::first_state_difference(silent, sounding), "") << i;
        }
        EXPECT_EQ(silent.glides_still(), c.still);
        EXPECT_EQ(test::first_output_difference(silent, sounding, sound), sound.size());
    }
}
