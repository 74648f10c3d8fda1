/*
 * Turns a note and a tone into a looped table of 16-bit samples, and keeps finished tables in
 * order of use. The layout is settled first, the spectrum fills one bin per harmonic from it, and
 * the Wave constructor transforms that back and rounds it. Bank computes nothing and takes no
 * lock: it is a vector whose front entry is the next to leave.
 */
#include "modules/sarnet-dsp/engines/omni/wave.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace sarnet::dsp::omni {

namespace num = quillory::numeric;

namespace {

using Complex = fft::Complex;
constexpr double pi = std::numbers::pi;
constexpr std::array<double, 12> dividers{478, 451, 426, 402, 379, 358,
                                          338, 319, 301, 284, 268, 253};

// The fixed body network's transfer at angular frequency w.
Complex body_transfer(double w) noexcept {
    // A 10 nF capacitor in series holds back low frequencies and a 22 nF one to ground takes away
    // high ones. w must not be zero, which holds because harmonics are counted from 1.
    const Complex j{0.0, 1.0};
    const Complex zp = 1.0 / (1.0 / 97000.0 + j * w * 2.2e-8);
    const Complex z1 = 22000.0 + zp;
    const Complex z2 = 1.0 / (1.0 / z1 + 1e-4);
    return (z2 / (z2 + 10000.0 + 1.0 / (j * w * 1e-8))) * (zp / z1);
}

} // namespace

// Note 69 has pitch class 9 and octave 5: 999680 / 284 is 3520, and three halvings give 440 Hz.
double note_frequency(std::uint8_t note) noexcept {
    const int pc = note % 12;
    const int octave = note / 12;
    return 999680.0 / dividers[static_cast<std::size_t>(pc)] *
           std::exp2(static_cast<double>(octave - 8));
}

// The rate takes up the rounding of u, so the pitch stays exact. Note 69 without sub: 705600 / 440
// rounds to 1604, which divides by 4, so the table has 401 samples, 4 periods, a rate of 44110 Hz
// and 45 harmonics.
Layout layout(std::uint8_t note, const Tone& tone) noexcept {
    Layout l;
    const double f = tone.sub > 0.0 ? note_frequency(note) / 2.0 : note_frequency(note);
    l.fundamental = f;
    l.u = num::saturating_cast<std::uint64_t>(num::round_half_even(705600.0 / f));
    const unsigned s = l.u == 0 ? 4u : std::min(4u, static_cast<unsigned>(std::countr_zero(l.u)));
    l.length = static_cast<std::size_t>(l.u >> s);
    l.periods = 16u >> s;
    l.rate = f * static_cast<double>(l.u) * 0.0625;
    l.harmonics = num::saturating_cast<std::uint64_t>(std::floor(19845.0 / f));
    return l;
}

std::vector<Complex> spectrum(std::uint8_t note, const Tone& tone) {
    const Layout l = layout(note, tone);
    const std::size_t n = l.length;
    std::vector<Complex> bins(n);
    const bool sub = tone.sub > 0.0;
    const double q = 7.0 * tone.resonance * tone.resonance + 0.7071067811865475;
    // The filter's own peak is this high; dividing by h holds it at 1, so more resonance lowers
    // the passband instead of raising the peak.
    const double h = tone.resonance == 0.0 ? 1.0 : q / std::sqrt(1.0 - 1.0 / (4.0 * q * q));
    const bool lowpass = tone.resonance != 0.0 || tone.cutoff < 16000.0;
    const Complex j{0.0, 1.0};
    for (std::uint64_t d = 1; d <= l.harmonics; ++d) {
        const double dd = static_cast<double>(d);
        Complex s;
        // With a sub octave the fundamental lies an octave down: odd d belong to the square, even
        // d to the pulse, so d = 6 is pulse harmonic 3.
        if (sub && d % 2 == 1) {
            s = -j * (2.0 * tone.sub / (pi * dd)) / (1.0 + tone.sub);
        } else {
            const double harmonic = sub ? dd / 2.0 : dd;
            const double theta = 2.0 * pi * harmonic * tone.pulse;
            s = {std::sin(theta) / (pi * harmonic), -(1.0 - std::cos(theta)) / (pi * harmonic)};
            if (sub) s /= 1.0 + tone.sub;
        }
        const double fr = dd * l.fundamental;
        const Complex b = tone.body * 3.5 * 0.5154639175257731 * body_transfer(2.0 * pi * fr) +
                          0.18 * (1.0 - tone.body);
        Complex value = s * b;
        if (lowpass) {
            const double x = fr / tone.cutoff;
            value *= 1.0 / (h * Complex{1.0 - x * x, x / q});
        }
        const std::uint64_t k = static_cast<std::uint64_t>(l.periods) * d;
        if (k > n / 2) continue;
        // The conjugate in the mirrored bin makes the transform real. Bin 0 stays zero, so the
        // spectrum has no constant part.
        bins[k] = value;
        bins[n - k] = std::conj(value);
    }
    return bins;
}

Wave::Wave(std::uint8_t note, const Tone& tone) {
    std::vector<Complex> y = spectrum(note, tone);
    fft::transform(y, true);
    rate_ = layout(note, tone).rate;
    samples_.resize(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double v = y[i].real();
        if (std::abs(v) > peak_) peak_ = std::abs(v); // NaN never compares greater
        // 0.5 gives 16383.5 and rounds to 16384; 1.2 is clipped to 32767 while the peak keeps 1.2.
        // NaN has no integer value, so it becomes silence.
        const double code = num::round_half_even(v * 32767.0);
        samples_[i] = std::isnan(code)
                          ? std::int16_t{0}
                          : static_cast<std::int16_t>(num::clamp(code, -32768.0, 32767.0));
    }
}

Wave::Wave(std::vector<std::int16_t> samples, double rate, double peak)
    : samples_(std::move(samples)), rate_(rate), peak_(peak) {}

SharedWave Bank::insert(Entry entry) {
    SharedWave evicted;
    // Leaving before the push keeps the size within the reserved storage. The wave is moved out
    // first, so the erase does not free it.
    if (entries_.size() > capacity - 1) {
        evicted = std::move(entries_.front().wave);
        entries_.erase(entries_.begin());
    }
    entries_.push_back(std::move(entry));
    return evicted;
}

SharedWave Bank::lookup(std::uint8_t note, const Tone& tone) {
    const auto hit = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.note == note && e.tone == tone; });
    if (hit == entries_.end()) return nullptr;
    // A hit on B turns A B C D into A C D B. Entries move, so a pointer from newest must not be
    // kept across this call.
    std::rotate(hit, hit + 1, entries_.end());
    return entries_.back().wave;
}

bool Bank::contains(std::uint8_t note, const Tone& tone) const noexcept {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.note == note && e.tone == tone; });
}

const Entry* Bank::newest(std::uint8_t note) const noexcept {
    // Searched from the back, where both insert and lookup put the latest entry.
    const auto hit = std::find_if(entries_.rbegin(), entries_.rend(),
                                  [&](const Entry& e) { return e.note == note; });
    return hit == entries_.rend() ? nullptr : &*hit;
}

} // namespace sarnet::dsp::omni
