/*
 * Handles what other X clients say to the editor window: focus messages from an XEmbed parent,
 * file drops by XDND, and CLIPBOARD requests in both directions. A drop runs through enter,
 * position and drop messages and then a SelectionNotify: handle_client_message accepts by the
 * offered types and asks for the URI list, and handle_selection decodes it and queues the paths as
 * input. drag_source_ and drag_accepted_ carry the state between these events. Copied text stays
 * in clipboard_ while this window owns the selection, and serve_selection hands it out on request.
 */
#include "framework/platform/linux/x11_selection.hpp"

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>
#include <utility>

#include "framework/platform/linux/x11_surface.hpp"

namespace quillory::framework::platform::x11 {
namespace {

// The -1 for other characters lets parse_uri_list leave a stray percent sign as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::vector<std::string> parse_uri_list(const std::string& list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        // A last line without a newline runs to the end of the text; start then passes the size
        // and ends the loop.
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("file://", 0) != 0) continue;
        std::string rest = line.substr(7);
        const std::size_t slash = rest.find('/');
        if (slash == std::string::npos) continue;
        rest = rest.substr(slash); // drop the host part
        std::string path;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // The bound asks for two characters after the percent sign, so a "%4" at the very end
            // is copied unchanged. "%41" gives 4 * 16 + 1 = 65, the letter A.
            if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
                hex_value(rest[i + 2]) >= 0) {
                path.push_back(
                    static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
                i += 2;
            } else {
                path.push_back(rest[i]);
            }
        }
        paths.push_back(path);
    }
    return paths;
}

void X11Surface::send_to(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = display_;
    reply.xclient.window = target;
    reply.xclient.message_type = type;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = l0;
    reply.xclient.data.l[1] = l1;
    reply.xclient.data.l[2] = l2;
    reply.xclient.data.l[3] = l3;
    reply.xclient.data.l[4] = l4;
    XSendEvent(display_, target, False, NoEventMask, &reply);
    // Without the flush the message could sit in Xlib's output buffer while the other client waits
    // for it.
    XFlush(display_);
}

void X11Surface::handle_client_message(XClientMessageEvent& event) {
    const Atom type = event.message_type;
    if (type == atoms_.xembed) {
        // XEmbed puts a timestamp in l[0] and the message code in l[1]. Activation of the
        // embedding window counts as focus here, deactivation as its loss.
        const long message = event.data.l[1];
        if (message == kXEmbedFocusIn || message == kXEmbedFocusOut ||
            message == kXEmbedWindowActivate || message == kXEmbedWindowDeactivate) {
            InputEvent focus;
            focus.kind = InputEvent::Kind::Focus;
            focus.down = message == kXEmbedFocusIn || message == kXEmbedWindowActivate;
            input_.push_back(focus);
        }
        return;
    }
    if (type == atoms_.xdnd_enter) {
        drag_source_ = static_cast<Window>(event.data.l[0]);
        drag_accepted_ = false;
        // Bit 0 says that the source offers more than three types, which are then listed in a
        // property on its window. Otherwise the types are in l[2] to l[4].
        if ((event.data.l[1] & 1) != 0) {
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, drag_source_, atoms_.xdnd_type_list, 0, 1024, False,
                                   XA_ATOM, &actual, &format, &count, &after, &data) == Success &&
                data != nullptr) {
                // Xlib returns format 32 items as longs, also where a long has 64 bits, so they
                // can be read as an array of Atom.
                const auto* types = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i)
                    drag_accepted_ |= types[i] == atoms_.uri_list;
            }
            if (data != nullptr) XFree(data);
        } else {
            for (int i = 2; i < 5; ++i)
                drag_accepted_ |= static_cast<Atom>(event.data.l[i]) == atoms_.uri_list;
        }
        return;
    }
    // The source expects an answer to each position message. Bit 0 of the second value says
    // whether a drop would be taken, and the empty rectangle names no area in which the source may
    // stop sending positions.
    if (type == atoms_.xdnd_position) {
        const auto source = static_cast<Window>(event.data.l[0]);
        send_to(source, atoms_.xdnd_status, static_cast<long>(window_), drag_accepted_ ? 1 : 0, 0,
                0, drag_accepted_ ? static_cast<long>(atoms_.xdnd_action_copy) : 0);
        return;
    }
    if (type == atoms_.xdnd_leave) {
        drag_source_ = 0;
        drag_accepted_ = false;
        return;
    }
    if (type == atoms_.xdnd_drop) {
        drag_source_ = static_cast<Window>(event.data.l[0]);
        if (drag_accepted_) {
            // l[2] is the time of the drop and goes into the request. The data comes later as a
            // SelectionNotify, so drag_source_ stays set for handle_selection to answer.
            XConvertSelection(display_, atoms_.xdnd_selection, atoms_.uri_list,
                              atoms_.drop_property, window_, static_cast<Time>(event.data.l[2]));
            XFlush(display_);
        } else {
            // A refused drop is finished too, so that the source does not go on waiting for the
            // target.
            send_to(drag_source_, atoms_.xdnd_finished, static_cast<long>(window_), 0, 0, 0, 0);
            drag_source_ = 0;
        }
        return;
    }
}

// Called from handle and also from clipboard_text while that waits. A property of None means the
// source could not convert its data; the drag is then finished as failed and no input is queued.
void X11Surface::handle_selection(XSelectionEvent& event) {
    if (event.selection != atoms_.xdnd_selection) return;
    std::vector<std::string> paths;
    if (event.property != None) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 4-byte units, so up to 4 MiB is read. The True deletes the property
        // once it has been read to its end.
        if (XGetWindowProperty(display_, window_, event.property, 0, 1 << 20, True, AnyPropertyType,
                               &actual, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 8) {
            paths = parse_uri_list(std::string(reinterpret_cast<const char*>(data), count));
        }
        if (data != nullptr) XFree(data);
    }
    // Sent after the data has been read, because the source may discard it on this message.
    if (drag_source_ != 0) {
        send_to(drag_source_, atoms_.xdnd_finished, static_cast<long>(window_),
                paths.empty() ? 0 : 1,
                paths.empty() ? 0 : static_cast<long>(atoms_.xdnd_action_copy), 0, 0);
    }
    drag_source_ = 0;
    drag_accepted_ = false;
    if (paths.empty()) return;
    InputEvent drop;
    drop.kind = InputEvent::Kind::Drop;
    drop.paths = std::move(paths);
    input_.push_back(std::move(drop));
}

void X11Surface::set_clipboard_text(const char* text) {
    // Null is stored as empty text, and the selection is claimed all the same. The text itself
    // leaves this process when another client asks for it, so pump must keep running for a paste
    // elsewhere to work.
    clipboard_ = text == nullptr ? "" : text;
    XSetSelectionOwner(display_, atoms_.clipboard, window_, CurrentTime);
    XFlush(display_);
}

void X11Surface::serve_selection(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that the request was refused. It stays so unless a branch below has
    // written the property.
    reply.xselection.property = None;
    // Old clients leave the property out and mean the target's name.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == atoms_.clipboard && request.owner == window_) {
        if (request.target == atoms_.targets) {
            // The list names TARGETS itself too, as the selection convention asks.
            const Atom offered[] = {atoms_.targets, atoms_.utf8_string, XA_STRING, atoms_.text};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 4);
            reply.xselection.property = property;
        } else if (request.target == atoms_.utf8_string || request.target == XA_STRING ||
                   request.target == atoms_.text) {
            // A request for TEXT leaves the encoding to the owner, so the reply names UTF8_STRING
            // as the type.
            const Atom type = request.target == XA_STRING ? XA_STRING : atoms_.utf8_string;
            XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(clipboard_.data()),
                            static_cast<int>(clipboard_.size()));
            reply.xselection.property = property;
        }
    }
    // Refusals are sent as well, since the requestor waits for a SelectionNotify either way.
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
}

// Reads the clipboard. The owner answers through the server, so this waits
// for its reply, at most half a second, handling a drag's answer that comes
// in meanwhile.
const char* X11Surface::clipboard_text() {
    const Window owner = XGetSelectionOwner(display_, atoms_.clipboard);
    // Asking ourselves through the server would run into the deadline, because SelectionRequest
    // events are answered in handle, which does not run during the wait below.
    if (owner == window_) return clipboard_.c_str();
    pasted_.clear();
    if (owner == None) return pasted_.c_str();
    // Removes what a late answer to an earlier, timed out request may have left in the property.
    XDeleteProperty(display_, window_, atoms_.clipboard_property);
    XConvertSelection(display_, atoms_.clipboard, atoms_.utf8_string, atoms_.clipboard_property,
                      window_, CurrentTime);
    XFlush(display_);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < deadline && !connection_lost(display_)) {
        XEvent event;
        // Takes SelectionNotify events of this window out of the queue and leaves other events
        // there for pump.
        if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
            if (event.xselection.selection != atoms_.clipboard) {
                handle_selection(event.xselection);
                continue;
            }
            if (event.xselection.property == None) break;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, window_, atoms_.clipboard_property, 0, 1 << 22, True,
                                   AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data != nullptr && format == 8) {
                pasted_.assign(reinterpret_cast<const char*>(data), count);
            }
            if (data != nullptr) XFree(data);
            break;
        }
        // Sleeps at most 10 ms at a time, so the deadline and a lost connection are noticed soon
        // even when nothing arrives.
        pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&pfd, 1, 10);
    }
    // The text is empty after a refusal or a timeout. The pointer leads into pasted_, so the next
    // call can invalidate it.
    return pasted_.c_str();
}

} // namespace quillory::framework::platform::x11
