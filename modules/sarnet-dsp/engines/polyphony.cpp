#include "modules/sarnet-dsp/engines/polyphony.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace sarnet::dsp::polyphony {

namespace num = quillory::numeric;

namespace {
bool finite_frame(const Frame& f) noexcept {
    return std::isfinite(f.left) && std::isfinite(f.right);
}

// Released voices first, then the oldest; the first in list order on a tie.
template <typename Voices> std::size_t lowest_voice(const Voices& voices) noexcept {
    std::size_t best = 0;
    for (std::size_t i = 1; i < voices.size(); ++i) {
        const auto& v = voices[i];
        const auto& b = voices[best];
        if (std::pair(v.down, v.age) < std::pair(b.down, b.age)) best = i;
    }
    return best;
}

// A chunk's voices can render together.
static_assert(Bank::chunk <= Rack::together_frames);

// Frames of a chunk whose voice gains are stepped together.
constexpr std::size_t shared_run = 32;

// The voices of the shared Learning Oscillator model over one chunk, added
// into `block`. False, with nothing rendered, for more voices than a rack has.
bool render_shared(std::vector<Voice>& voices, const Rack& owner, HostedEngine& shared,
                   std::span<Frame> block) {
    const Engine e = Engine::LearningOscillator;
    // No note reaches a voice's gate while the bank renders: each voice's key
    // is read once, and its gains are stepped a run of frames at a time.
    std::array<bool, Rack::max_voices> keys{};
    std::array<LearningVoice*, Rack::max_voices> learners{};
    std::size_t count = 0;
    for (Voice& v : voices) {
        if (!v.learning) continue;
        if (count == keys.size()) return false;
        learners[count] = &*v.learning;
        keys[count++] = v.rack->gate.key_down(e);
    }
    const std::span<LearningVoice* const> playing(learners.data(), count);
    std::array<Pair, Rack::max_voices> samples;
    std::array<std::array<double, shared_run>, Rack::max_voices> gains;
    for (std::size_t start = 0; start < block.size(); start += shared_run) {
        const std::size_t n = std::min(shared_run, block.size() - start);
        std::size_t slot = 0;
        for (Voice& v : voices) {
            if (!v.learning) continue;
            v.rack->gate.gains(e, owner.sample_rate, keys[slot], std::span(gains[slot].data(), n));
            ++slot;
        }
        for (std::size_t k = 0; k < n; ++k) {
            Frame& f = block[start + k];
            if (!owner.running) continue;
            shared.tick_model();
            shared.voice_samples(playing, std::span(samples.data(), count));
            for (slot = 0; slot < count; ++slot) {
                const double g = gains[slot][k];
                const Pair s = samples[slot];
                f.left += static_cast<float>(s.left * g);
                f.right += static_cast<float>(s.right * g);
            }
        }
    }
    return true;
}

// The engines whose voices build an engine in their racks: the Learning
// Oscillator's voices play the owner's model, Memory Material lives in the
// rack itself, and Percolation Oscillator and Ubiquitin keep voices of their
// own.
bool builds_engine(Engine e) noexcept {
    return e != Engine::MemoryMaterial && e != Engine::LearningOscillator &&
           e != Engine::PercolationOscillator && e != Engine::Ubiquitin;
}
} // namespace

Bank::Bank(std::size_t voice_limit) : limit(voice_limit), scratch_(chunk * Rack::lockstep_max) {
    voices.reserve(Rack::max_voices);
    spares.reserve(Rack::max_voices);
    reserve.reserve(Rack::max_voices);
    retired.reserve(Rack::max_voices);
}

void Bank::prepare(const Rack& owner) {
    const Engine e = owner.engine;
    ready_racks(owner, e);
    for (Voice& v : voices) {
        if (v.waiting && v.plays(e)) start_note(owner, v, e);
    }
}

void Bank::ready_racks(const Rack& owner, Engine e) {
    retired.clear();
    ready_engine = e;
    const std::size_t held = voices.size() + spares.size();
    const std::size_t wanted = held < limit ? limit - held : 0;
    if (reserve.size() > wanted) reserve.resize(wanted);
    while (reserve.size() < wanted) reserve.push_back(std::make_unique<Rack>(owner.sample_rate));

    for (std::unique_ptr<Rack>& rack : reserve) {
        // An untouched rack keeps no engine but the one it will play: one
        // made again later starts the same.
        for (unsigned i = 1; i < Engine::count; ++i) {
            if (i != e.index()) rack->replace_engine(*Engine::from_index(i), nullptr);
        }
    }
    // A note-on sets the rack's Omni mode before its engine is made or
    // configured; doing both here leaves the rack as the note would.
    const bool makes_engine = builds_engine(e);
    const auto ready = [&](Rack& rack) {
        rack.set_omni_realtime(owner.omni_realtime);
        if (makes_engine) rack.engine_instance(e);
    };
    for (std::unique_ptr<Rack>& rack : reserve) ready(*rack);
    for (std::unique_ptr<Rack>& rack : spares) ready(*rack);
}

const Voice* Bank::newest_playing(Engine e) const noexcept {
    const Voice* best = nullptr;
    for (const Voice& v : voices) {
        if (v.plays(e) && !v.waiting && (!best || v.age >= best->age)) best = &v;
    }
    return best;
}

Voice* Bank::newest_playing(Engine e) noexcept {
    return const_cast<Voice*>(static_cast<const Bank*>(this)->newest_playing(e));
}

const LearningVoice* Bank::latest_learning(const std::vector<Voice>& voices) noexcept {
    const Voice* best = nullptr;
    for (const Voice& v : voices) {
        if (v.learning && (!best || v.age >= best->age)) best = &v;
    }
    return best ? &*best->learning : nullptr;
}

void Bank::clear_voices() {
    for (Voice& v : voices) spares.push_back(std::move(v.rack));
    voices.clear();
}

void Bank::shrink(std::size_t new_limit) {
    while (voices.size() > new_limit) {
        const std::size_t i = lowest_voice(voices);
        spares.push_back(std::move(voices[i].rack));
        voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void Bank::deliver_note_off(Voice& voice) {
    if (voice.released) return;
    voice.released = true;
    if (voice.learning) {
        voice.rack->gate.held[Engine::LearningOscillator][voice.note] = 0;
    } else {
        voice.rack->action(EngineAction::note_off(voice.note));
    }
}

std::unique_ptr<Rack> Bank::take_rack(const Rack& owner, Engine e) {
    if (voices.size() >= limit && !voices.empty()) {
        const std::size_t i = lowest_voice(voices);
        std::unique_ptr<Rack> stolen = std::move(voices[i].rack);
        voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(i));
        return stolen;
    }
    if (!spares.empty()) {
        auto match = std::find_if(spares.begin(), spares.end(),
                                  [&](const std::unique_ptr<Rack>& r) { return r->engine == e; });
        if (match == spares.end()) match = spares.end() - 1;
        std::unique_ptr<Rack> rack = std::move(*match);
        *match = std::move(spares.back());
        spares.pop_back();
        return rack;
    }
    if (!reserve.empty()) {
        std::unique_ptr<Rack> rack = std::move(reserve.back());
        reserve.pop_back();
        return rack;
    }
    return std::make_unique<Rack>(owner.sample_rate);
}

void Bank::note_on(Rack& owner, Engine e, std::uint8_t note, double velocity) {
    ++counter;
    Voice voice;
    voice.rack = take_rack(owner, e);
    voice.age = counter;
    voice.down = true;
    voice.note = note;
    voice.velocity = velocity;
    if (e != ready_engine && builds_engine(e)) {
        // A note sent to an engine other than the one played: no rack is
        // ready with that engine, and none is built here.
        voice.rack->engine = e;
        voice.waiting = true;
    } else {
        start_note(owner, voice, e);
    }
    voices.push_back(std::move(voice));
}

void Bank::start_note(const Rack& owner, Voice& voice, Engine e) {
    voice.waiting = false;
    Rack& rack = *voice.rack;
    const std::uint8_t note = voice.note;
    const double velocity = voice.velocity;
    const unsigned i = e.index();
    if (e == Engine::LearningOscillator) {
        // The voice plays the owner's shared model; its rack only gates it.
        rack.gate.reset_notes();
        rack.gate.midi_mode = true;
        rack.engine = e;
        rack.gate.pedal[i] = pedal[i];
        rack.gate.held[i][note] = 1;
        rack.gate.note_on[i] = true;
        rack.gate.note[i] = note;
        rack.gate.velocity[i] = std::min(velocity, 1.0);
        voice.learning = LearningVoice::for_note(note, owner.sample_rate);
        return;
    }
    rack.action(EngineAction::simple(op::all_notes_off));
    rack.set_midi_mode(true);
    rack.set_omni_realtime(owner.omni_realtime);
    rack.pitch_reference = owner.pitch_reference;
    rack.configure(e, owner.stored[i], true);
    rack.renderer.configure(owner.renderer.target);
    rack.set_rhythm(rhythm);
    rack.action(EngineAction::simple(op::reset));
    rack.action(EngineAction::simple(op::pedal, pedal[i]));
    rack.action(EngineAction::note_on(note, velocity));
    // Released under the pedal while it waited.
    const bool envelope_releases = owner.voice_amp.has_value() && owner.voice_amp->engine == i;
    if (!voice.down && !envelope_releases) deliver_note_off(voice);
}

void Bank::action(Rack& owner, const EngineAction& a) {
    const Engine e = owner.engine;
    const unsigned i = e.index();
    switch (a.op) {
    case op::reset:
    case op::all_notes_off: {
        // The dropped racks are not reused: fresh ones, made ahead, take
        // their places, so that the notes that follow build nothing.
        bool dropped = false;
        for (Voice& v : voices) {
            if (v.plays(e)) {
                retired.push_back(std::move(v.rack));
                dropped = true;
            }
        }
        std::erase_if(voices, [&](const Voice& v) { return !v.rack; });
        pedal[i] = 0;
        if (dropped) ready_racks(owner, ready_engine);
        return;
    }
    case op::sustain:
    case op::pedal:
        pedal[i] = a.note;
        for (Voice& v : voices) {
            if (!v.plays(e)) continue;
            if (a.note == 0) v.sustained = false;
            // A waiting voice gets the bank's pedal when it starts.
            if (!v.waiting) v.rack->action(EngineAction::simple(op::pedal, a.note));
        }
        return;
    case op::note: {
        const double velocity = a.value_f64();
        if (a.on == 1 && a.note < MidiGate::notes && velocity > 0.0) {
            note_on(owner, e, a.note, velocity);
            return;
        }
        const bool envelope_releases = owner.voice_amp.has_value() && owner.voice_amp->engine == i;
        for (Voice& v : voices) {
            if (!v.plays(e) || v.note != a.note) continue;
            if (v.down) v.sustained = pedal[i] != 0;
            v.down = false;
            if (!envelope_releases && !v.waiting) deliver_note_off(v);
        }
        // A waiting note released without the pedal is over before it began.
        for (std::size_t k = 0; k < voices.size();) {
            Voice& v = voices[k];
            if (v.waiting && !v.down && !v.sustained) {
                spares.push_back(std::move(v.rack));
                voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
        return;
    }
    default:
        if (e == Engine::LearningOscillator) return; // the shared model has it
        for (Voice& v : voices) {
            if (v.plays(e) && !v.waiting) v.rack->action(a);
        }
        return;
    }
}

void Bank::sync_envelope(const Rack& owner, Voice& voice, Engine e) {
    MidiGate& g = voice.rack->gate;
    const bool follows = owner.voice_amp.has_value() && owner.voice_amp->engine == e.index();
    if (!follows || voice.released) {
        if (!voice.down && !voice.released) deliver_note_off(voice);
        g.envelope.reset();
        g.owns_envelope = false;
        return;
    }
    g.install_envelope(*owner.voice_amp, voice.down || voice.sustained);
    g.owns_envelope = false;
}

void Bank::render(Rack& owner, std::span<Frame> out) {
    const Engine e = owner.engine;
    const unsigned ei = e.index();
    std::size_t playing = 0;
    for (Voice& v : voices) {
        if (!v.plays(e) || v.waiting) continue;
        ++playing;
        sync_envelope(owner, v, e);
    }
    const double target = 1.0 / std::sqrt(std::max(static_cast<double>(playing), 1.0));
    const double slew = 1.0 / (0.02 * owner.sample_rate);
    HostedEngine* shared = e == Engine::LearningOscillator ? owner.engine_instance(e) : nullptr;

    for (std::size_t start = 0; start < out.size(); start += chunk) {
        const std::size_t n = std::min(chunk, out.size() - start);
        std::span<Frame> block = out.subspan(start, n);
        for (Frame& f : block) f = {};

        if (shared) {
            // The gates stepped frame by frame: the reference, and the way
            // for more voices than a rack has.
            if (owner.gate_per_frame || !render_shared(voices, owner, *shared, block)) {
                for (Frame& f : block) {
                    if (owner.running) shared->tick_model();
                    for (Voice& v : voices) {
                        if (!v.learning) continue;
                        const double g = v.rack->gate.gain(e, owner.sample_rate);
                        if (!owner.running) continue;
                        const Pair s = shared->voice_sample(*v.learning);
                        f.left += static_cast<float>(s.left * g);
                        f.right += static_cast<float>(s.right * g);
                    }
                }
            }
        } else {
            // Voices of an engine that steps several at once render in
            // groups; each voice's frames are added in voice order.
            std::size_t width = 1;
            if (owner.voices_together && !owner.gate_per_frame) {
                if (const Voice* first = newest_playing(e)) {
                    if (const HostedEngine* x = first->rack->existing_engine(e)) {
                        width = std::min(x->lockstep_width(), Rack::lockstep_max);
                    }
                }
            }
            std::array<Rack*, Rack::lockstep_max> group{};
            std::array<std::span<Frame>, Rack::lockstep_max> scratch;
            std::size_t count = 0;
            // Each voice's rack is configured just before it is rendered, or
            // readied (left as it is where that would change nothing), so that what the engines
            // share on the thread (the fields' pitch measurements) is met in voice order either
            // way.
            const auto configure = [&](Rack& r) {
                r.gate_per_frame = owner.gate_per_frame;
                r.pitch_reference = owner.pitch_reference;
                if (owner.configure_every_chunk) {
                    r.configure(e, owner.stored[ei], owner.running);
                } else {
                    r.reconfigure(e, owner.stored[ei], owner.running);
                }
                r.renderer.configure(owner.renderer.target);
            };
            const auto flush = [&] {
                if (count == 1) {
                    configure(*group[0]);
                    group[0]->render(scratch[0]);
                } else if (count > 1) {
                    Rack::render_together(std::span(group.data(), count),
                                          std::span(scratch.data(), count),
                                          [&](std::size_t v) { configure(*group[v]); });
                }
                for (std::size_t v = 0; v < count; ++v) {
                    if (group[v]->muted) owner.muted = true;
                    for (std::size_t k = 0; k < n; ++k) {
                        block[k].left += scratch[v][k].left;
                        block[k].right += scratch[v][k].right;
                    }
                }
                count = 0;
            };
            for (Voice& v : voices) {
                if (!v.plays(e) || v.waiting) continue;
                group[count] = v.rack.get();
                scratch[count] = std::span(scratch_.data() + count * chunk, n);
                if (++count == width) flush();
            }
            flush();
        }

        for (Frame& f : block) {
            scale += num::clamp(target - scale, -slew, slew);
            f.left *= static_cast<float>(scale);
            f.right *= static_cast<float>(scale);
            if (!finite_frame(f)) {
                // A sum of loud voices overflowed: keep the output finite.
                owner.muted = true;
                f = {};
            }
            owner.write_scope((f.left + f.right) * 0.5f);
        }
    }
    remove_finished();
}

void Bank::remove_finished() {
    for (std::size_t i = 0; i < voices.size();) {
        Voice& v = voices[i];
        if (v.waiting) {
            ++i;
            continue;
        }
        const Engine ve = v.rack->engine;
        const MidiGate& g = v.rack->gate;
        bool finished = false;
        if (!v.down) {
            if (g.has_envelope_for(ve)) {
                finished = !g.envelope->key && g.envelope->amplitude == 0.0;
            } else {
                finished = g.gate_level[ve.index()] == 0.0 && !g.key_down(ve);
            }
        }
        if (!finished) {
            ++i;
            continue;
        }
        deliver_note_off(v);
        spares.push_back(std::move(v.rack));
        voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

} // namespace sarnet::dsp::polyphony
