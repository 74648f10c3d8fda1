#pragma once
// Ubiquitin, engine 18: a polyphonic additive instrument that sounds the
// vibrational normal modes of the protein ubiquitin. Each note plays up to
// 512 modes as rotating phasors read out through the modes' x and y dipole
// components (left and right); parameter changes morph sounding voices over
// 20 ms, and stolen or retriggered voices fade out quickly as tails.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/ubiquitin_model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sarnet::dsp::ubiquitin {

inline constexpr double morph_time = 0.02;
inline constexpr double tail_fade = 0.018;
inline constexpr std::size_t voice_capacity = 4;
inline constexpr std::size_t tail_capacity = 4;

struct ModeOsc {
    double cos_step = 1.0, sin_step = 0.0;
    std::uint64_t index = 0;
    double freq_from = 0.0, freq_to = 0.0;
    std::array<float, 4> amp_from{};
    std::array<float, 2> exc_from{};
    std::array<float, 4> amp_to{};
    std::array<float, 2> exc_to{};
    double re = 1.0, im = 0.0;
    // The change of the per-frame turn from one glide frame to the next
    // during a morph (cos, sin of 2 pi (freq_to - freq_from) / (rate^2 0.02)).
    double glide_cos = 1.0, glide_sin = 0.0;
    // The turn after the last morph frame rendered, which the next block's
    // first frame follows on from.
    double turn_cos = 1.0, turn_sin = 0.0;
};

// How a morph turns the phasors between frames: `recurrent` works each
// frame's turn out from the previous one, across blocks (exact turns at the
// morph's start, every `Voice::turn_anchor` frames of the morph and where the
// glide ends), `exact` takes the cosine and sine of every frame's angle.
enum class MorphTurns { recurrent, exact };

// What a morph reads of a group of four oscillators at every block: their
// steps, glides and amplitudes, fixed while the morph lasts (a group of
// fewer than four repeats its last oscillator in the lanes past it).
struct MorphLanes {
    double glide_cos[4], glide_sin[4], cos_step[4], sin_step[4];
    double from[4][4], delta[4][4], to[4][4];
};

// The block-end rotation of every oscillator for one block length.
struct Rotation {
    std::size_t length = 0;
    std::vector<double> cos;
    std::vector<double> sin;
};

struct Voice {
    std::optional<double> fade;
    ModeSet set;
    std::vector<ModeOsc> oscillators;
    std::array<Rotation, 3> rotations;
    std::size_t rotation_count = 0;
    std::optional<ModeParams> pending;
    double velocity = 0.0;
    double time = 0.0;
    double gain = 0.0;
    double morph = morph_time;
    bool released = false;
    std::uint8_t note = 0;

    // The most oscillators a voice holds (during a morph between two sets).
    static constexpr std::size_t oscillator_capacity = 1024;

    Voice(const ModeParams& params, std::uint8_t note, double velocity, double sample_rate);
    // Allocates nothing once the voice exists.
    void configure(const ModeParams& params, double sample_rate) noexcept;
    // Takes the pending change at the end of a morph; it allocates nothing.
    void take_pending(double sample_rate) noexcept;
    // Frames between exact turns during a morph, counted from its start.
    static constexpr std::size_t turn_anchor = 1024;

    // Renders n frames into `left` and `right` (added, unscaled by the
    // envelope); `wide_vectors` takes AVX2 registers for a morph where the
    // processor has them, `widest_vectors` with it AVX-512 registers (the
    // caller checks the processor has them); all give the same bits.
    void synthesise(std::span<double> left, std::span<double> right, double sample_rate,
                    MorphTurns turns = MorphTurns::recurrent, bool wide_vectors = false,
                    bool widest_vectors = false) noexcept;
    void end_morph() noexcept;

  private:
    void reserve_storage(double sample_rate);
    void start_morph(double sample_rate) noexcept;

    // The set of the next morph, then the set it replaced.
    ModeSet staged;
    std::vector<ModeOsc> spare;
    // The amplitude fractions of a block's morph frames.
    std::vector<double> fractions;
    // The current morph's groups, made at its first block.
    std::vector<MorphLanes> morph_lanes;
    bool lanes_stale = true;
    // The morph frames rendered so far, and whether the oscillators' last
    // turns are ones the next frame's turn follows on from.
    std::size_t morph_frame = 0;
    bool turn_carried = false;
};

// The 24-bit output quantiser: multiples of 2^-23 in [-1, 1 - 2^-23].
double quantise(double x) noexcept;

// The length of (x, y), bit for bit the C library's hypot, worked out inline
// for the phasors' range (the library is called outside it).
double magnitude(double x, double y) noexcept;

// Divides every oscillator's phasor by its length (at least 1e-30), four at
// a time; `wide` takes AVX2 registers (the caller checks the processor has
// them). Both give the bits of doing it one oscillator at a time with hypot.
void normalise_phasors(std::span<ModeOsc> oscillators, bool wide) noexcept;

class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate);

    void configure(const Patch& patch);
    void tail(Voice&& voice);
    void render(std::span<Frame> out);
    View view_record() const;

    void apply_patch(const Patch& applied) override { configure(applied); }
    void action(const EngineAction& action, const Patch& applied) override;
    void set_voice_cap(unsigned cap) override;
    void render_block(std::span<Frame> out) override { render(out); }
    void view(View& view, const LearningVoice* latest) override;

    const std::vector<Voice>& voices() const noexcept { return voices_; }
    const std::vector<Voice>& tails() const noexcept { return tails_; }
    const ModeSet& default_set() const noexcept;
    const ModeParams& params() const noexcept { return params_; }
    double level_now() const noexcept { return level_now_; }
    // The reference for the morph's turns is `MorphTurns::exact`.
    void set_morph_turns(MorphTurns turns) noexcept { morph_turns_ = turns; }
    // AVX2 registers where the processor has them (the default), or the
    // plain build's; both give the same bits.
    void use_wide_vectors(bool wide) noexcept;
    bool wide_vectors() const noexcept { return wide_vectors_; }
    // With wide vectors, a morph takes AVX-512 registers where the processor
    // has them (the default) or stays on AVX2; the same bits.
    void use_widest_vectors(bool widest) noexcept;
    bool widest_vectors() const noexcept { return widest_vectors_; }
    double peak() const noexcept { return peak_; }
    double rms() const noexcept { return rms_; }

  private:
    void drop_all() noexcept;
    void render_voice(Voice& v, std::size_t n);

    std::vector<Voice> voices_;
    std::vector<Voice> tails_;
    mutable ModeSet default_set_;
    mutable bool default_stale_ = false;
    std::vector<double> left_, right_, energy_, voice_left_, voice_right_;
    std::vector<float> scope_points_;
    std::vector<double> colour_trace_;
    std::array<bool, 128> keys_up_{};
    ModeParams params_;
    double sample_rate_;
    double level_now_ = 0.65;
    std::size_t max_voices_ = voice_capacity;
    double peak_ = 0.0;
    double rms_ = 0.0;
    std::uint64_t elapsed_ = 0;
    bool pedal_ = false;
    MorphTurns morph_turns_ = MorphTurns::recurrent;
    bool wide_vectors_ = false;
    bool widest_vectors_ = false;
};

View ubiquitin_preview(const Patch& patch);

} // namespace sarnet::dsp::ubiquitin
