#pragma once
// The stereo tape stage the Selvane module runs on its tape path: two tape
// channels plus what both share — 21 numbered parameters with plain ranges,
// input and output trims with optional linking, a dry signal delayed by
// exactly the tape latency, and crossfade weights for the delta output and
// an internal bypass. Audio thread only; no locks, no allocation per frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "modules/brennet-dsp/tape.hpp"

namespace brennet::processor {

inline constexpr std::size_t kParameterCount = 21;

struct ParameterRow {
    double min, max, value; // plain range and the value after creation
};

inline constexpr std::array<ParameterRow, kParameterCount> kParameters{{
    {-10, 10, 0},     // 0 input trim, dB
    {-10, 10, 0},     // 1 output trim, dB
    {0, 100, 35},     // 2 drive, %
    {0, 4, 3},        // 3 speed index
    {0.5, 1.42, 1.0}, // 4 bias
    {0, 1, 0},        // 5 material
    {0, 400, 293.15}, // 6 temperature, kelvin
    {0, 100, 100},    // 7 mix, %
    {0, 1, 1},        // 8 auto gain
    {0, 100, 35},     // 9 colour, %
    {0, 1, 0},        // 10 bypass
    {0, 1, 0},        // 11 delta
    {0, 1, 0},        {0, 1, 0}, {0, 1, 0}, {0, 1, 0},
    {0, 1, 0},        {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, // 12-19 spare
    {0, 1, 0},                                         // 20 trim link
}};

// Builds the process-wide data the tape channels share for a rate (the
// orbit prefix integrals and the playback kernel bank) so that nothing is
// built later. Takes a mutex: call it only while an audio side is built.
// Processor::create calls it.
void prepare(double rate);

// (plain - min) / (max - min) of row id; not limited to 0..1. An id above 20
// is a programming error (0 in release builds).
double normalize(std::uint32_t id, double plain) noexcept;

// Moves trims[index] (0 input, 1 output, dB) to `value` with the other trim
// moving the opposite way, so their sum stays constant; stops where either
// would leave -10..10. Unchanged for another index or a non-finite value.
std::array<double, 2> linked_trims(std::array<double, 2> trims, std::size_t index,
                                   double value) noexcept;

class Processor {
  public:
    // A processor for a finite rate within 32,000..192,000 Hz, activated
    // with the default values; null otherwise.
    static std::unique_ptr<Processor> create(double sample_rate);

    void set_parameter(std::uint32_t id, double normalized) noexcept;
    void set_parameters(std::span<const std::pair<std::uint32_t, double>> values) noexcept;
    bool update(std::uint32_t id, bool linking_allowed, double normalized) noexcept;
    void activate() noexcept;

    // One frame of 1 or 2 channels (anything else is a programming error and
    // gives silence in release builds); with one channel right is 0.
    std::pair<double, double> process_frame(const double* samples, std::size_t channels) noexcept;

    std::size_t latency() const noexcept { return latency_; }
    double sample_rate() const noexcept { return rate_; }
    double parameter(std::uint32_t id) const noexcept {
        return id < kParameterCount ? values_[id] : 0.0;
    }
    double bypass_weight() const noexcept { return bypass_w_; }
    double delta_weight() const noexcept { return delta_w_; }
    const tape::Tape& channel(std::size_t c) const noexcept { return *tapes_[c]; }

  private:
    explicit Processor(double sample_rate);
    std::pair<double, double> render_sample(const double* samples, std::size_t channels) noexcept;
    std::size_t speed_index() const noexcept;
    double drive() const noexcept { return values_[2] * 1.2 / 100.0 + 0.05; }
    double mix() const noexcept { return values_[7] / 100.0; }
    double colour() const noexcept;
    bool auto_gain() const noexcept { return values_[8] >= 0.5; }

    std::array<std::unique_ptr<tape::Tape>, 2> tapes_;
    std::array<std::vector<double>, 2> dry_;
    std::array<double, kParameterCount> values_{};
    std::size_t write_index_ = 0;
    double rate_;
    std::size_t latency_;
    double in_gain_ = 1, in_target_ = 1, out_gain_ = 1, out_target_ = 1;
    double trim_cache_in_ = 0, trim_cache_out_ = 0;
    double gain_coeff_;
    double bypass_w_ = 0, delta_w_ = 0;
    double ramp_step_;
    std::size_t applied_speed_ = 3;
};

} // namespace brennet::processor
