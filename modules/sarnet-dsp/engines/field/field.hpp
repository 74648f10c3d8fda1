#pragma once
// The field engines 6 "Thermoacoustic Tube", 7 "Excitable Ring" and
// 8 "Soliton Racetrack": self-running physical models stepped at a fixed
// internal rate (24,000 steps a second for the tube, 12,000 for the others)
// times a playback speed, read at two pickups, interpolated to the host
// rate, DC-blocked, levelled, faded in and peak-guarded. In MIDI mode the
// field is tuned: its natural pitch is measured once per parameter set (a
// long run of a throw-away copy and a spectrum, cached per thread) and the
// playback speed is overridden so that the field sounds at the note. After
// an instance's first measurement, new ones (the run and the spectrum) run
// spread over its samples while it keeps playing at the last pitch.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace sarnet::dsp::field {

enum class Kind : std::uint8_t { Tube = 0, Ring = 1, Racetrack = 2 };

using Key = std::array<double, Patch::value_count>;

// The highest playback speed the tuning may ask for. A high note over a low
// natural pitch would otherwise cost hundreds of internal steps per output
// sample (at most 32 tube steps per sample at 48 kHz with this cap).
inline constexpr double max_speed_override = 64.0;
inline constexpr double min_speed = 0.00048828125;

// While modulation keeps changing a tuned field, a new pitch measurement
// starts at most once per this interval; its run is spread over the first
// span of the field's own samples and its spectrum over the second, so a
// change is followed within the sum of the three.
inline constexpr double remeasure_interval_s = 0.25;
inline constexpr double measure_spread_s = 0.2;
inline constexpr double spectrum_spread_s = 0.04;

// Rows of the output level and playback speed in each kind's patch.
std::size_t output_row(Kind kind) noexcept;
std::size_t speed_row(Kind kind) noexcept;
double default_output(Kind kind) noexcept;
double internal_rate(Kind kind) noexcept;

// The thermoacoustic tube: six modes, two quadratures each, driven by a
// lagged heat response to the pressure at the heater.
struct Tube {
    static constexpr std::size_t modes = 6;
    using Modes = std::array<double, modes>;

    double rate = 140.0, heat = 0.8, at = 0.24, lag = 0.1, warm = 1.4, loss = 0.018, level = 0.12,
           heater = 1.0;
    Modes x{}, y{};
    Modes cos{}, sin{}, decay{}, drive_shape{}, sense_shape{}, pickup_left{}, pickup_right{};
    Modes drive_taper{};
    double omega = 0.0;
    // -0.003 omega: how fast the energy limits the modes.
    double energy_coeff = 0.0;
    double heat_coeff = 0.0, hp_coeff = 0.0, warm_coeff = 0.0, slow_coeff = 0.0;
    double store = 0.8, pressure_avg = 0.0, work = 0.0, drive = 0.0;
    double lag1 = 0.8078827252391751, lag2 = 0.8078827252391751, lag3 = 0.8078827252391751;
    double energy = 0.0;

    Tube();
    // Every coefficient from the current parameters.
    void update();
    // The same coefficients, worked out again only where a parameter they
    // depend on has moved since (the same bits as `update`).
    void refresh();

  private:
    void rate_coefficients();
    void loss_coefficients();
    void place_coefficients();
    // The parameters the coefficients were last worked out for.
    double shaped_rate_ = 0.0, shaped_loss_ = 0.0, shaped_at_ = 0.0, shaped_lag_ = 0.0,
           shaped_warm_ = 0.0;
};

// The excitable ring: 32 cells of excitation u and recovery v.
struct Ring {
    static constexpr std::size_t cells = 32;
    std::array<double, cells> u{}, v{};
    unsigned substeps = 0;

    // A step's sub-step length and terms, and the patch rows they were
    // worked out from (rate, threshold, recovery, coupling and drive, held
    // bit for bit); a patch that has not moved since takes them as they are.
    struct StepTerms {
        static constexpr std::size_t rows = 5;
        std::array<double, rows> from{};
        double dt = 0.0, coupling = 0.0, recovery = 0.0, first_threshold = 0.0, threshold = 0.0;
        unsigned substeps = 0;
        bool valid = false;
    };
    StepTerms terms;
};

// The closed Toda lattice of the racetrack.
struct Toda {
    static constexpr std::size_t sites = 24;
    std::array<double, sites> r{}, p{}, force{};
    unsigned substeps = 0;
    double last_rate = -1.0;
    double last_beta = -1.0;
    // The beta `force` was last worked out for from the current `r`; not a
    // number once `r` has been set from outside the step since.
    double force_beta = std::numeric_limits<double>::quiet_NaN();
    // The half kick (force[i - 1] - force[i]) * dt / 2 of `force` for the
    // sub-step length `kick_step`, kept by the step that worked `force` out
    // for the next step's opening half kick; `kick_kept` false wherever
    // `force` or `force_beta` has been set since in any other way.
    std::array<double, sites> kick{};
    double kick_step = 0.0;
    bool kick_kept = false;
    bool recompute = true;
    // The sub-step's loss factor, and the loss and sub-step count it was
    // worked out for.
    double decay = 1.0;
    double decay_loss = std::numeric_limits<double>::quiet_NaN();
    unsigned decay_substeps = 0;

    double energy(double beta) const noexcept;
    void pulse(double kappa, double x0, double direction, double beta) noexcept;
    void clear() noexcept;
};

class Measurer;

class Field final : public HostedEngine {
  public:
    // `tuned` false: a throw-away field that is only measured, never tuned.
    Field(Kind kind, double sample_rate, bool tuned = true);
    ~Field() override;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    void prepare(const ConfigureContext& context) override;
    void apply_patch(const Patch& applied) override { (void)applied; }
    void action(const EngineAction& action, const Patch& applied) override;
    void start_rendering() override { fade_ = 0.0; }
    Pair sample(const Patch& applied) override;
    // A run of samples under one patch: what depends only on the patch is
    // read once for the run (the same bits as `sample` at every frame).
    void sample_run(const Patch& applied, std::span<Pair> out) override;
    // Two racetracks on 512-bit vectors handed over together step side by
    // side: the sub-steps of both lattices interleaved, each with the bits
    // it has alone. The pitch measurements the fields of a thread share are
    // followed when the runs are told ahead, in the order the racks are
    // readied; runs not told follow them one field after the other.
    std::size_t lockstep_width() const noexcept override;
    void sample_runs(std::span<HostedEngine* const> group, std::span<const Patch* const> applied,
                     std::span<const std::span<Pair>> out) override;
    // Follows the measurement over the runs told, as `sample_run` would over
    // each, and keeps the speed each frame plays at for them.
    void follow_ahead(std::span<const std::size_t> runs) override;
    void view(View& view, const LearningVoice* latest) override;
    bool stopped() const override { return halted_; }

    // The op-code form of an action, with its value.
    void act(std::uint8_t code, const Patch& patch, double value);
    // The current pickup pair of the model.
    Pair read(const Patch& patch) const noexcept;

    Kind kind() const noexcept { return kind_; }
    bool halted() const noexcept { return halted_; }
    std::uint64_t steps() const noexcept { return steps_; }
    std::optional<double> speed_override() const noexcept { return speed_override_; }
    // A measurement for a newer parameter set is wanted and not yet done.
    bool remeasuring() const noexcept { return waiting_; }
    const std::optional<std::pair<Key, double>>& measured() const noexcept { return measured_; }
    double fade() const noexcept { return fade_; }
    double phase() const noexcept { return phase_; }
    // The models, open to the tests.
    Tube& tube() noexcept { return tube_; }
    Ring& ring() noexcept { return ring_; }
    Toda& lattice() noexcept { return lattice_; }
    // The ring's and the racetrack's inner loops on 256-bit vectors where the processor has
    // them with fused multiply-add, and on 512-bit vectors where it has those too (chosen at
    // creation; the same bits either way). `use_vectors` takes the widest the
    // processor has up to `widest`.
    enum class Vectors : std::uint8_t { plain, avx2, avx512 };
    void use_wide_vectors(bool wide) noexcept;
    void use_vectors(Vectors widest) noexcept;
    bool wide_vectors() const noexcept { return wide_vectors_; }
    Vectors vectors() const noexcept { return vectors_; }
    // Off: every step works its terms out again from the patch, as the
    // reference the kept terms are checked against (the same bits).
    void keep_step_terms(bool keep) noexcept { keep_terms_ = keep; }
    // Off: the racetrack takes its steps one call at a time, frame by
    // frame, as the reference the steps taken together are checked against
    // (the same bits).
    void take_steps_together(bool together) noexcept { steps_together_ = together; }

  private:
    // The patch's values a run of samples reads at every step, read once.
    struct RunTerms {
        double speed = 1.0;
        double level = 0.0;
        double gain = 2.0;
        // The pickup choice, and the racetrack's rate, beta and loss.
        std::uint64_t pickup = 0;
        double rate = 0.0, beta = 0.0, loss = 0.0;
    };
    RunTerms run_terms(const Patch& patch) noexcept;
    // The speed a run's frames play at and the phase advance it gives.
    struct Advance {
        double speed = std::numeric_limits<double>::quiet_NaN();
        double phase = 0.0;
    };
    // The phase advance of a run's frame `i`: at the speed the overrides
    // told (where not a number, the patch's) or else the tuning's, worked
    // out again only where the speed moved.
    [[gnu::always_inline]] inline double frame_advance(const RunTerms& run, const double* overrides,
                                                       std::size_t i,
                                                       Advance& advance) const noexcept;
    // A run of samples played up to each lattice step it needs, so that two
    // fields' steps can be taken together.
    struct Cursor {
        RunTerms run;
        std::span<Pair> out;
        // The playback speed at each frame.
        const double* speeds = nullptr;
        std::size_t frame = 0;
        double speed = std::numeric_limits<double>::quiet_NaN();
        double advance = 0.0;
        bool stepping = false;
    };
    // The longest run two fields step together.
    static constexpr std::size_t paired_run_max = 256;
    // Follows the measurement over a run as `sample_run` does, frame by
    // frame, and gives the speed override each frame plays at (not a number
    // where the patch's speed holds).
    void follow_run(std::span<double> overrides);
    // The speed overrides found ahead for the next run of `frames`, or none
    // (and what was told dropped) when the run was not told.
    const double* told(std::size_t frames) noexcept;
    // Plays the cursor's frames up to the next step due (true: its phase
    // moved past it, the previous pickup kept, the step itself left to the
    // caller) or to the run's end (false); the frames `sample_run` gives a
    // field that follows no measurement.
    bool to_next_step(Cursor& cursor);
    // The output stage of a frame after its steps.
    [[gnu::always_inline]] inline void finish_frame(const RunTerms& run, Pair& frame);
    static void sample_runs_paired(Field& a, const Patch& patch_a, std::span<Pair> out_a, Field& b,
                                   const Patch& patch_b, std::span<Pair> out_b);
    void restart(std::uint8_t code, const Patch& patch);
    void step(const Patch& patch, const RunTerms& run);
    void step_tube(const Patch& patch);
    void step_ring(const Patch& patch, const RunTerms& run);
    void step_racetrack(const RunTerms& run);
    // A run of the racetrack's frames as `sample_run` plays them: the
    // measurement followed and the phase advanced frame by frame for a
    // group of frames ahead, the group's steps taken in one go, then its
    // frames finished (a frame whose output stage halts the field takes
    // the lattice back to where its own steps left it).
    void racetrack_frames(const RunTerms& run, const double* overrides, bool follow,
                          std::span<Pair> out);
    // Up to `count` steps of the racetrack, as as many `step_racetrack`
    // calls would take them, the pickup after each in `pickups`; how many
    // were taken (fewer where one halted the field, that one counted).
    std::size_t racetrack_steps(const RunTerms& run, std::size_t count, Pair* pickups);
    // The racetrack's step split: its sub-step count, length and loss factor
    // (false: the lattice halts), then the sub-steps themselves.
    [[gnu::always_inline]] inline bool racetrack_terms(const RunTerms& run, double& dt, double& e);
    [[gnu::always_inline]] inline void verlet_racetrack(const RunTerms& run, double dt, double e);
    bool pairs_racetrack_steps(const RunTerms& run) const noexcept;
    // The racetrack's steps of a run go to the lattice in one call (the
    // AVX2 kernel with the vector exponentials); elsewhere each step is a
    // call of its own, and the run is taken frame by frame.
    bool batches_racetrack_steps(const RunTerms& run) const noexcept;
    // A step of each of two racetracks.
    static void step_racetracks(Field& a, const RunTerms& run_a, Field& b, const RunTerms& run_b);
    void ring_before_step(const Patch& patch);
    // The ring's step terms for the patch, kept while its rows hold.
    void ring_terms(const Patch& patch);
    void reread(const Patch& patch);
    void prepare_measurer();
    void tune(double pitch);
    void take(const Key& key, double pitch);
    // Follows the measurement wanted over the next sample, and over as many
    // of the `samples` that follow as it can tell will go alike; how many.
    std::uint64_t follow_measurement(std::uint64_t samples);
    // The measurement clock over `samples` samples played while no
    // measurement is waited for.
    void follow_clock(std::uint64_t samples);

    std::optional<double> speed_override_;
    std::optional<std::pair<Key, double>> measured_;
    Toda lattice_;
    Kind kind_;
    Tube tube_;
    Ring ring_;
    double sample_rate_;
    double phase_ = 0.0;
    Pair previous_, current_, dc_in_, dc_out_;
    double fade_ = 0.0;
    double level_;
    std::uint64_t steps_ = 0;
    double last_drive_ = 0.0;
    double last_pickup_ = 0.0;
    bool halted_ = false;
    // Per-sample coefficients of the output stage.
    double level_coeff_, fade_step_, dc_coeff_;
    bool wide_vectors_ = false;
    Vectors vectors_ = Vectors::plain;
    // The racetrack's vector exponentials give the library's bits here.
    bool wide_exponentials_ = false;
    bool keep_terms_ = true;
    bool steps_together_ = true;
    // The speed overrides of the frames of the runs told ahead, and how
    // many of them there are and have been played.
    static constexpr std::size_t ahead_max = 128;
    std::array<double, ahead_max> ahead_{};
    std::size_t ahead_size_ = 0;
    std::size_t ahead_used_ = 0;
    // The spread re-measurement.
    bool tuned_;
    bool waiting_ = false;
    double note_frequency_ = 0.0;
    Key wanted_{};
    Patch wanted_patch_{};
    std::uint64_t seen_generation_ = 0;
    // The thread's measurement made for values this instance asked for, and
    // the one its wanted values were last checked against.
    std::uint64_t own_job_ = 0;
    std::uint64_t checked_job_ = 0;
    std::size_t steps_per_sample_ = 1;
    std::size_t spectrum_work_per_sample_ = 1;
    std::uint64_t interval_samples_ = 0;
};

// The natural pitch of a parameter set, in Hz: a copy of the field run for
// two seconds at 12 kHz and the strongest bin of a 65,536-point spectrum.
double measure_pitch(Kind kind, const Patch& patch);

// The thread's pitch cache, at most 32 entries, oldest first.
inline constexpr std::size_t pitch_cache_capacity = 32;
std::size_t pitch_cache_size() noexcept;
void clear_pitch_cache() noexcept;
// Measurements run on this thread (cache misses), for the tests and benches.
std::uint64_t pitch_measurements() noexcept;

} // namespace sarnet::dsp::field
