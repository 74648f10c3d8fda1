#pragma once
// The Selvane meter block: written by the audio side at every block end,
// read by the faceplate at any time. Every value is its own relaxed atomic;
// a reader may mix two blocks, which only affects what is drawn.

#include <array>
#include <atomic>
#include <cstddef>
#include <span>

namespace quillory::selvane {

class SelvaneMeters {
  public:
    static constexpr std::size_t kSourceCount = 64;

    // Every value 0, tape available.
    SelvaneMeters() noexcept;
    SelvaneMeters(const SelvaneMeters&) = delete;
    SelvaneMeters& operator=(const SelvaneMeters&) = delete;

    // Writer side (audio thread): no lock, no allocation.
    void store_sources(std::span<const float, kSourceCount> sources) noexcept;
    void store_levels(float input_mean_square, float output_mean_square) noexcept;
    void store_gain_reduction_db(float db) noexcept;
    // Set when the audio side is built: whether the rate has a tape path.
    void set_tape_available(bool available) noexcept;
    // The module's reset: sources, both levels and the gain reduction back
    // to 0; the tape-available flag stays.
    void clear() noexcept;

    // Reader side. An index beyond the sources reads 0.
    float source(std::size_t index) const noexcept;
    float input_level() const noexcept { return input_level_.load(std::memory_order_relaxed); }
    float output_level() const noexcept { return output_level_.load(std::memory_order_relaxed); }
    float gain_reduction_db() const noexcept {
        return gain_reduction_db_.load(std::memory_order_relaxed);
    }
    bool tape_available() const noexcept { return tape_available_.load(std::memory_order_relaxed); }

  private:
    std::array<std::atomic<float>, kSourceCount> sources_{};
    std::atomic<float> input_level_{0.0f};  // mean square
    std::atomic<float> output_level_{0.0f}; // mean square
    std::atomic<float> gain_reduction_db_{0.0f};
    std::atomic<bool> tape_available_{true};

    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
};

} // namespace quillory::selvane
