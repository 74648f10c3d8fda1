// The engine host's settings and graph hooks.

#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include <algorithm>
#include <cmath>

namespace sarnet::dsp {

// A real change of mode silences the bank, ends the held notes, then drops the envelope.
// gate.midi_mode flips last, so the note-offs from release_midi_notes() go out while the old mode
// still stands. Setting the mode it already has keeps notes and envelope.
void Rack::set_midi_mode(bool mode) {
    settled_ = false;
    if (mode == gate.midi_mode) return;
    if (bank) {
        bank->clear_voices();
        bank->scale = 1.0;
        bank->pedal.fill(0);
    }
    release_midi_notes();
    gate.envelope.reset();
    gate.owns_envelope = false;
    gate.reset_notes();
    gate.midi_mode = mode;
}

// Makes each engine current in turn, because action() is given only a note and no engine; the
// caller's engine is put back at the end. The counts are walked in a copy, as gate.held is written
// inside the loop.
void Rack::release_midi_notes() {
    const Engine current = engine;
    const auto held = gate.held;
    for (unsigned e = 0; e < Engine::count; ++e) {
        const Engine target = *Engine::from_index(e);
        for (std::size_t n = 0; n < MidiGate::notes; ++n) {
            const std::uint16_t count = held[e][n];
            if (count == 0) continue;
            engine = target;
            // One note-off per key: stacked note-ons beyond the first are
            // released in one go rather than one action per count.
            if (count > 1) {
                // With a count of 3, the gate is left at 1 and the engine is told of 2 extra; the
                // note-off below accounts for the last one. An engine that does not exist yet is
                // not created for this.
                gate.held[e][n] = 1;
                if (HostedEngine* x = existing_engine(target)) {
                    x->release_stacked(static_cast<std::uint8_t>(n),
                                       static_cast<std::uint16_t>(count - 1));
                }
            }
            action(EngineAction::note_off(static_cast<std::uint8_t>(n)));
        }
    }
    engine = current;
    gate.reset_notes();
}

// Zero removes the bank, after which render() uses this rack's own engines. An existing bank is
// shrunk to the new limit and prepared again rather than replaced.
void Rack::set_voice_limit(std::uint64_t count) {
    settled_ = false;
    if (count == 0) {
        bank.reset();
        return;
    }
    // The minimum is taken in 64 bits before narrowing, so a huge count ends at max_voices instead
    // of wrapping.
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(count, max_voices));
    if (bank) {
        bank->limit = limit;
        bank->shrink(limit);
        bank->prepare(*this);
        return;
    }
    // Notes held on the rack's own engines must end first: once the bank exists, frame-wise
    // rendering in MIDI mode goes to it.
    release_midi_notes();
    bank = std::make_unique<polyphony::Bank>(limit);
    bank->prepare(*this);
}

// Anything not accepted clears the stored setting: an unknown engine or kind, depths that are all
// zero, or an amplitude aimed at a parameter other than volume or level. The parameter's range
// must also lie on one side of zero: 0 to 100 or -60 to 0 passes, -12 to 12 does not.
void Rack::set_voice_amp(const VoiceAmp& s) {
    settled_ = false;
    std::optional<VoiceAmp> result;
    const std::optional<Engine> owner = Engine::from_index(s.engine);
    if (owner && (s.kind == VoiceAmp::gate || s.kind == VoiceAmp::amplitude)) {
        bool usable = true;
        if (s.kind == VoiceAmp::amplitude) {
            const ParamSpec* row = spec_row(*owner, s.param);
            usable = row && (row->id == "volume" || row->id == "level") &&
                     (row->min >= 0.0 || (row->min < 0.0 && row->max <= 0.0));
        }
        const bool silent =
            std::all_of(s.depths.begin(), s.depths.end(), [](float d) { return d == 0.0f; });
        if (usable && !silent) result = s;
    }
    voice_amp = result;

    // The rack's own gate carries the envelope only for the gate kind without a bank.
    // Dereferencing owner is valid here, since a setting is stored only for a known engine.
    if (voice_amp && voice_amp->kind == VoiceAmp::gate && !bank) {
        gate.install_envelope(*voice_amp, gate.key_down(*owner));
        gate.owns_envelope = true;
    } else {
        gate.envelope.reset();
        gate.owns_envelope = false;
    }
}

// Combines the highest envelope gain among the playing voices with the parameter's base value; no
// voice with an envelope counts as gain 0.
std::optional<std::pair<std::uint64_t, double>> Rack::voice_amp_readout() const {
    if (!voice_amp || voice_amp->kind != VoiceAmp::amplitude ||
        voice_amp->engine != engine.index() || engine == Engine::PercolationOscillator ||
        engine == Engine::Ubiquitin || !gate.midi_mode || !bank) {
        return std::nullopt;
    }
    const ParamSpec* row = spec_row(engine, voice_amp->param);
    if (!row) return std::nullopt;

    double f = 0.0;
    for (const polyphony::Voice& v : bank->voices) {
        if (!v.plays(engine) || !v.rack->gate.has_envelope_for(engine)) continue;
        const double g = v.rack->gate.envelope->voice_gain;
        if (g > f) f = g; // NaN never wins
    }
    // The index is capped at 23 to stay inside the values array.
    double h = applied[engine.index()].values[std::min<std::uint64_t>(voice_amp->param, 23)];
    if (engine == Engine::MemoryMaterial && voice_amp->param == 7) h = renderer.target.level;

    double value = 0.0;
    if (row->min >= 0.0) {
        // Linear range: gain 0.5 on a base of 80 reads 40. A NaN product reads as the minimum,
        // because std::max then keeps its first argument.
        value = std::min(std::max(row->min, f * h), row->max);
    } else {
        // Decibel range: gain 0.5 on a base of -6 reads about -12.02. Gain 0 has no finite
        // logarithm, so it reads as the minimum.
        value = f > 0.0 ? std::max(row->min, 20.0 * std::log10(f) + h) : row->min;
        if (std::isnan(value)) value = row->min;
    }
    return std::pair{voice_amp->param, value};
}

// The bank receives the steps as given, while the rack and its kick engine get them capped at 2,
// so a 5 becomes 2 there.
void Rack::set_rhythm(const std::array<std::uint8_t, 16>& steps) {
    settled_ = false;
    if (bank) bank->rhythm = steps;
    std::array<std::uint8_t, 16> limited{};
    for (std::size_t k = 0; k < steps.size(); ++k) limited[k] = std::min<std::uint8_t>(steps[k], 2);
    rhythm_ = limited;
    if (HostedEngine* kick = existing_engine(Engine::KickFoundry)) kick->set_rhythm(limited);
}

void Rack::set_omni_realtime(bool flag) {
    settled_ = false;
    if (flag == omni_realtime) return;
    omni_realtime = flag;
    if (HostedEngine* omni = existing_engine(Engine::OmniSynth)) omni->set_realtime(flag);
    if (bank) bank->prepare(*this);
}

Snapshot Rack::memory_snapshot() {
    if (gate.midi_mode && bank) {
        if (polyphony::Voice* v = bank->newest_playing(engine)) return v->rack->renderer.snapshot();
    }
    return renderer.snapshot();
}

// With a bank in MIDI mode, every voice playing the current engine is excited through its own
// rack, and this rack's engines are left alone.
void Rack::graph_excite(std::size_t index, double left, double right) {
    settled_ = false;
    if (gate.midi_mode && bank) {
        for (polyphony::Voice& v : bank->voices) {
            if (v.plays(engine)) v.rack->graph_excite(index, left, right);
        }
        return;
    }
    if (index > 5) return; // only masses and resonators 0..5 exist
    if (engine == Engine::MemoryMaterial) {
        renderer.excite(index, left, right);
    } else if (engine == Engine::StateGarden) {
        if (HostedEngine* garden = existing_engine(engine)) garden->excite(index, left, right);
    }
}

// Voices are averaged, not summed: taps of 0.2 and 0.6 give 0.4, and no playing voice gives 0. An
// engine that was never created also reads 0.
double Rack::graph_tap(Signal signal) const {
    if (gate.midi_mode && bank) {
        double sum = 0.0;
        std::size_t n = 0;
        for (const polyphony::Voice& v : bank->voices) {
            if (!v.plays(engine)) continue;
            sum += v.rack->graph_tap(signal);
            ++n;
        }
        return n ? sum / static_cast<double>(n) : 0.0;
    }
    const Material& m = renderer.material;
    switch (signal) {
    case Signal::Displacement:
        return m.position[0];
    case Signal::Strain:
        return m.position[0] - m.offset[0];
    case Signal::Heat:
        if (const HostedEngine* x = existing_engine(Engine::Ember)) return x->tap(signal);
        return 0.0;
    case Signal::State:
        if (const HostedEngine* x = existing_engine(Engine::StateGarden)) return x->tap(signal);
        return 0.0;
    case Signal::Attention:
        if (const HostedEngine* x = existing_engine(Engine::PrismAttention)) return x->tap(signal);
        return 0.0;
    case Signal::Mix:
    case Signal::Left:
    case Signal::Right:
    case Signal::Envelope:
        return 0.0;
    }
    return 0.0;
}

} // namespace sarnet::dsp
