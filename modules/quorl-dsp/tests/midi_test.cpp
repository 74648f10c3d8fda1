// The voice controller: pitch and refusal, slot choice and stealing, RPN
// data entry, MPE zones, gate ramps, glissando and the checks on outside
// input.

#include "modules/quorl-dsp/midi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quorl::midi {
namespace {

// Drives a Controller with made-up MIDI events and compares the slots, channel states and voice
// frames it gives back with values worked out by hand. The path is mostly the same: handle() takes
// an event together with the settings, then stepping a slot moves its gate ramp and glide by one
// frame and yields rate, gain, pressure, timbre and pan. Since stepping changes state, the number
// of frames between events matters: levels, releases and glide sources depend on it. Most expected
// counts assume this rate of 48,000 frames a second.
constexpr double kRate = 48000.0;

// Only the rate limits are set, so the other fields keep their defaults. The cases that expect a
// full bend to be two semitones rest on the default bend_range.
MidiSettings range(double lo, double hi) {
    MidiSettings s;
    s.min_rate = lo;
    s.max_rate = hi;
    return s;
}

// A wide range, so that bends are not clamped.
MidiSettings wide(bool mpe = false) {
    // Note 127 is about 12,544 Hz, so almost four octaves of upward bend still fit below 192,000
    // Hz, and note 0 at about 8.2 Hz has even more room below it.
    MidiSettings s = range(0.001, 192000.0);
    s.mpe = mpe;
    return s;
}

// Equal temperament with note 69 at 440 Hz. The note is a double so that bends can be added to it:
// 57 gives 220 Hz, 81 gives 880 Hz and 57.5 a pitch halfway between two keys.
double note_hz(double note) {
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// A controller value that becomes the byte b.
float byte_value(int b) {
    // Data entry must get the exact byte back: 12 is sent as about 0.0945 and has to be read as 12
    // again for a bend range of 12 semitones.
    return static_cast<float>(b) / 127.0f;
}

// The default settings have MPE off. A test in which the event itself depends on MPE, such as all
// notes off on a manager, must pass its own settings.
void cc(Controller& c, std::uint8_t channel, std::uint8_t controller, int b,
        const MidiSettings& s = wide()) {
    c.handle(MidiEvent::control_change(channel, controller, byte_value(b)), s);
}

// One frame for every slot.
void advance(Controller& c, const MidiSettings& s, int frames = 1) {
    // The frames themselves are dropped; what counts is the change of state. Each slot is stepped
    // once per frame, so levels and glides move on, and a released voice frees its slot when its
    // ramp reaches 0.
    for (int f = 0; f < frames; ++f)
        for (std::size_t slot = 0; slot < kVoiceCount; ++slot) c.next_voice_frame(slot, s);
}

// The slots of the first `count` entries of `order`, as bits.
std::uint32_t slots_of(const std::array<std::uint8_t, kVoiceCount>& order, std::size_t count) {
    // The order of the slots is dropped so that the result can be compared with shaped_slots().
    // Entries from `count` on are not read, because callers pass arrays of which only the first
    // part was filled. Slot numbers must stay below 32 for the shift.
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < count; ++k) bits |= 1u << order[k];
    return bits;
}

// ---------------------------------------------------------------- pitch

struct PitchCase {
    std::string name;
    MidiSettings settings;
    std::uint8_t note;
    // False if the note on must be refused: it then returns no slot and leaves no active voice.
    bool plays;
};

// The upper limits are tried from both sides. Note 107 is about 3,951 Hz and passes below 4,000
// Hz, while 108 is about 4,186 Hz and does not. For SU(3), 95 is about 1,976 Hz against a limit of
// 2,000 Hz, and 96 about 2,093 Hz.
TEST(MidiPitch, NotesPlayAtTheirRateOrAreRefusedOutsideTheRange) {
    // 48 kHz MIDI mode: 2 Hz to min(6,000, 4,000); SU(3) at blend 1: to
    // 2,000 Hz; Lock: 0.001 to 100,000 Hz.
    const MidiSettings midi = range(2.0, 4000.0);
    const MidiSettings su3 = range(2.0, 2000.0);
    const MidiSettings lock = range(0.001, 100000.0);
    const std::vector<PitchCase> cases = {
        {"a4", midi, 69, true},
        {"midi 107", midi, 107, true},
        {"midi 108", midi, 108, false},
        {"midi 127", midi, 127, false},
        {"midi 12 above 2 Hz", midi, 12, true},
        {"su3 95", su3, 95, true},
        {"su3 96", su3, 96, false},
        {"lock 0", lock, 0, true},
        {"lock 127", lock, 127, true},
    };
    for (const PitchCase& t : cases) {
        SCOPED_TRACE(t.name);
        Controller c(kRate);
        const auto slot = c.handle(MidiEvent::note_on(0, t.note, 1.0f), t.settings);
        ASSERT_EQ(slot.has_value(), t.plays);
        EXPECT_EQ(c.active_notes(), t.plays ? 1u : 0u);
        if (!t.plays) continue;
        const auto frame = c.next_voice_frame(*slot, t.settings);
        ASSERT_TRUE(frame);
        // The tolerance is relative, since the rates run from about 8 Hz for note 0 to about
        // 12,544 Hz for note 127.
        EXPECT_NEAR(frame->rate, note_hz(t.note), 1e-9 * note_hz(t.note));
        EXPECT_FALSE(frame->gliding);
    }
}

// The bend arrives before the note and the tuning after it, and both must be in the first frame:
// 69 + 2 - 1 gives the pitch of note 70.
TEST(MidiPitch, BendAndTuningApplyOnTopButDoNotDecideRefusal) {
    Controller c(kRate);
    const MidiSettings s = range(2.0, 4000.0);
    // A bend event's value runs from 0 to 1 with the centre at 0.5, whereas the channel state
    // keeps it with 0 as the centre.
    c.handle(MidiEvent::pitch_bend(0, 1.0f), s); // +2 semitones
    const auto slot = c.handle(MidiEvent::note_on(0, 69, 1.0f, 7), s);
    ASSERT_TRUE(slot);
    c.handle(MidiEvent::per_note(EventKind::NoteTuning, 0, 69, -1.0f, 7), s);
    EXPECT_NEAR(c.next_voice_frame(*slot, s)->rate, note_hz(70), 1e-9);
    // Note 107 bent up two semitones lies above 4,000 Hz: it plays, held at
    // the top of the range.
    const auto top = c.handle(MidiEvent::note_on(0, 107, 1.0f), s);
    ASSERT_TRUE(top);
    EXPECT_DOUBLE_EQ(c.next_voice_frame(*top, s)->rate, 4000.0);
}

// A value that is not finite is replaced by the default, while a finite value outside its limits
// is moved to the nearest limit. Both kinds are mixed here on purpose.
TEST(MidiPitch, SettingsAreMadeUsable) {
    MidiSettings s;
    s.min_rate = NAN;
    s.max_rate = INFINITY;
    s.bend_range = NAN;
    // Finite but negative, so it becomes 0 and not the default of 48 that NAN would give.
    s.mpe_bend_range = -3.0;
    const MidiSettings e = s.effective();
    EXPECT_EQ(e.min_rate, 2.0);
    EXPECT_EQ(e.max_rate, 4000.0);
    EXPECT_EQ(e.bend_range, 2.0);
    EXPECT_EQ(e.mpe_bend_range, 0.0);
    // When the limits cross, the lower one wins and the upper is raised to it. The range shrinks
    // to the single rate 500 Hz instead of staying inverted.
    const MidiSettings crossed = range(500.0, 100.0).effective();
    EXPECT_EQ(crossed.max_rate, 500.0);
    // 1e9 is finite, so it is held at the ceiling of 192,000 Hz rather than replaced by a default.
    const MidiSettings huge = range(1e9, 1e9).effective();
    EXPECT_EQ(huge.min_rate, 192000.0);
    EXPECT_EQ(huge.max_rate, 192000.0);
}

// The pair holds the lowest and highest playable notes, both included. The upper ends 107 and 95
// are the same boundaries at which note ons are refused.
TEST(MidiPitch, KeyboardRangeFollowsTheRateRange) {
    const Controller c(kRate);
    EXPECT_EQ(c.keyboard_range(range(2.0, 4000.0)),
              std::make_pair(std::uint8_t{0}, std::uint8_t{107}));
    // Note 15 is about 19.4 Hz and falls below the limit; note 16 at about 20.6 Hz is the first
    // one inside.
    EXPECT_EQ(c.keyboard_range(range(20.0, 4000.0)).first, 16);
    EXPECT_EQ(c.keyboard_range(range(2.0, 2000.0)).second, 95);
    EXPECT_EQ(c.keyboard_range(range(0.001, 100000.0)),
              std::make_pair(std::uint8_t{0}, std::uint8_t{127}));
    // No key reaches 20,000 Hz, so the range closes on the nearest one, 127. It stays a valid pair
    // rather than an empty or crossed one.
    EXPECT_EQ(c.keyboard_range(range(20000.0, 20000.0)),
              std::make_pair(std::uint8_t{127}, std::uint8_t{127}));
    // The opposite end: note 0 at about 8.2 Hz already lies above the whole range, so both ends
    // are 0.
    EXPECT_EQ(c.keyboard_range(range(0.001, 0.002)),
              std::make_pair(std::uint8_t{0}, std::uint8_t{0}));
}

// ------------------------------------------------------------ outside input

TEST(MidiInput, OutOfRangeAndNonFiniteInputChangesNothing) {
    Controller c(kRate);
    const MidiSettings s = wide();
    EXPECT_FALSE(c.handle(MidiEvent::note_on(16, 60, 1.0f), s));
    EXPECT_FALSE(c.handle(MidiEvent::note_on(255, 60, 1.0f), s));
    EXPECT_FALSE(c.handle(MidiEvent::note_on(0, 128, 1.0f), s));
    EXPECT_FALSE(c.handle(MidiEvent::note_on(0, 255, 1.0f), s));
    // A velocity of NAN drops the note on. A finite one above 1 is accepted and held at 1, as
    // NonFiniteValuesTakeTheirStatedFallbacks checks.
    EXPECT_FALSE(c.handle(MidiEvent::note_on(0, 60, NAN), s));
    EXPECT_EQ(c.active_notes(), 0u);
    c.handle(MidiEvent::pitch_bend(16, 1.0f), s);
    c.handle(MidiEvent::channel_pressure(200, 1.0f), s);
    c.handle(MidiEvent::control_change(16, 7, 0.0f), s);
    c.handle(MidiEvent::control_change(0, 128, 0.0f), s);
    c.handle(MidiEvent::control_change(0, 200, 0.0f), s);
    c.handle(MidiEvent::per_note(EventKind::NoteVolume, 255, 255, 0.0f), s);
    // No voice is active, so neither the channel and note of the line before nor this voice id can
    // match anything.
    c.handle(MidiEvent::per_note(EventKind::NoteVolume, 0, 60, 0.0f, 3), s);
    c.handle(MidiEvent{static_cast<EventKind>(200), 0, 60, 1.0f, std::nullopt}, s);
    // All channels are checked, because a number cut down to four bits would land on a real one:
    // 16 would become channel 0, and its volume of 0 would show there.
    for (std::size_t ch = 0; ch < kChannelCount; ++ch) {
        EXPECT_EQ(c.channel(ch).volume, 1.0f);
        EXPECT_EQ(c.channel(ch).pitch_bend, 0.0f);
        EXPECT_EQ(c.channel(ch).pressure, 0.0f);
    }
    EXPECT_EQ(c.active_notes(), 0u);
    // Queries beyond the slots answer without reading past them.
    EXPECT_FALSE(c.next_voice_frame(16, s));
    EXPECT_FALSE(c.rendered_rate(99, s).first);
    // For a rate query the note 200 is taken as 127, and a channel that does not exist adds no
    // bend.
    EXPECT_DOUBLE_EQ(c.voice_rate(200, 200, wide(), 0.0f), note_hz(127));
}

TEST(MidiInput, VoiceRateFollowsEverySettingsChange) {
    // Each call with new settings counts, also back and forth between two
    // and with bits that compare equal but differ (a negative zero range).
    Controller c(kRate);
    const double a4 = note_hz(69);
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(2.0, 4000.0), 0.0f), a4);
    // 440 Hz lies above this upper limit, so the answer is the limit itself. The next call goes
    // back to the first settings and must give 440 Hz again, which a result remembered for the
    // note alone would not.
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(2.0, 300.0), 0.0f), 300.0);
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(2.0, 4000.0), 0.0f), a4);
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(500.0, 4000.0), 0.0f), 500.0);
    // The NAN limit falls back to 4,000 Hz while the valid 500 Hz stays, so the note is lifted to
    // 500 Hz. One bad field does not discard the other.
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(500.0, NAN), 0.0f), 500.0);
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(NAN, 4000.0), 0.0f), a4);
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(-0.0, 100.0), 0.0f), 100.0);
    EXPECT_DOUBLE_EQ(c.voice_rate(0, 69, range(0.0, 100.0), 0.0f), 100.0);
    // A bend of the whole range, with the range changed between calls.
    c.handle(MidiEvent::pitch_bend(0, 1.0f), wide());
    // The channel stores the bend as a fraction of the range, not in semitones. The same full bend
    // therefore moves note 57 to 69 with a range of 12 and to 81 with a range of 24, without a new
    // bend event.
    MidiSettings s = wide();
    s.bend_range = 12.0;
    EXPECT_NEAR(c.voice_rate(0, 57, s, 0.0f), note_hz(69), 1e-6);
    s.bend_range = 24.0;
    EXPECT_NEAR(c.voice_rate(0, 57, s, 0.0f), note_hz(81), 1e-6);
}

// A voice's pressure, timbre and pan by their definition, from the
// controller's voice and channel states.
std::array<float, 3> expected_shape(const Controller& c, std::size_t slot, const MidiSettings& s) {
    // The sums and clamps are done in an order that matters, because the caller compares the
    // results bit for bit.
    const Voice& v = c.voice(slot);
    const ChannelState& ch = c.channel(v.channel);
    // A pressure or timbre set for the note replaces the channel's value. Pan is different: the
    // note's pan is added to the channel's.
    float pressure = v.pressure.value_or(ch.pressure);
    float timbre = v.brightness.value_or(ch.timbre);
    float pan = std::clamp(ch.pan + v.pan, -1.0f, 1.0f);
    // Only a member channel of an MPE zone has a manager. With MPE off, or on a manager channel
    // itself, the values above are final.
    if (const auto manager = c.manager_of(v.channel, s.mpe)) {
        const ChannelState& m = c.channel(*manager);
        pressure = std::max(pressure, m.pressure);
        // 0.5 is the neutral timbre, so only the distance from it is added: a manager at 0.75 and
        // a note at 0.1 give 0.35.
        timbre = std::clamp(m.timbre + timbre - 0.5f, 0.0f, 1.0f);
        // The second clamp works on a value already clamped. A channel and a note both at 1 make
        // 1, and a manager at -1 brings that to 0; a single clamp of the whole sum would leave 1.
        pan = std::clamp(pan + m.pan, -1.0f, 1.0f);
    }
    return {pressure, timbre, pan};
}

// How the controller under test steps its slots every frame: slot by slot,
// all together, or its gates first and then its voices shaped with other
// levels (as the per-voice envelopes do).
enum class Stepping { Slots, Together, GatesThenShapes };

// Both controllers must get the same events, or they drift apart for reasons that have nothing to
// do with stepping. `fresh` is stepped slot by slot whatever `stepping` says. The seed is fixed,
// so a frame that fails will fail again in the next run.
void check_frames_follow_every_event(Stepping stepping) {
    Controller c(kRate);
    Controller fresh(kRate);
    // Notes from 82 up, about 932 Hz, are refused under these settings. Ones started under the
    // wide settings keep sounding when the settings change, and are then held at 900 Hz.
    MidiSettings narrow = range(30.0, 900.0);
    narrow.mpe = true;
    narrow.bend_range = 7.0;
    const std::array<MidiSettings, 3> settings = {wide(false), wide(true), narrow};
    std::uint64_t state = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The low bits of such a
    // generator repeat after short periods, so the result is taken from the top 31 bits.
    const auto next = [&](std::uint32_t n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 33) % n;
    };
    // Notes 40 to 89: few enough that note offs and per-note events often meet a sounding voice,
    // and that retriggers occur.
    const auto note = [&] { return static_cast<std::uint8_t>(next(50) + 40); };
    const auto unit = [&] { return static_cast<float>(next(1001)) / 1000.0f; };
    const auto both = [&](const MidiEvent& e, const MidiSettings& s) {
        c.handle(e, s);
        fresh.handle(e, s);
    };
    const auto both_cc = [&](std::uint8_t ch, std::uint8_t controller, int b,
                             const MidiSettings& s) {
        cc(c, ch, controller, b, s);
        cc(fresh, ch, controller, b, s);
    };
    const std::array<EventKind, 4> expressions = {EventKind::NotePressure, EventKind::NotePan,
                                                  EventKind::NoteBrightness, EventKind::NoteVolume};
    const std::array<std::uint8_t, 4> controllers = {7, 10, 11, 74};
    // Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0 and reports even the
    // smallest difference in rounding.
    const auto bits = [](auto x) {
        return std::bit_cast<std::conditional_t<sizeof(x) == 8, std::uint64_t, std::uint32_t>>(x);
    };
    int checked = 0;
    for (int frame = 0; frame < 6000; ++frame) {
        // The settings change every 97 frames: frames 0 to 96 are wide without MPE, 97 to 193 wide
        // with MPE, 194 to 290 narrow, then round again. Voices, ramps and glides live across
        // these changes.
        const MidiSettings& s = settings[(frame / 97) % settings.size()];
        if (next(4) == 0) {
            const auto ch = static_cast<std::uint8_t>(next(16));
            switch (next(12)) {
            case 0:
                both(MidiEvent::note_on(ch, note(), 0.8f), s);
                break;
            case 1:
                both(MidiEvent::note_off(ch, note()), s);
                break;
            case 2:
                both(MidiEvent::pitch_bend(ch, unit()), s);
                break;
            case 3:
                // Tunings from -10 to +10 semitones.
                both(MidiEvent::per_note(EventKind::NoteTuning, ch, note(), 20.0f * unit() - 10.0f),
                     s);
                break;
            case 4: // pitch-bend sensitivity, or a zone on a manager
                // The parameter has to be chosen by 101 and 100 before 6 enters the data.
                // Parameter 0 is the bend range, with 0 to 15 semitones here; parameter 6 sets the
                // members of a zone.
                both_cc(ch, 101, 0, s);
                both_cc(ch, 100, next(2) == 0 ? 0 : 6, s);
                both_cc(ch, 6, static_cast<int>(next(16)), s);
                break;
            case 5:
                both_cc(ch, 121, 0, s);
                break;
            case 6:
                // Kept rare, about one frame in 2,400, since a reset clears all voices and leaves
                // little to compare for a while.
                if (next(50) == 0) {
                    c.reset();
                    fresh.reset();
                }
                break;
            case 7: {
                // Drawn once and then given to both: a second draw would give the twin another
                // limit. The values run from 0, which counts as 1, to 16.
                const unsigned limit = next(17);
                c.set_voice_limit(limit);
                fresh.set_voice_limit(limit);
                break;
            }
            case 8:
                both(MidiEvent::per_note(expressions[next(4)], ch, note(), unit()), s);
                break;
            case 9:
                both_cc(ch, controllers[next(4)], static_cast<int>(next(128)), s);
                break;
            case 10: {
                // A third of the draws turn glissando off, which also has to end glides already
                // under way.
                const float ms = next(3) == 0 ? 0.0f : 40.0f;
                c.set_glissando_ms(ms);
                fresh.set_glissando_ms(ms);
                break;
            }
            default:
                both(MidiEvent::channel_pressure(ch, unit()), s);
                both_cc(ch, 64, static_cast<int>(next(2)) * 127, s);
                break;
            }
        }
        cc(fresh, 0, 3, 0, s); // no effect but a fresh start of every frame
        // Taken before the step, because the step can end a voice or finish a glide. The rate
        // check below needs the note, tuning and glide state the frame was made from.
        std::array<Voice, kVoiceCount> before;
        std::array<bool, kVoiceCount> glided{};
        for (std::size_t slot = 0; slot < kVoiceCount; ++slot) {
            before[slot] = c.voice(slot);
            glided[slot] = c.glide(slot).phase != GlideState::Phase::None;
        }
        // The batch steps of `c` first, then the twin slot by slot.
        std::array<std::optional<VoiceFrame>, kVoiceCount> stepped;
        std::array<std::optional<VoiceFrame>, kVoiceCount> twin;
        std::array<VoiceFrame, kVoiceCount> frames;
        std::array<std::uint8_t, kVoiceCount> order;
        if (stepping == Stepping::Together) {
            const std::size_t n = c.next_voice_frames(s, frames, order);
            // The batch packs its results: frames[k] belongs to slot order[k], and only the first
            // n entries count. Spreading them by slot lets one comparison serve all three ways of
            // stepping.
            for (std::size_t k = 0; k < n; ++k) stepped[order[k]] = frames[k];
            ASSERT_EQ(c.shaped_slots(), slots_of(order, n)) << "frame " << frame;
            for (std::size_t slot = 0; slot < kVoiceCount; ++slot)
                twin[slot] = fresh.next_voice_frame(slot, s);
        } else if (stepping == Stepping::GatesThenShapes) {
            std::array<float, kVoiceCount> levels;
            std::uint32_t gates = 0;
            // Returns the active slots as bits and fills in the level of each slot and the bits of
            // the open gates. No frame is made until shape_voices().
            const std::uint32_t active = c.step_gates(s, levels, gates);
            std::array<float, kVoiceCount> shaped{};
            std::uint32_t ended = 0;
            for (std::size_t slot = 0; slot < kVoiceCount; ++slot) {
                const std::uint32_t bit = 1u << slot;
                ASSERT_EQ((active & bit) != 0, fresh.voice(slot).active) << "frame " << frame;
                // The twin is stepped for free slots too, and its gate and level are compared
                // before the loop skips them, so the batch must also fill in the entries of unused
                // slots.
                const GateStep g = fresh.step_gate(slot, s);
                ASSERT_EQ(g.gate, (gates & bit) != 0) << "frame " << frame << " slot " << slot;
                ASSERT_EQ(bits(g.level), bits(levels[slot])) << "frame " << frame;
                if ((active & bit) == 0) continue;
                // The gate is closed and the ramp has run out. In this way of stepping the caller
                // ends the voice, and has to do so on both controllers.
                if (!g.gate && g.level <= 0.0f) {
                    ended |= bit;
                    c.end_voice(slot);
                    fresh.end_voice(slot);
                    continue;
                }
                // A level that differs from the gate's own and from slot to slot, so that swapped
                // slots show up. With the ramp at 1, slot 3 gets 0.25 + 0.5 * 4 / 16 = 0.375 and
                // slot 15 gets 0.75.
                shaped[slot] = 0.25f + 0.5f * g.level * static_cast<float>(slot + 1) / 16.0f;
                twin[slot] = fresh.shape_voice(slot, shaped[slot], s);
            }
            // `active` was read before the loop ended some voices, so their bits have to be taken
            // out first.
            const std::size_t n = c.shape_voices(active & ~ended, shaped, s, frames, order);
            for (std::size_t k = 0; k < n; ++k) stepped[order[k]] = frames[k];
            ASSERT_EQ(c.shaped_slots(), slots_of(order, n)) << "frame " << frame;
        } else {
            for (std::size_t slot = 0; slot < kVoiceCount; ++slot) {
                stepped[slot] = c.next_voice_frame(slot, s);
                twin[slot] = fresh.next_voice_frame(slot, s);
            }
        }
        for (std::size_t slot = 0; slot < kVoiceCount; ++slot) {
            const Voice& v = before[slot];
            const bool gliding = glided[slot];
            const std::optional<VoiceFrame>& f = stepped[slot];
            const std::optional<VoiceFrame>& g = twin[slot];
            // Whether there is a frame at all is compared first; a slot that is silent on both
            // sides has nothing more to check.
            ASSERT_EQ(f.has_value(), g.has_value()) << "frame " << frame << " slot " << slot;
            if (!f) continue;
            ASSERT_EQ(bits(f->rate), bits(g->rate)) << "frame " << frame << " slot " << slot;
            ASSERT_EQ(bits(f->gain), bits(g->gain)) << "frame " << frame << " slot " << slot;
            ASSERT_EQ(bits(f->pressure), bits(g->pressure)) << "frame " << frame;
            ASSERT_EQ(bits(f->timbre), bits(g->timbre)) << "frame " << frame;
            ASSERT_EQ(bits(f->pan), bits(g->pan)) << "frame " << frame;
            ASSERT_EQ(f->gliding, g->gliding) << "frame " << frame;
            const std::array<float, 3> shape = expected_shape(c, slot, s);
            ASSERT_EQ(bits(f->pressure), bits(shape[0])) << "frame " << frame;
            ASSERT_EQ(bits(f->timbre), bits(shape[1])) << "frame " << frame;
            ASSERT_EQ(bits(f->pan), bits(shape[2])) << "frame " << frame;
            // voice_rate() knows nothing of a glide's current step, so it can serve as a reference
            // only for voices at their own pitch. Gliding voices are covered by the twin alone.
            if (!gliding) {
                ASSERT_EQ(bits(f->rate), bits(c.voice_rate(v.channel, v.note, s, v.tuning)))
                    << "frame " << frame << " slot " << slot;
            }
            ++checked;
        }
        // The ramps carry over to the next frame: every slot's must be the
        // twin's, 0 once the slot is free (a steal or a retrigger starts it
        // at 0 again).
        for (std::size_t slot = 0; slot < kVoiceCount; ++slot) {
            ASSERT_EQ(bits(c.level(slot)), bits(fresh.level(slot)))
                << "frame " << frame << " slot " << slot;
            // The bits are compared with 0, so the level of a free slot must be exactly +0.0.
            if (!c.voice(slot).active) {
                ASSERT_EQ(bits(c.level(slot)), 0u) << "frame " << frame;
            }
        }
    }
    // 6,000 frames of 16 slots could give 96,000 comparisons. The lower bound makes sure that
    // enough voices sounded for the run to mean something.
    EXPECT_GT(checked, 10000);
}

TEST(MidiInput, FramesFollowEveryEventAndSettingsChange) {
    // A held voice's rate is remembered between frames; whatever moves a
    // voice (bends and expressions on members and managers, bend ranges,
    // zones, tuning, steals, glides, other settings, a reset) must reach the
    // next frame. The references: the rate worked out from scratch, the
    // pressure, timbre and pan by their definition, and a twin handed an
    // event without effect before every frame; all agree bit for bit.
    check_frames_follow_every_event(Stepping::Slots);
}

TEST(MidiInput, AllSlotsSteppedTogetherGiveTheFramesOfEachSlotAlone) {
    // The lane's batch steps remember what every voice takes from its
    // channels between events: each frame, gate and ramp must be the one
    // the twin works out slot by slot from scratch.
    for (const Stepping stepping : {Stepping::Together, Stepping::GatesThenShapes}) {
        SCOPED_TRACE(stepping == Stepping::Together ? "together" : "gates then shapes");
        check_frames_follow_every_event(stepping);
    }
}

TEST(MidiInput, NonFiniteValuesTakeTheirStatedFallbacks) {
    Controller c(kRate);
    const MidiSettings s = wide();
    // A velocity of 3 is finite, so the note is accepted with the velocity held at 1.
    const auto slot = c.handle(MidiEvent::note_on(2, 60, 3.0f), s);
    ASSERT_TRUE(slot);
    EXPECT_EQ(c.voice(*slot).velocity, 1.0f);
    struct Case {
        EventKind kind;
        // A pointer to the member, so that one loop can read a different field for each kind of
        // event.
        float Voice::*field;
        float expected;
    };
    const std::vector<Case> cases = {
        {EventKind::NoteTuning, &Voice::tuning, 0.0f},
        {EventKind::NoteVolume, &Voice::volume, 1.0f},
        {EventKind::NotePan, &Voice::pan, 0.0f},
        {EventKind::NoteExpression, &Voice::expression, 1.0f},
    };
    for (const Case& t : cases) {
        // An ordinary value goes first. Without it, a NAN that was simply ignored would leave the
        // starting value and look like the fallback.
        c.handle(MidiEvent::per_note(t.kind, 2, 60, 0.3f), s);
        c.handle(MidiEvent::per_note(t.kind, 2, 60, NAN), s);
        EXPECT_EQ(c.voice(*slot).*(t.field), t.expected);
    }
    c.handle(MidiEvent::per_note(EventKind::NoteBrightness, 2, 60, NAN), s);
    // The optional has to hold 0.5, not be empty: the note now has a neutral brightness of its
    // own, which replaces the channel's timbre. The pressure of 0 below is set in the same way.
    EXPECT_EQ(c.voice(*slot).brightness, 0.5f);
    c.handle(MidiEvent::per_note(EventKind::NotePressure, 2, 60, NAN), s);
    EXPECT_EQ(c.voice(*slot).pressure, 0.0f);
    // Finite values are limited rather than replaced: a volume of 9 becomes 4 and a tuning of -500
    // becomes -128 semitones.
    c.handle(MidiEvent::per_note(EventKind::NoteVolume, 2, 60, 9.0f), s);
    EXPECT_EQ(c.voice(*slot).volume, 4.0f);
    c.handle(MidiEvent::per_note(EventKind::NoteTuning, 2, 60, -500.0f), s);
    EXPECT_EQ(c.voice(*slot).tuning, -128.0f);
    c.handle(MidiEvent::pitch_bend(2, NAN), s);
    EXPECT_EQ(c.channel(2).pitch_bend, 0.0f);
    // For a controller NAN counts as 0, so the channel falls silent. A bend of NAN goes to its
    // centre instead.
    c.handle(MidiEvent::control_change(2, 7, NAN), s);
    EXPECT_EQ(c.channel(2).volume, 0.0f);
}

TEST(MidiInput, ArbitraryBytesKeepTheSlotsInOrder) {
    // Any kind, channel, note and value, as a host or a broken controller
    // could send them: the controller stays within its limits.
    Controller c(kRate);
    std::uint32_t x = 0x9e3779b9u;
    // A 32-bit xorshift generator. Its state must not be 0, or it would return 0 for ever; from
    // another seed it does not get there.
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const std::array<float, 8> values = {0.0f, 1.0f, 0.5f, -3.0f, 200.0f, NAN, INFINITY, 0.01f};
    for (int i = 0; i < 20000; ++i) {
        MidiEvent e;
        e.kind = static_cast<EventKind>(next() % 14);
        // Channels 16 to 19 do not exist, and about half of the notes below lie above 127, so
        // refused events are mixed with valid ones.
        e.channel = static_cast<std::uint8_t>(next() % 20);
        e.note = static_cast<std::uint8_t>(next());
        e.value = values[next() % values.size()];
        // Only four ids, in a third of the events, so that they often meet a voice that has the
        // same one.
        if (next() % 3 == 0) e.voice_id = static_cast<std::int32_t>(next() % 4);
        MidiSettings s = wide(next() % 2 == 0);
        if (i % 1000 == 0) c.set_voice_limit(next() % 20);
        if (i % 700 == 0) c.set_glissando_ms(static_cast<float>(next() % 3));
        if (i % 2500 == 2499) c.reset();
        const auto accepted = c.handle(e, s);
        // A refusal returns no slot and passes as 0; the check is for slots out of bounds.
        ASSERT_LT(accepted.value_or(0), kVoiceCount);
        ASSERT_LE(c.active_notes(), c.voice_limit());
        // The active count follows every start, steal, end and reset: it is
        // the number of slots whose voice is active.
        const auto counted = [&c] {
            std::size_t n = 0;
            for (std::size_t slot = 0; slot < kVoiceCount; ++slot) n += c.voice(slot).active;
            return n;
        };
        ASSERT_EQ(c.active_notes(), counted()) << "event " << i;
        // The count is compared again after each slot, since stepping a slot may end its voice.
        for (std::size_t slot = 0; slot < kVoiceCount; ++slot) {
            const auto f = c.next_voice_frame(slot, s);
            ASSERT_EQ(c.active_notes(), counted()) << "event " << i << " slot " << slot;
            if (!f) continue;
            ASSERT_TRUE(std::isfinite(f->rate) && f->rate >= 0.001 && f->rate <= 192000.0);
            // A comparison with NAN is false, so these range checks fail for NAN as well.
            ASSERT_TRUE(f->gain >= 0.0f && f->gain <= 16.0f) << f->gain;
            ASSERT_TRUE(f->pan >= -1.0f && f->pan <= 1.0f);
            ASSERT_TRUE(f->pressure >= 0.0f && f->pressure <= 1.0f);
            ASSERT_TRUE(f->timbre >= 0.0f && f->timbre <= 1.0f);
        }
    }
}

// ------------------------------------------------------------------ slots

TEST(MidiSlots, TheSameNoteTakesTheSameSlotWithItsRampFromZero) {
    Controller c(kRate);
    const MidiSettings s = wide();
    // This note occupies slot 0, so the note under test sits in slot 1. A retrigger that just took
    // the lowest slot would be noticed.
    c.handle(MidiEvent::note_on(0, 48, 1.0f), s);
    const auto first = c.handle(MidiEvent::note_on(0, 60, 1.0f), s);
    // Less than the 240 frames of a full attack: the ramp is at about 0.42, from where the
    // retrigger must take it back to 0.
    advance(c, s, 100);
    ASSERT_GT(c.level(*first), 0.0f);
    EXPECT_EQ(c.handle(MidiEvent::note_on(0, 60, 0.5f), s), first);
    EXPECT_EQ(c.level(*first), 0.0f);
    EXPECT_EQ(c.voice(*first).velocity, 0.5f);
    EXPECT_EQ(c.active_notes(), 2u);
    // Another channel, or a voice id, is another note.
    EXPECT_NE(c.handle(MidiEvent::note_on(1, 60, 1.0f), s), first);
    EXPECT_NE(c.handle(MidiEvent::note_on(0, 60, 1.0f, 5), s), first);
    EXPECT_EQ(c.active_notes(), 4u);
}

// The controller is new in each case and a note takes the lowest free slot, so the notes in `held`
// fill slots 0, 1, 2 in order. The expected slot can be read off from that.
struct StealCase {
    std::string name;
    unsigned limit;
    std::vector<std::uint8_t> held;     // notes on in this order
    std::vector<std::uint8_t> released; // then these notes off
    std::uint8_t next;                  // this note on
    std::size_t expected_slot;
};

// Age counts from the note on, not from the release. With limit 3, notes 60, 62 and 63 sit in
// slots 0, 1 and 2; 63 is released before 62, yet 62 is taken because it started earlier. Its slot
// 1 is taken even though the held 60 is older still.
TEST(MidiSlots, StealingTakesReleasedFirstThenOldest) {
    const std::vector<StealCase> cases = {
        {"limit 2, oldest", 2, {60, 62}, {}, 64, 0},
        {"limit 2, released first", 2, {60, 62}, {62}, 64, 1},
        {"limit 3, oldest released", 3, {60, 62, 63}, {63, 62}, 64, 1},
        {"limit 1", 1, {60}, {}, 64, 0},
        {"below the limit, lowest free", 4, {60, 62}, {}, 64, 2},
    };
    for (const StealCase& t : cases) {
        SCOPED_TRACE(t.name);
        Controller c(kRate);
        const MidiSettings s = wide();
        c.set_voice_limit(t.limit);
        for (std::uint8_t n : t.held) c.handle(MidiEvent::note_on(0, n, 1.0f), s);
        // Lifts the ramps above 0, without which the check that the new note starts at level 0
        // would prove nothing.
        advance(c, s, 10);
        for (std::uint8_t n : t.released) c.handle(MidiEvent::note_off(0, n), s);
        const auto slot = c.handle(MidiEvent::note_on(0, t.next, 1.0f), s);
        ASSERT_TRUE(slot);
        EXPECT_EQ(*slot, t.expected_slot);
        EXPECT_EQ(c.voice(*slot).note, t.next);
        EXPECT_TRUE(c.voice(*slot).held);
        EXPECT_EQ(c.level(*slot), 0.0f);
        EXPECT_LE(c.active_notes(), t.limit);
    }
}

TEST(MidiSlots, LoweringTheLimitClearsTheSlotsStealingWouldPick) {
    Controller c(kRate);
    const MidiSettings s = wide();
    c.set_voice_limit(4);
    for (std::uint8_t n : {60, 62, 64, 65}) c.handle(MidiEvent::note_on(0, n, 1.0f), s);
    c.handle(MidiEvent::note_off(0, 65), s);
    // Three of four voices have to go at once. They are picked one after the other by the same
    // rule as for stealing.
    c.set_voice_limit(1);
    EXPECT_EQ(c.active_notes(), 1u);
    // The released 65 goes first, then the oldest held: 64 stays.
    ASSERT_TRUE(c.voice(2).active);
    EXPECT_EQ(c.voice(2).note, 64);
    // Cleared slots are inactive in full.
    EXPECT_EQ(c.voice(0).started, 0u);
    EXPECT_EQ(c.voice(0).volume, 1.0f);
    // The limit is held between 1 and 16. Raising it again brings no voice back, so the count
    // stays at 1.
    c.set_voice_limit(0);
    EXPECT_EQ(c.voice_limit(), 1u);
    c.set_voice_limit(99);
    EXPECT_EQ(c.voice_limit(), 16u);
    EXPECT_EQ(c.active_notes(), 1u);
}

TEST(MidiSlots, ChokeEndsAtOnceAndVoiceIdsMatchOnlyTheirNotes) {
    Controller c(kRate);
    const MidiSettings s = wide();
    // This voice has no id. The next note on has the same channel and note but carries an id, and
    // so gets a slot of its own instead of retriggering this one.
    const auto b = c.handle(MidiEvent::note_on(0, 60, 1.0f), s);
    // A slot without voice id never matches an event with one.
    const auto a = c.handle(MidiEvent::note_on(0, 60, 1.0f, 11), s);
    ASSERT_NE(a, b);
    c.handle(MidiEvent::note_off(0, 60, 99), s); // no such id
    EXPECT_TRUE(c.voice(*a).held);
    EXPECT_TRUE(c.voice(*b).held);
    c.handle(MidiEvent::note_off(0, 60, 11), s);
    EXPECT_FALSE(c.voice(*a).held);
    EXPECT_TRUE(c.voice(*b).held);
    c.handle(MidiEvent::choke(0, 0, 11), s); // by id, whatever the note
    // A choke frees the slot at once, whereas the note off just before only cleared `held` and
    // left the release to run.
    EXPECT_FALSE(c.voice(*a).active);
    EXPECT_TRUE(c.voice(*b).active);
    c.handle(MidiEvent::note_off(0, 60), s); // by channel and note
    EXPECT_FALSE(c.voice(*b).held);
    // Zero velocity is a note off.
    const auto d = c.handle(MidiEvent::note_on(3, 70, 1.0f), s);
    // It returns no slot although it matches a voice, so a caller cannot take it for a new note.
    EXPECT_FALSE(c.handle(MidiEvent::note_on(3, 70, 0.0f), s));
    EXPECT_FALSE(c.voice(*d).held);
}

// The notes take slots 0, 1 and 2, and the last, 57, sounds at 220 Hz. When it is choked, the
// latest of the remaining voices takes its place. The rate can be asked for before a frame has
// been stepped.
TEST(MidiSlots, LatestVoiceAndRate) {
    Controller c(kRate);
    const MidiSettings s = wide();
    EXPECT_FALSE(c.latest_voice());
    EXPECT_FALSE(c.latest_rate(s));
    c.handle(MidiEvent::note_on(0, 69, 1.0f), s);
    c.handle(MidiEvent::note_on(0, 81, 1.0f), s);
    c.handle(MidiEvent::note_on(0, 57, 1.0f), s);
    EXPECT_EQ(c.latest_voice(), 2u);
    EXPECT_NEAR(*c.latest_rate(s), 220.0, 1e-9);
    c.handle(MidiEvent::choke(0, 57), s);
    EXPECT_EQ(c.latest_voice(), 1u);
}

// -------------------------------------------------------------------- RPN

struct RpnCase {
    std::string name;
    std::vector<std::pair<std::uint8_t, int>> controllers; // on channel 4
    // Empty if no range was entered; the channel then bends by the bend_range of the settings, 2
    // semitones.
    std::optional<double> expected;
};

// Controller 6 gives whole semitones and 38 hundredths: 12 and 50 make 12.5, and 120 is held at 99
// for 12.99. A new value from 6 clears the hundredths, so the order counts: 50 and then 3 give
// 3.0, not 3.5. Controller 121 keeps the range but drops the chosen parameter, so the 9 that
// follows is ignored.
TEST(MidiRpn, PitchBendSensitivity) {
    const std::vector<RpnCase> cases = {
        {"12 and 50", {{101, 0}, {100, 0}, {6, 12}, {38, 50}}, 12.5},
        {"lsb above 99", {{101, 0}, {100, 0}, {6, 12}, {38, 120}}, 12.99},
        {"msb only", {{101, 0}, {100, 0}, {6, 24}}, 24.0},
        {"lsb first, msb clears it", {{101, 0}, {100, 0}, {38, 50}, {100, 0}, {6, 3}}, 3.0},
        {"nrpn 98 deselects", {{101, 0}, {100, 0}, {98, 1}, {6, 12}}, std::nullopt},
        {"nrpn 99 deselects", {{101, 0}, {100, 0}, {99, 1}, {6, 12}}, std::nullopt},
        {"no parameter chosen", {{6, 12}}, std::nullopt},
        {"another parameter", {{101, 0}, {100, 1}, {6, 12}}, std::nullopt},
        {"reset controllers keeps it", {{101, 0}, {100, 0}, {6, 7}, {121, 0}, {6, 9}}, 7.0},
    };
    for (const RpnCase& t : cases) {
        SCOPED_TRACE(t.name);
        Controller c(kRate);
        for (const auto& [number, value] : t.controllers) cc(c, 4, number, value);
        EXPECT_EQ(c.channel(4).bend_range_override, t.expected);
        EXPECT_FALSE(c.channel(3).bend_range_override);
        // The range bends the channel's notes.
        c.handle(MidiEvent::pitch_bend(4, 1.0f), wide());
        const double semitones = t.expected.value_or(2.0);
        // The override is also checked by ear, so to speak: with a full bend, note 45 must sound
        // 12.5 semitones higher in the first case, and 2 higher where nothing was set.
        EXPECT_NEAR(c.voice_rate(4, 45, wide(), 0.0f), note_hz(45.0 + semitones), 1e-6);
    }
}

// The override is a matter of setup and outlives both kinds of reset, while volume, pedal, bend
// and chosen parameter return to their starting state.
TEST(MidiRpn, ResetAllControllersAndResetKeepTheOverride) {
    Controller c(kRate);
    const MidiSettings s = wide();
    for (auto [n, v] : std::vector<std::pair<std::uint8_t, int>>{{101, 0}, {100, 0}, {6, 5}})
        cc(c, 0, n, v);
    cc(c, 0, 7, 20);
    cc(c, 0, 64, 127);
    // The value 0 is a full bend down, so there is something to return to the centre.
    c.handle(MidiEvent::pitch_bend(0, 0.0f), s);
    cc(c, 0, 121, 0);
    const ChannelState& ch = c.channel(0);
    EXPECT_EQ(ch.volume, 1.0f);
    EXPECT_FALSE(ch.sustain);
    EXPECT_EQ(ch.pitch_bend, 0.0f);
    // 127 stands for no chosen parameter, so later data entry has no effect until 101 and 100
    // choose one again.
    EXPECT_EQ(ch.rpn_msb, 127);
    EXPECT_EQ(ch.bend_range_override, 5.0);
    // The volume is lowered once more, and a note started, so that reset() has channel state and a
    // voice to clear.
    cc(c, 0, 7, 20);
    c.handle(MidiEvent::note_on(0, 60, 1.0f), s);
    c.reset();
    EXPECT_EQ(c.channel(0).volume, 1.0f);
    EXPECT_EQ(c.channel(0).bend_range_override, 5.0);
    EXPECT_EQ(c.active_notes(), 0u);
}

// -------------------------------------------------------------------- MPE

void mpe_config(Controller& c, std::uint8_t manager, int members) {
    // Chooses parameter 0/6 before entering the number of members. cc() sends this with MPE off,
    // so the zones are recorded whether or not MPE is on at the time.
    cc(c, manager, 101, 0);
    cc(c, manager, 100, 6);
    cc(c, manager, 6, members);
}

// The configurations are applied in order, and the order matters: the last one gets its size and
// the other zone gives way.
struct ZoneCase {
    std::string name;
    std::vector<std::pair<std::uint8_t, int>> configs; // (manager channel, members)
    std::uint8_t lower;
    std::uint8_t upper;
};

// With both zones in use, the two managers leave 14 channels for members. An upper zone of 7 cuts
// the lower from 15 to 7, and a lower zone of 10 then cuts the upper to 4. A zone of 15 takes the
// other manager as a member, so the other zone ends. Sizes of 5 and 3 fit together and stay.
TEST(MidiMpe, ZoneConfiguration) {
    const std::vector<ZoneCase> cases = {
        {"initial", {}, 15, 0},
        {"upper 7 shrinks lower", {{15, 7}}, 7, 7},
        {"lower 10 with upper 7", {{15, 7}, {0, 10}}, 10, 4},
        {"lower 15 clears upper", {{15, 7}, {0, 15}}, 15, 0},
        {"upper 15 clears lower", {{15, 15}}, 0, 15},
        {"members above 15 count as 15", {{15, 40}}, 0, 15},
        {"small zones stay", {{15, 3}, {0, 5}}, 5, 3},
        {"other channels ignored", {{3, 5}}, 15, 0},
    };
    for (const ZoneCase& t : cases) {
        SCOPED_TRACE(t.name);
        Controller c(kRate);
        for (auto [manager, members] : t.configs) mpe_config(c, manager, members);
        EXPECT_EQ(c.lower_zone_members(), t.lower);
        EXPECT_EQ(c.upper_zone_members(), t.upper);
    }
}

TEST(MidiMpe, MembersAndManagers) {
    Controller c(kRate);
    // A manager has no manager of its own; otherwise expected_shape() would add channel 0's values
    // to themselves.
    EXPECT_FALSE(c.manager_of(0, true));
    EXPECT_EQ(c.manager_of(1, true), 0);
    EXPECT_EQ(c.manager_of(15, true), 0);
    EXPECT_FALSE(c.manager_of(3, false));
    // Four upper members leave 14 - 4 = 10 for the lower zone, which puts the border between
    // channels 10 and 11.
    mpe_config(c, 15, 4); // lower 1..10, upper 11..14
    EXPECT_EQ(c.manager_of(10, true), 0);
    EXPECT_EQ(c.manager_of(11, true), 15);
    EXPECT_EQ(c.manager_of(14, true), 15);
    EXPECT_FALSE(c.manager_of(15, true));
    EXPECT_FALSE(c.manager_of(16, true));
}

// The member's bend is scaled by mpe_bend_range and the manager's by bend_range, then both are
// added: 48 + 2 = 50 with both at the top, and 0 - 2 = -2 with the member centred and the manager
// at the bottom. With MPE off, channel 3 bends by the ordinary 2 semitones and channel 0 does not
// matter.
TEST(MidiMpe, MemberChannelsBendByTheMpeRangeAndManagersAddTheirs) {
    struct Case {
        std::string name;
        bool mpe;
        double mpe_range;
        float member_bend;  // channel 3
        float manager_bend; // channel 0
        double semitones;
    };
    const std::vector<Case> cases = {
        {"member bends 48", true, 48.0, 1.0f, 0.5f, 48.0},
        {"mpe range not finite is 48", true, NAN, 1.0f, 0.5f, 48.0},
        {"manager adds bend_range", true, 48.0, 1.0f, 1.0f, 50.0},
        {"manager down", true, 48.0, 0.5f, 0.0f, -2.0},
        {"mpe off: ordinary channel", false, 48.0, 1.0f, 1.0f, 2.0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Controller c(kRate);
        MidiSettings s = wide(t.mpe);
        s.mpe_bend_range = t.mpe_range;
        c.handle(MidiEvent::pitch_bend(3, t.member_bend), s);
        c.handle(MidiEvent::pitch_bend(0, t.manager_bend), s);
        // The note is low, 55 Hz, so that even 50 semitones up it sounds at about 988 Hz, well
        // inside the range.
        const auto slot = c.handle(MidiEvent::note_on(3, 33, 1.0f), s);
        ASSERT_TRUE(slot);
        EXPECT_NEAR(c.next_voice_frame(*slot, s)->rate, note_hz(33.0 + t.semitones), 1e-6);
    }
}

TEST(MidiMpe, ManagerExpressionReachesMembers) {
    Controller c(kRate);
    const MidiSettings s = wide(true);
    // The volume is used at full resolution: rounded to a 7-bit value, 0.5 would become 63/127 or
    // 64/127 and miss the gain of exactly 0.5 expected below.
    c.handle(MidiEvent::control_change(0, 7, 0.5f), s);
    c.handle(MidiEvent::control_change(0, 74, 0.75f), s);
    c.handle(MidiEvent::control_change(0, 10, 1.0f), s);
    c.handle(MidiEvent::channel_pressure(0, 0.4f), s);
    c.handle(MidiEvent::channel_pressure(2, 0.2f), s);
    const auto slot = c.handle(MidiEvent::note_on(2, 60, 1.0f), s);
    // More than the 240 frames of the attack, so the gate is at 1 and the gain shows the manager's
    // volume alone.
    advance(c, s, 400);
    const auto f = c.next_voice_frame(*slot, s);
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->gain, 0.5f);
    // The member's own timbre is neutral, so 0.75 + 0.5 - 0.5 leaves the manager's value. Pressure
    // takes the larger of 0.4 and 0.2 rather than their sum.
    EXPECT_FLOAT_EQ(f->timbre, 0.75f);
    EXPECT_FLOAT_EQ(f->pan, 1.0f);
    EXPECT_FLOAT_EQ(f->pressure, 0.4f);
    // Per-note values replace the channel's.
    c.handle(MidiEvent::per_note(EventKind::NoteBrightness, 2, 60, 0.1f), s);
    c.handle(MidiEvent::per_note(EventKind::NotePan, 2, 60, -1.0f), s);
    const auto g = c.next_voice_frame(*slot, s);
    EXPECT_FLOAT_EQ(g->timbre, 0.35f);
    EXPECT_FLOAT_EQ(g->pan, 0.0f); // the voice's -1 and the manager's 1
}

// All notes off only releases: the voices stay active because no frame has been stepped, but are
// no longer held. All sound off frees the slots at once. With MPE off the same message on channel
// 0 reaches one voice of the three, so two stay held.
TEST(MidiMpe, ManagerAllNotesAndAllSoundOffReachMembersOnlyWithMpe) {
    struct Case {
        std::string name;
        bool mpe;
        std::uint8_t controller;
        std::size_t active_after;
        std::size_t held_after;
    };
    // Notes on channel 0 (manager) and on members 2 and 5.
    const std::vector<Case> cases = {
        {"mpe, all notes off", true, 123, 3, 0},
        {"mpe, all sound off", true, 120, 0, 0},
        {"plain, all notes off", false, 123, 3, 2},
        {"plain, all sound off", false, 120, 2, 2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Controller c(kRate);
        const MidiSettings s = wide(t.mpe);
        for (std::uint8_t ch : {0, 2, 5}) c.handle(MidiEvent::note_on(ch, 60, 1.0f), s);
        cc(c, 0, t.controller, 0, s);
        std::size_t held = 0;
        for (std::size_t i = 0; i < kVoiceCount; ++i) held += c.voice(i).held ? 1 : 0;
        EXPECT_EQ(c.active_notes(), t.active_after);
        EXPECT_EQ(held, t.held_after);
    }
}

TEST(MidiMpe, ManagerSustainHoldsMembers) {
    Controller c(kRate);
    const MidiSettings s = wide(true);
    const auto slot = c.handle(MidiEvent::note_on(4, 60, 1.0f), s);
    cc(c, 0, 64, 127, s);
    c.handle(MidiEvent::note_off(4, 60), s);
    // Twice the length of a release and more, so without the manager's pedal the voice would be
    // gone by now.
    advance(c, s, 3000);
    EXPECT_EQ(c.level(*slot), 1.0f);
    // Without MPE the manager's pedal is another channel's.
    advance(c, wide(false), 3000);
    EXPECT_FALSE(c.voice(*slot).active);
}

// ------------------------------------------------------------------ gates

// Frames until the gate ramp first reaches 1, then until the release ends.
std::pair<int, int> ramp_frames(double rate) {
    Controller c(rate);
    const MidiSettings s = wide();
    const auto slot = *c.handle(MidiEvent::note_on(0, 60, 1.0f), s);
    int up = 0;
    // The cap of a million frames keeps a ramp that stands still from hanging the test.
    while (c.level(slot) < 1.0f && up < 1000000) {
        c.next_voice_frame(slot, s);
        ++up;
    }
    c.handle(MidiEvent::note_off(0, 60), s);
    int down = 0;
    while (c.next_voice_frame(slot, s) && down < 1000000) ++down;
    // The loop counts the calls that gave a frame. The call that ended the voice gave none, and is
    // added here.
    return {up, down + 1};
}

// The counts are the rate times 0.005 and 0.03: at 48,000 that is 240 and 1,440. At 44,100 the
// attack takes 220.5 frames and so ends on the 221st, and at 100 half a frame becomes one whole
// step. One frame of tolerance allows for rounding as the steps add up.
TEST(MidiGate, RampsUpIn5msAndDownIn30ms) {
    struct Case {
        double rate;
        int up;
        int down;
    };
    const std::vector<Case> cases = {
        {48000.0, 240, 1440}, {44100.0, 221, 1323}, {96000.0, 480, 2880}, {100.0, 1, 3}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.rate);
        const auto [up, down] = ramp_frames(t.rate);
        EXPECT_NEAR(up, t.up, 1);
        EXPECT_NEAR(down, t.down, 1);
    }
}

TEST(MidiGate, GainFollowsTheRampAndTheVolumes) {
    Controller c(kRate);
    const MidiSettings s = wide();
    const auto slot = *c.handle(MidiEvent::note_on(1, 60, 0.5f), s);
    c.handle(MidiEvent::control_change(1, 11, 0.5f), s);
    c.handle(MidiEvent::per_note(EventKind::NoteVolume, 1, 60, 2.0f), s);
    const auto first = c.next_voice_frame(slot, s);
    // The first frame already contains one attack step instead of starting at 0. The factors are
    // ramp, velocity 0.5, note volume 2 and expression 0.5; once the ramp is at 1 they leave a
    // gain of 0.5.
    EXPECT_FLOAT_EQ(first->gain, c.attack_step() * 0.5f * 2.0f * 0.5f);
    advance(c, s, 300);
    EXPECT_FLOAT_EQ(c.next_voice_frame(slot, s)->gain, 0.5f);
}

// 64 is the lowest pedal value that counts as down and 63 the highest that counts as up. After the
// pedal is lifted the release takes 1,440 frames, so the voice is still there after 1,400 and gone
// after 1,450.
TEST(MidiGate, SustainHoldsTheGate) {
    Controller c(kRate);
    const MidiSettings s = wide();
    const auto slot = *c.handle(MidiEvent::note_on(0, 60, 1.0f), s);
    cc(c, 0, 64, 64);
    c.handle(MidiEvent::note_off(0, 60), s);
    advance(c, s, 5000);
    EXPECT_EQ(c.level(slot), 1.0f);
    cc(c, 0, 64, 63);
    advance(c, s, 1400);
    EXPECT_TRUE(c.voice(slot).active);
    advance(c, s, 50);
    EXPECT_FALSE(c.voice(slot).active);
}

// The ramp has not left 0 when the gate closes, so the first step ends the voice without a frame.
// The slot is freed by that step.
TEST(MidiGate, OnAndOffBeforeTheNextFrameMakeNoFrame) {
    Controller c(kRate);
    const MidiSettings s = wide();
    const auto slot = *c.handle(MidiEvent::note_on(0, 60, 1.0f), s);
    c.handle(MidiEvent::note_off(0, 60), s);
    EXPECT_FALSE(c.next_voice_frame(slot, s));
    EXPECT_FALSE(c.voice(slot).active);
    EXPECT_EQ(c.active_notes(), 0u);
}

// -------------------------------------------------------------- glissando

struct GlideCase {
    std::string name;
    float ms;
    std::uint8_t from;
    std::uint8_t to;
    bool legato;            // the first key still held at the second note on
    std::uint32_t steps;    // 0: no glide
    std::uint32_t per_step; // frames per semitone
};

// The time covers the whole glide, not one semitone: 100 ms are 4,800 frames, or 400 for each of
// 12 semitones. 0.01 ms would be less than half a frame, so each of the four semitones gets the
// minimum of one frame.
TEST(MidiGlissando, StepsInWholeSemitones) {
    const std::vector<GlideCase> cases = {
        {"100 ms up an octave", 100.0f, 60, 72, true, 4800, 400},
        {"100 ms down an octave", 100.0f, 72, 60, true, 4800, 400},
        {"0.01 ms, four semitones", 0.01f, 60, 64, true, 4, 1},
        {"key released: no glide", 100.0f, 60, 72, false, 0, 0},
        {"same note: no glide", 100.0f, 60, 60, true, 0, 0},
    };
    for (const GlideCase& t : cases) {
        SCOPED_TRACE(t.name);
        Controller c(kRate);
        const MidiSettings s = wide();
        c.set_glissando_ms(t.ms);
        c.handle(MidiEvent::note_on(0, t.from, 1.0f), s);
        advance(c, s, 10);
        if (!t.legato) c.handle(MidiEvent::note_off(0, t.from), s);
        // The second note is on another channel and still glides from the key held on channel 0.
        const auto slot = *c.handle(MidiEvent::note_on(1, t.to, 1.0f), s);
        if (t.steps == 0) {
            EXPECT_EQ(c.glide(slot).phase, GlideState::Phase::None);
            const auto f = c.next_voice_frame(slot, s);
            EXPECT_FALSE(f->gliding);
            EXPECT_NEAR(f->rate, note_hz(t.to), 1e-6);
            continue;
        }
        EXPECT_EQ(c.glide(slot).steps_total, t.steps);
        // Before the first step the latest rate is the note the glide starts from, not its target.
        EXPECT_NEAR(*c.latest_rate(s), note_hz(t.from), 1e-6);
        const int dir = t.to > t.from ? 1 : -1;
        // The end is included: the frame at k = steps already sounds the target but is still
        // marked as gliding, and only the one after it is not.
        for (std::uint32_t k = 0; k <= t.steps; ++k) {
            const auto f = c.next_voice_frame(slot, s);
            ASSERT_TRUE(f->gliding) << k;
            // The integer division makes the stairs: with 400 frames per step, k = 399 is still on
            // the first note and k = 400 on the next semitone.
            const double step = t.from + dir * static_cast<double>(k / t.per_step);
            ASSERT_NEAR(f->rate, note_hz(step), 1e-6 * note_hz(step)) << k;
        }
        EXPECT_NEAR(*c.latest_rate(s), note_hz(t.to), 1e-6);
        const auto after = c.next_voice_frame(slot, s);
        EXPECT_FALSE(after->gliding);
        EXPECT_NEAR(after->rate, note_hz(t.to), 1e-6);
    }
}

// Glissando on and the key `from` held for a few frames.
Controller holding(float ms, std::uint8_t from, const MidiSettings& s) {
    Controller c(kRate);
    c.set_glissando_ms(ms);
    c.handle(MidiEvent::note_on(0, from, 1.0f), s);
    // Stepping makes `from` available as a glide source. A key struck since the last frame does
    // not serve as one yet, as NoteOnsBetweenFramesShareTheirSource shows.
    advance(c, s, 5);
    return c;
}

TEST(MidiGlissando, SettingItToZeroEndsTheGlide) {
    const MidiSettings s = wide();
    Controller c = holding(100.0f, 60, s);
    const auto slot = *c.handle(MidiEvent::note_on(0, 72, 1.0f), s);
    // 1,000 of 4,800 frames: the glide is two semitones up and far from its end when it is cut
    // off.
    advance(c, s, 1000);
    EXPECT_TRUE(c.next_voice_frame(slot, s)->gliding);
    // NAN counts as 0, which turns glissando off. The running glide does not finish its stairs:
    // the next frame is at the target, note 72.
    c.set_glissando_ms(NAN);
    EXPECT_EQ(c.glissando_ms(), 0.0f);
    const auto f = c.next_voice_frame(slot, s);
    EXPECT_FALSE(f->gliding);
    EXPECT_NEAR(f->rate, note_hz(72), 1e-6);
}

TEST(MidiGlissando, NoteOnsBetweenFramesShareTheirSource) {
    const MidiSettings s = wide();
    Controller c = holding(10.0f, 60, s);
    // Two keys struck with no frame between them, like a chord. The second must not glide from the
    // first, which has not sounded yet.
    const auto a = *c.handle(MidiEvent::note_on(0, 64, 1.0f), s);
    const auto b = *c.handle(MidiEvent::note_on(0, 67, 1.0f), s);
    EXPECT_EQ(c.glide(a).start_note, 60);
    EXPECT_EQ(c.glide(b).start_note, 60);
    // After a frame the newest held key is the source, from the step it shows.
    advance(c, s, 1);
    // The newest held key is 67, but its glide has only just begun and still sounds note 60, so
    // that is where the new glide starts.
    const auto d = *c.handle(MidiEvent::note_on(0, 55, 1.0f), s);
    EXPECT_EQ(c.glide(d).start_note, 60);
    // 10 ms are 480 frames, so the glide from 60 down to 55 takes 96 frames per semitone. After
    // 240 frames it has made two whole steps and sounds 58, the start of the next glide.
    advance(c, s, 240);
    const auto e = *c.handle(MidiEvent::note_on(0, 50, 1.0f), s);
    EXPECT_EQ(c.glide(e).start_note, 58);
}

} // namespace
} // namespace quorl::midi
