// Real-time factor of a whole Ferrant Zephyl slot at 48 kHz, driven as the
// rack drives it (64-frame blocks): sixteen voices held on one MIDI lane,
// and the fully loaded slot with all three lanes holding sixteen voices
// through per-voice envelopes, LFOs, both filters, ring and cross FM; both
// loaded slots of the rack together (96 voices); and a sixteen-note chord
// struck on all three lanes at once, released and struck again. Beside the
// mean real-time factor every benchmark reports its worst block (the
// longest block over the run) as a share of the block's duration and how
// many blocks took more than half the block's duration; the chord case
// also its worst block by the rendering thread's own CPU time.
//
// `ferrant_slot_bench --render-hashes` instead renders a fixed set of
// seeded scenarios and prints a 64-bit hash of the bits of every output
// sample and every block's rack values: an optimisation of the slot must
// leave all of them unchanged. `--held N` does the same for N blocks of
// sixteen notes held on every lane.

#include "src/ferrant/runtime/embedded_zephyl.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <time.h>

namespace {

using namespace ferrant;
namespace fw = quillory::framework;
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

fw::TimedEvent note(std::uint8_t n, bool on, float velocity = 0.8f) {
    fw::TimedEvent e;
    e.kind = on ? fw::TimedEvent::Kind::NoteOn : fw::TimedEvent::Kind::NoteOff;
    e.note = n;
    e.value = on ? velocity : 0.0f;
    return e;
}

void route(ZephylControls& c, std::size_t row, std::int32_t source, std::int32_t target,
           float amount, std::int32_t extended_target = 0) {
    ModRoute& r = c.modulation[row];
    r.mod_source.set_plain_value(source);
    r.mod_target.set_plain_value(target);
    if (extended_target != 0) r.mod_target_extended.set_plain_value(extended_target);
    r.mod_amount.set_plain_value(amount);
}

// Sixteen voices on lane A, the other lanes off, no routes.
std::shared_ptr<ZephylControls> one_lane() {
    auto c = rack_controls_for(true);
    c->oscillators[0].osc_enabled.set_plain_value(true);
    c->oscillators[0].osc_trigger.set_plain_value(1);
    return c;
}

// Sixteen voices on lane A in SU(3) mode, heard alone: the run whose
// output follows the SU(3) circuit (the two-qubit circuits of the voices
// still run beside it).
std::shared_ptr<ZephylControls> su3_lane() {
    auto c = one_lane();
    Controls& a = *c->oscillators[0].engine;
    a.engine_mode.inner().set_plain_value(static_cast<std::int32_t>(EngineMode::Su3));
    a.engine_blend.set_plain_value(1.0f);
    return c;
}

// All three lanes (MIDI, MIDI in SU(3) mode, Lock), envelopes 1-2 shaping
// the voices, LFOs on filters and rates, both filters, ring and cross FM.
std::shared_ptr<ZephylControls> loaded() {
    auto c = rack_controls_for(true);
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        OscillatorControls& oc = c->oscillators[o];
        oc.osc_enabled.set_plain_value(true);
        oc.osc_trigger.set_plain_value(o == 2 ? 2 : 1);
        oc.osc_route.set_plain_value(static_cast<std::int32_t>(o));
        oc.osc_ring_bypass.set_plain_value(o != 1);
        oc.osc_ring_amount.set_plain_value(0.4f);
        oc.osc_pan.set_plain_value(-0.5f + 0.5f * static_cast<float>(o));
        oc.osc_level.set_plain_value(0.7f);
    }
    Controls& b = *c->oscillators[1].engine;
    b.engine_mode.inner().set_plain_value(static_cast<std::int32_t>(EngineMode::Su3));
    b.engine_blend.set_plain_value(0.6f);
    b.icosik.set_plain_value(true);
    Controls& a = *c->oscillators[0].engine;
    a.palette21.set_plain_value(true);
    a.palette21_amount.set_plain_value(0.5f);
    a.glissando_ms.set_plain_value(30.0f);
    for (auto& f : c->filters) f.filter_enabled.set_plain_value(true);
    c->filters[1].filter_kind.set_plain_value(1);
    c->envelopes[0].env_attack.set_plain_value(0.01f);
    c->envelopes[0].env_release.set_plain_value(0.05f);
    c->envelopes[1].env_attack.set_plain_value(0.002f);
    c->lfos[0].lfo_hz.set_plain_value(3.0f);
    c->lfos[1].lfo_shape.set_plain_value(2);
    c->lfos[2].lfo_shape.set_plain_value(4);
    for (std::size_t k = 0; k < kCrossFmCount; ++k)
        c->cross_fm[k].fm_depth.set_plain_value(40.0f * static_cast<float>(k + 1));
    route(*c, 0, 1, 7, 0.5f);     // envelope 1 -> A output
    route(*c, 1, 2, 15, 0.4f);    // envelope 2 -> B output
    route(*c, 2, 5, 25, 0.3f);    // LFO 1 -> filter A cutoff
    route(*c, 3, 6, 1, 0.05f);    // LFO 2 -> A rate
    route(*c, 4, 7, 33, 0.2f);    // LFO 3 -> FM A to B
    route(*c, 5, 9, 26, 0.2f);    // input amplitude -> filter A resonance
    route(*c, 6, 8, 0, 0.1f, 11); // LFO 4 -> envelope 2 attack
    route(*c, 7, 3, 19, 0.3f);    // envelope 3 -> C cnot
    return c;
}

// Free-running lanes as an effect on the input.
std::shared_ptr<ZephylControls> effect() {
    auto c = rack_controls_for(false);
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        c->oscillators[o].osc_enabled.set_plain_value(true);
        c->oscillators[o].osc_trigger.set_plain_value(0);
    }
    c->oscillators[2].engine->engine_mode.inner().set_plain_value(
        static_cast<std::int32_t>(EngineMode::Su3));
    c->oscillators[2].engine->engine_blend.set_plain_value(1.0f);
    c->filters[0].filter_enabled.set_plain_value(true);
    route(*c, 0, 5, 9, 0.3f);    // LFO 1 -> B rate
    route(*c, 1, 10, 29, -0.2f); // input pitch -> master
    return c;
}

struct Slot {
    std::shared_ptr<ZephylControls> controls;
    std::shared_ptr<ZephylDisplay> display = std::make_shared<ZephylDisplay>();
    std::unique_ptr<EmbeddedZephyl> slot;
    rack_modulation::Offsets offsets;
    std::uint64_t frames = 0;
    std::uint32_t noise = 0x2545f491u;

    explicit Slot(std::shared_ptr<ZephylControls> c) : controls(std::move(c)) {
        for (std::size_t o = 0; o < kOscillatorCount; ++o)
            display->oscillators[o]->visible.store(1);
        slot = EmbeddedZephyl::create(controls, display, kRate);
    }
    // Events wait for the next block and reach the slot at its first frame,
    // within its span, as the rack delivers them.
    std::array<fw::TimedEvent, 128> pending{};
    std::size_t pending_count = 0;
    void event(const fw::TimedEvent& e) {
        if (pending_count < pending.size()) pending[pending_count++] = e;
    }
    void hold(std::uint8_t first, std::uint8_t count) {
        for (std::uint8_t n = first; n < first + count; ++n) {
            event(note(n, true, 0.3f + 0.04f * static_cast<float>(n - first)));
        }
    }
    float input() {
        noise = noise * 1664525u + 1013904223u;
        const float r = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        const float t = static_cast<float>(frames) / kRate;
        return 0.3f * std::sin(2.0f * 3.14159265f * 196.0f * t) + 0.05f * r;
    }
    // One rack block; `span` frames between begin_span and end_span.
    template <typename Sink> void block(Sink&& sink, int span = kBlock) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % span == 0) slot->begin_span(120.0f);
            if (i == 0) {
                for (std::size_t e = 0; e < pending_count; ++e) slot->event(pending[e]);
                pending_count = 0;
            }
            const float x = input();
            ++frames;
            sink(slot->frame_with_modulation({x, 0.5f * x}, offsets));
            if ((i + 1) % span == 0 || i + 1 == kBlock) slot->end_span();
        }
    }
};

struct Hash {
    std::uint64_t h = 1469598103934665603ull;
    void add(float v) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) {
            h ^= bits & 0xffu;
            h *= 1099511628211ull;
            bits >>= 8;
        }
    }
};

struct Rendered {
    std::uint64_t all = 0;      // output samples and every block's rack values
    std::uint64_t audio = 0;    // output samples only
    std::vector<float> samples; // interleaved, when asked for
};

// A scripted run: notes, releases and parameter moves at fixed blocks.
// The blocks that strike notes, for the comparison of two renderings.
constexpr int kStrikeBlocks[] = {2, 300};

Rendered render(std::shared_ptr<ZephylControls> controls, int scenario, int span = kBlock,
                bool keep = false) {
    Slot s(std::move(controls));
    Hash hash;
    Hash audio;
    Rendered r;
    const auto sink = [&](quillory::framework::Stereo out) {
        hash.add(out.left);
        hash.add(out.right);
        audio.add(out.left);
        audio.add(out.right);
        if (keep) {
            r.samples.push_back(out.left);
            r.samples.push_back(out.right);
        }
    };
    if (scenario == 1) {
        s.offsets.add(29, 0.1f);
        s.offsets.add(65281, 0.01f);
        s.offsets.add(50, 0.2f);
    }
    for (int b = 0; b < 700; ++b) {
        if (b == kStrikeBlocks[0]) s.hold(40, 16);
        if (b == 150 && scenario == 1)
            s.controls->oscillators[0].engine->icosik.set_plain_value(true);
        if (b == 200) s.controls->oscillators[0].osc_route.set_plain_value(2);
        if (b == 260) {
            for (std::uint8_t n = 40; n < 48; ++n) s.event(note(n, false));
        }
        if (b == kStrikeBlocks[1]) s.hold(70, 4);
        if (b == 380) s.controls->oscillators[1].engine->rate.set_plain_value(220.0f);
        if (b == 420) s.controls->oscillators[2].osc_enabled.set_plain_value(false);
        if (b == 500) {
            for (std::uint8_t n = 40; n < 80; ++n) s.event(note(n, false));
        }
        if (b == 560) s.controls->zephyl_bypass.set_plain_value(true);
        if (b == 600) s.controls->zephyl_bypass.set_plain_value(false);
        s.block(sink, span);
        for (const float v : s.slot->rack_values()) hash.add(v);
    }
    r.all = hash.h;
    r.audio = audio.h;
    return r;
}

struct Scenario {
    const char* name;
    std::shared_ptr<ZephylControls> (*make)();
};

// The scripted runs, in the order and with the scenario numbers that
// `--render-hashes` has always used; "su3 lane" came last.
constexpr Scenario kScenarios[] = {
    {"one lane", one_lane}, {"loaded", loaded}, {"effect", effect}, {"su3 lane", su3_lane}};
constexpr int kScenarioCount = static_cast<int>(std::size(kScenarios));

int render_hashes() {
    for (int i = 0; i < kScenarioCount; ++i) {
        std::printf("%-10s%016llx\n", kScenarios[i].name,
                    static_cast<unsigned long long>(render(kScenarios[i].make(), i).all));
    }
    return 0;
}

// The output samples alone, rendered with `span`-frame spans inside each
// block: the same hashes for every span mean the output does not depend on
// how the frames are cut into blocks.
int render_audio_hashes(int span) {
    for (int i = 0; i < kScenarioCount; ++i) {
        std::printf("%-10s%016llx\n", kScenarios[i].name,
                    static_cast<unsigned long long>(render(kScenarios[i].make(), i, span).audio));
    }
    return 0;
}

// The CPU time the calling thread has run, in seconds.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The longest block of a run against the block's duration.
//
// - `worst_block_pct`: the longest block by the wall clock. It counts
//   everything that kept the block from finishing: its own work, the time
//   the thread was kept off the core (preempted), and the time it ran
//   slowed by other work sharing the core or its caches.
// - `blocks_over_half`: how many blocks took more than half the block's
//   duration by the wall clock.
// - `worst_cpu_block_pct`, when asked for (`with_cpu`): the longest block by
//   the thread's own CPU time. It leaves out the time off the core, not the
//   slowed running: a block far over its CPU time by the wall clock was
//   preempted; one as long by both ran slowly on the core. The CPU clock is
//   a system call (around a microsecond or more), read twice a block outside
//   the wall-clock window, but inside the benchmark's own timing: the cases
//   whose real-time factor is a target do without it.
struct WorstBlock {
    using Clock = std::chrono::steady_clock;
    bool with_cpu = false;
    double worst = 0.0;     // seconds, wall clock
    double worst_cpu = 0.0; // seconds, thread CPU time
    double cpu = 0.0;       // the last block's thread CPU time, seconds
    std::uint64_t over_half = 0;
    template <typename F> double time(F&& f) {
        const double c0 = with_cpu ? thread_cpu_seconds() : 0.0;
        const auto t0 = Clock::now();
        f();
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (with_cpu) {
            cpu = thread_cpu_seconds() - c0;
            worst_cpu = std::max(worst_cpu, cpu);
        }
        worst = std::max(worst, t);
        if (t > 0.5 * (kBlock / kRate)) ++over_half;
        return t;
    }
    void report(benchmark::State& state, std::size_t voices) const {
        const double frames = static_cast<double>(state.iterations()) * kBlock;
        state.counters["realtime_x"] =
            benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
        state.counters["worst_block_pct"] = 100.0 * worst / (kBlock / kRate);
        state.counters["blocks_over_half"] = static_cast<double>(over_half);
        if (with_cpu) state.counters["worst_cpu_block_pct"] = 100.0 * worst_cpu / (kBlock / kRate);
        state.counters["voices"] = static_cast<double>(voices);
    }
};

// `slots` copies of the setup, sixteen notes held on every lane, rendered
// block by block after the attacks.
void run(benchmark::State& state, std::shared_ptr<ZephylControls> (*make)(), std::size_t slots,
         std::size_t lanes) {
    std::vector<std::unique_ptr<Slot>> s;
    for (std::size_t i = 0; i < slots; ++i) s.push_back(std::make_unique<Slot>(make()));
    for (auto& x : s) {
        x->block([](auto) {});
        x->hold(40, 16);
        for (int i = 0; i < 8; ++i) x->block([](auto) {}); // past the attacks
    }
    float sum = 0.0f;
    WorstBlock worst;
    for (auto _ : state) {
        worst.time([&] {
            for (auto& x : s) x->block([&](quillory::framework::Stereo out) { sum += out.left; });
        });
        benchmark::DoNotOptimize(sum);
    }
    worst.report(state, 16 * lanes * slots);
}

void BM_SlotOneLane16Voices(benchmark::State& state) {
    run(state, one_lane, 1, 1);
}
BENCHMARK(BM_SlotOneLane16Voices)->Unit(benchmark::kMicrosecond);

// The one lane in SU(3) mode: the run that follows the SU(3) circuit.
void BM_SlotSu3Lane16Voices(benchmark::State& state) {
    run(state, su3_lane, 1, 1);
}
BENCHMARK(BM_SlotSu3Lane16Voices)->Unit(benchmark::kMicrosecond);

void BM_SlotLoaded3x16Voices(benchmark::State& state) {
    run(state, loaded, 1, 3);
}
BENCHMARK(BM_SlotLoaded3x16Voices)->Unit(benchmark::kMicrosecond);

void BM_TwoSlotsLoaded96Voices(benchmark::State& state) {
    run(state, loaded, 2, 3);
}
BENCHMARK(BM_TwoSlotsLoaded96Voices)->Unit(benchmark::kMicrosecond);

// The loaded slot struck with a sixteen-note chord on all three lanes at
// once, held for 90 blocks, released, and struck again 60 blocks later:
// the worst block is the one that starts 48 voices.
//
// The block that strikes the chord and the one after it, each a function of
// its own, so that a profiler can count their instructions apart
// (`valgrind --tool=callgrind --toggle-collect='*chord_strike_block*'`).
[[gnu::noinline]] void chord_strike_block(Slot& s, std::uint8_t root, float& sum) {
    s.hold(root, 16);
    s.block([&](quillory::framework::Stereo out) { sum += out.left; });
}
[[gnu::noinline]] void chord_next_block(Slot& s, float& sum) {
    s.block([&](quillory::framework::Stereo out) { sum += out.left; });
}

// The mean duration of some of a run's blocks, as a share of the block's
// duration.
struct MeanBlock {
    double seconds = 0.0;
    std::uint64_t count = 0;
    void add(double t) {
        seconds += t;
        ++count;
    }
    double pct() const {
        return count ? 100.0 * seconds / static_cast<double>(count) / (kBlock / kRate) : 0.0;
    }
};

void BM_SlotChord3x16Voices(benchmark::State& state) {
    constexpr std::uint64_t kCycle = 150; // blocks from one strike to the next
    Slot s(loaded());
    s.block([](auto) {});
    float sum = 0.0f;
    WorstBlock worst{.with_cpu = true};
    std::uint64_t b = 0;
    std::uint8_t root = 40;
    MeanBlock strike, next, held, burst;
    // Per block of the cycle, the least thread CPU time over its repeats.
    std::array<double, kCycle> least;
    least.fill(1e9);
    for (auto _ : state) {
        const std::uint64_t at = b++ % kCycle;
        // The input pitch tracker analyses within this block.
        const bool analyses = s.slot->runtime().pitch_tracker().frames_to_analysis() <= kBlock;
        const double t = worst.time([&] {
            if (at == 0) return chord_strike_block(s, root, sum);
            if (at == 1) return chord_next_block(s, sum);
            if (at == 90) {
                for (std::uint8_t n = root; n < root + 16; ++n) s.event(note(n, false));
                root = static_cast<std::uint8_t>(root == 40 ? 45 : 40);
            }
            s.block([&](quillory::framework::Stereo out) { sum += out.left; });
        });
        least[at] = std::min(least[at], worst.cpu);
        if (at == 0) strike.add(t);
        if (at == 1) next.add(t);
        if (at >= 2 && at < 90) held.add(t);
        if (at >= 2 && at < 90 && analyses) burst.add(t);
        benchmark::DoNotOptimize(sum);
    }
    worst.report(state, 48);
    // The mean of the blocks that strike the chord: the worst block without
    // the machine's own noise. Beside it the block after the strike and the
    // mean of the later blocks that hold the chord: what the strike adds is
    // the strike block over the held one. Among the held blocks, those in
    // which the input pitch tracker analyses (every 512 frames).
    state.counters["strike_block_pct"] = strike.pct();
    state.counters["burst_block_pct"] = burst.pct();
    state.counters["next_block_pct"] = next.pct();
    state.counters["held_block_pct"] = held.pct();
    // The block's own work apart from the machine's noise: each block of
    // the cycle at its fastest repeat (thread CPU time), and the slowest of
    // these. A block that does more work than the others sets it; a block
    // slowed or preempted now and then does not (a run slowed throughout
    // raises it with every other figure).
    double own = 0.0;
    for (std::uint64_t k = 0; k < std::min<std::uint64_t>(b, kCycle); ++k)
        own = std::max(own, least[k]);
    state.counters["own_worst_block_pct"] = 100.0 * own / (kBlock / kRate);
}
BENCHMARK(BM_SlotChord3x16Voices)->Unit(benchmark::kMicrosecond)->Iterations(3000);

// The input pitch tracker's difference sums, the bulk of the analysis it
// runs every 512 frames at 48 kHz (219 lags): the plain build, AVX2 and
// AVX-512 (those the processor has), as a share of a block's duration.
void BM_PitchDifferenceSums(benchmark::State& state) {
    const auto build = static_cast<PitchTracker::Build>(state.range(0));
    if (!PitchTracker::available(build)) {
        state.SkipWithError("the processor has not this build");
        return;
    }
    PitchTracker::Row row{};
    std::uint32_t noise = 0x2545f491u;
    for (double& v : row) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
    }
    PitchTracker::Sums sums{};
    for (auto _ : state) {
        PitchTracker::difference_sums(row, 219, sums, build);
        benchmark::DoNotOptimize(sums);
    }
    // A rate inverted: the time of one call against a block's duration.
    const double blocks = static_cast<double>(state.iterations()) * (kBlock / kRate) / 100.0;
    state.counters["block_pct"] =
        benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PitchDifferenceSums)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// `--held N`: the benchmarks' long holds, scripted: sixteen notes held on
// every lane of one lane, the loaded slot and the effect for N blocks after
// the attacks, a hash of every output sample each. The scripted runs above
// release their notes before the envelopes of all voices settle; these
// reach the state the benchmarks spend their time in, and under
// `valgrind --tool=callgrind` give the instructions of N held blocks.
int render_held(int blocks) {
    for (int i = 0; i < kScenarioCount; ++i) {
        Slot s(kScenarios[i].make());
        Hash audio;
        const auto sink = [&](quillory::framework::Stereo out) {
            audio.add(out.left);
            audio.add(out.right);
        };
        s.block(sink);
        s.hold(40, 16);
        for (int b = 0; b < 8 + blocks; ++b) s.block(sink);
        std::printf("%-10s%016llx\n", kScenarios[i].name, static_cast<unsigned long long>(audio.h));
    }
    return 0;
}

// --- comparison of two renderings (a vector path against the plain one) ---

std::string sample_path(const char* prefix, int scenario) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s.%d.f32", prefix, scenario);
    return path;
}

int render_samples(const char* prefix) {
    for (int i = 0; i < kScenarioCount; ++i) {
        const Rendered r = render(kScenarios[i].make(), i, kBlock, true);
        const std::string path = sample_path(prefix, i);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f ||
            std::fwrite(r.samples.data(), sizeof(float), r.samples.size(), f) != r.samples.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            if (f) std::fclose(f);
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}

std::vector<float> read_samples(const std::string& path) {
    std::vector<float> v;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        float buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
            v.insert(v.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return v;
}

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double a = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> w(std::cos(a), std::sin(a));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> t(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * t;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                t *= w;
            }
        }
    }
}

// The energies of the one-third-octave bands 20 Hz .. 20 kHz of both
// channels together.
std::vector<double> band_energies(const std::vector<float>& interleaved) {
    std::size_t n = 1;
    while (n < interleaved.size() / 2) n <<= 1;
    std::vector<double> power(n / 2 + 1, 0.0);
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<std::complex<double>> x(n);
        for (std::size_t i = 0; 2 * i + ch < interleaved.size(); ++i)
            x[i] = interleaved[2 * i + ch];
        fft(x);
        for (std::size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(x[k]);
    }
    std::vector<double> bands;
    for (int b = -17; b <= 13; ++b) {
        const double centre = 1000.0 * std::exp2(b / 3.0);
        const double lo = centre * std::exp2(-1.0 / 6.0), hi = centre * std::exp2(1.0 / 6.0);
        double e = 0.0;
        for (std::size_t k = 0; k <= n / 2; ++k) {
            const double hz = static_cast<double>(k) * kRate / static_cast<double>(n);
            if (hz >= lo && hz < hi) e += power[k];
        }
        bands.push_back(e);
    }
    return bands;
}

double db(double ratio) {
    return 10.0 * std::log10(ratio);
}

// Per scenario: the largest difference within 100 ms of every strike (dBFS),
// the whole-run level difference and the largest one-third-octave band
// difference (dB, bands within 60 dB of the loudest).
int compare_samples(const char* a_prefix, const char* b_prefix) {
    bool ok = true;
    for (int i = 0; i < kScenarioCount; ++i) {
        const std::vector<float> a = read_samples(sample_path(a_prefix, i));
        const std::vector<float> b = read_samples(sample_path(b_prefix, i));
        if (a.empty() || a.size() != b.size()) {
            std::fprintf(stderr, "%s: missing or different lengths\n", kScenarios[i].name);
            return 1;
        }
        double onset = 0.0, ea = 0.0, eb = 0.0, whole = 0.0;
        for (const int strike : kStrikeBlocks) {
            const std::size_t from = static_cast<std::size_t>(strike * kBlock) * 2;
            const std::size_t to =
                std::min(a.size(), from + static_cast<std::size_t>(0.1 * kRate) * 2);
            for (std::size_t k = from; k < to; ++k)
                onset = std::max(onset, static_cast<double>(std::fabs(a[k] - b[k])));
        }
        for (std::size_t k = 0; k < a.size(); ++k) {
            ea += static_cast<double>(a[k]) * a[k];
            eb += static_cast<double>(b[k]) * b[k];
            whole = std::max(whole, static_cast<double>(std::fabs(a[k] - b[k])));
        }
        const std::vector<double> ba = band_energies(a), bb = band_energies(b);
        const double top = *std::max_element(ba.begin(), ba.end());
        double band = 0.0;
        for (std::size_t k = 0; k < ba.size(); ++k) {
            if (ba[k] > top * 1e-6) band = std::max(band, std::fabs(db(bb[k] / ba[k])));
        }
        const double onset_db = onset > 0.0 ? 20.0 * std::log10(onset) : -999.0;
        const double level_db = ea > 0.0 && eb > 0.0 ? std::fabs(db(eb / ea)) : 0.0;
        const double whole_db = whole > 0.0 ? 20.0 * std::log10(whole) : -999.0;
        const bool pass = onset_db < -100.0 && level_db < 0.1 && band < 0.1;
        ok = ok && pass;
        std::printf(
            "%-10s onset diff %7.1f dBFS  max diff %7.1f dBFS  level %.4f dB  bands %.4f dB  %s\n",
            kScenarios[i].name, onset_db, whole_db, level_db, band,
            pass ? "ok" : "OUT OF TOLERANCE");
    }
    return ok ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--render-hashes") == 0) return render_hashes();
    if (argc > 2 && std::strcmp(argv[1], "--audio-hashes") == 0)
        return render_audio_hashes(std::max(1, std::atoi(argv[2])));
    if (argc > 2 && std::strcmp(argv[1], "--render-samples") == 0) return render_samples(argv[2]);
    if (argc > 2 && std::strcmp(argv[1], "--held") == 0)
        return render_held(std::max(1, std::atoi(argv[2])));
    if (argc > 3 && std::strcmp(argv[1], "--compare-samples") == 0)
        return compare_samples(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
