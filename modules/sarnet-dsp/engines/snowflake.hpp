#pragma once
// Snowflake, engine 5: a picture turned into a timbre. The patch seed grows
// a six-fold ice crystal of line segments; the crystal is drawn as white
// anti-aliased strokes into a 512 x 512 bitmap, rotated by the scan angle,
// and read column by column into one 512-point cycle. The cycle's first 96
// harmonics, softened by "Melt", are played by additive voices (at most six
// sounding, plus stolen voices fading out) with attack and release, a 20 Hz
// high-pass, a feedback echo, a volume control and a soft-knee limiter.
// The output is mono.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"
#include "modules/sarnet-dsp/engines/snowflake/line_raster.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace sarnet::dsp::snow {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t mode = 0;
inline constexpr std::size_t angle = 1;
inline constexpr std::size_t melt = 2;
inline constexpr std::size_t attack = 3;
inline constexpr std::size_t release = 4;
inline constexpr std::size_t space = 5;
inline constexpr std::size_t volume = 6;
} // namespace value

inline constexpr std::size_t cycle_length = 512;
inline constexpr std::size_t harmonic_count = 96;
inline constexpr std::size_t bitmap_size = 512;
inline constexpr std::size_t max_sounding = 6;
// While the angle or the melt keeps moving, the shape is drawn again at most
// once per this many seconds (always from the newest values; the last shape
// plays meanwhile). A new seed or reading is drawn at once.
inline constexpr double redraw_interval_s = 0.04;
// Room for the six sounding voices and the stolen ones still fading.
inline constexpr std::size_t voice_capacity = 32;
// The largest crystal: six arms of one spoke and 10 levels of two sides
// with a branch, six twig pairs and a plate bar each, and six hexagon edges.
inline constexpr std::size_t max_segments = 6 * (1 + 10 * 2 * (1 + 6 * 2 + 1)) + 6;

// Reading indices.
inline constexpr unsigned branches_reading = 0;
inline constexpr unsigned outline_reading = 1;
inline constexpr unsigned edges_reading = 2;

struct Segment {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    double width = 0.0;
};

// One harmonic's coefficients; the values are single-precision numbers.
struct Harmonic {
    double cos = 0.0;
    double sin = 0.0;
    bool operator==(const Harmonic&) const = default;
};

using Harmonics = std::array<Harmonic, harmonic_count + 1>; // entry 0 is always zero
using Cycle = std::array<double, cycle_length>;

struct Softened {
    Harmonics pairs{};
    Cycle wave{}; // single-precision values, peak 0.95
};

// The crystal grown from the 16-byte seed; fits the unit circle.
std::vector<Segment> geometry(const std::array<std::uint8_t, 16>& seed);
// The same into `out` (cleared first); no allocation once `out` holds
// `max_segments`.
void grow(const std::array<std::uint8_t, 16>& seed, std::vector<Segment>& out);

// The crystal drawn at `angle` degrees and read as one normalised cycle.
Cycle projection(const std::vector<Segment>& segments, unsigned reading, double angle);
// The same drawing into `canvas` (512 x 512), which is cleared first.
Cycle projection(const std::vector<Segment>& segments, unsigned reading, double angle,
                 LineRaster& canvas);
// The column readings of a drawn plane, smoothed and normalised.
Cycle read_columns(const LineRaster& canvas, unsigned reading);

Harmonics fourier(const Cycle& cycle);
Softened soften(const Harmonics& harmonics, double melt);

struct Voice {
    enum class Stage : std::uint8_t { held, releasing };

    Stage stage = Stage::held;
    double release_start = 0.0;
    double release_time = 0.0;
    double release_level = 0.0;
    FourierOsc osc{harmonic_count, 0.0};
    Harmonics from{};
    Harmonics to{};
    double frequency = 0.0;
    std::uint32_t morph = 0;
    double level = 0.0;
    double age = 0.0;
    bool one_shot = false;
    bool stolen = false;
    std::uint8_t note = 0;
    // The frequency of `pitch_note` (256 before the first sample).
    std::uint16_t pitch_note = 256;
    double pitch = 0.0;
    // How many harmonics from the first sound at `counted_frequency`.
    double counted_frequency = -1.0;
    std::size_t sounding = harmonic_count;
    // The pairs the oscillator reads while no crossfade runs (then `to`
    // itself). A crossfade mixes `from` into `to` as the oscillator's sum
    // reads the pairs; mixed here first (only those that sound) where the
    // engine is told to.
    std::array<FourierOsc::Coefficient, harmonic_count + 1> mixed{};
    bool settled = false;
    // Four samples worked out at once at one frequency, side by side: their
    // sums, how many of them were handed out, and what they were worked out
    // for; the phasors (partials 1..96) before the first, to go back to
    // where a change (a new shape, a retuned note) ends them early.
    struct Ahead {
        std::array<double, 4> sums{};
        unsigned count = 0;
        unsigned taken = 0;
        double frequency = 0.0;
        std::uint32_t morph = 0;
        std::uint64_t shape = 0;
        std::uint8_t note = 0;
        // The partials' turn per sample at that frequency.
        double step = 0.0;
        std::array<double, harmonic_count + 1> re{};
        std::array<double, harmonic_count + 1> im{};
    } ahead;
    // The pairs of `from` and `to` laid out one component to an array, so
    // four partials' values load at once.
    struct Columns {
        std::array<double, harmonic_count + 1> from_cos{};
        std::array<double, harmonic_count + 1> from_sin{};
        std::array<double, harmonic_count + 1> to_cos{};
        std::array<double, harmonic_count + 1> to_sin{};
    } columns;

    void release(double time) noexcept;
    // Sets the pairs to fade from and to, and their columns.
    void set_pairs(const Harmonics& from_pairs, const Harmonics& to_pairs) noexcept;
};

// The output's soft-knee limiter: -3 dB threshold, 12:1, a 3 dB knee, the
// reduction following with its attack and release factors per sample.
struct Limiter {
    double attack_coeff = 0.0;
    double release_coeff = 0.0;
    double reduction_db = 0.0;

    double process(double x) noexcept;

  private:
    // The gain and the reduction it was worked out for.
    double gain_reduction_db_ = 0.0;
    double gain_ = 1.0;
};

class Snow final : public HostedEngine {
  public:
    explicit Snow(double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    // The samples `sample` would give, the times read from the patch once
    // for the run.
    void sample_run(const Patch& applied, std::span<Pair> out) override;
    void view(View& view, const LearningVoice* latest) override;

    // Starts a voice at `note`.
    void note(std::uint8_t note, bool one_shot);
    // AVX2 registers where the processor has them (the default), or the
    // plain build's; both give the same bits.
    void use_wide_vectors(bool wide) noexcept;
    // Whether a crossfade mixes the pairs as the oscillator's sum reads them
    // (the default) or into the voice's pairs first; both give the same bits.
    void fade_in_sum(bool on) noexcept { fade_in_sum_ = on; }
    // Whether a voice at a steady pitch works out four samples side by side
    // (the default) or one at a time; both give the same bits.
    void use_lookahead(bool on) noexcept { lookahead_ = on; }

    const std::vector<Segment>& segments() const noexcept { return segments_; }
    const Harmonics& harmonics() const noexcept { return harmonics_; }
    const Harmonics& softened() const noexcept { return softened_; }
    const Cycle& wave() const noexcept { return wave_; }
    const Patch& patch() const noexcept { return patch_; }
    // Voices, oldest first.
    std::size_t voice_count() const noexcept { return count_; }
    const Voice& voice(std::size_t k) const noexcept { return pool_[order_[k]]; }
    bool hold() const noexcept { return hold_; }
    std::uint8_t last_note() const noexcept { return last_note_; }
    // Rebuild counts: crystals grown, projections drawn, softenings.
    struct Rebuilds {
        std::uint64_t grown = 0;
        std::uint64_t projected = 0;
        std::uint64_t softened = 0;
    };
    const Rebuilds& rebuilds() const noexcept { return rebuilds_; }
    // Samples between two redraws while the shape's values keep changing.
    std::uint32_t redraw_interval() const noexcept { return redraw_interval_; }
    // Whether newer values wait for the next redraw.
    bool redraw_pending() const noexcept { return redraw_pending_; }

  private:
    // The attack, the release and a one-shot's hold, as the patch gives them.
    struct Times {
        double attack = 0.0;
        double release = 0.0;
        double one_shot_hold = 0.0;
    };
    static Times times_of(const Patch& applied) noexcept;
    Pair step(const Patch& applied, const Times& times);
    Voice& voice_at(std::size_t k) noexcept { return pool_[order_[k]]; }
    void remove_at(std::size_t k) noexcept;
    void release_held(double release_time) noexcept;
    // Draws the shape of `target` (growing, projecting and softening only
    // what differs from the drawn one) and morphs the held voices to it.
    void redraw(const Patch& target);
    // The voice's next oscillator output, from the samples worked out ahead
    // where they still hold, or four worked out anew where the pitch is
    // steady and the crossfade does not end within them, into `out`; false
    // where the sample is to be worked out alone.
    bool take_ahead(Voice& v, double nyquist, double& out) noexcept;

    double sample_rate_;
    std::vector<Segment> segments_;
    Harmonics harmonics_{};
    Harmonics softened_{};
    Cycle wave_{};
    Patch patch_;
    // The values the current shape was drawn from.
    Patch drawn_;
    LineRaster canvas_;

    std::vector<Voice> pool_;
    std::array<std::uint8_t, voice_capacity> order_{};
    std::size_t count_ = 0;
    // A voice oscillator as it starts; new voices copy it.
    FourierOsc fresh_osc_{harmonic_count, 0.0};
    bool wide_ = false;
    bool fade_in_sum_ = true;
    bool lookahead_ = true;
    // Counts the shapes the held voices were sent to morph to.
    std::uint64_t shape_serial_ = 0;

    Echo echo_;
    Section highpass_;
    double gain_smoothed_ = 0.32;
    double echo_smoothed_ = 0.0324;
    Limiter limiter_;
    bool hold_ = false;
    std::uint8_t last_note_ = 48;

    // Per-rate constants.
    double glide_;
    double fade_length_;
    std::uint32_t morph_length_;
    double smoothing_;
    // Seconds per sample.
    double tick_;
    // The volume and space values the output targets were worked out from.
    std::uint64_t raw_volume_ = 0;
    std::uint64_t raw_space_ = 0;
    double gain_target_ = 0.0;
    double echo_target_ = 0.0;
    bool targets_read_ = false;

    std::uint32_t redraw_interval_;
    // Samples since the last redraw, saturating at the interval: a change
    // after a quiet spell is drawn at once.
    std::uint32_t since_redraw_;
    bool redraw_pending_ = false;

    Rebuilds rebuilds_;
};

} // namespace sarnet::dsp::snow
