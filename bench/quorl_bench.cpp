// Per-sample cost of the Quorl colour stages (time per iteration = one
// sample) with the real-time factor at 48 kHz as a counter.

#include "modules/zephyl/quorl-dsp/color_encoding.hpp"
#include "modules/zephyl/quorl-dsp/color_order.hpp"
#include "modules/zephyl/quorl-dsp/color_output.hpp"
#include "modules/zephyl/quorl-dsp/firmware.hpp"
#include "modules/zephyl/quorl-dsp/lab_clip.hpp"
#include "modules/zephyl/quorl-dsp/moth_output.hpp"
#include "modules/zephyl/quorl-dsp/palette21_output.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace {

using namespace quorl;
constexpr double kRate = 48000.0;
constexpr std::size_t kColors = 4096;

// Slowly moving circuit colours, as a head produces them.
const std::array<ColorPair, kColors>& colours() {
    static const auto table = [] {
        std::array<ColorPair, kColors> t{};
        for (std::size_t i = 0; i < kColors; ++i) {
            const double x = static_cast<double>(i) * 0.01;
            t[i] = {0.5 + 0.5 * std::sin(x),       0.5 + 0.5 * std::sin(1.3 * x),
                    0.5 + 0.5 * std::cos(0.7 * x), 0.5 + 0.5 * std::cos(1.9 * x),
                    0.5 + 0.5 * std::sin(0.4 * x), 0.5 + 0.5 * std::sin(2.3 * x)};
        }
        return t;
    }();
    return table;
}

void finish(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / kRate, benchmark::Counter::kIsRate);
}

template <typename F> void run(benchmark::State& state, F&& step) {
    const auto& c = colours();
    std::size_t i = 0;
    for (auto _ : state) {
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

void BM_FirmwareGraph(benchmark::State& state) {
    firmware::FirmwareConfig c;
    c.modules = {{{3, firmware::kCircuitA, firmware::kInputL},
                  {2, firmware::kModule1, firmware::kCircuitB},
                  {8, firmware::kModule1 + 1, 0},
                  {5, firmware::kModule1 + 3, firmware::kPreviousOutR}}};
    c.output_l = firmware::kModule1 + 2;
    c.output_r = firmware::kModule1 + 3;
    c.loop_source = 3;
    firmware::Firmware fw(c);
    run(state, [&](const ColorPair& p) {
        const auto fb = fw.feedback_color();
        return fw.process_graph(p, {0.25f, -0.25f})[0] + (fb ? (*fb)[1] : 0.0);
    });
}
BENCHMARK(BM_FirmwareGraph);

} // namespace
