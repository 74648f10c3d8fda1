/*
 * Builds an index of the plug-in's parameters once and then answers lookups from it. The
 * constructor hashes each text id to a 32-bit number, fills the maps and derives a tree of units
 * from the group paths. The hash links everything: a text id or handle leads to a hash, and the
 * hash leads to the parameter, its controller value and its unit. Clashing ids do not stop
 * construction; they are described in problems_, and the later entry takes the slot.
 */
#include "framework/wrapper/param_registry.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "framework/vst3/controller.hpp"

namespace quillory::framework {
namespace {

std::string hex_id(std::uint32_t id) {
    char text[16];
    // The result is ten characters plus the terminator, which fits the buffer: 26 becomes
    // 0x0000001A.
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

} // namespace

std::string midi_param_title(std::uint32_t index) {
    // Channels are shown from 1 although the index counts them from 0, so index kMidiControllers +
    // 7 reads "MIDI Ch. 2 CC 7".
    const std::uint32_t channel = index / kMidiControllers + 1;
    const std::uint32_t controller = index % kMidiControllers;
    std::string title = "MIDI Ch. " + std::to_string(channel);
    if (controller == kMidiChannelPressure) return title + " Channel Pressure";
    if (controller == kMidiPitchBend) return title + " Pitch Bend";
    return title + " CC " + std::to_string(controller);
}

std::int32_t vst3_param_flags(ParamFlags flags) noexcept {
    std::int32_t out = 0;
    // Hidden takes precedence: such a parameter is read-only and never automatable, whatever
    // NotAutomatable says. Bypass is added independently of both branches.
    if (has_flag(flags, ParamFlags::Hidden)) {
        out = vst3::ParameterInfo::kIsReadOnly | vst3::ParameterInfo::kIsHidden;
    } else if (!has_flag(flags, ParamFlags::NotAutomatable)) {
        out = vst3::ParameterInfo::kCanAutomate;
    }
    if (has_flag(flags, ParamFlags::Bypass)) out |= vst3::ParameterInfo::kIsBypass;
    return out;
}

ParamUnits ParamUnits::build(std::span<const std::pair<std::uint32_t, std::string_view>> groups) {
    // Holds each group and all its ancestors, without duplicates and in sorted order. The group
    // "Osc/Env" alone gives "Osc" and "Osc/Env", so a parent unit exists even if no parameter sits
    // in it directly.
    std::set<std::string> paths;
    for (const auto& [hash, group] : groups) {
        if (group.empty()) continue;
        for (std::size_t slash = group.find('/'); slash != std::string_view::npos;
             slash = group.find('/', slash + 1)) {
            paths.emplace(group.substr(0, slash));
        }
        paths.emplace(group);
    }
    ParamUnits units;
    // The keys are views into the strings owned by paths. Set nodes do not move, so the views stay
    // valid for as long as paths lives.
    std::unordered_map<std::string_view, std::int32_t> id_of_path;
    units.units_.reserve(paths.size());
    for (const std::string& path : paths) {
        // Ids start at 1 because 0 stands for the root. With "Osc" and "Osc/Env", Osc gets id 1
        // and parent 0, and Env gets id 2 and parent 1.
        const auto id = static_cast<std::int32_t>(units.units_.size() + 1);
        id_of_path.emplace(path, id);
        const std::size_t slash = path.rfind('/');
        Unit unit;
        unit.name = slash == std::string::npos ? path : path.substr(slash + 1);
        // The parent path sorts before its children, so it already has its id.
        unit.parent =
            slash == std::string::npos ? 0 : id_of_path.at(std::string_view(path).substr(0, slash));
        units.units_.push_back(std::move(unit));
    }
    for (const auto& [hash, group] : groups) {
        // The lookup cannot fail, as every non-empty group was put into paths above. Parameters
        // without a group go to the root, 0.
        units.unit_by_hash_.insert_or_assign(hash, group.empty() ? 0 : id_of_path.at(group));
    }
    return units;
}

std::optional<std::int32_t> ParamUnits::get_vst3_unit_id(std::uint32_t hash) const {
    const auto it = unit_by_hash_.find(hash);
    // An unknown hash gives nothing, which keeps it distinct from 0, the valid answer for a
    // parameter in the root.
    if (it == unit_by_hash_.end()) return std::nullopt;
    return it->second;
}

ParamRegistry::ParamRegistry(const ParamList& list)
    : values_(std::make_unique<ControllerValue[]>(list.size())) {
    ordered_.reserve(list.size());
    std::vector<std::pair<std::uint32_t, std::string_view>> groups;
    groups.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ParamEntry& entry = list[i];
        const std::uint32_t hash = param_hash(entry.id);
        // Added for duplicates too, so ordered_ has exactly as many entries as the values_ array.
        ordered_.push_back(hash);
        groups.emplace_back(hash, entry.group);
        if (is_midi_param(hash)) {
            problems_.push_back("parameter id \"" + entry.id + "\" hashes to " + hex_id(hash) +
                                ", inside the MIDI controller range");
        }
        // Must run before the insertion below, which replaces the earlier slot and with it the id
        // that the message quotes.
        if (const auto seen = by_hash_.find(hash); seen != by_hash_.end()) {
            problems_.push_back(seen->second.id == entry.id
                                    ? "parameter id \"" + entry.id + "\" is listed twice"
                                    : "parameter ids \"" + seen->second.id + "\" and \"" +
                                          entry.id + "\" both hash to " + hex_id(hash));
        }
        // The array is allocated once at full size, so the address of a value stays valid while
        // the registry lives.
        by_hash_.insert_or_assign(hash, Slot{entry.param, entry.id, &values_[i]});
        hash_by_id_.insert_or_assign(entry.id, hash);
        hash_by_handle_.insert_or_assign(entry.param, hash);
    }
    units_ = ParamUnits::build(groups);
    by_id_list_.reserve(hash_by_id_.size());
    // Each hash here was also put into by_hash_, so at() finds it. Two ids with the same hash both
    // lead to the parameter listed later.
    for (const auto& [id, hash] : hash_by_id_)
        by_id_list_.emplace_back(id, by_hash_.at(hash).param);
    std::sort(by_id_list_.begin(), by_id_list_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

const ParamPtr* ParamRegistry::find(std::uint32_t hash) const {
    const auto it = by_hash_.find(hash);
    // Points into the map's slot instead of copying, so the pointer must not outlive the registry.
    return it == by_hash_.end() ? nullptr : &it->second.param;
}

ControllerValue* ParamRegistry::controller_value(std::uint32_t hash) const {
    const auto it = by_hash_.find(hash);
    return it == by_hash_.end() ? nullptr : it->second.value;
}

const std::string* ParamRegistry::text_id(std::uint32_t hash) const {
    const auto it = by_hash_.find(hash);
    return it == by_hash_.end() ? nullptr : &it->second.id;
}

std::optional<std::uint32_t> ParamRegistry::hash_of_id(std::string_view id) const {
    // The view is copied into a string to serve as the lookup key, which may allocate for longer
    // ids.
    const auto it = hash_by_id_.find(std::string(id));
    if (it == hash_by_id_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ParamRegistry::hash_of(ParamPtr param) const {
    const auto it = hash_by_handle_.find(param);
    if (it == hash_by_handle_.end()) return std::nullopt;
    return it->second;
}

std::optional<ParamPtr> ParamRegistry::param_by_id(std::string_view id) const {
    const auto hash = hash_of_id(id);
    if (!hash) return std::nullopt;
    const ParamPtr* param = find(*hash);
    if (param == nullptr) return std::nullopt;
    return *param;
}

void ParamRegistry::clear_controller_values() noexcept {
    // The array does not know its own length; ordered_ supplies it, with one entry per listed
    // parameter.
    for (std::size_t i = 0; i < ordered_.size(); ++i) values_[i].clear();
}

} // namespace quillory::framework
