#pragma once
// Realm T ("THERMAL MOTION"): an eight-line delay tank mixed by a Hadamard
// transform and a chain of plane rotations whose angles follow six "thermal"
// particles heated by the input's band energies. Two tanks let a Size
// change build the new size in the idle tank and crossfade to it.

#include "modules/caldris-dsp/fast_sine.hpp"
#include "modules/caldris-dsp/telemetry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace caldris::t {

inline constexpr int kTankLines = 8;
inline constexpr int kParticles = 6;

// Plain settings, in the order the processor passes them.
struct Settings {
    double size = 0.48;        // 0..1
    double decay = 5.5;        // 0.25..24 s
    double wet = 0.42;         // 0..1
    double motion_speed = 0.5; // 0..1 (0.1 x 120^v Hz)
    double momentum = 0.7;
    double color = 0.35;
    double tension = 0.42;
    double curiosity = 0.35;
    double damping = 0.45;
    double stereo = 0.9;
    double predelay_ms = 18.0; // 0..180
    double motion_depth = 0.6;
    double input_db = 0.0;   // -24..12
    double output_db = -9.0; // -36..0
    double heat = 0.65;
    double cooling = 3.0; // 0.15..20 s
    int colour_mode = 0;  // 0 Prism, 1 Orbit, 2 Fold, 3 Braid
    bool hold_routing = false;
};

// For every n up to a bound, the smallest prime at or above n.
class PrimeTable {
  public:
    void build(std::uint32_t bound);
    // Ring length for a sample count: the prime at or above max(17, n).
    std::uint32_t length(std::uint32_t n) const noexcept;

  private:
    std::vector<std::uint32_t> next_prime_;
};

// The output soft clip: above 0.8 in magnitude values bend toward 0.98.
double soft_clip(double v) noexcept;

class Tank {
  public:
    void allocate(const PrimeTable& primes, double sample_rate);
    // Sets the eight line lengths for a Size and empties the tank.
    void resize(const PrimeTable& primes, double size, double sample_rate) noexcept;
    void clear() noexcept;
    void update_gains(double decay, double sample_rate) noexcept;
    // One step of the tank; returns its stereo output. The wide form (for the
    // AVX2 build only) loads the lines' reads into vectors and filters, mixes,
    // folds and feeds the lines and moves their cells on whole vectors; both
    // give the same bits.
    // `Fused` (the fused build only) takes the Fold colour's sines from
    // `sines::sin4_fused`.
    template <bool Wide = false, bool Fused = false>
    Frame process(double s, double d, double damping, const double* cosines, const double* sines,
                  int colour_mode, double color, Sines fold_sines) noexcept;
    // Moves every line position on without touching the lines.
    void advance() noexcept;
    bool quiet(double level, std::size_t part, std::size_t parts) const noexcept;

    double size() const noexcept { return size_; }
    std::uint32_t length(int k) const noexcept { return length_[k]; }
    const std::array<double, kTankLines>& written() const noexcept { return written_; }
    double energy() const noexcept { return energy_; }

    // The values a silent step can move: size, lengths and the gains that
    // follow the decay (see `TEngine::visit_silent_state`).
    template <class Visit> void visit_silent_state(Visit&& visit) const {
        double lengths[kTankLines];
        for (int k = 0; k < kTankLines; ++k) lengths[k] = length_[k];
        visit("tank lengths", lengths, kTankLines);
        visit("tank gains", gain_.data(), kTankLines);
        visit("tank injections", inject_.data(), kTankLines);
        const double rest[] = {leak_,      size_,       gains_decay_, gains_stale_ ? 1.0 : 0.0,
                               last_.left, last_.right, energy_};
        visit("tank leak, size, decay, stale, last, energy", rest, std::size(rest));
        visit("tank written", written_.data(), kTankLines);
        visit("tank damping", damp_.data(), kTankLines);
    }

  private:
    void step_cells() noexcept;
    // The reads and filters of `process` and `step_cells` on AVX2 vectors.
    void read_lines_wide(double d, double e, double* y) noexcept;
    void feed_lines_wide(const double* m, double s, double d, double* v) noexcept;
    void step_cells_wide() noexcept;

    // The eight lines one after another in one buffer: line k holds
    // `capacity_[k]` cells from `start_[k]` on and cycles through the first
    // `length_[k]` of them; `at_[k]` is its cell this frame, read and then
    // written, and `end_[k]` the first cell past its cycle.
    std::vector<double> cells_;
    std::array<std::uint32_t, kTankLines> capacity_{};
    std::array<std::uint32_t, kTankLines> length_{};
    alignas(32) std::array<std::uint32_t, kTankLines> start_{};
    alignas(32) std::array<std::uint32_t, kTankLines> end_{};
    alignas(32) std::array<std::uint32_t, kTankLines> at_{};
    std::array<double, kTankLines> damp_{};
    std::array<double, kTankLines> gain_{};
    std::array<double, kTankLines> inject_{};
    std::array<double, kTankLines> written_{};
    double leak_ = 1.0;
    double size_ = 0.0;
    double gains_decay_ = 0.0;
    bool gains_stale_ = true;
    Frame last_{};
    double energy_ = 0.0;
};

class TEngine {
  public:
    explicit TEngine(double sample_rate);

    void prepare(double sample_rate);
    void set_params(const Settings& settings) noexcept;
    void controls(bool force) noexcept;
    void clear_audio() noexcept;
    void hard_reset() noexcept;

    // Inline, so the caller goes straight to the step it runs.
    Frame tick(Frame in) noexcept {
        return sines_ == Sines::Fused  ? step_fused(in)
               : sines_ == Sines::Wide ? step_wide(in)
                                       : step_plain(in);
    }
    // The fused build's step without the choice, for a caller that has
    // chosen it for a run of frames (only while that build is on).
    Frame tick_fused(Frame in) noexcept { return step_fused(in); }
    // The same step for silence (zero input, every ring and tank empty):
    // controls, glides and fades move, the audio part is skipped.
    // Compiled as the sounding step is (fused on the fused build), so a rest
    // keeps the values a sounding step would hold.
    // Once every glide is still, the steps up to the next control update
    // only count, here.
    Frame tick_silent(Frame in) noexcept {
        if (still_ && prepared_ && counter_ % 64 != 0) {
            running_ = true;
            ++counter_;
            return {};
        }
        return sines_ == Sines::Fused ? silent_fused(in) : silent_plain(in);
    }

    void telemetry(RealmTelemetry& record) const noexcept;

    // Whether every filter value and slice `part` of `parts` of every ring
    // (input stage and tanks) lies below the level.
    bool quiet(double level, std::size_t part, std::size_t parts) const noexcept;
    // Empties the audio state and leaves the thermal model, the glides and
    // the heat gathered so far alone, for a realm that has decayed to silence.
    void rest() noexcept;

    // How the Fold colour takes its sines (the same bits plain and wide).
    void use_sines(Sines how) noexcept { sines_ = how; }
    Sines sines() const noexcept { return sines_; }

    void set_seed(std::uint32_t seed) noexcept { seed_ = seed; }
    std::uint32_t seed() const noexcept { return seed_; }
    // "T: Dump heat": particles and routing values to zero.
    void dump_heat() noexcept;
    // "Clear tail" while running: fade the wet part out, then clear.
    void request_clear() noexcept {
        if (running_) clearing_ = true;
        still_ = false;
    }

    bool prepared() const noexcept { return prepared_; }
    bool running() const noexcept { return running_; }
    std::uint32_t reset_count() const noexcept { return reset_count_; }
    int active_tank() const noexcept { return active_; }
    const Tank& tank(int i) const noexcept { return tanks_[i]; }
    double crossfade() const noexcept { return xfade_; }
    double line_angle(int k) const noexcept { return angle_[k]; }
    const std::array<double, kParticles>& routing() const noexcept { return route_; }
    const std::array<double, kParticles>& particle_energy() const noexcept { return energy_; }
    const std::array<double, kParticles>& particle_position() const noexcept { return u_; }
    const Settings& targets() const noexcept { return target_; }
    // Whether the silent step has found every glide at rest.
    bool glides_still() const noexcept { return still_; }

    // Every value a silent step moves or reads (glides, fades, the thermal
    // model, the rotations, both tanks' gains and counters) and every filter
    // and energy, as `visit(name, values, count)`: two engines fed the same
    // silence hold the same bits in each. Only the rings (empty) and their
    // positions are left out: an empty ring reads the same wherever it stands.
    template <class Visit> void visit_silent_state(Visit&& visit) const {
        const Settings& c = current_;
        const double settings[] = {c.size,
                                   c.decay,
                                   c.wet,
                                   c.motion_speed,
                                   c.momentum,
                                   c.color,
                                   c.tension,
                                   c.curiosity,
                                   c.damping,
                                   c.stereo,
                                   c.predelay_ms,
                                   c.motion_depth,
                                   c.input_db,
                                   c.output_db,
                                   c.heat,
                                   c.cooling,
                                   static_cast<double>(c.colour_mode),
                                   c.hold_routing ? 1.0 : 0.0};
        visit("settings", settings, std::size(settings));
        const double stage[] = {predelay_,
                                predelay_target_,
                                input_energy_,
                                xfade_,
                                settle_timer_,
                                pending_size_,
                                fade_,
                                clearing_ ? 1.0 : 0.0,
                                static_cast<double>(active_),
                                static_cast<double>(counter_),
                                input_gain_,
                                output_gain_,
                                input_db_cached_,
                                output_db_cached_,
                                gains_known_ ? 1.0 : 0.0};
        visit("stage", stage, std::size(stage));
        visit("bands", band_.data(), band_.size());
        const double motion[] = {cooling_cached_, dt_cached_,   speed_cached_, speed_hz_,
                                 phase_,          heat_in_,     dissipation_,  heat_in_total_,
                                 heat_out_total_, total_energy_};
        visit("motion", motion, std::size(motion));
        visit("particle u", u_.data(), kParticles);
        visit("particle v", v_.data(), kParticles);
        visit("particle energy", energy_.data(), kParticles);
        visit("particle lambda", lambda_.data(), kParticles);
        visit("particle cooling", cool_.data(), kParticles);
        visit("routing", route_.data(), kParticles);
        visit("angles", angle_.data(), kTankLines);
        visit("target cosines", target_cos_.data(), kTankLines);
        visit("target sines", target_sin_.data(), kTankLines);
        visit("cosines", cos_.data(), kTankLines);
        visit("sines", sin_.data(), kTankLines);
        // Zero on silence in both steps.
        const double filters[] = {low_[0],       low_[1],        mid_[0],      mid_[1],
                                  dc_prev_.left, dc_prev_.right, dc_out_.left, dc_out_.right};
        visit("filters", filters, std::size(filters));
        visit("line energies", line_energy_.data(), kTankLines);
        for (const Tank& tank : tanks_) tank.visit_silent_state(visit);
    }

  private:
    template <bool WithTank, bool Wide = false, bool Fused = false> Frame step(Frame in) noexcept;
    Frame step_wide(Frame in) noexcept;
    Frame step_fused(Frame in) noexcept;
    Frame step_plain(Frame in) noexcept;
    Frame silent_fused(Frame in) noexcept;
    Frame silent_plain(Frame in) noexcept;
    // `controls(false)` on the fused build, one copy for the sounding and
    // the silent step.
    void controls_fused() noexcept;
    void thermal() noexcept;
    void apply_targets_now() noexcept;

    Settings target_;
    Settings current_;
    std::uint32_t seed_ = 1;

    double sr_ = 48000.0;
    double dt_ = 0.0, k64_ = 0.0, k12_ = 0.0, k6_ = 0.0, b300_ = 0.0, b3k_ = 0.0, k50_ = 0.0;
    double dc_pole_ = 0.0, dc_gain_ = 0.0, xfade_step_ = 0.0;

    PrimeTable primes_;

    // Input stage.
    std::vector<double> predelay_ring_; // left, right of each frame in turn
    std::size_t predelay_pos_ = 0;
    double predelay_ = 0.0, predelay_target_ = 0.0;
    // The six input allpasses in one buffer: ring 2 i + channel is stage i
    // of that channel (0 left, 1 right), with `allpass_size_` cells from
    // `allpass_start_` on; `allpass_at_` is its cell this frame.
    std::vector<double> allpass_cells_;
    std::array<std::uint32_t, 6> allpass_start_{}, allpass_size_{}, allpass_end_{}, allpass_at_{};
    std::array<double, 2> low_{}, mid_{};
    std::array<double, 6> band_{};
    double input_energy_ = 0.0;

    std::array<Tank, 2> tanks_;
    int active_ = 0;
    double xfade_ = 1.0;
    double settle_timer_ = 0.0;
    double pending_size_ = 0.0;

    // Thermal model.
    std::array<double, kParticles> u_{}, v_{}, energy_{}, lambda_{}, cool_{}, route_{};
    double cooling_cached_ = -1.0, dt_cached_ = -1.0;
    double speed_cached_ = -1.0, speed_hz_ = 0.0;
    double phase_ = 0.0;
    double heat_in_ = 0.0, dissipation_ = 0.0, heat_in_total_ = 0.0, heat_out_total_ = 0.0;
    double total_energy_ = 0.0;

    // Line rotations (the cosines and sines in rotation pair order).
    std::array<double, kTankLines> angle_{}, target_cos_{}, target_sin_{}, cos_{}, sin_{};

    double input_gain_ = 1.0, output_gain_ = 1.0;
    double input_db_cached_ = 0.0, output_db_cached_ = 0.0;
    bool gains_known_ = false;
    double fade_ = 1.0;
    bool clearing_ = false;
    Frame dc_prev_{}, dc_out_{};
    std::array<double, kTankLines> line_energy_{};
    std::uint64_t counter_ = 0;
    std::uint32_t reset_count_ = 0;
    bool prepared_ = false;
    bool running_ = false;
    bool still_ = false; // the silent step found every glide at rest
    Sines sines_ = Sines::Plain;
};

} // namespace caldris::t
