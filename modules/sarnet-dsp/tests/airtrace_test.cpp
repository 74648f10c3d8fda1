/*
 * Checks the Airtrace engine, both driven directly as an Air and through a Rack. Two engines fed
 * alike are compared bit for bit to hold the fast and wide paths to the plain ones; other tests
 * cover the burst envelope, pitch, readout crossfade, output limits, reseeding and notes. Most of
 * them render whole blocks first, because changes to the patch or a trigger are checked from a
 * block boundary, and then read the engine's scene or its samples.
 */
#include "modules/sarnet-dsp/engines/airtrace.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace sarnet::dsp::air {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Patch default_patch() {
    return Patch::for_engine(Engine::Airtrace);
}

std::vector<Pair> native(Air& a, const Patch& p, std::size_t n) {
    std::vector<Pair> out(n);
    // The engine keeps its state between calls, so successive calls give one continuous signal.
    for (Pair& s : out) s = a.native_sample(p);
    return out;
}

// Power of `x` at frequency f (Hz) at the native rate.
double power_at(const std::vector<Pair>& x, double f) {
    // Correlates the left channel with a cosine and a sine. The result is not normalised, so
    // values compare only between signals of equal length, and tones leak into each other unless
    // the length holds whole cycles of them.
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double a = 2.0 * std::numbers::pi * f * static_cast<double>(i) / native_rate;
        re += x[i].left * std::cos(a);
        im += x[i].left * std::sin(a);
    }
    return re * re + im * im;
}

Air& air_of(Rack& rack) {
    // Casting to a reference throws for another engine type, where a pointer cast would give null.
    return dynamic_cast<Air&>(*rack.engine_instance(Engine::Airtrace));
}

// Two engines driven alike, every sample compared bit for bit: every row,
// the readout and the note moving at every 64-frame block, a trigger and a
// reseed, at the native rate and two converted ones.
void expect_same_bits(void (*set_up)(Air& first, Air& second)) {
    // Each rate gets 600 blocks of 64 frames, 38400 in all or 0.87 s at 44100 Hz. Notes last 80
    // blocks and pause for 17, climbing a semitone per block from 55 Hz to about 1661 Hz before
    // starting over.
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        // Seed and rate are equal, which leaves set_up as the one source of difference.
        Air first(builtin_seed, rate);
        Air second(builtin_seed, rate);
        set_up(first, second);
        Patch p = default_patch();
        testing::RandomSteps random;
        for (std::size_t b = 0; b < 600; ++b) {
            for (std::size_t row = 0; row <= value::level; ++row) {
                const double lfo =
                    std::sin(0.05 * static_cast<double>(b) + static_cast<double>(row));
                p.values[row] =
                    std::clamp(0.5 + 0.3 * lfo + 0.2 * (2.0 * random.next() - 1.0), 0.0, 1.0);
            }
            // Replaces the fraction the loop above put there with a whole 0, 1 or 2 that changes
            // every 40 blocks.
            p.values[value::mode] = static_cast<double>((b / 40) % 3);
            // p outlives the block, so the new seed stays in place for blocks 300 to 599.
            if (b == 300) p.set_seed_words({0x1234u, 0u, 0u, 0u});
            // Notes from low to high (the high ones silence most harmonics).
            const std::optional<double> note =
                b % 97 < 80
                    ? std::optional<double>(55.0 * std::exp2(static_cast<double>(b % 60) / 12.0))
                    : std::nullopt;
            for (Air* a : {&first, &second}) {
                const ConfigureContext context{p, note, true, false, nullptr};
                a->prepare(context);
                a->apply_patch(p);
                if (b == 150) a->action(EngineAction::with_f64(op::trigger, 0.3), p);
            }
            for (std::size_t i = 0; i < 64; ++i) {
                const Pair x = first.sample(p);
                const Pair y = second.sample(p);
                // The assertion leaves the helper at the first mismatch; once the states have
                // parted, later frames would fail as well.
                ASSERT_TRUE(testing::same_bits(x, y))
                    << rate << " Hz, block " << b << " frame " << i;
            }
        }
    }
}

// The faster sums (side-by-side converter outputs, four wave positions at a
// time, silent harmonics left out, one sincos call for a partial's sine and
// cosine) give the bits of the plain sums.
TEST(AirtraceOutput, FastSumsEqualThePlainSumsBitForBit) {
    // The C library here gives sincos in the bits of sin and cos, so the
    // single call is the one checked below.
    EXPECT_TRUE(sincos_agrees());
    // The second engine alone is switched to the plain sums; the first keeps its default.
    expect_same_bits([](Air&, Air& plain) { plain.use_reference_sums(true); });
}

// Blocks worked out with AVX2 instructions give the plain build's bits.
TEST(AirtraceOutput, WideBlocksEqualPlainBlocksBitForBit) {
    expect_same_bits([](Air&, Air& plain) { plain.use_wide_vectors(false); });
}

TEST(AirtraceBurst, PlaysTheEightLevelsTwiceInTwoSeconds) {
    const double levels[] = {1.0, 0.16, 0.55, 0.22, 0.86, 0.23, 0.62, 0.35};
    for (int k = 0; k < 16; ++k) {
        // Sixteen steps of 0.125 s fill the two seconds, and their middles stay clear of the
        // edges. For k = 9 that is 1.1875 s and the second level, 0.16. These times are exact in
        // binary, so equality can be tested.
        const double mid = 0.125 * k + 0.0625;
        EXPECT_EQ(burst_level(mid), levels[k % 8]) << mid;
    }
    // Before the start the first level holds; 2.0 already counts as past the end.
    EXPECT_EQ(burst_level(-0.01), 1.0);
    EXPECT_EQ(burst_level(2.0), 0.0);
    EXPECT_EQ(burst_level(9.5), 0.0);
}

TEST(AirtraceBurst, TriggerTransmitsForTwoSecondsAndHopsAtOnce) {
    Air a(builtin_seed, native_rate);
    const Patch p = default_patch();
    // A whole number of blocks, so that the first sample after the trigger opens a new one.
    native(a, p, 20 * block_length);
    View v;
    a.view(v, nullptr);
    EXPECT_EQ(v.text, "96 detector bins \u00B7 8.0 Hz sweep \u00B7 Receiving");
    a.action(EngineAction::with_f64(op::trigger, 0.3), p);
    native(a, p, 1); // a new block: the burst starts at level 1.0
    EXPECT_GE(a.scene().hop_level, 0.9 + 0.45);
    EXPECT_LT(a.scene().hop_level, 0.9 + 0.9);
    a.view(v, nullptr);
    EXPECT_EQ(v.text, "96 detector bins \u00B7 8.0 Hz sweep \u00B7 Transmitting");
    ASSERT_EQ(v.secondary.size(), 3u);
    EXPECT_EQ(v.secondary[1], a.scene().trigger_time);
    EXPECT_EQ(v.secondary[2], a.scene().time);
    // 2 s is 172.3 blocks.
    native(a, p, 171 * block_length);
    a.view(v, nullptr);
    EXPECT_NE(v.text.find("Transmitting"), std::string::npos);
    // One sample plus 171 blocks reached a block that began 1.985 s after the trigger, still
    // within the burst. Two more blocks reach one that began at about 2.01 s.
    native(a, p, 2 * block_length);
    a.view(v, nullptr);
    EXPECT_NE(v.text.find("Receiving"), std::string::npos);
}

TEST(AirtraceOutput, DefaultPlaysTheTraceAt110HzWithoutGlide) {
    Air a(builtin_seed, native_rate);
    const Patch p = default_patch();
    // Looked at after a single sample, when a glide from another pitch would still show a value in
    // between.
    native(a, p, 1);
    EXPECT_EQ(a.scene().frequency, 110.0);
    // One second passes unmeasured, so the start does not count in the spectrum.
    native(a, p, 44100);
    const auto x = native(a, p, 44100);
    EXPECT_EQ(a.scene().frequency, 110.0);
    EXPECT_EQ(a.scene().last_readout, trace_readout);
    double harmonics = 0.0;
    double between = 0.0;
    // The measured second holds whole cycles of every frequency tested, so the harmonics do not
    // leak into the midpoints; k = 2 compares 220 Hz with 275 Hz. The factor 100 below is 20 dB.
    for (int k = 1; k <= 8; ++k) {
        harmonics += power_at(x, 110.0 * k);
        between += power_at(x, 110.0 * k + 55.0);
    }
    EXPECT_GT(harmonics, 100.0 * between);
}

TEST(AirtraceOutput, NoConverterRunsAt44100Hz) {
    Rack rack(native_rate);
    rack.configure(Engine::Airtrace, default_patch(), true);
    EXPECT_FALSE(air_of(rack).converts());
    std::vector<Frame> out(3000);
    rack.render(out);
    // A second engine with the built-in seed, sampled without a rack, must match after rounding to
    // float, so the rack may add no gain or filter of its own here.
    Air direct(builtin_seed, native_rate);
    const auto x = native(direct, default_patch(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i].left, static_cast<float>(x[i].left)) << i;
        ASSERT_EQ(out[i].right, static_cast<float>(x[i].right)) << i;
    }
    EXPECT_TRUE(Air(builtin_seed, 48000.0).converts());
}

TEST(AirtraceOutput, ReadoutChangeCrossfadesOverOneBlock) {
    for (double mode : {1.0, 2.0}) {
        SCOPED_TRACE(mode);
        Air steady(builtin_seed, native_rate);
        Air changed(builtin_seed, native_rate);
        const Patch p = default_patch();
        Patch q = p;
        q.values[value::mode] = mode;
        // Both engines get the same history up to a block boundary, so a difference below can come
        // from the mode alone.
        native(steady, p, 40 * block_length);
        native(changed, p, 40 * block_length);
        const auto a = native(steady, p, block_length);
        const auto b = native(changed, q, block_length);
        // The first sample is nearly all the old readout, the last all the new.
        EXPECT_LT(std::fabs(a[0].left - b[0].left), 0.01);
        double largest = 0.0;
        for (std::size_t i = 0; i < block_length; ++i) {
            const double d = std::fabs(a[i].left - b[i].left);
            // With outputs within -1 to 1, the gap is at most 2 times the new readout's share,
            // which may be no more than (i + 1) / block_length at sample i. Halfway through the
            // block the bound is 1.01, of which 0.01 is slack.
            const double bound = 2.0 * (static_cast<double>(i) + 1.0) / block_length + 0.01;
            EXPECT_LE(d, bound) << i;
            largest = std::max(largest, d);
        }
        // Keeps the test from passing when both modes sound alike.
        EXPECT_GT(largest, 0.02);
        EXPECT_EQ(changed.scene().last_readout, static_cast<unsigned>(mode));
    }
}

TEST(AirtraceOutput, StaysWithinLimitAndSinglePrecisionForAnyPatch) {
    std::vector<Patch> patches;
    Patch loud = default_patch();
    loud.values[value::level] = 1.0;
    loud.values[value::near] = 1.0;
    loud.values[value::traffic] = 1.0;
    for (double mode : {0.0, 1.0, 2.0}) {
        loud.values[value::mode] = mode;
        patches.push_back(loud);
    }
    // Eight rows with five values each give 40 patches, on top of the three loud ones; each plays
    // half a second. The finite values lie outside 0 to 1 on either side.
    for (std::size_t k = 0; k < 8; ++k) {
        for (double x : {nan, inf, -inf, -3.0, 7.0}) {
            Patch p = default_patch();
            p.values[k] = x;
            patches.push_back(p);
        }
    }
    for (const Patch& p : patches) {
        Air a(builtin_seed, native_rate);
        a.action(EngineAction::simple(op::trigger), p);
        for (const Pair& s : native(a, p, 22050)) {
            ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right));
            ASSERT_LE(std::fabs(s.left), 0.97);
            ASSERT_LE(std::fabs(s.right), 0.97);
            // A round trip through float leaves just those doubles unchanged that are single
            // precision already, so a later conversion cannot round a sample past the limit.
            ASSERT_EQ(s.left, static_cast<double>(static_cast<float>(s.left)));
            ASSERT_EQ(s.right, static_cast<double>(static_cast<float>(s.right)));
        }
    }
}

TEST(AirtraceSeed, PatchSeedRebuildsAndTheDefaultSeedDoesNot) {
    Rack rack(native_rate);
    rack.configure(Engine::Airtrace, default_patch(), true);
    std::vector<Frame> out(5000);
    rack.render(out);
    // A rebuilt engine starts at time 0, so an unchanged time shows that the same state lives on.
    const double time = air_of(rack).scene().time;
    Patch p = default_patch();
    p.values[value::tune] = 0.3; // a change, same seed
    rack.configure(Engine::Airtrace, p, true);
    EXPECT_EQ(air_of(rack).scene().time, time);

    // A copy, not a reference, because the next configure replaces the phases.
    const auto phases = air_of(rack).scene().partial_phase;
    p.set_seed_words({0x12345678u, 0, 0, 0});
    rack.configure(Engine::Airtrace, p, true);
    const Scene& s = air_of(rack).scene();
    EXPECT_EQ(s.seed, 0x12345678u);
    EXPECT_EQ(s.time, 0.0);
    EXPECT_NE(s.partial_phase, phases);
    for (double x : s.partial_phase) {
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 2.0 * std::numbers::pi);
    }
}

TEST(AirtraceNotes, NoteFrequencyTakesOverAndResetClearsIt) {
    Rack rack(48000.0);
    rack.set_midi_mode(true);
    rack.configure(Engine::Airtrace, default_patch(), true);
    rack.action(EngineAction::note_on(69, 1.0));
    Air& a = air_of(rack);
    ASSERT_TRUE(a.note_hz());
    EXPECT_EQ(*a.note_hz(), 440.0);
    EXPECT_EQ(a.scene().frequency, 440.0); // no glide from the root note
    EXPECT_GT(a.scene().trigger_time, -10.0);
    std::vector<Frame> out(4800);
    rack.render(out);
    EXPECT_EQ(a.scene().frequency, 440.0);
    // Note 57 lies twelve semitones below 69, hence half of 440 Hz. The pitch is read before any
    // rendering, so the action itself has to set it.
    rack.action(EngineAction::note_on(57, 1.0));
    EXPECT_EQ(a.scene().frequency, 220.0);

    rack.action(EngineAction::simple(op::reset));
    EXPECT_FALSE(a.note_hz());
    // The note is gone right after the reset; the pitch is checked after another 4800 frames, 0.1
    // s at this rate.
    rack.render(out);
    EXPECT_EQ(a.scene().frequency, 110.0); // the root note again
}

} // namespace
} // namespace sarnet::dsp::air
