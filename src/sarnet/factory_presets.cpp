/*
 * Serves the compiled-in presets by engine index and finds the one a setup matches. `FlatPresets`
 * supplies each table's list, `by_engine` places it, and `preset_view` hands out spans into that
 * static data. `presets` copies only the descriptors, whose values still point there.
 */
#include "src/sarnet/factory_presets.hpp"

#include <algorithm>
#include <cmath>

namespace sarnet::zephyl::factory {
namespace {

template <const auto& Table> constexpr std::span<const FactoryPreset> list_of() {
    return FlatPresets<Table>::presets;
}

// Engine index -> presets.
constexpr std::array<std::span<const FactoryPreset>, dsp::Engine::count> by_engine{{
    {},
    list_of<tables::kick>(),
    {},
    {},
    {},
    {},
    list_of<tables::tube>(),
    list_of<tables::excitable>(),
    list_of<tables::soliton>(),
    list_of<tables::omni>(),
    list_of<tables::piano>(),
    list_of<tables::ember>(),
    list_of<tables::learning>(),
    list_of<tables::contact>(),
    list_of<tables::garden>(),
    list_of<tables::prism>(),
    list_of<tables::loom>(),
    list_of<tables::percolation>(),
    {},
}};

template <const auto& Table> constexpr bool engine_is(dsp::Engine::Id id) {
    return Table.engine == id;
}
// Checks each table's own engine field, not its slot in `by_engine`; that position must be kept
// equal to the engine index by hand.
static_assert(engine_is<tables::kick>(dsp::Engine::KickFoundry) &&
              engine_is<tables::tube>(dsp::Engine::ThermoacousticTube) &&
              engine_is<tables::excitable>(dsp::Engine::ExcitableRing) &&
              engine_is<tables::soliton>(dsp::Engine::SolitonRacetrack) &&
              engine_is<tables::omni>(dsp::Engine::OmniSynth) &&
              engine_is<tables::piano>(dsp::Engine::MaterialPiano) &&
              engine_is<tables::ember>(dsp::Engine::Ember) &&
              engine_is<tables::learning>(dsp::Engine::LearningOscillator) &&
              engine_is<tables::contact>(dsp::Engine::Contact) &&
              engine_is<tables::garden>(dsp::Engine::StateGarden) &&
              engine_is<tables::prism>(dsp::Engine::PrismAttention) &&
              engine_is<tables::loom>(dsp::Engine::ColorLoom) &&
              engine_is<tables::percolation>(dsp::Engine::PercolationOscillator));

// The tolerance grows with presets above 1: 16000 allows 0.016, while 0.5 allows 0.000001. This
// absorbs rounding to 32-bit floats, which moves 164.8138 by less than 0.00001 against an
// allowance of about 0.00016.
bool within(double current, double preset) noexcept {
    return std::fabs(current - preset) <= 1e-6 * std::max(1.0, std::fabs(preset));
}

} // namespace

std::span<const FactoryPreset> preset_view(std::uint64_t engine) noexcept {
    return engine < by_engine.size() ? by_engine[engine] : std::span<const FactoryPreset>{};
}

std::vector<FactoryPreset> presets(std::uint64_t engine) {
    const auto view = preset_view(engine);
    return {view.begin(), view.end()};
}

std::optional<std::size_t> matching_preset(std::span<const FactoryPreset> list,
                                           std::span<const double> current,
                                           std::optional<std::uint32_t> ignored_index) {
    for (std::size_t p = 0; p < list.size(); ++p) {
        // `all_of` holds on an empty range, so a preset without pairs matches any setup.
        const bool matches =
            std::all_of(list[p].values.begin(), list[p].values.end(), [&](const PresetValue& pair) {
                // An empty optional equals no index, so by default nothing is skipped. The skip
                // precedes the bounds test, so an ignored index past `current` does not rule the
                // preset out.
                if (pair.index == ignored_index) return true;
                return pair.index < current.size() && within(current[pair.index], pair.value);
            });
        if (matches) return p;
    }
    return std::nullopt;
}

} // namespace sarnet::zephyl::factory
