// Kick Foundry playback: voices reading the rendered hit, the audition
// loop, the choke and the output compressor.

#include "modules/sarnet-dsp/engines/kick_foundry.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace sarnet::dsp {

namespace kick {

namespace num = quillory::numeric;

namespace {

constexpr double choke_fade_s = 0.005;
constexpr double choke_remove_s = 0.006;
constexpr double default_level_db = -9.0;
constexpr double default_bpm = 120.0;

double level_db(const Patch& p) noexcept {
    const double x = p.values[value::level];
    return std::isnan(x) ? default_level_db : num::clamp(x, -24.0, 0.0);
}

// A tempo of 0 would stop the loop on its current step and a negative one
// would play a step every sample; the loop keeps to 40..240 bpm.
double tempo(const Patch& p) noexcept {
    const double x = p.values[value::bpm];
    return std::isnan(x) ? default_bpm : num::clamp(x, min_bpm, max_bpm);
}

bool switched_on(double x) noexcept {
    return x > 0.5;
}

// Every engine starts from the same default hit; it is rendered once per
// process and shared (buffers are immutable), so creating an engine, as
// every new voice rack does, costs no synthesis.
const SharedBuffer& default_hit() {
    static const SharedBuffer hit =
        std::make_shared<const Buffer>(render(Patch::for_engine(Engine::KickFoundry)));
    return hit;
}

// The voices of a chord get the same sound values at the same moment, and
// each would synthesise the same hit. Each thread keeps its last builds,
// keyed by the exact sound values and the steps per sample: an engine whose
// rebuild matches one follows it step for step (advancing it when ahead of
// it) and copies the finished hit into its own buffer at the sample its own
// builder would have finished it. The bits and their timing are those of a
// build of its own; the synthesis runs once per chord. Notes retune the
// hit, so a chord holds up to one build per voice.
constexpr std::size_t shared_build_count = 16;

struct SharedBuild {
    SoundValues sound;
    // What the synthesis reads of `sound` (see `synthesis_key`).
    SoundValues key;
    std::size_t steps = 0;
    // Built as a strike builds it: playable once its peak is known, the
    // rest synthesised as its followers' voices need it. It keeps its
    // followers to the end, as they copy it in steps.
    bool early = false;
    HitBuilder builder;
    Buffer out;
    std::uint64_t generation = 0; // 0: never started
    std::uint64_t calls = 0;
    std::uint64_t done_at = 0; // the call that finished it, 0 while building
    // Engines following it now: one none follows any more (all dropped it
    // as stale) is free to start other values.
    std::size_t followers = 0;

    SharedBuild() { out.reserve(hit_length_max()); }
};

struct SharedBuilds {
    std::array<SharedBuild, shared_build_count> slots;
};

// Build generations count over every thread, so that one names a single
// start of a single slot even after a thread's builds are gone and others
// take their memory.
std::atomic<std::uint64_t> last_generation{0};

// The calling thread's builds, made by the first engine created on it: an
// engine rendered on a thread that made none builds alone (first use of
// the storage here would allocate on the render path).
thread_local SharedBuilds* builds_here = nullptr;

void make_shared_builds() {
    // Gone with the thread; an engine dropped after that finds none.
    struct Owner {
        std::unique_ptr<SharedBuilds> builds;
        ~Owner() { builds_here = nullptr; }
    };
    thread_local Owner owner;
    if (owner.builds) return;
    owner.builds = std::make_unique<SharedBuilds>();
    builds_here = owner.builds.get();
}

// Values equal as numbers may differ in bits (a signed zero): a shared
// build asks for the same bits.
bool same_bits(const SoundValues& a, const SoundValues& b) noexcept {
    return a.body == b.body && a.beater == b.beater &&
           std::memcmp(a.v.data(), b.v.data(), sizeof a.v) == 0;
}

// The synthesis reads the tune and the size only through the fundamental,
// which is held to 24..180 Hz: values whose fundamentals have the same bits
// synthesise the same hit. The key keeps the fundamental in the tune's
// place and no size.
SoundValues synthesis_key(const SoundValues& s) noexcept {
    SoundValues key = s;
    key.v[value::tune] = fundamental(s);
    key.v[value::size] = 0.0;
    return key;
}

} // namespace

Kick::Kick(double sample_rate)
    : rate_(sample_rate), patch_(Patch::for_engine(Engine::KickFoundry)),
      sound_(SoundValues::from(patch_)), attack_(std::exp(-1.0 / (0.002 * sample_rate))),
      release_(std::exp(-1.0 / (0.08 * sample_rate))), gain_level_(default_level_db),
      gain_(std::pow(10.0, default_level_db / 20.0)) {
    hit_ = default_hit();
    wanted_ = sound_;
    renders_ = 1;
    voices_.reserve(max_voices);
    retired_.reserve(max_voices + 1);
    builder_ = std::make_unique<HitBuilder>();
    for (EarlyBuild& e : early_) e.builder = std::make_unique<HitBuilder>();
    deferred_builder_ = std::make_unique<HitBuilder>();
    for (auto& buffer : pool_) {
        buffer = std::make_shared<Buffer>();
        buffer->reserve(hit_length_max());
    }
    // 16 synthesis samples per output sample at 48 kHz: the longest hit in 0.35 s.
    rebuild_steps_ = std::max<std::size_t>(
        1, num::saturating_cast<std::size_t>(std::ceil(16.0 * hit_rate / rate_)));
    // At the pace of playback: a hit built in (about) its own duration.
    paced_steps_ = std::max<std::size_t>(
        1, num::saturating_cast<std::size_t>(std::floor(synthesis_rate / rate_)));
    steps_ = rebuild_steps_;
    settle_ = std::max<std::uint64_t>(
        1, num::saturating_cast<std::uint64_t>(std::ceil(settle_seconds * rate_)));
    make_shared_builds();
}

void Kick::set_vector_math(bool on) noexcept {
    vector_math_ = on;
    const auto choose = [on](HitBuilder& b) {
        b.use_wide_vectors(on);
        b.set_vector_math(on);
    };
    choose(*builder_);
    choose(*deferred_builder_);
    for (EarlyBuild& e : early_) choose(*e.builder);
}

Kick::~Kick() {
    leave_shared();
    for (EarlyBuild& e : early_) drop_early(e);
}

bool Kick::playing(const SharedBuffer& b) const noexcept {
    return std::any_of(voices_.begin(), voices_.end(),
                       [&](const Voice& v) { return v.buffer == b; });
}

void Kick::retire(SharedBuffer old) {
    std::erase_if(retired_, [&](const SharedBuffer& b) { return !playing(b); });
    if (old && playing(old)) retired_.push_back(std::move(old));
}

void Kick::configure(const Patch& patch) {
    const SoundValues sound = SoundValues::from(patch);
    if (!(sound == wanted_)) {
        // The newest values replace any older request; the hit playing now
        // plays on until the new one is done.
        wanted_ = sound;
        wanted_patch_ = patch;
        pending_ = true;
        continuing_ = last_change_ != never && clock_ - last_change_ < settle_;
        last_change_ = clock_;
    }
    patch_ = patch;
}

std::shared_ptr<Buffer> Kick::free_buffer() noexcept {
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& buffer : pool_) {
            if (buffer.use_count() == 1) return buffer;
        }
        // Buffers whose voices ended since, and early builds nothing plays
        // any more, let go of theirs.
        if (pass == 0) {
            std::erase_if(retired_, [&](const SharedBuffer& b) { return !playing(b); });
            release_early();
        }
    }
    return nullptr;
}

void Kick::take_built(const SoundValues& built) {
    deferred_ = false;
    SharedBuffer old = std::move(hit_);
    hit_ = std::move(building_);
    building_.reset();
    sound_ = built;
    pace_wait_ = 0;
    ++renders_;
    retire(std::move(old));
}

namespace {

// The thread's build of `sound` in `steps` per sample, if it keeps one.
SharedBuild* find_build(const SoundValues& sound, std::size_t steps) noexcept {
    if (!builds_here) return nullptr;
    const SoundValues key = synthesis_key(sound);
    for (SharedBuild& s : builds_here->slots) {
        if (s.generation != 0 && s.steps == steps && same_bits(s.key, key)) return &s;
    }
    return nullptr;
}

// The steps of an early build (no paced or whole build takes none).
constexpr std::size_t early_build = 0;

// Starts a build in place of the oldest finished one; none while all run
// (or an early one is still copied).
SharedBuild* claim_build(const SoundValues& sound, std::size_t steps) {
    if (!builds_here) return nullptr;
    SharedBuild* claimed = nullptr;
    for (SharedBuild& s : builds_here->slots) {
        if ((s.generation == 0 || (s.done_at != 0 && !s.early) || s.followers == 0) &&
            (!claimed || s.generation < claimed->generation))
            claimed = &s;
    }
    if (!claimed) return nullptr;
    claimed->early = steps == early_build;
    if (claimed->early) {
        claimed->builder.start_early(sound, claimed->out);
    } else {
        claimed->builder.start(sound, claimed->out);
    }
    claimed->sound = sound;
    claimed->key = synthesis_key(sound);
    claimed->steps = steps;
    claimed->generation = last_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    claimed->calls = 0;
    claimed->done_at = claimed->early && !claimed->builder.busy() ? 1 : 0;
    claimed->followers = 0;
    return claimed;
}

// The followed build, while it is still the one joined on this thread.
SharedBuild* still_followed(const void* builds, std::size_t slot,
                            std::uint64_t generation) noexcept {
    if (!builds_here || builds_here != builds) return nullptr;
    SharedBuild& s = builds_here->slots[slot];
    return s.generation == generation ? &s : nullptr;
}

} // namespace

void Kick::leave_shared() noexcept {
    if (!following_) return;
    following_ = false;
    if (SharedBuild* s = still_followed(followed_builds_, followed_slot_, followed_generation_)) {
        if (s->followers > 0) --s->followers;
    }
}

bool Kick::settled() const noexcept {
    return last_change_ == never || clock_ - last_change_ >= settle_;
}

bool Kick::join_shared() {
    SharedBuild* s = find_build(wanted_, steps_);
    if (!s) s = claim_build(wanted_, steps_);
    if (!s) return false;
    ++s->followers;
    following_ = true;
    shared_calls_ = 0;
    following_sound_ = wanted_;
    followed_builds_ = builds_here;
    followed_slot_ = static_cast<std::size_t>(s - builds_here->slots.data());
    followed_generation_ = s->generation;
    return true;
}

void Kick::build_alone() {
    // The followed build was replaced (or the engine moved to another
    // thread): the own builder catches up the steps taken so far.
    following_ = false;
    builder_->start(following_sound_, *building_);
    for (std::uint64_t k = 0; k < shared_calls_; ++k) {
        if (builder_->advance(steps_)) {
            take_built(builder_->sound());
            return;
        }
    }
}

void Kick::follow_shared() {
    ++shared_calls_;
    // Any build of the same values in the same steps is this one.
    SharedBuild* s = still_followed(followed_builds_, followed_slot_, followed_generation_);
    if (!s && (s = find_build(following_sound_, steps_))) {
        ++s->followers;
        followed_builds_ = builds_here;
        followed_slot_ = static_cast<std::size_t>(s - builds_here->slots.data());
        followed_generation_ = s->generation;
    }
    if (!s) {
        build_alone();
        return;
    }
    while (s->done_at == 0 && s->calls < shared_calls_) {
        ++s->calls;
        if (s->builder.advance(steps_)) s->done_at = s->calls;
    }
    if (s->done_at == 0 || shared_calls_ < s->done_at) return;
    leave_shared();
    building_->assign(s->out.begin(), s->out.end()); // reserved for the longest hit
    take_built(following_sound_);
}

void Kick::follow_rebuild() {
    const bool building = following_ || builder_->busy();
    if (building && paced_ && (settled() || loop_running_)) {
        // The values held still (or the loop plays the hits now): the paced
        // build gives way to the newest values at full speed.
        leave_shared();
        builder_->cancel();
        building_.reset();
        paced_ = false;
        pending_ = true;
    } else if (building && paced_ && pace_wait_ > 0) {
        --pace_wait_;
        return;
    } else if (following_) {
        if (paced_) pace_wait_ = paced_every - 1;
        follow_shared();
        return;
    } else if (builder_->busy()) {
        if (paced_) pace_wait_ = paced_every - 1;
        if (paced_ && defer_paced_) {
            if (builder_->skip(steps_)) {
                take_built(builder_->sound());
                deferred_ = true;
            }
        } else if (builder_->advance(steps_)) {
            take_built(builder_->sound());
        }
        return;
    }
    if (!pending_) return;
    if (wanted_ == sound_) {
        pending_ = false;
        return;
    }
    building_ = free_buffer();
    if (!building_) return; // every buffer still plays: tried again next sample
    pending_ = false;
    paced_ = continuing_ && !settled() && !loop_running_;
    // A paced build takes the steps of `paced_every` samples together.
    steps_ = paced_ ? paced_steps_ * paced_every : rebuild_steps_;
    pace_wait_ = 0;
    // A paced build only stepped through has nothing to share.
    if (!(paced_ && defer_paced_) && sharing() && join_shared()) return;
    builder_->start(wanted_patch_, *building_);
}

void Kick::release_early() noexcept {
    for (EarlyBuild& e : early_) {
        // Only the pool and the build hold it: no voice plays it any more.
        if (e.buffer && e.buffer.use_count() == 2) drop_early(e);
    }
}

std::size_t Kick::final_of(const EarlyBuild& e) noexcept {
    return e.shared ? e.copied : e.builder->final_outputs();
}

void Kick::drop_early(EarlyBuild& e) noexcept {
    if (e.shared) {
        e.shared = false;
        if (SharedBuild* s = still_followed(e.builds, e.slot, e.generation)) {
            if (s->followers > 0) --s->followers;
        }
    }
    e.builder->cancel();
    e.buffer.reset();
}

void Kick::copy_early(EarlyBuild& e, std::size_t needed) noexcept {
    Buffer& out = *e.buffer;
    SharedBuild* s = still_followed(e.builds, e.slot, e.generation);
    if (!s) {
        // The thread's build is gone (the engine moved to another thread):
        // the own builder makes the same outputs again, from the start.
        e.shared = false;
        e.builder->start_early(e.sound, out);
        while (e.builder->final_outputs() <= needed) {
            if (e.builder->advance(early_steps)) break;
        }
        return;
    }
    // Copied a stretch at a time, which costs far less than its synthesis.
    constexpr std::size_t copy_outputs = 1024;
    while (e.copied <= needed && e.copied < out.size()) {
        const std::size_t ready = s->builder.busy() ? s->builder.final_outputs() : s->out.size();
        if (ready > e.copied) {
            const std::size_t end =
                std::min({ready, out.size(), std::max(needed + 1, e.copied + copy_outputs)});
            std::copy(s->out.begin() + static_cast<std::ptrdiff_t>(e.copied),
                      s->out.begin() + static_cast<std::ptrdiff_t>(end),
                      out.begin() + static_cast<std::ptrdiff_t>(e.copied));
            e.copied = end;
        } else if (s->builder.advance(early_steps)) {
            s->done_at = 1;
        }
    }
    if (e.copied >= out.size()) {
        e.shared = false;
        if (s->followers > 0) --s->followers;
    }
}

void Kick::synthesise_deferred() const {
    if (!deferred_) return;
    deferred_ = false;
    std::shared_ptr<Buffer> buffer;
    for (const auto& b : pool_) {
        if (b.get() == hit_.get()) buffer = b;
    }
    if (!buffer) return;
    // Played as soon as its peak is known, as a struck hit is; at once
    // while both early builds are still played.
    for (EarlyBuild& e : early_) {
        if (e.buffer) continue;
        e.buffer = buffer;
        e.builder->start_early(sound_, *buffer);
        if (!e.builder->busy()) e.buffer.reset();
        return;
    }
    deferred_builder_->start(sound_, *buffer);
    deferred_builder_->advance(std::numeric_limits<std::size_t>::max());
}

std::size_t Kick::ready_of(const SharedBuffer& b) const noexcept {
    for (const EarlyBuild& e : early_) {
        if (e.buffer && e.buffer == b) return final_of(e);
    }
    return std::numeric_limits<std::size_t>::max();
}

void Kick::catch_up(Voice& v, std::size_t needed) noexcept {
    for (EarlyBuild& e : early_) {
        if (!e.buffer || e.buffer != v.buffer) continue;
        if (e.shared) {
            copy_early(e, needed);
        } else {
            while (e.builder->final_outputs() <= needed) {
                if (e.builder->advance(early_steps)) break;
            }
        }
        v.ready = final_of(e);
        if (!e.shared && !e.builder->busy()) {
            v.ready = std::numeric_limits<std::size_t>::max();
            e.buffer.reset();
        }
        return;
    }
    v.ready = std::numeric_limits<std::size_t>::max();
}

const SharedBuffer& Kick::hit() const noexcept {
    synthesise_deferred();
    for (EarlyBuild& e : early_) {
        if (e.buffer && e.buffer == hit_) {
            if (e.shared) copy_early(e, e.buffer->size());
            if (!e.shared) e.builder->advance(std::numeric_limits<std::size_t>::max());
            e.buffer.reset();
        }
    }
    return hit_;
}

bool Kick::follow_early(EarlyBuild& e) {
    if (!builds_here) return false;
    const SoundValues key = synthesis_key(wanted_);
    SharedBuild* s = nullptr;
    for (SharedBuild& b : builds_here->slots) {
        if (b.generation != 0 && b.early && same_bits(b.key, key)) s = &b;
    }
    if (s) {
        ++shared_strikes_;
    } else if (!(s = claim_build(wanted_, early_build))) {
        return false;
    }
    ++s->followers;
    e.shared = true;
    e.builds = builds_here;
    e.slot = static_cast<std::size_t>(s - builds_here->slots.data());
    e.generation = s->generation;
    e.copied = 0;
    e.sound = wanted_;
    e.buffer->resize(s->out.size()); // reserved for the longest hit
    return true;
}

bool Kick::strike_early() {
    release_early();
    for (EarlyBuild& e : early_) {
        if (e.buffer) continue;
        std::shared_ptr<Buffer> buffer = free_buffer();
        if (!buffer) return false;
        e.buffer = buffer;
        if (!(sharing() && follow_early(e))) {
            e.builder->start_early(wanted_, *buffer);
            if (!e.builder->busy()) e.buffer.reset();
        }
        building_ = std::move(buffer);
        take_built(wanted_);
        return true;
    }
    return false;
}

void Kick::rebuild_now() {
    // A build running now is of older values: its buffer is free for this
    // hit.
    leave_shared();
    builder_->cancel();
    building_.reset();
    paced_ = false;
    pending_ = false;
    // Voices struck together with new values build them once.
    SharedBuild* s = nullptr;
    const std::span<SharedBuild> slots = builds_here && sharing()
                                             ? std::span<SharedBuild>(builds_here->slots)
                                             : std::span<SharedBuild>();
    const SoundValues key = synthesis_key(wanted_);
    for (SharedBuild& b : slots) {
        if (b.generation != 0 && b.done_at != 0 && same_bits(b.key, key)) s = &b;
    }
    // Otherwise the hit plays as soon as its peak is known, the rest of it
    // synthesised ahead of its voices.
    if (s) ++shared_strikes_;
    if (!s && early_strikes_ && strike_early()) return;
    building_ = free_buffer();
    if (!building_) building_ = std::make_shared<Buffer>(); // every pooled buffer plays
    if (sharing()) {
        constexpr std::size_t at_once = std::numeric_limits<std::size_t>::max();
        if (!s && (s = claim_build(wanted_, at_once))) {
            s->builder.advance(at_once);
            s->calls = s->done_at = 1;
        }
        if (s) {
            builder_->cancel();
            building_->assign(s->out.begin(), s->out.end());
            take_built(wanted_);
            return;
        }
    }
    builder_->start(wanted_patch_, *building_);
    builder_->advance(std::numeric_limits<std::size_t>::max());
    take_built(builder_->sound());
}

void Kick::hit_with(double velocity, const Patch& applied, bool own_values) {
    if (patch_differs(applied, patch_)) configure(applied);
    // A struck note sounds its own values; the audition loop plays the hit
    // that is ready.
    if (own_values && !(wanted_ == sound_)) rebuild_now();
    if (switched_on(applied.values[value::choke])) {
        for (Voice& v : voices_) v.fade = 0.0;
    }
    if (voices_.size() >= max_voices) voices_.erase(voices_.begin());
    if (deferred_) {
        release_early();
        synthesise_deferred();
    }
    // A velocity that is not a number strikes at full strength.
    const double v = std::isnan(velocity) ? 1.0 : num::clamp(velocity, 0.15, 1.0);
    voices_.push_back({std::nullopt, hit_, 0.0, std::pow(v, 1.4)});
    voices_.back().ready = ready_of(hit_);
}

void Kick::action(const EngineAction& a, const Patch& applied) {
    switch (a.op) {
    case op::reset:
    case op::rearm:
        voices_.clear();
        break;
    case op::trigger:
        hit_with(a.value_f64(), applied, true);
        break;
    case op::note:
        if (a.on == 1) hit_with(a.value_f64(), applied, true);
        break;
    case op::step: {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(a.value_u64(), 15));
        rhythm_[k] = static_cast<std::uint8_t>((rhythm_[k] + 1) % 3);
        break;
    }
    default:
        break;
    }
}

void Kick::set_rhythm(const std::array<std::uint8_t, 16>& steps) {
    for (std::size_t k = 0; k < steps.size(); ++k) rhythm_[k] = std::min<std::uint8_t>(steps[k], 2);
}

void Kick::step_loop(const Patch& applied) {
    if (!switched_on(applied.values[value::loop_on])) {
        loop_running_ = false;
        return;
    }
    if (!loop_running_) {
        loop_countdown_ = 0.0;
        loop_step_ = 0;
        loop_running_ = true;
    } else if (loop_countdown_ > 0.0) {
        loop_countdown_ -= 1.0 / rate_;
        return;
    }
    const std::uint8_t state = rhythm_[loop_step_];
    if (state != 0) hit_with(state == 2 ? 1.0 : 0.76, applied, false);
    loop_step_ = (loop_step_ + 1) % 16;
    // Added rather than set, so the grid does not drift.
    loop_countdown_ += 60.0 / tempo(applied) * 0.25;
    loop_countdown_ -= 1.0 / rate_;
}

Pair Kick::sample(const Patch& applied) {
    ++clock_;
    // Most samples have no rebuild to follow, or wait between the steps of
    // a paced one.
    if (paced_ && pace_wait_ > 0 && !settled() && !loop_running_) {
        --pace_wait_;
    } else if (pending_ || following_ || builder_->busy()) {
        follow_rebuild();
    }
    if (loop_running_ || switched_on(applied.values[value::loop_on])) step_loop(applied);

    const double advance = hit_rate / rate_;
    double sum = 0.0;
    bool ended = false;
    for (Voice& v : voices_) {
        const Buffer& b = *v.buffer;
        const double whole = std::floor(v.position);
        const std::size_t i = num::saturating_cast<std::size_t>(whole);
        if (i >= b.size()) {
            ended = true;
            continue;
        }
        if (i + 1 >= v.ready) catch_up(v, i + 1);
        const double s0 = b[i];
        const double s1 = i + 1 < b.size() ? b[i + 1] : 0.0;
        double factor = 1.0;
        if (v.fade) {
            *v.fade += 1.0 / rate_;
            factor = std::max(0.0, 1.0 - *v.fade / choke_fade_s);
        }
        sum += (s0 + (v.position - whole) * (s1 - s0)) * v.gain * factor;
        v.position += advance;
        ended = ended || v.position >= static_cast<double>(b.size()) ||
                (v.fade && *v.fade >= choke_remove_s);
    }
    if (ended) {
        std::erase_if(voices_, [](const Voice& v) {
            return v.position >= static_cast<double>(v.buffer->size()) ||
                   (v.fade && *v.fade >= choke_remove_s);
        });
    }

    const double level = level_db(applied);
    if (level != gain_level_) {
        gain_level_ = level;
        gain_ = std::pow(10.0, level / 20.0);
    }
    const double x = sum * gain_;

    // Fixed compressor in dB: -1 dB threshold, 20:1, 2 ms attack, 80 ms release.
    // Below 0.88 (-1.11 dB) the level is plainly under the threshold: no
    // logarithm is needed to know it. The gain is worked out again only
    // when the reduction changes (it stays at 0 while nothing is reduced).
    constexpr double under_threshold = 0.88;
    double target = 0.0;
    if (!(std::fabs(x) < under_threshold)) {
        const double over = 20.0 * std::log10(std::max(std::fabs(x), 1e-12)) - threshold_db_;
        target = over > 0.0 ? over * (1.0 / ratio_ - 1.0) : 0.0;
    }
    const double factor = reduction_db_ <= target ? release_ : attack_;
    reduction_db_ = (1.0 - factor) * target + factor * reduction_db_;
    if (!(reduction_db_ == reduction_at_)) {
        reduction_at_ = reduction_db_;
        reduction_gain_ = std::pow(10.0, reduction_db_ / 20.0);
    }
    const double y = x * reduction_gain_;
    return {y, y};
}

void Kick::view(View& view, const LearningVoice* latest) {
    (void)latest;
    // A hit still synthesised ahead of its voices shows what is final of it
    // (finishing it here would hold up the block); one only stepped through
    // at the pace of playback is synthesised now, early, and each reading
    // of the view takes it further.
    if (deferred_) {
        release_early();
        synthesise_deferred();
    }
    for (EarlyBuild& e : early_) {
        if (e.buffer && e.buffer == hit_ && !e.shared && e.builder->busy()) {
            if (e.builder->advance(early_steps)) e.buffer.reset();
        }
    }
    const Buffer& b = *hit_;
    const std::size_t ready = ready_of(hit_);
    const std::size_t step = std::max<std::size_t>(1, b.size() / 512);
    view.primary.clear();
    for (std::size_t i = 0; i < b.size(); i += step)
        view.primary.push_back(i < ready ? b[i] : 0.0f);
    view.secondary.assign(rhythm_.begin(), rhythm_.end());
    view.segments.clear();
    view.stopped = false;
    char text[128];
    std::snprintf(text, sizeof text, "%.1f Hz \u00b7 %.2f s rendered hit \u00b7 %zu active voices",
                  fundamental(sound_), static_cast<double>(b.size()) / hit_rate, voices_.size());
    view.text = text;
}

} // namespace kick

std::unique_ptr<HostedEngine> make_kick_foundry(double sample_rate) {
    return std::make_unique<kick::Kick>(sample_rate);
}

} // namespace sarnet::dsp
