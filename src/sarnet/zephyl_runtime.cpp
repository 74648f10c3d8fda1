/*
 * Runs three embedded instruments as the oscillators of one synth voice section and mixes them
 * sample by sample. Events update note tables and are passed on to the instances; begin_block
 * copies the controls and sends each worker its configuration; then frame_with_modulation runs
 * once per sample, from gate to envelopes, LFOs, routes, oscillators, filters and master. An
 * instance's audio arrives late, so the modulation used in the mix passes through a delay line of
 * the same length, while engine parameter values are sent ahead undelayed. Oscillators modulate
 * one another through their signals of the previous sample.
 */
#include "src/sarnet/zephyl_runtime.hpp"

#include "src/sarnet/worker_command.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sarnet::zephyl {
namespace {

using quillory::framework::Stereo;
using quillory::framework::TimedEvent;

constexpr std::uint8_t kSustainController = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;
constexpr std::size_t kChannels = 16;
constexpr float kOutputLimit = 32.0f;
// Envelope-gain slot of the master.
constexpr std::size_t kMasterGain = kOscillatorCount;
// The pairs A → B, A → C, B → A, B → C, C → A, C → B as (source, target).
constexpr std::array<std::array<std::size_t, 2>, kPairCount> kPairs{
    {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}};
// The LFOs' first random states.
constexpr std::array<std::uint32_t, kLfoCount> kLfoSeeds{0xFFFA4584u, 0x775C64C6u, 0xFF3E8384u,
                                                         0x66102642u};

// Maps the full 32-bit range onto -1 to 1: state 0 gives -1 and 4294967295 gives 1.
float held_value(std::uint32_t state) noexcept {
    return static_cast<float>(static_cast<double>(state) / 4'294'967'295.0 * 2.0 - 1.0);
}

// Turns NaN and infinity into silence, so one bad sample does not travel further down the signal
// path.
float limited(float v) noexcept {
    return std::isfinite(v) ? std::clamp(v, -kOutputLimit, kOutputLimit) : 0.0f;
}

bool any(const std::array<bool, Sarnet::notes>& notes) noexcept {
    return std::any_of(notes.begin(), notes.end(), [](bool b) { return b; });
}

// Envelope gain of a level: from (1 − a) × level at envelope 0 to at least
// level, at most 1, at envelope 1; ducked by the negative gain.
float envelope_gain(const ModulationFrame::Gain& g, float level) noexcept {
    // With level 0.8 and amount 0.5 the floor is 0.4 and the top is 1, so the gain moves from 0.4
    // to 1 with the envelope. Dividing weighted by the amount gives the depth-weighted mean of the
    // envelopes, which is why an amount of 0 is kept out of the division. A level above 1 stays
    // its own top.
    const float a = g.amount;
    const float floor = (1.0f - std::min(a, 1.0f)) * level;
    float amount = 0.0f;
    if (a > 0.0f) {
        const float top = std::max(level, std::min(level + a, 1.0f));
        amount = (top - floor) * g.weighted / a;
    }
    return (floor + amount) * g.negative;
}

} // namespace

// The largest swing of the read position, 1.5 ms in whole samples: 72 at 48 kHz.
std::uint32_t PhaseDelay::reach(float sample_rate) noexcept {
    return static_cast<std::uint32_t>(std::ceil(0.0015f * sample_rate));
}

// Room for a full swing to either side plus the cubic's neighbours. At 48 kHz the ring has 150
// slots and the centre is 75: at phase 1 the newest sample read is one behind the write position,
// at phase -1 the oldest is 148 behind, so no read meets an unwritten or overwritten slot.
PhaseDelay::PhaseDelay(float sample_rate)
    : ring(2 * std::size_t{reach(sample_rate)} + 6), centre(reach(sample_rate) + 3),
      swing(0.0015f * sample_rate) {}

void PhaseDelay::clear() noexcept {
    std::fill(ring.begin(), ring.end(), dsp::Frame{});
    write = 0;
}

dsp::Frame PhaseDelay::process(dsp::Frame in, float phase) noexcept {
    const auto length = static_cast<std::int64_t>(ring.size());
    ring[write] = in;
    const std::int64_t base = static_cast<std::int64_t>(write) - centre;
    auto at = [&](std::int64_t i) -> const dsp::Frame& {
        // The remainder of a negative index is negative in C++, so the length is added before the
        // second remainder.
        return ring[static_cast<std::size_t>(((i % length) + length) % length)];
    };
    dsp::Frame out;
    // Without modulation the delayed sample is passed on exactly. The delay is still the full
    // centre, so the latency does not depend on the phase.
    if (phase == 0.0f) {
        out = at(base);
    } else {
        // A positive phase reads nearer to the newest sample, a negative one further back. The
        // clamp keeps the read inside the range the ring was sized for.
        const float t = static_cast<float>(base) + std::clamp(phase, -1.0f, 1.0f) * swing;
        const float fi = std::floor(t);
        const float f = t - fi;
        const auto i = static_cast<std::int64_t>(fi);
        const dsp::Frame& y0 = at(i - 1);
        const dsp::Frame& y1 = at(i);
        const dsp::Frame& y2 = at(i + 1);
        const dsp::Frame& y3 = at(i + 2);
        // Cubic Hermite interpolation between b and c: f = 0 gives b, f near 1 approaches c, and a
        // and d set the slopes at both ends.
        auto cubic = [f](float a, float b, float c, float d) {
            const float c1 = 0.5f * (c - a);
            const float c2 = a - 2.5f * b + 2.0f * c - 0.5f * d;
            const float c3 = 0.5f * (d - a) + 1.5f * (b - c);
            return b + f * (c1 + f * (c2 + f * c3));
        };
        out.left = cubic(y0.left, y1.left, y2.left, y3.left);
        out.right = cubic(y0.right, y1.right, y2.right, y3.right);
    }
    write = (write + 1) % ring.size();
    return out;
}

std::unique_ptr<EmbeddedSarnetZephyl>
EmbeddedSarnetZephyl::create(std::shared_ptr<ZephylControls> controls,
                             std::array<std::shared_ptr<DisplayState>, kOscillatorCount> displays,
                             bool offline, std::uint32_t max_block, float sample_rate,
                             const WorkerHooks& hooks) {
    // Every failure ends in a null pointer, so a caller gets either all three oscillators or
    // nothing.
    if (!controls) return nullptr;
    std::array<std::unique_ptr<EmbeddedSarnet>, kOscillatorCount> instances;
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        if (!displays[o]) return nullptr;
        std::optional<EmbeddedSarnet> made = EmbeddedSarnet::create(
            controls->instances[o], displays[o], offline, max_block, sample_rate, hooks);
        // Returning drops the instances already built, which stops their workers.
        if (!made) return nullptr;
        instances[o] = std::make_unique<EmbeddedSarnet>(std::move(*made));
    }
    return std::unique_ptr<EmbeddedSarnetZephyl>(new EmbeddedSarnetZephyl(
        std::move(controls), std::move(displays), std::move(instances), sample_rate));
}

EmbeddedSarnetZephyl::EmbeddedSarnetZephyl(
    std::shared_ptr<ZephylControls> controls,
    std::array<std::shared_ptr<DisplayState>, kOscillatorCount> displays,
    std::array<std::unique_ptr<EmbeddedSarnet>, kOscillatorCount> instances, float sample_rate)
    : controls_(std::move(controls)), displays_(std::move(displays)),
      instances_(std::move(instances)), sample_rate_(sample_rate) {
    for (std::size_t o = 0; o < kOscillatorCount; ++o) phase_delays_.emplace_back(sample_rate);
    // The time from a command to its sound: the instance's own latency plus the resting delay of
    // the phase line. The centre is at least 3, so the delay line below is not empty.
    latency_ = instances_[0]->latency + phase_delays_[0].centre;
    delay_line_.assign(latency_, ModulationFrame{});
    // Samples between two sends of engine parameter values: 64 at 48 kHz and 128 at 96 kHz, so the
    // interval stays near 1.3 ms, with 64 as the least.
    send_period_ = std::max<std::uint64_t>(
        64, static_cast<std::uint64_t>(std::ceil(64.0 * sample_rate / 48'000.0)));
    for (FilterState& f : filters_) f.sample_rate = sample_rate;
    copy_controls();
    // Gives frames a valid configuration even before the first begin_block.
    modulation_ = ModulationConfig::from_controls(*controls_);
    restore_lfos();
}

// Frames read these copies and not the controls, so mix and filter settings stay fixed from one
// begin_block to the next.
void EmbeddedSarnetZephyl::copy_controls() noexcept {
    const ZephylControls& c = *controls_;
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        const OscillatorControls& osc = c.oscillators[o];
        mix_[o] = {osc.osc_route.value(), osc.osc_level.value(), osc.osc_pan.value(),
                   osc.osc_enabled.value()};
    }
    for (std::size_t j = 0; j < kPairCount; ++j) {
        fm_depths_[j] = c.cross_fm[j].fm_depth.value();
        ring_depths_[j] = c.ring[j].ring_depth.value();
    }
    for (std::size_t n = 0; n < kFilterCount; ++n) {
        const FilterControls& f = c.filters[n];
        filter_settings_[n] = {f.filter_kind.value(), f.filter_cutoff.value(),
                               f.filter_resonance.value(), f.filter_enabled.value()};
    }
    filter_order_ = c.filter_order.value();
    master_ = c.master.value();
    bypass_ = c.bypass.value();
}

void EmbeddedSarnetZephyl::restore_lfos() noexcept {
    for (std::size_t n = 0; n < kLfoCount; ++n) {
        // Phase, random state and held value. The seeds are fixed, so a reset repeats the same
        // random sequence.
        lfo_states_[n] = {0.0, kLfoSeeds[n], held_value(kLfoSeeds[n])};
    }
}

// Flags a change only when a key was down; the gate is then worked out again at the next frame,
// not here.
void EmbeddedSarnetZephyl::clear_keyboard(std::size_t oscillator) noexcept {
    if (any(keyboard_[oscillator])) notes_changed_ = true;
    keyboard_[oscillator].fill(false);
}

// Brings one oscillator to silence: re-arms the instance, clears its parameter modulation, sends
// All Sound Off and empties its phase delay, so nothing old is heard when it next plays.
void EmbeddedSarnetZephyl::rearm(std::size_t oscillator) noexcept {
    EmbeddedSarnet& inst = *instances_[oscillator];
    inst.rearm();
    inst.set_parameter_modulation({}, 0, ModulationSource{});
    TimedEvent off;
    off.kind = TimedEvent::Kind::ControlChange;
    // For a control change the note field carries the controller number.
    off.note = kAllSoundOff;
    inst.sarnet.handle_event(off, true, inst.frame_count);
    phase_delays_[oscillator].clear();
}

// Clears playing state only; the copied controls and the modulation configuration stay valid.
void EmbeddedSarnetZephyl::reset() noexcept {
    for (std::size_t o = 0; o < kOscillatorCount; ++o) rearm(o);
    fm_signals_ = {};
    for (FilterState& f : filters_) {
        f.s1 = {};
        f.s2 = {};
    }
    for (auto& t : held_) t.fill(false);
    for (auto& t : sustained_) t.fill(false);
    pedal_ = {};
    for (auto& t : keyboard_) t.fill(false);
    envelopes_ = {};
    gate_ = gate_before_ = notes_changed_ = note_started_ = sound_off_ = false;
    restore_lfos();
    lfo_rate_mod_ = {};
    // A count of 0 lets the next frame send modulation values without waiting out the period.
    countdown_ = 0;
    std::fill(delay_line_.begin(), delay_line_.end(), ModulationFrame{});
    delay_position_ = 0;
    sources_ = {};
    // NaN stands for no master value until the next frame stores a real one.
    displays_[0]->master.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
}

// Keeps the tables that the gate is built from and then passes the event on. A break leaves just
// the switch, so the instances still see events that the tables do not use.
void EmbeddedSarnetZephyl::event(const TimedEvent& e) noexcept {
    const std::size_t ch = e.channel;
    const std::size_t n = e.note;
    // Checked before indexing, since channel and note come straight from the event.
    const bool in_table = ch < kChannels && n < Sarnet::notes;
    switch (e.kind) {
    case TimedEvent::Kind::NoteOn:
    case TimedEvent::Kind::NoteOff:
        if (!in_table) break;
        if (e.kind == TimedEvent::Kind::NoteOn && !std::isfinite(e.value)) break;
        if (e.kind == TimedEvent::Kind::NoteOn && e.value > 0.0f) {
            held_[ch][n] = true;
            // A new press takes over from the pedal: the key is held again, and its next release
            // decides afresh whether the pedal keeps it.
            sustained_[ch][n] = false;
            note_started_ = true;
        } else {
            // Reached by NoteOff and by NoteOn with value 0. The pedal keeps a key only if it was
            // sounding; a release for a key that was never down leaves nothing behind. The order
            // matters, as the next line clears held_.
            sustained_[ch][n] = pedal_[ch] && (held_[ch][n] || sustained_[ch][n]);
            held_[ch][n] = false;
        }
        notes_changed_ = true;
        break;
    case TimedEvent::Kind::Choke:
        if (!in_table) break;
        held_[ch][n] = sustained_[ch][n] = false;
        notes_changed_ = true;
        break;
    case TimedEvent::Kind::ControlChange:
        if (ch >= kChannels) break;
        if (e.controller() == kSustainController) {
            pedal_[ch] = e.value >= 0.5f;
            // Lifting the pedal ends the notes it alone kept; keys that are still down stay in
            // held_.
            if (!pedal_[ch]) {
                sustained_[ch].fill(false);
                notes_changed_ = true;
            }
        } else if (e.controller() == kAllSoundOff || e.controller() == kAllNotesOff) {
            held_[ch].fill(false);
            sustained_[ch].fill(false);
            // Only All Sound Off cuts the envelopes. All Notes Off lets them go through their
            // release.
            if (e.controller() == kAllSoundOff) sound_off_ = true;
            notes_changed_ = true;
        }
        break;
    default:
        break;
    }
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        if (!enabled_before_[o]) continue;
        EmbeddedSarnet& inst = *instances_[o];
        inst.sarnet.handle_event(e, true, inst.frame_count);
    }
}

void EmbeddedSarnetZephyl::begin_block(float tempo) noexcept {
    tempo_ = std::isfinite(tempo) && tempo > 0.0f ? tempo : 120.0f;
    // Both copies come before the loop, because configure reads the bypass flag and the voice
    // amplitudes.
    copy_controls();
    modulation_ = ModulationConfig::from_controls(*controls_);
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        EmbeddedSarnet& inst = *instances_[o];
        inst.sarnet.flush_pending();
        const bool enabled = mix_[o].enabled;
        // Runs on switching on as well as off, so an oscillator starts without leftovers. Its
        // feedback signal is cleared too, since the other oscillators read it one sample later.
        if (enabled != enabled_before_[o]) {
            enabled_before_[o] = enabled;
            fm_signals_[o] = 0.0f;
            rearm(o);
            if (!enabled) clear_keyboard(o);
        }
        if (!enabled) {
            // Editor requests made while the oscillator is off are dropped,
            // so they do not pile up and fire at switch-on.
            take_requests(o, false);
            continue;
        }
        // The configuration goes out before the editor's actions, because take_requests compares
        // them with the engine last sent.
        configure(o);
        take_requests(o, true);
    }
}

void EmbeddedSarnetZephyl::configure(std::size_t o) noexcept {
    EmbeddedSarnet& inst = *instances_[o];
    Sarnet& router = inst.sarnet;
    Controls& controls = *router.controls;
    inst.bus()->visible.store(displays_[o]->visible.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);

    const dsp::Engine engine = controls.current_engine();
    const std::uint64_t engine_index = engine.index();
    const std::optional<WorkerConfig>& last = router.last_config;

    Seed seed;
    // The seed may be unavailable for the moment. The one last sent then serves, so the patch does
    // not change for a block, and the engine's default is used only before a first send.
    if (const std::optional<Seed> s = controls.try_seed(engine)) {
        seed = *s;
    } else if (last) {
        seed = last->patch.seed;
    } else {
        seed = default_seed(engine);
    }
    const bool engine_changed = last && last->engine != engine_index;
    if (engine_changed) ++router.generation;

    dsp::VoiceAmp amp = bypass_ ? dsp::VoiceAmp{} : modulation_.voice_amps[o];
    // Drops an amplitude that was worked out for a different engine than the one configured here.
    if (amp.engine != engine_index) amp = dsp::VoiceAmp{};

    WorkerConfig config;
    config.voice_amp = amp;
    config.engine = engine_index;
    const auto material = controls.memory_floats();
    for (std::size_t i = 0; i < WorkerConfig::material_count; ++i) {
        config.material[i] = static_cast<double>(material[i]->value());
    }
    config.running = controls.running.value();
    config.sustain = controls.sustain.value();
    // The lower bound comes before the cast: -1 would otherwise become 18446744073709551615
    // voices.
    config.voices = static_cast<std::uint64_t>(std::max(controls.voices.value(), 0));
    config.patch = controls.engines.patch(engine, seed);
    config.generation = router.generation;
    // A busy pattern lock keeps the rhythm last sent, so a playing loop does
    // not jump to the default pattern for a block.
    if (const std::optional<Steps> rhythm = controls.try_kick_pattern()) {
        config.rhythm = *rhythm;
    } else {
        config.rhythm = last ? last->rhythm : kDefaultRhythm;
    }
    config.drone_trigger = true;
    // Keeps the low eight bits: 60 stays 60, and 300 would become 44.
    config.drone_note = static_cast<std::uint8_t>(controls.free_note.value() & 0xFF);
    config.drone = config.running;

    // Most blocks end here, because an unchanged configuration needs no command.
    if (last && *last == config) return;
    // When the queue takes no command, last_config stays as it was, so the next block finds the
    // difference again and makes another attempt.
    if (!inst.push(WorkerCommand{command::Configure{config, inst.frame_count}})) return;
    if (engine_changed) clear_keyboard(o);
    router.last_config = config;
}

void EmbeddedSarnetZephyl::take_requests(std::size_t o, bool send) noexcept {
    EmbeddedSarnet& inst = *instances_[o];
    DisplayState& display = *displays_[o];
    const std::uint64_t engine = inst.sarnet.controls->current_engine().index();
    // Reads and clears in one atomic step, so a request made at the same moment is either taken
    // now or left for the next block.
    const std::uint32_t requests = display.requests.exchange(0, std::memory_order_acq_rel);
    if (send && (requests & DisplayState::reset_request) != 0) {
        const command::ToEngine reset{engine, dsp::EngineAction::simple(0), inst.frame_count};
        if (inst.push(WorkerCommand{reset})) clear_keyboard(o);
    }
    QueuedAction entry;
    // The limit of one queue's worth keeps the loop bounded even if the editor adds entries while
    // it runs.
    for (std::size_t taken = 0;
         taken < DisplayState::action_slots && display.actions.try_pop(entry); ++taken) {
        if (!send) continue;
        inst.push(WorkerCommand{command::ToEngine{entry.engine, entry.action, inst.frame_count}});
        const std::optional<WorkerConfig>& last = inst.sarnet.last_config;
        // The keyboard table follows only actions meant for the engine that is both selected and
        // last sent; others must not open the gate.
        if (entry.engine != engine || !last || last->engine != engine) continue;
        const dsp::EngineAction& a = entry.action;
        // These two operations leave no key down, so the gate must forget the keys of this
        // keyboard.
        if (a.op == 0 || a.op == 1) {
            clear_keyboard(o);
        } else if (a.op == dsp::op::note && a.note < Sarnet::notes) {
            // A note with value 0 counts as a release, as in event.
            const bool on = a.on != 0 && a.value_f64() > 0.0;
            keyboard_[o][a.note] = on;
            notes_changed_ = true;
            if (on) note_started_ = true;
        }
    }
}

void EmbeddedSarnetZephyl::run_envelopes(bool started, bool gate_was) noexcept {
    const float r = sample_rate_;
    // The release starts on the one sample where the gate falls, not for each key let go while
    // others are down.
    const bool falling = gate_was && !gate_;
    for (std::size_t n = 0; n < kEnvelopeCount; ++n) {
        EnvelopeState& env = envelopes_[n];
        const dsp::EnvelopeSetting& s = modulation_.envelopes[n];
        if (started && gate_) {
            // The level is not set to 0, so a note played during a release climbs from where the
            // envelope stands and does not click.
            env.stage = EnvelopeState::Attack;
        } else if (falling &&
                   (env.stage == EnvelopeState::Attack || env.stage == EnvelopeState::Decay ||
                    env.stage == EnvelopeState::Sustain)) {
            // Remembers the level at release so the fall below has a constant slope.
            env.release_start = env.level;
            env.stage = EnvelopeState::Release;
        }
        if (env.stage == EnvelopeState::Attack) {
            if (s.attack > 0.0f) {
                // Linear rise: 0.01 s at 48 kHz adds 1/480 per sample. The sample that reaches 1
                // is given out as it is and the decay starts with the next one.
                env.level = std::min(env.level + 1.0f / (s.attack * r), 1.0f);
                if (env.level >= 1.0f) env.stage = EnvelopeState::Decay;
                continue;
            }
            // An attack of 0 jumps to the top and goes on to the decay in the same sample, which
            // also avoids a division by zero.
            env.level = 1.0f;
            env.stage = EnvelopeState::Decay;
        }
        switch (env.stage) {
        case EnvelopeState::Decay:
            if (s.decay > 0.0f) {
                // The slope covers the way from 1 to the sustain level in the decay time: with
                // sustain 0.7 and 0.2 s at 48 kHz it is 0.3/9600 per sample.
                env.level = std::max(env.level - (1.0f - s.sustain) / (s.decay * r), s.sustain);
                if (env.level <= s.sustain) env.stage = EnvelopeState::Sustain;
            } else {
                env.level = s.sustain;
                env.stage = EnvelopeState::Sustain;
            }
            break;
        case EnvelopeState::Sustain:
            env.level = s.sustain;
            break;
        case EnvelopeState::Release:
            if (s.release <= 0.0f) {
                env.level = 0.0f;
                env.stage = EnvelopeState::Idle;
            } else {
                // Falls from the remembered level to 0 in the release time whatever that level
                // was: from 0.5 each step is half as large as from 1.
                env.level = std::max(env.level - env.release_start / (s.release * r), 0.0f);
                if (env.level <= 0.0f) env.stage = EnvelopeState::Idle;
            }
            break;
        default:
            env.level = 0.0f;
            break;
        }
    }
}

std::array<float, kLfoCount>
EmbeddedSarnetZephyl::run_lfos(bool started, const rack_modulation::Offsets& offsets) noexcept {
    std::array<float, kLfoCount> outputs{};
    const double r = sample_rate_;
    const float tempo = std::isfinite(tempo_) ? std::clamp(tempo_, 1.0f, 1'000.0f) : 120.0f;
    for (std::size_t n = 0; n < kLfoCount; ++n) {
        LfoState& lfo = lfo_states_[n];
        const LfoSetting& s = modulation_.lfos[n];
        // With sync, beats is the length of one cycle: 120 beats per minute and 1 beat give 2 Hz,
        // and 4 beats give 0.5 Hz.
        double rate = s.sync ? tempo / (60.0 * s.beats) : s.rate;
        // A retriggered LFO starts at phase 0 and also draws a new held value, so the random shape
        // changes with each new note. The xorshift steps keep a non-zero state non-zero, and the
        // seeds are not 0.
        if (started && gate_ && s.retrigger) {
            lfo.phase = 0.0;
            std::uint32_t x = lfo.random;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            lfo.random = x;
            lfo.held = held_value(x);
        }
        const double p = lfo.phase;
        float out;
        switch (s.shape) {
        case 1:
            // Triangle: -1 at phase 0, 1 at phase 0.5 and back. The output is taken before the
            // phase moves, so a retriggered cycle begins exactly at its start.
            out = static_cast<float>(1.0 - 4.0 * std::abs(p - 0.5));
            break;
        case 2:
            out = static_cast<float>(2.0 * p - 1.0);
            break;
        case 3:
            out = p < 0.5 ? 1.0f : -1.0f;
            break;
        case 4:
            out = lfo.held;
            break;
        default:
            out = static_cast<float>(std::sin(2.0 * std::numbers::pi * p));
            break;
        }
        outputs[n] = out;
        const float rack = bypass_ ? 0.0f : offsets.get(static_cast<std::uint32_t>(24 + n));
        // The routed part was stored by the previous frame. The routes need this frame's LFO
        // values, so an LFO that modulates its own rate can only act one sample later.
        const float m = lfo_rate_mod_[n] + rack;
        if (m != 0.0f) {
            // A modulation of 1 is four octaves, so 2 Hz at 0.5 becomes 8 Hz. The cap keeps a
            // modulated step at or below 0.45 of a cycle per sample.
            const double modulated = std::min(0.45 * r, rate * std::exp2(4.0 * m));
            rate = std::isnan(modulated) ? 0.45 * r : modulated;
        }
        lfo.phase += rate / r;
        if (lfo.phase >= 1.0) {
            // Keeps the fraction, so no time is lost at the wrap and the mean rate stays exact.
            // The new random value is held for the coming cycle.
            lfo.phase -= std::floor(lfo.phase);
            std::uint32_t x = lfo.random;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            lfo.random = x;
            lfo.held = held_value(x);
        }
    }
    return outputs;
}

float EmbeddedSarnetZephyl::source_value(std::uint32_t source,
                                         const ModulationFrame& frame) const noexcept {
    if (source >= 1 && source <= 4) return frame.envelopes[source - 1];
    if (source >= 5 && source <= 8) return frame.lfos[source - 5];
    return 0.0f;
}

// Collects the routed and rack offsets per engine parameter and hands them to the instances at
// most once per send period, or at once when the set of modulated parameters changes. It uses the
// undelayed frame, as the instance's sound comes out later.
void EmbeddedSarnetZephyl::send_parameter_modulation(
    const ModulationFrame& now, const rack_modulation::Offsets& offsets) noexcept {
    const auto zero = [](std::uint32_t m) { return m == 0; };
    // Nothing routed, no rack offsets and nothing sent: the common case.
    if ((bypass_ || (offsets.empty() &&
                     std::all_of(modulation_.masks.begin(), modulation_.masks.end(), zero))) &&
        std::all_of(sent_masks_.begin(), sent_masks_.end(), zero)) {
        return;
    }
    std::array<std::uint32_t, kOscillatorCount> masks{};
    if (!bypass_) masks = modulation_.masks;
    std::array<std::array<float, dsp::Patch::value_count>, kOscillatorCount> rack{};
    if (!bypass_) {
        for (const rack_modulation::OffsetEntry& pair : offsets.iter()) {
            // Comes before the subtraction, which would wrap round for a smaller unsigned target.
            if (pair.target <= kEngineTargetBase) continue;
            const std::uint32_t b = pair.target - kEngineTargetBase - 1;
            const std::uint32_t e = (b / kEngineBlock) % 64;
            const std::uint32_t k = b % kEngineBlock;
            const std::uint32_t o = b / kOscillatorBlock;
            // All limits are tested before o and k are used as indices below.
            if (e > 18 || k >= kEngineParamLimit || k >= engine_param_count(e) ||
                b >= static_cast<std::uint32_t>(kEngineTargetMax)) {
                continue;
            }
            if (!enabled_before_[o] ||
                engine_of(instances_[o]->sarnet.controls->engine.value()) != e) {
                continue;
            }
            // Rack offsets for the same parameter add up, and they mark it as modulated even if no
            // route of the module's own reaches it.
            masks[o] |= 1u << k;
            rack[o][k] += pair.offset;
        }
    }
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        if (!enabled_before_[o]) masks[o] = 0;
    }
    const bool none = std::all_of(masks.begin(), masks.end(), [](auto m) { return m == 0; });
    if (none &&
        std::all_of(sent_masks_.begin(), sent_masks_.end(), [](auto m) { return m == 0; })) {
        return;
    }
    // Only an unchanged mask waits. A parameter that gains or loses its modulation is sent in the
    // same frame.
    if (masks == sent_masks_ && countdown_ > 0) {
        --countdown_;
        return;
    }
    std::array<std::array<float, dsp::Patch::value_count>, kOscillatorCount> routed{};
    std::array<ModulationSource, kOscillatorCount> shaped{};
    for (const EngineRoute& route : modulation_.engine_routes) {
        if (route.kind == EngineRoute::Kind::Empty) continue;
        const float v = source_value(route.source, now);
        if (route.kind == EngineRoute::Kind::Direct) {
            routed[route.oscillator][route.param] += v * route.depth;
            continue;
        }
        ModulationSource& s = shaped[route.oscillator];
        if (s.kind != ModulationSource::shapes) {
            // The first Output route sets the parameter; further ones add to the same shape.
            s = ModulationSource{ModulationSource::shapes, route.param, 0.0f, 0.0f, 0.0f};
        }
        // Positive and negative depths are kept apart. With envelope value 0.8, depth 0.5 adds 0.5
        // to the amount and 0.4 to the envelope, while depth -0.5 adds 0.4 to the offset.
        s.amount += std::max(route.depth, 0.0f);
        s.envelope += v * std::max(route.depth, 0.0f);
        s.offset += -v * std::min(route.depth, 0.0f);
    }
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        if (none) {
            if (sent_masks_[o] == 0) continue;
            // An empty mask tells the instance to let go of its offsets. A refused send keeps the
            // old mask, so the next frame sees a difference and sends again without waiting.
            if (instances_[o]->set_parameter_modulation({}, 0, ModulationSource{})) {
                sent_masks_[o] = 0;
            }
            continue;
        }
        if (masks[o] == 0 && sent_masks_[o] == 0) continue;
        std::array<float, dsp::Patch::value_count> values = rack[o];
        if (modulation_.masks[o] != 0 && !bypass_) {
            for (std::size_t k = 0; k < values.size(); ++k) values[k] += routed[o][k];
        }
        // Recorded only on success, for the same reason as above.
        if (instances_[o]->set_parameter_modulation(values, masks[o], shaped[o])) {
            sent_masks_[o] = masks[o];
        }
    }
    countdown_ = send_period_ - 1;
}

// A state-variable filter in trapezoidal form, computed in double precision, with shared
// coefficients and separate memory for each side. A disabled or bypassed filter returns the input
// and leaves its memory untouched.
dsp::Frame EmbeddedSarnetZephyl::filter(std::size_t index, dsp::Frame in,
                                        const ModulationFrame& frame) noexcept {
    const FilterSetting& s = filter_settings_[index];
    if (!s.enabled || bypass_) return in;
    FilterState& f = filters_[index];
    // The cutoff stays below half the sample rate, where the tangent below would grow without
    // bound. The minimum of 10 keeps the clamp's limits in order.
    const double limit = std::max(0.45 * f.sample_rate, 10.0);
    // Cutoff offsets are destinations 7 and 9; the resonance is the one after each.
    const std::size_t cutoff_dest = index == 0 ? 7 : 9;
    const float m = std::clamp(frame.offsets[cutoff_dest], -1.0f, 1.0f);
    // A modulation of 1 is five octaves: 500 Hz becomes 16000 Hz before the clamp.
    float cutoff = m == 0.0f ? s.cutoff : s.cutoff * std::exp2(5.0f * m);
    float resonance = s.resonance + frame.offsets[cutoff_dest + 1];
    cutoff = static_cast<float>(std::clamp(static_cast<double>(cutoff), 10.0, limit));
    resonance = std::clamp(resonance, 0.0f, 1.0f);
    // The tangent is costly, so the coefficients are computed again only when a value moved.
    if (!(cutoff == f.cutoff) || !(resonance == f.resonance)) {
        f.cutoff = cutoff;
        f.resonance = resonance;
        const double g = std::tan(std::numbers::pi * cutoff / f.sample_rate);
        // The damping goes from 2 down to 0.06 at full resonance; it stays above 0, so the filter
        // does not oscillate by itself.
        f.k = 2.0 - 1.94 * resonance;
        f.a1 = 1.0 / (1.0 + g * (g + f.k));
        f.a2 = g * f.a1;
        f.a3 = g * f.a2;
    }
    std::array<double, 2> x{in.left, in.right};
    std::array<double, 2> y{};
    for (std::size_t c = 0; c < 2; ++c) {
        const double u = x[c] - f.s2[c];
        const double band = f.a1 * f.s1[c] + f.a2 * u;
        const double low = f.s2[c] + f.a2 * f.s1[c] + f.a3 * u;
        // The memory is updated only after band and low are known, since both are computed from
        // the values of the previous sample.
        f.s1[c] = 2.0 * band - f.s1[c];
        f.s2[c] = 2.0 * low - f.s2[c];
        const double high = x[c] - f.k * band - low;
        switch (s.mode) {
        case 1:
            y[c] = high;
            break;
        case 2:
            y[c] = band;
            break;
        case 3:
            // Low and high together leave out the band around the cutoff, which makes a notch.
            y[c] = low + high;
            break;
        default:
            y[c] = low;
            break;
        }
    }
    return {static_cast<float>(y[0]), static_cast<float>(y[1])};
}

// The order of the steps is fixed: the gate drives the envelopes, envelopes and LFOs feed the
// routes, and the delayed routes feed the mix. Every call advances the clocks by one sample, so it
// has to run once for each output sample, after the events due at it.
Stereo
EmbeddedSarnetZephyl::frame_with_modulation(const rack_modulation::Offsets& offsets) noexcept {
    // Gate.
    if (notes_changed_) {
        // Scanning all channels and keys is too much work per sample, so it is done only after a
        // note change.
        notes_changed_ = false;
        bool on = false;
        for (std::size_t ch = 0; ch < kChannels && !on; ++ch)
            on = any(held_[ch]) || any(sustained_[ch]);
        for (std::size_t o = 0; o < kOscillatorCount && !on; ++o) on = any(keyboard_[o]);
        gate_ = on;
    }
    const bool gate_was = gate_before_;
    gate_before_ = gate_;
    const bool started = note_started_;
    note_started_ = false;
    if (sound_off_) {
        sound_off_ = false;
        // If a key on another channel is still down the gate is open, and the envelopes carry on.
        if (!gate_) envelopes_ = {};
    }

    run_envelopes(started, gate_was);
    const std::array<float, kLfoCount> lfos = run_lfos(started, offsets);

    // Routes.
    ModulationFrame now;
    for (std::size_t n = 0; n < kEnvelopeCount; ++n) now.envelopes[n] = envelopes_[n].level;
    for (std::size_t n = 0; n < kLfoCount; ++n) now.lfos[n] = lfos[n];
    for (const Route& route : modulation_.routes) {
        if (route.source == 0 || route.destination == 0 || route.depth == 0.0f) continue;
        const float v = source_value(route.source, now);
        const float d = route.depth;
        const std::uint32_t dest = route.destination;
        // Envelopes on a level act as gains and not as offsets, so that a closed envelope can take
        // the level down to silence. LFOs on a level, and other destinations, add up as offsets.
        const bool level = dest == 1 || dest == 3 || dest == 5 || dest == 11;
        if (level && route.source <= 4) {
            // Destinations 1, 3 and 5 give slots 0, 1 and 2.
            ModulationFrame::Gain& g = now.gains[dest == 11 ? kMasterGain : (dest - 1) / 2];
            if (d > 0.0f) {
                g.amount += d;
                g.weighted += d * v;
            } else {
                // Negative depths multiply: -0.5 at full envelope halves the gain, and two such
                // routes leave a quarter.
                g.negative *= 1.0f + d * v;
            }
        } else {
            now.offsets[dest] += d * v;
        }
    }
    for (std::size_t n = 0; n < kLfoCount; ++n) {
        // Stored for the next frame's run_lfos, which has already run for this one.
        lfo_rate_mod_[n] = std::clamp(now.offsets[24 + n], -1.0f, 1.0f);
    }

    send_parameter_modulation(now, offsets);

    // Delay line.
    ModulationFrame delayed = delay_line_[delay_position_];
    delay_line_[delay_position_] = now;
    delay_position_ = (delay_position_ + 1) % delay_line_.size();
    if (bypass_) {
        // The line above is still fed during bypass, so on return the history is complete.
        delayed = ModulationFrame{};
    } else {
        // Rack offsets join after the delay line and so act on the sample now being mixed.
        for (const rack_modulation::OffsetEntry& pair : offsets.iter()) {
            if (pair.target >= 1 && pair.target <= 27) delayed.offsets[pair.target] += pair.offset;
        }
    }

    sources_ = {};
    for (std::size_t n = 0; n < kEnvelopeCount; ++n) sources_[n] = delayed.envelopes[n];
    for (std::size_t n = 0; n < kLfoCount; ++n) sources_[4 + n] = delayed.lfos[n];

    std::array<float, kOscillatorCount> phase{};
    std::array<float, kOscillatorCount> ring_gain{1.0f, 1.0f, 1.0f};
    if (!bypass_) {
        for (std::size_t o = 0; o < kOscillatorCount; ++o) {
            // The rack's phase inputs come first; cross modulation is added on top, and the phase
            // delay clamps the sum.
            phase[o] = offsets.get(kPhaseInputTarget + static_cast<std::uint32_t>(o));
        }
        for (std::size_t j = 0; j < kPairCount; ++j) {
            const auto [from, to] = kPairs[j];
            if (!enabled_before_[from] || !enabled_before_[to]) continue;
            // Pairs can form loops such as A to B and B to A. Reading the signals of the previous
            // sample breaks the loop and makes the result independent of the order of the
            // oscillators.
            const float s = fm_signals_[from];
            const float fm = std::clamp(fm_depths_[j] + delayed.offsets[12 + j], -1.0f, 1.0f);
            const float ring = std::clamp(ring_depths_[j] + delayed.offsets[18 + j], 0.0f, 1.0f);
            phase[to] += fm * s;
            // Fades from the plain sound to the product with the other oscillator: at depth 0 the
            // factor is 1, at depth 1 it is s, and at 0.5 with s = -1 it is 0.
            ring_gain[to] *= 1.0f + ring * (s - 1.0f);
        }
    }

    std::array<dsp::Frame, 3> buses{}; // direct, filter A, filter B
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        if (!enabled_before_[o]) continue;
        const dsp::Frame raw = instances_[o]->frame();
        const dsp::Frame x = phase_delays_[o].process(raw, phase[o]);
        const float mean = (x.left + x.right) * 0.5f;
        sources_[32 + o] = limited(mean);
        // Raised four times so that moderate levels reach full depth: a mean of 0.1 gives 0.4. A
        // value that is not finite becomes 0, or it would keep circulating between the
        // oscillators.
        fm_signals_[o] = std::isfinite(mean) ? std::clamp(4.0f * mean, -1.0f, 1.0f) : 0.0f;
        const Mix& mix = mix_[o];
        const float level = std::clamp(mix.level + delayed.offsets[1 + 2 * o], 0.0f, 2.0f);
        const float pan = std::clamp(mix.pan + delayed.offsets[2 + 2 * o], -1.0f, 1.0f);
        // The pan only lowers the far side: 0.5 gives left 0.5 and right 1, and the centre leaves
        // both at full gain.
        const float left_gain = 1.0f - std::max(pan, 0.0f);
        const float right_gain = 1.0f + std::min(pan, 0.0f);
        const float gain = envelope_gain(delayed.gains[o], level) * ring_gain[o];
        // An unknown route, or bypass, goes to the direct bus and so past the filters.
        const std::size_t bus =
            bypass_ || mix.route < 0 || mix.route > 2 ? 0 : static_cast<std::size_t>(mix.route);
        buses[bus].left += x.left * gain * left_gain;
        buses[bus].right += x.right * gain * right_gain;
    }

    dsp::Frame filtered;
    // Order 1 runs A into B and order 2 runs B into A; the second filter still takes in its own
    // bus. Any other value runs them side by side and adds the results.
    if (filter_order_ == 1) {
        const dsp::Frame a = filter(0, buses[1], delayed);
        filtered = filter(1, {buses[2].left + a.left, buses[2].right + a.right}, delayed);
    } else if (filter_order_ == 2) {
        const dsp::Frame b = filter(1, buses[2], delayed);
        filtered = filter(0, {buses[1].left + b.left, buses[1].right + b.right}, delayed);
    } else {
        const dsp::Frame a = filter(0, buses[1], delayed);
        const dsp::Frame b = filter(1, buses[2], delayed);
        filtered = {a.left + b.left, a.right + b.right};
    }

    // The offset moves the level before the envelope gain is applied, so a closed envelope also
    // silences what an LFO added.
    const float m = std::clamp(master_ + delayed.offsets[11], 0.0f, 2.0f);
    const float master = envelope_gain(delayed.gains[kMasterGain], m);
    displays_[0]->master.store(master, std::memory_order_relaxed);
    const Stereo out{limited((buses[0].left + filtered.left) * master),
                     limited((buses[0].right + filtered.right) * master)};
    // The last source is the finished output after the limit; the three before it are the
    // oscillators ahead of level and pan.
    sources_[35] = limited((out.left + out.right) * 0.5f);
    return out;
}

} // namespace sarnet::zephyl
