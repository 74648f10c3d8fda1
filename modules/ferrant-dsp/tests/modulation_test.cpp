// Modulation rows, target sums, envelopes and LFOs.

#include "modules/ferrant-dsp/tests/engine_fixtures.hpp"
#include "modules/ferrant-dsp/zephyl_filters.hpp"
#include "modules/ferrant-dsp/zephyl_modulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace ferrant {
namespace {

// The sample rate in Hz that turns the times below into frame counts: 0.01 s is 480 frames, 0.2 s
// is 9600.
constexpr float kRate = 48000.0f;
// Stands for bad input. NaN compares unequal to itself, so the tests either expect a finite
// replacement or compare bit patterns.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<ZephylControls> slot() {
    return ZephylControls::for_profile(kInstrumentProfile, false, false);
}

// Writes all five fields, so nothing a row held before can leak into the test. A 0 in a source or
// target field means "none" there, which lets the other field of the pair decide.
void set_row(ModRoute& row, int source, int source_ext, int target, int target_ext, float amount) {
    row.mod_source.set_plain_value(source);
    row.mod_source_extended.set_plain_value(source_ext);
    row.mod_target.set_plain_value(target);
    row.mod_target_extended.set_plain_value(target_ext);
    row.mod_amount.set_plain_value(amount);
}

TEST(ModRows, DecodeSourcesAndTargetsFromBothFields) {
    struct Case {
        int source, source_ext, target, target_ext;
        int want_source, want_target; // 0: the row is skipped
    };
    // Extended sources land at 10 plus the field (1 gives 11, 24 gives 34). Extended targets land
    // at 38 plus the field for 1 and 32 (39 and 70), but 40 is expected at 71 and not 78, so that
    // sum does not hold up to the end of the range.
    const Case cases[] = {
        {3, 17, 1, 0, 3, 1},                        // "Source" wins over "Extended source"
        {0, 24, 1, 0, 34, 1},                       // extended 24 is the last source
        {0, 1, 1, 0, 11, 1},                        // extended 1 is "Osc A Head A color"
        {0, 23, 1, 0, 33, 1}, {12, 0, 1, 0, 10, 1}, // a stored source beyond 10 is capped
        {0, 0, 1, 0, 0, 0},                         // no source: skipped
        {1, 0, 0, 40, 1, 71},                       // extended target 40 is the last target
        {1, 0, 0, 1, 1, 39},                        // extended 1 is "A Mixer level"
        {1, 0, 0, 32, 1, 70}, {1, 0, 38, 5, 1, 38}, // "Destination" wins
        {1, 0, 45, 0, 1, 38},                       // a stored target beyond 38 is capped
        {1, 0, 0, 0, 0, 0},                         // no target: skipped
    };
    for (const Case& k : cases) {
        // The amount is the same finite 0.5 in each case, so only the source and target fields can
        // decide whether a row survives.
        const auto r = mod::decode_row(k.source, k.source_ext, k.target, k.target_ext, 0.5f);
        SCOPED_TRACE(testing::Message() << k.source << "/" << k.source_ext << " -> " << k.target
                                        << "/" << k.target_ext);
        // This has to be an ASSERT: the lines below read through the optional, which is empty for
        // a skipped row.
        ASSERT_EQ(r.has_value(), k.want_source != 0);
        if (!r) continue;
        EXPECT_EQ(r->source, k.want_source);
        EXPECT_EQ(r->target, k.want_target);
        EXPECT_EQ(r->amount, 0.5f);
    }
    // A non-finite amount becomes 0 but does not skip the row. The optional must still hold a
    // value here, since it is read without a check.
    EXPECT_EQ(mod::decode_row(1, 0, 1, 0, kNaN)->amount, 0.0f);
}

TEST(ModRows, RouteTableKeepsRowOrderAndTheEnvelopeToOutputAmounts) {
    const auto c = slot();
    // Rows 0 and 5 carry the same route on purpose. Both must stay in the list as separate
    // entries, while their amounts add up in the envelope-to-output table.
    set_row(c->modulation[0], 2, 0, 15, 0, 0.5f);  // Envelope 2 -> B Output
    set_row(c->modulation[3], 0, 0, 7, 0, 0.9f);   // no source: skipped
    set_row(c->modulation[5], 2, 0, 15, 0, 0.25f); // Envelope 2 -> B Output again
    set_row(c->modulation[9], 5, 0, 25, 0, 0.1f);  // LFO 1 -> Filter A Cutoff
    const mod::RouteTable t = mod::read_route_table(*c);
    // Four rows were written and row 3 has no source, so three routes remain. The ASSERT guards
    // the reads of routes[2] below.
    ASSERT_EQ(t.count, 3u);
    // Routes are packed without gaps but keep the row order, so row 9 ends up at index 2.
    EXPECT_EQ(t.routes[2].source, 5);
    EXPECT_EQ(t.routes[2].target, 25);
    // Indexed by envelope, then oscillator, both from 0: [1][1] is Envelope 2 to B. The sum 0.5 +
    // 0.25 is exact in binary, so it can be compared with EXPECT_EQ.
    EXPECT_EQ(t.envelope_to_output[1][1], 0.75f);
    EXPECT_EQ(t.envelope_to_output[0][1], 0.0f);
    EXPECT_FALSE(t.modulates_modulators);
    // Extended target 10 decodes to 48, a setting of a modulator and not of the sound path. One
    // such route is enough to raise the flag, and the table must be read again to see it.
    set_row(c->modulation[15], 1, 0, 0, 10, 0.2f); // Envelope 1 -> target 48
    EXPECT_TRUE(mod::read_route_table(*c).modulates_modulators);

    // add() checks its own input, because a table can be filled without going through decode_row.
    // Source 35 is past the last source (34), target 72 is past the last target (71), and source 0
    // means none, so all three are dropped.
    mod::RouteTable by_hand;
    by_hand.add({35, 1, 1.0f});
    by_hand.add({1, 72, 1.0f});
    by_hand.add({0, 1, 1.0f});
    EXPECT_EQ(by_hand.count, 0u);
}

// Two totals are kept for an Output target: the full offset with every route in it, and
// output_sums, which leaves out the envelopes. Envelopes differ from voice to voice, so their
// share cannot be folded into one sum for the oscillator.
TEST(ModRows, OutputSumsLeaveEnvelopeRoutesToTheVoices) {
    mod::RouteTable t;
    t.add({1, 7, 0.5f});  // Envelope 1 -> A Output
    t.add({5, 7, 0.5f});  // LFO 1 -> A Output
    t.add({9, 15, 1.0f}); // Input amplitude -> B Output
    // Indexed by source number, so v[1] is Envelope 1 and v[5] is LFO 1. Index 0 belongs to "no
    // source".
    mod::SourceValues v{};
    v[1] = 1.0f;
    v[5] = 0.5f;
    v[9] = 0.25f;
    mod::TargetOffsets o;
    // A rack offset on an Output target counts in both totals, as the expected values of o[7] and
    // output_sums[0] show.
    o.add_rack_offset(7, 0.125f);
    o.add_rack_offset(23, kNaN); // ignored
    o.add_rack_offset(72, 1.0f); // not a slot target
    o.add_routes(t, v);
    // The rack gives 0.125, the envelope 1.0 * 0.5 = 0.5 and the LFO 0.5 * 0.5 = 0.25, in all
    // 0.875.
    EXPECT_EQ(o[7], 0.125f + 0.5f + 0.25f);
    // The same target without the envelope's 0.5, which leaves 0.375.
    EXPECT_EQ(o.output_sums[0], 0.125f + 0.25f);
    EXPECT_EQ(o.output_sums[1], 0.25f);
    // Target 23 is the third oscillator's Output. Its only entry was the NaN, which must not reach
    // the sum, as one NaN would spoil everything added after it.
    EXPECT_EQ(o.output_sums[2], 0.0f);
    // Neither the table nor the accepted rack offsets touch a modulator setting yet. The rejected
    // offset for target 72 must not count as one.
    EXPECT_FALSE(o.modulators_follow(t));
    // The table still has no route to a modulator, so this shows that a rack offset alone can make
    // the modulators follow.
    o.add_rack_offset(64, 0.1f);
    EXPECT_TRUE(o.modulators_follow(t));
}

// A runtime keeps one set of offsets and clears it every frame: over random
// route tables, rack offsets and source values, every frame's offsets must
// have the bits of a set made afresh.
TEST(ModRows, ClearedOffsetsMatchFreshOnesFrameByFrame) {
    // The fixed seed makes a failing frame come back on the next run with the same standard
    // library. Another library may map the same engine output to other values, since the
    // distributions are not fixed by the C++ standard.
    std::mt19937 random(0x5eed40u);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto amount = [&] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random); };
    mod::RouteTable table;
    mod::TargetOffsets kept;
    for (int frame = 0; frame < 3000; ++frame) {
        SCOPED_TRACE(frame);
        // One table serves 40 frames, which gives 75 tables over the run. `kept` lives through all
        // of them, so anything left behind by an older table's targets would show up after the
        // change.
        if (frame % 40 == 0) {
            table = {};
            const int routes = pick(0, 16);
            for (int i = 0; i < routes; ++i)
                table.add({static_cast<std::uint8_t>(pick(1, 34)),
                           static_cast<std::uint8_t>(pick(1, 71)), amount()});
        }
        mod::SourceValues sources{};
        // About one source in ten is exactly 0, so products of zero (of either sign) are part of
        // the bit comparison.
        for (float& v : sources) v = pick(0, 9) == 0 ? 0.0f : amount();
        // Starts at 1 because index 0 is "no source" and no route in the table can read it.
        if (pick(0, 50) == 0) sources[static_cast<std::size_t>(pick(1, 34))] = kNaN;
        std::array<std::pair<std::uint32_t, float>, 8> rack{};
        const int entries = pick(0, 8);
        // Targets run from 0 to 75, so some lie outside the valid 1 to 71. The same target can
        // also come twice in one frame, and then both entries must count the same way in both
        // sets.
        for (int i = 0; i < entries; ++i)
            rack[static_cast<std::size_t>(i)] = {static_cast<std::uint32_t>(pick(0, 75)),
                                                 pick(0, 30) == 0 ? kNaN : amount()};
        mod::TargetOffsets fresh;
        // The call under test. It has to come before the frame's first offset, or the sums would
        // build on those of the frame before.
        kept.clear();
        for (int i = 0; i < entries; ++i) {
            fresh.add_rack_offset(rack[static_cast<std::size_t>(i)].first,
                                  rack[static_cast<std::size_t>(i)].second);
            kept.add_rack_offset(rack[static_cast<std::size_t>(i)].first,
                                 rack[static_cast<std::size_t>(i)].second);
        }
        // Rack offsets go in before the routes on both sides. The order has to match, because
        // float addition rounds differently when the terms are taken in another order.
        fresh.add_routes(table, sources);
        kept.add_routes(table, sources);
        // memcmp tells 0.0 from -0.0, which == would accept as equal.
        ASSERT_EQ(std::memcmp(kept.offsets.data(), fresh.offsets.data(), sizeof fresh.offsets), 0);
        ASSERT_EQ(std::memcmp(kept.output_sums.data(), fresh.output_sums.data(),
                              sizeof fresh.output_sums),
                  0);
        // The flag is part of the state to clear: if it stuck, one rack offset on a modulator
        // target would mark every later frame.
        ASSERT_EQ(kept.rack_modulates_modulators, fresh.rack_modulates_modulators);
    }
}

// A route table marks, when it is built, the routes whose values join an
// oscillator's output sum (from source 5 or above to an Output target): over
// random tables the sums must have the bits of every route tested by its
// source and target as the frame adds it, in row order.
TEST(ModRows, OutputSumsTakeTheRoutesFromSourceFiveUpInRowOrder) {
    std::mt19937 random(0x7f5u);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto amount = [&] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random); };
    // Targets near the three Output targets (7, 15, 23) come up often.
    const std::uint8_t kNear[] = {6, 7, 8, 14, 15, 16, 22, 23, 24, 1, 48, 71};
    for (int table_number = 0; table_number < 400; ++table_number) {
        SCOPED_TRACE(table_number);
        mod::RouteTable table;
        const int routes = pick(0, 18); // beyond 16 are dropped
        for (int i = 0; i < routes; ++i) {
            // One target in three is drawn from 0 to 72, with both invalid ends included. The
            // others come from kNear, which mixes the Output targets with their direct neighbours,
            // where an off-by-one in the marking would show.
            const auto target = pick(0, 2) == 0 ? static_cast<std::uint8_t>(pick(0, 72))
                                                : kNear[pick(0, std::size(kNear) - 1)];
            // Sources 0 and 35 are just outside the valid range, so add() has to drop some of
            // these. The expected sums are built from what the table really kept.
            table.add({static_cast<std::uint8_t>(pick(0, 35)), target, amount()});
        }
        mod::SourceValues sources{};
        for (float& v : sources) v = pick(0, 9) == 0 ? 0.0f : amount();
        if (pick(0, 4) == 0) sources[static_cast<std::size_t>(pick(1, 34))] = kNaN;
        std::array<float, kOscillatorCount> expected{};
        // Walks the kept routes in table order and tests each by source and target, without using
        // the marks the table made when it was built.
        for (std::size_t i = 0; i < table.count; ++i) {
            const mod::Route& r = table.routes[i];
            // A source that is not finite counts as 0 before the multiplication, so its route adds
            // nothing instead of turning the sum into NaN.
            const float v =
                (std::isfinite(sources[r.source]) ? sources[r.source] : 0.0f) * r.amount;
            for (std::size_t o = 0; o < kOscillatorCount; ++o)
                if (r.source >= mod::kLfo1 &&
                    r.target == mod::osc_target(o, mod::OscTarget::Output))
                    expected[o] += v;
        }
        mod::TargetOffsets o;
        o.add_routes(table, sources);
        // Compared by bits, so a sum that adds the same routes in another order fails as soon as
        // the rounding differs.
        for (std::size_t k = 0; k < kOscillatorCount; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(o.output_sums[k]),
                      std::bit_cast<std::uint32_t>(expected[k]))
                << "oscillator " << k;
    }
}

// The offset is the LFO's 1.0 times the amount 0.1. Going from 1000 Hz to 2000 Hz for it means
// that a tenth of the offset scale is one octave at the cutoff.
TEST(ModRows, LfoOneToCutoffAtATenthDoublesTheCutoff) {
    const auto c = slot();
    c->filters[0].filter_cutoff.set_plain_value(1000.0f);
    set_row(c->modulation[0], 5, 0, 25, 0, 0.1f);
    mod::SourceValues v{};
    v[mod::kLfo1] = 1.0f;
    mod::TargetOffsets o;
    o.add_routes(mod::read_route_table(*c), v);
    const FilterSettings s =
        read_filter_settings(c->filters[0], o[mod::kFilterACutoff], o[mod::kFilterAResonance]);
    // The tolerance leaves room for the rounding of the conversion to the control's scale and
    // back.
    EXPECT_NEAR(s.cutoff, 2000.0f, 0.01f);
}

// Modulators can modulate each other's settings, and a loop within one frame would have no valid
// starting point. The offsets are therefore saved and read by the next frame, and this test fixes
// that delay at exactly one frame.
TEST(ModRows, EnvelopeTwoAttackTargetActsOneFrameLate) {
    // The runtime's order: settings from the last frame's saved offsets,
    // then this frame's sums, saved for the next.
    const auto c = slot();
    set_row(c->modulation[0], 9, 0, 0, 14, 0.5f); // Input amplitude -> Envelope 2 Attack (52)
    const mod::RouteTable table = mod::read_route_table(*c);
    // Without this flag nothing would be saved in the loop below, and the attack would stay at its
    // plain value.
    ASSERT_TRUE(table.modulates_modulators);
    const float plain = c->envelopes[1].env_attack.value();
    // Starts at zero, so frame 0 runs on the unmodulated settings.
    std::array<float, mod::kModulatorTargetCount> saved{};
    std::vector<float> attacks;
    for (int frame = 0; frame < 3; ++frame) {
        // The settings must be read before this frame's sums are made. Moving this line below the
        // save would make the source act in its own frame, and attacks[1] would already differ
        // from the plain value.
        attacks.push_back(modulator_settings(*c, saved).envelopes[1].attack);
        mod::SourceValues v{};
        // The source is 0 in frame 0 and 1 from frame 1 on, so the saved offset is 0 after frame 0
        // and 1.0 * 0.5 = 0.5 after frame 1.
        v[mod::kInputAmplitude] = frame >= 1 ? 1.0f : 0.0f;
        mod::TargetOffsets o;
        o.add_routes(table, v);
        if (o.modulators_follow(table)) saved = o.modulator_offsets();
    }
    EXPECT_EQ(attacks[0], plain);
    EXPECT_EQ(attacks[1], plain); // the source rose in frame 1 ...
    const auto& p = c->envelopes[1].env_attack;
    // The offset is added on the control's normalized scale and capped at 1, and only then turned
    // into seconds. Adding 0.5 to the plain value would give another time.
    EXPECT_EQ(attacks[2], p.preview_plain(std::min(1.0f, p.normalized_value() + 0.5f)));
    EXPECT_GT(attacks[2], plain); // ... and acts in frame 2
    // `saved` still holds the 0.5 for target 52. Envelope 1 must not see it, which shows that the
    // offset lands on one envelope only.
    EXPECT_EQ(modulator_settings(*c, saved).envelopes[0].attack,
              c->envelopes[0].env_attack.value());
}

// A stage of length 0 must not take up a frame of its own. The trigger runs through attack and
// decay and returns the sustain level at once, and the release reaches Idle in the same way.
TEST(Envelope, StagesOfTimeZeroCompleteInTheirFrame) {
    Envelope e;
    EXPECT_EQ(e.frame({0.0f, 0.0f, 0.5f, 0.3f}, true, false, kRate), 0.5f);
    EXPECT_EQ(e.stage, EnvelopeStage::Sustain);
    // The settings are passed in on every frame: the release time used is the 0.0 given here, not
    // the 0.3 that came with the trigger.
    EXPECT_EQ(e.frame({0.0f, 0.0f, 0.5f, 0.0f}, false, true, kRate), 0.0f);
    EXPECT_EQ(e.stage, EnvelopeStage::Idle);
}

TEST(Envelope, SegmentsTakeTheirTimes) {
    struct Case {
        EnvelopeSettings s;
        int attack_frames, decay_frames, release_frames;
    };
    // Frame counts are seconds times 48000: 0.01 s is 480, 0.005 s is 240 and 0.1 s is 4800. In
    // the second case the decay of 0 never shows as a stage, so its count stays 0.
    const Case cases[] = {
        {{0.01f, 0.02f, 0.5f, 0.005f}, 480, 960, 240},
        {{0.001f, 0.0f, 0.25f, 0.1f}, 48, 0, 4800},
    };
    for (const Case& k : cases) {
        Envelope e;
        // The trigger frame already belongs to the attack, so the count starts at 1. The loops use
        // the comma operator to step the envelope and then add 1.
        int n = 1;
        e.frame(k.s, true, false, kRate);
        while (e.stage == EnvelopeStage::Attack) n += (e.frame(k.s, false, false, kRate), 1);
        // Two frames of slack cover rounding in the step size and the question of which stage the
        // boundary frame belongs to.
        EXPECT_NEAR(n, k.attack_frames, 2);
        // The frame that ended the attack has been counted there, so the decay starts from 0.
        n = 0;
        while (e.stage == EnvelopeStage::Decay) n += (e.frame(k.s, false, false, kRate), 1);
        EXPECT_NEAR(n, k.decay_frames, 2);
        // Exact on purpose: the decay must land on the sustain level itself and not merely close
        // to it.
        EXPECT_EQ(e.level, k.s.sustain);
        n = 1;
        e.frame(k.s, false, true, kRate);
        while (e.stage == EnvelopeStage::Release) n += (e.frame(k.s, false, false, kRate), 1);
        EXPECT_NEAR(n, k.release_frames, 2);
        EXPECT_EQ(e.level, 0.0f);
    }
}

// Each field falls back on its own value: 0.01 s attack, 0.2 s decay, 0.7 sustain and 0.3 s
// release. An infinite time is replaced just like a NaN.
TEST(Envelope, NonFiniteSettingsFallBackToTheDefaults) {
    Envelope nan_env, plain;
    const EnvelopeSettings bad{kNaN, kNaN, kNaN, std::numeric_limits<float>::infinity()};
    const EnvelopeSettings fallback{0.01f, 0.2f, 0.7f, 0.3f};
    for (int n = 0; n < 48000; ++n) {
        // The gate closes at frame 20000, long after attack and decay (10080 frames). The release
        // takes 0.3 s or 14400 frames and ends near 34400, so the envelope is Idle well before the
        // loop ends.
        const bool trigger = n == 0, release = n == 20000;
        EXPECT_EQ(nan_env.frame(bad, trigger, release, kRate),
                  plain.frame(fallback, trigger, release, kRate))
            << "frame " << n;
        // The stages carry their state forward, so one mismatch would be followed by thousands
        // more. Stopping at the first keeps the report readable.
        if (HasFailure()) break;
    }
    EXPECT_EQ(nan_env.stage, EnvelopeStage::Idle);
}

// Restarting from 0 would make a click when a sounding voice is struck again, so the attack has to
// rise from wherever the level stands.
TEST(Envelope, RetriggerRestartsTheAttackFromTheCurrentLevel) {
    Envelope e;
    const EnvelopeSettings s{0.01f, 0.01f, 0.2f, 1.0f};
    e.frame(s, true, false, kRate);
    // Attack and decay take 480 frames each, so after 2000 frames the envelope rests at its
    // sustain of 0.2.
    for (int n = 0; n < 2000; ++n) e.frame(s, false, false, kRate);
    e.frame(s, false, true, kRate);
    // About 100 frames of a 48000-frame release take away very little, so `before` is still well
    // above 0 and a restart from 0 would fall below it.
    for (int n = 0; n < 100; ++n) e.frame(s, false, false, kRate);
    const float before = e.level;
    EXPECT_GT(e.frame(s, true, false, kRate), before);
    EXPECT_EQ(e.stage, EnvelopeStage::Attack);
}

// Random bit masks for the side-by-side envelope checks (xorshift).
struct Bits {
    // Must not be 0: shifting and XORing 0 gives 0 again, and each mask would then be empty.
    std::uint32_t state;
    std::uint32_t operator()() noexcept {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Sixteen lone envelopes and the side-by-side lanes (both builds) take the
// same frames: random triggers, releases and active sets under settings
// that move every frame, zero and short times, levels left non-finite.
TEST(Envelope, FourAtOnceMatchFourAlone) {
    // Each case's four settings (times of 0, tiny, long or not finite;
    // sustain out of range), stepped through gates that trigger and release
    // at random frames, also mid-stage.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Outer index: the case; inner index: the envelope. The fields are attack, decay, sustain and
    // release, so each case steps four quite different envelopes through the same gates.
    const std::array<std::array<EnvelopeSettings, kEnvelopeCount>, 3> cases = {{
        {{{0.01f, 0.2f, 0.7f, 0.3f},
          {0.0f, 0.0f, 1.0f, 0.0f},
          {kNaN, kNaN, kNaN, kNaN},
          {1e-6f, 2.0f, -0.5f, 60.0f}}},
        {{{0.002f, 0.0f, 1.5f, 0.001f},
          {kInf, 0.05f, 0.3f, kInf},
          {0.5f, 1e-7f, 0.0f, 0.01f},
          {-1.0f, -1.0f, 0.5f, -1.0f}}},
        {{{100.0f, 100.0f, 0.2f, 100.0f},
          {0.0003f, 0.0004f, 0.9f, 0.0005f},
          {0.01f, 0.01f, kNaN, 0.01f},
          {0.0f, 0.3f, 0.0f, 0.0f}}},
    }};
    for (const auto& settings : cases) {
        std::array<EnvelopeSteps, kEnvelopeCount> steps;
        for (std::size_t i = 0; i < kEnvelopeCount; ++i)
            steps[i] = EnvelopeSteps::of(settings[i], kRate);
        std::array<Envelope, kEnvelopeCount> together{};
        std::array<Envelope, kEnvelopeCount> alone{};
        // Seeded anew for each case, so all three cases see the same gate pattern.
        std::mt19937 rng(7u);
        for (int frame = 0; frame < 20'000; ++frame) {
            const bool trigger = rng() % 700 == 0;
            // A trigger comes every 700 frames on average and a release every 500, but not both in
            // one frame. With the long times of these cases, many land in the middle of a stage.
            const bool release = !trigger && rng() % 500 == 0;
            std::array<float, kEnvelopeCount> out{};
            Envelope::frames(together, steps, trigger, release, out.data());
            for (std::size_t i = 0; i < kEnvelopeCount; ++i) {
                const float expected = alone[i].frame(steps[i], trigger, release);
                // Bits and not values: a NaN that came out equal on both sides would fail an
                // ordinary comparison, and 0.0 against -0.0 would slip through.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]),
                          std::bit_cast<std::uint32_t>(expected))
                    << "envelope " << i << ", frame " << frame;
                ASSERT_EQ(together[i].stage, alone[i].stage);
                // release_start has no effect until a later release reads it. Comparing it each
                // frame points at the frame where the two sides parted, not at the one where it
                // became audible.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(together[i].release_start),
                          std::bit_cast<std::uint32_t>(alone[i].release_start));
            }
        }
    }
}

TEST(EnvelopeLanes, EveryLaneMatchesALoneEnvelopeBitForBit) {
    struct Case {
        EnvelopeSettings base;
        float wobble; // relative change of the times from frame to frame
    };
    const Case cases[] = {
        {{0.01f, 0.2f, 0.7f, 0.3f}, 0.5f},     {{0.0f, 0.0f, 0.5f, 0.0f}, 0.0f},
        {{0.0f, 0.001f, 0.0f, 0.002f}, 0.3f},  {{0.0005f, 0.0f, 1.0f, 0.001f}, 0.9f},
        {{0.002f, 0.003f, 0.25f, 0.0f}, 0.2f},
    };
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const Case& k : cases) {
            std::array<Envelope, kEnvelopeLanes> lone{};
            // `wide` is stepped by frame() and `plain` by frame_plain(), so each build is held
            // against the lone envelopes separately.
            EnvelopeLanes wide, plain;
            Bits next{0x9e3779b9u};
            for (int n = 0; n < 6000; ++n) {
                // The largest wobble is 0.9, so the factor stays at 0.1 or more and no time turns
                // negative. One swing takes about 628 frames.
                const float w = 1.0f + k.wobble * std::sin(0.01f * static_cast<float>(n));
                // In the second half of every 500 frames the sustain jumps to a moving fraction of
                // its base, so lanes already in sustain must follow a changing target.
                const EnvelopeSettings set{k.base.attack * w, k.base.decay * w,
                                           k.base.sustain * (n % 500 < 250 ? 1.0f : w * 0.5f),
                                           k.base.release * w};
                const EnvelopeSteps steps = EnvelopeSteps::of(set, rate);
                // The OR sets each bit in about three cases of four, and 0x8001 keeps the first
                // and last lane active throughout. C++ does not fix the order of the two calls,
                // but OR and AND give the same result either way.
                const std::uint32_t active = next() | next() | 0x8001u;
                // Three ANDed masks trigger a lane in about one frame of eight, and two release it
                // in one of four. Both bits can be set for the same lane, so the precedence
                // between them is compared as well.
                const std::uint32_t trigger = next() & next() & next();
                const std::uint32_t release = next() & next();
                // Puts the same bad levels into both builds and the lone envelopes in mid-run, to
                // show that they recover in the same way and on the same frame.
                if (n == 3000) {
                    for (auto* lanes : {&wide, &plain}) {
                        lanes->level[3] = kNaN;
                        lanes->level[12] = std::numeric_limits<float>::infinity();
                    }
                    lone[3].level = kNaN;
                    lone[12].level = std::numeric_limits<float>::infinity();
                }
                wide.frame(steps, active, trigger, release);
                plain.frame_plain(steps, active, trigger, release);
                for (std::size_t i = 0; i < kEnvelopeLanes; ++i) {
                    const std::uint32_t bit = 1u << i;
                    // An inactive lane's lone envelope is not stepped, yet it is still compared
                    // below. The lanes must therefore leave inactive entries untouched, even if
                    // their trigger or release bit is set.
                    if (active & bit)
                        lone[i].frame(steps, (trigger & bit) != 0, (release & bit) != 0);
                    for (const EnvelopeLanes* lanes : {&wide, &plain}) {
                        const Envelope e = lanes->lane(i);
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(e.level),
                                  std::bit_cast<std::uint32_t>(lone[i].level))
                            << "rate " << rate << " frame " << n << " lane " << i;
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(e.release_start),
                                  std::bit_cast<std::uint32_t>(lone[i].release_start));
                        ASSERT_EQ(e.stage, lone[i].stage) << "frame " << n << " lane " << i;
                    }
                }
            }
        }
    }
}

// Long holds, as voices mostly spend their time: whole groups of lanes
// sustain or rest for thousands of frames while the sustain setting moves
// (to 0, 1 and a non-finite value), releases keep arriving for lanes that
// already rest, single lanes are struck again, the active set leaves whole
// groups out, and levels are spoilt in sustaining and resting lanes. Both
// builds stay bit for bit on sixteen lone envelopes.
TEST(EnvelopeLanes, SettledLanesMatchALoneEnvelopeBitForBit) {
    struct Case {
        EnvelopeSettings base;
        int strike; // frames between single-lane triggers
        int lift;   // frames between release masks
        float rate;
    };
    const Case cases[] = {
        {{0.002f, 0.005f, 0.6f, 0.01f}, 2500, 1800, 48000.0f},
        {{0.0f, 0.0f, 0.3f, 0.0f}, 900, 700, 44100.0f},
        {{0.001f, 0.0f, 1.0f, 0.004f}, 4100, 300, 96000.0f},
        {{0.0f, 0.003f, 0.0f, 0.002f}, 1300, 5000, 48000.0f},
    };
    // Of the sixteen lanes: all, the lower half, the upper half, alternate groups of four, and
    // only the two outermost.
    const std::uint32_t active_sets[] = {0xffffu, 0x00ffu, 0xff00u, 0x0f0fu, 0x8001u};
    const float sustains[] = {0.6f, 0.0f, 1.0f, kNaN, 0.25f};
    for (const Case& k : cases) {
        std::array<Envelope, kEnvelopeLanes> lone{};
        EnvelopeLanes wide, plain;
        Bits next{0x2545f491u};
        std::uint32_t release = 0;
        for (int n = 0; n < 24000; ++n) {
            EnvelopeSettings set = k.base;
            // The sustain changes every 3100 frames and the active set every 2300. Their first
            // common multiple after 0 is 71300, beyond the run, so the two changes do not fall on
            // the same frame.
            set.sustain = sustains[(n / 3100) % std::size(sustains)];
            const EnvelopeSteps steps = EnvelopeSteps::of(set, k.rate);
            const std::uint32_t active = active_sets[(n / 2300) % std::size(active_sets)];
            std::uint32_t trigger = n == 0 ? 0xffffu : 0u;
            // One random lane is struck on the last frame of each period. It may be inactive at
            // that moment, and then the strike must have no effect on it.
            if (n % k.strike == k.strike - 1) trigger = 1u << (next() % kEnvelopeLanes);
            // The mask is held until the next draw, not given for one frame, so lanes that have
            // long been at rest keep receiving a release.
            if (n % k.lift == 0) release = next() & next();
            // At 7000 the active set is 0x0f0f, which holds both lanes 2 and 9. At 15000 it is
            // 0x00ff: lane 9 is left out and must keep its infinity until 0xff00 takes over at
            // frame 16100.
            if (n == 7000 || n == 15000) {
                for (auto* lanes : {&wide, &plain}) {
                    lanes->level[2] = kNaN;
                    lanes->level[9] = std::numeric_limits<float>::infinity();
                }
                lone[2].level = kNaN;
                lone[9].level = std::numeric_limits<float>::infinity();
            }
            wide.frame(steps, active, trigger, release);
            plain.frame_plain(steps, active, trigger, release);
            for (std::size_t i = 0; i < kEnvelopeLanes; ++i) {
                const std::uint32_t bit = 1u << i;
                if (active & bit) lone[i].frame(steps, (trigger & bit) != 0, (release & bit) != 0);
                for (const EnvelopeLanes* lanes : {&wide, &plain}) {
                    const Envelope e = lanes->lane(i);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(e.level),
                              std::bit_cast<std::uint32_t>(lone[i].level))
                        << "rate " << k.rate << " frame " << n << " lane " << i;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(e.release_start),
                              std::bit_cast<std::uint32_t>(lone[i].release_start));
                    ASSERT_EQ(e.stage, lone[i].stage) << "frame " << n << " lane " << i;
                }
            }
        }
    }
}

TEST(EnvelopeLanes, ResettingOneLaneLeavesTheOthers) {
    EnvelopeLanes lanes;
    const EnvelopeSteps steps = EnvelopeSteps::of({0.01f, 0.2f, 0.7f, 0.3f}, kRate);
    // Struck once at n = 0 and held. After 100 of the attack's 480 frames each lane is still in
    // Attack with a level above 0, so a reset that reached too far would be seen.
    for (int n = 0; n < 100; ++n) lanes.frame(steps, 0xffffu, n == 0 ? 0xffffu : 0u, 0u);
    // Taken just before the reset, so the other lanes can be compared with their own levels and
    // not with a calculated one.
    const EnvelopeLanes before = lanes;
    lanes.reset_lane(5);
    for (std::size_t i = 0; i < kEnvelopeLanes; ++i) {
        const Envelope e = lanes.lane(i);
        if (i == 5) {
            EXPECT_EQ(e.stage, EnvelopeStage::Idle);
            EXPECT_EQ(e.level, 0.0f);
        } else {
            EXPECT_EQ(e.level, before.level[i]);
            EXPECT_EQ(e.stage, EnvelopeStage::Attack);
        }
    }
}

// One voice's shaped level as a lane used to work it out alone, from its
// four envelope levels and the amounts; `sounds`: whether it still sounds.
float one_voice_level(const VoiceShape& v, const std::array<float, kEnvelopeCount>& amounts,
                      const std::array<float, kEnvelopeCount>& e, std::size_t i, bool& sounds) {
    // Positive amounts raise the level and negative ones cut it. With amounts 1, 1, 0, -0.5,
    // levels 0.5, 1, 0, 0.4, driven 0.6, kept 0.2, ceiling 0.9 and a gate level of 0.5: up is 1.5
    // and down 0.2, shaped is 1.5 / 2 * 0.6 = 0.45, own is 0.1, and the result is 0.1 + 0.45 -
    // 0.18 = 0.37.
    float up = 0.0f, down = 0.0f;
    for (std::size_t j = 0; j < kEnvelopeCount; ++j) {
        up += std::max(amounts[j], 0.0f) * e[j];
        down += std::max(-amounts[j], 0.0f) * e[j];
    }
    // Dividing by the sum of the positive amounts makes this a weighted mean of the levels, so
    // more routes do not make it louder. Without a positive amount the sum is 0, and the test
    // avoids 0 / 0.
    const float shaped = v.amounts_sum > 0.0f ? up / v.amounts_sum * v.driven : 0.0f;
    const float own = v.gate_level[i] * v.kept;
    const float x = own + shaped - v.ceiling * down;
    // The cut is left out here: a voice pushed down to 0 by negative amounts still sounds, as it
    // may rise again. A NaN in `shaped` compares false, so it cannot keep a voice alive by itself.
    sounds = (v.gate & (1u << i)) != 0 || shaped > 0.0f || own > 0.0f;
    // The finite check has to come before the clamp, because a NaN would pass through std::clamp.
    return std::clamp(std::isfinite(x) ? x : 0.0f, 0.0f, v.ceiling);
}

// The voices' shaped levels side by side (both builds) against one voice
// at a time as a lane used to work them out, over random envelope levels,
// gates and amounts, with non-finite envelope levels and no positive
// amount among the cases.
TEST(EnvelopeLanes, ShapedVoiceLevelsMatchOneVoiceAtATime) {
    std::uint32_t random = 0x2545f491u;
    const auto uniform = [&](float lo, float hi) {
        // Relies on unsigned overflow, which wraps by definition in C++.
        random = random * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, and dividing by 16777216 (2 to the 24th) gives a
        // fraction from 0 to just below 1.
        return lo + (hi - lo) * static_cast<float>(random >> 8) / 16777216.0f;
    };
    for (int n = 0; n < 4000; ++n) {
        std::array<EnvelopeLanes, kEnvelopeCount> lanes{};
        // A new shape for each case, since amounts_sum and gate are built up from their initial
        // values below.
        VoiceShape v;
        std::array<float, kEnvelopeCount> amounts{};
        for (std::size_t j = 0; j < kEnvelopeCount; ++j) {
            // In every seventh case no amount is positive, so amounts_sum is 0 and the branch that
            // avoids the division is taken.
            amounts[j] = n % 7 == 0 ? -uniform(0.0f, 1.0f) : uniform(-1.0f, 1.5f);
            v.up[j] = std::max(amounts[j], 0.0f);
            v.down[j] = std::max(-amounts[j], 0.0f);
            v.amounts_sum += v.up[j];
            for (std::size_t i = 0; i < kEnvelopeLanes; ++i)
                lanes[j].level[i] = uniform(0.0f, 1.0f) < 0.1f ? 0.0f : uniform(0.0f, 1.0f);
        }
        // For n = 11 this spoils envelope 3 of voice 11. The other voices share the same pass and
        // must come out unharmed.
        if (n % 11 == 0) lanes[n % kEnvelopeCount].level[n % kEnvelopeLanes] = kNaN;
        v.ceiling = uniform(0.5f, 1.0f);
        // `kept` and `driven` each stay within the ceiling, but together they can reach almost
        // twice that, so the upper clamp is tried too.
        v.kept = uniform(0.0f, v.ceiling);
        v.driven = uniform(0.0f, v.ceiling);
        const std::uint32_t active = static_cast<std::uint32_t>(uniform(0.0f, 65536.0f));
        for (std::size_t i = 0; i < kEnvelopeLanes; ++i) {
            v.gate_level[i] = uniform(0.0f, 1.0f) < 0.2f ? 0.0f : uniform(0.0f, 1.0f);
            if (uniform(0.0f, 1.0f) < 0.5f) v.gate |= 1u << i;
        }
        std::array<float, kEnvelopeLanes> wide{}, plain{};
        // Real levels lie between 0 and the ceiling, so -1 marks the entries that must not be
        // written because their voice is inactive.
        wide.fill(-1.0f);
        plain.fill(-1.0f);
        const std::uint32_t wide_sounding = shape_voice_levels(v, lanes, active, wide);
        const std::uint32_t plain_sounding = shape_voice_levels_plain(v, lanes, active, plain);
        for (std::size_t i = 0; i < kEnvelopeLanes; ++i) {
            const std::uint32_t bit = 1u << i;
            float expected = -1.0f; // untouched
            bool sounds = false;
            if (active & bit) {
                std::array<float, kEnvelopeCount> e{};
                for (std::size_t j = 0; j < kEnvelopeCount; ++j) e[j] = lanes[j].level[i];
                expected = one_voice_level(v, amounts, e, i, sounds);
            }
            // For an inactive voice `expected` is still -1 and `sounds` still false: its level
            // must stay as it was and its bit in the returned mask must be clear.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(wide[i]), std::bit_cast<std::uint32_t>(expected))
                << "case " << n << " voice " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(plain[i]),
                      std::bit_cast<std::uint32_t>(expected));
            ASSERT_EQ((wide_sounding & bit) != 0, sounds) << "case " << n << " voice " << i;
            ASSERT_EQ((plain_sounding & bit) != 0, sounds);
        }
    }
}

// A lane's whole voice frame in one pass (both builds) against its parts
// one after the other, over a modulated run with voices coming and going.
TEST(EnvelopeLanes, OnePassVoiceFrameMatchesItsParts) {
    std::array<EnvelopeLanes, kEnvelopeCount> wide{}, plain{}, parts{};
    std::array<float, kEnvelopeLanes> wide_levels{}, plain_levels{}, part_levels{};
    Bits next{0x12345678u};
    for (int n = 0; n < 20000; ++n) {
        // Stays between 0.5 and 1.5, so both t * w and t / w below are finite and positive.
        const float w = 1.0f + 0.5f * std::sin(0.003f * static_cast<float>(n));
        std::array<EnvelopeSteps, kEnvelopeCount> steps{};
        VoiceShape shape;
        for (std::size_t j = 0; j < kEnvelopeCount; ++j) {
            // The four envelopes get base times of 1 to 4 ms, or 48 to 192 frames, short enough
            // for whole stages to pass between the random gates.
            const float t = 0.001f * static_cast<float>(j + 1);
            steps[j] =
                EnvelopeSteps::of({t * w, 2.0f * t, 0.2f * static_cast<float>(j), t / w}, kRate);
            // The amounts swing between -1 and 1, each envelope's at its own speed, so routes
            // change sign during the run. At n = 0 they are all 0 and no envelope drives the
            // level.
            const float a = std::sin(0.001f * static_cast<float>(n * (j + 1)));
            shape.up[j] = std::max(a, 0.0f);
            shape.down[j] = std::max(-a, 0.0f);
            shape.amounts_sum += shape.up[j];
        }
        shape.ceiling = 0.9f;
        shape.kept = 0.3f * w;
        shape.driven = 0.5f;
        // Each lane is active in about half the frames, so voices keep coming and going while
        // their stored state has to survive the gaps.
        const std::uint32_t active = next() & 0xffffu;
        const std::uint32_t trigger = next() & next() & next();
        const std::uint32_t release = next() & next();
        shape.gate = ~release;
        for (std::size_t i = 0; i < kEnvelopeLanes; ++i)
            shape.gate_level[i] = static_cast<float>(next() & 1023u) / 1023.0f;
        const std::uint32_t a =
            step_voice_envelopes(wide, steps, active, trigger, release, shape, wide_levels);
        const std::uint32_t b =
            step_voice_envelopes_plain(plain, steps, active, trigger, release, shape, plain_levels);
        // The reference: first step all four envelopes, then shape. Shaping must see the levels of
        // this frame, so the two parts cannot change places.
        for (std::size_t j = 0; j < kEnvelopeCount; ++j)
            parts[j].frame_plain(steps[j], active, trigger, release);
        const std::uint32_t c = shape_voice_levels_plain(shape, parts, active, part_levels);
        ASSERT_EQ(a, c) << "frame " << n;
        ASSERT_EQ(b, c) << "frame " << n;
        // Compares the complete state of all four envelopes, inactive lanes included, which the
        // returned masks alone would not show.
        ASSERT_EQ(std::memcmp(&wide, &parts, sizeof parts), 0) << "frame " << n;
        ASSERT_EQ(std::memcmp(&plain, &parts, sizeof parts), 0) << "frame " << n;
        // The level arrays live across frames, so the entry of an inactive voice must still hold
        // what its last active frame wrote.
        ASSERT_EQ(std::memcmp(&wide_levels, &part_levels, sizeof part_levels), 0) << n;
        ASSERT_EQ(std::memcmp(&plain_levels, &part_levels, sizeof part_levels), 0) << n;
    }
}

// Voices as a lane mostly has them: struck together as chords, held,
// released together and struck again in part, so that the active lanes of
// a group share one stage for long runs (and two or three around the
// strikes), with the times moving every frame. Both builds of the whole
// voice frame stay bit for bit on sixteen lone voices: each envelope a
// lone `Envelope`, each level worked out one voice at a time.
TEST(EnvelopeLanes, ChordVoiceFramesMatchLoneVoicesBitForBit) {
    struct Case {
        EnvelopeSettings base;
        std::uint32_t chord;  // the lanes struck together
        std::uint32_t second; // the lanes struck again during the release
        float rate;
    };
    const Case cases[] = {
        {{0.01f, 0.2f, 0.7f, 0.05f}, 0xffffu, 0x00f0u, 48000.0f},
        {{0.002f, 0.01f, 0.4f, 0.02f}, 0x0ff0u, 0x0300u, 44100.0f},
        {{0.0f, 0.004f, 0.0f, 0.003f}, 0x00ffu, 0x00ffu, 96000.0f},
        {{0.001f, 0.0f, 1.0f, 0.0f}, 0xff01u, 0x8001u, 48000.0f},
    };
    for (const Case& k : cases) {
        std::array<EnvelopeLanes, kEnvelopeCount> wide{}, plain{};
        std::array<std::array<Envelope, kEnvelopeLanes>, kEnvelopeCount> lone{};
        std::array<float, kEnvelopeLanes> wide_levels{}, plain_levels{};
        // `gates` holds the voices being held down and `active` those still stepped. A released
        // voice leaves `gates` at once but stays in `active` while it sounds.
        std::uint32_t active = 0, gates = 0;
        for (int n = 0; n < 9000; ++n) {
            const float w = 1.0f + 0.3f * std::sin(0.002f * static_cast<float>(n));
            std::array<EnvelopeSteps, kEnvelopeCount> steps{};
            std::array<float, kEnvelopeCount> amounts{};
            VoiceShape shape;
            for (std::size_t j = 0; j < kEnvelopeCount; ++j) {
                // The factors are 1, 1.5, 2 and 2.5, so the four envelopes of a voice change stage
                // at different frames although they are struck together.
                const float f = 1.0f + 0.5f * static_cast<float>(j);
                steps[j] = EnvelopeSteps::of({k.base.attack * f * w, k.base.decay * f / w,
                                              k.base.sustain, k.base.release * f * w},
                                             k.rate);
                // The second envelope cuts while the other three lift, so both sums of the shape
                // are in use in each frame.
                amounts[j] = j == 1 ? -0.2f : 0.3f * w;
                shape.up[j] = std::max(amounts[j], 0.0f);
                shape.down[j] = std::max(-amounts[j], 0.0f);
                shape.amounts_sum += shape.up[j];
            }
            shape.ceiling = 0.9f;
            shape.kept = 0.2f * w;
            shape.driven = 0.6f;
            std::uint32_t trigger = 0;
            // The run in order: chord struck at 0, let go at 3000, some lanes struck again at 4200
            // and let go at 5000, the whole chord again from 6000 to 8000. In the first case the
            // base release is 2400 frames, so the strike at 4200 falls into the middle of it.
            if (n == 0 || n == 6000) trigger = k.chord;
            if (n == 4200) trigger = k.second;
            if (n == 3000 || n == 8000) gates &= ~k.chord;
            if (n == 5000) gates &= ~k.second;
            gates |= trigger;
            active |= trigger;
            // Release is given on every frame for each active voice without a gate, not just on
            // the frame the gate closes, so a repeated release must not start the stage over.
            const std::uint32_t release = active & ~gates;
            shape.gate = gates;
            for (std::size_t i = 0; i < kEnvelopeLanes; ++i)
                shape.gate_level[i] = (gates >> i) & 1u ? 1.0f : 0.5f * w;
            const std::uint32_t a =
                step_voice_envelopes(wide, steps, active, trigger, release, shape, wide_levels);
            const std::uint32_t b = step_voice_envelopes_plain(plain, steps, active, trigger,
                                                               release, shape, plain_levels);
            std::uint32_t sounding = 0;
            for (std::size_t i = 0; i < kEnvelopeLanes; ++i) {
                const std::uint32_t bit = 1u << i;
                if ((active & bit) == 0) continue;
                std::array<float, kEnvelopeCount> e{};
                for (std::size_t j = 0; j < kEnvelopeCount; ++j) {
                    // Steps each lone envelope exactly once per frame and collects the levels that
                    // one_voice_level needs below. Another call in this loop would put the lone
                    // voices a frame ahead.
                    e[j] = lone[j][i].frame(steps[j], (trigger & bit) != 0, (release & bit) != 0);
                    for (const auto* lanes : {&wide, &plain}) {
                        const Envelope got = (*lanes)[j].lane(i);
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(got.level),
                                  std::bit_cast<std::uint32_t>(lone[j][i].level))
                            << "frame " << n << " envelope " << j << " lane " << i;
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(got.release_start),
                                  std::bit_cast<std::uint32_t>(lone[j][i].release_start));
                        ASSERT_EQ(got.stage, lone[j][i].stage) << "frame " << n << " lane " << i;
                    }
                }
                bool sounds = false;
                const float expected = one_voice_level(shape, amounts, e, i, sounds);
                if (sounds) sounding |= bit;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(wide_levels[i]),
                          std::bit_cast<std::uint32_t>(expected))
                    << "frame " << n << " voice " << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(plain_levels[i]),
                          std::bit_cast<std::uint32_t>(expected));
            }
            // The mask must match as a whole, so a bit set for a voice that is not active fails
            // here too.
            ASSERT_EQ(a, sounding) << "frame " << n;
            ASSERT_EQ(b, sounding) << "frame " << n;
            // Feeds the result back as the next frame's set. In this test gate_level * kept stays
            // above 0 (at least 0.35 * 0.14), so a struck voice remains in the set and its
            // envelopes are still stepped when they rest.
            active = sounding;
        }
    }
}

TEST(Lfo, RatesFromTempoOrHertz) {
    struct Case {
        float rate_hz, beats;
        bool sync;
        // Tempo is in beats per second, so 120 bpm is 2.0. The expected value is in cycles per
        // second.
        double bps, expected;
    };
    // Synced, the rate is bps divided by beats, with beats held between 1/64 and 128; 0.001 beats
    // gives 2 * 64 = 128 Hz, so the upper limit of 100 Hz applies to the free rate only. Free, the
    // rate is held between 0.001 and 100 Hz, and NaN becomes 1 Hz.
    const Case cases[] = {
        {1.0f, 1.0f, true, 2.0, 2.0},           // 120 bpm, one beat per cycle
        {1.0f, 0.001f, true, 2.0, 2.0 * 64.0},  // beats held at 1/64
        {1.0f, 500.0f, true, 2.0, 2.0 / 128.0}, // and at 128
        {1.0f, kNaN, true, 2.0, 2.0},           // not finite: one beat
        {0.0f, 1.0f, false, 2.0, 0.001},        {1000.0f, 1.0f, false, 2.0, 100.0},
        {kNaN, 1.0f, false, 2.0, 1.0},
    };
    for (const Case& k : cases) {
        LfoSettings s;
        s.rate_hz = k.rate_hz;
        s.beats = k.beats;
        s.sync = k.sync;
        EXPECT_DOUBLE_EQ(Lfo::rate(s, k.bps), k.expected) << k.rate_hz << " Hz, " << k.beats;
    }
}

TEST(Lfo, SyncedAtOneTwentyBpmCyclesTwicePerSecond) {
    LfoSettings s;
    s.sync = true;
    s.shape = LfoShape::Saw;
    Lfo lfo(kLfoSeeds[0]);
    int wraps = 0;
    float last = lfo.frame(s, false, 2.0, kRate);
    // At 2 Hz a cycle is 24000 frames, so the wraps come near frames 24000 and 48000. The ten
    // extra frames make sure that the second one is seen even if rounding delays it.
    for (int n = 1; n < 48000 + 10; ++n) {
        const float v = lfo.frame(s, false, 2.0, kRate);
        // A saw rises through its whole cycle, so a falling value can only be a wrap.
        if (v < last) ++wraps;
        last = v;
    }
    EXPECT_EQ(wraps, 2);
}

TEST(Lfo, ShapesAtKnownPhases) {
    struct Case {
        LfoShape shape;
        double phase;
        float expected;
    };
    // Phase runs from 0 to 1 over a cycle. The saw is 2 * phase - 1, so 0.75 gives 0.5. The square
    // is high below 0.5 and low from 0.5 on.
    const Case cases[] = {
        {LfoShape::Sine, 0.25, 1.0f},    {LfoShape::Triangle, 0.0, -1.0f},
        {LfoShape::Triangle, 0.5, 1.0f}, {LfoShape::Saw, 0.0, -1.0f},
        {LfoShape::Saw, 0.75, 0.5f},     {LfoShape::Square, 0.49, 1.0f},
        {LfoShape::Square, 0.5, -1.0f},
    };
    for (const Case& k : cases) {
        Lfo lfo;
        // The first frame returns the shape at the phase set here, before the phase moves on, so
        // no step has to be allowed for in the expected value.
        lfo.phase = k.phase;
        LfoSettings s;
        s.shape = k.shape;
        EXPECT_NEAR(lfo.frame(s, false, 2.0, kRate), k.expected, 1e-6)
            << static_cast<int>(k.shape) << " at " << k.phase;
    }
}

TEST(Lfo, SampleAndHoldDrawsOncePerCycleFromItsSeed) {
    LfoSettings s;
    s.shape = LfoShape::SampleAndHold;
    s.rate_hz = 10.0f;
    std::array<std::vector<float>, kLfoCount> held;
    for (std::size_t l = 0; l < kLfoCount; ++l) {
        Lfo lfo(kLfoSeeds[l]);
        float last = lfo.frame(s, false, 2.0, kRate);
        for (int n = 1; n < 48000; ++n) {
            const float v = lfo.frame(s, false, 2.0, kRate);
            ASSERT_GE(v, -1.0f);
            ASSERT_LE(v, 1.0f);
            // A held value repeats for the 4800 frames of a cycle at 10 Hz, so a change marks a
            // new draw.
            if (v != last) held[l].push_back(v);
            last = v;
        }
        // Ten cycles fit into the run. One more or less is accepted because the last wrap falls
        // right at its end.
        EXPECT_NEAR(static_cast<double>(held[l].size()), 10.0, 1.0);
        Lfo again(kLfoSeeds[l]);
        // One draw on a new LFO with the same seed gives the value that the first wrap brought in,
        // so the sequence depends on the seed alone.
        again.draw();
        EXPECT_EQ(again.held, held[l].front());
    }
    // Different seeds must give different sequences, or two LFOs on sample and hold would move in
    // step.
    EXPECT_NE(held[0], held[1]);
}

TEST(Lfo, RetriggerRestartsThePhase) {
    LfoSettings s;
    s.shape = LfoShape::Saw;
    s.retrigger = true;
    Lfo lfo;
    for (int n = 0; n < 1000; ++n) lfo.frame(s, false, 2.0, kRate);
    // A saw at phase 0 is exactly -1, so the trigger acts in its own frame and not in the next.
    EXPECT_EQ(lfo.frame(s, true, 2.0, kRate), -1.0f);
    s.retrigger = false;
    // The phase has moved on by one frame since the restart. With retrigger off the trigger must
    // be ignored; a second restart would give -1 again.
    EXPECT_GT(lfo.frame(s, true, 2.0, kRate), -1.0f);
}

// The four LFOs stepped together gave `out` and reached the state of four
// lone LFOs each stepped on by one frame of its own settings.
void expect_lone_frames(const std::array<float, kLfoCount>& out,
                        const std::array<Lfo, kLfoCount>& together,
                        std::array<Lfo, kLfoCount>& alone,
                        const std::array<LfoSettings, kLfoCount>& s, bool trigger, double bps,
                        float sr, int frame) {
    for (std::size_t i = 0; i < kLfoCount; ++i) {
        // Steps `alone` as a side effect, so this helper must be called exactly once per frame.
        // Otherwise the two sides drift apart.
        const float expected = alone[i].frame(s[i], trigger, bps, sr);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected))
            << "LFO " << i << ", frame " << frame;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(together[i].phase),
                  std::bit_cast<std::uint64_t>(alone[i].phase));
        // The random state shows in the output only at a later draw, so it is compared on each
        // frame to catch a missing or extra draw at once.
        ASSERT_EQ(together[i].random, alone[i].random);
    }
}

TEST(Lfo, FourAtOnceMatchFourAlone) {
    // Random shapes, rates, syncs and retriggers, with sample rates and
    // tempi that include ones the LFOs must replace.
    std::mt19937 rng(4u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Each rate is held for 3000 frames. The 0, the negative rate and the NaN would give an
    // infinite, backward or NaN phase step if they were used as they are.
    const float sample_rates[] = {48000.0f, 44100.0f, 0.0f, -1.0f, kNaN, 192000.0f};
    const double tempi[] = {2.0, 0.5, std::numeric_limits<double>::infinity(), -3.0, 17.0};
    std::array<Lfo, kLfoCount> together{Lfo(kLfoSeeds[0]), Lfo(kLfoSeeds[1]), Lfo(kLfoSeeds[2]),
                                        Lfo(kLfoSeeds[3])};
    // Copied before the first frame, so both sides start with the same seeds, phases and held
    // values.
    std::array<Lfo, kLfoCount> alone = together;
    std::array<LfoSettings, kLfoCount> s{};
    for (int frame = 0; frame < 60'000; ++frame) {
        if (frame % 500 == 0) {
            for (LfoSettings& l : s) {
                // Shapes beyond the five count as the sine.
                l.shape = static_cast<LfoShape>(rng() % 7);
                l.rate_hz = (rng() % 50 == 0) ? kNaN : 200.0f * unit(rng);
                l.beats = 4.0f * unit(rng);
                l.sync = (rng() & 3) == 0;
                l.retrigger = (rng() & 1) != 0;
            }
        }
        // 1777 is not a multiple of 500, so after frame 0 most triggers fall between changes of
        // the settings and restart LFOs in mid-cycle.
        const bool trigger = frame % 1777 == 0;
        const float sr = sample_rates[(frame / 3000) % std::size(sample_rates)];
        const double bps = tempi[(frame / 7000) % std::size(tempi)];
        std::array<float, kLfoCount> out{};
        Lfo::frames(together, s, trigger, bps, sr, out.data());
        // A failed ASSERT inside the helper only returns from the helper. This wrapper ends the
        // test as well, instead of letting each later frame report the same drift.
        ASSERT_NO_FATAL_FAILURE(
            expect_lone_frames(out, together, alone, s, trigger, bps, sr, frame));
    }
}

// Steps made once and kept while the settings, tempo and rate hold (as
// the slot keeps them), with one setting of one LFO moving every few
// frames: the four stay bit for bit on four lone LFOs reading their
// settings every frame.
TEST(Lfo, StepsKeptWhileTheSettingsHoldMatchFourAlone) {
    std::mt19937 rng(11u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float sample_rates[] = {48000.0f, 44100.0f, 96000.0f, kNaN};
    // 2.0 and 2.0000001 are different doubles but round to the same float, so a check that
    // narrowed the tempo would keep outdated steps.
    const double tempi[] = {2.0, 2.0000001, 0.5, -1.0};
    std::array<Lfo, kLfoCount> together{Lfo(kLfoSeeds[0]), Lfo(kLfoSeeds[1]), Lfo(kLfoSeeds[2]),
                                        Lfo(kLfoSeeds[3])};
    std::array<Lfo, kLfoCount> alone = together;
    std::array<LfoSettings, kLfoCount> s{};
    LfoSteps steps = LfoSteps::of(s, tempi[0], sample_rates[0]);
    int made = 0;
    for (int frame = 0; frame < 40'000; ++frame) {
        // One random field of one random LFO changes every 37 frames, and the steps have to hold
        // in between.
        if (frame % 37 == 0) {
            LfoSettings& l = s[rng() % kLfoCount];
            switch (rng() % 5) {
            case 0:
                l.shape = static_cast<LfoShape>(rng() % 6);
                break;
            case 1:
                l.rate_hz = 60.0f * unit(rng);
                break;
            case 2:
                l.beats = 4.0f * unit(rng);
                break;
            case 3:
                l.sync = !l.sync;
                break;
            default:
                l.retrigger = !l.retrigger;
                break;
            }
        }
        const bool trigger = frame % 911 == 0;
        const float sr = sample_rates[(frame / 5000) % std::size(sample_rates)];
        const double bps = tempi[(frame / 1300) % std::size(tempi)];
        // The steps must be checked after the settings, rate and tempo of this frame are known and
        // before they are used; `alone` reads the settings directly and would show any outdated
        // step.
        if (!steps.made_from(s, bps, sr)) {
            steps = LfoSteps::of(s, bps, sr);
            ++made;
        }
        std::array<float, kLfoCount> out{};
        Lfo::frames(together, steps, trigger, out.data());
        ASSERT_NO_FATAL_FAILURE(
            expect_lone_frames(out, together, alone, s, trigger, bps, sr, frame));
    }
    // At most 1082 moves, 30 tempo changes and 7 rate changes call for new steps, 1119 in all,
    // below the limit of 1333. The NaN rate lasts for 10000 frames, so a check with == would
    // remake the steps on each of them and fail here.
    EXPECT_LT(made, 40'000 / 30); // kept between the moves
}

// Steps tell every moved setting of every LFO, tempo and rate (a change in
// the bits only included), and hold for the same bits.
TEST(Lfo, StepsSeeEveryMovedSetting) {
    std::array<LfoSettings, kLfoCount> base{};
    // Fields in order: rate, beats, shape, retrigger, sync. Each LFO gets its own rate, so steps
    // mixed up between LFOs would differ.
    for (std::size_t i = 0; i < kLfoCount; ++i)
        base[i] = {1.0f + static_cast<float>(i), 0.5f, LfoShape::Saw, false, true};
    const LfoSteps steps = LfoSteps::of(base, 2.0, 48000.0f);
    EXPECT_TRUE(steps.made_from(base, 2.0, 48000.0f));
    // The smallest possible change of a double must be noticed, so the check cannot work with a
    // tolerance.
    EXPECT_FALSE(steps.made_from(base, std::nextafter(2.0, 3.0), 48000.0f));
    EXPECT_FALSE(steps.made_from(base, 2.0, 44100.0f));
    using Move = void (*)(LfoSettings&);
    // Each entry changes exactly one field. The lambdas capture nothing, which is what lets them
    // convert to the plain function pointer type.
    const Move moves[] = {
        [](LfoSettings& l) { l.rate_hz = std::nextafter(l.rate_hz, 100.0f); },
        [](LfoSettings& l) { l.beats = -l.beats; },
        [](LfoSettings& l) { l.shape = LfoShape::Square; },
        [](LfoSettings& l) { l.retrigger = !l.retrigger; },
        [](LfoSettings& l) { l.sync = !l.sync; },
    };
    for (std::size_t i = 0; i < kLfoCount; ++i) {
        for (std::size_t m = 0; m < std::size(moves); ++m) {
            // A fresh copy for each move, so a change that goes unnoticed cannot hide behind an
            // earlier one.
            std::array<LfoSettings, kLfoCount> moved = base;
            moves[m](moved[i]);
            EXPECT_FALSE(steps.made_from(moved, 2.0, 48000.0f)) << "LFO " << i << " move " << m;
        }
    }
}

TEST(Lfo, FourAtOnceMatchFourAloneAtTheEdges) {
    // Settings and phases at and past the bounds the rate and the shapes
    // hold them to: each case's settings on all four LFOs, one phase each.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr double kNaNPhase = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfPhase = std::numeric_limits<double>::infinity();
    struct Case {
        LfoSettings settings;
        // One start phase for each LFO. Some lie outside a cycle (-0.25, 1.5) or are not finite,
        // and others sit just below a wrap or next to the middle of the cycle.
        std::array<double, kLfoCount> phases;
    };
    // Rate, beats, shape, retrigger (set by the frames below), sync.
    const auto shaped = [](LfoShape shape, float hz, float beats, bool sync) {
        return LfoSettings{hz, beats, shape, false, sync};
    };
    const Case cases[] = {
        {shaped(LfoShape::Sine, kNaN, 1.0f, false), {kNaNPhase, kInfPhase, -kInfPhase, 0.25}},
        {shaped(LfoShape::Triangle, kInf, 1.0f, false), {-0.0, 0.5, 0.999999999, 1.5}},
        {shaped(LfoShape::Saw, -5.0f, 1.0f, false), {0.0, 1.0, -0.25, 0.75}},
        {shaped(LfoShape::Square, 1.0e6f, 1.0f, false), {0.4999999999, 0.5, 0.0, 0.9}},
        {shaped(LfoShape::SampleAndHold, 0.0f, kNaN, true), {0.99999, 0.2, kNaNPhase, 0.6}},
        {shaped(LfoShape::Sine, 3.0f, kInf, true), {0.1, 0.2, 0.3, 0.4}},
        {shaped(LfoShape::Triangle, 3.0f, 0.0f, true), {0.9999, 0.1, 0.5, 0.0}},
        {shaped(LfoShape::Saw, 3.0f, 1.0e9f, true), {0.3, 0.999999, 0.7, 0.0}},
        {shaped(static_cast<LfoShape>(255), 7.0f, 1.0f, false), {0.7, 0.8, 0.9, 0.05}},
        {shaped(LfoShape::Square, 100.0f, 1.0f / 128.0f, true), {0.99, 0.49, 0.51, 0.0}},
    };
    const float sample_rates[] = {48000.0f, 8000.0f, kNaN};
    const double tempi[] = {2.0, -3.0, 1000.0 / 60.0};
    for (const Case& c : cases) {
        for (const float sr : sample_rates) {
            for (const double bps : tempi) {
                std::array<Lfo, kLfoCount> together{Lfo(kLfoSeeds[0]), Lfo(kLfoSeeds[1]),
                                                    Lfo(kLfoSeeds[2]), Lfo(kLfoSeeds[3])};
                for (std::size_t i = 0; i < kLfoCount; ++i) together[i].phase = c.phases[i];
                // Copied after the phases are set, so both sides start from the same edge values.
                std::array<Lfo, kLfoCount> alone = together;
                std::array<LfoSettings, kLfoCount> s;
                s.fill(c.settings);
                for (int frame = 0; frame < 600; ++frame) {
                    const bool trigger = frame == 300;
                    // Sets one LFO's flag per frame in turn. By the trigger at frame 300, LFO 0
                    // (set at 300) and LFO 1 (set at 297) have it on, while LFO 2 (298) and LFO 3
                    // (299) have it off, so one trigger shows both behaviours.
                    s[frame % kLfoCount].retrigger = frame % 3 == 0;
                    std::array<float, kLfoCount> out{};
                    Lfo::frames(together, s, trigger, bps, sr, out.data());
                    for (std::size_t i = 0; i < kLfoCount; ++i) {
                        const float expected = alone[i].frame(s[i], trigger, bps, sr);
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]),
                                  std::bit_cast<std::uint32_t>(expected))
                            << "LFO " << i << ", frame " << frame;
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(together[i].phase),
                                  std::bit_cast<std::uint64_t>(alone[i].phase));
                        ASSERT_EQ(together[i].random, alone[i].random);
                        // Checks the held value too, by its bits, even while a shape other than
                        // sample and hold leaves it out of the output.
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(together[i].held),
                                  std::bit_cast<std::uint32_t>(alone[i].held));
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace ferrant
