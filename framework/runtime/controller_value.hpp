#pragma once
// The controller-side value of one parameter while the host is processing.
//
// While processing is active the controller may not write a parameter: the
// host delivers changes to the processor itself. A value the host or the
// editor sets meanwhile is parked in the parameter's ControllerValue and
// reported back until the processor has applied a change to that parameter.
//
// The whole state is one 64-bit atomic word:
//   bit 63        pending mark, set while a parked value waits for the processor
//   bits 32..62   generation, advanced (modulo 2^31) by every request and clear
//   bits 0..31    the parked normalized value, the bit pattern of a float
//
// The processor reads the word before it applies a change and afterwards
// clears the pending mark only if the word is still the one it read. Any
// request or clear in between changes the generation, so the newer value
// stays parked even when it equals the older one.
//
// Every operation is one atomic access or one compare-and-swap loop; nothing
// blocks or allocates, so all of it may run on the audio thread.

#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>

namespace quillory::framework {

class ControllerValue {
  public:
    static constexpr std::uint64_t kPendingBit = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kGenerationMask = 0x7FFF'FFFF'0000'0000;
    static constexpr std::uint64_t kGenerationStep = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kValueMask = 0xFFFF'FFFF;

    // Idle: nothing pending, generation 0, value 0.0.
    constexpr ControllerValue() noexcept = default;
    // Starts from a given word, for restoring a word read earlier.
    constexpr explicit ControllerValue(std::uint64_t word) noexcept : word_(word) {}
    ControllerValue(const ControllerValue&) = delete;
    ControllerValue& operator=(const ControllerValue&) = delete;

    // Parks a value: new generation, pending mark set, value stored.
    void request(float value) noexcept {
        const std::uint64_t bits = std::bit_cast<std::uint32_t>(value);
        std::uint64_t w = word_.load();
        while (!word_.compare_exchange_weak(w, ((w + kGenerationStep) & kGenerationMask) |
                                                   kPendingBit | bits)) {
        }
    }

    // The parked value, when one is pending.
    std::optional<float> pending() const noexcept {
        const std::uint64_t w = word_.load();
        if (!is_pending(w)) return std::nullopt;
        return value_of(w);
    }

    // What the controller reports: the parked value when one is pending,
    // otherwise the parameter's own value.
    float reported(float parameter_value) const noexcept {
        return pending().value_or(parameter_value);
    }

    // Back to idle with a new generation: pending mark and value cleared.
    void clear() noexcept {
        std::uint64_t w = word_.load();
        while (!word_.compare_exchange_weak(w, (w + kGenerationStep) & kGenerationMask)) {
        }
    }

    // The whole word, read by the processor before it applies a change.
    std::uint64_t before_processor_update() const noexcept { return word_.load(); }

    // After the processor applied a change: clears the pending mark when the
    // word is still `read`. Returns false when a request or clear came in
    // between; the word is then left as it is.
    bool processor_updated(std::uint64_t read) noexcept {
        std::uint64_t expected = read;
        return word_.compare_exchange_strong(expected, read & ~kPendingBit);
    }

    // Decoding a word.
    static constexpr bool is_pending(std::uint64_t w) noexcept { return (w & kPendingBit) != 0; }
    static constexpr std::uint32_t generation(std::uint64_t w) noexcept {
        return static_cast<std::uint32_t>((w & kGenerationMask) >> 32);
    }
    static constexpr float value_of(std::uint64_t w) noexcept {
        return std::bit_cast<float>(static_cast<std::uint32_t>(w & kValueMask));
    }

  private:
    std::atomic<std::uint64_t> word_{0};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

} // namespace quillory::framework
