#pragma once
// The window shell: the editor's own window inside the host's window.
//
// The shell opens a child window in a parent that the host hands to the
// plug-in view, gives it a GPU context and a Dear ImGui context of its own,
// turns the system's input events into ImGui input and calls its client once
// per frame between ImGui's begin and end of a frame. Everything system-
// specific sits behind this header; the Linux shell (X11, GLX) is
// linux/x11_window_shell.hpp, and a macOS shell is a folder beside it.
//
// Who turns the frames is a `FrameDriver`:
// - the host's run loop (on Linux the VST3 `IRunLoop`, see
//   linux/run_loop_frame_driver.hpp): the shell lives entirely on the thread
//   that opened it, the host's main thread, and the host calls the driver's
//   timer and descriptor handlers there. The client's callbacks then run on
//   the host's main thread.
// - no driver (the host offers no run loop): the plug-in cannot make the
//   host's main thread turn, so the shell runs its window on a UI thread of
//   its own. That thread opens its own display connection, window and GPU
//   context, waits on the connection and the frame interval, and calls the
//   client there. `FrameInfo::on_main_thread` is then false and the client
//   must hand anything that needs the main thread (host calls) to the
//   main-thread task source.
//
// All shell methods are called on the thread that opened the shell. No method
// throws.
//
// A VST3 view on Linux uses it like this:
//   attached(parent, "X11EmbedWindowID"):
//     shell_ = make_window_shell(client_);
//     ShellOptions options;
//     options.parent = reinterpret_cast<std::uintptr_t>(parent);
//     options.size = {width, height};   // editor units; scale 1 = host pixels
//     // The plug frame (or the factory's host context) offers the run loop;
//     // without one the shell draws on its own thread.
//     shell_->open(options, find_run_loop_frame_driver(plug_frame_));
//   onSize: shell_->set_size({width, height});
//   removed: shell_->close();

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

namespace quillory::framework::platform {

// A size in the editor's logical units (points).
struct ShellSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ShellSize&, const ShellSize&) = default;
};

// An RGBA picture, 8 bits per channel, straight alpha, rows from the top.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The client's own pictures on the GPU, drawn with ImGui's image calls.
// Called on the drawing thread inside the client's callbacks only.
class TextureStore {
  public:
    // Linear and Nearest sample the picture itself; LinearMipmapped (for
    // pictures drawn smaller than they were made) also uploads its mipmap
    // levels and samples linearly within and between the two levels nearest
    // the size on the screen, so a picture shrunk by any amount stays smooth.
    enum class Filter : std::uint8_t { Linear, Nearest, LinearMipmapped };
    virtual ~TextureStore() = default;
    // Uploads a picture (edge clamping; mipmaps with LinearMipmapped only);
    // a null id when it cannot (an empty picture, a side above max_size(),
    // no GPU memory).
    virtual ImTextureID create(const Image& image, Filter filter) = 0;
    // Frees a texture once the frame being built now has rendered, so a draw
    // list of this frame may still refer to it. A null id is ignored.
    virtual void release(ImTextureID id) = 0;
    // The largest side of a texture the GPU takes.
    virtual std::uint32_t max_size() const = 0;
};

// Pointer shapes beyond ImGui's own; the shell asks the client for one after
// each frame (ShellClient::extra_cursor) and shows it in place of ImGui's.
enum class ExtraCursor : std::uint8_t { Standard, Grab, Grabbing };

// What the client gets with each frame. The ImGui context is current, and
// ImGui::NewFrame has run; the shell renders after frame() returns.
struct FrameInfo {
    ImGuiContext* imgui = nullptr;
    // The window's texture store; valid for this frame.
    TextureStore* textures = nullptr;
    ShellSize size;             // logical size of the window
    float scale = 1.0f;         // pixels per logical unit
    double delta_seconds = 0.0; // time since the previous frame
    std::uint64_t index = 0;    // 0 for the first frame
    bool on_main_thread = true; // false on the shell's own UI thread
};

// The shell's caller: the editor window's content. Every callback runs on the
// thread that draws (see above) with the shell's ImGui context current; none
// may throw (an escaping exception is caught and logged by the shell).
class ShellClient {
  public:
    virtual ~ShellClient() = default;

    // Once per opened window, after the ImGui context exists and before the
    // first frame: fonts and style.
    virtual void build(ImGuiContext& context) { (void)context; }

    // Once per frame, between ImGui's begin and end of the frame.
    virtual void frame(const FrameInfo& info) = 0;

    // A pointer shape ImGui has no name for, asked after each frame; Standard
    // shows ImGui's own cursor.
    virtual ExtraCursor extra_cursor() const { return ExtraCursor::Standard; }

    // The window's size changed (logical units), by set_size or by the system.
    virtual void on_size(ShellSize size) { (void)size; }

    // The window gained or lost the key focus.
    virtual void on_focus(bool focused) { (void)focused; }

    // Files were dropped onto the window: local paths, in the order given.
    virtual void on_file_drop(const std::vector<std::string>& paths) { (void)paths; }
};

// A source of frame ticks and descriptor wake-ups on the host's main thread.
class FrameDriver {
  public:
    // The shell's side of a running driver. Both calls come on the thread that
    // started the driver.
    class Sink {
      public:
        virtual ~Sink() = default;
        // The descriptor given to start() is readable.
        virtual void on_readable() noexcept = 0;
        // One frame interval has passed.
        virtual void on_tick() noexcept = 0;
    };

    virtual ~FrameDriver() = default;

    // Starts calling sink.on_readable() whenever fd is readable and
    // sink.on_tick() every interval_ms. False when the host refuses; nothing
    // is left registered then.
    virtual bool start(int fd, std::uint32_t interval_ms, Sink& sink) noexcept = 0;

    // Stops both; after it returns the sink is never called again. Harmless
    // when not started.
    virtual void stop() noexcept = 0;
};

struct ShellOptions {
    // The host's parent window: on Linux the X11 window id.
    std::uintptr_t parent = 0;
    // Initial logical size; both must be at least 1.
    ShellSize size{1040, 348};
    // Pixels per logical unit; 0 or less means the system's scale factor
    // (`system_content_scale`). A VST3 view whose host pixels equal editor
    // units passes 1.
    float scale = 1.0f;
    // Window title (for window managers and tools; a child window shows none).
    std::string title = "Quillory";
    // Frame interval of the host's timer or of the UI thread.
    std::uint32_t frame_interval_ms = 16;
    // X11 display to connect to; empty means $DISPLAY. The parent must live
    // on this display.
    std::string display_name;
};

class WindowShell {
  public:
    virtual ~WindowShell() = default;

    // Opens the window in options.parent. With a driver the window lives on
    // the calling thread and the driver turns its frames (the shell keeps the
    // driver until close()); when driver is null, or the driver refuses to
    // start (it is dropped then), the window runs on the shell's own UI
    // thread. The client's build() has run when this returns true. False
    // (and nothing left open) when the parent is not a window, the display
    // cannot be reached or no GPU context can be made; the reason is logged.
    // False as well when the shell is open already.
    virtual bool open(const ShellOptions& options, std::unique_ptr<FrameDriver> driver) = 0;

    // Closes the window: the driver is stopped, the UI thread (if any)
    // joined, every GPU object freed, the ImGui context destroyed, the window
    // destroyed and the display connection closed. Harmless when not open.
    // Not to be called from inside the client's own callbacks.
    virtual void close() noexcept = 0;

    virtual bool is_open() const noexcept = 0;

    // True while the window's frames run on the shell's own UI thread.
    virtual bool uses_own_thread() const noexcept = 0;

    // Resizes the window to a new logical size (both at least 1). False when
    // not open or the size is zero.
    virtual bool set_size(ShellSize size) noexcept = 0;

    // The window's current logical size; zero when not open.
    virtual ShellSize size() const noexcept = 0;

    // Pixels per logical unit of the open window (1 when not open).
    virtual float content_scale() const noexcept = 0;

    // Runs one frame now (input, client frame, render, swap) on the calling
    // thread. For a window driven by a run loop; with the own UI thread it
    // asks that thread for a frame and waits for it. False when not open.
    virtual bool run_frame() noexcept = 0;

    // Draws a fresh frame and reads the window's pixels back. False when not
    // open or the read fails.
    virtual bool capture(Image& out) noexcept = 0;

    // The system's native handle of the child window (X11: the window id);
    // 0 when not open.
    virtual std::uintptr_t native_handle() const noexcept = 0;
};

// A driver that never ticks: the window lives on the opening thread and draws
// only when that thread calls run_frame() (for example on every main-thread
// call a host without a run loop makes), which also handles the pending input.
std::unique_ptr<FrameDriver> make_manual_frame_driver();

// The platform's shell for a client that outlives it.
std::unique_ptr<WindowShell> make_window_shell(ShellClient& client);

// The system's scale factor for windows on the given display (X11: Xft.dpi
// divided by 96, 1 when unset).
float system_content_scale(const std::string& display_name);

// Decodes PNG bytes to 8-bit RGBA with straight alpha. False (and the reason
// in error) when the bytes are no PNG the decoder takes.
bool decode_png(std::span<const std::uint8_t> bytes, Image& out, std::string& error);

// Writes an image as an 8-bit RGBA PNG file. False (and the reason in error)
// when the file cannot be written.
bool write_png(const std::filesystem::path& path, const Image& image, std::string& error);

} // namespace quillory::framework::platform
