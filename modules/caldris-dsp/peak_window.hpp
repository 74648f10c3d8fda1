#pragma once
// The largest of the last `size` values pushed (values never negative), in
// constant time per value without data-dependent branches: the window spans
// the block being filled and the one before it, so its maximum is the larger
// of the new block's running maximum and the old block's maximum from the
// window's start on. The old block's suffix maxima are rebuilt once per
// block. Storage is sized in `resize`; pushing never allocates.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace caldris {

class PeakWindow {
  public:
    void resize(std::size_t size) {
        size_ = std::max<std::size_t>(1, size);
        values_.assign(size_, 0.0);
        suffix_.assign(size_ + 1, 0.0);
        clear();
    }

    // As if `size` zeros had been pushed.
    void clear() noexcept {
        std::fill(values_.begin(), values_.end(), 0.0);
        std::fill(suffix_.begin(), suffix_.end(), 0.0);
        running_ = 0.0;
        index_ = 0;
    }

    // Pushes a value and returns the largest of the last `size` pushed.
    double push(double value) noexcept {
        const std::size_t j = index_;
        values_[j] = value;
        running_ = j == 0 ? value : std::max(running_, value);
        const double peak = std::max(suffix_[j + 1], running_);
        if (j + 1 == size_) {
            // The finished block becomes the old one.
            double m = 0.0;
            for (std::size_t k = size_; k-- > 0;) {
                m = std::max(m, values_[k]);
                suffix_[k] = m;
            }
            index_ = 0;
        } else {
            index_ = j + 1;
        }
        return peak;
    }

    std::size_t size() const noexcept { return size_; }

  private:
    std::vector<double> values_; // the block being filled
    std::vector<double> suffix_; // old block: the maximum from each position on; 0 past its end
    double running_ = 0.0;
    std::size_t size_ = 1;
    std::size_t index_ = 0;
};

} // namespace caldris
