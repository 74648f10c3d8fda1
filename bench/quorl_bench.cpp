// Per-sample cost of the Quorl colour stages and of whole circuit frames
// (time per iteration = one sample or frame) with the real-time factor at
// 48 kHz as a counter.

#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/color_order.hpp"
#include "modules/quorl-dsp/color_output.hpp"
#include "modules/quorl-dsp/exact_sincos.hpp"
#include "modules/quorl-dsp/firmware.hpp"
#include "modules/quorl-dsp/head_pair.hpp"
#include "modules/quorl-dsp/lab_clip.hpp"
#include "modules/quorl-dsp/moth_output.hpp"
#include "modules/quorl-dsp/palette21_output.hpp"
#include "modules/quorl-dsp/quorl_circuit.hpp"
#include "modules/quorl-dsp/su3_processor.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace {

using namespace quorl;
// Feeds precomputed tables of colours or stereo audio to the Quorl code and times a sample, a
// frame or a batch of angles per iteration. The colour stage benchmarks go through run, which
// hands successive colours to a lambda; the circuit and SU(3) benchmarks go through run_frames,
// after set_stages has picked an output stage. The head bank steps 32 processors in a loop of its
// own, and the last two benchmarks set the library's sine and cosine against a four-lane form.
// Objects are built before the timed loop and carry their state from one iteration to the next.
constexpr double kRate = 48000.0;
// Must stay a power of two, because the loops wrap their index with a mask: 4095 + 1 = 4096, and
// 4096 & 4095 = 0. With another size the mask would leave out entries.
constexpr std::size_t kColors = 4096;

// Slowly moving circuit colours, as a head produces them.
const std::array<ColorPair, kColors>& colours() {
    // Filled on the first call and kept. The runner asks for the table before its timed loop, so
    // the sines here are not part of any measurement.
    static const auto table = [] {
        std::array<ColorPair, kColors> t{};
        for (std::size_t i = 0; i < kColors; ++i) {
            const double x = static_cast<double>(i) * 0.01;
            // Each component swings over 0 to 1 at its own speed, from 0.004 to 0.023 radians per
            // entry, so the six do not move in step. Entry 0 is 0.5, 0.5, 1, 1, 0.5, 0.5.
            t[i] = {0.5 + 0.5 * std::sin(x),       0.5 + 0.5 * std::sin(1.3 * x),
                    0.5 + 0.5 * std::cos(0.7 * x), 0.5 + 0.5 * std::cos(1.9 * x),
                    0.5 + 0.5 * std::sin(0.4 * x), 0.5 + 0.5 * std::sin(2.3 * x)};
        }
        return t;
    }();
    return table;
}

// One iteration stands for one sample, so iterations / kRate is seconds of audio, and kIsRate
// divides that by the measured time. 48,000,000 iterations in 2 seconds are 1,000 seconds of
// audio, a factor of 500. Call it after the loop, when the iteration count is final.
void finish(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / kRate, benchmark::Counter::kIsRate);
}

template <typename F> void run(benchmark::State& state, F&& step) {
    const auto& c = colours();
    std::size_t i = 0;
    for (auto _ : state) {
        // Without this the compiler could drop a step whose result is not used. It covers only the
        // returned value, which is why lambdas that make several calls add their results together.
        benchmark::DoNotOptimize(step(c[i]));
        i = (i + 1) & (kColors - 1);
    }
    finish(state);
}

void BM_Encoding(benchmark::State& state) {
    const bool icosik = state.range(0) != 0;
    run(state, [&](const ColorPair& p) {
        const double l = color_encoding::ColorEncoding::output_sample(icosik, p, 0, 0.5);
        const double r = color_encoding::ColorEncoding::output_sample(icosik, p, 3, 0.5);
        const ColorPair c = color_encoding::ColorEncoding::fading_output_colors(icosik, p, 0.5);
        return l + r + c[0];
    });
}
BENCHMARK(BM_Encoding)->Arg(0)->Arg(1);

void BM_ColorOrderFading(benchmark::State& state) {
    color_order::ColorOrderFade order;
    std::size_t n = 0;
    run(state, [&](const ColorPair& p) {
        // Starts a new fade on every 1024th sample, about 21 ms apart at 48 kHz, stepping through
        // orders 0 to 5 and back to 0. The advance below runs for each sample, so the cost of
        // moving the fade is included.
        if ((++n & 1023) == 0) order.set_order(static_cast<std::uint8_t>((order.order + 1) % 6));
        order.advance(ramp_step(kRate));
        return order.apply(p)[0];
    });
}
BENCHMARK(BM_ColorOrderFading);

void BM_Anna(benchmark::State& state) {
    color_output::ColorOutput out;
    out.anna = 1.0;
    run(state, [&](const ColorPair& p) { return out.anna_readout(p, {0.0, 0.0}).samples[0]; });
}
BENCHMARK(BM_Anna);

void BM_Dyn(benchmark::State& state) {
    color_output::ColorOutput out;
    out.set_dyn_mode(static_cast<std::uint8_t>(state.range(0)));
    run(state, [&](const ColorPair& p) { return out.dyn.process(p, {0.0, 0.0}, kRate)[0]; });
}
BENCHMARK(BM_Dyn)->Arg(1)->Arg(3);

// LAB after DYN (grid table) and alone (per-colour cache).
void BM_Lab(benchmark::State& state) {
    color_output::ColorOutput out;
    const bool with_dyn = state.range(1) != 0;
    out.set_dyn_mode(with_dyn ? 1 : 0);
    out.set_lab_mode(static_cast<std::uint8_t>(state.range(0)));
    run(state, [&](const ColorPair& p) {
        ColorPair c = p;
        SamplePair s = {0.0, 0.0};
        if (with_dyn) {
            // DYN has to run before its colours are copied: LAB then works on both the samples DYN
            // returned and the colours held in out.dyn. Without DYN it gets the table colour and
            // silent samples.
            s = out.dyn.process(c, s, kRate);
            c = out.dyn.colors;
        }
        return out.lab.process(c, s, kRate)[0];
    });
}
BENCHMARK(BM_Lab)->Args({1, 0})->Args({11, 0})->Args({1, 1})->Args({11, 1});

void BM_LabClip(benchmark::State& state) {
    lab_clip::Output clip;
    clip.reset_with_config({10.0, 30.0, -20.0, true});
    run(state, [&](const ColorPair& p) { return clip.process(p, {0.0, 0.0}, kRate).samples[0]; });
}
BENCHMARK(BM_LabClip);

void BM_Moth(benchmark::State& state) {
    moth_output::MothOutput moth;
    moth.set_mode(2);
    moth.reset();
    run(state, [&](const ColorPair& p) {
        return moth.process(p, {0.0, 0.0}, 220.0, kRate).samples[0];
    });
}
BENCHMARK(BM_Moth);

void BM_Palette21(benchmark::State& state) {
    run(state, [&](const ColorPair& p) {
        return palette21_output::nearest(color_bytes(p, 0)) +
               palette21_output::nearest(color_bytes(p, 3));
    });
}
BENCHMARK(BM_Palette21);

// A bent firmware: all four modules wired, module outputs, loop source
// "Out L".
firmware::FirmwareConfig bent_firmware() {
    firmware::FirmwareConfig c;
    // Later entries take kModule1 or an offset from it as input, so modules feed on module outputs
    // and not just on the circuits and the audio input.
    c.modules = {{{3, firmware::kCircuitA, firmware::kInputL},
                  {2, firmware::kModule1, firmware::kCircuitB},
                  {8, firmware::kModule1 + 1, 0},
                  {5, firmware::kModule1 + 3, firmware::kPreviousOutR}}};
    c.output_l = firmware::kModule1 + 2;
    c.output_r = firmware::kModule1 + 3;
    c.loop_source = 3;
    return c;
}

void BM_FirmwareGraph(benchmark::State& state) {
    firmware::Firmware fw(bent_firmware());
    run(state, [&](const ColorPair& p) {
        // Read before process_graph, so the colour comes from the state the preceding sample left.
        // The result can be empty, and then 0.0 is added in its place.
        const auto fb = fw.feedback_color();
        return fw.process_graph(p, {0.25f, -0.25f})[0] + (fb ? (*fb)[1] : 0.0);
    });
}
BENCHMARK(BM_FirmwareGraph);

// A stereo input that keeps the colour codes moving: two detuned sines
// with a little deterministic noise.
const std::array<std::array<float, 2>, kColors>& inputs() {
    static const auto table = [] {
        std::array<std::array<float, 2>, kColors> t{};
        std::uint32_t noise = 1;
        for (std::size_t i = 0; i < kColors; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on every
            // run.
            noise = noise * 1664525u + 1013904223u;
            // The shift keeps the upper 24 bits, so the quotient lies in 0 to just under 1 and n
            // in -0.025 to 0.025. The first value, 1015568748, gives 3967065 / 16777216 = 0.236
            // and n of about -0.0132.
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
            const double x = static_cast<double>(i);
            // At 48 kHz the sines lie near 441 and 467 Hz. The noise enters the two sides with
            // opposite signs, and the peak stays within 0.625.
            t[i] = {static_cast<float>(0.6 * std::sin(x * 0.0577) + n),
                    static_cast<float>(0.6 * std::sin(x * 0.0611) - n)};
        }
        return t;
    }();
    return table;
}

// Stage settings of one circuit benchmark.
enum class Stages { kFactory, kDyn, kLab, kLabClip, kMoth, kPalette, kBentFirmware };

// Changes only the chosen stage and leaves the others as the processor was built, so call it once
// on a fresh processor. The mode matters for kDyn and kLab alone; the other cases ignore it.
void set_stages(head_stages::HeadStages& s, Stages which, std::uint8_t mode) {
    switch (which) {
    case Stages::kFactory:
        break;
    case Stages::kDyn:
        s.set_dyn_mode(mode);
        break;
    case Stages::kLab:
        s.set_lab_mode(mode);
        break;
    case Stages::kLabClip:
        s.reset_lab_clip({10.0, 30.0, -20.0, true});
        break;
    case Stages::kMoth:
        s.set_moth_mode(2);
        s.reset_moth();
        break;
    case Stages::kPalette:
        s.set_palette21_amount(0.75f);
        break;
    case Stages::kBentFirmware:
        s.set_firmware(bent_firmware());
        break;
    }
}

template <typename F> void run_frames(benchmark::State& state, F&& frame) {
    const auto& in = inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame(in[i][0], in[i][1]));
        i = (i + 1) & (kColors - 1);
    }
    finish(state);
}

// One Quorl circuit head, shaped output.
void BM_Circuit(benchmark::State& state) {
    const ProcessorParams params;
    Processor p = Processor::new_with_params(kRate, params);
    // The first argument is a Stages value cast to int at registration and cast back here, so
    // reordering the enum keeps the selection right but changes the numbers in the benchmark
    // names.
    set_stages(p.stages(), static_cast<Stages>(state.range(0)),
               static_cast<std::uint8_t>(state.range(1)));
    run_frames(state, [&](float l, float r) { return p.process_sample(params, l, r); });
}
BENCHMARK(BM_Circuit)
    ->ArgNames({"stages", "mode"})
    ->Args({static_cast<int>(Stages::kFactory), 0})
    ->ArgsProduct({{static_cast<int>(Stages::kDyn)}, {1, 2, 3, 4, 5, 6, 7}})
    ->ArgsProduct({{static_cast<int>(Stages::kLab)}, {1, 7, 11}})
    ->Args({static_cast<int>(Stages::kLabClip), 0})
    ->Args({static_cast<int>(Stages::kMoth), 0})
    ->Args({static_cast<int>(Stages::kPalette), 0})
    ->Args({static_cast<int>(Stages::kBentFirmware), 0});

// A lane's sixteen voices, each a pair of circuit heads (circuit A without
// and circuit B with the CNOT step) at the rate of its note, stepped as one
// bank (time per iteration = one frame of all sixteen pairs): the plain
// build (Arg 0), the AVX2 build (Arg 1).
void BM_HeadBank16(benchmark::State& state) {
    const bool wide = state.range(0) != 0;
    // Checked before any head is built, so the AVX2 code is not entered on a processor that lacks
    // it.
    if (wide && !HeadPair::wide_available()) {
        state.SkipWithError("no AVX2 with FMA");
        return;
    }
    constexpr std::size_t kPairs = 16;
    std::vector<Processor> heads;
    std::array<ProcessorParams, 2 * kPairs> params{};
    for (std::size_t v = 0; v < kPairs; ++v) {
        for (std::size_t h = 0; h < 2; ++h) {
            ProcessorParams& p = params[2 * v + h];
            // Voices take the semitones from note 40 to note 55, with note 69 at 440 Hz: v = 0
            // gives about 82.4 Hz and v = 15 gives 196 Hz.
            p.rate = 440.0 * std::exp2((static_cast<double>(v) + 40.0 - 69.0) / 12.0);
            p.wet = 1.0;
            p.cnot = h == 1;
            heads.push_back(Processor::new_with_params(kRate, p));
        }
    }
    std::array<PairJob, kPairs> jobs{};
    // The jobs hold plain pointers into heads and params, so they are filled only once heads has
    // its final size. A later push_back could move the processors and leave these pointers
    // dangling. Pair v owns entries 2v and 2v + 1, circuit A first.
    for (std::size_t v = 0; v < kPairs; ++v)
        jobs[v] = {&heads[2 * v], &params[2 * v], &heads[2 * v + 1], &params[2 * v + 1], {}};
    const HeadBank bank(wide);
    const auto& in = inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        bank.process(std::span(jobs), in[i][0], in[i][1], false);
        benchmark::DoNotOptimize(jobs.data());
        // Together with the escaped jobs pointer, this makes the compiler treat the bank's writes
        // as observed, so they are carried out in every iteration.
        benchmark::ClobberMemory();
        i = (i + 1) & (kColors - 1);
    }
    finish(state);
}
BENCHMARK(BM_HeadBank16)->Arg(0)->Arg(1);

// The SU(3) processor, shaped output, with a small FM term.
void BM_Su3Frame(benchmark::State& state) {
    const su3::Su3Params params;
    su3::Processor p(params, kRate);
    set_stages(p.stages(), static_cast<Stages>(state.range(0)),
               static_cast<std::uint8_t>(state.range(1)));
    run_frames(state, [&](float l, float r) { return p.frame_inner(params, false, l, r, 3.0); });
}
BENCHMARK(BM_Su3Frame)
    ->ArgNames({"stages", "mode"})
    ->Args({static_cast<int>(Stages::kFactory), 0})
    ->Args({static_cast<int>(Stages::kDyn), 3})
    ->Args({static_cast<int>(Stages::kLab), 11})
    ->Args({static_cast<int>(Stages::kBentFirmware), 0});

// Whether the four-lane sine and cosine run here; skips the benchmark
// where not.
bool fused_available(benchmark::State& state) {
#if QUILLORY_EXACT_SINCOS
    if (quillory::numeric::avx2_fma_available()) return true;
    state.SkipWithError("no AVX2 with FMA");
#else
    state.SkipWithError("no four-lane build");
#endif
    return false;
}

// Sine and cosine of a turn's angle (time per iteration = 1024 angles as
// the circuits pass them, under 0.17): the library call by call (Arg 0),
// four at a time with the same bits (Arg 1).
void BM_TurnSinCos(benchmark::State& state) {
    static const auto angles = [] {
        std::array<double, 1024> a{};
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = 0.17 * std::sin(0.37 * static_cast<double>(i)) *
                   std::cos(0.011 * static_cast<double>(i));
        return a;
    }();
    std::array<double, 1024> s{}, c{};
    const bool fused = state.range(0) != 0;
    // Leaving here matters in a build without the four-lane code too: the fused branch below is
    // then compiled out, and Arg 1 would time the library loop under the wrong label.
    if (fused && !fused_available(state)) return;
    for (auto _ : state) {
#if QUILLORY_EXACT_SINCOS
        if (fused) {
            exact_sincos::sin_cos_n(angles.data(), s.data(), c.data(), angles.size());
        } else
#endif
        {
            for (std::size_t i = 0; i < angles.size(); ++i) ::sincos(angles[i], &s[i], &c[i]);
        }
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    // The inverted rate is the time per angle: 1,000 iterations in 10.24 ms cover 1,024,000
    // angles, or 10 ns each.
    state.counters["ns_per_angle"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1024.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TurnSinCos)->Arg(0)->Arg(1);

// The same as a chain, as the circuits wait on them (time per iteration =
// 1024 steps of four angles, each formed from the last one's sine and
// cosine, under 0.17): the latency of the library call by call (Arg 0) and
// of the four-lane form (Arg 1), with the few operations that form the
// next angles (the fraction of 97 s + c, spread over 0.005 .. 0.17).
constexpr int kChainSteps = 1024;

// Each angle depends on the sine and cosine before it, so the processor cannot overlap successive
// steps of a lane, and latency shows instead of throughput. The sum at the end keeps all four
// lanes in use.
double chain_library(std::array<double, 4> x) {
    for (int step = 0; step < kChainSteps; ++step) {
        for (double& v : x) {
            double s, c;
            ::sincos(v, &s, &c);
            const double y = s * 97.0 + c;
            // The distance to the nearest whole number is 0 to 0.5, so the next angle stays within
            // 0.005 to 0.17. From 0.011, y is about 2.0669, the distance 0.0669 and the next angle
            // about 0.0271.
            v = std::fabs(y - std::nearbyint(y)) * 0.33 + 0.005;
        }
    }
    return x[0] + x[1] + x[2] + x[3];
}

#if QUILLORY_EXACT_SINCOS
// The target attribute permits AVX2 and FMA in this function whatever the rest of the file is
// built for. Call it only after fused_available has returned true, since other processors would
// stop on an illegal instruction.
__attribute__((target("avx2,fma"))) double chain_fused(std::array<double, 4> a) {
    __m256d x = _mm256_loadu_pd(a.data());
    // Minus zero has only the sign bit set, so the andnot below clears that bit in each lane, the
    // vector counterpart of fabs.
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (int step = 0; step < kChainSteps; ++step) {
        __m256d s, c;
        exact_sincos::sin_cos(x, s, c);
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(s, _mm256_set1_pd(97.0)), c);
        const __m256d f = _mm256_sub_pd(y, _mm256_round_pd(y, _MM_FROUND_TO_NEAREST_INT));
        x = _mm256_add_pd(_mm256_mul_pd(_mm256_andnot_pd(sign, f), _mm256_set1_pd(0.33)),
                          _mm256_set1_pd(0.005));
    }
    _mm256_storeu_pd(a.data(), x);
    return a[0] + a[1] + a[2] + a[3];
}
#endif

void BM_TurnSinCosChain(benchmark::State& state) {
    const bool fused = state.range(0) != 0;
    if (fused && !fused_available(state)) return;
    std::array<double, 4> x = {0.011, 0.043, 0.087, 0.151};
    for (auto _ : state) {
        double r = 0.0;
#if QUILLORY_EXACT_SINCOS
        if (fused) {
            r = chain_fused(x);
        } else
#endif
        {
            r = chain_library(x);
        }
        benchmark::DoNotOptimize(r);
        // Makes each pass depend on the last result, so the compiler cannot move the chain out of
        // the loop. As r is at most about 0.68, the added term is far below the last bit of 0.011,
        // and the starting angle does not change.
        x[0] = 0.011 + r * 1e-300;
    }
    // A step covers four angles plus the arithmetic that forms the next ones, so this figure is
    // not directly comparable with ns_per_angle.
    state.counters["ns_per_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kChainSteps,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TurnSinCosChain)->Arg(0)->Arg(1);

} // namespace
