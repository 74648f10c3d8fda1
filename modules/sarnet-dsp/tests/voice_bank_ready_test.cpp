// The voice bank has its racks, and their engine, ready before the notes
// come: a prepared bank plays its first notes, and steals beyond its limit,
// without allocating, and a note sounds the same as on a rack made at the
// note.
//
// The counting allocator replaces this program's global operator new.

#include "modules/sarnet-dsp/engines/field/field.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include <gtest/gtest.h>

#include "testing/counting_allocator.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace sarnet::dsp {
namespace {

constexpr double rate = 48000.0;

// `realtime`: Omni Synth builds its waves on a thread of its own, as when
// the host plays in real time (offline it builds them inline).
Rack prepared(Engine e, std::uint64_t limit, bool realtime = false) {
    Rack rack(rate);
    rack.set_omni_realtime(realtime);
    rack.set_voice_limit(limit);
    rack.set_midi_mode(true);
    rack.configure(e, Patch::for_engine(e), true);
    return rack;
}

std::uint8_t chord_note(std::size_t k) {
    return static_cast<std::uint8_t>(40 + 5 * k);
}

// Strikes `notes` notes one block apart, then releases them and renders on.
std::vector<Frame> play_chord(Rack& rack, std::size_t notes, std::size_t tail_blocks) {
    std::vector<Frame> all;
    std::vector<Frame> out(64);
    for (std::size_t k = 0; k < notes; ++k) {
        rack.action(EngineAction::note_on(chord_note(k), 0.8));
        rack.render(out);
        all.insert(all.end(), out.begin(), out.end());
    }
    for (std::size_t k = 0; k < notes; ++k) rack.action(EngineAction::note_off(chord_note(k)));
    for (std::size_t b = 0; b < tail_blocks; ++b) {
        rack.render(out);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

bool same_bits(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Frame)) == 0;
}

// The engines a voice bank plays (the two block engines keep their own
// voices and never use it).
std::vector<Engine> bank_engines() {
    std::vector<Engine> engines;
    for (unsigned i = 0; i < Engine::count; ++i) {
        const Engine e = *Engine::from_index(i);
        if (e != Engine::PercolationOscillator && e != Engine::Ubiquitin) engines.push_back(e);
    }
    return engines;
}

// Sixteen notes fill the bank and four more steal the oldest, a block
// rendered after each; returns the allocations made meanwhile.
template <class Strike, class Render> long allocations_of_notes(Strike&& strike, Render&& render) {
    const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
    for (std::size_t k = 0; k < 20; ++k) {
        strike(static_cast<std::uint8_t>(36 + 3 * k));
        render();
    }
    return counting.allocations();
}

TEST(VoiceBankReady, APreparedBankPlaysAndStealsWithoutAllocating) {
    for (const Engine e : bank_engines()) {
        Rack rack = prepared(e, 16, true);
        std::vector<Frame> out(64);
        rack.render(out);
        const long made = allocations_of_notes(
            [&](std::uint8_t note) { rack.action(EngineAction::note_on(note, 0.9)); },
            [&] { rack.render(out); });
        EXPECT_EQ(made, 0) << e.name();
        EXPECT_EQ(rack.bank->voices.size(), 16u) << e.name();
    }
}

TEST(VoiceBankReady, AGraphFrontNodePlaysAndStealsWithoutAllocating) {
    for (const Engine e :
         {Engine(Engine::KickFoundry), Engine(Engine::Chain), Engine(Engine::Snowflake),
          Engine(Engine::ColorLoom), Engine(Engine::MaterialPiano), Engine(Engine::OmniSynth)}) {
        graph::GraphRenderer renderer(rate);
        graph::GraphPatch g;
        g.slots.clear();
        g.slots.push_back(graph::Slot::make(0, e.index()));
        ASSERT_FALSE(renderer.configure(g)) << e.name();
        renderer.set_omni_realtime(true);
        renderer.set_midi_mode(true);
        renderer.set_voice_limits(16, 16);
        renderer.set_running(true);
        std::vector<Frame> out(64);
        renderer.render(out);
        const long made = allocations_of_notes(
            [&](std::uint8_t note) { renderer.action(0, EngineAction::note_on(note, 0.9)); },
            [&] { renderer.render(out); });
        EXPECT_EQ(made, 0) << e.name();
    }
}

// A prepared bank against one whose racks are made at the notes: a chord,
// its release and tail, and a second chord on the racks the first left as
// spares, with steals, sound the same to the bit.
TEST(VoiceBankReady, NotesSoundAsOnRacksMadeAtTheNote) {
    for (const Engine e : bank_engines()) {
        Rack ahead = prepared(e, 4);
        Rack late = prepared(e, 4);
        late.bank->reserve.clear();
        std::vector<Frame> first = play_chord(ahead, 6, 200);
        std::vector<Frame> second = play_chord(late, 6, 200);
        EXPECT_TRUE(same_bits(first, second)) << e.name();
        first = play_chord(ahead, 5, 40);
        second = play_chord(late, 5, 40);
        EXPECT_TRUE(same_bits(first, second)) << e.name() << " (reused racks)";
    }
}

// A reset, a panic and all-notes-off drop the voices: the notes and steals
// that follow build nothing, and sound as on racks made at the notes.
TEST(VoiceBankReady, NotesAfterTheVoicesAreDroppedBuildNothing) {
    // Op 0 (reset, the panic), op 1, and op 1 as the worker sends it: to
    // every engine in turn, each selected for the call.
    const auto drop = [](Rack& rack, int way) {
        if (way < 2) {
            rack.action(EngineAction::simple(way == 0 ? op::reset : op::all_notes_off));
            return;
        }
        const Engine selected = rack.engine;
        for (unsigned i = 0; i < Engine::count; ++i) {
            rack.engine = *Engine::from_index(i);
            rack.action(EngineAction::simple(op::all_notes_off));
        }
        rack.engine = selected;
    };
    for (const int way : {0, 1, 2}) {
        for (const Engine e : bank_engines()) {
            Rack rack = prepared(e, 16, true);
            std::vector<Frame> out(64);
            for (std::size_t k = 0; k < 16; ++k) {
                rack.action(EngineAction::note_on(chord_note(k), 0.9));
                rack.render(out);
            }
            drop(rack, way);
            const long made = allocations_of_notes(
                [&](std::uint8_t note) { rack.action(EngineAction::note_on(note, 0.9)); },
                [&] { rack.render(out); });
            EXPECT_EQ(made, 0) << e.name() << " dropped the way " << way;
            EXPECT_EQ(rack.bank->voices.size(), 16u) << e.name();
        }
    }
    for (const Engine e : bank_engines()) {
        Rack ahead = prepared(e, 4);
        Rack late = prepared(e, 4);
        play_chord(ahead, 6, 20);
        play_chord(late, 6, 20);
        ahead.action(EngineAction::simple(op::reset));
        late.action(EngineAction::simple(op::reset));
        late.bank->reserve.clear();
        EXPECT_TRUE(same_bits(play_chord(ahead, 6, 200), play_chord(late, 6, 200))) << e.name();
    }
}

// The field engines' voices share one pitch measurement, driven by one of
// them: a reset that drops the voices leaves no dropped voice holding it,
// and the new voices' pitch keeps following a face moved at every block.
TEST(VoiceBankReady, FieldVoicesKeepMeasuringAfterAReset) {
    for (const Engine e : {Engine(Engine::ThermoacousticTube), Engine(Engine::ExcitableRing)}) {
        std::thread([e] {
            Rack rack = prepared(e, 4);
            Patch patch = Patch::for_engine(e);
            const double base = patch.values[0];
            std::vector<Frame> out(64);
            std::size_t block = 0;
            const auto play = [&](double seconds) {
                const auto before = field::pitch_measurements();
                for (std::size_t b = 0; b < static_cast<std::size_t>(seconds * rate / 64); ++b) {
                    patch.values[0] =
                        base * (1.0 + 0.2 * std::sin(0.05 * static_cast<double>(block++)));
                    rack.configure(e, patch, true);
                    rack.render(out);
                }
                return field::pitch_measurements() - before;
            };
            rack.action(EngineAction::note_on(48, 0.8));
            rack.action(EngineAction::note_on(55, 0.8));
            EXPECT_GE(play(1.1), 3u) << e.name();
            rack.action(EngineAction::simple(op::reset));
            rack.action(EngineAction::note_on(60, 0.8));
            EXPECT_GE(play(1.1), 3u) << e.name() << " after the reset";
        }).join();
    }
}

// A note sent to an engine other than the one played (the worker selects
// the note's engine for the call) builds nothing: it waits, and starts when
// that engine is played, sounding as a note given after the change; one
// released meanwhile never starts.
TEST(VoiceBankReady, ANoteToAnotherEngineWaitsForIt) {
    const auto note_for = [](Rack& rack, Engine e, EngineAction a) {
        const Engine selected = rack.engine;
        rack.engine = e;
        rack.action(a);
        rack.engine = selected;
    };
    for (const Engine e : {Engine(Engine::Snowflake), Engine(Engine::Airtrace),
                           Engine(Engine::KickFoundry), Engine(Engine::OmniSynth)}) {
        Rack early = prepared(Engine::Chain, 4);
        Rack after = prepared(Engine::Chain, 4);
        {
            const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
            note_for(early, e, EngineAction::note_on(60, 0.8));
            note_for(early, e, EngineAction::note_on(64, 0.8));
            note_for(early, e, EngineAction::note_off(64));
            EXPECT_EQ(counting.allocations(), 0) << e.name();
        }
        ASSERT_EQ(early.bank->voices.size(), 1u) << e.name();
        EXPECT_EQ(early.existing_engine(e), nullptr) << e.name();
        early.configure(e, Patch::for_engine(e), true);
        after.configure(e, Patch::for_engine(e), true);
        after.action(EngineAction::note_on(60, 0.8));
        std::vector<Frame> a(64);
        std::vector<Frame> b(64);
        for (int block = 0; block < 100; ++block) {
            if (block == 60) {
                early.action(EngineAction::note_off(60));
                after.action(EngineAction::note_off(60));
            }
            early.render(a);
            after.render(b);
            ASSERT_TRUE(same_bits(a, b)) << e.name() << " block " << block;
        }
    }
}

// Every rack a note may take holds the engine the owner plays, the racks
// made ahead no other, and there is one rack for every voice the limit
// allows, across changes of engine and limit and a reset.
TEST(VoiceBankReady, RacksFollowTheEngineAndTheLimit) {
    Rack rack = prepared(Engine::Chain, 6);
    rack.action(EngineAction::note_on(60, 0.9));
    rack.action(EngineAction::note_on(64, 0.9));
    const auto check = [&](Engine e, std::size_t limit, const char* step) {
        const polyphony::Bank& bank = *rack.bank;
        EXPECT_EQ(bank.voices.size() + bank.spares.size() + bank.reserve.size(), limit) << step;
        EXPECT_TRUE(bank.retired.empty()) << step;
        for (const auto& r : bank.spares) EXPECT_NE(r->existing_engine(e), nullptr) << step;
        for (const auto& r : bank.reserve) {
            for (unsigned i = 1; i < Engine::count; ++i) {
                const bool wanted = i == e.index();
                EXPECT_EQ(r->existing_engine(*Engine::from_index(i)) != nullptr, wanted) << step;
            }
        }
    };
    check(Engine::Chain, 6, "prepared");
    rack.configure(Engine::Snowflake, Patch::for_engine(Engine::Snowflake), true);
    check(Engine::Snowflake, 6, "engine changed");
    rack.set_voice_limit(3);
    check(Engine::Snowflake, 3, "limit lowered");
    rack.set_voice_limit(9);
    check(Engine::Snowflake, 9, "limit raised");

    // A reset drops the voices of the engine played and makes fresh racks
    // in their places at once.
    rack.action(EngineAction::note_on(67, 0.9));
    rack.action(EngineAction::simple(op::reset));
    EXPECT_EQ(rack.bank->voices.size(), 2u);
    check(Engine::Snowflake, 9, "after a reset");
    rack.set_voice_limit(9);
    check(Engine::Snowflake, 9, "after a reset and a preparation");
}

} // namespace
} // namespace sarnet::dsp
