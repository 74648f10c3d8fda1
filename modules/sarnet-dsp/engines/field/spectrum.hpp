#pragma once
// The spectrum of the field tuning: a forward complex transform of 65,536
// points (eight radix-4 levels) that can be worked a few butterflies at a
// time, so that a measurement is spread over many samples against storage
// made once. Each butterfly is worked operation for operation as KissFFT's
// radix-4 stage works it, with the same twiddles, and the levels follow the
// same data flow, so the bins have KissFFT's bits however the work is
// sliced.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace sarnet::dsp::field {

class SteppedTransform {
  public:
    using Complex = std::complex<double>;
    static constexpr std::size_t length = 65536;
    static constexpr std::size_t levels = 8;
    static constexpr std::size_t butterflies_per_level = length / 4;
    static constexpr std::size_t butterflies = levels * butterflies_per_level;

    // Storage for one transform; the twiddles are shared by all.
    SteppedTransform();

    // Where input sample `i` is loaded before the butterflies: its base-4
    // digits reversed (the map is its own inverse).
    static std::size_t position(std::size_t i) noexcept;

    // Loaded in `position` order before `restart`; once `done`, the bins in
    // natural order.
    std::span<Complex> data() noexcept { return data_; }
    std::span<const Complex> data() const noexcept { return data_; }

    // The next `advance` starts from the first level.
    void restart() noexcept { next_ = 0; }
    bool done() const noexcept { return next_ == butterflies; }
    // Works up to `count` butterflies; true once the transform is complete.
    bool advance(std::size_t count) noexcept;

    // Two butterflies at a time on 256-bit vectors where the processor has
    // them (chosen at creation; the same bits either way).
    void use_wide_vectors(bool wide) noexcept;
    bool wide_vectors() const noexcept { return wide_vectors_; }

  private:
    std::vector<Complex> data_;
    std::size_t next_ = butterflies;
    bool wide_vectors_ = false;
};

} // namespace sarnet::dsp::field
