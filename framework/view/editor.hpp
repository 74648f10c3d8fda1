#pragma once
// The plug-in's editor as the framework sees it: an object that lives as long
// as the plug-in object, opens its window inside the host's window when the
// view is attached (spawn) and closes it when the returned handle is dropped.
//
// Sizes are in editor units (points). The view converts them to host pixels
// with its own scale factor. The wrapper keeps the editor shared behind one
// mutex; every call below is made with that mutex held, on the host's main
// thread.

#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/platform/window_shell.hpp"

namespace quillory::framework {

class GuiContext;

// A size in editor units.
struct LogicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// The kinds of parent window a host can hand to the view.
enum class ParentKind : std::uint8_t { AppKitView, X11Window, Win32Window };

struct ParentWindow {
    ParentKind kind = ParentKind::X11Window;
    // The host's handle: an NSView*, an X11 window id or an HWND.
    void* handle = nullptr;
};

class Editor {
  public:
    // The open window. Dropping it clears the editor's open flag and closes
    // the window.
    class Handle {
      public:
        Handle() = default;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        virtual ~Handle() = default;
    };

    Editor() = default;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    virtual ~Editor() = default;

    // Opens the window inside parent. driver turns its frames on the calling
    // thread (the host's run loop); null lets the window draw on a thread of
    // its own. Null when the window cannot be opened (wrong parent kind, no
    // display, no GPU context). Must not throw.
    virtual std::unique_ptr<Handle> spawn(const ParentWindow& parent,
                                          std::shared_ptr<GuiContext> context,
                                          std::unique_ptr<platform::FrameDriver> driver) = 0;
    // The size the host has applied, or the initial size.
    virtual LogicalSize size() const = 0;
    virtual bool can_resize() const = 0;
    // The nearest size the editor can take.
    virtual LogicalSize constrain_size(LogicalSize size) const = 0;
    // The host applied this size; false when the editor refuses it.
    virtual bool resize(LogicalSize size) = 0;
    // The size the window side asked for, else the current size.
    virtual LogicalSize requested_size() const = 0;
    // Editor units to pixels for the next window; false when refused.
    virtual bool set_scale_factor(float factor) = 0;
    // Pixels per editor unit of the screen the editor's windows open on, for
    // a host that sets no content scale (on X11 the server's Xft.dpi / 96).
    // 1 when the editor cannot tell.
    virtual float system_scale_factor() { return 1.0f; }
    // One parameter (by its text id) took a new normalized value.
    virtual void param_value_changed(std::string_view id, float normalized) = 0;
    // Any parameter may have changed (after a state load).
    virtual void param_values_changed() = 0;
};

} // namespace quillory::framework
