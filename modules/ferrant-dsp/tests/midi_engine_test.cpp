// The MIDI engine: pitch and refusal in MIDI and Lock modes, event
// translation, glissando and its SU(3) rate flag, the polyphony gain, pan,
// dry/wet, bypass, per-voice envelopes and the output bound.

#include "modules/ferrant-dsp/midi_engine.hpp"
#include "modules/ferrant-dsp/tests/engine_fixtures.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace ferrant {
namespace {

namespace fw = quillory::framework;
using Kind = fw::TimedEvent::Kind;

// Builds one framework event with every field these tests use set explicitly. Without an `id` the
// voice_id stays empty, so the event names its note by channel and note number alone; the
// translation tests pass 9 to address one voice.
fw::TimedEvent event(Kind kind, std::uint8_t channel, std::uint8_t note, float value,
                     std::optional<std::int32_t> id = std::nullopt) {
    fw::TimedEvent e;
    e.kind = kind;
    e.channel = channel;
    e.note = note;
    e.value = value;
    e.voice_id = id;
    return e;
}

fw::TimedEvent note_on(std::uint8_t note, std::uint8_t channel = 0, float velocity = 1.0f) {
    return event(Kind::NoteOn, channel, note, velocity);
}

fw::TimedEvent note_off(std::uint8_t note, std::uint8_t channel = 0) {
    return event(Kind::NoteOff, channel, note, 0.0f);
}

// Equal temperament around note 69 at 440 Hz, kept in double because the pitch tests compare to
// about 1e-9. Note 57 gives 220 Hz, note 45 gives 110 Hz and note 107 about 3,951 Hz.
double note_hz(double note) {
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// An engine with its controls and settings, rendering a constant input.
struct Lane {
    // The controls outlive each settings snapshot taken from them, so a test may change a
    // parameter at any time. The change reaches frame() only through read(), while send() picks it
    // up at once.
    std::unique_ptr<Controls> controls = test::audible_controls();
    std::unique_ptr<MidiEngine> engine;
    EngineSettings settings{};
    std::uint64_t serial = 0;

    explicit Lane(float rate = static_cast<float>(test::kRate), bool lock = false) {
        engine = MidiEngine::create(test::settings_of(*controls), rate);
        engine->set_lock(lock);
        read();
    }
    // Each call takes a new serial, so settings read after a parameter change can be told from the
    // ones before. Tests that set a control and then render must call this in between, or the
    // frames go on using the old snapshot.
    void read() { settings = read_engine_settings(*controls, 1, ++serial); }
    // As the slot hands on a note event.
    void send(const fw::TimedEvent& e) {
        // Kinds that note_event() does not translate come back empty and are dropped here. The
        // settings are read from the controls again rather than taken from `settings`, under the
        // serial of the last read().
        if (const auto m = note_event(e))
            engine->handle(*m, read_engine_settings(*controls, 1, serial));
    }
    Frame frame(float l = 0.1f, float r = -0.1f, const ModulationInput& m = {},
                const VoiceEnvelopeBlock* block = nullptr) {
        return engine->frame_prepared(settings, m, block, l, r);
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) frame();
    }
};

// A xorshift sequence for the runs with random settings.
struct Noise {
    // Must start nonzero: shifts and exclusive-ors map 0 to 0, so a zero seed would yield zeros
    // for ever. With a fixed seed the tests draw the same sequence on every run, as long as the
    // order of the draws is kept.
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float uniform(float lo, float hi) {
        // Dropping 8 bits leaves 24, which a float holds exactly, and 16777216 is 2 to the 24th,
        // so the fraction runs from 0 to just below 1. A draw of 0x80000000 becomes 8388608 /
        // 16777216 = 0.5, the middle of the range.
        return lo + (hi - lo) * static_cast<float>(next() >> 8) / 16777216.0f;
    }
};

// Changes the controls only; a lane needs read() afterwards before its frames see the mode and the
// blend.
void set_su3_blend(Controls& c, float blend) {
    c.engine_mode.inner().set_plain_value(static_cast<std::int32_t>(EngineMode::Su3));
    c.engine_blend.set_plain_value(blend);
}

// --------------------------------------------------------- pitch and refusal

struct PitchCase {
    std::string name;
    float sample_rate;
    bool lock;
    float su3_blend; // below 0: "Original" mode
    std::uint8_t note;
    bool plays;
    double rate; // the voice's circuit rate; 0: the note's own
};

TEST(MidiEnginePitch, NotesPlayAtTheirRateOrTheKnobOrAreRefused) {
    const float r48 = 48000.0f;
    // The refusals sit on both sides of the highest playable rate. Note 107 is 3,951 Hz and fits
    // below 4,000 Hz, note 108 is 4,186 Hz and does not. At SU(3) blend 1 the limit lies between
    // note 95 (1,976 Hz) and note 96 (2,093 Hz); at blend 0.5 it is 3,000 Hz, so note 103 at 3,136
    // Hz is refused. In Lock mode the note number does not matter: blend 0.25 gives 220 + 0.25 x
    // (300 - 220) = 240 Hz.
    const std::vector<PitchCase> cases = {
        {"a4 at velocity 1", r48, false, -1.0f, 69, true, 440.0},
        {"107 plays", r48, false, -1.0f, 107, true, 0.0},
        {"108 refused", r48, false, -1.0f, 108, false, 0.0},
        {"SU(3) blend 1: 95 plays", r48, false, 1.0f, 95, true, 0.0},
        {"SU(3) blend 1: 96 refused", r48, false, 1.0f, 96, false, 0.0},
        {"SU(3) blend 0 keeps 4,000 Hz", r48, false, 0.0f, 107, true, 0.0},
        {"SU(3) blend 0.5: 3,000 Hz", r48, false, 0.5f, 103, false, 0.0},
        {"16 kHz: 2,000 Hz cap", 16000.0f, false, -1.0f, 96, false, 0.0},
        {"16 kHz: 95 plays", 16000.0f, false, -1.0f, 95, true, 0.0},
        {"Lock: 0 at the knob", r48, true, -1.0f, 0, true, 220.0},
        {"Lock: 127 at the knob", r48, true, -1.0f, 127, true, 220.0},
        {"Lock, SU(3) blend 1: the SU(3) rate", r48, true, 1.0f, 127, true, 300.0},
        {"Lock, SU(3) blend 0.25: blended", r48, true, 0.25f, 60, true, 240.0},
    };
    for (const PitchCase& t : cases) {
        SCOPED_TRACE(t.name);
        Lane lane(t.sample_rate, t.lock);
        // Set in every case, though only the Lock cases with a blend show it. It differs from the
        // 220 Hz knob so that a blended rate cannot be mistaken for either end.
        lane.controls->su3_rate.set_plain_value(300.0f);
        if (t.su3_blend >= 0.0f) set_su3_blend(*lane.controls, t.su3_blend);
        lane.read();
        lane.send(note_on(t.note));
        ASSERT_EQ(lane.engine->controller().active_notes(), t.plays ? 1u : 0u);
        // A refused note starts no voice, so there is no circuit rate to compare.
        if (!t.plays) continue;
        lane.frame();
        // A table rate of 0 stands for the note's own frequency. The tolerance below is relative,
        // so high and low notes are held to the same precision.
        const double expected = t.rate > 0.0 ? t.rate : note_hz(t.note);
        const auto& circuit = lane.engine->voice_engine(0).engine().circuit_a();
        EXPECT_NEAR(circuit.params().rate, expected, 1e-9 * expected);
    }
}

TEST(MidiEnginePitch, BendRangeFollowsTheParameterAndItsOffset) {
    Lane lane;
    lane.controls->bend_range.set_plain_value(12.0f);
    lane.read(); // a parameter change starts a new block
    // The bend comes before the note: the channel keeps it, and the voice started later must take
    // it up. Fully up with a range of 12 semitones, note 45 sounds as note 57, 220 Hz.
    lane.send(event(Kind::PitchBend, 0, 0, 1.0f));
    lane.send(note_on(45));
    lane.frame();
    const auto& circuit = lane.engine->voice_engine(0).engine().circuit_a();
    EXPECT_NEAR(circuit.params().rate, note_hz(57), 1e-9);
    ModulationInput m;
    // The offset is a fraction of a 96-semitone span, 0.125 x 96 = 12. It adds to the parameter's
    // 12, so the full bend now covers 24 semitones and note 45 sounds as note 69, 440 Hz.
    m.bend_range = 0.125f; // + 12 semitones
    lane.frame(0.0f, 0.0f, m);
    EXPECT_NEAR(circuit.params().rate, note_hz(69), 1e-9);
    // A NaN offset counts as no offset: the range falls back to the parameter's 12 semitones
    // instead of spoiling the rate.
    m.bend_range = NAN;
    lane.frame(0.0f, 0.0f, m);
    EXPECT_NEAR(circuit.params().rate, note_hz(57), 1e-9);
}

// ------------------------------------------------------------ translation

TEST(MidiEngineEvents, FrameworkKindsReachTheController) {
    // `field` points to the member of the voice that the event should change, so one loop can
    // check kinds that write different members. With a null pointer the loop checks instead that
    // the voice kept its starting values.
    struct Case {
        Kind kind;
        float value;
        float quorl::midi::Voice::*field; // null: ignored
        float expected;
    };
    using V = quorl::midi::Voice;
    const std::vector<Case> cases = {
        {Kind::PolyVolume, 2.0f, &V::volume, 2.0f},
        {Kind::PolyPan, -0.5f, &V::pan, -0.5f},
        {Kind::PolyTuning, 3.0f, &V::tuning, 3.0f},
        {Kind::PolyExpression, 0.25f, &V::expression, 0.25f},
        {Kind::PolyVibrato, 0.9f, nullptr, 0.0f},
        {Kind::ProgramChange, 0.9f, nullptr, 0.0f},
        {static_cast<Kind>(3), 0.9f, nullptr, 0.0f},
        {static_cast<Kind>(200), 0.9f, nullptr, 0.0f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(static_cast<int>(t.kind));
        // A new lane for each kind, so a value left by one event cannot satisfy or upset the check
        // of the next.
        Lane lane;
        lane.send(event(Kind::NoteOn, 2, 60, 1.0f, 9));
        lane.send(event(t.kind, 2, 60, t.value, 9));
        const V& v = lane.engine->controller().voice(0);
        ASSERT_TRUE(v.active);
        if (t.field) {
            EXPECT_EQ(v.*(t.field), t.expected);
        } else {
            // An ignored kind must leave no trace, so each value another kind could have written
            // is compared with its start: volume and expression 1, pan and tuning 0, pressure and
            // brightness not set.
            EXPECT_EQ(v.volume, 1.0f);
            EXPECT_EQ(v.pan, 0.0f);
            EXPECT_EQ(v.tuning, 0.0f);
            EXPECT_EQ(v.expression, 1.0f);
            EXPECT_FALSE(v.pressure);
            EXPECT_FALSE(v.brightness);
        }
    }
    Lane lane;
    lane.send(event(Kind::NoteOn, 2, 60, 1.0f, 9));
    lane.send(event(Kind::PolyBrightness, 2, 60, 0.2f, 9));
    // Pressure for the note and pressure for the channel are kept apart: the voice holds 0.7 while
    // channel 2 holds 0.3. Were they stored in one place, the later channel event would overwrite
    // the voice's value.
    lane.send(event(Kind::PolyPressure, 2, 60, 0.7f, 9));
    lane.send(event(Kind::ChannelPressure, 2, 0, 0.3f));
    // Controller 7 is channel volume in MIDI, so it lands on the channel and not on the voice.
    lane.send(event(Kind::ControlChange, 2, 7, 0.5f));
    EXPECT_EQ(lane.engine->controller().voice(0).brightness, 0.2f);
    EXPECT_EQ(lane.engine->controller().voice(0).pressure, 0.7f);
    EXPECT_EQ(lane.engine->controller().channel(2).pressure, 0.3f);
    EXPECT_EQ(lane.engine->controller().channel(2).volume, 0.5f);
    // The choke ends the note inside handle(): no frame is rendered before the count is read, so a
    // release that fades out over frames would fail here.
    lane.send(event(Kind::Choke, 2, 60, 0.0f, 9));
    EXPECT_EQ(lane.engine->controller().active_notes(), 0u);
}

TEST(MidiEngineEvents, VoiceLimitIsTakenFromTheControls) {
    Lane lane;
    lane.controls->voice_limit.set_plain_value(2);
    lane.read();
    // Three notes against a limit of 2, so the count must stay at 2 after the third.
    for (std::uint8_t n : {60, 62, 64}) lane.send(note_on(n));
    EXPECT_EQ(lane.engine->controller().active_notes(), 2u);
    lane.controls->voice_limit.set_plain_value(1);
    lane.read();
    // Lowering the limit and reading the settings ends no voice by itself. The next frame applies
    // the new limit, without any note event to prompt it.
    lane.frame();
    EXPECT_EQ(lane.engine->controller().active_notes(), 1u);
}

// -------------------------------------------------------------- glissando

TEST(MidiEngineGlide, GlidingVoicesSetTheSu3RateAndLockTurnsGlissandoOff) {
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "Lock" : "MIDI");
        Lane lane(48000.0f, lock);
        // 10 ms at 48,000 Hz is a glide of 480 frames. The 600 frames rendered below therefore
        // also cover the time after the glide, where the flag must be off again.
        lane.controls->glissando_ms.set_plain_value(10.0f);
        lane.read();
        lane.send(note_on(60));
        lane.run(5);
        lane.send(note_on(72));
        // The second note takes slot 1 while the first still holds slot 0, and the loop below
        // reads the flag of slot 1 by that fixed number.
        const auto slot = lane.engine->controller().latest_voice();
        ASSERT_EQ(slot, 1u);
        int flagged = 0;
        for (int i = 0; i < 600; ++i) {
            lane.frame();
            flagged += lane.engine->voice_modulation(1).set_su3_rate;
        }
        EXPECT_EQ(flagged, lock ? 0 : 481); // 480 steps and the frame at the target
        // The first note had no earlier note to glide from, so its slot is never flagged, in
        // either mode.
        EXPECT_EQ(lane.engine->voice_modulation(0).set_su3_rate, 0);
    }
}

TEST(MidiEngineGlide, AVoiceStartsAtTheStartOfItsGlide) {
    Lane lane;
    // No read() follows: send() reads the controls itself, so the note-on already carries the 10
    // ms glide although the lane's own settings do not.
    lane.controls->glissando_ms.set_plain_value(10.0f);
    lane.send(note_on(60));
    lane.run(5);
    // No frame is rendered after this note, so the check sees the rate that the note-on itself
    // gave the circuit. Starting at note 72's rate would make the glide begin with a jump.
    lane.send(note_on(72));
    // The rebuilt voice engine's circuits start at note 60's rate.
    EXPECT_NEAR(lane.engine->voice_engine(1).engine().circuit_a().params().rate, note_hz(60), 1e-9);
}

// -------------------------------------------------------------------- mix

TEST(MidiEngineMix, PolyphonyGainRampsToOneOverRootN) {
    struct Case {
        int notes;
        float target;
        int frames; // at most this many frames to get there
    };
    // The ramp falls 1/960 per frame at 48,000 Hz, so the frame counts are the distance from 1
    // times 960, plus rounding: two notes need 0.2929 x 960 = 281.2, so 282; four need 480 and
    // sixteen 720, each with one frame to spare.
    const std::vector<Case> cases = {
        {1, 1.0f, 0}, {2, 1.0f / std::sqrt(2.0f), 282}, {4, 0.5f, 481}, {16, 0.25f, 721}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.notes);
        Lane lane;
        for (int i = 0; i < t.notes; ++i) lane.send(note_on(static_cast<std::uint8_t>(48 + i)));
        // Read before the first frame, so the first step of the ramp is held to the same limit as
        // the later ones.
        float previous = lane.engine->voice_gain();
        int reached = -1;
        for (int i = 0; i < 2000; ++i) {
            lane.frame();
            const float g = lane.engine->voice_gain();
            // A ramp of at most 1 / (0.02 x rate) per frame, never past its target.
            ASSERT_LE(previous - g, 1.0f / 960.0f + 1e-6f);
            // The target bounds the gain from below: a last step that overshot and swung back
            // would fail here even if the gain settled rightly.
            ASSERT_GE(g, t.target - 1e-6f);
            previous = g;
            if (reached < 0 && std::fabs(g - t.target) < 1e-6f) reached = i + 1;
        }
        // Arriving too early is a failure as well, since it would mean a steeper ramp. A single
        // note is at its target from the start, so its first frame counts as reaching it, hence
        // the 1 in the upper bound.
        EXPECT_GE(reached, t.frames - 2);
        EXPECT_LE(reached, std::max(t.frames, 1));
    }
}

// The output of a lane with one voice at centre and with a pan, fully wet,
// over 200 frames.
TEST(MidiEngineMix, PanSendsTheVoiceToOneSideWithRootTwoGain) {
    struct Case {
        std::string name;
        float cc10;        // controller 10 on the channel
        float left, right; // gain relative to the centred voice
    };
    // The gains are the roots of 1 - pan and 1 + pan, where pan runs from -1 to 1. At either end
    // one side gets the root of 2 and the other nothing, so the squares add up to 2 wherever the
    // pan stands.
    const std::vector<Case> cases = {{"full right", 1.0f, 0.0f, std::sqrt(2.0f)},
                                     {"full left", 0.0f, std::sqrt(2.0f), 0.0f},
                                     {"centre", 0.5f, 1.0f, 1.0f}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Two lanes get the same note and the same input and differ only in pan, so their outputs
        // can be compared frame by frame without knowing what the voice sounds like.
        Lane centre;
        Lane panned;
        centre.send(note_on(57));
        // Sent before the note, so the voice is panned from its first frame.
        panned.send(event(Kind::ControlChange, 0, 10, t.cc10));
        panned.send(note_on(57));
        double energy = 0.0;
        for (int i = 0; i < 200; ++i) {
            const auto x = test::signal(i);
            const Frame c = centre.frame(x[0], x[1]);
            const Frame p = panned.frame(x[0], x[1]);
            ASSERT_NEAR(p[0], t.left * c[0], 1e-6f) << i;
            ASSERT_NEAR(p[1], t.right * c[1], 1e-6f) << i;
            // Two silent lanes would pass each comparison above, so the centred output is summed
            // to prove that something was played.
            energy += std::fabs(c[0]) + std::fabs(c[1]);
        }
        EXPECT_GT(energy, 0.01); // the voice is heard
    }
}

// The pan moved while the voice sounds: each frame's channels take the
// gains of the pan the frame has, also where it comes back to a value it had
// before or lands on the same bound again.
TEST(MidiEngineMix, APanMovedDuringTheVoiceTakesItsGainsAtOnce) {
    const std::vector<float> cc10 = {0.5f, 1.0f, 0.25f, 0.25f, 0.0f, 0.5f, 0.75f, 1.0f, 0.5f};
    Lane centre;
    Lane panned;
    centre.send(note_on(57));
    panned.send(note_on(57));
    double energy = 0.0;
    int i = 0;
    for (const float v : cc10) {
        SCOPED_TRACE(v);
        panned.send(event(Kind::ControlChange, 0, 10, v));
        // The controller's 0 to 1 becomes a pan of -1 to 1. For 0.25 the pan is -0.5, which gives
        // the left side the root of 1.5, about 1.225, and the right the root of 0.5, about 0.707.
        const double pan = 2.0 * v - 1.0;
        const float left = static_cast<float>(std::sqrt(1.0 - pan));
        const float right = static_cast<float>(std::sqrt(1.0 + pan));
        // `i` runs on across the pan values, so the input continues without a restart and only the
        // pan changes. The first of the 40 frames is checked like the rest, which leaves no room
        // for a ramp.
        for (int k = 0; k < 40; ++k, ++i) {
            const auto x = test::signal(i);
            const Frame c = centre.frame(x[0], x[1]);
            const Frame p = panned.frame(x[0], x[1]);
            ASSERT_NEAR(p[0], left * c[0], 1e-6f) << i;
            ASSERT_NEAR(p[1], right * c[1], 1e-6f) << i;
            energy += std::fabs(c[0]) + std::fabs(c[1]);
        }
    }
    EXPECT_GT(energy, 0.01); // the voice is heard
}

TEST(MidiEngineMix, DryWetZeroGivesTheInputTimesTheOutputLevel) {
    Lane lane;
    lane.controls->wet.set_plain_value(0.0f);
    lane.controls->gain.set_plain_value(0.3f);
    // The engine was built with the earlier levels. The reset puts the mix straight on the new
    // ones; without it the levels would glide there from the old values and the first frames would
    // miss the exact product.
    lane.engine->reset(test::settings_of(*lane.controls));
    lane.read();
    // Sounding voices and the lower gain they bring must not touch the dry signal, so the notes
    // are part of the check.
    for (std::uint8_t n : {57, 60, 64}) lane.send(note_on(n));
    for (int i = 0; i < 500; ++i) {
        const auto x = test::signal(i);
        const Frame y = lane.frame(x[0], x[1]);
        ASSERT_FLOAT_EQ(y[0], 0.3f * x[0]) << i;
        ASSERT_FLOAT_EQ(y[1], 0.3f * x[1]) << i;
    }
    EXPECT_FLOAT_EQ(lane.engine->mix().output, 0.3f);
}

TEST(MidiEngineMix, WetAndOutputOffsetsAreSmoothedOver15ms) {
    struct Case {
        std::string name;
        float wet_offset, output_offset;
        float wet_target, output_target; // base wet 1, base output 0.2, ceiling 0.35
    };
    // The wet offset adds directly, 1 - 0.6 = 0.4, while the output offset is scaled by the 0.35
    // ceiling: 0.2 - 0.2 x 0.35 = 0.13. Both are clamped: 0.2 + 0.35 stops at 0.35, 0.2 - 0.35
    // stops at 0, and a wet of 1 - 2 stops at 0.
    const std::vector<Case> cases = {
        {"wet down", -0.6f, 0.0f, 0.4f, 0.2f},
        {"output up to the ceiling", 0.0f, 1.0f, 1.0f, 0.35f},
        {"output down", 0.0f, -0.2f, 1.0f, 0.13f},
        {"output to 0", -2.0f, -1.0f, 0.0f, 0.0f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Lane lane;
        ModulationInput m;
        m.wet = t.wet_offset;
        m.output = t.output_offset;
        // One time constant (720 frames) covers 1 - 1/e of the way.
        for (int i = 0; i < 720; ++i) lane.frame(0.0f, 0.0f, m);
        // About 0.632. For the first case the wet level should then stand at 1 - 0.6 x 0.632,
        // about 0.621.
        const float part = 1.0f - std::exp(-1.0f);
        EXPECT_NEAR(lane.engine->mix().wet, 1.0f + (t.wet_target - 1.0f) * part, 1e-3f);
        EXPECT_NEAR(lane.engine->mix().output, 0.2f + (t.output_target - 0.2f) * part, 1e-3f);
        // Only the output offset raises this flag; the case with a wet offset alone must leave it
        // down.
        EXPECT_EQ(lane.engine->output_modulated(), t.output_offset != 0.0f);
        // Almost 28 further time constants, so what remains of the distance is far below the
        // tolerance.
        for (int i = 0; i < 20000; ++i) lane.frame(0.0f, 0.0f, m);
        EXPECT_NEAR(lane.engine->mix().wet, t.wet_target, 1e-4f);
        EXPECT_NEAR(lane.engine->mix().output, t.output_target, 1e-4f);
    }
}

TEST(MidiEngineMix, BypassFadesToTheInputIn20ms) {
    Lane lane;
    lane.send(note_on(57));
    lane.run(100);
    lane.controls->bypass.set_plain_value(true);
    lane.read();
    // 20 ms at 48,000 Hz is 960 frames. One frame short of that the fade must still be under way,
    // and the two frames after it allow for rounding in the last step.
    for (int i = 0; i < 959; ++i) lane.frame();
    EXPECT_LT(lane.engine->bypass_fade(), 1.0f);
    lane.run(2);
    EXPECT_EQ(lane.engine->bypass_fade(), 1.0f);
    // The voice is still held, yet the output must equal the input exactly: at full bypass neither
    // the voice nor the output level may leave a trace.
    const Frame y = lane.frame(0.25f, -0.5f);
    EXPECT_EQ(y[0], 0.25f);
    EXPECT_EQ(y[1], -0.5f);
}

TEST(MidiEngineMix, OutputStaysFiniteAndWithinBounds) {
    struct Case {
        std::string name;
        float left, right;
        float wet_offset;
    };
    const std::vector<Case> cases = {
        {"huge input, dry", 1e30f, -1e30f, -1.0f},
        {"huge input, wet", 1e30f, -1e30f, 0.0f},
        {"infinite input", INFINITY, -INFINITY, -0.5f},
        {"NaN input", NAN, NAN, 0.0f},
        {"NaN offset", 0.5f, 0.5f, NAN},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Lane lane;
        lane.controls->gain.set_plain_value(0.35f);
        lane.controls->bypass.set_plain_value(false);
        lane.read();
        // Sixteen notes sound together, and the gain and the output offset both ask for the
        // highest level, so the bound is tested with the mix at its loudest.
        for (std::uint8_t n = 40; n < 56; ++n) lane.send(note_on(n));
        ModulationInput m;
        m.wet = t.wet_offset;
        m.output = 1.0f;
        for (int i = 0; i < 300; ++i) {
            const Frame y = lane.frame(t.left, t.right, m);
            for (float v : y) {
                ASSERT_TRUE(std::isfinite(v)) << i;
                ASSERT_LE(std::fabs(v), 0.98f) << i;
            }
        }
    }
}

TEST(MidiEngineMix, ResetReturnsToSilenceAndTheControlsMix) {
    Lane lane;
    for (std::uint8_t n : {57, 60, 64, 67}) lane.send(note_on(n));
    lane.run(600);
    // Four voices need 481 frames to bring the gain to 0.5, so after 600 it is well below 1.
    // Without this check the reset could pass by having nothing to restore.
    ASSERT_LT(lane.engine->voice_gain(), 1.0f);
    lane.engine->reset(test::settings_of(*lane.controls));
    EXPECT_EQ(lane.engine->controller().active_notes(), 0u);
    EXPECT_EQ(lane.engine->voice_gain(), 1.0f);
    EXPECT_FLOAT_EQ(lane.engine->mix().wet, static_cast<float>(lane.settings.circuit.wet));
    // Silent input gives silent output in the very first frame, so no remainder of the four voices
    // or of their fade is carried past the reset.
    const Frame y = lane.frame(0.0f, 0.0f);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
}

// -------------------------------------------------------------- envelopes

VoiceEnvelopeBlock envelope_block(float a1) {
    // Only the first envelope and its amount are filled in; the others stay as the type's defaults
    // leave them, so a test sees the effect of one route.
    VoiceEnvelopeBlock b;
    b.settings[0] = {0.002f, 0.004f, 0.5f, 0.003f};
    b.amounts[0] = a1;
    return b;
}

TEST(MidiEngineEnvelopes, OneRouteScalesEachVoiceToTheCeiling) {
    struct Case {
        std::string name;
        float a1;
    };
    for (const Case& t : std::vector<Case>{{"a1 = 1", 1.0f}, {"a1 = -1", -1.0f}}) {
        SCOPED_TRACE(t.name);
        Lane lane;
        const VoiceEnvelopeBlock block = envelope_block(t.a1);
        const float k = 0.35f;
        const float base = static_cast<float>(lane.settings.circuit.output);
        Envelope reference;
        // A second controller, stepped once per frame and given the same events, supplies the gate
        // level the engine should be using. Missing or doubling a step would shift it against the
        // engine.
        quorl::midi::Controller gate(test::kRate);
        lane.send(note_on(57));
        gate.handle(quorl::midi::MidiEvent::note_on(0, 57, 1.0f), {});
        bool ended = false;
        for (int i = 0; i < 2000 && !ended; ++i) {
            // The release reaches both controllers before frame 500 is rendered, and the reference
            // envelope is told of it from that same frame on.
            if (i == 500) {
                lane.send(note_off(57));
                gate.handle(quorl::midi::MidiEvent::note_off(0, 57), {});
            }
            lane.frame(0.0f, 0.0f, {}, &block);
            const auto g = gate.step_gate(0, {});
            const float e = reference.frame(block.settings[0], i == 0, i >= 500, 48000.0f);
            // With a positive amount the envelope alone sets the level, so the base drops out: e =
            // 0.5 gives 0.35 x 0.5 = 0.175. With a negative one it is taken from the gated base
            // and clamped, so a base of 0.2 at full gate gives 0.2 - 0.175 = 0.025, and 0 once e
            // exceeds about 0.57.
            const float expected =
                t.a1 > 0.0f ? k * e : std::clamp(g.level * base - k * e, 0.0f, k);
            ASSERT_NEAR(lane.engine->envelopes(0).level, expected, 1e-6f) << i;
            // Read after the frame, so the voice's last frame is still compared. The loop ends
            // when the engine frees the voice, which must happen before the 2,000 frames are used
            // up.
            ended = !lane.engine->controller().voice(0).active;
        }
        EXPECT_TRUE(ended);
        EXPECT_TRUE(lane.engine->envelopes_active());
    }
}

TEST(MidiEngineEnvelopes, RemovingTheLastRouteResetsTheVoiceEnvelopesOnce) {
    Lane lane;
    const VoiceEnvelopeBlock block = envelope_block(1.0f);
    lane.send(note_on(57));
    // The voice starts without a route, so the block that follows must trigger the envelope on a
    // voice already sounding.
    lane.run(1);
    for (int i = 0; i < 50; ++i) lane.frame(0.0f, 0.0f, {}, &block);
    ASSERT_GT(lane.engine->envelopes(0).level, 0.0f);
    ASSERT_TRUE(lane.engine->envelopes(0).triggered);
    // The first frame without a block is the one that clears the envelopes; removing the route has
    // no call of its own.
    lane.frame();
    EXPECT_FALSE(lane.engine->envelopes_active());
    EXPECT_EQ(lane.engine->envelopes(0).level, 0.0f);
    EXPECT_FALSE(lane.engine->envelopes(0).triggered);
    EXPECT_EQ(lane.engine->envelopes(0).envelopes[0].stage, EnvelopeStage::Idle);
    // The voice keeps sounding on its gate ramp.
    EXPECT_TRUE(lane.engine->controller().voice(0).active);
}

TEST(MidiEngineEnvelopes, VoicesRenderUnshapedWithTheOtherOutputOffset) {
    Lane lane;
    VoiceEnvelopeBlock block = envelope_block(0.5f);
    block.other_output = 0.2f;
    ModulationInput m;
    m.wet = 0.3f;
    m.output = 0.7f;
    lane.send(note_on(57));
    lane.frame(0.0f, 0.0f, m, &block);
    // While a block is given, the voice takes its output offset from the block's other_output,
    // 0.2, and not from the 0.7 of the frame's modulation, and its wet offset is 0. Without a
    // block the frame's own output offset comes through again.
    const ModulationInput voice = lane.engine->voice_modulation(0);
    EXPECT_EQ(voice.wet, 0.0f);
    EXPECT_EQ(voice.output, 0.2f);
    EXPECT_EQ(voice.unshaped, 1);
    EXPECT_TRUE(lane.engine->output_modulated());
    lane.frame(0.0f, 0.0f, m);
    EXPECT_EQ(lane.engine->voice_modulation(0).output, 0.7f);
    EXPECT_EQ(lane.engine->voice_modulation(0).unshaped, 0);
}

TEST(MidiEngineEnvelopes, OnAndOffBeforeTheNextFrameMakeNoVoice) {
    for (const bool with_block : {false, true}) {
        SCOPED_TRACE(with_block);
        Lane lane;
        const VoiceEnvelopeBlock block = envelope_block(1.0f);
        lane.send(note_on(57));
        lane.send(note_off(57));
        lane.frame(0.0f, 0.0f, {}, with_block ? &block : nullptr);
        EXPECT_EQ(lane.engine->controller().active_notes(), 0u);
        // Checking the count alone would miss a voice that was rendered and then dropped. No
        // samples processed shows that the circuit never ran, with or without envelopes.
        EXPECT_EQ(
            lane.engine->voice_engine(0).engine().circuit_a().peek_snapshot().samples_processed,
            0u);
    }
}

// ------------------------------------------------------ settings per span

// A lane handed the settings of a span (with its span number) works out
// what it derives from them once per span; the frames keep the bits of a
// lane handed the same settings without a span number, which works them
// out every frame. Spans of 1 to 90 frames, the mix levels, the SU(3)
// blend, the bend ranges and the knob rates moved between spans, the lock
// switched within a span, notes struck and released, modulation moving
// every frame, with and without envelope blocks.
TEST(MidiEngineSpans, SettingsWorkedOutOncePerSpanKeepTheBits) {
    Lane every, spanned;
    const VoiceEnvelopeBlock block = envelope_block(0.7f);
    Noise noise{0x9e3779b9u};
    const auto next = [&] { return noise.next(); };
    const auto uniform = [&](float lo, float hi) { return noise.uniform(lo, hi); };
    std::uint64_t span = 0;
    int frame = 0;
    for (int s = 0; s < 160; ++s) {
        // Each span starts from the same base settings, so the changes of one span do not build up
        // in the next.
        EngineSettings settings = every.settings;
        settings.circuit.wet = uniform(0.0f, 1.0f);
        settings.circuit.output = uniform(0.0f, 0.35f);
        settings.su3.wet = uniform(0.0f, 1.0f);
        settings.su3.level = uniform(0.0f, 0.3f);
        settings.su3_mode = s % 3 != 0;
        settings.su3_blend = s % 4 == 1 ? 1.0f : (s % 4 == 2 ? 0.0f : uniform(0.0f, 1.0f));
        // In every ninth span the engine blend is NaN while su3_blend stays a number, so both
        // lanes must also agree on how such a value is handled.
        settings.engine_blend = s % 9 == 4 ? NAN : settings.su3_blend;
        settings.bend_range = uniform(0.0f, 24.0f);
        settings.mpe_bend_range = uniform(0.0f, 48.0f);
        settings.rate = uniform(50.0f, 900.0f);
        settings.su3_rate = uniform(5.0f, 500.0f);
        // The voice limit and glissando the frames take (a span's note
        // events may come with settings read apart, of their own).
        settings.voice_limit = s % 6 == 5 ? 1 + static_cast<std::int32_t>(next() % 4) : 16;
        settings.glissando_ms = s % 4 == 0 ? 0.0f : uniform(0.0f, 80.0f);
        EngineSettings tagged = settings;
        // A new number for each span, since a repeated one would let the lane keep values worked
        // out from other settings. Nothing but this number differs between the two lanes.
        tagged.span = ++span;
        EngineSettings apart = settings;
        apart.voice_limit = 2;
        apart.glissando_ms = 40.0f;
        const int length = 1 + static_cast<int>(next() % 90);
        const bool with_block = s % 5 >= 3;
        for (int i = 0; i < length; ++i, ++frame) {
            // `frame` counts on across the spans, so events fall at changing places within them.
            // Multiples of 97 and 61 strike a note, frame 0 among them, and the remaining
            // multiples of 131 release one.
            if (frame % 97 == 0 || frame % 131 == 0 || frame % 61 == 0) {
                const auto e = frame % 97 == 0 || frame % 61 == 0
                                   ? note_on(static_cast<std::uint8_t>(40 + next() % 40))
                                   : note_off(static_cast<std::uint8_t>(40 + next() % 40));
                if (const auto m = note_event(e)) {
                    // Multiples of 61 alone use the settings with voice limit 2 and 40 ms
                    // glissando. These carry no new span number, so values taken for a note event
                    // must not replace those the frames of the span rely on.
                    const bool own = frame % 61 == 0 && frame % 97 != 0;
                    every.engine->handle(*m, own ? apart : settings);
                    spanned.engine->handle(*m, own ? apart : tagged);
                }
            }
            if (i == length / 2 && s % 7 == 3) {
                // The new state is read from one lane and given to both, and it lasts until the
                // next switch. Halfway through a span it catches values that depend on the lock
                // but were worked out before it changed.
                const bool lock = !every.engine->lock();
                every.engine->set_lock(lock);
                spanned.engine->set_lock(lock);
            }
            ModulationInput m;
            m.bend_range = uniform(-0.1f, 0.1f);
            // The output offset is zero for 25 frames and moving for the next 25, so both lanes go
            // in and out of output modulation.
            m.output = frame % 50 < 25 ? 0.0f : uniform(-0.2f, 0.2f);
            m.wet = uniform(-0.3f, 0.3f);
            m.rate = uniform(-0.05f, 0.05f);
            const float x = uniform(-0.5f, 0.5f);
            const Frame a =
                every.engine->frame_prepared(settings, m, with_block ? &block : nullptr, x, -x);
            const Frame b =
                spanned.engine->frame_prepared(tagged, m, with_block ? &block : nullptr, x, -x);
            // The bit patterns are compared, which is stricter than comparing floats: 0.0 and -0.0
            // count as different.
            for (std::size_t c = 0; c < 2; ++c)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a[c]), std::bit_cast<std::uint32_t>(b[c]))
                    << "span " << s << " frame " << frame << " channel " << c;
            ASSERT_EQ(every.engine->controller().active_notes(),
                      spanned.engine->controller().active_notes())
                << "span " << s << " frame " << frame;
        }
    }
    EXPECT_GT(frame, 5000);
}

// A lane asks its voice engines to prepare only until they are prepared for
// a serial and an encoding: the same bits as a lane whose settings carry a
// new serial every frame, so that every engine is prepared afresh each
// frame. The encoding and the colour settings switched between spans,
// voices started (in slots still sounding, from settings of other spans),
// stolen and released, gliding, the SU(3) processor heard, Lock mode and
// envelope blocks in some spans, modulation moving every frame.
TEST(MidiEngineSpans, EnginesPreparedOncePerSerialKeepTheBits) {
    Lane every, kept;
    const VoiceEnvelopeBlock block = envelope_block(0.6f);
    Noise noise{0x2545f491u};
    const auto next = [&] { return noise.next(); };
    const auto uniform = [&](float lo, float hi) { return noise.uniform(lo, hi); };
    std::uint64_t serial = 1000;
    // Begins at 1,048,576, far above the serials 1001 to 1060 of the spans, so a frame's fresh
    // serial can never match one that an engine has already been prepared for.
    std::uint64_t fresh = 1u << 20;
    EngineSettings other = kept.settings;
    int frame = 0;
    int switches = 0;
    for (int s = 0; s < 60; ++s) {
        EngineSettings settings = kept.settings;
        settings.serial = ++serial;
        settings.icosik = next() % 3 == 0;
        settings.color_order = static_cast<std::uint8_t>(next() % 6);
        settings.dyn_mode = static_cast<std::uint8_t>(next() % 3);
        settings.palette21_amount = next() % 2 == 0 ? 0.0f : uniform(0.0f, 1.0f);
        settings.octave_down = next() % 4 == 0;
        // Limits of 3 to 8 against notes drawn from 24 pitches, so voices are stolen as well as
        // released.
        settings.voice_limit = 3 + static_cast<std::int32_t>(next() % 6);
        settings.circuit.wet = uniform(0.2f, 1.0f);
        settings.glissando_ms = s % 3 == 1 ? uniform(5.0f, 60.0f) : 0.0f;
        settings.su3_blend = s % 2 == 0 ? 0.0f : uniform(0.3f, 1.0f);
        if (s % 4 == 3) {
            const bool lock = !kept.engine->lock();
            every.engine->set_lock(lock);
            kept.engine->set_lock(lock);
        }
        const VoiceEnvelopeBlock* shaped = s % 5 >= 3 ? &block : nullptr;
        const int length = 1 + static_cast<int>(next() % 120);
        for (int i = 0; i < length; ++i, ++frame) {
            // The encoding switched within a serial, too.
            if (i == length / 2 && s % 5 == 2) settings.icosik = !settings.icosik;
            if (next() % 23 == 0) {
                const auto note = static_cast<std::uint8_t>(48 + next() % 24);
                const auto e = next() % 3 == 0 ? note_off(note) : note_on(note);
                // Some voices start from settings other than the frames'.
                const EngineSettings& start = next() % 2 == 0 ? settings : other;
                if (const auto m = note_event(e)) {
                    every.engine->handle(*m, start);
                    kept.engine->handle(*m, start);
                }
            }
            ModulationInput m;
            m.rate = uniform(-0.05f, 0.05f);
            m.feedback = uniform(-0.2f, 0.2f);
            m.cnot = uniform(-0.2f, 0.2f);
            const float x = uniform(-0.5f, 0.5f);
            // A copy that differs from the span's settings in its serial alone, so any difference
            // in the output comes from keeping the preparation.
            EngineSettings each = settings;
            each.serial = ++fresh;
            const Frame a = every.engine->frame_prepared(each, m, shaped, x, -x);
            const Frame b = kept.engine->frame_prepared(settings, m, shaped, x, -x);
            for (std::size_t c = 0; c < 2; ++c)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a[c]), std::bit_cast<std::uint32_t>(b[c]))
                    << "span " << s << " frame " << frame << " channel " << c;
            // Adds one for each slot in each frame that is crossfading, so the sum counts rendered
            // crossfade frames and not the number of switches.
            for (std::size_t v = 0; v < kVoiceSlots; ++v)
                switches += kept.engine->voice_engine(v).switching() ? 1 : 0;
        }
        other = settings;
    }
    EXPECT_GT(frame, 2000);
    EXPECT_GT(switches, 100); // encoding crossfades were rendered on their own
}

// Two voices start together between two held ones, one of them rendering
// alone (its encoding crossfading), and end together before that voice's
// crossfade does: the held voices sound in the slots they had before the
// two came, and the lane that keeps its engines' preparation and places
// gives, frame by frame, the bits of one prepared again every frame.
TEST(MidiEngineSpans, VoicesPassingWhileOneRendersAloneKeepTheBits) {
    struct Case {
        float rate;
        bool alone_first; // the lower of the two new slots renders alone
        int hold;         // frames the two new notes are held
        bool shaped;      // with the voice envelopes (else the controller's)
    };
    // The hold times run from a single frame to 300, which at 48,000 Hz is 6.25 ms, so the two new
    // notes end at different points of the crossfade.
    const Case cases[] = {{48000.0f, true, 40, true},   {48000.0f, false, 40, true},
                          {44100.0f, true, 200, true},  {96000.0f, false, 120, true},
                          {48000.0f, true, 300, false}, {22050.0f, false, 1, true}};
    const VoiceEnvelopeBlock envelope = envelope_block(0.6f);
    for (const Case& c : cases) {
        Lane every(c.rate), kept(c.rate);
        const VoiceEnvelopeBlock* block = c.shaped ? &envelope : nullptr;
        EngineSettings other = kept.settings;
        // A note started with these settings gets the opposite encoding to the one the frames ask
        // for, which is what makes its voice crossfade and render alone.
        other.icosik = !kept.settings.icosik;
        const auto send = [&](const fw::TimedEvent& e, const EngineSettings& start) {
            if (const auto m = note_event(e)) {
                every.engine->handle(*m, start);
                kept.engine->handle(*m, start);
            }
        };
        std::uint64_t fresh = 1u << 20;
        int frame = 0;
        int alone = 0;
        // Frames until the lane sounds the slots `until` (or `frames` more).
        const auto run = [&](int frames, std::uint32_t until) {
            // A failed ASSERT inside a lambda leaves only the lambda. This check keeps later calls
            // from rendering on after the lanes have parted.
            if (::testing::Test::HasFatalFailure()) return;
            for (int i = 0; i < frames; ++i, ++frame) {
                const float x = 0.3f * std::sin(0.01f * static_cast<float>(frame));
                EngineSettings each = kept.settings;
                each.serial = ++fresh;
                const Frame a = every.engine->frame_prepared(each, {}, block, x, -x);
                const Frame b = kept.engine->frame_prepared(kept.settings, {}, block, x, -x);
                for (std::size_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a[ch]),
                              std::bit_cast<std::uint32_t>(b[ch]))
                        << "rate " << c.rate << " frame " << frame << " channel " << ch;
                for (std::size_t v = 0; v < kVoiceSlots; ++v)
                    alone += kept.engine->voice_engine(v).switching() ? 1 : 0;
                // The mask has one bit per slot, so 0b1001 means slots 0 and 3. Passing 0 runs the
                // full number of frames, because the held notes keep the mask from becoming 0.
                if (kept.engine->controller().shaped_slots() == until) return;
            }
        };
        for (const std::uint8_t note : {60, 62, 64, 65}) send(note_on(note), kept.settings);
        run(200, 0);
        // Notes 60, 62, 64 and 65 fill slots 0 to 3, so releasing the middle two leaves a gap
        // between the held voices for the new notes to enter.
        send(note_off(62), kept.settings);
        send(note_off(64), kept.settings);
        run(100000, 0b1001u); // slots 1 and 2 free again
        // The run also stops when its 100,000 frames are used up, so the mask is checked again to
        // be sure that the slots really came free.
        ASSERT_EQ(kept.engine->controller().shaped_slots(), 0b1001u);
        // Taken just before the new notes, so crossfades from the earlier part of the case cannot
        // stand in for the one this test needs.
        const int before = alone;
        send(note_on(67), c.alone_first ? other : kept.settings); // slot 1
        send(note_on(69), c.alone_first ? kept.settings : other); // slot 2
        run(c.hold, 0);
        send(note_off(67), kept.settings);
        send(note_off(69), kept.settings);
        run(100000, 0b1001u);
        ASSERT_EQ(kept.engine->controller().shaped_slots(), 0b1001u);
        EXPECT_GT(alone, before) << "rate " << c.rate; // one of them rendered alone
        // The held voices play on alone for 500 frames, so a place or a preparation left wrong by
        // the two passing voices has time to show in the output.
        run(500, 0);
    }
}

} // namespace
} // namespace ferrant
