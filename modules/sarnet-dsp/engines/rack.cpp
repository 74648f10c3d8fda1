#include "modules/sarnet-dsp/engines/rack.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"

#include <cmath>
#include <cstring>

namespace sarnet::dsp {

namespace num = quillory::numeric;

namespace {

bool same_bits(const Patch& a, const Patch& b) noexcept {
    return std::memcmp(a.values.data(), b.values.data(), sizeof a.values) == 0 && a.seed == b.seed;
}

// Engines whose `apply_patch` of the patch they last took changes nothing,
// whatever they rendered since: what it writes is read from the patch alone
// or guarded by the last value taken.
bool reapplies_nothing(Engine e) noexcept {
    return e == Engine::MaterialPiano || e == Engine::StateGarden || e == Engine::PrismAttention;
}

// Engines that tune to the note before the patch comparison.
bool prepared(Engine e) noexcept {
    return e == Engine::Airtrace || e.is_field() || e == Engine::LearningOscillator;
}

// Engines whose patch rows are compared before they are applied: a patch
// equal to the last applied one never reaches `apply_patch`.
bool compared_first(Engine e) noexcept {
    return e.index() <= 8;
}

} // namespace

Rack::Rack(double rate) : renderer(rate), sample_rate(rate) {
    for (unsigned e = 0; e < Engine::count; ++e) {
        stored[e] = Patch::for_engine(*Engine::from_index(e));
        applied[e] = stored[e];
    }
}

Rack::~Rack() = default;
Rack::Rack(Rack&&) noexcept = default;
Rack& Rack::operator=(Rack&&) noexcept = default;

HostedEngine* Rack::engine_instance(Engine e) {
    auto& slot = engines_[e.index()];
    if (!slot && e != Engine::MemoryMaterial) {
        slot = create_engine(e, sample_rate);
        if (slot && e == Engine::OmniSynth) slot->set_realtime(omni_realtime);
        if (slot && e == Engine::KickFoundry && rhythm_) slot->set_rhythm(*rhythm_);
    }
    return slot.get();
}

HostedEngine* Rack::existing_engine(Engine e) const noexcept {
    return engines_[e.index()].get();
}

void Rack::replace_engine(Engine e, std::unique_ptr<HostedEngine> instance) {
    settled_ = false;
    if (e == Engine::MemoryMaterial) return;
    engines_[e.index()] = std::move(instance);
}

std::optional<double> Rack::note_frequency(Engine e) const noexcept {
    const unsigned i = e.index();
    if (!gate.midi_mode || !gate.note_on[i]) return std::nullopt;
    return 440.0 * std::exp2((static_cast<double>(gate.note[i]) - 69.0) / 12.0);
}

void Rack::prepare_engine(Engine e, const Patch& patch) {
    if (!prepared(e)) return;
    const Patch* reference =
        pitch_reference && pitch_reference->first == e ? &pitch_reference->second : nullptr;
    const ConfigureContext context{patch, note_frequency(e), gate.midi_mode,
                                   gate.note_on[e.index()], reference};
    engine_instance(e)->prepare(context);
}

void Rack::reconfigure(Engine e, const Patch& patch, bool run) {
    const unsigned i = e.index();
    if (settled_ && engine == e && running == run && !bank && same_bits(patch, stored[i])) {
        // `configure` gives these engines the patch unchanged (no held note
        // moves a row of theirs), so after it the engine holds `stored[i]`.
        if (reapplies_nothing(e) && existing_engine(e)) return;
        // With nothing reaching the rack since the last `configure`, its
        // gate holds the same notes: the same patch makes the same applied
        // one, which these engines are not given again. Only the engine's
        // preparation is left (what it moves, such as a field's pitch
        // measurement, is moved as `configure` would).
        if (compared_first(e) && (e == Engine::MemoryMaterial || existing_engine(e))) {
            prepare_engine(e, patch);
            return;
        }
    }
    configure(e, patch, run);
}

void Rack::configure(Engine e, const Patch& patch, bool run) {
    const unsigned i = e.index();
    settled_ = true;
    stored[i] = patch;
    prepare_engine(e, patch);

    Patch p = patch;
    if (gate.midi_mode && has_held_note(e)) {
        const double held = static_cast<double>(gate.note[i]);
        if (e == Engine::KickFoundry) p.values[3] = num::clamp(held - 48.0, -12.0, 12.0);
        if (e == Engine::Egress) p.values[4] = held;
    }
    const bool changed = patch_differs(p, applied[i]);
    applied[i] = p;

    if (e.is_field() && run && !running) engine_instance(e)->start_rendering();

    const bool switched = engine != e;
    engine = e;
    running = run;
    // The voices' racks get the new engine now rather than at their notes.
    if (switched && bank) bank->prepare(*this);

    if (e == Engine::Ubiquitin || e == Engine::PercolationOscillator) {
        const unsigned own = e == Engine::Ubiquitin ? 4 : 3;
        const unsigned cap =
            bank ? static_cast<unsigned>(std::min<std::size_t>(bank->limit, own)) : own;
        engine_instance(e)->set_voice_cap(cap);
    }

    if (e == Engine::MemoryMaterial) return; // parameters come through `renderer`
    if (compared_first(e) && !changed) return;
    engine_instance(e)->apply_patch(applied[i]);
}

void Rack::action(EngineAction a) {
    settled_ = false;
    const unsigned e = engine.index();
    if (gate.midi_mode && bank && engine != Engine::PercolationOscillator &&
        engine != Engine::Ubiquitin) {
        if (engine == Engine::LearningOscillator &&
            (a.op == op::reset || a.op == op::reseed ||
             (a.is_note_on() && a.note < 128 && a.value_f64() > 0.0))) {
            engine_instance(engine)->action(a, applied[e]);
        }
        muted = false;
        std::unique_ptr<polyphony::Bank> detached = std::move(bank);
        detached->action(*this, a);
        bank = std::move(detached);
        return;
    }

    muted = false;
    switch (a.op) {
    case op::all_notes_off:
        release_midi_notes();
        renderer.clear_output_state();
        for (Engine own : {Engine(Engine::PercolationOscillator), Engine(Engine::Ubiquitin)}) {
            if (HostedEngine* x = existing_engine(own)) x->action(a, applied[own.index()]);
        }
        return;
    case op::pedal:
        gate.pedal[e] = a.note;
        if (engine == Engine::MaterialPiano) action(EngineAction::simple(op::sustain, a.note));
        return;
    default:
        break;
    }

    if (!gate.midi_mode) {
        forward(a);
        return;
    }
    switch (a.op) {
    case op::sustain:
        gate.pedal[e] = a.note;
        forward(a);
        return;
    case op::note:
        midi_note(a);
        return;
    case op::reset:
        gate.reset_notes();
        forward(a);
        return;
    default:
        forward(a);
        return;
    }
}

void Rack::midi_note(const EngineAction& a) {
    if (a.note >= MidiGate::notes) {
        forward(a);
        return;
    }
    const unsigned e = engine.index();
    std::uint16_t& count = gate.held[e][a.note];
    const bool stacks = engine == Engine::MaterialPiano;
    if (a.is_note_on()) {
        count = stacks ? static_cast<std::uint16_t>(count == 0xFFFF ? count : count + 1) : 1;
        gate.note_on[e] = true;
        gate.note[e] = a.note;
        gate.velocity[e] = num::clamp(a.value_f64(), 0.0, 1.0);
    } else {
        count = stacks && count > 0 ? static_cast<std::uint16_t>(count - 1) : 0;
    }
    configure(engine, stored[e], running);

    if (notes_trigger(engine)) {
        if (!a.is_note_on()) return;
        const bool negative = engine == Engine::ExcitableRing || engine == Engine::SolitonRacetrack;
        forward(EngineAction::with_f64(op::trigger, negative ? -1.0 : 1.0));
        return;
    }
    forward(a);
}

void Rack::forward(const EngineAction& a) {
    settled_ = false;
    if (engine != Engine::MemoryMaterial) {
        engine_instance(engine)->action(a, applied[engine.index()]);
        return;
    }
    switch (a.op) {
    case op::reset:
        renderer.reset();
        break;
    case op::trigger:
        renderer.strike(a.value_f64());
        break;
    case op::settle:
        renderer.settle();
        break;
    default:
        break;
    }
}

} // namespace sarnet::dsp
