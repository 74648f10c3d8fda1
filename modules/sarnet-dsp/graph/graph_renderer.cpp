// Configuration and block-wise rendering of the graph renderer.

#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace sarnet::dsp::graph {

namespace num = quillory::numeric;

namespace {

// Turns a graph patch into engine hosts and renders them in 64-frame blocks. A successful
// configure leaves one node per slot, a cable list per destination and the render order, which
// render then walks for each chunk. On the first frame of a block each node gets its modulated
// parameters; render_node then stores its frames and signals in the block record, where later
// nodes find them through source_record. Two sets of records swap roles at each block start, so a
// feedback cable reads the block before. A plain cable relies on the order to have its source
// rendered first.
Engine engine_of(std::uint64_t index) noexcept {
    return Engine::from_index(index).value_or(Engine::MemoryMaterial);
}

std::size_t jack(Signal s) noexcept {
    return static_cast<std::size_t>(s);
}

// The pair a cable takes from one source frame.
Pair pick(const Frame& f, Signal source) noexcept {
    if (source == Signal::Left) return {f.left, f.left};
    if (source == Signal::Right) return {f.right, f.right};
    return {f.left, f.right};
}

// Full scale, and silence for anything not finite.
float limited(float x) noexcept {
    return num::clamp(num::finite_or_zero(x), -1.0f, 1.0f);
}

// The node's own signals that only its engine can tell.
constexpr std::array<std::pair<Engine::Id, Signal>, 5> engine_taps{{
    {Engine::MemoryMaterial, Signal::Displacement},
    {Engine::MemoryMaterial, Signal::Strain},
    {Engine::Ember, Signal::Heat},
    {Engine::StateGarden, Signal::State},
    {Engine::PrismAttention, Signal::Attention},
}};

} // namespace

Params memory_params(const Patch& patch, bool running) noexcept {
    Params p;
    // The switch row is stored as a number, so 0.5 and above counts as on.
    p.sustain = patch.values[0] >= 0.5;
    p.rate = patch.values[1];
    p.drive = patch.values[2];
    p.yield = patch.values[3];
    p.coupling = patch.values[4];
    p.recovery = patch.values[5];
    p.loss = patch.values[6];
    p.level = patch.values[7];
    p.running = running;
    return p.sanitized();
}

Patch Node::unmodulated() const noexcept {
    Patch p = target;
    if (override && override->row < Patch::value_count) p.values[override->row] = override->value;
    return p;
}

// Configuring is skipped when neither the patch nor the running flag has changed, which matters
// because the parameter stage calls this in each block. The applied patch is recorded at the end,
// and clearing it forces the next call through.
void Node::apply(Engine engine, const Patch& patch, bool run) {
    if (applied && !patch_differs(*applied, patch) && run == rack.running) return;
    // The field engines measure their pitch from this reference rather than
    // from the modulated patch, so modulation does not force a measurement
    // in every block.
    if (engine.is_field()) rack.pitch_reference = std::pair{engine, unmodulated()};
    if (engine == Engine::MemoryMaterial) {
        rack.renderer.configure(memory_params(patch, run));
        rack.configure(engine, patch, run);
    } else if (engine == Engine::KickFoundry && kick_direct) {
        // The direct path writes the rack's engine, patch and running flag itself and leaves out
        // rack.configure, so a modulated hit is not rebuilt in each block. These three fields have
        // to stay in step with the test at the top.
        rack.engine = engine;
        rack.applied[engine.index()] = patch;
        rack.running = run;
    } else {
        rack.configure(engine, patch, run);
    }
    applied = patch;
}

// The grid is a count of 64-frame blocks: at 48000 Hz, 0.045 * 48000 / 64 = 33.75, rounded up to
// 34. It is at least 1 because the parameter stage takes a remainder by it. The meter factor is
// applied once per frame, so a peak falls to about 37% in 40 ms, or 1920 frames at 48000 Hz.
GraphRenderer::GraphRenderer(double rate)
    : sample_rate(rate), grid(std::max<std::uint64_t>(1, num::saturating_cast<std::uint64_t>(
                                                             std::ceil(0.045 * rate / 64.0)))),
      meter_decay(std::exp(-1.0 / (0.04 * rate))) {
    configure(GraphPatch{});
}

// Both halves of the record pair are wiped, or a feedback cable would still play the output of the
// engine that held the slot before.
void GraphRenderer::clear_history(std::size_t slot) noexcept {
    records_[0][slot] = {};
    records_[1][slot] = {};
    meters[slot] = 0.0;
}

std::optional<std::string> GraphRenderer::configure(const GraphPatch& graph) {
    if (configured_ && graph == patch) return std::nullopt;
    // Validation comes before the first write to a member, which is what lets a refused graph
    // leave the renderer as it was.
    RenderOrder ordered = graph.render_order();
    if (ordered.error) return ordered.error;

    // This points at the member patch, so it describes the old graph only until that member is
    // assigned further down. The comparisons with the old slots have to stay above that
    // assignment.
    const GraphPatch* old = configured_ ? &patch : nullptr;
    for (std::size_t l = 0; l < max_slots; ++l) {
        const Slot* s = graph.slot(l);
        if (!s) {
            nodes[l].reset();
            meters[l] = 0.0;
            continue;
        }
        const Engine e = engine_of(s->engine);
        const Patch stored = s->patch();
        // A host survives reconfiguration while its slot keeps the same engine, so its sound
        // carries on through edits. A new or changed engine gets a fresh node, configured as
        // stopped here and brought to the real running state by the last loop.
        if (!nodes[l] || nodes[l]->rack.engine != e) {
            Node& fresh = nodes[l].emplace(sample_rate);
            fresh.rack.set_omni_realtime(omni_realtime);
            fresh.target = stored;
            fresh.apply(e, stored, false);
            clear_history(l);
        }
        Node& node = *nodes[l];
        const Slot* was = old ? old->slot(l) : nullptr;
        const bool kept = was && was->engine == s->engine;
        if (node.override && kept && node.override->row < Patch::value_count &&
            !(was->patch().values[node.override->row] == stored.values[node.override->row])) {
            node.override.reset(); // a stored change wins over a note
        }
        node.target = stored;
        // The rhythm is handed over only for a new or changed slot, so an unrelated edit does not
        // set it again.
        if (e == Engine::KickFoundry && !(kept && was->rhythm == s->rhythm))
            node.rack.set_rhythm(s->rhythm);
        node.face_driven.fill(false);
    }

    for (std::size_t l = 0; l < max_slots; ++l) {
        inputs[l].clear();
        if (nodes[l]) nodes[l]->kick_direct = false;
    }
    // Validation has shown that both ends of each cable exist, so the node can be dereferenced.
    // The kick_direct flags must be complete before the final apply loop, which chooses its path
    // by them.
    for (const Route& r : graph.routes) {
        Node& to = *nodes[r.to];
        if (r.kind == RouteKind::Mod && r.param <= 18 && to.rack.engine == Engine::KickFoundry)
            to.kick_direct = true;
        inputs[r.to].push_back(r);
    }

    patch = graph;
    order = std::move(ordered.slots);
    configured_ = true;

    // Faces are set once the new patch and nodes are in place, and before the final apply, which
    // builds on each node's target.
    for (const Face& f : patch.faces) {
        for (const Mapping& m : f.targets) nodes[m.slot]->face_driven[m.param] = true;
        set_face(f.index, f.value);
    }
    for (std::uint64_t slot : order) {
        Node& node = *nodes[slot];
        node.apply(node.rack.engine, node.unmodulated(), running);
    }
    return std::nullopt;
}

const BlockRecord& GraphRenderer::source_record(const Route& route) const noexcept {
    return route.feedback ? previous(route.from) : current(route.from);
}

void GraphRenderer::render(std::span<Frame> out) {
    if (!running) {
        std::fill(out.begin(), out.end(), Frame{});
        return;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const bool block_start = block_pos == 0;
        // The first frame of a block is rendered alone so that each node's signals exist before
        // the nodes after it compute their parameters. A call for 100 frames at a block start runs
        // as 1, 63, 1 and 35 frames and leaves block_pos at 36.
        const std::size_t chunk =
            block_start ? 1 : std::min(out.size() - done, block_frames - block_pos);
        // After the swap the current records still hold the block from two blocks ago until each
        // node overwrites its own.
        if (block_start) now_ ^= 1; // the finished block becomes the previous one
        const std::span<Frame> part = out.subspan(done, chunk);
        std::fill(part.begin(), part.end(), Frame{});

        for (std::uint64_t slot : order) {
            Node& node = *nodes[slot];
            if (block_start) parameter_stage(slot, node);
            render_node(slot, node, part, block_start);
        }
        for (Frame& f : part) {
            f.left = limited(f.left);
            f.right = limited(f.right);
        }
        // The scope ring fed in runs up to its end.
        for (std::size_t k = 0; k < chunk;) {
            // A run ends at the chunk's end or the ring's end, whichever comes first, so the inner
            // loop needs no wrap test.
            const std::size_t end = std::min(chunk, k + scope_size - scope_pos);
            for (; k < end; ++k, ++scope_pos)
                scope[scope_pos] = (part[k].left + part[k].right) * 0.5f;
            scope_pos %= scope_size;
        }
        block_pos = (block_pos + chunk) % block_frames;
        if (block_pos == 0) ++block_count;
        done += chunk;
    }
}

// Modulation is summed in the 0..1 control position, not in the parameter's own unit. With drive
// at 0.46, a signal of 0.4 through a cable of amount 0.5 adds 0.2 and gives 0.66. On a logarithmic
// row the same sum is a ratio. Each block starts again from the unmodulated patch, so offsets do
// not pile up.
void GraphRenderer::parameter_stage(std::size_t slot, Node& node) {
    const Engine e = node.rack.engine;
    Patch params = node.unmodulated();
    std::array<double, Patch::value_count> sum{};
    std::array<bool, Patch::value_count> modulated{};
    for (const Route& r : inputs[slot]) {
        if (r.kind != RouteKind::Mod || r.param >= Patch::value_count) continue;
        sum[r.param] += r.amount * source_record(r).signals[jack(r.source)];
        modulated[r.param] = true;
    }
    for (std::size_t row = 0; row < Patch::value_count; ++row) {
        // Rows with no offset skip the conversion there and back, whose rounding could alter the
        // stored value.
        if (sum[row] == 0.0) continue;
        params.values[row] =
            denormalize(e.index(), row, normalize(e.index(), row, params.values[row]) + sum[row]);
    }
    // Snowflake's mode, angle and melt follow modulation on a 45 ms grid,
    // each slot at its own phase.
    if (e == Engine::Snowflake && node.applied && (slot * grid / 8 + block_count) % grid != 0) {
        for (std::size_t row = 0; row < 3; ++row) {
            if (modulated[row]) params.values[row] = node.applied->values[row];
        }
    }
    node.apply(e, params, true);
}

void GraphRenderer::render_node(std::size_t slot, Node& node, std::span<Frame> out,
                                bool block_start) {
    const std::size_t chunk = out.size();
    const std::span<Frame> scratch = std::span(scratch_).first(chunk);
    std::fill(scratch.begin(), scratch.end(), Frame{});

    const bool excited = std::any_of(inputs[slot].begin(), inputs[slot].end(),
                                     [](const Route& r) { return r.kind == RouteKind::Excite; });
    if (excited) {
        for (std::size_t k = 0; k < chunk; ++k) {
            // The excitation for a frame goes in before that frame is rendered, which is why such
            // a node cannot run in bulk.
            for (const Route& r : inputs[slot]) {
                if (r.kind != RouteKind::Excite) continue;
                const Pair x = pick(source_record(r).frames[block_pos + k], r.source);
                node.rack.graph_excite(r.param, r.amount * x.left, r.amount * x.right);
            }
            node.rack.render(scratch.subspan(k, 1));
        }
    } else {
        node.rack.render(scratch);
    }

    // Incoming audio is added after the engine has rendered, so it bypasses the engine but passes
    // through this slot's gain, pan and limiter.
    for (const Route& r : inputs[slot]) {
        if (r.kind != RouteKind::Audio) continue;
        const BlockRecord& from = source_record(r);
        const float amount = static_cast<float>(r.amount);
        for (std::size_t k = 0; k < chunk; ++k) {
            const Pair x = pick(from.frames[block_pos + k], r.source);
            scratch[k].left += amount * static_cast<float>(x.left);
            scratch[k].right += amount * static_cast<float>(x.right);
        }
    }

    const Slot& s = *patch.slot(slot);
    // Pan only lowers the opposite side: at gain 1 and pan 0.5 the left gets 0.5 and the right
    // stays at 1. In the centre both sides have the full gain.
    const float gl = static_cast<float>(s.gain * (1.0 - std::max(s.pan, 0.0)));
    const float gr = static_cast<float>(s.gain * (1.0 + std::min(s.pan, 0.0)));
    BlockRecord& record = records_[now_][slot];
    // The frames first, side by side; then the meter, which steps frame by
    // frame.
    Frame* const kept = record.frames.data() + block_pos;
    for (std::size_t k = 0; k < chunk; ++k) {
        kept[k] = Frame{limited(scratch[k].left * gl), limited(scratch[k].right * gr)};
    }
    // A slot that is not heard still fills its record and meter, so it can feed cables.
    if (s.output) {
        for (std::size_t k = 0; k < chunk; ++k) {
            out[k].left += kept[k].left;
            out[k].right += kept[k].right;
        }
    }
    double peak = node.peak;
    for (std::size_t k = 0; k < chunk; ++k) {
        const Frame& y = kept[k];
        peak = std::max(peak * meter_decay,
                        static_cast<double>(std::max(std::fabs(y.left), std::fabs(y.right))));
    }
    node.peak = peak;
    meters[slot] = peak;

    // Signals are sampled from frame 0 and hold for the whole block. The envelope already includes
    // that frame's peak.
    if (!block_start) return;
    const Frame& first = record.frames[0];
    record.signals[jack(Signal::Mix)] = (static_cast<double>(first.left) + first.right) * 0.5;
    record.signals[jack(Signal::Left)] = first.left;
    record.signals[jack(Signal::Right)] = first.right;
    record.signals[jack(Signal::Envelope)] = node.peak;
    for (const auto& [owner, signal] : engine_taps) {
        if (node.rack.engine != owner) continue;
        record.signals[jack(signal)] =
            num::clamp(num::finite_or_zero(node.rack.graph_tap(signal)), -1.0, 1.0);
    }
}

} // namespace sarnet::dsp::graph
