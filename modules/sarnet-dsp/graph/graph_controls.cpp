// Controls and actions of the graph renderer: faces, notes, the running
// switch and the settings that the engine worker passes on to the nodes.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sarnet::dsp::graph {

namespace num = quillory::numeric;

namespace {

// The rack plays notes through its voice bank.
bool plays_voices(const Rack& rack) noexcept {
    // A note for a voice-playing rack goes to its bank, so Node::action then sets no override. The
    // two engines named here count as not playing voices even with a bank in MIDI mode.
    return rack.bank && rack.gate.midi_mode && rack.engine != Engine::PercolationOscillator &&
           rack.engine != Engine::Ubiquitin;
}

// The row a played note drives in engines that keep a note-driven value
// beside their pitch (EMBER: note) parameter.
std::optional<std::size_t> note_row(Engine e) noexcept {
    // The result is a row of the engine's spec table. Row 15 takes the note number itself, while
    // row 0 of the other listed engines takes a frequency in Hz.
    switch (e.id()) {
    case Engine::Ember:
        return 15;
    case Engine::LearningOscillator:
    case Engine::StateGarden:
    case Engine::PrismAttention:
    case Engine::ColorLoom:
        return 0;
    default:
        return std::nullopt;
    }
}

// A rack without a bank reads as 0, so set_voice_limits sees a request for 0 as no change there.
std::size_t voice_limit(const Rack& rack) noexcept {
    return rack.bank ? rack.bank->limit : 0;
}

} // namespace

void Node::set_target(std::size_t row, double value) noexcept {
    if (row >= Patch::value_count) return;
    const double old = target.values[row];
    // A played note's override outlives a rewrite of the same value and gives way to a real change
    // of its own row. The tolerance is relative above 1: at 440 it is 4.4e-7, so 440 again keeps
    // the note and 441 drops it.
    if (std::fabs(old - value) > 1e-9 * std::max(std::fabs(value), 1.0) && override &&
        override->row == row) {
        override.reset();
    }
    target.values[row] = value;
}

// The override and the held counts are updated first, then the rack receives the action in every
// case.
void Node::action(const EngineAction& a) {
    const Engine e = rack.engine;
    if (a.is_note_on()) {
        const std::optional<std::size_t> row = note_row(e);
        if (row && !plays_voices(rack)) {
            if (e == Engine::Ember) {
                override = NoteOverride{*row, static_cast<double>(a.note)};
            } else if (const ParamSpec* spec = spec_row(e, *row)) {
                // Equal temperament around note 69 at 440 Hz: note 57 gives 440 * 2^-1 = 220. The
                // result is clamped because high or low notes can leave the row's range.
                const double f = 440.0 * std::exp2((static_cast<double>(a.note) - 69.0) / 12.0);
                override = NoteOverride{*row, num::clamp(f, spec->min, spec->max)};
            }
        }
        // Counts note-ons per key, so a key struck twice needs two releases. The count stops at
        // 0xFFFF instead of wrapping to 0, and the release branch stops at 0.
        if (a.note < held.size() && held[a.note] < 0xFFFF) ++held[a.note];
    } else if (a.op == op::note) {
        if (a.note < held.size() && held[a.note] > 0) --held[a.note];
    }
    // Only this engine loses its note on a reset; for the others the override stays.
    if (a.op == op::reset && e == Engine::LearningOscillator) override.reset();
    rack.action(a);
}

// A value first looks for a face with this index. The first match takes it, clamped to 0..1, and
// spreads it over its targets: 1.4 becomes 1, which a mapping of 0.1 to 0.9 turns into 0.9 before
// denormalize. Non-finite values are ignored.
void GraphRenderer::set_face(std::uint64_t index, double value) {
    if (!std::isfinite(value)) return;
    for (const Face& f : patch.faces) {
        if (f.index != index) continue;
        const double x = num::clamp(value, 0.0, 1.0);
        for (const Mapping& m : f.targets) {
            // Each mapped slot must hold a node, since the optional is dereferenced directly.
            Node& node = *nodes[m.slot];
            node.set_target(m.param, denormalize(node.rack.engine.index(), m.param,
                                                 m.min + (m.max - m.min) * x));
        }
        return;
    }
    // With no such face, the index is a spec row of the front engine. Rows marked as face-driven
    // are left alone, so a direct edit cannot overwrite what a face sets.
    if (!nodes[0]) return;
    Node& front = *nodes[0];
    const Engine e = front.rack.engine;
    if (index < spec_table(e).size() && !front.face_driven[index]) {
        front.set_target(index, denormalize(e.index(), index, value));
    }
}

void GraphRenderer::action(std::uint64_t slot, const EngineAction& a) {
    if (slot < max_slots && nodes[slot]) nodes[slot]->action(a);
}

// Goes through Node::action, so overrides and held counts follow in every node.
void GraphRenderer::broadcast(const EngineAction& a) {
    for (std::optional<Node>& node : nodes) {
        if (node) node->action(a);
    }
}

void GraphRenderer::midi_pedal(bool down) {
    broadcast(EngineAction::simple(op::pedal, down ? 1 : 0));
}

// Sends one note-off per counted note-on: a key struck three times and never released gets three.
// The pedal goes up first. Actions go straight to the rack, and the counts are zeroed here.
void GraphRenderer::all_notes_off() {
    for (std::optional<Node>& node : nodes) {
        if (!node) continue;
        Rack& rack = node->rack;
        rack.action(EngineAction::simple(op::pedal, 0));
        if (rack.engine == Engine::MaterialPiano) rack.action(EngineAction::simple(op::sustain, 0));
        for (std::size_t n = 0; n < node->held.size(); ++n) {
            for (std::uint16_t k = node->held[n]; k > 0; --k) {
                rack.action(EngineAction::note_off(static_cast<std::uint8_t>(n)));
            }
            node->held[n] = 0;
        }
    }
}

// Stopping releases the notes and clears block position, histories, peaks and scope before the
// nodes are told. Every slot in `order` must hold a node.
void GraphRenderer::set_running(bool flag) {
    if (running == flag) return;
    running = flag;
    if (!flag) {
        all_notes_off();
        block_count = 0;
        block_pos = 0;
        for (std::uint64_t slot : order) {
            clear_history(slot);
            nodes[slot]->peak = 0.0;
        }
        scope.fill(0.0f);
    }
    for (std::uint64_t slot : order) {
        Node& node = *nodes[slot];
        // The last applied patch is preferred, so the switch changes only the running flag and a
        // newer target waits. The target serves when nothing is applied yet, as after
        // swap_front_rack.
        const Patch p = node.applied ? *node.applied : node.target;
        node.apply(node.rack.engine, p, flag);
    }
}

void GraphRenderer::set_midi_mode(bool flag) {
    for (std::optional<Node>& node : nodes) {
        if (node) node->rack.set_midi_mode(flag);
    }
}

void GraphRenderer::set_voice_limits(std::uint64_t others, std::uint64_t front) {
    for (std::size_t l = 0; l < max_slots; ++l) {
        if (!nodes[l]) continue;
        // Compared as the rack keeps it: limits above 16 are 16.
        const std::uint64_t wanted =
            std::min<std::uint64_t>(l == 0 ? front : others, Rack::max_voices);
        // An unchanged limit must not cost a sounding note its override: a rack at 16 asked for 40
        // is skipped, as 40 is capped to 16.
        if (voice_limit(nodes[l]->rack) == wanted) continue;
        nodes[l]->rack.set_voice_limit(wanted);
        nodes[l]->override.reset();
    }
}

void GraphRenderer::set_omni_realtime(bool flag) {
    // Kept as well as passed on, because swap_front_rack hands it to the incoming rack.
    omni_realtime = flag;
    for (std::optional<Node>& node : nodes) {
        if (node) node->rack.set_omni_realtime(flag);
    }
}

void GraphRenderer::set_front_voice_amp(const VoiceAmp& setting) {
    if (nodes[0]) nodes[0]->rack.set_voice_amp(setting);
}

std::optional<std::pair<std::uint64_t, double>> GraphRenderer::front_voice_amp_readout() const {
    if (!nodes[0]) return std::nullopt;
    return nodes[0]->rack.voice_amp_readout();
}

// Exchanges the front rack with one of the same engine and sample rate; on success `other` holds
// the old rack. On false nothing has changed. Both engines' notes are settled before the swap,
// while each rack is still under its own name.
bool GraphRenderer::swap_front_rack(Rack& other) {
    if (!nodes[0]) return false;
    Node& front = *nodes[0];
    if (front.rack.engine != other.engine || front.rack.sample_rate != other.sample_rate)
        return false;

    const Engine e = front.rack.engine;
    const std::optional<std::size_t> row = note_row(e);

    // The incoming engine's note, where it differs from its parameter,
    // becomes the front override.
    std::optional<NoteOverride> incoming;
    if (row && !plays_voices(other)) {
        if (const HostedEngine* x = other.existing_engine(e)) {
            if (const std::optional<NoteDriven> v = x->note_driven(); v && !(v->note == v->param)) {
                incoming = NoteOverride{*row, v->note};
            }
        }
    }
    // The outgoing engine keeps the front override as its note, beside the
    // slot's own value.
    if (row && front.override) {
        const double stored = front.target.values[*row];
        if (HostedEngine* x = front.rack.existing_engine(e))
            x->set_note_driven({front.override->value, stored});
        // The outgoing rack's applied value must agree with the parameter just given to its
        // engine, not with the note.
        front.rack.applied[e.index()].values[*row] = stored;
    }
    std::swap(front.rack, other);
    front.rack.set_omni_realtime(omni_realtime);
    // Assigned even when empty, so the old rack's note does not carry over to the new one.
    front.override = incoming;
    front.applied.reset(); // the next block applies the front slot's target
    return true;
}

} // namespace sarnet::dsp::graph
