// The oscillator engine: CNOT mix ends and glide, bypass and SU(3) blend
// fades, modulation of the rates, the icosik crossfade and voice rebuilds.

#include "modules/ferrant-dsp/dual_engine.hpp"
#include "modules/ferrant-dsp/tests/engine_fixtures.hpp"
#include "modules/quorl-dsp/tests/stage_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace ferrant {
namespace {

using test::kRate;
using test::signal;

// Checks `DualEngine` and the `ColorEngine` around it in two ways. Some tests hold mixes, fades
// and parameter ranges against worked numbers or against a copied circuit run alone. The others
// run two engines side by side, one by the plain path and one by a batched, staged, kept or copied
// path, and compare bits, so that a NaN equals itself and the two zeros differ. An engine's state
// moves with every frame, so both sides must get the same input and the same calls in the same
// order. Random draws come from fixed seeds, which makes a failure repeat.
const ModulationInput kNoModulation{};

// Frame `n` of a run of `length` frames whose modulation moves the rates,
// feedback, CNOT mix and output, the rate offset and FM now and then off,
// now shaped and now not.
ModulationInput swept(int n, int length) {
    // The integer divisions cut the run into stretches. With a length of 4000 the rate offset is 0
    // for frames 0 to 499 and moves for 500 to 999, and so on in turn; FM is 0 for frames 0 to 363
    // and moves from 364 to 1090; `unshaped` is 1 from 1334 to 2666. The stretches end at
    // different frames, so rate offset and FM occur alone, together and not at all.
    const float t = static_cast<float>(n) / static_cast<float>(length);
    ModulationInput m;
    m.rate = (8 * n / length) % 2 == 0 ? 0.0f : 0.05f * std::sin(9.0f * t);
    m.fm = (11 * n / length) % 3 == 0 ? 0.0f : 40.0f * std::sin(23.0f * t);
    m.feedback = 0.3f * std::sin(5.0f * t);
    m.cnot = 0.4f * std::sin(7.0f * t);
    m.output = 0.25f * std::sin(3.0f * t);
    m.unshaped = (3 * n / length) % 2 == 0 ? 0 : 1;
    return m;
}

// Seeded draws in 0..1.
struct Uniform {
    std::uint64_t seed;
    double operator()() noexcept {
        // Unsigned arithmetic wraps, so the multiplication is well defined at any seed. The result
        // takes the upper 53 bits, as many as a double holds exactly, and scales them by 2^-53: it
        // can be 0 but stays below 1, which lets callers turn `uniform() * n` into an index.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    }
};

// The frame at which `fade()` first reaches `target`, running `step` once
// per frame; -1 when it does not within `limit` frames.
template <typename Step, typename Fade>
int frames_until(Step&& step, Fade&& fade, float target, int limit) {
    // The step runs before the fade is read, so the result counts the frames run, the one that
    // lands on the target included. Steps are numbered from 1. The comparison is exact: a fade
    // that only came close to its target would run into the limit and give -1, which the callers'
    // frame counts then reject.
    for (int n = 1; n <= limit; ++n) {
        step(n);
        if (fade() == target) return n;
    }
    return -1;
}

TEST(DualEngine, CnotMixEndsAreEachCircuitAlone) {
    struct Case {
        float cnot;
        bool circuit_b;
    };
    // At mix 0 the engine must give circuit A's output and at mix 1 circuit B's, with nothing of
    // the other left over; the frames are compared for equality, without a tolerance.
    for (const Case k : {Case{0.0f, false}, Case{1.0f, true}}) {
        const auto c = test::audible_controls();
        c->cnot.set_plain_value(k.cnot);
        const EngineSettings s = read_engine_settings(*c, 1, 1);
        DualEngine e(test::settings_of(*c), kRate);
        e.configure(s);
        // Copied after `configure`, so that the lone circuit starts with the same settings and
        // state as the one inside the engine. From here on both take the same input, frame by
        // frame.
        quorl::Processor alone = k.circuit_b ? e.circuit_b() : e.circuit_a();
        quorl::ProcessorParams p = s.circuit;
        // The settings carry one set of circuit parameters, while the engine runs two circuits
        // that differ in this flag: off for A, on for B. The lone circuit has to be given the flag
        // of the one it stands for.
        p.cnot = k.circuit_b;
        for (int n = 0; n < 4000; ++n) {
            const auto x = signal(n);
            const Frame y = e.frame_with_modulation(s, nullptr, kNoModulation, x[0], x[1]);
            const Frame want = alone.process_sample(p, x[0], x[1]);
            ASSERT_EQ(y, want) << "cnot " << k.cnot << " frame " << n;
        }
    }
}

TEST(DualEngine, CnotMixGlidesLinearlyOverTenMilliseconds) {
    const auto c = test::audible_controls();
    c->cnot.set_plain_value(0.0f);
    DualEngine e(test::settings_of(*c), kRate);
    EngineSettings s = read_engine_settings(*c, 1, 1);
    e.configure(s);
    ASSERT_EQ(e.cnot_mix(), 0.0f);
    // The target changes in the settings alone, with no second `configure`: the frames read the
    // mix themselves and move towards it. `cnot_mix()` is the gliding value, not the target.
    s.cnot_mix = 1.0f;
    float last = 0.0f;
    const int n = frames_until(
        [&](int k) {
            const auto x = signal(k);
            e.frame_with_modulation(s, nullptr, kNoModulation, x[0], x[1]);
            // Each step short of the end must be 1/480, that is 10 ms at 48 kHz. The step that
            // lands on 1 is left out, since rounding in the sum of the earlier ones can make it
            // shorter or longer. The same rounding is why the frame count below may be off by one.
            if (e.cnot_mix() < 1.0f) {
                EXPECT_NEAR(e.cnot_mix() - last, 1.0f / 480.0f, 1e-6f);
            }
            last = e.cnot_mix();
        },
        [&] { return e.cnot_mix(); }, 1.0f, 2000);
    EXPECT_NEAR(n, test::frames_of(0.01), 1);
}

TEST(DualEngine, BypassFadesToTheInputOverTwentyMilliseconds) {
    const auto c = test::audible_controls();
    DualEngine e(test::settings_of(*c), kRate);
    EngineSettings s = read_engine_settings(*c, 1, 1);
    e.configure(s);
    // Bypass is a target as well: the engine keeps running and its output moves over to the input.
    // `x` and `y` are declared outside the step so that they still hold the last frame of the fade
    // when `frames_until` returns.
    s.bypass = true;
    Frame y{}, x{};
    const int n = frames_until(
        [&](int k) {
            x = signal(k);
            y = e.frame_with_modulation(s, nullptr, kNoModulation, x[0], x[1]);
        },
        [&] { return e.bypass_fade(); }, 1.0f, 2000);
    EXPECT_NEAR(n, test::frames_of(0.02), 1);
    // With the fade at 1 the output must be the input itself, exactly, already on the frame that
    // completes the fade.
    EXPECT_EQ(y, x);
}

TEST(DualEngine, OriginalModeIgnoresTheBlendAndSu3ModeAtOneIsSu3Alone) {
    // The blend control stands at full SU(3), yet in the mode the controls start in, the settings
    // must carry a blend of 0. The control counts only once the mode is switched further down.
    const auto c = test::audible_controls();
    c->engine_blend.set_plain_value(1.0f);
    DualEngine e(test::settings_of(*c), kRate);
    EngineSettings s = read_engine_settings(*c, 1, 1);
    ASSERT_EQ(s.su3_blend, 0.0f); // "Original"
    e.configure(s);
    // The engine's output is held against circuit B alone, with the circuit parameters as read.
    // This rests on the fixture's controls leaving the CNOT mix at B's end.
    quorl::Processor b = e.circuit_b();
    quorl::ProcessorParams pb = s.circuit;
    for (int n = 0; n < 1000; ++n) {
        const auto x = signal(n);
        ASSERT_EQ(e.frame_with_modulation(s, nullptr, kNoModulation, x[0], x[1]),
                  b.process_sample(pb, x[0], x[1]));
    }

    c->engine_mode.inner().set_plain_value(static_cast<int32_t>(EngineMode::Su3));
    s = read_engine_settings(*c, 1, 2);
    ASSERT_EQ(s.su3_blend, 1.0f);
    // Copied before the mode switch reaches the engine, while its SU(3) processor is in the same
    // state. Both then step on every frame of the fade, although their outputs are comparable only
    // when the blend is at 1; a copy that sat out the fade would be some 960 frames behind.
    quorl::su3::Processor su3 = e.su3();
    Frame y{}, want{};
    // The input signal goes on from where the first loop stopped, and one counter feeds both the
    // engine and the copy through the fade and the loop after it.
    int n = 1000;
    const int frames = frames_until(
        [&](int) {
            const auto x = signal(n++);
            y = e.frame_with_modulation(s, nullptr, kNoModulation, x[0], x[1]);
            want = su3.frame_inner(s.su3, false, x[0], x[1], 0.0);
        },
        [&] { return e.su3_blend(); }, 1.0f, 2000);
    EXPECT_NEAR(frames, test::frames_of(0.02), 1);
    EXPECT_TRUE(e.su3_active());
    // The frame that completes the blend must already be SU(3) alone. The thousand frames after it
    // show that it stays so and that the circuits leak nothing into the output.
    EXPECT_EQ(y, want);
    for (int k = 0; k < 1000; ++k) {
        const auto x = signal(n++);
        ASSERT_EQ(e.frame_with_modulation(s, nullptr, kNoModulation, x[0], x[1]),
                  su3.frame_inner(s.su3, false, x[0], x[1], 0.0));
    }
}

TEST(DualEngine, RateOffsetDoublesBothRatesUpToTheirCaps) {
    struct Case {
        float rate, su3_rate;
        double want_rate, want_su3;
    };
    // An offset of 0.125 is one octave, as the factor is 2^(8 * offset). So 220 becomes 440 and
    // 160 becomes 320. In the second case 3000 would become 6000 and is held at 4000, and 1500
    // would become 3000 and is held at 2000: the circuits and SU(3) have different caps.
    const Case cases[] = {
        {220.0f, 160.0f, 440.0, 320.0},
        {3000.0f, 1500.0f, 4000.0, 2000.0},
    };
    for (const Case& k : cases) {
        const auto c = test::audible_controls();
        c->rate.set_plain_value(k.rate);
        c->su3_rate.set_plain_value(k.su3_rate);
        DualEngine e(test::settings_of(*c), kRate);
        const EngineSettings s = read_engine_settings(*c, 1, 1);
        e.configure(s);
        ModulationInput m;
        m.rate = 0.125f;
        // The parameters are read after 9600 frames, 0.2 s at 48 kHz. The circuits' rate must then
        // be exact, while SU(3)'s is given a relative tolerance of one in a million.
        for (int n = 0; n < 9600; ++n) {
            const auto x = signal(n);
            e.frame_with_modulation(s, nullptr, m, x[0], x[1]);
        }
        EXPECT_EQ(e.circuit_a().params().rate, k.want_rate) << k.rate;
        EXPECT_EQ(e.circuit_b().params().rate, k.want_rate) << k.rate;
        EXPECT_NEAR(e.su3().params().rate, k.want_su3, 1e-6 * k.want_su3) << k.su3_rate;
    }
}

TEST(DualEngine, ModulationOffsetsMoveTheCircuitParametersWithinTheirRanges) {
    // Controls: rate 220, feedback 0.65, wet 0.5, output 0.2.
    struct Case {
        const char* what;
        ModulationInput m;
        double rate, feedback, wet, output;
    };
    // Sets one offset through a pointer to member and leaves the rest at their defaults, so that
    // each case shows what a single offset does and that the other three parameters stay put.
    const auto with = [](float ModulationInput::*field, float v) {
        ModulationInput m;
        m.*field = v;
        return m;
    };
    // The controls hold floats, and 0.65f widened to double is not the double 0.65. Widening the
    // same float here gives the value the engine starts from.
    const double fb = static_cast<double>(0.65f), out = static_cast<double>(0.2f);
    // Results leaving a range are held at its end. FM adds hertz, so 220 + 100 is 320, while 220 -
    // 1000 is held at the floor of 2. A rate offset of -0.125 halves 220 to 110. Feedback of 0.65
    // + 0.5 is held at 1, wet goes from 0.5 to 0.25, and output stays between 0 and 0.35.
    const Case cases[] = {
        {"none", {}, 220.0, fb, 0.5, out},
        {"FM", with(&ModulationInput::fm, 100.0f), 320.0, fb, 0.5, out},
        {"FM below the floor", with(&ModulationInput::fm, -1000.0f), 2.0, fb, 0.5, out},
        {"rate down an octave", with(&ModulationInput::rate, -0.125f), 110.0, fb, 0.5, out},
        {"feedback", with(&ModulationInput::feedback, 0.5f), 220.0, 1.0, 0.5, out},
        {"wet", with(&ModulationInput::wet, -0.25f), 220.0, fb, 0.25, out},
        {"output", with(&ModulationInput::output, 1.0f), 220.0, fb, 0.5, 0.35},
        {"output down", with(&ModulationInput::output, -1.0f), 220.0, fb, 0.5, 0.0},
    };
    for (const Case& k : cases) {
        const auto c = test::audible_controls();
        c->wet.set_plain_value(0.5f);
        DualEngine e(test::settings_of(*c), kRate);
        const EngineSettings s = read_engine_settings(*c, 1, 1);
        e.configure(s);
        // One frame is enough: these offsets reach the circuit's parameters on the frame that
        // carries them, without a glide.
        e.frame_with_modulation(s, nullptr, k.m, 0.1f, -0.1f);
        const quorl::ProcessorParams& p = e.circuit_a().params();
        EXPECT_NEAR(p.rate, k.rate, 1e-9) << k.what;
        EXPECT_NEAR(p.feedback, k.feedback, 1e-7) << k.what;
        EXPECT_NEAR(p.wet, k.wet, 1e-7) << k.what;
        EXPECT_NEAR(p.output, k.output, 1e-7) << k.what;
    }
}

TEST(SharedModulation, OffsetsAreEachValueMadeFiniteInItsPlace) {
    // Every offset on its own (the others each a different plain value) at
    // the ends of the float range, non-finite, signed zeros and subnormals,
    // then random offsets: each double the finite float or 0, the octaves
    // worked out exactly where a rate offset or FM is set.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The negative zero is finite, so it has to come out as a negative zero, whereas infinities
    // and NaNs of either sign come out as plain 0. The largest and the subnormal floats are finite
    // and must survive the widening to double unchanged.
    const std::array<float, 12> edges = {0.0f,
                                         -0.0f,
                                         kInf,
                                         -kInf,
                                         std::numeric_limits<float>::quiet_NaN(),
                                         -std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::max(),
                                         -std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::denorm_min(),
                                         -std::numeric_limits<float>::min(),
                                         0.125f,
                                         -3.5f};
    using Field = float ModulationInput::*;
    const std::array<Field, 8> fields = {&ModulationInput::rate,     &ModulationInput::fm,
                                         &ModulationInput::feedback, &ModulationInput::cnot,
                                         &ModulationInput::twist,    &ModulationInput::drive,
                                         &ModulationInput::wet,      &ModulationInput::output};
    // Works out from the input what `SharedModulation::of` should hold and compares bits. A
    // comparison by value would let a lost sign of zero pass.
    const auto check = [&](const ModulationInput& m, const std::string& what) {
        const SharedModulation s = SharedModulation::of(m);
        const auto want = [](float v) {
            return std::bit_cast<std::uint64_t>(std::isfinite(v) ? static_cast<double>(v) : 0.0);
        };
        const std::array<double, 8> got = {s.rate_offset, s.fm,    s.feedback, s.cnot,
                                           s.twist,       s.drive, s.wet,      s.output};
        for (std::size_t k = 0; k < fields.size(); ++k)
            ASSERT_EQ(want(m.*fields[k]), std::bit_cast<std::uint64_t>(got[k]))
                << what << " field " << k;
        // A zero of either sign or a value that is not finite moves nothing, and the factor must
        // then be exactly 1. FM alone also counts as a move: its factor comes out as 2^0, again 1.
        // A rate offset of 0.125 gives 2^1, so 2.
        const bool moves =
            (std::isfinite(m.rate) && m.rate != 0.0f) || (std::isfinite(m.fm) && m.fm != 0.0f);
        ASSERT_EQ(moves, s.moves_rate) << what;
        const double octaves = moves ? std::exp2(8.0 * s.rate_offset) : 1.0;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(octaves), std::bit_cast<std::uint64_t>(s.octaves))
            << what;
    };
    for (std::size_t k = 0; k < fields.size(); ++k) {
        for (std::size_t e = 0; e < edges.size(); ++e) {
            ModulationInput m;
            m.bend_range = kInf; // the offsets never read the bend ranges
            m.mpe_bend_range = -kInf;
            // The fields get 0.01 to 0.08, no two alike, before one of them is overwritten with
            // the edge value. An offset stored in the wrong place would therefore show, which
            // equal values would hide.
            for (std::size_t j = 0; j < fields.size(); ++j)
                m.*fields[j] = 0.01f * static_cast<float>(j + 1);
            m.*fields[k] = edges[e];
            check(m, "field " + std::to_string(k) + " edge " + std::to_string(e));
        }
    }
    std::uint64_t seed = 0x9e3779b97f4a7c15u;
    for (int n = 0; n < 20000; ++n) {
        ModulationInput m;
        for (Field f : fields) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // The upper half of the state makes a 32-bit pattern, and its two lowest bits choose
            // the kind of value: 0 reads the pattern as a float, 1 gives zero, 2 and 3 give an
            // offset from -0.5 up to but not including 0.5. About half the offsets are thus small,
            // and the raw patterns can be infinite or NaN.
            const auto bits = static_cast<std::uint32_t>(seed >> 32);
            // Now any float at all, now a small offset, now exactly 0.
            m.*f = (bits & 3u) == 0   ? std::bit_cast<float>(bits)
                   : (bits & 3u) == 1 ? 0.0f
                                      : static_cast<float>(bits >> 8) * 0x1.0p-24f - 0.5f;
        }
        check(m, "random " + std::to_string(n));
    }
}

TEST(ColorEngine, VoicesHandedTheFrameModulationOnceMatchEachWorkingItOut) {
    // Three voices of a lane over a modulated run: the offsets made ready
    // once per frame for all of them give every voice the frames it makes
    // from its own copy, bit for bit, also through frames whose offsets are
    // not finite (they count as none).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto c = test::audible_controls();
    const EngineSettings s = read_engine_settings(*c, 1, 1);
    const std::array<VoiceOverride, 3> voices = {VoiceOverride{220.0, 0.0f, 0.5f},
                                                 VoiceOverride{331.5, 0.4f, 0.9f},
                                                 VoiceOverride{97.0, -0.3f, 0.1f}};
    // Both vectors are filled with copies of an engine built from the same settings and rate, so
    // voice `v` starts alike on both sides. The comparison needs nothing else to line them up.
    std::vector<ColorEngine> own(voices.size(), ColorEngine(test::settings_of(*c), kRate));
    std::vector<ColorEngine> shared(voices.size(), ColorEngine(test::settings_of(*c), kRate));
    for (std::size_t v = 0; v < voices.size(); ++v) {
        own[v].reset_voice(s, voices[v].rate);
        shared[v].reset_voice(s, voices[v].rate);
    }
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    for (int n = 0; n < 4000; ++n) {
        const float t = static_cast<float>(n) / 4000.0f;
        ModulationInput m;
        m.rate = (n / 500) % 2 == 0 ? 0.0f : 0.05f * std::sin(9.0f * t);
        m.fm = (n / 300) % 3 == 0 ? 0.0f : 40.0f * std::sin(23.0f * t);
        m.feedback = 0.3f * std::sin(5.0f * t);
        m.cnot = 0.4f * std::sin(7.0f * t);
        m.twist = (n / 700) % 2 == 0 ? 0.0f : 0.2f;
        m.drive = -0.1f;
        m.wet = (n / 400) % 2 == 0 ? 0.0f : -0.2f;
        m.output = 0.25f * std::sin(3.0f * t);
        // The three periods share no factor, so the values that are not finite mostly fall on
        // different frames, first at 5 for the rate, 7 for FM and 3 for feedback, and meet the
        // other offsets in varying states.
        if (n % 97 == 5) m.rate = nan;
        if (n % 89 == 7) m.fm = inf;
        if (n % 83 == 3) m.feedback = -inf;
        m.unshaped = (n / 1000) % 2 == 0 ? 0 : 1;
        const SharedModulation once = SharedModulation::of(m);
        const auto x = signal(n);
        for (std::size_t v = 0; v < voices.size(); ++v) {
            // One voice at most glides on a given frame: voice 0 at frame 0, voice 2 at frame 3,
            // voice 1 at frame 4, then again every five frames. Voices sharing one modulation
            // therefore still differ in this flag.
            const std::uint8_t gliding = (n + static_cast<int>(v)) % 5 == 0 ? 1 : 0;
            own[v].set_modulation(m, gliding);
            // The sharing engines need this call as well. `once` holds the offsets made ready, but
            // the gliding flag reaches an engine through `set_modulation` alone.
            shared[v].set_modulation(m, gliding);
            const Frame a = own[v].frame_prepared(s, &voices[v], x[0], x[1]);
            const Frame b = shared[v].frame_prepared(s, &voices[v], once, x[0], x[1]);
            ASSERT_EQ(bits(a[0]), bits(b[0])) << "frame " << n << " voice " << v;
            ASSERT_EQ(bits(a[1]), bits(b[1])) << "frame " << n << " voice " << v;
        }
    }
}

TEST(ColorEngine, VoicesInStagesMatchEachWholeFrame) {
    // Voices of a lane stepped in stages (every voice's parameters, their
    // head pairs through one bank, then each voice's SU(3) processor and
    // mix) give each voice the frames of its whole-frame path, bit for bit:
    // through modulation, an SU(3) blend, a bypass fade, settings that
    // change, a DYN mode holding the circuits, voices rebuilt at new rates
    // and an icosik crossfade (whose voices take their whole frame), on the
    // plain and the wide bank.
    for (const bool wide : {false, true}) {
        // The wide bank can be tested only where the processor has it. Elsewhere the plain pass
        // still runs and the test passes on that.
        if (wide && !quorl::HeadPair::wide_available()) continue;
        const quorl::HeadBank bank(wide);
        const auto c = test::audible_controls();
        c->engine_mode.inner().set_plain_value(static_cast<std::int32_t>(EngineMode::Su3));
        c->engine_blend.set_plain_value(0.6f);
        EngineSettings s = read_engine_settings(*c, 1, 1);
        // Two voices share the rate 220 and differ in their second value alone, so a bank that
        // mixed up neighbouring voices of equal pitch would be caught. The others spread from 97
        // to 1750.
        std::array<VoiceOverride, 5> voices = {
            VoiceOverride{220.0, 0.0f, 0.5f}, VoiceOverride{220.0, 0.2f, 0.5f},
            VoiceOverride{331.5, 0.4f, 0.9f}, VoiceOverride{97.0, -0.3f, 0.1f},
            VoiceOverride{1750.0, 0.1f, 0.7f}};
        std::vector<ColorEngine> whole(voices.size(), ColorEngine(test::settings_of(*c), kRate));
        std::vector<ColorEngine> staged(voices.size(), ColorEngine(test::settings_of(*c), kRate));
        for (std::size_t v = 0; v < voices.size(); ++v) {
            whole[v].reset_voice(s, voices[v].rate);
            staged[v].reset_voice(s, voices[v].rate);
        }
        std::array<EngineFrame, 5> frames{};
        std::array<quorl::PairJob, 5> jobs{};
        std::array<std::size_t, 5> job_of{};
        const auto bits = [](Frame f) { return std::bit_cast<std::uint64_t>(f); };
        for (int n = 0; n < 6000; ++n) {
            const float t = static_cast<float>(n) / 6000.0f;
            // Icosik, bypass and feedback change together at 1500 and go back at 3200. The frame
            // number serves as the new serial; it differs from the last one, so the engines
            // configure again. Under an unchanged serial they would keep running with the old
            // configuration.
            if (n == 1500 || n == 3200) {
                c->icosik.set_plain_value(n == 1500);
                c->bypass.set_plain_value(n == 1500);
                c->feedback.set_plain_value(n == 1500 ? 0.9f : 0.3f);
                s = read_engine_settings(*c, 1, static_cast<std::uint64_t>(n));
            }
            if (n == 4200 || n == 5000) {
                // A DYN mode that holds the circuits every other sample:
                // each head steps alone.
                c->dyn_mode.set_plain_value(n == 4200 ? 3 : 0);
                s = read_engine_settings(*c, 1, static_cast<std::uint64_t>(n));
            }
            // Seven restarts, at frames 450, 1350 and so on to 5850, go round the five voices: the
            // sixth falls on voice 0 again. The new rates rise from 150 in steps of 37 to 372.
            // Both engines of the voice must restart on the same frame, or their states part for
            // good.
            if (n % 900 == 450) {
                const std::size_t v = static_cast<std::size_t>(n / 900) % voices.size();
                voices[v].rate = 150.0 + 37.0 * static_cast<double>(n / 900);
                whole[v].reset_voice(s, voices[v].rate);
                staged[v].reset_voice(s, voices[v].rate);
            }
            ModulationInput m;
            m.rate = (n / 500) % 2 == 0 ? 0.0f : 0.05f * std::sin(9.0f * t);
            m.fm = (n / 300) % 3 == 0 ? 0.0f : 40.0f * std::sin(23.0f * t);
            m.feedback = 0.3f * std::sin(5.0f * t);
            m.cnot = 0.4f * std::sin(7.0f * t);
            m.output = 0.25f * std::sin(3.0f * t);
            m.unshaped = (n / 1000) % 2 == 0 ? 0 : 1;
            const SharedModulation once = SharedModulation::of(m);
            const auto x = signal(n);
            std::array<Frame, 5> want{}, got{};
            std::size_t count = 0;
            for (std::size_t v = 0; v < voices.size(); ++v) {
                const std::uint8_t gliding = (n + static_cast<int>(v)) % 5 == 0 ? 1 : 0;
                whole[v].set_modulation(m, gliding);
                want[v] = whole[v].frame_prepared(s, &voices[v], once, x[0], x[1]);
                ColorEngine& e = staged[v];
                e.set_modulation(m, gliding);
                // `prepare_frame` decides how the voice goes on. When it returns false, as during
                // an icosik crossfade, the voice has to finish through `frame_after_prepare`,
                // which does the rest of the frame without preparing again. Such a voice has no
                // job, marked by an index one past the last: `jobs.size()`, here 5.
                if (!e.prepare_frame(s)) {
                    got[v] = e.frame_after_prepare(s, &voices[v], once, x[0], x[1]);
                    job_of[v] = jobs.size();
                    continue;
                }
                e.staged().begin_frame(s, &voices[v], once, x[0], x[1], m.unshaped != 0, frames[v]);
                // Jobs are packed without gaps, whichever voices take part, because the bank gets
                // the first `count` of them as one span. If voice 1 of three runs whole, `job_of`
                // reads 0, 5, 1.
                e.staged().pair_job(frames[v], jobs[count]);
                job_of[v] = count++;
            }
            // Stands between the two loops because it needs every staged voice's job filled in,
            // and `end_frame` then reads the outputs it leaves in `jobs`. Input and shaping are
            // the same for the whole bank, so they are passed once.
            bank.process(std::span(jobs.data(), count), x[0], x[1], m.unshaped != 0);
            for (std::size_t v = 0; v < voices.size(); ++v) {
                // Finishes the staged voices from the frame data kept since `begin_frame`. Voices
                // that ran whole already have their output and are merely compared.
                if (job_of[v] < jobs.size())
                    got[v] = staged[v].staged().end_frame(s, staged[v].modulation(), frames[v],
                                                          jobs[job_of[v]].out);
                ASSERT_EQ(bits(want[v]), bits(got[v]))
                    << (wide ? "wide" : "plain") << ", frame " << n << " voice " << v;
            }
        }
    }
}

// Every field of a staged frame as bits, so that two frames compare
// without their padding.
std::vector<std::uint64_t> frame_bits(const EngineFrame& f) {
    // Doubles become their bit patterns, so NaN parameters compare equal when their bits do. The
    // list has 25 entries: six for each circuit, nine doubles for SU(3), the CNOT mix and FM, and
    // four for the input mode, the two inputs and shaping. The tests see no other field of a
    // frame, so one that is added has to be added here too.
    const auto d = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    std::vector<std::uint64_t> b;
    for (const quorl::ProcessorParams* p : {&f.pa, &f.pb})
        for (std::uint64_t v : {d(p->feedback), d(p->rate), d(p->wet), d(p->output),
                                std::uint64_t{p->input_mode}, std::uint64_t{p->cnot}})
            b.push_back(v);
    const quorl::su3::Su3Params& q = f.sp;
    for (double v : {q.rate, q.mix, q.twist, q.feedback, q.drive, q.wet, q.level, f.cnot, f.fm})
        b.push_back(d(v));
    b.push_back(q.input_mode);
    b.push_back(std::bit_cast<std::uint32_t>(f.left));
    b.push_back(std::bit_cast<std::uint32_t>(f.right));
    b.push_back(f.unshaped);
    return b;
}

TEST(DualEngine, ManyVoicesBegunTogetherMatchEachBegunAlone) {
    // Settings, offsets and voices drawn at random, each now and then at 0
    // (an offset left out), at a range's end or not finite.
    const auto c = test::audible_controls();
    // Constant, since beginning a frame works from the settings, the voice and the offsets and
    // leaves the engine as it was. One engine can therefore serve every voice and round, and the
    // batched calls need no engine at all.
    const DualEngine e(test::settings_of(*c), kRate);
    std::uint64_t seed = 0x9e3779b97f4a7c15u;
    const auto uniform = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    // Of all draws 15 in 100 give 0, 5 the upper end, 3 NaN, 2 negative infinity and the remaining
    // 75 a value between the ends. The 0 comes regardless of the range: a rate drawn from 20 to
    // 900 can be 0, below its lower end.
    const auto draw = [&](double lo, double hi) {
        const double u = uniform();
        if (u < 0.15) return 0.0;
        if (u < 0.2) return hi;
        if (u < 0.23) return std::numeric_limits<double>::quiet_NaN();
        if (u < 0.25) return -std::numeric_limits<double>::infinity();
        return lo + (hi - lo) * uniform();
    };
    const auto drawf = [&](double lo, double hi) { return static_cast<float>(draw(lo, hi)); };
    for (int round = 0; round < 400; ++round) {
        EngineSettings s = read_engine_settings(*c, 1, 1);
        s.circuit.feedback = draw(0.0, 1.0);
        s.circuit.output = draw(0.0, 0.35);
        s.circuit.input_mode = static_cast<std::uint8_t>(round % 4);
        s.su3 = {draw(20.0, 900.0), draw(0.0, 1.0),
                 draw(-1.0, 1.0),   draw(0.0, 1.0),
                 draw(0.0, 1.0),    draw(0.0, 1.0),
                 draw(0.0, 0.2),    static_cast<std::uint8_t>(round % 3)};
        s.cnot_mix = drawf(0.0, 1.0);
        ModulationInput m;
        m.rate = drawf(-0.3, 0.3);
        m.fm = drawf(-80.0, 80.0);
        m.feedback = drawf(-1.0, 1.0);
        m.cnot = drawf(-1.0, 1.0);
        m.twist = drawf(-1.0, 1.0);
        m.drive = drawf(-1.0, 1.0);
        m.wet = drawf(-1.0, 1.0);
        m.output = drawf(-1.0, 1.0);
        const SharedModulation shared = SharedModulation::of(m);
        const float left = drawf(-1.0, 1.0), right = drawf(-1.0, 1.0);
        const bool unshaped = round % 2 == 1;
        // Runs through 0 to 16 voices, so that the empty batch, the full one and every remainder a
        // group of lanes can leave come up at least 23 times in 400 rounds.
        const std::size_t count = static_cast<std::size_t>(round % 17);
        std::array<VoiceOverride, 16> voices{};
        // The braces matter: a braced list is evaluated from left to right, so the draws fall to
        // rate, x and y in the same order under any compiler. The arguments of a function call
        // have no such order.
        for (std::size_t v = 0; v < count; ++v)
            voices[v] = {draw(1.0, 5000.0), drawf(-1.0, 1.0), drawf(0.0, 1.0)};
        std::array<EngineFrame, 16> together{};
        std::array<EngineFrame, 16> plain{};
        DualEngine::begin_frames(s, std::span(voices.data(), count), shared, left, right, unshaped,
                                 std::span(together.data(), count));
        // Gets the same arguments as the call above but its own output array, so neither build can
        // lean on what the other wrote.
        DualEngine::begin_frames_plain(s, std::span(voices.data(), count), shared, left, right,
                                       unshaped, std::span(plain.data(), count));
        for (std::size_t v = 0; v < count; ++v) {
            // A new frame for each voice, filled by the single-voice path. It is the reference;
            // the plain batch is then held to the same bits by way of `together`.
            EngineFrame alone;
            e.begin_frame(s, &voices[v], shared, left, right, unshaped, alone);
            ASSERT_EQ(frame_bits(alone), frame_bits(together[v]))
                << "round " << round << " voice " << v;
            // The build the processor chose (AVX2 where it has it) and the
            // plain one.
            ASSERT_EQ(frame_bits(plain[v]), frame_bits(together[v]))
                << "round " << round << " voice " << v;
        }
    }
}

TEST(DualEngine, ManyVoicesFadedAndMixedTogetherMatchEachAlone) {
    // Voices whose SU(3) blend, CNOT mix and bypass fades move (the blend
    // now and then not finite), whose SU(3) rate is now and then set (at
    // times to a value out of range or not finite), mixing head and SU(3)
    // frames with ends, non-finite and plain values: the outputs, the
    // SU(3) jobs and the fades' states. More voices than one run of the
    // batch fades, whose CNOT targets are now and then not finite.
    const auto c = test::audible_controls();
    const EngineSettings start = read_engine_settings(*c, 1, 1);
    constexpr std::size_t kVoices = 19;
    // Both sets start as copies of one engine. `alone` is stepped by the calls for a single voice
    // and `together` by the batched ones, and each set keeps its own fades throughout.
    std::vector<DualEngine> alone(kVoices, DualEngine(start, kRate));
    std::vector<DualEngine> together = alone;
    std::uint64_t seed = 0x2545f4914f6cdd1du;
    const auto uniform = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<float>(seed >> 40) * 0x1.0p-24f;
    };
    // One sample in twenty is NaN and one in twenty is 0; the rest lie from -1 up to 1. Scaled
    // below, the same draw makes FM of up to 100 either way and SU(3) rates from -2000 to 2000, so
    // negative rates come up too.
    const auto sample = [&] {
        const float u = uniform();
        if (u < 0.05f) return std::numeric_limits<float>::quiet_NaN();
        if (u < 0.1f) return 0.0f;
        return 2.0f * uniform() - 1.0f;
    };
    std::array<DualEngine*, kVoices> engines{};
    for (std::size_t v = 0; v < kVoices; ++v) engines[v] = &together[v];
    EngineSettings s = start;
    for (int n = 0; n < 3000; ++n) {
        // One draw picks the blend: 1 in 10 infinite, 2 in 10 at 0, 2 in 10 at 1, otherwise
        // somewhere between. A full fade takes 960 frames and the targets change every 250, so
        // fades are often turned round before they arrive, which leaves the voices at uneven
        // values.
        if (n % 250 == 0) {
            const float u = uniform();
            s.su3_blend = u < 0.1f ? std::numeric_limits<float>::infinity()
                                   : (u < 0.3f ? 0.0f : (u < 0.5f ? 1.0f : uniform()));
            s.bypass = uniform() < 0.3f;
        }
        std::array<EngineFrame, kVoices> frames{};
        std::array<quorl::PairJob, kVoices> heads{};
        std::array<Frame, kVoices> su3{}, want{}, got{};
        std::array<std::uint8_t, kVoices> set_rate{};
        std::array<quorl::su3::Processor*, kVoices> processors{};
        std::array<quorl::su3::FrameArgs, kVoices> args{};
        for (std::size_t v = 0; v < kVoices; ++v) {
            const float u = uniform();
            // Mostly from -0.5 to 1.5, so a quarter of these targets lie below 0 and a quarter
            // above 1 and have to be held in range. Two in a hundred are NaN and two infinite.
            // Each voice draws its own, which sets their CNOT mixes apart.
            frames[v].cnot = u < 0.02f   ? std::numeric_limits<double>::quiet_NaN()
                             : u < 0.04f ? std::numeric_limits<double>::infinity()
                                         : 2.0 * uniform() - 0.5;
            frames[v].left = sample();
            frames[v].right = sample();
            frames[v].fm = 100.0 * sample();
            frames[v].sp.rate = 2000.0 * sample();
            frames[v].unshaped = uniform() < 0.5f;
            set_rate[v] = uniform() < 0.2f ? 1 : 0;
            // The head outputs and the SU(3) frames are made up rather than computed. Mixing takes
            // them as plain input, so this reaches values that running processors might never
            // give.
            heads[v].out = {Frame{sample(), sample()}, Frame{sample(), sample()}};
            su3[v] = {sample(), sample()};
        }
        // Comes before `mix_many`, as the single path calls `su3_job` before `mix`: a voice's
        // SU(3) job has to exist before its output can be mixed. The CNOT mix and bypass fade are
        // compared between the two steps and the blend after the second.
        DualEngine::su3_jobs(s, engines, set_rate, frames, processors, args);
        for (std::size_t v = 0; v < kVoices; ++v) {
            ModulationInput m;
            m.set_su3_rate = set_rate[v];
            quorl::su3::Processor* p = nullptr;
            quorl::su3::FrameArgs a;
            alone[v].su3_job(s, m, frames[v], p, a);
            // The batch must hand out each engine's own processor, in the order of the voices.
            // Swapped pointers would step the wrong voice's state while the parameters still
            // matched.
            ASSERT_EQ(p, &alone[v].su3());
            ASSERT_EQ(processors[v], &together[v].su3());
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.params.rate),
                      std::bit_cast<std::uint64_t>(args[v].params.rate));
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.fm), std::bit_cast<std::uint64_t>(args[v].fm));
            ASSERT_EQ(a.unshaped, args[v].unshaped);
            // Compares the rate held by the processor itself, besides the one in its job. It may
            // change when `set_rate` is 1, and values out of range or not finite must be treated
            // alike on both sides.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(alone[v].su3().params().rate),
                      std::bit_cast<std::uint64_t>(together[v].su3().params().rate));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(alone[v].cnot_mix()),
                      std::bit_cast<std::uint32_t>(together[v].cnot_mix()));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(alone[v].bypass_fade()),
                      std::bit_cast<std::uint32_t>(together[v].bypass_fade()));
            want[v] = alone[v].mix(s, frames[v], heads[v].out, su3[v]);
        }
        DualEngine::mix_many(s, engines, frames, heads, su3, got);
        const auto bits = [](Frame f) { return std::bit_cast<std::uint64_t>(f); };
        for (std::size_t v = 0; v < kVoices; ++v) {
            // A mismatch here with every check above passed points to the mixing itself, since the
            // fades that feed it were equal just before.
            ASSERT_EQ(bits(want[v]), bits(got[v])) << "frame " << n << " voice " << v;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(alone[v].su3_blend()),
                      std::bit_cast<std::uint32_t>(together[v].su3_blend()));
            ASSERT_EQ(alone[v].su3_active(), together[v].su3_active());
        }
    }
}

// The staged frames begun with `kept` into `kept_frames`, and afresh into
// `fresh`: the same bits, frame by frame.
::testing::AssertionResult kept_frames_match_fresh(const EngineSettings& s,
                                                   std::span<const VoiceOverride> voices,
                                                   const SharedModulation& shared, float left,
                                                   float right, bool unshaped,
                                                   std::span<EngineFrame> kept_frames,
                                                   StagedBase& kept, std::span<EngineFrame> fresh) {
    // The reference is made without a `StagedBase`, so nothing from an earlier call can enter it.
    DualEngine::begin_frames(s, voices, shared, left, right, unshaped, fresh);
    // `kept` and `kept_frames` belong together: the base remembers what the frames were last
    // filled from, and what has not changed is left standing in them. A caller must pass the same
    // pair every time and not write to the frames in between.
    DualEngine::begin_frames(s, voices, shared, left, right, unshaped, kept_frames, &kept);
    // Compares as many frames as there are voices now. Frames past the count may hold values from
    // a call with more voices and do not matter until those voices return.
    for (std::size_t v = 0; v < voices.size(); ++v)
        if (frame_bits(fresh[v]) != frame_bits(kept_frames[v]))
            return ::testing::AssertionFailure() << "voice " << v << " differs";
    return ::testing::AssertionSuccess();
}

TEST(DualEngine, StagedFramesKeptBetweenFramesMatchFramesMadeAfresh) {
    // A lane's staged frames and SU(3) jobs keep what all voices share
    // while its bits hold. Frames whose voices, input and frequency
    // modulation move every time, the shared part now and then switched
    // between a few states (and back), the voice count rising and falling:
    // every frame and job as made from scratch, the fades alike (a job
    // whose input is shared, its parameters).
    const auto c = test::audible_controls();
    const EngineSettings start = read_engine_settings(*c, 1, 1);
    constexpr std::size_t kVoices = 16;
    std::vector<DualEngine> fresh_engines(kVoices, DualEngine(start, kRate));
    // Two sets of engines are needed because making the SU(3) jobs moves the fades. With a single
    // set the CNOT mix would glide twice per frame and the second batch would start from another
    // state.
    std::vector<DualEngine> kept_engines = fresh_engines;
    std::array<DualEngine*, kVoices> fresh_ptrs{}, kept_ptrs{};
    for (std::size_t v = 0; v < kVoices; ++v) {
        fresh_ptrs[v] = &fresh_engines[v];
        kept_ptrs[v] = &kept_engines[v];
    }
    struct Shared {
        double wet, output, su3_level, twist;
        std::uint8_t input_mode;
        float m_wet, m_twist, m_output, m_drive;
    };
    // The first two states have the same levels. The NaN drive of the second counts as 0, so what
    // really sets them apart is the input mode: 0 against 2. The last two are equal in this table
    // and part only where the SU(3) input mode is set below.
    const std::array<Shared, 4> states = {{
        {0.5, 0.12, 0.08, 0.22, 0, 0.0f, 0.0f, 0.0f, 0.0f},
        {0.5, 0.12, 0.08, 0.22, 2, 0.0f, 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()},
        {0.3, 0.2, 0.05, -0.4, 0, 0.1f, -0.2f, 0.05f, 0.3f},
        {0.3, 0.2, 0.05, -0.4, 0, 0.1f, -0.2f, 0.05f, 0.3f}, // the SU(3) input alone differs
    }};
    std::uint64_t seed = 0x6a09e667f3bcc909u;
    const auto uniform = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    // These outlive the loop on purpose, unlike the fresh frames and jobs made anew inside it.
    // What one frame leaves here is what the next may reuse.
    std::array<EngineFrame, kVoices> kept_frames{};
    std::array<quorl::su3::FrameArgs, kVoices> kept_args{};
    StagedBase kept;
    std::size_t state = 0;
    std::size_t count = 5;
    for (int n = 0; n < 4000; ++n) {
        // The state is drawn anew on about one frame in fifty, possibly the same one again, so the
        // shared part mostly holds for long stretches. The voice count, drawn on one frame in
        // twenty, runs from 0 to 16; a voice that returns after an absence must not get stale
        // values.
        if (uniform() < 0.02) state = static_cast<std::size_t>(uniform() * states.size());
        if (uniform() < 0.05) count = static_cast<std::size_t>(uniform() * (kVoices + 1));
        const Shared& sh = states[state];
        EngineSettings s = start;
        s.circuit.wet = sh.wet;
        s.circuit.output = sh.output;
        s.circuit.input_mode = sh.input_mode;
        s.su3.level = sh.su3_level;
        s.su3.twist = sh.twist;
        // State 3 gets SU(3) input mode 1 where state 2 has 0, while the circuits' input mode
        // stays 0 in both. Going from one to the other is noticed only if this field is compared
        // apart from the circuits' own.
        s.su3.input_mode = state == 3 ? 1 : sh.input_mode;
        ModulationInput m;
        m.wet = sh.m_wet;
        m.twist = sh.m_twist;
        m.output = sh.m_output;
        m.drive = sh.m_drive;
        m.fm = uniform() < 0.5 ? 0.0f : static_cast<float>(40.0 * uniform() - 20.0);
        m.rate = uniform() < 0.7 ? 0.0f : static_cast<float>(0.2 * uniform() - 0.1);
        m.feedback = uniform() < 0.7 ? 0.0f : static_cast<float>(uniform() - 0.5);
        m.cnot = uniform() < 0.7 ? 0.0f : static_cast<float>(uniform() - 0.5);
        const SharedModulation shared = SharedModulation::of(m);
        const auto left = static_cast<float>(2.0 * uniform() - 1.0);
        const auto right = static_cast<float>(2.0 * uniform() - 1.0);
        const bool unshaped = uniform() < 0.3;
        std::array<VoiceOverride, kVoices> voices{};
        std::array<std::uint8_t, kVoices> set_rate{};
        for (std::size_t v = 0; v < count; ++v) {
            voices[v] = {20.0 + 2000.0 * uniform(), static_cast<float>(uniform()),
                         static_cast<float>(uniform())};
            set_rate[v] = uniform() < 0.1 ? 1 : 0;
        }
        std::array<EngineFrame, kVoices> fresh_frames{};
        ASSERT_TRUE(kept_frames_match_fresh(s, std::span(voices.data(), count), shared, left, right,
                                            unshaped, std::span(kept_frames.data(), count), kept,
                                            std::span(fresh_frames.data(), count)))
            << "frame " << n;
        std::array<quorl::su3::Processor*, kVoices> fresh_p{}, kept_p{};
        std::array<quorl::su3::FrameArgs, kVoices> fresh_args{};
        // Now and then the kept jobs leave the input to a shared one, and
        // take it again on the next frame.
        const bool input_shared = n % 3 == 1;
        DualEngine::su3_jobs(s, std::span(fresh_ptrs.data(), count),
                             std::span(set_rate.data(), count),
                             std::span(fresh_frames.data(), count),
                             std::span(fresh_p.data(), count), std::span(fresh_args.data(), count));
        // Takes the kept frames and the same base that `begin_frames` has just updated, so the
        // order of the two calls counts. Results go into the lasting `kept_args`.
        DualEngine::su3_jobs(s, std::span(kept_ptrs.data(), count),
                             std::span(set_rate.data(), count),
                             std::span(kept_frames.data(), count), std::span(kept_p.data(), count),
                             std::span(kept_args.data(), count), &kept, input_shared);
        for (std::size_t v = 0; v < count; ++v) {
            EngineFrame fa, ka; // the arguments as frames, to compare them field by field
            fa.sp = fresh_args[v].params;
            fa.fm = fresh_args[v].fm;
            fa.left = fresh_args[v].left;
            fa.right = fresh_args[v].right;
            fa.unshaped = fresh_args[v].unshaped;
            // A shared input is handed over apart: only the parameters count.
            const quorl::su3::FrameArgs& k = input_shared ? fresh_args[v] : kept_args[v];
            // The parameters always come from the kept job. When the input is shared, FM, the two
            // inputs and shaping come from the fresh job instead, so those four compare equal by
            // construction and a stale input is not reported.
            ka.sp = kept_args[v].params;
            ka.fm = k.fm;
            ka.left = k.left;
            ka.right = k.right;
            ka.unshaped = k.unshaped;
            ASSERT_EQ(frame_bits(fa), frame_bits(ka)) << "frame " << n << " job " << v;
            // Kept jobs must still point at the kept set's own processors, also on frames where
            // nothing else about them was rewritten.
            ASSERT_EQ(kept_p[v], &kept_engines[v].su3());
            ASSERT_EQ(std::bit_cast<std::uint32_t>(fresh_engines[v].cnot_mix()),
                      std::bit_cast<std::uint32_t>(kept_engines[v].cnot_mix()));
        }
    }
}

TEST(DualEngine, StagedFramesWhoseVoicesHoldStillMatchFramesMadeAfresh) {
    // Held voices: a lane's staged frames keep their voices' own values
    // while the voices and what the settings and shared offsets give them
    // keep their bits. Stretches in which nothing moves, broken by one
    // change at a time (a voice's rate by one ulp, its pressure or timbre,
    // a rate offset, FM, a feedback or CNOT offset, a setting the own values
    // read, the shared part, the voice count up or down, beyond sixteen and
    // back), and stretches in which a modulated lane's FM or rate offset
    // moves every frame (on and off, the rates driven past their bounds)
    // while all else holds: every frame as made from scratch.
    const auto c = test::audible_controls();
    const EngineSettings start = read_engine_settings(*c, 1, 1);
    constexpr std::size_t kMost = 18;
    std::uint64_t seed = 0xbb67ae8584caa73bu;
    const auto uniform = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    // Gives an index from 0 to n - 1; the minimum holds that bound whatever the product rounds to.
    // It needs n of at least 1, which is why the caller below passes 1 when there are no voices.
    const auto pick = [&](std::size_t n) {
        return std::min(n - 1, static_cast<std::size_t>(uniform() * static_cast<double>(n)));
    };
    std::array<VoiceOverride, kMost> voices{};
    // All eighteen voices get values, although sixteen play at first, so that those joining when
    // the count rises are already different from one another.
    for (VoiceOverride& v : voices)
        v = {30.0 + 1000.0 * uniform(), static_cast<float>(uniform()),
             static_cast<float>(uniform())};
    EngineSettings s = start;
    ModulationInput m;
    std::size_t count = 16;
    std::array<EngineFrame, kMost> kept_frames{}, plain_frames{};
    StagedBase kept, plain_kept; // the plain build's beside the chosen one
    for (int n = 0; n < 6000; ++n) {
        // A change comes on about one frame in seven, and one thing changes at a time. Anything a
        // kept frame fails to notice therefore shows alone and is not covered up by another change
        // that refreshes the same values.
        if (uniform() < 0.15) {
            VoiceOverride& v = voices[pick(count == 0 ? 1 : count)];
            switch (pick(12)) {
            case 0:
                // The smallest step a double can take. A comparison with a tolerance, or one after
                // narrowing to float, would miss it and leave the old rate in the frame.
                v.rate = std::nextafter(v.rate, 1e9);
                break;
            case 1:
                v.x = static_cast<float>(uniform());
                break;
            case 2:
                v.y = static_cast<float>(uniform());
                break;
            case 3:
                m.rate = uniform() < 0.3 ? 0.0f : static_cast<float>(0.1 * uniform());
                break;
            case 4:
                m.fm = uniform() < 0.3 ? 0.0f : static_cast<float>(30.0 * uniform());
                break;
            case 5:
                m.feedback = uniform() < 0.3 ? 0.0f : static_cast<float>(uniform() - 0.5);
                break;
            case 6:
                m.cnot = uniform() < 0.3 ? 0.0f : static_cast<float>(uniform() - 0.5);
                break;
            case 7:
                s.circuit.feedback = uniform();
                break;
            case 8:
                s.su3.mix = uniform();
                break;
            case 9:
                s.cnot_mix = static_cast<float>(uniform());
                break;
            case 10:
                m.wet = uniform() < 0.5 ? 0.0f : static_cast<float>(uniform() - 0.5);
                break;
            default:
                // One draw in twelve sets a new count, from 0 to 18. Passing sixteen in both
                // directions matters because larger lanes must give the same bits, and coming back
                // must not revive what was kept before.
                count = pick(kMost + 1);
                break;
            }
        }
        // The run goes in stretches of 400 frames. Frames 400 to 799 draw new FM every time and
        // 1200 to 1599 a new rate offset; the ones between leave both to the rare changes above.
        // The cycle then repeats.
        switch ((n / 400) % 4) {
        case 1:
            // FM from -1500 to 1500 on voices of 30 to about 1030 takes many sums below the floor
            // of 2 and some past SU(3)'s cap of 2000: a voice at 1000 with 1200 added, say. One
            // draw in ten is 0, which turns the modulation off.
            m.fm = uniform() < 0.1 ? 0.0f : static_cast<float>(3000.0 * uniform() - 1500.0);
            break;
        case 3:
            // Offsets from -0.5 to 0.5 are up to four octaves either way, a factor of 1/16 to 16.
            // A voice at 1000 would go to 16000 at the top, far over the circuits' cap of 4000.
            m.rate = uniform() < 0.1 ? 0.0f : static_cast<float>(uniform() - 0.5);
            break;
        default:
            break;
        }
        const SharedModulation shared = SharedModulation::of(m);
        // Input and shaping go on moving while the voices hold still. A kept frame has to take
        // them anew every time even if it reuses everything else.
        const auto left = static_cast<float>(2.0 * uniform() - 1.0);
        const auto right = static_cast<float>(2.0 * uniform() - 1.0);
        const bool unshaped = uniform() < 0.3;
        std::array<EngineFrame, kMost> fresh_frames{};
        ASSERT_TRUE(kept_frames_match_fresh(s, std::span(voices.data(), count), shared, left, right,
                                            unshaped, std::span(kept_frames.data(), count), kept,
                                            std::span(fresh_frames.data(), count)))
            << "frame " << n << " of " << count << " voices";
        // The plain build keeps its own frames and base, which must not mix with those of the
        // chosen build. Its reference is the fresh frames that the helper filled just before.
        DualEngine::begin_frames_plain(s, std::span(voices.data(), count), shared, left, right,
                                       unshaped, std::span(plain_frames.data(), count),
                                       &plain_kept);
        for (std::size_t v = 0; v < count; ++v)
            ASSERT_EQ(frame_bits(plain_frames[v]), frame_bits(fresh_frames[v]))
                << "plain build, frame " << n << " voice " << v;
    }
}

TEST(ColorEngine, ConfiguresOncePerSettingsSerial) {
    const auto c = test::audible_controls();
    ColorEngine e(test::settings_of(*c), kRate);
    EngineSettings s = read_engine_settings(*c, 1, 5);
    e.frame_prepared(s, nullptr, 0.1f, 0.1f);
    // The serial is still 5, so the engine takes the block for the one it knows and does not look
    // at the new order. This is the contract for callers: a change that configuring reads takes
    // effect only with a new serial.
    s.color_order = 3;
    e.frame_prepared(s, nullptr, 0.1f, 0.1f);
    EXPECT_EQ(e.engine().circuit_a().stages().order().order, 0); // the same block
    // The same settings under serial 6 are configured on the next frame, and the order reaches
    // circuit A and SU(3) alike.
    s.serial = 6;
    e.frame_prepared(s, nullptr, 0.1f, 0.1f);
    EXPECT_EQ(e.engine().circuit_a().stages().order().order, 3);
    EXPECT_EQ(e.engine().su3().stages().order().order, 3);
    s.color_order = 1;
    // The serial stays at 6 here. With `valid` at 0 it is not trusted, so the order 1 arrives at
    // once.
    s.valid = 0; // unread settings configure every frame
    e.frame_prepared(s, nullptr, 0.1f, 0.1f);
    EXPECT_EQ(e.engine().circuit_b().stages().order().order, 1);
}

TEST(DualEngine, ConfiguresAlikeComparesWhatConfiguringReads) {
    const auto c = test::audible_controls();
    const EngineSettings base = test::settings_of(*c);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(EngineSettings&)> change;
        bool alike;
    };
    // The first block holds changes that need a new configuration, the second those that do not.
    // The change to -0.0 has to count although it equals 0.0 by value, so the fields are compared
    // by their bits. A new field of the settings belongs in one of the two blocks.
    const Case kCases[] = {
        {"Moth", [](EngineSettings& s) { s.moth_mode = 2; }, false},
        {"anna", [](EngineSettings& s) { s.anna_amount = 0.5f; }, false},
        {"anna NaN", [&](EngineSettings& s) { s.anna_amount = nan; }, false},
        {"LAB clip L", [](EngineSettings& s) { s.lab_clip_l = 3.0; }, false},
        {"LAB clip L -0", [](EngineSettings& s) { s.lab_clip_l = -0.0; }, false},
        {"LAB clip a", [](EngineSettings& s) { s.lab_clip_a = -3.0; }, false},
        {"LAB clip b", [](EngineSettings& s) { s.lab_clip_b = 4.0f; }, false},
        {"LAB clip on", [](EngineSettings& s) { s.lab_clip_enabled = true; }, false},
        {"colour order", [](EngineSettings& s) { s.color_order = 4; }, false},
        {"palette21", [](EngineSettings& s) { s.palette21_amount = 0.25f; }, false},
        {"firmware", [](EngineSettings& s) { s.firmware.loop_source = 3; }, false},
        {"octave down", [](EngineSettings& s) { s.octave_down = true; }, false},
        {"subhex", [](EngineSettings& s) { s.subhex_amount = 0.7f; }, false},
        {"DYN", [](EngineSettings& s) { s.dyn_mode = 1; }, false},
        {"LAB", [](EngineSettings& s) { s.lab_mode = 5; }, false},
        // Read by the frames, the fades, the voice starts or the lane.
        {"serial", [](EngineSettings& s) { s.serial = 99; }, true},
        {"rate", [](EngineSettings& s) { s.circuit.rate = 333.0; }, true},
        {"feedback", [](EngineSettings& s) { s.circuit.feedback = 0.9; }, true},
        {"SU(3)", [](EngineSettings& s) { s.su3.twist = 0.4; }, true},
        {"CNOT mix", [](EngineSettings& s) { s.cnot_mix = 0.2f; }, true},
        {"blend", [](EngineSettings& s) { s.su3_blend = 0.8f; }, true},
        {"icosik", [](EngineSettings& s) { s.icosik = true; }, true},
        {"bypass", [](EngineSettings& s) { s.bypass = true; }, true},
        {"voices", [](EngineSettings& s) { s.voice_limit = 4; }, true},
    };
    EXPECT_TRUE(DualEngine::configures_alike(base, base));
    for (const Case& k : kCases) {
        // Each case starts again from the base, so exactly one change separates the two sides.
        EngineSettings s = base;
        k.change(s);
        EXPECT_EQ(DualEngine::configures_alike(base, s), k.alike) << k.name;
        // The answer may not depend on which side holds the change, so each pair is asked both
        // ways round. Settings must also be alike to themselves, which for the NaN case holds only
        // under a comparison of bits: NaN == NaN is false.
        EXPECT_EQ(DualEngine::configures_alike(s, base), k.alike) << k.name;
        EXPECT_TRUE(DualEngine::configures_alike(s, s)) << k.name;
    }
}

TEST(ColorEngine, SettingsThatConfigureAlikeKeepTheirSerialWithTheSameBits) {
    // Block after block of a modulated run, now and then with a setting
    // moved (what configuring reads or not, out of range or not finite among
    // them, icosik switching so that two engines run crossfaded): an engine
    // given the block's settings under a new serial every block (configured
    // every block) against one whose settings keep the serial while they
    // configure alike (as the slot hands them on). The same output bits
    // every frame and, at every block's end, every field of all the heads'
    // colour chains.
    Uniform uniform{0x9e3779b97f4a7c15u};
    const auto below = [&](int n) { return static_cast<std::uint8_t>(uniform() * n); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto amount = [&] {
        const double u = uniform();
        // Three draws in ten give 0, one NaN, one 1.5, which is above the range, and half lie
        // between 0 and 1. Zeros are frequent so that stages are switched off and on again as well
        // as moved.
        return u < 0.3 ? 0.0f : u < 0.4 ? nan : u < 0.5 ? 1.5f : static_cast<float>(uniform());
    };
    const std::function<void(EngineSettings&)> moves[] = {
        [&](EngineSettings& s) { s.moth_mode = below(4); },
        [&](EngineSettings& s) { s.anna_amount = amount(); },
        [&](EngineSettings& s) {
            s.lab_clip_l = uniform() < 0.2 ? std::numeric_limits<double>::quiet_NaN()
                                           : 40.0 * uniform() - 20.0;
        },
        [&](EngineSettings& s) { s.lab_clip_enabled = uniform() < 0.5; },
        [&](EngineSettings& s) { s.color_order = below(6); },
        [&](EngineSettings& s) { s.palette21_amount = amount(); },
        [&](EngineSettings& s) {
            quorl::firmware::ConfigBytes bytes{};
            // Half the time each byte is drawn from 0 to 11, otherwise the default configuration
            // returns. The bytes pass through `from_bytes`, so the test holds for whatever
            // configuration that makes of them.
            if (uniform() < 0.5)
                for (std::uint8_t& x : bytes) x = below(12);
            else
                bytes = quorl::firmware::FirmwareConfig{}.to_bytes();
            s.firmware = quorl::firmware::FirmwareConfig::from_bytes(bytes);
        },
        [&](EngineSettings& s) { s.octave_down = uniform() < 0.5; },
        [&](EngineSettings& s) { s.subhex_amount = amount(); },
        [&](EngineSettings& s) { s.dyn_mode = below(9); },
        [&](EngineSettings& s) { s.lab_mode = below(13); },
        [&](EngineSettings& s) { s.icosik = uniform() < 0.5; },
        [&](EngineSettings& s) { s.circuit.feedback = uniform(); },
    };
    const auto c = test::audible_controls();
    EngineSettings s = test::settings_of(*c);
    ColorEngine every(s, kRate);
    ColorEngine kept(s, kRate);
    // `configured` is the settings the kept engine was last configured with, not those of the
    // block before, and `configured_serial` is the serial they had. Serials start at 1, so 0 means
    // that there are none yet.
    EngineSettings configured = s;
    std::uint64_t configured_serial = 0;
    // Gathers the full state of the three colour chains: both circuits' and SU(3)'s. It covers the
    // engine that is active when it is called.
    const auto heads = [](const ColorEngine& e) {
        const DualEngine& d = e.engine();
        std::vector<std::vector<std::uint8_t>> v;
        for (const quorl::head_stages::HeadStages* h :
             {&d.circuit_a().stages(), &d.circuit_b().stages(), &d.su3().stages()})
            v.push_back(quorl::test::state_bytes(*h));
        return v;
    };
    const VoiceOverride voice{180.0, 0.2f, 0.6f};
    int skipped = 0;
    for (int block = 0; block < 600; ++block) {
        if (uniform() < 0.25) moves[static_cast<std::size_t>(uniform() * std::size(moves))](s);
        // Moth on ("ET") and off again now and then, each held long enough
        // to fade in and out.
        if (block % 50 == 0) s.moth_mode = block % 100 == 0 ? 2 : 0;
        EngineSettings fresh = s;
        fresh.serial = static_cast<std::uint64_t>(block + 1);
        // `held` carries the block's new values with at most an old serial. Feedback, for one, is
        // read by the frames and must arrive at once even where no configuring is due. If nothing
        // moves in block 1, `fresh` has serial 2 and `held` has 1: the first engine configures
        // again, the second does not.
        EngineSettings held = fresh;
        if (configured_serial != 0 && DualEngine::configures_alike(held, configured)) {
            held.serial = configured_serial;
            ++skipped;
        } else {
            configured = held;
            configured_serial = held.serial;
        }
        for (int i = 0; i < 64; ++i) {
            const int n = 64 * block + i;
            // The modulation repeats every 4000 frames while blocks have 64, so the block borders
            // fall at other points of the sweep each time round.
            const ModulationInput m = swept(n % 4000, 4000);
            every.set_modulation(m);
            kept.set_modulation(m);
            const auto x = signal(n);
            // Every third block plays without a voice, on the settings' own rate, so both ways of
            // choosing the rate are run.
            const VoiceOverride* v = block % 3 == 0 ? nullptr : &voice;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(every.frame_prepared(fresh, v, x[0], x[1])),
                      std::bit_cast<std::uint64_t>(kept.frame_prepared(held, v, x[0], x[1])))
                << "block " << block << " frame " << i;
        }
        // Compares state as well as output: a ramp or counter that parted inside a chain might not
        // be heard for many blocks.
        ASSERT_EQ(heads(every), heads(kept)) << "block " << block;
    }
    // Guards the test itself. Unless more than half of the 600 blocks kept their serial, the two
    // engines would have been driven nearly alike and equal bits would show little.
    EXPECT_GT(skipped, 300);
}

TEST(DualEngine, VoiceOverrideSetsRateAndWetAndShiftsTheMix) {
    const auto c = test::audible_controls();
    c->cnot.set_plain_value(0.5f);
    c->wet.set_plain_value(0.3f);
    DualEngine e(test::settings_of(*c), kRate);
    const EngineSettings s = read_engine_settings(*c, 1, 1);
    e.configure(s);
    const VoiceOverride v{330.0, 0.0f, 1.0f};
    // The mix has to glide from 0.5 to 1, which at 1/480 a frame takes 240 frames; 2000 leave
    // ample room. Rate and wet come from the voice, 330 and 1, and not from the controls, whose
    // wet is 0.3.
    for (int n = 0; n < 2000; ++n) e.frame_with_modulation(s, &v, kNoModulation, 0.1f, 0.1f);
    EXPECT_EQ(e.circuit_a().params().rate, 330.0);
    EXPECT_EQ(e.circuit_a().params().wet, 1.0);
    EXPECT_EQ(e.cnot_mix(), 1.0f); // 0.5 + (1 - 0.5)
}

TEST(DualEngine, NonFiniteInputAndModulationGiveFiniteOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto c = test::audible_controls();
    c->engine_mode.inner().set_plain_value(1);
    // An even blend keeps the circuits and SU(3) both in the output, so a value that is not finite
    // in either would show.
    c->engine_blend.set_plain_value(0.5f);
    DualEngine e(test::settings_of(*c), kRate);
    const EngineSettings s = read_engine_settings(*c, 1, 1);
    e.configure(s);
    ModulationInput m;
    m.rate = inf;
    m.feedback = nan;
    // This offset, wet and output are finite but far out of range, so they test the holding of
    // parameters in range. The infinities and NaNs around them test that such offsets are dropped.
    m.cnot = 3.0f;
    m.twist = -inf;
    m.wet = 1.0e30f;
    m.output = 4.0f;
    m.fm = nan;
    // The input goes through NaN, infinity and 0.5 in turn. The ordinary value every third frame
    // would bring out a state that an earlier frame had spoilt for good, and 3000 frames reach
    // well past the 960 of the blend's fade.
    for (int n = 0; n < 3000; ++n) {
        const float x = n % 3 == 0 ? nan : (n % 3 == 1 ? inf : 0.5f);
        const Frame y = e.frame_with_modulation(s, nullptr, m, x, -x);
        ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1])) << "frame " << n;
    }
}

TEST(ColorEngine, IcosikToggleCrossfadesOverTwentyMillisecondsAndASecondReverses) {
    const auto c = test::audible_controls();
    ColorEngine e(test::settings_of(*c), kRate);
    EngineSettings s = read_engine_settings(*c, 1, 1);
    int n = 0;
    // The counter is captured by reference, so the signal runs on without a break from one call to
    // the next. A failed assertion in here leaves this function, not the test.
    const auto run = [&](int frames) {
        for (int k = 0; k < frames; ++k) {
            const auto x = signal(n++);
            const Frame y = e.frame_prepared(s, nullptr, x[0], x[1]);
            ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1]));
        }
    };
    run(100);
    ASSERT_FALSE(e.switching());

    s.icosik = true;
    run(1);
    EXPECT_TRUE(e.switching());
    EXPECT_TRUE(e.icosik());
    // Starts at 1 because the frame that began the crossfade has already run above. The whole fade
    // is 960 frames, 20 ms at 48 kHz.
    int frames = 1;
    while (e.switching() && frames < 2000) run(1), ++frames;
    EXPECT_NEAR(frames, test::frames_of(0.02), 1);

    s.icosik = false;
    // Stops the way back early: 300 of 960 frames bring the crossfade to about 0.3125.
    run(300);
    const float part = e.encoding_crossfade();
    ASSERT_TRUE(e.switching());
    s.icosik = true;
    run(1);
    // Reversing swaps the two sides, so the fade goes on at 1 - 0.3125 = 0.6875 instead of
    // starting from 0, and the frame just run adds its step of 1/960. The mix thus continues
    // without a jump.
    EXPECT_NEAR(e.encoding_crossfade(), 1.0f - part + 1.0f / 960.0f, 1e-5f);
    frames = 1;
    while (e.switching() && frames < 2000) run(1), ++frames;
    // The way back takes as long as the way out did: from 0.6875 to 1 is 300 frames. The allowance
    // of two covers the rounding of both partial fades.
    EXPECT_NEAR(frames, 300, 2);
    EXPECT_TRUE(e.icosik());
    EXPECT_TRUE(e.engine().circuit_a().stages().icosik());
}

TEST(ColorEngine, ResetVoiceStartsBothCircuitsAtTheVoiceRateFullyWet) {
    const auto c = test::audible_controls();
    c->wet.set_plain_value(0.25f);
    c->bypass.set_plain_value(true);
    ColorEngine e(test::settings_of(*c), kRate);
    // An engine built with bypass on starts fully bypassed. There is no fade at the start, unlike
    // when the setting changes in mid-run.
    EXPECT_EQ(e.engine().bypass_fade(), 1.0f);
    e.reset_voice(test::settings_of(*c), 523.25);
    // The voice rate and full wet must stand right after the restart, before any frame has run.
    // The wet control at 0.25 has no say in a voice.
    for (const quorl::Processor* p : {&e.engine().circuit_a(), &e.engine().circuit_b()}) {
        EXPECT_EQ(p->params().rate, 523.25);
        EXPECT_EQ(p->params().wet, 1.0);
    }
    EXPECT_FALSE(e.switching());
}

TEST(ColorEngine, VoicesStartedFromTheLaneStartMatchVoicesStartedFromAFreshEngine) {
    // Voices started from one `VoiceStart` (its engine built once and
    // copied) against voices whose engine is built afresh, over settings
    // drawn at random: now all of them, now one field changed from the last
    // round's, so that the start is reused wherever the change leaves what
    // it holds alone; voice rates now and then out of range or not finite;
    // engines at two sample rates sharing the start. The circuits' settings
    // right after the start and every frame of a modulated run after it.
    Uniform uniform{0x3c6ef372fe94f82bu};
    // One draw in ten gives the lower end, one in twenty the upper, three in a hundred NaN and two
    // infinity; the rest lie between. Voice rates are drawn from 1 to 5000, beyond the circuits'
    // range of 2 to 4000 at both ends.
    const auto draw = [&](double lo, double hi) {
        const double u = uniform();
        if (u < 0.1) return lo;
        if (u < 0.15) return hi;
        if (u < 0.18) return std::numeric_limits<double>::quiet_NaN();
        if (u < 0.2) return std::numeric_limits<double>::infinity();
        return lo + (hi - lo) * uniform();
    };
    const auto drawf = [&](double lo, double hi) { return static_cast<float>(draw(lo, hi)); };
    const auto below = [&](int n) { return static_cast<std::uint8_t>(uniform() * n); };
    const auto coin = [&] { return uniform() < 0.5; };
    // Every field of the settings but the voice controller's, each drawn
    // on its own.
    const std::function<void(EngineSettings&)> fields[] = {
        [&](EngineSettings& s) { s.lab_clip_l = draw(-40.0, 40.0); },
        [&](EngineSettings& s) { s.lab_clip_a = draw(-60.0, 60.0); },
        [&](EngineSettings& s) { s.lab_clip_b = drawf(-60.0, 60.0); },
        [&](EngineSettings& s) { s.lab_clip_enabled = coin(); },
        [&](EngineSettings& s) { s.circuit.feedback = draw(0.0, 1.0); },
        [&](EngineSettings& s) { s.circuit.rate = draw(2.0, 4000.0); },
        [&](EngineSettings& s) { s.circuit.wet = draw(0.0, 1.0); },
        [&](EngineSettings& s) { s.circuit.output = draw(0.0, 0.35); },
        [&](EngineSettings& s) { s.circuit.input_mode = below(4); },
        [&](EngineSettings& s) { s.circuit.cnot = coin(); },
        [&](EngineSettings& s) { s.su3.rate = draw(2.0, 2000.0); },
        [&](EngineSettings& s) { s.su3.mix = draw(0.0, 1.0); },
        [&](EngineSettings& s) { s.su3.twist = draw(-1.0, 1.0); },
        [&](EngineSettings& s) { s.su3.feedback = draw(0.0, 1.0); },
        [&](EngineSettings& s) { s.su3.drive = draw(0.0, 1.0); },
        [&](EngineSettings& s) { s.su3.wet = draw(0.0, 1.0); },
        [&](EngineSettings& s) { s.su3.level = draw(0.0, 0.3); },
        [&](EngineSettings& s) { s.su3.input_mode = below(4); },
        [&](EngineSettings& s) { s.cnot_mix = drawf(0.0, 1.0); },
        [&](EngineSettings& s) { s.su3_blend = drawf(0.0, 1.0); },
        [&](EngineSettings& s) { s.subhex_amount = drawf(0.0, 1.0); },
        [&](EngineSettings& s) { s.anna_amount = drawf(0.0, 1.0); },
        [&](EngineSettings& s) { s.palette21_amount = drawf(0.0, 1.0); },
        [&](EngineSettings& s) {
            quorl::firmware::ConfigBytes bytes{};
            for (std::uint8_t& x : bytes) x = below(10);
            s.firmware = quorl::firmware::FirmwareConfig::from_bytes(bytes);
        },
        [&](EngineSettings& s) { s.bypass = coin(); },
        [&](EngineSettings& s) { s.icosik = coin(); },
        [&](EngineSettings& s) { s.octave_down = coin(); },
        [&](EngineSettings& s) { s.color_order = below(6); },
        [&](EngineSettings& s) { s.dyn_mode = below(4); },
        [&](EngineSettings& s) { s.lab_mode = below(4); },
        [&](EngineSettings& s) { s.moth_mode = below(4); },
        [&](EngineSettings& s) { s.rate = drawf(2.0, 4000.0); },
        [&](EngineSettings& s) { s.su3_rate = drawf(2.0, 2000.0); },
        [&](EngineSettings& s) { s.su3_mode = coin(); },
        [&](EngineSettings& s) { s.engine_blend = drawf(-1.0, 2.0); },
    };
    const std::size_t kFields = std::size(fields);
    const auto change = [&](EngineSettings& s, std::size_t field) { fields[field](s); };
    const auto any_field = [&] { return static_cast<std::size_t>(uniform() * kFields) % kFields; };

    const auto c = test::audible_controls();
    EngineSettings s = test::settings_of(*c);
    // Kept through all rounds and handed to every start of the copied engines. It must notice by
    // itself when the settings no longer fit what it holds, since nothing in the test tells it so.
    VoiceStart start(s, kRate);
    const std::array<double, 2> rates = {kRate, 96000.0};
    std::vector<ColorEngine> fresh = {ColorEngine(s, rates[0]), ColorEngine(s, rates[1])};
    std::vector<ColorEngine> copied = fresh;
    const auto bits = [](Frame f) { return std::bit_cast<std::uint64_t>(f); };
    // What a voice's engine holds that its first frames may read before
    // they set it.
    const auto state = [](const ColorEngine& e) {
        const DualEngine& d = e.engine();
        // Collects the mixes, fades, circuit and SU(3) parameters and the state of the colour
        // chains as doubles, which hold the smaller types exactly. They are turned into bits at
        // the end so that NaN settings can be compared.
        std::vector<double> v = {d.cnot_mix(),           d.su3_blend(),      d.bypass_fade(),
                                 double(d.su3_active()), double(e.icosik()), double(e.switching()),
                                 d.output_level()};
        for (const quorl::Processor* p : {&d.circuit_a(), &d.circuit_b()}) {
            const quorl::ProcessorParams& q = p->params();
            v.insert(v.end(), {q.feedback, q.rate, q.wet, q.output, double(q.input_mode),
                               double(q.cnot), p->output_level()});
        }
        const quorl::su3::Su3Params& q = d.su3().params();
        v.insert(v.end(), {q.rate, q.mix, q.twist, q.feedback, q.drive, q.wet, q.level,
                           double(q.input_mode)});
        for (const quorl::head_stages::HeadStages* h :
             {&d.circuit_a().stages(), &d.circuit_b().stages(), &d.su3().stages()}) {
            v.insert(v.end(),
                     {h->subhex_target(), h->subhex(), h->palette21_amount(), h->output().anna,
                      h->output().anna_amount, h->order().fade, double(h->order().order),
                      double(h->icosik()), double(h->only_encodes()), double(h->ramps_settled())});
            const quorl::lab_clip::Output& clip = h->clip();
            const quorl::moth_output::MothOutput& moth = h->moth();
            v.insert(v.end(), {clip.l_offset, clip.a_offset, clip.b_offset, double(clip.enabled),
                               clip.fade, moth.fade, moth.tuning, double(moth.mode)});
        }
        const quorl::ProcessorSnapshot snap = e.snapshot();
        v.insert(v.end(), snap.colors.begin(), snap.colors.end());
        std::vector<std::uint64_t> out;
        for (const double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
        return out;
    };
    for (int round = 0; round < 240; ++round) {
        // Rounds 0, 3, 6 and so on draw every field afresh. The two after each change one field,
        // which is where a start that reuses too much would show: it has to spot that single
        // change.
        if (round % 3 == 0) {
            for (std::size_t k = 0; k < kFields; ++k) change(s, k);
        } else {
            change(s, any_field());
        }
        s.serial = 0;
        // Every fifth round, 48 of the 240, uses the engines at 96 kHz, although the start was
        // built at the other rate. The rate has to come from the engine being started, and
        // switching back must work as well.
        const std::size_t which = round % 5 == 4 ? 1 : 0;
        const double rate = draw(1.0, 5000.0);
        ColorEngine& want = fresh[which];
        ColorEngine& got = copied[which];
        // Neither engine is new by now: both carry the end of an earlier round. The restart has to
        // clear all of that, whichever way it is done.
        want.reset_voice(s, rate);
        got.reset_voice(start, s, rate);
        ASSERT_EQ(state(want), state(got)) << "round " << round;
        // The lane's frames take the settings of its span, read with a
        // serial of their own, now and then not quite those the voice
        // started with.
        EngineSettings span = s;
        span.serial = static_cast<std::uint64_t>(round + 1);
        // In odd rounds the lane's settings differ from the voice's starting ones in one more
        // field. The first frame then has to configure that change on top of the start, alike for
        // both engines.
        if (round % 2 == 1) change(span, any_field());
        const VoiceOverride voice{rate, drawf(-1.0, 1.0), drawf(0.0, 1.0)};
        // Rounds 3, 7, 11 and so on play without a voice override, so after the start the rate and
        // wet come from the lane's settings.
        const bool own_rate = round % 4 != 3;
        for (int n = 0; n < 400; ++n) {
            // A sweep of 400 frames fits the round exactly: the rate offset goes off and on every
            // 50 frames, so even this short run passes through all its stretches.
            const ModulationInput m = swept(n, 400);
            const std::uint8_t gliding = n % 7 == 0 ? 1 : 0;
            want.set_modulation(m, gliding);
            got.set_modulation(m, gliding);
            const auto x = signal(n);
            const VoiceOverride* v = own_rate ? &voice : nullptr;
            ASSERT_EQ(bits(want.frame_prepared(span, v, x[0], x[1])),
                      bits(got.frame_prepared(span, v, x[0], x[1])))
                << "round " << round << " frame " << n;
        }
        // Checked again after the run, since a ramp or colour state that differs need not have
        // reached the output within 400 frames.
        ASSERT_EQ(state(want), state(got)) << "round " << round;
    }
}

TEST(ColorEngine, SnapshotFollowsTheActiveEngine) {
    const auto c = test::audible_controls();
    c->cnot.set_plain_value(0.0f);
    ColorEngine e(test::settings_of(*c), kRate);
    EngineSettings s = read_engine_settings(*c, 1, 1);
    for (int n = 0; n < 500; ++n) e.frame_prepared(s, nullptr, signal(n)[0], signal(n)[1]);
    // With the CNOT mix at 0 the output is circuit A's, and the snapshot must show A's colours.
    EXPECT_EQ(e.snapshot().colors, e.engine().circuit_a().peek_snapshot().colors);
    c->engine_mode.inner().set_plain_value(1);
    c->engine_blend.set_plain_value(1.0f);
    s = read_engine_settings(*c, 1, 2);
    // Fifty frames bring the blend to only about 50/960, a twentieth of the way, yet the snapshot
    // must already be SU(3)'s: it goes by the engine chosen, not by the louder one. The new serial
    // above lets the settings be configured first.
    for (int n = 0; n < 50; ++n) e.frame_prepared(s, nullptr, signal(n)[0], signal(n)[1]);
    EXPECT_EQ(e.snapshot().colors, e.engine().su3().snapshot().colors);
}

} // namespace
} // namespace ferrant
