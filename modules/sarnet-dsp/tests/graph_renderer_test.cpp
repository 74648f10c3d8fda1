/*
 * Checks GraphRenderer through the state it exposes: which nodes a configure keeps or replaces,
 * when cables deliver their signals, and whether a node plays the same samples as a Rack driven by
 * hand. Tests of cables build a graph, configure it, set it running and then swap a slot's engine
 * for one with a known output, so the expected values can be worked out on paper. That order
 * matters, since configure creates the nodes whose racks take the swap. The bit comparisons render
 * each side on its own thread and also require sound, so two silent renderings cannot pass as
 * equal.
 */
#include "modules/sarnet-dsp/graph/graph_renderer.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace sarnet::dsp::graph {
namespace {

using testing::FixedEngine;

// An engine whose output climbs by `step` every frame, so every block's
// signals differ from the last.
class RampEngine final : public HostedEngine {
  public:
    explicit RampEngine(double step) : step_(step) {}
    void apply_patch(const Patch&) override {}
    void action(const EngineAction&, const Patch&) override {}
    // Returns the frame number times the step, so a step of 1e-3 gives 0, 0.001, 0.002 and so on.
    // Multiplying the counter instead of adding the step each time keeps rounding from piling up,
    // which lets a test compute the output of a given frame directly. The first output is 0, so a
    // cable from this engine changes nothing at the very first frame.
    Pair sample(const Patch&) override {
        const double v = step_ * static_cast<double>(frame_++);
        return {v, v};
    }

  private:
    double step_;
    std::uint64_t frame_ = 0;
};

using sarnet::dsp::testing::recording;
using sarnet::dsp::testing::render;

// Spreads each block over many calls, to show that block boundaries follow the frames rendered and
// not the calls.
void render_single_frames(GraphRenderer& g, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) render(g, 1);
}

// Slot 0 plays `front`; slot `source` plays Chain with `engine` in its place
// and feeds slot 0 through `cable`.
GraphPatch two_slots(std::uint64_t front, std::uint64_t source, Route cable) {
    // A slot's number and its place in the vector are different things: with `source` 4 the Chain
    // slot sits at slots[1] but becomes nodes[4] in the renderer.
    GraphPatch g;
    g.name = "Two";
    g.layers = 4;
    g.slots = {Slot::make(0, front), Slot::make(source, Engine::Chain)};
    g.routes = {cable};
    return g;
}

// configure returns an error text when it refuses a graph and an empty optional when it accepts
// it, so EXPECT_FALSE here means success. The renderer comes back running with no frame rendered
// yet, which lets a test swap engines before the first block starts.
GraphRenderer started(const GraphPatch& g, double rate = 48000.0) {
    GraphRenderer r(rate);
    EXPECT_FALSE(r.configure(g));
    r.set_running(true);
    return r;
}

TEST(GraphRendererLifecycle, NewRendererHoldsOneStoppedMemoryNode) {
    GraphRenderer r(48000.0);
    ASSERT_TRUE(r.nodes[0]);
    for (std::size_t l = 1; l < max_slots; ++l) EXPECT_FALSE(r.nodes[l]);
    EXPECT_EQ(r.order, (std::vector<std::uint64_t>{0}));
    // The trigger is sent while the renderer is stopped. The frames must stay silent and the block
    // clock must not move, so a later start begins at block 0.
    r.action(0, EngineAction::with_f64(op::trigger, 1.0));
    for (const Frame& f : render(r, 300)) EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(r.block_pos, 0u);
    EXPECT_EQ(r.block_count, 0u);
}

TEST(GraphRendererLifecycle, RunningMemoryMaterialSoundsAndStaysInRange) {
    GraphRenderer r(48000.0);
    r.set_running(true);
    r.action(0, EngineAction::with_f64(op::trigger, 1.0));
    double energy = 0.0;
    for (const Frame& f : render(r, 4800)) {
        ASSERT_LE(std::fabs(f.left), 1.0f);
        energy += static_cast<double>(f.left) * f.left;
    }
    EXPECT_GT(energy, 0.0);
    // Blocks are 64 frames long, so 4800 frames make exactly 75 of them.
    EXPECT_EQ(r.block_count, 75u);
    EXPECT_GT(r.meters[0], 0.0);
}

TEST(GraphRendererLifecycle, GridCountsBlocksIn45Milliseconds) {
    EXPECT_EQ(GraphRenderer(44100.0).grid, 32u);
    EXPECT_EQ(GraphRenderer(48000.0).grid, 34u);
    EXPECT_EQ(GraphRenderer(1000.0).grid, 1u);
}

TEST(GraphReconfigure, InvalidGraphIsRefusedAndTheOldOneKeepsPlaying) {
    GraphRenderer r = started(factory_graphs()[2]);
    GraphPatch bad = factory_graphs()[0];
    bad.version = 3;
    EXPECT_EQ(r.configure(bad), std::optional<std::string>("Unknown graph version 3"));
    // The name and the node in slot 4 both belong to the graph that was accepted first, so the
    // refusal must happen before the stored patch or the nodes are touched.
    EXPECT_EQ(r.patch.name, "Memory Lattice");
    EXPECT_TRUE(r.nodes[4]);
}

TEST(GraphReconfigure, EqualGraphTouchesNothing) {
    GraphRenderer r = started(GraphPatch{});
    r.set_face(1, 0.5); // moves the front target away from the stored rate
    render(r, 100);
    const double meter = r.meters[0];
    // The graph equals the one stored, although the live target has been moved by the face.
    // configure must compare with the stored patch and return early; applying the graph again
    // would put the target back to the stored rate.
    EXPECT_FALSE(r.configure(GraphPatch{}));
    EXPECT_NEAR(r.nodes[0]->target.values[1], 154.919, 1e-3);
    EXPECT_EQ(r.meters[0], meter);
}

TEST(GraphReconfigure, GainChangeKeepsTheEngineHostAndEngineChangeReplacesIt) {
    GraphPatch g = factory_graphs()[2];
    GraphRenderer r = started(g);
    render(r, 1000);
    // The frame counter of the rack's renderer serves as a mark of identity: it carries on if the
    // rack is kept and reads 0 if a new one is made.
    const std::uint64_t frames = r.nodes[4]->rack.renderer.frames;
    ASSERT_GT(frames, 0u);

    // slots[2] is the entry for slot 4, hence the checks on nodes[4]. A gain change alone must
    // leave the running rack and its meter as they are, or moving a gain would restart the sound.
    g.slots[2].gain = 0.3;
    EXPECT_FALSE(r.configure(g));
    EXPECT_EQ(r.nodes[4]->rack.renderer.frames, frames);
    EXPECT_NE(r.meters[4], 0.0);

    // Slot 4 becomes State Garden; the excitation cable stays valid.
    g.slots[2] = Slot::make(4, Engine::StateGarden);
    g.routes.pop_back();
    EXPECT_FALSE(r.configure(g));
    EXPECT_EQ(r.nodes[4]->rack.engine, Engine::StateGarden);
    EXPECT_EQ(r.nodes[4]->rack.renderer.frames, 0u);
    EXPECT_EQ(r.meters[4], 0.0);
    // Both signal buffers of the slot have to be cleared with the engine. Otherwise a cable
    // leaving slot 4, above all a feedback cable reading the previous block, would still deliver
    // values made by the engine that is gone.
    for (std::size_t k = 0; k < signal_count; ++k) {
        EXPECT_EQ(r.current(4).signals[k], 0.0);
        EXPECT_EQ(r.previous(4).signals[k], 0.0);
    }

    // Slot 4 leaves the graph together with the last cable and the last target of the first face,
    // and the graph without them is accepted. A slot number with no entry ends up with an empty
    // node.
    g.slots.pop_back();
    g.routes.pop_back();
    g.faces[0].targets.pop_back();
    EXPECT_FALSE(r.configure(g));
    EXPECT_FALSE(r.nodes[4]);
}

TEST(GraphCables, FeedbackModulationActsOneBlockLater) {
    GraphRenderer r =
        started(two_slots(Engine::Chain, 4, {4, 0, RouteKind::Mod, 6, 0.5, Signal::Mix, true}));
    // The swap comes after configure, and the rack keeps playing the new engine as Chain. Its
    // constant 0.5 times the cable amount 0.5 should move the row by 0.25.
    r.nodes[4]->rack.replace_engine(Engine::Chain, std::make_unique<FixedEngine>(Pair{0.5, 0.5}));
    const double stored = r.nodes[0]->target.values[6];
    for (std::size_t k = 0; k < block_frames; ++k) {
        render(r, 1);
        ASSERT_EQ(r.nodes[0]->applied->values[6], stored) << "frame " << k;
    }
    // After exactly 64 frames the source's value is still in the current buffer and the previous
    // one is still zero. The buffers change over when the next block begins, not when this one
    // ends, so the 65th frame is the first that sees the modulation.
    EXPECT_EQ(r.previous(4).signals[0], 0.0);
    EXPECT_EQ(r.current(4).signals[0], 0.5);
    render(r, 1);
    EXPECT_EQ(r.nodes[0]->applied->values[6], stored + 0.25); // a linear 0..1 row
}

TEST(GraphCables, ForwardModulationActsInTheSameBlock) {
    GraphRenderer r =
        started(two_slots(Engine::Chain, 4, {4, 0, RouteKind::Mod, 6, 0.5, Signal::Mix}));
    r.nodes[4]->rack.replace_engine(Engine::Chain, std::make_unique<FixedEngine>(Pair{0.5, 0.5}));
    // The source is played before the slot it feeds, although its number is higher. Without the
    // feedback flag the order comes from the cables, which is why a single frame is enough to see
    // the full 0.25.
    EXPECT_EQ(r.order, (std::vector<std::uint64_t>{4, 0}));
    const double stored = r.nodes[0]->target.values[6];
    render(r, 1);
    EXPECT_EQ(r.nodes[0]->applied->values[6], stored + 0.25);
}

TEST(GraphCables, OneParameterStagePerBlockWhateverTheCallSize) {
    GraphRenderer r =
        started(two_slots(Engine::Chain, 1, {1, 0, RouteKind::Mod, 6, 1.0, Signal::Mix}));
    // The ramp gives the cable another value in every block, so a block that skipped its parameter
    // stage, or ran it twice, would show in the count.
    r.nodes[1]->rack.replace_engine(Engine::Chain, std::make_unique<RampEngine>(1e-3));
    const RecordingEngine& chain = recording(r.nodes[0]->rack, Engine::Chain);
    const auto steps = [&] { return chain.patch_steps; };
    render(r, 1);
    const std::uint64_t first = steps();
    render_single_frames(r, 63);
    EXPECT_EQ(steps(), first);
    render(r, 1);
    EXPECT_EQ(steps(), first + 1);
    // The second block has had one frame. These calls' 63 frames complete it and the following 192
    // run three more blocks, so the count goes from first + 1 to first + 4.
    render(r, 63 + 64 * 3);
    EXPECT_EQ(steps(), first + 4);
}

TEST(GraphCables, SnowflakeModulationMovesOnlyOnTheGrid) {
    GraphRenderer r = started(
        two_slots(Engine::Snowflake, 1, {1, 0, RouteKind::Mod, 1, 1.0, Signal::Mix}), 44100.0);
    // The ramp climbs all the time, so the modulation asks for a new value at every block. What is
    // recorded below is when the applied value really moves.
    r.nodes[1]->rack.replace_engine(Engine::Chain, std::make_unique<RampEngine>(1e-5));
    std::vector<std::uint64_t> moves;
    double angle = r.nodes[0]->target.values[1];
    for (std::uint64_t block = 0; block < 70; ++block) {
        render(r, block_frames);
        const double now = r.nodes[0]->applied->values[1];
        if (now != angle) moves.push_back(block);
        angle = now;
    }
    // At 44100 Hz the grid is 32 blocks, so moves fall on blocks 32 and 64, and 96 lies past the
    // end of the run. Block 0 is not listed because the ramp starts at 0 and leaves the row where
    // it was.
    EXPECT_EQ(moves, (std::vector<std::uint64_t>{32, 64}));
}

TEST(GraphCables, AudioCablesAddAndSlotsArePannedAndGated) {
    GraphPatch g = two_slots(Engine::Chain, 1, {1, 0, RouteKind::Audio, 0, 0.5, Signal::Left});
    g.slots[0].pan = 0.5;
    // Without an output the slot is missing from the mix but still feeds its cable, so what is
    // heard comes through slot 0 alone.
    g.slots[1].output = false;
    GraphRenderer r = started(g);
    r.nodes[0]->rack.replace_engine(Engine::Chain,
                                    std::make_unique<RecordingEngine>(Engine::Chain, 48000.0));
    r.nodes[1]->rack.replace_engine(Engine::Chain, std::make_unique<FixedEngine>(Pair{0.4, -0.4}));
    for (const Frame& f : render(r, 100)) {
        // The cable takes the source's left channel, 0.4, and its amount halves it to 0.2 for both
        // sides. A pan of 0.5 to the right halves the left side again and leaves the right whole:
        // 0.1 and 0.2. The source's right channel, -0.4, must not appear.
        EXPECT_FLOAT_EQ(f.left, 0.5f * 0.5f * 0.4f);
        EXPECT_FLOAT_EQ(f.right, 0.5f * 0.4f);
    }
}

TEST(GraphCables, FeedbackAudioReadsTheSameFrameOfThePreviousBlock) {
    GraphPatch g = two_slots(Engine::Chain, 1, {1, 0, RouteKind::Audio, 0, 1.0, Signal::Mix, true});
    g.slots[1].output = false;
    GraphRenderer r = started(g);
    r.nodes[0]->rack.replace_engine(Engine::Chain,
                                    std::make_unique<RecordingEngine>(Engine::Chain, 48000.0));
    r.nodes[1]->rack.replace_engine(Engine::Chain, std::make_unique<RampEngine>(1e-3));
    const std::vector<Frame> out = render(r, 3 * block_frames);
    // The first block has no block before it, so the cable delivers zeros. The delay is then
    // exactly 64 frames: frame 64 plays the ramp's frame 0, and frame 191 plays its frame 127,
    // which is 0.127.
    for (std::size_t k = 0; k < block_frames; ++k) EXPECT_EQ(out[k].left, 0.0f);
    for (std::size_t k = block_frames; k < out.size(); ++k) {
        EXPECT_FLOAT_EQ(out[k].left,
                        static_cast<float>(1e-3 * static_cast<double>(k - block_frames)));
    }
}

TEST(GraphCables, ExcitationDrivesAMaterialAtRest) {
    GraphPatch g =
        two_slots(Engine::MemoryMaterial, 1, {1, 0, RouteKind::Excite, 2, 1.0, Signal::Mix});
    g.slots[0].params[0] = 0.0; // no sustain motor: the material stays at rest alone
    g.slots[1].output = false;
    // The silent run uses the same graph with the cable in place and only a zero signal on it. Its
    // exact silence shows that the sound of the second run comes from the signal, not from the
    // material or from having a cable.
    GraphRenderer quiet = started(g);
    quiet.nodes[1]->rack.replace_engine(Engine::Chain,
                                        std::make_unique<FixedEngine>(Pair{0.0, 0.0}));
    double alone = 0.0;
    for (const Frame& f : render(quiet, 2000)) alone += std::fabs(f.left);
    EXPECT_EQ(alone, 0.0);

    GraphRenderer r = started(g);
    r.nodes[1]->rack.replace_engine(Engine::Chain, std::make_unique<FixedEngine>(Pair{0.5, 0.5}));
    double driven = 0.0;
    for (const Frame& f : render(r, 2000)) driven += std::fabs(f.left);
    EXPECT_GT(driven, 0.0);
}

TEST(GraphFieldEngines, ModulatedFieldNodeMeasuresPitchFromItsUnmodulatedTarget) {
    GraphRenderer r = started(
        two_slots(Engine::ThermoacousticTube, 1, {1, 0, RouteKind::Mod, 2, 1.0, Signal::Mix}));
    r.nodes[1]->rack.replace_engine(Engine::Chain, std::make_unique<RampEngine>(1e-3));
    const RecordingEngine& recorded = recording(r.nodes[0]->rack, Engine::ThermoacousticTube);
    render(r, 5 * block_frames);
    const Node& tube = *r.nodes[0];
    ASSERT_TRUE(tube.rack.pitch_reference);
    EXPECT_EQ(tube.rack.pitch_reference->first, Engine::ThermoacousticTube);
    // The reference must equal the target, the patch before modulation, while the applied patch
    // already differs from it. Were the reference taken from the applied patch, it would change
    // with the modulation from block to block.
    EXPECT_FALSE(patch_differs(tube.rack.pitch_reference->second, tube.target));
    EXPECT_TRUE(patch_differs(*tube.applied, tube.target));
    EXPECT_TRUE(recorded.saw_pitch_reference);
}

// A lone front node at full gain and centre pan plays the bits of its
// engine host driven as the node drives it, for every engine: the slot's
// stored patch, sixteen held notes, every continuous row moved at every
// block (by the front faces, and by the patch and for Memory Material its
// renderer), the first frame of a block rendered on its own and then the
// rest, half the notes released on the way. Each case runs on a thread of
// its own, so the fields' pitch measurements start from nothing for both.
TEST(GraphNodes, AFrontNodePlaysItsEngineHostsBitsUnderModulation) {
    constexpr std::size_t blocks = 120, voices = 16;
    // Rows with choices are left out, since moving them would switch between variants instead of
    // sweeping a value. The bound by value_count keeps each row a valid index into Patch::values.
    const auto continuous_rows = [](Engine e) {
        std::vector<std::size_t> rows;
        const auto table = spec_table(e);
        for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
            if (table[row].choices.empty()) rows.push_back(row);
        }
        return rows;
    };
    const auto note_of = [](std::size_t v) { return static_cast<std::uint8_t>(36 + 3 * v); };
    // The place (0..1) of every row at every block, the same for both.
    const auto places = [&](Engine e) {
        // The generator is made anew from a fixed seed at each call, so both renderings get the
        // same numbers although they run on different threads.
        sarnet::dsp::testing::RandomSteps random{0x9E3779B97F4A7C15ull};
        std::vector<std::vector<double>> at(blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            for (std::size_t row : continuous_rows(e)) {
                const double lfo = std::sin(0.05 * static_cast<double>(b) + 0.13 * row);
                // Entries are stored in the order of continuous_rows, so at[b][k] belongs to
                // rows[k] and not to row k. The sine moves a place by at most 0.3 and the random
                // part by at most 0.2 around 0.5, which already spans 0 to 1.
                at[b].push_back(
                    std::clamp(0.5 + 0.3 * lfo + 0.2 * (2.0 * random.next() - 1.0), 0.0, 1.0));
            }
        }
        return at;
    };
    const auto as_node = [&](Engine e, double rate) {
        GraphRenderer r(rate);
        GraphPatch g;
        g.slots = {Slot::make(0, e.index())};
        EXPECT_FALSE(r.configure(g));
        r.set_midi_mode(true);
        r.set_voice_limits(voices, voices);
        r.set_running(true);
        // The notes run from 36 to 81 in steps of 3. The voice limits are set before them to match
        // the sixteen notes held.
        for (std::size_t v = 0; v < voices; ++v)
            r.action(0, EngineAction::note_on(note_of(v), 0.9));
        const auto rows = continuous_rows(e);
        const auto at = places(e);
        std::vector<Frame> all;
        for (std::size_t b = 0; b < blocks; ++b) {
            for (std::size_t k = 0; k < rows.size(); ++k) r.set_face(rows[k], at[b][k]);
            // With 120 blocks this is block 80. Every second note is let go, leaving eight held
            // and eight in their release for the last 40 blocks.
            if (b == 2 * blocks / 3) {
                for (std::size_t v = 0; v < voices; v += 2)
                    r.action(0, EngineAction::note_off(note_of(v)));
            }
            const std::vector<Frame> out = render(r, block_frames);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    // Memory Material takes its parameters through the rack's renderer, as
    // the engine worker gives them.
    const auto configure = [](Rack& rack, Engine e, const Patch& patch) {
        if (e == Engine::MemoryMaterial) rack.renderer.configure(memory_params(patch, true));
        rack.configure(e, patch, true);
    };
    const auto as_rack = [&](Engine e, double rate) {
        Rack rack(rate);
        // The patch the node's slot stores.
        Patch patch = Slot::make(0, e.index()).patch();
        rack.set_voice_limit(voices);
        rack.set_midi_mode(true);
        configure(rack, e, patch);
        for (std::size_t v = 0; v < voices; ++v)
            rack.action(EngineAction::note_on(note_of(v), 0.9));
        const auto rows = continuous_rows(e);
        const auto at = places(e);
        std::vector<Frame> all(blocks * block_frames);
        for (std::size_t b = 0; b < blocks; ++b) {
            // A face takes a place from 0 to 1, while a patch holds the row's own unit, so
            // denormalize does here what the face does for the node.
            for (std::size_t k = 0; k < rows.size(); ++k)
                patch.values[rows[k]] = denormalize(e.index(), rows[k], at[b][k]);
            configure(rack, e, patch);
            if (b == 2 * blocks / 3) {
                for (std::size_t v = 0; v < voices; v += 2)
                    rack.action(EngineAction::note_off(note_of(v)));
            }
            const std::span<Frame> block = std::span(all).subspan(b * block_frames, block_frames);
            // The split into 1 and 63 frames follows the node's own chunks. The rack is configured
            // before the first part only, so both sides take new values at the same frame.
            rack.render(block.first(1));
            rack.render(block.subspan(1));
        }
        return all;
    };
    for (unsigned index = 0; index < Engine::count; ++index) {
        const Engine e = *Engine::from_index(index);
        for (const double rate : {48000.0, 44100.0}) {
            std::vector<Frame> node, rack;
            // Each thread is joined before the next starts, so the two renderings never run at the
            // same time.
            std::thread([&] { node = as_node(e, rate); }).join();
            std::thread([&] { rack = as_rack(e, rate); }).join();
            ASSERT_EQ(node.size(), rack.size());
            std::size_t differing = 0, first = node.size();
            double loudest = 0.0;
            for (std::size_t k = 0; k < node.size(); ++k) {
                loudest = std::max(loudest, static_cast<double>(std::fabs(rack[k].left)));
                // The graph holds its output to full scale, and the mix adds
                // each node into a cleared block, so a -0 comes out as +0:
                // zeros of either sign count alike.
                const float left = std::clamp(rack[k].left, -1.0f, 1.0f);
                const float right = std::clamp(rack[k].right, -1.0f, 1.0f);
                // A NaN on either side fails this comparison and counts as a difference. `first`
                // starts at the number of frames, so a report naming that number means no
                // difference was found.
                if (node[k].left == left && node[k].right == right) continue;
                first = std::min(first, k);
                ++differing;
            }
            EXPECT_EQ(differing, 0u) << e.name() << " at " << rate << ", first at frame " << first;
            EXPECT_GT(loudest, 0.0) << e.name() << " at " << rate;
        }
    }
}

// `voices` is passed as both of the renderer's voice limits.
struct PlayedCase {
    Engine::Id engine;
    double rate;
    std::uint64_t voices;
};

constexpr PlayedCase played_cases[] = {
    {Engine::StateGarden, 44100.0, 16},
    {Engine::StateGarden, 96000.0, 1},
    {Engine::StateGarden, 48000.0, 8},
    {Engine::PrismAttention, 44100.0, 8},
    {Engine::PrismAttention, 96000.0, 16},
    {Engine::PrismAttention, 48000.0, 1},
    {Engine::MaterialPiano, 44100.0, 16},
    {Engine::MaterialPiano, 96000.0, 8},
    {Engine::MaterialPiano, 48000.0, 1},
    {Engine::ColorLoom, 48000.0, 8},
    {Engine::Ember, 44100.0, 8},
    {Engine::Contact, 48000.0, 4},
    {Engine::Chain, 96000.0, 8},
    {Engine::SolitonRacetrack, 44100.0, 4},
    {Engine::Airtrace, 48000.0, 8},
    {Engine::MemoryMaterial, 44100.0, 8},
    {Engine::PercolationOscillator, 96000.0, 8},
    {Engine::Ubiquitin, 44100.0, 4},
    {Engine::Snowflake, 44100.0, 16},
    {Engine::Snowflake, 96000.0, 3},
    {Engine::KickFoundry, 48000.0, 8},
    {Engine::KickFoundry, 96000.0, 16},
    {Engine::Egress, 44100.0, 8},
    {Engine::Egress, 96000.0, 3},
    {Engine::Airtrace, 96000.0, 16},
    {Engine::Chain, 44100.0, 16},
    {Engine::ThermoacousticTube, 48000.0, 16},
    {Engine::ThermoacousticTube, 96000.0, 4},
    {Engine::ExcitableRing, 44100.0, 8},
    {Engine::SolitonRacetrack, 96000.0, 2},
    {Engine::MemoryMaterial, 96000.0, 16},
};

// Slot 0 plays the case's engine (with `second`, slot 1 plays Chain into
// it through an audio cable), its rows moved in runs of blocks and held
// still between them, notes joining and leaving, the pedal, calls of
// several sizes. `adjust` is applied once the graph runs.
template <class Adjust>
std::vector<Frame> played(const PlayedCase& c, bool second, Adjust&& adjust) {
    // A "block" in this function is one render call, not a graph block. The five sizes add up to
    // 249 frames, so the 48 calls render 2343 frames, and many face moves and notes arrive in the
    // middle of a graph block.
    constexpr std::size_t blocks = 48;
    constexpr std::size_t sizes[] = {64, 37, 1, 128, 19};
    const auto note_of = [](std::size_t v) { return static_cast<std::uint8_t>(40 + 5 * v); };
    const Engine e = c.engine;
    GraphRenderer r(c.rate);
    GraphPatch g;
    g.slots = {Slot::make(0, e.index())};
    if (second) {
        g.layers = 4;
        g.slots.push_back(Slot::make(1, Engine::Chain));
        g.routes = {Route{.from = 1, .to = 0, .kind = RouteKind::Audio, .amount = 0.5}};
    }
    EXPECT_FALSE(r.configure(g));
    r.set_midi_mode(true);
    r.set_voice_limits(c.voices, c.voices);
    r.set_running(true);
    // This has to follow configure, since `adjust` may reach into the nodes that configure made,
    // and come before the first render, so its setting covers the whole run.
    adjust(r);
    std::vector<std::size_t> rows;
    const auto table = spec_table(e);
    for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
        if (table[row].choices.empty()) rows.push_back(row);
    }
    std::vector<Frame> all;
    std::size_t call = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        // Faces move in the first three of every eight calls and rest for five. The rests are
        // where a rack can go without being configured, and the moves check that it notices when
        // it must be.
        if (b % 8 < 3) {
            for (std::size_t k = 0; k < rows.size(); ++k)
                r.set_face(rows[k], 0.5 + 0.4 * std::sin(0.3 * static_cast<double>(b) + 0.7 * k));
        }
        if (b % 6 == 0) r.broadcast(EngineAction::note_on(note_of(b / 6), 0.8));
        // A note starts every sixth call and ends ten calls later: note 0 starts at call 0 and
        // ends at call 10, while note 1 has been sounding since call 6. The last one, started at
        // call 42, is never let go.
        if (b % 6 == 4 && b >= 6) r.broadcast(EngineAction::note_off(note_of(b / 6 - 1)));
        // The pedal is down from call 20 to call 31, so the releases at calls 22 and 28 arrive
        // while it is held.
        if (b == 20) r.midi_pedal(true);
        if (b == 31) r.midi_pedal(false);
        const std::vector<Frame> out = render(r, sizes[call++ % std::size(sizes)]);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Frames whose bits differ; and that the reference sounds at all.
void expect_same_bits(const PlayedCase& c, const std::vector<Frame>& fast,
                      const std::vector<Frame>& reference) {
    // A failed ASSERT leaves this helper only; the caller goes on with its next case.
    ASSERT_EQ(fast.size(), reference.size());
    std::size_t differing = 0;
    float loudest = 0.0f;
    for (std::size_t k = 0; k < fast.size(); ++k) {
        loudest = std::max(loudest, std::fabs(reference[k].left));
        // Comparing bits is stricter than ==: zeros of different sign count as different, and
        // equal NaN patterns count as the same.
        if (std::bit_cast<std::uint32_t>(fast[k].left) !=
                std::bit_cast<std::uint32_t>(reference[k].left) ||
            std::bit_cast<std::uint32_t>(fast[k].right) !=
                std::bit_cast<std::uint32_t>(reference[k].right)) {
            ++differing;
        }
    }
    const Engine e = c.engine;
    EXPECT_EQ(differing, 0u) << e.name() << " at " << c.rate << ", " << c.voices << " voices";
    EXPECT_GT(loudest, 0.0f) << e.name() << " at " << c.rate << ", " << c.voices << " voices";
}

// A voice's rack left as it is when its patch did not change renders what
// it renders configured in full before every chunk.
TEST(GraphNodes, VoiceRacksLeftUnconfiguredRenderTheBitsOfFullConfiguration) {
    for (const bool second : {false, true}) {
        for (const PlayedCase& c : played_cases) {
            std::vector<Frame> fast, full;
            std::thread([&] { fast = played(c, second, [](GraphRenderer&) {}); }).join();
            std::thread([&] {
                full = played(c, second, [](GraphRenderer& r) {
                    // The flag belongs to the rack, so it is set on each node present. Empty slots
                    // have no rack and are passed over.
                    for (std::optional<Node>& node : r.nodes) {
                        if (node) node->rack.configure_every_chunk = true;
                    }
                });
            }).join();
            expect_same_bits(c, fast, full);
        }
    }
}

TEST(GraphKick, ModulatedKickTakesItsPatchWithoutTheParameterStep) {
    GraphRenderer r =
        started(two_slots(Engine::KickFoundry, 1, {1, 0, RouteKind::Mod, 3, 0.5, Signal::Mix}));
    r.nodes[1]->rack.replace_engine(Engine::Chain, std::make_unique<FixedEngine>(Pair{0.5, 0.5}));
    const RecordingEngine& kick = recording(r.nodes[0]->rack, Engine::KickFoundry);
    render(r, 4 * block_frames);
    EXPECT_TRUE(r.nodes[0]->kick_direct);
    // The modulated value still has to arrive: the checks below find it in the rack's applied
    // patch, equal to the node's applied value and different from the unmodulated target.
    EXPECT_EQ(kick.patch_steps, 0u);
    EXPECT_EQ(r.nodes[0]->rack.applied[Engine::KickFoundry].values[3],
              r.nodes[0]->applied->values[3]);
    EXPECT_NE(r.nodes[0]->applied->values[3], r.nodes[0]->target.values[3]);
}

TEST(GraphKick, RhythmReachesTheKickOnlyWhenItChanges) {
    GraphPatch g;
    g.slots = {Slot::make(0, Engine::KickFoundry)};
    g.slots[0].rhythm = {1, 2, 0, 1};
    GraphRenderer r = started(g);
    const RecordingEngine& kick = recording(r.nodes[0]->rack, Engine::KickFoundry);
    g.slots[0].gain = 0.5;
    EXPECT_FALSE(r.configure(g));
    // The recorder came in after the first configure had already passed on the rhythm, so it
    // starts with empty steps. They stay empty after a change of gain alone, which shows that the
    // unchanged rhythm was not sent again.
    EXPECT_EQ(kick.rhythm, Steps{});
    g.slots[0].rhythm[5] = 2;
    EXPECT_FALSE(r.configure(g));
    EXPECT_EQ(kick.rhythm, g.slots[0].rhythm);
}

} // namespace
} // namespace sarnet::dsp::graph
