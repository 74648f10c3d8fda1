#pragma once
// Color Loom: a wavetable drone woven from a colour field. Each rebuild
// seeds a field of three 512-point channels, mixes in the previous field,
// runs it down an encoder of 3 to 6 colour layers with two-to-one
// reductions and back up a decoder with rotated skip connections, reads the
// result as 24-bit colours and crossfades the players to band-limited banks
// of the new left and right tables.

#include "modules/numeric/cpu_features.hpp"
#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/table_bank.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sarnet::dsp::loom {

namespace param {
inline constexpr std::size_t pitch = 0, bottleneck = 1, skip = 2, color = 3, feedback = 4, rate = 5,
                             fine = 6, middle = 7, coarse = 8, detail = 9, motion = 10, width = 11,
                             detune = 12, phase = 13, decay = 14, level = 15, mode = 16,
                             freeze = 17, drone = 18;
inline constexpr std::size_t count = 19;
} // namespace param

using Params = std::array<double, param::count>;

inline constexpr std::size_t points = 512;
inline constexpr std::size_t max_levels = 6;

// Three channels of equal length n (a power of two).
struct ColorField {
    std::vector<double> red;
    std::vector<double> green;
    std::vector<double> blue;

    std::size_t size() const noexcept { return red.size(); }
    // Sets the length; within the reserved capacity this allocates nothing.
    void resize(std::size_t n);
    std::array<std::vector<double>*, 3> channels() noexcept { return {&red, &green, &blue}; }
    std::array<const std::vector<double>*, 3> channels() const noexcept {
        return {&red, &green, &blue};
    }
};

// A field of n zeros per channel, with room for a full-resolution field.
ColorField field(std::size_t n);

// Removes each channel's mean and holds the peak to 0.88.
void normalize(ColorField& f) noexcept;

struct Core {
    Core();

    // The seed field of a side (0 left, 1 right) for the parameters `p`.
    ColorField seed_field(std::size_t side, const Params& p) const;
    void seed_field_into(ColorField& out, std::size_t side, const Params& p) const noexcept;
    // One colour layer of `in` (same length).
    ColorField layer(const ColorField& in, std::uint64_t level, std::size_t side, bool up,
                     const Params& p, double drift) const;
    static void layer_into(ColorField& out, const ColorField& in, std::uint64_t level,
                           std::size_t side, bool up, const Params& p, double drift) noexcept;

    std::array<ColorField, 2> fields;
    // The left side's encoder and decoder outputs of the last rebuild; only
    // the first `stages` entries (L + 1) are in use, none before the first.
    std::array<ColorField, max_levels + 1> encoder;
    std::array<ColorField, max_levels + 1> decoder;
    std::size_t stages = 0;
    std::array<double, max_levels> skips{};
    double clock = 0.0;
    std::uint64_t passes = 0;
    std::uint64_t levels = 4;
    std::uint32_t seed = 17;

    // Working fields of a rebuild, reserved once.
    std::array<ColorField, max_levels + 1> right_encoder;
    ColorField cur, next, spare;
};

// Builds the band-limited bank of a 512-sample cycle into `out`, as
// `make_bank` does, with scratch space of the caller's: nothing is allocated.
struct BankBuilder {
    void build(std::span<const float, wave_length> wave, Bank& out) noexcept;
    std::array<double, wave_length> spec_re{}, spec_im{}, re{}, im{};
};

// The two oscillator sides, each crossfading from a current to a next bank
// as `Player` does, but with three banks per side that take turns, so that
// replacing the banks allocates and releases nothing.
class Shuttle {
  public:
    Shuttle();

    // The bank the next replacement of `side` is built into.
    Bank& spare(std::size_t side) noexcept { return *banks_[side][order_[side][2]]; }
    // Crossfades from what is heard now to the spare banks over `samples`.
    void replace(double samples) noexcept;
    // Both banks are read at one tap of the phase.
    double side_sample(std::size_t side, std::size_t level_a, std::size_t level_b, double weight,
                       double phase) const noexcept {
        const Player::Tap t = Player::tap(phase);
        const double c = Player::sample(current(side), level_a, level_b, weight, t);
        const double x = Player::sample(next(side), level_a, level_b, weight, t);
        return c + progress_ * (x - c);
    }
    void advance() noexcept { progress_ = std::min(progress_ + step_, 1.0); }

    double progress() const noexcept { return progress_; }
    double step() const noexcept { return step_; }
    const Bank& current(std::size_t side) const noexcept { return *banks_[side][order_[side][0]]; }
    const Bank& next(std::size_t side) const noexcept { return *banks_[side][order_[side][1]]; }

  private:
    std::array<std::array<std::unique_ptr<Bank>, 3>, 2> banks_;
    // Per side: the indices of the current, next and spare banks.
    std::array<std::array<std::size_t, 3>, 2> order_{{{0, 1, 2}, {0, 1, 2}}};
    double progress_ = 1.0;
    double step_ = 0.0;
};

class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    void view(View& view, const LearningVoice* latest) override;
    std::optional<NoteDriven> note_driven() const override;
    void set_note_driven(const NoteDriven& values) override;

    void rebuild(double dt);
    void controls();
    std::string text() const;
    // The rebuild period 2 / 60^rate in seconds.
    double period() const noexcept;

    Core core;
    Shuttle player;
    BankBuilder builder;
    double sample_rate;
    Params params{};
    Params last_patch{};
    Params smoothed{};
    double tick = 0.0;
    double since = 0.0;
    double cycle = 0.0;
    std::uint64_t frames = 0;
    std::array<double, 2> phase{};
    std::array<double, 2> freq{};
    std::size_t level_lo = 0;
    std::size_t level_hi = 0;
    double level_mix = 0.0;
    double gain_target = 0.0;
    double gain = 0.0;
    double gain_coeff;
    double env = 1.0;
    double env_mult = 1.0;
    double amp = 0.0;
    double amp_coeff;
    std::array<double, 2> dc_out{};
    std::array<double, 2> dc_in{};
    double dc_coeff;
    std::array<std::uint32_t, 2> code{8388608u, 8388608u};
    std::array<std::array<float, 256>, 2> ring{};
    std::size_t ring_pos = 0;
    bool pending = true;

    // The last woven table of each side.
    std::array<std::array<float, wave_length>, 2> tables{};

    // Frames are rendered with the AVX2 encodings where the processor has
    // them (the default); off, with the plain build. Both give the same bits.
    void use_wide(bool on) noexcept { wide_ = on && quillory::numeric::avx2_available(); }
    bool wide() const noexcept { return wide_; }

  private:
    void weave(std::size_t side);
    Pair frame_plain();
    Pair frame_wide();
    [[gnu::always_inline]] Pair frame();
    bool wide_ = quillory::numeric::avx2_available();
};

} // namespace sarnet::dsp::loom
