#pragma once
// The GUI context the view hands to the editor: parameter gestures become the
// host's begin, perform and end edit calls (with the value applied locally
// first), resize requests go to the attached view, and the whole state is
// read and written as the host's state save and load do.
//
// Gestures and state loads are made on the host's main thread only: from any
// other thread (an editor drawing on a thread of its own) they are dropped,
// since the host's component handler may only be called there.

#include <memory>

#include "framework/gui/gui_context.hpp"
#include "framework/view/view_host.hpp"

namespace quillory::framework {

class WrapperGuiContext final : public GuiContext {
  public:
    explicit WrapperGuiContext(std::shared_ptr<ViewHost> host) : host_(std::move(host)) {}

    PluginApi plugin_api() const override { return PluginApi::Vst3; }
    bool request_resize() override;
    void raw_begin_set_parameter(ParamPtr param) override;
    void raw_set_parameter_normalized(ParamPtr param, float normalized) override;
    void raw_end_set_parameter(ParamPtr param) override;
    PluginState get_state() override;
    void set_state(PluginState state) override;
    std::optional<float> pending_normalized_value(ParamPtr param) const override;

  private:
    // The host id when a gesture may reach the host now.
    std::optional<std::uint32_t> gesture_target(ParamPtr param) const;

    const std::shared_ptr<ViewHost> host_;
};

} // namespace quillory::framework
