#pragma once
// The whole Caldris reverb at one sample rate: the three realms in a
// user-chosen order with switch ramps, the slot array they are set from, a
// test-burst generator and a look-ahead output limiter. Built once (all
// allocation happens in `create`), then driven from the audio thread only.

#include "modules/caldris-dsp/params.hpp"
#include "modules/caldris-dsp/peak_window.hpp"
#include "modules/caldris-dsp/realm_q.hpp"
#include "modules/caldris-dsp/realm_r.hpp"
#include "modules/caldris-dsp/realm_t.hpp"
#include "modules/caldris-dsp/telemetry.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace caldris {

enum class TickMode {
    Sounding, // every realm runs its full step
    Silent,   // every realm runs its light step (only while known silent)
};

class Processor {
  public:
    static constexpr double kCeiling = 0.8;

    // "sample rate must be 8000..384000 Hz" for any other rate.
    static Result<std::unique_ptr<Processor>> create(double sample_rate);

    // Clears all audio state and re-applies every value.
    void hard_reset() noexcept;
    // Applies a whole slot array, or refuses it ("invalid parameter values").
    Status set_values(const params::Values& values) noexcept;
    // One slot; non-finite values are ignored, others clamped to 0..1.
    void set_parameter(std::uint32_t slot, double value) noexcept;
    // Passes changed realm settings on (also done by every sample step).
    void sync() noexcept;
    // Runs a command slot (90..93) once.
    void command(std::uint32_t slot) noexcept;
    void solo_engine(std::uint32_t engine) noexcept;
    void reset_engine(std::uint32_t realm, bool hard) noexcept;
    void update_order(bool immediate) noexcept;
    // The look-ahead limiter; the sample step advances its positions.
    Frame protect(Frame frame) noexcept;
    // Realm 0 Q, 1 R, 2 T; any other number gives a record with present 0.
    RealmTelemetry telemetry(std::uint32_t realm) const noexcept;

    template <TickMode Mode> Frame tick_mode(Frame in) noexcept;
    // One frame as the rack runs it: the silent step while the reverb is
    // known silent (nothing has sounded since the last reset, or it has come
    // to rest), the input is exactly zero and no burst plays; otherwise the
    // sounding step (which ends the silent state).
    Frame process(Frame in) noexcept;

    // The look over the state before a rest goes a slice at a time, one
    // slice every rest stride of frames with exactly zero input and an output
    // below the rest level (about -150 dBFS): a quarter second in all.
    static constexpr std::size_t kRestSlices = 64;
    std::uint32_t rest_stride() const noexcept { return rest_stride_; }
    // Whether slice `part` of every running realm's state lies below the
    // rest level; the last slice also looks at the limiter's and the dry
    // ring (the dry one exactly zero).
    bool settled(std::size_t part) const noexcept;
    // Empties the running realms' audio state and the limiter's ring (all
    // below the rest level) and returns to the silent state: from here the
    // silent step gives the bits the sounding step would.
    void rest() noexcept;

    // Runs the hot loops on AVX2 vectors without fused multiply-adds when
    // asked and available; the output bits are the same either way.
    void use_wide_vectors(bool wide) noexcept;
    bool wide_vectors() const noexcept { return q_.wide_vectors(); }
    // Runs the realms' sounding steps on AVX2 vectors with fused
    // multiply-adds when asked and the processor has both (the default
    // there): faster, and within far less than -140 dBFS of the plain bits.
    void use_fused_multiply_adds(bool fused) noexcept;
    bool fused_multiply_adds() const noexcept { return q_.fused_multiply_adds(); }
    // Realms R and T take their per-sample sines from the C library instead
    // of their own (within an ulp or two of it), the reference the faster
    // ones are measured against. Off by default.
    void use_library_sines(bool library) noexcept;

    // Look-ahead and latency in samples, constant for the object's life.
    std::uint32_t latency() const noexcept { return lookahead_; }
    double sample_rate() const noexcept { return sample_rate_; }
    const params::Values& values() const noexcept { return values_; }
    double limiter_gain() const noexcept { return limiter_gain_; }
    bool silent() const noexcept { return silent_; }
    void clear_silent() noexcept { silent_ = false; }
    bool burst_playing() const noexcept { return burst_remaining_ > 0; }
    std::uint32_t current_engine() const noexcept { return current_engine_; }
    const std::array<std::uint32_t, 3>& running_order() const noexcept { return running_order_; }
    double order_fade() const noexcept { return order_fade_; }
    double switch_ramp(int realm) const noexcept { return ramps_[realm]; }
    double wet_sum() const noexcept { return wet_sum_; }

    const q::QEngine& realm_q() const noexcept { return q_; }
    const c::CEngine& realm_r() const noexcept { return r_; }
    const t::TEngine& realm_t() const noexcept { return t_; }

  private:
    explicit Processor(double sample_rate);
    void clear_delay_state() noexcept;
    void ramps_to_targets() noexcept;
    bool realm_active(std::uint32_t realm) const noexcept;
    // Moves the sample counter and both ring positions on by one frame;
    // `Primed` when the look-ahead is known to be filled.
    template <bool Primed = false> void advance() noexcept;
    void pass_sines() noexcept;
    template <bool Primed = false> Frame limit(Frame frame) noexcept;
    // Whether nothing in the chain around the realms moves: no order fade,
    // switch ramp, bypass glide, burst or pending setting, and the dry ring
    // full. Then the sample step takes `tick_steady`, which gives the same
    // bits with the per-frame checks and unit mixes left out.
    bool chain_at_rest() const noexcept;
    Frame tick_steady(Frame in) noexcept;
    // The silent step of a reverb at rest: only the realms' light steps and
    // the positions move while nothing else around them does; otherwise the
    // full silent step.
    Frame tick_resting(Frame in) noexcept;
    bool lean_silence() const noexcept;
    void tick_lean_silence() noexcept;

    t::TEngine t_;
    q::QEngine q_;
    c::CEngine r_;

    std::vector<Frame> limiter_ring_;
    std::vector<Frame> dry_ring_;
    PeakWindow peaks_;
    params::Values values_{};

    double sample_rate_;
    double limiter_gain_ = 1.0;
    double release_ = 0.0;
    double bypass_mix_ = 0.0;
    double bypass_step_ = 0.0;
    double order_step_ = 0.0;
    double switch_step_ = 0.0;
    std::array<double, 3> ramps_{1.0, 1.0, 1.0};
    std::uint32_t current_engine_ = 0;
    double wet_sum_ = 3.0;
    std::array<std::uint32_t, 3> running_order_{0, 1, 2};
    std::array<std::uint32_t, 3> target_order_{0, 1, 2};
    double order_fade_ = 1.0;
    std::uint32_t lookahead_ = 1;
    std::uint64_t counter_ = 0;
    std::size_t ring_size_ = 1; // of both rings
    std::size_t write_pos_ = 0, read_pos_ = 0;
    std::uint32_t burst_remaining_ = 0, burst_length_ = 0;
    std::uint32_t burst_noise_ = 2463534242u;
    bool switches_changed_ = false;
    bool order_changed_ = true;
    bool order_fade_pending_ = false;
    bool bulk_ = false;
    bool silent_ = true;
    std::uint8_t dirty_ = 7;
    std::uint32_t quiet_frames_ = 0; // zero-input frames with a quiet output since the last slice
    std::uint32_t rest_stride_ = 1;
    std::size_t rest_part_ = 0; // the next slice to look at
    bool library_sines_ = false;
    // Set by a sounding step that leaves the chain at rest, cleared by every
    // call that can move it; while set, the realms that sound (ramp 1, in
    // running order) and the dry balance are the ones below.
    bool steady_ = false;
    std::uint32_t steady_count_ = 0;
    bool steady_in_order_ = false; // all three, Q, R, T
    // On the fused build a realm at full ramp hands its frame on as it is
    // instead of mixing `x + (y - x)`, which can differ from it by an ulp.
    bool wet_replaces_ = false;
    std::array<std::uint32_t, 3> steady_realms_{};
    double steady_balance_ = 0.0;
};

} // namespace caldris
