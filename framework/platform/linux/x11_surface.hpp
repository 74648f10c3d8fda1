#pragma once
// One editor window with its display connection, GL context and ImGui
// context: made, driven and destroyed on one thread, one call at a time.

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "framework/platform/linux/gl_texture_store.hpp"
#include "framework/platform/linux/x11_cursors.hpp"
#include "framework/platform/linux/x11_errors.hpp"
#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform::x11 {

using Clock = std::chrono::steady_clock;

// XEmbed messages and flags.
constexpr long kXEmbedWindowActivate = 1;
constexpr long kXEmbedWindowDeactivate = 2;
constexpr long kXEmbedFocusIn = 4;
constexpr long kXEmbedFocusOut = 5;
constexpr long kXEmbedMapped = 1;
constexpr long kXdndVersion = 5;

// The scale of the display's Xft.dpi resource (1 without one).
float parse_xft_dpi_scale(Display* display);
// The scale that an X resource database text's Xft.dpi gives: dpi / 96
// (96 dpi = 1, 192 = 2); 1 for no text, no Xft.dpi line, or a value that is
// no number from 48 to 960.
float xft_dpi_scale(const char* resources);

// --- Input queued between frames -----------------------------------------------------

struct InputEvent {
    enum class Kind { MousePos, MouseButton, Wheel, Key, Char, Focus, Size, Drop };
    Kind kind = Kind::MousePos;
    float x = 0.0f;
    float y = 0.0f;
    int index = 0;
    bool down = false;
    unsigned codepoint = 0;
    ShellSize size;
    std::vector<std::string> paths;
};

// --- One window with its connection, GL context and ImGui context ------------------------
//
// Every method runs on the thread that called create(), one call at a time.

class X11Surface {
  public:
    explicit X11Surface(ShellClient& client) : client_(client) {}
    ~X11Surface() { destroy(); }
    X11Surface(const X11Surface&) = delete;
    X11Surface& operator=(const X11Surface&) = delete;

    // The window, mapped, with its GL context; then the ImGui context and its
    // renderer, which runs the client's build step. create() does both.
    bool create_window(const ShellOptions& options);
    bool start_renderer();
    bool create(const ShellOptions& options) { return create_window(options) && start_renderer(); }
    void destroy() noexcept;

    int fd() const noexcept { return display_ == nullptr ? -1 : ConnectionNumber(display_); }
    // The connection to the X server is gone; nothing is drawn any more.
    bool lost() const noexcept { return display_ == nullptr || connection_lost(display_); }
    Window window() const noexcept { return window_; }
    ShellSize size() const noexcept { return logical_; }
    float scale() const noexcept { return scale_; }

    // Handles every event the connection has queued.
    void pump() noexcept;
    // One frame; with capture set, the pixels are read back before the swap.
    bool frame(bool on_main_thread, Image* capture) noexcept;
    bool resize(ShellSize size) noexcept;

  private:
    void handle(XEvent& event);
    void handle_key(XKeyEvent& event, bool down);
    void handle_client_message(XClientMessageEvent& event);
    void handle_selection(XSelectionEvent& event);
    void serve_selection(const XSelectionRequestEvent& request);
    const char* clipboard_text();
    void set_clipboard_text(const char* text);
    void send_to(Window target, Atom type, long l0, long l1, long l2, long l3, long l4);
    void apply_input(ImGuiIO& io);
    void show_cursor(int shape);
    void queue_size(ShellSize size);
    bool make_gl_current();
    bool start_renderer_current();

    ShellClient& client_;
    Display* display_ = nullptr;
    bool registered_ = false;
    Window window_ = 0;
    Colormap colormap_ = 0;
    int screen_ = 0;
    GLXContext gl_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    bool renderer_ready_ = false;
    bool window_gone_ = false;
    ShellSize logical_;
    ShellSize notified_;
    std::uint32_t pixel_width_ = 0;
    std::uint32_t pixel_height_ = 0;
    float scale_ = 1.0f;
    std::deque<InputEvent> input_;
    Clock::time_point last_frame_{};
    std::uint64_t frame_index_ = 0;
    bool shift_[2] = {}, ctrl_[2] = {}, alt_[2] = {}, super_[2] = {};

    struct Atoms {
        Atom xembed = 0, xembed_info = 0;
        Atom xdnd_aware = 0, xdnd_enter = 0, xdnd_position = 0, xdnd_status = 0, xdnd_leave = 0,
             xdnd_drop = 0, xdnd_finished = 0, xdnd_selection = 0, xdnd_type_list = 0,
             xdnd_action_copy = 0, uri_list = 0, drop_property = 0;
        Atom clipboard = 0, targets = 0, utf8_string = 0, text = 0, clipboard_property = 0;
    } atoms_;
    bool clipboard_ready_ = false;
    std::string clipboard_; // what this window offers while it owns the clipboard
    std::string pasted_;    // the last text read from another owner
    Cursor cursors_[kCursorShapeCount] = {};
    int shown_cursor_ = ImGuiMouseCursor_Arrow;
    GlTextureStore textures_;
    Window drag_source_ = 0;
    bool drag_accepted_ = false;
};

} // namespace quillory::framework::platform::x11
