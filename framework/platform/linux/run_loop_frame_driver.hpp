#pragma once
// The host's Linux run loop as the window shell's frame driver.
//
// The VST3 host on Linux hands out a `Linux::IRunLoop` (through the plug
// frame or the factory's host context). The driver registers one timer
// handler for the frames and one event handler for the shell's X connection
// with it; the host then calls both on its main thread. stop() unregisters
// both, and the handler objects, which the host may still hold a reference
// to, turn into no-ops.

#include <memory>

#include "framework/platform/window_shell.hpp"
#include "framework/vst3/view.hpp"

namespace quillory::framework::platform {

// A driver over run_loop, or null when run_loop is null. The driver keeps a
// reference to the run loop for its lifetime.
std::unique_ptr<FrameDriver> make_run_loop_frame_driver(vst3::linux_ui::IRunLoop* run_loop);

// A driver over the run loop that source (the host's plug frame, or the host
// context given to the factory) hands out through queryInterface; null when
// source is null or offers none.
std::unique_ptr<FrameDriver> find_run_loop_frame_driver(vst3::FUnknown* source);

} // namespace quillory::framework::platform
