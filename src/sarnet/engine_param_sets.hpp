#pragma once
// The host parameters of one Sarnet engine: one float parameter per row of
// the engine's parameter table, in row order, so that a parameter's
// position is its engine parameter index (the patch value it feeds, the
// index the factory presets name). `KickControls` ... `UbiquitinControls`
// are the eighteen sets.
//
// Every parameter has the row's name, minimum, maximum and default (the
// nearest 32-bit floats), a range skewed by 0.25 where the row is
// logarithmic and linear elsewhere, a step of 1 where the row moves in
// whole steps, and nothing else: no unit, no text functions, no smoothing,
// no flags. Its id is the engine's prefix, "_" and the row id.

#include "framework/params/float_param.hpp"
#include "framework/params/params.hpp"
#include "src/sarnet/engine_param_conventions.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sarnet::zephyl {

namespace fw = quillory::framework;

// The host range of a row: its bounds as 32-bit floats, skewed by
// `kLogSkew` where the row is logarithmic.
fw::FloatRange row_range(const dsp::ParamSpec& row);

// The parameter of one row, built as described above.
fw::FloatParam engine_param(dsp::Engine engine, const dsp::ParamSpec& row);

// The entries of an engine's parameters (ids with the engine's prefix, no
// group).
fw::ParamList engine_param_map(dsp::Engine engine, std::span<fw::FloatParam> params);

template <dsp::Engine::Id E> class EngineParamSet final : public fw::Params {
  public:
    static constexpr dsp::Engine engine{E};
    static constexpr std::size_t size = engine_rows(engine).size();

    EngineParamSet() : params_(build(std::make_index_sequence<size>{})) {}

    // In parameter index order.
    std::span<fw::FloatParam, size> params() noexcept { return params_; }
    std::span<const fw::FloatParam, size> params() const noexcept { return params_; }

    fw::ParamList param_map() override { return engine_param_map(engine, params_); }

  private:
    template <std::size_t... K>
    static std::array<fw::FloatParam, size> build(std::index_sequence<K...>) {
        return {{engine_param(engine, engine_rows(engine)[K])...}};
    }

    std::array<fw::FloatParam, size> params_;
};

using KickControls = EngineParamSet<dsp::Engine::KickFoundry>;
using ChainControls = EngineParamSet<dsp::Engine::Chain>;
using AirtraceControls = EngineParamSet<dsp::Engine::Airtrace>;
using EgressControls = EngineParamSet<dsp::Engine::Egress>;
using SnowControls = EngineParamSet<dsp::Engine::Snowflake>;
using TubeControls = EngineParamSet<dsp::Engine::ThermoacousticTube>;
using ExcitableControls = EngineParamSet<dsp::Engine::ExcitableRing>;
using SolitonControls = EngineParamSet<dsp::Engine::SolitonRacetrack>;
using OmniControls = EngineParamSet<dsp::Engine::OmniSynth>;
using PianoControls = EngineParamSet<dsp::Engine::MaterialPiano>;
using EmberControls = EngineParamSet<dsp::Engine::Ember>;
using LearningControls = EngineParamSet<dsp::Engine::LearningOscillator>;
using ContactControls = EngineParamSet<dsp::Engine::Contact>;
using GardenControls = EngineParamSet<dsp::Engine::StateGarden>;
using PrismControls = EngineParamSet<dsp::Engine::PrismAttention>;
using LoomControls = EngineParamSet<dsp::Engine::ColorLoom>;
using PercolationControls = EngineParamSet<dsp::Engine::PercolationOscillator>;
using UbiquitinControls = EngineParamSet<dsp::Engine::Ubiquitin>;

} // namespace sarnet::zephyl
