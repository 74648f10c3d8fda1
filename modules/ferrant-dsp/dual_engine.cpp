// The four-lane helpers of this file are internal and inlined: how a plain
// build would pass them between functions concerns no caller.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/ferrant-dsp/dual_engine.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferrant {
namespace {

namespace num = quillory::numeric;

float step_over(double seconds, double sample_rate) noexcept {
    return static_cast<float>(1.0 / (seconds * num::sanitized_rate(sample_rate, 16.0)));
}

float toward(float v, float target, float step) noexcept {
    if (!std::isfinite(target)) return v;
    if (v < target) return std::min(target, v + step);
    if (v > target) return std::max(target, v - step);
    return v;
}

// `toward` for a target that is never infinite (a clamped value, or NaN,
// which keeps `v` in both): the same value without `toward`'s finite test.
inline float toward_bounded(float v, float target, float step) noexcept {
    if (v < target) return std::min(target, v + step);
    if (v > target) return std::max(target, v - step);
    return v;
}

quorl::ProcessorParams head_params(const EngineSettings& settings, const double* voice_rate,
                                   bool cnot) {
    quorl::ProcessorParams p = settings.circuit;
    if (voice_rate) {
        p.rate = *voice_rate;
        p.wet = 1.0;
    }
    p.cnot = cnot;
    return p;
}

float unit_or_zero(float x) noexcept {
    return std::isfinite(x) ? num::clamp(x, 0.0f, 1.0f) : 0.0f;
}

// a x (1 - t) + b x t, exactly a at t = 0 and exactly b at t = 1.
float blend(float a, float b, float t) noexcept {
    if (t == 0.0f) return a;
    if (t == 1.0f) return b;
    return a * (1.0f - t) + b * t;
}

// Moth: 1 "JI", 2 "ET", anything else off.
std::uint8_t moth_of(std::int32_t mode) noexcept {
    return (mode == 1 || mode == 2) ? static_cast<std::uint8_t>(mode) : std::uint8_t{0};
}

double add_clamped(double v, double offset, double lo, double hi) noexcept {
    return num::clamp(v + offset, lo, hi);
}

// The offsets a voice's own values do not touch: twist, drive, wet and
// output.
void add_voice_free_offsets(const SharedModulation& m, quorl::ProcessorParams& cp,
                            quorl::su3::Su3Params& sp) noexcept {
    if (const double o = m.twist; o != 0.0) sp.twist = add_clamped(sp.twist, 2.0 * o, -1.0, 1.0);
    if (const double o = m.drive; o != 0.0) sp.drive = add_clamped(sp.drive, o, 0.0, 1.0);
    if (const double o = m.wet; o != 0.0) {
        cp.wet = add_clamped(cp.wet, o, 0.0, 1.0);
        sp.wet = add_clamped(sp.wet, o, 0.0, 1.0);
    }
    if (const double o = m.output; o != 0.0) {
        cp.output = add_clamped(cp.output, kCircuitMaxOutput * o, 0.0, kCircuitMaxOutput);
        sp.level = add_clamped(sp.level, kSu3MaxLevel * o, 0.0, kSu3MaxLevel);
    }
}

// A staged frame's circuit parameters (A without the CNOT step, B with it)
// and its input.
void set_heads_and_input(EngineFrame& f, const quorl::ProcessorParams& cp, double fm, float left,
                         float right, bool unshaped) noexcept {
    f.fm = fm;
    f.left = num::finite_or_zero(left);
    f.right = num::finite_or_zero(right);
    f.unshaped = unshaped;
    f.pa = cp;
    f.pa.cnot = false;
    f.pb = cp;
    f.pb.cnot = true;
}

bool same_double(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The voice rate a lane's fresh voice engine is built at; every start
// takes its own (`DualEngine::start_from`).
constexpr double kStartRate = 440.0;

// Whether two staged frames share the part that is the same for every
// voice: all but the voices' own values, the input and the frequency
// modulation, which `begin_frames` writes in every frame.
bool same_shared_part(const EngineFrame& x, const EngineFrame& y) noexcept {
    const auto head = [](const quorl::ProcessorParams& a, const quorl::ProcessorParams& b) {
        return same_double(a.wet, b.wet) && same_double(a.output, b.output) &&
               a.input_mode == b.input_mode && a.cnot == b.cnot;
    };
    const quorl::su3::Su3Params& a = x.sp;
    const quorl::su3::Su3Params& b = y.sp;
    return head(x.pa, y.pa) && head(x.pb, y.pb) && same_double(a.twist, b.twist) &&
           same_double(a.drive, b.drive) && same_double(a.wet, b.wet) &&
           same_double(a.level, b.level) && a.input_mode == b.input_mode;
}

// What every voice's own values of a frame take from the settings and the
// shared offsets.
struct OwnTerms {
    double feedback, su3_feedback, su3_mix, cnot_mix, fm, octaves, o_feedback, o_cnot;
    bool moves_rate;
};

// The bits of `t`, as a lane's staged frames keep them.
std::array<std::uint64_t, 9> terms_bits(const OwnTerms& t) noexcept {
    const auto b = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    return {b(t.feedback),   b(t.su3_feedback), b(t.su3_mix),
            b(t.cnot_mix),   b(t.fm),           b(t.octaves),
            b(t.o_feedback), b(t.o_cnot),       std::uint64_t{t.moves_rate}};
}

// A voice's own values of a staged frame: rates, feedbacks, SU(3) mix and
// CNOT mix.
template <typename D> struct OwnValues { D rate, su3_rate, fb, su3_fb, mix, cnot; };

using V4 = double __attribute__((vector_size(32)));

template <typename D> inline __attribute__((always_inline)) D splat(double v) noexcept {
    if constexpr (std::is_same_v<D, double>)
        return v;
    else
        return D{v, v, v, v};
}

// `num::clamp` and `num::finite_or_zero`, lane by lane for four doubles.
template <typename D> inline __attribute__((always_inline)) D clamped(D v, double lo, double hi) {
    const D l = splat<D>(lo);
    const D h = splat<D>(hi);
    return v < l ? l : (h < v ? h : v);
}
template <typename D> inline __attribute__((always_inline)) D finite_part(D x) noexcept {
    return x - x == splat<D>(0.0) ? x : splat<D>(0.0);
}

// The voice's own values as `begin_frame` works them out, each lane of a
// vector doing the operations of one voice in the same order.
template <typename D>
inline __attribute__((always_inline)) OwnValues<D> own_values(D rate, D x_in, D y_in,
                                                              const OwnTerms& t) noexcept {
    const D x = finite_part(x_in);
    const D y = finite_part(y_in) - splat<D>(0.5);
    OwnValues<D> o;
    o.rate = rate;
    o.su3_rate = rate;
    o.fb = clamped(splat<D>(t.feedback) + splat<D>(0.35) * x, 0.0, 1.0);
    o.su3_fb = clamped(splat<D>(t.su3_feedback) + splat<D>(0.35) * x, 0.0, 1.0);
    o.mix = clamped(splat<D>(t.su3_mix) + y, 0.0, 1.0);
    o.cnot = clamped(splat<D>(t.cnot_mix) + y, 0.0, 1.0);
    if (t.moves_rate) {
        o.rate = clamped(splat<D>(t.fm) + o.rate * splat<D>(t.octaves), kCircuitMinRate,
                         kCircuitMaxRate);
        o.su3_rate = clamped(o.su3_rate * splat<D>(t.octaves), kSu3MinRate, kSu3MaxRate);
    }
    if (t.o_feedback != 0.0) {
        o.fb = clamped(o.fb + splat<D>(t.o_feedback), 0.0, 1.0);
        o.su3_fb = clamped(o.su3_fb + splat<D>(t.o_feedback), 0.0, 1.0);
    }
    if (t.o_cnot != 0.0) {
        o.mix = clamped(o.mix + splat<D>(t.o_cnot), 0.0, 1.0);
        o.cnot = clamped(o.cnot + splat<D>(t.o_cnot), 0.0, 1.0);
    }
    return o;
}

inline __attribute__((always_inline)) OwnValues<double> own_values_of(const VoiceOverride& v,
                                                                      const OwnTerms& t) noexcept {
    return own_values<double>(v.rate, static_cast<double>(v.x), static_cast<double>(v.y), t);
}

// What a staged frame takes from its voice and from the frame beside its
// shared part: the voice's own values, the frequency modulation and the
// input.
struct FrameInput {
    double fm;
    float left, right;
    bool unshaped;
};

inline __attribute__((always_inline)) void store_input(EngineFrame& f,
                                                       const FrameInput& in) noexcept {
    f.left = in.left;
    f.right = in.right;
    f.unshaped = in.unshaped;
}

void own_values_plain(const VoiceOverride* voices, std::size_t count, const OwnTerms& t,
                      const FrameInput& in, EngineFrame* frames) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const OwnValues<double> o = own_values_of(voices[i], t);
        EngineFrame& f = frames[i];
        f.pa.feedback = o.fb;
        f.pa.rate = o.rate;
        f.pb.feedback = o.fb;
        f.pb.rate = o.rate;
        f.sp.rate = o.su3_rate;
        f.sp.mix = o.mix;
        f.sp.feedback = o.su3_fb;
        f.cnot = o.cnot;
        f.fm = in.fm;
        store_input(f, in);
    }
}

// The terms the voices' own values take but their rates: whether `a` and
// `b` hold the same bits of them.
bool same_terms_but_rates(const std::array<std::uint64_t, 9>& a,
                          const std::array<std::uint64_t, 9>& b) noexcept {
    // Feedbacks, SU(3) mix, CNOT mix; the feedback and CNOT offsets.
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3] && a[6] == b[6] &&
           a[7] == b[7];
}

// The rates of frames whose other own values are in place already: each
// as `own_values` works it out, with the frequency modulation and the
// input.
void own_rates_plain(const VoiceOverride* voices, std::size_t count, const OwnTerms& t,
                     const FrameInput& in, EngineFrame* frames) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        double rate = voices[i].rate;
        double su3_rate = rate;
        if (t.moves_rate) {
            rate = clamped(t.fm + rate * t.octaves, kCircuitMinRate, kCircuitMaxRate);
            su3_rate = clamped(su3_rate * t.octaves, kSu3MinRate, kSu3MaxRate);
        }
        EngineFrame& f = frames[i];
        f.pa.rate = rate;
        f.pb.rate = rate;
        f.sp.rate = su3_rate;
        f.fm = in.fm;
        store_input(f, in);
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
const bool kWideOwnValues = num::avx2_available();

// The fields the wide build writes two at a time.
static_assert(offsetof(quorl::ProcessorParams, rate) ==
              offsetof(quorl::ProcessorParams, feedback) + 8);
static_assert(offsetof(quorl::su3::Su3Params, mix) == offsetof(quorl::su3::Su3Params, rate) + 8);
static_assert(offsetof(EngineFrame, fm) == offsetof(EngineFrame, cnot) + 8);

using D2 = double __attribute__((vector_size(16)));
using L4 = std::int64_t __attribute__((vector_size(32)));

// Voice `k`'s pair of a pair of vectors `even` (voices 0 and 2) and `odd`
// (1 and 3), each holding two voices' pairs.
template <std::size_t k>
__attribute__((target("avx2"), always_inline)) inline D2 pair_of(V4 even, V4 odd) noexcept {
    const V4 v = k % 2 == 0 ? even : odd;
    if constexpr (k < 2)
        return __builtin_shufflevector(v, v, 0, 1);
    else
        return __builtin_shufflevector(v, v, 2, 3);
}

template <std::size_t k>
__attribute__((target("avx2"), always_inline)) inline void
store_lane(EngineFrame& f, const OwnValues<V4>& o, V4 fb_rate_even, V4 fb_rate_odd,
           V4 rate_mix_even, V4 rate_mix_odd, V4 cnot_fm_even, V4 cnot_fm_odd,
           const FrameInput& in) noexcept {
    const D2 fb_rate = pair_of<k>(fb_rate_even, fb_rate_odd);
    std::memcpy(&f.pa.feedback, &fb_rate, sizeof fb_rate);
    std::memcpy(&f.pb.feedback, &fb_rate, sizeof fb_rate);
    const D2 rate_mix = pair_of<k>(rate_mix_even, rate_mix_odd);
    std::memcpy(&f.sp.rate, &rate_mix, sizeof rate_mix);
    f.sp.feedback = o.su3_fb[k];
    const D2 cnot_fm = pair_of<k>(cnot_fm_even, cnot_fm_odd);
    std::memcpy(&f.cnot, &cnot_fm, sizeof cnot_fm);
    store_input(f, in);
}

// `own_values_plain` four voices at a time, each lane doing one voice's
// operations; the values go straight to their frames, two at a time where
// they lie side by side.
__attribute__((target("avx2"))) void own_values_wide(const VoiceOverride* voices, std::size_t count,
                                                     const OwnTerms& t, const FrameInput& in,
                                                     EngineFrame* frames) noexcept {
    std::size_t i = 0;
    const V4 fm = splat<V4>(in.fm);
    for (; i + 4 <= count; i += 4) {
        const VoiceOverride* v = voices + i;
        const V4 rate = {v[0].rate, v[1].rate, v[2].rate, v[3].rate};
        const V4 x = {static_cast<double>(v[0].x), static_cast<double>(v[1].x),
                      static_cast<double>(v[2].x), static_cast<double>(v[3].x)};
        const V4 y = {static_cast<double>(v[0].y), static_cast<double>(v[1].y),
                      static_cast<double>(v[2].y), static_cast<double>(v[3].y)};
        const OwnValues<V4> o = own_values<V4>(rate, x, y, t);
        // Pairs of voices 0 and 2 (even) and 1 and 3 (odd).
        const V4 fr_even = __builtin_shuffle(o.fb, o.rate, L4{0, 4, 2, 6});
        const V4 fr_odd = __builtin_shuffle(o.fb, o.rate, L4{1, 5, 3, 7});
        const V4 rm_even = __builtin_shuffle(o.su3_rate, o.mix, L4{0, 4, 2, 6});
        const V4 rm_odd = __builtin_shuffle(o.su3_rate, o.mix, L4{1, 5, 3, 7});
        const V4 cf_even = __builtin_shuffle(o.cnot, fm, L4{0, 4, 2, 6});
        const V4 cf_odd = __builtin_shuffle(o.cnot, fm, L4{1, 5, 3, 7});
        EngineFrame* f = frames + i;
        store_lane<0>(f[0], o, fr_even, fr_odd, rm_even, rm_odd, cf_even, cf_odd, in);
        store_lane<1>(f[1], o, fr_even, fr_odd, rm_even, rm_odd, cf_even, cf_odd, in);
        store_lane<2>(f[2], o, fr_even, fr_odd, rm_even, rm_odd, cf_even, cf_odd, in);
        store_lane<3>(f[3], o, fr_even, fr_odd, rm_even, rm_odd, cf_even, cf_odd, in);
    }
    own_values_plain(voices + i, count - i, t, in, frames + i);
}
// `own_rates_plain` four voices at a time, each lane doing one voice's
// operations.
__attribute__((target("avx2"))) void own_rates_wide(const VoiceOverride* voices, std::size_t count,
                                                    const OwnTerms& t, const FrameInput& in,
                                                    EngineFrame* frames) noexcept {
    // The terms and bounds in every lane, made once.
    const V4 fm = splat<V4>(t.fm);
    const V4 octaves = splat<V4>(t.octaves);
    const V4 low = splat<V4>(kCircuitMinRate);
    const V4 high = splat<V4>(kCircuitMaxRate);
    const V4 su3_low = splat<V4>(kSu3MinRate);
    const V4 su3_high = splat<V4>(kSu3MaxRate);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const VoiceOverride* v = voices + i;
        V4 rate = {v[0].rate, v[1].rate, v[2].rate, v[3].rate};
        V4 su3_rate = rate;
        if (t.moves_rate) {
            // As `clamped` bounds them.
            const V4 moved = fm + rate * octaves;
            rate = moved < low ? low : (high < moved ? high : moved);
            const V4 su3_moved = su3_rate * octaves;
            su3_rate =
                su3_moved < su3_low ? su3_low : (su3_high < su3_moved ? su3_high : su3_moved);
        }
        EngineFrame* f = frames + i;
        for (std::size_t k = 0; k < 4; ++k) {
            f[k].pa.rate = rate[k];
            f[k].pb.rate = rate[k];
            f[k].sp.rate = su3_rate[k];
            f[k].fm = in.fm;
            store_input(f[k], in);
        }
    }
    own_rates_plain(voices + i, count - i, t, in, frames + i);
}
#else
const bool kWideOwnValues = false;
void own_values_wide(const VoiceOverride* voices, std::size_t count, const OwnTerms& t,
                     const FrameInput& in, EngineFrame* frames) noexcept {
    own_values_plain(voices, count, t, in, frames);
}
void own_rates_wide(const VoiceOverride* voices, std::size_t count, const OwnTerms& t,
                    const FrameInput& in, EngineFrame* frames) noexcept {
    own_rates_plain(voices, count, t, in, frames);
}
#endif

} // namespace

DualEngine::DualEngine(const EngineSettings& settings, double sample_rate, const double* voice_rate)
    : a_(quorl::Processor::new_with_params(sample_rate, head_params(settings, voice_rate, false))),
      b_(quorl::Processor::new_with_params(sample_rate, head_params(settings, voice_rate, true))),
      cnot_step_(step_over(0.01, sample_rate)), bypass_step_(step_over(0.02, sample_rate)),
      su3_(settings.su3, sample_rate), blend_step_(step_over(0.02, sample_rate)) {
    reset(settings);
}

void DualEngine::start_from(const DualEngine& fresh, double voice_rate) noexcept {
    *this = fresh;
    // The voice rate reaches only the circuits' configured rate (`head_params`).
    a_.take_start_rate(voice_rate);
    b_.take_start_rate(voice_rate);
}

namespace {

// The same bits: floating-point values compared as bits, anything else
// with ==.
template <typename T> bool same(T x, T y) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        return std::bit_cast<Bits>(x) == std::bit_cast<Bits>(y);
    } else {
        return x == y;
    }
}

} // namespace

bool DualEngine::starts_alike(const EngineSettings& a, const EngineSettings& b) noexcept {
    // What the constructor and `reset` read, with a voice rate: the
    // circuits' rate and wet come from the voice, their CNOT step from the
    // head.
    const quorl::ProcessorParams& ca = a.circuit;
    const quorl::ProcessorParams& cb = b.circuit;
    const quorl::su3::Su3Params& sa = a.su3;
    const quorl::su3::Su3Params& sb = b.su3;
    return same(ca.feedback, cb.feedback) && same(ca.output, cb.output) &&
           same(ca.input_mode, cb.input_mode) && same(sa.rate, sb.rate) && same(sa.mix, sb.mix) &&
           same(sa.twist, sb.twist) && same(sa.feedback, sb.feedback) && same(sa.drive, sb.drive) &&
           same(sa.wet, sb.wet) && same(sa.level, sb.level) && same(sa.input_mode, sb.input_mode) &&
           same(a.cnot_mix, b.cnot_mix) && same(a.su3_blend, b.su3_blend) &&
           same(a.color_order, b.color_order) && same(a.lab_clip_l, b.lab_clip_l) &&
           same(a.lab_clip_a, b.lab_clip_a) && same(a.lab_clip_b, b.lab_clip_b) &&
           same(a.lab_clip_enabled, b.lab_clip_enabled) && same(a.moth_mode, b.moth_mode) &&
           same(a.anna_amount, b.anna_amount) && same(a.palette21_amount, b.palette21_amount);
}

VoiceStart::VoiceStart(const EngineSettings& settings, double sample_rate) noexcept
    : settings_(settings), sample_rate_(sample_rate), fresh_(settings, sample_rate, &kStartRate) {}

void VoiceStart::start(DualEngine& engine, const EngineSettings& settings, double sample_rate,
                       double rate) noexcept {
    if (!same_double(sample_rate, sample_rate_) || !DualEngine::starts_alike(settings, settings_)) {
        settings_ = settings;
        sample_rate_ = sample_rate;
        fresh_ = DualEngine(settings, sample_rate, &kStartRate);
    }
    engine.start_from(fresh_, rate);
}

void DualEngine::set_icosik(bool on) noexcept {
    a_.stages().set_icosik(on);
    b_.stages().set_icosik(on);
    su3_.stages().set_icosik(on);
}

void DualEngine::reset(const EngineSettings& s) noexcept {
    a_.reset();
    b_.reset();
    cnot_mix_ = unit_or_zero(s.cnot_mix);
    su3_.reset(s.su3);
    for (quorl::head_stages::HeadStages* h : {&a_.stages(), &b_.stages(), &su3_.stages()}) {
        h->set_color_order(s.color_order);
        h->complete_color_order_fade();
        h->reset_lab_clip(s.lab_clip());
        h->set_moth_mode(moth_of(s.moth_mode));
        h->reset_moth();
    }
    reset_transform_amounts(s);
    su3_blend_ = s.su3_blend;
    su3_active_ = s.su3_blend >= 0.5f;
}

void DualEngine::reset_transform_amounts(const EngineSettings& s) noexcept {
    const double anna = unit_or_zero(s.anna_amount);
    const float palette = unit_or_zero(s.palette21_amount);
    for (quorl::head_stages::HeadStages* h : {&a_.stages(), &b_.stages(), &su3_.stages()}) {
        h->jump_anna_amount(anna);
        h->set_palette21_amount(palette);
    }
}

bool DualEngine::configures_alike(const EngineSettings& a, const EngineSettings& b) noexcept {
    return same(a.moth_mode, b.moth_mode) && same(a.anna_amount, b.anna_amount) &&
           same(a.lab_clip_l, b.lab_clip_l) && same(a.lab_clip_a, b.lab_clip_a) &&
           same(a.lab_clip_b, b.lab_clip_b) && same(a.lab_clip_enabled, b.lab_clip_enabled) &&
           same(a.color_order, b.color_order) && same(a.palette21_amount, b.palette21_amount) &&
           a.firmware == b.firmware && same(a.octave_down, b.octave_down) &&
           same(a.subhex_amount, b.subhex_amount) && same(a.dyn_mode, b.dyn_mode) &&
           same(a.lab_mode, b.lab_mode);
}

void DualEngine::configure(const EngineSettings& s) noexcept {
    const std::uint8_t moth = moth_of(s.moth_mode);
    const bool anna_ok = std::isfinite(s.anna_amount);
    const double anna = anna_ok ? num::clamp(static_cast<double>(s.anna_amount), 0.0, 1.0) : 0.0;
    const quorl::lab_clip::Settings clip = s.lab_clip();
    for (quorl::head_stages::HeadStages* h : {&a_.stages(), &b_.stages(), &su3_.stages()}) {
        h->set_color_order(s.color_order);
        h->set_palette21_amount(s.palette21_amount);
        h->set_firmware(s.firmware);
        h->set_octave_down(s.octave_down);
        h->set_subhex_amount(s.subhex_amount);
        if (anna_ok) h->set_anna_amount(anna);
        h->set_dyn_mode(s.dyn_mode);
        h->set_lab_mode(s.lab_mode);
        h->set_lab_clip(clip);
        h->set_moth_mode(moth);
    }
}

SharedModulation SharedModulation::of(const ModulationInput& m) noexcept {
    SharedModulation s;
#if defined(__SSE2__)
    // The eight offsets four at a time (every x86-64 processor has these
    // vectors): each lane `num::finite_or_zero`, then widened to double,
    // which is exact, and stored in the order of `SharedModulation`.
    static_assert(offsetof(ModulationInput, drive) == offsetof(ModulationInput, rate) + 16);
    static_assert(offsetof(ModulationInput, fm) == offsetof(ModulationInput, rate) + 28);
    static_assert(offsetof(SharedModulation, output) ==
                  offsetof(SharedModulation, rate_offset) + 56);
    const __m128 zero = _mm_setzero_ps();
    __m128 lo = _mm_loadu_ps(&m.rate);  // rate, feedback, cnot, twist
    __m128 hi = _mm_loadu_ps(&m.drive); // drive, wet, output, fm
    lo = _mm_and_ps(lo, _mm_cmpeq_ps(_mm_sub_ps(lo, lo), zero));
    hi = _mm_and_ps(hi, _mm_cmpeq_ps(_mm_sub_ps(hi, hi), zero));
    const __m128 twist_drive = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(0, 0, 3, 3));
    double* out = &s.rate_offset;
    _mm_storeu_pd(out,
                  _mm_cvtps_pd(_mm_move_ss(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 3, 0)), lo)));
    _mm_storeu_pd(out + 2, _mm_cvtps_pd(_mm_shuffle_ps(lo, lo, _MM_SHUFFLE(0, 0, 2, 1))));
    _mm_storeu_pd(out + 4,
                  _mm_cvtps_pd(_mm_shuffle_ps(twist_drive, twist_drive, _MM_SHUFFLE(0, 0, 2, 0))));
    _mm_storeu_pd(out + 6, _mm_cvtps_pd(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(0, 0, 2, 1))));
#else
    const auto finite = [](float v) { return static_cast<double>(num::finite_or_zero(v)); };
    s.rate_offset = finite(m.rate);
    s.fm = finite(m.fm);
    s.feedback = finite(m.feedback);
    s.cnot = finite(m.cnot);
    s.twist = finite(m.twist);
    s.drive = finite(m.drive);
    s.wet = finite(m.wet);
    s.output = finite(m.output);
#endif
    s.moves_rate = s.rate_offset != 0.0 || s.fm != 0.0;
    if (s.moves_rate) s.octaves = std::exp2(8.0 * s.rate_offset);
    return s;
}

Frame DualEngine::frame_with_modulation(const EngineSettings& settings, const VoiceOverride* voice,
                                        const ModulationInput& m_in, float left,
                                        float right) noexcept {
    return frame_with_shared(settings, voice, m_in, SharedModulation::of(m_in), left, right);
}

Frame DualEngine::frame_with_shared(const EngineSettings& settings, const VoiceOverride* voice,
                                    const ModulationInput& m_in, const SharedModulation& m,
                                    float left, float right) noexcept {
    EngineFrame f;
    begin_frame(settings, voice, m, left, right, m_in.unshaped != 0, f);
    return end_frame(settings, m_in, f,
                     pair_.process_sample(a_, f.pa, b_, f.pb, f.left, f.right, f.unshaped));
}

void DualEngine::begin_frame(const EngineSettings& settings, const VoiceOverride* voice,
                             const SharedModulation& m, float left, float right, bool unshaped,
                             EngineFrame& f) const noexcept {
    quorl::ProcessorParams cp = settings.circuit;
    quorl::su3::Su3Params& sp = f.sp;
    sp = settings.su3;
    double cnot = settings.cnot_mix;
    if (voice) {
        cp.rate = voice->rate;
        sp.rate = voice->rate;
        cp.wet = 1.0;
        sp.wet = 1.0;
        const double x = num::finite_or_zero(voice->x);
        const double y = num::finite_or_zero(voice->y) - 0.5;
        cp.feedback = add_clamped(cp.feedback, 0.35 * x, 0.0, 1.0);
        sp.feedback = add_clamped(sp.feedback, 0.35 * x, 0.0, 1.0);
        sp.mix = add_clamped(sp.mix, y, 0.0, 1.0);
        cnot = add_clamped(cnot, y, 0.0, 1.0);
    }

    const double fm = m.fm;
    if (m.moves_rate) {
        const double octaves = m.octaves;
        cp.rate = num::clamp(fm + cp.rate * octaves, kCircuitMinRate, kCircuitMaxRate);
        sp.rate = num::clamp(sp.rate * octaves, kSu3MinRate, kSu3MaxRate);
    }
    if (const double o = m.feedback; o != 0.0) {
        cp.feedback = add_clamped(cp.feedback, o, 0.0, 1.0);
        sp.feedback = add_clamped(sp.feedback, o, 0.0, 1.0);
    }
    if (const double o = m.cnot; o != 0.0) {
        sp.mix = add_clamped(sp.mix, o, 0.0, 1.0);
        cnot = add_clamped(cnot, o, 0.0, 1.0);
    }
    add_voice_free_offsets(m, cp, sp);

    f.cnot = cnot;
    set_heads_and_input(f, cp, fm, left, right, unshaped);
}

void DualEngine::begin_frames(const EngineSettings& settings, std::span<const VoiceOverride> voices,
                              const SharedModulation& m, float left, float right, bool unshaped,
                              std::span<EngineFrame> frames, StagedBase* kept) noexcept {
    begin_frames_on(kWideOwnValues, settings, voices, m, left, right, unshaped, frames, kept);
}

void DualEngine::begin_frames_plain(const EngineSettings& settings,
                                    std::span<const VoiceOverride> voices,
                                    const SharedModulation& m, float left, float right,
                                    bool unshaped, std::span<EngineFrame> frames,
                                    StagedBase* kept) noexcept {
    begin_frames_on(false, settings, voices, m, left, right, unshaped, frames, kept);
}

void DualEngine::begin_frames_on(bool wide, const EngineSettings& settings,
                                 std::span<const VoiceOverride> voices, const SharedModulation& m,
                                 float left, float right, bool unshaped,
                                 std::span<EngineFrame> frames, StagedBase* kept) noexcept {
    // What every voice shares: the settings' values with the offsets that
    // do not depend on the voice (wet, output, twist, drive), and the input.
    EngineFrame base;
    quorl::ProcessorParams cp = settings.circuit;
    quorl::su3::Su3Params& sp = base.sp;
    sp = settings.su3;
    cp.wet = 1.0;
    sp.wet = 1.0;
    add_voice_free_offsets(m, cp, sp);
    set_heads_and_input(base, cp, m.fm, left, right, unshaped);

    // Then each voice's own: its rate, feedback, SU(3) mix and CNOT mix,
    // in the order `begin_frame` takes them.
    const OwnTerms terms = {settings.circuit.feedback,
                            settings.su3.feedback,
                            settings.su3.mix,
                            settings.cnot_mix,
                            m.fm,
                            m.octaves,
                            m.feedback,
                            m.cnot,
                            m.moves_rate};
    const std::size_t count = std::min(voices.size(), frames.size());
    // The first `holding` frames have the shared part already.
    std::size_t holding = 0;
    if (kept) {
        if (same_shared_part(kept->shared, base)) {
            holding = std::min(kept->frames, count);
        } else {
            kept->shared = base;
            kept->frames = 0;
            kept->jobs = 0;
        }
        kept->frames = std::max(kept->frames, count);
    }
    const FrameInput in = {base.fm, base.left, base.right, base.unshaped};
    // Frames that hold the shared part and their voices' own values, whose
    // voices and terms keep their bits, take only the input (their
    // frequency modulation is one of the terms).
    if (kept) {
        const std::array<std::uint64_t, 9> bits = terms_bits(terms);
        if (count <= holding && count <= kept->own && same_terms_but_rates(bits, kept->terms) &&
            std::memcmp(voices.data(), kept->voices.data(), count * sizeof(VoiceOverride)) == 0) {
            // The other terms hold their bits already: the rate offset, the
            // frequency modulation and whether they move the rate.
            if (bits[4] == kept->terms[4] && bits[5] == kept->terms[5] &&
                bits[8] == kept->terms[8]) {
                for (std::size_t i = 0; i < count; ++i) store_input(frames[i], in);
            } else {
                // Only the rate offset or the frequency modulation moved
                // (a modulated lane): the voices' rates alone are made
                // again.
                kept->terms = bits;
                if (wide)
                    own_rates_wide(voices.data(), count, terms, in, frames.data());
                else
                    own_rates_plain(voices.data(), count, terms, in, frames.data());
            }
            return;
        }
        kept->terms = bits;
        kept->own = count <= kept->voices.size() ? count : 0;
        std::copy_n(voices.data(), kept->own, kept->voices.data());
    }
    // The frames past those that hold it take the shared part; then every
    // frame its voice's own values and the frame's input.
    for (std::size_t i = holding; i < count; ++i) frames[i] = base;
    if (wide)
        own_values_wide(voices.data(), count, terms, in, frames.data());
    else
        own_values_plain(voices.data(), count, terms, in, frames.data());
}

Frame DualEngine::end_frame(const EngineSettings& settings, const ModulationInput& m_in,
                            const EngineFrame& f, const std::array<Frame, 2>& heads) noexcept {
    quorl::su3::Processor* processor = nullptr;
    quorl::su3::FrameArgs args;
    su3_job(settings, m_in, f, processor, args);
    const Frame fs =
        processor->frame_inner(args.params, args.unshaped, args.left, args.right, args.fm);
    return mix(settings, f, heads, fs);
}

void DualEngine::su3_job(const EngineSettings& settings, const ModulationInput& m_in,
                         const EngineFrame& f, quorl::su3::Processor*& processor,
                         quorl::su3::FrameArgs& args) noexcept {
    step_fades(f, settings.bypass ? 1.0f : 0.0f, m_in.set_su3_rate != 0, processor, args);
}

inline void DualEngine::step_bounded_fades(const EngineFrame& f, float bypass) noexcept {
    const float cnot = num::clamp(static_cast<float>(f.cnot), 0.0f, 1.0f);
    cnot_mix_ = toward_bounded(cnot_mix_, cnot, cnot_step_);
    bypass_fade_ = toward_bounded(bypass_fade_, bypass, bypass_step_);
}

void DualEngine::su3_jobs(const EngineSettings& settings, std::span<DualEngine* const> engines,
                          std::span<const std::uint8_t> set_su3_rate,
                          std::span<const EngineFrame> frames,
                          std::span<quorl::su3::Processor*> processors,
                          std::span<quorl::su3::FrameArgs> args, StagedBase* kept,
                          bool input_shared) noexcept {
    const float bypass = settings.bypass ? 1.0f : 0.0f;
    const std::size_t count = std::min(
        {engines.size(), set_su3_rate.size(), frames.size(), processors.size(), args.size()});
    // The first `holding` jobs have the shared part of the parameters.
    std::size_t holding = 0;
    if (kept) {
        holding = std::min(kept->jobs, count);
        kept->jobs = std::max(kept->jobs, count);
    }
    // Those args take only the parameters each voice has of its own, and
    // the input unless it is shared.
    const auto own_part = [&](std::size_t i) {
        const EngineFrame& f = frames[i];
        quorl::su3::FrameArgs& a = args[i];
        engines[i]->step_bounded_fades(f, bypass);
        engines[i]->take_su3_rate(f, set_su3_rate[i] != 0, processors[i]);
        a.params.rate = f.sp.rate;
        a.params.mix = f.sp.mix;
        a.params.feedback = f.sp.feedback;
        return std::pair<const EngineFrame&, quorl::su3::FrameArgs&>{f, a};
    };
    if (input_shared) {
        for (std::size_t i = 0; i < holding; ++i) own_part(i);
    } else {
        for (std::size_t i = 0; i < holding; ++i) {
            const auto [f, a] = own_part(i);
            a.fm = f.fm;
            a.left = f.left;
            a.right = f.right;
            a.unshaped = f.unshaped;
        }
    }
    for (std::size_t i = holding; i < count; ++i) {
        const EngineFrame& f = frames[i];
        engines[i]->step_bounded_fades(f, bypass);
        engines[i]->take_su3_rate(f, set_su3_rate[i] != 0, processors[i]);
        args[i] = {f.sp, f.fm, f.left, f.right, f.unshaped};
    }
}

void DualEngine::step_fades(const EngineFrame& f, float bypass, bool set_su3_rate,
                            quorl::su3::Processor*& processor,
                            quorl::su3::FrameArgs& args) noexcept {
    step_fades(f, bypass, set_su3_rate, processor);
    args = {f.sp, f.fm, f.left, f.right, f.unshaped};
}

void DualEngine::step_fades(const EngineFrame& f, float bypass, bool set_su3_rate,
                            quorl::su3::Processor*& processor) noexcept {
    cnot_mix_ = toward(cnot_mix_, num::clamp(static_cast<float>(f.cnot), 0.0f, 1.0f), cnot_step_);
    bypass_fade_ = toward(bypass_fade_, bypass, bypass_step_);
    take_su3_rate(f, set_su3_rate, processor);
}

void DualEngine::take_su3_rate(const EngineFrame& f, bool set_su3_rate,
                               quorl::su3::Processor*& processor) noexcept {
    const quorl::su3::Su3Params& sp = f.sp;
    if (set_su3_rate && std::isfinite(sp.rate)) {
        const double hz = num::clamp(sp.rate, kSu3MinRate, kSu3MaxRate);
        if (hz != su3_.params().rate) su3_.set_rate(hz);
    }
    processor = &su3_;
}

namespace {

// A voice's stereo frame from its heads' and SU(3) processor's frames and
// its fades.
Frame mixed(const std::array<Frame, 2>& heads, const Frame& fs, const Frame& in, float mix,
            float by, float w) noexcept {
    const Frame& fa = heads[0];
    const Frame& fb = heads[1];
    Frame y{};
    for (std::size_t k = 0; k < 2; ++k) {
        const float circuits = blend(blend(fa[k], fb[k], mix), in[k], by);
        const float su3 = w != 0.0f ? blend(fs[k], in[k], by) : 0.0f;
        y[k] = num::finite_or_zero(blend(circuits, su3, w));
    }
    return y;
}

} // namespace

Frame DualEngine::mix(const EngineSettings& settings, const EngineFrame& f,
                      const std::array<Frame, 2>& heads, const Frame& fs) noexcept {
    const float blend_target = unit_or_zero(settings.su3_blend);
    su3_blend_ = toward(su3_blend_, blend_target, blend_step_);
    su3_active_ = blend_target >= 0.5f;
    return mixed(heads, fs, {f.left, f.right}, cnot_mix_, bypass_fade_, su3_blend_);
}

namespace {

// The fades of the mixes of a run of up to sixteen voices, voice by voice.
struct MixFades {
    std::array<float, 16> mix, by, w;
};

void mixed_plain(std::span<const quorl::PairJob> heads, std::span<const Frame> su3,
                 std::span<const EngineFrame> frames, const MixFades& fades, std::size_t from,
                 std::size_t count, std::span<Frame> out) noexcept {
    for (std::size_t i = from; i < count; ++i)
        out[i] = mixed(heads[i].out, su3[i], {frames[i].left, frames[i].right}, fades.mix[i],
                       fades.by[i], fades.w[i]);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
const bool kWideMix = num::avx2_available();
using F8 = float __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// `blend`, lane by lane: every lane's value is the one `blend` picks.
__attribute__((target("avx2"), always_inline)) inline F8 blend_lanes(F8 a, F8 b, F8 t) noexcept {
    const F8 zero = {};
    const F8 one = zero + 1.0f;
    const F8 between = a * (one - t) + b * t;
    return t == zero ? a : (t == one ? b : between);
}

// Four voices' fades, each twice: the lanes of both channels of a voice.
__attribute__((target("avx2"), always_inline)) inline F8 each_twice(const float* v) noexcept {
    F4 q;
    std::memcpy(&q, v, sizeof q);
    return __builtin_shufflevector(q, q, 0, 0, 1, 1, 2, 2, 3, 3);
}

// `mixed` for four voices at a time, both channels of a voice side by side;
// the rest as the plain build mixes them.
__attribute__((target("avx2"))) void mixed_wide(std::span<const quorl::PairJob> heads,
                                                std::span<const Frame> su3,
                                                std::span<const EngineFrame> frames,
                                                const MixFades& fades, std::size_t count,
                                                std::span<Frame> out) noexcept {
    static_assert(sizeof(Frame) == 2 * sizeof(float) && sizeof(std::array<Frame, 2>) == sizeof(F4));
    static_assert(offsetof(EngineFrame, right) == offsetof(EngineFrame, left) + sizeof(float));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Each voice's heads: circuit A's left and right, then B's.
        std::array<F4, 4> q;
        for (std::size_t v = 0; v < 4; ++v) std::memcpy(&q[v], &heads[i + v].out, sizeof q[v]);
        const F4 fa01 = __builtin_shuffle(q[0], q[1], I4{0, 1, 4, 5});
        const F4 fa23 = __builtin_shuffle(q[2], q[3], I4{0, 1, 4, 5});
        const F4 fb01 = __builtin_shuffle(q[0], q[1], I4{2, 3, 6, 7});
        const F4 fb23 = __builtin_shuffle(q[2], q[3], I4{2, 3, 6, 7});
        const F8 fa = __builtin_shufflevector(fa01, fa23, 0, 1, 2, 3, 4, 5, 6, 7);
        const F8 fb = __builtin_shufflevector(fb01, fb23, 0, 1, 2, 3, 4, 5, 6, 7);
        F8 fs;
        std::memcpy(&fs, &su3[i], sizeof fs);
        // The inputs, left and right side by side in each frame.
        std::array<double, 4> pairs;
        for (std::size_t v = 0; v < 4; ++v)
            std::memcpy(&pairs[v], &frames[i + v].left, sizeof pairs[v]);
        F8 in;
        std::memcpy(&in, pairs.data(), sizeof in);
        const F8 mix = each_twice(&fades.mix[i]);
        const F8 by = each_twice(&fades.by[i]);
        const F8 w = each_twice(&fades.w[i]);
        const F8 zero = {};
        const F8 circuits = blend_lanes(blend_lanes(fa, fb, mix), in, by);
        const F8 s = w != zero ? blend_lanes(fs, in, by) : zero;
        const F8 y = blend_lanes(circuits, s, w);
        const F8 finite = y - y == zero ? y : zero;
        std::memcpy(&out[i], &finite, sizeof finite);
    }
    mixed_plain(heads, su3, frames, fades, i, count, out);
}
#else
const bool kWideMix = false;
void mixed_wide(std::span<const quorl::PairJob> heads, std::span<const Frame> su3,
                std::span<const EngineFrame> frames, const MixFades& fades, std::size_t count,
                std::span<Frame> out) noexcept {
    mixed_plain(heads, su3, frames, fades, 0, count, out);
}
#endif

} // namespace

void DualEngine::mix_many(const EngineSettings& settings, std::span<DualEngine* const> engines,
                          std::span<const EngineFrame> frames,
                          std::span<const quorl::PairJob> heads, std::span<const Frame> su3,
                          std::span<Frame> out) noexcept {
    const float blend_target = unit_or_zero(settings.su3_blend);
    const bool active = blend_target >= 0.5f;
    const std::size_t count =
        std::min({engines.size(), frames.size(), heads.size(), su3.size(), out.size()});
    // In runs of up to sixteen voices: their fades, then their mixes.
    MixFades fades;
    for (std::size_t from = 0; from < count; from += fades.mix.size()) {
        const std::size_t run = std::min(fades.mix.size(), count - from);
        for (std::size_t i = 0; i < run; ++i) {
            DualEngine& e = *engines[from + i];
            // The target is finite: `toward` without its test.
            e.su3_blend_ = toward_bounded(e.su3_blend_, blend_target, e.blend_step_);
            e.su3_active_ = active;
            fades.mix[i] = e.cnot_mix_;
            fades.by[i] = e.bypass_fade_;
            fades.w[i] = e.su3_blend_;
        }
        const auto h = heads.subspan(from, run);
        const auto s = su3.subspan(from, run);
        const auto f = frames.subspan(from, run);
        const auto o = out.subspan(from, run);
        if (kWideMix)
            mixed_wide(h, s, f, fades, run, o);
        else
            mixed_plain(h, s, f, fades, 0, run, o);
    }
}

} // namespace ferrant
