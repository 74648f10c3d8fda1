#pragma once
// The Caldris display block: written by the audio bridge at every block end,
// read by the faceplate at any time. Every value is its own relaxed 32-bit
// atomic with no lock or sequence around them, so a reader may see parts of
// two blocks; that only affects what is drawn.

#include "modules/caldris-dsp/telemetry.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillory::caldris {

class CaldrisDisplay {
  public:
    static constexpr std::size_t kSourceCount = 64;
    static constexpr std::size_t kRealmCount = 3; // Q, R, T
    // Groups A (16), B (8), C (8), D (12) and E (2) of the realm telemetry,
    // one after the other.
    static constexpr std::size_t kTelemetryValues = 46;

    // Every value 0 but the limiter gain (1); available.
    CaldrisDisplay() noexcept;
    CaldrisDisplay(const CaldrisDisplay&) = delete;
    CaldrisDisplay& operator=(const CaldrisDisplay&) = delete;

    // Writer side (audio thread): no lock, no allocation.
    void store_sources(std::span<const float, kSourceCount> sources) noexcept;
    // A realm's telemetry groups and count, as `Processor::telemetry` gives
    // them; zeros when the realm is absent (not present). Realms beyond T
    // are ignored.
    void store_telemetry(std::size_t realm, const ::caldris::RealmTelemetry& telemetry) noexcept;
    void store_peaks(float input_peak, float output_peak) noexcept;
    void store_limiter_gain(float gain) noexcept;
    void set_available(bool available) noexcept;

    // Reader side (faceplate). Out-of-range indexes read 0.
    float source(std::size_t index) const noexcept;
    float telemetry_value(std::size_t realm, std::size_t index) const noexcept;
    std::uint32_t telemetry_count(std::size_t realm) const noexcept;
    float input_peak() const noexcept { return input_peak_.load(std::memory_order_relaxed); }
    float output_peak() const noexcept { return output_peak_.load(std::memory_order_relaxed); }
    float limiter_gain() const noexcept { return limiter_gain_.load(std::memory_order_relaxed); }
    // Clear while the sample rate has no processor: the faceplate shows
    // "SAMPLE RATE UNSUPPORTED".
    bool available() const noexcept { return available_.load(std::memory_order_relaxed); }

  private:
    struct RealmBlock {
        std::array<std::atomic<float>, kTelemetryValues> values{};
        std::atomic<std::uint32_t> count{0};
    };

    std::array<std::atomic<float>, kSourceCount> sources_{};
    std::array<RealmBlock, kRealmCount> realms_{};
    std::atomic<float> input_peak_{0.0f};
    std::atomic<float> output_peak_{0.0f};
    std::atomic<float> limiter_gain_{1.0f};
    std::atomic<bool> available_{true};

    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
};

} // namespace quillory::caldris
