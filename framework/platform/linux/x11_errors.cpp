/*
 * Keeps a fixed table of the editor's display connections, by which Xlib's process-wide handlers
 * tell them from those of the host. An error on a listed connection is logged and stored in its
 * slot, where sync_and_take_error collects it; a loss sets a flag there. Registering and
 * unregistering run under the mutex and count users, and that count decides when the handlers go
 * in and come out. Lookups read the slots without the mutex.
 */
#include "framework/platform/linux/x11_errors.hpp"

#include <atomic>
#include <mutex>

#include "framework/log/log.hpp"

namespace quillory::framework::platform::x11 {
namespace {

constexpr const char* kLogModule = "quillory::platform::x11";

constexpr std::size_t kMaxConnections = 64;

// The handlers read slots while another thread may register, so the fields are atomic. A null
// display marks a free slot.
struct ConnectionSlot {
    std::atomic<Display*> display{nullptr};
    std::atomic<int> last_error{0};
    std::atomic<bool> lost{false};
};

ConnectionSlot g_connections[kMaxConnections];
std::mutex g_handler_mutex;
std::size_t g_handler_users = 0;
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;

ConnectionSlot* slot_of(Display* display) noexcept {
    for (ConnectionSlot& slot : g_connections) {
        if (slot.display.load(std::memory_order_acquire) == display) return &slot;
    }
    return nullptr;
}

int on_x_error(Display* display, XErrorEvent* event) {
    if (ConnectionSlot* slot = slot_of(display)) {
        // A later error overwrites an earlier one that nobody has taken yet.
        slot->last_error.store(event->error_code, std::memory_order_relaxed);
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        log::warn(kLogModule,
                  "X error on the editor's connection: {} (request {}.{}, resource 0x{:x})", text,
                  static_cast<int>(event->request_code), static_cast<int>(event->minor_code),
                  static_cast<unsigned long>(event->resourceid));
        return 0;
    }
    if (g_previous_handler != nullptr) return g_previous_handler(display, event);
    return 0;
}

// A lost connection: Xlib calls the process-wide handler and then the
// connection's exit handler, and ends the process unless both return. For
// our connections both return; every other connection keeps the handler
// that was there before (Xlib's own ends the process).
int on_x_io_error(Display* display) {
    if (ConnectionSlot* slot = slot_of(display)) {
        // The exchange lets the first call for a lost connection log and keeps repeated calls
        // quiet.
        if (!slot->lost.exchange(true, std::memory_order_relaxed)) {
            log::error(kLogModule, "the editor's connection to the X server was lost");
        }
        return 0;
    }
    if (g_previous_io_handler != nullptr) return g_previous_io_handler(display);
    return 0;
}

// This handler is set per display, so it marks the loss even when other code has replaced the
// process-wide I/O handler.
void on_io_error_exit(Display* display, void*) {
    if (ConnectionSlot* slot = slot_of(display)) slot->lost.store(true, std::memory_order_relaxed);
}

} // namespace

bool register_connection(Display* display) {
    std::lock_guard lock(g_handler_mutex);
    ConnectionSlot* free_slot = nullptr;
    for (ConnectionSlot& slot : g_connections) {
        if (slot.display.load(std::memory_order_relaxed) == nullptr) {
            free_slot = &slot;
            break;
        }
    }
    if (free_slot == nullptr) return false;
    // The fields are reset before the display is published with release order, so whoever finds
    // the slot by its display does not see the previous connection's error or loss.
    free_slot->last_error.store(0, std::memory_order_relaxed);
    free_slot->lost.store(false, std::memory_order_relaxed);
    free_slot->display.store(display, std::memory_order_release);
    // Installing again for a second connection would record on_x_error as its own previous
    // handler, and it would then call itself for foreign errors.
    if (g_handler_users++ == 0) {
        g_previous_handler = XSetErrorHandler(on_x_error);
        g_previous_io_handler = XSetIOErrorHandler(on_x_io_error);
    }
    XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
    return true;
}

void unregister_connection(Display* display) {
    std::lock_guard lock(g_handler_mutex);
    if (ConnectionSlot* slot = slot_of(display)) {
        slot->display.store(nullptr, std::memory_order_release);
        if (--g_handler_users == 0) {
            const XErrorHandler current = XSetErrorHandler(g_previous_handler);
            // Someone installed a handler after ours: leave theirs in place.
            if (current != on_x_error) XSetErrorHandler(current);
            const XIOErrorHandler current_io = XSetIOErrorHandler(g_previous_io_handler);
            if (current_io != on_x_io_error) XSetIOErrorHandler(current_io);
            g_previous_handler = nullptr;
            g_previous_io_handler = nullptr;
        }
    }
}

int sync_and_take_error(Display* display) {
    // Xlib delivers errors late. The sync makes on_x_error run for the requests sent so far before
    // the slot is read and cleared.
    XSync(display, False);
    ConnectionSlot* slot = slot_of(display);
    return slot == nullptr ? 0 : slot->last_error.exchange(0, std::memory_order_relaxed);
}

bool connection_lost(Display* display) {
    ConnectionSlot* slot = slot_of(display);
    return slot != nullptr && slot->lost.load(std::memory_order_relaxed);
}

std::size_t registered_connection_count() noexcept {
    std::size_t count = 0;
    for (ConnectionSlot& slot : g_connections)
        count += slot.display.load(std::memory_order_acquire) != nullptr;
    return count;
}

} // namespace quillory::framework::platform::x11
