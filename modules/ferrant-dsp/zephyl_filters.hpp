#pragma once
// The two stereo filters of a Ferrant slot, "Filter A" and "Filter B": a
// TPT state-variable filter that morphs between low-pass, high-pass,
// band-pass and notch, or a tuned feedback comb; and `FilterPair`, which
// sums the three oscillators into the filters by their routes and connects
// the filters in parallel or in series. Memory is taken at construction
// only; copying a pair into one built at the same rate allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrant {

using StereoFrame = std::array<float, 2>;

enum class FilterMode : std::uint8_t { LowPass = 0, HighPass, BandPass, Notch, Comb };

struct FilterSettings {
    float cutoff = 12000.0f; // Hz
    float resonance = 0.0f;  // 0..1
    FilterMode mode = FilterMode::LowPass;
    bool enabled = false;
};

// The sample rate a filter runs at: 8000..768000 Hz, 48000 when not finite.
float filter_rate(float sample_rate) noexcept;

class StereoFilter {
  public:
    explicit StereoFilter(float sample_rate);

    StereoFrame process(const StereoFrame& input, const FilterSettings& settings) noexcept;
    // Whether the next `process` takes the cutoff, resonance and mode of its
    // settings (every 16th frame, and the first); on the other frames it
    // reads `enabled` alone, so a caller may leave the rest as they were.
    bool reads_settings() const noexcept { return counter_ == 0 || last_mode_ < 0; }
    // Back to the state after construction.
    void reset() noexcept;

    // The cutoff, resonance and comb values in use (for tests and display).
    float cutoff() const noexcept { return last_cutoff_; }
    float resonance() const noexcept { return last_resonance_; }
    float comb_delay() const noexcept { return comb_delay_; }       // samples
    float comb_feedback() const noexcept { return comb_feedback_; } // 0.35..0.95
    float enable_fade() const noexcept { return enable_fade_; }
    float comb_weight() const noexcept { return comb_weight_; }
    const std::array<float, 4>& mode_weights() const noexcept { return mode_weights_; }
    std::size_t comb_capacity() const noexcept { return ring_.size(); }

  private:
    void update_parameters(const FilterSettings& settings) noexcept;
    float comb(float x, float delayed) const noexcept;

    std::vector<StereoFrame> ring_;
    std::size_t write_ = 0;
    std::size_t fill_ = 0;
    float sample_rate_ = 48000.0f;
    float smoothing_ = 0.0f;
    float fade_step_ = 0.0f;
    float comb_delay_ = 0.0f;
    float comb_feedback_ = 0.0f;
    // The state-variable filter's s1 and s2, each for both channels (left,
    // right) side by side.
    alignas(8) std::array<float, 2> s1_{};
    alignas(8) std::array<float, 2> s2_{};
    std::array<float, 4> mode_weights_{};
    float comb_weight_ = 0.0f;
    float g_ = 0.0f, k_ = 0.0f;
    float g_target_ = 0.0f, k_target_ = 0.0f;
    // The filter's a1, a2, a3 and the g and k they were made from (none
    // yet without `coefficients_ready_`).
    std::array<float, 3> a_{};
    std::array<float, 2> coefficients_of_{};
    bool coefficients_ready_ = false;
    float last_cutoff_ = 2.0f;
    float last_resonance_ = -1.0f;
    int last_mode_ = -1; // none until the first update
    std::uint8_t counter_ = 0;
    float enable_fade_ = 0.0f;
};

// Routing word of `FilterPair::process`: byte 0..2 the routes of oscillators
// A, B, C (0 Direct, 1 Filter A, 2 Filter B), byte 3 the connection.
enum class FilterRoute : std::uint8_t { Direct = 0, FilterA = 1, FilterB = 2 };
enum class FilterConnection : std::uint8_t { Parallel = 0, AToB = 1, BToA = 2 };
constexpr std::uint32_t routing_word(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                     std::uint8_t connection) noexcept {
    return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16) |
           (std::uint32_t{connection} << 24);
}

class FilterPair {
  public:
    explicit FilterPair(float sample_rate);

    // The three oscillator frames through their routes and the filters;
    // with both filters faded out exactly, the plain sum of the three buses.
    StereoFrame process(const std::array<StereoFrame, 3>& oscillators, std::uint32_t routing,
                        const FilterSettings& a, const FilterSettings& b) noexcept;
    void reset() noexcept;

    StereoFilter& filter_a() noexcept { return a_; }
    StereoFilter& filter_b() noexcept { return b_; }
    const StereoFilter& filter_a() const noexcept { return a_; }
    const StereoFilter& filter_b() const noexcept { return b_; }

  private:
    StereoFilter a_;
    StereoFilter b_;
};

} // namespace ferrant
