#include "framework/view/wrapper_gui_context.hpp"

#include "framework/platform/main_thread.hpp"
#include "framework/view/editor.hpp"
#include "framework/view/wrapper_view.hpp"

namespace quillory::framework {
namespace {

// The host rereads every parameter value.
constexpr std::int32_t kParamValuesChanged = 4;

} // namespace

bool WrapperGuiContext::request_resize() {
    WrapperView* view = host_->attached_view().acquire();
    if (view == nullptr) return false;
    const std::shared_ptr<Editor> editor = host_->editor();
    bool can = false;
    if (editor != nullptr) {
        std::lock_guard lock(host_->editor_mutex());
        can = editor->can_resize();
    }
    bool result = false;
    if (can) {
        result = platform::is_main_thread() && view->request_resize();
    } else {
        result = host_->schedule_gui(ResizeRequestTask{});
    }
    view->release();
    return result;
}

std::optional<std::uint32_t> WrapperGuiContext::gesture_target(ParamPtr param) const {
    if (!platform::is_main_thread() || !host_->has_component_handler()) return std::nullopt;
    return host_->host_id(param);
}

void WrapperGuiContext::raw_begin_set_parameter(ParamPtr param) {
    if (const auto id = gesture_target(param)) host_->begin_edit(*id);
}

void WrapperGuiContext::raw_set_parameter_normalized(ParamPtr param, float normalized) {
    const auto id = gesture_target(param);
    if (!id) return;
    // Applied here first, so that the host reads the new value back when it
    // asks from inside performEdit.
    host_->editor_set_parameter(*id, normalized);
    host_->perform_edit(*id, static_cast<double>(normalized));
}

void WrapperGuiContext::raw_end_set_parameter(ParamPtr param) {
    if (const auto id = gesture_target(param)) host_->end_edit(*id);
}

PluginState WrapperGuiContext::get_state() {
    return host_->get_state();
}

void WrapperGuiContext::set_state(PluginState state) {
    if (!platform::is_main_thread()) return;
    if (host_->set_state_inner(state)) host_->schedule_gui(RestartTask{kParamValuesChanged});
}

std::optional<float> WrapperGuiContext::pending_normalized_value(ParamPtr param) const {
    const auto id = host_->host_id(param);
    if (!id) return std::nullopt;
    return host_->pending_normalized_value(*id);
}

} // namespace quillory::framework
