// Real-time factor of a whole Ferrant Zephyl slot at 48 kHz, driven as the
// rack drives it (64-frame blocks): sixteen voices held on one MIDI lane,
// and the fully loaded slot with all three lanes holding sixteen voices
// through per-voice envelopes, LFOs, both filters, ring and cross FM.
//
// `ferrant_slot_bench --render-hashes` instead renders a fixed set of
// seeded scenarios and prints a 64-bit hash of the bits of every output
// sample and every block's rack values: an optimisation of the slot must
// leave all of them unchanged.

#include "src/ferrant/runtime/embedded_zephyl.hpp"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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
    void hold(std::uint8_t first, std::uint8_t count) {
        for (std::uint8_t n = first; n < first + count; ++n) {
            slot->event(note(n, true, 0.3f + 0.04f * static_cast<float>(n - first)));
        }
    }
    float input() {
        noise = noise * 1664525u + 1013904223u;
        const float r = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        const float t = static_cast<float>(frames) / kRate;
        return 0.3f * std::sin(2.0f * 3.14159265f * 196.0f * t) + 0.05f * r;
    }
    template <typename Sink> void block(Sink&& sink) {
        slot->begin_span(120.0f);
        for (int i = 0; i < kBlock; ++i) {
            const float x = input();
            ++frames;
            sink(slot->frame_with_modulation({x, 0.5f * x}, offsets));
        }
        slot->end_span();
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

// A scripted run: notes, releases and parameter moves at fixed blocks.
std::uint64_t render(std::shared_ptr<ZephylControls> controls, int scenario) {
    Slot s(std::move(controls));
    Hash hash;
    const auto sink = [&](quillory::framework::Stereo out) {
        hash.add(out.left);
        hash.add(out.right);
    };
    if (scenario == 1) {
        s.offsets.add(29, 0.1f);
        s.offsets.add(65281, 0.01f);
        s.offsets.add(50, 0.2f);
    }
    for (int b = 0; b < 700; ++b) {
        if (b == 2) s.hold(40, 16);
        if (b == 150 && scenario == 1)
            s.controls->oscillators[0].engine->icosik.set_plain_value(true);
        if (b == 200) s.controls->oscillators[0].osc_route.set_plain_value(2);
        if (b == 260) {
            for (std::uint8_t n = 40; n < 48; ++n) s.slot->event(note(n, false));
        }
        if (b == 300) s.hold(70, 4);
        if (b == 380) s.controls->oscillators[1].engine->rate.set_plain_value(220.0f);
        if (b == 420) s.controls->oscillators[2].osc_enabled.set_plain_value(false);
        if (b == 500) {
            for (std::uint8_t n = 40; n < 80; ++n) s.slot->event(note(n, false));
        }
        if (b == 560) s.controls->zephyl_bypass.set_plain_value(true);
        if (b == 600) s.controls->zephyl_bypass.set_plain_value(false);
        s.block(sink);
        for (const float v : s.slot->rack_values()) hash.add(v);
    }
    return hash.h;
}

int render_hashes() {
    std::printf("one lane  %016llx\n", static_cast<unsigned long long>(render(one_lane(), 0)));
    std::printf("loaded    %016llx\n", static_cast<unsigned long long>(render(loaded(), 1)));
    std::printf("effect    %016llx\n", static_cast<unsigned long long>(render(effect(), 2)));
    return 0;
}

void run(benchmark::State& state, std::shared_ptr<ZephylControls> controls) {
    Slot s(std::move(controls));
    s.block([](auto) {});
    s.hold(40, 16);
    for (int i = 0; i < 8; ++i) s.block([](auto) {}); // past the attacks
    float sum = 0.0f;
    for (auto _ : state) {
        s.block([&](quillory::framework::Stereo out) { sum += out.left; });
        benchmark::DoNotOptimize(sum);
    }
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_SlotOneLane16Voices(benchmark::State& state) {
    run(state, one_lane());
}
BENCHMARK(BM_SlotOneLane16Voices)->Unit(benchmark::kMicrosecond);

void BM_SlotLoaded3x16Voices(benchmark::State& state) {
    run(state, loaded());
}
BENCHMARK(BM_SlotLoaded3x16Voices)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--render-hashes") == 0) return render_hashes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
