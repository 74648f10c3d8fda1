#pragma once
// The modulation of one Ferrant slot: the numbering of its 34 sources and 71
// targets, the decoding of the sixteen modulation rows, the per-frame
// summing of routes and rack offsets into target offsets, the ADSR
// envelopes and the LFOs. The runtime owns the states and calls these once
// per frame; nothing here allocates or locks.

#include "modules/ferrant-dsp/slot_shape.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ferrant {

namespace mod {

inline constexpr std::size_t kSourceCount = 34; // 1..34; 0 is "Off"
inline constexpr std::size_t kTargetCount = 71; // 1..71; 0 is "Off"

// Sources.
inline constexpr std::uint8_t kEnvelope1 = 1; // 1..4
inline constexpr std::uint8_t kLfo1 = 5;      // 5..8
inline constexpr std::uint8_t kInputAmplitude = 9;
inline constexpr std::uint8_t kInputPitch = 10;
inline constexpr std::uint8_t kLastDirectSource = 10;
inline constexpr std::uint8_t kFirstHeadSource = 11; // 11..34

// Targets of oscillator o (0 A, 1 B, 2 C): 8 o + 1 ... 8 o + 8.
enum class OscTarget : std::uint8_t { Rate = 1, Feedback, Cnot, Twist, Drive, Wet, Output, Pan };
constexpr std::uint8_t osc_target(std::size_t osc, OscTarget t) noexcept {
    return static_cast<std::uint8_t>(8 * osc + static_cast<std::uint8_t>(t));
}
inline constexpr std::uint8_t kFilterACutoff = 25;
inline constexpr std::uint8_t kFilterAResonance = 26;
inline constexpr std::uint8_t kFilterBCutoff = 27;
inline constexpr std::uint8_t kFilterBResonance = 28;
inline constexpr std::uint8_t kMaster = 29;
inline constexpr std::uint8_t kRingDepth = 30;  // 30..32, per oscillator
inline constexpr std::uint8_t kCrossFm = 33;    // 33..38, A to B ... C to B
inline constexpr std::uint8_t kMixerLevel = 39; // 39..41
inline constexpr std::uint8_t kBendRange = 42;  // 42, 44, 46; MPE range one above
inline constexpr std::uint8_t kLastDirectTarget = 38;
inline constexpr std::uint8_t kEnvelopeTargets = 48;     // 48..63: attack, decay, sustain, release
inline constexpr std::uint8_t kLfoTargets = 64;          // 64..71: rate, beats
inline constexpr std::size_t kModulatorTargetCount = 24; // targets 48..71

// Rack targets of the audio FM into oscillators A, B and C.
inline constexpr std::uint32_t kAudioFmTarget = 65280; // 65280..65282

// A row's source: `mod_source` when at least 1 (at most 10); otherwise
// `mod_source_extended` e gives 10 + e for e 1..23 and 34 above; else 0.
std::uint8_t decode_source(std::int32_t source, std::int32_t extended) noexcept;
// A row's target: `mod_target` when at least 1 (at most 38); otherwise
// `mod_target_extended` e gives 38 + e for e 1..32 and 71 above; else 0.
std::uint8_t decode_target(std::int32_t target, std::int32_t extended) noexcept;

struct Route {
    std::uint8_t source = 0; // 1..34
    std::uint8_t target = 0; // 1..71
    float amount = 0.0f;     // finite
};

// A row with a source and a target; none otherwise. A non-finite amount
// counts as 0.
std::optional<Route> decode_row(std::int32_t source, std::int32_t source_extended,
                                std::int32_t target, std::int32_t target_extended,
                                float amount) noexcept;

// The routes of a block, in row order.
struct RouteTable {
    std::array<Route, kModRouteCount> routes{};
    std::size_t count = 0;
    // Some route aims at an envelope or LFO setting (target 48 or above).
    bool modulates_modulators = false;
    // Per oscillator and envelope: the summed amounts of the routes from
    // that envelope to the oscillator's Output target.
    std::array<std::array<float, kEnvelopeCount>, kOscillatorCount> envelope_to_output{};
    // Bit t % 64 of word t / 64: some route aims at target t.
    std::array<std::uint64_t, 2> targets{};
    // Per route: 1 + the oscillator whose output sum it joins (a route from
    // source 5 or above to an Output target), or 0.
    std::array<std::uint8_t, kModRouteCount> output_sum{};

    // Appends a route; one beyond the 16th, or with a source or target out
    // of range, is dropped.
    void add(const Route& r) noexcept;
};

// The source values of a frame, indexed by source number (0 stays 0).
using SourceValues = std::array<float, kSourceCount + 1>;

// The summed target offsets of one frame.
struct TargetOffsets {
    std::array<float, kTargetCount + 1> offsets{}; // by target number; 0 unused
    // Per oscillator: the Output offsets that do not come from envelope
    // routes (rack offsets and routes from sources 5 and up).
    std::array<float, kOscillatorCount> output_sums{};
    // A rack offset reached a target from 48 to 71.
    bool rack_modulates_modulators = false;
    // Bit t % 64 of word t / 64: target t has been written since the last
    // `clear`.
    std::array<std::uint64_t, 2> written{};

    // One rack offset; ids outside 1..71 and non-finite values are ignored.
    void add_rack_offset(std::uint32_t id, float value) noexcept;
    // Every route: source value x amount onto its target.
    void add_routes(const RouteTable& table, const SourceValues& sources) noexcept;
    // Back to no offsets at all, as a new `TargetOffsets`: only the targets
    // written since the last clear are zeroed, so a runtime keeps one and
    // clears it every frame instead of zeroing all 72 offsets.
    void clear() noexcept;

    float operator[](std::size_t target) const noexcept {
        return target <= kTargetCount ? offsets[target] : 0.0f;
    }
    // Whether the next frame must compute its envelope and LFO settings
    // from these offsets.
    bool modulators_follow(const RouteTable& table) const noexcept {
        return table.modulates_modulators || rack_modulates_modulators;
    }
    // The offsets of targets 48..71, for the next frame.
    std::array<float, kModulatorTargetCount> modulator_offsets() const noexcept;
};

} // namespace mod

struct EnvelopeSettings {
    float attack = 0.01f; // s
    float decay = 0.2f;   // s
    float sustain = 0.7f; // 0..1
    float release = 0.3f; // s
};

enum class EnvelopeStage : std::uint8_t { Idle = 0, Attack, Decay, Sustain, Release };

// Envelope settings as a frame takes them at one sample rate: times and
// sustain clamped, and what each frame of a stage moves by. Made once for
// many envelopes of the same settings, the frames come out the same.
struct EnvelopeSteps {
    float sustain = 0.7f;
    float attack = 0.01f;
    float decay = 0.2f;
    float release = 0.3f;
    float attack_step = 0.0f;    // 1 / (attack x rate), with attack above 0
    float decay_step = 0.0f;     // (1 - sustain) / (decay x rate), with decay above 0
    float release_frames = 0.0f; // release x rate
    // A rate that is not finite or not above 0 counts as 48000 Hz.
    static EnvelopeSteps of(const EnvelopeSettings& settings, float sample_rate) noexcept;
};

// One ADSR envelope: linear segments, a stage of time 0 completing at once
// with the next stage running in the same frame.
struct Envelope {
    float level = 0.0f;
    float release_start = 0.0f;
    EnvelopeStage stage = EnvelopeStage::Idle;

    // One frame. A trigger restarts the attack from the current level; a
    // release (without trigger) while in attack, decay or sustain starts the
    // release. Times are clamped to 0..60 s (not finite: attack 0.01, decay
    // 0.2, release 0.3 s); sustain to 0..1 (not finite: 0.7).
    float frame(const EnvelopeSettings& settings, bool trigger, bool release,
                float sample_rate) noexcept;
    // The same frame with the settings made ready.
    float frame(const EnvelopeSteps& steps, bool trigger, bool release) noexcept;
    // One frame of a slot's four envelopes, each exactly its own `frame`,
    // into out[0..3].
    static void frames(std::array<Envelope, kEnvelopeCount>& envelopes,
                       const std::array<EnvelopeSteps, kEnvelopeCount>& steps, bool trigger,
                       bool release, float* out) noexcept;
    void reset() noexcept { *this = Envelope{}; }
};

// Sixteen envelopes of one setting side by side, one per voice slot of a
// lane, in structure-of-arrays form. A frame steps every lane in the
// active set at once; each lane does exactly what `Envelope::frame` does,
// in the same order, so its levels are bit for bit those of a lone
// envelope. Lanes outside the active set keep their state untouched.
inline constexpr std::size_t kEnvelopeLanes = 16;

struct EnvelopeLanes {
    alignas(32) std::array<float, kEnvelopeLanes> level{};
    alignas(32) std::array<float, kEnvelopeLanes> release_start{};
    alignas(32) std::array<std::int32_t, kEnvelopeLanes> stage{}; // EnvelopeStage values

    // One frame of the lanes whose bits are set in `active` (bit i, lane
    // i); `trigger` and `release` as for `Envelope::frame`, one bit per lane.
    void frame(const EnvelopeSteps& steps, std::uint32_t active, std::uint32_t trigger,
               std::uint32_t release) noexcept;
    // The same frame by the plain build, whatever the processor offers: the
    // reference the wide build is checked against.
    void frame_plain(const EnvelopeSteps& steps, std::uint32_t active, std::uint32_t trigger,
                     std::uint32_t release) noexcept;
    // Lane i as a lone envelope.
    Envelope lane(std::size_t i) const noexcept;
    void reset_lane(std::size_t i) noexcept;
    void reset() noexcept { *this = EnvelopeLanes{}; }
    // Whether `frame` takes the AVX2 build on this processor.
    static bool wide() noexcept;
};

// A frame's shaping of a lane's voices by their envelopes: per voice slot
// the gate ramp and whether the gate is on, and what every voice shares.
struct VoiceShape {
    std::array<float, kEnvelopeLanes> gate_level{};
    std::uint32_t gate = 0;                   // bit i: slot i's gate is on
    std::array<float, kEnvelopeCount> up{};   // max(amount, 0) per envelope
    std::array<float, kEnvelopeCount> down{}; // max(-amount, 0)
    float amounts_sum = 0.0f;                 // the positive amounts summed
    float driven = 0.0f;                      // the part of the level they drive
    float kept = 0.0f;                        // the part they leave to the gate
    float ceiling = 0.0f;                     // the engine's output ceiling
};

// The envelope-shaped output level of every active voice (bit i, slot i),
// each voice computed alone: up = sum of up[j] x level j, likewise down;
// the shaped part up / amounts_sum x driven (0 without positive amounts);
// the own part gate_level x kept; the level own + shaped - ceiling x down,
// 0 when not finite, held in 0..ceiling. Returns the voices that still
// sound: gate on, or a shaped or own part above 0.
std::uint32_t shape_voice_levels(const VoiceShape& shape,
                                 const std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                 std::uint32_t active,
                                 std::array<float, kEnvelopeLanes>& levels) noexcept;
// The same by the plain build, the reference of the wide one.
std::uint32_t shape_voice_levels_plain(const VoiceShape& shape,
                                       const std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                       std::uint32_t active,
                                       std::array<float, kEnvelopeLanes>& levels) noexcept;

// One frame of a lane's voices: the four envelopes of every active voice
// (`EnvelopeLanes::frame` with the same bits for all four), then their
// shaping (`shape_voice_levels`), in one pass. Returns the voices that
// still sound.
std::uint32_t step_voice_envelopes(std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                   const std::array<EnvelopeSteps, kEnvelopeCount>& steps,
                                   std::uint32_t active, std::uint32_t trigger,
                                   std::uint32_t release, const VoiceShape& shape,
                                   std::array<float, kEnvelopeLanes>& levels) noexcept;
// The same by the plain build.
std::uint32_t step_voice_envelopes_plain(std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                         const std::array<EnvelopeSteps, kEnvelopeCount>& steps,
                                         std::uint32_t active, std::uint32_t trigger,
                                         std::uint32_t release, const VoiceShape& shape,
                                         std::array<float, kEnvelopeLanes>& levels) noexcept;

enum class LfoShape : std::uint8_t { Sine = 0, Triangle, Saw, Square, SampleAndHold };

struct LfoSettings {
    float rate_hz = 1.0f;
    float beats = 1.0f; // beats per cycle, with sync
    LfoShape shape = LfoShape::Sine;
    bool retrigger = false;
    bool sync = false;
};

// The random seeds of LFO 1 to 4.
inline constexpr std::array<std::uint32_t, kLfoCount> kLfoSeeds = {0x12344897u, 0x12346ba6u,
                                                                   0x12340ab5u, 0x12342dc4u};

// Four LFOs' settings made ready for frames at one tempo and sample rate:
// each one's phase step per frame (its `Lfo::rate` over the sample rate),
// shape and retrigger. Made once for as long as these hold, the frames come
// out the same as from the settings themselves.
struct LfoSteps {
    alignas(32) std::array<double, kLfoCount> increment{};
    alignas(16) std::array<std::int32_t, kLfoCount> shape{}; // LfoShape values
    std::array<bool, kLfoCount> retrigger{};
    // What they were made from, to tell whether they still hold.
    std::array<LfoSettings, kLfoCount> settings{};
    double beats_per_second = 0.0;
    float sample_rate = 0.0f;

    static LfoSteps of(const std::array<LfoSettings, kLfoCount>& settings, double beats_per_second,
                       float sample_rate) noexcept;
    // Whether these are the steps `of` makes from the same bits.
    bool made_from(const std::array<LfoSettings, kLfoCount>& settings, double beats_per_second,
                   float sample_rate) const noexcept;
};

struct Lfo {
    double phase = 0.0;       // 0..1
    std::uint32_t random = 0; // xorshift state
    float held = 0.0f;        // the sample-and-hold value, -1..1

    explicit Lfo(std::uint32_t seed = kLfoSeeds[0]) noexcept : random(seed) {}

    // The rate in Hz: with sync, beats per second / clamp(beats, 1/64, 128)
    // (beats not finite: 1); without, clamp(rate, 0.001, 100) (not finite: 1).
    static double rate(const LfoSettings& settings, double beats_per_second) noexcept;
    // One frame: the output (-1..1) from the phase before it advances.
    float frame(const LfoSettings& settings, bool trigger, double beats_per_second,
                float sample_rate) noexcept;
    // A new held value from the xorshift state.
    void draw() noexcept;
    // One frame of a slot's four LFOs, each exactly its own `frame`, into
    // out[0..3].
    static void frames(std::array<Lfo, kLfoCount>& lfos,
                       const std::array<LfoSettings, kLfoCount>& settings, bool trigger,
                       double beats_per_second, float sample_rate, float* out) noexcept;
    // The same frame with the settings made ready.
    static void frames(std::array<Lfo, kLfoCount>& lfos, const LfoSteps& steps, bool trigger,
                       float* out) noexcept;
};

// `float_sine` of four arguments at once, bit for bit: on processors with
// AVX2 the four estimates side by side (each lane the operations of one
// alone), the library wherever `float_sine` calls it.
void float_sines(const std::array<double, kLfoCount>& x,
                 std::array<float, kLfoCount>& out) noexcept;
// Whether `float_sines` takes the AVX2 build on this processor.
bool float_sines_wide() noexcept;

// The four envelope and four LFO settings of a frame (read from the slot's
// controls by `modulator_settings`, src/ferrant/slot_settings_reader.hpp).
struct ModulatorSettings {
    std::array<EnvelopeSettings, kEnvelopeCount> envelopes{};
    std::array<LfoSettings, kLfoCount> lfos{};
};

} // namespace ferrant
