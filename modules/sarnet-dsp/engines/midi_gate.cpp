/*
 * Works out how loud each engine sounds per frame from its held notes, pedal and last note-on.
 * Outside MIDI mode the gain is 1; otherwise the key state drives a linear gate kept per engine,
 * and four envelopes also shape the one engine that an installed envelope belongs to. Single
 * frames and whole blocks advance the same stored state, so each frame must be asked for once and
 * in order.
 */
#include "modules/sarnet-dsp/engines/midi_gate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sarnet::dsp {

// The settings stay. With `key_prev` false, a key that is down at the next frame counts as a new
// press and starts the attack.
void GateEnvelope::restart() noexcept {
    level = {};
    release_from = {};
    stage = {};
    voice_gain = 0.0;
    amplitude = 0.0;
    held_gain = 0.0;
    hold = 0.0;
    key = false;
    key_prev = false;
}

MidiGate::MidiGate() noexcept {
    clear_note_state();
}

void MidiGate::clear_note_state() noexcept {
    for (auto& row : held) row.fill(0);
    gate_level.fill(0.0);
    velocity.fill(1.0);
    pedal.fill(0);
    note_on.fill(false);
    note.fill(60);
}

void MidiGate::reset_notes() noexcept {
    clear_note_state();
    if (owns_envelope && envelope) {
        envelope->restart();
    } else {
        envelope.reset();
        owns_envelope = false;
    }
}

bool MidiGate::key_down(Engine e) const noexcept {
    const unsigned i = e.index();
    // Only a pedal value of exactly 1 holds, and only while `note_on` is set.
    if (pedal[i] == 1 && note_on[i]) return true;
    // One pass without early exit over the counts at their own width, which
    // the compiler runs on vectors.
    std::uint16_t any = 0;
    for (const std::uint16_t c : held[i]) any = static_cast<std::uint16_t>(any | c);
    return any != 0;
}

void MidiGate::install_envelope(const VoiceAmp& setting, bool key) noexcept {
    if (!envelope || envelope->setting.engine != setting.engine) {
        envelope.emplace();
        envelope->setting = setting;
        envelope->restart();
    } else {
        envelope->setting = setting;
    }
    // `key_prev` is left alone, so the next gain() compares against it: a fresh envelope with the
    // key down starts its attack, while a change of settings during a held note goes on from the
    // current levels and stages.
    envelope->key = key;
}

void MidiGate::advance(GateEnvelope& env, std::size_t k, float rate) noexcept {
    const EnvelopeSetting& s = env.setting.envelopes[k];
    float& level = env.level[k];
    std::uint8_t& stage = env.stage[k];
    // A stage of zero length completes at once and hands the frame on; a
    // timed stage that completes ends this frame's step.
    for (;;) {
        switch (stage) {
        case GateEnvelope::Attack:
            if (s.attack == 0.0f) {
                level = 1.0f;
                stage = GateEnvelope::Decay;
                continue;
            }
            level = std::min(level + 1.0f / (s.attack * rate), 1.0f);
            if (level >= 1.0f) stage = GateEnvelope::Decay;
            return;
        case GateEnvelope::Decay:
            if (s.decay == 0.0f) {
                level = s.sustain;
                stage = GateEnvelope::Sustain;
                continue;
            }
            level -= (1.0f - s.sustain) / (s.decay * rate);
            // The negated test also ends the stage when the level is NaN, or when a sustain of 1
            // makes the step zero.
            if (!(level > s.sustain)) {
                level = s.sustain;
                stage = GateEnvelope::Sustain;
            }
            return;
        case GateEnvelope::Sustain:
            // Read again each frame, so a changed sustain setting applies to a held note at once.
            level = s.sustain;
            return;
        case GateEnvelope::Release:
            if (s.release == 0.0f) {
                level = 0.0f;
                stage = GateEnvelope::Idle;
                continue;
            }
            // Falling from the level at key-up makes the release last its full time from any
            // level: 0.5 over 0.2 s at 48000 frames per second drops 0.5/9600 a frame.
            level -= env.release_from[k] / (s.release * rate);
            if (!(level > 0.0f)) {
                level = 0.0f;
                stage = GateEnvelope::Idle;
            }
            return;
        default:
            level = 0.0f;
            stage = GateEnvelope::Idle;
            return;
        }
    }
}

double MidiGate::gain(Engine e, double rate, bool key_held) noexcept {
    if (!midi_mode) return 1.0;
    const unsigned i = e.index();

    GateEnvelope* env = nullptr;
    bool key = false;
    if (has_envelope_for(e)) {
        env = &*envelope;
        // An owned envelope follows the notes; any other keeps the key set in it, and then
        // `key_held` is ignored for the gate too.
        if (owns_envelope) env->key = key_held;
        key = env->key;
    } else {
        key = key_held;
    }

    double& gate = gate_level[i];
    if (key) {
        gate = std::min(gate + 1.0 / (0.005 * rate), 1.0);
    } else {
        gate = std::max(gate - 1.0 / (0.025 * rate), 0.0);
    }

    double result = gate;
    if (env) {
        if (key && !env->key_prev) {
            env->hold = 0.0;
            // Levels are not zeroed, so a key pressed during a release climbs from where the level
            // stands.
            env->stage.fill(GateEnvelope::Attack);
        } else if (!key && env->key_prev) {
            // Only envelopes with a positive depth set the hold: releases of 0.2 s at depth 0.5
            // and 1 s at depth 0 give 9600 frames at 48000.
            double longest = 0.0;
            for (std::size_t k = 0; k < 4; ++k) {
                if (env->setting.depths[k] > 0.0f) {
                    longest =
                        std::max(longest, static_cast<double>(env->setting.envelopes[k].release));
                }
            }
            env->hold = longest * rate;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::uint8_t st = env->stage[k];
                if (st == GateEnvelope::Attack || st == GateEnvelope::Decay ||
                    st == GateEnvelope::Sustain) {
                    env->release_from[k] = env->level[k];
                    env->stage[k] = GateEnvelope::Release;
                }
            }
        }
        env->key_prev = key;

        const float rate_f = static_cast<float>(rate);
        double s_sum = 0.0;
        double p_sum = 0.0;
        double n_sum = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            advance(*env, k, rate_f);
            const double d = env->setting.depths[k];
            const double level = env->level[k];
            s_sum += std::max(d, 0.0);
            p_sum += level * std::max(d, 0.0);
            n_sum += level * std::max(-d, 0.0);
        }
        // Depths summing above 1 are scaled down; below 1 the gate fills the rest. Depths 0.5 and
        // 0.25 at levels 1 and 0.5 with the gate open give 0.625 + 0.25 = 0.875.
        env->amplitude = p_sum / std::max(s_sum, 1.0) + (1.0 - std::min(s_sum, 1.0)) * gate;

        if (env->setting.kind == VoiceAmp::amplitude) {
            env->voice_gain = (1.0 - std::min(n_sum, 1.0)) * env->amplitude;
            result = env->voice_gain;
        } else if (key) {
            env->held_gain = gate;
            env->voice_gain = gate;
            result = gate;
        } else {
            // After key-up the last held gain stays until less than 5 ms of hold is left, then
            // ramps to zero: at 48000, 120 frames left give half. It cuts to 0 as soon as the
            // amplitude does.
            result = env->amplitude > 0.0
                         ? env->held_gain * std::min(1.0, std::max(0.0, env->hold / (0.005 * rate)))
                         : 0.0;
            env->voice_gain = result;
        }
        if (!key) env->hold = std::max(env->hold - 1.0, 0.0);
    }

    return notes_trigger(e) ? result * velocity[i] : result;
}

std::size_t MidiGate::gains(Engine e, double rate, bool key, std::span<double> out) noexcept {
    const std::size_t n = out.size();
    if (!midi_mode) {
        std::fill(out.begin(), out.end(), 1.0);
        return 0;
    }
    if (has_envelope_for(e)) {
        // The envelopes move at every frame.
        for (double& g : out) g = gain(e, rate, key);
        return n == 0 ? 0 : n - 1;
    }
    const unsigned i = e.index();
    const double scale = velocity[i];
    const bool scaled = notes_trigger(e);
    double gate = gate_level[i];
    std::size_t k = 0;
    // The ramp runs until a step leaves the level as it was (fully open or
    // closed); from there every frame's gain is the same.
    if (key) {
        const double step = 1.0 / (0.005 * rate);
        for (; k < n; ++k) {
            const double next = std::min(gate + step, 1.0);
            // A gate already at 1 is still on its first step, so the rest is filled and 0
            // returned.
            const bool still =
                std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(gate);
            gate = next;
            out[k] = scaled ? gate * scale : gate;
            if (still) break;
        }
    } else {
        const double step = 1.0 / (0.025 * rate);
        for (; k < n; ++k) {
            const double next = std::max(gate - step, 0.0);
            const bool still =
                std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(gate);
            gate = next;
            out[k] = scaled ? gate * scale : gate;
            if (still) break;
        }
    }
    gate_level[i] = gate;
    // The ramp filled the block without settling, and `out[k]` would lie past its end.
    if (k >= n) return n == 0 ? 0 : n - 1;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(k) + 1, out.end(), out[k]);
    return k;
}

} // namespace sarnet::dsp
