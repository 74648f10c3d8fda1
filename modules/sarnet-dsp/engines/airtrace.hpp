#pragma once
// Airtrace, engine 3: a simulated radio scene read out as sound. Three
// steady carriers, three packet channels and one frequency-hopping carrier
// transmit on a 0..1 frequency axis; a 96-bin detector sweeps the axis and
// keeps a peak-hold trace. Every 512-sample block at 44.1 kHz the trace
// becomes sound as "Trace" (one band-limited wave cycle), "Carriers" (16
// pentatonic partials following 16 bands of the trace) or "Difference"
// (the difference tones of those partials). A trigger starts two seconds
// of heavy packet traffic.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace sarnet::dsp::air {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t tune = 0;
inline constexpr std::size_t near = 1;
inline constexpr std::size_t pitch = 2;
inline constexpr std::size_t sweep = 3;
inline constexpr std::size_t hold = 4;
inline constexpr std::size_t traffic = 5;
inline constexpr std::size_t level = 6;
inline constexpr std::size_t mode = 7;
} // namespace value

inline constexpr double native_rate = 44100.0;
inline constexpr std::size_t block_length = 512;
inline constexpr double block_seconds = 512.0 / 44100.0;
inline constexpr std::uint32_t builtin_seed = 0xC1A17E26u;
inline constexpr std::size_t bin_count = 96;
inline constexpr std::size_t table_length = 1024;
inline constexpr std::size_t partial_count = 16;
inline constexpr double burst_seconds = 2.0;

// Readout indices.
inline constexpr unsigned trace_readout = 0;
inline constexpr unsigned carriers_readout = 1;
inline constexpr unsigned difference_readout = 2;

// The burst level `since` seconds after a trigger: eight levels of 0.125 s,
// played twice, then 0.
double burst_level(double since) noexcept;

// The simulation and readout state; a new seed starts it afresh.
struct Scene {
    explicit Scene(std::uint32_t seed);

    Mt rng;
    std::uint32_t seed;
    std::array<double, partial_count> partial_phase{};
    std::array<double, 3> packet_level{};
    double hop_position = 0.72;
    double hop_level = 0.0;
    double next_hop = 0.0;
    double time = 0.0;
    double sweep_position = 0.0;
    std::array<double, bin_count> trace{};
    double trigger_time = -10.0;
    std::array<double, partial_count> band_level{};
    double table_phase = 0.0;
    double frequency = 110.0;
    double out_gain = 0.0;
    double dc_left = 0.0;
    double dc_right = 0.0;
    unsigned last_readout = trace_readout;
    std::array<double, table_length> table{};
    std::array<Pair, block_length> block{};
    double block_pos = static_cast<double>(block_length);
};

// Whether the C library's sincos gives the bits of its sin and cos (checked
// once, on the first call).
bool sincos_agrees() noexcept;

class Air final : public HostedEngine {
  public:
    Air(std::uint32_t seed, double sample_rate);

    void prepare(const ConfigureContext& context) override;
    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    void view(View& view, const LearningVoice* latest) override;

    // One pair at 44.1 kHz.
    Pair native_sample(const Patch& applied);

    const Scene& scene() const noexcept { return scene_; }
    std::optional<double> note_hz() const noexcept { return note_hz_; }
    // A rate converter runs only when the host rate is not 44.1 kHz.
    bool converts() const noexcept { return converter_.has_value(); }
    // Sums worked out one at a time in their plain order (the reference the
    // faster sums are checked against; both give the same bits).
    void use_reference_sums(bool reference) noexcept { reference_ = reference; }
    // A block worked out with the processor's AVX2 instructions where it has
    // them (the default), or with the plain build's; both give the same bits.
    void use_wide_vectors(bool wide) noexcept;

  private:
    void restart(std::uint32_t seed);
    void renew_converter();
    void render_block(const Patch& applied);
    void render_block_body(const Patch& applied);
    void render_block_wide(const Patch& applied);

    double sample_rate_;
    std::optional<RateConverter> converter_;
    // A freshly made converter: renewing copies it instead of designing one.
    std::optional<RateConverter> fresh_converter_;
    std::optional<double> note_hz_;
    Scene scene_;
    std::array<double, table_length> next_table_{};
    // A block's readouts before the output curve.
    std::array<Pair, block_length> readout_{};
    bool reference_ = false;
    bool sincos_ = false;
    bool wide_ = false;
};

} // namespace sarnet::dsp::air
