// The colour chain's shortcuts (the bytes of both colours side by side, the
// palette snap read from the code's cell, the nibble-decimal reading with
// shifts) give, bit for bit, the samples and stage states of the chain
// written out plainly: over modulated runs through every stage setting,
// with settings switched mid-run so that fades and ramps are under way.

// Four-double vectors cross no call here (the helpers are always inlined):
// the note GCC gives about passing them without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/quorl-dsp/head_stages.hpp"
#include "modules/quorl-dsp/palette21_output.hpp"
#include "modules/quorl-dsp/tests/circuit_heads.hpp"
#include "modules/quorl-dsp/tests/stage_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorl::head_stages {
// The stages as the plain chain below changes them.
struct StagesAccess {
    static color_output::ColorOutput& output(HeadStages& s) {
        s.form_record();
        return s.output_;
    }
    static lab_clip::Output& clip(HeadStages& s) { return s.clip_; }
    static moth_output::MothOutput& moth(HeadStages& s) { return s.moth_; }
    static firmware::Firmware& firmware(HeadStages& s) {
        s.form_record();
        return s.firmware_;
    }
    static void recheck(HeadStages& s) { s.recheck(); }
};
} // namespace quorl::head_stages

namespace {

using namespace quorl;
using color_encoding::ColorEncoding;
using Stages = head_stages::HeadStages;

// The chain written out plainly, one colour channel and one palette entry
// at a time.
namespace plain {

std::size_t nearest_index(const RgbBytes& c) {
    const auto& palette = palette21_output::kPalette;
    std::size_t nearest = 0;
    int best = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        int d = 0;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const int delta = int{c[ch]} - int{palette[i][ch]};
            d += delta * delta;
        }
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    return nearest;
}

SamplePair with_palette21(const Stages& s, const ColorPair& colors, SamplePair samples) {
    const double p = s.palette21_amount();
    if (p == 0.0) return samples;
    for (std::size_t k = 0; k < 2; ++k) {
        const double snapped =
            bytes_sample(palette21_output::kPalette[nearest_index(color_bytes(colors, 3 * k))]);
        samples[k] = p == 1.0 ? snapped : p * snapped + (1.0 - p) * samples[k];
    }
    return samples;
}

SamplePair encode(Stages& s, const ColorPair& read, const firmware::InputPair& input) {
    color_output::ColorOutput& out = head_stages::StagesAccess::output(s);
    firmware::Firmware& fw = head_stages::StagesAccess::firmware(s);
    ColorPair colors{};
    for (std::size_t i = 0; i < 6; ++i) {
        std::uint8_t b = channel_byte(read[i]);
        if (s.icosik()) b = nibble_decimal(b);
        colors[i] = b / 255.0;
    }
    const SamplePair samples = {code_sample(color_code(colors, 0)),
                                code_sample(color_code(colors, 3))};
    out.dyn_colors = s.icosik() ? colors : read;
    out.dyn_samples = samples;
    fw.record_bypassed(out.dyn_colors, input);
    return with_palette21(s, colors, samples);
}

SamplePair process(Stages& s, const ColorPair& read, const firmware::InputPair& input,
                   double circuit_rate, double sample_rate) {
    if (s.checks_only_encodes()) return encode(s, read, input);
    ColorPair colors{};
    SamplePair samples{};
    color_output::ColorOutput& out = head_stages::StagesAccess::output(s);
    lab_clip::Output& clip = head_stages::StagesAccess::clip(s);
    moth_output::MothOutput& moth = head_stages::StagesAccess::moth(s);
    firmware::Firmware& fw = head_stages::StagesAccess::firmware(s);
    if (out.lab.holding()) {
        colors = out.dyn_colors;
        samples = out.dyn_samples;
    } else {
        colors = s.order().apply(read);
        const dyn_output::DynOutput& dyn = out.dyn;
        if (dyn.mode == 0 || (dyn.fade < 1.0 && dyn.previous_mode == 0)) {
            samples = {ColorEncoding::output_sample(s.icosik(), colors, 0, s.subhex()),
                       ColorEncoding::output_sample(s.icosik(), colors, 3, s.subhex())};
        }
        colors = ColorEncoding::fading_output_colors(s.icosik(), colors, s.subhex());
        const ColorFrame anna =
            out.anna == 0.0 ? ColorFrame{colors, samples} : out.anna_readout(colors, samples);
        const std::uint8_t lab_mode = out.lab.mode;
        const double dyn_rate = (lab_mode >= 7 && lab_mode <= 10) ? sample_rate / 2.0
                                : lab_mode == 11                  ? sample_rate / 3.0
                                                                  : sample_rate;
        const bool dyn_idle = dyn.mode == 0 && dyn.fade >= 1.0;
        samples = dyn_idle ? anna.samples : out.dyn.process(anna.colors, anna.samples, dyn_rate);
        colors = dyn.mode != 0 ? dyn.colors : anna.colors;
        out.dyn_colors = colors;
        out.dyn_samples = samples;
    }
    if (!(out.lab.mode == 0 && out.lab.fade >= 1.0))
        samples = out.lab.process(colors, samples, sample_rate);
    if (out.lab.mode != 0) colors = out.lab.colors;
    if (clip.running()) {
        const ColorFrame f = clip.process(colors, samples, sample_rate);
        colors = f.colors;
        samples = f.samples;
    }
    if (moth.running()) {
        const ColorFrame f = moth.process(colors, samples, circuit_rate, sample_rate);
        colors = f.colors;
        samples = f.samples;
    }
    if (fw.factory) {
        fw.record_bypassed(colors, input);
    } else {
        colors = fw.process_graph(colors, input);
    }
    if (!fw.outputs_are_circuits())
        samples = {code_sample(color_code(colors, 0)), code_sample(color_code(colors, 3))};
    head_stages::StagesAccess::recheck(s);
    return with_palette21(s, colors, samples);
}

} // namespace plain

using test_heads::same;
using test_heads::same_all;

std::string differences(const Stages& x, const Stages& y) {
    std::string d = test_heads::stage_differences(x, y);
    if (!same(x.subhex(), y.subhex()) || !same(x.output().anna, y.output().anna) ||
        !same(x.order().fade, y.order().fade))
        d += " ramps";
    for (const Stages* s : {&x, &y})
        if (s->only_encodes() != s->checks_only_encodes()) d += " remembered encoding";
    return d;
}

struct Case {
    const char* name;
    std::function<void(Stages&)> setup;
    // Switched on at a third of the run and off again at two thirds.
    std::function<void(Stages&, bool)> switch_at = nullptr;
};

void none(Stages&) {}

const Case kCases[] = {
    {"plain", none},
    {"icosik", [](Stages& s) { s.set_icosik(true); }},
    {"palette21 half", [](Stages& s) { s.set_palette21_amount(0.5f); }},
    {"palette21 full", [](Stages& s) { s.set_palette21_amount(1.0f); }},
    {"palette21 and icosik",
     [](Stages& s) {
         s.set_palette21_amount(0.3f);
         s.set_icosik(true);
     }},
    {"palette21 switched", none,
     [](Stages& s, bool on) { s.set_palette21_amount(on ? 0.8f : 0.0f); }},
    {"icosik switched", none, [](Stages& s, bool on) { s.set_icosik(on); }},
    {"colour order fading", none, [](Stages& s, bool on) { s.set_color_order(on ? 3 : 0); }},
    {"subhex ramping", [](Stages& s) { s.set_palette21_amount(0.25f); },
     [](Stages& s, bool on) { s.set_subhex_amount(on ? 0.7f : 0.0f); }},
    {"anna ramping", [](Stages& s) { s.set_icosik(true); },
     [](Stages& s, bool on) { s.set_anna_amount(on ? 0.6 : 0.0); }},
    {"DYN modes", none, [](Stages& s, bool on) { s.set_dyn_mode(on ? 3 : 0); }},
    {"DYN 1 with palette21", [](Stages& s) { s.set_palette21_amount(1.0f); },
     [](Stages& s, bool on) { s.set_dyn_mode(on ? 1 : 0); }},
    {"LAB holding", none, [](Stages& s, bool on) { s.set_lab_mode(on ? 9 : 0); }},
    {"LAB 11", [](Stages& s) { s.set_icosik(true); },
     [](Stages& s, bool on) { s.set_lab_mode(on ? 11 : 0); }},
    {"LAB clip", none,
     [](Stages& s, bool on) {
         s.set_lab_clip({10.0, -20.0, 15.0, on});
     }},
    {"Moth", none, [](Stages& s, bool on) { s.set_moth_mode(on ? 2 : 0); }},
    {"bent firmware", none,
     [](Stages& s, bool on) {
         firmware::FirmwareConfig c;
         if (on) {
             c.modules[0] = {3, firmware::kCircuitA, firmware::kInputL};
             c.output_l = firmware::kModule1 + 1;
         }
         s.set_firmware(c);
     }},
    {"every stage", quorl::test_heads::configure_every_stage},
};

// A case's chain twice: the one the shortcuts run and the plain one.
struct Chains {
    Stages fast, reference;
    explicit Chains(const Case& c) {
        c.setup(fast);
        reference = fast;
    }
    // The case's switch on both at frame `n` of `frames`: whether it is due.
    bool switch_at(const Case& c, int n, int frames) {
        const bool due = n == frames / 3 || n == 2 * frames / 3;
        if (c.switch_at && due) {
            c.switch_at(fast, n == frames / 3);
            c.switch_at(reference, n == frames / 3);
        }
        return due;
    }
};

TEST(HeadStages, ShortcutsGiveTheBitsOfThePlainChain) {
    constexpr int kFrames = 12000;
    constexpr double kRate = 48000.0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Chains chains(c);
        Stages& fast = chains.fast;
        Stages& reference = chains.reference;
        std::mt19937_64 g(5);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int n = 0; n < kFrames; ++n) {
            chains.switch_at(c, n, kFrames);
            // Colours over the whole cube, often on the palette's region
            // boundaries and the clamps.
            Color a{}, b{};
            for (std::size_t i = 0; i < 3; ++i) {
                const double t = static_cast<double>(n) / kFrames;
                a[i] = 0.5 + 0.55 * std::sin(40.0 * t * static_cast<double>(i + 1) + u(g));
                b[i] = g() % 5 == 0 ? 0.25 + (g() % 3) / 255.0 : u(g);
            }
            const firmware::InputPair input = {static_cast<float>(u(g) - 0.5),
                                               static_cast<float>(u(g) - 0.5)};
            fast.advance_ramps(1.0 / 960.0);
            reference.advance_ramps(1.0 / 960.0);
            const SamplePair x = fast.process_pair(a, b, input, 1500.0, kRate);
            const SamplePair y = plain::process(reference, join_colors(a, b), input, 1500.0, kRate);
            ASSERT_TRUE(same_all(x, y)) << "frame " << n;
            ASSERT_EQ(differences(fast, reference), "") << "frame " << n;
            // The general entry point takes the same shortcuts.
            if (n % 97 == 0) {
                Stages general = fast;
                Stages check = reference;
                const ColorPair read = join_colors(b, a);
                ASSERT_TRUE(same_all(general.process(read, input, 1500.0, kRate),
                                     plain::process(check, read, input, 1500.0, kRate)))
                    << "frame " << n;
                ASSERT_EQ(differences(general, check), "") << "frame " << n;
            }
        }
    }
}

// The records the encoding leaves to be formed (the firmware's previous
// outputs, run and recorded flags) read as the plain chain's at whatever
// point they are read: only now and then, right after a setting changes,
// after a reset, on a copy taken mid-run, through either entry point; and
// the samples after each change (a bent firmware seeds its graph from the
// record) are the plain chain's.
TEST(HeadStages, RecordsReadAtAnyPointAreThePlainChains) {
    constexpr int kFrames = 6000;
    constexpr double kRate = 44100.0;
    struct Reads {
        int every;    // the state compared on every this many frames
        int copy_at;  // the chain replaced by a copy of itself every this many
        int reset_at; // both chains reset every this many
    };
    const Reads kReads[] = {{389, 701, 0}, {1, 0, 977}, {1499, 313, 1999}, {kFrames, 0, 0}};
    for (const Case& c : kCases) {
        for (const Reads& r : kReads) {
            SCOPED_TRACE(std::string(c.name) + ", read every " + std::to_string(r.every));
            Chains chains(c);
            std::mt19937_64 g(7);
            std::uniform_real_distribution<double> u(0.0, 1.0);
            for (int n = 0; n < kFrames; ++n) {
                const bool switches = chains.switch_at(c, n, kFrames);
                if (r.reset_at != 0 && n % r.reset_at == r.reset_at / 2) {
                    chains.fast.reset();
                    chains.reference.reset();
                    ASSERT_EQ(test::state_bytes(chains.fast), test::state_bytes(chains.reference))
                        << "reset at frame " << n;
                }
                if (r.copy_at != 0 && n % r.copy_at == r.copy_at / 2) {
                    const Stages copy = chains.fast;
                    chains.fast = copy;
                }
                const Color a = {u(g), 1.1 * u(g) - 0.05, u(g)};
                const Color b = {u(g), u(g), g() % 4 == 0 ? 1.0 : u(g)};
                const firmware::InputPair input = {static_cast<float>(u(g) - 0.5),
                                                   static_cast<float>(u(g) - 0.5)};
                chains.fast.advance_ramps(1.0 / 960.0);
                chains.reference.advance_ramps(1.0 / 960.0);
                const SamplePair x =
                    n % 3 == 0 ? chains.fast.process(join_colors(a, b), input, 1500.0, kRate)
                               : chains.fast.process_pair(a, b, input, 1500.0, kRate);
                const SamplePair y =
                    plain::process(chains.reference, join_colors(a, b), input, 1500.0, kRate);
                ASSERT_TRUE(same_all(x, y)) << "frame " << n;
                if (n % r.every == r.every - 1 || switches) {
                    ASSERT_EQ(differences(chains.fast, chains.reference), "") << "frame " << n;
                    ASSERT_EQ(test::state_bytes(chains.fast), test::state_bytes(chains.reference))
                        << "frame " << n;
                    ASSERT_TRUE(same_all(chains.fast.display_colors(join_colors(b, a)),
                                         chains.reference.display_colors(join_colors(b, a))))
                        << "frame " << n;
                }
            }
        }
    }
}

TEST(HeadStages, EveryByteReadAsAColourReadsBackAsItsByte) {
    // The samples the stages form of encoded colours again when read: the
    // bytes of b / 255, plainly and nibble-decimal, are b, one by one and
    // in pairs.
    for (int b = 0; b < 256; ++b) {
        for (const auto& table : head_stages::kInputChannel) {
            const double c = table[static_cast<std::size_t>(b)];
            const int byte = static_cast<int>(std::lround(c * 255.0));
            ASSERT_EQ(channel_byte(c), byte) << b;
            const head_stages::PairBytes p = head_stages::pair_bytes({c, c, c}, {c, 0.0, c});
            ASSERT_EQ(p.channel[0][0], byte) << b;
            ASSERT_EQ(p.channel[1][1], 0) << b;
        }
    }
}

TEST(HeadStages, PaletteSnapOfACodeIsThePlainSearchForEveryCode) {
    // Every 24-bit code read from its cell against the plain search.
    std::size_t wrong = 0;
    for (std::uint32_t code = 0; code < (1u << 24); ++code) {
        const std::size_t i = palette21_output::nearest_index_of_code(code);
        if (i != plain::nearest_index(unpack_code(code)) && wrong++ == 0)
            ADD_FAILURE() << "first wrong code " << code;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(HeadStages, NibbleDecimalsOfEveryByteInVectors) {
    using I4 = std::int32_t __attribute__((vector_size(16)));
    for (int b = 0; b < 256; b += 4) {
        const I4 r = head_stages::nibble_decimals(I4{b, b + 1, b + 2, b + 3});
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(r[k], nibble_decimal(static_cast<std::uint8_t>(b + k))) << b + k;
    }
}

TEST(HeadStages, NibbleDecimalsOfEveryByteInPairs) {
    for (int b = 0; b < 256; b += 2) {
        const head_stages::PairCodes r =
            head_stages::nibble_decimals(head_stages::PairCodes{b, b + 1});
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(r[k], nibble_decimal(static_cast<std::uint8_t>(b + k))) << b + k;
    }
}

TEST(HeadStages, NibbleDecimalsOnlyWhereTheMaskSaysOfEveryByte) {
    using I4 = std::int32_t __attribute__((vector_size(16)));
    const std::array<I4, 4> masks = {
        {{0, 0, 0, 0}, {-1, -1, -1, -1}, {-1, 0, -1, 0}, {0, 0, 0, -1}}};
    for (const I4& where : masks) {
        for (int b = 0; b < 256; b += 4) {
            const I4 bytes = {b, b + 1, b + 2, b + 3};
            const I4 r = head_stages::nibble_decimals_where(bytes, where);
            for (int k = 0; k < 4; ++k) {
                const int want =
                    where[k] != 0 ? nibble_decimal(static_cast<std::uint8_t>(b + k)) : b + k;
                ASSERT_EQ(r[k], want) << b + k << " lane " << k;
            }
        }
    }
}

TEST(HeadStages, UnitChannelBytesWithScalesHeldGiveEveryLanesByte) {
    // The bytes of channels inside 0..1 (at and beside every half step,
    // where rounding decides), with 255 and 0.5 handed in, are those the
    // one-argument form and the one-number code give, lane by lane.
    using I4 = std::int32_t __attribute__((vector_size(16)));
    using V4 = double __attribute__((vector_size(32)));
    const V4 scale = {255.0, 255.0, 255.0, 255.0}, half = {0.5, 0.5, 0.5, 0.5};
    for (int b = 0; b < 256; ++b) {
        const double step = std::min(1.0, (b + 0.5) / 255.0);
        const V4 c = {std::nextafter(step, 0.0), step, std::min(1.0, std::nextafter(step, 2.0)),
                      b / 255.0};
        const I4 held = head_stages::unit_channel_bytes<I4>(c, scale, half);
        const I4 plain = head_stages::unit_channel_bytes<I4>(c);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(held[k], plain[k]) << b << " lane " << k;
            ASSERT_EQ(held[k], channel_byte(c[k])) << b << " lane " << k;
        }
    }
}

TEST(HeadStages, IntDoublesKeepEveryLaneInItsPlace) {
    using I4 = std::int32_t __attribute__((vector_size(16)));
    using V4 = double __attribute__((vector_size(32)));
    using V2 = double __attribute__((vector_size(16)));
    constexpr std::int32_t kLo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kHi = std::numeric_limits<std::int32_t>::max();
    const std::array<I4, 5> cases = {{{0, 1, 2, 3},
                                      {-1, -255, 255, 8388608},
                                      {kLo, kHi, kLo + 1, kHi - 1},
                                      {16777217, -16777217, 3, -3},
                                      {7, 0, 0, -8388608}}};
    for (const I4& c : cases) {
        const V4 four = head_stages::int_doubles<V4>(c);
        const V2 two = head_stages::int_doubles<V2>(head_stages::PairCodes{c[2], c[1]});
        for (int k = 0; k < 4; ++k) EXPECT_EQ(four[k], static_cast<double>(c[k])) << c[k];
        EXPECT_EQ(two[0], static_cast<double>(c[2]));
        EXPECT_EQ(two[1], static_cast<double>(c[1]));
    }
}

TEST(HeadStages, RemembersWhetherItOnlyEncodesThroughEverySetterAndReset) {
    // Every way to change the chain, each switching a stage on and off, in
    // shuffled orders with samples between them so that fades, ramps and
    // holds are under way when the next change comes. Whether the ramps
    // have settled is remembered the same way.
    firmware::FirmwareConfig bent;
    bent.modules[0] = {3, firmware::kCircuitA, firmware::kInputL};
    bent.output_l = firmware::kModule1 + 1;
    const std::pair<const char*, std::function<void(Stages&, bool)>> kChanges[] = {
        {"colour order", [](Stages& s, bool on) { s.set_color_order(on ? 5 : 0); }},
        {"colour order fade", [](Stages& s, bool) { s.complete_color_order_fade(); }},
        {"DYN", [](Stages& s, bool on) { s.set_dyn_mode(on ? 3 : 0); }},
        {"LAB", [](Stages& s, bool on) { s.set_lab_mode(on ? 9 : 0); }},
        {"LAB clip",
         [](Stages& s, bool on) {
             s.set_lab_clip({10.0, -20.0, 15.0, on});
         }},
        {"LAB clip reset",
         [](Stages& s, bool on) {
             s.reset_lab_clip({5.0, 0.0, 20.0, on});
         }},
        {"firmware",
         [&](Stages& s, bool on) { s.set_firmware(on ? bent : firmware::FirmwareConfig{}); }},
        {"Moth", [](Stages& s, bool on) { s.set_moth_mode(on ? 1 : 0); }},
        {"Moth reset", [](Stages& s, bool) { s.reset_moth(); }},
        {"subhex", [](Stages& s, bool on) { s.set_subhex_amount(on ? 0.6f : 0.0f); }},
        {"palette21", [](Stages& s, bool on) { s.set_palette21_amount(on ? 0.5f : 0.0f); }},
        {"anna", [](Stages& s, bool on) { s.set_anna_amount(on ? 0.4 : 0.0); }},
        {"anna jump", [](Stages& s, bool on) { s.jump_anna_amount(on ? 0.9 : 0.0); }},
        {"icosik", [](Stages& s, bool on) { s.set_icosik(on); }},
        {"octave down", [](Stages& s, bool on) { s.set_octave_down(on); }},
        {"reset", [](Stages& s, bool) { s.reset(); }},
    };
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto run = [&](Stages& s, const char* name, int samples) {
        for (int n = 0; n < samples; ++n) {
            s.advance_ramps(1.0 / 960.0);
            ASSERT_EQ(s.only_encodes(), s.checks_only_encodes()) << name << " ramp " << n;
            ASSERT_EQ(s.ramps_settled(), s.checks_ramps_settled()) << name << " ramp " << n;
            const Color a = {u(g), u(g), u(g)}, b = {u(g), u(g), u(g)};
            s.process_pair(a, b, {0.1f, -0.2f}, 1500.0, 48000.0);
            ASSERT_EQ(s.only_encodes(), s.checks_only_encodes()) << name << " sample " << n;
        }
    };
    // Each change alone on a chain that only encodes: on, then off again.
    for (const auto& [name, change] : kChanges) {
        Stages s;
        ASSERT_TRUE(s.only_encodes()) << name;
        for (const bool on : {true, false}) {
            change(s, on);
            ASSERT_EQ(s.only_encodes(), s.checks_only_encodes()) << name << " " << on;
            ASSERT_EQ(s.ramps_settled(), s.checks_ramps_settled()) << name << " " << on;
            run(s, name, 2000);
        }
    }
    Stages s;
    std::vector<std::size_t> order(std::size(kChanges));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    bool encoded = false, processed = false;
    for (int round = 0; round < 6; ++round) {
        std::shuffle(order.begin(), order.end(), g);
        for (const std::size_t i : order) {
            kChanges[i].second(s, g() % 2 == 0);
            ASSERT_EQ(s.only_encodes(), s.checks_only_encodes()) << kChanges[i].first;
            ASSERT_EQ(s.ramps_settled(), s.checks_ramps_settled()) << kChanges[i].first;
            (s.only_encodes() ? encoded : processed) = true;
            run(s, kChanges[i].first, static_cast<int>(g() % 400));
        }
    }
    // Both paths were taken.
    EXPECT_TRUE(encoded);
    EXPECT_TRUE(processed);
}

// Everything an owner sets on a chain each block, as its owner's
// configuration sets it.
struct ChainSettings {
    std::uint8_t color_order = 0;
    float palette21 = 0.0f;
    firmware::FirmwareConfig firmware{};
    bool octave_down = false;
    float subhex = 0.0f;
    double anna = 0.0;
    std::uint8_t dyn_mode = 0;
    std::uint8_t lab_mode = 0;
    lab_clip::Settings clip{};
    std::uint8_t moth_mode = 0;

    void apply(Stages& s) const {
        s.set_color_order(color_order);
        s.set_palette21_amount(palette21);
        s.set_firmware(firmware);
        s.set_octave_down(octave_down);
        s.set_subhex_amount(subhex);
        s.set_anna_amount(anna);
        s.set_dyn_mode(dyn_mode);
        s.set_lab_mode(lab_mode);
        s.set_lab_clip(clip);
        s.set_moth_mode(moth_mode);
    }
};

TEST(HeadStages, SettingsTakenAgainChangeNothing) {
    // Random settings, with values out of range and not finite among them
    // (firmware bytes past their ranges, NaN offsets and amounts, unknown
    // modes), taken now and then between runs of samples that move the
    // fades, ramps, holds and captures. Taking the settings the chain took
    // last again, at once or after any run, leaves every field as it was:
    // a chain that takes them only when they change stays bit for bit the
    // one that takes them every time.
    std::mt19937_64 g(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto pick = [&](auto... values) {
        const std::array all = {values...};
        return all[g() % all.size()];
    };
    const auto random_settings = [&] {
        ChainSettings c;
        c.color_order = pick(0, 0, 3, 5, 9);
        c.palette21 = pick(0.0f, 0.0f, 0.4f, 1.0f, nan);
        if (g() % 3 == 0) {
            firmware::ConfigBytes b{};
            for (auto& x : b) x = static_cast<std::uint8_t>(g() % 12);
            c.firmware = firmware::FirmwareConfig::from_bytes(b);
        } else if (g() % 2 == 0) {
            c.firmware.knobs[2] = 9; // factory wiring, a knob out of range
        }
        c.octave_down = g() % 2 == 0;
        c.subhex = pick(0.0f, 0.0f, 0.5f, 1.5f, nan);
        c.anna = pick(0.0, 0.0, 0.3, 1.0, static_cast<double>(nan));
        c.dyn_mode = pick(0, 0, 1, 3, 7, 12);
        c.lab_mode = pick(0, 0, 2, 8, 11, 14);
        c.clip = {pick(0.0, -0.0, 12.0, static_cast<double>(nan)), pick(0.0, -25.0),
                  pick(0.0, 30.0, static_cast<double>(nan)), g() % 2 == 0};
        c.moth_mode = pick(0, 0, 1, 2, 3);
        return c;
    };
    Stages every, changed;
    ChainSettings settings;
    int taken = 0, running = 0;
    for (int round = 0; round < 400; ++round) {
        const bool change = round == 0 || g() % 4 == 0;
        if (change) {
            settings = random_settings();
            settings.apply(changed);
            ++taken;
        }
        settings.apply(every);
        const std::vector<std::uint8_t> once = test::state_bytes(every);
        settings.apply(every);
        ASSERT_EQ(test::state_bytes(every), once) << "taken twice, round " << round;
        ASSERT_EQ(test::state_bytes(changed), once) << "taken on changes only, round " << round;
        for (int n = static_cast<int>(g() % 300); n > 0; --n) {
            const double step = 1.0 / 960.0;
            every.advance_ramps(step);
            changed.advance_ramps(step);
            const Color a = {u(g), u(g), u(g)}, b = {u(g), u(g), u(g)};
            const firmware::InputPair input = {static_cast<float>(u(g) - 0.5), 0.25f};
            const SamplePair x = every.process_pair(a, b, input, 1500.0, 48000.0);
            const SamplePair y = changed.process_pair(a, b, input, 1500.0, 48000.0);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(x[0]), std::bit_cast<std::uint64_t>(y[0]));
            ASSERT_EQ(std::bit_cast<std::uint64_t>(x[1]), std::bit_cast<std::uint64_t>(y[1]));
            if (!every.only_encodes()) ++running;
        }
    }
    // Settings changed often and the stages ran.
    EXPECT_GT(taken, 60);
    EXPECT_GT(running, 10000);
}

} // namespace
