#include "modules/ferrant-dsp/midi_engine.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <span>

namespace ferrant {
namespace {

namespace num = quillory::numeric;
namespace midi = quorl::midi;

constexpr float kOutputLimit = 0.98f;

// A left and right value.
using ChannelPair = float __attribute__((vector_size(8)));
// Two voices' left and right values.
using VoicePair = float __attribute__((vector_size(16)));

// Every lane kept where finite and else 0 (as `finite_or_zero` does it, -0
// kept), tested at once without a branch: both channels of one voice, or of
// two.
template <typename Lanes> inline Lanes finite_pair(Lanes v) noexcept {
    const auto finite = (v - v) == Lanes{};
    return std::bit_cast<Lanes>(std::bit_cast<decltype(finite)>(v) & finite);
}

constexpr std::align_val_t kEngineAlign{alignof(ColorEngine)};

// The engine's base dry/wet and output level and its output ceiling, blended
// between the circuit's and the SU(3) processor's by the SU(3) blend.
struct BasePair {
    float wet = 0.0f;
    float output = 0.0f;
    float ceiling = static_cast<float>(kCircuitMaxOutput);
};

BasePair base_pair(const EngineSettings& s) noexcept {
    const auto f = [](double v) { return static_cast<float>(num::finite_or_zero(v)); };
    const float b = num::clamp(num::finite_or_zero(s.su3_blend), 0.0f, 1.0f);
    const BasePair circuit{f(s.circuit.wet), f(s.circuit.output),
                           static_cast<float>(kCircuitMaxOutput)};
    const BasePair su3{f(s.su3.wet), f(s.su3.level), static_cast<float>(kSu3MaxLevel)};
    if (b == 0.0f) return circuit;
    if (b == 1.0f) return su3;
    return {(1.0f - b) * circuit.wet + b * su3.wet, (1.0f - b) * circuit.output + b * su3.output,
            (1.0f - b) * circuit.ceiling + b * su3.ceiling};
}

// The "SU(3)" mode's engine blend, when it takes part: max(blend, 0).
std::optional<double> su3_weight(const EngineSettings& s) noexcept {
    if (!s.su3_mode) return std::nullopt;
    const float blend = s.engine_blend;
    if (!std::isfinite(blend)) return std::nullopt;
    return std::max(static_cast<double>(blend), 0.0);
}

double toward(double from, double to, double x) noexcept {
    if (x >= 1.0) return to;
    if (x == 0.0) return from;
    return from * (1.0 - x) + to * x;
}

float step_toward(float value, float target, float step) noexcept {
    return value < target ? std::min(value + step, target) : std::max(value - step, target);
}

void destroy_engines(ColorEngine* engines, std::size_t count) noexcept {
    for (std::size_t i = count; i-- > 0;) engines[i].~ColorEngine();
    ::operator delete(static_cast<void*>(engines), kEngineAlign);
}

} // namespace

std::unique_ptr<MidiEngine> MidiEngine::create(const EngineSettings& settings,
                                               float sample_rate) noexcept {
    const float rate = num::sanitized_rate(sample_rate, 1.0f, 768000.0f);
    void* block = ::operator new(sizeof(ColorEngine) * kVoiceSlots, kEngineAlign, std::nothrow);
    if (!block) return nullptr;
    auto* engines = static_cast<ColorEngine*>(block);
    std::size_t built = 0;
    try {
        for (; built < kVoiceSlots; ++built) ::new (engines + built) ColorEngine(settings, rate);
    } catch (...) {
        destroy_engines(engines, built);
        return nullptr;
    }
    auto* engine = new (std::nothrow) MidiEngine(settings, rate, engines);
    if (!engine) {
        destroy_engines(engines, kVoiceSlots);
        return nullptr;
    }
    return std::unique_ptr<MidiEngine>(engine);
}

MidiEngine::MidiEngine(const EngineSettings& settings, float sample_rate,
                       ColorEngine* engines) noexcept
    : controller_(sample_rate), engines_(engines), voice_start_(settings, sample_rate),
      sample_rate_(sample_rate), step_(1.0f / (0.02f * sample_rate)),
      smoothing_(static_cast<float>(1.0 - std::exp(-1.0 / (0.015 * sample_rate)))) {
    pan_gains_.fill({1.0f, 1.0f});
    const BasePair base = base_pair(settings);
    mix_ = {base.wet, base.output};
    bypass_fade_ = settings.bypass ? 1.0f : 0.0f;
}

MidiEngine::~MidiEngine() {
    destroy_engines(engines_, kVoiceSlots);
}

double MidiEngine::knob_rate(const EngineSettings& settings) noexcept {
    double rate = num::finite_or(static_cast<double>(settings.rate), kCircuitMinRate);
    if (const auto x = su3_weight(settings))
        rate =
            toward(rate, num::finite_or(static_cast<double>(settings.su3_rate), kSu3MinRate), *x);
    return rate;
}

midi::MidiSettings MidiEngine::midi_settings(const EngineSettings& settings) const noexcept {
    midi::MidiSettings s;
    if (lock_) {
        s.min_rate = 0.001;
        s.max_rate = 100000.0;
    } else {
        double top = std::min(0.125 * static_cast<double>(sample_rate_), kCircuitMaxRate);
        if (const auto x = su3_weight(settings)) top = toward(top, kSu3MaxRate, *x);
        s.min_rate = kCircuitMinRate;
        s.max_rate = top;
    }
    s.bend_range = settings.bend_range;
    s.mpe_bend_range = settings.mpe_bend_range;
    s.mpe = settings.mpe;
    return s;
}

void MidiEngine::apply_voice_settings(const EngineSettings& settings) noexcept {
    const std::int32_t limit = settings.voice_limit;
    controller_.set_voice_limit(limit > 0 ? static_cast<unsigned>(limit) : 0u);
    controller_.set_glissando_ms(lock_ ? 0.0f : settings.glissando_ms);
}

void MidiEngine::reset(const EngineSettings& settings) noexcept {
    controller_.reset();
    reset_envelopes();
    envelopes_active_ = false;
    output_modulated_ = false;
    const double rate = knob_rate(settings);
    for (std::size_t i = 0; i < kVoiceSlots; ++i)
        engines_[i].reset_voice(voice_start_, settings, rate);
    prepared_ = 0;
    voice_modulation_ = {};
    voice_glides_ = 0;
    const BasePair base = base_pair(settings);
    mix_ = {base.wet, base.output};
    voice_gain_ = 1.0f;
    bypass_fade_ = settings.bypass ? 1.0f : 0.0f;
}

void MidiEngine::handle(const midi::MidiEvent& event, const EngineSettings& settings) noexcept {
    apply_voice_settings(settings);
    // The next frame applies its own settings again.
    terms_span_ = 0;
    const midi::MidiSettings s = midi_settings(settings);
    const auto slot = controller_.handle(event, s);
    if (!slot || *slot >= kVoiceSlots) return;
    const double start = lock_ ? knob_rate(settings) : controller_.latest_rate(s).value_or(440.0);
    engines_[*slot].reset_voice(voice_start_, settings, start);
    prepared_ &= ~(1u << *slot);
    reset_envelopes(*slot);
}

const MidiEngine::SettingsTerms& MidiEngine::terms_of(const EngineSettings& settings) noexcept {
    if (settings.span != 0 && settings.span == terms_span_ && lock_ == terms_lock_) return terms_;
    terms_span_ = settings.span;
    terms_lock_ = lock_;
    apply_voice_settings(settings);
    const BasePair base = base_pair(settings);
    terms_.wet = base.wet;
    terms_.output = base.output;
    terms_.ceiling = base.ceiling;
    terms_.midi = midi_settings(settings);
    terms_.knob = lock_ ? knob_rate(settings) : 0.0;
    return terms_;
}

Frame MidiEngine::frame_prepared(const EngineSettings& settings, const ModulationInput& modulation,
                                 const VoiceEnvelopeBlock* block, float left,
                                 float right) noexcept {
    const float in_l = num::finite_or_zero(left);
    const float in_r = num::finite_or_zero(right);
    // The voice limit and glissando are taken with the terms: once per span
    // and lock, and again after a note event took its own settings.
    const SettingsTerms& terms = terms_of(settings);
    midi::MidiSettings s = terms.midi;
    s.bend_range =
        num::clamp(s.bend_range + 96.0 * num::finite_or_zero(modulation.bend_range), 0.0, 96.0);
    s.mpe_bend_range = num::clamp(
        s.mpe_bend_range + 96.0 * num::finite_or_zero(modulation.mpe_bend_range), 0.0, 96.0);

    const std::size_t n = controller_.active_notes();
    voice_gain_ = step_toward(
        voice_gain_, 1.0f / std::sqrt(static_cast<float>(std::max<std::size_t>(n, 1))), step_);

    const BasePair base{terms.wet, terms.output, terms.ceiling};
    const float k = base.ceiling;
    const float output_offset = num::finite_or_zero(modulation.output);

    // With envelopes: B is the part of the output level they leave alone,
    // D the part they drive.
    float amounts_sum = 0.0f;
    float other = 0.0f;
    float kept = 0.0f;
    float driven = 0.0f;
    if (block) {
        for (float a : block->amounts) amounts_sum += std::max(num::finite_or_zero(a), 0.0f);
        other = num::finite_or_zero(block->other_output);
        const float t = num::clamp(base.output + k * other, 0.0f, k);
        kept = (1.0f - std::min(amounts_sum, 1.0f)) * t;
        driven = std::min(k, k * amounts_sum + t) - kept;
    } else if (envelopes_active_) {
        reset_envelopes();
    }
    envelopes_active_ = block != nullptr;
    output_modulated_ = output_offset != 0.0f;

    const double knob = terms.knob;
    // What every voice's engine gets but the glide flag, built in memory
    // once: each voice copies it whole.
    ModulationInput& voice_modulation = voice_modulation_;
    voice_modulation = modulation;
    voice_modulation.wet = 0.0f;
    if (block) {
        voice_modulation.output = other;
        voice_modulation.unshaped = 1;
    }
    // Its offsets made ready once, not by each voice.
    const SharedModulation shared = SharedModulation::of(voice_modulation);
    // The envelope settings made ready once for all voices of the frame
    // (read only with a block).
    const std::array<EnvelopeSteps, kEnvelopeCount>* ready = block ? block->steps : nullptr;
    if (block && !ready) {
        for (std::size_t j = 0; j < kEnvelopeCount; ++j)
            own_steps_[j] = EnvelopeSteps::of(block->settings[j], sample_rate_);
    }
    const std::array<EnvelopeSteps, kEnvelopeCount>& steps = ready ? *ready : own_steps_;
    // With envelopes, the gates of all active voices first, then their
    // envelopes side by side; each voice's gate, envelopes and frame
    // depend on its own slot only, so the order across slots is free.
    std::uint32_t active = 0;
    std::uint32_t sounding = 0;
    if (block) {
        controller_.mark_glide_source_stale();
        std::uint32_t gates = 0;
        VoiceShape shape;
        active = controller_.step_gates(s, shape.gate_level, gates);
        const std::uint32_t trigger = gates & ~triggered_;
        triggered_ |= trigger;
        shape.gate = gates;
        const std::uint32_t release = active & ~gates;
        if (active != 0) {
            for (std::size_t j = 0; j < kEnvelopeCount; ++j) {
                const float a = num::finite_or_zero(block->amounts[j]);
                shape.up[j] = std::max(a, 0.0f);
                shape.down[j] = std::max(-a, 0.0f);
            }
            shape.amounts_sum = amounts_sum;
            shape.driven = driven;
            shape.kept = kept;
            shape.ceiling = k;
            sounding = step_voice_envelopes(voice_envelopes_, steps, active, trigger, release,
                                            shape, voice_levels_);
        }
    }
    // The sounding voices' frames from the controller, all slots together.
    std::array<midi::VoiceFrame, kVoiceSlots>& frames = voice_frames_;
    std::array<std::uint8_t, kVoiceSlots> playing;
    std::size_t count = 0;
    if (!block) {
        count = controller_.next_voice_frames(s, frames, playing);
    } else {
        for (std::uint32_t m = active & ~sounding; m != 0; m &= m - 1)
            controller_.end_voice(static_cast<std::size_t>(std::countr_zero(m)));
        count = controller_.shape_voices(active & sounding, voice_levels_, s, frames, playing);
    }

    // Their engines in stages across the voices (each voice's engine
    // depends on its own slot only): every voice's parameters, then the
    // head pairs of all of them together, then each voice's SU(3)
    // processor and mix.
    std::array<EngineFrame, kVoiceSlots>& staged = staged_;
    std::array<VoiceOverride, kVoiceSlots>& overrides = voice_overrides_;
    std::array<quorl::PairJob, kVoiceSlots>& jobs = jobs_;
    std::array<Frame, kVoiceSlots>& outs = voice_outputs_;
    // The voices in the bank, by their place in it: their index among the
    // frame's voices.
    std::array<std::uint8_t, kVoiceSlots> banked;
    std::array<DualEngine*, kVoiceSlots>& duals = banked_engines_;
    std::array<std::uint8_t, kVoiceSlots> set_su3_rate;
    std::size_t job_count = 0;
    const bool unshaped = voice_modulation.unshaped != 0;
    // The engines known to be prepared for these settings are not asked
    // again: a voice engine's `prepare_frame` changes nothing and returns
    // true once it has returned true for the same serial and encoding,
    // until its voice starts again.
    if (settings.valid == 0 || settings.serial != prepared_serial_ ||
        settings.icosik != prepared_icosik_) {
        prepared_ = 0;
        prepared_serial_ = settings.serial;
        prepared_icosik_ = settings.icosik;
    }
    // Each voice's gain for the sum, taken as its frame is read, and its
    // slot's channel gains, made again only when the pan's bits move (the
    // sum reads them from the slot).
    std::array<float, kVoiceSlots> gains;
    const auto take_gains = [&](std::size_t i, std::size_t slot, const midi::VoiceFrame& f) {
        gains[i] = num::finite_or_zero(f.gain);
        const std::uint32_t pan_bits = std::bit_cast<std::uint32_t>(f.pan);
        if (pan_bits != pan_bits_[slot]) {
            pan_bits_[slot] = pan_bits;
            // The pan is finite: the bound as min and max, the same value
            // as a clamp.
            const float pan = std::min(std::max(num::finite_or_zero(f.pan), -1.0f), 1.0f);
            pan_gains_[slot] = {std::sqrt(1.0f - pan), std::sqrt(1.0f + pan)};
        }
    };
    // The slots of the frame's voices, as the controller gave their frames.
    const std::uint32_t playing_slots = controller_.shaped_slots();
    std::uint32_t glides = 0;
    if ((prepared_ & playing_slots) == playing_slots) {
        // Every voice's engine is prepared: all of them go to the bank, in
        // their order (the controller's slot order), each place's job
        // pointing at its voice already when the same slots play again.
        const bool placed = placed_slots_ == playing_slots;
        const bool lock = lock_;
        for (std::size_t i = 0; i < count; ++i) {
            const midi::VoiceFrame& f = frames[i];
            const std::size_t slot = playing[i];
            overrides[i] = {lock ? knob : f.rate, f.pressure, f.timbre};
            const std::uint8_t gliding = f.gliding ? 1 : 0;
            glides |= std::uint32_t{gliding} << slot;
            set_su3_rate[i] = gliding;
            if (!placed) {
                DualEngine& dual = engines_[slot].staged();
                if (duals[i] != &dual) {
                    dual.pair_job(staged[i], jobs[i]);
                    duals[i] = &dual;
                }
            }
            take_gains(i, slot, f);
        }
        placed_slots_ = playing_slots;
        job_count = count;
    } else {
        // Voices rendered alone take no place: the places are made again
        // once every engine is prepared.
        placed_slots_ = ~0u;
        for (std::size_t i = 0; i < count; ++i) {
            const midi::VoiceFrame& f = frames[i];
            const std::size_t slot = playing[i];
            ColorEngine& engine = engines_[slot];
            const std::uint8_t gliding = f.gliding ? 1 : 0;
            glides |= std::uint32_t{gliding} << slot;
            take_gains(i, slot, f);
            // Written where the bank reads it; a voice rendered alone uses
            // the place until the next voice takes it.
            VoiceOverride& voice = overrides[job_count];
            voice = {lock_ ? knob : f.rate, f.pressure, f.timbre};
            const std::uint32_t bit = 1u << slot;
            if ((prepared_ & bit) == 0) {
                if (!engine.prepare_frame(settings)) {
                    // Rendered on its own, the engine reads its own copy
                    // of the input.
                    engine.set_modulation(voice_modulation, gliding);
                    outs[i] = engine.frame_after_prepare(settings, &voice, shared, in_l, in_r);
                    continue;
                }
                prepared_ |= bit;
            }
            // The bank's jobs point at the staged frame `begin_frames`
            // fills. A place's pointers depend only on the voice in it:
            // they are set again only when another voice takes the place.
            DualEngine& dual = engine.staged();
            if (duals[job_count] != &dual) {
                dual.pair_job(staged[job_count], jobs[job_count]);
                duals[job_count] = &dual;
            }
            set_su3_rate[job_count] = gliding;
            banked[job_count] = static_cast<std::uint8_t>(i);
            ++job_count;
        }
    }
    voice_glides_ = glides;
    DualEngine::begin_frames(settings, std::span(overrides.data(), job_count), shared, in_l, in_r,
                             unshaped, std::span(staged.data(), job_count), &staged_base_);
    bank_.process(std::span(jobs.data(), job_count), in_l, in_r, unshaped);
    std::array<quorl::su3::Processor*, kVoiceSlots>& su3s = su3_processors_;
    std::array<quorl::su3::FrameArgs, kVoiceSlots>& su3_args = su3_args_;
    std::array<Frame, kVoiceSlots>& su3_outs = su3_outputs_;
    DualEngine::su3_jobs(settings, std::span(duals.data(), job_count),
                         std::span(set_su3_rate.data(), job_count),
                         std::span(staged.data(), job_count), std::span(su3s.data(), job_count),
                         std::span(su3_args.data(), job_count), &staged_base_, true);
    // `begin_frames` gives every staged frame the same input and frequency
    // modulation: the SU(3) frames take them once.
    const EngineFrame& first = staged[0];
    const quorl::su3::SharedInput su3_input = {first.fm, first.left, first.right, first.unshaped};
    quorl::su3::frame_inner_many(std::span(su3s.data(), job_count),
                                 std::span(su3_args.data(), job_count), su3_input,
                                 std::span(su3_outs.data(), job_count));
    std::array<Frame, kVoiceSlots>& mixed = banked_outputs_;
    DualEngine::mix_many(settings, std::span(duals.data(), job_count),
                         std::span(staged.data(), job_count), std::span(jobs.data(), job_count),
                         std::span(su3_outs.data(), job_count), std::span(mixed.data(), job_count));
    // With every voice in the bank, its outputs are the voices' in order.
    const bool all_banked = job_count == count;
    if (!all_banked)
        for (std::size_t j = 0; j < job_count; ++j) outs[banked[j]] = mixed[j];
    const std::array<Frame, kVoiceSlots>& heard = all_banked ? mixed : outs;

    // Both channels side by side: each lane does the one channel's
    // operations in the same order, gain x output x pan gain summed voice
    // by voice.
    // Two voices at a time in one vector, their terms then added one
    // after the other.
    ChannelPair sum{};
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        // Each voice's channels read alone, as they were written.
        ChannelPair first, second;
        std::memcpy(&first, heard[i].data(), sizeof first);
        std::memcpy(&second, heard[i + 1].data(), sizeof second);
        const VoicePair channels = __builtin_shufflevector(first, second, 0, 1, 2, 3);
        ChannelPair first_pan, second_pan;
        std::memcpy(&first_pan, pan_gains_[playing[i]].data(), sizeof first_pan);
        std::memcpy(&second_pan, pan_gains_[playing[i + 1]].data(), sizeof second_pan);
        const VoicePair pan_gains = __builtin_shufflevector(first_pan, second_pan, 0, 1, 2, 3);
        const VoicePair t = VoicePair{gains[i], gains[i], gains[i + 1], gains[i + 1]} *
                            finite_pair(channels) * pan_gains;
        sum += __builtin_shufflevector(t, t, 0, 1);
        sum += __builtin_shufflevector(t, t, 2, 3);
    }
    if (i < count) {
        ChannelPair channels;
        std::memcpy(&channels, heard[i].data(), sizeof channels);
        ChannelPair pan_gains;
        std::memcpy(&pan_gains, pan_gains_[playing[i]].data(), sizeof pan_gains);
        sum += ChannelPair{gains[i], gains[i]} * finite_pair(channels) * pan_gains;
    }
    const float sum_l = sum[0];
    const float sum_r = sum[1];

    const float wet_target = num::clamp(base.wet + num::finite_or_zero(modulation.wet), 0.0f, 1.0f);
    const float output_target =
        output_offset != 0.0f ? num::clamp(base.output + k * output_offset, 0.0f, k) : base.output;
    mix_.wet += (wet_target - mix_.wet) * smoothing_;
    mix_.output += (output_target - mix_.output) * smoothing_;
    bypass_fade_ = step_toward(bypass_fade_, settings.bypass ? 1.0f : 0.0f, step_);

    const auto channel = [&](float sum, float in) {
        const float y = (1.0f - bypass_fade_) *
                            (mix_.wet * voice_gain_ * sum + (1.0f - mix_.wet) * mix_.output * in) +
                        bypass_fade_ * in;
        return std::isfinite(y) ? num::clamp(y, -kOutputLimit, kOutputLimit) : 0.0f;
    };
    return {channel(sum_l, in_l), channel(sum_r, in_r)};
}

ModulationInput MidiEngine::voice_modulation(std::size_t slot) const noexcept {
    const std::size_t i = slot < kVoiceSlots ? slot : 0;
    ModulationInput m = voice_modulation_;
    m.set_su3_rate = (voice_glides_ >> i) & 1u;
    return m;
}

VoiceEnvelopes MidiEngine::envelopes(std::size_t slot) const noexcept {
    const std::size_t i = slot < kVoiceSlots ? slot : 0;
    VoiceEnvelopes v;
    for (std::size_t j = 0; j < kEnvelopeCount; ++j) v.envelopes[j] = voice_envelopes_[j].lane(i);
    v.level = voice_levels_[i];
    v.triggered = (triggered_ & (1u << i)) != 0;
    return v;
}

void MidiEngine::reset_envelopes() noexcept {
    for (EnvelopeLanes& e : voice_envelopes_) e.reset();
    voice_levels_ = {};
    triggered_ = 0;
}

void MidiEngine::reset_envelopes(std::size_t slot) noexcept {
    for (EnvelopeLanes& e : voice_envelopes_) e.reset_lane(slot);
    voice_levels_[slot] = 0.0f;
    triggered_ &= ~(1u << slot);
}

} // namespace ferrant
