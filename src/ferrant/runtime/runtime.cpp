/*
 * Renders a stereo slot of three oscillators one frame at a time, from note events, knob values
 * and modulation offsets to an output frame and display values. begin_span reads the settings once
 * for a run of frames, handle feeds events to the gate tables and the lanes, and
 * frame_with_modulation then runs the chain: modulators make the sources, sources and rack offsets
 * make the target sums, and the lanes go through ring modulation, pan, filters and master.
 * Modulator offsets, cross FM and head values loop back through state kept from the previous
 * frame, so the order of steps inside a frame matters. publish copies the results into the
 * display's atomics.
 */
#include "src/ferrant/runtime/runtime.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "src/ferrant/engine_settings_reader.hpp"
#include "src/ferrant/slot_settings_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <optional>

namespace ferrant {

namespace num = quillory::numeric;
namespace fw = quillory::framework;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float clamp_rate(float rate) noexcept {
    return num::sanitized_rate(rate, 8000.0f, 768000.0f);
}

// Linear ramp that lands exactly on the target, because min and max cut off the last step. Callers
// depend on that: frame_body skips work when a fade or depth compares equal to 0 or has reached 1.
float step_toward(float x, float target, float step) noexcept {
    if (x < target) return std::min(x + step, target);
    if (x > target) return std::max(x - step, target);
    return target;
}

// Per-sample coefficient of an exponential glide that covers about 63% of the distance in the
// given time. For 0.01 s at 48000 Hz the time is 480 samples and the result is 1 - exp(-1/480),
// about 0.00208.
float one_pole(float seconds, float rate) noexcept {
    return static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(seconds) * rate)));
}

float mid(const Frame& f) noexcept {
    return (f[0] + f[1]) * 0.5f;
}

// Trigger value 0 sounds the lane's free-running engine and 2 sounds its MIDI voices with the lock
// set. Other values sound the voices without the lock.
bool free_mode(const OscillatorControls& o) noexcept {
    return o.osc_trigger.value() == 0;
}

bool lock_mode(const OscillatorControls& o) noexcept {
    return o.osc_trigger.value() == 2;
}

// Bypass gives a target of 0 whatever the offset, so the depth glides to 0 and the ring stage is
// then skipped.
float ring_target(const OscillatorControls& o, float offset) noexcept {
    if (o.osc_ring_bypass.value()) return 0.0f;
    return num::clamp(num::finite_or_zero(o.osc_ring_amount.value()) + offset, 0.0f, 1.0f);
}

// Index of the FM depth from oscillator s to t (s != t): A to B, A to C,
// B to A, B to C, C to A, C to B.
constexpr std::size_t fm_index(std::size_t s, std::size_t t) noexcept {
    // With A, B, C as 0, 1, 2, each source owns two slots, and targets above the source move down
    // one to close the gap left by s == t. B to C is 2 * 1 + (2 - 1) = 3, and C to B is 2 * 2 + 1
    // = 5.
    return 2 * s + (t > s ? t - 1 : t);
}

std::uint8_t clamp_route(std::int32_t v) noexcept {
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(v, 0, 2));
}

} // namespace

// Returns null when a lane's MIDI engine can't be made or when anything throws, so exceptions such
// as a failed allocation don't leave this noexcept function.
std::unique_ptr<Runtime> Runtime::create(const ZephylControls& controls, float rate) noexcept {
    try {
        std::unique_ptr<Runtime> r(new Runtime(rate));
        for (std::size_t o = 0; o < kOscillatorCount; ++o) {
            const EngineSettings engine =
                read_engine_settings(*controls.oscillators[o].engine, 1, 0);
            r->lanes_[o].midi = MidiEngine::create(engine, rate);
            if (!r->lanes_[o].midi) return nullptr;
            r->lanes_[o].engine = std::make_unique<ColorEngine>(engine, static_cast<double>(rate));
        }
        // Runs only once both engines of each lane exist, since reset_lane dereferences them.
        r->reset_state(controls);
        return r;
    } catch (...) {
        return nullptr;
    }
}

// Members initialise in declaration order, so sample_rate_ must stay declared ahead of
// pitch_tracker_, which is built from it. The trackers, filters and routing fade use the clamped
// rate; the lane fades, FM smoothing and master smoothing use the rate as given.
Runtime::Runtime(float rate)
    : sample_rate_(clamp_rate(rate)), pitch_tracker_(sample_rate_), rate_(rate),
      filters_(clamp_rate(rate)), previous_filters_(clamp_rate(rate)) {
    pitch_smoothing_ = one_pole(0.012f, sample_rate_);
    follower_attack_ = one_pole(0.005f, sample_rate_);
    follower_release_ = one_pole(0.08f, sample_rate_);
    // Increment of a 20 ms linear fade: at 48000 Hz it is 1/960, so a full fade takes about 960
    // frames.
    routing_step_ = 1.0f / (0.02f * sample_rate_);
    step_ = 1.0f / (0.02f * rate_);
    fm_coefficient_ = one_pole(0.015f, rate_);
    master_coefficient_ = one_pole(0.01f, rate_);
}

Runtime::~Runtime() = default;

// Maps the two-way choice to one of the two other oscillators, so an oscillator is never its own
// ring source. For oscillator 1, a choice of 0 or less gives 0 and a positive one gives 2.
std::uint8_t Runtime::ring_source(std::size_t osc, std::int32_t choice) noexcept {
    const bool second = choice > 0;
    switch (osc) {
    case 0:
        return second ? 2 : 1;
    case 1:
        return second ? 2 : 0;
    default:
        return second ? 1 : 0;
    }
}

// Restarts one lane without touching the others, which lets begin_span serve a reset request for a
// single oscillator. The fades are set straight to their end values, so the lane comes back
// without a ramp.
void Runtime::reset_lane(std::size_t o, const ZephylControls& controls) noexcept {
    const OscillatorControls& oc = controls.oscillators[o];
    Lane& lane = lanes_[o];
    const EngineSettings engine = read_engine_settings(*oc.engine, 1, 0);
    lane.engine->reset(engine);
    lane.midi->reset(engine);
    lane.midi->set_lock(lock_mode(oc));
    lane.midi_fade = free_mode(oc) ? 0.0f : 1.0f;
    lane.enabled_fade = oc.osc_enabled.value() ? 1.0f : 0.0f;
    lane.last_out = {};
}

// Puts the state back to that of a new runtime without building the engines again. The envelope
// steps stay, because they depend only on the settings bytes they were made from and on the sample
// rate.
void Runtime::reset_state(const ZephylControls& controls) noexcept {
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        reset_lane(o, controls);
        const OscillatorControls& oc = controls.oscillators[o];
        Ring& ring = rings_[o];
        ring.depth = ring_target(oc, 0.0f);
        ring.source = ring_source(o, oc.osc_ring_source.value());
        // Previous equal to the current source with a full fade means no source crossfade is
        // pending.
        ring.previous = ring.source;
        ring.fade = 1.0f;
    }
    held_ = {};
    sustained_ = {};
    pedal_ = {};
    for (auto& e : envelopes_) e.reset();
    for (std::size_t i = 0; i < kLfoCount; ++i) lfos_[i] = Lfo(kLfoSeeds[i]);

    pitch_tracker_.reset();
    smoothed_pitch_ = 0.0f;
    follower_ = 0.0f;

    previous_any_ = any_note_ = notes_dirty_ = note_on_ = all_sound_off_ = false;

    filters_.reset();
    previous_filters_.reset();
    // A full fraction with no transition, together with routing_initialised_ being false, makes
    // the next frame take its routing at once instead of fading from route word 0.
    routing_fraction_ = 1.0f;
    in_transition_ = false;
    routing_initialised_ = false;
    previous_routing_ = routing_ = 0;
    applied_a_ = applied_b_ = FilterSettings{};
    // Forces the next frame to compute the pan gains for all oscillators, whatever bits are
    // stored.
    pan_ready_ = false;

    ring_out_ = {};
    fm_depths_ = {};
    // The master starts on its knob value, so there is no glide up after a reset. The FM depths,
    // by contrast, start at 0 and glide to theirs.
    master_ = num::clamp(num::finite_or_zero(controls.master.value()), 0.0f, 1.0f);
    bypass_fade_ = controls.zephyl_bypass.value() ? 1.0f : 0.0f;
    peaks_ = {};
    output_offsets_ = {};
    sources_ = {};
    source_block_ = {};
    input_block_ = {};
    // Zero makes the next frame take a head snapshot as its last step.
    snapshot_counter_ = 0;
    saved_targets_ = {};
    targets_ = {};
    heads_moved_ = false;
    per_frame_modulators_ = false;
    frame_modulators_span_ = 0;
    frame_moved_ = 0;
}

void Runtime::reset(const ZephylControls& controls) noexcept {
    reset_state(controls);
}

// Reads the settings that stay fixed for the frames up to the next span. The caller passes the
// returned span to the frame calls and may pass it to handle.
Span Runtime::begin_span(const ZephylControls& controls, ZephylDisplay& display) noexcept {
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        DisplayState& d = *display.oscillators[o];
        // The cheap relaxed load keeps the usual case free of an atomic write. The exchange then
        // claims the request, so each one is served once even if the flag changes between the two.
        if (d.reset_request.load(std::memory_order_relaxed) != 0 &&
            d.reset_request.exchange(0, std::memory_order_acq_rel) != 0) {
            reset_lane(o, controls);
        }
    }
    ++span_counter_;
    Span span;
    // Settings with no offsets applied; frame_body derives a frame's own from these when offsets
    // reach the modulators.
    span.modulators = ferrant::modulator_settings(controls, {});
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        EngineSettings& e = span.engines[o];
        e = read_engine_settings(*controls.oscillators[o].engine, 1, span_counter_);
        // Settings that configure the engines as the last span's did keep
        // its serial: the lane's engines, configured with them already,
        // skip configuring again.
        if (configured_serials_[o] != 0 &&
            DualEngine::configures_alike(e, configured_settings_[o])) {
            // The comparison is with the settings stored when the serial was last renewed. If
            // spans 5, 6 and 7 configure alike, they all carry serial 5 while their span numbers
            // still advance.
            e.serial = configured_serials_[o];
        } else {
            configured_settings_[o] = e;
            configured_serials_[o] = e.serial;
        }
        // Set after the branch so that both cases carry the new number. The per-frame caches
        // compare span numbers, not serials, and would keep old values if this one did not change.
        e.span = span_counter_;
    }
    span.routes = mod::read_route_table(controls);
    return span;
}

// Records the event in the slot's own note tables, which gate the shared envelopes and LFOs, and
// separately hands it to each lane's voices. The gate itself is worked out later, in the next
// frame.
void Runtime::handle(const fw::TimedEvent& e, const ZephylControls& controls,
                     const Span* span) noexcept {
    // Set for every event, even one that leaves the tables alone; the cost is one scan of the
    // tables in the next frame.
    notes_dirty_ = true;
    const bool in_range = e.channel < 16 && e.note < 128;
    using Kind = fw::TimedEvent::Kind;
    if (in_range) {
        const std::size_t c = e.channel;
        const std::size_t n = e.note;
        // A held note turns into a sustained one while its channel's pedal is down and ends
        // otherwise. A note that is neither held nor sustained stays off, so a stray release can't
        // start the gate.
        const auto release = [&] {
            if (held_[c][n]) {
                held_[c][n] = false;
                sustained_[c][n] = pedal_[c];
            } else if (sustained_[c][n]) {
                sustained_[c][n] = pedal_[c];
            }
        };
        switch (e.kind) {
        case Kind::NoteOn:
            if (!std::isfinite(e.value)) break;
            // A note-on with a value of zero or less counts as a release, following the MIDI
            // convention for velocity 0.
            if (e.value <= 0.0f) {
                release();
            } else {
                // Clearing the sustained mark means a replayed note belongs to the key again, and
                // its next release looks at the pedal afresh.
                held_[c][n] = true;
                sustained_[c][n] = false;
                note_on_ = true;
            }
            break;
        case Kind::NoteOff:
            release();
            break;
        // Ends the note at once, pedal or not, unlike a note-off.
        case Kind::Choke:
            held_[c][n] = false;
            sustained_[c][n] = false;
            break;
        case Kind::ControlChange:
            if (e.controller() == 64) {
                pedal_[c] = e.value >= 0.5f;
                // Lifting the pedal ends the notes only it was holding; keys still down stay in
                // held_.
                if (!pedal_[c]) sustained_[c] = {};
            } else if (e.controller() == 120 || e.controller() == 123) {
                held_[c] = {};
                sustained_[c] = {};
                // Controllers 120 and 123 both clear this channel's notes. Only 120, all sound
                // off, also asks the next frame to cut the envelopes short instead of letting them
                // release.
                if (e.controller() == 120) all_sound_off_ = true;
            }
            break;
        default:
            break;
        }
    }
    const auto note = note_event(e);
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        const OscillatorControls& oc = controls.oscillators[o];
        // Set before the note is handled, so the voices see the current trigger mode even if it
        // changed since the last frame.
        lanes_[o].midi->set_lock(lock_mode(oc));
        if (!note) continue;
        // A voice start takes no serial: the span's settings start it as
        // the ones read now would.
        if (span) {
            lanes_[o].midi->handle(*note, span->engines[o]);
        } else {
            lanes_[o].midi->handle(*note, read_engine_settings(*oc.engine, 1, 0));
        }
    }
}

// The whole signal path of one frame. It is forced inline so that each of its two callers gets a
// copy compiled for that caller's instruction set.
[[gnu::always_inline]] inline Frame Runtime::frame_body(Frame in, const ZephylControls& controls,
                                                        const Span& span,
                                                        const rack_modulation::Offsets& offsets,
                                                        float tempo) noexcept {
    // 1. Modulator settings: the block's, or this frame's when last frame's
    // offsets reached them.
    // The frame's own are kept and only their moved fields made again,
    // from the span's settings while the span lasts.
    const bool per_frame = per_frame_modulators_;
    // begin_span gives all the engines the same number, so the first one stands for the whole
    // span. The caches below treat 0 as no number and don't reuse anything on the strength of it.
    const std::uint64_t span_number = span.engines[0].span;
    const ModulatorSettings* mods = &span.modulators;
    if (per_frame) {
        // On a new span the kept settings start again from the span's, and the moved mask starts
        // at 0 because nothing differs from them yet.
        if (span_number == 0 || span_number != frame_modulators_span_) {
            frame_modulators_ = span.modulators;
            frame_moved_ = 0;
            frame_modulators_span_ = span_number;
        }
        // The offsets come from the previous frame because this frame's sums need sources that
        // these very settings produce. The returned mask tells which fields now differ from the
        // span's, and is passed back in the next frame.
        frame_moved_ = ferrant::remodulate(controls, span.modulators, saved_targets_, frame_moved_,
                                           frame_modulators_);
        mods = &frame_modulators_;
    }

    // 2. Gate from the note tables.
    if (notes_dirty_) {
        notes_dirty_ = false;
        bool any = false;
        for (std::size_t c = 0; c < 16 && !any; ++c) {
            for (std::size_t n = 0; n < 128; ++n) {
                if (held_[c][n] || sustained_[c][n]) {
                    any = true;
                    break;
                }
            }
        }
        any_note_ = any;
    }
    // Non-finite input is dropped here, since one NaN would stay in the follower's and the pitch
    // smoother's feedback for good.
    const float l = num::finite_or_zero(in[0]);
    const float r = num::finite_or_zero(in[1]);
    // Comes before the envelopes advance. A note still sounding on another channel keeps the
    // shared envelopes from being cut.
    if (all_sound_off_ && !any_note_) {
        for (auto& e : envelopes_) e.reset();
    }
    // Trigger needs a note still sounding now, so a note that starts and ends between two frames
    // triggers nothing. Release fires once, on the frame where the last note goes; with three keys
    // down, lifting two of them does nothing.
    const bool trigger = any_note_ && note_on_;
    const bool release = previous_any_ && !any_note_;
    previous_any_ = any_note_;
    note_on_ = false;
    all_sound_off_ = false;
    // A non-finite tempo falls back to 2 beats per second, which is 120 BPM. A tempo of 0 is
    // raised to 1 BPM, so the result is always above zero.
    beats_per_second_ =
        std::isfinite(tempo) ? std::clamp(static_cast<double>(tempo), 1.0, 1000.0) / 60.0 : 2.0;

    // Sources 1..10. The envelope settings are made ready once for the
    // slot's envelopes and every voice's: the span's once per span (its
    // number names its settings), a frame's own every frame. A frame's own
    // envelope (or LFO) settings that no offset moves are the span's.
    constexpr std::uint32_t kEnvelopeFields = 0xFFFFu; // offsets 0..15
    // The low 16 bits of the moved mask cover the envelopes and the bits above them the LFOs, so
    // moving one kind leaves the other on the span's cached steps.
    const bool span_envelopes = !per_frame || (frame_moved_ & kEnvelopeFields) == 0;
    const bool span_lfos = !per_frame || (frame_moved_ & ~kEnvelopeFields) == 0;
    if (!span_envelopes || span_number == 0 || span_number != steps_span_) {
        ready_envelopes(mods->envelopes);
        // Zero records that the steps now hold a frame's own settings, so a later frame that uses
        // the span's has them checked again.
        steps_span_ = span_envelopes ? span_number : 0;
    }
    const std::array<EnvelopeSteps, kEnvelopeCount>& envelope_steps = envelope_steps_;
    Envelope::frames(envelopes_, envelope_steps, trigger, release, &sources_[mod::kEnvelope1]);
    // The LFO steps made again only when the settings or the tempo move:
    // the span's settings are looked at once per span.
    const bool same_tempo = std::bit_cast<std::uint64_t>(beats_per_second_) ==
                            std::bit_cast<std::uint64_t>(lfo_steps_.beats_per_second);
    // Two checks in order of cost: the span number and tempo alone, then a full comparison of what
    // the steps were made from. New steps are made only when both fail.
    if (!(same_tempo && span_lfos && span_number != 0 && span_number == lfo_steps_span_) &&
        !(lfo_steps_ready_ && lfo_steps_.made_from(mods->lfos, beats_per_second_, sample_rate_))) {
        lfo_steps_ = LfoSteps::of(mods->lfos, beats_per_second_, sample_rate_);
        lfo_steps_ready_ = true;
    }
    lfo_steps_span_ = span_lfos ? span_number : 0;
    Lfo::frames(lfos_, lfo_steps_, trigger, &sources_[mod::kLfo1]);
    const float a = std::min(
        std::max(std::abs(num::clamp(l, -16.0f, 16.0f)), std::abs(num::clamp(r, -16.0f, 16.0f))),
        1.0f);
    // Rises with the 5 ms coefficient and falls with the 80 ms one. At 48000 Hz the attack
    // coefficient is about 0.00416, so a follower at 0.2 facing a level of 1.0 moves to about
    // 0.2033 in one frame.
    follower_ += (a - follower_) * (a > follower_ ? follower_attack_ : follower_release_);
    sources_[mod::kInputAmplitude] = follower_;
    pitch_tracker_.frame((l + r) * 0.5f);
    smoothed_pitch_ += (pitch_tracker_.pitch() - smoothed_pitch_) * pitch_smoothing_;
    sources_[mod::kInputPitch] = smoothed_pitch_;
    // The head values move only where the last frame took a snapshot.
    if (heads_moved_) {
        heads_moved_ = false;
        std::copy_n(source_block_.begin() + 8, kHeadValues,
                    sources_.begin() + mod::kFirstHeadSource);
    }

    // Modulation sums, in the runtime's own offsets: cleared where the last
    // frame wrote them.
    mod::TargetOffsets& t = targets_;
    // Order matters: clear, add the rack's offsets, then add the routes using this frame's
    // finished sources. Everything below reads the completed sums.
    t.clear();
    for (const auto& entry : offsets.iter()) t.add_rack_offset(entry.target, entry.offset);
    t.add_routes(span.routes, sources_);
    // Decides whether the next frame builds its own modulator settings; this frame's are already
    // spent.
    per_frame_modulators_ = t.modulators_follow(span.routes);
    if (per_frame_modulators_) saved_targets_ = t.modulator_offsets();

    // Cross FM depths, the six side by side in two groups of four (each
    // the operations of one alone; the two lanes beyond them stay 0).
    {
        using Depths = float __attribute__((vector_size(16)));
        const auto knob = [&](std::size_t k) { return controls.cross_fm[k].fm_depth.value(); };
        const Depths knobs[2] = {{knob(0), knob(1), knob(2), knob(3)},
                                 {knob(4), knob(5), 0.0f, 0.0f}};
        // Inside this block the name hides the rack offsets parameter; these are the summed target
        // offsets.
        const Depths offsets[2] = {
            {t[mod::kCrossFm], t[mod::kCrossFm + 1], t[mod::kCrossFm + 2], t[mod::kCrossFm + 3]},
            {t[mod::kCrossFm + 4], t[mod::kCrossFm + 5], 0.0f, 0.0f}};
        const Depths zero{};
        const Depths low = zero - 4000.0f;
        const Depths high = zero + 4000.0f;
        for (std::size_t h = 0; h < 2; ++h) {
            const Depths p = knobs[h];
            // p - p is 0 only for a finite value, so a NaN or infinite knob counts as 0. An offset
            // of 1 spans 4000: a knob of 1000 with an offset of 0.25 gives 2000, and the result is
            // then held within plus or minus 4000.
            const Depths x = (p - p == zero ? p : zero) + 4000.0f * offsets[h];
            const Depths target = x < low ? low : (high < x ? high : x);
            Depths depth;
            // Each group copies 16 bytes, so fm_depths_ must have room for eight floats, not just
            // the six in use.
            std::memcpy(&depth, fm_depths_.data() + 4 * h, sizeof depth);
            depth += (target - depth) * fm_coefficient_;
            std::memcpy(fm_depths_.data() + 4 * h, &depth, sizeof depth);
        }
    }

    // Lanes.
    std::array<Frame, kOscillatorCount> outs{};
#pragma GCC unroll 3
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        const OscillatorControls& oc = controls.oscillators[o];
        Lane& lane = lanes_[o];
        lane.midi->set_lock(lock_mode(oc));
        lane.enabled_fade =
            step_toward(lane.enabled_fade, oc.osc_enabled.value() ? 1.0f : 0.0f, step_);
        // Stored ahead of the skip below so that publish sees the present offset even for a silent
        // lane.
        output_offsets_[o] = t[mod::osc_target(o, mod::OscTarget::Output)];
        // A lane that has faded out fully costs nothing more: its engines don't advance and its
        // entry in outs stays 0. The exact comparison works because step_toward lands on 0.
        if (lane.enabled_fade == 0.0f) {
            lane.last_out = {};
            continue;
        }
        ModulationInput mi;
        // Bend offsets lie in pairs, one pair per oscillator: oscillator 1 uses kBendRange + 2 and
        // kBendRange + 3.
        mi.bend_range = t[mod::kBendRange + 2 * o];
        mi.mpe_bend_range = t[mod::kBendRange + 2 * o + 1];
        mi.rate = t[mod::osc_target(o, mod::OscTarget::Rate)];
        mi.feedback = t[mod::osc_target(o, mod::OscTarget::Feedback)];
        mi.cnot = t[mod::osc_target(o, mod::OscTarget::Cnot)];
        mi.twist = t[mod::osc_target(o, mod::OscTarget::Twist)];
        mi.drive = t[mod::osc_target(o, mod::OscTarget::Drive)];
        mi.wet = t[mod::osc_target(o, mod::OscTarget::Wet)];
        mi.output = output_offsets_[o];
        // The rack's audio FM is read straight from its offsets, not from the sums. The clamp to 4
        // limits it to plus or minus 16000.
        float fm = num::clamp(offsets.get(mod::kAudioFmTarget + static_cast<std::uint32_t>(o)),
                              -4.0f, 4.0f) *
                   4000.0f;
        for (std::size_t s = 0; s < kOscillatorCount; ++s) {
            // ring_out_ still holds the last frame's outputs here, since it is rewritten only
            // after all lanes have run. That one-frame delay lets oscillators modulate each other
            // in a circle, with a result that doesn't depend on lane order. A depth of 2000 and a
            // source at 0.5 add 1000.
            if (s != o) fm += fm_depths_[fm_index(s, o)] * mid(ring_out_[s]);
        }
        mi.fm = num::finite_or_zero(fm);
        lane.engine->set_modulation(mi);
        lane.midi_fade = step_toward(lane.midi_fade, free_mode(oc) ? 0.0f : 1.0f, step_);
        Frame free{};
        Frame voices{};
        // Both engines run only while the lane fades between free and MIDI playing. At either end
        // one is left out, its frame stays 0, and its state doesn't advance.
        if (lane.midi_fade < 1.0f)
            free = lane.engine->frame_prepared(span.engines[o], nullptr, l, r);
        if (lane.midi_fade > 0.0f) {
            const auto& amounts = span.routes.envelope_to_output[o];
            // Voices get an envelope block only when some envelope is routed to this lane's output
            // with a non-zero amount; otherwise they are given null.
            if (std::any_of(amounts.begin(), amounts.end(), [](float v) { return v != 0.0f; })) {
                VoiceEnvelopeBlock block;
                block.settings = mods->envelopes;
                block.amounts = amounts;
                block.other_output = t.output_sums[o];
                // The steps were made for sample_rate_, which is clamped, while the lane was
                // created with the rate as given. They are shared only where the two agree.
                if (lane.midi->sample_rate() == sample_rate_) block.steps = &envelope_steps;
                voices = lane.midi->frame_prepared(span.engines[o], mi, &block, l, r);
            } else {
                voices = lane.midi->frame_prepared(span.engines[o], mi, nullptr, l, r);
            }
        }
        // Both channels made before they are stored, and stored whole.
        const float mf = lane.midi_fade;
        // Linear crossfade, then the enable fade on top. With midi_fade at 0.25 the result is a
        // quarter voices and three quarters free engine.
        const Frame y{(voices[0] * mf + free[0] * (1.0f - mf)) * lane.enabled_fade,
                      (voices[1] * mf + free[1] * (1.0f - mf)) * lane.enabled_fade};
        lane.last_out = y;
        outs[o] = y;
    }

    // Ring modulation, level and pan.
    std::array<StereoFrame, kOscillatorCount> panned{};
#pragma GCC unroll 3
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        const OscillatorControls& oc = controls.oscillators[o];
        Ring& ring = rings_[o];
        const std::uint8_t chosen = ring_source(o, oc.osc_ring_source.value());
        // The frame that sees a new source restarts the fade at 0 and so still multiplies by the
        // previous source; the new one comes in over the next 20 ms.
        if (chosen != ring.source) {
            ring.previous = ring.source;
            ring.source = chosen;
            ring.fade = 0.0f;
        } else {
            ring.fade = std::min(ring.fade + step_, 1.0f);
        }
        ring.depth = step_toward(ring.depth, ring_target(oc, t[mod::kRingDepth + o]), step_);
        const Frame x = outs[o];
        Frame y = x;
        if (ring.depth != 0.0f) {
            const float d = ring.depth;
            for (std::size_t c = 0; c < 2; ++c) {
                // Reads outs, the lanes before ring modulation, so the result doesn't depend on
                // which oscillator is handled first.
                const float s =
                    ring.fade * outs[ring.source][c] + (1.0f - ring.fade) * outs[ring.previous][c];
                // Mixes the product with the plain signal. With d = 0.5, s = 0.5 and x = 0.8 the
                // result is 0.5 * 0.4 + 0.5 * 0.8 = 0.6.
                y[c] = d * (s * x[c]) + (1.0f - d) * x[c];
            }
        }
        // Kept before level and pan, so an oscillator turned down to 0 in the mix still works as
        // an FM source.
        ring_out_[o] = y;
        const float level = num::clamp(
            num::finite_or_zero(oc.osc_level.value()) + t[mod::kMixerLevel + o], 0.0f, 1.0f);
        const float pan = num::clamp(num::finite_or_zero(oc.osc_pan.value()) +
                                         t[mod::osc_target(o, mod::OscTarget::Pan)],
                                     -1.0f, 1.0f);
        // The pan's channel gains, made again only when it moves.
        if (!pan_ready_ || std::bit_cast<std::uint32_t>(pan) != pan_bits_[o]) {
            pan_bits_[o] = std::bit_cast<std::uint32_t>(pan);
            // The squares of the two gains sum to 2 at every position, which keeps the power
            // steady across the pan. The centre gives 1 and 1, and full right gives 0 and about
            // 1.414. The clamp above keeps both roots real.
            pan_gains_[o] = {std::sqrt(1.0f - pan), std::sqrt(1.0f + pan)};
        }
        panned[o] = {level * y[0] * pan_gains_[o][0], level * y[1] * pan_gains_[o][1]};
        // Grows until publish takes the value and sets it back to 0.
        peaks_[o] = std::max({peaks_[o], std::abs(panned[o][0]), std::abs(panned[o][1])});
    }

    // Set only after the loop, since the flag covers the gains of all the oscillators together.
    pan_ready_ = true;

    // Filters, with a 20 ms crossfade when the routing changes.
    const std::uint32_t routing =
        routing_word(clamp_route(controls.oscillators[0].osc_route.value()),
                     clamp_route(controls.oscillators[1].osc_route.value()),
                     clamp_route(controls.oscillators[2].osc_route.value()),
                     clamp_route(controls.filter_order.value()));
    if (!routing_initialised_) {
        routing_initialised_ = true;
        routing_ = routing;
    } else if (routing != routing_ && !in_transition_) {
        // The copy carries the filters' state, so the old routing plays on without a break while
        // filters_ moves to the new one.
        previous_filters_ = filters_;
        previous_routing_ = routing_;
        routing_ = routing;
        routing_fraction_ = 0.0f;
        in_transition_ = true;
    }
    // A filter takes its cutoff, resonance and mode every 16th frame: they
    // are read (and their offsets applied) only for the frames that take
    // them; `enabled` every frame.
    const auto reads = [&](bool a) {
        const auto of = [a](const FilterPair& p) -> const StereoFilter& {
            return a ? p.filter_a() : p.filter_b();
        };
        // During a fade the old filters count too, as both sets are fed from the same applied
        // settings.
        return of(filters_).reads_settings() ||
               (in_transition_ && of(previous_filters_).reads_settings());
    };
    if (reads(true))
        applied_a_ = read_filter_settings(controls.filters[0], t[mod::kFilterACutoff],
                                          t[mod::kFilterAResonance]);
    else
        applied_a_.enabled = controls.filters[0].filter_enabled.value();
    if (reads(false))
        applied_b_ = read_filter_settings(controls.filters[1], t[mod::kFilterBCutoff],
                                          t[mod::kFilterBResonance]);
    else
        applied_b_.enabled = controls.filters[1].filter_enabled.value();
    StereoFrame filtered = filters_.process(panned, routing_, applied_a_, applied_b_);
    if (in_transition_) {
        const StereoFrame before =
            previous_filters_.process(panned, previous_routing_, applied_a_, applied_b_);
        // Advanced before use, so the first mixed frame already has one step of the new routing,
        // and the last one, at 1, is entirely new.
        routing_fraction_ = std::min(routing_fraction_ + routing_step_, 1.0f);
        for (std::size_t c = 0; c < 2; ++c) {
            filtered[c] = before[c] + (filtered[c] - before[c]) * routing_fraction_;
        }
        if (routing_fraction_ >= 1.0f) in_transition_ = false;
    }

    // Master and bypass.
    const float master_target =
        num::clamp(num::finite_or_zero(controls.master.value()) + t[mod::kMaster], 0.0f, 1.0f);
    master_ += (master_target - master_) * master_coefficient_;
    bypass_fade_ = step_toward(bypass_fade_, controls.zephyl_bypass.value() ? 1.0f : 0.0f, step_);
    Frame out;
    for (std::size_t c = 0; c < 2; ++c) {
        const float x = c == 0 ? l : r;
        // Bypass fades between the cleaned input and the processed signal. The lanes and filters
        // go on running while bypassed, so coming back finds them up to date.
        out[c] =
            num::finite_or_zero(x * bypass_fade_ + master_ * filtered[c] * (1.0f - bypass_fade_));
    }

    // The rack's blocks.
    for (std::size_t i = 0; i < 8; ++i) source_block_[i] = sources_[1 + i];
#pragma GCC unroll 3
    for (std::size_t o = 0; o < kOscillatorCount; ++o)
        source_block_[32 + o] = mid(lanes_[o].last_out);
    input_block_[0] = sources_[mod::kInputAmplitude];
    input_block_[1] = sources_[mod::kInputPitch];

    // Counts 1 to 15 and wraps to 0, which gives one snapshot in every 16 frames, starting with
    // the first frame after a reset.
    if (snapshot_counter_ != 0) {
        snapshot_counter_ = (snapshot_counter_ + 1) % 16;
    } else {
        head_snapshot(controls);
        snapshot_counter_ = 1;
    }
    return out;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
namespace {
// Tested once during static initialisation. Until then it reads as false, which selects the plain
// build.
const bool kWideFrames = num::avx2_available();
} // namespace

// The frame's own work built for AVX2 (its scalar steps the same
// operations, in fewer instructions).
__attribute__((target("avx2"))) Frame Runtime::frame_avx2(Frame in, const ZephylControls& controls,
                                                          const Span& span,
                                                          const rack_modulation::Offsets& offsets,
                                                          float tempo) noexcept {
    // The inlined body contains AVX2 instructions here, so this function may be called only where
    // kWideFrames is true.
    return frame_body(in, controls, span, offsets, tempo);
}
#endif

Frame Runtime::frame_with_modulation(Frame in, const ZephylControls& controls, const Span& span,
                                     const rack_modulation::Offsets& offsets,
                                     float tempo) noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (kWideFrames) return frame_avx2(in, controls, span, offsets, tempo);
#endif
    return frame_with_modulation_plain(in, controls, span, offsets, tempo);
}

// Not taken in by the choice above, which stays a jump to one or the other.
__attribute__((noinline)) Frame
Runtime::frame_with_modulation_plain(Frame in, const ZephylControls& controls, const Span& span,
                                     const rack_modulation::Offsets& offsets,
                                     float tempo) noexcept {
    return frame_body(in, controls, span, offsets, tempo);
}

// Brings envelope_steps_ up to date with the given settings. The comparison is by bytes, so a
// difference such as -0 against 0 costs a needless rebuild but never leaves old steps in place.
// The sample rate isn't compared; a change to it would need steps_ready_ cleared.
const std::array<EnvelopeSteps, kEnvelopeCount>&
Runtime::ready_envelopes(const std::array<EnvelopeSettings, kEnvelopeCount>& settings) noexcept {
    for (std::size_t i = 0; i < kEnvelopeCount; ++i) {
        // The same bits give the same steps: only a moved setting is made
        // ready again.
        if (std::memcmp(&settings[i], &steps_made_from_[i], sizeof(EnvelopeSettings)) == 0 &&
            steps_ready_)
            continue;
        steps_made_from_[i] = settings[i];
        envelope_steps_[i] = EnvelopeSteps::of(settings[i], sample_rate_);
    }
    steps_ready_ = true;
    return envelope_steps_;
}

// Writes the colours of each oscillator's two heads into source_block_: one packed value per head
// at 8 to 13, and the separate components at 14 to 31. They come from the free engine or the
// latest voice; a disabled oscillator, or one without a voice, gives zeros.
void Runtime::head_snapshot(const ZephylControls& controls) noexcept {
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        const OscillatorControls& oc = controls.oscillators[o];
        std::array<float, 6> rgb{};
        if (oc.osc_enabled.value()) {
            bool have = true;
            quorl::ProcessorSnapshot s;
            if (free_mode(oc)) {
                s = lanes_[o].engine->snapshot();
            } else if (const auto v = lanes_[o].midi->controller().latest_voice()) {
                s = lanes_[o].midi->voice_engine(*v).snapshot();
            } else {
                have = false;
            }
            if (have) {
                for (std::size_t i = 0; i < 6; ++i) {
                    const double c = s.colors[i];
                    // Finiteness is tested first because clamp would let a NaN through.
                    rgb[i] = std::isfinite(c) ? static_cast<float>(std::clamp(c, 0.0, 1.0)) : 0.0f;
                }
            }
        }
        for (std::size_t h = 0; h < 2; ++h) {
            const float* c = &rgb[3 * h];
            for (std::size_t i = 0; i < 3; ++i) source_block_[14 + 6 * o + 3 * h + i] = c[i];
            // Packs three 8-bit components into one number and scales it to 0..1. The first
            // component dominates: (1, 0, 0) gives 16711680 / 16777215, about 0.996, while (0, 0,
            // 1) gives about 0.000015.
            const double packed = std::round(c[0] * 255.0) * 65536.0 +
                                  std::round(c[1] * 255.0) * 256.0 + std::round(c[2] * 255.0);
            source_block_[8 + 2 * o + h] = static_cast<float>(packed / 16777215.0);
        }
    }
    heads_moved_ = true;
}

// Copies the current state to the display with relaxed stores, so a reader may see values from two
// different calls side by side. It also takes the peaks, which makes it more than a plain read of
// the runtime.
void Runtime::publish(const ZephylControls& controls, ZephylDisplay& display) noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    constexpr float kNone = ZephylDisplay::kNone;

    // Values a route with a non-zero amount modulates: the filters' applied
    // cutoff and resonance, the smoothed FM depths.
    std::array<float, 4> filter_values{kNone, kNone, kNone, kNone};
    std::array<float, kCrossFmCount> fm_values{};
    fm_values.fill(kNone);
    for (const ModRoute& row : controls.modulation) {
        const auto route = mod::decode_row(row);
        if (!route || route->amount == 0.0f) continue;
        const std::uint8_t t = route->target;
        if (t >= mod::kFilterACutoff && t <= mod::kFilterBResonance) {
            // The four filter targets run cutoff A, resonance A, cutoff B, resonance B, so k < 2
            // picks the filter and an even k the cutoff.
            const std::size_t k = t - mod::kFilterACutoff;
            const StereoFilter& f = k < 2 ? filters_.filter_a() : filters_.filter_b();
            const float v = k % 2 == 0 ? f.cutoff() : f.resonance();
            // A negative or NaN value leaves the entry at kNone.
            if (v >= 0.0f) filter_values[k] = v;
        } else if (t >= mod::kCrossFm && t < mod::kCrossFm + kCrossFmCount) {
            fm_values[t - mod::kCrossFm] = fm_depths_[t - mod::kCrossFm];
        }
    }
    for (std::size_t k = 0; k < filter_values.size(); ++k)
        display.filter_values[k].store(filter_values[k], relaxed);
    for (std::size_t k = 0; k < fm_values.size(); ++k)
        display.fm_values[k].store(fm_values[k], relaxed);

    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        const OscillatorControls& oc = controls.oscillators[o];
        const Controls& engine = *oc.engine;
        const Lane& lane = lanes_[o];
        DisplayState& d = *display.oscillators[o];
        const float peak = peaks_[o];
        // Cleared even when the panel is hidden, so that showing it again doesn't bring up an old
        // peak.
        peaks_[o] = 0.0f;
        if (d.visible.load(relaxed) == 0) continue;

        const bool free = free_mode(oc);
        const auto newest = free ? std::nullopt : lane.midi->controller().latest_voice();
        // The live output level, while the output is modulated or shaped by
        // envelopes; the editor shows the parameter's own value otherwise.
        float live = kNone;
        if (oc.osc_enabled.value() && free) {
            if (output_offsets_[o] != 0.0f) live = lane.engine->engine().output_level();
        } else if (oc.osc_enabled.value()) {
            if (lane.midi->envelopes_active()) {
                // With envelopes shaping the output and no voice playing, the level shown is 0,
                // not the knob's value.
                live = newest ? lane.midi->envelopes(*newest).level : 0.0f;
            } else if (lane.midi->output_modulated()) {
                live = newest ? lane.midi->voice_engine(*newest).engine().output_level()
                              : lane.midi->mix().output;
            }
        }
        d.live_output.store(live, relaxed);
        d.raise_peak(peak);

        quorl::ProcessorSnapshot s = lane.engine->snapshot();
        if (newest) {
            const quorl::ProcessorSnapshot v = lane.midi->voice_engine(*newest).snapshot();
            // A voice that hasn't processed a sample yet has nothing to show, so the free engine's
            // snapshot stays until it has.
            if (v.samples_processed != 0) s = v;
        }
        DisplayFrame f;
        for (std::size_t i = 0; i < 6; ++i) f.colors[i] = s.colors[i];
        f.snapshot = s.amplitudes;
        f.snapshot_extra = s.concurrence;
        f.snapshot_tail = s.samples_processed;
        const float blend =
            num::clamp(num::finite_or_zero(engine.engine_blend.value()), 0.0f, 1.0f);
        const bool su3 = engine.engine_mode.value() == EngineMode::Su3;
        f.su3_shown = su3 && blend >= 0.5f ? 1u : 0u;
        // Bit 0 is the icosik switch and bit 1 the active palette, so both together give 3.
        f.state_word = (engine.icosik.value() ? 1u : 0u) + 2u * (s.palette_active ? 1u : 0u);
        f.snapshot_code = s.last_code & 0xFFFFFFu;
        d.write_frame(f);

        EngineSettings midi_fields;
        read_midi_fields(engine, midi_fields);
        const quorl::midi::MidiSettings settings = lane.midi->midi_settings(midi_fields);
        if (lock_mode(oc)) {
            // With the lock set, the whole range of notes is shown and the rate comes from the
            // knobs, not from a played note.
            d.range_low.store(0, relaxed);
            d.range_high.store(127, relaxed);
            float rate = num::finite_or_zero(engine.rate.value());
            if (su3)
                rate = rate * (1.0f - blend) + num::finite_or_zero(engine.su3_rate.value()) * blend;
            // Halves the blended rate. With rates of 2 and 4 and a blend of 0.25, the blend gives
            // 2.5 and this makes it 1.25.
            if (engine.octave_down.value()) rate *= 0.5f;
            d.rate.store(rate, relaxed);
        } else {
            const auto [low, high] = lane.midi->controller().keyboard_range(settings);
            d.range_low.store(low, relaxed);
            d.range_high.store(high, relaxed);
            const auto latest = lane.midi->controller().latest_rate(settings);
            // Shows 0 when the controller has no latest rate to give.
            float rate = latest ? static_cast<float>(*latest) : 0.0f;
            if (engine.octave_down.value()) rate *= 0.5f;
            d.rate.store(num::finite_or_zero(rate), relaxed);
        }
        d.active_notes.store(static_cast<std::uint32_t>(lane.midi->controller().active_notes()),
                             relaxed);
    }

    for (std::size_t i = 0; i < ZephylDisplay::kSourceCount; ++i) {
        // Display entry i holds source i + 1, as the sources are numbered from 1.
        display.sources[i].store(sources_[1 + i], relaxed);
    }
    display.input_frequency.store(pitch_tracker_.frequency(), relaxed);
    display.input_confidence.store(pitch_tracker_.confidence(), relaxed);
}

} // namespace ferrant
