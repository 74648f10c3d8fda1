#include "framework/view/view_tasks.hpp"

#include <exception>
#include <mutex>
#include <variant>

#include "framework/log/log.hpp"
#include "framework/view/wrapper_gui_context.hpp"
#include "framework/view/wrapper_view.hpp"

namespace quillory::framework {
namespace {

// The editor while a view is attached, else null.
std::shared_ptr<Editor> visible_editor(ViewHost& host) {
    if (!host.attached_view().is_set()) return nullptr;
    return host.editor();
}

void run(ViewHost& host, const ResizeRequestTask&);

// After new values (a state load) the editor may want another size, as when
// the load switched modules on: the host is asked right away, also when the
// load ran off the main thread.
void run(ViewHost& host, const ParamValuesChangedTask&) {
    const auto editor = visible_editor(host);
    if (editor == nullptr) return;
    bool wants_resize = false;
    {
        std::lock_guard lock(host.editor_mutex());
        editor->param_values_changed();
        wants_resize = editor->requested_size() != editor->size();
    }
    if (wants_resize) run(host, ResizeRequestTask{});
}

void run(ViewHost& host, const ParamValueChangedTask& task) {
    const auto editor = visible_editor(host);
    if (editor == nullptr) return;
    const auto id = host.text_id(task.param_id);
    if (!id) return;
    std::lock_guard lock(host.editor_mutex());
    editor->param_value_changed(*id, task.normalized);
}

// The editor's own calls reach the host whether or not a view is still
// attached: a gesture begun before the window closed still ends.
void run(ViewHost& host, const EditorCallsTask&) {
    run_editor_calls(host);
}

void run(ViewHost& host, const ResizeRequestTask&) {
    if (WrapperView* view = host.attached_view().acquire()) {
        (void)view->request_resize();
        view->release();
    }
}

} // namespace

std::optional<LogicalSize> visible_editor_size(ViewHost& host) {
    const auto editor = visible_editor(host);
    if (editor == nullptr) return std::nullopt;
    std::lock_guard lock(host.editor_mutex());
    return editor->size();
}

bool editor_wants_resize(ViewHost& host, const std::optional<LogicalSize>& before) {
    const auto editor = visible_editor(host);
    if (editor == nullptr) return false;
    std::lock_guard lock(host.editor_mutex());
    const LogicalSize now = editor->size();
    return before != now || editor->requested_size() != now;
}

bool execute_view_task(ViewHost& host, const Task& task) noexcept {
    return std::visit(
        [&](const auto& kind) -> bool {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ParamValuesChangedTask> ||
                          std::is_same_v<Kind, ParamValueChangedTask> ||
                          std::is_same_v<Kind, ResizeRequestTask> ||
                          std::is_same_v<Kind, EditorCallsTask>) {
                try {
                    run(host, kind);
                } catch (const std::exception& e) {
                    log::error("quillory::view", "an editor task failed: {}", e.what());
                } catch (...) {
                    log::error("quillory::view", "an editor task failed");
                }
                return true;
            } else {
                return false;
            }
        },
        task);
}

} // namespace quillory::framework
