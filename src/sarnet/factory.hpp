#pragma once
// The engines' factory presets: fixed, named starting setups that the
// engine panel's menu and the patchboard's preset buttons offer. A preset
// names parameters by their engine parameter index. Compiled-in data,
// never stored.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sarnet::zephyl::factory {

// One parameter a preset sets: its engine parameter index and its value
// (inside the parameter's range, whole on a stepped parameter).
struct PresetValue {
    std::uint32_t index;
    double value;
};

// No index occurs twice in one preset, and the pairs are in index order.
struct FactoryPreset {
    std::string_view name;
    std::span<const PresetValue> values;
};

// The presets of engine `engine` in menu order. Kick Foundry (1) and the
// engines 6 to 17 have presets; 0, 2 to 5, 18 and every larger index give
// an empty list. The same list on every call.
std::vector<FactoryPreset> presets(std::uint64_t engine);

// The same as a view of the compiled-in data (no allocation).
std::span<const FactoryPreset> preset_view(std::uint64_t engine) noexcept;

// The first preset all of whose pairs, except the one for `ignored_index`,
// lie within 1e-6 x max(1, |preset value|) of `current[index]` (a pair
// whose index lies past `current` does not match). Nothing when none does.
std::optional<std::size_t> matching_preset(std::span<const FactoryPreset> list,
                                           std::span<const double> current,
                                           std::optional<std::uint32_t> ignored_index = {});

// Menu text when the current setup matches no preset.
inline constexpr std::string_view kCustomPresetLabel = "Custom";

} // namespace sarnet::zephyl::factory
