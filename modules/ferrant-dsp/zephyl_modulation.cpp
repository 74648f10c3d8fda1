#include "modules/ferrant-dsp/zephyl_modulation.hpp"

#include "modules/ferrant-dsp/float_sine.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ferrant {
namespace mod {
namespace {

namespace num = quillory::numeric;

constexpr std::int32_t kLastExtendedSource = 23;
constexpr std::int32_t kLastExtendedTarget = 32;

// The oscillator whose Output target this is, or none.
std::optional<std::size_t> output_oscillator(std::uint32_t target) noexcept {
    for (std::size_t o = 0; o < kOscillatorCount; ++o)
        if (target == osc_target(o, OscTarget::Output)) return o;
    return std::nullopt;
}

} // namespace

std::uint8_t decode_source(std::int32_t source, std::int32_t extended) noexcept {
    if (source >= 1) return static_cast<std::uint8_t>(std::min<std::int32_t>(source, 10));
    if (extended >= 1 && extended <= kLastExtendedSource)
        return static_cast<std::uint8_t>(kLastDirectSource + extended);
    if (extended > kLastExtendedSource) return static_cast<std::uint8_t>(kSourceCount);
    return 0;
}

std::uint8_t decode_target(std::int32_t target, std::int32_t extended) noexcept {
    if (target >= 1)
        return static_cast<std::uint8_t>(std::min<std::int32_t>(target, kLastDirectTarget));
    if (extended >= 1 && extended <= kLastExtendedTarget)
        return static_cast<std::uint8_t>(kLastDirectTarget + extended);
    if (extended > kLastExtendedTarget) return static_cast<std::uint8_t>(kTargetCount);
    return 0;
}

std::optional<Route> decode_row(std::int32_t source, std::int32_t source_extended,
                                std::int32_t target, std::int32_t target_extended,
                                float amount) noexcept {
    const std::uint8_t s = decode_source(source, source_extended);
    const std::uint8_t t = decode_target(target, target_extended);
    if (s == 0 || t == 0) return std::nullopt;
    return Route{s, t, num::finite_or_zero(amount)};
}

void RouteTable::add(const Route& r) noexcept {
    if (count >= routes.size()) return;
    if (r.source < 1 || r.source > kSourceCount || r.target < 1 || r.target > kTargetCount) return;
    const auto osc = output_oscillator(r.target);
    output_sum[count] = osc && r.source >= kLfo1 ? static_cast<std::uint8_t>(1 + *osc) : 0;
    routes[count++] = r;
    if (r.target >= kEnvelopeTargets) modulates_modulators = true;
    targets[r.target / 64] |= std::uint64_t{1} << (r.target % 64);
    if (osc && r.source >= kEnvelope1 && r.source < kEnvelope1 + kEnvelopeCount)
        envelope_to_output[*osc][r.source - kEnvelope1] += r.amount;
}

void TargetOffsets::add_rack_offset(std::uint32_t id, float value) noexcept {
    if (id < 1 || id > kTargetCount || !std::isfinite(value)) return;
    offsets[id] += value;
    written[id / 64] |= std::uint64_t{1} << (id % 64);
    if (const auto osc = output_oscillator(id)) output_sums[*osc] += value;
    if (id >= kEnvelopeTargets) rack_modulates_modulators = true;
}

void TargetOffsets::add_routes(const RouteTable& table, const SourceValues& sources) noexcept {
    written[0] |= table.targets[0];
    written[1] |= table.targets[1];
    for (std::size_t i = 0; i < table.count; ++i) {
        const Route& r = table.routes[i];
        const float v = num::finite_or_zero(sources[r.source]) * r.amount;
        offsets[r.target] += v;
        if (const std::uint8_t k = table.output_sum[i]) output_sums[k - 1u] += v;
    }
}

void TargetOffsets::clear() noexcept {
    for (std::size_t w = 0; w < written.size(); ++w) {
        for (std::uint64_t m = written[w]; m != 0; m &= m - 1)
            offsets[64 * w + static_cast<std::size_t>(std::countr_zero(m))] = 0.0f;
        written[w] = 0;
    }
    output_sums = {};
    rack_modulates_modulators = false;
}

std::array<float, kModulatorTargetCount> TargetOffsets::modulator_offsets() const noexcept {
    std::array<float, kModulatorTargetCount> out{};
    std::copy_n(offsets.begin() + kEnvelopeTargets, kModulatorTargetCount, out.begin());
    return out;
}

} // namespace mod

namespace {

namespace num = quillory::numeric;

constexpr float kMaxTime = 60.0f;

float time_or(float t, float fallback) noexcept {
    return std::isfinite(t) ? num::clamp(t, 0.0f, kMaxTime) : fallback;
}

} // namespace

EnvelopeSteps EnvelopeSteps::of(const EnvelopeSettings& s, float sample_rate) noexcept {
    const float rate = (std::isfinite(sample_rate) && sample_rate > 0.0f) ? sample_rate : 48000.0f;
    EnvelopeSteps e;
    e.sustain = std::isfinite(s.sustain) ? num::clamp(s.sustain, 0.0f, 1.0f) : 0.7f;
    e.attack = time_or(s.attack, 0.01f);
    e.decay = time_or(s.decay, 0.2f);
    e.release = time_or(s.release, 0.3f);
    if (e.attack > 0.0f) e.attack_step = 1.0f / (e.attack * rate);
    if (e.decay > 0.0f) e.decay_step = (1.0f - e.sustain) / (e.decay * rate);
    e.release_frames = e.release * rate;
    return e;
}

float Envelope::frame(const EnvelopeSettings& s, bool trigger, bool release,
                      float sample_rate) noexcept {
    return frame(EnvelopeSteps::of(s, sample_rate), trigger, release);
}

float Envelope::frame(const EnvelopeSteps& s, bool trigger, bool release) noexcept {
    if (trigger) {
        stage = EnvelopeStage::Attack;
    } else if (release && stage != EnvelopeStage::Idle && stage != EnvelopeStage::Release) {
        release_start = level;
        stage = EnvelopeStage::Release;
    }
    if (!std::isfinite(level)) level = 0.0f;

    switch (stage) {
    case EnvelopeStage::Attack:
        if (s.attack > 0.0f) {
            level += s.attack_step;
            if (level < 1.0f) break;
        }
        level = 1.0f;
        stage = EnvelopeStage::Decay;
        if (s.attack > 0.0f) break;
        [[fallthrough]];
    case EnvelopeStage::Decay:
        if (s.decay > 0.0f) {
            level -= s.decay_step;
            if (level > s.sustain) break;
        }
        level = s.sustain;
        stage = EnvelopeStage::Sustain;
        break;
    case EnvelopeStage::Sustain:
        level = s.sustain;
        break;
    case EnvelopeStage::Release:
        if (s.release > 0.0f) {
            level -= release_start / s.release_frames;
            if (level > 0.0f) break;
        }
        level = 0.0f;
        stage = EnvelopeStage::Idle;
        break;
    case EnvelopeStage::Idle:
        level = 0.0f;
        break;
    }
    return level;
}

void Envelope::frames(std::array<Envelope, kEnvelopeCount>& envelopes,
                      const std::array<EnvelopeSteps, kEnvelopeCount>& steps, bool trigger,
                      bool release, float* out) noexcept {
    for (std::size_t i = 0; i < kEnvelopeCount; ++i)
        out[i] = envelopes[i].frame(steps[i], trigger, release);
}

namespace {

using LaneFloats = float __attribute__((vector_size(32)));
using LaneInts = std::int32_t __attribute__((vector_size(32)));
constexpr std::size_t kWidth = sizeof(LaneFloats) / sizeof(float);
constexpr std::uint32_t kGroupMask = (1u << kWidth) - 1u;
static_assert(kEnvelopeLanes % kWidth == 0);

constexpr auto kAttack = static_cast<std::int32_t>(EnvelopeStage::Attack);
constexpr auto kDecay = static_cast<std::int32_t>(EnvelopeStage::Decay);
constexpr auto kSustain = static_cast<std::int32_t>(EnvelopeStage::Sustain);
constexpr auto kRelease = static_cast<std::int32_t>(EnvelopeStage::Release);
constexpr auto kIdle = static_cast<std::int32_t>(EnvelopeStage::Idle);

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define FERRANT_WIDE __attribute__((target("avx2"), flatten))
const bool kWideEnvelopes = num::avx2_available();
// The lanes' sign bits in one instruction. Not forced inline (a build
// without AVX2 could not take it in): the flattened wide builds inline it,
// and it takes its vector by reference.
__attribute__((target("avx2"))) inline std::uint32_t sign_bits_avx2(const LaneInts& v) noexcept {
    return static_cast<std::uint32_t>(
        __builtin_ia32_movmskps256(__builtin_bit_cast(LaneFloats, v)));
}
#define FERRANT_SIGN_BITS 1
#else
#define FERRANT_WIDE
const bool kWideEnvelopes = false;
#endif

// Bit i: lane i of a mask (every lane 0 or -1) is set. `Wide` is the AVX2
// build, which reads the sign bits at once; the plain one goes lane by lane.
template <bool Wide>
[[gnu::always_inline]] inline std::uint32_t lane_mask(const LaneInts& v) noexcept {
#ifdef FERRANT_SIGN_BITS
    if constexpr (Wide) return sign_bits_avx2(v);
#endif
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < kWidth; ++i) m |= (static_cast<std::uint32_t>(v[i]) >> 31) << i;
    return m;
}

// What the four envelopes of a group of kWidth lanes (from `first`) share
// in a frame: the active, trigger and release bits as lane masks, and the
// active lanes of the group (bit i, lane first + i) with those struck and
// those struck or released.
struct GroupBits {
    LaneInts active;
    LaneInts trigger;
    LaneInts release;
    std::uint32_t on = 0;
    std::uint32_t struck = 0;
    std::uint32_t changed = 0;
};

[[gnu::always_inline]] inline void group_bits(std::size_t first, std::uint32_t active,
                                              std::uint32_t trigger, std::uint32_t release,
                                              GroupBits& g) noexcept {
    // Bit i of the group's bits in lane i.
    const LaneInts bits = {1, 2, 4, 8, 16, 32, 64, 128};
    static_assert(kWidth == 8);
    g.active = (static_cast<std::int32_t>(active >> first) & bits) != 0;
    g.trigger = (static_cast<std::int32_t>(trigger >> first) & bits) != 0;
    g.release = (static_cast<std::int32_t>(release >> first) & bits) != 0;
    g.on = (active >> first) & kGroupMask;
    g.struck = g.on & (trigger >> first);
    g.changed = g.on & ((trigger | release) >> first);
}

// `Envelope::frame` for the kWidth lanes of a group; `out` is their levels
// after it. The times decide the branches for every lane alike; only the
// stages differ, so each lane takes the outcome of its own stage, worked
// out for the stages some active lane is in. Every value a lane keeps comes
// from the same operations as the lone envelope's. (Vectors never cross a
// call here: the plain and the AVX2 build inline the same body.)
template <bool Wide>
[[gnu::always_inline]] inline void envelope_group(EnvelopeLanes& e, const EnvelopeSteps& s,
                                                  std::size_t first, const GroupBits& g,
                                                  LaneFloats& out) noexcept {
    const LaneFloats zero{};
    LaneFloats level;
    LaneInts stage;
    std::memcpy(&level, e.level.data() + first, sizeof level);
    std::memcpy(&stage, e.stage.data() + first, sizeof stage);

    // Settled lanes: idle, or sustaining without a release, and not
    // triggered. Their frame only sets the level (the sustain or 0); with
    // every active lane of the group settled, that is all the frame does.
    if (g.struck == 0) {
        const LaneInts moving = g.active & ~((stage == kIdle) | ((stage == kSustain) & ~g.release));
        if (lane_mask<Wide>(moving) == 0) {
            const LaneFloats held = stage == kSustain ? zero + s.sustain : zero;
            level = g.active ? held : level;
            std::memcpy(e.level.data() + first, &level, sizeof level);
            out = level;
            return;
        }
    }

    const LaneFloats one = zero + 1.0f;
    const LaneInts no_stage{};
    const LaneInts attack_stage_v = no_stage + kAttack;
    const LaneInts decay_stage_v = no_stage + kDecay;
    const LaneInts sustain_stage_v = no_stage + kSustain;
    const LaneInts release_stage_v = no_stage + kRelease;
    const LaneInts idle_stage_v = no_stage + kIdle;

    LaneFloats start;
    std::memcpy(&start, e.release_start.data() + first, sizeof start);
    const LaneFloats old_level = level;
    const LaneInts old_stage = stage;

    // Without a trigger or a release among the active lanes, their stages
    // and release starts stay.
    if (g.changed != 0) {
        const LaneInts releasing = ~g.trigger & g.release & (stage != kIdle) & (stage != kRelease);
        const LaneFloats old_start = start;
        start = releasing ? level : start;
        stage = g.trigger ? attack_stage_v : (releasing ? release_stage_v : stage);
        const LaneFloats kept_start = g.active ? start : old_start;
        std::memcpy(e.release_start.data() + first, &kept_start, sizeof kept_start);
    }
    level = (level - level) == 0.0f ? level : zero; // not finite: 0

    const LaneFloats sustain = zero + s.sustain;
    // The decay stage from a level: its level and stage after the frame.
    const auto decay_from = [&](const LaneFloats& from, LaneFloats& to, LaneInts& to_stage) {
        if (s.decay > 0.0f) {
            const LaneFloats next = from - s.decay_step;
            const LaneInts stay = next > sustain;
            to = stay ? next : sustain;
            to_stage = stay ? decay_stage_v : sustain_stage_v;
        } else {
            to = sustain;
            to_stage = sustain_stage_v;
        }
    };

    // Idle lanes rest at 0; a stage's outcome goes to its lanes, whole when
    // every active lane is in it.
    LaneFloats next_level = zero;
    LaneInts next_stage = idle_stage_v;
    const auto take = [&](std::uint32_t lanes, const LaneInts& in, const LaneFloats& to,
                          const LaneInts& to_stage) {
        if (lanes == g.on) {
            next_level = to;
            next_stage = to_stage;
        } else {
            next_level = in ? to : next_level;
            next_stage = in ? to_stage : next_stage;
        }
    };
    const LaneInts in_attack = stage == kAttack;
    const LaneInts in_decay = stage == kDecay;
    const LaneInts in_sustain = stage == kSustain;
    const LaneInts in_release = stage == kRelease;
    if (const std::uint32_t lanes = lane_mask<Wide>(in_attack) & g.on; lanes != 0) {
        LaneFloats to;
        LaneInts to_stage;
        if (s.attack > 0.0f) {
            const LaneFloats next = level + s.attack_step;
            const LaneInts stay = next < 1.0f;
            to = stay ? next : one;
            to_stage = stay ? attack_stage_v : decay_stage_v;
        } else {
            decay_from(one, to, to_stage);
        }
        take(lanes, in_attack, to, to_stage);
    }
    if (const std::uint32_t lanes = lane_mask<Wide>(in_decay) & g.on; lanes != 0) {
        LaneFloats to;
        LaneInts to_stage;
        decay_from(level, to, to_stage);
        take(lanes, in_decay, to, to_stage);
    }
    if (const std::uint32_t lanes = lane_mask<Wide>(in_sustain) & g.on; lanes != 0)
        take(lanes, in_sustain, sustain, sustain_stage_v);
    if (const std::uint32_t lanes = lane_mask<Wide>(in_release) & g.on; lanes != 0) {
        LaneFloats to = zero;
        LaneInts to_stage = idle_stage_v;
        if (s.release > 0.0f) {
            const LaneFloats next = level - start / s.release_frames;
            const LaneInts stay = next > 0.0f;
            to = stay ? next : zero;
            to_stage = stay ? release_stage_v : idle_stage_v;
        }
        take(lanes, in_release, to, to_stage);
    }

    level = g.active ? next_level : old_level;
    stage = g.active ? next_stage : old_stage;
    std::memcpy(e.level.data() + first, &level, sizeof level);
    std::memcpy(e.stage.data() + first, &stage, sizeof stage);
    out = level;
}

template <bool Wide>
[[gnu::always_inline]] inline void envelope_lanes(EnvelopeLanes& e, const EnvelopeSteps& s,
                                                  std::uint32_t active, std::uint32_t trigger,
                                                  std::uint32_t release) noexcept {
    for (std::size_t first = 0; first < kEnvelopeLanes; first += kWidth) {
        if (((active >> first) & kGroupMask) == 0) continue;
        GroupBits g;
        group_bits(first, active, trigger, release, g);
        LaneFloats level;
        envelope_group<Wide>(e, s, first, g, level);
    }
}

// The shaped output level of a group's active voices side by side from
// their four envelope levels, each voice with the operations of one voice
// alone in the same order: the envelope sums, the shaped part, the gate's
// own part, the bound. Returns the group's voices that still sound (gate
// on, or a shaped or own part above 0), bit first + i for lane i.
template <bool Wide>
[[gnu::always_inline]] inline std::uint32_t
shape_group(const VoiceShape& v, const std::array<LaneFloats, kEnvelopeCount>& e, std::size_t first,
            const GroupBits& g, std::array<float, kEnvelopeLanes>& levels) noexcept {
    const LaneFloats zero{};
    LaneFloats up = zero;
    LaneFloats down = zero;
    for (std::size_t j = 0; j < kEnvelopeCount; ++j) {
        up = up + v.up[j] * e[j];
        down = down + v.down[j] * e[j];
    }
    const LaneFloats shaped = v.amounts_sum > 0.0f ? up / v.amounts_sum * v.driven : zero;
    LaneFloats gate_level;
    std::memcpy(&gate_level, v.gate_level.data() + first, sizeof gate_level);
    const LaneFloats own = gate_level * v.kept;
    LaneFloats x = own + shaped - v.ceiling * down;
    x = x - x == 0.0f ? x : zero;
    const LaneFloats ceiling = zero + v.ceiling;
    x = x < 0.0f ? zero : (ceiling < x ? ceiling : x);
    const LaneInts positive = (shaped > 0.0f) | (own > 0.0f);
    // The active lanes' levels stored, the others' kept.
    LaneFloats kept;
    std::memcpy(&kept, levels.data() + first, sizeof kept);
    kept = g.active ? x : kept;
    std::memcpy(levels.data() + first, &kept, sizeof kept);
    return (((v.gate >> first) | lane_mask<Wide>(positive)) & g.on) << first;
}

template <bool Wide>
[[gnu::always_inline]] inline std::uint32_t
shape_levels_body(const VoiceShape& v, const std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                  std::uint32_t active, std::array<float, kEnvelopeLanes>& levels) noexcept {
    std::uint32_t sounding = 0;
    for (std::size_t first = 0; first < kEnvelopeLanes; first += kWidth) {
        if (((active >> first) & kGroupMask) == 0) continue;
        GroupBits g;
        group_bits(first, active, 0, 0, g);
        std::array<LaneFloats, kEnvelopeCount> e;
        for (std::size_t j = 0; j < kEnvelopeCount; ++j)
            std::memcpy(&e[j], lanes[j].level.data() + first, sizeof e[j]);
        sounding |= shape_group<Wide>(v, e, first, g, levels);
    }
    return sounding;
}

// One frame of all four envelopes of every active voice, then their
// shaping, a group of lanes at a time: the group's masks are made once for
// its four envelopes, and its shaping takes their levels as they come.
template <bool Wide>
[[gnu::always_inline]] inline std::uint32_t
voice_envelopes_body(std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                     const std::array<EnvelopeSteps, kEnvelopeCount>& steps, std::uint32_t active,
                     std::uint32_t trigger, std::uint32_t release, const VoiceShape& shape,
                     std::array<float, kEnvelopeLanes>& levels) noexcept {
    std::uint32_t sounding = 0;
    for (std::size_t first = 0; first < kEnvelopeLanes; first += kWidth) {
        if (((active >> first) & kGroupMask) == 0) continue;
        GroupBits g;
        group_bits(first, active, trigger, release, g);
        std::array<LaneFloats, kEnvelopeCount> e;
        for (std::size_t j = 0; j < kEnvelopeCount; ++j)
            envelope_group<Wide>(lanes[j], steps[j], first, g, e[j]);
        sounding |= shape_group<Wide>(shape, e, first, g, levels);
    }
    return sounding;
}

FERRANT_WIDE void envelope_lanes_wide(EnvelopeLanes& e, const EnvelopeSteps& s,
                                      std::uint32_t active, std::uint32_t trigger,
                                      std::uint32_t release) noexcept {
    envelope_lanes<true>(e, s, active, trigger, release);
}

FERRANT_WIDE std::uint32_t shape_levels_wide(const VoiceShape& v,
                                             const std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                             std::uint32_t active,
                                             std::array<float, kEnvelopeLanes>& levels) noexcept {
    return shape_levels_body<true>(v, lanes, active, levels);
}

FERRANT_WIDE std::uint32_t
voice_envelopes_wide(std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                     const std::array<EnvelopeSteps, kEnvelopeCount>& steps, std::uint32_t active,
                     std::uint32_t trigger, std::uint32_t release, const VoiceShape& shape,
                     std::array<float, kEnvelopeLanes>& levels) noexcept {
    return voice_envelopes_body<true>(lanes, steps, active, trigger, release, shape, levels);
}

#undef FERRANT_WIDE
#undef FERRANT_SIGN_BITS

} // namespace

void EnvelopeLanes::frame(const EnvelopeSteps& s, std::uint32_t active, std::uint32_t trigger,
                          std::uint32_t release) noexcept {
    if (kWideEnvelopes)
        envelope_lanes_wide(*this, s, active, trigger, release);
    else
        envelope_lanes<false>(*this, s, active, trigger, release);
}

void EnvelopeLanes::frame_plain(const EnvelopeSteps& s, std::uint32_t active, std::uint32_t trigger,
                                std::uint32_t release) noexcept {
    envelope_lanes<false>(*this, s, active, trigger, release);
}

std::uint32_t shape_voice_levels(const VoiceShape& v,
                                 const std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                 std::uint32_t active,
                                 std::array<float, kEnvelopeLanes>& levels) noexcept {
    return kWideEnvelopes ? shape_levels_wide(v, lanes, active, levels)
                          : shape_levels_body<false>(v, lanes, active, levels);
}

std::uint32_t shape_voice_levels_plain(const VoiceShape& v,
                                       const std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                       std::uint32_t active,
                                       std::array<float, kEnvelopeLanes>& levels) noexcept {
    return shape_levels_body<false>(v, lanes, active, levels);
}

std::uint32_t step_voice_envelopes(std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                                   const std::array<EnvelopeSteps, kEnvelopeCount>& steps,
                                   std::uint32_t active, std::uint32_t trigger,
                                   std::uint32_t release, const VoiceShape& shape,
                                   std::array<float, kEnvelopeLanes>& levels) noexcept {
    return kWideEnvelopes
               ? voice_envelopes_wide(lanes, steps, active, trigger, release, shape, levels)
               : step_voice_envelopes_plain(lanes, steps, active, trigger, release, shape, levels);
}

// Not taken in by the choice above, which stays a jump to one or the other.
__attribute__((noinline)) std::uint32_t
step_voice_envelopes_plain(std::array<EnvelopeLanes, kEnvelopeCount>& lanes,
                           const std::array<EnvelopeSteps, kEnvelopeCount>& steps,
                           std::uint32_t active, std::uint32_t trigger, std::uint32_t release,
                           const VoiceShape& shape,
                           std::array<float, kEnvelopeLanes>& levels) noexcept {
    return voice_envelopes_body<false>(lanes, steps, active, trigger, release, shape, levels);
}

bool EnvelopeLanes::wide() noexcept {
    return kWideEnvelopes;
}

Envelope EnvelopeLanes::lane(std::size_t i) const noexcept {
    Envelope e;
    if (i >= kEnvelopeLanes) return e;
    e.level = level[i];
    e.release_start = release_start[i];
    e.stage = static_cast<EnvelopeStage>(stage[i]);
    return e;
}

void EnvelopeLanes::reset_lane(std::size_t i) noexcept {
    if (i >= kEnvelopeLanes) return;
    level[i] = 0.0f;
    release_start[i] = 0.0f;
    stage[i] = kIdle;
}

double Lfo::rate(const LfoSettings& s, double beats_per_second) noexcept {
    if (s.sync) {
        const double beats = std::isfinite(s.beats) ? static_cast<double>(s.beats) : 1.0;
        return beats_per_second / num::clamp(beats, 1.0 / 64.0, 128.0);
    }
    return std::isfinite(s.rate_hz) ? num::clamp(static_cast<double>(s.rate_hz), 0.001, 100.0)
                                    : 1.0;
}

void Lfo::draw() noexcept {
    std::uint32_t x = random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random = x;
    held = static_cast<float>(static_cast<double>(x) / 4294967295.0 * 2.0 - 1.0);
}

namespace {

// What an LFO frame does before its output: the retrigger, a phase that is
// not finite back to 0. Returns the phase the output is read at.
inline double lfo_begin(Lfo& lfo, bool retrigger, bool trigger) noexcept {
    if (trigger && retrigger) {
        lfo.phase = 0.0;
        lfo.draw();
    }
    if (!std::isfinite(lfo.phase)) lfo.phase = 0.0;
    return lfo.phase;
}

inline double sine_argument(double phase) noexcept {
    return 2.0 * std::numbers::pi * phase;
}

// The output of a shape at a phase.
inline float lfo_shape(const Lfo& lfo, LfoShape shape, double phase) noexcept {
    switch (shape) {
    case LfoShape::Triangle:
        return static_cast<float>(1.0 - 4.0 * std::fabs(phase - 0.5));
    case LfoShape::Saw:
        return static_cast<float>(2.0 * phase - 1.0);
    case LfoShape::Square:
        return phase < 0.5 ? 1.0f : -1.0f;
    case LfoShape::SampleAndHold:
        return lfo.held;
    case LfoShape::Sine:
    default:
        return float_sine(sine_argument(phase));
    }
}

// What an LFO frame does after its output: the phase advances by the step,
// wrapping with a new held value.
inline void lfo_end(Lfo& lfo, double phase, double increment) noexcept {
    lfo.phase = phase + increment;
    if (lfo.phase >= 1.0) {
        lfo.phase -= std::floor(lfo.phase);
        lfo.draw();
    }
}

// One LFO frame with the sample rate and tempo already checked.
inline float lfo_frame(Lfo& lfo, const LfoSettings& s, bool trigger, double bps,
                       double sr) noexcept {
    const double phase = lfo_begin(lfo, s.retrigger, trigger);
    const float out = lfo_shape(lfo, s.shape, phase);
    lfo_end(lfo, phase, Lfo::rate(s, bps) / sr);
    return out;
}

// LFO i's frame from the steps made ready.
inline float lfo_frame_stepped(Lfo& lfo, const LfoSteps& st, std::size_t i, bool trigger) noexcept {
    const double phase = lfo_begin(lfo, st.retrigger[i], trigger);
    const float out = lfo_shape(lfo, static_cast<LfoShape>(st.shape[i]), phase);
    lfo_end(lfo, phase, st.increment[i]);
    return out;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
const bool kWideSines = num::avx2_available();

using Doubles = double __attribute__((vector_size(32)));
using Words = std::int64_t __attribute__((vector_size(32)));
using Floats = float __attribute__((vector_size(16)));

// `float_sine_detail::sine_estimate` of four arguments, each lane the
// operations of one alone in the same order (both polynomials worked out,
// the lane's chosen by its quarter turn), and `float_sine`'s test of the
// rounding: a lane whose argument is out of range or whose estimate lies
// near a midpoint between two floats is worked out again alone.
__attribute__((target("avx2"))) void float_sines_avx2(const double* in, float* out) noexcept {
    namespace d = float_sine_detail;
    Doubles x;
    std::memcpy(&x, in, sizeof x);
    const Doubles zero{};
    const Doubles shifted = x * d::kTwoOverPi + 0x1.8p52;
    const Doubles kd = shifted - 0x1.8p52;
    Words k;
    std::memcpy(&k, &shifted, sizeof k);
    const Doubles r = (x - kd * d::kHalfPi1) - (kd * d::kHalfPi2 + kd * d::kHalfPi3);
    const Doubles z = r * r;
    const Doubles z2 = z * z;
    const Doubles z4 = z2 * z2;
    const Doubles sa = (zero + -1.0 / 6.0) + z * (1.0 / 120.0);
    const Doubles sb = (zero + -1.0 / 5040.0) + z * (1.0 / 362880.0);
    const Doubles sc = (zero + -1.0 / 39916800.0) + z * (1.0 / 6227020800.0);
    const Doubles sd = zero + -1.0 / 1307674368000.0;
    const Doubles sp = (sa + z2 * sb) + z4 * (sc + z2 * sd);
    const Doubles sine = r + (r * z) * sp;
    const Doubles ca = (zero + 1.0 / 24.0) + z * (-1.0 / 720.0);
    const Doubles cb = (zero + 1.0 / 40320.0) + z * (-1.0 / 3628800.0);
    const Doubles cc = (zero + 1.0 / 479001600.0) + z * (-1.0 / 87178291200.0);
    const Doubles cd = zero + 1.0 / 20922789888000.0;
    const Doubles cp = (ca + z2 * cb) + z4 * (cc + z2 * cd);
    const Doubles cosine = ((zero + 1.0) - 0.5 * z) + z2 * cp;
    const Doubles y0 = (k & 1) == 0 ? sine : cosine;
    const Doubles y = (k & 2) != 0 ? -y0 : y0;
    // As `float_sine` tests them: in range, and the dropped bits minus the
    // midpoint's lower margin (wrapping below it) above the margins' span.
    Words bits;
    std::memcpy(&bits, &y, sizeof bits);
    const Words dropped = bits & 0x1fffffff;
    constexpr std::int64_t kLow = 0x10000000 - 0x1000;
    const Words clear = (dropped < kLow) | (dropped > kLow + 0x2000);
    const Words in_range = (x >= 0x1p-30) & (x <= 7.0);
    const Words good = clear & in_range;
    const Floats f = __builtin_convertvector(y, Floats);
    std::memcpy(out, &f, sizeof f);
    if (__builtin_ia32_movmskpd256(__builtin_bit_cast(Doubles, good)) != 0xf) [[unlikely]] {
        for (int i = 0; i < 4; ++i)
            if (good[i] == 0) out[i] = float_sine(in[i]);
    }
}
using Ints = std::int32_t __attribute__((vector_size(16)));

// One frame of four LFOs side by side, each lane the operations of
// `lfo_frame` for its own LFO in the same order: the retrigger, the phase
// that is not finite back to 0, every shape's output worked out and the
// lane's chosen by its shape (the sines by `float_sines_avx2`), then the
// phase advanced by its step and, in a lane that reaches 1, wrapped with a
// new held value.
__attribute__((target("avx2"))) void lfo_frames_avx2(std::array<Lfo, kLfoCount>& lfos,
                                                     const LfoSteps& st, bool trigger,
                                                     float* out) noexcept {
    if (trigger) {
        for (std::size_t i = 0; i < kLfoCount; ++i) {
            if (st.retrigger[i]) {
                lfos[i].phase = 0.0;
                lfos[i].draw();
            }
        }
    }
    const Doubles zero{};
    const Doubles one = zero + 1.0;
    Doubles phase = {lfos[0].phase, lfos[1].phase, lfos[2].phase, lfos[3].phase};
    phase = phase - phase == zero ? phase : zero;
    Ints shape;
    std::memcpy(&shape, st.shape.data(), sizeof shape);
    // The sine for every shape but the four others; their lanes take an
    // argument the estimate covers.
    const Ints sine = (shape < 1) | (shape > 4);
    const Doubles argument =
        __builtin_convertvector(sine, Words) != 0 ? (2.0 * std::numbers::pi) * phase : one;
    Floats sines;
    {
        alignas(32) std::array<double, kLfoCount> a;
        std::memcpy(a.data(), &argument, sizeof argument);
        alignas(16) std::array<float, kLfoCount> y;
        float_sines_avx2(a.data(), y.data());
        std::memcpy(&sines, y.data(), sizeof sines);
    }
    const Doubles half = zero + 0.5;
    const Doubles distance = phase - half;
    const Doubles magnitude = distance < zero ? -distance : distance;
    const Floats triangle = __builtin_convertvector(one - 4.0 * magnitude, Floats);
    const Floats saw = __builtin_convertvector(2.0 * phase - one, Floats);
    const Floats square =
        __builtin_convertvector(phase < half, Ints) != 0 ? Floats{} + 1.0f : Floats{} - 1.0f;
    const Floats held = {lfos[0].held, lfos[1].held, lfos[2].held, lfos[3].held};
    const Floats y = shape == 1
                         ? triangle
                         : (shape == 2 ? saw : (shape == 3 ? square : (shape == 4 ? held : sines)));
    std::memcpy(out, &y, sizeof y);

    Doubles increment;
    std::memcpy(&increment, st.increment.data(), sizeof increment);
    const Doubles next = phase + increment;
    for (std::size_t i = 0; i < kLfoCount; ++i) lfos[i].phase = next[i];
    const Words wraps = next >= one;
    if (__builtin_ia32_movmskpd256(__builtin_bit_cast(Doubles, wraps)) != 0) {
        for (std::size_t i = 0; i < kLfoCount; ++i) {
            if (wraps[i] != 0) {
                lfos[i].phase -= std::floor(lfos[i].phase);
                lfos[i].draw();
            }
        }
    }
}
#else
const bool kWideSines = false;
void float_sines_avx2(const double* in, float* out) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = float_sine(in[i]);
}
void lfo_frames_avx2(std::array<Lfo, kLfoCount>& lfos, const LfoSteps& st, bool trigger,
                     float* out) noexcept {
    for (std::size_t i = 0; i < kLfoCount; ++i) out[i] = lfo_frame_stepped(lfos[i], st, i, trigger);
}
#endif

double checked_rate(float sample_rate) noexcept {
    return (std::isfinite(sample_rate) && sample_rate > 0.0f) ? sample_rate : 48000.0;
}
double checked_tempo(double beats_per_second) noexcept {
    return std::isfinite(beats_per_second) ? beats_per_second : 2.0;
}

} // namespace

float Lfo::frame(const LfoSettings& s, bool trigger, double beats_per_second,
                 float sample_rate) noexcept {
    return lfo_frame(*this, s, trigger, checked_tempo(beats_per_second), checked_rate(sample_rate));
}

LfoSteps LfoSteps::of(const std::array<LfoSettings, kLfoCount>& settings, double beats_per_second,
                      float sample_rate) noexcept {
    const double bps = checked_tempo(beats_per_second);
    const double sr = checked_rate(sample_rate);
    LfoSteps st;
    for (std::size_t i = 0; i < kLfoCount; ++i) {
        st.increment[i] = Lfo::rate(settings[i], bps) / sr;
        st.shape[i] = static_cast<std::int32_t>(settings[i].shape);
        st.retrigger[i] = settings[i].retrigger;
    }
    st.settings = settings;
    st.beats_per_second = beats_per_second;
    st.sample_rate = sample_rate;
    return st;
}

bool LfoSteps::made_from(const std::array<LfoSettings, kLfoCount>& s, double beats_per_second,
                         float rate) const noexcept {
    const auto same = [](auto x, auto y) {
        if constexpr (sizeof x == 8)
            return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
        else
            return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
    };
    bool alike = same(beats_per_second, this->beats_per_second) && same(rate, sample_rate);
    for (std::size_t i = 0; i < kLfoCount; ++i) {
        const LfoSettings& a = s[i];
        const LfoSettings& b = settings[i];
        alike = alike && same(a.rate_hz, b.rate_hz) && same(a.beats, b.beats) &&
                a.shape == b.shape && a.retrigger == b.retrigger && a.sync == b.sync;
    }
    return alike;
}

void Lfo::frames(std::array<Lfo, kLfoCount>& lfos, const std::array<LfoSettings, kLfoCount>& s,
                 bool trigger, double beats_per_second, float sample_rate, float* out) noexcept {
    frames(lfos, LfoSteps::of(s, beats_per_second, sample_rate), trigger, out);
}

void Lfo::frames(std::array<Lfo, kLfoCount>& lfos, const LfoSteps& steps, bool trigger,
                 float* out) noexcept {
    if (!kWideSines) {
        for (std::size_t i = 0; i < kLfoCount; ++i)
            out[i] = lfo_frame_stepped(lfos[i], steps, i, trigger);
        return;
    }
    // Each LFO's frame depends on its own state only: the four side by side.
    lfo_frames_avx2(lfos, steps, trigger, out);
}

void float_sines(const std::array<double, kLfoCount>& x,
                 std::array<float, kLfoCount>& out) noexcept {
    if (kWideSines) {
        float_sines_avx2(x.data(), out.data());
        return;
    }
    for (std::size_t i = 0; i < kLfoCount; ++i) out[i] = float_sine(x[i]);
}

bool float_sines_wide() noexcept {
    return kWideSines;
}

} // namespace ferrant
