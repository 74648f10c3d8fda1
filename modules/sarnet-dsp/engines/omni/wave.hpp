#pragma once
// Omni Synth wavetables: a looped table for one note and one timbre, made
// from an additive pulse (and sub-octave square) spectrum shaped by a fixed
// passive body network and a resonant low-pass, by one inverse FFT. The
// bank keeps finished tables, least recently used first.

#include "modules/sarnet-dsp/engines/fft.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sarnet::dsp::omni {

// The timbre: the first five Omni parameters.
struct Tone {
    double pulse = 0.5;
    double body = 1.0;
    double cutoff = 16000.0;
    double resonance = 0.0;
    double sub = 0.0;

    // Ordinary floating-point equality: a NaN value never matches.
    friend bool operator==(const Tone&, const Tone&) = default;
};

// Where a note's table lies: u table samples hold 16 periods of the
// fundamental; the table is u / 2^s samples of 16 / 2^s periods.
struct Layout {
    double fundamental = 0.0;
    std::uint64_t u = 0;
    std::size_t length = 0;
    unsigned periods = 0;
    std::uint64_t harmonics = 0;
    double rate = 0.0;
};

// The note's frequency on the divider chain (not equal temperament).
double note_frequency(std::uint8_t note) noexcept;
Layout layout(std::uint8_t note, const Tone& tone) noexcept;
// The N-point spectrum whose inverse transform is the table.
std::vector<fft::Complex> spectrum(std::uint8_t note, const Tone& tone);

class Wave {
  public:
    // Computes the table of `note` for `tone` (pure: equal inputs give equal waves).
    Wave(std::uint8_t note, const Tone& tone);
    // A table given directly.
    Wave(std::vector<std::int16_t> samples, double rate, double peak);

    const std::vector<std::int16_t>& samples() const noexcept { return samples_; }
    double rate() const noexcept { return rate_; }
    double peak() const noexcept { return peak_; }

  private:
    std::vector<std::int16_t> samples_;
    double rate_ = 0.0;
    double peak_ = 0.0;
};

using SharedWave = std::shared_ptr<const Wave>;

struct Entry {
    std::uint8_t note = 0;
    Tone tone;
    SharedWave wave;
};

// The engine's finished waves, at most 192, least recently used first.
// Storage is reserved once, so inserting and looking up never allocate.
class Bank {
  public:
    static constexpr std::size_t capacity = 192;

    Bank() { entries_.reserve(capacity); }

    // Adds `entry`; at capacity the least recently used entry leaves, and
    // its wave is handed back (for the caller to let go of where it may).
    SharedWave insert(Entry entry);
    // The entry's wave, which becomes the most recently used.
    SharedWave lookup(std::uint8_t note, const Tone& tone);
    bool contains(std::uint8_t note, const Tone& tone) const noexcept;
    // The most recently used entry of `note`, whatever its tone.
    const Entry* newest(std::uint8_t note) const noexcept;

    const std::vector<Entry>& entries() const noexcept { return entries_; }

  private:
    std::vector<Entry> entries_;
};

} // namespace sarnet::dsp::omni
