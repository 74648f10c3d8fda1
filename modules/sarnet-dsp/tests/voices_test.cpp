/*
 * These tests pin down how notes become gain and voices. The MidiGate cases drive a gate directly,
 * set its held keys by engine index and note, and count frames to check opening, closing, velocity
 * and envelopes. The VoiceBank cases go through a Rack: poly_rack configures it, note actions fill
 * rack.bank, and render moves time forward so that gates close and levels settle. The last two
 * tests compare two ways of stepping the same gate, bit for bit, first on the gate alone and then
 * on whole racks.
 */
#include "modules/sarnet-dsp/engines/chain.hpp"
#include "modules/sarnet-dsp/engines/midi_gate.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sarnet::dsp {
namespace {

using testing::render;

// At 48 kHz, 5 ms is 240 frames and 25 ms is 1200. Each loop stops one frame short of the end, so
// the next call must arrive and the one after must hold the exact end value. The tolerance on the
// arriving frame allows for rounding built up over the ramp.
TEST(MidiGate, OpensInFiveAndClosesInTwentyFiveMilliseconds) {
    MidiGate gate;
    gate.midi_mode = true;
    gate.held[9][60] = 1;
    double g = 0.0;
    for (int i = 1; i <= 239; ++i) g = gate.gain(Engine::OmniSynth, 48000.0);
    EXPECT_LT(g, 1.0 - 1e-6);
    g = gate.gain(Engine::OmniSynth, 48000.0);
    EXPECT_NEAR(g, 1.0, 1e-9);
    g = gate.gain(Engine::OmniSynth, 48000.0);
    EXPECT_EQ(g, 1.0);

    gate.held[9][60] = 0;
    for (int i = 1; i <= 1199; ++i) g = gate.gain(Engine::OmniSynth, 48000.0);
    EXPECT_GT(g, 1e-6);
    g = gate.gain(Engine::OmniSynth, 48000.0);
    EXPECT_NEAR(g, 0.0, 1e-9);
    EXPECT_EQ(gate.gain(Engine::OmniSynth, 48000.0), 0.0);
}

// The 500 frames outlast the 240 frame opening, so the gain read is the settled one. With velocity
// 0.5, engine 3 settles at 0.5 while engine 9 still reaches 1.0.
TEST(MidiGate, VelocityScalesOnlyTriggerEngines) {
    for (unsigned e : {3u, 9u}) {
        MidiGate gate;
        gate.midi_mode = true;
        gate.held[e][60] = 1;
        gate.velocity[e] = 0.5;
        double g = 0.0;
        for (int i = 0; i < 500; ++i) g = gate.gain(*Engine::from_index(e), 48000.0);
        EXPECT_EQ(g, e == 3 ? 0.5 : 1.0) << e;
    }
    // With midi_mode left at its default the gate passes full gain although no key is held.
    MidiGate off;
    EXPECT_EQ(off.gain(Engine::Chain, 48000.0), 1.0);
}

// At 1000 Hz one frame is 1 ms, so an index into g is roughly the milliseconds since the key went
// up. The envelope's last value, 1.0, is a release of one second, or 1000 frames. The gain
// therefore stays at 1.0 through index 990, is partway down at 996 and has reached zero well
// before 1050.
TEST(MidiGate, GateEnvelopeHoldsUntilTheReleaseHasNearlyRunOut) {
    MidiGate gate;
    gate.midi_mode = true;
    VoiceAmp s;
    s.kind = VoiceAmp::gate;
    s.engine = 9;
    s.envelopes[0] = {0.0f, 0.0f, 1.0f, 1.0f};
    s.depths = {1.0f, 0.0f, 0.0f, 0.0f};
    gate.install_envelope(s, false);
    gate.owns_envelope = true;
    const double rate = 1000.0;
    gate.held[9][60] = 1;
    // Fifty frames are 50 ms, enough for the gate to be fully open before the key is let go.
    for (int i = 0; i < 50; ++i) gate.gain(Engine::OmniSynth, rate);
    gate.held[9][60] = 0;
    std::vector<double> g;
    for (int i = 0; i < 1100; ++i) g.push_back(gate.gain(Engine::OmniSynth, rate));
    EXPECT_EQ(g[0], 1.0);
    EXPECT_EQ(g[990], 1.0); // about 0.995 s at the held gain
    EXPECT_GT(g[996], 0.0);
    EXPECT_LT(g[996], 1.0); // then the last 5 ms fade
    EXPECT_EQ(g[1050], 0.0);
}

// Builds the polyphonic rack that most bank tests start from. The limit has to be above zero for
// tests that read rack.bank, since a limit of zero leaves that pointer null.
Rack poly_rack(Engine e, std::uint64_t limit) {
    Rack rack(48000.0);
    rack.set_voice_limit(limit);
    rack.set_midi_mode(true);
    rack.configure(e, Patch::for_engine(e), true);
    return rack;
}

// Lists the notes in the bank's own order, which the tests rely on being oldest first. The rack
// must have a bank, as the pointer is not checked here.
std::vector<std::uint8_t> voice_notes(const Rack& rack) {
    std::vector<std::uint8_t> notes;
    for (const auto& v : rack.bank->voices) notes.push_back(v.note);
    return notes;
}

TEST(VoiceBank, LimitIsCappedAtSixteenAndZeroDropsEveryVoice) {
    Rack rack = poly_rack(Engine::OmniSynth, 40);
    EXPECT_EQ(rack.bank->limit, 16u);
    // Twenty notes, 40 to 59, go into sixteen places, so the first four are pushed out. Lowering
    // the limit to 3 afterwards trims the live bank at once and keeps the three newest.
    for (std::uint8_t n = 40; n < 60; ++n) rack.action(EngineAction::note_on(n, 1.0));
    EXPECT_EQ(rack.bank->voices.size(), 16u);
    rack.set_voice_limit(3);
    EXPECT_EQ(voice_notes(rack), (std::vector<std::uint8_t>{57, 58, 59}));
    rack.set_voice_limit(0);
    EXPECT_EQ(rack.bank, nullptr);
}

// Two voices are already sounding when note 64 arrives. With both keys down the oldest, 60, gives
// way. Once 62 is released it goes first, although it is the newer of the two.
TEST(VoiceBank, StealsTheReleasedVoiceFirstThenTheOldest) {
    struct Case {
        bool release_second;
        std::vector<std::uint8_t> kept;
    };
    for (const Case& c : {Case{false, {62, 64}}, Case{true, {60, 64}}}) {
        Rack rack = poly_rack(Engine::OmniSynth, 2);
        rack.action(EngineAction::note_on(60, 1.0));
        rack.action(EngineAction::note_on(62, 1.0));
        if (c.release_second) rack.action(EngineAction::note_off(62));
        rack.action(EngineAction::note_on(64, 1.0));
        EXPECT_EQ(voice_notes(rack), c.kept) << c.release_second;
    }
}

TEST(VoiceBank, VelocityZeroActsAsANoteOff) {
    Rack rack = poly_rack(Engine::OmniSynth, 4);
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::note_on(60, 0.0));
    ASSERT_EQ(rack.bank->voices.size(), 1u);
    EXPECT_FALSE(rack.bank->voices[0].down);
    EXPECT_TRUE(rack.bank->voices[0].released);
    // A released voice stays in the bank until its gate has closed. That takes at most 1200 frames
    // at 48 kHz, so 2000 are enough. The finished voice then moves to spares rather than being
    // dropped.
    render(rack, 2000); // the voice's gate closes and the voice finishes
    EXPECT_TRUE(rack.bank->voices.empty());
    EXPECT_EQ(rack.bank->spares.size(), 1u);
}

// Four voices give 1 / sqrt(4) = 0.5 and a single voice gives 1.0. The scale is read after 4800
// frames, or 100 ms, so that it has had time to settle at its target.
TEST(VoiceBank, MixScaleSettlesAtOneOverTheRootOfTheVoiceCount) {
    struct Case {
        int voices;
        double scale;
    };
    for (const Case c : {Case{1, 1.0}, Case{4, 0.5}}) {
        Rack rack = poly_rack(Engine::OmniSynth, 8);
        for (int n = 0; n < c.voices; ++n) {
            rack.action(EngineAction::note_on(static_cast<std::uint8_t>(60 + n), 1.0));
        }
        render(rack, 4800);
        EXPECT_NEAR(rack.bank->scale, c.scale, 1e-12) << c.voices;
    }
}

// Of the two sounding notes, the view reports 64, the one struck last, as its single primary
// value, together with a scope of 256 samples.
TEST(VoiceBank, ViewShowsTheNewestVoiceWithTheOwnersScope) {
    Rack rack = poly_rack(Engine::OmniSynth, 4);
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::note_on(64, 1.0));
    render(rack, 10);
    const View v = rack.view();
    ASSERT_EQ(v.primary.size(), 1u);
    EXPECT_EQ(v.primary[0], 64.0);
    EXPECT_EQ(v.scope.size(), 256u);
}

TEST(VoiceBank, EachVoiceRackPlaysOneNote) {
    Rack rack = poly_rack(Engine::Chain, 4);
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::note_on(67, 1.0));
    // The cast is to a reference, so an engine of another type throws and fails the test instead
    // of yielding a null pointer.
    const auto chain_note = [](Rack& r) {
        return dynamic_cast<const chain::Chain&>(*r.engine_instance(Engine::Chain)).note();
    };
    for (const auto& v : rack.bank->voices) {
        EXPECT_EQ(chain_note(*v.rack), v.note);
        EXPECT_TRUE(v.rack->gate.midi_mode);
    }
    // The owner's own engine is not played in polyphonic mode: it keeps the
    // note it starts with.
    EXPECT_EQ(chain_note(rack), 48);
}

// Unlike a voice that finishes its release, which is kept in spares, voices cleared by this action
// leave nothing behind in either list.
TEST(VoiceBank, AllNotesOffDropsTheVoices) {
    Rack rack = poly_rack(Engine::OmniSynth, 4);
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::simple(op::all_notes_off));
    EXPECT_TRUE(rack.bank->voices.empty());
    EXPECT_TRUE(rack.bank->spares.empty());
}

// The envelope has zero attack and decay and a sustain of 0.5, so after 64 frames its gain is 0.5.
// A linear level is multiplied: 0.5 * 0.5 = 0.25. A level in decibels is shifted instead: 20 *
// log10(0.5) is about -6.02, which takes -9 to about -15.02.
TEST(VoiceBank, ReadoutScalesTheLevelControlByTheEnvelopeGain) {
    struct Case {
        unsigned engine;
        std::uint64_t row;
        double value;
        double expected;
    };
    for (const Case c : {Case{2, 11, 0.5, 0.25}, Case{1, 19, -9.0, 20.0 * std::log10(0.5) - 9.0}}) {
        const Engine e = *Engine::from_index(c.engine);
        Rack rack(48000.0);
        rack.set_voice_limit(4);
        rack.set_midi_mode(true);
        Patch p = Patch::for_engine(e);
        p.values[c.row] = c.value;
        rack.configure(e, p, true);
        VoiceAmp s;
        s.kind = VoiceAmp::amplitude;
        s.param = c.row;
        s.engine = c.engine;
        s.envelopes[0] = {0.0f, 0.0f, 0.5f, 0.1f};
        s.depths = {1.0f, 0.0f, 0.0f, 0.0f};
        rack.set_voice_amp(s);
        rack.action(EngineAction::note_on(50, 1.0));
        render(rack, 64);
        const auto readout = rack.voice_amp_readout();
        ASSERT_TRUE(readout.has_value()) << c.engine;
        EXPECT_EQ(readout->first, c.row);
        EXPECT_NEAR(readout->second, c.expected, 1e-6) << c.engine;
    }
}

// The gains stepped a run at a time are those of as many single frames.
TEST(MidiGate, GainsOverARunAreThoseOfSingleFrames) {
    struct Case {
        unsigned engine;
        bool key;
        double level;
        bool envelope;
        double rate;
    };
    // The start levels cover full ramps, ramps begun partway, gates already at rest and one within
    // 0.001 of open. Negative zero is included because its bits differ from those of plain zero,
    // which an ordinary comparison would not notice.
    const Case cases[] = {
        {3, true, 0.0, false, 48000.0},   {3, false, 1.0, false, 44100.0},
        {9, true, 0.3, false, 96000.0},   {9, false, 0.3, false, 48000.0},
        {9, true, 1.0, false, 48000.0},   {9, false, -0.0, false, 48000.0},
        {9, true, 0.999, false, 22050.0}, {3, true, 0.0, true, 48000.0},
        {9, false, 1.0, true, 1000.0},
    };
    for (const Case& c : cases) {
        const Engine e = *Engine::from_index(c.engine);
        MidiGate runs;
        runs.midi_mode = true;
        runs.gate_level[c.engine] = c.level;
        runs.velocity[c.engine] = 0.7;
        if (c.envelope) {
            VoiceAmp s;
            s.kind = VoiceAmp::gate;
            s.engine = c.engine;
            s.envelopes[0] = {0.002f, 0.003f, 0.5f, 0.004f};
            s.envelopes[1] = {0.0f, 0.0f, 0.25f, 0.0f};
            s.depths = {1.0f, -0.5f, 0.0f, 0.0f};
            runs.install_envelope(s, c.key);
        }
        // The copy is made after the level, velocity and envelope are set, so both gates start
        // from the same state.
        MidiGate frames = runs;
        // State carries over from one run to the next, so ramps cross run boundaries. For example,
        // the 240 frame opening from zero at 48 kHz ends inside the 300 frame run, after 70 frames
        // in the shorter ones. The empty run must leave the gate unchanged.
        for (const std::size_t n : {1u, 5u, 64u, 300u, 0u, 17u, 640u}) {
            std::vector<double> got(n);
            const std::size_t steady = runs.gains(e, c.rate, c.key, got);
            for (std::size_t k = 0; k < n; ++k) {
                const double want = frames.gain(e, c.rate, c.key);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want))
                    << c.engine << ' ' << c.level << ' ' << n << ' ' << k;
                // The value returned by gains is the index from which the rest of the run is
                // constant, so every gain from there on has to equal the one at that index.
                if (k >= steady) {
                    EXPECT_EQ(got[k], got[steady]);
                }
            }
            // Equal output is not enough, because a level that drifted here would only show up in
            // a later run.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(runs.gate_level[c.engine]),
                      std::bit_cast<std::uint64_t>(frames.gate_level[c.engine]));
        }
    }
    MidiGate off;
    // The buffer starts at zero, so the ones expected below prove that gains writes every entry
    // even with MIDI mode off.
    std::vector<double> got(9, 0.0);
    off.gains(Engine::Chain, 48000.0, true, got);
    EXPECT_EQ(got, std::vector<double>(9, 1.0));
}

// A rack stepping its gate a run at a time renders the same bits as one
// stepping it frame by frame: chords struck and released inside blocks, the
// pedal, voices stolen, an envelope installed, every continuous row moving.
TEST(MidiGate, BlockWiseGateKeepsTheBitsOfTheFrameWiseOne) {
    struct Script {
        std::size_t step;
        std::vector<EngineAction> actions;
    };
    // Each step lasts 600 frames, or 12.5 ms. With a limit of 4, the three notes of step 3 join 48
    // and 55, making five notes, so a voice must be stolen. Note 48 is let go while the pedal is
    // down, which is lifted at step 5.
    const std::vector<Script> script = {
        {0, {EngineAction::note_on(48, 0.8), EngineAction::note_on(55, 0.6)}},
        {2, {EngineAction::simple(op::pedal, 1)}},
        {3,
         {EngineAction::note_off(48), EngineAction::note_on(60, 1.0),
          EngineAction::note_on(64, 0.5), EngineAction::note_on(67, 0.9)}},
        {5, {EngineAction::simple(op::pedal, 0)}},
        {6, {EngineAction::note_on(72, 0.7), EngineAction::note_off(55)}},
        {9,
         {EngineAction::note_off(60), EngineAction::note_off(64), EngineAction::note_off(67),
          EngineAction::note_off(72)}},
        {11, {EngineAction::note_on(50, 0.4)}},
        {13, {EngineAction::note_off(50)}},
    };
    constexpr std::size_t steps = 16;
    constexpr std::size_t step_frames = 600;
    // Plays the script once and returns the rendered frames followed by the rack's end state. Two
    // runs that differ just in per_frame receive identical actions and patches, so any difference
    // between them comes from how the gate is stepped.
    const auto run = [&](Engine e, std::uint64_t limit, std::size_t block, bool per_frame,
                         bool envelope) {
        Rack rack(48000.0);
        rack.gate_per_frame = per_frame;
        rack.set_voice_limit(limit);
        rack.set_midi_mode(true);
        Patch patch = Patch::for_engine(e);
        rack.configure(e, patch, true);
        const auto table = spec_table(e);
        std::vector<Frame> out;
        std::vector<Frame> buffer(block);
        std::size_t calls = 0;
        for (std::size_t t = 0; t < steps; ++t) {
            for (const Script& s : script) {
                if (s.step != t) continue;
                for (const EngineAction& a : s.actions) rack.action(a);
            }
            if (envelope && t == 7) {
                VoiceAmp s;
                s.kind = VoiceAmp::gate;
                s.engine = e.index();
                s.envelopes[0] = {0.004f, 0.002f, 0.6f, 0.006f};
                s.depths = {1.0f, 0.0f, 0.0f, 0.0f};
                rack.set_voice_amp(s);
            }
            for (std::size_t done = 0; done < step_frames; done += block, ++calls) {
                // 600 is not a multiple of 37, 64 or 256, so the last block of a step is shorter:
                // 8 frames when the block is 37.
                const std::size_t n = std::min(block, step_frames - done);
                for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
                    // Rows with a list of choices keep their value, as the sweep suits continuous
                    // ones alone. There x runs from 0.1 to 0.9, which keeps the value inside the
                    // row's range, and adding the row to the phase moves the rows out of step with
                    // each other.
                    if (!table[row].choices.empty()) continue;
                    const double x = 0.5 + 0.4 * std::sin(0.3 * static_cast<double>(calls + row));
                    patch.values[row] = table[row].min + (table[row].max - table[row].min) * x;
                }
                rack.configure(e, patch, true);
                rack.render(std::span(buffer.data(), n));
                out.insert(out.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(n));
            }
        }
        // The mute flag, scope position and scope contents are packed as extra frames, so the same
        // comparison also covers state that the audio may not reveal.
        out.push_back(Frame{rack.muted ? 1.0f : 0.0f, static_cast<float>(rack.scope_pos)});
        for (const float v : rack.scope) out.push_back(Frame{v, v});
        return out;
    };
    // Comparing integers makes the test exact: zeros of opposite sign count as different, and a
    // NaN equals another with the same bits.
    const auto bits = [](const std::vector<Frame>& frames) {
        std::vector<std::uint32_t> b;
        for (const Frame& f : frames) {
            b.push_back(std::bit_cast<std::uint32_t>(f.left));
            b.push_back(std::bit_cast<std::uint32_t>(f.right));
        }
        return b;
    };
    for (const Engine e : {Engine::MemoryMaterial, Engine::KickFoundry, Engine::ColorLoom,
                           Engine::LearningOscillator, Engine::Chain, Engine::Ember,
                           Engine::Contact, Engine::Egress}) {
        for (const std::uint64_t limit : {0u, 4u}) {
            for (const std::size_t block : {1u, 37u, 64u, 256u}) {
                // One block size also takes the envelope installed at step 7, so the others cover
                // the plain gate.
                const bool envelope = block == 37;
                const auto want = bits(run(e, limit, block, true, envelope));
                const auto got = bits(run(e, limit, block, false, envelope));
                ASSERT_EQ(got.size(), want.size());
                std::size_t differing = 0;
                for (std::size_t k = 0; k < got.size(); ++k) differing += got[k] != want[k];
                EXPECT_EQ(differing, 0u) << e.name() << " limit " << limit << " block " << block;
                // The script makes sound.
                std::size_t sounding = 0;
                // The bound, two channels times 16 * 600 frames, stops before the state frames
                // added at the end, so scope data cannot pass for sound.
                for (std::size_t k = 0; k < 2 * steps * step_frames; ++k) sounding += want[k] != 0;
                EXPECT_GT(sounding, 1000u) << e.name() << " limit " << limit << " block " << block;
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp
