// Rendering of the engine host: block engines, the voice bank, or the
// per-frame path with the MIDI gate, the mute latch and the scope ring.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace sarnet::dsp {

namespace num = quillory::numeric;

namespace {
bool finite_frame(const Frame& f) noexcept {
    return std::isfinite(f.left) && std::isfinite(f.right);
}

// A held Memory Material note sets the renderer's rate.
void follow_memory_note(Rack& rack) noexcept {
    if (rack.gate.midi_mode && rack.has_held_note(Engine::MemoryMaterial)) {
        const double f = 440.0 * std::exp2((static_cast<double>(rack.gate.note[0]) - 69.0) / 12.0);
        rack.renderer.target.rate = num::clamp(f, 20.0, 1200.0);
        rack.renderer.target.running = true;
    }
}

// Frames whose gate gains are stepped together.
constexpr std::size_t gain_run = 64;

// The frames of stepped samples: each sample scaled by its gain, written as
// single precision, and the scope ring fed. A sample, or a scaled frame,
// that is not finite latches `mute`, which silences that frame and every
// later one.
void finish_frames(std::span<const Pair> samples, const double* gains, std::span<Frame> frames,
                   bool& mute, std::array<float, Rack::scope_size>& scope,
                   std::size_t& pos) noexcept {
    const std::size_t n = samples.size();
    if (!mute) {
        // Every frame worked out as if none mutes; looked at again, one at
        // a time, only when one does. A product of a number that is not
        // finite is never finite: finite frames had finite samples.
        for (std::size_t k = 0; k < n; ++k) {
            frames[k].left = static_cast<float>(samples[k].left * gains[k]);
            frames[k].right = static_cast<float>(samples[k].right * gains[k]);
        }
        // The largest exponent field: all ones only for a value that is not
        // finite.
        constexpr std::uint32_t exponent = 0x7F800000u;
        std::uint32_t largest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            largest = std::max(largest, std::bit_cast<std::uint32_t>(frames[k].left) & exponent);
            largest = std::max(largest, std::bit_cast<std::uint32_t>(frames[k].right) & exponent);
        }
        const bool fine = largest != exponent;
        if (fine) {
            for (std::size_t k = 0; k < n;) {
                const std::size_t end = std::min(n, k + Rack::scope_size - pos);
                for (; k < end; ++k, ++pos) {
                    scope[pos] = (frames[k].left + frames[k].right) * 0.5f;
                }
                pos %= Rack::scope_size;
            }
            return;
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Pair s = samples[k];
        Frame& frame = frames[k];
        if (!std::isfinite(s.left) || !std::isfinite(s.right)) mute = true;
        frame = mute ? Frame{}
                     : Frame{static_cast<float>(s.left * gains[k]),
                             static_cast<float>(s.right * gains[k])};
        // A finite sample can still overflow single precision.
        if (!finite_frame(frame)) {
            mute = true;
            frame = {};
        }
        scope[pos] = (frame.left + frame.right) * 0.5f;
        pos = (pos + 1) % Rack::scope_size;
    }
}
} // namespace

void Rack::write_scope(float value) noexcept {
    scope[scope_pos] = value;
    scope_pos = (scope_pos + 1) % scope_size;
}

void Rack::render(std::span<Frame> out) {
    if (engine == Engine::PercolationOscillator || engine == Engine::Ubiquitin) {
        render_block_engine(out);
    } else if (gate.midi_mode && bank) {
        std::unique_ptr<polyphony::Bank> detached = std::move(bank);
        detached->render(*this, out);
        bank = std::move(detached);
    } else {
        render_frames(out);
    }
}

void Rack::render_block_engine(std::span<Frame> out) {
    if (!running) {
        for (Frame& f : out) f = {};
    } else {
        engine_instance(engine)->render_block(out);
    }
    // These engines bring their own level and limiting, and the MIDI gate
    // does not apply; their output still never passes unless finite.
    for (Frame& f : out) {
        if (!finite_frame(f)) muted = true;
        if (muted) f = {};
        write_scope(f.left);
    }
}

namespace {
// A rack's frame-wise rendering from one run of gate gains to the next: no
// note, pedal or envelope reaches the gate while a block renders, so the key
// and the envelope are read once and the gains stepped in runs.
struct FrameRuns {
    // Each step writes the samples it reads: they are not cleared (1 KiB)
    // at every call, however short its run.
    FrameRuns() noexcept {}

    void start(Rack& r) noexcept {
        rack = &r;
        key = r.gate.key_down(r.engine);
        enveloped = r.gate.has_envelope_for(r.engine);
        memory = r.engine == Engine::MemoryMaterial;
        learning = r.engine == Engine::LearningOscillator;
        mute = r.muted;
        pos = r.scope_pos;
    }
    bool paused(double g) const noexcept { return g == 0.0 && !enveloped; }
    // The gains of the `n` frames from `first` on.
    void gate(std::size_t n, std::size_t first = 0) noexcept {
        rack->gate.gains(rack->engine, rack->sample_rate, key, std::span(gains.data() + first, n));
    }
    // No frame of the gated run from `first` on pauses the engine, which
    // has an instance that steps it: its samples can come from a step of
    // several racks.
    bool steps_whole(std::size_t n, std::size_t first = 0) const noexcept {
        if (memory || learning || !rack->running) return false;
        for (std::size_t k = 0; k < n; ++k) {
            if (paused(gains[first + k])) return false;
        }
        return true;
    }
    HostedEngine* stepper() {
        // Created on the first frame that steps it.
        if (!instance) instance = rack->engine_instance(rack->engine);
        return instance;
    }
    // The frames up to the next pause after frame `k` of the gated run from
    // `first` on, `n` frames long: stepped in one go, as the engine's steps
    // do not depend on the gain or the mute latch.
    std::size_t stepped_until(std::size_t k, std::size_t n, std::size_t first) const noexcept {
        std::size_t end = k + 1;
        while (end < n && !paused(gains[first + end])) ++end;
        return end;
    }
    // The gated run from `first` on stepped by the rack alone.
    void step_alone(std::span<Frame> run, std::size_t first = 0) {
        const std::size_t n = run.size();
        for (std::size_t k = 0; k < n;) {
            if (paused(gains[first + k])) {
                run[k++] = {};
                if (learning && rack->running) {
                    if (HostedEngine* x = rack->existing_engine(rack->engine)) x->pause_tick();
                }
                continue;
            }
            const std::size_t end = stepped_until(k, n, first);
            const std::span<Pair> stepped(samples.data() + k, end - k);
            if (!rack->running) {
                for (Pair& x : stepped) x = {};
            } else if (memory) {
                rack->renderer.steps(stepped);
            } else {
                stepper()->sample_run(rack->applied[rack->engine.index()], stepped);
            }
            finish(run.subspan(k, end - k), k, first);
            k = end;
        }
    }
    // The engine told the runs it will step over the gated `frames`, in
    // pieces of `gain_run`, as `step_alone` or a step of several racks asks.
    void follow_ahead(std::size_t frames) {
        if (memory || learning || !rack->running) return;
        std::array<std::size_t, Rack::together_frames> runs;
        std::size_t count = 0;
        for (std::size_t first = 0; first < frames; first += gain_run) {
            const std::size_t n = std::min(gain_run, frames - first);
            for (std::size_t k = 0; k < n;) {
                if (paused(gains[first + k])) {
                    ++k;
                    continue;
                }
                const std::size_t end = stepped_until(k, n, first);
                runs[count++] = end - k;
                k = end;
            }
        }
        if (count > 0) stepper()->follow_ahead(std::span(runs.data(), count));
    }
    // The frames of the samples stepped from `from` on, whose gains are
    // those of the gated run from `first` on.
    void finish(std::span<Frame> frames, std::size_t from = 0, std::size_t first = 0) noexcept {
        finish_frames(std::span<const Pair>(samples.data() + from, frames.size()),
                      gains.data() + first + from, frames, mute, rack->scope, pos);
    }
    void close() noexcept {
        rack->muted = mute;
        rack->scope_pos = pos;
    }

    Rack* rack = nullptr;
    HostedEngine* instance = nullptr;
    bool key = false;
    bool enveloped = false;
    bool memory = false;
    bool learning = false;
    bool mute = false;
    std::size_t pos = 0;
    // A rendering alone gates `gain_run` frames at a time; one of several
    // racks gates all its frames first.
    std::array<double, Rack::together_frames> gains;
    union {
        std::array<Pair, gain_run> samples;
    };
};

// The rack renders through `render_frames` with its gate stepped in runs.
bool frame_runs(const Rack& rack) noexcept {
    return rack.engine != Engine::PercolationOscillator && rack.engine != Engine::Ubiquitin &&
           !(rack.gate.midi_mode && rack.bank) && !rack.gate_per_frame;
}
} // namespace

void Rack::render_frames(std::span<Frame> out) {
    if (gate_per_frame) {
        render_frames_per_frame(out);
        return;
    }
    follow_memory_note(*this);
    FrameRuns runs;
    runs.start(*this);
    for (std::size_t start = 0; start < out.size(); start += gain_run) {
        const std::size_t n = std::min(gain_run, out.size() - start);
        runs.gate(n);
        runs.step_alone(out.subspan(start, n));
    }
    runs.close();
}

void Rack::render_together(std::span<Rack* const> group, std::span<const std::span<Frame>> out) {
    render_together_readied(group, out, nullptr, nullptr);
}

void Rack::render_together_readied(std::span<Rack* const> group,
                                   std::span<const std::span<Frame>> out,
                                   void (*ready)(void*, std::size_t), void* context) {
    std::array<FrameRuns, lockstep_max> runs;
    std::array<std::size_t, lockstep_max> stepped{};
    std::size_t count = 0;
    const std::size_t frames = out.empty() ? 0 : out[0].size();
    for (std::size_t v = 0; v < group.size(); ++v) {
        if (ready) ready(context, v);
        Rack& r = *group[v];
        if (count == lockstep_max || !frame_runs(r) || out[v].size() != frames ||
            frames > together_frames) {
            r.render(out[v]);
            continue;
        }
        follow_memory_note(r);
        FrameRuns& runs_of = runs[count];
        runs_of.start(r);
        for (std::size_t first = 0; first < frames; first += gain_run) {
            runs_of.gate(std::min(gain_run, frames - first), first);
        }
        runs_of.follow_ahead(frames);
        stepped[count++] = v;
    }
    if (count == 0) return;
    std::array<HostedEngine*, lockstep_max> engines{};
    std::array<const Patch*, lockstep_max> patches{};
    std::array<std::span<Pair>, lockstep_max> samples;
    std::array<bool, lockstep_max> whole{};
    for (std::size_t start = 0; start < frames; start += gain_run) {
        const std::size_t n = std::min(gain_run, frames - start);
        // The racks whose runs line up step together, as many as the
        // engine of the first takes; the others step alone.
        const Rack* lead = nullptr;
        std::size_t width = 0;
        std::size_t slot = 0;
        for (std::size_t i = 0; i < count; ++i) {
            FrameRuns& r = runs[i];
            whole[i] = r.steps_whole(n, start) && (!lead || r.rack->engine == lead->engine);
            if (!whole[i]) continue;
            if (!lead) {
                lead = r.rack;
                width = r.stepper()->lockstep_width();
            }
            if (slot == width) {
                whole[i] = false;
                continue;
            }
            engines[slot] = r.stepper();
            patches[slot] = &r.rack->applied[r.rack->engine.index()];
            samples[slot++] = std::span(r.samples.data(), n);
        }
        if (slot > 0) {
            engines[0]->sample_runs(std::span(engines.data(), slot),
                                    std::span(patches.data(), slot),
                                    std::span(samples.data(), slot));
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<Frame> run = out[stepped[i]].subspan(start, n);
            if (whole[i]) {
                runs[i].finish(run, 0, start);
            } else {
                runs[i].step_alone(run, start);
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) runs[i].close();
}

void Rack::render_frames_per_frame(std::span<Frame> out) {
    follow_memory_note(*this);
    const unsigned e = engine.index();
    HostedEngine* instance = nullptr; // created on the first frame that steps it
    // No note reaches the gate while the block renders.
    const bool key = gate.key_down(engine);
    for (Frame& frame : out) {
        const double g = gate.gain(engine, sample_rate, key);
        if (g == 0.0 && !gate.has_envelope_for(engine)) {
            frame = {};
            if (engine == Engine::LearningOscillator && running) {
                if (HostedEngine* x = existing_engine(engine)) x->pause_tick();
            }
            continue;
        }
        Pair s;
        if (running) {
            if (engine == Engine::MemoryMaterial) {
                s = renderer.step();
            } else {
                if (!instance) instance = engine_instance(engine);
                s = instance->sample(applied[e]);
            }
        }
        if (!std::isfinite(s.left) || !std::isfinite(s.right)) muted = true;
        frame = muted ? Frame{}
                      : Frame{static_cast<float>(s.left * g), static_cast<float>(s.right * g)};
        // A finite sample can still overflow single precision.
        if (!finite_frame(frame)) {
            muted = true;
            frame = {};
        }
        write_scope((frame.left + frame.right) * 0.5f);
    }
}

} // namespace sarnet::dsp
