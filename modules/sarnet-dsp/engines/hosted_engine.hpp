#pragma once
// The interface through which the engine host drives engines 1 to 18.
//
// The host decides what each engine receives (which ops become triggers,
// which engines get a parameter step on every configure, which render whole
// blocks); an engine implements only the entries that mean something to it.
// Engine 0, Memory Material, lives inline in the rack as its `Renderer`.

#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/engines/frame.hpp"
#include "modules/sarnet-dsp/engines/learning_voice.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"
#include "modules/sarnet-dsp/graph/signal.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace sarnet::dsp {

// What `Rack::configure` knows before it compares the patch.
struct ConfigureContext {
    // The patch given to configure, before the MIDI overrides.
    const Patch& configured;
    // 440 x 2^((note - 69) / 12) while MIDI mode is on and a note-on arrived.
    std::optional<double> note_frequency;
    bool midi_mode = false;
    bool note_on = false;
    // The worker's unmodulated patch when its reference names this engine.
    const Patch* pitch_reference = nullptr;
};

// A played note's value and the parameter value it stands beside.
struct NoteDriven {
    double note = 0.0;
    double param = 0.0;
};

class HostedEngine {
  public:
    virtual ~HostedEngine() = default;

    // Before the patch comparison of every configure call (Airtrace, the
    // field engines and the Learning Oscillator are given it).
    virtual void prepare(const ConfigureContext& context) { (void)context; }
    // The parameter step with the applied patch.
    virtual void apply_patch(const Patch& applied) = 0;
    // An action; every engine takes from the applied patch what it needs
    // (a release time, a seed word, ...).
    virtual void action(const EngineAction& action, const Patch& applied) = 0;
    // Stacked note-ons of `note` beyond the one the next note-off releases
    // (engines that count repeated note-ons of a key).
    virtual void release_stacked(std::uint8_t note, std::uint16_t extra) {
        (void)note;
        (void)extra;
    }

    // Rendering was switched on after being off.
    virtual void start_rendering() {}
    // Voice cap of the engines that play polyphony themselves.
    virtual void set_voice_cap(unsigned cap) { (void)cap; }

    // One stereo sample (engines rendered frame by frame).
    virtual Pair sample(const Patch& applied) {
        (void)applied;
        return {};
    }
    // The samples of `out.size()` frames in a row, each the one `sample`
    // would give at its frame: one call for a run of frames that the MIDI
    // gate keeps open.
    virtual void sample_run(const Patch& applied, std::span<Pair> out) {
        for (Pair& s : out) s = sample(applied);
    }
    // Voices of one engine stepped side by side in a voice bank: how many
    // instances of this engine's type `sample_runs` steps at once (1: the
    // engine steps alone).
    virtual std::size_t lockstep_width() const noexcept { return 1; }
    // The runs of `group` (this engine first, then others of its type, at
    // most `lockstep_width` in all), each `out[v]` the samples that
    // `group[v]->sample_run(*applied[v], out[v])` would give; every run has
    // the same length. Stepping them together lets the processor work on
    // one voice while another waits on its own chain.
    virtual void sample_runs(std::span<HostedEngine* const> group,
                             std::span<const Patch* const> applied,
                             std::span<const std::span<Pair>> out) {
        for (std::size_t v = 0; v < group.size(); ++v) group[v]->sample_run(*applied[v], out[v]);
    }
    // The runs of samples the next `sample_run` (or `sample_runs`) calls will
    // ask of this instance, in order, told as soon as its rack is configured.
    // Racks rendered together are configured and told one after another
    // before any of them steps: an engine whose runs move state it shares
    // with the other instances on its thread (the fields' pitch
    // measurements) moves it here, in the order the racks would render
    // alone, and its runs then step only what is its own. A run asked for
    // that was not told is stepped as usual; calls that ask for what was
    // told drop the rest of it.
    virtual void follow_ahead(std::span<const std::size_t> runs) { (void)runs; }
    // A whole block (engines 17 and 18).
    virtual void render_block(std::span<Frame> out) {
        for (Frame& f : out) f = {};
    }
    // A frame in which the closed MIDI gate keeps the engine paused.
    virtual void pause_tick() {}

    // Fills the engine's part of the view; `latest` is the newest learning
    // voice of the rack's bank, if any.
    virtual void view(View& view, const LearningVoice* latest) {
        (void)view;
        (void)latest;
    }
    // The model has stopped and needs a reset.
    virtual bool stopped() const { return false; }

    // Graph hooks: an internal signal, an excitation of resonator `index`.
    virtual double tap(Signal signal) const {
        (void)signal;
        return 0.0;
    }
    virtual void excite(std::size_t index, double left, double right) {
        (void)index;
        (void)left;
        (void)right;
    }
    // Engines that keep a note-driven value beside their pitch (EMBER: note)
    // parameter: that value, and the parameter's value as the engine last
    // took it from its patch. The graph hands both over when it exchanges
    // its front engine host with the worker's.
    virtual std::optional<NoteDriven> note_driven() const { return std::nullopt; }
    virtual void set_note_driven(const NoteDriven& values) { (void)values; }

    // Rhythm step states (each 0..2), Kick Foundry.
    virtual void set_rhythm(const std::array<std::uint8_t, 16>& steps) { (void)steps; }
    // Wavetables built on a worker thread (true) or inline, Omni Synth.
    virtual void set_realtime(bool realtime) { (void)realtime; }

    // The Learning Oscillator's shared model in a voice bank: one model tick
    // per frame, then one sample per voice at that voice's pitch.
    virtual void tick_model() {}
    virtual Pair voice_sample(LearningVoice& voice) {
        (void)voice;
        return {};
    }
    // The samples of `voices` for one frame, in their order, each the one
    // `voice_sample` would give: one call for all the bank's voices.
    virtual void voice_samples(std::span<LearningVoice* const> voices, std::span<Pair> out) {
        for (std::size_t i = 0; i < voices.size(); ++i) out[i] = voice_sample(*voices[i]);
    }
};

// The body of an engine's `sample_runs` when it steps up to `Width` of its
// instances together: if `group` holds `smallest`..`Width` engines of type
// `E`, each of which `lines_up` accepts, with runs of one length, calls
// `step.template operator()<N>(engines, runs, length)` for the group's size
// N and gives true; otherwise false, and the group is left to the default
// one-by-one steps.
template <class E, std::size_t Width, class LinesUp, class Step>
bool step_lined_up(std::span<HostedEngine* const> group, std::span<const std::span<Pair>> out,
                   std::size_t smallest, LinesUp lines_up, Step step) {
    if (group.size() < smallest || group.size() > Width) return false;
    std::array<E*, Width> engines{};
    for (std::size_t v = 0; v < group.size(); ++v) {
        engines[v] = dynamic_cast<E*>(group[v]);
        if (!engines[v] || !lines_up(*engines[v]) || out[v].size() != out[0].size()) return false;
    }
    const std::size_t n = out[0].size();
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
        return ((group.size() == K + 1 &&
                 (step.template operator()<K + 1>(engines.data(), out.data(), n), true)) ||
                ...);
    }
    (std::make_index_sequence<Width>{});
}

// A run of samples of an engine of type `E`, its own sample step called
// directly at each frame: the body of an engine's `sample_run`.
template <class E> void sample_each(E& engine, const Patch& applied, std::span<Pair> out) {
    for (Pair& s : out) s = engine.E::sample(applied);
}

// Creates engine 1..18 at the rack's sample rate; nothing for engine 0.
std::unique_ptr<HostedEngine> create_engine(Engine engine, double sample_rate);

} // namespace sarnet::dsp
