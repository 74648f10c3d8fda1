#pragma once
// One stereo sample frame of the Selvane stage (32-bit floats) and the
// fixed alignment delay the stage puts on each of its paths.

#include <cstddef>
#include <vector>

namespace quillory::selvane {

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

// A delay of a fixed number of frames; a delay of 0 passes its input through.
class FrameDelay {
public:
    explicit FrameDelay(std::size_t length = 0) : ring_(length) {}
    StereoFrame process(StereoFrame x) noexcept {
        if (ring_.empty()) return x;
        const StereoFrame out = ring_[pos_];
        ring_[pos_] = x;
        pos_ = pos_ + 1 == ring_.size() ? 0 : pos_ + 1;
        return out;
    }
    void clear() noexcept {
        for (auto& f : ring_) f = StereoFrame{};
        pos_ = 0;
    }
    std::size_t length() const noexcept { return ring_.size(); }

private:
    std::vector<StereoFrame> ring_;
    std::size_t pos_ = 0;
};

} // namespace quillory::selvane
