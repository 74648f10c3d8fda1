#include "framework/view/wrapper_gui_context.hpp"

#include <exception>
#include <utility>

#include "framework/log/log.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/view/editor.hpp"
#include "framework/view/wrapper_view.hpp"

namespace quillory::framework {
namespace {

constexpr const char* kLogModule = "quillory::view";

// The host rereads every parameter value.
constexpr std::int32_t kParamValuesChanged = 4;

// The host side of each call, the same whether the editor made it on the
// main thread or it waited in the queue. Main thread only.

void begin(ViewHost& host, std::uint32_t id) {
    if (host.has_component_handler()) host.begin_edit(id);
}

void set(ViewHost& host, std::uint32_t id, float normalized) {
    if (!host.has_component_handler()) return;
    // Applied here first, so that the host reads the new value back when it
    // asks from inside performEdit.
    host.editor_set_parameter(id, normalized);
    host.perform_edit(id, static_cast<double>(normalized));
}

void end(ViewHost& host, std::uint32_t id) {
    if (host.has_component_handler()) host.end_edit(id);
}

void load(ViewHost& host, PluginState& state) {
    if (host.set_state_inner(state)) host.schedule_gui(RestartTask{kParamValuesChanged});
}

// The attached view's editor-driven resize; the answer has nobody to go to.
void resize(ViewHost& host) {
    if (WrapperView* view = host.attached_view().acquire()) {
        (void)view->request_resize();
        view->release();
    }
}

void carry_out(ViewHost& host, EditorCallQueue::Call& call) {
    std::visit(
        [&](auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, EditorCallQueue::Begin>) {
                begin(host, kind.id);
            } else if constexpr (std::is_same_v<Kind, EditorCallQueue::Set>) {
                set(host, kind.id, kind.value);
            } else if constexpr (std::is_same_v<Kind, EditorCallQueue::End>) {
                end(host, kind.id);
            } else if constexpr (std::is_same_v<Kind, EditorCallQueue::Resize>) {
                resize(host);
            } else {
                load(host, kind.state);
            }
        },
        call);
}

// On the main thread, calls the editor made elsewhere go ahead of this one.
void run_waiting(ViewHost& host) {
    if (host.editor_calls().waiting() != 0) run_editor_calls(host);
}

} // namespace

std::size_t run_editor_calls(ViewHost& host) noexcept {
    if (!platform::is_main_thread()) return 0;
    EditorCallQueue& queue = host.editor_calls();
    // Only those waiting now: a thread that keeps adding cannot hold the
    // main thread here.
    const std::size_t count = queue.waiting();
    std::size_t ran = 0;
    while (ran < count) {
        std::optional<EditorCallQueue::Taken> taken;
        try {
            taken = queue.take();
        } catch (...) {
            log::error(kLogModule, "an editor call could not be taken from its queue");
            break;
        }
        if (!taken) break;
        ++ran;
        try {
            carry_out(host, taken->call);
        } catch (const std::exception& e) {
            log::error(kLogModule, "an editor call failed: {}", e.what());
        } catch (...) {
            log::error(kLogModule, "an editor call failed");
        }
        queue.settled(*taken);
    }
    return ran;
}

bool WrapperGuiContext::hand_to_main_thread(EditorCallQueue::Call call) noexcept {
    try {
        host_->editor_calls().push(std::move(call));
    } catch (...) {
        log::error(kLogModule, "an editor call could not be queued for the main thread");
        return false;
    }
    return host_->schedule_gui(EditorCallsTask{});
}

bool WrapperGuiContext::request_resize() {
    if (!platform::is_main_thread()) {
        // No reference of this thread's own: its release could be the
        // view's last and close the window that runs this thread. The slot's
        // reference keeps the view alive while its lock is held.
        const bool reachable = host_->attached_view().peek(
            [](const WrapperView* view) { return view != nullptr && view->has_plug_frame(); });
        return reachable && hand_to_main_thread(EditorCallQueue::Resize{});
    }
    run_waiting(*host_);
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
        result = view->request_resize();
    } else {
        result = host_->schedule_gui(ResizeRequestTask{});
    }
    view->release();
    return result;
}

std::optional<std::uint32_t> WrapperGuiContext::gesture_target(ParamPtr param) const {
    if (!host_->has_component_handler()) return std::nullopt;
    return host_->host_id(param);
}

void WrapperGuiContext::raw_begin_set_parameter(ParamPtr param) {
    const auto id = gesture_target(param);
    if (!id) return;
    if (!platform::is_main_thread()) {
        hand_to_main_thread(EditorCallQueue::Begin{*id});
        return;
    }
    run_waiting(*host_);
    begin(*host_, *id);
}

void WrapperGuiContext::raw_set_parameter_normalized(ParamPtr param, float normalized) {
    const auto id = gesture_target(param);
    if (!id) return;
    if (!platform::is_main_thread()) {
        hand_to_main_thread(EditorCallQueue::Set{*id, normalized});
        return;
    }
    run_waiting(*host_);
    set(*host_, *id, normalized);
}

void WrapperGuiContext::raw_end_set_parameter(ParamPtr param) {
    const auto id = gesture_target(param);
    if (!id) return;
    if (!platform::is_main_thread()) {
        hand_to_main_thread(EditorCallQueue::End{*id});
        return;
    }
    run_waiting(*host_);
    end(*host_, *id);
}

PluginState WrapperGuiContext::get_state() {
    if (platform::is_main_thread()) run_waiting(*host_);
    return host_->get_state();
}

void WrapperGuiContext::set_state(PluginState state) {
    if (!platform::is_main_thread()) {
        hand_to_main_thread(EditorCallQueue::Load{std::move(state)});
        return;
    }
    run_waiting(*host_);
    load(*host_, state);
}

std::optional<float> WrapperGuiContext::pending_normalized_value(ParamPtr param) const {
    const auto id = host_->host_id(param);
    if (!id) return std::nullopt;
    // A value still on its way to the main thread is the newest.
    if (const auto waiting = host_->editor_calls().pending_value(*id)) return waiting;
    return host_->pending_normalized_value(*id);
}

} // namespace quillory::framework
