/*
 * Checks the stages that recolour the circuit's output: anna, dyn and lab, which ColorOutput holds
 * together. Dyn and lab share one protocol: set_mode starts a 20 ms fade from the previous mode,
 * process returns the blended samples and leaves the new mode's unblended colours in the colors
 * member, and reset completes the fade. Tests that want a mode's pure result therefore call
 * set_mode first and reset second. The stages are linked by the grid table, which set_dyn_mode
 * switches on for lab because the table holds the colours that the dyn transform makes. Expected
 * values come from the transform functions themselves or from small tables of known bytes.
 */
#include "modules/quorl-dsp/color_output.hpp"
#include "modules/quorl-dsp/dyn_color.hpp"
#include "modules/quorl-dsp/lab_color.hpp"
#include "modules/quorl-dsp/lab_grid.hpp"
#include "modules/quorl-dsp/lab_grid_table.hpp"
#include "modules/quorl-dsp/tests/test_colors.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace quorl;
using quorl::test_colors::pair_of;

namespace {
constexpr double kRate = 3200.0; // 20 ms = 64 samples, an exact step

// Builds the expected samples for a stage whose fade is complete: each colour's three bytes read
// as one sample.
SamplePair sample_pair_of(const RgbBytes& a, const RgbBytes& b) {
    return {bytes_sample(a), bytes_sample(b)};
}
} // namespace

// --- anna readout ---------------------------------------------------------

TEST(Anna, SaturatedSumMovesToTheLargerOfRedAndBlue) {
    struct Case {
        RgbBytes in;
        RgbBytes out;
    };
    // In the first row red and blue sum to 300, which saturates at 255 in the larger channel and
    // leaves the other 300 - 255 = 45. With 10 and 30 the sum of 40 fits, so the smaller channel
    // drops to 0. Colours with two or more equal bytes stay as they are.
    const Case cases[] = {
        {{200, 10, 100}, {255, 10, 45}},    {{100, 10, 200}, {45, 10, 255}},
        {{10, 20, 30}, {0, 20, 40}},        {{128, 128, 128}, {128, 128, 128}}, // grey
        {{200, 200, 100}, {200, 200, 100}},                                     // two equal bytes
        {{100, 10, 100}, {100, 10, 100}},
    };
    color_output::ColorOutput out;
    // Written directly to skip the ramp that advance_anna would otherwise have to run through.
    out.anna = 1.0;
    for (const auto& c : cases) {
        const ColorPair pair = pair_of(c.in, {1, 2, 3});
        const SamplePair samples = {0.125, -0.25};
        const ColorFrame f = out.anna_readout(pair, samples);
        EXPECT_EQ(test_colors::bytes_of(test_colors::first(f.colors)), c.out);
        const bool changed = c.in != c.out;
        // An unchanged colour must keep the incoming sample, here 0.125, instead of having it
        // recomputed from its bytes. The two generally differ, so recomputing would alter the
        // sound of greys.
        EXPECT_EQ(f.samples[0], changed ? bytes_sample(c.out) : 0.125);
        EXPECT_EQ(f.colors[1], pair[1]); // green untouched
    }
}

TEST(Anna, AmountBlendsAndZeroPassesThrough) {
    color_output::ColorOutput out;
    const ColorPair pair = pair_of({200, 10, 100}, {200, 10, 100});
    const SamplePair samples = {0.5, 0.5};
    // A fresh object has an amount of 0, where both colours and samples come back untouched.
    const ColorFrame off = out.anna_readout(pair, samples);
    EXPECT_EQ(off.colors, pair);
    EXPECT_EQ(off.samples, samples);
    out.anna = 0.25;
    const ColorFrame f = out.anna_readout(pair, samples);
    EXPECT_EQ(f.samples[1], 0.25 * bytes_sample({255, 10, 45}) + 0.75 * 0.5);
    // Index 3 is the second colour's red: 200 moves to 255, which is 1.0 as a channel value, at a
    // quarter of the weight.
    EXPECT_EQ(f.colors[3], 0.25 * 1.0 + 0.75 * (200 / 255.0));
}

TEST(Anna, AmountIgnoresNonFiniteAndRampsLinearly) {
    color_output::ColorOutput out;
    out.set_anna_amount(0.5);
    // A NaN leaves the earlier amount in place, while a finite value out of range is clamped. If
    // NaN were stored, the ramp toward it could not recover.
    out.set_anna_amount(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(out.anna_amount, 0.5);
    out.set_anna_amount(7.0);
    EXPECT_EQ(out.anna_amount, 1.0);
    // anna_amount is the target and anna the value in use, which follows by 1/64 per call here. It
    // has to fall short after 63 calls and hit 1 exactly on the 64th.
    for (int i = 0; i < 63; ++i) out.advance_anna(ramp_step(kRate));
    EXPECT_LT(out.anna, 1.0);
    out.advance_anna(ramp_step(kRate));
    EXPECT_EQ(out.anna, 1.0);
}

// --- DYN ------------------------------------------------------------------

TEST(DynTransform, StretchesDigitsToTheLargest) {
    // With every digit at 0 the largest digit is 0 too, so there is nothing to scale by, and the
    // result has to be zeros.
    const auto zeros = dyn_color::transform({0, 0, 0, 0, 0, 0});
    for (auto b : zeros) EXPECT_EQ(b, 0);
    const auto full = dyn_color::transform({255, 255, 255, 255, 255, 255});
    for (auto b : full) EXPECT_EQ(b, 255); // w = 425: hi = lo = 25
    // v = 100: w = 167, hi 10, lo 7; h = 10, 255 * 7 / 10 = 178.5 rounds up.
    const auto t = dyn_color::transform({100, 100, 100, 100, 100, 100});
    const dyn_color::Bytes12 expected = {255, 179, 255, 179, 255, 179,
                                         255, 179, 255, 179, 255, 179};
    EXPECT_EQ(t, expected);
    // One channel only: the other digits stay 0.
    const auto red = dyn_color::transform({255, 0, 0, 0, 0, 0});
    // Each input channel yields two neighbouring output bytes, its high and low digit, so red
    // alone fills only the first two.
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 255);
    for (std::size_t i = 2; i < 12; ++i) EXPECT_EQ(red[i], 0);
}

TEST(DynOutput, BlackGivesZeroBytesAndWhiteFullBytes) {
    struct Case {
        RgbBytes in;
        double sample;
    };
    const Case cases[] = {{{0, 0, 0}, -1.0}, {{255, 255, 255}, bytes_sample({255, 255, 255})}};
    // Black turns every transform byte into 0 and white turns every one into 255, so whichever
    // colours a mode picks, the answer is the same. The input sample 0.3 must not show through,
    // because the fade is complete.
    for (std::uint8_t mode = 1; mode <= 7; ++mode) {
        for (const auto& c : cases) {
            dyn_output::DynOutput d;
            d.set_mode(mode);
            d.reset(); // complete the fade
            const SamplePair s = d.process(pair_of(c.in, c.in), {0.3, 0.3}, kRate);
            EXPECT_EQ(s[0], c.sample) << int{mode};
            EXPECT_EQ(s[1], c.sample) << int{mode};
            EXPECT_EQ(test_colors::bytes_of(test_colors::first(d.colors)), c.in);
        }
    }
}

TEST(DynOutput, ModesSelectTransformColours) {
    const RgbBytes c1 = {255, 100, 0}, c2 = {30, 60, 90};
    const auto t = dyn_color::transform({c1[0], c1[1], c1[2], c2[0], c2[1], c2[2]});
    // The twelve transform bytes read as four RGB colours, numbered 0 to 3; this returns the one
    // at index i.
    auto tc = [&](int i) { return RgbBytes{t[3 * i], t[3 * i + 1], t[3 * i + 2]}; };
    struct Case {
        std::uint8_t mode;
        int a;
        int b;
    };
    // Columns a and b name the transform colours that become the first and second output colour.
    // Mode 3 alternates, and its row holds only for the first sample after a reset.
    const Case cases[] = {{1, 0, 2}, {2, 1, 3}, {3, 0, 2}, {4, 0, 1},
                          {5, 2, 3}, {6, 0, 3}, {7, 1, 2}};
    for (const auto& c : cases) {
        dyn_output::DynOutput d;
        d.set_mode(c.mode);
        d.reset();
        const SamplePair s = d.process(pair_of(c1, c2), {0.0, 0.0}, kRate);
        EXPECT_EQ(s, sample_pair_of(tc(c.a), tc(c.b))) << int{c.mode};
        EXPECT_EQ(d.colors, pair_of(tc(c.a), tc(c.b))) << int{c.mode};
    }
}

TEST(DynOutput, ModeThreeStartsWithT0T2AndAlternatesEverySample) {
    const RgbBytes c1 = {255, 100, 0}, c2 = {30, 60, 90};
    const auto t = dyn_color::transform({c1[0], c1[1], c1[2], c2[0], c2[1], c2[2]});
    auto tc = [&](int i) { return RgbBytes{t[3 * i], t[3 * i + 1], t[3 * i + 2]}; };
    dyn_output::DynOutput d;
    d.set_mode(2);
    d.reset();
    d.process(pair_of(c1, c2), {0.0, 0.0}, kRate);
    // Coming from another mode with a sample already played, mode 3 must still begin with colours
    // 0 and 2. The colours are compared in the middle of the fade, which works because only the
    // samples are blended.
    d.set_mode(3);
    for (int i = 0; i < 6; ++i) {
        d.process(pair_of(c1, c2), {0.0, 0.0}, kRate);
        const bool odd = i % 2 == 1;
        EXPECT_EQ(d.colors, pair_of(tc(odd ? 1 : 0), tc(odd ? 3 : 2))) << i;
    }
}

TEST(DynOutput, ModeChangeFadesFromThePreviousResult) {
    const ColorPair pair = pair_of({255, 100, 0}, {30, 60, 90});
    const SamplePair input = {0.5, -0.5};
    dyn_output::DynOutput d;
    d.set_mode(1);
    SamplePair s{};
    for (int i = 1; i <= 64; ++i) {
        s = d.process(pair, input, kRate);
        // The fade advances before it is used, so the first sample after the change already
        // carries 1/64 of the new result.
        const double x = i / 64.0;
        const SamplePair fresh = {
            bytes_sample(test_colors::bytes_of(test_colors::first(d.colors))),
            bytes_sample(test_colors::bytes_of(test_colors::second(d.colors)))};
        if (i < 64) {
            // The previous mode is off, so the old side of the blend is the input itself. At i =
            // 64 it drops out and the result must equal the new sample exactly.
            EXPECT_EQ(s[0], x * fresh[0] + (1.0 - x) * input[0]) << i;
        } else {
            EXPECT_EQ(s, fresh);
        }
    }
    // Back to off: fades out to the input samples, then passes them through.
    d.set_mode(0);
    // Fading out takes the same 64 samples. The call after it uses a different input to show that
    // nothing of the old one is kept.
    for (int i = 0; i < 64; ++i) s = d.process(pair, input, kRate);
    EXPECT_EQ(s, input);
    EXPECT_EQ(d.process(pair, {0.1, 0.2}, kRate), (SamplePair{0.1, 0.2}));
}

TEST(ColorOutput, SameDynModeKeepsTheFadeButUpdatesGridUse) {
    color_output::ColorOutput out;
    out.set_dyn_mode(4);
    EXPECT_TRUE(out.lab.use_grid_table);
    out.dyn.fade = 0.5;
    // Cleared by hand so that the repeated set_dyn_mode has something to restore. The grid flag
    // must be refreshed even though the unchanged mode leaves the running fade at 0.5.
    out.lab.use_grid_table = false;
    out.set_dyn_mode(4);
    EXPECT_EQ(out.dyn.fade, 0.5);
    EXPECT_TRUE(out.lab.use_grid_table);
    out.set_dyn_mode(0);
    EXPECT_FALSE(out.lab.use_grid_table);
    out.set_dyn_mode(99);
    EXPECT_EQ(out.dyn.mode, 7);
    out.set_lab_mode(99);
    EXPECT_EQ(out.lab.mode, 11);
}

// --- LAB ------------------------------------------------------------------

struct VariantCase {
    // One input colour and its four results, indexed by variant number. The entries are black,
    // white and grey in that order, and later tests rely on index 2 being grey.
    RgbBytes in;
    std::array<RgbBytes, 4> variants;
};
const VariantCase kVariantCases[] = {
    {{0, 0, 0}, {{{8, 8, 8}, {254, 255, 254}, {0, 13, 0}, {17, 1, 33}}}},
    {{255, 255, 255}, {{{255, 254, 255}, {8, 8, 8}, {230, 255, 215}, {255, 243, 255}}}},
    {{128, 128, 128}, {{{128, 127, 128}, {126, 127, 126}, {104, 136, 92}, {146, 117, 162}}}},
};

TEST(LabColor, VariantsOfBlackWhiteAndGrey) {
    for (const auto& c : kVariantCases) {
        for (std::uint8_t v = 0; v < 4; ++v) {
            EXPECT_EQ(lab_color::variant(pack_code(c.in), v), c.variants[v])
                << int{c.in[0]} << " variant " << int{v};
        }
    }
}

TEST(LabOutput, SingleVariantModesPlayTheirVariantsWithAndWithoutGrid) {
    struct ModeCase {
        std::uint8_t mode;
        std::uint8_t v1;
        std::uint8_t v2;
    };
    // v1 applies to the first colour and v2 to the second. Modes 1 to 4 use one variant for both,
    // while modes 5 and 6 mirror each other, which would expose swapped colours.
    const ModeCase modes[] = {{1, 0, 0}, {2, 1, 1}, {3, 2, 2}, {4, 3, 3}, {5, 1, 0}, {6, 0, 1}};
    for (bool grid : {false, true}) {
        for (const auto& m : modes) {
            for (const auto& a : kVariantCases) {
                const auto& b = kVariantCases[2];
                lab_output::LabOutput lab;
                lab.use_grid_table = grid;
                lab.set_mode(m.mode);
                lab.reset();
                const SamplePair s = lab.process(pair_of(a.in, b.in), {0.0, 0.0}, kRate);
                // Black, white and grey are all in the grid, so an entry is found exactly when the
                // table is enabled. The expected bytes are the same either way: the table may
                // change the cost of a variant but not its value.
                EXPECT_EQ(lab.grid_entries[0].has_value(), grid);
                EXPECT_EQ(s, sample_pair_of(a.variants[m.v1], b.variants[m.v2])) << int{m.mode};
                EXPECT_EQ(lab.colors, pair_of(a.variants[m.v1], b.variants[m.v2]));
                EXPECT_FALSE(lab.holding());
            }
        }
    }
}

TEST(LabOutput, HoldModesCycleTheirPhases) {
    const VariantCase& grey = kVariantCases[2];
    struct Case {
        std::uint8_t mode;
        std::vector<std::uint8_t> cycle;
    };
    // Mode 11, for instance, plays variants 2, 3, 1 and then starts again. Running twice the cycle
    // length covers the wrap back to phase 0.
    const Case cases[] = {{7, {2, 3}}, {8, {1, 0}}, {9, {1, 2}}, {10, {1, 3}}, {11, {2, 3, 1}}};
    for (const auto& c : cases) {
        lab_output::LabOutput lab;
        lab.set_mode(c.mode);
        for (std::size_t i = 0; i < 2 * c.cycle.size(); ++i) {
            const std::size_t ph = i % c.cycle.size();
            // Read before process, which moves on to the next phase. Only phase 0 is not a hold,
            // so a cycle of three phases asks for new input on one sample in three.
            EXPECT_EQ(lab.holding(), ph != 0);
            lab.process(pair_of(grey.in, grey.in), {0.0, 0.0}, kRate);
            EXPECT_EQ(test_colors::bytes_of(test_colors::first(lab.colors)),
                      grey.variants[c.cycle[ph]])
                << int{c.mode} << " sample " << i;
        }
    }
}

TEST(LabOutput, ModeChangeRestartsThePhaseAndFades) {
    const VariantCase& grey = kVariantCases[2];
    const ColorPair pair = pair_of(grey.in, grey.in);
    const SamplePair input = {0.25, 0.25};
    lab_output::LabOutput lab;
    lab.set_mode(11);
    lab.reset();
    lab.process(pair, input, kRate); // phase 1 next
    EXPECT_EQ(lab.phase, 1);
    // The new mode starts at phase 0, but the old one keeps cycling from where it stood, as it
    // still has to be heard under the fade.
    lab.set_mode(1);
    EXPECT_EQ(lab.phase, 0);
    EXPECT_EQ(lab.fade, 0.0);
    for (int i = 1; i <= 64; ++i) {
        const SamplePair s = lab.process(pair, input, kRate);
        // previous mode 11 plays phases 1, 2, 0, ...: variants 3, 1, 2
        const std::uint8_t old_variant = std::array<std::uint8_t, 3>{3, 1, 2}[(i - 1) % 3];
        const double fresh = bytes_sample(grey.variants[0]);
        const double old = bytes_sample(grey.variants[old_variant]);
        const double x = i / 64.0;
        // At i = 1 the result is 1/64 of variant 0 plus 63/64 of variant 3. The old variant
        // changes on each sample, so a frozen old value would fail here.
        EXPECT_EQ(s[0], i < 64 ? x * fresh + (1.0 - x) * old : fresh) << i;
    }
}

TEST(LabGrid, TableEqualsDirectComputationOnEveryEntry) {
    std::size_t mismatches = 0;
    for (std::uint32_t i = 0; i < lab_grid::kEntryCount; ++i) {
        const std::uint32_t code = pack_code(lab_grid::entry_color(i));
        for (std::uint8_t v = 0; v < 4; ++v) {
            // Mismatches are counted and checked once at the end, so a wrong table gives one
            // failure with a total instead of a flood of messages.
            if (lab_grid::table_variant(i, v) != lab_color::variant(code, v)) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(LabGrid, EveryEntryColourIsFoundAndLooksUpItself) {
    std::size_t bad = 0;
    for (std::uint32_t i = 0; i < lab_grid::kEntryCount; ++i) {
        const RgbBytes c = lab_grid::entry_color(i);
        const auto at = lab_grid::index_of(c);
        // The colours are compared and not the indices, because a colour can occur in several
        // grids. Black is entry 0 and yet is looked up as entry 1.
        if (!at || lab_grid::entry_color(*at) != c) ++bad;
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(lab_grid::entry_color(0), (RgbBytes{0, 0, 0}));
    EXPECT_EQ(lab_grid::entry_color(lab_grid::kEntryCount - 1), (RgbBytes{255, 255, 255}));
    EXPECT_EQ(lab_grid::index_of({0, 0, 0}), 1u); // grid 1 is the smallest grid holding black
    EXPECT_FALSE(lab_grid::index_of({1, 1, 1}).has_value());
}

TEST(LabGrid, HoldsEveryColourTheDynTransformMakes) {
    std::size_t missing = 0;
    // Steps of 3 and 17 give 86 * 16 = 1376 inputs of four colours each, from both ends of the
    // byte range. A colour missing from the table would break the assumption under which
    // set_dyn_mode enables it.
    for (int v = 0; v < 256; v += 3) {
        for (int w = 0; w < 256; w += 17) {
            const auto b1 = static_cast<std::uint8_t>(v), b2 = static_cast<std::uint8_t>(w);
            const auto t =
                dyn_color::transform({b1, b2, static_cast<std::uint8_t>(255 - v), b2, b1, 7});
            for (std::size_t k = 0; k < 4; ++k) {
                if (!lab_grid::index_of({t[3 * k], t[3 * k + 1], t[3 * k + 2]})) ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0u);
}

TEST(ColorOutput, DisplayColoursTakeTheLaterStage) {
    color_output::ColorOutput out;
    const ColorPair pair = pair_of({200, 10, 100}, {1, 2, 3});
    EXPECT_EQ(out.colors(pair), pair);
    // Modes and colours are set directly, so only the choice between stages is tested. Lab wins
    // over dyn, dyn over the plain pair, and a stage in mode 0 is skipped.
    out.dyn.mode = 1;
    out.dyn.colors = pair_of({9, 9, 9}, {8, 8, 8});
    EXPECT_EQ(out.colors(pair), out.dyn.colors);
    out.lab.mode = 2;
    out.lab.colors = pair_of({7, 7, 7}, {6, 6, 6});
    EXPECT_EQ(out.colors(pair), out.lab.colors);
}

TEST(ColorOutput, ResetForgetsStageStateButKeepsModes) {
    color_output::ColorOutput out;
    out.set_dyn_mode(3);
    out.set_lab_mode(11);
    out.set_anna_amount(0.5);
    const ColorPair pair = pair_of({255, 100, 0}, {30, 60, 90});
    // One sample through each stage moves the alternation and the lab phase off their starting
    // values, so the checks after reset have something to detect.
    out.dyn.process(pair, {0.0, 0.0}, kRate);
    out.lab.process(pair, {0.0, 0.0}, kRate);
    out.dyn_samples = {0.5, 0.5};
    out.reset();
    EXPECT_EQ(out.dyn.mode, 3);
    EXPECT_EQ(out.lab.mode, 11);
    EXPECT_EQ(out.anna_amount, 0.5);
    EXPECT_EQ(out.dyn.fade, 1.0);
    // With the previous mode equal to the current one and the fade at 1, no trace of an earlier
    // mode can be blended in.
    EXPECT_EQ(out.dyn.previous_mode, 3);
    EXPECT_FALSE(out.dyn.alternate);
    EXPECT_EQ(out.lab.phase, 0);
    EXPECT_EQ(out.lab.fade, 1.0);
    // Follows from the dyn mode, which reset keeps at 3, so the table has to stay enabled as well.
    EXPECT_TRUE(out.lab.use_grid_table);
    EXPECT_EQ(out.dyn_samples, (SamplePair{0.0, 0.0}));
    for (const auto& e : out.lab.cache) EXPECT_FALSE(e.valid);
}

TEST(LabOutput, CacheAgreesWithDirectComputationAcrossSlotReuse) {
    // Many colours share each of the eight slots, so entries are replaced
    // over and over; every answer must still be the colour's own variant.
    lab_output::LabOutput lab;
    lab.set_mode(2);
    lab.reset();
    std::size_t wrong = 0;
    for (int i = 0; i < 3000; ++i) {
        // The casts keep the low eight bits, so the products wrap around and spread the colours
        // over the byte range.
        const RgbBytes a = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                            static_cast<std::uint8_t>(i % 40)};
        const RgbBytes b = {static_cast<std::uint8_t>(i % 5), 200,
                            static_cast<std::uint8_t>(i * 3)};
        const std::uint8_t v = static_cast<std::uint8_t>(i % 4);
        lab.bytes = {a[0], a[1], a[2], b[0], b[1], b[2]};
        // Calls the selection step directly with phase 0. Mode v + 1 plays variant v for both
        // colours, so modes 1 to 4 send all four variants through the same slots.
        const lab_output::Bytes6 got = lab.selected(static_cast<std::uint8_t>(v + 1), 0);
        const RgbBytes va = lab_color::variant(pack_code(a), v);
        const RgbBytes vb = lab_color::variant(pack_code(b), v);
        if (got != lab_output::Bytes6{va[0], va[1], va[2], vb[0], vb[1], vb[2]}) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}
