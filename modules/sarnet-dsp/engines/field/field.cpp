// The field host: actions, the playback step with its output stage, the
// tuning hook and the views of the three kinds.

#include "modules/sarnet-dsp/engines/field/field.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/field/field_params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>

namespace sarnet::dsp::field {

namespace num = quillory::numeric;

// The index into a patch's values at which run_terms finds the output level. A kind outside the
// three enumerators falls through to the tube's row, as in the two functions below.
std::size_t output_row(Kind kind) noexcept {
    switch (kind) {
    case Kind::Tube:
        return 6;
    case Kind::Ring:
        return 5;
    case Kind::Racetrack:
        return 4;
    }
    return 6;
}

std::size_t speed_row(Kind kind) noexcept {
    switch (kind) {
    case Kind::Tube:
        return 8;
    case Kind::Ring:
        return 6;
    case Kind::Racetrack:
        return 5;
    }
    return 8;
}

double default_output(Kind kind) noexcept {
    switch (kind) {
    case Kind::Tube:
        return 0.12;
    case Kind::Ring:
        return 0.16;
    case Kind::Racetrack:
        return 0.14;
    }
    return 0.12;
}

// Model steps per second at playback speed 1. At a 48 kHz host rate the tube moves 24000 / 48000 =
// 0.5 of a step per frame, the ring and the racetrack 0.25.
double internal_rate(Kind kind) noexcept {
    return kind == Kind::Tube ? 24000.0 : 12000.0;
}

namespace {

// Relies on the enumerators' values: Tube 0, Ring 1 and Racetrack 2 give the indices 6, 7 and 8,
// so reordering Kind would pick the wrong default patch.
Engine engine_of(Kind kind) {
    return *Engine::from_index(6u + static_cast<unsigned>(kind));
}

// The phase after `steps` of the steps from `before` (a step is taken while
// the phase is 1 or more, each taking 1 off).
double halted_phase(double before, std::size_t steps) noexcept {
    // Subtracts one at a time, as the playback loop does, so that a run taken in groups ends with
    // the same phase as one taken frame by frame.
    for (std::size_t s = 0; s < steps; ++s) before -= 1.0;
    return before;
}

std::string fixed(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

// A rate that is not finite or not positive is replaced by 48,000, since every coefficient below
// divides by it. The vector choice and the measurer are set up before the closing reset, which
// fills the model from the engine's default patch. level_ starts at the kind's default output, so
// a patch at that level has no glide to make.
Field::Field(Kind kind, double sample_rate, bool tuned)
    : kind_(kind),
      sample_rate_(std::isfinite(sample_rate) && sample_rate > 0.0 ? sample_rate : 48000.0),
      level_(default_output(kind)), tuned_(tuned) {
    // A one-pole glide with a time constant of 20 ms: at 48 kHz that is 960 samples, a coefficient
    // of about 0.00104.
    level_coeff_ = 1.0 - std::exp(-1.0 / (0.02 * sample_rate_));
    // A linear fade over 25 ms, which is 1,200 frames at 48 kHz.
    fade_step_ = 1.0 / (0.025 * sample_rate_);
    // The DC blocker's feedback factor, about 0.99843 at 48 kHz. It moves closer to 1 as the host
    // rate rises, so the decay takes the same time in seconds.
    dc_coeff_ = std::exp(-75.39822368615503 / sample_rate_);
    // 24,000 samples of the measuring field at 12 kHz over the spread.
    steps_per_sample_ =
        static_cast<std::size_t>(std::ceil(24000.0 / (measure_spread_s * sample_rate_)));
    // Rounded up to whole samples: 0.25 s at 48 kHz is 12,000.
    interval_samples_ = static_cast<std::uint64_t>(std::ceil(remeasure_interval_s * sample_rate_));
    use_wide_vectors(true);
    prepare_measurer();
    act(op::reset, Patch::for_engine(engine_of(kind)), 0.0);
}

void Field::use_wide_vectors(bool wide) noexcept {
    use_vectors(wide ? Vectors::avx512 : Vectors::plain);
}

void Field::use_vectors(Vectors widest) noexcept {
    // Starts from plain and only upgrades, so asking for avx512 still ends at avx2 where the
    // processor or the kind rules out the wider form. The tube gets no further than avx2.
    vectors_ = Vectors::plain;
    if (widest != Vectors::plain && num::avx2_fma_available()) vectors_ = Vectors::avx2;
    // The ring and the racetrack have 512-bit forms; the racetrack's only
    // where its eight-lane exponentials give the library's bits.
    if (widest == Vectors::avx512 && num::avx512_available() &&
        (kind_ == Kind::Ring || (kind_ == Kind::Racetrack && widest_exponentials_agree()))) {
        vectors_ = Vectors::avx512;
    }
    wide_vectors_ = vectors_ != Vectors::plain;
    wide_exponentials_ = wide_vectors_ && kind_ == Kind::Racetrack && wide_exponentials_agree();
}

void Field::action(const EngineAction& action, const Patch& applied) {
    act(action.op, applied, action.op == op::trigger ? action.value_f64() : 0.0);
}

// A trigger acts on the running model and returns early, so the fade, the phase and the DC blocker
// carry on undisturbed. The other known codes end in reread, which restarts the output stage. An
// unknown code changes nothing.
void Field::act(std::uint8_t code, const Patch& patch, double value) {
    switch (code) {
    case op::reset:
    case op::cold_reset:
        restart(code, patch);
        halted_ = false;
        steps_ = 0;
        break;
    case op::trigger:
        // A halted field ignores triggers until a reset, a settle or a rearm clears the flag.
        if (halted_) return;
        switch (kind_) {
        case Kind::Tube:
            knock_tube(tube_);
            break;
        case Kind::Ring:
            trigger_ring(ring_, value);
            break;
        case Kind::Racetrack:
            // A value that is not a number or is negative puts the pulse at 3.0 instead.
            lattice_.pulse(racetrack::height(patch), std::isnan(value) || value < 0.0 ? 3.0 : value,
                           1.0, racetrack::beta(patch));
            break;
        }
        return;
    case op::settle:
    case op::rearm:
        // Replacing the whole Ring also drops its kept step terms, whose valid flag goes back to
        // false. The tube's state is left alone here: for it this code only lifts the halt and
        // restarts the output stage.
        if (kind_ == Kind::Ring) ring_ = Ring{};
        if (kind_ == Kind::Racetrack) lattice_.clear();
        halted_ = false;
        break;
    case op::reverse:
        // Only the momenta change sign. The positions r stay, so the force and the half kick kept
        // from them still hold. A halted field stays halted.
        for (double& p : lattice_.p) p = -p;
        break;
    default:
        return;
    }
    reread(patch);
}

// Restarts the output stage from the pickups as they are now. With previous_ and current_ equal,
// interpolation stays flat until the next step is taken.
void Field::reread(const Patch& patch) {
    const Pair pair = read(patch);
    previous_ = current_ = pair;
    // For the tube and the ring the blocker's input memory starts at the present pickup, so a
    // standing offset gives no jump. The racetrack's starts at zero, so its first reading counts
    // as signal.
    dc_in_ = kind_ == Kind::Racetrack ? Pair{} : pair;
    phase_ = 0.0;
    dc_out_ = {};
    fade_ = 0.0;
}

void Field::restart(std::uint8_t code, const Patch& patch) {
    switch (kind_) {
    case Kind::Tube:
        restart_tube(tube_, patch, code == op::cold_reset);
        break;
    case Kind::Ring:
        restart_ring(ring_, patch);
        break;
    case Kind::Racetrack:
        restart_racetrack(lattice_, patch);
        break;
    }
}

Pair Field::read(const Patch& patch) const noexcept {
    switch (kind_) {
    case Kind::Tube:
        return read_tube(tube_);
    case Kind::Ring:
        return read_ring(ring_, patch);
    case Kind::Racetrack:
        return read_racetrack(lattice_, patch);
    }
    return {};
}

void Field::step(const Patch& patch, const RunTerms& run) {
    switch (kind_) {
    case Kind::Tube:
        step_tube(patch);
        break;
    case Kind::Ring:
        step_ring(patch, run);
        break;
    case Kind::Racetrack:
        step_racetrack(run);
        break;
    }
}

// Reads the patch once for a whole run, so a patch must not change within a run. The pickup, rate,
// beta and loss keep their defaults for kinds that do not use them here: the tube uses none of
// them, the ring only the pickup.
Field::RunTerms Field::run_terms(const Patch& patch) noexcept {
    RunTerms run;
    run.speed = param(patch, speed_row(kind_), {1.0, min_speed, 1.0});
    run.level = param(patch, output_row(kind_), {default_output(kind_), 0.0, 0.35});
    run.gain = kind_ == Kind::Tube ? 0.42 : 2.0;
    switch (kind_) {
    case Kind::Tube:
        break;
    case Kind::Ring:
        run.pickup = choice(patch.values[ring::value::pickup]);
        break;
    case Kind::Racetrack:
        run.pickup = choice(patch.values[racetrack::value::pickup]);
        run.rate = racetrack::rate(patch);
        run.beta = racetrack::beta(patch);
        run.loss = racetrack::loss(patch);
        break;
    }
    return run;
}

Pair Field::sample(const Patch& patch) {
    Pair out;
    sample_run(patch, std::span<Pair>(&out, 1));
    return out;
}

double Field::frame_advance(const RunTerms& run, const double* overrides, std::size_t i,
                            Advance& advance) const noexcept {
    // Without an array of overrides the tuning's present speed wins over the patch's. With one,
    // the array decides alone, and an entry that is not a number means the patch's speed.
    double now = speed_override_ ? *speed_override_ : run.speed;
    if (overrides) now = std::isnan(overrides[i]) ? run.speed : overrides[i];
    // Written as a negated equality because advance.speed starts as not a number, which compares
    // unequal to everything, so the first frame always works the phase out. For example, a
    // racetrack at speed 64 and 48 kHz advances 12000 * 64 / 48000 = 16 steps per frame.
    if (!(now == advance.speed)) {
        advance.speed = now;
        advance.phase = internal_rate(kind_) * now / sample_rate_;
    }
    return advance.phase;
}

// Each frame follows the measurement, advances the phase, takes a model step for every whole unit
// of phase and then goes through finish_frame. The racetrack may hand the whole run to
// racetrack_frames, which must keep to the same order and results.
void Field::sample_run(const Patch& patch, std::span<Pair> out) {
    const RunTerms run = run_terms(patch);
    // The ring's drive kick and pickup change are decided by the patch
    // alone: once they have been looked at, the rest of the run is the same.
    bool ring_checked = kind_ != Kind::Ring;
    if (kind_ == Kind::Ring && keep_terms_) ring_terms(patch);
    // The phase advance of the speed it was last worked out for (the tuning
    // may move the speed during the run).
    Advance advance;
    // The run's measurement followed ahead, or followed here.
    const double* const overrides = told(out.size());
    // No measurement waited for: none can be wanted before the run ends.
    const bool follow = !overrides && tuned_ && waiting_;
    // With nothing waited for, the clock can take the whole run in one call. Overrides told ahead
    // mean that follow_run has already moved it, so it must not move again here.
    if (!overrides && tuned_ && !waiting_) follow_clock(out.size());
    if (kind_ == Kind::Racetrack && steps_together_ && batches_racetrack_steps(run)) {
        racetrack_frames(run, overrides, follow, out);
        return;
    }
    std::uint64_t followed = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        Pair& frame = out[i];
        // Cleared first, so a frame skipped because the field is halted is silent.
        frame = {};
        if (follow) {
            // The call answers for this sample and for as many after it as go alike; the count
            // then runs down before it is asked again. This comes before the halted check, so a
            // halted field still follows its measurement.
            if (followed == 0) followed = follow_measurement(out.size() - i);
            --followed;
        }
        if (halted_) continue;
        // Must come before the phase advances, because a pickup change sets phase_ back to zero.
        // It waits for the first frame that is not halted.
        if (!ring_checked) {
            ring_before_step(patch);
            ring_checked = true;
        }
        phase_ += frame_advance(run, overrides, i, advance);
        // A phase of 2.3 takes two steps and leaves about 0.3, the place between the last two
        // pickups at which finish_frame reads.
        while (phase_ >= 1.0) {
            phase_ -= 1.0;
            previous_ = current_;
            step(patch, run);
            ++steps_;
            // The halting step is already counted, and the phase keeps whatever whole steps were
            // still due. racetrack_frames reproduces both.
            if (halted_) break;
        }
        if (halted_) continue;
        finish_frame(run, frame);
    }
}

void Field::racetrack_frames(const RunTerms& run, const double* overrides, bool follow,
                             std::span<Pair> out) {
    // A group takes at most this many frames, and this many steps unless a
    // single frame takes more.
    constexpr std::size_t group_frames = 64, group_steps = 64;
    // The lattice is saved and put back below with memcpy, which is valid only for a trivially
    // copyable type.
    static_assert(std::is_trivially_copyable_v<Toda>);
    Advance advance;
    std::uint64_t followed = 0;
    // The phase as the frames planned so far leave it.
    double phase = phase_;
    // Each planned frame's steps, its phase before them and after them.
    std::array<std::size_t, group_frames> steps_of;
    std::array<double, group_frames> before, after;
    // (Raw storage: the pickups are written before they are read.)
    alignas(Pair) unsigned char pickup_storage[sizeof(Pair) * group_steps];
    Pair* const pickups = reinterpret_cast<Pair*>(pickup_storage);
    alignas(Toda) unsigned char kept[sizeof(Toda)];
    // A frame planned whose steps did not fit in the group before.
    bool pending = false;
    std::size_t pending_steps = 0;
    double pending_phase = 0.0;
    std::size_t i = 0;
    while (i < out.size()) {
        // The group's frames, planned as `sample_run` plays them up to their
        // steps.
        std::size_t frames = 0, total = 0;
        while (i + frames < out.size() && frames < group_frames) {
            if (!pending) {
                const std::size_t f = i + frames;
                out[f] = {};
                if (follow) {
                    if (followed == 0) followed = follow_measurement(out.size() - f);
                    --followed;
                }
                pending_steps = 0;
                if (!halted_) {
                    phase += frame_advance(run, overrides, f, advance);
                    pending_phase = phase;
                    while (phase >= 1.0) {
                        phase -= 1.0;
                        ++pending_steps;
                    }
                }
                pending = true;
            }
            // The first frame is taken whatever its size, so the loop always moves on. At 16 steps
            // per frame, four frames fill a group and the fifth is left pending.
            if (frames > 0 && total + pending_steps > group_steps) break;
            steps_of[frames] = pending_steps;
            before[frames] = pending_phase;
            after[frames] = phase;
            total += pending_steps;
            ++frames;
            pending = false;
        }
        // The planned frames were cleared during planning, so a halted field has only to skip
        // them.
        if (halted_) {
            i += frames;
            continue;
        }
        // Only a group of a single frame can get here. At an 8 kHz host rate and speed 64 a frame
        // takes 96 steps, done as 64 and then 32.
        if (total > group_steps) {
            // One frame of more steps than a group takes: in turns, the last
            // two pickups kept.
            std::size_t done = 0;
            while (done < total) {
                const std::size_t n =
                    racetrack_steps(run, std::min(total - done, group_steps), pickups);
                // Set before current_ is overwritten: when a turn takes one step, the pickup
                // before it is the one the previous turn left in current_.
                previous_ = n > 1 ? pickups[n - 2] : current_;
                current_ = pickups[n - 1];
                done += n;
                steps_ += n;
                if (halted_) break;
            }
            phase_ = halted_ ? halted_phase(before[0], done) : after[0];
            if (!halted_) finish_frame(run, out[i]);
            i += frames;
            continue;
        }
        // The group's steps in one go (the lattice kept as it was, should
        // a frame's output stage halt the field before the steps of the
        // frames after it), then its frames, each with its steps' pickups.
        std::size_t taken = 0;
        bool stopped = false;
        if (total > 0) {
            // With a single frame no later steps can have run too far, so the copy is not needed.
            if (frames > 1) std::memcpy(kept, &lattice_, sizeof(Toda));
            taken = racetrack_steps(run, total, pickups);
            // Halted again at the frame of the step that halted it.
            stopped = halted_;
            // Cleared so that the frames before the halting step are still finished; the loop
            // below sets it again at the frame that step belongs to.
            halted_ = false;
        }
        std::size_t used = 0;
        for (std::size_t g = 0; g < frames; ++g) {
            const std::size_t k = steps_of[g];
            if (k > 0) {
                // Fewer than the frame's planned steps only where the halting step fell inside it.
                // It is at least 1, since the loop breaks once a stopped group's steps are used
                // up.
                const std::size_t n = std::min(k, taken - used);
                // With 3 pickups used and 2 steps in this frame, previous_ takes pickups[3] and
                // current_ takes pickups[4]. A frame without steps leaves both as they were.
                previous_ = n > 1 ? pickups[used + n - 2] : current_;
                current_ = pickups[used + n - 1];
                used += n;
                steps_ += n;
                if (stopped && used == taken) {
                    halted_ = true;
                    // The frame is left without finish_frame, so it stays silent, and the phase
                    // ends where the one-by-one loop would have stopped.
                    phase_ = n < k ? halted_phase(before[g], n) : after[g];
                    break;
                }
            }
            // Must be set before finish_frame, which interpolates with it.
            phase_ = after[g];
            finish_frame(run, out[i + g]);
            if (halted_) {
                if (used < taken) {
                    // The steps of the frames after this one were not to be
                    // taken: the lattice as this frame's steps left it.
                    std::memcpy(&lattice_, kept, sizeof(Toda));
                    // Replays only the steps used so far from the saved lattice, with the flag
                    // down meanwhile. steps_ needs no correction, as it counted only the steps of
                    // frames reached.
                    halted_ = false;
                    racetrack_steps(run, used, pickups);
                    halted_ = true;
                }
                break;
            }
        }
        i += frames;
    }
}

// Takes phase_ as the fraction left after the frame's steps, so the output trails the model by up
// to one step: with pickups 0 and then 1 and a phase of 0.25 it reads 0.25. The level, the fade
// and the DC blocker each move once per call, so it must run exactly once for each frame played.
void Field::finish_frame(const RunTerms& run, Pair& frame) {
    level_ += (run.level - level_) * level_coeff_;
    fade_ = std::min(1.0, fade_ + fade_step_);
    const Pair z{previous_.left + phase_ * (current_.left - previous_.left),
                 previous_.right + phase_ * (current_.right - previous_.right)};
    dc_out_.left = dc_coeff_ * dc_out_.left + z.left - dc_in_.left;
    dc_out_.right = dc_coeff_ * dc_out_.right + z.right - dc_in_.right;
    // Updated only after both channels have used the old input.
    dc_in_ = z;
    const double gain = run.gain * fade_ * level_;
    Pair o{gain * dc_out_.left, gain * dc_out_.right};
    const double peak = std::max(std::abs(o.left), std::abs(o.right));
    if (!std::isfinite(peak)) {
        // Cannot happen inside the models' bounds; halts rather than pass it on.
        halted_ = true;
        return;
    }
    // Both channels are scaled by the same factor, which keeps their balance: 1.7 and 0.4 become
    // 0.85 and 0.2.
    if (peak > 0.85) {
        o.left *= 0.85 / peak;
        o.right *= 0.85 / peak;
    }
    // Written only here, so a frame that halts above keeps the zeros its caller put there.
    frame = o;
}

// Runs the same measurement steps as sample_run without playing anything. A run followed here must
// then be played with these speeds, or the measurement would be moved twice for the same samples.
void Field::follow_run(std::span<double> overrides) {
    const bool follow = tuned_ && waiting_;
    if (tuned_ && !waiting_) follow_clock(overrides.size());
    std::uint64_t followed = 0;
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        if (follow) {
            if (followed == 0) followed = follow_measurement(overrides.size() - i);
            --followed;
        }
        overrides[i] =
            speed_override_ ? *speed_override_ : std::numeric_limits<double>::quiet_NaN();
    }
}

void Field::follow_ahead(std::span<const std::size_t> runs) {
    ahead_size_ = ahead_used_ = 0;
    std::size_t frames = 0;
    for (const std::size_t n : runs) frames += n;
    // Checked before any run is followed. Stopping halfway would leave the measurement advanced
    // for runs that sample_run would then follow again.
    if (frames > ahead_max) return;
    for (const std::size_t n : runs) {
        // Each run is followed on its own, because whether a measurement is waited for is decided
        // at the start of a run.
        follow_run(std::span(ahead_.data() + ahead_size_, n));
        ahead_size_ += n;
    }
}

// The pointer looks into ahead_ and holds until the next follow_ahead overwrites it. Runs are
// handed out in the order told; a request for more frames than remain drops the rest.
const double* Field::told(std::size_t frames) noexcept {
    if (ahead_size_ - ahead_used_ < frames) {
        ahead_size_ = ahead_used_ = 0;
        return nullptr;
    }
    const double* overrides = ahead_.data() + ahead_used_;
    ahead_used_ += frames;
    return overrides;
}

std::size_t Field::lockstep_width() const noexcept {
    return kind_ == Kind::Racetrack && vectors_ == Vectors::avx512 ? 2 : 1;
}

// The loop of sample_run made resumable: `stepping` says that the cursor is inside a frame whose
// steps are not finished. After a true result the caller must take exactly one step and count it
// in steps_ before calling again.
bool Field::to_next_step(Cursor& c) {
    const double rate = internal_rate(kind_);
    for (;;) {
        if (c.stepping) {
            if (!halted_ && phase_ >= 1.0) {
                phase_ -= 1.0;
                previous_ = current_;
                return true;
            }
            c.stepping = false;
            // A frame whose step halted the field is not finished and keeps its zeros, as do the
            // frames after it.
            if (!halted_) finish_frame(c.run, c.out[c.frame]);
            ++c.frame;
        }
        if (c.frame == c.out.size()) return false;
        c.out[c.frame] = {};
        if (halted_) {
            ++c.frame;
            continue;
        }
        const double told = c.speeds[c.frame];
        const double now = std::isnan(told) ? c.run.speed : told;
        // The cursor's speed starts as not a number, so the first frame played always works out
        // its advance.
        if (!(now == c.speed)) {
            c.speed = now;
            c.advance = rate * c.speed / sample_rate_;
        }
        phase_ += c.advance;
        c.stepping = true;
    }
}

void Field::sample_runs_paired(Field& a, const Patch& patch_a, std::span<Pair> out_a, Field& b,
                               const Patch& patch_b, std::span<Pair> out_b) {
    // The measurements both follow share the thread's measuring state: a
    // field whose run was not told follows its own over its whole run
    // first, one field after the other, and its frames then play at the
    // speeds found.
    std::array<double, paired_run_max> speeds_a, speeds_b;
    const double* told_a = a.told(out_a.size());
    const double* told_b = b.told(out_b.size());
    if (!told_a) a.follow_run(std::span(speeds_a.data(), out_a.size()));
    if (!told_b) b.follow_run(std::span(speeds_b.data(), out_b.size()));
    Cursor ca{a.run_terms(patch_a), out_a, told_a ? told_a : speeds_a.data()};
    Cursor cb{b.run_terms(patch_b), out_b, told_b ? told_b : speeds_b.data()};
    bool more_a = a.to_next_step(ca), more_b = b.to_next_step(cb);
    // The two fields need not step at the same frame: each cursor runs on to its own next step,
    // however many frames that takes, and the steps are then paired.
    while (more_a && more_b) {
        step_racetracks(a, ca.run, b, cb.run);
        ++a.steps_;
        ++b.steps_;
        more_a = a.to_next_step(ca);
        more_b = b.to_next_step(cb);
    }
    // At most one field still has steps due here; it takes them alone to the end of its run.
    for (auto [f, c, more] : {std::tuple{&a, &ca, more_a}, std::tuple{&b, &cb, more_b}}) {
        while (more) {
            f->step_racetrack(c->run);
            ++f->steps_;
            more = f->to_next_step(*c);
        }
    }
}

void Field::sample_runs(std::span<HostedEngine* const> group, std::span<const Patch* const> applied,
                        std::span<const std::span<Pair>> out) {
    const auto lined_up = [](const Field& f) {
        return f.kind_ == Kind::Racetrack && f.vectors_ == Vectors::avx512;
    };
    const auto together = [&]<std::size_t N>(Field** fields, const std::span<Pair>* runs,
                                             std::size_t) {
        if constexpr (N == 2) {
            sample_runs_paired(*fields[0], *applied[0], runs[0], *fields[1], *applied[1], runs[1]);
        }
    };
    // The pairing reads entries 0 and 1 directly, so it is tried only for a group of exactly two.
    // When the fields do not line up, the base class plays the group.
    if (group.size() == 2 && out[0].size() <= paired_run_max &&
        step_lined_up<Field, 2>(group, out, 2, lined_up, together)) {
        return;
    }
    HostedEngine::sample_runs(group, applied, out);
}

void Field::ring_before_step(const Patch& patch) {
    const double drive = ring::drive(patch);
    // When the drive rises from exactly zero and the first cell is at rest, two neighbouring cells
    // get a small push to start from. last_drive_ is updated only afterwards, so the push comes
    // once per rise.
    if (drive > 0.0 && last_drive_ == 0.0 && ring_.u[0] < 1e-8) ring_.u[0] = ring_.u[1] = 0.001;
    last_drive_ = drive;
    // A pickup value that is not a number reads as the first pickup, so it
    // does not restart the fade at every sample.
    const double raw = patch.values[ring::value::pickup];
    const double pickup = std::isnan(raw) ? 0.0 : raw;
    // Changing pickup would make the signal jump, so both pickups and the blocker's input are set
    // to the new reading and the fade starts again from zero. The model's own state goes on
    // unchanged.
    if (pickup != last_pickup_) {
        last_pickup_ = pickup;
        const Pair pair = read(patch);
        previous_ = current_ = dc_in_ = pair;
        phase_ = 0.0;
        dc_out_ = {};
        fade_ = 0.0;
    }
}

void Field::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view.segments.clear();
    view.stopped = halted_;
    switch (kind_) {
    case Kind::Tube:
        view.primary.assign(tube_.x.begin(), tube_.x.end());
        view.secondary.assign(tube_.y.begin(), tube_.y.end());
        view.text = "Thermal store ";
        view.text.append(fixed("%.3f", tube_.store));
        view.text.append(" \u00b7 energy ");
        view.text.append(fixed("%.4f", tube_.energy));
        view.text.append(" \u00b7 heat work ");
        view.text.append(fixed("%+.3f", tube_.work));
        break;
    case Kind::Ring: {
        view.primary.assign(ring_.u.begin(), ring_.u.end());
        view.secondary.assign(ring_.v.begin(), ring_.v.end());
        const auto firing =
            std::count_if(ring_.u.begin(), ring_.u.end(), [](double u) { return u > 0.5; });
        const auto recovering =
            std::count_if(ring_.v.begin(), ring_.v.end(), [](double v) { return v > 0.15; });
        view.text = std::to_string(firing);
        view.text.append(" firing \u00b7 ");
        view.text.append(std::to_string(recovering));
        view.text.append(" recovering \u00b7 ");
        view.text.append(std::to_string(ring_.substeps));
        view.text.append(" steps / tick");
        break;
    }
    case Kind::Racetrack:
        view.primary.clear();
        for (double r : lattice_.r) view.primary.push_back(-r);
        view.secondary.assign(lattice_.p.begin(), lattice_.p.end());
        view.text = "Field energy ";
        // last_beta is -1 until something sets it; the energy is then worked out with a beta of 0.
        view.text.append(fixed("%.6f", lattice_.energy(std::max(lattice_.last_beta, 0.0))));
        view.text.append(" \u00b7 ");
        view.text.append(std::to_string(lattice_.substeps));
        view.text.append(" steps / tick");
        break;
    }
}

} // namespace sarnet::dsp::field
