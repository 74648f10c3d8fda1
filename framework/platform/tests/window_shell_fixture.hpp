/*
 * Sets up window tests on a private X server, with a client that records what the shell hands it
 * and a host run loop that moves only when a test turns it. A test opens a shell with options()
 * naming a parent window, gets frames through FakeRunLoop::turn() or the shell's own calls, then
 * checks the recorded fields, the child windows or a captured Image. host_ is the test's own
 * connection, separate from the shell's, so requests made on it must be flushed or synced before
 * the shell can see their effect. With a shell that draws on its own thread, the client's fields
 * are written on that thread.
 */
#pragma once
// The Linux window shell under a private Xvfb server: a host-like parent
// window, the shell's child inside it, frames from a stand-in host run loop or
// from the shell's own thread, pictures read back and saved as PNG. What the
// checks of every part of the shell share.
#include <gtest/gtest.h>
// X11 defines macros (None, Bool, Status) that GoogleTest's headers must not see.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <imgui.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/linux/run_loop_frame_driver.hpp"
#include "framework/platform/linux/x11_window_shell.hpp"
#include "framework/platform/window_shell.hpp"
#include "testing/x_server.hpp"

namespace quillory::framework::platform {

namespace fs = std::filesystem;
using vst3::linux_ui::IEventHandler;
using vst3::linux_ui::IRunLoop;
using vst3::linux_ui::ITimerHandler;

// Counts this process's threads as the kernel lists them, one directory entry per thread, so
// threads started inside libraries count too. Gives 0 when the directory cannot be opened.
inline std::size_t thread_count() {
    std::size_t count = 0;
    // The entries "." and ".." add 0 and a numeric thread id adds 1: ".", "..", "4100", "4101"
    // give 2.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The editor's stand-in: a plain panel with the plug-in's name.
class PlaceholderClient final : public ShellClient {
  public:
    void build(ImGuiContext&) override { ++builds; }
    void frame(const FrameInfo& info) override {
        ++frames;
        on_main_thread = info.on_main_thread;
        textures = info.textures;
        frame_thread = std::this_thread::get_id();
        const ImGuiIO& io = ImGui::GetIO();
        // The panel starts at the origin and fills the display, so positions inside it are also
        // positions in the shell's window, in logical units.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Quillory", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        // A fully opaque block of 280 x 100 = 28000 units. Nothing blends into its colour, so
        // count_colour() can look for the exact bytes.
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(20, 20), ImVec2(300, 120),
                                                  IM_COL32(36, 242, 244, 255));
        ImGui::SetCursorPos(ImVec2(40, 160));
        ImGui::Text("Quillory");
        ImGui::SetCursorPos(ImVec2(40, 200));
        if (ImGui::Button("Press", ImVec2(120, 40))) ++button_presses;
        for (int i = 0; i < io.InputQueueCharacters.Size; ++i)
            typed.push_back(static_cast<char>(io.InputQueueCharacters[i]));
        // Runs between Begin and End on the drawing thread, after frames has gone up, so a hook
        // sees frames == 1 in the first frame.
        if (each_frame) each_frame();
        ImGui::End();
    }
    void on_size(ShellSize size) override { sizes.push_back(size); }
    void on_focus(bool focused) override { focus_changes.push_back(focused); }
    void on_file_drop(const std::vector<std::string>& paths) override { drops.push_back(paths); }

    std::function<void()> each_frame;
    TextureStore* textures = nullptr;
    int builds = 0;
    int frames = 0;
    int button_presses = 0;
    bool on_main_thread = false;
    std::thread::id frame_thread;
    std::string typed;
    std::vector<ShellSize> sizes;
    std::vector<bool> focus_changes;
    std::vector<std::vector<std::string>> drops;
};

// A host's Linux run loop that the test turns by hand.
class FakeRunLoop final : public IRunLoop {
  public:
    // A successful query hands the caller a reference that it must release; an unknown interface
    // id gives a null pointer and no reference.
    vst3::tresult queryInterface(const char* iid, void** obj) override {
        if (IRunLoop::iid.matches(iid)) {
            addRef();
            *obj = static_cast<IRunLoop*>(this);
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    // The count is only recorded: reaching zero deletes nothing, so the loop can live on a test's
    // stack. It starts at 1 for the test itself, and a value back at 1 shows that the driver let
    // go.
    vst3::uint32 addRef() override { return ++refs; }
    vst3::uint32 release() override { return --refs; }
    vst3::tresult registerEventHandler(IEventHandler* handler,
                                       vst3::linux_ui::FileDescriptor fd) override {
        // Refuses before addRef(), so a refused handler is neither kept nor referenced.
        if (refuse) return vst3::kResultFalse;
        handler->addRef();
        events.push_back({handler, fd});
        return vst3::kResultOk;
    }
    // Removes the first entry of the handler and gives back the reference taken at registration.
    // It returns right after erase(), which has invalidated the iterator.
    vst3::tresult unregisterEventHandler(IEventHandler* handler) override {
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (it->first == handler) {
                handler->release();
                events.erase(it);
                return vst3::kResultOk;
            }
        }
        return vst3::kInvalidArgument;
    }
    vst3::tresult registerTimer(ITimerHandler* handler, vst3::linux_ui::TimerInterval ms) override {
        // refuse_timer alone lets the event handler register and then fails the timer, the case in
        // which a driver has to undo a half-finished registration.
        if (refuse || refuse_timer) return vst3::kResultFalse;
        handler->addRef();
        timers.push_back(handler);
        interval = ms;
        return vst3::kResultOk;
    }
    vst3::tresult unregisterTimer(ITimerHandler* handler) override {
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (*it == handler) {
                handler->release();
                timers.erase(it);
                return vst3::kResultOk;
            }
        }
        return vst3::kInvalidArgument;
    }

    // One turn of the host's loop: ready descriptors, then the timers.
    void turn() {
        // Walks a copy, because a handler may register or unregister during its callback and that
        // would invalidate iterators into events.
        auto ready = events;
        for (auto& [handler, fd] : ready) {
            // A zero timeout keeps the turn from blocking. Hang-up and error also make poll()
            // return above 0, so a dead connection reaches its handler too.
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0) handler->onFDIsSet(fd);
        }
        // Copied after the event handlers have run, so a timer they removed is not called in this
        // turn.
        auto due = timers;
        for (ITimerHandler* timer : due) timer->onTimer();
    }

    int refs = 1;
    bool refuse = false;
    bool refuse_timer = false;
    vst3::uint64 interval = 0;
    std::vector<std::pair<IEventHandler*, int>> events;
    std::vector<ITimerHandler*> timers;
};

// Treats a picture with at most two distinct RGBA values as blank, an empty one included, and
// stops at the third value.
inline bool is_blank(const Image& image) {
    std::set<std::uint32_t> colours;
    // Adding to i avoids the unsigned wrap of size() - 3 on an empty picture and skips an
    // incomplete last pixel: 10 bytes give two pixels.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        std::uint32_t colour;
        std::memcpy(&colour, &image.rgba[i], 4);
        colours.insert(colour);
        if (colours.size() > 2) return false;
    }
    return true;
}

// Needs an exact match of red, green and blue; alpha is ignored.
inline int count_colour(const Image& image, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    int count = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        count += image.rgba[i] == r && image.rgba[i + 1] == g && image.rgba[i + 2] == b;
    }
    return count;
}

struct PngInfo {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
};

// Reads just the header, without decoding pixels. The version must be set before the libpng call,
// and a failure leaves ok false and the size 0 x 0.
inline PngInfo read_png_header(const fs::path& path) {
    PngInfo info;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) != 0) {
        info.ok = true;
        info.width = image.width;
        info.height = image.height;
    }
    png_image_free(&image);
    return info;
}

class WindowShellTest : public ::testing::Test {
  protected:
    // The software rendering switch is set before a test opens a shell, since Mesa reads it when
    // GL starts. Without a server the test is skipped.
    void SetUp() override {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        std::string why;
        if (server_.start(why).empty()) GTEST_SKIP() << why;
        host_ = XOpenDisplay(server_.name().c_str());
        ASSERT_NE(host_, nullptr);
        parent_ = make_parent();
        temp_ = fs::temp_directory_path() /
                ("quillory-shell-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(temp_);
    }
    // Also runs after a skip or a failed assertion in SetUp, hence the checks for a connection and
    // folder that were never made.
    void TearDown() override {
        if (host_ != nullptr) XCloseDisplay(host_);
        std::error_code ignored;
        if (!temp_.empty()) fs::remove_all(temp_, ignored);
    }

    // At 1200 x 900 the parent holds the default 1040 x 560 child completely. The sync makes the
    // window exist on the server before the shell's connection uses its id.
    Window make_parent() {
        const Window window = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 1200, 900,
                                                  0, 0, WhitePixel(host_, DefaultScreen(host_)));
        XSelectInput(host_, window, SubstructureNotifyMask);
        XMapWindow(host_, window);
        XSync(host_, False);
        return window;
    }

    ShellOptions options(Window parent, ShellSize size = {1040, 560}) const {
        ShellOptions o;
        o.parent = parent;
        o.size = size;
        o.display_name = server_.name();
        return o;
    }

    // Lists direct children only. A window without children gives a null list and a count of 0,
    // which becomes an empty vector.
    std::vector<Window> children_of(Window window) {
        XSync(host_, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> result;
        if (XQueryTree(host_, window, &root, &parent, &children, &count) != 0) {
            result.assign(children, children + count);
        }
        if (children != nullptr) XFree(children);
        return result;
    }

    ::quillory::testing::XServer server_;
    Display* host_ = nullptr;
    Window parent_ = 0;
    fs::path temp_;
};

// Answers one selection request of the editor (a drop or a paste) from the
// test's own window.
inline void answer_selection_request(Display* display, const XSelectionRequestEvent& request,
                                     const std::string& text) {
    // The reply repeats the request's fields so that the requestor can match it to what it asked
    // for.
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = request.property;
    // The data must be in the property before the notification goes out, because the requestor
    // reads it on that event. One connection keeps this order.
    XChangeProperty(display, request.requestor, request.property, request.target, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

} // namespace quillory::framework::platform
