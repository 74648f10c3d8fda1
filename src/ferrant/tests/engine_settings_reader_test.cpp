// EngineSettings from an oscillator's controls: the identity and firmware
// knob mappings, the SU(3) blend and the transform switches.

#include "modules/ferrant-dsp/tests/engine_fixtures.hpp"
#include "src/ferrant/engine_settings_reader.hpp"

#include "modules/ferrant-dsp/midi_engine.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ferrant {
namespace {

TEST(EngineSettings, IdentityKnobsTakeTheControlsAsTheyAre) {
    const auto c = test::audible_controls();
    c->feedback.set_plain_value(0.3f);
    c->su3_rate.set_plain_value(500.0f);
    c->su3_level.set_plain_value(0.25f);
    const EngineSettings s = read_engine_settings(*c, 1, 7);
    EXPECT_EQ(s.valid, 1u);
    // The third argument comes back as the serial, so a caller can tell one reading of the same
    // controls from another.
    EXPECT_EQ(s.serial, 7u);
    EXPECT_EQ(s.circuit.rate, 220.0);
    // The control holds a float and the setting a double, so the expected value is 0.3f widened.
    // The double 0.3 is a different number and would fail, while 220 and 500 are exact in both
    // types.
    EXPECT_EQ(s.circuit.feedback, static_cast<double>(0.3f));
    EXPECT_EQ(s.circuit.wet, 1.0);
    EXPECT_EQ(s.circuit.output, static_cast<double>(0.2f));
    EXPECT_TRUE(s.circuit.cnot);
    EXPECT_EQ(s.su3.rate, 500.0);
    EXPECT_EQ(s.su3.level, static_cast<double>(0.25f));
    EXPECT_EQ(s.cnot_mix, c->cnot.value());
}

TEST(EngineSettings, KnobMapRoutesTheFrontControlsThroughTheFirmware) {
    // Target 0 (rate) takes control 6 (output level).
    const auto c = test::audible_controls();
    c->fw_knob_0.set_plain_value(6);
    c->su3_level.set_plain_value(0.15f);
    const EngineSettings s = read_engine_settings(*c, 1, 1);
    const double gain = static_cast<double>(c->gain.value());
    // The output level is first scaled to 0..1 by its maximum of 0.35 and then spread over the
    // rate's range of 2 to 4000 Hz by ratio. At a level of 0.2 the rate is 2 x 2000^0.571, about
    // 154 Hz.
    EXPECT_NEAR(s.circuit.rate, 2.0 * std::pow(2000.0, gain / 0.35), 1e-9);
    // The output target still takes its own control, so one control may feed two targets at once.
    EXPECT_NEAR(s.circuit.output, gain, 1e-9);
    EXPECT_NEAR(s.circuit.wet, 1.0, 1e-12);
    const double level = static_cast<double>(c->su3_level.value());
    // The SU(3) engine follows the same wiring with its own ranges. A level of 0.15 is half of
    // 0.3, and halfway from 2 to 2000 Hz by ratio is 2 x sqrt(1000), about 63.2 Hz.
    EXPECT_NEAR(s.su3.rate, 2.0 * std::pow(1000.0, level / 0.3), 1e-9);
    EXPECT_NEAR(s.su3.level, level, 1e-9);
    EXPECT_NEAR(s.su3.twist, static_cast<double>(c->su3_twist.value()), 1e-6);
}

TEST(EngineSettings, Su3BlendCountsOnlyInSu3Mode) {
    struct Case {
        EngineMode mode;
        float blend;
        float expected;
    };
    const Case cases[] = {
        {EngineMode::Original, 0.8f, 0.0f}, {EngineMode::Original, 1.0f, 0.0f},
        {EngineMode::Su3, 0.8f, 0.8f},      {EngineMode::Su3, 1.0f, 1.0f},
        {EngineMode::Su3, 1.5f, 1.0f}, // a stored value beyond the range
        {EngineMode::Su3, -0.5f, 0.0f},
    };
    for (const Case& k : cases) {
        Controls c;
        // The enum parameter is set through its inner integer one, which takes the mode as a
        // number.
        c.engine_mode.inner().set_plain_value(static_cast<int32_t>(k.mode));
        c.engine_blend.set_plain_value(k.blend);
        EXPECT_EQ(read_engine_settings(c, 1, 1).su3_blend, k.expected)
            << "mode " << static_cast<int>(k.mode) << " blend " << k.blend;
    }
}

// The display reads only the fields a MIDI lane's controller settings come
// from: made from them alone, the controller settings must have the bits of
// those made from the whole record, in every mode, blend (also out of range
// or not finite), bend range and MPE switch, with and without Lock.
TEST(EngineSettings, MidiFieldsGiveTheControllerSettingsOfTheWholeRecord) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        EngineMode mode;
        float blend;
        float bend;
        float mpe_bend;
        bool mpe;
    };
    const Case cases[] = {
        {EngineMode::Original, 0.8f, 2.0f, 48.0f, false},
        {EngineMode::Su3, 0.0f, 12.0f, 24.0f, true},
        {EngineMode::Su3, 0.35f, 0.0f, 96.0f, false},
        {EngineMode::Su3, 1.0f, 7.0f, 1.0f, true},
        {EngineMode::Su3, 1.5f, 48.0f, 0.0f, false},
        {EngineMode::Su3, -0.5f, 1.0f, 48.0f, true},
        {EngineMode::Su3, kNaN, 2.0f, 12.0f, false},
        {EngineMode::Original, kNaN, 24.0f, 2.0f, true},
    };
    // Comparing bits lets equal NaNs pass, which == on doubles would not, and tells -0 from +0,
    // which == would take as the same.
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const float rate : {22050.0f, 48000.0f, 192000.0f}) {
        for (const Case& k : cases) {
            Controls c;
            c.engine_mode.inner().set_plain_value(static_cast<std::int32_t>(k.mode));
            c.engine_blend.set_plain_value(k.blend);
            c.bend_range.set_plain_value(k.bend);
            c.mpe_bend_range.set_plain_value(k.mpe_bend);
            c.mpe.set_plain_value(k.mpe);
            const EngineSettings whole = read_engine_settings(c, 1, 1);
            // Keeps its default values except where read_midi_fields writes, so a field that
            // midi_settings needs but the short reader leaves out can show as a difference from
            // the whole record.
            EngineSettings fields;
            read_midi_fields(c, fields);
            const auto engine = MidiEngine::create(whole, rate);
            ASSERT_TRUE(engine);
            for (const bool lock : {false, true}) {
                // One engine answers for both records at the same sample rate and lock state, so a
                // difference in the results can come only from the records.
                engine->set_lock(lock);
                const quorl::midi::MidiSettings a = engine->midi_settings(whole);
                const quorl::midi::MidiSettings b = engine->midi_settings(fields);
                const auto where = ::testing::Message()
                                   << "rate " << rate << " mode " << static_cast<int>(k.mode)
                                   << " blend " << k.blend << " lock " << lock;
                EXPECT_EQ(bits(b.min_rate), bits(a.min_rate)) << where;
                EXPECT_EQ(bits(b.max_rate), bits(a.max_rate)) << where;
                EXPECT_EQ(bits(b.bend_range), bits(a.bend_range)) << where;
                EXPECT_EQ(bits(b.mpe_bend_range), bits(a.mpe_bend_range)) << where;
                EXPECT_EQ(b.mpe, a.mpe) << where;
            }
        }
    }
}

TEST(EngineSettings, TransformAmountsNeedTheirSwitches) {
    Controls c;
    c.anna_amount.set_plain_value(0.4f);
    c.palette21_amount.set_plain_value(0.6f);
    c.subhex_amount.set_plain_value(0.7f);
    // The amounts are already set here, but the switches are still off by default, so each must
    // read as 0 and not as its stored amount.
    const EngineSettings off = read_engine_settings(c, 1, 1);
    EXPECT_EQ(off.anna_amount, 0.0f);
    EXPECT_EQ(off.palette21_amount, 0.0f);
    EXPECT_EQ(off.subhex_amount, 0.0f);
    c.anna.set_plain_value(true);
    c.palette21.set_plain_value(true);
    c.subhex.set_plain_value(true);
    // Nothing sets the amounts again before this reading: the switches alone bring back the stored
    // values, unchanged.
    const EngineSettings on = read_engine_settings(c, 1, 1);
    EXPECT_EQ(on.anna_amount, 0.4f);
    EXPECT_EQ(on.palette21_amount, 0.6f);
    EXPECT_EQ(on.subhex_amount, 0.7f);
}

TEST(EngineSettings, OutOfRangeChoicesFallBack) {
    Controls c;
    // The orders are 0..5, and a 9 has to fall back to 0, not to the nearest end, 5.
    c.color_order.set_plain_value(9);
    c.source.inner().set_plain_value(7);
    const EngineSettings s = read_engine_settings(c, 1, 1);
    EXPECT_EQ(s.color_order, 0);
    // The sources are 0..3. The test asks only for a usable mode and leaves open which one; the
    // next check asks that both engines get the same, so that a blend of the two works on one
    // input.
    EXPECT_LT(s.circuit.input_mode, 4);
    EXPECT_EQ(s.circuit.input_mode, s.su3.input_mode);
}

} // namespace
} // namespace ferrant
