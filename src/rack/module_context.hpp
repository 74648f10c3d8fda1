#pragma once
// The context a module panel inside the rack editor draws with. It passes
// every gesture and state request to the editor's own context unchanged,
// except a whole-state load (a module applying one of its presets or
// patches): inside the state being loaded it first gives the module a new
// generation and switches off every route from or to it, so no old route
// keeps modulating the new content.
//
// A module context is also the gesture context the rack's edit operations
// take (connections, chain moves), reading back values through the host
// context's reported values; `HostGestures` does the same for the editor's
// own context.

#include "framework/gui/gui_context.hpp"
#include "framework/params/plugin_state.hpp"
#include "modules/rack-modulation/gestures.hpp"

#include <cstddef>
#include <memory>
#include <optional>

namespace quillory::rack {

namespace fw = quillory::framework;

// Gives the module a new generation in the state (link_generation_<m + 1>
// advanced from an integer entry as the connections advance it, else 1) and
// switches off each route whose source or target module entry is the integer
// m. Entries of other kinds never count as the module.
void mark_module_replaced(fw::PluginState& state, std::size_t module);

class ModuleContext final : public fw::GuiContext, public rack_modulation::GestureContext {
  public:
    // `module` is a rack module index, 0..4.
    ModuleContext(std::shared_ptr<fw::GuiContext> inner, std::size_t module);
    // None without a host context: no panel gets a context then.
    static std::shared_ptr<ModuleContext> create(std::shared_ptr<fw::GuiContext> inner,
                                                 std::size_t module);

    fw::PluginApi plugin_api() const override;
    bool request_resize() override;
    void raw_begin_set_parameter(fw::ParamPtr param) override;
    void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) override;
    void raw_end_set_parameter(fw::ParamPtr param) override;
    fw::PluginState get_state() override;
    // Marks the module replaced in the state, then hands it on.
    void set_state(fw::PluginState state) override;
    std::optional<float> pending_normalized_value(fw::ParamPtr param) const override;

    std::size_t module() const noexcept { return module_; }

  private:
    std::shared_ptr<fw::GuiContext> inner_;
    std::size_t module_;
};

// The editor's own context as the gesture context of the rack's edit
// operations. Holds a reference: the context must outlive it.
class HostGestures final : public rack_modulation::GestureContext {
  public:
    explicit HostGestures(fw::GuiContext& host) noexcept : host_(host) {}

    void raw_begin_set_parameter(fw::ParamPtr param) override {
        host_.raw_begin_set_parameter(param);
    }
    void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) override {
        host_.raw_set_parameter_normalized(param, normalized);
    }
    void raw_end_set_parameter(fw::ParamPtr param) override { host_.raw_end_set_parameter(param); }
    std::optional<float> pending_normalized_value(fw::ParamPtr param) const override {
        return host_.pending_normalized_value(param);
    }

  private:
    fw::GuiContext& host_;
};

} // namespace quillory::rack
