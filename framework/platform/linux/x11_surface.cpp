/*
 * Draws an ImGui editor with OpenGL in a child of the host's window, over an X connection of its
 * own. create_window opens the connection, window and GL context, start_renderer adds the ImGui
 * context and its renderer, and destroy takes down whatever of these exists. In between, pump
 * turns X events into entries of the queue input_, and frame feeds them to ImGui, lets the client
 * build its widgets, renders and swaps. The host may use GL and ImGui in the same process, so the
 * current contexts are switched for a scope and then put back.
 */
#include "framework/platform/linux/x11_surface.hpp"

#include <GL/gl.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "framework/log/log.hpp"

namespace quillory::framework::platform::x11 {
namespace {

constexpr const char* kLogModule = "quillory::platform::x11";

// --- ImGui's process-wide current context ------------------------------------------

std::recursive_mutex& imgui_mutex() {
    // One mutex serves all surfaces in the process, because ImGui's current context is a global
    // and two editors may draw on different threads. It is recursive, so a scope can open inside
    // another on the same thread.
    static std::recursive_mutex mutex;
    return mutex;
}

// Makes a context current for a scope and puts the previous one back.
class ImGuiScope {
  public:
    explicit ImGuiScope(ImGuiContext* context)
        : lock_(imgui_mutex()), previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~ImGuiScope() { ImGui::SetCurrentContext(previous_); }
    ImGuiScope(const ImGuiScope&) = delete;
    ImGuiScope& operator=(const ImGuiScope&) = delete;

  private:
    // Declared before previous_, so the lock is held when the current context is read. Members go
    // after the destructor's body, so the old context is back before the lock is released.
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
        // A context that was current before is restored. If there was none, ours is released so
        // that it does not stay current on the host's thread.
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

// X refuses a window size of zero and keeps window coordinates in 16 bits, hence the range of 1 to
// 32767. 400 units at a scale of 1.5 give 600 pixels.
std::uint32_t to_pixels(std::uint32_t units, float scale) {
    const double pixels = std::round(static_cast<double>(units) * scale);
    return static_cast<std::uint32_t>(std::clamp(pixels, 1.0, 32767.0));
}

// The way back is not exact: at a scale of 1.5, 601 pixels become 401 units, and those would
// become 602 pixels. Code that needs the real window size must use the stored pixels.
std::uint32_t to_units(std::uint32_t pixels, float scale) {
    const double units = std::round(static_cast<double>(pixels) / scale);
    return static_cast<std::uint32_t>(std::max(units, 1.0));
}

// ImGui's frame recovery calls this for the things it has to close. Longer messages are cut to 255
// characters.
void log_recovery(void*, const char* fmt, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, fmt);
    std::vsnprintf(text, sizeof text, fmt, arguments);
    va_end(arguments);
    log::warn(kLogModule, "ImGui frame repaired: {}", text);
}

} // namespace

// The scale is relative to 96 dpi: a resource of "Xft.dpi: 144" gives 1.5. Missing or implausible
// values give 1.
float xft_dpi_scale(const char* resources) {
    if (resources == nullptr) return 1.0f;
    const char* found = std::strstr(resources, "Xft.dpi:");
    if (found == nullptr) return 1.0f;
    // The 8 skips the key and its colon, and strtod passes over blanks. Text without a number
    // gives 0, which the range check turns into a scale of 1.
    const double dpi = std::strtod(found + 8, nullptr);
    // Written as a negation so that NaN, which fails both comparisons, is refused as well. The
    // bounds allow scales from 0.5 to 10.
    if (!(dpi >= 48.0 && dpi <= 960.0)) return 1.0f;
    return static_cast<float>(dpi / 96.0);
}

float parse_xft_dpi_scale(Display* display) {
    return xft_dpi_scale(XResourceManagerString(display));
}

// Failure paths leave display_ null, through destroy once the connection is registered. Xlib
// reports most request errors later and through the handler, not by a return value, so the steps
// that can fail are followed by sync_and_take_error.
bool X11Surface::create_window(const ShellOptions& options) {
    const char* name = options.display_name.empty() ? nullptr : options.display_name.c_str();
    display_ = XOpenDisplay(name);
    if (display_ == nullptr) {
        log::error(kLogModule, "cannot open the X display {}",
                   name == nullptr ? "from DISPLAY" : name);
        return false;
    }
    // This has to come before the parent is queried. A bad parent id raises an X error, and Xlib's
    // default handler would end the host's process over it.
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

    // A positive scale from the host wins, while zero, negative or NaN falls back to the desktop's
    // setting. An infinite scale passes this line and is set to 1 by the next.
    scale_ = options.scale > 0.0f ? options.scale : parse_xft_dpi_scale(display_);
    if (!std::isfinite(scale_) || scale_ <= 0.0f) scale_ = 1.0f;
    logical_ = ShellSize{std::max<std::uint32_t>(options.size.width, 1),
                         std::max<std::uint32_t>(options.size.height, 1)};
    // With the opening size counted as known, a first ConfigureNotify of that size queues no Size
    // event.
    notified_ = logical_;
    pixel_width_ = to_pixels(logical_.width, scale_);
    pixel_height_ = to_pixels(logical_.height, scale_);

    const int screen = XScreenNumberOfScreen(parent_attributes.screen);
    // Pairs of a name and a value, ended by None. The colour sizes are minimums, so deeper
    // configurations may be returned too.
    static const int fb_attributes[] = {GLX_X_RENDERABLE,
                                        True,
                                        GLX_DRAWABLE_TYPE,
                                        GLX_WINDOW_BIT,
                                        GLX_RENDER_TYPE,
                                        GLX_RGBA_BIT,
                                        GLX_X_VISUAL_TYPE,
                                        GLX_TRUE_COLOR,
                                        GLX_RED_SIZE,
                                        8,
                                        GLX_GREEN_SIZE,
                                        8,
                                        GLX_BLUE_SIZE,
                                        8,
                                        GLX_DOUBLEBUFFER,
                                        True,
                                        None};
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
    // This frees the array; the chosen configuration is a handle that stays usable.
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
    if (visual == nullptr) {
        log::error(kLogModule, "the GLX configuration has no X visual");
        destroy();
        return false;
    }

    // When the visual differs from the parent's, the window needs its own colormap and border
    // pixel, or the server refuses it with BadMatch. The background of None keeps the server from
    // painting over the editor before the next frame.
    colormap_ = XCreateColormap(display_, parent_attributes.root, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap_;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    // StructureNotifyMask is what brings ConfigureNotify and DestroyNotify, on which the size and
    // window_gone_ depend. Client messages and selection events arrive without being selected
    // here.
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | FocusChangeMask;
    window_ = XCreateWindow(display_, parent, 0, 0, pixel_width_, pixel_height_, 0, visual->depth,
                            InputOutput, visual->visual,
                            CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    XFree(visual);
    if (sync_and_take_error(display_) != 0 || window_ == 0) {
        log::error(kLogModule, "cannot create the editor window in 0x{:x}", options.parent);
        // Xlib picks the id itself, so it is not zero even when the server has refused the window.
        // Clearing it keeps destroy from naming a window that does not exist.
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
    if (!clipboard_ready_)
        log::error(kLogModule,
                   "Failed to initialize clipboard: the X server has no CLIPBOARD atom");

    // Format 32 properties are passed as an array of long, also where a long has 64 bits. The two
    // values are the XEmbed version and the flag by which the window asks its embedder to show it.
    const long xembed_info[2] = {0, kXEmbedMapped};
    XChangeProperty(display_, window_, atoms_.xembed_info, atoms_.xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(xembed_info), 2);
    // Drag sources look for this property to find windows that take drops, and its value is the
    // protocol version.
    const long xdnd_version = kXdndVersion;
    XChangeProperty(display_, window_, atoms_.xdnd_aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&xdnd_version), 1);

    // The null is the share list: the context shares no textures or other objects with another
    // one.
    gl_ = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, nullptr, True);
    if (sync_and_take_error(display_) != 0 || gl_ == nullptr) {
        log::error(kLogModule, "cannot create the editor's GL context");
        destroy();
        return false;
    }
    // Mapped last, when the properties and the GL context exist, so an earlier failure does not
    // flash a window in the host.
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
    // The inner method's HostGlScope has ended by the time it returns, so the host's GL context is
    // current again before destroy opens a scope of its own.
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
    // The extension list is checked first, because glXGetProcAddressARB can return a pointer even
    // for a function that the driver does not support.
    if (extensions != nullptr && std::strstr(extensions, "GLX_EXT_swap_control") != nullptr) {
        auto swap_interval = reinterpret_cast<SwapInterval>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        // Frames are timed by the frame driver; a swap never waits for the screen.
        if (swap_interval != nullptr) swap_interval(display_, window_, 0);
    }
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // The first digit decides: "4.6" passes and "2.1" does not. The renderer's shaders are started
    // with GLSL 1.30, which belongs to OpenGL 3.0.
    const bool gl3 = version != nullptr && version[0] >= '3' && version[0] <= '9';
    bool built = false;
    if (gl3) {
        ImGuiContext* context = nullptr;
        {
            // CreateContext can change the current context, so the previous one is read before it
            // and set again under the same lock.
            std::lock_guard lock(imgui_mutex());
            ImGuiContext* previous = ImGui::GetCurrentContext();
            context = ImGui::CreateContext();
            ImGui::SetCurrentContext(previous);
        }
        imgui_ = context;
        ImGuiScope scope(imgui_);
        ImGuiIO& io = ImGui::GetIO();
        // With the default names ImGui would write its settings and log files into the host's
        // working directory.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.BackendPlatformName = "quillory_x11";
        io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
        // Arrow keys reach the editor's own controls, not ImGui's navigation.
        io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
        io.DisplaySize =
            ImVec2(static_cast<float>(logical_.width), static_cast<float>(logical_.height));
        // ImGui lays out in logical units, and this factor leads to pixels: a width of 400 at 1.5
        // covers 600 pixels.
        io.DisplayFramebufferScale = ImVec2(scale_, scale_);
        const std::pair<int, KeySym> keys[] = {
            {ImGuiKey_Tab, XK_Tab},
            {ImGuiKey_LeftArrow, XK_Left},
            {ImGuiKey_RightArrow, XK_Right},
            {ImGuiKey_UpArrow, XK_Up},
            {ImGuiKey_DownArrow, XK_Down},
            {ImGuiKey_PageUp, XK_Prior},
            {ImGuiKey_PageDown, XK_Next},
            {ImGuiKey_Home, XK_Home},
            {ImGuiKey_End, XK_End},
            {ImGuiKey_Insert, XK_Insert},
            {ImGuiKey_Delete, XK_Delete},
            {ImGuiKey_Backspace, XK_BackSpace},
            {ImGuiKey_Space, XK_space},
            {ImGuiKey_Enter, XK_Return},
            {ImGuiKey_Escape, XK_Escape},
            {ImGuiKey_KeyPadEnter, XK_KP_Enter},
            {ImGuiKey_A, XK_a},
            {ImGuiKey_C, XK_c},
            {ImGuiKey_V, XK_v},
            {ImGuiKey_X, XK_x},
            {ImGuiKey_Y, XK_y},
            {ImGuiKey_Z, XK_z},
        };
        // The map leads from ImGui's keys to X keycodes, and handle_key uses the same keycodes as
        // indexes. A symbol that the keyboard lacks maps to 0, which is not a valid X keycode, so
        // that key reads as up.
        for (const auto& [key, symbol] : keys) io.KeyMap[key] = XKeysymToKeycode(display_, symbol);
        if (clipboard_ready_) {
            // ImGui holds a plain pointer to this surface, which must therefore stay at its
            // address until destroy has removed the context.
            io.ClipboardUserData = this;
            io.GetClipboardTextFn = [](void* self) {
                return static_cast<X11Surface*>(self)->clipboard_text();
            };
            io.SetClipboardTextFn = [](void* self, const char* text) {
                static_cast<X11Surface*>(self)->set_clipboard_text(text);
            };
        }
        built = true;
        // A build step that throws is logged and the editor opens all the same, with whatever was
        // built up to then.
        try {
            client_.build(*imgui_);
        } catch (const std::exception& e) {
            log::error(kLogModule, "the editor's build step failed: {}", e.what());
        } catch (...) {
            log::error(kLogModule, "the editor's build step failed");
        }
        // Repeated because the build step may have switched navigation on.
        io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
        textures_.start();
        renderer_ready_ = ImGui_ImplOpenGL3_Init("#version 130");
        if (!renderer_ready_) log::error(kLogModule, "the ImGui OpenGL renderer cannot start");
    } else {
        log::error(kLogModule, "the GL context offers version {}, below 3.0",
                   version == nullptr ? "(none)" : version);
    }
    // On failure imgui_ can already be set; start_renderer then calls destroy, which releases it.
    return built && renderer_ready_;
}

// A window that the host has destroyed must not be named to GLX, which would raise an X error.
// window_gone_ is therefore tested first.
bool X11Surface::make_gl_current() {
    if (gl_ == nullptr || window_ == 0 || window_gone_) return false;
    return glXMakeCurrent(display_, window_, gl_) == True;
}

// Works on a partly built surface and does nothing when called again, as display_ is null by then.
// The renderer and ImGui go first, while the GL context can still be current, then the server's
// objects, and the registration and connection at the end.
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
    // The server frees a client's objects when the connection ends, so after a loss there is
    // nothing left to release there.
    if (!lost) {
        if (gl_ != nullptr) glXDestroyContext(display_, gl_);
        if (window_ != 0 && !window_gone_) XDestroyWindow(display_, window_);
        if (colormap_ != 0) XFreeColormap(display_, colormap_);
        for (Cursor& cursor : cursors_) {
            if (cursor != 0) XFreeCursor(display_, cursor);
            cursor = 0;
        }
        // Done while the connection is still registered, so errors from the requests above reach
        // our handler. One can occur when the host has destroyed the window and its DestroyNotify
        // has not been read yet.
        XSync(display_, False);
    }
    gl_ = nullptr;
    window_ = 0;
    colormap_ = 0;
    input_.clear();
    // Must come before the close: a later XOpenDisplay may return the same address, and a slot
    // left behind would then claim a connection that is not ours.
    if (registered_) unregister_connection(display_);
    registered_ = false;
    XCloseDisplay(display_);
    display_ = nullptr;
}

// Drains the queue without blocking. An exception ends this round, and events not yet taken out
// wait for the next call.
void X11Surface::pump() noexcept {
    if (display_ == nullptr || connection_lost(display_)) return;
    try {
        // Loss is tested after XPending because that call reads from the connection and may be
        // what discovers it.
        while (XPending(display_) > 0 && !connection_lost(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
    } catch (...) {
        log::error(kLogModule, "an X event could not be handled");
    }
}

// Both resize and the ConfigureNotify that follows it come through here. At a scale of 1.5, a
// resize to 400 units queues one event; the server then reports 600 pixels, which is 400 units
// again and is dropped.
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
        // The size the server reports replaces the stored one, whoever resized the window, the
        // host included.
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
        // X reports pixels and ImGui expects logical units: 300 at a scale of 1.5 becomes 200.
        input.x = static_cast<float>(event.xmotion.x) / scale_;
        input.y = static_cast<float>(event.xmotion.y) / scale_;
        input_.push_back(input);
        return;
    case LeaveNotify:
        input.kind = InputEvent::Kind::MousePos;
        // ImGui reads -FLT_MAX as no mouse position, so no control stays hovered after the pointer
        // has left.
        input.x = -FLT_MAX;
        input.y = -FLT_MAX;
        input_.push_back(input);
        return;
    case ButtonPress:
    case ButtonRelease: {
        const bool down = event.type == ButtonPress;
        const unsigned button = event.xbutton.button;
        // Queued ahead of the button so that the click lands where it was made, even when no
        // motion event came before it.
        InputEvent position;
        position.kind = InputEvent::Kind::MousePos;
        position.x = static_cast<float>(event.xbutton.x) / scale_;
        position.y = static_cast<float>(event.xbutton.y) / scale_;
        input_.push_back(position);
        // X reports a wheel step as a press and a release of button 4 (up), 5 (down), 6 (left) or
        // 7 (right). The press counts as the step and the release is dropped, or one step would
        // scroll twice.
        if (button >= 4 && button <= 7) {
            if (!down) return;
            input.kind = InputEvent::Kind::Wheel;
            input.x = button == 6 ? 1.0f : button == 7 ? -1.0f : 0.0f;
            input.y = button == 4 ? 1.0f : button == 5 ? -1.0f : 0.0f;
            input_.push_back(input);
            return;
        }
        // X counts left, middle, right from 1 and ImGui left, right, middle from 0, hence the
        // crossed 2 and 1. Buttons 8 and 9 become ImGui's 3 and 4; a -1 or a number past the table
        // is ignored.
        static constexpr int kButtonIndex[] = {-1, 0, 2, 1, -1, -1, -1, -1, 3, 4};
        if (button >= std::size(kButtonIndex) || kButtonIndex[button] < 0) return;
        // Window managers give the focus to top-level windows, so this child takes it on a click.
        // RevertToParent hands it to the host's window if ours goes away.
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
        // These details report the focus following the pointer or moving to or from a child
        // window, which does not count as a change of the editor's focus.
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
        // Another client owns the clipboard now, so the copy kept for requests has no further use.
        if (event.xselectionclear.selection == atoms_.clipboard) clipboard_.clear();
        return;
    default:
        return;
    }
}

// Queues a Key event for ImGui's key state and, for a press that types something, a Char event
// after it.
void X11Surface::handle_key(XKeyEvent& event, bool down) {
    char text[32] = {};
    KeySym symbol = NoSymbol;
    const int length = XLookupString(&event, text, sizeof text - 1, &symbol, nullptr);
    // Index 0 gives the symbol without modifiers, so a modifier key is recognised whatever else is
    // held. On many layouts, for instance, Alt reports Meta while Shift is down.
    const KeySym base = XLookupKeysym(&event, 0);
    const auto side = [&](KeySym left) { return base == left ? 0 : 1; };
    switch (base) {
    case XK_Shift_L:
    case XK_Shift_R:
        // The two sides are tracked apart, so letting go of one Shift key while the other is held
        // does not end the modifier.
        shift_[side(XK_Shift_L)] = down;
        break;
    case XK_Control_L:
    case XK_Control_R:
        ctrl_[side(XK_Control_L)] = down;
        break;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        alt_[(base == XK_Alt_L || base == XK_Meta_L) ? 0 : 1] = down;
        break;
    case XK_Super_L:
    case XK_Super_R:
        super_[side(XK_Super_L)] = down;
        break;
    default:
        break;
    }
    InputEvent key;
    key.kind = InputEvent::Kind::Key;
    // The mask keeps the index within the 512 entries of KeysDown and of keys_changed.
    key.index = static_cast<int>(event.keycode) & 511;
    key.down = down;
    input_.push_back(key);
    if (!down) return;
    unsigned codepoint = 0;
    // Keysyms of this form carry a Unicode code point in their low 24 bits: 0x010020AC is U+20AC.
    // Otherwise XLookupString's single Latin-1 byte equals its code point; the unsigned cast keeps
    // bytes from 128 up from turning negative.
    if ((symbol & 0xFF000000UL) == 0x01000000UL) {
        codepoint = static_cast<unsigned>(symbol & 0x00FFFFFFUL);
    } else if (length == 1) {
        codepoint = static_cast<unsigned char>(text[0]);
    }
    const bool control_held = (event.state & ControlMask) != 0;
    // Control characters, DEL and combinations with Ctrl are not text, so Ctrl+C reaches ImGui as
    // a key and types nothing.
    if (codepoint >= 32 && codepoint != 127 && !control_held) {
        InputEvent character;
        character.kind = InputEvent::Kind::Char;
        character.codepoint = codepoint;
        input_.push_back(character);
    }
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
            // A move after a button change waits as well, or ImGui would see the click at the
            // later spot. A press, a move and a release queued together thus take two frames: the
            // press, then the move with the release.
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
            // Client callbacks run on the drawing thread, in the order of the input and before
            // ImGui's new frame begins.
            client_.on_focus(event.down);
            break;
        case InputEvent::Kind::Size:
            client_.on_size(event.size);
            break;
        case InputEvent::Kind::Drop:
            client_.on_file_drop(event.paths);
            break;
        }
        // Removed after use, because event refers into the queue. The early returns above skip
        // this, so the event they stop at is the first one of the next frame.
        input_.pop_front();
    }
    io.KeyShift = shift_[0] || shift_[1];
    io.KeyCtrl = ctrl_[0] || ctrl_[1];
    io.KeyAlt = alt_[0] || alt_[1];
    io.KeySuper = super_[0] || super_[1];
}

// False means that the surface was unusable, that GL reported an error or that something outside
// the guarded client calls threw. A client whose frame throws still gets what it had built drawn,
// and that alone does not make the result false.
bool X11Surface::frame(bool on_main_thread, Image* capture) noexcept {
    if (display_ == nullptr || imgui_ == nullptr || window_gone_ || connection_lost(display_))
        return false;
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
            // ImGui needs a time step above zero, and the upper bound keeps a long pause from
            // making animations jump: a gap of 5 seconds counts as 1. The client's delta_seconds
            // is not clamped, and is 0 for the first frame.
            io.DeltaTime = static_cast<float>(std::clamp(delta, 1e-4, 1.0));
            // Taken from the pixels, so that size times scale meets the framebuffer: 601 pixels at
            // 1.5 are 400.67 units here, where logical_ holds the rounded 401.
            io.DisplaySize = ImVec2(static_cast<float>(pixel_width_) / scale_,
                                    static_cast<float>(pixel_height_) / scale_);
            io.DisplayFramebufferScale = ImVec2(scale_, scale_);
            apply_input(io);

            // The renderer comes first because it creates its font texture on first use, which
            // builds the font atlas that ImGui::NewFrame needs.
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
            // Closes the windows and stacks that the client left open when it threw, so that
            // Render finds a balanced frame.
            if (failed) ImGui::ErrorCheckEndFrameRecover(log_recovery, nullptr);
            ImGui::Render();
            int shape = ImGui::GetMouseCursor();
            // The client's grab hands take precedence over ImGui's shape. If the call throws,
            // ImGui's shape stays.
            try {
                const ExtraCursor extra = client_.extra_cursor();
                if (extra == ExtraCursor::Grab) shape = kGrabShape;
                if (extra == ExtraCursor::Grabbing) shape = kGrabbingShape;
            } catch (...) {
            }
            show_cursor(shape);

            glViewport(0, 0, static_cast<GLsizei>(pixel_width_),
                       static_cast<GLsizei>(pixel_height_));
            // After a swap the back buffer's content is undefined, so whatever the draw lists do
            // not cover has to be cleared.
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            // The frame's draw lists are drawn: textures released in it go.
            textures_.free_released();
        }
        // The pixels are read before the swap, while the back buffer still holds this frame.
        if (capture != nullptr) {
            capture->width = pixel_width_;
            capture->height = pixel_height_;
            const std::size_t stride = std::size_t{pixel_width_} * 4;
            std::vector<std::uint8_t> bottom_up(stride * pixel_height_);
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, static_cast<GLsizei>(pixel_width_),
                         static_cast<GLsizei>(pixel_height_), GL_RGBA, GL_UNSIGNED_BYTE,
                         bottom_up.data());
            capture->rgba.resize(bottom_up.size());
            // GL returns the bottom row first and the image starts at the top, so the rows are
            // copied in reverse: of three rows, row 0 comes from row 2.
            for (std::uint32_t y = 0; y < pixel_height_; ++y) {
                std::memcpy(capture->rgba.data() + stride * y,
                            bottom_up.data() + stride * (pixel_height_ - 1 - y), stride);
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
    // ImGui's "no cursor" is -1 and shows the arrow here like other values out of range, which
    // also keeps the index within cursors_.
    if (shape < 0 || shape >= kCursorShapeCount) shape = ImGuiMouseCursor_Arrow;
    if (shape == shown_cursor_) return;
    // Loaded on first use and kept until destroy frees it.
    if (cursors_[shape] == 0) cursors_[shape] = load_cursor(display_, shape);
    XDefineCursor(display_, window_, cursors_[shape]);
    shown_cursor_ = shape;
}

// The new size is stored at once, so the next frame is drawn with it before the server has
// answered. If the window ends up with another size, its ConfigureNotify corrects the stored
// values. A width or height of zero is refused.
bool X11Surface::resize(ShellSize size) noexcept {
    if (display_ == nullptr || window_ == 0 || window_gone_ || size.width == 0 || size.height == 0)
        return false;
    if (connection_lost(display_)) return false;
    pixel_width_ = to_pixels(size.width, scale_);
    pixel_height_ = to_pixels(size.height, scale_);
    logical_ = size;
    XResizeWindow(display_, window_, pixel_width_, pixel_height_);
    XFlush(display_);
    queue_size(size);
    return true;
}

} // namespace quillory::framework::platform::x11
