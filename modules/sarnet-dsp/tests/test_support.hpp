/*
 * Small helpers for tests that drive engines through a rack, and a stub engine with a predictable
 * output. A test can reach into the rack for its recording engine, render frames and check them
 * for non-finite values.
 */
#pragma once
// Helpers shared by the engine host tests.

#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/recording_engine.hpp"

#include <cmath>
#include <vector>

namespace sarnet::dsp::testing {

// The result is dereferenced unchecked, so i must be an index that from_index accepts.
inline Engine engine_at(unsigned i) { return *Engine::from_index(i); }

// The cast to a reference throws std::bad_cast if the rack hosts another kind of engine there.
inline RecordingEngine& recorder(Rack& rack, Engine e) {
    return dynamic_cast<RecordingEngine&>(*rack.engine_instance(e));
}

inline std::vector<Frame> render(Rack& rack, std::size_t n) {
    std::vector<Frame> out(n);
    rack.render(out);
    return out;
}

inline bool all_finite(const std::vector<Frame>& frames) {
    for (const Frame& f : frames) {
        if (!std::isfinite(f.left) || !std::isfinite(f.right)) return false;
    }
    return true;
}

// An engine that plays a fixed pair, and a not-a-number once at frame `bad_at`.
class FixedEngine final : public HostedEngine {
public:
    FixedEngine(Pair value, std::uint64_t bad_at = ~0ull, double bad = std::nan(""))
        : value_(value), bad_at_(bad_at), bad_(bad) {}
    void apply_patch(const Patch&) override {}
    void action(const EngineAction&, const Patch&) override {}
    // The counter is compared before it advances, so a bad_at of 0 hits the first frame.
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

} // namespace sarnet::dsp::testing
