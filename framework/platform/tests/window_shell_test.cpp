// The shell as a whole: the frame drivers it takes and the PNG output of
// its captures.
#include <gtest/gtest.h>

#include "framework/platform/tests/window_shell_fixture.hpp"

namespace quillory::framework::platform {
namespace {

// With the manual driver run_frame() draws on the calling thread: open() alone gives 0 frames, two
// calls give exactly 2, and a call after close() returns false.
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
        EXPECT_EQ(run_loop.refs, 2); // the driver's own reference
        PlaceholderClient client;
        auto shell = make_window_shell(client);
        // The driver moves into the shell, so its reference to the run loop now ends with the
        // shell. The scope closes without close(), which leaves the destructor to unregister the
        // timer and bring refs from 2 back to 1.
        ASSERT_TRUE(shell->open(options(parent_), std::move(driver)));
        EXPECT_FALSE(shell->uses_own_thread());
        run_loop.turn();
        EXPECT_EQ(client.frames, 1);
    }
    EXPECT_EQ(run_loop.refs, 1);
    EXPECT_TRUE(run_loop.timers.empty());
}

TEST(WritePng, RefusesAPictureWhosePixelsDoNotMatchItsSize) {
    Image image;
    image.width = 4;
    image.height = 4;
    // A 4 x 4 RGBA picture needs 4 * 4 * 4 = 64 bytes; 10 cannot match.
    image.rgba.resize(10);
    std::string error;
    EXPECT_FALSE(write_png(fs::temp_directory_path() / "quillory-never.png", image, error));
    EXPECT_FALSE(error.empty());
}

TEST(WritePng, ReportsAFolderThatCannotBeWritten) {
    Image image;
    image.width = 2;
    image.height = 2;
    // 2 * 2 * 4 = 16 bytes fit the size, so only the missing folder can make the write fail.
    image.rgba.assign(16, 255);
    std::string error;
    EXPECT_FALSE(write_png("/nonexistent-folder-quillory/x.png", image, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace quillory::framework::platform
