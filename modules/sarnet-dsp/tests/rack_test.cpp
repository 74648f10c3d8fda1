/*
 * Drives a Rack through the calls its host makes (configure, action, render, the setters) and
 * checks what reaches the engines, the frames and the scope. Where the message itself matters, a
 * recording engine takes the real one's place and its log is read back; where the output matters,
 * a fixed engine gives a constant pair, with a bad sample at a chosen index if wanted. Other
 * checks read the rack's own state directly: the applied patches, the held-note counts in the
 * gate, the scope and the voice bank. Engines are addressed by index, and the same index selects
 * their slot in those arrays, so 1 is the kick, 2 is Chain and 10 is the Material Piano.
 */
#include "modules/sarnet-dsp/engines/kick_foundry.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace sarnet::dsp {
namespace {

using testing::engine_at;
using testing::FixedEngine;
using testing::recorder;
using testing::render;

// Puts a recording stand-in in the place of engine `e`, for the checks of
// what the host hands an engine.
void install_recorder(Rack& rack, Engine e) {
    // The order against configure matters to the counts. Installed after midi_rack has configured
    // the engine, the recorder starts empty and logs just what the test sends; installed before
    // configure, it counts that call as well.
    rack.replace_engine(e, std::make_unique<RecordingEngine>(e, rack.sample_rate));
}

// A rack in MIDI mode with the engine's default patch and rendering switched on. No note is held
// yet, so the gate starts closed and a test must send a note-on before it can expect sound.
Rack midi_rack(Engine e) {
    Rack rack(48000.0);
    rack.set_midi_mode(true);
    rack.configure(e, Patch::for_engine(e), true);
    return rack;
}

// One key press must give exactly one trigger: the note-on is turned into it and the note-off is
// dropped, so the log holds one action after both. The trigger carries 1.0 for engines 3, 4 and 6
// and -1.0 for 7 and 8, not the 0.8 velocity of the note.
TEST(RackDispatch, NotesOfTriggerEnginesBecomeTriggers) {
    struct Case {
        unsigned engine;
        double value;
    };
    for (const Case c : {Case{3, 1.0}, Case{4, 1.0}, Case{6, 1.0}, Case{7, -1.0}, Case{8, -1.0}}) {
        Rack rack = midi_rack(engine_at(c.engine));
        install_recorder(rack, engine_at(c.engine));
        rack.action(EngineAction::note_on(60, 0.8));
        rack.action(EngineAction::note_off(60));
        const auto& rec = recorder(rack, engine_at(c.engine));
        ASSERT_EQ(rec.actions.size(), 1u) << "engine " << c.engine;
        EXPECT_EQ(rec.actions[0].op, op::trigger);
        EXPECT_EQ(rec.actions[0].value_f64(), c.value);
    }
}

// A full-velocity note adds an impulse of 1.6 * drive + 0.12 to the velocity of mass 1. The test
// takes the difference from the value before the note, so it doesn't depend on the material
// starting at rest.
TEST(RackDispatch, MemoryMaterialNoteStrikesMassOne) {
    Rack rack = midi_rack(Engine::MemoryMaterial);
    const double before = rack.renderer.material.velocity[1];
    rack.action(EngineAction::note_on(60, 1.0));
    // The drive is read from the renderer's target, so the expected impulse follows the default
    // patch instead of a number fixed here.
    const double drive = rack.renderer.target.drive;
    EXPECT_DOUBLE_EQ(rack.renderer.material.velocity[1] - before, 1.6 * drive + 0.12);
    const auto v = rack.renderer.material.velocity;
    rack.action(EngineAction::note_off(60));
    EXPECT_EQ(rack.renderer.material.velocity, v); // the note-off reaches nothing
}

// These engines get both halves of the key press: the release arrives as the same note operation
// with its on field at 0, not as an operation of its own.
TEST(RackDispatch, OtherEnginesReceiveTheNoteItself) {
    for (unsigned e : {1u, 2u, 5u, 9u, 11u, 12u, 13u, 14u, 15u, 16u}) {
        Rack rack = midi_rack(engine_at(e));
        install_recorder(rack, engine_at(e));
        rack.action(EngineAction::note_on(61, 0.5));
        rack.action(EngineAction::note_off(61));
        const auto& rec = recorder(rack, engine_at(e));
        ASSERT_EQ(rec.actions.size(), 2u) << e;
        EXPECT_TRUE(rec.actions[0].is_note_on());
        EXPECT_EQ(rec.actions[1].op, op::note);
        EXPECT_EQ(rec.actions[1].on, 0);
    }
}

// The tune is the held note's distance from note 48, limited to 12 semitones either way: 60 gives
// 12, 50 gives 2, and 30 would give -18 but stops at -12.
TEST(RackDispatch, KickTuneFollowsTheHeldNote) {
    struct Case {
        std::uint8_t note;
        double tune;
    };
    for (const Case c : {Case{60, 12.0}, Case{30, -12.0}, Case{50, 2.0}}) {
        Rack rack = midi_rack(Engine::KickFoundry);
        rack.action(EngineAction::note_on(c.note, 1.0));
        EXPECT_EQ(rack.applied[1].values[3], c.tune) << int(c.note);
        // The tune must arrive in two places, the rack's applied patch and the patch held by the
        // engine itself. Checking just the first would miss a value that never reached the kick.
        const auto& kick =
            dynamic_cast<const kick::Kick&>(*rack.engine_instance(Engine::KickFoundry));
        EXPECT_EQ(kick.patch().values[3], c.tune);
        rack.action(EngineAction::note_off(c.note));
        EXPECT_EQ(rack.applied[1].values[3], 0.0); // no held note: the patch value stands
    }
}

// Unlike the kick's tune, this row takes the note number as it is, with no offset: note 57 gives
// 57.0.
TEST(RackDispatch, EgressPitchIsTheHeldNote) {
    Rack rack = midi_rack(Engine::Egress);
    rack.action(EngineAction::note_on(57, 1.0));
    EXPECT_EQ(rack.applied[4].values[4], 57.0);
}

// The piano counts how often a key has been struck, so two note-ons and one note-off leave a count
// of 1 and the key still held. For Chain, repeated note-ons count once and a single note-off frees
// the key.
TEST(RackDispatch, MaterialPianoStacksRepeatedNotes) {
    Rack rack = midi_rack(Engine::MaterialPiano);
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::note_off(60));
    EXPECT_EQ(rack.gate.held[10][60], 1);
    EXPECT_TRUE(rack.has_held_note(Engine::MaterialPiano));

    // The count is set just below the 16-bit maximum so that two more strikes reach it and then
    // try to pass it. It must stay at 65535, since wrapping to 0 would make a sounding key look
    // released.
    rack.gate.held[10][60] = 65534;
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::note_on(60, 1.0));
    EXPECT_EQ(rack.gate.held[10][60], 65535);

    Rack chain = midi_rack(Engine::Chain);
    chain.action(EngineAction::note_on(60, 1.0));
    chain.action(EngineAction::note_on(60, 1.0));
    chain.action(EngineAction::note_off(60));
    EXPECT_FALSE(chain.has_held_note(Engine::Chain));
}

// Releasing a key struck many times must not cost one action per strike. The piano gets a single
// note-off action, and the remaining strikes are handed over as a number: 1 + 65534 makes up the
// 65535 held.
TEST(RackDispatch, StackedNotesReleaseWithOneNoteOffPerKey) {
    Rack rack = midi_rack(Engine::MaterialPiano);
    install_recorder(rack, Engine::MaterialPiano);
    rack.action(EngineAction::note_on(64, 1.0));
    // Writing the count directly stands for 65535 strikes without sending them. The one real
    // note-on before it has already been logged, which is why the action count is taken
    // afterwards.
    rack.gate.held[10][64] = 65535;
    auto& piano = recorder(rack, Engine::MaterialPiano);
    const auto before = piano.action_count;
    rack.action(EngineAction::simple(op::all_notes_off));
    EXPECT_EQ(piano.action_count - before, 1u);
    EXPECT_EQ(piano.stacked_released, 65534u);
    EXPECT_FALSE(rack.has_held_note(Engine::MaterialPiano));
}

// The gate stores the pedal for both engines, but only engine 10 is told of it, as a sustain
// action whose note field carries the pedal state.
TEST(RackDispatch, PedalReachesOnlyTheMaterialPiano) {
    for (unsigned e : {9u, 10u}) {
        Rack rack = midi_rack(engine_at(e));
        install_recorder(rack, engine_at(e));
        rack.action(EngineAction::simple(op::pedal, 1));
        EXPECT_EQ(rack.gate.pedal[e], 1);
        const auto& rec = recorder(rack, engine_at(e));
        if (e == 10) {
            ASSERT_EQ(rec.actions.size(), 1u);
            EXPECT_EQ(rec.actions[0].op, op::sustain);
            EXPECT_EQ(rec.actions[0].note, 1);
        } else {
            EXPECT_TRUE(rec.actions.empty());
        }
    }
}

// Note 200 has no slot among the 128 MIDI keys, so the gate's state must stay as it was. The
// action itself is still passed on to the engine, hence the one logged entry.
TEST(RackDispatch, NotesBeyond127ChangeNoNoteState) {
    Rack rack = midi_rack(Engine::Chain);
    install_recorder(rack, Engine::Chain);
    rack.action(EngineAction::note_on(200, 1.0));
    EXPECT_FALSE(rack.gate.note_on[2]);
    EXPECT_EQ(recorder(rack, Engine::Chain).actions.size(), 1u);
}

// Configuring twice with the same patch runs the parameter step once for engines 1 to 8, which
// compare it with the applied one, and twice for the later engines, which run it on each call.
TEST(RackConfigure, ParameterStepRunsOnChangeForEnginesOneToEight) {
    for (unsigned e = 1; e < Engine::count; ++e) {
        const Engine engine = engine_at(e);
        Rack rack(48000.0);
        install_recorder(rack, engine);
        Patch p = Patch::for_engine(engine);
        p.values[0] += 0.001; // differs from the applied default
        rack.configure(engine, p, true);
        rack.configure(engine, p, true);
        EXPECT_EQ(recorder(rack, engine).patch_steps, e <= 8 ? 1u : 2u) << e;

        Patch nan_patch = p;
        // NaN is unequal even to itself, so a patch that holds one always counts as changed. The
        // second, identical configure therefore runs the step again for engines 1 to 8 too, giving
        // 2 for every engine.
        nan_patch.values[1] = std::nan("");
        const auto before = recorder(rack, engine).patch_steps;
        rack.configure(engine, nan_patch, true);
        rack.configure(engine, nan_patch, true);
        EXPECT_EQ(recorder(rack, engine).patch_steps - before, 2u) << e;
    }
}

// An engine comes into being when it is first configured and then stays. Chain keeps the same
// address after two switches away and back, so its state survives them, while Ember, never
// configured, remains null.
TEST(RackConfigure, EnginesAreCreatedLazilyAndKeptAcrossSwitches) {
    Rack rack(48000.0);
    for (unsigned e = 1; e < Engine::count; ++e)
        EXPECT_EQ(rack.existing_engine(engine_at(e)), nullptr);
    rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
    rack.configure(Engine::Snowflake, Patch::for_engine(Engine::Snowflake), false);
    HostedEngine* chain = rack.existing_engine(Engine::Chain);
    rack.configure(Engine::OmniSynth, Patch::for_engine(Engine::OmniSynth), true);
    rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
    EXPECT_EQ(rack.existing_engine(Engine::Chain), chain);
    EXPECT_EQ(rack.existing_engine(Engine::Ember), nullptr);
}

// The cap is the smaller of the bank's voice limit and the engine's own maximum, 4 for engine 18
// and 3 for 17. So a limit of 9 gives 4 and a limit of 2 gives 2, while 0 sets no limit and leaves
// the engine's own maximum.
TEST(RackConfigure, OwnPolyphonyCapsFollowTheBank) {
    struct Case {
        unsigned engine;
        std::uint64_t limit;
        unsigned cap;
    };
    for (const Case c : {Case{18, 0, 4}, Case{18, 2, 2}, Case{18, 9, 4}, Case{17, 0, 3},
                         Case{17, 16, 3}, Case{17, 1, 1}}) {
        Rack rack(48000.0);
        rack.set_voice_limit(c.limit);
        const Engine e = engine_at(c.engine);
        install_recorder(rack, e);
        rack.configure(e, Patch::for_engine(e), true);
        EXPECT_EQ(recorder(rack, e).voice_cap, c.cap) << c.engine << " " << c.limit;
    }
}

// The three calls pass rendering as off, on, on. Just the change from off to on counts as a start,
// so the fade isn't restarted by a repeated configure, while the prepare step runs in all three.
TEST(RackConfigure, FieldEnginesRestartTheirFadeWhenRenderingStarts) {
    Rack rack(48000.0);
    install_recorder(rack, Engine::ExcitableRing);
    rack.configure(Engine::ExcitableRing, Patch::for_engine(Engine::ExcitableRing), false);
    rack.configure(Engine::ExcitableRing, Patch::for_engine(Engine::ExcitableRing), true);
    rack.configure(Engine::ExcitableRing, Patch::for_engine(Engine::ExcitableRing), true);
    auto& ring = recorder(rack, Engine::ExcitableRing);
    EXPECT_EQ(ring.rendering_starts, 1u);
    EXPECT_EQ(ring.prepares, 3u);
}

// The recorder goes in after the rack was configured, so the frequency it holds can only come from
// the note-on. Note 69 is the A at 440 Hz.
TEST(RackConfigure, AirtraceHearsTheNoteFrequencyBeforeTheComparison) {
    Rack rack = midi_rack(Engine::Airtrace);
    install_recorder(rack, Engine::Airtrace);
    rack.action(EngineAction::note_on(69, 1.0));
    const auto& air = recorder(rack, Engine::Airtrace);
    ASSERT_TRUE(air.note_frequency.has_value());
    EXPECT_DOUBLE_EQ(*air.note_frequency, 440.0);
}

// The bad sample at index 10 mutes its own frame and those after it, while frame 9 still sounds.
// The value 1e300 is finite as a double but overflows a float, so a finiteness check made only
// before the conversion would let it through.
TEST(RackRender, NonFiniteFrameMutesUntilAnyAction) {
    for (double bad : {std::nan(""), HUGE_VAL, 1e300}) {
        Rack rack(48000.0);
        rack.replace_engine(Engine::Chain,
                            std::make_unique<FixedEngine>(Pair{0.25, 0.25}, 10, bad));
        rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
        const auto out = render(rack, 64);
        EXPECT_TRUE(testing::all_finite(out));
        EXPECT_EQ(out[9].left, 0.25f);
        for (std::size_t i = 10; i < out.size(); ++i) ASSERT_EQ(out[i].left, 0.0f) << i;
        EXPECT_TRUE(rack.view().stopped);
        // The mute is lifted by the arrival of an action, whatever the engine makes of it. The
        // fixed engine gives its bad sample just once, so the next frame sounds again.
        rack.action(EngineAction::with_index(op::engine_action, 3)); // ignored by the engine
        EXPECT_FALSE(rack.view().stopped);
        EXPECT_EQ(render(rack, 1)[0].left, 0.25f);
    }
}

// Frames stepped a run at a time mute, scale and feed the scope as frames
// stepped one at a time: a bad sample early, late, at a run's edge, while
// the gate opens and closes, in blocks of several sizes.
TEST(RackRender, RunsOfFramesMuteAsFramesOneAtATime) {
    // Renders one scenario and returns everything to be compared in a single list: the frames,
    // then one holding the mute flag and the scope position, then the scope's contents. With
    // per_frame set it gives the reference.
    const auto run = [](bool per_frame, std::uint64_t at, double bad, std::size_t block) {
        Rack rack(48000.0);
        rack.gate_per_frame = per_frame;
        rack.set_midi_mode(true);
        // The right channel, -3e38, is still finite as a float, whose largest value is about
        // 3.4e38. It sits close to the overflow limit, so a difference in how the two paths scale
        // or test a frame can show.
        rack.replace_engine(Engine::Chain,
                            std::make_unique<FixedEngine>(Pair{0.25, -3e38}, at, bad));
        rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
        std::vector<Frame> all;
        std::vector<Frame> out(block);
        for (std::size_t done = 0; done < 900; done += block) {
            if (done == 0) rack.action(EngineAction::note_on(60, 0.7));
            // True for exactly one block, the first that starts at frame 500 or later. With blocks
            // of 37 that is frame 518, with blocks of 64 or 256 frame 512, so the release always
            // falls on a block's edge.
            if (done >= 500 && done < 500 + block) rack.action(EngineAction::note_off(60));
            rack.render(out);
            all.insert(all.end(), out.begin(), out.end());
        }
        all.push_back({rack.muted ? 1.0f : 0.0f, static_cast<float>(rack.scope_pos)});
        for (const float v : rack.scope) all.push_back({v, v});
        return all;
    };
    // The last value, 0.5, is harmless, so the two paths are also compared without a bad sample.
    for (const double bad : {std::nan(""), HUGE_VAL, 1e300, 0.5}) {
        for (const std::uint64_t at : {0u, 5u, 63u, 64u, 130u, 700u}) {
            for (const std::size_t block : {1u, 37u, 64u, 256u}) {
                const auto want = run(true, at, bad, block);
                const auto got = run(false, at, bad, block);
                ASSERT_EQ(want.size(), got.size());
                // Comparing bytes is stricter than comparing floats: it tells 0.0 from -0.0, and
                // would accept two NaNs with the same bits, which == would not.
                EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(Frame)), 0)
                    << bad << " at " << at << " in blocks of " << block;
            }
        }
    }
}

// An engine's run of samples is its samples one at a time, to the bit:
// every engine stepped frame by frame, a note struck and released and every
// continuous row moved between runs of several lengths.
TEST(RackRender, RunsOfSamplesAreSingleSamples) {
    for (unsigned i = 1; i <= 16; ++i) {
        const Engine e = *Engine::from_index(i);
        // Two separate instances get the same patches and notes in the same order. Each must
        // produce the same number of samples per step, or their states would drift apart and every
        // later comparison would fail.
        const std::unique_ptr<HostedEngine> runs = create_engine(e, 48000.0);
        const std::unique_ptr<HostedEngine> single = create_engine(e, 48000.0);
        const auto table = spec_table(e);
        Patch patch = Patch::for_engine(e);
        std::vector<Pair> got(97);
        std::size_t differing = 0;
        for (std::size_t step = 0; step < 24; ++step) {
            for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
                // Rows with a list of choices keep their default; only continuous rows are moved.
                if (!table[row].choices.empty()) continue;
                // The factor stays between 0.1 and 0.9, so each value lies inside its row's range
                // and never at the limits. Adding the row to the step gives neighbouring rows
                // different values.
                const double x = 0.5 + 0.4 * std::sin(0.3 * static_cast<double>(step + row));
                patch.values[row] = table[row].min + (table[row].max - table[row].min) * x;
            }
            for (HostedEngine* x : {runs.get(), single.get()}) {
                x->apply_patch(patch);
                if (step == 1) x->action(EngineAction::note_on(57, 0.8), patch);
                if (step == 15) x->action(EngineAction::note_off(57), patch);
            }
            // The lengths jump about within 1 to 97: steps 0, 1, 2 and 3 give 1, 38, 75 and 15. As
            // 37 and 97 share no factor, none of the 24 lengths repeats, and the buffer is never
            // exceeded.
            const std::span<Pair> run(got.data(), 1 + (step * 37) % got.size());
            runs->sample_run(patch, run);
            for (const Pair& p : run) differing += !testing::same_bits(p, single->sample(patch));
        }
        EXPECT_EQ(differing, 0u) << e.name();
    }
}

// For these two engines just the bad frame is checked: sample 3 comes out as silence and the frame
// before it is untouched.
TEST(RackRender, BlockEnginesNeverPassNonFiniteOutput) {
    for (Engine e : {Engine(Engine::PercolationOscillator), Engine(Engine::Ubiquitin)}) {
        Rack rack(48000.0);
        rack.replace_engine(e, std::make_unique<FixedEngine>(Pair{0.5, 0.5}, 3));
        rack.configure(e, Patch::for_engine(e), true);
        const auto out = render(rack, 16);
        EXPECT_TRUE(testing::all_finite(out));
        EXPECT_EQ(out[2].left, 0.5f);
        EXPECT_EQ(out[3].left, 0.0f);
    }
}

// The scope stores one value per frame, (0.5 + 0.25) / 2 = 0.375. Rendering 300 frames goes past
// its 256 entries, so every entry has been written and none still shows its initial zero.
TEST(RackRender, ScopeHoldsTheMeanOfTheWrittenPair) {
    Rack rack(48000.0);
    rack.replace_engine(Engine::Chain, std::make_unique<FixedEngine>(Pair{0.5, 0.25}));
    rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
    render(rack, 300);
    const View v = rack.view();
    ASSERT_EQ(v.scope.size(), 256u);
    for (float s : v.scope) ASSERT_EQ(s, 0.375f);
}

TEST(RackRender, StoppedEnginesAreSilentButStillWriteTheScope) {
    Rack rack(48000.0);
    rack.replace_engine(Engine::Chain, std::make_unique<FixedEngine>(Pair{0.5, 0.5}));
    rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
    render(rack, 10);
    rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), false);
    // Exactly as many silent frames as the scope has entries, so the ten sounding ones written
    // before are all replaced by zeros.
    const auto out = render(rack, 256);
    for (const Frame& f : out) ASSERT_EQ(f.left, 0.0f);
    for (float s : rack.view().scope) ASSERT_EQ(s, 0.0f);
}

// A closed gate differs from a stopped engine: the engine isn't stepped at all and the scope
// position doesn't move, whereas a stopped engine goes on writing zeros.
TEST(RackRender, ClosedGateLeavesTheEngineUnsteppedAndTheScopeStill) {
    Rack rack = midi_rack(Engine::Chain);
    install_recorder(rack, Engine::Chain);
    render(rack, 100);
    EXPECT_EQ(recorder(rack, Engine::Chain).samples, 0u);
    EXPECT_EQ(rack.scope_pos, 0u);
}

TEST(RackView, FreshRackShowsNothingButAZeroScope) {
    Rack rack(48000.0);
    const View v = rack.view();
    EXPECT_TRUE(v.primary.empty());
    EXPECT_TRUE(v.secondary.empty());
    EXPECT_TRUE(v.segments.empty());
    EXPECT_TRUE(v.text.empty());
    ASSERT_EQ(v.scope.size(), 256u);
    for (float s : v.scope) EXPECT_EQ(s, 0.0f);
    EXPECT_FALSE(v.stopped);
}

TEST(RackSettings, RhythmStepsAreLimitedToTwo) {
    Rack rack(48000.0);
    // The values 3 and 255 lie above the highest step level and must both become 2; the entries
    // not listed are zero.
    std::array<std::uint8_t, 16> steps{0, 1, 2, 3, 255};
    rack.set_rhythm(steps);
    // The kick is created here, after the rhythm was set, so the rack has to remember the steps
    // and hand them to the new engine.
    const auto& kick = dynamic_cast<const kick::Kick&>(*rack.engine_instance(Engine::KickFoundry));
    const std::array<std::uint8_t, 5> expected{0, 1, 2, 2, 2};
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(kick.rhythm()[k], expected[k]) << k;
}

// The rhythm reaches a kick made before it and one made after it; voices of
// another engine never make a kick for it (each would synthesise a hit).
TEST(RackSettings, RhythmReachesOnlyAKickThatIsPlayed) {
    const std::array<std::uint8_t, 16> steps{1, 2, 0, 1};
    Rack early(48000.0);
    const auto& kick = dynamic_cast<const kick::Kick&>(*early.engine_instance(Engine::KickFoundry));
    early.set_rhythm(steps);
    EXPECT_EQ(kick.rhythm(), steps);

    Rack rack(48000.0);
    // With a voice limit set, notes are played by a bank in which each voice owns a rack of its
    // own. The three notes fit within the limit of 4, so three voices are expected.
    rack.set_voice_limit(4);
    rack.set_midi_mode(true);
    rack.set_rhythm(steps);
    rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
    for (std::uint8_t note : {48, 52, 55}) rack.action(EngineAction::note_on(note, 0.8));
    ASSERT_NE(rack.bank, nullptr);
    ASSERT_EQ(rack.bank->voices.size(), 3u);
    EXPECT_EQ(rack.existing_engine(Engine::KickFoundry), nullptr);
    for (const auto& voice : rack.bank->voices)
        EXPECT_EQ(voice.rack->existing_engine(Engine::KickFoundry), nullptr);

    // The switch to the kick comes after the rhythm was set, so the steps have to pass from the
    // outer rack into the voice's rack and on to the kick made there.
    rack.configure(Engine::KickFoundry, Patch::for_engine(Engine::KickFoundry), true);
    rack.action(EngineAction::note_on(40, 0.8));
    const polyphony::Voice* played = rack.bank->newest_playing(Engine::KickFoundry);
    ASSERT_NE(played, nullptr);
    const auto* voice_kick =
        dynamic_cast<const kick::Kick*>(played->rack->existing_engine(Engine::KickFoundry));
    ASSERT_NE(voice_kick, nullptr);
    EXPECT_EQ(voice_kick->rhythm(), steps);
}

// A setting that can't be used is dropped as a whole and leaves the optional empty. Kind 1 needs a
// parameter that is a level of the named engine, which is why the kick's row 19 is kept and its
// row 18 is not.
TEST(RackSettings, VoiceAmpKeepsOnlyUsableSettings) {
    struct Case {
        std::uint64_t kind, param, engine;
        float depth;
        bool kept;
    };
    const Case cases[] = {
        {1, 19, 1, 1.0f, true},  // Kick "level", -24..0 dB
        {1, 18, 1, 1.0f, false}, // Kick "drive"
        {1, 11, 2, 1.0f, true},  // Chain "volume"
        {1, 7, 0, 1.0f, true},   // Memory Material "level"
        {1, 99, 1, 1.0f, false}, // no such row
        {1, 19, 1, 0.0f, false}, // all depths zero
        {0, 0, 3, 0.5f, true},   // a gate needs no parameter
        {2, 19, 1, 1.0f, false}, // absent
        {7, 19, 1, 1.0f, false}, // unknown kind
        {0, 0, 40, 1.0f, false}, // unknown engine
    };
    for (const Case& c : cases) {
        Rack rack(48000.0);
        VoiceAmp s;
        s.kind = c.kind;
        s.param = c.param;
        s.engine = c.engine;
        // One depth other than zero is enough to keep a setting, so the other three stay at zero
        // throughout.
        s.depths = {c.depth, 0.0f, 0.0f, 0.0f};
        rack.set_voice_amp(s);
        EXPECT_EQ(rack.voice_amp.has_value(), c.kept)
            << c.kind << " " << c.param << " " << c.engine;
    }
}

// Switching MIDI mode off must send a note-off for each key still down, here two, and clear the
// gate. Without them the engine would go on holding notes that no later key release could end.
TEST(RackSettings, LeavingMidiModeReleasesEveryHeldNote) {
    Rack rack = midi_rack(Engine::OmniSynth);
    install_recorder(rack, Engine::OmniSynth);
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::note_on(62, 1.0));
    auto& omni = recorder(rack, Engine::OmniSynth);
    const auto before = omni.actions.size();
    rack.set_midi_mode(false);
    ASSERT_EQ(omni.actions.size() - before, 2u);
    EXPECT_EQ(omni.actions[before].on, 0);
    EXPECT_FALSE(rack.gate.midi_mode);
    EXPECT_FALSE(rack.has_held_note(Engine::OmniSynth));
}

// Reading a signal from an engine that doesn't exist yet gives 0.0 and must not create it.
TEST(RackSettings, GraphTapsNeverCreateEngines) {
    Rack rack(48000.0);
    for (Signal s : {Signal::Heat, Signal::State, Signal::Attention})
        EXPECT_EQ(rack.graph_tap(s), 0.0);
    EXPECT_EQ(rack.existing_engine(Engine::Ember), nullptr);
    rack.graph_excite(2, 1.0, 1.0);
    // The push on mass 2 is 180 divided by the sample rate, 0.00375 at 48 kHz, added to a material
    // that starts at rest.
    EXPECT_DOUBLE_EQ(rack.renderer.material.velocity[2], 180.0 / 48000.0);
    rack.graph_excite(9, 1.0, 1.0); // no such mass: ignored
}

} // namespace
} // namespace sarnet::dsp
