#pragma once
// The twelve factory sounds of Sarnet Zephyl. Each is built on demand from
// the module's default parameter set and a fixed list of settings; nothing
// is stored as a file. Sound 0 is the defaults, sound 6 the defaults with
// oscillator A on Memory Material, the others follow their lists.
//
// The lists name engine parameters by id; `list_problems` checks every id,
// range and output level against the engines' parameter lists (run by the
// unit tests), and the building steps skip what fails such a check.

#include "src/sarnet/zephyl_controls.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarnet::zephyl::zephyl_presets {

inline constexpr std::size_t kFactoryCount = 12;

struct FactorySound {
    std::string_view name;
    std::string_view category;
    std::string_view engines;
    std::string_view description;
};

extern const std::array<FactorySound, kFactoryCount> kFactorySounds;

// The distinct categories in byte order: "Bass", "Init", "Keys", "Leads",
// "Pads", "Plucks", "Textures".
extern const std::array<std::string_view, 7> kSoundTypes;

// One engine parameter setting of a sound: the parameter's id in the
// oscillator's current engine, and its plain value.
struct EngineSetting {
    std::string_view id;
    float value;
};

// The parameter set of sound `index`; the defaults for 0 and for any index
// outside 1 to 11.
std::unique_ptr<ZephylControls> configured_factory(std::size_t index);

// Sets oscillator `oscillator` (0 to 2) to the engine, switches it on and
// sets its route, level and pan.
void lane(ZephylControls& controls, std::size_t oscillator, std::int32_t engine, std::int32_t route,
          float level, float pan);

// Sets parameters of the oscillator's current engine by id.
void model(ZephylControls& controls, std::size_t oscillator, std::span<const EngineSetting> list);

// Row `row` (0 to 15) drives the oscillator's output level from the
// envelope (source 1 to 4) with amount 1.
void voice_envelope(ZephylControls& controls, std::size_t row, std::int32_t envelope,
                    std::size_t oscillator);

// The engine parameter at position k of engine `engine` that is its output
// level, if it has one.
std::optional<std::uint32_t> output_parameter(std::uint32_t engine);

namespace zephyl_factory_sounds {

// Row `row` takes the source and sends it with the amount to the parameter
// `id` of the oscillator's current engine.
void engine_route(ZephylControls& controls, std::size_t row, std::int32_t source,
                  std::size_t oscillator, std::string_view id, float amount);

} // namespace zephyl_factory_sounds

// What is wrong with the lists against the engines' parameter lists: each
// text names the sound and the check ("factory parameter exists", "<id> out
// of range", "preset voice envelope needs an output destination", "factory
// modulation destination exists"). Empty when every list is sound.
std::vector<std::string> list_problems();

} // namespace sarnet::zephyl::zephyl_presets
