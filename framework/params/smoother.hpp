#pragma once
// Per-parameter value smoothing. The wrapper sets a new target whenever the
// parameter changes; the sound code calls next() once per sample. Every field
// is a separate relaxed atomic: no lock, no allocation.

#include "modules/numeric/numeric.hpp"

#include <atomic>
#include <cstdint>

namespace quillory::framework {

struct SmoothingStyle {
    enum class Kind : uint8_t { None, Linear };

    Kind kind = Kind::None;
    float time_ms = 0.0f;

    static constexpr SmoothingStyle none() noexcept { return {}; }
    // A straight line to each new value over the given time.
    static constexpr SmoothingStyle linear(float time_ms) noexcept {
        return {Kind::Linear, time_ms};
    }
    bool operator==(const SmoothingStyle&) const = default;
};

template <typename T> class Smoother {
    static_assert(std::atomic<T>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

  public:
    explicit Smoother(SmoothingStyle style = {}) noexcept : style_(style) {}
    Smoother(const Smoother&) = delete;
    Smoother& operator=(const Smoother&) = delete;

    SmoothingStyle style() const noexcept { return style_; }

    // Jumps to the value: no ramp in progress.
    void reset(T value) noexcept {
        current_.store(static_cast<float>(value), std::memory_order_relaxed);
        target_.store(value, std::memory_order_relaxed);
        steps_left_.store(0, std::memory_order_relaxed);
    }

    // Starts a ramp from wherever the current value is towards the target.
    void set_target(float sample_rate, T target) noexcept {
        target_.store(target, std::memory_order_relaxed);
        int32_t steps = 1;
        if (style_.kind == SmoothingStyle::Kind::Linear) {
            // Counted as unsigned (negative gives 0), then held as signed.
            steps = static_cast<int32_t>(
                numeric::round_to_int<uint32_t>(sample_rate * style_.time_ms / 1000.0f));
        }
        steps_left_.store(steps, std::memory_order_relaxed);
        float step = 0.0f;
        if (steps > 0 && style_.kind == SmoothingStyle::Kind::Linear) {
            step = (static_cast<float>(target) - current_.load(std::memory_order_relaxed)) /
                   static_cast<float>(steps);
        }
        step_size_.store(step, std::memory_order_relaxed);
    }

    // The next smoothed value; the last step of a ramp lands exactly on the
    // target.
    T next() noexcept {
        const int32_t left = steps_left_.load(std::memory_order_relaxed);
        const T target = target_.load(std::memory_order_relaxed);
        if (left <= 0) return target;
        steps_left_.store(left - 1, std::memory_order_relaxed);
        T result = target;
        if (left != 1 && style_.kind == SmoothingStyle::Kind::Linear) {
            const float v = current_.load(std::memory_order_relaxed) +
                            step_size_.load(std::memory_order_relaxed);
            if constexpr (std::is_floating_point_v<T>) {
                result = v;
            } else {
                result = numeric::round_to_int<T>(v);
            }
        }
        current_.store(static_cast<float>(result), std::memory_order_relaxed);
        return result;
    }

    T target() const noexcept { return target_.load(std::memory_order_relaxed); }
    int32_t steps_left() const noexcept { return steps_left_.load(std::memory_order_relaxed); }
    bool is_smoothing() const noexcept { return steps_left() > 0; }

  private:
    SmoothingStyle style_;
    std::atomic<int32_t> steps_left_{0};
    std::atomic<float> step_size_{0.0f};
    std::atomic<float> current_{0.0f};
    std::atomic<T> target_{T{}};
};

} // namespace quillory::framework
