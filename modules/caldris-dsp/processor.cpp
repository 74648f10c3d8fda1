/*
 * Turns stereo frames one at a time into processed output: input passes through up to three realms
 * in a changeable order, then a look-ahead limiter, then a mix with an equally delayed dry signal.
 * Setters write normalized values into one shared array and raise flags; the next frame, or
 * `sync`, carries them into the realms, while order, switches and bypass move by small steps so
 * nothing jumps. Each frame takes one of three paths: the full step, a shorter one once nothing is
 * moving, and a light one for silence. Whatever disturbs the chain must drop `steady_`, because
 * the shorter step looks at none of the change flags.
 */
#include "modules/caldris-dsp/processor.hpp"

#include "modules/caldris-dsp/quiet.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace caldris {

namespace num = quillory::numeric;
using params::ParamKind;
namespace slot = params::slot;

namespace {

constexpr double kSeedScale = 4294967295.0;
// Must not be zero: the shift-and-xor generator in `tick_mode` would stay at zero for good.
constexpr std::uint32_t kBurstSeed = 2463534242u;
constexpr std::uint8_t kDirtyQ = 1, kDirtyR = 2, kDirtyT = 4, kDirtyAll = 7;

// Maps a stored order value to a realm number: 0 gives 0, 0.5 gives 1 and 1 gives 2. Clamping
// first keeps the result within 0..2 for any input.
std::uint32_t order_realm(double v) noexcept {
    return num::round_to_int<std::uint32_t>(num::clamp(num::finite_or_zero(v), 0.0, 1.0) * 2.0);
}

// The limited wet frame mixed towards the delayed dry one, first by the
// balance the switched-off realms leave, then by the bypass.
inline Frame with_dry(Frame limited, Frame dry, double balance, double bypass) noexcept {
    Frame result = limited;
    // The ends are tested exactly so that a full dry share returns the dry frame bit for bit,
    // without rounding from the mix. In between, limited 0.2 and dry 0.6 with balance 0.5 give
    // 0.4, and a bypass of 0.25 then gives 0.45.
    if (balance == 1.0) {
        result = dry;
    } else if (balance > 0.0) {
        result = {limited.left + balance * (dry.left - limited.left),
                  limited.right + balance * (dry.right - limited.right)};
    }
    if (bypass == 1.0) return dry;
    if (bypass > 0.0) {
        return {result.left + bypass * (dry.left - result.left),
                result.right + bypass * (dry.right - result.right)};
    }
    return result;
}

} // namespace

Result<std::unique_ptr<Processor>> Processor::create(double sample_rate) {
    // Both limits are accepted. NaN would pass the two comparisons, so the finite test has to be
    // there.
    if (!std::isfinite(sample_rate) || sample_rate < 8000.0 || sample_rate > 384000.0) {
        return Error::fixed("sample rate must be 8000..384000 Hz");
    }
    return std::unique_ptr<Processor>(new Processor(sample_rate));
}

void Processor::use_wide_vectors(bool wide) noexcept {
    q_.use_wide_vectors(wide);
    pass_sines();
}

void Processor::use_fused_multiply_adds(bool fused) noexcept {
    q_.use_fused_multiply_adds(fused);
    pass_sines();
}

void Processor::use_library_sines(bool library) noexcept {
    library_sines_ = library;
    pass_sines();
}

// Library sines win over everything, then fused, then wide. The setters above must end here, since
// the choice depends on flags held in two places. `wet_replaces_` follows the final choice, so
// asking for library sines also turns it off on a fused build.
void Processor::pass_sines() noexcept {
    const Sines how = library_sines_             ? Sines::Library
                      : q_.fused_multiply_adds() ? Sines::Fused
                      : q_.wide_vectors()        ? Sines::Wide
                                                 : Sines::Plain;
    t_.use_sines(how);
    r_.use_sines(how);
    wet_replaces_ = how == Sines::Fused;
}

Processor::Processor(double sample_rate)
    : t_(sample_rate), q_(sample_rate), sample_rate_(sample_rate) {
    r_.prepare(sample_rate);
    pass_sines();
    values_ = params::default_values();
    // 3 ms of look-ahead, 144 frames at 48 kHz. The ring and the peak window hold one frame more,
    // so that they span the current frame and the one leaving the delay.
    lookahead_ = std::max<std::uint32_t>(1, num::round_to_int<std::uint32_t>(0.003 * sample_rate));
    // One-pole coefficient per frame: the gap to the target gain shrinks to 1/e of itself in 0.12
    // s.
    release_ = 1.0 - std::exp(-1.0 / (0.12 * sample_rate));
    // Linear steps per frame: the bypass crosses in 10 ms, an order fade takes 5 ms each way and a
    // switch 40 ms, which is 480, 240 and 1920 frames at 48 kHz.
    bypass_step_ = 1.0 / (0.01 * sample_rate);
    order_step_ = 1.0 / (0.005 * sample_rate);
    switch_step_ = 1.0 / (0.04 * sample_rate);
    // Spreads a quarter of a second over the slices of the rest scan, so a full scan needs about
    // that much quiet.
    rest_stride_ = std::max<std::uint32_t>(
        1, num::round_to_int<std::uint32_t>(0.25 * sample_rate / static_cast<double>(kRestSlices)));

    ring_size_ = lookahead_ + 1;
    limiter_ring_.assign(ring_size_, Frame{});
    dry_ring_.assign(lookahead_ + 1, Frame{});
    peaks_.resize(lookahead_ + 1);

    ramps_ = {1.0, 1.0, 1.0};
    running_order_ = target_order_ = {0, 1, 2};
    order_fade_ = 1.0;
    current_engine_ = 0;
    burst_noise_ = kBurstSeed;
    silent_ = true;
    order_changed_ = true;
    dirty_ = kDirtyAll;

    // From here on the defaults take effect with no fade: realms get their settings, and ramps,
    // order and bypass start at their targets. An order that fails the check in `update_order`
    // would leave 0, 1, 2 in place.
    sync();
    clear_delay_state();
    ramps_to_targets();
    update_order(true);
    order_fade_ = 1.0;
    order_fade_pending_ = false;
    bypass_mix_ = values_[slot::kBypass];
}

void Processor::clear_delay_state() noexcept {
    steady_ = false;
    std::fill(limiter_ring_.begin(), limiter_ring_.end(), Frame{});
    std::fill(dry_ring_.begin(), dry_ring_.end(), Frame{});
    peaks_.clear();
    // The counter and both positions must restart together: `advance` holds the read position back
    // until the counter has passed the look-ahead, and that gap is the delay.
    counter_ = 0;
    write_pos_ = read_pos_ = 0;
    limiter_gain_ = 1.0;
    quiet_frames_ = 0;
    rest_part_ = 0;
}

// Jumps the ramps to their switches and rebuilds `wet_sum_` with them. The sum is otherwise
// refreshed only while a switch is moving, so a stale one would leave a wrong dry share.
void Processor::ramps_to_targets() noexcept {
    wet_sum_ = 0.0;
    for (int k = 0; k < 3; ++k) {
        ramps_[k] = values_[slot::kEnabledFirst + k] > 0.5 ? 1.0 : 0.0;
        wet_sum_ += ramps_[k];
    }
    switches_changed_ = false;
}

// Drops all sound and every running fade but keeps the parameter values. Marking everything dirty
// hands each realm its full settings before it is reset.
void Processor::hard_reset() noexcept {
    steady_ = false;
    dirty_ = kDirtyAll;
    sync();
    q_.hard_reset();
    r_.hard_reset();
    t_.hard_reset();
    silent_ = true;
    clear_delay_state();
    burst_remaining_ = 0;
    ramps_to_targets();
    // Without the flag `update_order` would return at once and a half-finished order change would
    // stay.
    order_changed_ = true;
    update_order(true);
    order_fade_ = 1.0;
    order_fade_pending_ = false;
    bypass_mix_ = values_[slot::kBypass];
}

Status Processor::set_values(const params::Values& values) noexcept {
    // Checked before anything is written, so a refused set leaves the processor as it was.
    if (!params::valid_values(values)) return Error::fixed("invalid parameter values");
    steady_ = false;
    // While set, one slot no longer rewrites others: engine slots do not solo a realm and switches
    // do not touch the bypass mode, so the result does not depend on table order. Commands are
    // skipped, so loading values cannot fire one.
    bulk_ = true;
    for (const params::ParamDef& row : params::kParamTable) {
        if (row.kind != ParamKind::Command) set_parameter(row.slot, values[row.slot]);
    }
    bulk_ = false;
    sync();
    return {};
}

// Stores one normalized value and marks what depends on it. Unknown slots and non-finite values
// are ignored and others clamped to 0..1. Realm settings and order wait for the next `sync` or
// frame; switches, seeds and commands act here.
void Processor::set_parameter(std::uint32_t s, double v) noexcept {
    steady_ = false;
    const params::ParamDef* row = params::row_of(s);
    if (!row || !std::isfinite(v)) return;
    v = num::clamp(v, 0.0, 1.0);

    if (s == slot::kLegacyEngine || s == slot::kPreviousEngine) {
        values_[s] = v;
        if (bulk_) return;
        // The two older engine slots are translated to the current one, and all three are kept in
        // step. Engine 1 is stored as 0.5 in the legacy slot and 1/6 in the previous one, then
        // goes on below as the engine slot with 0.5. An engine above 2 is stored as given and
        // changes nothing else.
        const auto engine = num::saturating_cast<std::uint32_t>(row->plain(v));
        if (engine > 2) return;
        // The legacy slot solos regardless of mode; the previous one only while no switch has been
        // set by hand. The engine branch below may solo again, which then finds the switches
        // already in place.
        if (s == slot::kLegacyEngine || values_[slot::kStageBypassMode] < 0.5) solo_engine(engine);
        values_[slot::kLegacyEngine] = engine / 2.0;
        values_[slot::kPreviousEngine] = engine / 6.0;
        s = slot::kEngine;
        row = params::row_of(s);
        v = engine / 2.0;
    }

    if (s >= slot::kEnabledFirst && s < slot::kEnabledFirst + 3) {
        // A switch set by hand takes over: from now on the engine slot selects the target of
        // commands but no longer solos a realm.
        if (!bulk_) values_[slot::kStageBypassMode] = 1.0;
        const std::uint32_t realm = s - slot::kEnabledFirst;
        double& stored = values_[s];
        if (v > 0.5) {
            if (stored != 1.0) switches_changed_ = true;
            const double old = stored;
            stored = 1.0;
            // A realm with its ramp at 0 is not stepped and still holds old sound, so it starts
            // fresh. One switched back on during its fade-out keeps its state and simply fades up
            // again.
            if (old < 0.5 && ramps_[realm] < 0.000001) reset_engine(realm, true);
        } else {
            if (stored != 0.0) switches_changed_ = true;
            stored = 0.0;
        }
        return;
    }

    switch (row->kind) {
    case ParamKind::Choice:
    case ParamKind::Switch:
        v = row->normalized(row->plain(v));
        break;
    case ParamKind::Command:
        // Fires on the rise only: the values 0, 1, 1, 0, 1 fire twice. The stored value must fall
        // below 0.5 before the command can fire again.
        if (v > 0.5 && values_[s] < 0.5) command(s);
        values_[s] = v;
        return;
    case ParamKind::Hidden: {
        values_[s] = v;
        // Clamped to the 32-bit range before the cast. Seeds go straight to the realm and bypass
        // the dirty bits, so `sync` does not carry them.
        const double seed = num::clamp(row->plain(v), 0.0, kSeedScale);
        if (s == slot::kTSeed) t_.set_seed(num::saturating_cast<std::uint32_t>(seed));
        if (s == slot::kQSeed) q_.set_seed(num::saturating_cast<std::uint32_t>(seed));
        return;
    }
    default:
        break;
    }

    if (s == slot::kEngine && !bulk_) {
        const auto engine = num::saturating_cast<std::uint32_t>(row->plain(v));
        values_[slot::kLegacyEngine] = engine / 2.0;
        values_[slot::kPreviousEngine] = engine / 6.0;
        if (values_[slot::kStageBypassMode] < 0.5) solo_engine(engine);
    }

    if (v == values_[s]) return;
    values_[s] = v;
    // The slot number alone decides which realm is refreshed. A new table slot outside these
    // ranges would be stored but never reach a realm.
    if (s >= 10 && s <= 15) dirty_ |= kDirtyQ;
    if (s >= 30 && s <= 38) dirty_ |= kDirtyR;
    if (s >= 60 && s <= 77) dirty_ |= kDirtyT;
    if (s >= slot::kOrderFirst && s < slot::kOrderFirst + 3) order_changed_ = true;
    if (s == slot::kEngine) current_engine_ = num::saturating_cast<std::uint32_t>(row->plain(v));
}

// Rebuilds the whole settings of each dirty realm from the stored values, so one bit per realm is
// enough and many changes between two frames cost one update.
void Processor::sync() noexcept {
    if (dirty_ == 0) return;
    steady_ = false;
    auto p = [this](std::uint32_t s) { return params::plain(values_, s); };
    if (dirty_ & kDirtyQ) {
        q_.set_params({p(10), p(11), p(12), p(13), p(14), p(15)});
    }
    if (dirty_ & kDirtyR) {
        c::Settings s;
        s.wet = p(36);
        s.decay = p(31);
        s.size = p(30);
        s.damping = p(32);
        s.motion = p(33);
        s.character = p(35);
        s.drive = p(34);
        s.output = p(37);
        s.cnot = p(38) > 0.5;
        r_.set_params(s);
    }
    if (dirty_ & kDirtyT) {
        t::Settings s;
        s.size = p(60);
        s.decay = p(61);
        s.wet = p(66);
        s.motion_speed = p(68);
        s.momentum = p(69);
        s.color = p(65);
        s.tension = p(70);
        s.curiosity = p(71);
        s.damping = p(72);
        s.stereo = p(73);
        s.predelay_ms = p(74);
        s.motion_depth = p(64);
        s.input_db = p(75);
        s.output_db = p(67);
        s.heat = p(62);
        s.cooling = p(63);
        s.colour_mode = num::saturating_cast<int>(p(76));
        s.hold_routing = p(77) > 0.5;
        t_.set_params(s);
    }
    dirty_ = 0;
}

void Processor::command(std::uint32_t s) noexcept {
    steady_ = false;
    switch (s) {
    case slot::kClearTail:
        reset_engine(current_engine_, false);
        break;
    case slot::kNewPattern:
        if (current_engine_ == 0) {
            // Unsigned arithmetic wraps, and with these constants repeated steps pass through all
            // 2^32 seeds before one returns. The new seed is written back normalized so the stored
            // values agree with the realm.
            const std::uint32_t seed = q_.seed() + 0x9E3779B9u;
            q_.set_seed(seed);
            values_[slot::kQSeed] = seed / kSeedScale;
        } else if (current_engine_ == 2) {
            const std::uint32_t seed = t_.seed() * 1664525u + 1013904223u;
            t_.set_seed(seed);
            values_[slot::kTSeed] = seed / kSeedScale;
        }
        break;
    case slot::kDumpHeat:
        t_.dump_heat();
        break;
    case slot::kTestBurst:
        // Restarting the generator makes every burst the same noise. It lasts 16 ms rounded down,
        // 705 frames at 44.1 kHz.
        burst_noise_ = kBurstSeed;
        burst_length_ = burst_remaining_ =
            static_cast<std::uint32_t>(std::floor(0.016 * sample_rate_));
        break;
    default:
        break;
    }
}

// Switches one realm on and the others off; the ramps then crossfade them frame by frame. Ends
// with the bypass mode at 0, so later engine changes keep soloing.
void Processor::solo_engine(std::uint32_t engine) noexcept {
    steady_ = false;
    for (std::uint32_t k = 0; k < 3; ++k) {
        double& stored = values_[slot::kEnabledFirst + k];
        if (k == engine) {
            if (stored != 1.0) switches_changed_ = true;
            const double old = stored;
            stored = 1.0;
            if (old < 0.5 && ramps_[k] < 0.000001) reset_engine(k, true);
        } else {
            if (stored != 0.0) switches_changed_ = true;
            stored = 0.0;
        }
    }
    values_[slot::kStageBypassMode] = 0.0;
}

void Processor::reset_engine(std::uint32_t realm, bool hard) noexcept {
    steady_ = false;
    switch (realm) {
    case 0:
        if (hard) {
            q_.hard_reset();
        } else {
            q_.clear();
        }
        break;
    case 1:
        if (hard || !r_.running()) {
            r_.hard_reset();
        } else {
            r_.request_clear();
            r_.zero_reset_count();
        }
        break;
    case 2:
        if (hard) {
            t_.hard_reset();
        } else {
            t_.request_clear();
        }
        break;
    default:
        break;
    }
}

// A realm still fading out counts as active, because a change of order could still be heard
// through it.
bool Processor::realm_active(std::uint32_t realm) const noexcept {
    return ramps_[realm] > 0.000001 || values_[slot::kEnabledFirst + realm] > 0.5;
}

void Processor::update_order(bool immediate) noexcept {
    steady_ = false;
    if (!order_changed_) return;
    // Cleared before the check so a bad order is not retried on every frame. Slots arrive one at a
    // time: going from 0, 1, 2 to 1, 0, 2 passes through 1, 1, 2, which is refused here, and the
    // next write raises the flag again.
    order_changed_ = false;
    std::array<std::uint32_t, 3> order{};
    bool seen[3] = {false, false, false};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t realm = order_realm(values_[slot::kOrderFirst + i]);
        if (realm > 2 || seen[realm]) return;
        seen[realm] = true;
        order[i] = realm;
    }
    target_order_ = order;
    if (immediate) {
        running_order_ = target_order_;
        order_fade_pending_ = false;
        order_fade_ = 1.0;
        return;
    }
    std::array<std::uint32_t, 3> running_active{}, target_active{};
    std::size_t n_running = 0, n_target = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (realm_active(running_order_[i])) running_active[n_running++] = running_order_[i];
        if (realm_active(target_order_[i])) target_active[n_target++] = target_order_[i];
    }
    // Only the order of active realms can be heard. If that is unchanged the new order is adopted
    // at once, and a fade already under way turns back up; otherwise the swap waits until the fade
    // reaches 0.
    if (running_active == target_active && n_running == n_target) {
        running_order_ = target_order_;
        order_fade_pending_ = false;
    } else if (target_order_ != running_order_) {
        order_fade_pending_ = true;
    }
}

Frame Processor::protect(Frame f) noexcept {
    return limit(f);
}

// `protect`, inlined into the sample step.
template <bool Primed>
__attribute__((always_inline)) inline Frame Processor::limit(Frame f) noexcept {
    // A NaN or infinity could keep circulating in any realm, so all three are cleared and this
    // frame becomes silence before it can reach the ring or the peak window.
    if (!std::isfinite(f.left) || !std::isfinite(f.right)) {
        q_.clear();
        reset_engine(1, false);
        t_.request_clear();
        f = {};
    }
    limiter_ring_[write_pos_] = f;

    const double left = std::fabs(f.left);
    const double right = std::fabs(f.right);
    const double peak = std::isnan(left) ? right : std::max(left, right);

    // The look-ahead window: this frame and the `lookahead_` before it.
    const double window_peak = peaks_.push(peak);
    // A window peak of twice the ceiling gives a gain of 0.5. The gain drops at once but climbs
    // slowly, so it stays at or below the target. As the window still contains the frame now
    // leaving the delay, that frame comes out no louder than the ceiling, apart from rounding.
    const double target = window_peak > kCeiling ? kCeiling / window_peak : 1.0;
    if (target < limiter_gain_) {
        limiter_gain_ = target;
    } else {
        limiter_gain_ += (target - limiter_gain_) * release_;
    }
    // Nothing has come through the delay yet, though the gain already follows the peaks. `Primed`
    // promises that this stage is over.
    if (!Primed && counter_ < lookahead_) return {};
    const Frame delayed = limiter_ring_[read_pos_];
    return {delayed.left * limiter_gain_, delayed.right * limiter_gain_};
}

RealmTelemetry Processor::telemetry(std::uint32_t realm) const noexcept {
    RealmTelemetry record;
    switch (realm) {
    case 0:
        q_.telemetry(record);
        break;
    case 1:
        r_.telemetry(record);
        break;
    case 2:
        t_.telemetry(record);
        break;
    default:
        return record;
    }
    record.present = 1;
    return record;
}

// Tells whether the next frames can use `tick_steady`, which leaves out all the work tested here.
// The counter test is what allows its `Primed` calls.
bool Processor::chain_at_rest() const noexcept {
    if (dirty_ != 0 || burst_remaining_ > 0 || order_changed_ || order_fade_pending_ ||
        order_fade_ != 1.0 || switches_changed_ || bypass_mix_ != values_[slot::kBypass] ||
        counter_ < lookahead_) {
        return false;
    }
    for (const double ramp : ramps_) {
        if (ramp != 0.0 && ramp != 1.0) return false;
    }
    return true;
}

// The sounding step with the chain at rest. Each line gives the bits of the
// matching line of `tick_mode`: a ramp of 1 mixes as `x + (y - x)` (or hands
// the realm's frame on, on the fused build), an order fade of 1 leaves the
// frame as it is, the dry ring is always past its start.
Frame Processor::tick_steady(Frame in) noexcept {
    const __m128d finite_in = finite_or_zero(in);
    Frame x{low_lane(finite_in), high_lane(finite_in)};
    dry_ring_[write_pos_] = x;
    const auto mix = [this, &x](Frame y) {
        if (wet_replaces_) {
            x = y;
        } else {
            x.left += y.left - x.left;
            x.right += y.right - x.right;
        }
    };
    if (steady_in_order_ && wet_replaces_) {
        // Frames handed on whole: every realm is on the fused build (the
        // choice of build is made where it is set, not on every frame).
        x = t_.tick_fused(r_.tick_fused(q_.tick_fused(x)));
    } else if (steady_in_order_) {
        mix(q_.tick(x));
        mix(r_.tick(x));
        mix(t_.tick(x));
    } else {
        for (std::uint32_t i = 0; i < steady_count_; ++i) {
            const std::uint32_t realm = steady_realms_[i];
            mix(realm == 0 ? q_.tick(x) : realm == 1 ? r_.tick(x) : t_.tick(x));
        }
    }
    const Frame limited = limit<true>(x);
    const Frame out = with_dry(limited, dry_ring_[read_pos_], steady_balance_, bypass_mix_);
    advance<true>();
    const __m128d finite_out = finite_or_zero(out);
    return {low_lane(finite_out), high_lane(finite_out)};
}

// Silence through a chain where nothing moves (order, switches, bypass and
// the limiter gain's recovery all at rest) comes out as silence: only the
// realms' light steps and the positions go on.
inline bool Processor::lean_silence() const noexcept {
    // Asks whether another recovery step would change the gain, not whether the gain is 1:
    // rounding can stop the climb just short of 1, and a test for 1 would then never succeed.
    return !order_changed_ && !order_fade_pending_ && order_fade_ == 1.0 && !switches_changed_ &&
           bypass_mix_ == values_[slot::kBypass] &&
           limiter_gain_ + (1.0 - limiter_gain_) * release_ == limiter_gain_;
}

inline void Processor::tick_lean_silence() noexcept {
    // Each realm's light step takes and gives silence, so they can run in
    // any order.
    if (ramps_[0] > 0.0) q_.tick_silent({});
    if (ramps_[1] > 0.0) r_.tick_silent({});
    if (ramps_[2] > 0.0) t_.tick_silent({});
    advance();
}

// Apart from the full silent step, so the frames of a rest keep few
// registers: the same frames as `tick_mode<Silent>`.
Frame Processor::tick_resting(Frame in) noexcept {
    // Unsent settings must reach the realms first, so a dirty frame goes through the full silent
    // step, which syncs and then tries the short way again.
    if (dirty_ == 0 && lean_silence()) {
        tick_lean_silence();
        return {};
    }
    return tick_mode<TickMode::Silent>(in);
}

// The full step for one frame. The silent form expects zero input, no burst and emptied rings,
// which `process` and `rest` see to; it skips the rings and the peak window.
template <TickMode Mode> Frame Processor::tick_mode(Frame in) noexcept {
    if constexpr (Mode == TickMode::Sounding) {
        if (steady_) return tick_steady(in);
    }
    if (dirty_ != 0) sync();

    if constexpr (Mode == TickMode::Silent) {
        if (lean_silence()) {
            tick_lean_silence();
            return {};
        }
    }

    Frame x{num::finite_or_zero(in.left), num::finite_or_zero(in.right)};
    // Silence finds both rings empty and keeps them so.
    if constexpr (Mode == TickMode::Sounding) dry_ring_[write_pos_] = x;

    // Added after the dry ring was written, so the burst is heard through the realms and not in
    // the dry signal. The sine window starts near 0, peaks halfway and falls back, and the noise
    // stays within 0.35 on the left.
    if (burst_remaining_ > 0) {
        std::uint32_t n = burst_noise_;
        n ^= n << 13;
        n ^= n >> 17;
        n ^= n << 5;
        burst_noise_ = n;
        const double window =
            std::sin(std::numbers::pi * static_cast<double>(burst_remaining_) / burst_length_);
        --burst_remaining_;
        const double noise = (n * (1.0 / 2147483648.0) - 1.0) * 0.35 * window;
        x.left += noise;
        x.right += 0.93 * noise;
    }

    if (order_changed_) update_order(false);

    // Fades down while a swap is pending and up afterwards. The clamp makes it land exactly on 0,
    // where the order is swapped, and on 1, which the rest tests compare against.
    if (order_fade_pending_ || order_fade_ < 1.0) {
        order_fade_ =
            num::clamp(order_fade_ + (order_fade_pending_ ? -order_step_ : order_step_), 0.0, 1.0);
        if (order_fade_pending_ && order_fade_ == 0.0) {
            running_order_ = target_order_;
            order_fade_pending_ = false;
        }
    }

    // The min and max stop each ramp exactly on its target, so the equality test can end the
    // movement.
    if (switches_changed_) {
        bool moving = false;
        wet_sum_ = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double target = values_[slot::kEnabledFirst + k] > 0.5 ? 1.0 : 0.0;
            double& ramp = ramps_[k];
            if (ramp < target) {
                ramp = std::min(target, ramp + switch_step_);
            } else if (ramp > target) {
                ramp = std::max(target, ramp - switch_step_);
            }
            moving = moving || ramp != target;
            wet_sum_ += ramp;
        }
        switches_changed_ = moving;
    }

    // Each realm is mixed with its own input, so one that is partly on lets the rest through:
    // input 0.4, output 0.8 and ramp 0.25 give 0.5. A ramp of 0 passes the frame on untouched.
    for (std::uint32_t realm : running_order_) {
        const double ramp = ramps_[realm];
        if (!(ramp > 0.0)) continue;
        Frame y;
        if constexpr (Mode == TickMode::Sounding) {
            y = realm == 0 ? q_.tick(x) : realm == 1 ? r_.tick(x) : t_.tick(x);
        } else {
            y = realm == 0 ? q_.tick_silent(x) : realm == 1 ? r_.tick_silent(x) : t_.tick_silent(x);
        }
        if (ramp == 1.0 && wet_replaces_) {
            x = y;
        } else {
            x.left += ramp * (y.left - x.left);
            x.right += ramp * (y.right - x.right);
        }
    }

    Frame limited{};
    if constexpr (Mode == TickMode::Sounding) {
        // With every realm off the order cannot be heard, so the frame is not faded.
        if (wet_sum_ > 0.0) {
            x.left *= order_fade_;
            x.right *= order_fade_;
        }
        limited = limit(x);
    } else {
        // The chain gives silence: the peak window holds nothing above the
        // ceiling, so only the gain's recovery moves.
        limiter_gain_ += (1.0 - limiter_gain_) * release_;
    }

    const Frame dry = counter_ < lookahead_ ? Frame{} : dry_ring_[read_pos_];
    // With all realms off the share is 1 and the dry frame replaces the limited one. A single ramp
    // at 0.25 leaves 0.75, and while one realm fades out as another fades in the sum stays 1 and
    // no dry is added.
    const double balance = num::clamp(1.0 - wet_sum_, 0.0, 1.0);
    const double bypass = values_[slot::kBypass];
    if (bypass_mix_ != bypass) {
        bypass_mix_ = bypass_mix_ < bypass ? std::min(bypass, bypass_mix_ + bypass_step_)
                                           : std::max(bypass, bypass_mix_ - bypass_step_);
    }
    const Frame out = with_dry(limited, dry, balance, bypass_mix_);

    advance();
    if constexpr (Mode == TickMode::Sounding) {
        // Tested after `advance`, so the counter already counts for the next frame. What is
        // recorded here holds until something clears `steady_`.
        if (chain_at_rest()) {
            steady_count_ = 0;
            for (std::uint32_t realm : running_order_) {
                if (ramps_[realm] > 0.0) steady_realms_[steady_count_++] = realm;
            }
            steady_in_order_ =
                steady_count_ == 3 && steady_realms_ == std::array<std::uint32_t, 3>{0, 1, 2};
            steady_balance_ = balance;
            steady_ = true;
        }
    }
    return {num::finite_or_zero(out.left), num::finite_or_zero(out.right)};
}

// With a look-ahead of 144 the ring has 145 places. Frame 144 is written to place 144 and reads
// place 0; frame 145 writes place 0 and reads place 1. The read position thus stays one ahead of
// the write position, 144 frames late.
template <bool Primed> void Processor::advance() noexcept {
    ++counter_;
    const std::size_t ring = ring_size_;
    write_pos_ = write_pos_ + 1 == ring ? 0 : write_pos_ + 1;
    if (Primed || counter_ > lookahead_) read_pos_ = read_pos_ + 1 == ring ? 0 : read_pos_ + 1;
}

template Frame Processor::tick_mode<TickMode::Sounding>(Frame) noexcept;
template Frame Processor::tick_mode<TickMode::Silent>(Frame) noexcept;

bool Processor::settled(std::size_t part) const noexcept {
    // The rings are checked with the last slice. The negated comparisons make NaN count as not
    // quiet. The dry ring must be exactly zero, because `rest` does not clear it and the silent
    // step does not write it.
    if (part + 1 == kRestSlices) {
        for (const Frame& f : limiter_ring_) {
            if (!(std::fabs(f.left) < kRestLevel) || !(std::fabs(f.right) < kRestLevel))
                return false;
        }
        for (const Frame& f : dry_ring_) {
            if (f.left != 0.0 || f.right != 0.0) return false;
        }
    }
    // A realm whose ramp is 0 is not stepped, and it is hard-reset before it
    // is heard again.
    return !(ramps_[0] > 0.0 && !q_.quiet(kRestLevel, part, kRestSlices)) &&
           !(ramps_[1] > 0.0 && !r_.quiet(kRestLevel, part, kRestSlices)) &&
           !(ramps_[2] > 0.0 && !t_.quiet(kRestLevel, part, kRestSlices));
}

// Enters silence by discarding what is left below the rest level. Counter, positions and limiter
// gain carry on, so sound that returns meets the same delay.
void Processor::rest() noexcept {
    if (ramps_[0] > 0.0) q_.rest();
    if (ramps_[1] > 0.0) r_.rest();
    if (ramps_[2] > 0.0) t_.rest();
    std::fill(limiter_ring_.begin(), limiter_ring_.end(), Frame{});
    // The window held only values below the rest level, none near the
    // ceiling: as zeros they give the same gain.
    peaks_.clear();
    quiet_frames_ = 0;
    rest_part_ = 0;
    silent_ = true;
}

Frame Processor::process(Frame in) noexcept {
    // Negative zero counts as silence too, while NaN fails the test and takes the sounding path,
    // where it is replaced by 0.
    if (in.left == 0.0 && in.right == 0.0 && burst_remaining_ == 0) {
        if (silent_) return tick_resting(in);
        const Frame out = steady_ ? tick_steady(in) : tick_mode<TickMode::Sounding>(in);
        // One loud or NaN frame restarts both the stride and the scan, so rest needs an unbroken
        // quiet stretch. A slice that fails later restarts the scan from slice 0.
        if (!(std::fabs(out.left) < kRestLevel) || !(std::fabs(out.right) < kRestLevel)) {
            quiet_frames_ = 0;
            rest_part_ = 0;
        } else if (++quiet_frames_ >= rest_stride_) {
            // One slice of the state per stride: the scan costs little against
            // the frames it covers, and no frame pays for all of it.
            quiet_frames_ = 0;
            if (!settled(rest_part_)) {
                rest_part_ = 0;
            } else if (++rest_part_ == kRestSlices) {
                rest();
            }
        }
        return out;
    }
    // Input or a burst ends the silence at once, and the next rest must be earned from the first
    // slice.
    silent_ = false;
    quiet_frames_ = 0;
    rest_part_ = 0;
    return steady_ ? tick_steady(in) : tick_mode<TickMode::Sounding>(in);
}

} // namespace caldris
