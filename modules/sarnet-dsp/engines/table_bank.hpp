#pragma once
// Band-limited wavetable banks and the crossfading player that reads them.

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace sarnet::dsp {

// In-place radix-2 complex transform; the inverse divides by the length.
// Lengths that are not a power of two (or below 2) are left untouched.
void fft(std::span<double> re, std::span<double> im, bool inverse) noexcept;

inline constexpr std::size_t wave_length = 512;
inline constexpr std::size_t bank_levels = 7;

// Seven band-limited copies of one wave cycle, level 0 the brightest.
struct Bank {
    std::array<std::array<float, wave_length>, bank_levels> levels{};
};

// Builds the bank of a 512-sample cycle: harmonic limits 127, 63, ..., 1,
// the top 18 % of each band faded by a raised cosine, peaks held to 0.9.
std::unique_ptr<Bank> make_bank(std::span<const float, wave_length> wave);
// The same into a bank the caller keeps.
void build_bank(std::span<const float, wave_length> wave, Bank& bank) noexcept;

// Two oscillator sides, each crossfading from a current to a next bank.
class Player {
  public:
    using Banks = std::array<std::unique_ptr<Bank>, 2>;

    Player() = default;
    // Both sides start on `start` with no crossfade pending.
    explicit Player(Banks start);

    // Where a phase (wrapped into [0, 1)) falls in the cycle: the point at
    // or before it, the one after it, and the fraction between the two.
    struct Tap {
        std::size_t i;
        std::size_t j;
        double f;
    };
    static Tap tap(double phase) noexcept {
        double p = phase - std::trunc(phase);
        if (p < 0.0) p += 1.0;
        namespace num = quillory::numeric;
        const double scaled = 512.0 * num::finite_or_zero(p);
        const std::size_t i =
            num::clamp<std::size_t>(num::saturating_cast<std::size_t>(scaled), 0, wave_length - 1);
        return {i, (i + 1) % wave_length, scaled - static_cast<double>(i)};
    }
    // Reads one bank at a tap: levels a and b blended by `weight`, linear
    // interpolation within the cycle.
    static double sample(const Bank& bank, std::size_t level_a, std::size_t level_b, double weight,
                         const Tap& t) noexcept {
        const auto& a = bank.levels[std::min(level_a, bank_levels - 1)];
        const auto& b = bank.levels[std::min(level_b, bank_levels - 1)];
        const double va = a[t.i] + t.f * (static_cast<double>(a[t.j]) - a[t.i]);
        const double vb = b[t.i] + t.f * (static_cast<double>(b[t.j]) - b[t.i]);
        return va + weight * (vb - va);
    }
    // The same at phase `phase`.
    static double sample(const Bank& bank, std::size_t level_a, std::size_t level_b, double weight,
                         double phase) noexcept {
        return sample(bank, level_a, level_b, weight, tap(phase));
    }

    // One side's current and next banks mixed by the crossfade progress.
    // Both banks are read at one tap of the phase.
    double side_sample(std::size_t side, std::size_t level_a, std::size_t level_b, double weight,
                       double phase) const noexcept {
        const Bank* cur = current(side);
        if (!cur) return 0.0;
        const Tap t = tap(phase);
        const double c = sample(*cur, level_a, level_b, weight, t);
        const Bank* nxt = next(side);
        if (!nxt) return c;
        const double x = sample(*nxt, level_a, level_b, weight, t);
        return c + progress_ * (x - c);
    }
    // Progress advances by `step`, at most to 1.
    void advance() noexcept;

    // Starts a crossfade to new banks over `samples` samples, from the
    // mixture heard now.
    void replace(Banks banks, double samples);
    // The same with banks built from two cycles into the storage of the
    // banks that go out of use (no allocation once both sides have two).
    void rebuild(std::span<const float, wave_length> left,
                 std::span<const float, wave_length> right, double samples);

    double progress() const noexcept { return progress_; }
    const Bank* current(std::size_t side) const noexcept {
        return side < 2 ? current_[side].get() : nullptr;
    }
    const Bank* next(std::size_t side) const noexcept {
        return side < 2 ? next_[side].get() : nullptr;
    }

  private:
    void settle(std::size_t side) noexcept;
    void start_fade(double samples) noexcept;

    Banks current_;
    Banks next_;
    double progress_ = 1.0;
    double step_ = 0.0;
};

} // namespace sarnet::dsp
