#pragma once
// X errors and lost connections of the editor's own display connections.
//
// Xlib's error handler is one per process. The first shell to open installs
// ours and remembers the one before; ours handles errors of our connections
// and hands every other error to the previous handler. The last shell to
// close puts the previous handler back.

#include <X11/Xlib.h>

#include <cstddef>

namespace quillory::framework::platform::x11 {

// Registers a new connection of ours; false when every slot is taken.
bool register_connection(Display* display);
void unregister_connection(Display* display);

// Waits until the server has handled every request so far and returns the
// last error code seen on the connection since the previous call (0: none).
int sync_and_take_error(Display* display);

// The connection of ours was lost; nothing more can be done with it.
bool connection_lost(Display* display);

// Connections of ours registered right now.
std::size_t registered_connection_count() noexcept;

} // namespace quillory::framework::platform::x11
