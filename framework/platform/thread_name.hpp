#pragma once
// Naming the calling thread, as debuggers and /proc show it.

namespace quillory::framework::platform {

// Names the calling thread. Linux keeps at most 15 bytes of the name; a longer
// one is cut. Failure is ignored: a name is only a help for people.
void set_current_thread_name(const char* name) noexcept;

} // namespace quillory::framework::platform
