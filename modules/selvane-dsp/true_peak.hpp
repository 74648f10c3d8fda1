#pragma once
// The Selvane output limiter: estimates the inter-sample peak by polyphase
// interpolation, takes the maximum over a look-ahead window, keeps the peak
// 0.45 dB under a ceiling in dBTP and applies the twice-averaged gain to the
// delayed signal. Its delay is present whether it is wanted or not, so the
// module's latency never changes. Audio values are 32-bit floats.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "modules/numeric/stereo.hpp"

namespace quillory::selvane {

using numeric::FrameRing;
using numeric::Stereo;

class TruePeakLimiter {
  public:
    // Rate clamped to 8,000..768,000 Hz (48 kHz when not finite).
    explicit TruePeakLimiter(double rate);

    // One frame; ceiling in dBTP, release in ms. `wanted` ramps the effect
    // in and out over 2 ms. Leaves the applied gain for the meters. While
    // it is not wanted and ramped out, the output is the delayed input and
    // up to 64 frames are held back and worked out in one run, so the
    // limiter is wanted again from exactly the state it would have had.
    Stereo process(Stereo y, float ceiling_db, float release_ms, bool wanted) noexcept;
    // A block of frames with the same settings, the same bits as one
    // `process` per frame (the peak estimates of up to 64 frames at once,
    // each vector lane a frame); `out` may be `in`. Frames past the shorter
    // span are left alone.
    void process_block(std::span<const Stereo> in, std::span<Stereo> out, float ceiling_db,
                       float release_ms, bool wanted) noexcept;
    void reset() noexcept;

    // The vectors the inter-sample peak estimate runs on. The bits are the
    // same on every width: every lane adds its exact products in the plain
    // order.
    enum class Vectors { plain, avx2, avx512 };
    // Runs the estimate on the widest vectors available up to `widest` (the
    // widest the processor has by default). Starts over (as `reset`), since
    // the wide estimate keeps sums in flight.
    void use_vectors(Vectors widest) noexcept;
    Vectors vectors() const noexcept { return vectors_; }
    // The widest vectors available when asked, the plain loop otherwise.
    void use_wide_vectors(bool wide) noexcept;
    bool wide_vectors() const noexcept { return wide_; }

    // A frame whose 64-frame window stays under the quiet level cannot
    // reach the lowest threshold (-30.45 dB) whatever the phase, so its
    // estimate is not worked out (it cannot change a gain at any ceiling).
    // On by default; off only to check that it changes no bit.
    void skip_quiet_windows(bool skip) noexcept { skip_quiet_ = skip; }
    float quiet_level() const noexcept { return quiet_level_; }

    // While it is not wanted, a frame's estimate is worked out only where a
    // gain depends on it: each frame gets a cheap, rigorous range, and only
    // a frame whose range reaches over the look-ahead maximum, where that
    // maximum decides a gain or the limiter is wanted again, gets its exact
    // estimate. On by default; off only to check that it changes no bit.
    void skip_unneeded_estimates(bool skip) noexcept { skip_unneeded_ = skip; }
    // Exact estimates worked out while not wanted since creation (for the
    // benchmarks and tests).
    std::uint64_t exact_estimates() const noexcept { return exact_estimates_; }

    float applied_gain() const noexcept { return applied_; }
    std::size_t lookahead() const noexcept { return lookahead_; }
    std::size_t delay() const noexcept { return lookahead_ + 32; }
    std::size_t phases() const noexcept { return phases_; }
    std::size_t average_length() const noexcept { return avg_len_; }
    double rate() const noexcept { return rate_; }

  private:
    struct MovingAverage {
        std::vector<float> ring;
        std::size_t pos = 0;
        std::size_t length = 0;
        double sum = 0.0;
        double inv = 1.0;
        float push(float g) noexcept;
        void fill() noexcept;
    };

    // Frames are taken in runs of up to this many: a block call's runs, and
    // the frames a limiter that is not wanted holds back before it works
    // out their gains in one run.
    static constexpr std::size_t kRun = 64;
    struct Settings {
        float ceiling_db;
        float release_ms;
    };
    static bool same_bits(const Settings& a, const Settings& b) noexcept {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }

    Stereo delay(Stereo y) noexcept;
    void push_history(Stereo y) noexcept;
    void apply_settings(float ceiling_db, float release_ms) noexcept;
    // The peak queue, the gain and its averages and the engage ramp for one
    // frame's peak estimate; returns the applied gain.
    float advance(float p, bool wanted) noexcept;
    // Runs the held-back frames of a limiter that was not wanted.
    void catch_up() noexcept;
    // The frame call's input made finite (in place) and into the delay
    // line; returns the delayed frame.
    Stereo take_in(Stereo& y) noexcept;
    // The frame call's other paths: a full run of held-back frames worked
    // out (returns d), and a frame that is wanted or still ramping. Kept
    // apart so the hold path, which comes back to the caller at once, saves
    // and restores nothing.
    [[gnu::noinline]] Stereo catch_up_then(Stereo d) noexcept;
    [[gnu::noinline]] Stereo process_wanted(Stereo y, float ceiling_db, float release_ms,
                                            bool wanted) noexcept;

    // The look-ahead maximum with frame p's estimate pushed (the newest).
    float push_peak(float p) noexcept;
    // The gain for the look-ahead maximum m, then its averages and the
    // engage ramp; returns the applied gain.
    float gain_for(float m, bool wanted) noexcept;
    float smooth_and_engage(bool wanted) noexcept;

    // A run of frames of a limiter that is not wanted and ramped out, with
    // each frame's settings (a stride of 0: the same for all).
    void run_unwanted(const Stereo* frames, std::size_t n, const Settings* settings,
                      std::size_t stride) noexcept;
    // Each frame's estimate lies in [low, high]; both are exact where the
    // estimate is known (quiet windows, or a run that cannot be bounded).
    void bound_run(const Stereo* frames, std::size_t n, float* low, float* high) noexcept;
    // The frames counter_ .. counter_ + n - 1 of a limiter that is not
    // wanted, with the same settings, from the ranges in the rings.
    void advance_bounded(std::size_t n) noexcept;
    // A run's look-ahead maxima and the gain's targets for them.
    struct Maxima {
        alignas(16) float m[kRun];
        alignas(16) float r[kRun];
        alignas(16) float target_m[kRun];
        alignas(16) float target_r[kRun];
    };
    // Frame first + i's range reaches over its maximum where that decides
    // the gain: its window's estimates are worked out, and the maxima of the
    // frames after it again.
    [[gnu::noinline]] void work_out(std::uint64_t first, std::size_t i, std::size_t n,
                                    Maxima& maxima) noexcept;
    // For frames first .. first + n - 1 (all in the rings), the largest
    // entry m and the largest top r over each one's look-ahead window.
    void window_maxima(std::uint64_t first, std::size_t n, float* m, float* r) const noexcept;
    // Works out the exact estimate of every frame in frame k's window whose
    // range reaches over m, the largest entry; returns the window's largest
    // estimate.
    float resolve(std::uint64_t k, float m) noexcept;
    // Frame f's exact estimate, from the recent frames.
    float exact_peak(std::uint64_t f) noexcept;
    // The rings from the look-ahead maximum, as a limiter that was wanted
    // stops being wanted.
    void enter_rings() noexcept;
    // Works out every frame whose range may still hold the look-ahead
    // maximum and writes the maximum's blocks again from the rings, so it
    // is exact for the frames to come (the limiter is wanted again).
    void settle() noexcept;
    float peak_of(const Stereo* window) const noexcept;
    // The same bits, each row in its own lane.
    float peak_of_wide(const Stereo* window) const noexcept;
    // Peak estimates of n <= kRun frames that follow the history, which
    // then holds them.
    void estimate_run(const Stereo* frames, std::size_t n, float* peaks) noexcept;
    // True when every frame of a run that follows the history has a quiet
    // window.
    bool run_is_quiet(const Stereo* frames, std::size_t n) const noexcept;
    void estimate_run_wide(std::size_t n, float* peaks) noexcept;
    void estimate_run_512(std::size_t n, float* peaks) noexcept;
    // Copies the 63 frames before a run and the run, as doubles per channel.
    void load_run(const Stereo* frames, std::size_t n) noexcept;

    float window_peak() noexcept;
    float window_peak_plain() const noexcept;
    float window_peak_wide() noexcept;
    float window_peak_512() noexcept;
    // The sums in flight of the frame-by-frame wide estimate, worked out
    // again from the history after a run of frames left them behind.
    void rebuild_partials() noexcept;
    // The largest magnitude of the centre frame and of the per-row sums.
    float largest(const Stereo& centre, const double* left, const double* right) const noexcept;

    double rate_;
    std::size_t lookahead_;
    std::size_t phases_;
    std::size_t avg_len_;
    std::vector<float> phase_table_;  // (phases - 1) rows of 64 taps
    std::vector<double> tap_columns_; // 64 columns of 8: tap j of every row, zero past the last
    // The wide estimate's sums in flight: slot f & 63 holds frame f's left
    // and right row sums over the taps whose frames have arrived.
    std::vector<double> partial_;
    bool partials_stale_ = false;
    bool wide_ = false;
    Vectors vectors_ = Vectors::plain;
    // Frames in a row, newest last, with no sample above the quiet level
    // (the 64 zero frames after a reset count).
    std::size_t quiet_frames_ = 0;
    float quiet_level_ = 0.0f;
    bool skip_quiet_ = true;
    // Tap j of row r at r * 64 + j, as doubles, for the run estimate.
    std::vector<double> tap_rows_;
    // The run estimate's frames as doubles, per channel: the 63 frames
    // before the run, the run, zeros to a whole vector.
    std::vector<double> run_left_, run_right_;
    std::vector<Stereo> run_frames_;

    // While not wanted, by frame number: each frame's entry in the
    // look-ahead maximum (the low end of its range, or its estimate once
    // worked out) and the top of its range (the entry when it is exact).
    // Any other frame's estimate is at most its top. A frame from before,
    // when the limiter was wanted, has the largest estimate from it to its
    // block's end as both, which gives every window the same maximum.
    // Each ring is kept twice over, so any stretch of it reads in one piece.
    std::vector<float> entries_, tops_;
    std::uint64_t ring_mask_ = 0;
    void set_range(std::uint64_t f, float entry, float top) noexcept;
    bool rings_live_ = false;
    // The history of the newest 64 frames, written again from the recent
    // frames after runs of a limiter that is not wanted left it behind.
    void refresh_history() noexcept;
    bool history_stale_ = false;
    // The number of frames pushed when the range kernel's copy of the run
    // was written (its last 63 frames start the next run's).
    std::uint64_t bound_pushed_ = ~std::uint64_t{0};
    bool skip_unneeded_ = true;
    std::uint64_t exact_estimates_ = 0;
    // The newest frames by number (a power of two covering the look-ahead,
    // a window before it and a run), for the exact estimates worked out late.
    std::vector<Stereo> recent_;
    std::uint64_t pushed_ = 0;
    // The range kernel: per channel the run as floats; for each of the first
    // half of the rows, the even and odd parts of its taps against the mirror
    // row, each tap set across 16 lanes; the range's half-width per unit of
    // the run's largest magnitude.
    std::vector<float> bound_left_, bound_right_;
    std::vector<float> bound_taps_;
    float bound_scale_ = 0.0f;

    // Frames of a limiter that is not wanted, held back with their
    // settings until a run is full or it is wanted again.
    std::array<Stereo, kRun> held_{};
    std::array<Settings, kRun> held_settings_{};
    std::size_t held_count_ = 0;
    bool held_mixed_ = false; // some held frame's settings differ from the first's

    std::vector<Stereo> delay_;
    std::size_t delay_pos_ = 0;
    std::vector<Stereo> history_;                      // 64 frames kept twice
    std::vector<double> history_left_, history_right_; // the same as doubles
    std::size_t history_pos_ = 0;

    // The largest peak over the last D + 1 estimates, in blocks of D + 1
    // frames: the largest of the current block's estimates so far and of the
    // previous block's from the window's start on. peaks_[i] holds the
    // previous block's largest from its frame i on until frame i of the
    // current block takes its place; a block's last frame turns the block
    // into those largest values, from the end back.
    std::vector<float> peaks_;
    std::size_t peak_pos_ = 0;
    float block_peak_ = 0.0f;
    std::uint64_t counter_ = 0;

    float last_ceiling_db_ = 0.0f;
    float last_release_ms_ = 0.0f;
    float ceiling_cache_ = 0.0f;
    float threshold_ = 1.0f;
    float release_cache_ = 0.0f;
    float release_coeff_ = 0.0f;
    float gain_ = 1.0f;
    MovingAverage avg1_, avg2_;
    bool engaged_ = false;
    float engage_ = 0.0f;
    float engage_step_;
    float applied_ = 1.0f;
};

} // namespace quillory::selvane
