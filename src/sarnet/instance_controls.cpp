/*
 * Builds the parameters of one engine instance, lists them for the host, and shares its seed list
 * and step pattern between threads. The constructor takes ranges and defaults partly from a table
 * of parameter rows, and `param_map` puts the nested engine sets between the engine choice and the
 * instance's own entries. Seeds and pattern have a shared mutex each: readers copy under a shared
 * lock, writers hold it exclusively, and the `try_` readers give up instead of waiting. The engine
 * choice is a parameter and is read without either lock.
 */
#include "src/sarnet/instance_controls.hpp"

#include "framework/params/float_range.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/graph/memory_param_rows.hpp"
#include "src/sarnet/engine_param_sets.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace sarnet::zephyl {

namespace {

// Indices start at 0, so 19 engines give 18 here.
constexpr std::int32_t kLastEngine = static_cast<std::int32_t>(dsp::Engine::count) - 1;

// Memory Material's float parameter for row `row` of its table: the row's
// range and default as 32-bit floats, skewed where the row is logarithmic.
fw::FloatParam memory_param(const char* name, std::size_t row, std::string unit = {}) {
    const dsp::ParamSpec& spec = dsp::MEMORY[row];
    return fw::FloatParam(name, static_cast<float>(spec.default_value), row_range(spec),
                          fw::FloatParamOptions{}.with_unit(std::move(unit)));
}

SeedList all_default_seeds() {
    SeedList list;
    list.reserve(dsp::Engine::count);
    for (unsigned e = 0; e < dsp::Engine::count; ++e) {
        // Position in the list is the engine index. The loop stays below the count, so
        // `from_index` has an engine to give.
        list.push_back(default_seed(*dsp::Engine::from_index(e)));
    }
    return list;
}

// Reads the list without locking, so callers hold `seeds_lock_` around it.
Seed entry_or_default(const SeedList& list, dsp::Engine engine) noexcept {
    return engine.index() < list.size() ? list[engine.index()] : default_seed(engine);
}

} // namespace

Seed default_seed(dsp::Engine engine) noexcept {
    return dsp::Patch::for_engine(engine).seed;
}

// The index is clamped before it becomes the default, so 25 turns into 18 and -3 into 0, both
// inside the declared range. The float parameters use rows 1 to 7 of the table; the switch
// `sustain` is set up by hand.
Controls::Controls(std::int32_t engine_index)
    : engine("Engine", std::clamp<std::int32_t>(engine_index, 0, kLastEngine),
             fw::IntRange::linear(0, kLastEngine)),
      running("Free oscillator", false), voices("Voices", 8, fw::IntRange::linear(0, 16)),
      free_note("Free note", 60, fw::IntRange::linear(12, 108)), sustain("Sustain motor", true),
      rate(memory_param("Material rate", 1, " / s")), drive(memory_param("Excitation", 2)),
      yield(memory_param("Yield resistance", 3)), coupling(memory_param("Coupling", 4)),
      recovery(memory_param("Recovery", 5)), loss(memory_param("Damping", 6)),
      level(memory_param("Output level", 7)), seeds_(all_default_seeds()) {}

std::shared_ptr<Controls> Controls::with_engine(std::int32_t engine) {
    // The constructor is private, which `std::make_shared` could not call.
    return std::shared_ptr<Controls>(new Controls(engine));
}

fw::ParamList Controls::param_map() {
    fw::ParamList list;
    // Twelve is `engine` plus the eleven entries of `own`; 220 is for the nested engine
    // parameters. A wrong sum would cost a reallocation, not an entry.
    list.reserve(12 + 220);
    list.push_back({"engine", engine, {}});
    fw::append_nested(list, engines, "", "");
    const std::pair<const char*, fw::ParamPtr> own[] = {
        {"running", running}, {"voices", voices},     {"free_note", free_note},
        {"sustain", sustain}, {"rate", rate},         {"drive", drive},
        {"yield", yield},     {"coupling", coupling}, {"recovery", recovery},
        {"loss", loss},       {"level", level},
    };
    for (const auto& [id, param] : own) list.push_back({id, param, {}});
    return list;
}

dsp::Engine Controls::current_engine() const noexcept {
    const std::int32_t e = engine.value();
    // This test has to come before `from_index`, whose result is dereferenced unchecked.
    if (e < 1 || e > kLastEngine) return dsp::Engine::MemoryMaterial;
    return *dsp::Engine::from_index(static_cast<std::uint64_t>(e));
}

std::array<fw::FloatParam*, 7> Controls::memory_floats() noexcept {
    return {&rate, &drive, &yield, &coupling, &recovery, &loss, &level};
}

Seed Controls::seed(dsp::Engine engine_index) const {
    std::shared_lock lock(seeds_lock_);
    return entry_or_default(seeds_, engine_index);
}

SeedList Controls::seeds() const {
    std::shared_lock lock(seeds_lock_);
    return seeds_;
}

std::optional<Seed> Controls::try_seed(dsp::Engine engine_index) const noexcept {
    std::shared_lock lock(seeds_lock_, std::try_to_lock);
    // An empty result means the lock was not obtained, not that the seed is missing: a list too
    // short for the engine still yields the default seed.
    if (!lock.owns_lock()) return std::nullopt;
    return entry_or_default(seeds_, engine_index);
}

void Controls::set_seed(dsp::Engine engine_index, const Seed& seed) {
    std::unique_lock lock(seeds_lock_);
    // The next free position is also the engine index whose default belongs there. With 3 entries
    // and engine 5, entries 3 to 18 are filled first and entry 5 is then overwritten; without this
    // the index could lie past the end.
    while (seeds_.size() < dsp::Engine::count) {
        seeds_.push_back(default_seed(*dsp::Engine::from_index(seeds_.size())));
    }
    seeds_[engine_index.index()] = seed;
}

void Controls::restore_seeds(SeedList seeds) {
    std::unique_lock lock(seeds_lock_);
    // Swapping exchanges the lists without copying entries, which keeps the exclusive lock short
    // for waiting and trying readers.
    seeds_.swap(seeds);
    // The old list is freed after the lock is released.
    lock.unlock();
}

Steps Controls::kick_pattern() const {
    std::shared_lock lock(kick_lock_);
    return kick_pattern_;
}

std::optional<Steps> Controls::try_kick_pattern() const noexcept {
    std::shared_lock lock(kick_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return kick_pattern_;
}

void Controls::advance_kick_step(std::size_t step) {
    if (step >= kick_pattern_.size()) return;
    std::unique_lock lock(kick_lock_);
    // The sum is taken as an unsigned int, so it does not wrap at 255: a restored 255 becomes 256
    // mod 3 = 1, and the usual cycle is 0, 1, 2, 0.
    kick_pattern_[step] = static_cast<std::uint8_t>((kick_pattern_[step] + 1u) % 3u);
}

void Controls::restore_kick_pattern(const Steps& pattern) {
    std::unique_lock lock(kick_lock_);
    kick_pattern_ = pattern;
}

} // namespace sarnet::zephyl
