/*
 * Cuts one slot's entries out of the rack's shared state record and puts them back by removing or
 * adding a key prefix. A read builds a fresh record from the matching keys. A write starts from
 * the rack's current record, overwrites the slot's values in it and hands the whole record back,
 * so entries under other prefixes survive.
 */
#include "src/ui/ferrant/slot_context.hpp"

#include <utility>

#include "src/ferrant/migration.hpp"

namespace quillory::ui::zephyl {

namespace {

bool has_prefix(std::string_view key, std::string_view prefix) noexcept {
    return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

template <typename Map> Map stripped(const Map& rack, std::string_view prefix) {
    Map out;
    for (const auto& [key, value] : rack) {
        if (has_prefix(key, prefix)) out.emplace(key.substr(prefix.size()), value);
    }
    return out;
}

// One buffer serves the whole loop: it is cut back to the prefix before the next id is appended,
// so "z1_" and an id "gain" give "z1_gain". Using find instead of operator[] keeps unknown ids
// from adding entries.
template <typename Map> void replace_known(Map& rack, const Map& slot, std::string_view prefix) {
    std::string key(prefix);
    for (const auto& [id, value] : slot) {
        key.resize(prefix.size());
        key += id;
        if (const auto it = rack.find(key); it != rack.end()) it->second = value;
    }
}

} // namespace

std::string_view slot_prefix(std::size_t slot) noexcept {
    return slot == 0 ? std::string_view("z1_") : std::string_view("z2_");
}

fw::PluginState slot_state_of(const fw::PluginState& rack, std::string_view prefix) {
    fw::PluginState out;
    out.version = std::string(kSlotStateVersion);
    out.params = stripped(rack.params, prefix);
    out.fields = stripped(rack.fields, prefix);
    return out;
}

void merge_slot_state(fw::PluginState& rack, const fw::PluginState& slot, std::string_view prefix) {
    replace_known(rack.params, slot.params, prefix);
    replace_known(rack.fields, slot.fields, prefix);
}

// Holds a view of the prefix, not a copy, so the text must outlive this object; the literals from
// slot_prefix do.
SlotContext::SlotContext(std::shared_ptr<fw::GuiContext> context, std::string_view prefix)
    : context_(std::move(context)), prefix_(prefix) {}

fw::PluginApi SlotContext::plugin_api() const {
    return context_->plugin_api();
}

void SlotContext::raw_begin_set_parameter(fw::ParamPtr param) {
    context_->raw_begin_set_parameter(param);
}

void SlotContext::raw_set_parameter_normalized(fw::ParamPtr param, float normalized) {
    context_->raw_set_parameter_normalized(param, normalized);
}

void SlotContext::raw_end_set_parameter(fw::ParamPtr param) {
    context_->raw_end_set_parameter(param);
}

std::optional<float> SlotContext::pending_normalized_value(fw::ParamPtr param) const {
    return context_->pending_normalized_value(param);
}

fw::PluginState SlotContext::get_state() {
    return slot_state_of(context_->get_state(), prefix_);
}

// The filter runs before the merge, while ids still lack the prefix, because the merge silently
// drops ids the rack does not hold.
void SlotContext::set_state(fw::PluginState state) {
    ::ferrant::FerrantZephyl::filter_state(state);
    fw::PluginState rack = context_->get_state();
    merge_slot_state(rack, state, prefix_);
    context_->set_state(std::move(rack));
}

} // namespace quillory::ui::zephyl
