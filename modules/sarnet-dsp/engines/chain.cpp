// Chain engine: model ticks, coefficient tables with crossfade, notes and
// hold, envelope, high-pass, volume and echo.

#include "modules/sarnet-dsp/engines/chain.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace sarnet::dsp {

namespace chain {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

constexpr double tick_seconds = 0.04;
constexpr double crossfade_seconds = 0.055;

// A biquad at `hz` with a quality of 0.5: alpha = sin w.
Section section(double hz, double rate, bool high) noexcept {
    const double w = 2.0 * pi * hz / rate;
    const double a0 = 1.0 + std::sin(w);
    const double c = std::cos(w);
    Section s;
    s.b0 = (high ? 1.0 + c : 1.0 - c) / (2.0 * a0);
    s.b1 = (high ? -(1.0 + c) : 1.0 - c) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - std::sin(w)) / a0;
    return s;
}

double note_hz(std::uint8_t note) noexcept {
    return 440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0);
}

// Row k of the engine's table: NaN gives the default, the rest is held in range.
double read(const Patch& patch, std::size_t k) noexcept {
    const ParamSpec& row = spec_table(Engine::Chain)[k];
    const double x = patch.values[k];
    return std::isnan(x) ? row.default_value : num::clamp(x, row.min, row.max);
}

unsigned rounded(double x) noexcept {
    return num::round_to_int<unsigned>(x);
}

// Partial k's rotation per sample at angle w, for two angles side by side:
// each lane runs the recurrence of `partial_turns` with its operations.
void paired_turns(double w0, double w1, std::span<double> re0, std::span<double> im0,
                  std::span<double> re1, std::span<double> im1) noexcept {
    using Two = double __attribute__((vector_size(16)));
    const Two ur = {std::cos(w0), std::cos(w1)};
    const Two ui = {std::sin(w0), std::sin(w1)};
    Two cr = {1.0, 1.0};
    Two sr = {0.0, 0.0};
    const std::size_t n = std::min({re0.size(), im0.size(), re1.size(), im1.size()});
    for (std::size_t k = 1; k < n; ++k) {
        const Two nr = cr * ur - sr * ui;
        const Two ni = sr * ur + cr * ui;
        cr = nr;
        sr = ni;
        re0[k] = cr[0];
        im0[k] = sr[0];
        re1[k] = cr[1];
        im1[k] = sr[1];
    }
}

// The networks of one patch evolve alike in every voice: a voice whose
// network is in a state another voice of this thread has just evolved, with
// the same step, takes the outcome instead of working it out again. States
// are known by their lineage: a fresh network's number comes from its seed
// word, level count and topology (the top bit set); every state worked out
// draws a new number, unique across threads.
struct Evolution {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    double dt = 0.0;
    double link_strength = 0.0;
    double level_mixing = 0.0;
    std::uint64_t steps = 0;
    std::vector<double> re;
    std::vector<double> im;
};

struct Evolutions {
    std::array<Evolution, 4> entries;
    std::size_t next = 0;

    Evolutions() {
        // Room for the largest network, so that recording allocates nothing.
        for (Evolution& e : entries) {
            e.re.reserve(4096);
            e.im.reserve(4096);
        }
    }
};

// Made on a thread's first call (the engine makes it while it is made).
Evolutions& evolutions() {
    thread_local Evolutions memo;
    return memo;
}

std::atomic<std::uint64_t> drawn_lineages{1};

std::uint64_t fresh_lineage(const Model& m) noexcept {
    return (std::uint64_t{1} << 63) | (std::uint64_t{m.seed} << 8) |
           (std::uint64_t{m.levels} << 4) | m.topology;
}

std::uint64_t new_lineage() noexcept {
    return drawn_lineages.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

SharedPhasors::SharedPhasors() {
    for (Partials& r : re_) r.fill(1.0);
    for (Partials& i : im_) i.fill(0.0);
    use_wide_vectors(true);
}

void SharedPhasors::place(const Coefficients& set, std::size_t lane, SideBySide& table) noexcept {
    for (std::size_t k = 0; k <= partials; ++k) {
        table[k].a[lane] = set[k].a;
        table[k].b[lane] = set[k].b;
    }
}

std::array<double, SharedPhasors::sets>
SharedPhasors::sample(const std::array<const Coefficients*, sets>& coefficients, double rate,
                      double frequency, double limit) noexcept {
    SideBySide table;
    for (std::size_t j = 0; j < sets; ++j) place(*coefficients[j], j, table);
    return sample(table, rate, frequency, limit);
}

void SharedPhasors::use_wide_vectors(bool wide, bool eight_lanes) noexcept {
    wide_ = wide && num::avx2_available();
    eight_lanes_ = wide_ && eight_lanes && num::avx512_available();
}

std::array<double, SharedPhasors::sets> SharedPhasors::sample(const SideBySide& table, double rate,
                                                              double frequency,
                                                              double limit) noexcept {
    return sample(table, rate, frequency, limit, std::numeric_limits<double>::quiet_NaN());
}

std::array<double, SharedPhasors::sets> SharedPhasors::sample(const SideBySide& table, double rate,
                                                              double frequency, double limit,
                                                              double next) noexcept {
    return wide_ ? sample_wide(table, rate, frequency, limit, next)
                 : sample_body(table, rate, frequency, limit, next);
}

const SharedPhasors::Turns& SharedPhasors::turns_for(double frequency, double rate,
                                                     double limit) noexcept {
    // The partials' rotations depend on the frequency alone: kept while it
    // holds (a settled glide), computed by the same recurrence otherwise.
    // Of two, the one used last is kept.
    unsigned slot = 2;
    for (unsigned j = 0; j < turns_.size(); ++j) {
        if (turns_[j].frequency == frequency && turns_[j].rate == rate) slot = j;
    }
    const bool found = slot < 2;
    if (!found) slot = last_turns_ ^ 1u;
    last_turns_ = slot;
    Turns* t = &turns_[slot];
    if (!found) {
        partial_turns(2.0 * pi * frequency / rate, t->re, t->im);
        t->frequency = frequency;
        t->rate = rate;
        t->limit = -1.0;
    }
    if (t->limit != limit) {
        t->audible = audible_partials(frequency, limit, partials);
        t->limit = limit;
    }
    return *t;
}

void SharedPhasors::prepare_turns(double frequency, double next, double rate) noexcept {
    const auto has = [&](double f) {
        for (const Turns& t : turns_) {
            if (t.frequency == f && t.rate == rate) return true;
        }
        return false;
    };
    // A glide asks for two new frequencies at every pair of samples: their
    // two recurrences run side by side. Otherwise `turns_for` works out the
    // one that is missing.
    if (frequency == next || has(frequency) || has(next)) return;
    Turns& a = turns_[0];
    Turns& b = turns_[1];
    paired_turns(2.0 * pi * frequency / rate, 2.0 * pi * next / rate, a.re, a.im, b.re, b.im);
    a.frequency = frequency;
    b.frequency = next;
    a.rate = b.rate = rate;
    a.limit = b.limit = -1.0;
}

template <bool eight>
[[gnu::always_inline]] inline void SharedPhasors::rotate(const Turns& turns) noexcept {
    const Partials& re = re_[current_];
    const Partials& im = im_[current_];
    const unsigned next = current_ + 1 == ring ? 0 : current_ + 1;
    Partials& new_re = re_[next];
    Partials& new_im = im_[next];
    new_re[0] = re[0];
    new_im[0] = im[0];
    // Four partials at a time (eight on AVX-512), each with the operations
    // of one alone.
    using Four = double __attribute__((vector_size(32)));
    using Eight = double __attribute__((vector_size(64)));
    using Lanes = std::conditional_t<eight, Eight, Four>;
    constexpr std::size_t width = sizeof(Lanes) / sizeof(double);
    static_assert(partials % width == 0);
    for (std::size_t k = 1; k <= partials; k += width) {
        Lanes r, i, cr, sr;
        __builtin_memcpy(&r, re.data() + k, sizeof r);
        __builtin_memcpy(&i, im.data() + k, sizeof i);
        __builtin_memcpy(&cr, turns.re.data() + k, sizeof cr);
        __builtin_memcpy(&sr, turns.im.data() + k, sizeof sr);
        const Lanes nr = r * cr - i * sr;
        const Lanes ni = i * cr + r * sr;
        __builtin_memcpy(new_re.data() + k, &nr, sizeof nr);
        __builtin_memcpy(new_im.data() + k, &ni, sizeof ni);
    }
    current_ = next;
}

// The same operations on AVX2 registers.
__attribute__((target("avx2"))) std::array<double, SharedPhasors::sets>
SharedPhasors::sample_wide(const SideBySide& table, double rate, double frequency, double limit,
                           double next) noexcept {
    return sample_body(table, rate, frequency, limit, next);
}

[[gnu::always_inline]] inline std::array<double, SharedPhasors::sets>
SharedPhasors::sample_body(const SideBySide& table, double rate, double frequency, double limit,
                           double next) noexcept {
    if (ahead_ready_) {
        ahead_ready_ = false;
        if (frequency == ahead_frequency_ && rate == ahead_rate_ && limit == ahead_limit_) {
            rotate<false>(turns_for(frequency, rate, limit));
            return ahead_;
        }
    }
    // The four sets side by side, each lane summing its partials in order
    // with the arithmetic of one set alone (nothing is contracted).
    using Lanes = double __attribute__((vector_size(32)));
    const auto weights = [&](std::size_t k, Lanes& a, Lanes& b) {
        __builtin_memcpy(&a, table[k].a.data(), sizeof a);
        __builtin_memcpy(&b, table[k].b.data(), sizeof b);
    };
    const bool pair = !std::isnan(next);
    if (pair) prepare_turns(frequency, next, rate);
    const Turns& now = turns_for(frequency, rate, limit);
    const std::size_t audible_now = now.audible;
    Lanes sum = {};
    if (!pair) {
        const Partials& re = re_[current_];
        const Partials& im = im_[current_];
        for (std::size_t k = 1; k <= audible_now; ++k) {
            Lanes a, b;
            weights(k, a, b);
            sum += a * re[k] + b * im[k];
        }
        rotate<false>(now);
        return {sum[0], sum[1], sum[2], sum[3]};
    }
    // This sample reads the phasors now, the next one the phasors after
    // this sample's rotation: both sums run side by side.
    const std::size_t audible_next = turns_for(next, rate, limit).audible;
    const Partials& re = re_[current_];
    const Partials& im = im_[current_];
    rotate<false>(now);
    const Partials& next_re = re_[current_];
    const Partials& next_im = im_[current_];
    Lanes sum_next = {};
    const std::size_t both = std::min(audible_now, audible_next);
    std::size_t k = 1;
    for (; k <= both; ++k) {
        Lanes a, b;
        weights(k, a, b);
        sum += a * re[k] + b * im[k];
        sum_next += a * next_re[k] + b * next_im[k];
    }
    for (std::size_t j = k; j <= audible_now; ++j) {
        Lanes a, b;
        weights(j, a, b);
        sum += a * re[j] + b * im[j];
    }
    for (std::size_t j = k; j <= audible_next; ++j) {
        Lanes a, b;
        weights(j, a, b);
        sum_next += a * next_re[j] + b * next_im[j];
    }
    ahead_ = {sum_next[0], sum_next[1], sum_next[2], sum_next[3]};
    ahead_frequency_ = next;
    ahead_rate_ = rate;
    ahead_limit_ = limit;
    ahead_ready_ = true;
    return {sum[0], sum[1], sum[2], sum[3]};
}

// The sums over partials 1..`both` of four samples (sample i's phasors at
// re[i], im[i]), two samples to an AVX-512 register: the weights twice, each
// sample's phasor spread over its half. Each lane adds its terms in partial
// order with the arithmetic of one set alone; out[4 i + j] is sample i's
// sum of set j.
[[gnu::noinline]] __attribute__((target("avx2,avx512f"))) void
sums_eight(const SharedPhasors::SideBySide& table, const std::array<const double*, 4>& re,
           const std::array<const double*, 4>& im, std::size_t both,
           std::array<double, 16>& out) noexcept {
    __m512d low = _mm512_setzero_pd(), high = _mm512_setzero_pd();
    for (std::size_t k = 1; k <= both; ++k) {
        const __m512d a = _mm512_mask_broadcast_f64x4(_mm512_setzero_pd(), 0xFF,
                                                      _mm256_loadu_pd(table[k].a.data()));
        const __m512d b = _mm512_mask_broadcast_f64x4(_mm512_setzero_pd(), 0xFF,
                                                      _mm256_loadu_pd(table[k].b.data()));
        const __m512d r01 =
            _mm512_mask_broadcastsd_pd(_mm512_set1_pd(re[0][k]), 0xF0, _mm_load_sd(re[1] + k));
        const __m512d i01 =
            _mm512_mask_broadcastsd_pd(_mm512_set1_pd(im[0][k]), 0xF0, _mm_load_sd(im[1] + k));
        const __m512d r23 =
            _mm512_mask_broadcastsd_pd(_mm512_set1_pd(re[2][k]), 0xF0, _mm_load_sd(re[3] + k));
        const __m512d i23 =
            _mm512_mask_broadcastsd_pd(_mm512_set1_pd(im[2][k]), 0xF0, _mm_load_sd(im[3] + k));
        low = _mm512_add_pd(low, _mm512_add_pd(_mm512_mul_pd(a, r01), _mm512_mul_pd(b, i01)));
        high = _mm512_add_pd(high, _mm512_add_pd(_mm512_mul_pd(a, r23), _mm512_mul_pd(b, i23)));
    }
    _mm512_storeu_pd(out.data(), low);
    _mm512_storeu_pd(out.data() + 8, high);
}

template <bool eight>
[[gnu::always_inline]] inline void SharedPhasors::four(const SideBySide& table, double rate,
                                                       const double* f, double limit,
                                                       std::array<double, sets>* out) noexcept {
    using Lanes = double __attribute__((vector_size(32)));
    // During a glide the four frequencies are new: their rotations are
    // worked out side by side, each lane with the recurrence of
    // `partial_turns`. Otherwise each comes from `turns_for`.
    bool apart = true;
    for (std::size_t i = 0; i < 4 && apart; ++i) {
        for (const Turns& t : turns_) {
            if (t.frequency == f[i] && t.rate == rate) apart = false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (f[j] == f[i]) apart = false;
        }
    }
    if (apart) {
        Lanes ur, ui;
        for (std::size_t i = 0; i < 4; ++i) {
            const double w = 2.0 * pi * f[i] / rate;
            ur[i] = std::cos(w);
            ui[i] = std::sin(w);
        }
        Lanes cr = {1.0, 1.0, 1.0, 1.0};
        Lanes sr = {};
        for (std::size_t k = 1; k <= partials; ++k) {
            const Lanes nr = cr * ur - sr * ui;
            const Lanes ni = sr * ur + cr * ui;
            cr = nr;
            sr = ni;
#pragma GCC unroll 4
            for (std::size_t i = 0; i < 4; ++i) {
                group_turns_[i].re[k] = cr[i];
                group_turns_[i].im[k] = sr[i];
            }
        }
    }
    // Sample i reads the phasors after i rotations.
    std::array<const Partials*, 4> re{}, im{};
    std::array<std::size_t, 4> audible{};
#pragma GCC unroll 4
    for (std::size_t i = 0; i < 4; ++i) {
        re[i] = &re_[current_];
        im[i] = &im_[current_];
        if (apart) {
            audible[i] = audible_partials(f[i], limit, partials);
            rotate<eight>(group_turns_[i]);
        } else {
            const Turns& t = turns_for(f[i], rate, limit);
            audible[i] = t.audible;
            rotate<eight>(t);
        }
    }
    // Each lane sums its partials in order with the arithmetic of one set
    // alone; the four samples' sums run side by side.
    std::array<Lanes, 4> sum{};
    const std::size_t both = std::min({audible[0], audible[1], audible[2], audible[3]});
    std::size_t k = 1;
    if constexpr (eight) {
        const std::array<const double*, 4> re_at{re[0]->data(), re[1]->data(), re[2]->data(),
                                                 re[3]->data()};
        const std::array<const double*, 4> im_at{im[0]->data(), im[1]->data(), im[2]->data(),
                                                 im[3]->data()};
        std::array<double, 16> sums;
        sums_eight(table, re_at, im_at, both, sums);
        for (std::size_t i = 0; i < 4; ++i)
            __builtin_memcpy(&sum[i], sums.data() + 4 * i, sizeof sum[i]);
        k = both + 1;
    } else {
        for (; k <= both; ++k) {
            Lanes a, b;
            __builtin_memcpy(&a, table[k].a.data(), sizeof a);
            __builtin_memcpy(&b, table[k].b.data(), sizeof b);
#pragma GCC unroll 4
            for (std::size_t i = 0; i < 4; ++i) sum[i] += a * (*re[i])[k] + b * (*im[i])[k];
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = k; j <= audible[i]; ++j) {
            Lanes a, b;
            __builtin_memcpy(&a, table[j].a.data(), sizeof a);
            __builtin_memcpy(&b, table[j].b.data(), sizeof b);
            sum[i] += a * (*re[i])[j] + b * (*im[i])[j];
        }
        out[i] = {sum[i][0], sum[i][1], sum[i][2], sum[i][3]};
    }
}

template <bool eight>
[[gnu::always_inline]] inline void
SharedPhasors::render_body(const SideBySide& table, double rate,
                           std::span<const double> frequencies, double limit,
                           std::span<std::array<double, sets>> out) noexcept {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = std::min(frequencies.size(), out.size());
    std::size_t i = 0;
    // A sample the last call worked out ahead comes first.
    if (ahead_ready_ && n > 0) {
        out[0] = sample_body(table, rate, frequencies[0], limit, none);
        i = 1;
    }
    for (; i + 4 <= n; i += 4)
        four<eight>(table, rate, frequencies.data() + i, limit, out.data() + i);
    for (; i < n; ++i) {
        const double next = i + 1 < n ? frequencies[i + 1] : none;
        out[i] = sample_body(table, rate, frequencies[i], limit, next);
    }
}

__attribute__((target("avx2"))) void
SharedPhasors::render_wide(const SideBySide& table, double rate,
                           std::span<const double> frequencies, double limit,
                           std::span<std::array<double, sets>> out) noexcept {
    render_body<false>(table, rate, frequencies, limit, out);
}

__attribute__((target("avx2,avx512f"))) void
SharedPhasors::render_eight(const SideBySide& table, double rate,
                            std::span<const double> frequencies, double limit,
                            std::span<std::array<double, sets>> out) noexcept {
    render_body<true>(table, rate, frequencies, limit, out);
}

void SharedPhasors::render(const SideBySide& table, double rate,
                           std::span<const double> frequencies, double limit,
                           std::span<std::array<double, sets>> out) noexcept {
    if (eight_lanes_) {
        render_eight(table, rate, frequencies, limit, out);
    } else if (wide_) {
        render_wide(table, rate, frequencies, limit, out);
    } else {
        render_body<false>(table, rate, frequencies, limit, out);
    }
}

Controls Controls::from(const Patch& patch) noexcept {
    Controls c;
    c.levels = rounded(read(patch, value::dimension));
    c.topology = rounded(read(patch, value::topology));
    c.mode = rounded(read(patch, value::mode));
    c.motion = read(patch, value::motion);
    c.coupling = read(patch, value::coupling);
    c.mixing = read(patch, value::mixing);
    c.brightness = read(patch, value::brightness);
    c.width = read(patch, value::width);
    c.attack = read(patch, value::attack);
    c.release = read(patch, value::release);
    c.space = read(patch, value::space);
    c.volume = read(patch, value::volume);
    c.frozen = read(patch, value::freeze) >= 0.5;
    return c;
}

Chain::Coefficients Chain::split(const Table& table) noexcept {
    Coefficients c;
    for (std::size_t k = 0; k < table.size(); ++k) {
        c.left[k] = {table[k][0], table[k][1]};
        c.right[k] = {table[k][2], table[k][3]};
    }
    return c;
}

Chain::Chain(double sample_rate)
    : model_(Patch::for_engine(Engine::Chain).seed_word(0), 3, 0), rate_(sample_rate),
      patch_(Patch::for_engine(Engine::Chain)), dimension_key_(read(patch_, value::dimension)),
      topology_key_(read(patch_, value::topology)),
      tick_length_(
          std::max<std::uint64_t>(1, num::round_to_int<std::uint64_t>(tick_seconds * sample_rate))),
      until_tick_(tick_length_),
      crossfade_length_(num::saturating_cast<std::uint64_t>(crossfade_seconds * sample_rate)),
      glide_(1.0 - std::exp(-1.0 / (0.008 * sample_rate))),
      smooth_(1.0 - std::exp(-1.0 / (0.025 * sample_rate))) {
    const Coefficients start = split(model_.spectrum(0, 0.62, drone_frequency, rate_, 0.65));
    for (std::size_t k = 0; k < 2; ++k) {
        SharedPhasors::place(start.left, k, side_by_side_);
        SharedPhasors::place(start.right, 2 + k, side_by_side_);
    }
    echo_.buffer.assign(num::saturating_cast<std::size_t>(std::ceil(0.227 * sample_rate)) + 1,
                        Pair{});
    echo_.feedback = 0.28;
    echo_.left = section(3600.0, sample_rate, false);
    echo_.right = echo_.left;
    high_pass_[0] = section(18.0, sample_rate, true);
    high_pass_[1] = high_pass_[0];
    lineage_ = fresh_lineage(model_);
    // Makes this thread's ring of fresh networks and its record of
    // evolutions while the engine is made.
    (void)fresh_model(patch_.seed_word(0), 3, 0);
    (void)evolutions();
}

void Chain::rebuild(const Patch& patch) noexcept {
    const Controls c = Controls::from(patch);
    pending_ = Rebuild{patch.seed_word(0), c.levels, c.topology};
}

void Chain::settle_model() const noexcept {
    if (!pending_) return;
    // Copying into storage the model already holds allocates nothing; a
    // network of the same build takes the fresh state alone.
    const Model& fresh = fresh_model(pending_->seed, pending_->levels, pending_->topology);
    if (model_.same_build(fresh)) {
        model_.assign_state(fresh);
    } else {
        model_ = fresh;
    }
    lineage_ = fresh_lineage(model_);
    pending_.reset();
}

void Chain::evolve(double dt, const Controls& c) noexcept {
    Evolutions& memo = evolutions();
    for (const Evolution& e : memo.entries) {
        if (e.from == lineage_ && e.dt == dt && e.link_strength == c.coupling &&
            e.level_mixing == c.mixing && e.re.size() == model_.size) {
            std::copy(e.re.begin(), e.re.end(), model_.re.begin());
            std::copy(e.im.begin(), e.im.end(), model_.im.begin());
            model_.steps = e.steps;
            lineage_ = e.to;
            return;
        }
    }
    model_.evolve(dt, c.coupling, c.mixing);
    Evolution& e = memo.entries[memo.next];
    memo.next = (memo.next + 1) % memo.entries.size();
    e.from = lineage_;
    e.to = lineage_ = new_lineage();
    e.dt = dt;
    e.link_strength = c.coupling;
    e.level_mixing = c.mixing;
    e.steps = model_.steps;
    e.re.assign(model_.re.begin(), model_.re.begin() + static_cast<std::ptrdiff_t>(model_.size));
    e.im.assign(model_.im.begin(), model_.im.begin() + static_cast<std::ptrdiff_t>(model_.size));
}

void Chain::apply_patch(const Patch& applied) {
    // The dimension and topology keys are compared after the NaN guard, so a
    // NaN value does not rebuild the model at every configure.
    const double dimension = read(applied, value::dimension);
    const double topology = read(applied, value::topology);
    if (dimension != dimension_key_ || topology != topology_key_ || applied.seed != patch_.seed) {
        rebuild(applied);
        dimension_key_ = dimension;
        topology_key_ = topology;
    }
    patch_ = applied;
}

void Chain::set_note(std::uint8_t note) noexcept {
    note_ = note;
    note_frequency_ = note_hz(note);
}

void Chain::action(const EngineAction& a, const Patch& applied) {
    switch (a.op) {
    case op::reset:
        rebuild(applied);
        break;
    case op::engine_action: {
        const unsigned q =
            static_cast<unsigned>(std::min<std::uint64_t>(a.value_u64(), qudits - 1));
        Xorshift draw{measure_state_};
        const double u = draw.uniform();
        measure_state_ = draw.state;
        settle_model();
        measured_ = model_.measure(q, u);
        lineage_ = new_lineage();
        break;
    }
    case op::note: {
        const auto end = std::remove(held_.begin(), held_.begin() + held_count_, a.note);
        held_count_ = static_cast<std::size_t>(end - held_.begin());
        if (a.on != 0) {
            held_[held_count_++] = a.note;
            set_note(a.note);
        } else if (held_count_ > 0) {
            set_note(held_[held_count_ - 1]);
        }
        gate_ = hold_ || held_count_ > 0;
        break;
    }
    case op::sustain:
        hold_ = a.note != 0;
        gate_ = hold_ || held_count_ > 0;
        break;
    default:
        break;
    }
}

const Controls& Chain::controls(const Patch& applied) noexcept {
    // Read again only when a value the controls come from changed (bit for bit).
    constexpr std::size_t bytes = sizeof(double) * (value::freeze + 1);
    if (!controls_read_ || std::memcmp(control_values_.data(), applied.values.data(), bytes) != 0) {
        std::memcpy(control_values_.data(), applied.values.data(), bytes);
        controls_ = Controls::from(applied);
        controls_read_ = true;
    }
    return controls_;
}

Pair Chain::sample(const Patch& applied) {
    const Controls& c = controls(applied);
    return finish(c, oscillate(c));
}

void Chain::sample_run(const Patch& applied, std::span<Pair> out) {
    // The patch holds for the whole run. The oscillators of a stretch of
    // samples run first, then the envelope, high-pass and echo over their
    // outputs: the two chains of state do not wait on each other.
    const Controls& c = controls(applied);
    while (!out.empty()) {
        const std::size_t n = std::min(out.size(), stretch_.size());
        if (lookahead_) {
            oscillate_run(c, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) stretch_[i] = oscillate(c);
        }
        finish_run(c, out.first(n));
        out = out.subspan(n);
    }
}

double Chain::advance(const Controls& c) noexcept {
    ++sample_count_;
    if (--until_tick_ == 0) {
        until_tick_ = tick_length_;
        settle_model();
        const double dt = tick_seconds * c.motion;
        if (!c.frozen && dt > 0.0) evolve(dt, c);
        if (++tick_count_ > 1) {
            tick_count_ = 0;
            model_.stats();
            const unsigned older = 1 - newest_;
            const Coefficients fresh =
                split(model_.spectrum(c.mode, c.brightness, note_frequency_, rate_, c.width));
            SharedPhasors::place(fresh.left, older, side_by_side_);
            SharedPhasors::place(fresh.right, 2 + older, side_by_side_);
            newest_ = older;
            crossfade_ = crossfade_length_;
            ++table_changes_;
        }
    }
    frequency_ += glide_ * (note_frequency_ - frequency_);
    const double w =
        crossfade_ == 0 ? 1.0 : 1.0 - static_cast<double>(crossfade_) / (crossfade_seconds * rate_);
    if (crossfade_ > 0) --crossfade_;
    return w;
}

std::array<double, 2> Chain::mix(const std::array<double, SharedPhasors::sets>& out,
                                 double w) const noexcept {
    std::array<double, 2> mixed{};
    for (unsigned ch = 0; ch < 2; ++ch) {
        const double now = out[2 * ch + newest_], before = out[2 * ch + 1 - newest_];
        mixed[ch] = w * now + (1.0 - w) * before;
    }
    return mixed;
}

std::array<double, 2> Chain::oscillate(const Controls& c) noexcept {
    const double w = advance(c);
    const double limit = rate_ / 2.0;
    // The next sample's output is worked out with this one unless that
    // sample ticks (its table may change); a note between the two makes
    // its frequency differ, and the next sample is then worked out anew.
    const double next = lookahead_ && until_tick_ > 1
                            ? frequency_ + glide_ * (note_frequency_ - frequency_)
                            : std::numeric_limits<double>::quiet_NaN();
    return mix(oscillators_.sample(side_by_side_, rate_, frequency_, limit, next), w);
}

void Chain::oscillate_run(const Controls& c, std::size_t n) noexcept {
    const double limit = rate_ / 2.0;
    std::size_t i = 0;
    while (i < n) {
        // A tick may change the table at its own sample: the samples from
        // here up to the next tick read one table, and the frequencies and
        // weights of all of them are known before any is sampled.
        std::size_t m = 0;
        do {
            stretch_weight_[m] = advance(c);
            stretch_frequency_[m] = frequency_;
            ++m;
        } while (i + m < n && until_tick_ != 1);
        oscillators_.render(side_by_side_, rate_,
                            std::span<const double>(stretch_frequency_.data(), m), limit,
                            std::span(stretch_sets_.data(), m));
        for (std::size_t j = 0; j < m; ++j)
            stretch_[i + j] = mix(stretch_sets_[j], stretch_weight_[j]);
        i += m;
    }
}

void Chain::smooth(const Controls& c, double& envelope, double& volume, double& space) noexcept {
    const double time = gate_ ? c.attack : c.release;
    if (time != envelope_time_) {
        envelope_time_ = time;
        envelope_factor_ = 1.0 - std::exp(-1.0 / (std::max(0.25 * time, 0.003) * rate_));
    }
    envelope += envelope_factor_ * ((gate_ ? 1.0 : 0.0) - envelope);
    volume += smooth_ * (c.volume - volume);
    space += smooth_ * (c.space - space);
}

Pair Chain::finish(const Controls& c, const std::array<double, 2>& mixed) noexcept {
    smooth(c, envelope_, volume_, space_);

    std::array<double, 2> dry{};
    for (unsigned ch = 0; ch < 2; ++ch)
        dry[ch] = high_pass_[ch].process(mixed[ch] * envelope_) * volume_;

    const Pair wet = echo_.sample({dry[0], dry[1]}, true);
    const double keep = 1.0 - 0.5 * space_;
    return {space_ * wet.left + keep * dry[0], space_ * wet.right + keep * dry[1]};
}

namespace {

using Sides = double __attribute__((vector_size(16)));

// The left and right sections' values of one field, side by side.
Sides sides(const Section& left, const Section& right, double Section::*field) noexcept {
    return Sides{left.*field, right.*field};
}

// Two sections run side by side: each lane gets the operations of
// `Section::process`.
struct SectionPair {
    Sides a1, a2, b0, b1, b2, z1, z2;

    SectionPair(const Section& l, const Section& r) noexcept
        : a1(sides(l, r, &Section::a1)), a2(sides(l, r, &Section::a2)),
          b0(sides(l, r, &Section::b0)), b1(sides(l, r, &Section::b1)),
          b2(sides(l, r, &Section::b2)), z1(sides(l, r, &Section::z1)),
          z2(sides(l, r, &Section::z2)) {}

    Sides process(Sides x) noexcept {
        const Sides y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void store(Section& l, Section& r) const noexcept {
        l.z1 = z1[0];
        r.z1 = z1[1];
        l.z2 = z2[0];
        r.z2 = z2[1];
    }
};

} // namespace

void Chain::finish_run(const Controls& c, std::span<Pair> out) noexcept {
    static_assert(sizeof(Pair) == sizeof(Sides));
    SectionPair high_pass(high_pass_[0], high_pass_[1]);
    SectionPair loop(echo_.left, echo_.right);
    Pair* buffer = echo_.buffer.data();
    const std::size_t size = echo_.buffer.size();
    std::size_t pos = echo_.write_pos;
    const Sides feedback = Sides{} + echo_.feedback;
    double envelope = envelope_, volume = volume_, space = space_;
    for (std::size_t i = 0; i < out.size(); ++i) {
        smooth(c, envelope, volume, space);
        const Sides mixed{stretch_[i][0], stretch_[i][1]};
        const Sides dry = high_pass.process(mixed * envelope) * volume;
        Sides wet{};
        if (size != 0) {
            if (pos >= size) pos = 0;
            Sides d;
            std::memcpy(&d, buffer + pos, sizeof d);
            wet = loop.process(d);
            const Sides fed = feedback * wet + dry;
            std::memcpy(static_cast<void*>(buffer + pos), &fed, sizeof fed);
            if (++pos == size) pos = 0;
        }
        const double keep = 1.0 - 0.5 * space;
        const Sides y = space * wet + keep * dry;
        out[i] = {y[0], y[1]};
    }
    envelope_ = envelope;
    volume_ = volume;
    space_ = space;
    echo_.write_pos = pos;
    high_pass.store(high_pass_[0], high_pass_[1]);
    loop.store(echo_.left, echo_.right);
}

void Chain::view(View& view, const LearningVoice* latest) {
    (void)latest;
    settle_model();
    model_.stats();
    view.primary.assign(model_.populations.begin(), model_.populations.end());
    view.secondary.clear();
    view.segments.clear();
    for (const Edge& e : model_.edges) {
        view.secondary.push_back(e.bond);
        view.segments.push_back({static_cast<double>(e.a), static_cast<double>(e.b), e.bond, 0.0});
    }
    view.text = std::to_string(model_.size) + " basis states \u00b7 " +
                std::to_string(model_.edges.size()) + " links";
    if (measured_) view.text += " \u00b7 measured level " + std::to_string(*measured_);
    view.stopped = false;
}

} // namespace chain

std::unique_ptr<HostedEngine> make_chain(double sample_rate) {
    return std::make_unique<chain::Chain>(sample_rate);
}

} // namespace sarnet::dsp
