// The frame driver of hosts that offer no run loop, when the caller turns the
// frames itself.
#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform {
namespace {

class ManualFrameDriver final : public FrameDriver {
  public:
    bool start(int, std::uint32_t, Sink&) noexcept override { return true; }
    void stop() noexcept override {}
};

} // namespace

std::unique_ptr<FrameDriver> make_manual_frame_driver() {
    return std::make_unique<ManualFrameDriver>();
}

} // namespace quillory::framework::platform
