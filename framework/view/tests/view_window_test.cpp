// The view with the stand-in editor under a private X server: attached to a
// host-like parent window, drawn from the host's run loop or from a thread of
// its own, resized from both sides, opened and closed many times, and two
// instances open at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "framework/platform/linux/x11_window_shell.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/view/tests/view_fakes.hpp"
#include "testing/x_server.hpp"
// Last: X11 defines macros (None, Bool, Status) that our headers must not see.
#include <X11/Xlib.h>

namespace quillory::framework::testing {
namespace {

namespace fs = std::filesystem;

// Counts the entries of /proc/self/task, where Linux keeps one directory per thread of this
// process. Names starting with a dot are skipped, so "." and ".." do not count. The result is 0 if
// the directory cannot be opened.
std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Packs the four bytes of each pixel into one integer and lets a set drop the repeats. The byte
// order does not matter, because the values are only compared for equality. Two pixels that differ
// only in alpha count as two colours.
std::size_t colour_count(const platform::Image& image) {
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        std::uint32_t colour = 0;
        std::memcpy(&colour, &image.rgba[i], 4);
        colours.insert(colour);
    }
    return colours.size();
}

// Pixels close to the placeholder's accent colour (its frame line and its
// name, both anti-aliased) within a part of the picture given in fractions
// of its width and height.
std::size_t accent_pixels(const platform::Image& image, float x0 = 0.0f, float y0 = 0.0f,
                          float x1 = 1.0f, float y1 = 1.0f) {
    std::size_t count = 0;
    // The start is rounded down and the end is compared as a float, so a part always includes its
    // first row. For a picture of 1040 by 560 and the corner up to 0.01, x runs from 0 to 10
    // (below 10.4) and y from 0 to 5 (below 5.6).
    for (std::uint32_t y = static_cast<std::uint32_t>(y0 * image.height); y < y1 * image.height;
         ++y) {
        for (std::uint32_t x = static_cast<std::uint32_t>(x0 * image.width); x < x1 * image.width;
             ++x) {
            const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
            // The comparison adds 0 or 1. Low red with high green and blue leaves room for
            // anti-aliased pixels that are not exactly the accent colour.
            count += p[0] < 100 && p[1] > 180 && p[2] > 180;
        }
    }
    return count;
}

// The frame line runs round the picture and the name sits in its middle.
void expect_placeholder(const platform::Image& image) {
    // A flat background with one hard-edged colour would give exactly two, so a third shows that
    // something anti-aliased was drawn.
    EXPECT_GT(colour_count(image), 2u);
    // For 1040 by 560 the threshold is 2 × 1600 - 200 = 3000 pixels, nearly one for each step
    // round the edge. The arithmetic is unsigned, so the picture's width and height must add up to
    // at least 100.
    EXPECT_GT(accent_pixels(image), 2u * (image.width + image.height) - 200);
    // The frame line stays out of this middle part, so accent pixels found here come from the
    // name.
    EXPECT_GT(accent_pixels(image, 0.3f, 0.3f, 0.7f, 0.7f), 200u);
    EXPECT_EQ(accent_pixels(image, 0.0f, 0.0f, 0.01f, 0.01f), 0u); // outside the frame line
}

// One plug-in instance's editor side: the stand-in editor, the instance and
// a view over them.
struct Instance {
    // The frame is set before any attach, because the view looks for the host's run loop through
    // it when the window opens.
    Instance(const std::string& display, std::uint32_t height, FakePlugFrame* frame = nullptr)
        : editor(std::make_shared<PlaceholderEditor>("Quillory", height, display)),
          host(std::make_shared<FakeViewHost>(editor)), view(WrapperView::create(host)) {
        if (frame != nullptr) view->setFrame(frame);
    }
    // The window is closed first, then the frame reference is given back, then the view itself.
    // removed() on a view that is not attached is only refused, so a test may already have called
    // it. The frame must outlive the instance.
    ~Instance() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    // A copy would release the same view reference a second time.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // X11 window ids are numbers, so the id itself travels in the pointer argument; it is not the
    // address of a variable holding it.
    vst3::tresult attach(unsigned long parent) {
        return view->attached(reinterpret_cast<void*>(parent), vst3::kPlatformTypeX11EmbedWindowID);
    }

    // Members are initialised in the order they are declared: the host needs the editor and the
    // view needs the host. Reordering these three lines would hand over empty pointers.
    std::shared_ptr<PlaceholderEditor> editor;
    std::shared_ptr<FakeViewHost> host;
    // Holds the one reference that create() returned; the destructor gives it back.
    WrapperView* view;
};

// Gives each test an X server of its own and a second connection that plays the host and owns the
// parent window. The tests look at the window tree through that connection, so they see what the
// server has and not what the view believes.
class ViewWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::record_main_thread();
        // Mesa reads this variable when it picks a driver, so it has to be set before the first GL
        // context is made.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        std::string why;
        display_ = server_.start(why);
        // No display name means that the server did not start. The test is then skipped with the
        // reason, and TearDown still runs with host_ null.
        if (display_.empty()) GTEST_SKIP() << why;
        host_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(host_, nullptr);
        // Large enough to hold the biggest child the tests ask for, 1500 by 900.
        parent_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 1500, 1000, 0, 0,
                                      BlackPixel(host_, DefaultScreen(host_)));
        XMapWindow(host_, parent_);
        // The view uses a connection of its own, and the server keeps no order between
        // connections. Without this round trip the view could name a parent that the server has
        // not created yet.
        XSync(host_, False);
    }
    void TearDown() override {
        if (host_ != nullptr) XCloseDisplay(host_);
    }

    // Lists the children in stacking order, from bottom to top, as XQueryTree gives them. The list
    // is empty when there are none and also when the query fails.
    std::vector<Window> children() {
        XSync(host_, False);
        Window root = 0, up = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> result;
        if (XQueryTree(host_, parent_, &root, &up, &list, &count) != 0)
            result.assign(list, list + count);
        // Xlib allocates the list and leaves it null when there are no children.
        if (list != nullptr) XFree(list);
        return result;
    }

    // The child's size as the X server has it, once it is viewable.
    std::optional<std::pair<int, int>> mapped_size(std::uintptr_t child) {
        XSync(host_, False);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(host_, static_cast<Window>(child), &attributes) == 0)
            return std::nullopt;
        // A window is viewable only when it and all its ancestors are mapped, which is why SetUp
        // maps the parent. An empty result never equals a size, so an unmapped child fails the
        // comparison in the test.
        if (attributes.map_state != IsViewable) return std::nullopt;
        return std::pair{attributes.width, attributes.height};
    }

    ::quillory::testing::XServer server_;
    std::string display_;
    Display* host_ = nullptr;
    Window parent_ = 0;
};

TEST_F(ViewWindowTest, AnAttachedViewDrawsTheNameInAMappedChildOfTheParent) {
    // The run loop and the frame live outside the inner block, so their reference counts can still
    // be read after the instance has gone.
    FakeRunLoop run_loop;
    FakePlugFrame frame(&run_loop);
    {
        Instance instance(display_, 560, &frame);
        ASSERT_EQ(instance.attach(parent_), vst3::kResultOk);
        EXPECT_TRUE(instance.editor->is_open());
        // Frames and input come from the host's run loop.
        EXPECT_EQ(run_loop.timers.size(), 1u);
        EXPECT_EQ(run_loop.events.size(), 1u);
        for (int i = 0; i < 3; ++i) run_loop.turn();

        platform::Image picture;
        ASSERT_TRUE(instance.editor->capture(picture));
        EXPECT_EQ(picture.width, 1040u);
        EXPECT_EQ(picture.height, 560u);
        expect_placeholder(picture);

        // The process id keeps test runs going on at the same time from writing the same file.
        const fs::path png =
            fs::temp_directory_path() / ("quillory-view-" + std::to_string(getpid()) + ".png");
        std::string error;
        ASSERT_TRUE(platform::write_png(png, picture, error)) << error;
        png_image read{};
        // libpng's simplified reader refuses a structure whose version is not set. Beginning the
        // read takes in the header only, which is enough for the width and height.
        read.version = PNG_IMAGE_VERSION;
        EXPECT_NE(png_image_begin_read_from_file(&read, png.c_str()), 0);
        EXPECT_EQ(read.width, 1040u);
        EXPECT_EQ(read.height, 560u);
        // The read is never finished, so the reader's memory has to be freed by hand.
        png_image_free(&read);
        // Set the variable to a path to keep the picture for looking at; the temporary file is
        // removed either way.
        if (const char* keep = std::getenv("QUILLORY_VIEW_PNG"))
            fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
        fs::remove(png);

        const std::uintptr_t child = instance.editor->native_handle();
        EXPECT_EQ(children(), std::vector<Window>{static_cast<Window>(child)});
        EXPECT_EQ(mapped_size(child), (std::pair{1040, 560}));

        // The scale is fixed while a window is open.
        EXPECT_FALSE(instance.editor->set_scale_factor(2.0f));
        // Closed here and not by the destructor, so that the checks below see the state right
        // after removed().
        ASSERT_EQ(instance.view->removed(), vst3::kResultOk);
        EXPECT_FALSE(instance.editor->is_open());
        EXPECT_TRUE(instance.editor->set_scale_factor(2.0f));
        EXPECT_TRUE(children().empty());
        EXPECT_TRUE(run_loop.timers.empty());
        EXPECT_TRUE(run_loop.events.empty());
        // The fixture's own connection is still open at this point, so the counter covers only
        // connections opened through the platform layer.
        EXPECT_EQ(platform::open_x11_connection_count(), 0u);
    }
    // One reference is left, the one each fake starts with: the view and its window gave back all
    // they took.
    EXPECT_EQ(run_loop.refs, 1);
    EXPECT_EQ(frame.refs, 1);
}

TEST_F(ViewWindowTest, WithoutAHostRunLoopTheWindowDrawsOnAThreadOfItsOwn) {
    FakePlugFrame frame; // offers no run loop
    Instance instance(display_, 348, &frame);
    // One round first: the GL driver starts helper threads once.
    ASSERT_EQ(instance.attach(parent_), vst3::kResultOk);
    instance.view->removed();
    // Taken after one full round, so the driver's helper threads are already part of the baseline.
    const std::size_t threads = thread_count();

    ASSERT_EQ(instance.attach(parent_), vst3::kResultOk);
    EXPECT_GT(thread_count(), threads);
    ASSERT_TRUE(instance.editor->run_frame());
    platform::Image picture;
    ASSERT_TRUE(instance.editor->capture(picture));
    expect_placeholder(picture);
    EXPECT_EQ(children().size(), 1u);
    ASSERT_EQ(instance.view->removed(), vst3::kResultOk);
    EXPECT_TRUE(children().empty());
    // An exact match right after removed() means that the drawing thread has ended by the time the
    // call returns.
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(platform::open_x11_connection_count(), 0u);
}

TEST_F(ViewWindowTest, HostAndEditorResizesReachTheWindow) {
    // The same steps run once with the host's run loop and once with the window's own thread,
    // since a resize takes a different path to the window in each.
    for (const bool run_loop_offered : {true, false}) {
        FakeRunLoop run_loop;
        FakePlugFrame frame(run_loop_offered ? &run_loop : nullptr);
        Instance instance(display_, 348, &frame);
        ASSERT_EQ(instance.attach(parent_), vst3::kResultOk);
        const std::uintptr_t child = instance.editor->native_handle();

        vst3::ViewRect host_size{0, 0, 1200, 700};
        ASSERT_EQ(instance.view->onSize(&host_size), vst3::kResultOk);
        // Draws a frame now, so the check does not depend on when the timer or the drawing thread
        // would next do so.
        instance.editor->run_frame();
        EXPECT_EQ(mapped_size(child), (std::pair{1200, 700})) << run_loop_offered;

        // As a person dragging the editor's grip: the host is asked and
        // applies the size through onSize.
        EXPECT_TRUE(instance.editor->request_size({1500, 900}));
        // Exactly one request: the host's own resize above must not be echoed back to it as a
        // question.
        ASSERT_EQ(frame.asked.size(), 1u);
        EXPECT_EQ(frame.asked[0].right, 1500);
        EXPECT_EQ(frame.asked[0].bottom, 900);
        instance.editor->run_frame();
        EXPECT_EQ(mapped_size(child), (std::pair{1500, 900})) << run_loop_offered;
        platform::Image picture;
        ASSERT_TRUE(instance.editor->capture(picture));
        EXPECT_EQ(picture.width, 1500u);
        EXPECT_EQ(picture.height, 900u);

        // Refused by the host: nothing stays pending.
        frame.answer = vst3::kResultFalse;
        EXPECT_FALSE(instance.editor->request_size({800, 600}));
        EXPECT_EQ(instance.editor->geometry().pending(), std::nullopt);
        // The last size the host agreed to stays in force, not the refused 800 by 600.
        EXPECT_EQ(instance.editor->size(), (LogicalSize{1500, 900}));
    }
}

TEST_F(ViewWindowTest, OpeningAndClosingFiftyTimesLeavesNothingBehind) {
    for (const bool run_loop_offered : {true, false}) {
        FakeRunLoop run_loop;
        FakePlugFrame frame(run_loop_offered ? &run_loop : nullptr);
        Instance instance(display_, 348, &frame);
        ASSERT_EQ(instance.attach(parent_), vst3::kResultOk);
        instance.view->removed();
        // The baseline is taken after a warm-up round and before the thread below starts, so the
        // count at the end matches only if both that thread and every drawing thread are gone.
        const std::size_t threads = thread_count();
        // Meanwhile another thread reaches for the view as tasks scheduled
        // from the audio thread do: without waiting.
        std::atomic<int> seen{0};
        // Declared after the instance, so if an assertion leaves the test early, the jthread is
        // stopped and joined before the view is destroyed.
        std::jthread audio([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // Gives either a counted reference or null at once. The instance holds a reference
                // of its own all along, so the release here is never the last one.
                if (WrapperView* view = instance.host->slot.try_acquire()) {
                    ++seen;
                    view->release();
                }
            }
        });
        for (int round = 0; round < 50; ++round) {
            ASSERT_EQ(instance.attach(parent_), vst3::kResultOk) << round;
            run_loop.turn();
            ASSERT_TRUE(instance.editor->run_frame()) << round;
            ASSERT_EQ(instance.view->removed(), vst3::kResultOk) << round;
        }
        audio.request_stop();
        audio.join();
        // Without at least one hit the rounds would have run with no overlap, and the test would
        // prove nothing about it.
        EXPECT_GT(seen.load(), 0);
        EXPECT_TRUE(children().empty());
        EXPECT_TRUE(run_loop.timers.empty());
        EXPECT_TRUE(run_loop.events.empty());
        EXPECT_EQ(platform::open_x11_connection_count(), 0u);
        EXPECT_EQ(thread_count(), threads);
        EXPECT_FALSE(instance.host->slot.is_set());
    }
}

TEST_F(ViewWindowTest, TwoInstancesHaveTheirEditorsOpenAtOnce) {
    FakeRunLoop run_loop;
    FakePlugFrame first_frame(&run_loop);
    FakePlugFrame second_frame(&run_loop);
    Instance first(display_, 348, &first_frame);
    Instance second(display_, 500, &second_frame);
    ASSERT_EQ(first.attach(parent_), vst3::kResultOk);
    ASSERT_EQ(second.attach(parent_), vst3::kResultOk);
    // One timer per open window, even though both frames offer the same run loop.
    EXPECT_EQ(run_loop.timers.size(), 2u);
    for (int i = 0; i < 3; ++i) run_loop.turn();

    // The second window was created later and so lies on top, which puts it last in the stacking
    // order that children() returns.
    const std::vector<Window> expected{static_cast<Window>(first.editor->native_handle()),
                                       static_cast<Window>(second.editor->native_handle())};
    EXPECT_EQ(children(), expected);
    EXPECT_EQ(mapped_size(first.editor->native_handle()), (std::pair{1040, 348}));
    EXPECT_EQ(mapped_size(second.editor->native_handle()), (std::pair{1040, 500}));
    // Each editor is captured by itself, so a window that draws into the other one's surface would
    // show up here.
    for (Instance* instance : {&first, &second}) {
        platform::Image picture;
        ASSERT_TRUE(instance->editor->capture(picture));
        expect_placeholder(picture);
    }

    // Closing one leaves the other drawing.
    ASSERT_EQ(first.view->removed(), vst3::kResultOk);
    run_loop.turn();
    platform::Image picture;
    EXPECT_TRUE(second.editor->capture(picture));
    EXPECT_EQ(children().size(), 1u);
}

TEST_F(ViewWindowTest, AParentThatIsNoWindowIsRefusedAndLeavesNothingOpen) {
    FakeRunLoop run_loop;
    FakePlugFrame frame(&run_loop);
    Instance instance(display_, 348, &frame);
    // An id far beyond the few this connection has created, so the server knows no window by it.
    const Window missing = parent_ + 0x7777;
    EXPECT_EQ(instance.attach(missing), vst3::kResultFalse);
    EXPECT_FALSE(instance.editor->is_open());
    // The slot must be empty after a refusal, or tasks would go on to reach a view that has no
    // window.
    EXPECT_FALSE(instance.host->slot.is_set());
    EXPECT_TRUE(run_loop.timers.empty());
    EXPECT_TRUE(run_loop.events.empty());
    EXPECT_EQ(platform::open_x11_connection_count(), 0u);
    // The view is still usable.
    EXPECT_EQ(instance.attach(parent_), vst3::kResultOk);
}

TEST_F(ViewWindowTest, AViewTheHostReleasesWhileOpenClosesItsWindowWithTheInstance) {
    FakeRunLoop run_loop;
    FakePlugFrame frame(&run_loop);
    // Built by hand, because the destructor of Instance would call removed() and release the view
    // again.
    auto editor = std::make_shared<PlaceholderEditor>("Quillory", 348, display_);
    auto host = std::make_shared<FakeViewHost>(editor);
    WrapperView* view = WrapperView::create(host);
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent_), vst3::kPlatformTypeX11EmbedWindowID),
              vst3::kResultOk);
    EXPECT_EQ(view->release(), 1u); // the host is done with it, without removed()
    run_loop.turn();
    EXPECT_EQ(children().size(), 1u);
    // The slot held the last reference, so clearing it destroys the view, and that closes the
    // window and drops the timer and the frame reference.
    host->slot.set(nullptr); // the instance lets go of it
    EXPECT_TRUE(children().empty());
    EXPECT_TRUE(run_loop.timers.empty());
    EXPECT_FALSE(editor->is_open());
    EXPECT_EQ(frame.refs, 1);
    EXPECT_EQ(platform::open_x11_connection_count(), 0u);
}

} // namespace
} // namespace quillory::framework::testing
