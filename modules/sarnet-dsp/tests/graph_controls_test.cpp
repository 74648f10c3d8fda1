/*
 * Builds small graphs, drives a GraphRenderer with face moves, notes, stops and rack swaps, and
 * reads its nodes directly to check what each call changed. A control first lands in a node's
 * target, and rendering then carries it, with any played pitch laid over it as an override, into
 * the applied patch. Tests that need the action traffic put a recording host in the node's rack
 * and count what reaches it. The swap tests exchange a whole engine host with another rack, once
 * across two threads, and follow the running state and the played pitch as they change sides.
 */
#include "modules/sarnet-dsp/graph/graph_renderer.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace sarnet::dsp::graph {
namespace {

using sarnet::dsp::testing::recording;
using sarnet::dsp::testing::render;

// The slot's id is 0, so the tests find its node at nodes[0].
GraphPatch single(std::uint64_t engine) {
    GraphPatch g;
    g.name = "Single";
    g.slots = {Slot::make(0, engine)};
    return g;
}

// A true result from configure means the graph was refused. The check is an EXPECT because the
// ASSERT forms can only be used in functions returning void.
GraphRenderer started(const GraphPatch& g) {
    GraphRenderer r(48000.0);
    EXPECT_FALSE(r.configure(g));
    r.set_running(true);
    return r;
}

// The comparison adds 1 for a match and 0 otherwise. A note-off is a note action whose `on` is 0,
// so the op alone would count note-ons too.
std::size_t note_offs(const RecordingEngine& rec, std::uint8_t note) {
    std::size_t n = 0;
    for (const EngineAction& a : rec.actions) n += a.op == op::note && a.on == 0 && a.note == note;
    return n;
}

TEST(GraphFaces, FreeFrontRowFollowsTheFaceAtTheNextBlock) {
    GraphRenderer r = started(GraphPatch{});
    r.set_face(1, 0.5);
    // The target moves inside set_face itself, while the renderer below it still holds its old
    // rate until a block starts.
    EXPECT_NEAR(r.nodes[0]->target.values[1], 154.919, 1e-3);
    EXPECT_NE(r.nodes[0]->rack.renderer.target.rate, r.nodes[0]->target.values[1]);
    // One frame is enough, since drawing it starts a block and that is when the target is taken
    // over.
    render(r, 1);
    EXPECT_NEAR(r.nodes[0]->rack.renderer.target.rate, 154.919, 1e-3);

    // A NaN must be dropped before it reaches the row. Both bad calls have to leave the value from
    // the 0.5 move in place.
    r.set_face(1, std::numeric_limits<double>::quiet_NaN());
    r.set_face(8, 0.9); // beyond the front engine's rows
    EXPECT_NEAR(r.nodes[0]->target.values[1], 154.919, 1e-3);
}

// One face drives rows of two different nodes, each over its own span. Face 0 puts the garden's
// row at 0 and the piano's at 0.12 of their ranges, and face 1 puts them at 1 and 0.85.
TEST(GraphFaces, FaceMovesEachMappingWithinItsRange) {
    GraphRenderer r = started(factory_graphs()[0]); // Glass Duet
    const auto garden = [&] { return r.nodes[0]->target.values[3]; };
    const auto piano = [&] { return r.nodes[1]->target.values[2]; };
    r.set_face(3, 0.0);
    EXPECT_EQ(garden(), denormalize(Engine::StateGarden, 3, 0.0));
    EXPECT_EQ(piano(), denormalize(Engine::MaterialPiano, 2, 0.12));
    r.set_face(3, 7.0); // clamped to 1
    EXPECT_EQ(garden(), denormalize(Engine::StateGarden, 3, 1.0));
    // The piano's value has been through denormalize and comes back through normalize, so rounding
    // allows only a near match.
    EXPECT_NEAR(normalize(Engine::MaterialPiano, 2, piano()), 0.85, 1e-12);
}

TEST(GraphFaces, FaceDrivenFrontRowIgnoresItsOwnControl) {
    GraphRenderer r = started(factory_graphs()[1]); // Kiln Choir: face on row 5 maps 0/5
    r.set_face(3, 0.0);                             // a free row of the front State Garden
    EXPECT_EQ(r.nodes[0]->target.values[3], denormalize(Engine::StateGarden, 3, 0.0));
    // Moving the face's index without touching its mappings separates the two questions of where a
    // face sits and which rows it drives. Row 5 must stay locked because a mapping drives it, not
    // because the face shares its number.
    GraphPatch g = factory_graphs()[1];
    g.faces[0].index = 4; // the face now sits on row 4 and still drives row 5
    EXPECT_FALSE(r.configure(g));
    // Read after configure, so the comparison sees only what set_face does.
    const double before = r.nodes[0]->target.values[5];
    r.set_face(5, 0.99);
    EXPECT_EQ(r.nodes[0]->target.values[5], before);
}

TEST(GraphNotes, NoteOnSetsThePitchOverrideUntilTheStoredPitchChanges) {
    GraphPatch g = single(Engine::StateGarden);
    GraphRenderer r = started(g);
    r.action(0, EngineAction::note_on(81, 1.0));
    ASSERT_TRUE(r.nodes[0]->override);
    EXPECT_EQ(r.nodes[0]->override->row, 0u);
    // Note 81 is twelve semitones above note 69 at 440 Hz, so its pitch is 440 times 2, or 880 Hz.
    EXPECT_DOUBLE_EQ(r.nodes[0]->override->value, 880.0);
    // The override reaches only the applied patch. The target keeps the stored pitch, which is
    // what lets a later configure tell whether that pitch was edited.
    render(r, 1);
    EXPECT_DOUBLE_EQ(r.nodes[0]->applied->values[0], 880.0);
    EXPECT_NE(r.nodes[0]->target.values[0], 880.0);

    g.slots[0].gain = 0.5; // another change keeps the note
    EXPECT_FALSE(r.configure(g));
    EXPECT_TRUE(r.nodes[0]->override);
    // Only a change to the overridden row itself ends the note's pitch. The gain edit above went
    // through the same configure and left it alone.
    g.slots[0].params[0] = 220.0; // the stored pitch wins
    EXPECT_FALSE(r.configure(g));
    EXPECT_FALSE(r.nodes[0]->override);
    render(r, 64);
    EXPECT_EQ(r.nodes[0]->applied->values[0], 220.0);
}

// Ember's override holds the note number itself, 50, in row 15, where State Garden's holds a
// frequency in row 0. In MIDI mode a note-on sets no override at all.
TEST(GraphNotes, EmberNoteOverridesItsNoteRowAndVoicesDoNot) {
    GraphRenderer r = started(single(Engine::Ember));
    r.action(0, EngineAction::note_on(50, 1.0));
    ASSERT_TRUE(r.nodes[0]->override);
    EXPECT_EQ(r.nodes[0]->override->row, 15u);
    EXPECT_EQ(r.nodes[0]->override->value, 50.0);
    r.set_voice_limits(4, 4); // a voice-limit change drops the override
    EXPECT_FALSE(r.nodes[0]->override);
    r.set_midi_mode(true);
    r.action(0, EngineAction::note_on(52, 1.0));
    EXPECT_FALSE(r.nodes[0]->override);
}

// Holds are counted per note, not flagged. Three note-ons and one note-off leave note 60 held
// twice, so the release sends two more offs, making three, and one for note 61. The counts then
// stand at zero, so a second release sends nothing.
TEST(GraphNotes, AllNotesOffReleasesWhatIsStillHeld) {
    GraphRenderer r = started(single(Engine::Chain));
    const RecordingEngine& chain = recording(r.nodes[0]->rack, Engine::Chain);
    for (int k = 0; k < 3; ++k) r.action(0, EngineAction::note_on(60, 0.8));
    r.action(0, EngineAction::note_off(60));
    r.action(0, EngineAction::note_on(61, 0.8));
    EXPECT_EQ(note_offs(chain, 60), 1u);
    r.all_notes_off();
    EXPECT_EQ(note_offs(chain, 60), 3u);
    EXPECT_EQ(note_offs(chain, 61), 1u);
    r.all_notes_off();
    EXPECT_EQ(note_offs(chain, 60), 3u);
    EXPECT_EQ(r.nodes[0]->held[60], 0u);
}

// Slot 3 sits at nodes[3], leaving ids 1 and 2 empty. Each host ends with a count of one, which is
// the broadcast alone, so neither reset was passed to a neighbour.
TEST(GraphNotes, ActionsToAbsentSlotsAreIgnoredAndBroadcastReachesAll) {
    GraphPatch g = single(Engine::Chain);
    g.layers = 2;
    g.slots.push_back(Slot::make(3, Engine::Contact));
    GraphRenderer r = started(g);
    const RecordingEngine& chain = recording(r.nodes[0]->rack, Engine::Chain);
    const RecordingEngine& contact = recording(r.nodes[3]->rack, Engine::Contact);
    r.action(1, EngineAction::simple(op::reset));
    // The largest id checks the upper bound, where slot 1 above checks a gap within it.
    r.action(~0ull, EngineAction::simple(op::reset));
    r.broadcast(EngineAction::simple(op::rearm));
    EXPECT_EQ(chain.action_count, 1u);
    EXPECT_EQ(contact.action_count, 1u);
}

TEST(GraphRunning, StoppingSilencesAndClearsHistoryOnce) {
    GraphPatch g = single(Engine::Chain);
    GraphRenderer r = started(g);
    const RecordingEngine& chain = recording(r.nodes[0]->rack, Engine::Chain);
    r.action(0, EngineAction::note_on(60, 0.8));
    // Gives the renderer a block position and history, so the zeros checked after the stop mean
    // something.
    render(r, 100);
    r.set_running(false);
    EXPECT_EQ(r.block_pos, 0u);
    EXPECT_EQ(r.block_count, 0u);
    EXPECT_FALSE(r.nodes[0]->rack.running);
    EXPECT_EQ(note_offs(chain, 60), 1u);
    // Stopping again must not release the note a second time, as its hold was already cleared.
    r.set_running(false);
    EXPECT_EQ(chain.action_count, 2u); // the note-on and its note-off: nothing more

    r.set_running(true);
    EXPECT_TRUE(r.nodes[0]->rack.running);
}

TEST(GraphRunning, StoppingClearsMetersAndScope) {
    GraphRenderer r = started(GraphPatch{});
    r.action(0, EngineAction::with_f64(op::trigger, 1.0));
    render(r, 2000);
    // Without a meter above zero here, the zero after the stop would prove nothing.
    ASSERT_GT(r.meters[0], 0.0);
    r.set_running(false);
    EXPECT_EQ(r.meters[0], 0.0);
    EXPECT_EQ(r.nodes[0]->peak, 0.0);
    for (float s : r.mix_view().scope) EXPECT_EQ(s, 0.0f);
}

// Both a different engine and a different sample rate are refused.
TEST(GraphSwap, OnlyTheSameEngineAtTheSameRateIsExchanged) {
    GraphRenderer r = started(single(Engine::Chain));
    Rack other(48000.0);
    other.configure(Engine::Contact, Patch::for_engine(Engine::Contact), true);
    EXPECT_FALSE(r.swap_front_rack(other));
    Rack slower(44100.0);
    slower.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
    EXPECT_FALSE(r.swap_front_rack(slower));

    Rack same(48000.0);
    // This rack is left stopped while the front one runs, so the checks below can see the running
    // states change places.
    same.configure(Engine::Chain, Patch::for_engine(Engine::Chain), false);
    const RecordingEngine& incoming = recording(same, Engine::Chain);
    same.action(EngineAction::simple(op::reseed));
    ASSERT_TRUE(r.swap_front_rack(same));
    // The same address shows that the host itself moved and was not copied or rebuilt. Its action
    // count stays at the one reseed, so the swap sent it no action.
    EXPECT_EQ(r.nodes[0]->rack.existing_engine(Engine::Chain), &incoming);
    EXPECT_EQ(incoming.action_count, 1u);
    // The empty applied patch makes the next block apply the front slot's target to the newcomer,
    // whose own rack may have set it differently.
    EXPECT_FALSE(r.nodes[0]->applied);
    EXPECT_FALSE(r.nodes[0]->rack.running);
    render(r, 1); // the next block applies the front slot's target
    EXPECT_TRUE(r.nodes[0]->rack.running);
    EXPECT_TRUE(same.running);
}

// An engine that keeps a note-driven pitch beside its pitch parameter.
class NoteEngine final : public HostedEngine {
  public:
    // The patch and action methods do nothing, so `values` changes only through set_note_driven or
    // a test's own write. What a test reads back is therefore what the swap handed over.
    explicit NoteEngine(NoteDriven values) : values(values) {}
    void apply_patch(const Patch&) override {}
    void action(const EngineAction&, const Patch&) override {}
    std::optional<NoteDriven> note_driven() const override { return values; }
    void set_note_driven(const NoteDriven& v) override { values = v; }
    NoteDriven values;
};

TEST(GraphSwap, NoteStateTravelsBothWays) {
    GraphRenderer r = started(single(Engine::StateGarden));
    r.action(0, EngineAction::note_on(81, 1.0)); // front override: 880 Hz
    // The stored pitch comes from the target, which the note did not change.
    const double stored = r.nodes[0]->target.values[0];
    auto outgoing = std::make_unique<NoteEngine>(NoteDriven{880.0, 880.0});
    // Taken before the pointer is moved from, as `outgoing` is null afterwards.
    NoteEngine& was_front = *outgoing;
    r.nodes[0]->rack.replace_engine(Engine::StateGarden, std::move(outgoing));

    Rack worker(48000.0);
    worker.configure(Engine::StateGarden, Patch::for_engine(Engine::StateGarden), true);
    worker.replace_engine(Engine::StateGarden,
                          std::make_unique<NoteEngine>(NoteDriven{330.0, 220.0}));
    ASSERT_TRUE(r.swap_front_rack(worker));

    // The newcomer's note, 330, differs from its parameter, 220, so the graph takes 330 as its
    // override. The outgoing host gets the graph's own override, 880, as its note and the slot's
    // stored value as its parameter, replacing the 880 it was built with.
    ASSERT_TRUE(r.nodes[0]->override);
    EXPECT_EQ(r.nodes[0]->override->row, 0u);
    EXPECT_EQ(r.nodes[0]->override->value, 330.0);
    EXPECT_EQ(was_front.values.note, 880.0);
    EXPECT_EQ(was_front.values.param, stored);
    EXPECT_EQ(worker.applied[Engine::StateGarden].values[0], stored);
    render(r, 1);
    EXPECT_EQ(r.nodes[0]->applied->values[0], 330.0);

    // A note equal to its parameter brings no override back.
    was_front.values = {stored, stored};
    // This swap brings the first host back to the front.
    ASSERT_TRUE(r.swap_front_rack(worker));
    EXPECT_FALSE(r.nodes[0]->override);
}

// Catches NaN and both infinities, and is true for an empty span.
bool all_finite(std::span<const Frame> frames) {
    for (const Frame& f : frames) {
        if (!std::isfinite(f.left) || !std::isfinite(f.right)) return false;
    }
    return true;
}

// Spins (bounded) until `phase` reaches `want`; `between` runs at each look.
template <typename F> bool await_phase(const std::atomic<int>& phase, int want, F between) {
    // The limit turns a stuck partner thread into a failed test instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The acquire load pairs with the release stores of `phase`, so plain variables written before
    // a store can be read once its value is seen.
    while (phase.load(std::memory_order_acquire) != want) {
        if (std::chrono::steady_clock::now() > limit) return false;
        between();
    }
    return true;
}

// The worker makes and plays an engine host on its own thread and hands it
// over; the audio thread keeps rendering until then, swaps it in for the
// front slot's and hands the old host back, which the worker plays on. The
// thread sanitizer checks that the two hosts share nothing unguarded (with
// Omni Synth, its builder threads as well).
TEST(GraphSwap, AWorkerThreadHandsItsRackToTheAudioThreadAndBack) {
    for (const Engine e : {Engine::StateGarden, Engine::OmniSynth, Engine::MaterialPiano}) {
        SCOPED_TRACE(e.index());
        GraphRenderer r = started(single(e.index()));
        r.set_midi_mode(true);
        r.set_omni_realtime(true);
        r.action(0, EngineAction::note_on(57, 1.0));
        const HostedEngine* old_front = r.nodes[0]->rack.engine_instance(e);

        // 0 while the worker prepares, 1 once its rack is ready to take, 2 when the audio side has
        // finished with it. The plain variables below rely on this order and have no other guard.
        std::atomic<int> phase{0};
        Rack* handed = nullptr;
        const HostedEngine* made = nullptr;
        const HostedEngine* returned = nullptr;
        bool worker_finite = false, worker_waited = false;
        std::thread worker([&] {
            // This rack lives on the worker's stack and the audio thread reaches it by pointer, so
            // the worker has to stay in this function until phase 2.
            Rack rack(48000.0);
            rack.set_omni_realtime(true);
            rack.set_midi_mode(true);
            rack.configure(e, Patch::for_engine(e), true);
            rack.action(EngineAction::note_on(64, 1.0));
            std::vector<Frame> out(512);
            rack.render(out);
            worker_finite = all_finite(out);
            made = rack.existing_engine(e);
            handed = &rack;
            phase.store(1, std::memory_order_release);
            worker_waited = await_phase(phase, 2, [] { std::this_thread::yield(); });
            if (!worker_waited) return;
            // The audio thread's former front host, played on here.
            returned = rack.existing_engine(e);
            rack.render(out);
            worker_finite = worker_finite && all_finite(out);
        });

        std::vector<Frame> block(64);
        bool audio_finite = true;
        // Rendering goes on between looks, so the old front host is in use right up to the swap.
        const bool audio_waited = await_phase(phase, 1, [&] {
            r.render(block);
            audio_finite = audio_finite && all_finite(block);
        });
        bool swapped = false;
        if (audio_waited) {
            swapped = r.swap_front_rack(*handed);
            for (int k = 0; k < 8; ++k) {
                r.render(block);
                audio_finite = audio_finite && all_finite(block);
            }
        }
        const HostedEngine* front_after = r.nodes[0]->rack.existing_engine(e);
        // Stored even when the wait above timed out, since the worker may be waiting for it and
        // the join depends on the worker ending.
        phase.store(2, std::memory_order_release);
        worker.join();

        // The fatal checks come after the join because a failed ASSERT returns at once, and
        // destroying a thread that is still joinable ends the program.
        ASSERT_TRUE(audio_waited);
        ASSERT_TRUE(worker_waited);
        EXPECT_TRUE(swapped);
        EXPECT_EQ(front_after, made);
        EXPECT_EQ(returned, old_front);
        EXPECT_TRUE(audio_finite);
        EXPECT_TRUE(worker_finite);
    }
}

// A Learning Oscillator played on the worker's engine host keeps the played
// pitch when the graph takes the host as its front node, and hands the
// graph's played pitch back beside its own parameter.
TEST(GraphSwap, LearningOscillatorKeepsItsPlayedPitch) {
    const Engine learning = Engine::LearningOscillator;
    GraphRenderer r = started(single(Engine::LearningOscillator));
    Rack worker(48000.0);
    worker.set_midi_mode(true);
    worker.configure(learning, Patch::for_engine(learning), true);
    worker.action(EngineAction::note_on(81, 1.0));
    const std::optional<NoteDriven> before = worker.existing_engine(learning)->note_driven();
    ASSERT_TRUE(before);
    EXPECT_DOUBLE_EQ(before->note, 880.0);
    // The played note leaves the host's parameter at the patch's value, so the two differ and the
    // swap has a note to carry over.
    EXPECT_EQ(before->param, Patch::for_engine(learning).values[0]);

    ASSERT_TRUE(r.swap_front_rack(worker));
    ASSERT_TRUE(r.nodes[0]->override);
    EXPECT_EQ(r.nodes[0]->override->row, 0u);
    EXPECT_DOUBLE_EQ(r.nodes[0]->override->value, 880.0);

    // Back again: the outgoing engine keeps the note beside the slot's value.
    const double stored = r.nodes[0]->target.values[0];
    // The same two racks trade again, so the learning host returns to the worker carrying the
    // graph's override as its note and the slot's value as its parameter.
    ASSERT_TRUE(r.swap_front_rack(worker));
    const std::optional<NoteDriven> after = worker.existing_engine(learning)->note_driven();
    ASSERT_TRUE(after);
    EXPECT_DOUBLE_EQ(after->note, 880.0);
    EXPECT_EQ(after->param, stored);
}

TEST(GraphViews, MixViewShowsTheOrderMetersAndName) {
    GraphRenderer r = started(GraphPatch{});
    View v = r.mix_view();
    EXPECT_EQ(v.text, "Memory Material · 1 active slots");
    EXPECT_EQ(v.primary, (std::vector<double>{0.0}));
    EXPECT_EQ(v.scope.size(), GraphRenderer::scope_size);
    EXPECT_FALSE(v.stopped);

    ASSERT_FALSE(r.configure(factory_graphs()[2]));
    v = r.mix_view();
    EXPECT_EQ(v.text, "Memory Lattice · 3 active slots");
    // These are slot ids, not positions, so they may have gaps; the secondary list has one entry
    // for each.
    EXPECT_EQ(v.primary, (std::vector<double>{0.0, 2.0, 4.0}));
    EXPECT_EQ(v.secondary.size(), 3u);
}

TEST(GraphViews, MemoryNodeViewShowsTheMaterial) {
    GraphRenderer r = started(GraphPatch{});
    r.action(0, EngineAction::with_f64(op::trigger, 2.0));
    render(r, 500);
    // A slot that isn't in the graph gives an empty result, not a blank view.
    EXPECT_FALSE(r.view(1));
    EXPECT_FALSE(r.view(8));
    const std::optional<View> v = r.view(0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->primary.size(), Material::masses);
    EXPECT_EQ(v->secondary.size(), Material::springs);
    ASSERT_EQ(v->segments.size(), Material::springs);
    EXPECT_EQ(v->segments[6][0], 6.0);
    EXPECT_EQ(v->segments[6][2], 0.0);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(v->text.rfind("Six masses · energy ", 0), 0u);
    const std::string energy = v->text.substr(std::string("Six masses · energy ").size());
    // Counts the digits after the point: in "0.01234" the size is 7 and the point is at 1, leaving
    // 5.
    EXPECT_EQ(energy.size() - energy.find('.') - 1, 5u);
    EXPECT_GT(std::stod(energy), 0.0);
    EXPECT_EQ(r.nodes[0]->rack.renderer.peak, 0.0); // read as a snapshot reads it
}

TEST(GraphViews, OtherNodesShowTheirEngineHostsView) {
    GraphRenderer r = started(single(Engine::Chain));
    // The note goes straight to the host, past the graph, so the 64 in the view can only have come
    // from the host's own record.
    recording(r.nodes[0]->rack, Engine::Chain).action(EngineAction::note_on(64, 1.0), Patch{});
    const std::optional<View> v = r.view(0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "Chain");
    EXPECT_EQ(v->primary, (std::vector<double>{64.0}));
}

} // namespace
} // namespace sarnet::dsp::graph
