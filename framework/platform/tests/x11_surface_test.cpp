// One editor window: what it draws, its size and scale, the host's GL
// context around its frames, and the input it hands to the client.
#include <gtest/gtest.h>

#include "framework/platform/linux/x11_surface.hpp"
#include "framework/platform/tests/window_shell_fixture.hpp"

namespace quillory::framework::platform {
namespace {

// Follows one editor on the host's run loop from open to close: registration, frames, the picture
// and its PNG, the X window itself, and finally that nothing is left behind.
TEST_F(WindowShellTest, DrawsThePlaceholderInAMappedChildOfTheParent) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    EXPECT_FALSE(shell->uses_own_thread());
    // One timer drives the frames and one event handler watches the shell's connection. The
    // interval is in milliseconds, so 16 asks for about 62 frames a second.
    EXPECT_EQ(run_loop.timers.size(), 1u);
    EXPECT_EQ(run_loop.events.size(), 1u);
    EXPECT_EQ(run_loop.interval, 16u);
    EXPECT_EQ(client.builds, 1);
    // Open already: a second open is refused and changes nothing.
    EXPECT_FALSE(shell->open(options(parent_), nullptr));
    EXPECT_TRUE(shell->is_open());

    // Each turn fires the timer once and each firing draws one frame, so three turns give exactly
    // 3.
    for (int i = 0; i < 3; ++i) run_loop.turn();
    EXPECT_EQ(client.frames, 3);
    EXPECT_TRUE(client.on_main_thread);

    Image picture;
    ASSERT_TRUE(shell->capture(picture));
    EXPECT_EQ(picture.width, 1040u);
    EXPECT_EQ(picture.height, 560u);
    EXPECT_FALSE(is_blank(picture));
    // The block covers 280 * 100 = 28000 pixels at scale 1. Half of that, 14000, is enough to show
    // that it was drawn.
    EXPECT_GT(count_colour(picture, 36, 242, 244), 280 * 100 / 2);

    const fs::path png = temp_ / "editor.png";
    std::string error;
    ASSERT_TRUE(write_png(png, picture, error)) << error;
    // The temporary folder is removed after the test; this variable names a place for a copy that
    // stays.
    if (const char* keep = std::getenv("QUILLORY_SHELL_PNG"))
        fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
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
    // IsViewable means that the window and its ancestors are all mapped; a mapped child in an
    // unmapped parent would not pass.
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.width, 1040);
    EXPECT_EQ(attributes.height, 560);

    shell->close();
    EXPECT_FALSE(shell->is_open());
    EXPECT_TRUE(run_loop.timers.empty());
    EXPECT_TRUE(run_loop.events.empty());
    EXPECT_TRUE(children_of(parent_).empty());
    EXPECT_EQ(open_x11_connection_count(), 0u);
    // A turn after close() must not reach the client, so the count is kept and compared.
    const int frames = client.frames;
    run_loop.turn();
    EXPECT_EQ(client.frames, frames);
}

// The system's scale from the server's resource text: Xft.dpi / 96, and 1
// whenever the text says nothing usable.
TEST(XftDpi, TheResourceTextGivesTheSystemScale) {
    struct Case {
        const char* resources;
        float scale;
    };
    // For example 144 / 96 = 1.5 and 120 / 96 = 1.25, while text, zero, negative, not-a-number and
    // far too large values fall back to 1.
    const Case cases[] = {
        {"Xft.dpi:\t96\n", 1.0f},
        {"Xft.dpi:\t192\n", 2.0f},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f},
        {"Xft.dpi: 120.0\n", 1.25f},
        {nullptr, 1.0f},
        {"", 1.0f},
        {"Xft.hinting:\t1\n", 1.0f},
        {"Xft.dpi:\tlarge\n", 1.0f},
        {"Xft.dpi:\t0\n", 1.0f},
        {"Xft.dpi:\t-192\n", 1.0f},
        {"Xft.dpi:\t20000\n", 1.0f},
        {"Xft.dpi:\tnan\n", 1.0f},
    };
    // The expected scales are exact in binary floating point, so plain equality works without a
    // tolerance.
    for (const Case& c : cases) {
        EXPECT_EQ(x11::xft_dpi_scale(c.resources), c.scale)
            << (c.resources == nullptr ? "(none)" : c.resources);
    }
}

TEST_F(WindowShellTest, ScalesThePixelsButNotTheLogicalSize) {
    // Xft.dpi 192 in the server's resources: the system's scale factor is 2.
    const char* resources = "Xft.dpi:\t192\n";
    // Written before the shells open, because a shell asked for scale 0 takes its scale from this
    // property.
    XChangeProperty(host_, DefaultRootWindow(host_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                    static_cast<int>(std::strlen(resources)));
    XSync(host_, False);
    EXPECT_EQ(system_content_scale(server_.name()), 2.0f);
    struct Case {
        float asked;
        float scale;
    };
    // A scale above 0 wins over the system's 2, even when it is 1. A scale of 0 means not set and
    // takes the system's value.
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
        // The picture is in real pixels while size() stays logical: 400 x 300 gives 600 x 450 at
        // scale 1.5 and 800 x 600 at scale 2.
        EXPECT_EQ(picture.width, static_cast<std::uint32_t>(400 * c.scale));
        EXPECT_EQ(picture.height, static_cast<std::uint32_t>(300 * c.scale));
        // The placeholder's 280 x 100 unit block covers scale squared as many pixels.
        EXPECT_GT(count_colour(picture, 36, 242, 244),
                  static_cast<int>(280 * 100 * c.scale * c.scale * 0.9f));
        // The upper bound catches a block scaled twice. At scale 2 the block has 112000 pixels,
        // and the two bounds accept roughly 100800 to 123200.
        EXPECT_LT(count_colour(picture, 36, 242, 244),
                  static_cast<int>(280 * 100 * c.scale * c.scale * 1.1f));
        shell->close();
    }
}

TEST_F(WindowShellTest, KeepsTheHostsGlContextCurrent) {
    // The host draws with GL on the same thread: its context stays current.
    static const int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    // The GLX call takes a non-const list although it only reads it, hence the cast. None ends the
    // list.
    XVisualInfo* visual =
        glXChooseVisual(host_, DefaultScreen(host_), const_cast<int*>(attributes));
    ASSERT_NE(visual, nullptr);
    GLXContext host_context = glXCreateContext(host_, visual, nullptr, True);
    XFree(visual);
    ASSERT_NE(host_context, nullptr);
    // Current before the shell opens, so open(), each frame and close() have a context of the host
    // to put back.
    ASSERT_TRUE(glXMakeCurrent(host_, parent_, host_context));

    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    EXPECT_EQ(glXGetCurrentContext(), host_context);
    run_loop.turn();
    EXPECT_EQ(client.frames, 1);
    EXPECT_EQ(glXGetCurrentContext(), host_context);
    // The drawable has to come back along with the context; otherwise the host's next GL calls
    // would draw into another window.
    EXPECT_EQ(glXGetCurrentDrawable(), parent_);
    shell->close();
    EXPECT_EQ(glXGetCurrentContext(), host_context);

    // Released first, because GLX puts off destroying a context for as long as it is current.
    glXMakeCurrent(host_, None, nullptr);
    glXDestroyContext(host_, host_context);
}

// Checks both ways of driving frames, since a resize is handled on this thread in one case and
// concerns the shell's UI thread in the other.
TEST_F(WindowShellTest, SetSizeResizesTheChildAndTellsTheClient) {
    for (const bool own_thread : {false, true}) {
        PlaceholderClient client;
        FakeRunLoop run_loop;
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent_),
                                own_thread ? nullptr : make_run_loop_frame_driver(&run_loop)));
        ASSERT_TRUE(shell->set_size({800, 500}));
        // A size with a zero side is refused and must leave the earlier one in force, which the
        // checks for 800 x 500 below confirm.
        EXPECT_FALSE(shell->set_size({0, 500}));
        Image picture;
        ASSERT_TRUE(shell->capture(picture));
        EXPECT_EQ(picture.width, 800u);
        EXPECT_EQ(picture.height, 500u);
        EXPECT_EQ(shell->size(), (ShellSize{800, 500}));
        XWindowAttributes attributes{};
        ASSERT_NE(
            XGetWindowAttributes(host_, static_cast<Window>(shell->native_handle()), &attributes),
            0);
        EXPECT_EQ(attributes.width, 800);
        EXPECT_EQ(attributes.height, 500);
        ASSERT_FALSE(client.sizes.empty());
        EXPECT_EQ(client.sizes.back(), (ShellSize{800, 500}));
        shell->close();
    }
}

// Press and release are both sent before the next turn. Handled as one final state they would
// cancel out, so the shell has to let ImGui see the button down in one frame and up in a later
// one.
TEST_F(WindowShellTest, AClickWithinOneFrameIntervalPressesAButton) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    // One frame first, so that ImGui has laid out the panel and its button before the click
    // arrives.
    run_loop.turn();
    const auto child = static_cast<Window>(shell->native_handle());
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = child;
    event.xbutton.root = DefaultRootWindow(host_);
    // The button spans x 40 to 160 and y 200 to 240, so (100, 220) is its centre.
    event.xbutton.x = 100;
    event.xbutton.y = 220;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    // XSendEvent copies the event, so the same structure can be changed and sent again as the
    // release.
    XSendEvent(host_, child, False, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;
    // X reports the state just before an event, so button 1 still counts as held in its own
    // release.
    event.xbutton.state = Button1Mask;
    XSendEvent(host_, child, False, ButtonReleaseMask, &event);
    XKeyEvent key{};
    key.type = KeyPress;
    key.window = child;
    key.root = DefaultRootWindow(host_);
    key.same_screen = True;
    // Key events carry a keycode, not a character. Taking it from the server's own keyboard map
    // lets the shell translate it back to q.
    key.keycode = XKeysymToKeycode(host_, XK_q);
    XSendEvent(host_, child, False, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    XSync(host_, False);
    // Bounded: the server hands the events on to the editor's connection.
    for (int i = 0; i < 500 && (client.button_presses == 0 || client.typed.empty()); ++i) {
        run_loop.turn();
        usleep(1000);
    }
    // Further frames would reveal a click or character delivered twice; the counts must stay at
    // one.
    for (int i = 0; i < 3; ++i) run_loop.turn();
    EXPECT_EQ(client.button_presses, 1);
    EXPECT_EQ(client.typed, "q");
    shell->close();
}

TEST_F(WindowShellTest, WritesNoImGuiSettingsFile) {
    const fs::path before = fs::current_path();
    // ImGui's default settings file is named relative to the current directory, so the test moves
    // to its own empty folder, where such a file would be found.
    fs::current_path(temp_);
    {
        // The inner scope destroys the shell before the check, because ImGui may also save its
        // settings when its context is destroyed.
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

// Destroying the parent destroys the shell's child on the server as well, so later requests of the
// shell name a window that is gone. Frames and close() must get through the resulting X errors.
TEST_F(WindowShellTest, SurvivesTheHostDestroyingItsWindowFirst) {
    for (const bool own_thread : {false, true}) {
        // Each round destroys its own parent, so parent_ stays usable for the check at the end.
        const Window parent = make_parent();
        PlaceholderClient client;
        FakeRunLoop run_loop;
        auto shell = make_window_shell(client);
        ASSERT_TRUE(shell->open(options(parent),
                                own_thread ? nullptr : make_run_loop_frame_driver(&run_loop)));
        if (!own_thread) run_loop.turn();
        XDestroyWindow(host_, parent);
        // Makes sure the server has destroyed the windows before the shell draws again.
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
    // Sent in this order, the two messages must reach the client as true, then false.
    for (const long message : {4L, 5L}) { // XEMBED_FOCUS_IN, XEMBED_FOCUS_OUT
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
    // Asks for two 32-bit units, the XEmbed version and the flags, and leaves the property in
    // place.
    ASSERT_EQ(XGetWindowProperty(host_, child, info, 0, 2, False, info, &type, &format, &count,
                                 &after, &data),
              Success);
    ASSERT_EQ(count, 2u);
    // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so the data is read
    // as long. Bit 0 of the second item is the mapped flag.
    EXPECT_EQ(reinterpret_cast<long*>(data)[1] & 1, 1);
    XFree(data);
    shell->close();
}

TEST_F(WindowShellTest, ArrowKeysReachImGuiWithKeyboardNavigationOff) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    std::vector<ImGuiKey> pressed;
    // Starts as true, so the check for false passes only if the hook has really run.
    bool navigation = true;
    client.each_frame = [&] {
        const ImGuiIO& io = ImGui::GetIO();
        navigation = (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
        for (ImGuiKey key :
             {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow}) {
            // Without key repeat a key held over several frames is recorded once, so four keys
            // give exactly four entries.
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) pressed.push_back(key);
        }
    };
    run_loop.turn();
    const auto child = static_cast<Window>(shell->native_handle());
    // Eight events go out before the next turn. If a press and its release were merged into one
    // frame, the key would never be seen as pressed.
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
    EXPECT_EQ(pressed, (std::vector<ImGuiKey>{ImGuiKey_UpArrow, ImGuiKey_DownArrow,
                                              ImGuiKey_LeftArrow, ImGuiKey_RightArrow}));
    shell->close();
}

} // namespace
} // namespace quillory::framework::platform
