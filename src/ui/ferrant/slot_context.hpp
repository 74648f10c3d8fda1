#pragma once
// The host context a Ferrant slot panel works through. The panel speaks of
// its slot's parameters and persisted fields without a slot prefix, as a
// stand-alone Ferrant editor would; inside the rack they live behind "z1_"
// or "z2_" in the rack's one state record. `SlotContext` wraps the rack's
// module context for the slot: gestures name parameter objects and pass
// through unchanged; whole-state reads and writes are translated between the
// slot's view and the rack's record.

#include <memory>
#include <optional>
#include <string_view>

#include "framework/gui/gui_context.hpp"
#include "framework/params/plugin_state.hpp"

namespace quillory::ui::zephyl {

namespace fw = quillory::framework;

// The version text of a slot's own state record.
inline constexpr std::string_view kSlotStateVersion = "0.2.20";

// The prefix of a Ferrant slot: "z1_" for slot 0, "z2_" for slot 1 (any
// other index is the caller's mistake and reads as slot 1).
std::string_view slot_prefix(std::size_t slot) noexcept;

// The slot's entries of a rack record, prefix cut off, under the slot's own
// version text.
fw::PluginState slot_state_of(const fw::PluginState& rack, std::string_view prefix);

// The rack record with the slot's entries replaced by those of `slot` that
// the rack already holds; nothing is added and the rack keeps its version.
void merge_slot_state(fw::PluginState& rack, const fw::PluginState& slot, std::string_view prefix);

class SlotContext final : public fw::GuiContext {
  public:
    // context: the rack's context for the slot (never null).
    SlotContext(std::shared_ptr<fw::GuiContext> context, std::string_view prefix);

    fw::PluginApi plugin_api() const override;
    // A slot panel never resizes the host's window: false, asking no one.
    bool request_resize() override { return false; }
    void raw_begin_set_parameter(fw::ParamPtr param) override;
    void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) override;
    void raw_end_set_parameter(fw::ParamPtr param) override;
    // The slot's own record: version "0.2.20", its parameters and fields
    // without the prefix, nothing of any other module.
    fw::PluginState get_state() override;
    // Migrates an unprefixed slot record, merges it into the rack's current
    // record and loads that through the rack's context.
    void set_state(fw::PluginState state) override;
    std::optional<float> pending_normalized_value(fw::ParamPtr param) const override;

    std::string_view prefix() const noexcept { return prefix_; }

  private:
    std::shared_ptr<fw::GuiContext> context_;
    std::string_view prefix_;
};

} // namespace quillory::ui::zephyl
