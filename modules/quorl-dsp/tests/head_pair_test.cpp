// Two heads stepped side by side give, bit for bit, the outputs and states
// of the same two heads stepped one after the other: over long modulated
// runs through every colour-chain setting, both CNOT settings, resets of
// one head or both, lost states that restart, rates that part the gate
// cycles and inputs that are not finite, on the plain and the AVX2 build.

#include "modules/quorl-dsp/head_pair.hpp"
#include "modules/quorl-dsp/tests/circuit_heads.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace quorl;
using quorl::test_heads::configure_every_stage;
using quorl::test_heads::differences;
using quorl::test_heads::same;
using quorl::test_heads::same_all;
using quorl::test_heads::signal;
using Stages = head_stages::HeadStages;

struct Case {
    const char* name;
    double sample_rate;
    double rate;                                   // Hz, swept over two octaves around it
    bool cnot_a, cnot_b;                           // the heads' CNOT settings
    std::function<void(Stages&)> stages;           // the chain settings of both heads
    bool rates_part = false;                       // head B runs a little faster for a stretch
    std::function<void(Stages&)> only_b = nullptr; // then head B's own settings
    std::function<void(Stages&, int)> at_frame = nullptr; // both heads' changes before frame n
};

void no_stages(Stages&) {}

// Heads A and B twice: once stepped alone, once side by side.
struct Quartet {
    ProcessorParams pa, pb;
    Processor a, b, pair_a, pair_b;
    explicit Quartet(const Case& c)
        : pa(params(c, c.cnot_a)), pb(params(c, c.cnot_b)),
          a(Processor::new_with_params(c.sample_rate, pa)),
          b(Processor::new_with_params(c.sample_rate, pb)), pair_a(a), pair_b(b) {}
    static ProcessorParams params(const Case& c, bool cnot) {
        ProcessorParams p;
        p.rate = c.rate;
        p.cnot = cnot;
        return p;
    }
    void on_heads(const std::function<void(Processor&)>& f, bool only_b = false) {
        if (!only_b) {
            f(a);
            f(pair_a);
        }
        f(b);
        f(pair_b);
    }
};

// Runs a case; the first sample or state that differs fails. The share of
// samples the heads took side by side.
double run_case(const Case& c, bool wide) {
    SCOPED_TRACE(std::string(c.name) + (wide ? " (wide)" : " (plain)"));
    const HeadPair pair(wide);
    Quartet q(c);
    q.on_heads([&](Processor& p) { c.stages(p.stages()); });
    if (c.only_b) q.on_heads([&](Processor& p) { c.only_b(p.stages()); }, true);
    std::mt19937_64 g(11);
    constexpr int kFrames = 24000;
    int side_by_side = 0;
    for (int n = 0; n < kFrames; ++n) {
        const double t = static_cast<double>(n) / kFrames;
        ProcessorParams pa = q.pa;
        pa.rate = c.rate * std::exp2(2.0 * std::sin(6.0 * t));
        pa.feedback = 0.5 + 0.5 * std::sin(17.0 * t);
        pa.wet = 0.5 + 0.5 * std::cos(5.0 * t);
        pa.output = 0.2 + 0.15 * std::sin(9.0 * t);
        pa.input_mode = static_cast<std::uint8_t>((n / 3000) % 4);
        if (n % 2000 == 1000) pa.rate = NAN; // keeps the rate it has
        // Values out of range are clamped, infinite ones kept out.
        if (n % 4000 == 2100) pa.rate = 1e6;
        if (n % 1500 == 700) pa.output = 0.9;
        if (n % 3100 == 200) pa.wet = 1.5;
        if (n % 2500 == 1700) pa.feedback = -INFINITY;
        ProcessorParams pb = pa;
        pb.cnot = q.pb.cnot;
        if (n == 7000) pb.cnot = !pb.cnot; // resets head B, and back the next sample
        if (c.rates_part && n > 13000 && n < 13500) pb.rate *= 1.01;

        // Resets of one head and of both part and join the gate cycles.
        if (n == 5000) q.on_heads([](Processor& p) { p.reset(); }, true);
        if (n == 12000 || n == 22000) q.on_heads([](Processor& p) { p.reset(); });
        // A lost state (norm not finite, or vanished) restarts its head at
        // the next renormalisation; no input can lose it, so it is written.
        const auto lose = [](double x) {
            return [x](Processor& p) {
                for (auto& a : const_cast<Engine&>(p.engine()).amplitudes) a = {x, x};
            };
        };
        if (n == 2500) q.on_heads(lose(NAN), true);
        if (n == 9500) {
            lose(0.0)(q.a);
            lose(0.0)(q.pair_a);
        }
        if (c.at_frame) q.on_heads([&](Processor& p) { c.at_frame(p.stages(), n); });
        if (n == 15000) q.on_heads([](Processor& p) { p.stages().set_octave_down(true); });
        if (n == 18000) q.on_heads([](Processor& p) { p.stages().set_dyn_mode(3); });
        if (n == 20000) q.on_heads([](Processor& p) { p.stages().set_dyn_mode(0); });

        if (HeadPair::in_lockstep(q.pair_a, q.pair_b)) ++side_by_side;
        const float l = signal(g), r = signal(g);
        const bool unshaped = n % 7 == 3;
        const Frame fa =
            unshaped ? q.a.process_sample_unshaped(pa, l, r) : q.a.process_sample(pa, l, r);
        const Frame fb =
            unshaped ? q.b.process_sample_unshaped(pb, l, r) : q.b.process_sample(pb, l, r);
        const auto [ga, gb] = pair.process_sample(q.pair_a, pa, q.pair_b, pb, l, r, unshaped);
        const bool outputs_same =
            std::bit_cast<std::uint64_t>(fa) == std::bit_cast<std::uint64_t>(ga) &&
            std::bit_cast<std::uint64_t>(fb) == std::bit_cast<std::uint64_t>(gb);
        EXPECT_TRUE(outputs_same) << "frame " << n;
        if (n % 61 == 0 || n == kFrames - 1) {
            EXPECT_EQ(differences(q.a, q.pair_a), "") << "head A, frame " << n;
            EXPECT_EQ(differences(q.b, q.pair_b), "") << "head B, frame " << n;
        }
        if (::testing::Test::HasFailure()) break;
    }
    return static_cast<double>(side_by_side) / kFrames;
}

const Case kCases[] = {
    {"plain chain", 48000.0, 220.0, false, true, no_stages},
    {"both with CNOT", 44100.0, 330.0, true, true, no_stages},
    {"neither with CNOT", 96000.0, 110.0, false, false, no_stages},
    {"CNOT on A only", 48000.0, 440.0, true, false, no_stages},
    {"near the rate limit", 32000.0, 3500.0, false, true, no_stages},
    {"slow circuit", 48000.0, 2.5, false, true, no_stages},
    {"rates part", 48000.0, 300.0, false, true, no_stages, true},
    {"icosik", 48000.0, 220.0, false, true, [](Stages& s) { s.set_icosik(true); }},
    {"palette21", 48000.0, 220.0, false, true, [](Stages& s) { s.set_palette21_amount(0.5f); }},
    {"palette21 full, icosik", 44100.0, 500.0, false, true,
     [](Stages& s) {
         s.set_palette21_amount(1.0f);
         s.set_icosik(true);
     }},
    {"palette21 on B only", 48000.0, 330.0, false, true, no_stages, false,
     [](Stages& s) { s.set_palette21_amount(0.6f); }},
    {"icosik on B only", 48000.0, 220.0, false, true, no_stages, false,
     [](Stages& s) { s.set_icosik(true); }},
    {"icosik on A only, palette21", 48000.0, 220.0, true, true,
     [](Stages& s) {
         s.set_icosik(true);
         s.set_palette21_amount(0.7f);
     },
     false, [](Stages& s) { s.set_icosik(false); }},
    // Bytes read nibble-decimal, then plain for a stretch (the heads'
    // reading of colour 2 goes stale), then nibble-decimal again.
    {"icosik off and on again", 48000.0, 220.0, false, true, [](Stages& s) { s.set_icosik(true); },
     false, nullptr,
     [](Stages& s, int n) {
         if (n % 3000 == 1000) s.set_icosik(false);
         if (n % 3000 == 1400) s.set_icosik(true);
     }},
    {"firmware loop source on B", 48000.0, 440.0, false, true, no_stages, false,
     [](Stages& s) {
         firmware::FirmwareConfig looped;
         looped.loop_source = 2; // "Input L"
         s.set_firmware(looped);
     }},
    {"colour order", 48000.0, 220.0, false, true, [](Stages& s) { s.set_color_order(4); }},
    {"subhex", 48000.0, 220.0, false, true, [](Stages& s) { s.set_subhex_amount(0.6f); }},
    {"anna", 48000.0, 220.0, false, true, [](Stages& s) { s.jump_anna_amount(0.4); }},
    {"DYN", 48000.0, 660.0, false, true, [](Stages& s) { s.set_dyn_mode(2); }},
    {"LAB holding", 48000.0, 220.0, false, true, [](Stages& s) { s.set_lab_mode(9); }},
    {"Moth", 48000.0, 220.0, false, true, [](Stages& s) { s.set_moth_mode(1); }},
    {"every stage", 48000.0, 880.0, false, true, configure_every_stage},
};

TEST(HeadPair, SideBySideGivesTheBitsOfTwoSeparateHeads) {
    for (const bool wide : {false, true}) {
        if (wide && !HeadPair::wide_available()) continue;
        for (const Case& c : kCases) {
            // A good share of every case runs side by side: the pair path is
            // what is compared.
            EXPECT_GT(run_case(c, wide), 0.15) << c.name;
            if (HasFailure()) return;
        }
    }
}

TEST(HeadPair, WideBuildIsChosenOnlyWhereTheProcessorHasIt) {
    EXPECT_FALSE(HeadPair(false).wide());
    EXPECT_EQ(HeadPair(true).wide(), HeadPair::wide_available());
    EXPECT_EQ(HeadPair().wide(), HeadPair::wide_available());
}

} // namespace
