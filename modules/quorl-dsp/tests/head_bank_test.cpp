// The head pairs of many voices stepped together by a bank give, bit for
// bit, the outputs and states of each voice's two heads stepped one after
// the other on their own: over modulated runs where voices start, end and
// are stolen, run at rates of their own (some shared, so that their gate
// cycles meet), turn CNOT in either head or both and flip it, part their
// heads' rates for a while, lose their state and restart, differ in their
// colour chains (the two heads of a voice, too) and change them while
// playing (all heads alike, or one head's byte reading alone), go on as
// copies of themselves; with banks of an odd number of
// voices and of more than the bank takes in one group, with voices (or one
// head of a voice) at another sample rate than the rest of the bank, on
// every build the processor has.

#include "modules/quorl-dsp/head_pair.hpp"
#include "modules/quorl-dsp/tests/circuit_heads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorl;
using quorl::test_heads::configure_every_stage;
using quorl::test_heads::differences;
using quorl::test_heads::signal;

constexpr std::size_t kMaxVoices = 40;

// A voice: its two heads and parameters, twice (each head stepped alone,
// and both banked).
struct Voice {
    bool on = false;
    double rate = 220.0;
    ProcessorParams pa, pb;
    std::vector<Processor> heads; // alone A, alone B, banked A, banked B

    // Head B (alone and banked) at `b_sample_rate`, head A at `sample_rate`.
    void start(double sample_rate, double b_sample_rate, double at, int chain) {
        on = true;
        rate = at;
        pa = {};
        pa.rate = at;
        pa.cnot = false;
        pb = pa;
        pb.cnot = true;
        heads.clear();
        for (int i = 0; i < 4; ++i)
            heads.push_back(i % 2 == 0 ? Processor::new_with_params(sample_rate, pa)
                                       : Processor::new_with_params(b_sample_rate, pb));
        for (std::size_t h = 0; h < heads.size(); ++h) {
            head_stages::HeadStages& s = heads[h].stages();
            switch (chain) {
            case 1:
                s.set_icosik(true);
                break;
            case 2:
                s.set_palette21_amount(0.5f);
                break;
            case 3:
                s.set_octave_down(true);
                break;
            case 4:
                s.set_dyn_mode(2);
                break;
            case 5:
                configure_every_stage(s);
                break;
            case 6: // bytes read nibble-decimal in head A only
                s.set_icosik(h % 2 == 0);
                break;
            default:
                break;
            }
        }
    }
};

struct Script {
    double sample_rate;
    int frames;
    std::uint64_t seed;
    std::size_t voices;
    // Where not 0: every third voice runs at this rate, and every seventh
    // voice's head B (so that its heads never step side by side).
    double other_sample_rate = 0.0;
};

// Runs a scripted voice pattern through both; the first sample or state
// that differs fails. The share of the voices' samples that the bank took
// through the side-by-side step.
double run_bank(const Script& run, bool wide) {
    const HeadBank bank(wide);
    const std::size_t voices = run.voices;
    std::array<Voice, kMaxVoices> v;
    std::mt19937_64 g(run.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double top = std::min(0.125 * run.sample_rate, 4000.0);
    const auto pick_rate = [&](std::size_t i) {
        // A few voices share one rate, the others each have their own.
        if (i % 4 == 0) return 220.0;
        return 30.0 + (top - 30.0) * u(g) * u(g);
    };
    const bool others = run.other_sample_rate != 0.0;
    const auto rate_of = [&](std::size_t i) {
        return others && i % 3 == 1 ? run.other_sample_rate : run.sample_rate;
    };
    const auto b_rate_of = [&](std::size_t i) {
        return others && i % 7 == 3 ? run.other_sample_rate : rate_of(i);
    };
    const auto start = [&](std::size_t i, int chain) {
        v[i].start(rate_of(i), b_rate_of(i), pick_rate(i), chain);
    };
    for (std::size_t i = 0; i < voices * 3 / 4; ++i) start(i, i == 5 ? 1 : (i == 9 ? 4 : 0));

    int side_by_side = 0;
    int samples = 0;
    for (int n = 0; n < run.frames; ++n) {
        const double t = static_cast<double>(n) / run.frames;
        // Voices end, start and are stolen (restarted at a new rate).
        if (n % 397 == 100) v[g() % voices].on = false;
        if (n % 211 == 50) {
            const std::size_t i = g() % voices;
            start(i, static_cast<int>(g() % 8));
        }
        // Now and then a voice loses its state (norm not finite, or
        // vanished), and restarts at its next renormalisation; no input can
        // lose it, so it is written.
        if (n % 1500 == 700) {
            Voice& x = v[g() % voices];
            const double lost = n % 3000 == 700 ? NAN : 0.0;
            for (Processor& p : x.heads)
                for (auto& a : const_cast<Engine&>(p.engine()).amplitudes) a = {lost, lost};
        }
        // Now and then a voice's banked heads go on as copies of themselves
        // (what each head records of its samples travels with it).
        if (n % 577 == 288) {
            Voice& x = v[g() % voices];
            if (x.on)
                for (std::size_t h = 2; h < 4; ++h) {
                    const Processor copy = x.heads[h];
                    x.heads[h] = copy;
                }
        }
        // A playing voice's chain changes and changes back: palette21,
        // icosik, a subhex ramp, a LAB mode that holds the circuit (all
        // four heads alike).
        if (n % 613 == 300) {
            Voice& x = v[g() % voices];
            const int change = static_cast<int>((n / 613) % 4);
            const bool on = (n / 2452) % 2 == 0;
            for (Processor& p : x.heads) {
                head_stages::HeadStages& s = p.stages();
                if (change == 0) s.set_palette21_amount(on ? 0.75f : 0.0f);
                if (change == 1) s.set_icosik(on);
                if (change == 2) s.set_subhex_amount(on ? 0.5f : 0.0f);
                if (change == 3) s.set_lab_mode(on ? 11 : 0);
            }
        }
        // Now and then one head of a playing voice starts or stops reading
        // its bytes nibble-decimal (alone and banked alike), A and B in
        // turn, the other head as it was: the heads' chains part and meet
        // again, each head feeding back the colour its own chain reads.
        if (n % 541 == 200) {
            Voice& x = v[g() % voices];
            if (x.on)
                for (std::size_t h = (n / 541) % 2; h < x.heads.size(); h += 2) {
                    head_stages::HeadStages& s = x.heads[h].stages();
                    s.set_icosik(!s.icosik());
                }
        }
        std::array<PairJob, kMaxVoices> jobs{};
        std::array<std::array<Frame, 2>, kMaxVoices> expected{};
        std::array<std::size_t, kMaxVoices> of{};
        std::size_t count = 0;
        const float l = signal(g), r = signal(g);
        const bool unshaped = n % 5 == 2;
        for (std::size_t i = 0; i < voices; ++i) {
            Voice& x = v[i];
            if (!x.on) continue;
            const double phase = static_cast<double>(i);
            ProcessorParams& pa = x.pa;
            ProcessorParams& pb = x.pb;
            // Now and then the same parameters again (both heads, or all
            // but B's wet or A's input mode), which their heads take
            // without configuring.
            if (n % 1100 >= 1000) {
                if (n % 3 == 0 && i % 2 == 1) pb.wet = 0.5 + 0.5 * std::sin(3.0 * t + phase);
                if (n % 7 == 0 && i % 3 == 0)
                    pa.input_mode = static_cast<std::uint8_t>((pa.input_mode + 1) % 4);
            } else {
                pa.rate = x.rate * std::exp2(std::sin(5.0 * t + phase));
                if (i % 4 == 0 && n % 600 < 300) pa.rate = 220.0; // meets the other shared voices
                if (n % 900 == 450) pa.rate = NAN;                // keeps the rate it has
                pa.feedback = 0.5 + 0.5 * std::sin(13.0 * t + phase);
                pa.wet = 0.5 + 0.5 * std::cos(4.0 * t);
                pa.output = 0.2 + 0.15 * std::sin(7.0 * t);
                pa.input_mode = static_cast<std::uint8_t>((n / 700 + i) % 4);
                pa.cnot = i == 7 && n % 1000 == 500; // circuit A flips and back
                pb = pa;
                pb.cnot = !(i == 3 && n % 1300 == 0);        // and B
                if (i % 6 == 5) std::swap(pa.cnot, pb.cnot); // only A turns
                // B a little faster for a stretch: the heads leave lockstep.
                if (i % 5 == 2 && n % 2000 > 1700) pb.rate *= 1.01;
            }

            const auto alone = [&](Processor& p, const ProcessorParams& q) {
                return unshaped ? p.process_sample_unshaped(q, l, r) : p.process_sample(q, l, r);
            };
            expected[count] = {alone(x.heads[0], pa), alone(x.heads[1], pb)};
            jobs[count] = {&x.heads[2], &pa, &x.heads[3], &pb, {}};
            of[count] = i;
            ++count;
        }
        bank.process(std::span(jobs.data(), count), l, r, unshaped);
        for (std::size_t k = 0; k < count; ++k)
            if (HeadPair::in_lockstep(*jobs[k].a, *jobs[k].b)) ++side_by_side;
        samples += static_cast<int>(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = of[k];
            using Bits = std::array<std::uint32_t, 4>;
            EXPECT_EQ(std::bit_cast<Bits>(jobs[k].out), std::bit_cast<Bits>(expected[k]))
                << "voice " << i << ", frame " << n;
            if (n % 53 == 0 || n == run.frames - 1) {
                const Voice& x = v[i];
                EXPECT_EQ(differences(x.heads[0], x.heads[2]), "")
                    << "voice " << i << " A, frame " << n;
                EXPECT_EQ(differences(x.heads[1], x.heads[3]), "")
                    << "voice " << i << " B, frame " << n;
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
    return static_cast<double>(side_by_side) / samples;
}

TEST(HeadBank, VoicesSteppedTogetherGiveTheBitsOfEachPairAlone) {
    const Script runs[] = {{48000.0, 12000, 1, 16},        {44100.0, 8000, 2, 16},
                           {96000.0, 8000, 3, 7},          {32000.0, 6000, 4, 16},
                           {48000.0, 6000, 5, 37},         {48000.0, 6000, 6, 16, 44100.0},
                           {96000.0, 5000, 7, 23, 32000.0}};
    for (const bool wide : {false, true}) {
        if (wide && !HeadPair::wide_available()) continue;
        for (const Script& run : runs) {
            SCOPED_TRACE(std::string(wide ? "wide" : "plain") + ", rate " +
                         std::to_string(run.sample_rate));
            // The side-by-side step is what is compared: most samples take it.
            EXPECT_GT(run_bank(run, wide), 0.5);
            if (HasFailure()) return;
        }
    }
}

TEST(HeadBank, WideBuildIsChosenOnlyWhereTheProcessorHasIt) {
    EXPECT_FALSE(HeadBank(false).wide());
    EXPECT_EQ(HeadBank(true).wide(), HeadPair::wide_available());
    EXPECT_EQ(HeadBank().wide(), HeadPair::wide_available());
}

} // namespace
