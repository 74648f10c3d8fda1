#include "modules/sarnet-dsp/engines/chain.hpp"
#include "modules/sarnet-dsp/engines/midi_gate.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sarnet::dsp {
namespace {

using testing::render;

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
    MidiGate off;
    EXPECT_EQ(off.gain(Engine::Chain, 48000.0), 1.0);
}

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

Rack poly_rack(Engine e, std::uint64_t limit) {
    Rack rack(48000.0);
    rack.set_voice_limit(limit);
    rack.set_midi_mode(true);
    rack.configure(e, Patch::for_engine(e), true);
    return rack;
}

std::vector<std::uint8_t> voice_notes(const Rack& rack) {
    std::vector<std::uint8_t> notes;
    for (const auto& v : rack.bank->voices) notes.push_back(v.note);
    return notes;
}

TEST(VoiceBank, LimitIsCappedAtSixteenAndZeroDropsEveryVoice) {
    Rack rack = poly_rack(Engine::OmniSynth, 40);
    EXPECT_EQ(rack.bank->limit, 16u);
    for (std::uint8_t n = 40; n < 60; ++n) rack.action(EngineAction::note_on(n, 1.0));
    EXPECT_EQ(rack.bank->voices.size(), 16u);
    rack.set_voice_limit(3);
    EXPECT_EQ(voice_notes(rack), (std::vector<std::uint8_t>{57, 58, 59}));
    rack.set_voice_limit(0);
    EXPECT_EQ(rack.bank, nullptr);
}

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
    render(rack, 2000); // the voice's gate closes and the voice finishes
    EXPECT_TRUE(rack.bank->voices.empty());
    EXPECT_EQ(rack.bank->spares.size(), 1u);
}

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

TEST(VoiceBank, AllNotesOffDropsTheVoices) {
    Rack rack = poly_rack(Engine::OmniSynth, 4);
    rack.action(EngineAction::note_on(60, 1.0));
    rack.action(EngineAction::simple(op::all_notes_off));
    EXPECT_TRUE(rack.bank->voices.empty());
    EXPECT_TRUE(rack.bank->spares.empty());
}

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

} // namespace
} // namespace sarnet::dsp
