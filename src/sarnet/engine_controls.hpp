#pragma once
// `EngineControls`: the host parameters of the Sarnet engines 1 to 18, one
// parameter set per engine in engine order, and the one place where an
// engine index meets them. Memory Material (engine 0) has none here: its
// parameters belong to the engine instance's own root.

#include "framework/params/params.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "src/sarnet/engine_param_sets.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sarnet::zephyl {

using Seed = std::array<std::uint8_t, 16>;

class EngineControls final : public fw::Params {
  public:
    EngineControls();

    KickControls kick;
    ChainControls chain;
    AirtraceControls airtrace;
    EgressControls egress;
    SnowControls snow;
    TubeControls tube;
    ExcitableControls excitable;
    SolitonControls soliton;
    OmniControls omni;
    PianoControls piano;
    EmberControls ember;
    LearningControls learning;
    ContactControls contact;
    GardenControls garden;
    PrismControls prism;
    LoomControls loom;
    PercolationControls percolation;
    UbiquitinControls ubiquitin;

    // Every set's entries in engine order, each in the group of its engine's
    // display name ("Kick Foundry" ... "Ubiquitin"); ids as the sets give them.
    fw::ParamList param_map() override;
    // No persisted fields: an empty map, and every key is ignored.
    fw::FieldMap serialize_fields() const override;
    void deserialize_fields(const fw::FieldMap& fields) override;

    // The engine's parameters in index order; empty for engine 0. For the
    // editor and the board store (allocates).
    std::vector<fw::FloatParam*> floats(dsp::Engine engine);

    // The same without allocating: a view of the engine's parameters.
    std::span<fw::FloatParam> params_of(dsp::Engine engine) noexcept {
        return sets_[engine.index()];
    }
    std::span<const fw::FloatParam> params_of(dsp::Engine engine) const noexcept {
        return sets_[engine.index()];
    }

    // The engine's patch with the caller's seed and, from engine 1 on, each
    // parameter's current value widened exactly from 32 bits; values past
    // the engine's parameter count are 0, and engine 0 gives 24 zeros.
    // Audio thread: one relaxed load per parameter, no allocation, no lock.
    dsp::Patch patch(dsp::Engine engine, const Seed& seed) const noexcept;

  private:
    // Engine index -> that engine's parameters among the members above
    // (empty for engine 0); filled once by the constructor.
    std::array<std::span<fw::FloatParam>, dsp::Engine::count> sets_{};

    template <typename F> void for_each_set(F&& f);
};

} // namespace sarnet::zephyl
