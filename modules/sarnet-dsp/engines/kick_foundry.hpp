#pragma once
// Kick Foundry, engine 1: a physically modelled kick drum. A change of the
// sound values renders one whole hit offline (modal synthesis at 96 kHz,
// decimated to a 48 kHz buffer); every trigger then plays that buffer back
// at the host rate. A 16-step audition loop, a choke that cuts earlier tails
// and a fixed output compressor complete the engine.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace sarnet::dsp::kick {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t body = 0;
inline constexpr std::size_t beater = 1;
inline constexpr std::size_t size = 2;
inline constexpr std::size_t tune = 3;
inline constexpr std::size_t decay = 4;
inline constexpr std::size_t damp = 5;
inline constexpr std::size_t shape = 6;
inline constexpr std::size_t low = 7;
inline constexpr std::size_t air = 8;
inline constexpr std::size_t depth = 9;
inline constexpr std::size_t position = 10;
inline constexpr std::size_t hard = 11;
inline constexpr std::size_t mass = 12;
inline constexpr std::size_t force = 13;
inline constexpr std::size_t impact = 14;
inline constexpr std::size_t drop = 15;
inline constexpr std::size_t fall = 16;
inline constexpr std::size_t tone = 17;
inline constexpr std::size_t drive = 18;
inline constexpr std::size_t level = 19;
inline constexpr std::size_t bpm = 20;
inline constexpr std::size_t choke = 21;
inline constexpr std::size_t loop_on = 22;
// Values 0..18 decide the hit buffer; the rest act at playback.
inline constexpr std::size_t sound_count = 19;
} // namespace value

inline constexpr double hit_rate = 48000.0;
inline constexpr double synthesis_rate = 96000.0;
inline constexpr std::size_t max_voices = 32;
inline constexpr double min_bpm = 40.0;
inline constexpr double max_bpm = 240.0;

// Samples a buffer gains are left unset rather than zeroed: a hit writes
// every sample of its buffer before anything reads it (its voices read
// only what is final), so a buffer grown for a longer hit costs no fill,
// and memory reserved for the longest hit is first touched where the hit
// is written.
template <class T> struct UnsetOnGrowth : std::allocator<T> {
    template <class U> struct rebind { using other = UnsetOnGrowth<U>; };
    UnsetOnGrowth() = default;
    template <class U> UnsetOnGrowth(const UnsetOnGrowth<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Buffer = std::vector<float, UnsetOnGrowth<float>>;
using SharedBuffer = std::shared_ptr<const Buffer>;

// The sound values as the synthesis reads them: a not-a-number value takes
// the parameter's default, every value is held inside its range, and the
// two choices are table indices (integer part, 0 for negative or NaN).
struct SoundValues {
    std::array<double, value::sound_count> v{};
    unsigned body = 0;
    unsigned beater = 0;

    static SoundValues from(const Patch& patch) noexcept;
    friend bool operator==(const SoundValues&, const SoundValues&) = default;
};

// Fundamental in Hz: 55 x 2^(tune / 12) / size^G, limited to 24..180 Hz,
// G being the body's size exponent.
double fundamental(const SoundValues& s) noexcept;

// The 96 kHz hit before decimation (exposed for its length and tests).
Buffer synthesise(const SoundValues& s);
// The 95 taps of the half-band filter that decimates the hit, normalised to
// a sum of 1 (output j reads inputs 2j - 47 .. 2j + 47).
std::span<const double> half_band_taps() noexcept;
// One complete hit at 48 kHz from values 0..18 of the patch; keeps no state.
Buffer render(const Patch& patch);

// The longest hit at 48 kHz (the longest decay).
std::size_t hit_length_max() noexcept;

// One hit synthesis run in steps, against storage made at construction: the
// same bits as `render`, written into a buffer the caller keeps (reserved
// for the longest hit, it never allocates).
class HitBuilder {
  public:
    HitBuilder();
    ~HitBuilder();
    HitBuilder(const HitBuilder&) = delete;
    HitBuilder& operator=(const HitBuilder&) = delete;

    // Starts the hit of the patch's sound values into `out`.
    void start(const Patch& patch, Buffer& out);
    void start(const SoundValues& sound, Buffer& out);
    // Runs up to `samples` 96 kHz samples (then scales up to eight outputs
    // per sample to the hit's peak); true once the hit is complete.
    bool advance(std::size_t samples) noexcept;
    // Takes the steps of `advance` on a hit begun with `start` without
    // synthesising it: true at the call at which `advance` would complete
    // it (the buffer, sized for the hit, keeps what it held).
    bool skip(std::size_t samples) noexcept;
    bool busy() const noexcept { return out_ != nullptr; }
    // Starts the hit and synthesises just until its peak is known: once
    // what is left of the hit provably stays below the largest output made
    // (or the hit is complete). From then on every output is final, scaled
    // to the peak, as soon as `advance` makes it: a voice can play the hit
    // while the rest is synthesised ahead of it. The same bits as `start`.
    void start_early(const SoundValues& sound, Buffer& out);
    // Outputs of the hit final so far (all of it once complete; none until
    // the peak is known).
    std::size_t final_outputs() const noexcept;
    // What the early start proves the peak from: a bound of the magnitude
    // of every output from `from` on, taken from the synthesis as it
    // stands (infinity while the strike still adds to it), beside the
    // largest of the `made` outputs made so far; both before the
    // normalisation.
    struct RestBound {
        double bound;
        std::size_t from;
        double peak;
        std::size_t made;
    };
    RestBound rest_bound() noexcept;
    // AVX2 registers where the processor has them (the default), or the
    // plain build's; both give the same bits.
    void use_wide_vectors(bool wide) noexcept;
    // On AVX2 registers, the synthesis's sines, cosines, exponentials and
    // tanh four at a time on the C library's vector math (the default):
    // within a few ulps of each call, so the hit stays within -120 dBFS of
    // the plain build's (the reference). Off, the wide build makes the
    // plain build's bits.
    void set_vector_math(bool on) noexcept { vector_math_ = on; }
    bool vector_math() const noexcept { return wide_ && vector_math_; }
    // Drops the hit being built (the buffer keeps what was written).
    void cancel() noexcept { out_ = nullptr; }
    const SoundValues& sound() const noexcept { return sound_; }

    struct State;

  private:
    std::unique_ptr<State> state_;
    Buffer* out_ = nullptr;
    SoundValues sound_;
    // Once synthesised, the hit is scaled to its peak in steps as well.
    bool normalised_ = false;
    bool early_ = false;
    // An early hit's bound of the outputs from `bound_from_` on (0: none).
    double bound_ = 0.0;
    std::size_t bound_from_ = 0;
    bool wide_ = false;
    bool vector_math_ = true;
    double scale_ = 0.0;
    std::size_t scaled_ = 0;
};

// Bessel function of the first kind as the membrane weights use it.
double bessel_j(unsigned m, double x) noexcept;

struct Voice {
    // Seconds since the choke, or nothing while not choking.
    std::optional<double> fade;
    SharedBuffer buffer;
    double position = 0.0;
    double gain = 0.0;
    // Samples of the buffer known final: all but while the hit is still
    // being synthesised ahead of its voices.
    std::size_t ready = std::numeric_limits<std::size_t>::max();
};

class Kick final : public HostedEngine {
  public:
    static constexpr std::array<std::uint8_t, 16> initial_rhythm{2, 0, 0, 0, 1, 0, 0, 0,
                                                                 1, 0, 0, 0, 1, 0, 0, 0};

    explicit Kick(double sample_rate);
    ~Kick() override;
    Kick(const Kick&) = delete;
    Kick& operator=(const Kick&) = delete;

    // Engines of one thread whose new sound values are the same share one
    // synthesis of the hit (the default); off, every engine synthesises its
    // own. Either way the engine plays the same bits at the same samples.
    void set_sharing(bool on) noexcept { share_ = on; }
    // A note struck with new values plays its hit as soon as the hit's peak
    // is known, the rest synthesised ahead of its voices (the default); off,
    // the whole hit is synthesised at the strike. The same bits either way.
    void set_early_strikes(bool on) noexcept { early_strikes_ = on; }
    // The hit synthesis on the AVX2 build's vector math where the processor
    // has it (the default), or on the plain build (the reference, within
    // -120 dBFS of it). The thread's shared builds are the default's: an
    // engine on the plain build synthesises its own hits.
    void set_vector_math(bool on) noexcept;
    // A build at the pace of playback is heard only by a strike whose
    // values come back to it bit for bit, or by the audition loop's first
    // step: by default it is only stepped through at its pace, and its hit
    // synthesised (early, as a strike's) once a voice or the view reads
    // it. Off, it is synthesised as it goes. The same bits either way.
    void set_deferred_paced_builds(bool on) noexcept { defer_paced_ = on; }

    // Stores the patch. New sound values are rendered spread over the
    // following samples (the newest values only, the current hit playing
    // until the new one is done), or at once when a note strikes them.
    // While the values keep changing (each change within `settle_seconds`
    // of the one before) and the audition loop is off, no trigger will play
    // a hit before it is stale: the next one is then built at the pace of
    // its playback rather than eight times as fast. Once the values hold
    // still for `settle_seconds`, a paced build is dropped and the newest
    // values are built at full speed.
    void configure(const Patch& patch);
    static constexpr double settle_seconds = 0.05;

    void apply_patch(const Patch& applied) override { configure(applied); }
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    void view(View& view, const LearningVoice* latest) override;
    void set_rhythm(const std::array<std::uint8_t, 16>& steps) override;

    // The current hit, complete (a struck hit still synthesised ahead of
    // its voices is finished first: not for the render path).
    const SharedBuffer& hit() const noexcept;
    const std::vector<Voice>& voices() const noexcept { return voices_; }
    const std::array<std::uint8_t, 16>& rhythm() const noexcept { return rhythm_; }
    const Patch& patch() const noexcept { return patch_; }
    double reduction_db() const noexcept { return reduction_db_; }
    // Hit buffers taken since creation, the shared default one included.
    std::uint64_t renders() const noexcept { return renders_; }
    // Notes struck with new sound values whose hit another engine of the
    // thread had already started or finished synthesising.
    std::uint64_t shared_strikes() const noexcept { return shared_strikes_; }
    // New sound values wait for their hit or are being rendered.
    bool rebuilding() const noexcept { return pending_ || builder_->busy() || following_; }
    // The current hit's buffer holds its synthesis: false while a paced
    // build only stepped through waits for a voice or the view to read it.
    bool hit_synthesised() const noexcept { return !deferred_; }

  private:
    void hit_with(double velocity, const Patch& applied, bool own_values);
    std::shared_ptr<Buffer> free_buffer() noexcept;
    bool playing(const SharedBuffer& b) const noexcept;
    void take_built(const SoundValues& built);
    void follow_rebuild();
    void rebuild_now();
    bool join_shared();
    void follow_shared();
    void build_alone();
    void step_loop(const Patch& applied);
    void retire(SharedBuffer old);
    void leave_shared() noexcept;
    bool settled() const noexcept;
    bool strike_early();
    void release_early() noexcept;
    void catch_up(Voice& v, std::size_t needed) noexcept;
    std::size_t ready_of(const SharedBuffer& b) const noexcept;
    void synthesise_deferred() const;

    std::vector<Voice> voices_;
    SharedBuffer hit_;
    // Buffers replaced while voices still play them: kept here so that a
    // voice ending on the sample path never frees memory; released on the
    // next configure once no voice holds them.
    std::vector<SharedBuffer> retired_;
    double rate_;
    Patch patch_;
    SoundValues sound_;
    std::array<std::uint8_t, 16> rhythm_ = initial_rhythm;
    double loop_countdown_ = 0.0;
    unsigned loop_step_ = 0;
    double threshold_db_ = -1.0;
    double ratio_ = 20.0;
    double attack_;
    double release_;
    double reduction_db_ = 0.0;
    // 10^(reduction / 20) for the last reduction worked out.
    double reduction_at_ = 0.0;
    double reduction_gain_ = 1.0;
    bool loop_running_ = false;
    std::uint64_t renders_ = 0;
    std::uint64_t shared_strikes_ = 0;
    // The spread re-synthesis: the newest sound values asked for, the
    // buffers made at creation (free when only the pool holds them).
    std::unique_ptr<HitBuilder> builder_;
    std::array<std::shared_ptr<Buffer>, 4> pool_;
    // Hits struck with new values: each plays once its peak is known, the
    // rest synthesised ahead of its voices as they need it. Finished (or
    // dropped once nothing plays it) the build lets go of its buffer.
    // Voices of one thread striking the same synthesis at once share one:
    // the build then runs in the thread's shared builds and its final
    // outputs are copied into `buffer` as the voices need them.
    struct EarlyBuild {
        std::unique_ptr<HitBuilder> builder;
        std::shared_ptr<Buffer> buffer;
        bool shared = false;
        const void* builds = nullptr;
        std::size_t slot = 0;
        std::uint64_t generation = 0;
        std::size_t copied = 0;
        SoundValues sound;
    };
    bool follow_early(EarlyBuild& e);
    static void copy_early(EarlyBuild& e, std::size_t needed) noexcept;
    static std::size_t final_of(const EarlyBuild& e) noexcept;
    static void drop_early(EarlyBuild& e) noexcept;
    mutable std::array<EarlyBuild, 2> early_;
    // Synthesis samples an early build takes at a time when a voice reaches
    // the end of what is final: about two blocks of playback, so that voices
    // struck together do not all wait for a long stretch in one block.
    static constexpr std::size_t early_steps = 256;
    std::shared_ptr<Buffer> building_;
    SoundValues wanted_;
    Patch wanted_patch_{};
    std::size_t rebuild_steps_ = 16;
    // Synthesis samples per host sample of a paced build (96 kHz over the
    // host rate, rounded down, at least 1) and of the build running now.
    std::size_t paced_steps_ = 2;
    std::size_t steps_ = 16;
    // A paced build runs once every `paced_every` samples (the samples'
    // steps at once, as a call costs more than a few steps); the samples
    // still to wait.
    static constexpr std::size_t paced_every = 32;
    std::size_t pace_wait_ = 0;
    bool pending_ = false;
    // Host samples since creation, the sample of the last change of the
    // sound values (none yet: `never`), and whether it came within the
    // settling time of the one before.
    static constexpr std::uint64_t never = ~std::uint64_t{0};
    std::uint64_t clock_ = 0;
    std::uint64_t last_change_ = never;
    std::uint64_t settle_ = 2400;
    bool continuing_ = false;
    bool paced_ = false;
    // The thread's shared build followed into `building_`: its values and
    // the steps taken as the own builder would have taken them.
    bool share_ = true;
    bool early_strikes_ = true;
    bool vector_math_ = true;
    // The current hit came from a paced build only stepped through: its
    // buffer (one of the pool's) is not synthesised yet.
    bool defer_paced_ = true;
    mutable bool deferred_ = false;
    std::unique_ptr<HitBuilder> deferred_builder_;
    bool sharing() const noexcept { return share_ && vector_math_; }
    bool following_ = false;
    std::uint64_t shared_calls_ = 0;
    SoundValues following_sound_;
    // Where the followed build was last found: the thread's builds, the
    // slot and the slot's generation (a slot takes a new one whenever it
    // starts other values), so that each sample need not look it up.
    const void* followed_builds_ = nullptr;
    std::size_t followed_slot_ = 0;
    std::uint64_t followed_generation_ = 0;
    // Output gain 10^(level / 20) for the last level read.
    double gain_level_ = 0.0;
    double gain_ = 0.0;
};

} // namespace sarnet::dsp::kick
