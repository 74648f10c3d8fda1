/*
 * Turns one wave cycle into band-limited copies and fades each side of a player between two banks.
 * `build_bank` transforms the cycle once, then for each level keeps fewer harmonics, transforms
 * back and limits the peak. A fade runs from `current_` to `next_` with one `progress_` for both
 * sides, so a new fade first settles and shifts both sides and only then restarts it.
 */
#include "modules/sarnet-dsp/engines/table_bank.hpp"

#include "modules/numeric/numeric.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace sarnet::dsp {

namespace num = quillory::numeric;
using std::numbers::pi;

void fft(std::span<double> re, std::span<double> im, bool inverse) noexcept {
    const std::size_t n = re.size();
    if (n < 2 || im.size() != n || (n & (n - 1)) != 0) return;
    // Bit-reversal order: j counts with its carry running downwards, so for n = 8, i = 1 pairs
    // with 4 and i = 3 with 6. Swapping only where i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const auto butterfly = [&](std::size_t a, std::size_t b, double tr, double ti) {
        const double xr = re[b] * tr - im[b] * ti;
        const double xi = re[b] * ti + im[b] * tr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
    };
    // Every group of a stage turns through the same twiddles: up to this
    // many they are stepped once per stage into a table.
    constexpr std::size_t kept_twiddles = 512;
    std::array<double, kept_twiddles> twr, twi;
    for (std::size_t size = 2; size <= n; size <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * pi / static_cast<double>(size);
        const double wr = std::cos(angle);
        const double wi = std::sin(angle);
        const std::size_t half = size / 2;
        const auto turn = [&](double& tr, double& ti) {
            const double nr = tr * wr - ti * wi;
            ti = tr * wi + ti * wr;
            tr = nr;
        };
        if (half <= kept_twiddles) {
            double tr = 1.0;
            double ti = 0.0;
            for (std::size_t k = 0; k < half; ++k) {
                twr[k] = tr;
                twi[k] = ti;
                turn(tr, ti);
            }
            for (std::size_t start = 0; start < n; start += size) {
                for (std::size_t k = 0; k < half; ++k)
                    butterfly(start + k, start + k + half, twr[k], twi[k]);
            }
            continue;
        }
        // Longer stages step the same twiddles afresh in each group, so they need no table.
        for (std::size_t start = 0; start < n; start += size) {
            double tr = 1.0;
            double ti = 0.0;
            for (std::size_t k = 0; k < half; ++k) {
                butterfly(start + k, start + k + half, tr, ti);
                turn(tr, ti);
            }
        }
    }
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] *= scale;
            im[i] *= scale;
        }
    }
}

void build_bank(std::span<const float, wave_length> wave, Bank& bank) noexcept {
    constexpr std::size_t n = wave_length;
    constexpr std::array<std::size_t, bank_levels> limits{127, 63, 31, 15, 7, 3, 1};
    std::array<double, n> spec_re{}, spec_im{};
    for (std::size_t i = 0; i < n; ++i) spec_re[i] = wave[i];
    fft(spec_re, spec_im, false);

    std::array<double, n> re{}, im{};
    for (std::size_t level = 0; level < bank_levels; ++level) {
        const std::size_t h = limits[level];
        const double hd = static_cast<double>(h);
        std::fill(re.begin(), re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        // Bin 0 stays zero, which removes the cycle's mean. Bins i and n - i take the same weight,
        // so the inverse stays real up to rounding and `im` can be dropped.
        for (std::size_t i = 1; i <= h; ++i) {
            const double id = static_cast<double>(i);
            double weight = 1.0;
            // For h = 7 the fade starts above 5.74: harmonic 6 keeps about 0.90 and harmonic 7
            // falls to 0. Limits 3 and 1 are exempt, as the fade would silence the last level's
            // only harmonic.
            if (h > 3 && id > 0.82 * hd) {
                weight = 0.5 + 0.5 * std::cos(pi * (id - 0.82 * hd) / (0.18 * hd));
            }
            re[i] = spec_re[i] * weight;
            im[i] = spec_im[i] * weight;
            re[n - i] = spec_re[n - i] * weight;
            im[n - i] = spec_im[n - i] * weight;
        }
        fft(re, im, true);
        double peak = 0.0;
        for (double x : re) {
            if (std::fabs(x) > peak) peak = std::fabs(x); // NaN never compares greater
        }
        // Each level is scaled by its own peak, and only downwards; quieter levels keep their
        // size.
        const double scale = peak > 0.9 ? 0.9 / peak : 1.0;
        for (std::size_t i = 0; i < n; ++i) {
            bank.levels[level][i] = static_cast<float>(re[i] * scale);
        }
    }
}

std::unique_ptr<Bank> make_bank(std::span<const float, wave_length> wave) {
    auto bank = std::make_unique<Bank>();
    build_bank(wave, *bank);
    return bank;
}

Player::Player(Banks start) : current_(std::move(start)) {
    // With `progress_` at 1 the next bank is the one heard, so a copy sounds the same as the
    // start. It also gives `rebuild` a second bank to reuse.
    for (std::size_t side = 0; side < 2; ++side) {
        if (current_[side]) next_[side] = std::make_unique<Bank>(*current_[side]);
    }
}

void Player::advance() noexcept {
    progress_ = std::min(progress_ + step_, 1.0);
}

void Player::replace(Banks banks, double samples) {
    for (std::size_t side = 0; side < 2; ++side) {
        // Settling comes before the shift, so the bank that becomes current already holds the
        // mixture.
        settle(side);
        if (next_[side]) current_[side] = std::move(next_[side]);
        next_[side] = std::move(banks[side]);
    }
    start_fade(samples);
}

void Player::rebuild(std::span<const float, wave_length> left,
                     std::span<const float, wave_length> right, double samples) {
    for (std::size_t side = 0; side < 2; ++side) {
        settle(side);
        // The bank that goes out of use takes the new one.
        std::unique_ptr<Bank> spare;
        // Without a next bank the current one stays as the fade's source, and the new bank needs
        // fresh storage.
        if (next_[side]) {
            spare = std::move(current_[side]);
            current_[side] = std::move(next_[side]);
        }
        if (!spare) spare = std::make_unique<Bank>();
        build_bank(side == 0 ? left : right, *spare);
        next_[side] = std::move(spare);
    }
    // Restarted only after both sides: `settle` reads `progress_`, and a zero there would bring
    // back the old current bank.
    start_fade(samples);
}

void Player::start_fade(double samples) noexcept {
    progress_ = 0.0;
    // A crossfade without a usable length completes at the next sample.
    step_ = samples > 0.0 ? 1.0 / samples : 1.0;
}

// A crossfade under way is frozen into the next bank, the mixture heard now.
void Player::settle(std::size_t side) noexcept {
    // A finished fade already sounds as the next bank alone, so there is nothing to mix.
    if (progress_ >= 1.0 || !current_[side] || !next_[side]) return;
    auto& nxt = next_[side]->levels;
    const auto& cur = current_[side]->levels;
    for (std::size_t l = 0; l < bank_levels; ++l) {
        for (std::size_t i = 0; i < wave_length; ++i) {
            // The same blend as `side_sample`: at progress 0.25, points 0.4 and 0.8 freeze to 0.5.
            nxt[l][i] = static_cast<float>(
                cur[l][i] + progress_ * (static_cast<double>(nxt[l][i]) - cur[l][i]));
        }
    }
}

} // namespace sarnet::dsp
