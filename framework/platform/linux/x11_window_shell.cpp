#include "framework/platform/linux/x11_window_shell.hpp"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cfloat>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "framework/log/log.hpp"
#include "framework/platform/linux/eventfd_waker.hpp"
#include "framework/platform/thread_name.hpp"

namespace quillory::framework::platform {
namespace {

constexpr const char* kLogModule = "quillory::platform::x11";

using Clock = std::chrono::steady_clock;

// --- X error handling -----------------------------------------------------------
//
// Xlib's error handler is one per process. The first shell to open installs
// ours and remembers the one before; ours handles errors of our connections
// and hands every other error to the previous handler. The last shell to
// close puts the previous handler back.

constexpr std::size_t kMaxConnections = 64;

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
        slot->last_error.store(event->error_code, std::memory_order_relaxed);
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        log::warn(kLogModule, "X error on the editor's connection: {} (request {}.{}, resource 0x{:x})", text,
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
        if (!slot->lost.exchange(true, std::memory_order_relaxed)) {
            log::error(kLogModule, "the editor's connection to the X server was lost");
        }
        return 0;
    }
    if (g_previous_io_handler != nullptr) return g_previous_io_handler(display);
    return 0;
}

void on_io_error_exit(Display* display, void*) {
    if (ConnectionSlot* slot = slot_of(display)) slot->lost.store(true, std::memory_order_relaxed);
}

// Registers a new connection of ours; false when every slot is taken.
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
    free_slot->last_error.store(0, std::memory_order_relaxed);
    free_slot->lost.store(false, std::memory_order_relaxed);
    free_slot->display.store(display, std::memory_order_release);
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

// Waits until the server has handled every request so far and returns the
// last error code seen on the connection since the previous call (0: none).
int sync_and_take_error(Display* display) {
    XSync(display, False);
    ConnectionSlot* slot = slot_of(display);
    return slot == nullptr ? 0 : slot->last_error.exchange(0, std::memory_order_relaxed);
}

bool connection_lost(Display* display) {
    ConnectionSlot* slot = slot_of(display);
    return slot != nullptr && slot->lost.load(std::memory_order_relaxed);
}

// --- ImGui's process-wide current context ------------------------------------------

std::recursive_mutex& imgui_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Makes a context current for a scope and puts the previous one back.
class ImGuiScope {
public:
    explicit ImGuiScope(ImGuiContext* context) : lock_(imgui_mutex()), previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~ImGuiScope() { ImGui::SetCurrentContext(previous_); }
    ImGuiScope(const ImGuiScope&) = delete;
    ImGuiScope& operator=(const ImGuiScope&) = delete;

private:
    std::lock_guard<std::recursive_mutex> lock_;
    ImGuiContext* previous_;
};

// --- The host's GL context ---------------------------------------------------------

// Remembers the GL context current on this thread (the host's, or none) and
// makes it current again at the end of the scope, whatever was made current
// in between.
class HostGlScope {
public:
    explicit HostGlScope(Display* ours)
        : ours_(ours), display_(glXGetCurrentDisplay()), draw_(glXGetCurrentDrawable()),
          read_(glXGetCurrentReadDrawable()), context_(glXGetCurrentContext()) {}
    ~HostGlScope() {
        if (context_ != nullptr && display_ != nullptr) {
            glXMakeContextCurrent(display_, draw_, read_, context_);
        } else if (glXGetCurrentContext() != nullptr) {
            glXMakeCurrent(ours_, None, nullptr);
        }
    }
    HostGlScope(const HostGlScope&) = delete;
    HostGlScope& operator=(const HostGlScope&) = delete;

private:
    Display* ours_;
    Display* display_;
    GLXDrawable draw_;
    GLXDrawable read_;
    GLXContext context_;
};

// --- Small helpers -----------------------------------------------------------------

float parse_xft_dpi_scale(Display* display) {
    const char* resources = XResourceManagerString(display);
    if (resources == nullptr) return 1.0f;
    const char* found = std::strstr(resources, "Xft.dpi:");
    if (found == nullptr) return 1.0f;
    const double dpi = std::strtod(found + 8, nullptr);
    if (!(dpi >= 48.0 && dpi <= 960.0)) return 1.0f;
    return static_cast<float>(dpi / 96.0);
}

std::uint32_t to_pixels(std::uint32_t units, float scale) {
    const double pixels = std::round(static_cast<double>(units) * scale);
    return static_cast<std::uint32_t>(std::clamp(pixels, 1.0, 32767.0));
}

std::uint32_t to_units(std::uint32_t pixels, float scale) {
    const double units = std::round(static_cast<double>(pixels) / scale);
    return static_cast<std::uint32_t>(std::max(units, 1.0));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Local paths of a text/uri-list: file URIs only, percent escapes decoded.
std::vector<std::string> parse_uri_list(const std::string& list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("file://", 0) != 0) continue;
        std::string rest = line.substr(7);
        const std::size_t slash = rest.find('/');
        if (slash == std::string::npos) continue;
        rest = rest.substr(slash);  // drop the host part
        std::string path;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
                hex_value(rest[i + 2]) >= 0) {
                path.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
                i += 2;
            } else {
                path.push_back(rest[i]);
            }
        }
        paths.push_back(path);
    }
    return paths;
}

// XEmbed messages and flags.
constexpr long kXEmbedWindowActivate = 1;
constexpr long kXEmbedWindowDeactivate = 2;
constexpr long kXEmbedFocusIn = 4;
constexpr long kXEmbedFocusOut = 5;
constexpr long kXEmbedMapped = 1;
constexpr long kXdndVersion = 5;

// --- The client's textures -------------------------------------------------------------
//
// RGBA8 textures in the window's GL context, made and freed on the drawing
// thread with that context current. A release waits until the frame being
// built has rendered, since its draw lists may still use the texture.

class GlTextureStore final : public TextureStore {
public:
    // With the GL context current: the largest side the GPU takes.
    void start() {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        max_size_ = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    }

    ImTextureID create(const Image& image, Filter filter) override {
        if (image.width == 0 || image.height == 0 || image.width > max_size_ || image.height > max_size_) {
            return ImTextureID{};
        }
        if (image.rgba.size() != std::size_t{image.width} * image.height * 4) return ImTextureID{};
        while (glGetError() != GL_NO_ERROR) {
        }
        GLint bound = 0;
        GLint unpack_alignment = 4, unpack_row_length = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row_length);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const GLint gl_filter = filter == Filter::Nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
                     static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        const bool failed = glGetError() != GL_NO_ERROR;
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row_length);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        if (failed || texture == 0) {
            if (texture != 0) glDeleteTextures(1, &texture);
            return ImTextureID{};
        }
        live_.insert(texture);
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
    }

    void release(ImTextureID id) override {
        const auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
        // Ids of no texture of ours (null, or released already) are ignored.
        if (live_.erase(texture) == 1) released_.push_back(texture);
    }

    std::uint32_t max_size() const override { return max_size_; }

    // After the frame's render, with the context current.
    void free_released() {
        if (released_.empty()) return;
        glDeleteTextures(static_cast<GLsizei>(released_.size()), released_.data());
        released_.clear();
    }

    // On close: every texture goes, with the context current when it still
    // exists (else destroying the context frees them).
    void free_all(bool context_current) {
        if (context_current) {
            free_released();
            const std::vector<GLuint> all(live_.begin(), live_.end());
            if (!all.empty()) glDeleteTextures(static_cast<GLsizei>(all.size()), all.data());
        }
        live_.clear();
        released_.clear();
    }

private:
    std::uint32_t max_size_ = 0;
    std::unordered_set<GLuint> live_;
    std::vector<GLuint> released_;
};

// --- Pointer shapes -------------------------------------------------------------------
//
// Shapes come from the user's cursor theme through libXcursor when it can be
// loaded (looked up at run time: the plug-in does not depend on it), else
// from the X cursor font.

enum PointerShape : int {
    kGrabShape = ImGuiMouseCursor_COUNT,
    kGrabbingShape,
    kCursorShapeCount,
};

struct CursorNames {
    const char* themed[2];
    unsigned font_shape;
};

constexpr CursorNames kCursorNames[kCursorShapeCount] = {
    {{"default", "left_ptr"}, XC_left_ptr},                 // Arrow
    {{"text", "xterm"}, XC_xterm},                          // TextInput
    {{"all-scroll", "fleur"}, XC_fleur},                    // ResizeAll
    {{"ns-resize", "sb_v_double_arrow"}, XC_sb_v_double_arrow},  // ResizeNS
    {{"ew-resize", "sb_h_double_arrow"}, XC_sb_h_double_arrow},  // ResizeEW
    {{"nesw-resize", "fd_double_arrow"}, XC_bottom_left_corner}, // ResizeNESW
    {{"nwse-resize", "bd_double_arrow"}, XC_bottom_right_corner}, // ResizeNWSE
    {{"pointer", "hand2"}, XC_hand2},                       // Hand
    {{"not-allowed", "crossed_circle"}, XC_X_cursor},       // NotAllowed
    {{"grab", "openhand"}, XC_hand1},                       // the grab hand
    {{"grabbing", "closedhand"}, XC_fleur},                 // the hand holding
};

using LoadThemedCursor = Cursor (*)(Display*, const char*);

LoadThemedCursor themed_cursor_loader() {
    static const LoadThemedCursor loader = [] {
        void* library = dlopen("libXcursor.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return LoadThemedCursor{nullptr};
        return reinterpret_cast<LoadThemedCursor>(dlsym(library, "XcursorLibraryLoadCursor"));
    }();
    return loader;
}

Cursor load_cursor(Display* display, int shape) {
    const CursorNames& names = kCursorNames[shape];
    if (const LoadThemedCursor load = themed_cursor_loader()) {
        for (const char* name : names.themed) {
            if (const Cursor cursor = load(display, name)) return cursor;
        }
    }
    return XCreateFontCursor(display, names.font_shape);
}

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
    std::string clipboard_;        // what this window offers while it owns the clipboard
    std::string pasted_;           // the last text read from another owner
    Cursor cursors_[kCursorShapeCount] = {};
    int shown_cursor_ = ImGuiMouseCursor_Arrow;
    GlTextureStore textures_;
    Window drag_source_ = 0;
    bool drag_accepted_ = false;
};

bool X11Surface::create_window(const ShellOptions& options) {
    const char* name = options.display_name.empty() ? nullptr : options.display_name.c_str();
    display_ = XOpenDisplay(name);
    if (display_ == nullptr) {
        log::error(kLogModule, "cannot open the X display {}", name == nullptr ? "from DISPLAY" : name);
        return false;
    }
    if (!register_connection(display_)) {
        log::error(kLogModule, "too many editor windows are open");
        XCloseDisplay(display_);
        display_ = nullptr;
        return false;
    }
    registered_ = true;

    const auto parent = static_cast<Window>(options.parent);
    XWindowAttributes parent_attributes{};
    const Status parent_ok = XGetWindowAttributes(display_, parent, &parent_attributes);
    if (sync_and_take_error(display_) != 0 || parent_ok == 0 || parent == 0) {
        log::error(kLogModule, "the parent 0x{:x} is not a window on this display", options.parent);
        destroy();
        return false;
    }

    scale_ = options.scale > 0.0f ? options.scale : parse_xft_dpi_scale(display_);
    if (!std::isfinite(scale_) || scale_ <= 0.0f) scale_ = 1.0f;
    logical_ = ShellSize{std::max<std::uint32_t>(options.size.width, 1), std::max<std::uint32_t>(options.size.height, 1)};
    notified_ = logical_;
    pixel_width_ = to_pixels(logical_.width, scale_);
    pixel_height_ = to_pixels(logical_.height, scale_);

    const int screen = XScreenNumberOfScreen(parent_attributes.screen);
    static const int fb_attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                                        GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                                        GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                                        GLX_DOUBLEBUFFER, True, None};
    int config_count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, screen, fb_attributes, &config_count);
    if (configs == nullptr || config_count == 0) {
        log::error(kLogModule, "no double-buffered RGB GLX configuration on screen {}", screen);
        if (configs != nullptr) XFree(configs);
        destroy();
        return false;
    }
    // Prefer a visual of the parent's depth, which needs no compositing.
    GLXFBConfig config = configs[0];
    for (int i = 0; i < config_count; ++i) {
        XVisualInfo* info = glXGetVisualFromFBConfig(display_, configs[i]);
        const bool same_depth = info != nullptr && info->depth == parent_attributes.depth;
        if (info != nullptr) XFree(info);
        if (same_depth) {
            config = configs[i];
            break;
        }
    }
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
    if (visual == nullptr) {
        log::error(kLogModule, "the GLX configuration has no X visual");
        destroy();
        return false;
    }

    colormap_ = XCreateColormap(display_, parent_attributes.root, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap_;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                            FocusChangeMask;
    window_ = XCreateWindow(display_, parent, 0, 0, pixel_width_, pixel_height_, 0, visual->depth, InputOutput,
                            visual->visual, CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    XFree(visual);
    if (sync_and_take_error(display_) != 0 || window_ == 0) {
        log::error(kLogModule, "cannot create the editor window in 0x{:x}", options.parent);
        window_ = 0;
        destroy();
        return false;
    }
    XStoreName(display_, window_, options.title.c_str());

    atoms_.xembed = XInternAtom(display_, "_XEMBED", False);
    atoms_.xembed_info = XInternAtom(display_, "_XEMBED_INFO", False);
    atoms_.xdnd_aware = XInternAtom(display_, "XdndAware", False);
    atoms_.xdnd_enter = XInternAtom(display_, "XdndEnter", False);
    atoms_.xdnd_position = XInternAtom(display_, "XdndPosition", False);
    atoms_.xdnd_status = XInternAtom(display_, "XdndStatus", False);
    atoms_.xdnd_leave = XInternAtom(display_, "XdndLeave", False);
    atoms_.xdnd_drop = XInternAtom(display_, "XdndDrop", False);
    atoms_.xdnd_finished = XInternAtom(display_, "XdndFinished", False);
    atoms_.xdnd_selection = XInternAtom(display_, "XdndSelection", False);
    atoms_.xdnd_type_list = XInternAtom(display_, "XdndTypeList", False);
    atoms_.xdnd_action_copy = XInternAtom(display_, "XdndActionCopy", False);
    atoms_.uri_list = XInternAtom(display_, "text/uri-list", False);
    atoms_.drop_property = XInternAtom(display_, "QUILLORY_DROP", False);
    atoms_.clipboard = XInternAtom(display_, "CLIPBOARD", False);
    atoms_.targets = XInternAtom(display_, "TARGETS", False);
    atoms_.utf8_string = XInternAtom(display_, "UTF8_STRING", False);
    atoms_.text = XInternAtom(display_, "TEXT", False);
    atoms_.clipboard_property = XInternAtom(display_, "QUILLORY_CLIPBOARD", False);
    clipboard_ready_ = atoms_.clipboard != None && atoms_.utf8_string != None;
    if (!clipboard_ready_) log::error(kLogModule, "Failed to initialize clipboard: the X server has no CLIPBOARD atom");

    const long xembed_info[2] = {0, kXEmbedMapped};
    XChangeProperty(display_, window_, atoms_.xembed_info, atoms_.xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(xembed_info), 2);
    const long xdnd_version = kXdndVersion;
    XChangeProperty(display_, window_, atoms_.xdnd_aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&xdnd_version), 1);

    gl_ = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, nullptr, True);
    if (sync_and_take_error(display_) != 0 || gl_ == nullptr) {
        log::error(kLogModule, "cannot create the editor's GL context");
        destroy();
        return false;
    }
    XMapWindow(display_, window_);
    if (sync_and_take_error(display_) != 0) {
        log::error(kLogModule, "cannot map the editor window");
        destroy();
        return false;
    }

    screen_ = screen;
    return true;
}

// Makes the ImGui context and its renderer, with the GL context current.
bool X11Surface::start_renderer() {
    if (!start_renderer_current()) {
        destroy();
        return false;
    }
    last_frame_ = Clock::now();
    return true;
}

bool X11Surface::start_renderer_current() {
    if (display_ == nullptr) return false;
    const int screen = screen_;
    HostGlScope host_gl(display_);
    if (!make_gl_current()) {
        log::error(kLogModule, "cannot make the editor's GL context current");
        return false;
    }
    using SwapInterval = void (*)(Display*, GLXDrawable, int);
    const char* extensions = glXQueryExtensionsString(display_, screen);
    if (extensions != nullptr && std::strstr(extensions, "GLX_EXT_swap_control") != nullptr) {
        auto swap_interval = reinterpret_cast<SwapInterval>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        // Frames are timed by the frame driver; a swap never waits for the screen.
        if (swap_interval != nullptr) swap_interval(display_, window_, 0);
    }
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const bool gl3 = version != nullptr && version[0] >= '3' && version[0] <= '9';
    bool built = false;
    if (gl3) {
        ImGuiContext* context = nullptr;
        {
            std::lock_guard lock(imgui_mutex());
            ImGuiContext* previous = ImGui::GetCurrentContext();
            context = ImGui::CreateContext();
            ImGui::SetCurrentContext(previous);
        }
        imgui_ = context;
        ImGuiScope scope(imgui_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.BackendPlatformName = "quillory_x11";
        io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
        // Arrow keys reach the editor's own controls, not ImGui's navigation.
        io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
        io.DisplaySize = ImVec2(static_cast<float>(logical_.width), static_cast<float>(logical_.height));
        io.DisplayFramebufferScale = ImVec2(scale_, scale_);
        const std::pair<int, KeySym> keys[] = {
            {ImGuiKey_Tab, XK_Tab},         {ImGuiKey_LeftArrow, XK_Left},   {ImGuiKey_RightArrow, XK_Right},
            {ImGuiKey_UpArrow, XK_Up},      {ImGuiKey_DownArrow, XK_Down},   {ImGuiKey_PageUp, XK_Prior},
            {ImGuiKey_PageDown, XK_Next},   {ImGuiKey_Home, XK_Home},        {ImGuiKey_End, XK_End},
            {ImGuiKey_Insert, XK_Insert},   {ImGuiKey_Delete, XK_Delete},    {ImGuiKey_Backspace, XK_BackSpace},
            {ImGuiKey_Space, XK_space},     {ImGuiKey_Enter, XK_Return},     {ImGuiKey_Escape, XK_Escape},
            {ImGuiKey_KeyPadEnter, XK_KP_Enter}, {ImGuiKey_A, XK_a},         {ImGuiKey_C, XK_c},
            {ImGuiKey_V, XK_v},             {ImGuiKey_X, XK_x},              {ImGuiKey_Y, XK_y},
            {ImGuiKey_Z, XK_z},
        };
        for (const auto& [key, symbol] : keys) io.KeyMap[key] = XKeysymToKeycode(display_, symbol);
        if (clipboard_ready_) {
            io.ClipboardUserData = this;
            io.GetClipboardTextFn = [](void* self) { return static_cast<X11Surface*>(self)->clipboard_text(); };
            io.SetClipboardTextFn = [](void* self, const char* text) {
                static_cast<X11Surface*>(self)->set_clipboard_text(text);
            };
        }
        built = true;
        try {
            client_.build(*imgui_);
        } catch (const std::exception& e) {
            log::error(kLogModule, "the editor's build step failed: {}", e.what());
        } catch (...) {
            log::error(kLogModule, "the editor's build step failed");
        }
        io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
        textures_.start();
        renderer_ready_ = ImGui_ImplOpenGL3_Init("#version 130");
        if (!renderer_ready_) log::error(kLogModule, "the ImGui OpenGL renderer cannot start");
    } else {
        log::error(kLogModule, "the GL context offers version {}, below 3.0", version == nullptr ? "(none)" : version);
    }
    return built && renderer_ready_;
}

bool X11Surface::make_gl_current() {
    if (gl_ == nullptr || window_ == 0 || window_gone_) return false;
    return glXMakeCurrent(display_, window_, gl_) == True;
}

void X11Surface::destroy() noexcept {
    if (display_ == nullptr) return;
    const bool lost = connection_lost(display_);
    if (imgui_ != nullptr) {
        HostGlScope host_gl(display_);
        // With the window gone the GL calls of the shutdown fall on no
        // context; destroying the context below frees its objects then.
        const bool current = !lost && make_gl_current();
        if (!current) glXMakeCurrent(display_, None, nullptr);
        textures_.free_all(current);
        {
            ImGuiScope scope(imgui_);
            if (renderer_ready_) ImGui_ImplOpenGL3_Shutdown();
        }
        {
            std::lock_guard lock(imgui_mutex());
            ImGui::DestroyContext(imgui_);
        }
        imgui_ = nullptr;
        renderer_ready_ = false;
    }
    if (!lost) {
        if (gl_ != nullptr) glXDestroyContext(display_, gl_);
        if (window_ != 0 && !window_gone_) XDestroyWindow(display_, window_);
        if (colormap_ != 0) XFreeColormap(display_, colormap_);
        for (Cursor& cursor : cursors_) {
            if (cursor != 0) XFreeCursor(display_, cursor);
            cursor = 0;
        }
        XSync(display_, False);
    }
    gl_ = nullptr;
    window_ = 0;
    colormap_ = 0;
    input_.clear();
    if (registered_) unregister_connection(display_);
    registered_ = false;
    XCloseDisplay(display_);
    display_ = nullptr;
}

void X11Surface::pump() noexcept {
    if (display_ == nullptr || connection_lost(display_)) return;
    try {
        while (XPending(display_) > 0 && !connection_lost(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
    } catch (...) {
        log::error(kLogModule, "an X event could not be handled");
    }
}

void X11Surface::queue_size(ShellSize size) {
    if (size == notified_) return;
    notified_ = size;
    InputEvent event;
    event.kind = InputEvent::Kind::Size;
    event.size = size;
    input_.push_back(std::move(event));
}

void X11Surface::handle(XEvent& event) {
    InputEvent input;
    switch (event.type) {
    case ConfigureNotify:
        if (event.xconfigure.window != window_) return;
        pixel_width_ = static_cast<std::uint32_t>(std::max(event.xconfigure.width, 1));
        pixel_height_ = static_cast<std::uint32_t>(std::max(event.xconfigure.height, 1));
        logical_ = ShellSize{to_units(pixel_width_, scale_), to_units(pixel_height_, scale_)};
        queue_size(logical_);
        return;
    case DestroyNotify:
        if (event.xdestroywindow.window == window_) {
            // The host destroyed its window, and ours with it, before closing us.
            window_gone_ = true;
        }
        return;
    case MotionNotify:
        input.kind = InputEvent::Kind::MousePos;
        input.x = static_cast<float>(event.xmotion.x) / scale_;
        input.y = static_cast<float>(event.xmotion.y) / scale_;
        input_.push_back(input);
        return;
    case LeaveNotify:
        input.kind = InputEvent::Kind::MousePos;
        input.x = -FLT_MAX;
        input.y = -FLT_MAX;
        input_.push_back(input);
        return;
    case ButtonPress:
    case ButtonRelease: {
        const bool down = event.type == ButtonPress;
        const unsigned button = event.xbutton.button;
        InputEvent position;
        position.kind = InputEvent::Kind::MousePos;
        position.x = static_cast<float>(event.xbutton.x) / scale_;
        position.y = static_cast<float>(event.xbutton.y) / scale_;
        input_.push_back(position);
        if (button >= 4 && button <= 7) {
            if (!down) return;
            input.kind = InputEvent::Kind::Wheel;
            input.x = button == 6 ? 1.0f : button == 7 ? -1.0f : 0.0f;
            input.y = button == 4 ? 1.0f : button == 5 ? -1.0f : 0.0f;
            input_.push_back(input);
            return;
        }
        static constexpr int kButtonIndex[] = {-1, 0, 2, 1, -1, -1, -1, -1, 3, 4};
        if (button >= std::size(kButtonIndex) || kButtonIndex[button] < 0) return;
        if (down) XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        input.kind = InputEvent::Kind::MouseButton;
        input.index = kButtonIndex[button];
        input.down = down;
        input_.push_back(input);
        return;
    }
    case KeyPress:
        handle_key(event.xkey, true);
        return;
    case KeyRelease:
        handle_key(event.xkey, false);
        return;
    case FocusIn:
    case FocusOut:
        if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior) return;
        input.kind = InputEvent::Kind::Focus;
        input.down = event.type == FocusIn;
        input_.push_back(input);
        return;
    case ClientMessage:
        handle_client_message(event.xclient);
        return;
    case SelectionNotify:
        handle_selection(event.xselection);
        return;
    case SelectionRequest:
        serve_selection(event.xselectionrequest);
        return;
    case SelectionClear:
        if (event.xselectionclear.selection == atoms_.clipboard) clipboard_.clear();
        return;
    default:
        return;
    }
}

void X11Surface::handle_key(XKeyEvent& event, bool down) {
    char text[32] = {};
    KeySym symbol = NoSymbol;
    const int length = XLookupString(&event, text, sizeof text - 1, &symbol, nullptr);
    const KeySym base = XLookupKeysym(&event, 0);
    const auto side = [&](KeySym left) { return base == left ? 0 : 1; };
    switch (base) {
    case XK_Shift_L: case XK_Shift_R: shift_[side(XK_Shift_L)] = down; break;
    case XK_Control_L: case XK_Control_R: ctrl_[side(XK_Control_L)] = down; break;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R:
        alt_[(base == XK_Alt_L || base == XK_Meta_L) ? 0 : 1] = down; break;
    case XK_Super_L: case XK_Super_R: super_[side(XK_Super_L)] = down; break;
    default: break;
    }
    InputEvent key;
    key.kind = InputEvent::Kind::Key;
    key.index = static_cast<int>(event.keycode) & 511;
    key.down = down;
    input_.push_back(key);
    if (!down) return;
    unsigned codepoint = 0;
    if ((symbol & 0xFF000000UL) == 0x01000000UL) {
        codepoint = static_cast<unsigned>(symbol & 0x00FFFFFFUL);
    } else if (length == 1) {
        codepoint = static_cast<unsigned char>(text[0]);
    }
    const bool control_held = (event.state & ControlMask) != 0;
    if (codepoint >= 32 && codepoint != 127 && !control_held) {
        InputEvent character;
        character.kind = InputEvent::Kind::Char;
        character.codepoint = codepoint;
        input_.push_back(character);
    }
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
    XFlush(display_);
}

void X11Surface::handle_client_message(XClientMessageEvent& event) {
    const Atom type = event.message_type;
    if (type == atoms_.xembed) {
        const long message = event.data.l[1];
        if (message == kXEmbedFocusIn || message == kXEmbedFocusOut || message == kXEmbedWindowActivate ||
            message == kXEmbedWindowDeactivate) {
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
        if ((event.data.l[1] & 1) != 0) {
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, drag_source_, atoms_.xdnd_type_list, 0, 1024, False, XA_ATOM, &actual,
                                   &format, &count, &after, &data) == Success &&
                data != nullptr) {
                const auto* types = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i) drag_accepted_ |= types[i] == atoms_.uri_list;
            }
            if (data != nullptr) XFree(data);
        } else {
            for (int i = 2; i < 5; ++i) drag_accepted_ |= static_cast<Atom>(event.data.l[i]) == atoms_.uri_list;
        }
        return;
    }
    if (type == atoms_.xdnd_position) {
        const auto source = static_cast<Window>(event.data.l[0]);
        send_to(source, atoms_.xdnd_status, static_cast<long>(window_), drag_accepted_ ? 1 : 0, 0, 0,
                drag_accepted_ ? static_cast<long>(atoms_.xdnd_action_copy) : 0);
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
            XConvertSelection(display_, atoms_.xdnd_selection, atoms_.uri_list, atoms_.drop_property, window_,
                              static_cast<Time>(event.data.l[2]));
            XFlush(display_);
        } else {
            send_to(drag_source_, atoms_.xdnd_finished, static_cast<long>(window_), 0, 0, 0, 0);
            drag_source_ = 0;
        }
        return;
    }
}

void X11Surface::handle_selection(XSelectionEvent& event) {
    if (event.selection != atoms_.xdnd_selection) return;
    std::vector<std::string> paths;
    if (event.property != None) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, event.property, 0, 1 << 20, True, AnyPropertyType, &actual,
                               &format, &count, &after, &data) == Success &&
            data != nullptr && format == 8) {
            paths = parse_uri_list(std::string(reinterpret_cast<const char*>(data), count));
        }
        if (data != nullptr) XFree(data);
    }
    if (drag_source_ != 0) {
        send_to(drag_source_, atoms_.xdnd_finished, static_cast<long>(window_), paths.empty() ? 0 : 1,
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
    reply.xselection.property = None;
    // Old clients leave the property out and mean the target's name.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == atoms_.clipboard && request.owner == window_) {
        if (request.target == atoms_.targets) {
            const Atom offered[] = {atoms_.targets, atoms_.utf8_string, XA_STRING, atoms_.text};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 4);
            reply.xselection.property = property;
        } else if (request.target == atoms_.utf8_string || request.target == XA_STRING ||
                   request.target == atoms_.text) {
            const Atom type = request.target == XA_STRING ? XA_STRING : atoms_.utf8_string;
            XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(clipboard_.data()),
                            static_cast<int>(clipboard_.size()));
            reply.xselection.property = property;
        }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
}

// Reads the clipboard. The owner answers through the server, so this waits
// for its reply, at most half a second, handling a drag's answer that comes
// in meanwhile.
const char* X11Surface::clipboard_text() {
    const Window owner = XGetSelectionOwner(display_, atoms_.clipboard);
    if (owner == window_) return clipboard_.c_str();
    pasted_.clear();
    if (owner == None) return pasted_.c_str();
    XDeleteProperty(display_, window_, atoms_.clipboard_property);
    XConvertSelection(display_, atoms_.clipboard, atoms_.utf8_string, atoms_.clipboard_property, window_,
                      CurrentTime);
    XFlush(display_);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < deadline && !connection_lost(display_)) {
        XEvent event;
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
            if (XGetWindowProperty(display_, window_, atoms_.clipboard_property, 0, 1 << 22, True, AnyPropertyType,
                                   &type, &format, &count, &after, &data) == Success &&
                data != nullptr && format == 8) {
                pasted_.assign(reinterpret_cast<const char*>(data), count);
            }
            if (data != nullptr) XFree(data);
            break;
        }
        pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&pfd, 1, 10);
    }
    return pasted_.c_str();
}

// Hands queued input to ImGui. ImGui 1.86 samples button and key state once
// per frame, so a second change of the same button or key waits for the
// next frame; a click within one frame interval is not lost.
void X11Surface::apply_input(ImGuiIO& io) {
    unsigned buttons_changed = 0;
    std::bitset<512> keys_changed;
    while (!input_.empty()) {
        InputEvent& event = input_.front();
        switch (event.kind) {
        case InputEvent::Kind::MousePos:
            if (buttons_changed != 0) return;
            io.MousePos = ImVec2(event.x, event.y);
            break;
        case InputEvent::Kind::MouseButton:
            if ((buttons_changed & (1u << event.index)) != 0) return;
            buttons_changed |= 1u << event.index;
            io.MouseDown[event.index] = event.down;
            break;
        case InputEvent::Kind::Wheel:
            io.MouseWheelH += event.x;
            io.MouseWheel += event.y;
            break;
        case InputEvent::Kind::Key:
            if (keys_changed.test(static_cast<std::size_t>(event.index))) return;
            keys_changed.set(static_cast<std::size_t>(event.index));
            io.KeysDown[event.index] = event.down;
            break;
        case InputEvent::Kind::Char:
            io.AddInputCharacter(event.codepoint);
            break;
        case InputEvent::Kind::Focus:
            io.AddFocusEvent(event.down);
            client_.on_focus(event.down);
            break;
        case InputEvent::Kind::Size:
            client_.on_size(event.size);
            break;
        case InputEvent::Kind::Drop:
            client_.on_file_drop(event.paths);
            break;
        }
        input_.pop_front();
    }
    io.KeyShift = shift_[0] || shift_[1];
    io.KeyCtrl = ctrl_[0] || ctrl_[1];
    io.KeyAlt = alt_[0] || alt_[1];
    io.KeySuper = super_[0] || super_[1];
}

void log_recovery(void*, const char* fmt, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, fmt);
    std::vsnprintf(text, sizeof text, fmt, arguments);
    va_end(arguments);
    log::warn(kLogModule, "ImGui frame repaired: {}", text);
}

bool X11Surface::frame(bool on_main_thread, Image* capture) noexcept {
    if (display_ == nullptr || imgui_ == nullptr || window_gone_ || connection_lost(display_)) return false;
    bool drawn = false;
    try {
        HostGlScope host_gl(display_);
        if (!make_gl_current()) return false;
        {
            ImGuiScope scope(imgui_);
            ImGuiIO& io = ImGui::GetIO();
            const Clock::time_point now = Clock::now();
            const double delta = std::chrono::duration<double>(now - last_frame_).count();
            last_frame_ = now;
            io.DeltaTime = static_cast<float>(std::clamp(delta, 1e-4, 1.0));
            io.DisplaySize = ImVec2(static_cast<float>(pixel_width_) / scale_, static_cast<float>(pixel_height_) / scale_);
            io.DisplayFramebufferScale = ImVec2(scale_, scale_);
            apply_input(io);

            ImGui_ImplOpenGL3_NewFrame();
            ImGui::NewFrame();
            FrameInfo info;
            info.imgui = imgui_;
            info.textures = &textures_;
            info.size = logical_;
            info.scale = scale_;
            info.delta_seconds = frame_index_ == 0 ? 0.0 : delta;
            info.index = frame_index_++;
            info.on_main_thread = on_main_thread;
            bool failed = false;
            try {
                client_.frame(info);
            } catch (const std::exception& e) {
                failed = true;
                log::error(kLogModule, "the editor frame failed: {}", e.what());
            } catch (...) {
                failed = true;
                log::error(kLogModule, "the editor frame failed");
            }
            if (failed) ImGui::ErrorCheckEndFrameRecover(log_recovery, nullptr);
            ImGui::Render();
            int shape = ImGui::GetMouseCursor();
            try {
                const ExtraCursor extra = client_.extra_cursor();
                if (extra == ExtraCursor::Grab) shape = kGrabShape;
                if (extra == ExtraCursor::Grabbing) shape = kGrabbingShape;
            } catch (...) {
            }
            show_cursor(shape);

            glViewport(0, 0, static_cast<GLsizei>(pixel_width_), static_cast<GLsizei>(pixel_height_));
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            // The frame's draw lists are drawn: textures released in it go.
            textures_.free_released();
        }
        if (capture != nullptr) {
            capture->width = pixel_width_;
            capture->height = pixel_height_;
            const std::size_t stride = std::size_t{pixel_width_} * 4;
            std::vector<std::uint8_t> bottom_up(stride * pixel_height_);
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, static_cast<GLsizei>(pixel_width_), static_cast<GLsizei>(pixel_height_), GL_RGBA,
                         GL_UNSIGNED_BYTE, bottom_up.data());
            capture->rgba.resize(bottom_up.size());
            for (std::uint32_t y = 0; y < pixel_height_; ++y) {
                std::memcpy(capture->rgba.data() + stride * y, bottom_up.data() + stride * (pixel_height_ - 1 - y),
                            stride);
            }
        }
        drawn = glGetError() == GL_NO_ERROR;
        glXSwapBuffers(display_, window_);
    } catch (const std::exception& e) {
        log::error(kLogModule, "an editor frame failed: {}", e.what());
        return false;
    } catch (...) {
        return false;
    }
    return drawn;
}

// The pointer shape that ImGui (or the client, for the grab hands) asks for.
void X11Surface::show_cursor(int shape) {
    if (shape < 0 || shape >= kCursorShapeCount) shape = ImGuiMouseCursor_Arrow;
    if (shape == shown_cursor_) return;
    if (cursors_[shape] == 0) cursors_[shape] = load_cursor(display_, shape);
    XDefineCursor(display_, window_, cursors_[shape]);
    shown_cursor_ = shape;
}

bool X11Surface::resize(ShellSize size) noexcept {
    if (display_ == nullptr || window_ == 0 || window_gone_ || size.width == 0 || size.height == 0) return false;
    if (connection_lost(display_)) return false;
    pixel_width_ = to_pixels(size.width, scale_);
    pixel_height_ = to_pixels(size.height, scale_);
    logical_ = size;
    XResizeWindow(display_, window_, pixel_width_, pixel_height_);
    XFlush(display_);
    queue_size(size);
    return true;
}

// --- The shell ---------------------------------------------------------------------------

class X11WindowShell final : public WindowShell, private FrameDriver::Sink {
public:
    explicit X11WindowShell(ShellClient& client) : client_(client) {}
    ~X11WindowShell() override { close(); }
    X11WindowShell(const X11WindowShell&) = delete;
    X11WindowShell& operator=(const X11WindowShell&) = delete;

    bool open(const ShellOptions& options, std::unique_ptr<FrameDriver> driver) override;
    void close() noexcept override;
    bool is_open() const noexcept override { return open_; }
    bool uses_own_thread() const noexcept override { return open_ && thread_.joinable(); }
    bool set_size(ShellSize size) noexcept override;
    ShellSize size() const noexcept override;
    float content_scale() const noexcept override;
    bool run_frame() noexcept override;
    bool capture(Image& out) noexcept override;
    std::uintptr_t native_handle() const noexcept override;

private:
    void on_readable() noexcept override {
        if (surface_ == nullptr) return;
        surface_->pump();
        stop_driver_when_lost();
    }
    void on_tick() noexcept override {
        (void)main_thread_frame(nullptr);
        stop_driver_when_lost();
    }
    // A dead connection stays readable for ever: the host's loop must not
    // spin on it.
    void stop_driver_when_lost() noexcept {
        if (surface_ != nullptr && driver_ != nullptr && surface_->lost()) driver_->stop();
    }
    bool main_thread_frame(Image* capture) noexcept;

    bool open_on_thread(const ShellOptions& options);
    void thread_main(ShellOptions options) noexcept;
    bool ask_thread(bool want_capture, Image* out) noexcept;

    ShellClient& client_;
    bool open_ = false;
    bool in_frame_ = false;

    // Window on the opening thread, driven by the host's run loop.
    std::unique_ptr<X11Surface> surface_;
    std::unique_ptr<FrameDriver> driver_;

    // Window on the shell's own UI thread.
    std::thread thread_;
    std::unique_ptr<EventFdWaker> waker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    struct Shared {
        bool started = false;      // the thread finished opening (see opened)
        bool opened = false;
        bool stop = false;
        std::optional<ShellSize> new_size;
        std::uint64_t frames_asked = 0;
        std::uint64_t frames_done = 0;
        bool capture_asked = false;
        bool frame_ok = false;
        bool capture_ok = false;
        Image captured;
        ShellSize size;
        float scale = 1.0f;
        std::uintptr_t window = 0;
    } shared_;
};

bool X11WindowShell::open(const ShellOptions& options, std::unique_ptr<FrameDriver> driver) {
    if (open_) return false;
    if (options.size.width == 0 || options.size.height == 0) return false;
    try {
        if (driver != nullptr) {
            auto surface = std::make_unique<X11Surface>(client_);
            if (!surface->create_window(options)) return false;
            if (driver->start(surface->fd(), options.frame_interval_ms, *this)) {
                // The editor is built only once the host has taken the driver.
                if (!surface->start_renderer()) {
                    driver->stop();
                    return false;
                }
                surface_ = std::move(surface);
                driver_ = std::move(driver);
                open_ = true;
                return true;
            }
            log::warn(kLogModule, "the host's run loop refused the editor; drawing on a thread of its own");
            surface->destroy();
        }
        open_ = open_on_thread(options);
        return open_;
    } catch (const std::exception& e) {
        log::error(kLogModule, "cannot open the editor window: {}", e.what());
    } catch (...) {
        log::error(kLogModule, "cannot open the editor window");
    }
    close();
    return false;
}

bool X11WindowShell::open_on_thread(const ShellOptions& options) {
    waker_ = std::make_unique<EventFdWaker>();
    {
        std::lock_guard lock(mutex_);
        shared_ = Shared{};
    }
    thread_ = std::thread(&X11WindowShell::thread_main, this, options);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return shared_.started; });
    const bool opened = shared_.opened;
    lock.unlock();
    if (!opened) {
        thread_.join();
        waker_.reset();
    }
    return opened;
}

void X11WindowShell::thread_main(ShellOptions options) noexcept {
    set_current_thread_name("quillory-editor");
    X11Surface surface(client_);
    bool opened = false;
    try {
        opened = surface.create(options);
    } catch (...) {
        opened = false;
    }
    {
        std::lock_guard lock(mutex_);
        shared_.started = true;
        shared_.opened = opened;
        shared_.size = surface.size();
        shared_.scale = surface.scale();
        shared_.window = surface.window();
    }
    changed_.notify_all();
    if (!opened) return;

    const auto interval = std::chrono::milliseconds(std::max<std::uint32_t>(options.frame_interval_ms, 1));
    Clock::time_point next_frame = Clock::now();
    for (;;) {
        surface.pump();
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Clock::now()).count();
        // A dead connection stays readable; then only the waker counts.
        pollfd fds[2] = {{surface.lost() ? -1 : surface.fd(), POLLIN, 0}, {waker_->fd(), POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
        waker_->clear();

        std::optional<ShellSize> new_size;
        std::uint64_t frames_asked = 0;
        bool capture_asked = false;
        {
            std::lock_guard lock(mutex_);
            if (shared_.stop) break;
            new_size = shared_.new_size;
            shared_.new_size.reset();
            frames_asked = shared_.frames_asked;
            capture_asked = shared_.capture_asked;
        }
        if (new_size) surface.resize(*new_size);
        surface.pump();

        const Clock::time_point now = Clock::now();
        bool asked = false;
        {
            std::lock_guard lock(mutex_);
            asked = frames_asked != shared_.frames_done;
        }
        if (now < next_frame && !asked) continue;
        Image image;
        const bool ok = surface.frame(false, capture_asked ? &image : nullptr);
        next_frame = std::max(next_frame + interval, now);
        {
            std::lock_guard lock(mutex_);
            // A size asked for meanwhile stays what size() reports.
            if (!shared_.new_size) shared_.size = surface.size();
            shared_.frames_done = frames_asked;
            shared_.frame_ok = ok;
            if (capture_asked) {
                shared_.capture_asked = false;
                shared_.capture_ok = ok;
                shared_.captured = std::move(image);
            }
        }
        changed_.notify_all();
    }
    surface.destroy();
}

void X11WindowShell::close() noexcept {
    if (driver_ != nullptr) {
        driver_->stop();
        driver_.reset();
    }
    if (surface_ != nullptr) {
        surface_->destroy();
        surface_.reset();
    }
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            shared_.stop = true;
        }
        waker_->wake();
        thread_.join();
    }
    waker_.reset();
    open_ = false;
}

bool X11WindowShell::set_size(ShellSize size) noexcept {
    if (!open_ || size.width == 0 || size.height == 0) return false;
    if (surface_ != nullptr) return surface_->resize(size);
    {
        std::lock_guard lock(mutex_);
        shared_.new_size = size;
        shared_.size = size;
    }
    waker_->wake();
    return true;
}

ShellSize X11WindowShell::size() const noexcept {
    if (!open_) return {};
    if (surface_ != nullptr) return surface_->size();
    std::lock_guard lock(mutex_);
    return shared_.size;
}

float X11WindowShell::content_scale() const noexcept {
    if (!open_) return 1.0f;
    if (surface_ != nullptr) return surface_->scale();
    std::lock_guard lock(mutex_);
    return shared_.scale;
}

std::uintptr_t X11WindowShell::native_handle() const noexcept {
    if (!open_) return 0;
    if (surface_ != nullptr) return surface_->window();
    std::lock_guard lock(mutex_);
    return shared_.window;
}

bool X11WindowShell::main_thread_frame(Image* capture) noexcept {
    if (surface_ == nullptr || in_frame_) return false;
    in_frame_ = true;
    surface_->pump();
    const bool ok = surface_->frame(true, capture);
    in_frame_ = false;
    return ok;
}

bool X11WindowShell::ask_thread(bool want_capture, Image* out) noexcept {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++shared_.frames_asked;
    if (want_capture) shared_.capture_asked = true;
    lock.unlock();
    waker_->wake();
    lock.lock();
    // Bounded: a UI thread that does not answer within this time is stuck in
    // the X server or the driver, and the caller gets false.
    const bool answered = changed_.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return shared_.frames_done >= ticket && !shared_.capture_asked; });
    if (!answered) return false;
    if (!want_capture) return shared_.frame_ok;
    if (out != nullptr) *out = std::move(shared_.captured);
    shared_.captured = Image{};
    return shared_.capture_ok;
}

bool X11WindowShell::run_frame() noexcept {
    if (!open_) return false;
    if (surface_ != nullptr) return main_thread_frame(nullptr);
    return ask_thread(false, nullptr);
}

bool X11WindowShell::capture(Image& out) noexcept {
    if (!open_) return false;
    if (surface_ != nullptr) return main_thread_frame(&out);
    return ask_thread(true, &out);
}

} // namespace

std::size_t open_x11_connection_count() noexcept {
    std::size_t count = 0;
    for (ConnectionSlot& slot : g_connections) count += slot.display.load(std::memory_order_acquire) != nullptr;
    return count;
}

std::unique_ptr<WindowShell> make_window_shell(ShellClient& client) {
    return std::make_unique<X11WindowShell>(client);
}

float system_content_scale(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) return 1.0f;
    const float scale = parse_xft_dpi_scale(display);
    XCloseDisplay(display);
    return scale;
}

} // namespace quillory::framework::platform
