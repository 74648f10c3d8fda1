#pragma once
// The instance's main-thread tasks that concern the editor and its view.

#include <optional>

#include "framework/runtime/task.hpp"
#include "framework/view/editor.hpp"
#include "framework/view/view_host.hpp"

namespace quillory::framework {

// The editor's size while a view is attached and the plug-in has an editor,
// else nothing. A state load compares it before and after to see whether
// the editor wants another size.
std::optional<LogicalSize> visible_editor_size(ViewHost& host);

// After a state load (and its values-changed notice): whether the visible
// editor needs the host to resize it. True when a view is attached and the
// editor's size differs from `before` (its visible size noted before the
// load; nothing when none was visible), or when the editor now asks for a
// size other than its own (as it does when the load switched modules on or
// off). Main thread.
bool editor_wants_resize(ViewHost& host, const std::optional<LogicalSize>& before);

// Carries out a task that concerns the editor or the view: parameter values
// changed and one parameter value changed reach the editor (when a view is
// attached), a resize request goes to the attached view. These do nothing
// without an attached view. The editor's waiting calls are carried out
// (run_editor_calls) with or without one. False for the other kinds, which
// are left to the caller. Main thread only.
bool execute_view_task(ViewHost& host, const Task& task) noexcept;

} // namespace quillory::framework
