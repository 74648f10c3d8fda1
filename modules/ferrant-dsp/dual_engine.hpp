#pragma once
// `DualEngine`: one oscillator's sound engine. Circuit A (without the CNOT
// step) and circuit B (with it) are crossfaded by the CNOT mix; the SU(3)
// processor is crossfaded in by the engine blend; a bypass fade brings the
// dry input back. `ColorEngine` wraps it and crossfades the two colour
// encodings when `icosik` switches.

#include "modules/ferrant-dsp/engine_settings.hpp"
#include "modules/quorl-dsp/head_pair.hpp"
#include "modules/quorl-dsp/quorl_circuit.hpp"
#include "modules/quorl-dsp/su3_processor.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace ferrant {

using Frame = std::array<float, 2>;

// What the runtime hands one oscillator engine per frame: the offsets of
// its modulation targets and its frequency modulation.
struct ModulationInput {
    float bend_range = 0.0f;     // handed to the voices
    float mpe_bend_range = 0.0f; // handed to the voices
    float rate = 0.0f;           // both rates x 2^(8 x offset)
    float feedback = 0.0f;
    float cnot = 0.0f; // the circuit A/B mix and the SU(3) mix
    float twist = 0.0f;
    float drive = 0.0f; // "Input influence (SU3)"
    float wet = 0.0f;
    float output = 0.0f;
    float fm = 0.0f; // Hz
    std::uint8_t unshaped = 0;
    std::uint8_t set_su3_rate = 0;
};

// A frame's modulation offsets as the engines apply them: each one finite
// (or 0) and the octaves of the rate offset worked out. The same for every
// voice of a frame, so a lane makes it once and hands it to all of them.
struct SharedModulation {
    double rate_offset = 0.0;
    double fm = 0.0;
    double feedback = 0.0;
    double cnot = 0.0;
    double twist = 0.0;
    double drive = 0.0;
    double wet = 0.0;
    double output = 0.0;
    double octaves = 1.0;    // 2^(8 x rate_offset), worked out where the rate moves
    bool moves_rate = false; // a rate offset or a frequency modulation

    static SharedModulation of(const ModulationInput& m) noexcept;
};

// A voice's own values: its rate and two expression axes.
struct VoiceOverride {
    double rate = 440.0; // Hz, replaces both rates; both wets become 1
    float x = 0.0f;      // adds 0.35 x to both feedbacks
    float y = 0.5f;      // shifts the CNOT and SU(3) mixing by y - 0.5
};

// A frame of a `DualEngine` between its stages: what its heads, its SU(3)
// processor and its mix take.
struct EngineFrame {
    quorl::ProcessorParams pa{}; // circuit A
    quorl::ProcessorParams pb{}; // circuit B
    quorl::su3::Su3Params sp{};
    double cnot = 0.0; // the CNOT mix's target
    double fm = 0.0;   // Hz
    float left = 0.0f;
    float right = 0.0f;
    bool unshaped = false;
};

// What a lane's staged frames keep between its frames: the part that
// every voice shares (the settings' values with the shared offsets, but
// the input, the frequency modulation and the voices' own values) and how
// many of the staged frames and SU(3) jobs, from the first, hold it. While
// that part keeps its bits, `begin_frames` and `su3_jobs` write only what
// changes from frame to frame and voice to voice. Only for the same staged
// frames and jobs every time.
struct StagedBase {
    EngineFrame shared{};
    std::size_t frames = 0;
    std::size_t jobs = 0;
    // The voices' own values in the first `own` of those frames (up to
    // sixteen) were made from `voices` with what the settings and the
    // shared offsets give them (`terms`, as bits): while both keep their
    // bits, `begin_frames` writes only the frame's input.
    std::array<VoiceOverride, 16> voices{};
    std::array<std::uint64_t, 9> terms{};
    std::size_t own = 0;
};

class DualEngine {
  public:
    // Circuit A and B from `dsp` (cnot off and on), the SU(3) processor from
    // `su3_dsp`, then `reset`. A voice's rate, when given, replaces both
    // circuits' rate and their wet becomes 1.
    DualEngine(const EngineSettings& settings, double sample_rate,
               const double* voice_rate = nullptr);

    // The engine `DualEngine(settings, sample_rate, &voice_rate)` builds,
    // copied from `fresh`: one built that way at the same sample rate, at
    // any voice rate, from settings that start alike (`starts_alike`), and
    // not changed since. The same bits, without building one.
    void start_from(const DualEngine& fresh, double voice_rate) noexcept;
    // Whether `a` and `b` hold the same bits of everything a voice engine
    // built from them takes from its settings: they build the same engine
    // (the voice rate aside).
    static bool starts_alike(const EngineSettings& a, const EngineSettings& b) noexcept;

    // Circuits and SU(3) processor back to the start; the CNOT mix and SU(3)
    // blend jump to the settings' values; colour order, transform amounts,
    // LAB clip and Moth mode are taken without fades.
    void reset(const EngineSettings& settings) noexcept;
    // The block's settings onto all three heads. Taking the settings it
    // took last again changes nothing, however far the engine has run since.
    void configure(const EngineSettings& settings) noexcept;
    // Whether `a` and `b` hold the same bits of everything `configure`
    // reads: configuring with one after the other changes nothing.
    static bool configures_alike(const EngineSettings& a, const EngineSettings& b) noexcept;
    // The anna and palette-21 amounts taken at once (no ramp).
    void reset_transform_amounts(const EngineSettings& settings) noexcept;
    // One stereo frame.
    Frame frame_with_modulation(const EngineSettings& settings, const VoiceOverride* voice,
                                const ModulationInput& modulation, float left,
                                float right) noexcept;
    // The same with the offsets of `modulation` made ready in `shared`
    // (`SharedModulation::of(modulation)`); its flags are read from
    // `modulation`.
    Frame frame_with_shared(const EngineSettings& settings, const VoiceOverride* voice,
                            const ModulationInput& modulation, const SharedModulation& shared,
                            float left, float right) noexcept;
    // `frame_with_shared` in stages, so that a lane can step the head
    // pairs of all its voices together: `begin_frame` makes the frame's
    // parameters ready, `pair_job` hands the heads to a `quorl::HeadBank`,
    // and `end_frame` runs the SU(3) processor and the mix on the heads'
    // frames. The same bits as `frame_with_shared`.
    void begin_frame(const EngineSettings& settings, const VoiceOverride* voice,
                     const SharedModulation& shared, float left, float right, bool unshaped,
                     EngineFrame& frame) const noexcept;
    // `begin_frame` for many voices of one frame at once: `frames[i]` for
    // `voices[i]`, bit for bit as `begin_frame` makes it, with what only the
    // settings and the shared offsets give worked out once for all.
    // With `kept`, the frames keep their shared part as `StagedBase` says.
    static void begin_frames(const EngineSettings& settings, std::span<const VoiceOverride> voices,
                             const SharedModulation& shared, float left, float right, bool unshaped,
                             std::span<EngineFrame> frames, StagedBase* kept = nullptr) noexcept;
    // The same in the plain build, the reference of the AVX2 one the
    // processor may choose.
    static void begin_frames_plain(const EngineSettings& settings,
                                   std::span<const VoiceOverride> voices,
                                   const SharedModulation& shared, float left, float right,
                                   bool unshaped, std::span<EngineFrame> frames,
                                   StagedBase* kept = nullptr) noexcept;
    void pair_job(const EngineFrame& frame, quorl::PairJob& job) noexcept {
        job.a = &a_;
        job.pa = &frame.pa;
        job.b = &b_;
        job.pb = &frame.pb;
    }
    Frame end_frame(const EngineSettings& settings, const ModulationInput& modulation,
                    const EngineFrame& frame, const std::array<Frame, 2>& heads) noexcept;
    // `end_frame` in two halves, so that a lane can step the SU(3)
    // processors of all its voices together (`quorl::su3::frame_inner_many`):
    // `su3_job` moves the CNOT mix and bypass fade and hands the SU(3)
    // processor and its frame's arguments over; `mix` takes the heads' and
    // the SU(3) processor's frames. `end_frame` is `su3_job`, the SU(3)
    // processor's `frame_inner` and `mix`.
    void su3_job(const EngineSettings& settings, const ModulationInput& modulation,
                 const EngineFrame& frame, quorl::su3::Processor*& processor,
                 quorl::su3::FrameArgs& args) noexcept;
    // `su3_job` for many voices of one frame at once: `engines[i]` with
    // `frames[i]`, its modulation's `set_su3_rate` in `set_su3_rate[i]`.
    // With `input_shared` (the frames' SU(3) frames take one
    // `quorl::su3::SharedInput`), the args that hold the shared part of
    // the parameters are left with the input they last took.
    static void su3_jobs(const EngineSettings& settings, std::span<DualEngine* const> engines,
                         std::span<const std::uint8_t> set_su3_rate,
                         std::span<const EngineFrame> frames,
                         std::span<quorl::su3::Processor*> processors,
                         std::span<quorl::su3::FrameArgs> args, StagedBase* kept = nullptr,
                         bool input_shared = false) noexcept;
    Frame mix(const EngineSettings& settings, const EngineFrame& frame,
              const std::array<Frame, 2>& heads, const Frame& su3) noexcept;
    // `mix` for many voices of one frame at once: `out[i]` from
    // `engines[i]` with `frames[i]`, the heads' frames of `heads[i]` and
    // `su3[i]`, bit for bit as `mix` gives it.
    static void mix_many(const EngineSettings& settings, std::span<DualEngine* const> engines,
                         std::span<const EngineFrame> frames, std::span<const quorl::PairJob> heads,
                         std::span<const Frame> su3, std::span<Frame> out) noexcept;
    // The colour encoding of all three heads.
    void set_icosik(bool on) noexcept;

    void set_bypass_fade(float fade) noexcept { bypass_fade_ = fade; }

    float cnot_mix() const noexcept { return cnot_mix_; }
    float bypass_fade() const noexcept { return bypass_fade_; }
    float su3_blend() const noexcept { return su3_blend_; }
    bool su3_active() const noexcept { return su3_active_; }
    const quorl::Processor& circuit_a() const noexcept { return a_; }
    const quorl::Processor& circuit_b() const noexcept { return b_; }
    const quorl::su3::Processor& su3() const noexcept { return su3_; }
    // The smoothed output level of the engine that sounds: the SU(3)
    // processor's while it is active, else circuit A's.
    float output_level() const noexcept {
        return static_cast<float>(su3_active_ ? su3_.params().level : a_.output_level());
    }

  private:
    static void begin_frames_on(bool wide, const EngineSettings& settings,
                                std::span<const VoiceOverride> voices,
                                const SharedModulation& shared, float left, float right,
                                bool unshaped, std::span<EngineFrame> frames,
                                StagedBase* kept) noexcept;
    void step_fades(const EngineFrame& frame, float bypass, bool set_su3_rate,
                    quorl::su3::Processor*& processor, quorl::su3::FrameArgs& args) noexcept;
    // The fades alone; the caller writes the arguments.
    void step_fades(const EngineFrame& frame, float bypass, bool set_su3_rate,
                    quorl::su3::Processor*& processor) noexcept;
    // The CNOT mix and bypass fade as `step_fades` moves them, for a
    // `bypass` of 0 or 1.
    void step_bounded_fades(const EngineFrame& frame, float bypass) noexcept;
    // The SU(3) rate `step_fades` takes (`set_su3_rate` on) and the
    // processor it hands over.
    void take_su3_rate(const EngineFrame& frame, bool set_su3_rate,
                       quorl::su3::Processor*& processor) noexcept;

    quorl::Processor a_;
    quorl::Processor b_;
    quorl::HeadPair pair_{}; // steps a_ and b_ side by side
    float cnot_mix_ = 1.0f;
    float cnot_step_ = 0.0f;
    float bypass_fade_ = 0.0f;
    float bypass_step_ = 0.0f;
    quorl::su3::Processor su3_;
    float su3_blend_ = 0.0f;
    float blend_step_ = 0.0f;
    bool su3_active_ = false;
};

// The engine a lane's voices start from: `DualEngine(settings, sample_rate,
// &rate)`, kept and built again only when what it takes of the settings or
// the sample rate changes, so that a voice start copies it instead of
// building an engine (a big chord starts many voices in one block).
class VoiceStart {
  public:
    VoiceStart(const EngineSettings& settings, double sample_rate) noexcept;
    // `engine` as `DualEngine(settings, sample_rate, &rate)` builds it.
    void start(DualEngine& engine, const EngineSettings& settings, double sample_rate,
               double rate) noexcept;

  private:
    EngineSettings settings_;
    double sample_rate_;
    DualEngine fresh_;
};

class ColorEngine {
  public:
    // A free-running engine; bypass fade at the `bypass` state, no encoding
    // switch running, `icosik` from the settings.
    ColorEngine(const EngineSettings& settings, double sample_rate);

    // Rebuilds the engine for a voice starting at `rate_hz`: as a new
    // engine, with both circuits at that rate and fully wet.
    void reset_voice(const EngineSettings& settings, double rate_hz) noexcept;
    // The same with the engine copied from the lane's `start`.
    void reset_voice(VoiceStart& start, const EngineSettings& settings, double rate_hz) noexcept;
    // The lane reset: configured on the next frame, `icosik` from the
    // settings, `DualEngine::reset`, bypass fade at the `bypass` state, no
    // encoding switch, modulation input cleared.
    void reset(const EngineSettings& settings) noexcept;

    // The runtime stores the lane's modulation before each frame.
    void set_modulation(const ModulationInput& m) noexcept { modulation_ = m; }
    // `m` with its `set_su3_rate` replaced: the flag is written on its own,
    // so the copy is not built in memory byte by byte and read back whole.
    void set_modulation(const ModulationInput& m, std::uint8_t set_su3_rate) noexcept {
        modulation_ = m;
        modulation_.set_su3_rate = set_su3_rate;
    }
    // The input stored last. A lane's voices rendered together in its bank
    // take theirs from the lane instead (`MidiEngine::voice_modulation`).
    const ModulationInput& modulation() const noexcept { return modulation_; }

    // One frame: switches encoding when the settings' `icosik` changed,
    // configures once per settings serial, renders and crossfades.
    Frame frame_prepared(const EngineSettings& settings, const VoiceOverride* voice, float left,
                         float right) noexcept;
    // The same with the stored modulation's offsets made ready in `shared`
    // (`SharedModulation::of(modulation())`), as a lane hands them to all
    // its voices.
    Frame frame_prepared(const EngineSettings& settings, const VoiceOverride* voice,
                         const SharedModulation& shared, float left, float right) noexcept;

    // `frame_prepared` in two steps: `prepare_frame` switches the encoding
    // and configures; then `frame_after_prepare` renders. Where
    // `prepare_frame` returns true (no encoding crossfade running), the
    // frame may instead go through `staged()`'s `begin_frame`, `pair_job`
    // and `end_frame` with the stored modulation: the same bits.
    bool prepare_frame(const EngineSettings& settings) noexcept {
        if (settings.icosik == icosik_ && settings.valid != 0 && configured_ &&
            settings.serial == serial_)
            return !has_second_;
        return prepare_changed(settings);
    }
    Frame frame_after_prepare(const EngineSettings& settings, const VoiceOverride* voice,
                              const SharedModulation& shared, float left, float right) noexcept;
    DualEngine& staged() noexcept { return active_; }

    // The colours the editor shows: the SU(3) processor's when it is the
    // active engine, else circuit A's or B's by the CNOT mix, blended.
    quorl::ProcessorSnapshot snapshot() const noexcept;

    const DualEngine& engine() const noexcept { return active_; }
    bool switching() const noexcept { return has_second_; }
    float encoding_crossfade() const noexcept { return crossfade_; }
    bool icosik() const noexcept { return icosik_; }

  private:
    // What a voice start and a reset set beside the engine.
    void rebuild(const EngineSettings& settings) noexcept;
    // `prepare_frame` where the encoding or the settings changed.
    bool prepare_changed(const EngineSettings& settings) noexcept;

    bool configured_ = false;
    std::uint64_t serial_ = 0;
    DualEngine active_;
    DualEngine second_; // meaningful only while `has_second_`
    bool has_second_ = false;
    ModulationInput modulation_{};
    float crossfade_ = 1.0f;
    float crossfade_step_ = 0.0f;
    double sample_rate_ = 48000.0;
    bool icosik_ = false;
};

} // namespace ferrant
