#pragma once
// The engine index, the parameter-row record and the row-table lookup.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sarnet::dsp {

// Index of one of the nineteen engines. A value of this type is always in
// range: untrusted numbers go through `Engine::from_index`, which refuses
// anything above the last engine.
class Engine {
  public:
    enum Id : std::uint8_t {
        MemoryMaterial = 0,
        KickFoundry,
        Chain,
        Airtrace,
        Egress,
        Snowflake,
        ThermoacousticTube,
        ExcitableRing,
        SolitonRacetrack,
        OmniSynth,
        MaterialPiano,
        Ember,
        LearningOscillator,
        Contact,
        StateGarden,
        PrismAttention,
        ColorLoom,
        PercolationOscillator,
        Ubiquitin,
    };
    static constexpr unsigned count = 19;

    // A forced cast of an id beyond the last engine is clamped to it.
    constexpr Engine(Id id) noexcept
        : index_(static_cast<std::uint8_t>(
              static_cast<unsigned>(id) < count ? static_cast<unsigned>(id) : count - 1)) {}

    static constexpr std::optional<Engine> from_index(std::uint64_t index) noexcept {
        if (index >= count) return std::nullopt;
        return Engine(static_cast<Id>(index));
    }

    constexpr unsigned index() const noexcept { return index_; }
    constexpr Id id() const noexcept { return static_cast<Id>(index_); }
    std::string_view name() const noexcept;

    // Engines 6, 7 and 8 share the field host.
    constexpr bool is_field() const noexcept { return index_ >= 6 && index_ <= 8; }

    friend constexpr bool operator==(Engine, Engine) noexcept = default;

  private:
    std::uint8_t index_;
};

// One engine parameter.
struct ParamSpec {
    std::string_view id;
    std::string_view name;
    // Empty for a continuous parameter; value min + k selects choice k.
    std::span<const std::string_view> choices;
    double default_value;
    double min;
    double max;
    bool log;
};

// The spec rows of an engine (engine 0 reads `MEMORY`).
std::span<const ParamSpec> spec_table(Engine engine) noexcept;

// Row `row` of the engine's table, or nothing when the table is shorter.
const ParamSpec* spec_row(Engine engine, std::uint64_t row) noexcept;

} // namespace sarnet::dsp
