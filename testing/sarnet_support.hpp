#pragma once
// Helpers the Sarnet engine and graph tests share: engines by index,
// stand-in engines in a rack, rendering a rack or a graph into frames, and
// patches with a few values set.

#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/recording_engine.hpp"
#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace sarnet::dsp::testing {

inline Engine engine_at(unsigned i) {
    return *Engine::from_index(i);
}

inline RecordingEngine& recorder(Rack& rack, Engine e) {
    return dynamic_cast<RecordingEngine&>(*rack.engine_instance(e));
}

// Puts a recording stand-in in the place of engine `e`, whatever the engine
// has become, and returns it.
inline RecordingEngine& recording(Rack& rack, Engine e) {
    auto instance = std::make_unique<RecordingEngine>(e, rack.sample_rate);
    RecordingEngine& ref = *instance;
    rack.replace_engine(e, std::move(instance));
    return ref;
}

inline std::vector<Frame> render(Rack& rack, std::size_t n) {
    std::vector<Frame> out(n);
    rack.render(out);
    return out;
}

inline std::vector<Frame> render(graph::GraphRenderer& g, std::size_t n) {
    std::vector<Frame> out(n);
    g.render(out);
    return out;
}

inline bool all_finite(const std::vector<Frame>& frames) {
    for (const Frame& f : frames) {
        if (!std::isfinite(f.left) || !std::isfinite(f.right)) return false;
    }
    return true;
}

// The engine's default patch with the given values set.
inline Patch patch_with(Engine engine,
                        std::initializer_list<std::pair<std::size_t, double>> values) {
    Patch p = Patch::for_engine(engine);
    for (const auto& [k, v] : values) p.values[k] = v;
    return p;
}

// What an instrument played for some frames: the peak and the RMS over both
// channels, whether every sample was finite and whether every one lay on the
// 24-bit grid (a multiple of 2^-23).
struct Played {
    double peak = 0.0;
    double rms = 0.0;
    bool finite = true;
    bool on_grid = true;
};

template <typename Instrument> Played play_samples(Instrument& instrument, std::size_t frames) {
    Played r;
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const Pair s = instrument.sample(Patch{});
        for (double x : {s.left, s.right}) {
            r.finite = r.finite && std::isfinite(x);
            r.peak = std::max(r.peak, std::fabs(x));
            sum += x * x;
            const double code = x * 8388608.0;
            r.on_grid = r.on_grid && code == std::floor(code);
        }
    }
    r.rms = std::sqrt(sum / (2.0 * static_cast<double>(frames)));
    return r;
}

// An engine that plays a fixed pair, and a not-a-number once at frame `bad_at`.
class FixedEngine final : public HostedEngine {
  public:
    FixedEngine(Pair value, std::uint64_t bad_at = ~0ull, double bad = std::nan(""))
        : value_(value), bad_at_(bad_at), bad_(bad) {}
    void apply_patch(const Patch&) override {}
    void action(const EngineAction&, const Patch&) override {}
    Pair sample(const Patch&) override { return frame_++ == bad_at_ ? Pair{bad_, 0.0} : value_; }
    void render_block(std::span<Frame> out) override {
        for (Frame& f : out) {
            const Pair p = sample(Patch{});
            f = {static_cast<float>(p.left), static_cast<float>(p.right)};
        }
    }

  private:
    Pair value_;
    std::uint64_t bad_at_;
    double bad_;
    std::uint64_t frame_ = 0;
};

// A fast random source for modulation runs: 0..1 with 53 bits (xorshift).
struct RandomSteps {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    double next() noexcept {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    }
};

// Both channels of two pairs have the same bits.
inline bool same_bits(const Pair& a, const Pair& b) noexcept {
    return std::bit_cast<std::uint64_t>(a.left) == std::bit_cast<std::uint64_t>(b.left) &&
           std::bit_cast<std::uint64_t>(a.right) == std::bit_cast<std::uint64_t>(b.right);
}

// Each row of `moved` swept between 0 and 1 at its own speed (radians a
// second) at time `t`, shifted by the row and by `offset`.
inline void move_rows(Patch& p, std::span<const std::pair<std::size_t, double>> moved, double t,
                      double offset) {
    for (const auto& [row, speed] : moved) {
        p.values[row] = 0.5 + 0.5 * std::sin(speed * t + static_cast<double>(row) + offset);
    }
}

// Engines stepped through the bank's call in groups of `width` (the last
// one smaller), each writing `length` frames into its own row of `out`.
template <class E>
void step_in_groups(const std::vector<std::unique_ptr<E>>& engines,
                    const std::vector<Patch>& patches, std::vector<std::vector<Pair>>& out,
                    std::size_t length, std::size_t width) {
    std::vector<HostedEngine*> group;
    std::vector<const Patch*> applied;
    std::vector<std::span<Pair>> runs;
    for (std::size_t first = 0; first < engines.size(); first += width) {
        group.clear();
        applied.clear();
        runs.clear();
        for (std::size_t j = first; j < std::min(first + width, engines.size()); ++j) {
            group.push_back(engines[j].get());
            applied.push_back(&patches[j]);
            runs.push_back(std::span<Pair>(out[j].data(), length));
        }
        group[0]->sample_runs(group, applied, runs);
    }
}

// The first of `length` frames of `got` whose bits differ from those
// `engine` gives sample by sample, or `length` when none does.
inline std::size_t first_other_sample(const std::vector<Pair>& got, HostedEngine& engine,
                                      const Patch& applied, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const Pair x = engine.sample(applied);
        if (std::bit_cast<std::uint64_t>(got[i].left) != std::bit_cast<std::uint64_t>(x.left) ||
            std::bit_cast<std::uint64_t>(got[i].right) != std::bit_cast<std::uint64_t>(x.right)) {
            return i;
        }
    }
    return length;
}

} // namespace sarnet::dsp::testing
