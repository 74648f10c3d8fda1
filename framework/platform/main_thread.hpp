#pragma once
// Identity of the host's main thread.
//
// On Linux the main thread is the process's initial thread (its thread id is
// the process id), whichever thread loads the plug-in or asks for its
// factory: hosts scan and create factories on worker threads. A host whose
// run loop calls the plug-in on another thread makes that thread the main
// thread instead, with its first run-loop call (note_run_loop_thread); it
// is decided once and stays for the life of the process.

namespace quillory::framework::platform {

// Called by every run-loop callback before it does anything else: the first
// such call makes its thread the main thread (the initial one, with most
// hosts). Lock-free; later calls change nothing.
void note_run_loop_thread() noexcept;

// True when called on the main thread. Lock-free and allocation-free.
bool is_main_thread() noexcept;

// Forgets a noted run-loop thread, so that the initial thread is the main
// thread again. For tests only.
void reset_main_thread_for_testing() noexcept;

} // namespace quillory::framework::platform
