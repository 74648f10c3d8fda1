// X errors and lost connections of the shell's own display connections: a
// bad parent is refused and a server that goes away ends no process.
#include <gtest/gtest.h>

#include "framework/platform/tests/window_shell_fixture.hpp"

namespace quillory::framework::platform {
namespace {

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

TEST_F(WindowShellTest, SurvivesTheXServerGoingAway) {
    // The test's own connection to the server dies as well; a host would
    // have its own handler for that.
    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(
        host_, [](Display*, void*) {}, nullptr);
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

} // namespace
} // namespace quillory::framework::platform
