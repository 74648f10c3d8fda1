/*
 * Opens an editor window in one of two modes and routes later calls to the mode that was chosen.
 * open() first offers the surface's connection to the given FrameDriver. If the driver starts, the
 * surface stays on the calling thread and is served through on_readable and on_tick; otherwise the
 * frame thread is started. A non-null surface_ marks the first mode, so the size, scale, handle
 * and frame calls test it before turning to thread_. close() takes down either mode and also
 * cleans up after an open() that threw.
 */
#include "framework/platform/linux/x11_window_shell.hpp"

#include <X11/Xlib.h>

#include <exception>
#include <memory>
#include <utility>

#include "framework/log/log.hpp"
#include "framework/platform/linux/x11_errors.hpp"
#include "framework/platform/linux/x11_frame_thread.hpp"
#include "framework/platform/linux/x11_surface.hpp"

namespace quillory::framework::platform {
namespace {

constexpr const char* kLogModule = "quillory::platform::x11";

using x11::X11FrameThread;
using x11::X11Surface;

// The shell: the window on the host's run loop when it takes the editor,
// else on a frame thread of its own.

class X11WindowShell final : public WindowShell, private FrameDriver::Sink {
  public:
    explicit X11WindowShell(ShellClient& client) : client_(client) {}
    ~X11WindowShell() override { close(); }
    X11WindowShell(const X11WindowShell&) = delete;
    X11WindowShell& operator=(const X11WindowShell&) = delete;

    bool open(const ShellOptions& options, std::unique_ptr<FrameDriver> driver) override;
    void close() noexcept override;
    bool is_open() const noexcept override { return open_; }
    bool uses_own_thread() const noexcept override { return open_ && thread_.running(); }
    bool set_size(ShellSize size) noexcept override;
    ShellSize size() const noexcept override;
    float content_scale() const noexcept override;
    bool run_frame() noexcept override;
    bool capture(Image& out) noexcept override;
    std::uintptr_t native_handle() const noexcept override;

  private:
    // Pumps the surface without drawing; frames come from on_tick.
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
        // The driver is stopped but kept: driver_ and surface_ stay set and open_ stays true until
        // close().
        if (surface_ != nullptr && driver_ != nullptr && surface_->lost()) driver_->stop();
    }
    bool main_thread_frame(Image* capture) noexcept;

    ShellClient& client_;
    bool open_ = false;
    // True while main_thread_frame pumps or draws, so that a nested call can be turned away.
    bool in_frame_ = false;

    // Window on the opening thread, driven by the host's run loop.
    std::unique_ptr<X11Surface> surface_;
    std::unique_ptr<FrameDriver> driver_;

    // Window on the shell's own UI thread.
    X11FrameThread thread_{client_};
};

bool X11WindowShell::open(const ShellOptions& options, std::unique_ptr<FrameDriver> driver) {
    if (open_) return false;
    if (options.size.width == 0 || options.size.height == 0) return false;
    try {
        if (driver != nullptr) {
            auto surface = std::make_unique<X11Surface>(client_);
            if (!surface->create_window(options)) return false;
            // The driver gets the connection's descriptor and this object as its sink. surface_ is
            // still null here, so a callback that arrives during start() does nothing.
            if (driver->start(surface->fd(), options.frame_interval_ms, *this)) {
                // The editor is built only once the host has taken the driver.
                if (!surface->start_renderer()) {
                    // The driver was started on the local surface's descriptor, so it must stop
                    // before that surface is destroyed on return.
                    driver->stop();
                    return false;
                }
                surface_ = std::move(surface);
                driver_ = std::move(driver);
                open_ = true;
                return true;
            }
            log::warn(kLogModule,
                      "the host's run loop refused the editor; drawing on a thread of its own");
            // The refused surface is taken down before the frame thread starts with the same
            // options.
            surface->destroy();
        }
        open_ = thread_.start(options);
        return open_;
    } catch (const std::exception& e) {
        log::error(kLogModule, "cannot open the editor window: {}", e.what());
    } catch (...) {
        log::error(kLogModule, "cannot open the editor window");
    }
    // Reached after an exception: whatever was set up by then is taken down and the shell counts
    // as closed again.
    close();
    return false;
}

void X11WindowShell::close() noexcept {
    // The driver goes first, so that it no longer calls into the surface when that is destroyed.
    // Both pointers are reset, so a repeated close() skips them; the thread is told to stop in
    // either mode.
    if (driver_ != nullptr) {
        driver_->stop();
        driver_.reset();
    }
    if (surface_ != nullptr) {
        surface_->destroy();
        surface_.reset();
    }
    thread_.stop();
    open_ = false;
}

bool X11WindowShell::set_size(ShellSize size) noexcept {
    if (!open_ || size.width == 0 || size.height == 0) return false;
    if (surface_ != nullptr) return surface_->resize(size);
    return thread_.set_size(size);
}

ShellSize X11WindowShell::size() const noexcept {
    if (!open_) return {};
    if (surface_ != nullptr) return surface_->size();
    return thread_.size();
}

float X11WindowShell::content_scale() const noexcept {
    if (!open_) return 1.0f;
    if (surface_ != nullptr) return surface_->scale();
    return thread_.scale();
}

std::uintptr_t X11WindowShell::native_handle() const noexcept {
    if (!open_) return 0;
    if (surface_ != nullptr) return surface_->window();
    return thread_.window();
}

bool X11WindowShell::main_thread_frame(Image* capture) noexcept {
    // A frame can be asked for while one is running, for instance when the client calls capture()
    // as it draws. The nested call returns false instead of starting a second frame inside the
    // first.
    if (surface_ == nullptr || in_frame_) return false;
    in_frame_ = true;
    surface_->pump();
    const bool ok = surface_->frame(true, capture);
    in_frame_ = false;
    return ok;
}

bool X11WindowShell::run_frame() noexcept {
    if (!open_) return false;
    if (surface_ != nullptr) return main_thread_frame(nullptr);
    return thread_.frame(false, nullptr);
}

bool X11WindowShell::capture(Image& out) noexcept {
    if (!open_) return false;
    if (surface_ != nullptr) return main_thread_frame(&out);
    return thread_.frame(true, &out);
}

} // namespace

std::size_t open_x11_connection_count() noexcept {
    return x11::registered_connection_count();
}

std::unique_ptr<WindowShell> make_window_shell(ShellClient& client) {
    return std::make_unique<X11WindowShell>(client);
}

// Uses a short-lived connection of its own, so no shell needs to be open. An empty name is passed
// as null, which makes XOpenDisplay use the DISPLAY environment variable; a display that cannot be
// opened gives a scale of 1.
float system_content_scale(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) return 1.0f;
    const float scale = x11::parse_xft_dpi_scale(display);
    XCloseDisplay(display);
    return scale;
}

} // namespace quillory::framework::platform
