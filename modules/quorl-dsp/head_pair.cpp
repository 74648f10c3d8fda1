// Every helper here that takes or gives a four-lane vector (and the lane
// helpers it takes from the colour stages and the read-out) is always
// inlined, in every build: a function built for AVX hands such a vector
// over in a ymm register, one built without it on the stack, so a call
// between the plain and the AVX2 builds would lose it. How a plain build
// would pass it between functions thus concerns no caller.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/quorl-dsp/head_pair.hpp"

#include "modules/quorl-dsp/exact_sincos.hpp"
#include "modules/quorl-dsp/palette21_output.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

namespace quorl {
namespace {

namespace num = quillory::numeric;
using circuit_gates::Amplitude;
using circuit_gates::cos_sin;
using circuit_gates::CosSin;

// Four doubles: an amplitude of head A (re, im), then the same of head B;
// or a channel of A's colour 1, A's colour 2, B's colour 1, B's colour 2.
using V4 = double __attribute__((vector_size(32)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using F4 = float __attribute__((vector_size(16)));
using Mask4 = decltype(V4{} < V4{});

using Amplitudes = std::array<Amplitude, 4>;

// `Processor::same_bits` in the AVX2 build: the four numbers in one
// 256-bit test, the input mode and `cnot` in one 16-bit compare (both
// flags hold 0 or 1, so their bytes are equal exactly when they are).
static_assert(offsetof(ProcessorParams, feedback) == 0 && offsetof(ProcessorParams, rate) == 8 &&
              offsetof(ProcessorParams, wet) == 16 && offsetof(ProcessorParams, output) == 24 &&
              offsetof(ProcessorParams, input_mode) == 32 && offsetof(ProcessorParams, cnot) == 33);
// The bits where two parameter sets differ: the four numbers' in one
// vector, and whether the flags are the same.
struct ParamsDiff {
    using L4 = long long __attribute__((vector_size(32)));
    L4 numbers;
    bool same_flags;
    // The first set's numbers and flags as read.
    L4 given;
    std::uint16_t given_flags;
};
__attribute__((target("avx2"), always_inline)) inline ParamsDiff
params_diff(const ProcessorParams& x, const ProcessorParams& y) noexcept {
    const auto* px = reinterpret_cast<const unsigned char*>(&x);
    const auto* py = reinterpret_cast<const unsigned char*>(&y);
    ParamsDiff::L4 u, v;
    std::memcpy(&u, px, sizeof u);
    std::memcpy(&v, py, sizeof v);
    std::uint16_t s, t;
    std::memcpy(&s, px + 32, sizeof s);
    std::memcpy(&t, py + 32, sizeof t);
    return {u ^ v, s == t, u, s};
}
__attribute__((target("avx2"), always_inline)) inline bool
same_params(const ParamsDiff& d) noexcept {
    return __builtin_ia32_ptestz256(d.numbers, d.numbers) != 0 && d.same_flags;
}
// Both sets of `x` and `y` the same: the numbers of both in one test.
__attribute__((target("avx2"), always_inline)) inline bool
both_same_params(const ParamsDiff& x, const ParamsDiff& y) noexcept {
    const ParamsDiff::L4 any = x.numbers | y.numbers;
    return __builtin_ia32_ptestz256(any, any) != 0 && x.same_flags && y.same_flags;
}

bool same_bits(double x, double y) noexcept {
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

[[gnu::always_inline]] inline V4 join(const Amplitude& a, const Amplitude& b) noexcept {
    return V4{a.re, a.im, b.re, b.im};
}

// Two pairs of doubles, at `lo` and at `hi`, as the halves of one vector,
// in the AVX2 build: the second half inserted straight from memory. Not
// always inlined (the steps it sits in are built for no instruction set
// of their own), but taken in whole by the flattened AVX2 passes, the
// only ones that call it, through steps that are always inlined.
__attribute__((target("avx2,fma"))) inline V4 join_pairs_wide(const double* lo,
                                                              const double* hi) noexcept {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
}

// i v of both heads: (-im, re).
[[gnu::always_inline]] inline V4 times_i(V4 v) noexcept {
    const V4 n = -v;
    return __builtin_shufflevector(v, n, 5, 0, 7, 2);
}

// The cosine pair and sine pair of two gates turning by theta over slice m,
// spread over both heads' lanes.
struct Turn {
    V4 c, s;
};

// The build a step runs in: the plain one, or the AVX2 one (only where the
// processor has it), which takes its sines and cosines four at a time with
// the library's bits and its amplitudes 128 bits at a time.
enum class Build { plain, wide };

// (x0 + x1, y0 + y1, x2 + x3, y2 + y3): the sums of each pair of lanes of
// two vectors, side by side. The AVX2 build takes them in one horizontal
// add (built as `join_pairs_wide` is, for the same reason).
__attribute__((target("avx2,fma"))) inline V4 pair_sums_wide(V4 x, V4 y) noexcept {
    return _mm256_hadd_pd(x, y);
}
template <Build build> [[gnu::always_inline]] inline V4 pair_sums(V4 x, V4 y) noexcept {
    if constexpr (build == Build::wide) {
        return pair_sums_wide(x, y);
    } else {
        return __builtin_shufflevector(x, y, 0, 4, 2, 6) +
               __builtin_shufflevector(x, y, 1, 5, 3, 7);
    }
}

// Lanes 0 and 1, or 2 and 3, of `v` stored at `to` in one 128-bit store.
// The AVX2 build stores the high half straight from the vector's upper
// half (a shuffle to the low half first takes an instruction more).
[[gnu::always_inline]] inline void store_low(void* to, V4 v) noexcept {
    const circuit_gates::Lanes lo = __builtin_shufflevector(v, v, 0, 1);
    std::memcpy(to, &lo, sizeof lo);
}
template <Build build> [[gnu::always_inline]] inline void store_high(void* to, V4 v) noexcept {
    if constexpr (build == Build::wide) {
        std::memcpy(to, reinterpret_cast<const unsigned char*>(&v) + sizeof(circuit_gates::Lanes),
                    sizeof(circuit_gates::Lanes));
    } else {
        const circuit_gates::Lanes hi = __builtin_shufflevector(v, v, 2, 3);
        std::memcpy(to, &hi, sizeof hi);
    }
}

// The sines and cosines of `n` half-angles: `::sincos` of each, or four at
// a time with its bits. `x`, `s` and `c` hold `n` rounded up to four; the
// places after the `n`th are filled with an angle the series takes itself.
#if QUILLORY_EXACT_SINCOS
__attribute__((target("avx2,fma"))) inline void sines_fused(double* x, double* s, double* c,
                                                            std::size_t n) noexcept {
    for (std::size_t i = n; i % 4 != 0; ++i) x[i] = exact_sincos::kFiller;
    for (std::size_t i = 0; i < n; i += 4) {
        __m256d sv, cv;
        exact_sincos::sin_cos_lean(_mm256_loadu_pd(x + i), sv, cv);
        _mm256_storeu_pd(s + i, sv);
        _mm256_storeu_pd(c + i, cv);
    }
}
#endif
template <Build build>
inline __attribute__((always_inline)) void sines(double* x, double* s, double* c,
                                                 std::size_t n) noexcept {
#if QUILLORY_EXACT_SINCOS
    if constexpr (build == Build::wide) {
        sines_fused(x, s, c, n);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) ::sincos(x[i], &s[i], &c[i]);
}

inline void rotate_y(V4& x, V4& y, const Turn& t) noexcept {
    const V4 x0 = x, y0 = y;
    x = t.c * x0 - t.s * y0;
    y = t.s * x0 + t.c * y0;
}

inline void rotate_x(V4& x, V4& y, const Turn& t) noexcept {
    const V4 x0 = x, y0 = y;
    x = t.c * x0 - t.s * times_i(y0);
    y = t.c * y0 - t.s * times_i(x0);
}

[[gnu::always_inline]] inline V4 rotate_phase(V4 v, V4 c, V4 s) noexcept {
    return v * c + times_i(v) * s;
}

inline void rotate_z(V4& x, V4& y, const Turn& t) noexcept {
    x = rotate_phase(x, t.c, -t.s);
    y = rotate_phase(y, t.c, t.s);
}

// The state of both engines, amplitude by amplitude.
struct PairState {
    V4 q[4];

    template <Build build>
    [[gnu::always_inline]] void load(const Amplitudes& a, const Amplitudes& b) noexcept {
        for (std::size_t i = 0; i < 4; ++i)
            q[i] = build == Build::wide ? join_pairs_wide(&a[i].re, &b[i].re) : join(a[i], b[i]);
    }
    // Each amplitude in one 128-bit store (written element by element,
    // the compiler takes every double out of the register on its own).
    template <Build build> void store(Amplitudes& a, Amplitudes& b) const noexcept {
        for (std::size_t i = 0; i < 4; ++i) {
            store_low(&a[i], q[i]);
            store_high<build>(&b[i], q[i]);
        }
    }
};

// Four 32-bit integers as doubles (exactly).
[[gnu::always_inline]] inline V4 to_doubles(I4 x) noexcept {
    return head_stages::int_doubles<V4>(x);
}

// The lanes that are not finite as 0.
[[gnu::always_inline]] inline V4 finite_lanes(V4 x) noexcept {
    const V4 zero = {};
    return x - x == zero ? x : zero;
}

// A head's sample as a float, lane by lane: not finite gives 0, and the
// value is held inside the float range.
// `lo` and `hi` are -+ the largest float.
[[gnu::always_inline]] inline F4 to_output(V4 x, V4 lo, V4 hi) noexcept {
    const V4 finite = finite_lanes(x);
    const V4 held = finite < lo ? lo : (hi < finite ? hi : finite);
    return __builtin_convertvector(held, F4);
}

// `HeadStages::with_palette21` of both heads' codes and samples, lanes (A
// colour 1, A colour 2, B colour 1, B colour 2), head A's amount `pa` and
// head B's `pb`, in lanes: a head at amount 0 keeps its samples. The cells
// are found for the four codes at once.
[[gnu::always_inline]] inline V4 with_palette21(I4 codes, V4 samples, double pa,
                                                double pb) noexcept {
    namespace palette = palette21_output;
    const I4 cells = palette::cell_of_code(codes);
    V4 snapped;
    for (int k = 0; k < 4; ++k)
        snapped[k] = palette::kSamples[palette::nearest_index_in_cell(
            static_cast<std::size_t>(cells[k]), static_cast<std::uint32_t>(codes[k]))];
    const V4 p = {pa, pa, pb, pb};
    const V4 one = V4{} + 1.0, zero = {};
    const V4 blended = p == one ? snapped : p * snapped + (1.0 - p) * samples;
    return p == zero ? samples : blended;
}

// The numbers every pair's sample takes, as vectors in memory that the
// compiler cannot see into (`Uniforms::get`): each step takes them as
// operands from there instead of broadcasting every number anew for every
// pair. The same numbers as the one-head code's.
struct alignas(32) Uniforms {
    using Lanes = circuit_gates::Lanes;
    std::array<Lanes, kAngleTerms.size()> angle_terms; // `kAngleTerms`
    Lanes half2;                                       // 0.5
    Lanes one2;                                        // 1
    V4 byte_scale;                                     // 255
    V4 half;                                           // 0.5
    V4 code_offset;                                    // 2^23
    V4 code_scale;                                     // 2^-23
    V4 one;                                            // 1
    V4 shaped_lo, shaped_hi;                           // -+`Processor::kShapedLimit`
    V4 float_lo, float_hi;                             // -+the largest float

    static constexpr Uniforms make() noexcept {
        Uniforms u{};
        for (std::size_t i = 0; i < kAngleTerms.size(); ++i)
            u.angle_terms[i] = Lanes{kAngleTerms[i], kAngleTerms[i]};
        u.half2 = Lanes{0.5, 0.5};
        u.one2 = Lanes{1.0, 1.0};
        const auto four = [](double x) { return V4{x, x, x, x}; };
        u.byte_scale = four(255.0);
        u.half = four(0.5);
        u.code_offset = four(8388608.0);
        u.code_scale = four(1.0 / 8388608.0);
        u.one = four(1.0);
        constexpr double kFloatMax = std::numeric_limits<float>::max();
        u.shaped_lo = four(-Processor::kShapedLimit);
        u.shaped_hi = four(Processor::kShapedLimit);
        u.float_lo = four(-kFloatMax);
        u.float_hi = four(kFloatMax);
        return u;
    }
    // The numbers, through a pointer the compiler knows nothing of (an
    // empty statement hands it back), so that it reads them from memory.
    static inline __attribute__((always_inline)) const Uniforms& get() noexcept;
};
inline constexpr Uniforms kUniforms = Uniforms::make();
inline const Uniforms& Uniforms::get() noexcept {
    const Uniforms* u = &kUniforms;
    asm("" : "+r"(u));
    return *u;
}

} // namespace

HeadPair::HeadPair(bool wide) noexcept : wide_(wide && wide_available()) {}

bool HeadPair::wide_available() noexcept {
    return num::avx2_fma_available();
}

// One sample of two heads in lockstep, both configured.
class PairStep {
  public:
    using Frames = std::array<Frame, 2>;

    // `HeadPair::in_lockstep`, inlined where it is asked.
    static inline __attribute__((always_inline)) bool in_lockstep(const Processor& a,
                                                                  const Processor& b) noexcept {
        return in_step(a, b) && !a.stages_.holds_circuit() && !b.stages_.holds_circuit();
    }
    // The same for heads whose chains both only encode plain bytes
    // (`plain`, as `Plan::plain`): neither holds its circuit then (no LAB
    // or DYN mode is on).
    static inline __attribute__((always_inline)) bool
    in_lockstep(const Processor& a, const Processor& b, bool plain) noexcept {
        return in_step(a, b) &&
               (plain || (!a.stages_.holds_circuit() && !b.stages_.holds_circuit()));
    }
    // Both heads' chains only encode plain bytes.
    static inline __attribute__((always_inline)) bool plain_pair(const Processor& a,
                                                                 const Processor& b) noexcept {
        return a.stages_.plain_encoding() && b.stages_.plain_encoding();
    }

  private:
    // The same rate, input and gate cycle.
    static inline __attribute__((always_inline)) bool in_step(const Processor& a,
                                                              const Processor& b) noexcept {
        const Engine& ea = a.engine_;
        const Engine& eb = b.engine_;
        return same_bits(a.sample_rate_, b.sample_rate_) &&
               same_bits(a.params_.rate, b.params_.rate) &&
               a.params_.input_mode == b.params_.input_mode &&
               a.stages_.octave_down() == b.stages_.octave_down() && ea.step == eb.step &&
               same_bits(ea.step_phase, eb.step_phase);
    }

  public:
    // Both heads' `prepare`. Where both take new values and neither
    // changes `cnot` (which resets its head), the two `configure`s run in
    // one pass: each value kept unless finite, else clamped, lane by lane
    // as `configure` does it.
    static inline __attribute__((always_inline)) void prepare(Processor& a,
                                                              const ProcessorParams& pa,
                                                              Processor& b,
                                                              const ProcessorParams& pb) noexcept {
        prepare_with(a, pa, b, pb, Processor::same_bits(pa, a.configured_),
                     Processor::same_bits(pb, b.configured_), nullptr, nullptr);
    }
    // The same in the AVX2 build, which compares each head's parameters
    // in one test, and first both heads' in one (most often both heads
    // take the bits they were configured with, or neither does).
    static inline __attribute__((target("avx2"), always_inline)) void
    prepare_wide(Processor& a, const ProcessorParams& pa, Processor& b,
                 const ProcessorParams& pb) noexcept {
        const ParamsDiff da = params_diff(pa, a.configured_);
        const ParamsDiff db = params_diff(pb, b.configured_);
        if (both_same_params(da, db) && a.has_configured_ && b.has_configured_) return;
        prepare_with(a, pa, b, pb, same_params(da), same_params(db), &da, &db);
    }

  private:
    // `same_a`, `same_b`: whether each head's parameters hold the bits it
    // was configured with last.
    static inline __attribute__((always_inline)) void
    prepare_with(Processor& a, const ProcessorParams& pa, Processor& b, const ProcessorParams& pb,
                 bool same_a, bool same_b, const ParamsDiff* da, const ParamsDiff* db) noexcept {
        const bool new_a = !(a.has_configured_ && same_a);
        const bool new_b = !(b.has_configured_ && same_b);
        if (!(new_a && new_b && pa.cnot == a.params_.cnot && pb.cnot == b.params_.cnot)) {
            if (new_a) a.configure(pa);
            if (new_b) b.configure(pb);
            return;
        }
        take(a, pa, da);
        take(b, pb, db);
    }

  public:
    // Both heads on their own, as two separate heads take the sample.
    static Frames alone(Processor& a, const ProcessorParams& pa, Processor& b,
                        const ProcessorParams& pb, float left, float right,
                        bool unshaped) noexcept {
        return {a.process_sample_inner(pa, left, right, unshaped),
                b.process_sample_inner(pb, left, right, unshaped)};
    }

  private:
    // `configure`'s feedback, rate, wet and output: non-finite numbers
    // keep the stored value, the rest are clamped.
    // `read`, where not null: the parameters as the AVX2 build read them
    // to compare them, taken from there.
    static inline __attribute__((always_inline)) void
    take(Processor& p, const ProcessorParams& given, const ParamsDiff* read) noexcept {
        ProcessorParams& stored = p.params_;
        const V4 x = read != nullptr ? __builtin_bit_cast(V4, read->given)
                                     : V4{given.feedback, given.rate, given.wet, given.output};
        const V4 old = {stored.feedback, stored.rate, stored.wet, stored.output};
        const V4 lo = {0.0, 2.0, 0.0, 0.0};
        const V4 hi = {1.0, p.max_rate(), 1.0, Processor::kMaxOutput};
        // Held below `hi`, then above `lo` (never above `hi`): a number
        // below `lo` is below `hi` too, and one at or above `lo` stays
        // there when held below `hi`, so this is `lo` below `lo`, `hi`
        // above `hi` and `x` between (not a number passes).
        const V4 below = hi < x ? hi : x;
        const V4 clamped = lo > below ? lo : below;
        const V4 v = x - x == V4{} ? clamped : old;
        stored.feedback = v[0];
        stored.rate = v[1];
        stored.wet = v[2];
        stored.output = v[3];
        if (read != nullptr) {
            // The input mode with `cnot` in one store, as read (`take`
            // runs only where the given `cnot` is the stored one). The
            // numbers as one block, then the flags (the layout is checked
            // where they are compared).
            std::memcpy(&stored.input_mode, &read->given_flags, sizeof read->given_flags);
            std::memcpy(static_cast<void*>(&p.configured_), &read->given, sizeof read->given);
            std::memcpy(&p.configured_.input_mode, &read->given_flags, sizeof read->given_flags);
        } else {
            stored.input_mode = given.input_mode;
            p.configured_ = given;
        }
        p.has_configured_ = true;
    }

  public:
    // The dry sample every head of a step reads, and its code as heads
    // with input mode `mode` read it: worked out once for many pairs.
    struct Input {
        SamplePair dry;
        std::uint8_t mode;
        std::uint32_t code;
        // The code's channels as a chain without `icosik` reads them, and
        // as one with it reads them, each in both lanes (one per head).
        std::array<circuit_gates::Lanes, 3> plain_channels;
        std::array<circuit_gates::Lanes, 3> icosik_channels;

        static inline __attribute__((always_inline)) Input of(float left, float right,
                                                              std::uint8_t mode) noexcept {
            const SamplePair dry = {num::finite_or_zero(static_cast<double>(left)),
                                    num::finite_or_zero(static_cast<double>(right))};
            const std::uint32_t code = code_of(dry, mode);
            const RgbBytes in = unpack_code(code);
            const auto channels = [&](const std::array<double, 256>& read) {
                using circuit_gates::splat;
                return std::array<circuit_gates::Lanes, 3>{splat(read[in[0]]), splat(read[in[1]]),
                                                           splat(read[in[2]])};
            };
            return {dry, mode, code, channels(head_stages::kInputChannel[0]),
                    channels(head_stages::kInputChannel[1])};
        }
        static inline __attribute__((always_inline)) std::uint32_t
        code_of(const SamplePair& dry, std::uint8_t mode) noexcept {
            return finite_sample_code(head_stages::mono_input(mode, dry[0], dry[1]));
        }
    };

    // A sample's gate slices, planned before any turn: which slices run
    // depends only on the gate step, its phase and the step size, and the
    // angles only on the circuit colours, so every sine and cosine a
    // sample needs can be worked out before the first rotation (for one
    // pair, or for all the pairs of a bank at once).
    struct Slice {
        double m;
        std::uint16_t at; // the first of its half-angles in the sample's list
        std::uint8_t step;
    };
    // A bank keeps its pairs' plans in a list; 64 bytes apart, a plan's
    // place is one shift from its index.
    struct alignas(64) Plan {
        double rate;
        Slice slice[2];
        std::uint8_t slices;
        // Both heads' chains only encode their colours' plain bytes, with
        // nothing to move (`HeadStages::plain_encoding`).
        bool plain;
    };
    // The most half-angles one sample of a pair takes: two slices of two
    // turns of both heads.
    static constexpr std::size_t kMaxAngles = 8;

    // The first part of a sample of both heads: the input code, the
    // circuit colours, the gate cycle's slices (the step and its phase
    // moved on) and each slice's half-angles, appended to `angles` from
    // `count` on (`count` moved past them).
    static inline __attribute__((always_inline)) void
    begin(Processor& a, Processor& b, const Input& given, bool plain, const Uniforms& u, Plan& plan,
          double* angles, std::size_t& count) noexcept {
        const SamplePair dry = given.dry;
        const std::uint8_t mode = a.params_.input_mode;
        const std::uint32_t code = mode == given.mode ? given.code : Input::code_of(dry, mode);
        a.last_code_ = code;
        b.last_code_ = code;
        plan.rate = a.stages_.octave_down() ? a.params_.rate * 0.5 : a.params_.rate;

        plan.plain = plain;
        const CircuitColors g =
            circuit_colors(a, b, plan.plain, mode == given.mode ? &given : nullptr, u);
        Engine& ea = a.engine_;
        Engine& eb = b.engine_;
        const double k = 4.0 * plan.rate / a.sample_rate_;
        // Only the angles of the steps that run are formed (the same
        // numbers as all five formed at once).
        const auto angles_of_colors = [&] {
            return angles_of_terms(
                g.c[0], g.c[1], g.c[2], [&](std::size_t i) __attribute__((always_inline)) {
                    return u.angle_terms[i];
                });
        };
        std::uint8_t slices = 0;
        circuit_gates::run_gate_cycle(ea.step, ea.step_phase, k, [&](std::uint8_t s, double m) {
            plan.slice[slices++] = {m, static_cast<std::uint16_t>(count), s};
            // The half-angle theta m / 2 of both heads (halving is exact:
            // the product by one half is the quotient).
            const auto half = [&](circuit_gates::Lanes theta) {
                const circuit_gates::Lanes h = theta * m * u.half2;
                angles[count] = h[0];
                angles[count + 1] = h[1];
                count += 2;
            };
            switch (s) {
            case 0:
                half(angles_of_colors().theta3);
                break;
            case 1: {
                const AnglesOf<circuit_gates::Lanes> t = angles_of_colors();
                half(t.theta1);
                half(t.theta2);
                break;
            }
            case 2:
                // The CNOT turns by pi m alone, whatever the angles: its
                // cosine and sine join the sample's others where a head
                // that turns has not got them for this slice yet.
                if ((a.params_.cnot && m != ea.cnot_turn_.m) ||
                    (b.params_.cnot && m != eb.cnot_turn_.m))
                    angles[count++] = std::numbers::pi * m;
                break;
            default: {
                const AnglesOf<circuit_gates::Lanes> t = angles_of_colors();
                half(t.theta4);
                half(t.theta5);
                break;
            }
            }
        });
        plan.slices = slices;
        eb.step = ea.step;
        eb.step_phase = ea.step_phase;
    }

    // One sample of both heads, with its sines and cosines in between.
    template <Build build>
    static inline __attribute__((always_inline)) Frames
    run(Processor& a, Processor& b, const Input& given, bool unshaped) noexcept {
        const Uniforms& u = Uniforms::get();
        Plan plan;
        double angles[kMaxAngles], sin[kMaxAngles], cos[kMaxAngles];
        std::size_t count = 0;
        begin(a, b, given, plain_pair(a, b), u, plan, angles, count);
        sines<build>(angles, sin, cos, count);
        return finish<build>(a, b, plan, sin, cos, given.dry, unshaped, u);
    }

    // The rest of the sample once its sines and cosines are known: the
    // gates, the update count and read-out, the colour chains, levels, DC
    // blockers and mix.
    template <Build build>
    static inline __attribute__((always_inline)) Frames
    finish(Processor& a, Processor& b, const Plan& plan, const double* sin, const double* cos,
           const SamplePair dry, bool unshaped, const Uniforms& u) noexcept {
        return mix<build>(a, b, plan, gates<build>(a, b, plan, sin, cos), dry, unshaped, u);
    }

    // The colours both engines read, channel by channel in the lanes (A
    // colour 1, A colour 2, B colour 1, B colour 2), kept in registers for
    // the encoding (reading them back from the engines would wait for the
    // stores to land).
    struct ReadColors {
        V4 c[3];
    };

    // The colour chains, levels, DC blockers and mix of a sample whose
    // circuits have read `read`.
    template <Build build>
    static inline __attribute__((always_inline)) Frames
    mix(Processor& a, Processor& b, const Plan& plan, const ReadColors& read, const SamplePair dry,
        bool unshaped, const Uniforms& u) noexcept {
        const double rate = plan.rate;
        // Chains that only encode plain bytes have no ramp under way.
        if (!plan.plain) {
            a.stages_.advance_ramps(a.ramp_step_);
            b.stages_.advance_ramps(b.ramp_step_);
        }
        const firmware::InputPair input = {static_cast<float>(dry[0]), static_cast<float>(dry[1])};
        V4 wet_in;
        head_stages::HeadStages& sa = a.stages_;
        head_stages::HeadStages& sb = b.stages_;
        if (plan.plain || (sa.icosik() == sb.icosik() && sa.only_encodes() && sb.only_encodes())) {
            wet_in = encode<build>(a, b, read, input, plan.plain, u);
        } else {
            // No colour 2 read nibble-decimal for the next sample.
            a.engine_.read_b_nibbles_known_ = false;
            b.engine_.read_b_nibbles_known_ = false;
            const SamplePair wa =
                sa.process_pair(a.engine_.read_a, a.engine_.read_b, input, rate, a.sample_rate_);
            const SamplePair wb =
                sb.process_pair(b.engine_.read_a, b.engine_.read_b, input, rate, b.sample_rate_);
            wet_in = V4{wa[0], wa[1], wb[0], wb[1]};
        }

        // The smoothed wet and output levels of both heads, in lanes (A
        // wet, A output, B wet, B output), each head's two levels and their
        // targets read and stored as one pair; the fade-in in lanes (A, B).
        using circuit_gates::Lanes;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        static_assert(offsetof(Processor, output_smoothed_) ==
                          offsetof(Processor, wet_smoothed_) + sizeof(double) &&
                      offsetof(ProcessorParams, output) ==
                          offsetof(ProcessorParams, wet) + sizeof(double));
#pragma GCC diagnostic pop
        const auto pair_at = [](const double& first) {
            Lanes v;
            std::memcpy(&v, &first, sizeof v);
            return v;
        };
        const auto both = [](Lanes x, Lanes y) __attribute__((always_inline)) {
            return __builtin_shufflevector(x, y, 0, 1, 2, 3);
        };
        const auto pairs_at = [&](const double& x, const double& y) __attribute__((always_inline)) {
            if constexpr (build == Build::wide) {
                return join_pairs_wide(&x, &y);
            } else {
                return both(pair_at(x), pair_at(y));
            }
        };
        // Heads in lockstep run at the same sample rate, and the smoothing
        // step, fade-in step and DC coefficient are made of it alone (when
        // the head is made): head A's are head B's too.
        const auto all_of = [](const double& x) __attribute__((always_inline)) {
            return V4{x, x, x, x};
        };
        const V4 smoothing = all_of(a.smoothing_);
        V4 levels = pairs_at(a.wet_smoothed_, b.wet_smoothed_);
        levels += (pairs_at(a.params_.wet, b.params_.wet) - levels) * smoothing;
        const Lanes one = u.one2;
        const Lanes ramped =
            Lanes{a.start_ramp_, b.start_ramp_} + circuit_gates::splat(a.ramp_step_);
        const Lanes ramp2 = ramped < one ? ramped : one;
        store_low(&a.wet_smoothed_, levels);
        store_high<build>(&b.wet_smoothed_, levels);
        a.start_ramp_ = ramp2[0];
        b.start_ramp_ = ramp2[1];

        // The DC blockers: y = x - x[n-1] + coefficient * y[n-1].
        head_stages::DcBlocker& da = a.dc_;
        head_stages::DcBlocker& db = b.dc_;
        const V4 in = pairs_at(da.in[0], db.in[0]);
        const V4 out = pairs_at(da.out[0], db.out[0]);
        const V4 coefficient = all_of(da.coefficient);
        const V4 y = wet_in - in + coefficient * out;
        // Each pair in one 128-bit store (element by element, the compiler
        // stores the inputs' doubles one at a time).
        store_low(da.in.data(), wet_in);
        store_high<build>(db.in.data(), wet_in);
        store_low(da.out.data(), y);
        store_high<build>(db.out.data(), y);

        const V4 wet = __builtin_shufflevector(levels, levels, 0, 0, 2, 2);
        const V4 dry4 = {dry[0], dry[1], dry[0], dry[1]};
        const V4 v = dry4 * (u.one - wet) + y * wet;
        F4 o;
        if (!unshaped) {
            const V4 level = __builtin_shufflevector(levels, levels, 1, 1, 3, 3);
            const V4 shaped = v * level * __builtin_shufflevector(ramp2, ramp2, 0, 0, 1, 1);
            const V4 lo = u.shaped_lo, hi = u.shaped_hi;
            // Held inside the shaped limit (not a number passes), so
            // inside the float range: `to_output` without its hold.
            o = __builtin_convertvector(
                finite_lanes(shaped < lo ? lo : (hi < shaped ? hi : shaped)), F4);
        } else {
            o = to_output(v, u.float_lo, u.float_hi);
        }
        // The peaks, in lanes (A, B): every output is finite and its
        // magnitude +0 or above, so the largest of the peak and both
        // channels is the same number in whichever order it is taken. The
        // louder channel is picked among the floats (widening keeps their
        // order), then both heads' are widened at once from the low half.
        const F4 magnitude = std::bit_cast<F4>(std::bit_cast<I4>(o) & 0x7fffffff);
        const F4 other = __builtin_shufflevector(magnitude, magnitude, 1, 0, 3, 2);
        const F4 louder4 = magnitude < other ? other : magnitude;
        const Lanes louder = _mm_cvtps_pd(__builtin_shufflevector(louder4, louder4, 0, 2, 0, 2));
        Lanes peak = {a.peak_, b.peak_};
        peak = peak < louder ? louder : peak;
        a.peak_ = peak[0];
        b.peak_ = peak[1];
        a.samples_processed_ += 1;
        b.samples_processed_ += 1;
        const Frames frames = std::bit_cast<Frames>(o);
        return frames;
    }

  private:
    // Both heads' circuit colours, channel by channel in lanes (A, B): the
    // operations of `Processor::circuit_color` lane by lane.
    struct CircuitColors {
        circuit_gates::Lanes c[3];
    };
    static inline __attribute__((always_inline)) CircuitColors
    circuit_colors(const Processor& a, const Processor& b, bool plain, const Input* same_input,
                   const Uniforms& u) noexcept {
        using circuit_gates::Lanes;
        const head_stages::HeadStages& sa = a.stages_;
        const head_stages::HeadStages& sb = b.stages_;
        CircuitColors out;
        // Plain chains have the factory wiring: no loop source, no icosik.
        if (!plain && (sa.loop_source() != 0 || sb.loop_source() != 0)) {
            // A firmware loop source: each head's own reading.
            const Color ca = a.circuit_color();
            const Color cb = b.circuit_color();
            for (std::size_t i = 0; i < 3; ++i) out.c[i] = Lanes{ca[i], cb[i]};
            return out;
        }
        // The native colour 2 fed back, read nibble-decimal by a head with
        // `icosik` (b / 255 of the byte's reading, as `feedback_color`).
        const Color& na = a.engine_.read_b;
        const Color& nb = b.engine_.read_b;
        const Engine& ea = a.engine_;
        const Engine& eb = b.engine_;
        const bool any_icosik = !plain && (sa.icosik() || sb.icosik());
        // Each head with `icosik` kept that reading of its colour 2, or
        // none needs it: the colours fed back are read as they are.
        const bool kept = !any_icosik || ((!sa.icosik() || ea.read_b_nibbles_known_) &&
                                          (!sb.icosik() || eb.read_b_nibbles_known_));
        const Color& fa = kept && any_icosik && sa.icosik() ? ea.read_b_nibbles_ : na;
        const Color& fb = kept && any_icosik && sb.icosik() ? eb.read_b_nibbles_ : nb;
        Lanes f[3] = {Lanes{fa[0], fb[0]}, Lanes{fa[1], fb[1]}, Lanes{fa[2], fb[2]}};
        if (!kept) {
            using Mask = decltype(Lanes{} == Lanes{});
            const Mask icosik = {sa.icosik() ? -1 : 0, sb.icosik() ? -1 : 0};
            for (std::size_t i = 0; i < 3; ++i) {
                const head_stages::PairCodes bytes = head_stages::nibble_decimals(
                    head_stages::channel_bytes<head_stages::PairCodes>(f[i]));
                const Lanes read = __builtin_convertvector(bytes, Lanes) / 255.0;
                f[i] = icosik ? read : f[i];
            }
        }
        // Both heads read the same input code: as the step's input has it
        // read already (`same_input`, where they read it in its mode) when
        // both read its bytes alike, plainly or nibble-decimal.
        const Lanes w = {a.params_.feedback, b.params_.feedback};
        const Lanes keep = u.one2 - w;
        if (same_input != nullptr && (plain || sa.icosik() == sb.icosik())) {
            const std::array<Lanes, 3>& channels =
                !plain && sa.icosik() ? same_input->icosik_channels : same_input->plain_channels;
            for (std::size_t i = 0; i < 3; ++i) out.c[i] = channels[i] * keep + f[i] * w;
            return out;
        }
        const RgbBytes in = unpack_code(a.last_code_);
        for (std::size_t i = 0; i < 3; ++i) {
            const Lanes input = {sa.input_channel(in[i]), sb.input_channel(in[i])};
            out.c[i] = input * keep + f[i] * w;
        }
        return out;
    }

  public:
    // Both engines' gates over the planned slices, their update count and
    // their colours.
    template <Build build>
    static inline __attribute__((always_inline)) ReadColors
    gates(Processor& a, Processor& b, const Plan& plan, const double* sin,
          const double* cos) noexcept {
        Engine& ea = a.engine_;
        Engine& eb = b.engine_;
        const bool cnot_a = a.params_.cnot;
        const bool cnot_b = b.params_.cnot;
        PairState st;
        st.load<build>(ea.amplitudes, eb.amplitudes);
        // At most two slices.
        if (plan.slices > 0) apply_step<build>(st, plan.slice[0], sin, cos, ea, eb, cnot_a, cnot_b);
        if (plan.slices > 1) apply_step<build>(st, plan.slice[1], sin, cos, ea, eb, cnot_a, cnot_b);
        st.template store<build>(ea.amplitudes, eb.amplitudes);

        // `count_update` of both engines: only every 1024th update of
        // either has more to do than count.
        const bool renormalizes = (ea.sample_counter + 1) % Engine::kRenormalizeEvery == 0 ||
                                  (eb.sample_counter + 1) % Engine::kRenormalizeEvery == 0;
        if (renormalizes) [[unlikely]] {
            ea.count_update();
            eb.count_update();
            st.load<build>(ea.amplitudes, eb.amplitudes);
        } else {
            ea.sample_counter += 1;
            eb.sample_counter += 1;
        }
        return read_colors<build>(st, ea, eb);
    }

  private:
    // The turn of the half-angle pair at `at` (head A's, head B's).
    static inline __attribute__((always_inline)) Turn turn_at(const double* sin, const double* cos,
                                                              std::size_t at) noexcept {
        return {V4{cos[at], cos[at], cos[at + 1], cos[at + 1]},
                V4{sin[at], sin[at], sin[at + 1], sin[at + 1]}};
    }

    template <Build build>
    static inline __attribute__((always_inline)) void
    apply_step(PairState& st, const Slice& slice, const double* sin, const double* cos, Engine& ea,
               Engine& eb, bool cnot_a, bool cnot_b) noexcept {
        V4* q = st.q;
        switch (slice.step) {
        case 0: {
            const Turn t = turn_at(sin, cos, slice.at);
            rotate_y(q[0], q[2], t);
            rotate_y(q[1], q[3], t);
            break;
        }
        case 1: {
            const Turn z = turn_at(sin, cos, slice.at), y = turn_at(sin, cos, slice.at + 2u);
            rotate_z(q[0], q[2], z);
            rotate_z(q[1], q[3], z);
            rotate_y(q[0], q[1], y);
            rotate_y(q[2], q[3], y);
            break;
        }
        case 2: {
            // The fractional CNOT on (a2, a3) of each head that has it:
            // s = a2 + a3, d = a2 - a3 turned by -pi m, then (s + d) / 2
            // and (s - d) / 2 (halving is exact, so a product by one
            // half gives the quotient's bits).
            // Each head keeps its turn's cosine and sine while its slice
            // repeats; a new slice's are the planned ones.
            if (!cnot_a && !cnot_b) break;
            const auto take = [&](CnotTurn& t) {
                if (slice.m != t.m) t = {slice.m, cos[slice.at], sin[slice.at]};
            };
            if (cnot_a) take(ea.cnot_turn_);
            if (cnot_b) take(eb.cnot_turn_);
            const CnotTurn& ta = ea.cnot_turn_;
            const CnotTurn& tb = eb.cnot_turn_;
            const V4 c = {ta.c, ta.c, tb.c, tb.c};
            const V4 s = {-ta.s, -ta.s, -tb.s, -tb.s};
            const V4 x = q[2], y = q[3];
            const V4 sum = x + y;
            const V4 d = rotate_phase(x - y, c, s);
            // The lanes of the heads that turn, from a table.
            alignas(32) static constexpr std::int64_t kTurning[4][4] = {
                {0, 0, 0, 0}, {-1, -1, 0, 0}, {0, 0, -1, -1}, {-1, -1, -1, -1}};
            Mask4 on;
            std::memcpy(&on, kTurning[(cnot_a ? 1 : 0) | (cnot_b ? 2 : 0)], sizeof on);
            q[2] = on ? (sum + d) * 0.5 : x;
            q[3] = on ? (sum - d) * 0.5 : y;
            break;
        }
        default: {
            const Turn x = turn_at(sin, cos, slice.at), z = turn_at(sin, cos, slice.at + 2u);
            rotate_x(q[0], q[2], x);
            rotate_x(q[1], q[3], x);
            rotate_z(q[0], q[1], z);
            rotate_z(q[2], q[3], z);
            break;
        }
        }
    }

    // Colour 1 = (|a0 + a2|^2, |a1 + a3|^2, |a0 + a1|^2), colour 2 =
    // (|a0 + i a3|^2, |a1 + a2|^2, |a1 + i a3|^2) of both heads, lanes
    // (A colour 1, A colour 2, B colour 1, B colour 2).
    template <Build build>
    static inline __attribute__((always_inline)) ReadColors
    read_colors(const PairState& st, Engine& ea, Engine& eb) noexcept {
        const V4 a0 = st.q[0], a1 = st.q[1], a2 = st.q[2], a3 = st.q[3];
        // Each channel |x|^2 = re re + im im of the sums x of both heads:
        // the squares lane by lane, then each pair of lanes added, two
        // sums side by side (the same operations in the same order).
        const V4 ia3 = times_i(a3);
        const auto sq = [](V4 v) __attribute__((always_inline)) {
            return v * v;
        };
        const V4 c0 = pair_sums<build>(sq(a0 + a2), sq(a0 + ia3));
        const V4 c1 = pair_sums<build>(sq(a1 + a3), sq(a1 + a2));
        const V4 c2 = pair_sums<build>(sq(a0 + a1), sq(a1 + ia3));
        V4 o0, o1, o2;
        circuit_gates::normalized_lanes(c0, c1, c2, o0, o1, o2);
        const V4 first = __builtin_shufflevector(o0, o1, 0, 4, 2, 6); // colour 1 of A, of B
        if constexpr (build == Build::wide) {
            // Each head's colour 1 and colour 2 lie one after the other:
            // their first four channels in one 256-bit store, the last two
            // in one 128-bit store.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
            static_assert(offsetof(Engine, read_b) == offsetof(Engine, read_a) + sizeof(Color));
            constexpr std::size_t kAt = offsetof(Engine, read_a);
#pragma GCC diagnostic pop
            const V4 next = __builtin_shufflevector(o2, o0, 0, 5, 2, 7); // c1.2, c2.0
            const V4 last = __builtin_shufflevector(o1, o2, 1, 5, 3, 7); // c2.1, c2.2
            const V4 lead_a = __builtin_shufflevector(first, next, 0, 1, 4, 5);
            const V4 lead_b = __builtin_shufflevector(first, next, 2, 3, 6, 7);
            std::memcpy(reinterpret_cast<unsigned char*>(&ea) + kAt, &lead_a, sizeof lead_a);
            std::memcpy(reinterpret_cast<unsigned char*>(&eb) + kAt, &lead_b, sizeof lead_b);
            store_low(&ea.read_b[1], last);
            store_high<build>(&eb.read_b[1], last);
        } else {
            // Channels 0 and 1 of each colour side by side, in one 128-bit
            // store each.
            const V4 second = __builtin_shufflevector(o0, o1, 1, 5, 3, 7); // colour 2 of A, of B
            store_low(ea.read_a.data(), first);
            store_low(ea.read_b.data(), second);
            store_high<build>(eb.read_a.data(), first);
            store_high<build>(eb.read_b.data(), second);
            ea.read_a[2] = o2[0];
            ea.read_b[2] = o2[1];
            eb.read_a[2] = o2[2];
            eb.read_b[2] = o2[3];
        }
        // `read_b_nibbles_known_` goes with these colours: `mix`, which
        // always follows, sets it.
        return {{o0, o1, o2}};
    }

    // Both chains while they only encode, with the same colour encoding:
    // the colours' bytes (read nibble-decimal with `icosik`) become the
    // samples, then palette21.
    template <Build build>
    static inline __attribute__((always_inline)) V4
    encode(Processor& a, Processor& b, const ReadColors& read, const firmware::InputPair& input,
           bool plain, const Uniforms& u) noexcept {
        const V4* ch = read.c;
        // Normalised read-outs: inside 0..1 already.
        const auto bytes_of = [&](V4 c) __attribute__((always_inline)) {
            return head_stages::unit_channel_bytes<I4>(c, u.byte_scale, u.half);
        };
        I4 bytes[3] = {bytes_of(ch[0]), bytes_of(ch[1]), bytes_of(ch[2])};
        V4 colors[3] = {ch[0], ch[1], ch[2]};
        const bool icosik = !plain && a.stages_.icosik();
        if (icosik) {
            for (std::size_t i = 0; i < 3; ++i) {
                bytes[i] = head_stages::nibble_decimals(bytes[i]);
                colors[i] = to_doubles(bytes[i]) / u.byte_scale;
            }
            // Colour 2 as read nibble-decimal is what each head feeds back
            // on its next sample.
            Engine& ea = a.engine_;
            Engine& eb = b.engine_;
            // Channels 0 and 1 of both heads' in one in-lane shuffle.
            const V4 first = __builtin_shufflevector(colors[0], colors[1], 1, 5, 3, 7);
            store_low(ea.read_b_nibbles_.data(), first);
            store_high<build>(eb.read_b_nibbles_.data(), first);
            ea.read_b_nibbles_[2] = colors[2][1];
            eb.read_b_nibbles_[2] = colors[2][3];
            ea.read_b_nibbles_known_ = true;
            eb.read_b_nibbles_known_ = true;
        } else {
            // Not worked out for these colours.
            a.engine_.read_b_nibbles_known_ = false;
            b.engine_.read_b_nibbles_known_ = false;
        }
        const I4 codes = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
        const V4 samples = (to_doubles(codes) - u.code_offset) * u.code_scale;
        V4 wet = samples;
        // What each head's stages keep of its encoding. The AVX2 build
        // takes each head's colour 1 then colour 2 as three pairs from the
        // halves of the lanes (head A low, head B high) and stores each in
        // one 128-bit store; the plain build, which would copy such pairs
        // through the stack, takes them element by element.
        using circuit_gates::Lanes;
        if constexpr (build == Build::wide) {
            // Each head's colour 1 then colour 2 as three pairs, head A's in
            // the low halves and head B's in the high halves of three
            // in-lane shuffles, each half in one 128-bit store.
            const V4 p0 = __builtin_shufflevector(colors[0], colors[1], 0, 4, 2, 6);
            const V4 p1 = __builtin_shufflevector(colors[2], colors[0], 0, 5, 2, 7);
            const V4 p2 = __builtin_shufflevector(colors[1], colors[2], 1, 5, 3, 7);
            a.stages_.record_encoded_by(
                [&](double* to) __attribute__((always_inline)) {
                    store_low(to, p0);
                    store_low(to + 2, p1);
                    store_low(to + 4, p2);
                },
                input);
            b.stages_.record_encoded_by(
                [&](double* to) __attribute__((always_inline)) {
                    store_high<build>(to, p0);
                    store_high<build>(to + 2, p1);
                    store_high<build>(to + 4, p2);
                },
                input);
        } else {
            // The plain build, which would copy such pairs through the
            // stack, takes them element by element.
            const auto record = [&](head_stages::HeadStages& s, std::size_t l) {
                const ColorPair pair = {colors[0][l],     colors[1][l],     colors[2][l],
                                        colors[0][l + 1], colors[1][l + 1], colors[2][l + 1]};
                s.record_encoded(pair, input);
            };
            record(a.stages_, 0);
            record(b.stages_, 2);
        }
        if (!plain) {
            const double pa = a.stages_.palette21_amount();
            const double pb = b.stages_.palette21_amount();
            // Either amount not 0, both tested at once.
            const circuit_gates::Lanes amounts = {pa, pb};
            const auto on = amounts != circuit_gates::Lanes{};
            if ((on[0] | on[1]) != 0) wet = with_palette21(codes, samples, pa, pb);
        }
        return wet;
    }
};

namespace {

using Frames = std::array<Frame, 2>;

using PairInput = PairStep::Input;

__attribute__((flatten)) Frames pair_plain(Processor& a, Processor& b, const PairInput& input,
                                           bool unshaped) noexcept {
    return PairStep::run<Build::plain>(a, b, input, unshaped);
}

void prepare_plain(Processor& a, const ProcessorParams& pa, Processor& b,
                   const ProcessorParams& pb) noexcept {
    PairStep::prepare(a, pa, b, pb);
}

__attribute__((target("avx2"))) void prepare_wide(Processor& a, const ProcessorParams& pa,
                                                  Processor& b,
                                                  const ProcessorParams& pb) noexcept {
    PairStep::prepare_wide(a, pa, b, pb);
}

// The AVX2 build takes its sines and cosines four at a time.
__attribute__((target("avx2,fma"), flatten)) Frames
pair_wide(Processor& a, Processor& b, const PairInput& input, bool unshaped) noexcept {
    return PairStep::run<Build::wide>(a, b, input, unshaped);
}

// The colour chains and mix of a pair's sample in each build, one call per
// pair in a bank.
__attribute__((flatten)) Frames mix_plain(Processor& a, Processor& b, const PairStep::Plan& plan,
                                          const PairStep::ReadColors& read, const SamplePair& dry,
                                          bool unshaped, const Uniforms& u) noexcept {
    return PairStep::mix<Build::plain>(a, b, plan, read, dry, unshaped, u);
}

__attribute__((target("avx2,fma"), flatten)) Frames
mix_wide(Processor& a, Processor& b, const PairStep::Plan& plan, const PairStep::ReadColors& read,
         const SamplePair& dry, bool unshaped, const Uniforms& u) noexcept {
    return PairStep::mix<Build::wide>(a, b, plan, read, dry, unshaped, u);
}

} // namespace

bool HeadPair::in_lockstep(const Processor& a, const Processor& b) noexcept {
    return PairStep::in_lockstep(a, b);
}

std::array<Frame, 2> HeadPair::process_sample(Processor& a, const ProcessorParams& pa, Processor& b,
                                              const ProcessorParams& pb, float left, float right,
                                              bool unshaped) const noexcept {
    if (wide_) {
        prepare_wide(a, pa, b, pb);
    } else {
        prepare_plain(a, pa, b, pb);
    }
    if (!in_lockstep(a, b)) return PairStep::alone(a, pa, b, pb, left, right, unshaped);
    const PairInput input = PairInput::of(left, right, a.params_.input_mode);
    return wide_ ? pair_wide(a, b, input, unshaped) : pair_plain(a, b, input, unshaped);
}

HeadBank::HeadBank(bool wide) noexcept : wide_(wide && HeadPair::wide_available()) {}

namespace {

// The bank's pass in one build: the pairs' samples in stages over the
// pairs, each stage a loop whose pairs do not wait for each other: every
// pair's parameters, lockstep check (a pair out of lockstep takes its
// sample there, each head alone), input code, colours, gate slices and
// half-angles; then all their sines and
// cosines at once; then every pair's gates and read-out; then the rest of
// every pair's sample (`Mix`). (Taking each pair's mix right after its
// gates saves the colours' trip through the stack but runs slower: the
// pairs' gates no longer overlap.) A pair's own operations stay those of
// its sample taken alone.
template <void (*Prepare)(Processor&, const ProcessorParams&, Processor&, const ProcessorParams&),
          Build build,
          Frames (*Mix)(Processor&, Processor&, const PairStep::Plan&, const PairStep::ReadColors&,
                        const SamplePair&, bool, const Uniforms&)>
inline __attribute__((always_inline)) void bank_pass(std::span<PairJob> jobs, float left,
                                                     float right, bool unshaped) noexcept {
    if (jobs.empty()) return;
    // The dry sample and its code once for all pairs (as the first pair's
    // heads, configured, read it; pairs in another input mode work their
    // code out).
    Prepare(*jobs[0].a, *jobs[0].pa, *jobs[0].b, *jobs[0].pb);
    const PairInput input = PairInput::of(left, right, jobs[0].a->params().input_mode);
    const Uniforms& u = Uniforms::get();
    // Pairs in groups of this many, their plans and angles on the stack.
    constexpr std::size_t kGroup = 16;
    PairStep::Plan plans[kGroup];
    PairJob* banked[kGroup];
    double angles[kGroup * PairStep::kMaxAngles];
    double sin[kGroup * PairStep::kMaxAngles], cos[kGroup * PairStep::kMaxAngles];
    for (std::size_t first = 0; first < jobs.size(); first += kGroup) {
        const std::size_t last = std::min(jobs.size(), first + kGroup);
        std::size_t pairs = 0, count = 0;
        for (std::size_t i = first; i < last; ++i) {
            PairJob& j = jobs[i];
            if (i != 0) Prepare(*j.a, *j.pa, *j.b, *j.pb);
            const bool plain = PairStep::plain_pair(*j.a, *j.b);
            if (!PairStep::in_lockstep(*j.a, *j.b, plain)) [[unlikely]] {
                j.out = PairStep::alone(*j.a, *j.pa, *j.b, *j.pb, left, right, unshaped);
                continue;
            }
            // The plan's place kept as a pointer the compiler cannot
            // work out again from the count (which it would, each time).
            PairStep::Plan* plan = plans + pairs;
            asm("" : "+r"(plan));
            PairStep::begin(*j.a, *j.b, input, plain, u, *plan, angles, count);
            banked[pairs++] = &j;
        }
        sines<build>(angles, sin, cos, count);
        PairStep::ReadColors reads[kGroup];
        for (std::size_t k = 0; k < pairs; ++k) {
            PairJob& j = *banked[k];
            reads[k] = PairStep::gates<build>(*j.a, *j.b, plans[k], sin, cos);
        }
        for (std::size_t k = 0; k < pairs; ++k) {
            PairJob& j = *banked[k];
            j.out = Mix(*j.a, *j.b, plans[k], reads[k], input.dry, unshaped, u);
        }
    }
}

__attribute__((flatten)) void bank_plain(std::span<PairJob> jobs, float left, float right,
                                         bool unshaped) noexcept {
    bank_pass<prepare_plain, Build::plain, mix_plain>(jobs, left, right, unshaped);
}

__attribute__((target("avx2,fma"), flatten)) void bank_wide(std::span<PairJob> jobs, float left,
                                                            float right, bool unshaped) noexcept {
    bank_pass<prepare_wide, Build::wide, mix_wide>(jobs, left, right, unshaped);
}

} // namespace

void HeadBank::process(std::span<PairJob> jobs, float left, float right,
                       bool unshaped) const noexcept {
    if (wide_) {
        bank_wide(jobs, left, right, unshaped);
    } else {
        bank_plain(jobs, left, right, unshaped);
    }
}

} // namespace quorl
