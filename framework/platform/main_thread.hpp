#pragma once
// Identity of the host's main thread.
//
// The main thread is the thread that loaded the plug-in and makes the factory
// calls. It is recorded there (record_main_thread) rather than guessed; until
// it is recorded no thread counts as the main thread.

namespace quillory::framework::platform {

// Records the calling thread as the main thread, replacing an earlier record.
void record_main_thread() noexcept;

// True when called on the recorded main thread. Lock-free and allocation-free.
bool is_main_thread() noexcept;

} // namespace quillory::framework::platform
