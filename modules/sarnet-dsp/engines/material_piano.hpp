#pragma once
// Material Piano, engine 10: a physically inspired piano of at most 12 keys.
// A key is a set of damped string partials (up to 36, two or three detuned
// strings in the middle register) excited by a precomputed hammer pulse;
// the lowest partials exchange energy with 14 soundboard modes, and 48
// sympathetic strings exchange with the same modes and ring freely while
// the pedal is down. A per-key material memory makes the next strike
// harder, brighter and more inharmonic; Quantum scale lifts the pitch of a
// loud note up to 2.5 semitones in eight steps that fall with its energy.
// A four-line room, an 18 Hz DC blocker and a peak limiter finish the output.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sarnet::dsp::piano {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t hammer = 0;
inline constexpr std::size_t stiffness = 1;
inline constexpr std::size_t coupling = 2;
inline constexpr std::size_t decay = 3;
inline constexpr std::size_t memory = 4;
inline constexpr std::size_t quantum = 5;
inline constexpr std::size_t room = 6;
inline constexpr std::size_t volume = 7;
} // namespace value

inline constexpr std::size_t max_voices = 12;
inline constexpr std::size_t board_modes = 14;
inline constexpr std::size_t sympathetic_strings = 48;
// Partials of the lowest keys: 27 single strings and 9 doubled ones.
inline constexpr std::size_t partial_capacity = 48;
inline constexpr std::uint8_t lowest_key = 21;
inline constexpr std::uint8_t highest_key = 108;
inline constexpr std::size_t keys = highest_key - lowest_key + 1;
inline constexpr std::array<double, board_modes> board_frequencies{
    73, 109, 147, 196, 263, 349, 466, 622, 829, 1109, 1481, 1979, 2647, 3541};

// A complex number kept as two doubles, multiplied without the library's
// infinity recovery so the per-sample path stays plain multiply-adds.
struct Complex {
    double re = 0.0;
    double im = 0.0;

    friend Complex operator*(Complex a, Complex b) noexcept {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    double norm() const noexcept { return re * re + im * im; }
};

// The board mode whose frequency is nearest to `f` on a log scale; a tie
// keeps the lower index.
std::size_t nearest(double f) noexcept;

// The target pitch ratio of a note with this energy against its reference.
double stepped_ratio(double quantum, double energy, double reference) noexcept;

// What a partial is; its running state and coefficient are kept in the
// voice's `PartialBank`, where the sample step reads them in a row.
struct Partial {
    bool coupled = false;
    std::size_t board = 0;
    double k = 1.0;
    double cents = 0.0;
    double amp = 0.0;
    double freq = 0.0;
    // 0.035 k^1.55 + 1: how much faster than the fundamental it decays.
    double decay_divisor = 1.0;
    // (cos, sin) of the exchange angle, kept for the coupled partials.
    double exchange_cos = 1.0;
    double exchange_sin = 0.0;
};

// The running state of a voice's partials, one array per component so the
// sample step advances them side by side. Entry i belongs to partials[i].
struct PartialBank {
    std::array<double, partial_capacity> re{};
    std::array<double, partial_capacity> im{};
    std::array<double, partial_capacity> coefficient_re{};
    std::array<double, partial_capacity> coefficient_im{};
    std::array<double, partial_capacity> amp{};
};

struct Voice {
    std::vector<Partial> partials;
    PartialBank bank;
    // Indices of the partials that exchange with the board, in order.
    std::array<std::uint8_t, partial_capacity> coupled{};
    std::size_t coupled_count = 0;
    std::vector<double> hammer_pulse;
    std::size_t cursor = 0;
    double f0 = 0.0;
    // (220 / f0)^0.23: the key's share of the decay time.
    double decay_scale = 1.0;
    double ratio = 1.0;
    double damp = 1.0;
    double energy = 0.0;
    double reference = 0.01;
    double output = 0.0;
    double age = 0.0;
    double left = 0.0;
    double right = 0.0;
    std::uint8_t key = 0;

    // Sum of |state|^2 over the partials now.
    double current_energy() const noexcept;
};

// The sympathetic strings laid out for the exchange with the board: slot
// g * lanes + m holds the g-th string (lowest first) of board mode m, so a
// round of the exchange meets every mode once, side by side. Empty slots
// stay zero and leave their mode alone.
struct SympatheticStrings {
    // The strings reach the ten lowest modes (their pitches are fixed);
    // padded to whole vectors.
    static constexpr std::size_t lanes = 12;
    static constexpr std::size_t max_rounds = 8;
    static constexpr std::size_t slots = lanes * max_rounds;

    std::array<double, slots> re{};
    std::array<double, slots> im{};
    std::array<double, slots> coefficient_re{};
    std::array<double, slots> coefficient_im{};
    // All ones where a string sits, zero in an empty slot.
    std::array<std::int64_t, slots> live{};
    // The slot and the board mode of string i.
    std::array<std::uint8_t, sympathetic_strings> slot{};
    // The slots as the fixed pitches lay them out (six strings under each of
    // the two lowest modes, five under each of the next seven, one under the
    // tenth), known ahead so the output sum reads them at fixed places.
    static constexpr std::array<std::size_t, lanes> strings_per_mode{6, 6, 5, 5, 5, 5,
                                                                     5, 5, 5, 1, 0, 0};
    static constexpr std::array<std::uint8_t, sympathetic_strings> fixed_slot = [] {
        constexpr const std::array<std::size_t, lanes>& per_mode = strings_per_mode;
        std::array<std::uint8_t, sympathetic_strings> out{};
        std::size_t i = 0;
        for (std::size_t m = 0; m < per_mode.size(); ++m) {
            for (std::size_t g = 0; g < per_mode[m]; ++g)
                out[i++] = static_cast<std::uint8_t>(g * lanes + m);
        }
        return out;
    }();
    std::array<std::uint8_t, sympathetic_strings> board{};
    std::size_t rounds = 0;
    // The rounds that hold a string, for each run of two and of four modes.
    std::array<std::uint8_t, lanes / 2> pair_rounds{};
    std::array<std::uint8_t, lanes / 4> quad_rounds{};
    // The rounds in which each of the first eight modes has a string, and
    // in which each mode of a run of four has one.
    std::uint8_t full_rounds_of_eight = 0;
    std::array<std::uint8_t, lanes / 4> full_quad_rounds{};
    // The exchange's cosine and sine for each slot, the sine twice: where it
    // is subtracted and where it is added. A live slot holds the strings'
    // values; an empty one holds 1, +0 and -0, which leave its mode as it is
    // (a -0 or a +0 too) and its own state at +0, so the vector step takes
    // every lane's new values without selects.
    std::array<double, slots> exchange_cos{};
    std::array<double, slots> exchange_sin{};
    std::array<double, slots> exchange_sin_added{};
    void set_exchange(double c, double s) noexcept;

    Complex state(std::size_t i) const noexcept { return {re[slot[i]], im[slot[i]]}; }
};

// The soundboard modes, one array per component, padded to whole vectors
// with entries that stay zero.
struct BoardModes {
    static constexpr std::size_t padded = 16;
    std::array<double, padded> re{};
    std::array<double, padded> im{};
    std::array<double, padded> coefficient_re{};
    std::array<double, padded> coefficient_im{};

    Complex state(std::size_t i) const noexcept { return {re[i], im[i]}; }
};

struct RoomLine {
    std::vector<double> samples;
    std::size_t index = 0;
    double state = 0.0;
};

// The patch values as the engine reads them: NaN takes the default, the
// rest is held in range.
using Controls = std::array<double, 8>;
Controls controls_from(const Patch& patch) noexcept;

// The engine's state is open for the views and the tests; only the engine
// writes it. Voices live in a fixed pool whose buffers are reserved at
// creation, so neither a strike nor the sample step allocates.
class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    void release_stacked(std::uint8_t note, std::uint16_t extra) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override;
    void view(View& view, const LearningVoice* latest) override;

    // Whether the sample step runs in AVX2 code and advances the partials in
    // AVX2 registers (where the processor has them), and whether it advances
    // the partials and strings eight to an AVX-512 register (where the
    // processor has them); every way gives the same bits.
    void set_wide(bool wide, bool eight_lanes = true) noexcept;
    bool wide() const noexcept { return wide_; }
    bool eight_lanes() const noexcept { return eight_lanes_; }

    // Silences everything; the room indices, output gain, pedal and the
    // parameter copy stay.
    void panic() noexcept;

    std::size_t voice_count() const noexcept { return count_; }
    // Voice j in the order the voices were started.
    const Voice& voice(std::size_t j) const noexcept { return pool_[order_[j]]; }
    Voice& voice(std::size_t j) noexcept { return pool_[order_[j]]; }
    const Voice* voice_for(std::uint8_t key) const noexcept;

    std::optional<std::array<double, 8>> params;
    Controls controls{};
    std::array<RoomLine, 4> room;
    double sample_rate;
    std::array<std::uint16_t, 128> counts{};
    std::array<double, 128> key_memory{};
    std::uint64_t block_counter = 0;
    BoardModes board;
    SympatheticStrings sympathetic;
    Pair dc_in, dc_out;
    double dc_coeff;
    Pair thump;
    double thump_decay;
    double limiter = 0.0;
    double limiter_decay;
    double gain = 0.0;
    double gain_coeff;
    double sympathetic_cos = 1.0;
    double sympathetic_sin = 0.0;
    double sympathetic_damping = 1.0;
    std::uint8_t pedal = 0;
    bool dirty = false;

  private:
    friend Pair frame_plain(Instrument& piano) noexcept;
    friend Pair frame_wide(Instrument& piano) noexcept;
    friend void frames_plain(Instrument& piano, std::span<Pair> out) noexcept;
    friend void frames_wide(Instrument& piano, std::span<Pair> out) noexcept;
    // One output frame; the sample step runs it in the plain or the AVX2
    // build of its code.
    Pair frame() noexcept;
    void strike(Voice& v, double velocity, const Controls& c);
    void advance_voice(Voice& v, double x) noexcept;
    double advance_sympathetic(const double* partials, double& partials_total) noexcept;
    void build_partials(Voice& v, unsigned note) const;
    void tune(Voice& v, const Controls& c) const noexcept;
    // The same with the sines, cosines and exponentials from the fused
    // kernels with the library's bits (processors with AVX2 and FMA).
    void tune_fused(Voice& v, const Controls& c) const noexcept;
    void control_step();
    void remove(std::size_t j) noexcept;
    Voice& append(std::uint8_t key);

    std::array<Voice, max_voices> pool_;
    // Pool indices: the first `count_` are the voices in order, the rest free.
    std::array<std::uint8_t, max_voices> order_{};
    std::size_t count_ = 0;
    bool wide_ = false;
    bool eight_lanes_ = false;
    // The wide build tunes the partials on the fused kernels (where the
    // processor also has fused multiply-add).
    bool fused_ = false;
};

} // namespace sarnet::dsp::piano
