// The clipboard and file drops of the editor window, spoken with a test
// window of its own on the same server.
#include <gtest/gtest.h>

#include "framework/platform/linux/x11_selection.hpp"
#include "framework/platform/tests/window_shell_fixture.hpp"

namespace quillory::framework::platform {
namespace {

TEST(UriList, KeepsLocalFilePathsWithTheirEscapesDecoded) {
    using namespace std::string_literals;
    // The s suffix on the literal with a trailing zero keeps that byte in the string; built from a
    // plain literal it would end before the zero. The cases also fix that a host name is dropped,
    // a file URI without a path is left out, and a broken escape such as %zz stays as written.
    const struct {
        std::string list;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///tmp/a.wav\r\nfile:///tmp/b%20c.wav\r\n", {"/tmp/a.wav", "/tmp/b c.wav"}},
        {"# a comment\nfile://host/x.wav", {"/x.wav"}},
        {"http://example.com/a.wav\nfile:/no-slashes\nfile://no-path", {}},
        {"file:///a%zz\nfile:///b%2", {"/a%zz", "/b%2"}},
        {"file:///%C3%A9t%C3%A9.wav\n\n", {"/\xC3\xA9t\xC3\xA9.wav"}},
        {"file:///ends-with-a-zero\0"s, {"/ends-with-a-zero"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(x11::parse_uri_list(c.list), c.paths) << c.list;
}

// Walks the whole XDND exchange: enter and position go to the shell, its status answer triggers
// the drop, the shell then requests the selection, and its finished message ends the loop. Both
// sides run on this thread, so neither may wait for the other.
TEST_F(WindowShellTest, DroppedFilesReachTheClient) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    const auto target = static_cast<Window>(shell->native_handle());

    // The test plays a file manager: a source window that owns the drag
    // selection and offers a text/uri-list.
    const Window source =
        XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 10, 10, 0, 0, 0);
    // False makes the server create a missing atom, so it does not matter whether the shell or the
    // test names it first.
    const Atom selection = XInternAtom(host_, "XdndSelection", False);
    const Atom uri_list = XInternAtom(host_, "text/uri-list", False);
    const Atom enter = XInternAtom(host_, "XdndEnter", False);
    const Atom position = XInternAtom(host_, "XdndPosition", False);
    const Atom drop = XInternAtom(host_, "XdndDrop", False);
    const Atom status = XInternAtom(host_, "XdndStatus", False);
    const Atom finished = XInternAtom(host_, "XdndFinished", False);
    const Atom copy = XInternAtom(host_, "XdndActionCopy", False);
    // The source must own the selection before the drop, because the shell's request for the data
    // goes to the current owner.
    XSetSelectionOwner(host_, selection, source, CurrentTime);
    // Each message carries the source window in its first slot. With an empty event mask the
    // server delivers it to the client that created the target, here the shell, whatever events
    // that client selected.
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
    // The top byte carries the protocol version: 5 << 24 is 0x05000000. The low bit is clear, so
    // the offered types are in the message itself, here a single one.
    send(enter, 5L << 24, static_cast<long>(uri_list), 0, 0);
    // The pointer position is packed as x in the high and y in the low 16 bits: (10, 10) gives
    // 655370.
    send(position, 0, (10 << 16) | 10, CurrentTime, static_cast<long>(copy));

    bool accepted = false, done = false, finished_ok = false;
    const std::string list =
        "file:///tmp/My%20Preset.vstpreset\r\nfile://localhost/home/a/b.json\r\n";
    // Bounded, so a missing answer fails the checks instead of hanging. Each pass lets the shell
    // read and reply, then empties the test's queue.
    for (int turn = 0; turn < 200 && !done; ++turn) {
        run_loop.turn();
        while (XPending(host_) > 0) {
            XEvent event;
            XNextEvent(host_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == status) {
                // Bit 0 of the second slot says whether the target takes the drop. The drop is
                // sent only once this answer is in.
                accepted = (event.xclient.data.l[1] & 1) != 0;
                send(drop, 0, CurrentTime, 0, 0);
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                // In the finished message the same bit says that the drop was carried out.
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
    EXPECT_EQ(client.drops[0],
              (std::vector<std::string>{"/tmp/My Preset.vstpreset", "/home/a/b.json"}));
    shell->close();
    XDestroyWindow(host_, source);
}

TEST_F(WindowShellTest, CopiedTextCanBePastedElsewhere) {
    PlaceholderClient client;
    // Copies in the first frame only, so the later turns that serve the paste do not claim the
    // clipboard again.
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
    const Window reader =
        XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 10, 10, 0, 0, 0);
    EXPECT_EQ(XGetSelectionOwner(host_, clipboard), static_cast<Window>(shell->native_handle()));
    // Asks the owner to write the text to a property of the reader window. The shell can answer
    // only while its run loop turns, hence the turns in the loop below.
    XConvertSelection(host_, clipboard, utf8, property, reader, CurrentTime);
    XFlush(host_);
    std::string pasted;
    bool answered = false;
    for (int turn = 0; turn < 500 && !answered; ++turn) {
        run_loop.turn();
        XEvent event;
        while (!answered && XCheckTypedWindowEvent(host_, reader, SelectionNotify, &event)) {
            answered = true;
            // A refused conversion arrives as the same event with property None.
            ASSERT_EQ(event.xselection.property, property);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so 1024 allows 4096 bytes. True deletes the property
            // once it has been read completely.
            ASSERT_EQ(XGetWindowProperty(host_, reader, property, 0, 1024, True, AnyPropertyType,
                                         &type, &format, &count, &after, &data),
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
    const Window owner =
        XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 10, 10, 0, 0, 0);
    // Ownership is synced before the shell opens, so even its first frame finds an owner to ask.
    XSetSelectionOwner(host_, clipboard, owner, CurrentTime);
    XSync(host_, False);
    const std::string offered = "Session preset";

    PlaceholderClient client;
    std::string pasted;
    // Guards the plain string: the UI thread writes pasted first and sets the flag after it, and
    // this thread reads pasted only once the flag is set.
    std::atomic<bool> done{false};
    client.each_frame = [&] {
        if (done.load()) return;
        pasted = ImGui::GetClipboardText();
        done.store(true);
    };
    // The editor draws on its own thread and waits for the answer there,
    // while this thread plays the other program.
    auto shell = make_window_shell(client);
    // With a run loop driver the frame would wait on this thread, and nobody would be left to
    // answer the request.
    ASSERT_TRUE(shell->open(options(parent_), nullptr));
    for (int turn = 0; turn < 3000 && !done.load(); ++turn) {
        XEvent event;
        while (XCheckTypedWindowEvent(host_, owner, SelectionRequest, &event)) {
            answer_selection_request(host_, event.xselectionrequest, offered);
        }
        usleep(1000);
    }
    // Ends the UI thread before the checks, so the hook can no longer touch the captured locals.
    shell->close();
    ASSERT_TRUE(done.load());
    EXPECT_EQ(pasted, offered);
    XDestroyWindow(host_, owner);
}

} // namespace
} // namespace quillory::framework::platform
