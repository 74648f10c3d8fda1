// The Linux window shell under a private Xvfb server: a host-like parent
// window, the shell's child inside it, frames from a stand-in host run loop or
// from the shell's own thread, pictures read back and saved as PNG.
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

namespace quillory::framework::platform {
namespace {

namespace fs = std::filesystem;
using vst3::linux_ui::IEventHandler;
using vst3::linux_ui::IRunLoop;
using vst3::linux_ui::ITimerHandler;

std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// A private X server on a display number that it picks itself.
class Xvfb {
public:
    bool start(std::string& why) {
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            why = "/usr/bin/Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe";
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd_text = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            why = "fork failed";
            return false;
        }
        // Bounded wait for the server to report its display number.
        std::string number;
        for (int turns = 0; turns < 600 && number.find('\n') == std::string::npos; ++turns) {
            pollfd pfd{fds[0], POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            char buffer[16];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            why = "Xvfb did not report a display";
            return false;
        }
        name_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    ~Xvfb() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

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
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Quillory", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(20, 20), ImVec2(300, 120), IM_COL32(36, 242, 244, 255));
        ImGui::SetCursorPos(ImVec2(40, 160));
        ImGui::Text("Quillory");
        ImGui::SetCursorPos(ImVec2(40, 200));
        if (ImGui::Button("Press", ImVec2(120, 40))) ++button_presses;
        for (int i = 0; i < io.InputQueueCharacters.Size; ++i) typed.push_back(static_cast<char>(io.InputQueueCharacters[i]));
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
    vst3::tresult queryInterface(const char* iid, void** obj) override {
        if (IRunLoop::iid.matches(iid)) {
            addRef();
            *obj = static_cast<IRunLoop*>(this);
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 addRef() override { return ++refs; }
    vst3::uint32 release() override { return --refs; }
    vst3::tresult registerEventHandler(IEventHandler* handler, vst3::linux_ui::FileDescriptor fd) override {
        if (refuse) return vst3::kResultFalse;
        handler->addRef();
        events.push_back({handler, fd});
        return vst3::kResultOk;
    }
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
        auto ready = events;
        for (auto& [handler, fd] : ready) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0) handler->onFDIsSet(fd);
        }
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

bool is_blank(const Image& image) {
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        std::uint32_t colour;
        std::memcpy(&colour, &image.rgba[i], 4);
        colours.insert(colour);
        if (colours.size() > 2) return false;
    }
    return true;
}

int count_colour(const Image& image, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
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

PngInfo read_png_header(const fs::path& path) {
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
    void SetUp() override {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        std::string why;
        if (!server_.start(why)) GTEST_SKIP() << why;
        host_ = XOpenDisplay(server_.name().c_str());
        ASSERT_NE(host_, nullptr);
        parent_ = make_parent();
        temp_ = fs::temp_directory_path() /
                ("quillory-shell-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(temp_);
    }
    void TearDown() override {
        if (host_ != nullptr) XCloseDisplay(host_);
        std::error_code ignored;
        if (!temp_.empty()) fs::remove_all(temp_, ignored);
    }

    Window make_parent() {
        const Window window = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 1200, 900, 0, 0,
                                                  WhitePixel(host_, DefaultScreen(host_)));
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

    Xvfb server_;
    Display* host_ = nullptr;
    Window parent_ = 0;
    fs::path temp_;
};

TEST_F(WindowShellTest, DrawsThePlaceholderInAMappedChildOfTheParent) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    EXPECT_FALSE(shell->uses_own_thread());
    EXPECT_EQ(run_loop.timers.size(), 1u);
    EXPECT_EQ(run_loop.events.size(), 1u);
    EXPECT_EQ(run_loop.interval, 16u);
    EXPECT_EQ(client.builds, 1);
    // Open already: a second open is refused and changes nothing.
    EXPECT_FALSE(shell->open(options(parent_), nullptr));
    EXPECT_TRUE(shell->is_open());

    for (int i = 0; i < 3; ++i) run_loop.turn();
    EXPECT_EQ(client.frames, 3);
    EXPECT_TRUE(client.on_main_thread);

    Image picture;
    ASSERT_TRUE(shell->capture(picture));
    EXPECT_EQ(picture.width, 1040u);
    EXPECT_EQ(picture.height, 560u);
    EXPECT_FALSE(is_blank(picture));
    EXPECT_GT(count_colour(picture, 36, 242, 244), 280 * 100 / 2);

    const fs::path png = temp_ / "editor.png";
    std::string error;
    ASSERT_TRUE(write_png(png, picture, error)) << error;
    if (const char* keep = std::getenv("QUILLORY_SHELL_PNG")) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
    const PngInfo info = read_png_header(png);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 1040u);
    EXPECT_EQ(info.height, 560u);

    const auto child = static_cast<Window>(shell->native_handle());
    const std::vector<Window> children = children_of(parent_);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], child);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(host_, child, &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.width, 1040);
    EXPECT_EQ(attributes.height, 560);

    shell->close();
    EXPECT_FALSE(shell->is_open());
    EXPECT_TRUE(run_loop.timers.empty());
    EXPECT_TRUE(run_loop.events.empty());
    EXPECT_TRUE(children_of(parent_).empty());
    EXPECT_EQ(open_x11_connection_count(), 0u);
    const int frames = client.frames;
    run_loop.turn();
    EXPECT_EQ(client.frames, frames);
}

TEST_F(WindowShellTest, DrawsOnItsOwnThreadWithoutARunLoop) {
    PlaceholderClient client;
    auto shell = make_window_shell(client);
    // One round first: the GL driver (and a sanitizer) start helpers once.
    ASSERT_TRUE(shell->open(options(parent_), nullptr));
    shell->close();
    const std::size_t threads_before = thread_count();
    ASSERT_TRUE(shell->open(options(parent_), nullptr));
    EXPECT_TRUE(shell->uses_own_thread());
    EXPECT_GT(thread_count(), threads_before);  // ours, and the GL driver's own while drawing
    ASSERT_TRUE(shell->run_frame());
    Image picture;
    ASSERT_TRUE(shell->capture(picture));
    EXPECT_FALSE(is_blank(picture));
    ASSERT_EQ(children_of(parent_).size(), 1u);
    shell->close();
    // Read once the UI thread is gone: it writes these in every frame.
    EXPECT_FALSE(client.on_main_thread);
    EXPECT_NE(client.frame_thread, std::this_thread::get_id());
    EXPECT_TRUE(children_of(parent_).empty());
    EXPECT_EQ(open_x11_connection_count(), 0u);
    EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(WindowShellTest, FallsBackToItsOwnThreadWhenTheHostRefusesTheRunLoop) {
    for (const bool only_the_timer : {false, true}) {
        PlaceholderClient client;
        FakeRunLoop run_loop;
        run_loop.refuse = !only_the_timer;
        run_loop.refuse_timer = only_the_timer;
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
        EXPECT_TRUE(shell->uses_own_thread());
        // Nothing stays registered with a host that said no.
        EXPECT_TRUE(run_loop.events.empty());
        EXPECT_TRUE(run_loop.timers.empty());
        EXPECT_TRUE(shell->run_frame());
        EXPECT_EQ(children_of(parent_).size(), 1u);
        shell->close();
        EXPECT_EQ(run_loop.refs, 1);
        EXPECT_TRUE(children_of(parent_).empty());
        EXPECT_EQ(client.builds, 1);
    }
}

TEST_F(WindowShellTest, AManualDriverDrawsOnlyWhenAsked) {
    PlaceholderClient client;
    auto shell = make_window_shell(client);
    const std::size_t threads_before = thread_count();
    ASSERT_TRUE(shell->open(options(parent_), make_manual_frame_driver()));
    EXPECT_FALSE(shell->uses_own_thread());
    EXPECT_EQ(client.frames, 0);
    ASSERT_TRUE(shell->run_frame());
    ASSERT_TRUE(shell->run_frame());
    EXPECT_EQ(client.frames, 2);
    EXPECT_TRUE(client.on_main_thread);
    EXPECT_EQ(client.frame_thread, std::this_thread::get_id());
    shell->close();
    EXPECT_LE(thread_count(), threads_before);
    EXPECT_FALSE(shell->run_frame());
}

TEST_F(WindowShellTest, FindsTheRunLoopThatThePlugFrameOffers) {
    FakeRunLoop run_loop;
    EXPECT_EQ(find_run_loop_frame_driver(nullptr), nullptr);
    {
        auto driver = find_run_loop_frame_driver(&run_loop);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(run_loop.refs, 2);  // the driver's own reference
        PlaceholderClient client;
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent_), std::move(driver)));
        EXPECT_FALSE(shell->uses_own_thread());
        run_loop.turn();
        EXPECT_EQ(client.frames, 1);
    }
    EXPECT_EQ(run_loop.refs, 1);
    EXPECT_TRUE(run_loop.timers.empty());
}

TEST_F(WindowShellTest, ScalesThePixelsButNotTheLogicalSize) {
    // Xft.dpi 192 in the server's resources: the system's scale factor is 2.
    const char* resources = "Xft.dpi:\t192\n";
    XChangeProperty(host_, DefaultRootWindow(host_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), static_cast<int>(std::strlen(resources)));
    XSync(host_, False);
    EXPECT_EQ(system_content_scale(server_.name()), 2.0f);
    struct Case {
        float asked;
        float scale;
    };
    for (const Case c : {Case{1.5f, 1.5f}, Case{0.0f, 2.0f}, Case{1.0f, 1.0f}}) {
        PlaceholderClient client;
        FakeRunLoop run_loop;
        auto shell = make_window_shell(client);
        ShellOptions o = options(parent_, {400, 300});
        o.scale = c.asked;
        ASSERT_TRUE(shell->open(o, make_run_loop_frame_driver(&run_loop)));
        EXPECT_EQ(shell->content_scale(), c.scale);
        EXPECT_EQ(shell->size(), (ShellSize{400, 300}));
        Image picture;
        ASSERT_TRUE(shell->capture(picture));
        EXPECT_EQ(picture.width, static_cast<std::uint32_t>(400 * c.scale));
        EXPECT_EQ(picture.height, static_cast<std::uint32_t>(300 * c.scale));
        // The placeholder's 280 x 100 unit block covers scale squared as many pixels.
        EXPECT_GT(count_colour(picture, 36, 242, 244), static_cast<int>(280 * 100 * c.scale * c.scale * 0.9f));
        EXPECT_LT(count_colour(picture, 36, 242, 244), static_cast<int>(280 * 100 * c.scale * c.scale * 1.1f));
        shell->close();
    }
}

TEST_F(WindowShellTest, KeepsTheHostsGlContextCurrent) {
    // The host draws with GL on the same thread: its context stays current.
    static const int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    XVisualInfo* visual = glXChooseVisual(host_, DefaultScreen(host_), const_cast<int*>(attributes));
    ASSERT_NE(visual, nullptr);
    GLXContext host_context = glXCreateContext(host_, visual, nullptr, True);
    XFree(visual);
    ASSERT_NE(host_context, nullptr);
    ASSERT_TRUE(glXMakeCurrent(host_, parent_, host_context));

    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    EXPECT_EQ(glXGetCurrentContext(), host_context);
    run_loop.turn();
    EXPECT_EQ(client.frames, 1);
    EXPECT_EQ(glXGetCurrentContext(), host_context);
    EXPECT_EQ(glXGetCurrentDrawable(), parent_);
    shell->close();
    EXPECT_EQ(glXGetCurrentContext(), host_context);

    glXMakeCurrent(host_, None, nullptr);
    glXDestroyContext(host_, host_context);
}

TEST_F(WindowShellTest, OpeningAndClosingFiftyTimesLeavesNoWindowTimerOrThread) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    // One round first: the GL driver loads and sets itself up once per process.
    {
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent_), nullptr));
        shell->close();
    }
    const std::size_t threads_before = thread_count();
    for (int round = 0; round < 50; ++round) {
        auto shell = make_window_shell(client);
        const bool own_thread = round % 2 == 1;
        ASSERT_TRUE(shell->open(options(parent_), own_thread ? nullptr : make_run_loop_frame_driver(&run_loop)))
            << "round " << round;
        if (own_thread) {
            ASSERT_TRUE(shell->run_frame());
        } else {
            run_loop.turn();
        }
        ASSERT_EQ(children_of(parent_).size(), 1u) << "round " << round;
        shell->close();
        ASSERT_TRUE(children_of(parent_).empty()) << "round " << round;
        ASSERT_TRUE(run_loop.timers.empty());
        ASSERT_TRUE(run_loop.events.empty());
    }
    EXPECT_EQ(run_loop.refs, 1);
    EXPECT_EQ(open_x11_connection_count(), 0u);
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(client.builds, 51);
}

TEST_F(WindowShellTest, TwoShellsCanBeOpenAtOnce) {
    const Window second_parent = make_parent();
    PlaceholderClient first_client, second_client;
    FakeRunLoop run_loop;
    auto first = make_window_shell(first_client);
    auto second = make_window_shell(second_client);
    ASSERT_TRUE(first->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    ASSERT_TRUE(second->open(options(second_parent, {900, 400}), nullptr));
    EXPECT_EQ(open_x11_connection_count(), 2u);
    for (int i = 0; i < 5; ++i) {
        run_loop.turn();
        ASSERT_TRUE(second->run_frame());
    }
    Image a, b;
    ASSERT_TRUE(first->capture(a));
    ASSERT_TRUE(second->capture(b));
    EXPECT_FALSE(is_blank(a));
    EXPECT_FALSE(is_blank(b));
    EXPECT_EQ(b.width, 900u);
    EXPECT_EQ(b.height, 400u);
    EXPECT_EQ(children_of(parent_).size(), 1u);
    EXPECT_EQ(children_of(second_parent).size(), 1u);
    first->close();
    // The other editor keeps drawing.
    ASSERT_TRUE(second->capture(b));
    EXPECT_FALSE(is_blank(b));
    second->close();
    EXPECT_EQ(open_x11_connection_count(), 0u);
}

TEST_F(WindowShellTest, RefusesAParentThatIsNotAWindowWithoutEndingTheProcess) {
    int (*host_handler)(Display*, XErrorEvent*) = [](Display*, XErrorEvent*) { return 0; };
    XSetErrorHandler(host_handler);
    const std::size_t threads_before = thread_count();
    PlaceholderClient client;
    auto shell = make_window_shell(client);
    EXPECT_FALSE(shell->open(options(0x1fffff0), nullptr));
    FakeRunLoop run_loop;
    EXPECT_FALSE(shell->open(options(0x1fffff0), make_run_loop_frame_driver(&run_loop)));
    EXPECT_FALSE(shell->is_open());
    EXPECT_TRUE(run_loop.timers.empty());
    EXPECT_EQ(open_x11_connection_count(), 0u);
    EXPECT_LE(thread_count(), threads_before);
    // The handler that was installed before is back.
    EXPECT_EQ(XSetErrorHandler(nullptr), host_handler);
}

TEST_F(WindowShellTest, SetSizeResizesTheChildAndTellsTheClient) {
    for (const bool own_thread : {false, true}) {
        PlaceholderClient client;
        FakeRunLoop run_loop;
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent_), own_thread ? nullptr : make_run_loop_frame_driver(&run_loop)));
        ASSERT_TRUE(shell->set_size({800, 500}));
        EXPECT_FALSE(shell->set_size({0, 500}));
        Image picture;
        ASSERT_TRUE(shell->capture(picture));
        EXPECT_EQ(picture.width, 800u);
        EXPECT_EQ(picture.height, 500u);
        EXPECT_EQ(shell->size(), (ShellSize{800, 500}));
        XWindowAttributes attributes{};
        ASSERT_NE(XGetWindowAttributes(host_, static_cast<Window>(shell->native_handle()), &attributes), 0);
        EXPECT_EQ(attributes.width, 800);
        EXPECT_EQ(attributes.height, 500);
        ASSERT_FALSE(client.sizes.empty());
        EXPECT_EQ(client.sizes.back(), (ShellSize{800, 500}));
        shell->close();
    }
}

TEST_F(WindowShellTest, AClickWithinOneFrameIntervalPressesAButton) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    run_loop.turn();
    const auto child = static_cast<Window>(shell->native_handle());
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = child;
    event.xbutton.root = DefaultRootWindow(host_);
    event.xbutton.x = 100;
    event.xbutton.y = 220;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(host_, child, False, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;
    event.xbutton.state = Button1Mask;
    XSendEvent(host_, child, False, ButtonReleaseMask, &event);
    XKeyEvent key{};
    key.type = KeyPress;
    key.window = child;
    key.root = DefaultRootWindow(host_);
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(host_, XK_q);
    XSendEvent(host_, child, False, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    XSync(host_, False);
    // Bounded: the server hands the events on to the editor's connection.
    for (int i = 0; i < 500 && (client.button_presses == 0 || client.typed.empty()); ++i) {
        run_loop.turn();
        usleep(1000);
    }
    for (int i = 0; i < 3; ++i) run_loop.turn();
    EXPECT_EQ(client.button_presses, 1);
    EXPECT_EQ(client.typed, "q");
    shell->close();
}

// Answers one selection request of the editor (a drop or a paste) from the
// test's own window.
void answer_selection_request(Display* display, const XSelectionRequestEvent& request, const std::string& text) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = request.property;
    XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

TEST_F(WindowShellTest, DroppedFilesReachTheClient) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    const auto target = static_cast<Window>(shell->native_handle());

    // The test plays a file manager: a source window that owns the drag
    // selection and offers a text/uri-list.
    const Window source = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 10, 10, 0, 0, 0);
    const Atom selection = XInternAtom(host_, "XdndSelection", False);
    const Atom uri_list = XInternAtom(host_, "text/uri-list", False);
    const Atom enter = XInternAtom(host_, "XdndEnter", False);
    const Atom position = XInternAtom(host_, "XdndPosition", False);
    const Atom drop = XInternAtom(host_, "XdndDrop", False);
    const Atom status = XInternAtom(host_, "XdndStatus", False);
    const Atom finished = XInternAtom(host_, "XdndFinished", False);
    const Atom copy = XInternAtom(host_, "XdndActionCopy", False);
    XSetSelectionOwner(host_, selection, source, CurrentTime);
    const auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(host_, target, False, NoEventMask, &event);
        XFlush(host_);
    };
    send(enter, 5L << 24, static_cast<long>(uri_list), 0, 0);
    send(position, 0, (10 << 16) | 10, CurrentTime, static_cast<long>(copy));

    bool accepted = false, done = false, finished_ok = false;
    const std::string list = "file:///tmp/My%20Preset.vstpreset\r\nfile://localhost/home/a/b.json\r\n";
    for (int turn = 0; turn < 200 && !done; ++turn) {
        run_loop.turn();
        while (XPending(host_) > 0) {
            XEvent event;
            XNextEvent(host_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == status) {
                accepted = (event.xclient.data.l[1] & 1) != 0;
                send(drop, 0, CurrentTime, 0, 0);
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                finished_ok = (event.xclient.data.l[1] & 1) != 0;
                done = true;
            } else if (event.type == SelectionRequest) {
                EXPECT_EQ(event.xselectionrequest.target, uri_list);
                answer_selection_request(host_, event.xselectionrequest, list);
            }
        }
        usleep(1000);
    }
    run_loop.turn();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(finished_ok);
    ASSERT_EQ(client.drops.size(), 1u);
    EXPECT_EQ(client.drops[0], (std::vector<std::string>{"/tmp/My Preset.vstpreset", "/home/a/b.json"}));
    shell->close();
    XDestroyWindow(host_, source);
}

TEST_F(WindowShellTest, WritesNoImGuiSettingsFile) {
    const fs::path before = fs::current_path();
    fs::current_path(temp_);
    {
        PlaceholderClient client;
        FakeRunLoop run_loop;
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
        for (int i = 0; i < 3; ++i) run_loop.turn();
        shell->close();
    }
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(temp_ / "imgui.ini"));
}

TEST_F(WindowShellTest, SurvivesTheHostDestroyingItsWindowFirst) {
    for (const bool own_thread : {false, true}) {
        const Window parent = make_parent();
        PlaceholderClient client;
        FakeRunLoop run_loop;
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent), own_thread ? nullptr : make_run_loop_frame_driver(&run_loop)));
        if (!own_thread) run_loop.turn();
        XDestroyWindow(host_, parent);
        XSync(host_, False);
        for (int i = 0; i < 3; ++i) {
            if (own_thread) {
                (void)shell->run_frame();
            } else {
                run_loop.turn();
            }
        }
        shell->close();
        EXPECT_FALSE(shell->is_open());
        EXPECT_EQ(open_x11_connection_count(), 0u);
    }
    // The server is still there and the process too.
    EXPECT_TRUE(children_of(parent_).empty());
}

TEST_F(WindowShellTest, EmbedderFocusMessagesReachTheClient) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    const auto child = static_cast<Window>(shell->native_handle());
    const Atom xembed = XInternAtom(host_, "_XEMBED", False);
    for (const long message : {4L, 5L}) {  // XEMBED_FOCUS_IN, XEMBED_FOCUS_OUT
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = child;
        event.xclient.message_type = xembed;
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = message;
        XSendEvent(host_, child, False, NoEventMask, &event);
    }
    XSync(host_, False);
    for (int i = 0; i < 500 && client.focus_changes.size() < 2; ++i) {
        run_loop.turn();
        usleep(1000);
    }
    EXPECT_EQ(client.focus_changes, (std::vector<bool>{true, false}));

    // The child announces itself to an XEmbed embedder as mapped.
    const Atom info = XInternAtom(host_, "_XEMBED_INFO", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(host_, child, info, 0, 2, False, info, &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[1] & 1, 1);
    XFree(data);
    shell->close();
}

TEST_F(WindowShellTest, SurvivesTheXServerGoingAway) {
    // The test's own connection to the server dies as well; a host would
    // have its own handler for that.
    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(host_, [](Display*, void*) {}, nullptr);
    const std::size_t threads_before = thread_count();
    PlaceholderClient run_loop_client, thread_client;
    FakeRunLoop run_loop;
    auto driven = make_window_shell(run_loop_client);
    auto threaded = make_window_shell(thread_client);
    ASSERT_TRUE(driven->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    ASSERT_TRUE(threaded->open(options(parent_), nullptr));
    run_loop.turn();
    ASSERT_TRUE(threaded->run_frame());

    server_.stop();
    for (int i = 0; i < 5; ++i) run_loop.turn();
    // The dead connection is no longer watched, so the host's loop does not spin.
    EXPECT_TRUE(run_loop.events.empty());
    EXPECT_TRUE(run_loop.timers.empty());
    EXPECT_FALSE(threaded->run_frame() && threaded->run_frame() && threaded->run_frame());
    driven->close();
    threaded->close();
    EXPECT_EQ(open_x11_connection_count(), 0u);
    EXPECT_LE(thread_count(), threads_before);
}

TEST_F(WindowShellTest, CopiedTextCanBePastedElsewhere) {
    PlaceholderClient client;
    client.each_frame = [&] {
        if (client.frames == 1) ImGui::SetClipboardText("Caldris \xe2\x80\x94 Hall");
    };
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    run_loop.turn();
    const Atom clipboard = XInternAtom(host_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(host_, "UTF8_STRING", False);
    const Atom property = XInternAtom(host_, "TEST_PASTE", False);
    const Window reader = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 10, 10, 0, 0, 0);
    EXPECT_EQ(XGetSelectionOwner(host_, clipboard), static_cast<Window>(shell->native_handle()));
    XConvertSelection(host_, clipboard, utf8, property, reader, CurrentTime);
    XFlush(host_);
    std::string pasted;
    bool answered = false;
    for (int turn = 0; turn < 500 && !answered; ++turn) {
        run_loop.turn();
        XEvent event;
        while (!answered && XCheckTypedWindowEvent(host_, reader, SelectionNotify, &event)) {
            answered = true;
            ASSERT_EQ(event.xselection.property, property);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            ASSERT_EQ(XGetWindowProperty(host_, reader, property, 0, 1024, True, AnyPropertyType, &type, &format,
                                         &count, &after, &data),
                      Success);
            pasted.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        usleep(1000);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(pasted, "Caldris \xe2\x80\x94 Hall");
    shell->close();
    XDestroyWindow(host_, reader);
}

TEST_F(WindowShellTest, TextCopiedElsewhereIsPastedInTheEditor) {
    const Atom clipboard = XInternAtom(host_, "CLIPBOARD", False);
    const Window owner = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 10, 10, 0, 0, 0);
    XSetSelectionOwner(host_, clipboard, owner, CurrentTime);
    XSync(host_, False);
    const std::string offered = "Session preset";

    PlaceholderClient client;
    std::string pasted;
    std::atomic<bool> done{false};
    client.each_frame = [&] {
        if (done.load()) return;
        pasted = ImGui::GetClipboardText();
        done.store(true);
    };
    // The editor draws on its own thread and waits for the answer there,
    // while this thread plays the other program.
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), nullptr));
    for (int turn = 0; turn < 3000 && !done.load(); ++turn) {
        XEvent event;
        while (XCheckTypedWindowEvent(host_, owner, SelectionRequest, &event)) {
            answer_selection_request(host_, event.xselectionrequest, offered);
        }
        usleep(1000);
    }
    shell->close();
    ASSERT_TRUE(done.load());
    EXPECT_EQ(pasted, offered);
    XDestroyWindow(host_, owner);
}

TEST_F(WindowShellTest, ClientTexturesAreDrawnAndFreedOnceTheirFrameHasRendered) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));

    Image magenta;
    magenta.width = magenta.height = 8;
    magenta.rgba.resize(8 * 8 * 4);
    for (std::size_t i = 0; i < magenta.rgba.size(); i += 4) {
        magenta.rgba[i] = 255;
        magenta.rgba[i + 1] = 0;
        magenta.rgba[i + 2] = 255;
        magenta.rgba[i + 3] = 255;
    }
    ImTextureID texture{};
    bool release_now = false;
    bool existed_after_release = true;
    std::uint32_t max_size = 0;
    std::vector<ImTextureID> refused;
    client.each_frame = [&] {
        ASSERT_NE(client.textures, nullptr);
        TextureStore& store = *client.textures;
        if (texture == ImTextureID{}) {
            max_size = store.max_size();
            texture = store.create(magenta, TextureStore::Filter::Nearest);
            Image empty;
            Image too_wide;
            too_wide.width = max_size + 1;
            too_wide.height = 1;
            too_wide.rgba.resize(std::size_t{too_wide.width} * 4);
            Image short_of_pixels = magenta;
            short_of_pixels.rgba.resize(10);
            for (const Image* bad : {&empty, &too_wide, &short_of_pixels}) {
                refused.push_back(store.create(*bad, TextureStore::Filter::Linear));
            }
        }
        if (release_now) {
            // Still drawn in this frame, freed after it.
            existed_after_release = glIsTexture(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture))) == GL_TRUE;
        }
        ImGui::GetWindowDrawList()->AddImage(texture, ImVec2(400, 300), ImVec2(464, 364));
        if (release_now) {
            store.release(texture);
            store.release(texture); // twice is harmless
            store.release(ImTextureID{});
        }
    };
    run_loop.turn();
    EXPECT_GE(max_size, 1024u);
    EXPECT_NE(texture, ImTextureID{});
    EXPECT_EQ(refused, (std::vector<ImTextureID>(3, ImTextureID{})));
    Image picture;
    ASSERT_TRUE(shell->capture(picture));
    EXPECT_EQ(count_colour(picture, 255, 0, 255), 64 * 64);

    release_now = true;
    ASSERT_TRUE(shell->capture(picture));
    EXPECT_TRUE(existed_after_release);
    EXPECT_EQ(count_colour(picture, 255, 0, 255), 64 * 64);

    bool exists_next_frame = true;
    client.each_frame = [&] {
        exists_next_frame = glIsTexture(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture))) == GL_TRUE;
    };
    run_loop.turn();
    EXPECT_FALSE(exists_next_frame);
    shell->close();
}

TEST_F(WindowShellTest, ArrowKeysReachImGuiWithKeyboardNavigationOff) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    std::vector<ImGuiKey> pressed;
    bool navigation = true;
    client.each_frame = [&] {
        const ImGuiIO& io = ImGui::GetIO();
        navigation = (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
        for (ImGuiKey key : {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow}) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) pressed.push_back(key);
        }
    };
    run_loop.turn();
    const auto child = static_cast<Window>(shell->native_handle());
    for (KeySym symbol : {XK_Up, XK_Down, XK_Left, XK_Right}) {
        XKeyEvent key{};
        key.window = child;
        key.root = DefaultRootWindow(host_);
        key.same_screen = True;
        key.keycode = XKeysymToKeycode(host_, symbol);
        key.type = KeyPress;
        XSendEvent(host_, child, False, KeyPressMask, reinterpret_cast<XEvent*>(&key));
        key.type = KeyRelease;
        XSendEvent(host_, child, False, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    }
    XSync(host_, False);
    // Bounded: one key change per frame reaches ImGui.
    for (int i = 0; i < 500 && pressed.size() < 4; ++i) {
        run_loop.turn();
        usleep(1000);
    }
    EXPECT_FALSE(navigation);
    EXPECT_EQ(pressed, (std::vector<ImGuiKey>{ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow,
                                              ImGuiKey_RightArrow}));
    shell->close();
}

TEST(WritePng, RefusesAPictureWhosePixelsDoNotMatchItsSize) {
    Image image;
    image.width = 4;
    image.height = 4;
    image.rgba.resize(10);
    std::string error;
    EXPECT_FALSE(write_png(fs::temp_directory_path() / "quillory-never.png", image, error));
    EXPECT_FALSE(error.empty());
}

TEST(WritePng, ReportsAFolderThatCannotBeWritten) {
    Image image;
    image.width = 2;
    image.height = 2;
    image.rgba.assign(16, 255);
    std::string error;
    EXPECT_FALSE(write_png("/nonexistent-folder-quillory/x.png", image, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace quillory::framework::platform
