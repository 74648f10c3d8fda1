// The worst the engine worker can be asked for: every engine, alone in its
// engine host and as the front node of a graph, sixteen voices held, every
// continuous row driven at every 64-frame block by a slow LFO plus a fast
// random source, at 48 kHz. Each case reports the worst and the mean block
// in milliseconds, the mean as a share of the block's duration, which block
// was the worst and how many went over the budget, and the
// allocations and frees made on the render path after the notes were struck
// (the program counts every global allocation and free; those of the
// rendering thread are reported, builder threads being off the render path).
//
// The worst and the mean block are reported as elapsed time and as the
// thread's own CPU time (the two part when the machine is busy, or when
// other threads of the program, such as Omni's wave builder, share its
// processor: `mean_ms` minus `mean_cpu_ms` is the time it was kept off).
// Omni Synth's cases also report what its builder threads did over the
// timed second: their processor time, the builds it started and finished,
// the queued ones dropped for a newer tone and the finished ones already
// superseded, and the voices still silent at the end. `Settled/Omni Synth`
// times it alone once every voice sounds.
//
// Kick Foundry also runs with notes struck while its sound is modulated
// (the cases above strike theirs before timing): a note every four blocks,
// and a chord of four new notes every sixteen blocks, each note retuning the
// hit it must sound at once. These are the first notes the bank plays, so
// the racks they take are the ones made when the bank was prepared.
//
// Each case starts with the thread's field pitch cache empty: a case that
// follows another with the same patches would otherwise find their pitches
// measured already, tune its fields at once and play them at other speeds
// than it does on its own, so a case's figures would depend on the cases
// run before it.
//
// `--hashes` prints a hash of each case's output instead of timing it.
//
// Budgets: the worst block under 5.3 ms (a quarter of the worker's lead of
// 1,024 frames), the mean under 10 % of 64 frames at 48 kHz (133 us).

#include "modules/sarnet-dsp/engines/field/field.hpp"
#include "modules/sarnet-dsp/engines/omni/instrument.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/graph/graph_renderer.hpp"
#include "testing/counting_allocator.hpp"
#include "testing/sarnet_support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::graph;

constexpr double rate = 48000.0;
constexpr std::size_t block = 64;
constexpr std::size_t voices = 16;
constexpr std::size_t blocks = 750; // one second

// The modulated position (0..1) of row `row` at block `b`: an LFO of 0.7 Hz
// with its own phase per row, plus a random step at every block.
struct Modulation {
    testing::RandomSteps random{0x9E3779B97F4A7C15ull};

    double at(std::size_t row, std::size_t b) noexcept {
        const double t = static_cast<double>(b * block) / rate;
        const double lfo =
            std::sin(2.0 * std::numbers::pi * (0.7 * t + 0.13 * static_cast<double>(row)));
        const double x = 0.5 + 0.3 * lfo + 0.2 * (2.0 * random.next() - 1.0);
        return std::clamp(x, 0.0, 1.0);
    }
};

std::vector<std::size_t> continuous_rows(Engine e) {
    std::vector<std::size_t> rows;
    const auto table = spec_table(e);
    for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
        if (table[row].choices.empty()) rows.push_back(row);
    }
    return rows;
}

// CPU time of the calling thread: a block's own work, without the time the
// thread was kept off the processor by others (the machine may be shared).
long thread_page_faults() noexcept {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The times the calling thread gave up its processor (it blocked: a lock,
// I/O or a sleep) and was taken off it (another thread ran instead).
std::pair<long, long> thread_switches() noexcept {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

double thread_cpu_ms() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}

struct Timing {
    double worst_cpu_ms = 0.0;
    double worst_ms = 0.0;
    double total_ms = 0.0;
    double total_cpu_ms = 0.0;
    long allocations = 0;
    // Storage the rendering thread gave back: a free takes the allocator's
    // locks as an allocation does.
    long frees = 0;
    // Page faults the rendering thread took (memory touched for the first
    // time): each maps a page under the kernel's lock.
    long page_faults = 0;
    // The rendering thread's context switches: blocked (it waited) and
    // preempted.
    long waits = 0;
    long preempted = 0;
    // The block that took longest, and how many went over the budget.
    std::size_t worst_block = 0;
    std::size_t blocks_over = 0;
};

constexpr double worst_budget_ms = 5.3;

template <class RenderBlock> Timing time_blocks(RenderBlock&& render_block) {
    Timing t;
    // Only this thread's allocations: Omni's builder threads allocate
    // their own working storage meanwhile.
    const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
    const long faults_before = thread_page_faults();
    const auto switches_before = thread_switches();
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_ms();
        render_block(b);
        const double cpu = thread_cpu_ms() - cpu_start;
        t.worst_cpu_ms = std::max(t.worst_cpu_ms, cpu);
        t.total_cpu_ms += cpu;
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (took.count() > t.worst_ms) {
            t.worst_ms = took.count();
            t.worst_block = b;
        }
        if (took.count() >= worst_budget_ms) ++t.blocks_over;
        t.total_ms += took.count();
    }
    t.allocations = counting.allocations();
    t.frees = counting.frees();
    t.page_faults = thread_page_faults() - faults_before;
    const auto switches = thread_switches();
    t.waits = switches.first - switches_before.first;
    t.preempted = switches.second - switches_before.second;
    return t;
}

void report(benchmark::State& state, const Timing& t) {
    const double mean_ms = t.total_ms / static_cast<double>(blocks);
    const double block_ms = 1000.0 * static_cast<double>(block) / rate;
    state.counters["worst_ms"] = t.worst_ms;
    state.counters["worst_cpu_ms"] = t.worst_cpu_ms;
    state.counters["mean_ms"] = mean_ms;
    state.counters["mean_cpu_ms"] = t.total_cpu_ms / static_cast<double>(blocks);
    state.counters["mean_pct"] = 100.0 * mean_ms / block_ms;
    state.counters["allocations"] = static_cast<double>(t.allocations);
    state.counters["frees"] = static_cast<double>(t.frees);
    state.counters["page_faults"] = static_cast<double>(t.page_faults);
    state.counters["waits"] = static_cast<double>(t.waits);
    state.counters["preempted"] = static_cast<double>(t.preempted);
    state.counters["worst_block"] = static_cast<double>(t.worst_block);
    state.counters["blocks_over"] = static_cast<double>(t.blocks_over);
    std::string verdict = t.worst_ms < worst_budget_ms ? "" : "WORST-OVER ";
    if (mean_ms >= 0.1 * block_ms) verdict += "MEAN-OVER ";
    if (t.allocations != 0) verdict += "ALLOCATES ";
    if (t.frees != 0) verdict += "FREES";
    while (!verdict.empty() && verdict.back() == ' ') verdict.pop_back();
    state.SetLabel(verdict.empty() ? "ok" : verdict);
}

// Omni Synth's builders as a case starts and ends its timed blocks: the
// rack's own engine and those of its voice bank's racks (two builders each).
struct BuilderMark {
    std::chrono::nanoseconds cpu{};
    omni::BuildCounts counts;
    std::size_t builders = 0;
    std::size_t silent_voices = 0;
};

template <class Visit> void each_omni(const Rack& rack, Visit&& visit) {
    const auto one = [&](const Rack& r) {
        auto* synth = dynamic_cast<omni::Instrument*>(r.existing_engine(Engine::OmniSynth));
        if (synth != nullptr && synth->builder() != nullptr) visit(*synth);
    };
    one(rack);
    if (!rack.bank) return;
    for (const polyphony::Voice& v : rack.bank->voices) one(*v.rack);
    for (const auto& spare : rack.bank->spares) one(*spare);
    for (const auto& made : rack.bank->reserve) one(*made);
}

BuilderMark builder_mark(const Rack& rack) {
    BuilderMark m;
    each_omni(rack, [&](omni::Instrument& synth) {
        for (const omni::LoopBuilder* b : {synth.builder(), synth.tone_builder()}) {
            const omni::BuildCounts c = b->counts();
            m.cpu += b->cpu_time();
            m.counts.started += c.started;
            m.counts.finished += c.finished;
            m.counts.replaced += c.replaced;
            m.counts.stale += c.stale;
            ++m.builders;
        }
        for (const omni::Voice& v : synth.voices()) m.silent_voices += v.layers.empty() ? 1 : 0;
    });
    return m;
}

void report_builder(benchmark::State& state, const Rack& rack, const BuilderMark& before) {
    const BuilderMark after = builder_mark(rack);
    if (after.builders == 0) return;
    const auto count = [&](std::uint64_t omni::BuildCounts::*field) {
        return static_cast<double>(after.counts.*field - before.counts.*field);
    };
    state.counters["builder_cpu_ms"] =
        std::chrono::duration<double, std::milli>(after.cpu - before.cpu).count();
    state.counters["builders"] = static_cast<double>(after.builders);
    state.counters["builds_started"] = count(&omni::BuildCounts::started);
    state.counters["builds_finished"] = count(&omni::BuildCounts::finished);
    state.counters["builds_replaced"] = count(&omni::BuildCounts::replaced);
    state.counters["builds_stale"] = count(&omni::BuildCounts::stale);
    state.counters["silent_voices"] = static_cast<double>(after.silent_voices);
}

std::uint8_t note_of(std::size_t v) noexcept {
    return static_cast<std::uint8_t>(36 + 3 * v);
}

// `patch` handed to the rack. Memory Material takes its parameters through
// the rack's renderer, as the engine worker and a graph node give them: the
// patch alone never reaches it.
void configure(Rack& rack, Engine e, const Patch& patch) {
    if (e == Engine::MemoryMaterial) rack.renderer.configure(memory_params(patch, true));
    rack.configure(e, patch, true);
}

// A rack in MIDI mode with the benchmark's voice limit, holding engine `e`
// with `patch`.
void start_rack(Rack& rack, Engine e, const Patch& patch) {
    rack.set_voice_limit(voices);
    rack.set_midi_mode(true);
    configure(rack, e, patch);
}

// Every continuous row of `patch` at its modulated place for block `b`,
// handed to the rack.
void modulate(Rack& rack, Engine e, Patch& patch, const std::vector<std::size_t>& rows,
              Modulation& mod, std::size_t b) {
    for (std::size_t row : rows) patch.values[row] = denormalize(e.index(), row, mod.at(row, b));
    configure(rack, e, patch);
}

// Renders `rack` unchanged, a block a millisecond, until every Omni voice
// of it sounds the current tone (at most ten seconds).
void settle_omni(Rack& rack, std::span<Frame> out) {
    const auto settled = [&] {
        bool all = true;
        each_omni(rack, [&](omni::Instrument& synth) {
            if (synth.waiting()) all = false;
            for (const omni::Voice& v : synth.voices()) all = all && !v.layers.empty();
        });
        return all;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!settled() && std::chrono::steady_clock::now() < limit) {
        rack.render(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Engine `e` alone in its engine host, its notes struck, after its first
// modulated block: `play` is handed the rack and a function that renders
// block `b` with every continuous row at its modulated place and returns
// the block's frames. Omni Synth builds its waves in the background when
// `realtime`; with `settle` its voices all sound before `play` is called.
template <class Play> auto alone(Engine e, bool realtime, bool settle, Play&& play) {
    field::clear_pitch_cache();
    Rack rack(rate);
    rack.set_omni_realtime(realtime);
    // The patch a graph slot stores for the engine, as the node plays it
    // (Memory Material's engine patch holds no values of its own).
    Patch patch = Slot::make(0, e.index()).patch();
    start_rack(rack, e, patch);
    for (std::size_t v = 0; v < voices; ++v) rack.action(EngineAction::note_on(note_of(v), 0.9));
    const std::vector<std::size_t> rows = continuous_rows(e);
    std::vector<Frame> out(block);
    // The engines are made at their first use: one modulated block first.
    Modulation mod;
    modulate(rack, e, patch, rows, mod, 0);
    rack.render(out);
    if (settle) settle_omni(rack, out);
    return play(std::as_const(rack), [&](std::size_t b) -> const std::vector<Frame>& {
        modulate(rack, e, patch, rows, mod, b);
        rack.render(out);
        return out;
    });
}

// The same as the front node of a graph: `play` is handed the renderer's
// refusal of the patch (then nothing is rendered) or the front node's rack.
template <class Play> auto node(Engine e, bool realtime, Play&& play) {
    field::clear_pitch_cache();
    GraphRenderer renderer(rate);
    GraphPatch g;
    g.slots.clear();
    g.slots.push_back(Slot::make(0, e.index()));
    std::vector<Frame> out(block);
    if (const auto error = renderer.configure(g))
        return play(error, nullptr, [&](std::size_t) -> const std::vector<Frame>& { return out; });
    renderer.set_omni_realtime(realtime);
    renderer.set_midi_mode(true);
    renderer.set_voice_limits(voices, voices);
    renderer.set_running(true);
    for (std::size_t v = 0; v < voices; ++v)
        renderer.action(0, EngineAction::note_on(note_of(v), 0.9));
    const std::vector<std::size_t> rows = continuous_rows(e);
    // The engines are made at their first use: one modulated block first.
    Modulation mod;
    for (std::size_t row : rows) renderer.set_face(row, mod.at(row, 0));
    renderer.render(out);
    const Rack* front = &renderer.nodes[0]->rack;
    return play(std::optional<std::string>{}, front,
                [&](std::size_t b) -> const std::vector<Frame>& {
                    for (std::size_t row : rows) renderer.set_face(row, mod.at(row, b));
                    renderer.render(out);
                    return out;
                });
}

// The timed blocks of a case, their figures and, for Omni Synth, what its
// builders did meanwhile.
template <class RenderBlock>
void time_case(benchmark::State& state, const Rack& rack, RenderBlock&& render_block) {
    const BuilderMark builder = builder_mark(rack);
    const Timing t =
        time_blocks([&](std::size_t b) { benchmark::DoNotOptimize(render_block(b).data()); });
    report(state, t);
    report_builder(state, rack, builder);
}

// `settle`: Omni Synth's voices all sound before the timed blocks (the
// plain case times its first second, while its builders make the first
// waves).
void Alone(benchmark::State& state, Engine e, bool settle) {
    for (auto _ : state) {
        alone(e, true, settle, [&](const Rack& rack, auto&& render_block) {
            time_case(state, rack, render_block);
            return 0;
        });
    }
}

void Node(benchmark::State& state, Engine e) {
    for (auto _ : state) {
        const bool played =
            node(e, true, [&](const auto& error, const Rack* front, auto&& render_block) {
                if (error) {
                    state.SkipWithError(error->c_str());
                    return false;
                }
                time_case(state, *front, render_block);
                return true;
            });
        if (!played) return;
    }
}

// Notes struck during the timed blocks: every `every` blocks the notes of
// the previous strike are released and `chord` new ones struck, cycling
// over two octaves, while every continuous row stays modulated.
void Strikes(benchmark::State& state, std::size_t every, std::size_t chord) {
    const Engine e = Engine::KickFoundry;
    for (auto _ : state) {
        Rack rack(rate);
        Patch patch = Patch::for_engine(e);
        start_rack(rack, e, patch);
        const std::vector<std::size_t> rows = continuous_rows(e);
        std::vector<Frame> out(block);
        Modulation mod;
        modulate(rack, e, patch, rows, mod, 0);
        // The bank's racks are made when it is prepared: the timed notes
        // are the first it plays.
        rack.render(out);
        std::vector<std::uint8_t> held;
        held.reserve(chord);
        std::size_t next_note = 0;
        const Timing t = time_blocks([&](std::size_t b) {
            modulate(rack, e, patch, rows, mod, b);
            if (b % every == 0) {
                for (std::uint8_t n : held) rack.action(EngineAction::note_off(n));
                held.clear();
                for (std::size_t k = 0; k < chord; ++k, ++next_note) {
                    const auto n = static_cast<std::uint8_t>(36 + (next_note * 7) % 25);
                    held.push_back(n);
                    rack.action(EngineAction::note_on(n, 0.9));
                }
            }
            rack.render(out);
            benchmark::DoNotOptimize(out.data());
        });
        report(state, t);
    }
}

// `--hashes`: a hash of every output bit of 200 modulated blocks of each
// case, Omni Synth building its waves on the render thread (the background
// builder finishes when the machine lets it, so its output depends on
// timing). The same hashes before and after a change mean it kept every bit.
std::uint64_t hash_blocks(const auto& render_block) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t b = 1; b <= 200; ++b) {
        const std::vector<Frame>& out = render_block(b);
        const auto* bytes = reinterpret_cast<const unsigned char*>(out.data());
        for (std::size_t i = 0; i < out.size() * sizeof(Frame); ++i)
            h = (h ^ bytes[i]) * 0x100000001b3ull;
    }
    return h;
}

int print_hashes() {
    for (unsigned i = 0; i < Engine::count; ++i) {
        const Engine e = *Engine::from_index(i);
        const std::uint64_t a = alone(e, false, false, [](const Rack&, auto&& render_block) {
            return hash_blocks(render_block);
        });
        const std::uint64_t n =
            node(e, false, [](const auto& error, const Rack*, auto&& render_block) {
                return error ? std::uint64_t{0} : hash_blocks(render_block);
            });
        std::printf("%-24s alone %016llx node %016llx\n", std::string(e.name()).c_str(),
                    static_cast<unsigned long long>(a), static_cast<unsigned long long>(n));
    }
    return 0;
}

void register_cases() {
    benchmark::RegisterBenchmark("Strikes/Kick Foundry/rhythm", Strikes, 4, 1)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Strikes/Kick Foundry/chords", Strikes, 16, 4)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Settled/Omni Synth", Alone, Engine::OmniSynth, true)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (unsigned i = 0; i < Engine::count; ++i) {
        const Engine e = *Engine::from_index(i);
        const std::string name(e.name());
        benchmark::RegisterBenchmark(("Alone/" + name).c_str(), Alone, e, false)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Node/" + name).c_str(), Node, e)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--hashes") return print_hashes();
    register_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
