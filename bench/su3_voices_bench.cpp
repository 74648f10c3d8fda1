// Time per voice frame of the SU(3) processor: voices stepped one at a
// time by `frame_inner` against the same voices stepped together by
// `frame_inner_many` on each vector build (0 plain, 1 AVX2, 2 AVX-512; a
// build this processor lacks runs the widest it has). Each voice has its
// own circuit rate; with "moving" set every voice's mix and twist move
// every frame, so the parameter glide runs too; with "beside" set every
// voice also runs a Quorl circuit head each frame, as a voice engine
// does: one at a time, each voice's head then its SU(3) frame; together,
// every voice's head, then all SU(3) frames at once.

#include "modules/quorl-dsp/quorl_circuit.hpp"
#include "modules/quorl-dsp/su3_processor.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace quorl;

constexpr double kRate = 48000.0;

struct Voices {
    std::vector<su3::Processor> processors;
    std::vector<quorl::Processor> heads; // beside each voice, when asked for
    quorl::ProcessorParams head_params{};
    std::vector<su3::Processor*> stepped;
    std::vector<su3::FrameArgs> args;
    std::vector<Frame> out;
    bool moving = false;
    long n = 0;

    Voices(std::size_t count, bool move, bool beside = false)
        : args(count), out(count), moving(move) {
        if (beside) heads.assign(count, quorl::Processor(kRate));
        for (std::size_t i = 0; i < count; ++i) {
            su3::FrameArgs& a = args[i];
            a.params.rate = 110.0 * std::pow(2.0, static_cast<double>(i) / 7.0);
            a.params.mix = 0.3 + 0.03 * static_cast<double>(i % 11);
            processors.emplace_back(a.params, kRate);
        }
        for (su3::Processor& p : processors) stepped.push_back(&p);
    }
    // The Quorl head of voice i, when there are heads.
    float head(std::size_t i) {
        if (heads.empty()) return 0.0f;
        const su3::FrameArgs& a = args[i];
        return heads[i].process_sample(head_params, a.left, a.right)[0];
    }
    // The inputs of the next frame.
    void next() {
        const double t = static_cast<double>(++n);
        for (std::size_t i = 0; i < args.size(); ++i) {
            su3::FrameArgs& a = args[i];
            const double phase = t * 0.01 + static_cast<double>(i);
            a.left = static_cast<float>(0.5 * std::sin(phase));
            a.right = static_cast<float>(0.4 * std::cos(phase));
            if (moving) {
                a.params.mix = 0.5 + 0.4 * std::sin(t * 0.0003 + static_cast<double>(i));
                a.params.twist = 0.5 * std::cos(t * 0.0002);
            }
        }
    }
};

void finish(benchmark::State& state, std::size_t voices) {
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(voices);
    state.counters["ns_per_voice_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Su3VoicesOneAtATime(benchmark::State& state) {
    Voices v(static_cast<std::size_t>(state.range(0)), state.range(1) != 0, state.range(2) != 0);
    float sum = 0.0f;
    for (auto _ : state) {
        v.next();
        for (std::size_t i = 0; i < v.args.size(); ++i) {
            sum += v.head(i);
            const su3::FrameArgs& a = v.args[i];
            v.out[i] = v.processors[i].frame_inner(a.params, a.unshaped, a.left, a.right, a.fm);
        }
        benchmark::DoNotOptimize(v.out.data());
        benchmark::DoNotOptimize(sum);
    }
    finish(state, v.args.size());
}
BENCHMARK(BM_Su3VoicesOneAtATime)
    ->ArgNames({"voices", "moving", "beside"})
    ->ArgsProduct({{4, 16, 48}, {0, 1}, {0}})
    ->Args({16, 0, 1});

void BM_Su3VoicesTogether(benchmark::State& state) {
    Voices v(static_cast<std::size_t>(state.range(0)), state.range(1) != 0, state.range(3) != 0);
    const auto vectors = static_cast<su3::Vectors>(state.range(2));
    float sum = 0.0f;
    for (auto _ : state) {
        v.next();
        for (std::size_t i = 0; i < v.heads.size(); ++i) sum += v.head(i);
        su3::frame_inner_many(v.stepped, v.args, v.out, vectors);
        benchmark::DoNotOptimize(v.out.data());
        benchmark::DoNotOptimize(sum);
    }
    finish(state, v.args.size());
    state.counters["build"] = static_cast<double>(su3::available_vectors(vectors));
}
BENCHMARK(BM_Su3VoicesTogether)
    ->ArgNames({"voices", "moving", "build", "beside"})
    ->ArgsProduct({{4, 16, 48}, {0, 1}, {0, 1, 2}, {0}})
    ->ArgsProduct({{16}, {0}, {0, 1, 2}, {1}});

// `su3_voices_bench --frames F VOICES MOVING WAY` runs F frames of the
// voices outside the timing harness (WAY: -1 one at a time, else the
// vector build) for counting instructions, e.g. under callgrind with
// --toggle-collect=run_frames.
[[gnu::noinline]] float run_frames(Voices& v, long frames, int way) {
    float sum = 0.0f;
    for (long f = 0; f < frames; ++f) {
        v.next();
        if (way < 0) {
            for (std::size_t i = 0; i < v.args.size(); ++i) {
                const su3::FrameArgs& a = v.args[i];
                v.out[i] = v.processors[i].frame_inner(a.params, a.unshaped, a.left, a.right, a.fm);
            }
        } else {
            su3::frame_inner_many(v.stepped, v.args, v.out, static_cast<su3::Vectors>(way));
        }
        for (const Frame& o : v.out) sum += o[0];
    }
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--frames") == 0) {
        Voices v(static_cast<std::size_t>(std::atoi(argv[3])), std::atoi(argv[4]) != 0);
        const float sum = run_frames(v, std::atol(argv[2]), std::atoi(argv[5]));
        std::printf("%g\n", static_cast<double>(sum));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
