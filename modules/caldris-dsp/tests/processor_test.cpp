#include "modules/caldris-dsp/processor.hpp"

#include "modules/caldris-dsp/tests/fused_check.hpp"
#include "modules/caldris-dsp/tests/rest_check.hpp"
#include "modules/caldris-dsp/tests/signal_tools.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include "modules/numeric/numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using caldris::Frame;
using caldris::Processor;
using caldris::TickMode;
using caldris::params::Values;

namespace {

std::unique_ptr<Processor> make(double rate = 48000.0) {
    auto created = Processor::create(rate);
    EXPECT_TRUE(created) << created.error();
    return std::move(created).value();
}

// Defaults with only the given realms switched on, applied with a hard
// reset so the switch ramps start settled.
std::unique_ptr<Processor> with_realms(bool q, bool r, bool t, double rate = 48000.0) {
    auto p = make(rate);
    Values v = p->values();
    v[140] = q;
    v[141] = r;
    v[142] = t;
    v[158] = 1.0;
    EXPECT_TRUE(p->set_values(v));
    p->hard_reset();
    return p;
}

bool finite(const Frame& f) {
    return std::isfinite(f.left) && std::isfinite(f.right);
}

} // namespace

TEST(Processor, RatesAndLookAhead) {
    for (double bad :
         {7999.0, 384001.0, std::nan(""), std::numeric_limits<double>::infinity(), -48000.0}) {
        const auto created = Processor::create(bad);
        EXPECT_FALSE(created) << bad;
        EXPECT_EQ(std::string(created.error()), "sample rate must be 8000..384000 Hz");
    }
    const struct {
        double rate;
        std::uint32_t lookahead;
    } cases[] = {{8000, 24}, {44100, 132}, {48000, 144}, {96000, 288}, {384000, 1152}};
    for (const auto& c : cases) EXPECT_EQ(make(c.rate)->latency(), c.lookahead) << c.rate;
}

TEST(Processor, EveryRealmOffIsTheInputDelayedExactly) {
    auto p = with_realms(false, false, false);
    const auto input =
        test::noise(4000, 1, 1.5); // above the ceiling: the limiter must not touch it
    const std::size_t l = p->latency();
    ASSERT_EQ(l, 144u);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const Frame out = p->process(input[i]);
        ASSERT_EQ(out, i < l ? Frame{} : input[i - l]) << i;
    }
}

TEST(Processor, FirstLookAheadFramesAreSilentThenTheSignalArrives) {
    auto p = make();
    const auto input = test::noise(400, 2, 0.5);
    bool sounded = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const Frame out = p->process(input[i]);
        if (i < p->latency()) {
            ASSERT_EQ(out, Frame{}) << i;
        } else {
            sounded = sounded || out != Frame{};
        }
    }
    EXPECT_TRUE(sounded);
}

TEST(Processor, LimiterHoldsTheCeilingAndReleasesSlowly) {
    // T alone at Wet 0 and 0 dB passes the input through its soft clip.
    auto p = with_realms(false, false, true);
    Values v = p->values();
    v[66] = 0.0;
    v[75] = 2.0 / 3.0; // 0 dB input
    ASSERT_TRUE(p->set_values(v));
    p->hard_reset();
    const std::uint32_t l = p->latency();
    std::vector<Frame> out;
    for (int i = 0; i < 300; ++i) out.push_back(p->process(i < 20 ? Frame{} : Frame{1.0, 1.0}));
    for (std::uint32_t i = 0; i < 20 + l; ++i) ASSERT_EQ(out[i], Frame{}) << i;
    EXPECT_NEAR(out[20 + l].left, 0.8, 1e-12);
    EXPECT_NEAR(out[299].right, 0.8, 1e-12);

    // One sample of 2.0 with every realm off: the gain drops to 0.4 for the
    // L + 1 frames whose window holds it, then recovers with 120 ms.
    auto q = with_realms(false, false, false);
    for (std::uint32_t i = 0; i < 2 * l; ++i) q->process({0.1, 0.1});
    q->process({2.0, 0.0});
    EXPECT_EQ(q->limiter_gain(), 0.4);
    for (std::uint32_t i = 0; i < l; ++i) {
        q->process({0.1, 0.1});
        ASSERT_EQ(q->limiter_gain(), 0.4) << i;
    }
    q->process({0.1, 0.1});
    const double release = 1.0 - std::exp(-1.0 / (0.12 * 48000.0));
    EXPECT_NEAR(q->limiter_gain(), 0.4 + 0.6 * release, 1e-12);
}

TEST(Processor, NonFiniteInputNeverReachesTheOutput) {
    auto a = make();
    auto b = make();
    const auto input = test::noise(6000, 3, 0.7);
    for (std::size_t i = 0; i < input.size(); ++i) {
        Frame bad = input[i];
        Frame clean = input[i];
        if (i % 50 == 7) {
            bad.left = std::nan("");
            clean.left = 0.0;
        }
        const Frame fa = a->process(bad);
        ASSERT_TRUE(finite(fa)) << i;
        ASSERT_EQ(fa, b->process(clean)) << i; // the left counts as 0, the right is untouched
    }
}

TEST(Processor, SilentStepMatchesTheSoundingStepBitForBit) {
    struct Case {
        double rate, quiet_s;
        std::uint32_t slot; // changed halfway through the silence (none: 0)
        double value;
    };
    const Case cases[] = {
        {44100.0, 0.3, 0, 0.0},
        {48000.0, 0.3, 0, 0.0},
        // Long silences in which realm T's glides come to rest, one with a
        // new predelay and one with a new colour for them to follow.
        {96000.0, 1.5, 74, 0.6},
        {48000.0, 2.0, 65, 0.2},
    };
    for (const Case& c : cases) {
        auto fast = make(c.rate);
        auto full = make(c.rate);
        const std::size_t quiet = static_cast<std::size_t>(c.quiet_s * c.rate);
        // Long enough after the silence for the sound to pass realm T's
        // predelay and its tank's lines.
        const auto input = test::noise(quiet + static_cast<std::size_t>(0.25 * c.rate), 4, 0.6);
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (c.slot != 0 && i == quiet / 2) {
                fast->set_parameter(c.slot, c.value);
                full->set_parameter(c.slot, c.value);
            }
            const Frame in = i < quiet ? Frame{} : input[i];
            const Frame a = fast->process(in);
            const Frame b = full->tick_mode<TickMode::Sounding>(in);
            ASSERT_EQ(a, b) << c.rate << " " << i;
        }
        EXPECT_FALSE(fast->silent());
    }
}

struct RestCase {
    double rate;
    bool q, r, t;
    double decay; // normalized decay of all three realms
    double silence_s;
};

TEST(Processor, RestAfterTheTailDiesGivesTheRunningReverbsSound) {
    const RestCase cases[] = {
        {48000.0, true, true, true, 0.0, 4.0},
        {44100.0, true, false, false, 0.1, 4.0},
        {96000.0, false, true, false, 0.0, 3.0},
        {48000.0, false, false, true, 0.0, 4.0},
    };
    for (const RestCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Q " << c.q << " R " << c.r << " T " << c.t);
        auto resting = with_realms(c.q, c.r, c.t, c.rate);
        auto running = with_realms(c.q, c.r, c.t, c.rate);
        for (Processor* p : {resting.get(), running.get()}) {
            for (std::uint32_t slot : {11u, 31u, 61u}) p->set_parameter(slot, c.decay);
        }
        // With these short tails nothing of the old one is left to hear.
        test::expect_rest_matches_the_running_reverb(resting.get(), running.get(), c.silence_s,
                                                     1e-12);
    }
}

TEST(Processor, WideVectorsGiveThePlainBits) {
    if (!caldris::wide_vectors_available()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        double rate;
        bool q, r, t;
        double colour_mode;
        // Realm T's Size and predelay moved with the rest: both tanks run
        // through the crossfade while the predelay glides.
        bool move_t = false;
    };
    const Case cases[] = {
        {48000.0, true, true, true, 2.0 / 3.0},  {44100.0, true, false, false, 0.0},
        {96000.0, true, false, true, 1.0},       {8000.0, true, true, false, 1.0 / 3.0},
        {44100.0, false, true, true, 0.0, true}, {32000.0, false, false, true, 1.0 / 3.0},
    };
    for (const Case& c : cases) {
        auto plain = with_realms(c.q, c.r, c.t, c.rate);
        auto wide = with_realms(c.q, c.r, c.t, c.rate);
        plain->use_wide_vectors(false);
        wide->use_wide_vectors(true);
        ASSERT_FALSE(plain->wide_vectors());
        ASSERT_TRUE(wide->wide_vectors());
        const auto input = test::noise(static_cast<std::size_t>(0.5 * c.rate), 6, 1.5);
        bool crossfaded = false;
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (i == input.size() / 3) {
                // A Space change rebuilds realm Q's network through its gate.
                for (Processor* p : {plain.get(), wide.get()}) {
                    p->set_parameter(10, 0.8);
                    p->set_parameter(76, c.colour_mode);
                    if (c.move_t) {
                        p->set_parameter(60, 0.9);
                        p->set_parameter(74, 0.02);
                    }
                }
            }
            const Frame in = i % 5000 < 1500 ? Frame{} : input[i];
            const Frame a = plain->process(in);
            const Frame b = wide->process(in);
            crossfaded = crossfaded || wide->realm_t().crossfade() < 1.0;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << c.rate << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << c.rate << " " << i;
        }
        EXPECT_EQ(crossfaded, c.move_t) << c.rate;
        for (std::uint32_t realm = 0; realm < 3; ++realm) {
            const auto ta = plain->telemetry(realm), tb = wide->telemetry(realm);
            EXPECT_EQ(ta.a, tb.a);
            EXPECT_EQ(ta.b, tb.b);
            EXPECT_EQ(ta.c, tb.c);
        }
    }
}

// The realms condition both channels of a frame at once; each channel gets
// the bits of `finite_or_zero` and `clamp` one by one, sign of zero included.
TEST(Processor, FrameConditioningGivesTheBitsOfTheChannelByChannelForm) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {std::nan(""), inf,     -inf,   0.0,     -0.0, 4.0,   -4.0, 4.5,
                             -1e9,         3.99999, 1e-310, -1e-300, 16.0, -17.0, 0.25};
    for (const double limit : {4.0, 16.0}) {
        for (const double left : values) {
            for (const double right : values) {
                const __m128d x = caldris::finite_clamped({left, right}, limit);
                const auto scalar = [limit](double v) {
                    return quillory::numeric::clamp(quillory::numeric::finite_or_zero(v), -limit,
                                                    limit);
                };
                ASSERT_EQ(std::bit_cast<std::uint64_t>(caldris::low_lane(x)),
                          std::bit_cast<std::uint64_t>(scalar(left)))
                    << left << " " << right << " " << limit;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(caldris::high_lane(x)),
                          std::bit_cast<std::uint64_t>(scalar(right)))
                    << left << " " << right << " " << limit;
            }
        }
    }
}

// Realms R and T take their per-sample sines from their own polynomials;
// against the C library's the output stays below -140 dBFS, through a tail
// and a silence.
TEST(Processor, OwnSinesStayBelowMinus140DbOfTheLibrarys) {
    struct Case {
        double rate;
        bool q, r, t;
        double colour_mode;
    };
    const Case cases[] = {
        {48000.0, true, true, true, 2.0 / 3.0}, // the defaults: Fold
        {44100.0, false, true, false, 2.0 / 3.0},
        {96000.0, false, false, true, 2.0 / 3.0},
        {22050.0, true, true, true, 1.0 / 3.0},
    };
    for (const Case& c : cases) {
        auto own = with_realms(c.q, c.r, c.t, c.rate);
        auto library = with_realms(c.q, c.r, c.t, c.rate);
        library->use_library_sines(true);
        for (Processor* p : {own.get(), library.get()}) p->set_parameter(76, c.colour_mode);
        const auto n = static_cast<std::size_t>(3.0 * c.rate);
        const auto input = test::noise(n, 11, 0.9);
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Sound, a second of silence, sound again.
            const bool quiet = i > n / 2 && i < n / 2 + static_cast<std::size_t>(c.rate);
            const Frame in = quiet ? Frame{} : input[i];
            const Frame a = own->process(in);
            const Frame b = library->process(in);
            worst = std::max({worst, std::fabs(a.left - b.left), std::fabs(a.right - b.right)});
        }
        EXPECT_LT(worst, 1e-7) << c.rate;
        RecordProperty("worst_difference_db_" + std::to_string(static_cast<int>(c.rate)),
                       std::to_string(std::log10(std::max(worst, 1e-300)) * 20.0));
    }
}

// The fused multiply-adds round each product and sum once instead of twice:
// through modulation, the limiter and a silence the output stays below
// -140 dBFS of the plain build's, its tail decays as the plain one does, and
// the fused build repeats its own bits exactly.
TEST(Processor, FusedMultiplyAddsStayBelowMinus140DbOfThePlainBuild) {
    if (!caldris::fused_multiply_adds_available()) GTEST_SKIP() << "no AVX2 with FMA here";
    struct Case {
        double rate;
        double amplitude; // 0.1 stays quiet, 2.0 drives the limiter
        double colour_mode;
        double drive = 0.0; // realm R's: its colour then turns every angle
    };
    const Case cases[] = {
        {44100.0, 0.1, 2.0 / 3.0}, {48000.0, 2.0, 1.0 / 3.0},      {96000.0, 0.1, 1.0},
        {48000.0, 0.1, 0.0},       {44100.0, 0.1, 2.0 / 3.0, 0.6}, {96000.0, 2.0, 1.0 / 3.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, amplitude " << c.amplitude << ", drive " << c.drive);
        auto plain = with_realms(true, true, true, c.rate);
        auto fused = with_realms(true, true, true, c.rate);
        auto again = with_realms(true, true, true, c.rate);
        auto repeat = with_realms(true, true, true, c.rate);
        for (Processor* p : {plain.get(), fused.get(), again.get(), repeat.get()}) {
            p->set_parameter(34, c.drive);
        }
        plain->use_wide_vectors(false);
        fused->use_fused_multiply_adds(true);
        again->use_fused_multiply_adds(true);
        ASSERT_FALSE(plain->fused_multiply_adds());
        ASSERT_TRUE(fused->fused_multiply_adds());
        // Space rebuilds realm Q's network through its gate; realm T's Size
        // crossfades its tanks while its predelay glides.
        const auto change = [&c](Processor* p) {
            p->set_parameter(10, 0.8);
            p->set_parameter(76, c.colour_mode);
            p->set_parameter(60, 0.9);
            p->set_parameter(74, 0.02);
        };
        const auto change_at = static_cast<std::size_t>(0.3 * c.rate);
        const auto run = test::fused_against_plain(plain.get(), fused.get(), c.amplitude, 0.6, 1.0,
                                                   change_at, change);
        EXPECT_LT(run.worst, 1e-7);
        EXPECT_EQ(run.limited, c.amplitude > 1.0);
        EXPECT_GT(run.tail_windows, 10u);
        EXPECT_LT(run.worst_tail_db, 0.01);
        RecordProperty("fused_worst_difference_db_" + std::to_string(static_cast<int>(c.rate)) +
                           (run.limited ? "_limiting" : "") + (c.drive > 0.0 ? "_drive" : ""),
                       std::to_string(20.0 * std::log10(std::max(run.worst, 1e-300))));

        // The fused build against itself: the same bits every run.
        repeat->use_fused_multiply_adds(true);
        const auto self = test::fused_against_plain(again.get(), repeat.get(), c.amplitude, 0.6,
                                                    1.0, change_at, change);
        EXPECT_EQ(self.worst, 0.0);
    }
}

// The fused build hands a realm's frame on as it is at full ramp; through
// switch ramps, an order fade, a bypass mix and a partial dry balance it
// still keeps below -140 dBFS of the plain bits.
TEST(Processor, FusedBuildThroughRampsFadesAndMixesStaysBelowMinus140Db) {
    if (!caldris::fused_multiply_adds_available()) GTEST_SKIP() << "no AVX2 with FMA here";
    for (const double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto plain = with_realms(true, false, true, rate);
        auto fused = with_realms(true, false, true, rate);
        plain->use_wide_vectors(false);
        fused->use_fused_multiply_adds(true);
        for (auto* p : {plain.get(), fused.get()}) {
            p->set_parameter(1, 0.3);
            p->set_parameter(160, 1.0); // T first
            p->set_parameter(162, 0.0);
        }
        // Q ramps out (half the chain dry) while R ramps in and the order
        // swaps back with a dip.
        const auto change = [](Processor* p) {
            p->set_parameter(140, 0.0);
            p->set_parameter(141, 1.0);
            p->set_parameter(160, 0.0);
            p->set_parameter(162, 1.0);
        };
        const auto run = test::fused_against_plain(plain.get(), fused.get(), 0.5, 0.4, 0.5,
                                                   static_cast<std::size_t>(0.2 * rate), change);
        EXPECT_LT(run.worst, 1e-7);
        EXPECT_GT(run.worst, 0.0); // the builds do differ here
        EXPECT_GT(run.tail_windows, 5u);
        EXPECT_LT(run.worst_tail_db, 0.01);
        RecordProperty("fused_ramps_worst_difference_db_" + std::to_string(static_cast<int>(rate)),
                       std::to_string(20.0 * std::log10(std::max(run.worst, 1e-300))));
    }
}

// A host that writes a setting again unchanged on every frame (as some send
// automation) keeps the processor off its at-rest step; the sound must not
// tell the two apart, whatever runs, in whichever order, dry or wet.
TEST(Processor, SettingsWrittenAgainUnchangedKeepTheBits) {
    struct Case {
        double rate;
        bool q, r, t;
        double order[3]; // slots 160..162
        double bypass;
        bool fused;
    };
    const Case cases[] = {
        {48000.0, true, true, true, {0.0, 0.5, 1.0}, 0.0, false},
        {48000.0, true, true, true, {0.0, 0.5, 1.0}, 0.0, true},
        {44100.0, true, false, true, {1.0, 0.5, 0.0}, 0.0, true},
        {96000.0, false, true, false, {0.5, 0.0, 1.0}, 0.0, false},
        {48000.0, true, true, false, {0.0, 0.5, 1.0}, 0.4, true},
        {48000.0, false, false, false, {0.0, 0.5, 1.0}, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.q << c.r << c.t << " bypass "
                                        << c.bypass << (c.fused ? " fused" : " plain"));
        std::unique_ptr<Processor> left_alone, rewritten;
        for (auto* p : {&left_alone, &rewritten}) {
            *p = with_realms(c.q, c.r, c.t, c.rate);
            for (int i = 0; i < 3; ++i) (*p)->set_parameter(160 + i, c.order[i]);
            (*p)->set_parameter(1, c.bypass);
            if (c.fused) {
                (*p)->use_fused_multiply_adds(caldris::fused_multiply_adds_available());
            } else {
                (*p)->use_wide_vectors(false);
            }
        }
        // Loud enough in its second half to pull the limiter down.
        const auto input = test::noise(static_cast<std::size_t>(0.5 * c.rate), 8, 0.3);
        bool limited = false;
        for (std::size_t i = 0; i < 2 * input.size(); ++i) {
            const double gain = i < input.size() ? 1.0 : 8.0;
            const Frame f = input[i % input.size()];
            const Frame in{gain * f.left, gain * f.right};
            rewritten->set_parameter(60, rewritten->values()[60]);
            const Frame a = left_alone->process(in);
            const Frame b = rewritten->process(in);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << "frame " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << "frame " << i;
            limited = limited || left_alone->limiter_gain() < 0.99;
        }
        EXPECT_TRUE(limited || !(c.q || c.r || c.t));
    }
}

// The at-rest step keeps the realms' builds it was chosen with: a change of
// build in the middle of a sound must reach it at once. A processor left at
// rest against one kept off it (a setting written again every frame), both
// switched at the same frames.
TEST(Processor, BuildChangesReachTheAtRestStepAtOnce) {
    if (!caldris::fused_multiply_adds_available()) GTEST_SKIP() << "no AVX2 with FMA here";
    enum class Build { Plain, Wide, Fused, Library };
    const auto use = [](Processor* p, Build b) {
        p->use_library_sines(b == Build::Library);
        if (b == Build::Fused || b == Build::Library) {
            p->use_fused_multiply_adds(true);
        } else {
            p->use_wide_vectors(b == Build::Wide);
        }
    };
    const Build steps[][3] = {
        {Build::Fused, Build::Wide, Build::Fused},
        {Build::Fused, Build::Plain, Build::Library},
        {Build::Wide, Build::Fused, Build::Plain},
    };
    for (const auto& order : steps) {
        const double rate = 44100.0;
        auto resting = with_realms(true, true, true, rate);
        auto busy = with_realms(true, true, true, rate);
        const auto input = test::noise(static_cast<std::size_t>(0.6 * rate), 12, 0.5);
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (i % (input.size() / 3) == 0) {
                use(resting.get(), order[i / (input.size() / 3)]);
                use(busy.get(), order[i / (input.size() / 3)]);
            }
            busy->set_parameter(60, busy->values()[60]);
            const Frame a = resting->process(input[i]), b = busy->process(input[i]);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << i;
        }
    }
}

TEST(Processor, SameInputGivesTheSameOutput) {
    auto a = make();
    auto b = make();
    for (const Frame& f : test::noise(3000, 5, 0.8)) ASSERT_EQ(a->process(f), b->process(f));
}

TEST(Processor, InvalidValueArrayIsRefusedWhole) {
    auto p = make();
    const Values before = p->values();
    Values v = before;
    v[14] = 0.1;
    v[160] = 0.0;
    v[161] = 0.5;
    v[162] = 0.5;
    const auto status = p->set_values(v);
    EXPECT_FALSE(status);
    EXPECT_EQ(std::string(status.error()), "invalid parameter values");
    EXPECT_EQ(p->values(), before);
}

TEST(Processor, SwitchesEngineAndModeSlots) {
    {
        auto p = make();
        p->set_parameter(158, 0.0);
        p->set_parameter(141, 1.0); // a switch outside a bulk set selects independent mode
        EXPECT_EQ(p->values()[158], 1.0);
    }
    {
        auto p = make();
        Values v = p->values();
        v[158] = 0.0;
        v[141] = 0.0;
        ASSERT_TRUE(p->set_values(v)); // inside a bulk set the mode stays as given
        EXPECT_EQ(p->values()[158], 0.0);
        p->set_parameter(3, 0.5); // solo mode: choosing R switches on only R
        EXPECT_EQ(p->values()[140], 0.0);
        EXPECT_EQ(p->values()[141], 1.0);
        EXPECT_EQ(p->values()[142], 0.0);
        EXPECT_EQ(p->values()[0], 0.5);
        EXPECT_DOUBLE_EQ(p->values()[2], 1.0 / 6.0);
        EXPECT_EQ(p->current_engine(), 1u);
    }
    {
        auto p = make();
        Values expected = p->values();
        p->set_parameter(2, 5.0 / 6.0); // a removed engine: stored, nothing else
        expected[2] = 5.0 / 6.0;
        EXPECT_EQ(p->values(), expected);
        p->set_parameter(14, std::nan(""));
        p->set_parameter(500, 0.5);
        EXPECT_EQ(p->values(), expected);
    }
}

TEST(Processor, CommandsFireOncePerRisingEdge) {
    auto p = make();
    p->set_parameter(93, 1.0);
    ASSERT_TRUE(p->burst_playing());
    for (int i = 0; i < 700; ++i) p->process({});
    p->set_parameter(93, 1.0); // still held: no restart
    for (int i = 0; i < 68; ++i) p->process({});
    EXPECT_FALSE(p->burst_playing()); // 768 samples at 48 kHz
    p->set_parameter(93, 0.0);
    p->set_parameter(93, 1.0);
    EXPECT_TRUE(p->burst_playing());
}

TEST(Processor, TestBurstNeverReachesTheDryPath) {
    auto p = with_realms(false, false, false);
    p->command(93);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(p->process({}), Frame{}) << i;
    auto audible = make();
    audible->command(93);
    double peak = 0.0;
    for (int i = 0; i < 2000; ++i) peak = std::max(peak, std::fabs(audible->process({}).left));
    EXPECT_GT(peak, 0.0);
}

TEST(Processor, NewPatternAdvancesTheCurrentRealmsSeed) {
    struct Case {
        double engine;
        double expected_seed; // plain; negative: nothing changes
    };
    const Case cases[] = {
        {0.0, static_cast<double>(static_cast<std::uint32_t>(731u + 0x9E3779B9u))},
        {1.0, 1.0 * 1664525u + 1013904223u},
        {0.5, -1.0},
    };
    for (const Case& c : cases) {
        auto p = make();
        p->set_parameter(3, c.engine);
        const Values before = p->values();
        p->set_parameter(91, 1.0);
        if (c.expected_seed < 0) {
            Values expected = before;
            expected[91] = 1.0;
            EXPECT_EQ(p->values(), expected);
            continue;
        }
        const std::uint32_t seed_slot = c.engine == 0.0 ? 94 : 95;
        EXPECT_EQ(caldris::params::plain(p->values(), seed_slot), c.expected_seed) << c.engine;
        EXPECT_EQ(c.engine == 0.0 ? p->realm_q().seed() : p->realm_t().seed(),
                  static_cast<std::uint32_t>(c.expected_seed));
    }
}

TEST(Processor, OrderChangeOfAudibleRealmsDipsAndSilentOnesMoveAtOnce) {
    auto p = with_realms(true, false, true);
    for (const Frame& f : test::noise(500, 6, 0.3)) p->process(f);

    Values v = p->values();
    v[160] = 0.5; // R, Q, T: only the silent R moves
    v[161] = 0.0;
    ASSERT_TRUE(p->set_values(v));
    p->process({0.1, 0.1});
    EXPECT_EQ(p->running_order(), (std::array<std::uint32_t, 3>{1, 0, 2}));
    EXPECT_EQ(p->order_fade(), 1.0);

    v[160] = 1.0; // T, Q, R: the audible realms swap
    v[161] = 0.0;
    v[162] = 0.5;
    ASSERT_TRUE(p->set_values(v));
    const int ramp = 240; // 5 ms at 48 kHz
    int frames_to_zero = -1;
    for (int i = 0; i < 3 * ramp; ++i) {
        p->process({0.1, 0.1});
        if (frames_to_zero < 0 && p->order_fade() == 0.0) frames_to_zero = i + 1;
    }
    EXPECT_NEAR(frames_to_zero, ramp, 2);
    EXPECT_EQ(p->order_fade(), 1.0);
    EXPECT_EQ(p->running_order(), (std::array<std::uint32_t, 3>{2, 0, 1}));
}

TEST(Processor, BypassFadesToTheDelayedInput) {
    auto p = make();
    const auto input = test::noise(3000, 7, 0.5);
    std::size_t i = 0;
    for (; i < 1000; ++i) p->process(input[i]);
    p->set_parameter(1, 1.0);
    for (; i < 1000 + 480; ++i) p->process(input[i]);
    for (; i < input.size(); ++i) ASSERT_EQ(p->process(input[i]), input[i - p->latency()]) << i;
}

TEST(Processor, SwitchRampsTakeFortyMilliseconds) {
    auto p = make();
    p->set_parameter(141, 0.0);
    int frames = 0;
    while (p->switch_ramp(1) > 0.0 && frames < 5000) {
        p->process({});
        ++frames;
    }
    EXPECT_NEAR(frames, 1920, 1);
    EXPECT_EQ(p->wet_sum(), 2.0);
}

TEST(Processor, TelemetryNamesOnlyTheThreeRealms) {
    auto p = make();
    for (const Frame& f : test::noise(2000, 8, 0.5)) p->process(f);
    for (std::uint32_t realm = 0; realm < 3; ++realm) EXPECT_EQ(p->telemetry(realm).present, 1u);
    const auto none = p->telemetry(3);
    EXPECT_EQ(none.present, 0u);
    EXPECT_EQ(none.a[0], 0.0f);
    float energy = 0.0f;
    for (float e : p->telemetry(0).a) energy += e;
    EXPECT_GT(energy, 0.0f);
}
