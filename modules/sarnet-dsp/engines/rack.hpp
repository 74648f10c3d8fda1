#pragma once
// The engine host of one Sarnet oscillator: nineteen engines behind one set
// of entry points, one patch per engine, the MIDI gate, an optional voice
// bank, a 256-sample scope ring and a mute latch for non-finite output.

#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/engines/frame.hpp"
#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/midi_gate.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"
#include "modules/sarnet-dsp/engines/voice_amp.hpp"
#include "modules/sarnet-dsp/graph/signal.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace sarnet::dsp {

namespace polyphony {
struct Bank;
}

class Rack {
  public:
    static constexpr std::size_t scope_size = 256;
    static constexpr std::size_t max_voices = 16;

    // The caller guarantees a finite, positive sample rate.
    explicit Rack(double sample_rate);
    ~Rack();
    Rack(Rack&&) noexcept;
    Rack& operator=(Rack&&) noexcept;
    Rack(const Rack&) = delete;
    Rack& operator=(const Rack&) = delete;

    // Selects `engine` and applies its patch.
    void configure(Engine engine, const Patch& patch, bool running);
    // The same, except that a rack whose engine already holds `patch`, bit
    // for bit, from the last `configure`, with nothing reaching the engine
    // since, is left as it is when giving the patch again would change
    // nothing in that engine (a voice's rack configured for every chunk).
    void reconfigure(Engine engine, const Patch& patch, bool running);
    // Applies one action to the current engine.
    void action(EngineAction action);
    // Writes exactly `out.size()` frames.
    void render(std::span<Frame> out);
    // Each rack of `group` renders `out` of its own as `render` would, with
    // the same bits: racks whose gates stay open over a run of frames and
    // whose engines are of one type step that run together
    // (`HostedEngine::sample_runs`), the others alone. At most
    // `lockstep_max` racks step together; `out[v]` is rack v's.
    static void render_together(std::span<Rack* const> group,
                                std::span<const std::span<Frame>> out);
    // The same, with `ready(v)` called for each rack v in order before the
    // rack is looked at, and the racks' engines told the runs they will step
    // (`HostedEngine::follow_ahead`) one by one as they are readied: what
    // the engines share on the thread is moved in the order of racks that
    // are readied and rendered one after another. Runs of up to
    // `together_frames` frames; longer ones render rack by rack.
    template <class Ready>
    static void render_together(std::span<Rack* const> group, std::span<const std::span<Frame>> out,
                                Ready&& ready) {
        render_together_readied(
            group, out,
            [](void* context, std::size_t v) {
                (*static_cast<std::remove_reference_t<Ready>*>(context))(v);
            },
            &ready);
    }
    static constexpr std::size_t together_frames = 128;
    static constexpr std::size_t lockstep_max = 4;
    // The editor record of the current engine (created first if needed).
    View view();

    // Settings.
    void set_midi_mode(bool mode);
    void release_midi_notes();
    void set_voice_limit(std::uint64_t count);
    void set_voice_amp(const VoiceAmp& setting);
    std::optional<std::pair<std::uint64_t, double>> voice_amp_readout() const;
    void set_rhythm(const std::array<std::uint8_t, 16>& steps);
    void set_omni_realtime(bool flag);
    Snapshot memory_snapshot();

    // Graph hooks.
    void graph_excite(std::size_t index, double left, double right);
    double graph_tap(Signal signal) const;

    // Engine `e` (1..18), created at the rack's rate on first use; engine 0
    // has no instance (it is `renderer`).
    HostedEngine* engine_instance(Engine e);
    // The engine if it exists already; never creates.
    HostedEngine* existing_engine(Engine e) const noexcept;
    // Puts `instance` in the place of engine `e` (1..18), dropping any
    // existing one; for hosts that build an engine themselves.
    void replace_engine(Engine e, std::unique_ptr<HostedEngine> instance);

    // 440 x 2^((note[e] - 69) / 12) while MIDI mode is on and a note-on arrived.
    std::optional<double> note_frequency(Engine e) const noexcept;
    // A key of `e` is held, or the pedal holds its last note.
    bool has_held_note(Engine e) const noexcept { return gate.key_down(e); }

    // The fields are open to the rest of the library and to the worker.
    MidiGate gate;
    std::optional<VoiceAmp> voice_amp;
    Engine engine = Engine::MemoryMaterial;
    std::optional<std::pair<Engine, Patch>> pitch_reference;
    std::array<float, scope_size> scope{};
    std::size_t scope_pos = 0;
    Renderer renderer;
    std::unique_ptr<polyphony::Bank> bank;
    std::array<Patch, Engine::count> stored;
    std::array<Patch, Engine::count> applied;
    double sample_rate;
    bool running = false;
    bool omni_realtime = false;
    bool muted = false;
    // Steps the MIDI gate one frame at a time as it was first written (the
    // reference the block-wise gate is checked against; the same bits).
    bool gate_per_frame = false;
    // A voice bank steps the voices of an engine that offers it side by
    // side (off: each voice's rack renders alone, the reference).
    bool voices_together = true;
    // A voice bank configures each voice's rack in full before every chunk
    // rather than only when that changes something (the reference; the same
    // bits).
    bool configure_every_chunk = false;

  private:
    friend struct polyphony::Bank;

    void forward(const EngineAction& action);
    // The preparation `configure` gives the engines that tune to the note.
    void prepare_engine(Engine engine, const Patch& patch);
    void midi_note(const EngineAction& action);
    void render_block_engine(std::span<Frame> out);
    void render_frames(std::span<Frame> out);
    void render_frames_per_frame(std::span<Frame> out);
    static void render_together_readied(std::span<Rack* const> group,
                                        std::span<const std::span<Frame>> out,
                                        void (*ready)(void*, std::size_t), void* context);
    void write_scope(float value) noexcept;
    View own_view();

    std::array<std::unique_ptr<HostedEngine>, Engine::count> engines_;
    // The last loop rhythm set, each step held to 0..2: given to the Kick
    // Foundry when it exists or once it is made, so that a rack playing
    // another engine never builds a kick (and its default hit) for it.
    std::optional<std::array<std::uint8_t, 16>> rhythm_;
    // The last call that reached the engine was `configure`.
    bool settled_ = false;
};

} // namespace sarnet::dsp
