// The parameter registry of one instance: every parameter of the plug-in's
// tree reached by its 31-bit host id, the VST3 units built from the group
// paths, and the 2,080 MIDI controller pseudo-parameters that follow the real
// ones. Built once when the instance is created and read without locks from
// every thread afterwards (the controller-value words are atomics).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/params/params.hpp"
#include "framework/runtime/controller_value.hpp"

namespace quillory::framework {

// The host id of a text id: h = h * 31 + byte over its UTF-8 bytes, modulo
// 2^32, with bit 31 cleared. An empty id gives 0.
constexpr std::uint32_t param_hash(std::string_view id) noexcept {
    std::uint32_t h = 0;
    for (const char c : id) h = h * 31u + static_cast<unsigned char>(c);
    return h & 0x7FFFFFFFu;
}

// The MIDI controller pseudo-parameters: for d = 0..2079, channel d / 130 and
// controller d % 130 (0..127 control changes, 128 channel pressure, 129 pitch
// bend), id kMidiParamBase + d.
inline constexpr std::uint32_t kMidiParamBase = 0x7FFFF7E0u;
inline constexpr std::uint32_t kMidiParamCount = 2080;
inline constexpr std::uint32_t kMidiControllers = 130;
inline constexpr std::uint32_t kMidiChannelPressure = 128;
inline constexpr std::uint32_t kMidiPitchBend = 129;

constexpr bool is_midi_param(std::uint32_t id) noexcept {
    return id >= kMidiParamBase;
}

// "MIDI Ch. 1 CC 0", "MIDI Ch. 16 Channel Pressure", "MIDI Ch. 3 Pitch Bend".
std::string midi_param_title(std::uint32_t index);

// VST3 parameter flags of a parameter's flag set.
std::int32_t vst3_param_flags(ParamFlags flags) noexcept;

// The VST3 units: unit k + 1 is the k-th group path in byte order; unit 0 is
// the root and not listed.
class ParamUnits {
  public:
    struct Unit {
        std::string name;
        std::int32_t parent = 0;
    };

    // From (hash, group path) pairs in list order.
    static ParamUnits build(std::span<const std::pair<std::uint32_t, std::string_view>> groups);

    const std::vector<Unit>& units() const { return units_; }
    std::optional<std::int32_t> get_vst3_unit_id(std::uint32_t hash) const;

  private:
    std::vector<Unit> units_;
    std::unordered_map<std::uint32_t, std::int32_t> unit_by_hash_;
};

class ParamRegistry {
  public:
    // From the tree's list, in list order; a later entry with an id or hash
    // seen before replaces the earlier one in the maps (both keep their place
    // in the host's list). id_problems() names such cases.
    explicit ParamRegistry(const ParamList& list);
    ParamRegistry(const ParamRegistry&) = delete;
    ParamRegistry& operator=(const ParamRegistry&) = delete;

    // The number of real parameters the host sees.
    std::size_t size() const { return ordered_.size(); }
    std::uint32_t hash_at(std::size_t index) const { return ordered_[index]; }

    // Lookups by host id; null for ids the registry does not know (the
    // pseudo-parameters included). Safe on the audio thread: no allocation.
    const ParamPtr* find(std::uint32_t hash) const;
    ControllerValue* controller_value(std::uint32_t hash) const;
    const std::string* text_id(std::uint32_t hash) const;

    std::optional<std::uint32_t> hash_of_id(std::string_view id) const;
    std::optional<std::uint32_t> hash_of(ParamPtr param) const;
    // make_params_getter: the parameter of a text id, when registered.
    std::optional<ParamPtr> param_by_id(std::string_view id) const;
    // make_params_iter: (text id, handle) of every registered parameter.
    std::span<const std::pair<std::string, ParamPtr>> params_by_id() const { return by_id_list_; }

    const ParamUnits& units() const { return units_; }

    // Takes every controller-value word back to idle.
    void clear_controller_values() noexcept;

    // Faults of the list that the host would suffer from: two text ids with
    // one hash, a text id listed twice, a real id in the pseudo-parameter
    // range. Empty for a sound list.
    const std::vector<std::string>& id_problems() const { return problems_; }

  private:
    struct Slot {
        ParamPtr param;
        std::string id;
        ControllerValue* value;
    };

    std::vector<std::uint32_t> ordered_;
    std::unique_ptr<ControllerValue[]> values_;
    std::unordered_map<std::uint32_t, Slot> by_hash_;
    std::unordered_map<std::string, std::uint32_t> hash_by_id_;
    std::unordered_map<ParamPtr, std::uint32_t> hash_by_handle_;
    std::vector<std::pair<std::string, ParamPtr>> by_id_list_;
    ParamUnits units_;
    std::vector<std::string> problems_;
};

} // namespace quillory::framework
