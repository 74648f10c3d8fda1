// The real plug-in's editor under a private X server, through the host
// library: attached to a top-level parent window and photographed, opened
// and closed fifty times while another thread processes (whose calls
// allocate nothing and lock only the plug-in lock while the editor shows a
// Ferrant slot), and two instances with their editors open at once. This
// program replaces operator new and pthread_mutex_lock (the realtime watch).
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "testing/x_server.hpp"
#include "tests/realtime_watch.hpp"
#include "tools/quillory-host/editor.hpp"
#include "tools/quillory-host/instance.hpp"
#include "tools/quillory-host/module.hpp"
// Last: X11 defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xlib.h>

namespace {

using namespace quillory;
using namespace quillory::host;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Linux lists one entry per thread of the process in /proc/self/task; entries starting with a dot
// are "." and "..", not threads. The result is 0 when the directory cannot be opened.
std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Packs the four bytes of each pixel into one integer as a set key. Byte order does not matter,
// since keys are only compared for equality. A single flat fill gives 1 and an empty picture gives
// 0, so the tests ask for more than 2.
std::size_t colour_count(const framework::platform::Image& image) {
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        std::uint32_t colour = 0;
        std::memcpy(&colour, &image.rgba[i], 4);
        colours.insert(colour);
    }
    return colours.size();
}

class EditorScreenshot : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        std::string why;
        display_ = server_.start(why);
        // The skip returns from SetUp at once, leaving x_ and module_ null. TearDown still runs
        // after it and has to cope with both.
        if (display_.empty()) GTEST_SKIP() << why;
        // The plug-in's editor opens its window on $DISPLAY.
        setenv("DISPLAY", display_.c_str(), 1);
        x_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(x_, nullptr);
        module_ = std::make_unique<Module>(QUILLORY_BUNDLE);
    }
    void TearDown() override {
        // Instances are locals of the test bodies, so they are gone before the module they came
        // from is released here. The X server is a fixture member and outlives this function.
        module_.reset();
        if (x_ != nullptr) XCloseDisplay(x_);
    }

    std::unique_ptr<Instance> instance(const char* kind) {
        return std::make_unique<Instance>(*module_, module_->find_class(kind).class_id);
    }

    // Direct children only. XSync first makes the server work through what this connection has
    // sent; a failed query gives an empty list.
    std::vector<Window> children(unsigned long parent) {
        XSync(x_, False);
        Window root = 0, up = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> result;
        if (XQueryTree(x_, static_cast<Window>(parent), &root, &up, &list, &count) != 0)
            result.assign(list, list + count);
        // Xlib allocates the list for the caller and leaves it null when the window has no
        // children.
        if (list != nullptr) XFree(list);
        return result;
    }

    // Windows anywhere below the root: parents and their children.
    std::size_t window_count(Window window = 0) {
        // 0 stands for the root window. The recursion passes real window ids, so the sync happens
        // once per count.
        if (window == 0) {
            XSync(x_, False);
            window = DefaultRootWindow(x_);
        }
        Window root = 0, up = 0, *list = nullptr;
        unsigned count = 0;
        std::size_t total = 0;
        if (XQueryTree(x_, window, &root, &up, &list, &count) != 0) {
            // The starting window itself is not counted: a root with one parent window holding one
            // child gives 1 + (1 + 0) = 2, and an empty screen gives 0.
            for (unsigned i = 0; i < count; ++i) total += 1 + window_count(list[i]);
        }
        if (list != nullptr) XFree(list);
        return total;
    }

    // On a busy machine the first frames may not have reached the window yet:
    // the editor gets a few more turns of the run loop before it is judged.
    static framework::platform::Image grab_when_drawn(EditorWindow& window) {
        framework::platform::Image picture = window.grab();
        // At most 20 turns of 250 ms, so about five seconds. A picture that stays blank is still
        // returned, and the caller's colour check then fails.
        for (int turn = 0; turn < 20 && colour_count(picture) <= 2u; ++turn) {
            window.run_for(250ms);
            picture = window.grab();
        }
        return picture;
    }

    bool viewable(Window window) {
        XWindowAttributes attributes{};
        // IsViewable requires every ancestor to be mapped too; a mapped child of an unmapped
        // parent does not pass.
        return XGetWindowAttributes(x_, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    ::quillory::testing::XServer server_;
    std::string display_;
    Display* x_ = nullptr;
    std::unique_ptr<Module> module_;
};

TEST_F(EditorScreenshot, TheEditorDrawsInAMappedChildOfTheParentWindow) {
    for (const char* kind : {"Fx", "Instrument"}) {
        auto plugin = instance(kind);
        // Declared after the instance, so the window is destroyed before the plug-in it shows.
        EditorWindow window(*plugin);
        window.run_for(300ms);
        const std::vector<Window> inside = children(window.parent());
        ASSERT_EQ(inside.size(), 1u) << kind;
        EXPECT_TRUE(viewable(inside[0])) << kind;
        EXPECT_TRUE(viewable(static_cast<Window>(window.parent()))) << kind;

        const framework::platform::Image picture = grab_when_drawn(window);
        vst3::ViewRect size{};
        ASSERT_EQ(window.view()->getSize(&size), vst3::kResultOk);
        EXPECT_EQ(picture.width, static_cast<std::uint32_t>(size.right - size.left)) << kind;
        EXPECT_EQ(picture.height, static_cast<std::uint32_t>(size.bottom - size.top)) << kind;
        EXPECT_GT(colour_count(picture), 2u) << kind;
    }
}

TEST_F(EditorScreenshot, TheCommandWritesANonBlankPng) {
    const fs::path png =
        fs::temp_directory_path() / ("quillory-shot-" + std::to_string(getpid()) + ".png");
    // Only standard output is discarded; error messages of the command still reach the test log.
    const std::string command = std::string(QUILLORY_HOST_EXE) + " screenshot " + QUILLORY_BUNDLE +
                                " --class midi --out " + png.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&read, png.c_str()), 0);
    // The format has to be chosen before the buffer is sized: PNG_IMAGE_SIZE depends on it. At
    // four bytes a pixel, 720 by 340 needs 979200 bytes.
    read.format = PNG_FORMAT_RGBA;
    framework::platform::Image picture;
    picture.width = read.width;
    picture.height = read.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(read));
    // A row stride of 0 tells libpng that the rows are tightly packed, which matches the buffer
    // size above.
    ASSERT_NE(png_image_finish_read(&read, nullptr, picture.rgba.data(), 0, nullptr), 0);
    EXPECT_GE(picture.width, 720u);
    EXPECT_GE(picture.height, 340u);
    EXPECT_GT(colour_count(picture), 2u);
    if (const char* keep = std::getenv("QUILLORY_SHOT_PNG"))
        fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
    fs::remove(png);
}

TEST_F(EditorScreenshot, FiftyOpensAndClosesWhileProcessingLeaveNothingBehind) {
    auto plugin = instance("Fx");
    ProcessSettings settings;
    settings.process_mode = vst3::kRealtime;
    settings.max_block = 256;
    plugin->start(settings);
    const auto channels = static_cast<std::size_t>(plugin->main_channels(vst3::kOutput));
    const auto inputs = static_cast<std::size_t>(plugin->main_channels(vst3::kInput));

    // One round first: the GL driver starts helper threads once.
    { EditorWindow warm_up(*plugin); }
    // Baselines are taken after the warm-up window has closed and before the audio thread starts,
    // so the final counts can be compared for equality.
    const std::size_t threads = thread_count();
    const std::size_t windows = window_count();
    ASSERT_NE(plugin->run_loop(), nullptr);
    const std::size_t handlers = plugin->run_loop()->handler_count();

    std::atomic<int> blocks{0};
    std::atomic<bool> failed{false};
    std::atomic<int> allocating_blocks{0};
    std::atomic<int> most_locks{0};
    // Watched: the plug-in's own process call, not the host library's work
    // around it.
    plugin->before_process = [] { realtime_watch::arm(); };
    plugin->after_process = [] { realtime_watch::disarm(); };
    // Declared after the atomics and the instance it uses. If an assertion below returns early,
    // the jthread's destructor requests the stop and joins while they are still alive.
    std::jthread audio([&](std::stop_token stop) {
        std::vector<std::vector<float>> in(inputs, std::vector<float>(256, 0.1f));
        std::vector<std::vector<float>> out(channels, std::vector<float>(256));
        std::vector<const float*> in_ptrs;
        std::vector<float*> out_ptrs;
        for (auto& c : in) in_ptrs.push_back(c.data());
        for (auto& c : out) out_ptrs.push_back(c.data());
        while (!stop.stop_requested()) {
            if (plugin->process(in_ptrs, out_ptrs, 256).result != vst3::kResultOk) failed = true;
            if (realtime_watch::allocations() != 0) ++allocating_blocks;
            // Load, max and store are not one atomic step; this holds because only the audio
            // thread writes the value.
            most_locks = std::max(most_locks.load(), realtime_watch::locks.load());
            ++blocks;
        }
    });

    for (int round = 0; round < 50; ++round) {
        EditorWindow window(*plugin);
        window.run_for(20ms);
        // The window closes at the end of each round, so every round is a full open and close.
        ASSERT_EQ(children(window.parent()).size(), 1u) << round;
    }
    // Some blocks ran while the editor opened and closed.
    for (int waited = 0; blocks.load() == 0 && waited < 1000; ++waited)
        std::this_thread::sleep_for(5ms);
    // The thread must have ended before the instance is stopped, as it calls process in a loop,
    // and before thread_count below, which would include it.
    audio.request_stop();
    audio.join();
    plugin->stop();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(allocating_blocks.load(), 0);
    EXPECT_LE(most_locks.load(), 1) << "the plug-in lock only";
    EXPECT_EQ(window_count(), windows);
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(plugin->run_loop()->handler_count(), handlers);
}

TEST_F(EditorScreenshot, TwoInstancesHaveTheirEditorsOpenAtOnce) {
    auto first = instance("Fx");
    auto second = instance("Instrument");
    {
        EditorWindow one(*first);
        EditorWindow two(*second);
        one.run_for(200ms);
        two.run_for(100ms);
        for (EditorWindow* window : {&one, &two}) {
            window->raise();
            window->run_for(150ms);
            const std::vector<Window> inside = children(window->parent());
            ASSERT_EQ(inside.size(), 1u);
            EXPECT_TRUE(viewable(inside[0]));
            EXPECT_GT(colour_count(grab_when_drawn(*window)), 2u);
        }
        // Window ids are unique on a server, so equal lists would mean both parents reported the
        // same child.
        EXPECT_NE(children(one.parent()), children(two.parent()));
    }
    XSync(x_, False);
    // An absolute zero, not a baseline: the inner scope has closed both editors, and the private
    // server has no other client opening windows.
    EXPECT_EQ(window_count(), 0u);
}

} // namespace
