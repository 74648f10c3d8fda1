// The editor window on the shell's own UI thread.
#include <gtest/gtest.h>

#include "framework/platform/tests/window_shell_fixture.hpp"

namespace quillory::framework::platform {
namespace {

// Passing no driver makes the shell start its own UI thread. The test still calls run_frame() and
// capture() from here, while the client sees its frames on the other thread.
TEST_F(WindowShellTest, DrawsOnItsOwnThreadWithoutARunLoop) {
    PlaceholderClient client;
    auto shell = make_window_shell(client);
    // One round first: the GL driver (and a sanitizer) start helpers once.
    ASSERT_TRUE(shell->open(options(parent_), nullptr));
    shell->close();
    // Taken after the warm-up round, so helper threads that stay for the life of the process are
    // part of the baseline and the equality at the end can hold.
    const std::size_t threads_before = thread_count();
    ASSERT_TRUE(shell->open(options(parent_), nullptr));
    EXPECT_TRUE(shell->uses_own_thread());
    EXPECT_GT(thread_count(), threads_before); // ours, and the GL driver's own while drawing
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

// The first round refuses every registration. The second accepts the event handler and refuses the
// timer, so the shell must also take back what was already registered before it starts its thread.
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
        // The shell object still exists here, so close() itself, not the destructor, has to let go
        // of the run loop.
        EXPECT_EQ(run_loop.refs, 1);
        EXPECT_TRUE(children_of(parent_).empty());
        // Switching from the run loop to the thread must not build the client a second time.
        EXPECT_EQ(client.builds, 1);
    }
}

// Even rounds use the run loop and odd rounds the shell's own thread, 25 of each, with one client
// and one run loop throughout, so anything left by one round shows in the next.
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
        ASSERT_TRUE(shell->open(options(parent_),
                                own_thread ? nullptr : make_run_loop_frame_driver(&run_loop)))
            << "round " << round;
        if (own_thread) {
            ASSERT_TRUE(shell->run_frame());
        } else {
            run_loop.turn();
        }
        // Checked inside the loop so that a leak stops the test at the round that caused it,
        // before later rounds pile more on top.
        ASSERT_EQ(children_of(parent_).size(), 1u) << "round " << round;
        shell->close();
        ASSERT_TRUE(children_of(parent_).empty()) << "round " << round;
        ASSERT_TRUE(run_loop.timers.empty());
        ASSERT_TRUE(run_loop.events.empty());
    }
    EXPECT_EQ(run_loop.refs, 1);
    EXPECT_EQ(open_x11_connection_count(), 0u);
    EXPECT_EQ(thread_count(), threads_before);
    // One build for each open: the warm-up round plus 50 gives 51.
    EXPECT_EQ(client.builds, 51);
}

// Runs one shell on the run loop and one on its own thread, under different parents. The second
// has its own size, 900 x 400, so a picture taken from the wrong window would show in its
// dimensions.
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
    // Closing the first shell must leave the second's connection, GL state and thread working,
    // which the next capture depends on.
    first->close();
    // The other editor keeps drawing.
    ASSERT_TRUE(second->capture(b));
    EXPECT_FALSE(is_blank(b));
    second->close();
    EXPECT_EQ(open_x11_connection_count(), 0u);
}

} // namespace
} // namespace quillory::framework::platform
