#pragma once
// One stereo sample frame (32-bit floats) as it runs through the rack and
// the modules' DSP cores, and the fixed-length ring of frames they use as
// latency and alignment delays. Plain records of the lowest layer, so a DSP
// core can use them; the layers above reach them through
// framework/audio/records.hpp.

#include <cstddef>
#include <vector>

namespace quillory::numeric {

struct Stereo {
    float left = 0.0f;
    float right = 0.0f;
    friend bool operator==(const Stereo&, const Stereo&) = default;
};

// A delay of a fixed number of frames, allocated once; length 0 passes its
// input through.
class FrameRing {
  public:
    explicit FrameRing(std::size_t length = 0) : ring_(length) {}

    std::size_t length() const noexcept { return ring_.size(); }
    std::size_t position() const noexcept { return pos_; }
    const Stereo& at(std::size_t index) const noexcept { return ring_[index]; }

    // Stores x and returns the frame stored one length ago.
    Stereo push(Stereo x) noexcept {
        if (ring_.empty()) return x;
        const Stereo out = ring_[pos_];
        ring_[pos_] = x;
        advance();
        return out;
    }
    // Stores x without reading.
    void write(Stereo x) noexcept {
        if (ring_.empty()) return;
        ring_[pos_] = x;
        advance();
    }
    void clear() noexcept {
        for (auto& f : ring_) f = Stereo{};
        pos_ = 0;
    }

  private:
    void advance() noexcept { pos_ = pos_ + 1 == ring_.size() ? 0 : pos_ + 1; }

    std::vector<Stereo> ring_;
    std::size_t pos_ = 0;
};

} // namespace quillory::numeric
