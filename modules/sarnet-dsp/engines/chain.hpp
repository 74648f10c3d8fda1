#pragma once
// Chain, engine 2: a drone and note synthesizer whose timbre is read from a
// small simulated quantum network. Six qudits of 2, 3 or 4 levels, linked in
// a ring, a branch or a mesh, evolve under on-site energies, link energies
// and level mixing; every 80 ms their state becomes 48 harmonic partials per
// channel, played by Fourier oscillators that crossfade from the previous
// table. An envelope, a high-pass, a volume and an echo finish the voice.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sarnet::dsp::chain {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t dimension = 0;
inline constexpr std::size_t topology = 1;
inline constexpr std::size_t mode = 2;
inline constexpr std::size_t motion = 3;
inline constexpr std::size_t coupling = 4;
inline constexpr std::size_t mixing = 5;
inline constexpr std::size_t brightness = 6;
inline constexpr std::size_t width = 7;
inline constexpr std::size_t attack = 8;
inline constexpr std::size_t release = 9;
inline constexpr std::size_t space = 10;
inline constexpr std::size_t volume = 11;
inline constexpr std::size_t freeze = 12;
} // namespace value

inline constexpr unsigned qudits = 6;
inline constexpr std::size_t partials = 48;
inline constexpr double drone_frequency = 130.81278265;

// 32-bit xorshift (13, 17, 5); a zero state becomes 1831565813 first.
struct Xorshift {
    std::uint32_t state;
    std::uint32_t next() noexcept;
    // draw x 2^-32, in [0, 1).
    double uniform() noexcept;
};

struct Edge {
    // levels x levels probabilities; row = level of `a` (the entries past
    // levels^2 stay zero).
    std::array<double, 16> joint{};
    unsigned a = 0;
    unsigned b = 0;
    double weight = 0.0;
    double bond = 0.0;
};

// Entry k (1..48): left a, left b, right a, right b; entry 0 stays zero.
using Table = std::array<std::array<double, 4>, partials + 1>;

// The network of six qudits with d levels and d^6 basis states; qudit 0 is
// the least significant digit of a basis index.
struct Model {
    // Built from a seed word, a level count (held to 2..4) and a topology
    // (1 branch, 2 mesh, anything else a ring).
    Model(std::uint32_t seed, unsigned levels, unsigned topology);
    // The same network built again in this model's storage: once a model
    // exists, nothing is allocated.
    void rebuild(std::uint32_t seed, unsigned levels, unsigned topology);

    // Populations, every link's joint distribution and bond, from the state.
    void stats();
    // Divides the amplitudes by the state's norm; a zero or non-finite norm
    // leaves them alone.
    void normalize();
    // One evolution step: phases from the energies, then level mixing.
    void evolve(double dt, double link_strength, double level_mixing);
    // Level-mixing rotation of qudit q between levels l and l + 1.
    void rotate(unsigned q, unsigned l, double angle);
    // 48 harmonic coefficients per channel by readout 0 (interference),
    // 1 (populations) or 2 (bonds); the partial amplitudes sum to 0.82.
    Table spectrum(unsigned mode, double brightness, double frequency, double rate, double width);
    // Draws a level of qudit q from its populations with `u` in [0, 1),
    // collapses the state onto it and renormalises; returns the level.
    unsigned measure(unsigned q, double u);
    double norm_squared() const noexcept;
    // Takes `other`'s amplitudes, statistics and step count; everything
    // else is the same in two networks built from the same seed word, level
    // count and topology. Allocates nothing.
    void assign_state(const Model& other);
    bool same_build(const Model& other) const noexcept {
        return seed == other.seed && levels == other.levels && topology == other.topology;
    }

    std::uint32_t seed = 0;
    unsigned levels = 2;
    // 0 ring, 1 branch, 2 mesh.
    unsigned topology = 0;
    std::size_t size = 0;
    std::array<std::size_t, qudits> strides{};
    std::array<std::vector<std::uint8_t>, qudits> digits;
    std::vector<double> re;
    std::vector<double> im;
    std::array<double, qudits> rates{};
    std::vector<Edge> edges;
    std::vector<double> energy;
    std::vector<double> coupling;
    std::vector<std::uint8_t> partial;
    std::vector<double> phase_cos;
    std::vector<double> phase_sin;
    // Each basis state's probability, as `stats` last summed it.
    std::vector<double> power;
    std::array<double, partials + 1> counts{};
    std::array<double, partials + 1> angles{};
    // populations[q * levels + l]
    std::vector<double> populations;
    std::uint64_t steps = 0;
};

// A freshly built network of the calling thread, from a small ring of the
// networks it built last: voices of one patch ask for the same network, and
// modulation of the level count moves among a few. Only the first call on a
// thread allocates (the ring's storage).
const Model& fresh_model(std::uint32_t seed, unsigned levels, unsigned topology);

// The engine's four Fourier oscillators (two tables, two channels) are
// created alike and always run at the same frequency, so their phasors turn
// identically: one set of phasors serves all four coefficient sets, with
// the same arithmetic as `FourierOsc::sample` for each.
class SharedPhasors {
  public:
    static constexpr std::size_t sets = 4;
    using Coefficients = std::array<FourierOsc::Coefficient, partials + 1>;

    // Partial k's weights in the four sets side by side.
    struct Weights {
        std::array<double, sets> a{};
        std::array<double, sets> b{};
    };
    using SideBySide = std::array<Weights, partials + 1>;

    SharedPhasors();
    // Writes `set` into lane `lane` of `table`.
    static void place(const Coefficients& set, std::size_t lane, SideBySide& table) noexcept;
    // The output of each set, then one rotation of the phasors.
    std::array<double, sets> sample(const std::array<const Coefficients*, sets>& coefficients,
                                    double rate, double frequency, double limit) noexcept;
    // The same with the sets side by side: lane j's output is set j's, with
    // the same bits.
    std::array<double, sets> sample(const SideBySide& table, double rate, double frequency,
                                    double limit) noexcept;
    // The same, and when `next` is a number the next sample's output at
    // that frequency is worked out alongside this one (the two sums run
    // side by side); the next call gives it if it asks for that frequency,
    // rate and limit, and works it out anew otherwise. The caller passes NaN
    // when `table` may change before the next sample. Every output has the
    // bits of sampling one at a time.
    std::array<double, sets> sample(const SideBySide& table, double rate, double frequency,
                                    double limit, double next) noexcept;
    // The outputs of `frequencies.size()` samples in a row, sample i at
    // frequencies[i], into `out` (as long): four samples' sums run side by
    // side where they can. `table` holds for all of them. Every output has
    // the bits of sampling one at a time.
    void render(const SideBySide& table, double rate, std::span<const double> frequencies,
                double limit, std::span<std::array<double, sets>> out) noexcept;
    // AVX2 registers where the processor has them (the default), or the
    // plain build's; and for runs, AVX-512 registers holding two samples'
    // sets where the processor has them. Every way gives the same bits.
    void use_wide_vectors(bool wide, bool eight_lanes = true) noexcept;

  private:
    using Partials = std::array<double, partials + 1>;
    // Partial k's rotation per sample at `frequency` and `rate`, and how
    // many partials from the first sound under `limit`.
    struct Turns {
        Partials re{};
        Partials im{};
        double frequency = -1.0;
        double rate = -1.0;
        double limit = -1.0;
        std::size_t audible = 0;
    };

    // A ring of phasors: those now (`current_`) and the buffers the next
    // rotations write, enough for four samples ahead.
    static constexpr unsigned ring = 5;
    std::array<Partials, ring> re_;
    std::array<Partials, ring> im_;
    unsigned current_ = 0;
    std::array<Turns, 2> turns_{};
    // The rotations of four frequencies worked out side by side.
    std::array<Turns, 4> group_turns_{};
    unsigned last_turns_ = 0;
    // The next sample's output, worked out with this one.
    std::array<double, sets> ahead_{};
    double ahead_frequency_ = 0.0;
    double ahead_rate_ = 0.0;
    double ahead_limit_ = 0.0;
    bool ahead_ready_ = false;
    bool wide_ = false;
    bool eight_lanes_ = false;

    const Turns& turns_for(double frequency, double rate, double limit) noexcept;
    // The rotations of `frequency` and `next` (both at `rate`), worked out
    // side by side where both are missing.
    void prepare_turns(double frequency, double next, double rate) noexcept;
    template <bool eight> void rotate(const Turns& turns) noexcept;
    std::array<double, sets> sample_body(const SideBySide& table, double rate, double frequency,
                                         double limit, double next) noexcept;
    std::array<double, sets> sample_wide(const SideBySide& table, double rate, double frequency,
                                         double limit, double next) noexcept;
    // Four samples at `f`, their sums side by side.
    template <bool eight>
    void four(const SideBySide& table, double rate, const double* f, double limit,
              std::array<double, sets>* out) noexcept;
    template <bool eight>
    void render_body(const SideBySide& table, double rate, std::span<const double> frequencies,
                     double limit, std::span<std::array<double, sets>> out) noexcept;
    void render_wide(const SideBySide& table, double rate, std::span<const double> frequencies,
                     double limit, std::span<std::array<double, sets>> out) noexcept;
    void render_eight(const SideBySide& table, double rate, std::span<const double> frequencies,
                      double limit, std::span<std::array<double, sets>> out) noexcept;
};

// The patch's values as the engine reads them: NaN takes the default and
// every value is held inside its range.
struct Controls {
    unsigned levels = 3;
    unsigned topology = 0;
    unsigned mode = 0;
    double motion, coupling, mixing, brightness, width, attack, release, space, volume;
    bool frozen = false;

    static Controls from(const Patch& patch) noexcept;
};

class Chain final : public HostedEngine {
  public:
    explicit Chain(double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override;
    void view(View& view, const LearningVoice* latest) override;

    // The current network (a replacement asked for since the last tick is
    // built first).
    const Model& model() const noexcept {
        settle_model();
        return model_;
    }
    std::optional<unsigned> measured() const noexcept { return measured_; }
    std::uint8_t note() const noexcept { return note_; }
    bool gate() const noexcept { return gate_; }
    double envelope() const noexcept { return envelope_; }
    double frequency() const noexcept { return frequency_; }
    std::uint64_t table_changes() const noexcept { return table_changes_; }
    // Whether the oscillators work out two samples side by side where they
    // can (the default); off, one at a time. Both give the same bits.
    void use_lookahead(bool on) noexcept { lookahead_ = on; }
    void use_wide_vectors(bool wide, bool eight_lanes = true) noexcept {
        oscillators_.use_wide_vectors(wide, eight_lanes);
    }

  private:
    struct Coefficients {
        SharedPhasors::Coefficients left{};
        SharedPhasors::Coefficients right{};
    };
    static Coefficients split(const Table& table) noexcept;
    // Asks for a fresh network from the patch's seed, levels and topology.
    // The network is only read at ticks, measurements and views, and a
    // replacement throws away all earlier state, so the build waits until
    // the network is next read: of many requests between two ticks only the
    // newest is built, with the same result as building each of them.
    void rebuild(const Patch& patch) noexcept;
    void settle_model() const noexcept;
    // One evolution step of the network, or the state another voice of this
    // thread reached from the same state with the same step.
    void evolve(double dt, const Controls& c) noexcept;
    void set_note(std::uint8_t note) noexcept;
    // The controls of `applied`, kept while its values stay the same.
    const Controls& controls(const Patch& applied) noexcept;
    // A sample's two channels from the oscillators and their crossfade
    // (with the network's tick where one falls), and what the envelope,
    // high-pass and echo make of them.
    std::array<double, 2> oscillate(const Controls& c) noexcept;
    // A sample's clock: the network's tick where one falls, the glide of
    // the frequency and the crossfade; returns the newest table's weight.
    double advance(const Controls& c) noexcept;
    // The two channels of the oscillators' outputs, crossfaded by `w`.
    std::array<double, 2> mix(const std::array<double, SharedPhasors::sets>& out,
                              double w) const noexcept;
    // The oscillators of up to a stretch of samples into `stretch_`, their
    // sums four samples side by side between ticks.
    void oscillate_run(const Controls& c, std::size_t n) noexcept;
    Pair finish(const Controls& c, const std::array<double, 2>& mixed) noexcept;
    // One sample's step of the envelope and the smoothed volume and space.
    void smooth(const Controls& c, double& envelope, double& volume, double& space) noexcept;
    // `finish` over the first `out.size()` samples of `stretch_`, the two
    // channels side by side in one register and the filters' state held in
    // registers for the run; the same bits.
    void finish_run(const Controls& c, std::span<Pair> out) noexcept;

    struct Rebuild {
        std::uint32_t seed = 0;
        unsigned levels = 3;
        unsigned topology = 0;
    };
    std::optional<unsigned> measured_;
    mutable Model model_;
    // Which state the network holds: a fresh network's own number, or one
    // drawn for each state worked out by an evolution or a measurement.
    mutable std::uint64_t lineage_ = 0;
    mutable std::optional<Rebuild> pending_;
    // The two spectra (the newest and the one it fades from): their left
    // sets in lanes 0 and 1, their right sets in lanes 2 and 3.
    SharedPhasors::SideBySide side_by_side_{};
    SharedPhasors oscillators_;
    Controls controls_{};
    std::array<double, value::freeze + 1> control_values_{};
    bool controls_read_ = false;
    bool lookahead_ = true;
    Echo echo_;
    std::array<std::uint8_t, 256> held_{};
    std::size_t held_count_ = 0;
    double rate_;
    Patch patch_;
    // The structural values of the stored patch after the NaN guard.
    double dimension_key_;
    double topology_key_;
    std::uint64_t sample_count_ = 0;
    std::uint64_t tick_count_ = 0;
    std::uint64_t tick_length_;
    // Samples until the next tick (the tick's sample included).
    std::uint64_t until_tick_;
    double frequency_ = drone_frequency;
    double note_frequency_ = drone_frequency;
    double envelope_ = 0.0;
    double volume_ = 0.45;
    double space_ = 0.18;
    std::array<Section, 2> high_pass_{};
    unsigned newest_ = 0;
    std::uint64_t crossfade_ = 0;
    std::uint64_t crossfade_length_;
    std::uint32_t measure_state_ = 1495830699u;
    bool gate_ = true;
    bool hold_ = true;
    std::uint8_t note_ = 48;
    std::uint64_t table_changes_ = 0;
    // A stretch of a run's oscillator outputs, and the frequencies, weights
    // and outputs of its samples between two ticks.
    std::array<std::array<double, 2>, 64> stretch_{};
    std::array<double, 64> stretch_frequency_{};
    std::array<double, 64> stretch_weight_{};
    std::array<std::array<double, SharedPhasors::sets>, 64> stretch_sets_{};
    // Smoothing factors per sample.
    double glide_;
    double smooth_;
    double envelope_time_ = -1.0;
    double envelope_factor_ = 0.0;
};

} // namespace sarnet::dsp::chain
