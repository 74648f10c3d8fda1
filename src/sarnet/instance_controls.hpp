#pragma once
// `Controls`: the parameter root of one Sarnet engine instance (oscillator
// A, B or C). It holds the instance's own host parameters (which engine it
// runs, free running, voices, the free note and Memory Material's eight
// parameters), the parameter sets of engines 1 to 18, and three values the
// host state carries as persisted fields: the board store with the
// instance's graph, one seed per engine and the Kick Foundry step pattern.

#include "framework/params/bool_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/params.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "src/sarnet/board_store.hpp"
#include "src/sarnet/engine_controls.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace sarnet::zephyl {

namespace testing {
struct ControlsLockProbe;
} // namespace testing

using Steps = dsp::graph::Steps;
using SeedList = std::vector<Seed>;

// A fresh Kick Foundry pattern: 0 rest, 1 hit, 2 accent.
inline constexpr Steps kDefaultKickPattern = dsp::graph::default_rhythm;

// The seed of engine e's default patch (9, 0, 0, 0 for Percolation
// Oscillator, the common default words for every other engine).
Seed default_seed(dsp::Engine engine) noexcept;

class Controls final : public fw::Params {
  public:
    // A new root in which `engine` defaults to, and holds, the given engine
    // (clamped to 0 .. 18) and every other member its initial value: the
    // store empty, 19 default seeds, the default kick pattern.
    static std::shared_ptr<Controls> with_engine(std::int32_t engine);

    fw::IntParam engine;
    // Engines 1 to 18, listed right after `engine` without an id prefix.
    EngineControls engines;
    fw::BoolParam running;
    fw::IntParam voices;
    fw::IntParam free_note;
    // Memory Material's parameters, in the order of its rows (the face order
    // of a graph whose front slot plays engine 0).
    fw::BoolParam sustain;
    fw::FloatParam rate;
    fw::FloatParam drive;
    fw::FloatParam yield;
    fw::FloatParam coupling;
    fw::FloatParam recovery;
    fw::FloatParam loss;
    fw::FloatParam level;

    BoardStore board;

    // `engine`, the 220 engine parameters in their engines' groups, then the
    // instance's other eleven; the instance's own entries have no group.
    fw::ParamList param_map() override;

    // The three persisted fields: "modular_patch_v1" (the board store's
    // patch as compact JSON, null without one), "engine_seeds" (each seed
    // as four 32-bit words) and "kick_pattern" (the 16 steps). Every key is
    // written every time.
    fw::FieldMap serialize_fields() const override;
    // Reads each of the three keys on its own; a text that does not read
    // strictly as its field's JSON leaves the value as it is, and a graph
    // that the board store refuses leaves the store empty.
    void deserialize_fields(const fw::FieldMap& fields) override;

    // The engine the instance runs, as every reader takes it: `engine` when
    // it is 1 to 18, Memory Material for anything else. Any thread, no lock.
    dsp::Engine current_engine() const noexcept;

    // Memory Material's seven float parameters, `rate` to `level`.
    std::array<fw::FloatParam*, 7> memory_floats() noexcept;

    // Seeds. Entry e of the list is engine e's seed while the list is long
    // enough; a shorter list leaves e on its default seed, and entries past
    // the last engine stay but are never read.

    // Editor and serialization: waits for the read lock.
    Seed seed(dsp::Engine engine) const;
    SeedList seeds() const;
    // Audio thread: tries the read lock once and never waits; nothing when
    // it is busy.
    std::optional<Seed> try_seed(dsp::Engine engine) const noexcept;
    // Editor: one step under the write lock; a list shorter than 19 entries
    // first grows to 19 with default seeds.
    void set_seed(dsp::Engine engine, const Seed& seed);
    // State restore: takes the list as it is, of any length.
    void restore_seeds(SeedList seeds);

    // The Kick Foundry pattern: 16 steps of 0 rest, 1 hit, 2 accent. A
    // restored value above 2 stays as it is until advanced; the engine host
    // clamps every step when it applies the pattern.

    Steps kick_pattern() const;
    // Audio thread: as `try_seed`.
    std::optional<Steps> try_kick_pattern() const noexcept;
    // Editor: step k to (value + 1) mod 3; a step past the pattern is ignored.
    void advance_kick_step(std::size_t step);
    void restore_kick_pattern(const Steps& pattern);

  private:
    explicit Controls(std::int32_t engine);
    friend struct testing::ControlsLockProbe;

    mutable std::shared_mutex seeds_lock_;
    SeedList seeds_;
    mutable std::shared_mutex kick_lock_;
    Steps kick_pattern_ = kDefaultKickPattern;
};

} // namespace sarnet::zephyl
