#pragma once
// The Linux window shell: an X11 child window with a GLX context, drawn with
// Dear ImGui and its OpenGL 3 renderer.
//
// Each open shell has its own display connection (XOpenDisplay), its own
// child window of the host's parent window, its own GLX context and its own
// ImGui context. Around every frame the shell makes its GL context and its
// ImGui context current and afterwards puts back whatever GL context was
// current before, so a host that draws with GL on the same thread keeps its
// state. ImGui's current context is one process-wide pointer, so frames of
// all shells are serialised by one lock (only contended when one shell runs
// on its own UI thread while another runs on the host's main thread).
//
// X errors on the shell's own connections are logged and otherwise ignored;
// errors on other connections (the host's) go to the handler that was
// installed before the first shell opened; the same holds for the handler of
// lost connections. A lost connection of ours is logged, the shell stops
// drawing and the process is not ended.
//
// Input: pointer motion, buttons, wheel (buttons 4 to 7), keys and text
// (Latin-1 and Unicode key symbols), XEmbed and X focus changes, and file
// drops through the XDND protocol (text/uri-list with file URIs). A click
// takes the key focus to the child window.

#include <cstddef>

#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform {

// Display connections that shells hold open right now (for leak checks).
std::size_t open_x11_connection_count() noexcept;

} // namespace quillory::framework::platform
