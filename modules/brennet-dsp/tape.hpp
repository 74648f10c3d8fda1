#pragma once
// One audio channel of the tape model: a sample at the host rate in, a sample
// out, with a fixed latency. The sample is driven into an oversampled,
// anti-aliased saturation whose curve the bias and the coating's material
// state select, then passes the bias- and rate-dependent correction filter,
// a short delay, the playback-head loss chosen by the tape speed, a colour
// blend, a DC blocker, the automatic gain compensation and the dry/wet mix.
//
// Up to 48 kHz the saturation runs at 4x with second-order antiderivative
// anti-aliasing; above, at g x with plain sampling of the curve.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/brennet-dsp/filters.hpp"
#include "modules/brennet-dsp/material.hpp"
#include "modules/brennet-dsp/orbit.hpp"

namespace brennet::tape {

inline constexpr double kMinRate = 32000.0;
inline constexpr double kMaxRate = 192000.0;
inline constexpr std::uint64_t kThermalSeed = 4886718345ull;

// Whether a tape channel can be built for this rate.
constexpr bool rate_supported(double rate) noexcept {
    return rate >= kMinRate && rate <= kMaxRate;
}

// Sizes of a channel for a rate: oversampling factor g, decimation half
// length A, correction delay D, latency L.
struct Sizes {
    std::size_t g, a, d, latency;
    bool four_x;
};
Sizes sizes_for(double rate) noexcept;

// The signal core of a channel.
struct AudioCore {
    explicit AudioCore(double rate);

    orbit::OrbitCache cache_a; // g x path
    orbit::OrbitCache cache_b; // 4x path
    // Anti-aliasing history of the 4x path.
    double x1 = 0, x2 = 0, f2_x1 = 0, f2_x2 = 0;
    std::uint32_t aa_generation = 0;
    filters::Interpolate up193{193}, up49{49};
    filters::Halfband down97{97}, down49{49};
    std::vector<double> correction_delay;
    std::size_t correction_delay_index = 0;
    std::vector<double> up_table;
    std::vector<double> up_phases; // up_table regrouped phase by phase: [i][k] = table[k g + i]
    std::vector<double> up_buffer;
    filters::MirroredRing<double> input_history{65};
    filters::Fir decimation;
    filters::Fir playback{filters::playback_kernels::kTaps};
    double c4, rate, cg, p_dc, c10, c20;
    double d_s = 0.47, s_s = 0.3, e_s = material::kMaterialMin, e_t = material::kMaterialMin;
    double dc_prev_in = 0, dc_prev_out = 0;
    Sizes sizes;
    double correction_selector = -1.0;
    filters::MirroredRing<double> correction_history{21};
    std::array<double, 21> correction_taps{};
    double speed_position = 3, speed_target = 3, colour = 1, colour_target = 1;
    filters::playback_kernels::Bank bank;
    bool four_x;
};

class Tape {
  public:
    // The rate must be finite and within 32,000..192,000 Hz (a programming
    // error otherwise; release builds clamp it).
    explicit Tape(double sample_rate);

    // Clears the signal state and brings the channel to the state the
    // silent warm-up leaves, by copying a warm state prepared when the
    // channel was built (see the .cpp). It never runs the warm-up itself.
    void reset(bool auto_gain, double drive, double bias, double temperature, double mix) noexcept;
    // The same by running the silent warm-up sample by sample; the
    // reference the snapshot reset is checked against, and its fallback.
    void reset_by_warm_up(bool auto_gain, double drive, double bias, double temperature,
                          double mix) noexcept;

    double process(bool auto_gain, double x, double drive, double bias, double temperature,
                   double mix, double level) noexcept;

    double compensation_for(double drive, double bias) noexcept;

    // Settings the owner writes between samples.
    void set_speed(std::size_t index) noexcept;
    void set_material(bool refined) noexcept;
    void set_colour(double colour) noexcept;
    void set_sleep_allowed(bool allowed) noexcept { sleep_allowed_ = allowed; }

    std::size_t latency() const noexcept { return core_.sizes.latency; }
    const Sizes& sizes() const noexcept { return core_.sizes; }
    double sample_rate() const noexcept { return core_.rate; }
    bool asleep() const noexcept { return asleep_; }
    std::uint64_t silent_samples() const noexcept { return silent_count_; }
    double material_target() const noexcept { return core_.e_t; }
    double material_smoothed() const noexcept { return core_.e_s; }
    std::uint64_t random_state() const noexcept { return rng_.state; }
    std::size_t warm_up_length() const noexcept { return warm_up_length_; }
    // Whether a reset with this temperature and material switch restores a
    // prepared warm state instead of running the warm-up.
    bool warm_state_ready(double temperature, bool refined) const noexcept;
    // How many temperature windows (above 0 K) were prepared for a material
    // switch, and how many resets had to run the warm-up because none fit.
    std::size_t prepared_windows(bool refined) const noexcept {
        return hot_[refined ? 1 : 0].size();
    }
    // The lower bound of prepared window i (0 = the hottest).
    double prepared_window_floor(bool refined, std::size_t i) const noexcept {
        return hot_[refined ? 1 : 0][i].window.above;
    }
    std::uint64_t warm_ups_in_reset() const noexcept { return warm_ups_in_reset_; }
    const AudioCore& core() const noexcept { return core_; }

  private:
    // What the silent warm-up leaves behind that does not follow directly
    // from the controls: the coating's state and the curve selection.
    struct WarmState {
        material::Moments moments{};
        std::uint64_t rng = 0;
        double e_t = 0, e_s = 0, material_key = 0;
        material::Mesh::TemperatureWindow window;
        bool refined = false;
        bool valid = false;
    };
    static constexpr std::size_t kMaxWarmWindows = 32;

    void clear_signal_state() noexcept;
    void run_warm_up(bool auto_gain, double drive, double bias, double temperature, double mix,
                     material::Mesh::TemperatureWindow* window) noexcept;
    void record_warm_state(WarmState& w, const material::Mesh::TemperatureWindow& window) noexcept;
    void finish_reset() noexcept;
    void prepare_warm_states(bool refined);
    const WarmState* warm_state_for(double temperature, bool refined) const noexcept;
    double saturate_4x(double x, double d, double b) noexcept;
    double saturate_gx(double x, double d, double b) noexcept;
    double correct(double w) noexcept;
    void rebuild_correction() noexcept;
    double playback_blend() const noexcept;

    AudioCore core_;
    material::Mesh mesh_;
    std::vector<double> dry_;
    std::size_t dry_index_ = 0;
    material::Moments moments_{};
    material::SplitMix64 rng_{627563012499ull};
    double level_s_ = 0;
    double mix_s_ = 1, comp_s_ = 0.3236170212765958;
    std::uint64_t counter_ = 0;
    int passes_ = 2;
    std::uint64_t silent_count_ = 0;
    std::size_t speed_index_ = 3;
    double cache_drive_ = -1, cache_bias_ = -1, cache_temperature_ = -1, cache_mix_ = -1;
    double last_colour_ = 1;
    double comp_drive_ = -1, comp_bias_ = -1, comp_result_ = 1;
    bool snap_pending_ = true;
    bool sleep_allowed_ = false;
    bool asleep_ = false;
    bool last_auto_ = true;
    bool material_on_ = false;
    material::Mesh::TemperatureWindow* window_watch_ = nullptr;
    std::uint64_t sleep_after_;
    std::size_t warm_up_length_;
    // By material switch: the warm-up at 0 K, and the warm-ups whose
    // windows together cover (0, 400] K, from the hottest window down.
    std::array<WarmState, 2> cold_{};
    std::array<std::vector<WarmState>, 2> hot_{};
    // Kept for a temperature no prepared window covers (see reset).
    WarmState spare_{};
    std::uint64_t warm_ups_in_reset_ = 0;
};

} // namespace brennet::tape
