// Percolation Oscillator: forests, burns, voices and the decimated output.
#include "modules/sarnet-dsp/engines/percolation_oscillator.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <numbers>

namespace sarnet::dsp {

namespace num = quillory::numeric;

namespace percolation {

namespace {

constexpr std::uint32_t voice_seed_stride = 104729u;

double read(const Patch& p, std::size_t k, double fallback, double lo, double hi) noexcept {
    return num::clamp(num::finite_or(p.values[k], fallback), lo, hi);
}

double coefficient(double time, double rate) noexcept {
    return std::exp(-1.0 / (time * rate));
}

// One spreading step of the fire over whole rows.
void spread(const Grid& trees, Grid& frontier, Grid& burnt) noexcept {
    // The reach of all rows is worked out from the old frontier before any row is updated. With a
    // single loop, row r would see the new fire of row r - 1 and the burn would run down several
    // rows in one step.
    Grid reach{};
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t above = r > 0 ? frontier[r - 1] : 0u;
        const std::uint32_t below = r + 1 < rows ? frontier[r + 1] : 0u;
        const std::uint32_t here = frontier[r];
        // Fire passes to the four direct neighbours that hold trees. A row uses 24 bits, and the
        // mask drops the bit that the left shift pushes out: 0x800000 << 1 becomes 0, so fire does
        // not wrap round the side.
        reach[r] = (above | here >> 1 | ((here << 1) & 0xFFFFFEu) | below) & trees[r];
    }
    for (std::size_t r = 0; r < rows; ++r) {
        frontier[r] = reach[r] & ~burnt[r];
        burnt[r] |= reach[r];
    }
}

bool empty(const Grid& g) noexcept {
    for (std::uint32_t row : g) {
        if (row != 0) return false;
    }
    return true;
}

} // namespace

Settings Settings::read(const Patch& p) noexcept {
    Settings s;
    s.rate = percolation::read(p, value::rate, s.rate, 0.25, 2000.0);
    s.density = percolation::read(p, value::density, s.density, 0.0, 1.0);
    s.gradient = percolation::read(p, value::gradient, s.gradient, 0.0, 1.0);
    s.fresh = num::finite_or(p.values[value::fresh], 1.0) >= 0.5;
    // Clamped to 0..3 before rounding, so the cast gets a small non-negative whole number; 2.5
    // selects channel 3.
    s.channel = static_cast<unsigned>(
        num::round_half_away(percolation::read(p, value::channel, 0.0, 0.0, 3.0)));
    s.smooth = percolation::read(p, value::smooth, s.smooth, 0.0, 1.0);
    s.volume = percolation::read(p, value::volume, s.volume, 0.0, 1.0);
    s.pitch_offset = percolation::read(p, value::pitch_offset, 0.0, -24.0, 24.0);
    return s;
}

double sample_value(std::uint32_t pattern, unsigned channel) noexcept {
    // Channel 0 maps the whole 24-bit pattern to -1..1: 0 gives -1 and 0xFFFFFF gives 1. Channels
    // 1 to 3 map one byte each in the same way, from the high byte to the low one.
    if (channel == 0) return static_cast<double>(pattern) * 1.1920929665620903e-07 - 1.0;
    const std::uint32_t byte = (pattern >> (24 - 8 * std::min(channel, 3u))) & 0xFFu;
    return static_cast<double>(byte) * 0.00784313725490196 - 1.0;
}

void Cycle::generate(Cycle& out, Mt& rng, double density, double gradient) noexcept {
    out.trees = {};
    for (std::size_t i = 0; i < rows; ++i) {
        // Tree probability falls linearly with the row. With density 0.6 and gradient 0.2, row 0
        // gets 0.8 and row 31 gets 0.4.
        const double p = num::clamp(
            density + gradient - static_cast<double>(i) * 2.0 * gradient / 31.0, 0.0, 1.0);
        for (std::size_t j = 0; j < columns; ++j) {
            // One draw is taken per cell, row by row, whatever the settings are. Changing this
            // order changes the forest that a seed gives.
            if (p > rng.next()) out.trees[i] |= 1u << (23 - j);
        }
    }
    out.density = density;
    out.gradient = gradient;
    out.steps = 0;

    // The fire starts on every tree of the top row. Those cells count as burnt from the outset, so
    // that it cannot return to them.
    Grid frontier{};
    frontier[0] = out.trees[0];
    Grid burnt = frontier;
    while (!empty(frontier) && out.steps < max_steps) {
        // The burning row with the highest index supplies the sample of this step. The loop
        // condition guarantees a non-zero row, which is what stops the search before e passes 0.
        std::size_t e = rows - 1;
        while (frontier[e] == 0) --e;
        out.row[out.steps] = static_cast<std::uint32_t>(e);
        out.samples[out.steps] = frontier[e];
        ++out.steps;
        spread(out.trees, frontier, burnt);
    }
    // With no tree in the top row nothing burns, yet one zero sample is stored. Players and views
    // compute steps - 1, so a cycle must have at least one step.
    if (out.steps == 0) {
        out.row[0] = no_row;
        out.samples[0] = 0;
        out.steps = 1;
    }
}

void Cycle::frames(std::size_t s, Grid& burning, Grid& burnt) const noexcept {
    // Replays the fire from the stored trees, since a cycle keeps only one pattern per step. Step
    // 0 is the lit top row, and a step past the end shows the last recorded one.
    burning = {};
    burnt = {};
    if (trees[0] == 0) return;
    burning[0] = trees[0];
    burnt = burning;
    for (std::size_t k = 0; k < s && k + 1 < steps; ++k) spread(trees, burning, burnt);
}

Instrument::Instrument(double sample_rate)
    : sample_rate_(sample_rate), patch_(Patch::for_engine(Engine::PercolationOscillator)) {
    settings_ = Settings::read(patch_);
    seed_ = patch_.seed_word(0);
    // Voices run at two samples per output frame, so their envelope factors use the doubled rate.
    // The level and DC factors are applied once per output frame.
    const double twice = 2.0 * sample_rate;
    attack_ = coefficient(0.004, twice);
    release_ = coefficient(0.075, twice);
    steal_ = coefficient(0.012, twice);
    level_coef_ = coefficient(0.015, sample_rate);
    dc_coef_ = std::exp(-31.41592653589793 / sample_rate);
    double sum = 0.0;
    for (std::size_t i = 0; i < tap_count; ++i) {
        const double x = 0.45 * (static_cast<double>(i) - 23.0);
        // Hamming-windowed sinc low-pass for the doubled rate, cutting off at 0.45 of the output
        // rate, or 21.6 kHz at 48 kHz. The centre tap is given directly because the formula would
        // divide zero by zero there.
        const double sinc =
            i == 23 ? 0.45 : 0.45 * std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        taps_[i] =
            sinc * (0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 46.0));
        sum += taps_[i];
    }
    // A tap sum of 1 lets a constant signal pass at its own level.
    for (double& t : taps_) t /= sum;
    shared_ = acquire();
    Mt rng(seed_);
    Cycle::generate(pool_[static_cast<std::size_t>(shared_)], rng, settings_.density,
                    settings_.gradient);
}

int Instrument::acquire() noexcept {
    // A slot with no references is free. The caller receives it with a count of 1 and owes one
    // release.
    for (std::size_t k = 0; k < pool_size; ++k) {
        if (refs_[k] == 0) {
            refs_[k] = 1;
            return static_cast<int>(k);
        }
    }
    return shared_; // not reached: the pool outnumbers the holders
}

void Instrument::release(int slot) noexcept {
    int& r = refs_[static_cast<std::size_t>(slot)];
    if (r > 0) --r;
}

int Instrument::grow(Mt& rng) noexcept {
    const int slot = acquire();
    Cycle::generate(pool_[static_cast<std::size_t>(slot)], rng, settings_.density,
                    settings_.gradient);
    return slot;
}

void Instrument::regrow_shared(std::uint32_t seed) noexcept {
    Mt rng(seed);
    // The new forest is grown before the old slot is given up, so it cannot overwrite it. Voices
    // still on the old slot hold their own references and go on reading it until render_voice
    // moves them at the end of their cycle.
    const int slot = grow(rng);
    release(shared_);
    shared_ = slot;
}

void Instrument::restart(std::uint32_t seed) {
    seed_ = seed;
    regrow_shared(seed);
    for (std::size_t b = 0; b < count_; ++b) {
        BurnVoice& v = voices_[b];
        // Each voice gets its own random sequence, offset by its array position; the sum wraps at
        // 32 bits. Envelope, note and held state are left alone, so sounding notes carry on from
        // phase 0.
        v.rng = Mt(seed + static_cast<std::uint32_t>(b) * voice_seed_stride);
        release(v.cycle);
        if (settings_.fresh) {
            v.cycle = grow(v.rng);
        } else {
            v.cycle = shared_;
            ++refs_[static_cast<std::size_t>(shared_)];
        }
        v.phase = 0.0;
        v.cycles = 0;
    }
}

std::pair<double, double> Instrument::rate_step(std::uint8_t note) const noexcept {
    // Fresh mode grows a forest for each cycle, so the lower limit there also bounds how many are
    // grown per second.
    const double limit = std::min(0.45 * sample_rate_, settings_.fresh ? 2000.0 : INFINITY);
    const double requested =
        std::exp2((static_cast<double>(note) - 48.0 + settings_.pitch_offset) / 12.0) *
        settings_.rate;
    const double rate = num::clamp(requested, 0.01, limit);
    const double twice = 2.0 * sample_rate_;
    // Note 48 without offset plays at the set rate, and each 12 notes double it. A rate of 2 on
    // note 60 gives 4 cycles per second, a phase step of 4/96000 at 48 kHz.
    return {rate / twice, twice};
}

void Instrument::configure(const Patch& patch) {
    if (!patch_differs(patch, patch_)) return;
    const Patch before = patch_;
    patch_ = patch;
    settings_ = Settings::read(patch);
    const std::uint32_t new_seed = patch.seed_word(0);
    // Compared with the previous patch, not with seed_, which a reseed action may have changed.
    // Editing another parameter therefore keeps the reseeded value.
    const bool seed_changed = new_seed != before.seed_word(0);
    const bool forest_changed = !(patch.values[value::density] == before.values[value::density]) ||
                                !(patch.values[value::gradient] == before.values[value::gradient]);
    if (forest_changed || seed_changed) {
        regrow_shared(seed_changed ? new_seed : seed_);
        if (seed_changed) restart(new_seed);
    }
    // Rate, pitch offset and the fresh-mode limit all enter the step, so it is recomputed for
    // sounding voices after any change.
    for (std::size_t k = 0; k < count_; ++k) voices_[k].step = rate_step(voices_[k].note).first;
}

std::size_t Instrument::held_count() const noexcept {
    std::size_t n = 0;
    for (std::size_t k = 0; k < count_; ++k) n += voices_[k].held ? 1 : 0;
    return n;
}

void Instrument::steal_oldest_held() noexcept {
    BurnVoice* oldest = nullptr;
    for (std::size_t k = 0; k < count_; ++k) {
        BurnVoice& v = voices_[k];
        if (v.held && (oldest == nullptr || v.serial < oldest->serial)) oldest = &v;
    }
    if (oldest != nullptr) {
        // The voice stays in the list and fades with the shorter steal time; render removes it
        // once it is quiet.
        oldest->held = false;
        oldest->stolen = true;
    }
}

void Instrument::remove_voice(std::size_t k) noexcept {
    // The reference is returned before the shift overwrites the entry. Order is kept, and the
    // entry left behind at the old end owns no reference.
    release(voices_[k].cycle);
    for (std::size_t j = k; j + 1 < count_; ++j) voices_[j] = voices_[j + 1];
    --count_;
}

void Instrument::drop_all() noexcept {
    while (count_ > 0) remove_voice(count_ - 1);
    ring_ = {};
    dc_ = 0.0;
    peak_ = 0.0;
    pedal_ = false;
    keys_up_ = {};
}

void Instrument::set_voice_cap(unsigned cap) {
    max_voices_ = cap == 1 || cap == 2 ? cap : 3;
    while (held_count() > max_voices_) steal_oldest_held();
}

void Instrument::note_on(std::uint8_t note, double velocity) {
    for (std::size_t k = 0; k < count_; ++k) {
        if (voices_[k].held && voices_[k].note == note) return;
    }
    keys_up_[note] = false;
    if (held_count() >= max_voices_) steal_oldest_held();
    // Fading voices count here too: with a cap of 3, a seventh voice first evicts the quietest one
    // that is not held. quietest == count_ means that none has been found yet.
    if (count_ >= 2 * static_cast<std::size_t>(max_voices_) || count_ == voice_capacity) {
        std::size_t quietest = count_;
        for (std::size_t k = 0; k < count_; ++k) {
            const BurnVoice& v = voices_[k];
            if (v.held) continue;
            if (quietest == count_ ||
                std::strong_order(v.envelope, voices_[quietest].envelope) < 0) {
                quietest = k;
            }
        }
        if (quietest < count_) remove_voice(quietest);
        if (count_ == voice_capacity) return; // every voice is held: nothing to take
    }
    const std::uint64_t k = note_counter_++;
    BurnVoice& v = voices_[count_];
    // The seed follows a running note number, so repeating the same key gives a different
    // sequence.
    v.rng = Mt(seed_ + static_cast<std::uint32_t>(k) * voice_seed_stride);
    if (settings_.fresh) {
        v.cycle = grow(v.rng);
    } else {
        v.cycle = shared_;
        ++refs_[static_cast<std::size_t>(shared_)];
    }
    v.velocity = std::min(velocity, 1.0);
    v.serial = k + 1;
    v.phase = 0.0;
    v.cycles = 0;
    v.envelope = 0.0;
    v.note = note;
    v.step = rate_step(note).first;
    v.held = true;
    v.stolen = false;
    ++count_;
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    switch (a.op) {
    case op::reset:
        restart(seed_);
        return;
    case op::all_notes_off:
    case op::settle:
    case op::rearm:
        drop_all();
        return;
    case op::reseed:
        restart(seed_ * 1664525u + 1013904223u);
        return;
    case op::note:
        if (a.note >= 128) return;
        // A note-on whose value is zero, negative or NaN is handled as a note-off.
        if (a.on != 0 && a.value_f64() > 0.0) {
            note_on(a.note, a.value_f64());
            return;
        }
        // The key is marked as up even while the pedal is down. The voice then stays held, and
        // lifting the pedal uses this mark to decide which voices to let go.
        keys_up_[a.note] = true;
        if (!pedal_) {
            for (std::size_t k = 0; k < count_; ++k) {
                if (voices_[k].note == a.note) voices_[k].held = false;
            }
        }
        return;
    case op::sustain:
    case op::pedal: {
        const bool was = pedal_;
        pedal_ = a.note != 0;
        if (was && !pedal_) {
            for (std::size_t k = 0; k < count_; ++k) {
                if (keys_up_[voices_[k].note]) voices_[k].held = false;
            }
        }
        return;
    }
    default:
        return;
    }
}

void Instrument::render_voice(BurnVoice& v, std::size_t n2) noexcept {
    const double target = v.held ? v.velocity : 0.0;
    const double coef = v.held ? attack_ : (v.stolen ? steal_ : release_);
    const double smooth = settings_.smooth;
    const unsigned channel = settings_.channel;
    std::size_t t = 0;
    while (t < n2) {
        const Cycle& c = pool_[static_cast<std::size_t>(v.cycle)];
        const std::size_t n = c.steps;
        const double nd = static_cast<double>(n);
        auto value_at = [&](double pos) {
            // pos runs from 0 to n. Smooth scales the interpolation: 0 gives steps, 1 straight
            // lines. Between -1 and 1 at half way, smooth 0.5 gives -0.5. The last sample is held,
            // not blended into the first.
            const std::size_t i = std::min(static_cast<std::size_t>(pos), n - 1);
            const std::size_t i2 = std::min(i + 1, n - 1);
            const double a = sample_value(c.samples[i], channel);
            const double b = sample_value(c.samples[i2], channel);
            return a + (pos - static_cast<double>(i)) * (b - a) * smooth;
        };
        // On the current shared forest the cycle repeats unchanged, so the rest of the block is
        // rendered in one run and the phase simply wraps. The other cases must stop at each cycle
        // end to change forests.
        if (!settings_.fresh && v.cycle == shared_) {
            const std::size_t m = n2 - t;
            for (std::size_t j = 0; j < m; ++j) {
                const double x = static_cast<double>(j) * v.step + v.phase;
                buffer_[t + j] += value_at(nd * (x - std::floor(x))) * v.envelope;
                v.envelope = (v.envelope - target) * coef + target;
            }
            const double h = static_cast<double>(m) * v.step + v.phase;
            // The small margin counts a cycle that rounding left just short of complete. The phase
            // could then fall slightly below 0, hence the max.
            const double whole = std::floor(h + 1e-11);
            v.cycles += static_cast<std::uint64_t>(whole);
            v.phase = std::max(h - whole, 0.0);
            return;
        }
        // Samples left in this cycle: phase 0.9 with step 0.04 gives 2.5, so 3 samples, ending at
        // 1.02 and wrapping to 0.02. At least one is taken so that the loop advances.
        const double left = std::ceil((1.0 - v.phase) / v.step - 1e-11);
        const std::size_t m = std::min(static_cast<std::size_t>(std::max(left, 1.0)), n2 - t);
        for (std::size_t j = 0; j < m; ++j) {
            const double x = static_cast<double>(j) * v.step + v.phase;
            buffer_[t + j] += value_at(nd * std::min(x, 0.99999999999999)) * v.envelope;
            v.envelope = (v.envelope - target) * coef + target;
        }
        t += m;
        v.phase += static_cast<double>(m) * v.step;
        if (v.phase >= 0.99999999999) {
            ++v.cycles;
            v.phase = std::max(v.phase - 1.0, 0.0);
            if (settings_.fresh) {
                const int slot = grow(v.rng);
                release(v.cycle);
                v.cycle = slot;
            } else if (v.cycle != shared_) {
                // The shared forest was replaced or fresh mode was switched off while this cycle
                // played. Joining it only here avoids a jump in mid-cycle.
                release(v.cycle);
                v.cycle = shared_;
                ++refs_[static_cast<std::size_t>(shared_)];
            }
        }
    }
}

void Instrument::render(std::span<Frame> out) noexcept {
    peak_ = 0.0;
    const double volume = settings_.volume;
    constexpr std::size_t chunk = std::tuple_size_v<decltype(buffer_)> / 2;
    for (std::size_t start = 0; start < out.size(); start += chunk) {
        const std::size_t n = std::min(chunk, out.size() - start);
        const std::size_t n2 = 2 * n;
        std::fill(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n2), 0.0);
        for (std::size_t k = 0; k < count_; ++k) render_voice(voices_[k], n2);
        // Runs backwards because remove_voice shifts later entries down. The negated test also
        // removes a voice whose envelope is NaN.
        for (std::size_t k = count_; k-- > 0;) {
            const BurnVoice& v = voices_[k];
            if (!v.held && !(v.envelope > 1e-5)) remove_voice(k);
        }
        for (std::size_t t = 0; t < n2; ++t) {
            ring_[ring_pos_] = buffer_[t];
            // Every sample enters the ring, but the filter is evaluated for every second one,
            // which halves the rate. k counts back from the newest sample.
            if (t % 2 == 0) {
                double y = 0.0;
                for (std::size_t k = 0; k < tap_count; ++k) {
                    y += taps_[k] * ring_[(ring_pos_ + tap_count - k) % tap_count];
                }
                const double level = level_;
                level_ = volume + (level_ - volume) * level_coef_;
                dc_ = (1.0 - dc_coef_) * y + dc_coef_ * dc_;
                // The slow average dc_ is subtracted, then the signal is scaled and limited before
                // the level is applied. The level glides towards the volume, so a volume change
                // makes no step.
                const double o = num::clamp((y - dc_) / 3.0, -0.98, 0.98) * level;
                if (std::abs(o) > peak_) peak_ = std::abs(o);
                const float f = static_cast<float>(o);
                out[start + t / 2] = {f, f};
            }
            ring_pos_ = (ring_pos_ + 1) % tap_count;
        }
    }
}

View Instrument::view_record() const {
    View view;
    // Shows the newest held voice, else the newest fading one, else the shared forest at phase 0
    // as note 48.
    const BurnVoice* shown = nullptr;
    for (std::size_t k = 0; k < count_; ++k) {
        const BurnVoice& v = voices_[k];
        if (v.held && (shown == nullptr || v.serial > shown->serial)) shown = &v;
    }
    if (shown == nullptr) {
        for (std::size_t k = 0; k < count_; ++k) {
            if (shown == nullptr || voices_[k].serial > shown->serial) shown = &voices_[k];
        }
    }
    const Cycle& c = shown != nullptr ? cycle_of(*shown) : shared_cycle();
    const double phase = shown != nullptr ? shown->phase : 0.0;
    const std::uint8_t note = shown != nullptr ? shown->note : 48;
    const std::uint64_t cycles = shown != nullptr ? shown->cycles : 0;

    const double limit = std::min(0.45 * sample_rate_, settings_.fresh ? 2000.0 : INFINITY);
    const double requested =
        std::exp2((static_cast<double>(note) - 48.0 + settings_.pitch_offset) / 12.0) *
        settings_.rate;
    const double actual = num::clamp(requested, 0.01, limit);
    const std::size_t n = c.steps;
    const std::size_t s =
        std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * phase)));

    Grid burning{}, burnt{};
    c.frames(s, burning, burnt);
    // Positions matter: twelve numbers come first, then the rows of the trees, the burning cells
    // and the burnt cells.
    view.primary = {static_cast<double>(static_cast<std::int32_t>(c.row[s])),
                    static_cast<double>(s),
                    static_cast<double>(c.samples[s]),
                    phase,
                    static_cast<double>(n),
                    static_cast<double>(cycles),
                    actual,
                    requested,
                    static_cast<double>(seed_),
                    c.density,
                    c.gradient,
                    peak_};
    for (std::uint32_t r : c.trees) view.primary.push_back(r);
    for (std::uint32_t r : burning) view.primary.push_back(r);
    for (std::uint32_t r : burnt) view.primary.push_back(r);
    view.secondary.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        view.secondary.push_back(sample_value(c.samples[k], settings_.channel));

    char text[96];
    std::snprintf(text, sizeof text, "%.2f burns/s \xC2\xB7 %zu steps \xC2\xB7 #%06X", actual, n,
                  static_cast<unsigned>(c.samples[s]));
    view.text = text;
    if (requested > actual) view.text.append(" \xC2\xB7 rate limited");
    return view;
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    View own = view_record();
    view.primary = std::move(own.primary);
    view.secondary = std::move(own.secondary);
    view.text = std::move(own.text);
}

View percolation_preview(const Patch& patch) {
    // No note is played, so the record shows the patch's shared forest at its first step.
    Instrument instance(48000.0);
    instance.configure(patch);
    return instance.view_record();
}

} // namespace percolation

std::unique_ptr<HostedEngine> make_percolation_oscillator(double sample_rate) {
    return std::make_unique<percolation::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
