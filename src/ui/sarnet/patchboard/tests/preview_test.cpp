// Without a host context the patchboard plays through a preview worker of
// its own: started once on the first frame, fed one configuration a frame,
// its audio drained, and stopped and joined when its editor state goes.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "src/sarnet/worker.hpp"
#include "src/ui/sarnet/patchboard/tests/board_fixture.hpp"

namespace quillory::ui::sarnet::patchboard {
namespace {

using testkit::Board;

TEST(PatchboardPreview, AWorkerOfItsOwnRunsWhileTheBoardIsShownAndJoinsWithItsState) {
    Board b(5);
    b.connected = false;
    b.open();
    ASSERT_TRUE(b.drawn);
    ASSERT_TRUE(b.ui->preview_worker);
    const sz::Worker* first = b.ui->preview_worker.get();
    const std::shared_ptr<sz::Bus> bus = b.ui->preview_worker->bus();
    EXPECT_EQ(bus->capacity, kPreviewFrames);
    for (int i = 0; i < 20; ++i) {
        b.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(b.ui->preview_worker.get(), first);
    EXPECT_FALSE(b.ui->preview_worker->finished());
    // The editor drains what the worker renders, so its queue never stays full.
    b.frame();
    EXPECT_LT(bus->audio.size(), bus->audio.capacity());
    // A keyboard note goes to the preview worker's graph.
    b.imgui.mouse_move(b.at("key 0").centre());
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    EXPECT_EQ(b.state().board_note, std::optional<std::uint8_t>(48));
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_FALSE(b.state().board_note);
    EXPECT_TRUE(b.host.gestures.empty());
    b.ui.reset();
    EXPECT_TRUE(bus->stop.load());
}

} // namespace
} // namespace quillory::ui::sarnet::patchboard
