#pragma once
// `ZephylDisplay`: what one Ferrant slot shows in its editor panel, handed
// from the audio thread to the editor without either side waiting. Each
// oscillator has a `DisplayState` whose colour and snapshot words form one
// frame behind a sequence counter: the writer makes the counter odd, stores
// the words and makes it even again with release order; a reader loads it
// with acquire order, reads the words and re-checks it, keeping its previous
// frame when the counter was odd or moved. Every shared word is a lock-free
// atomic, so neither thread ever blocks.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace ferrant {

inline constexpr std::uint32_t kMidSnapshotCode = 8388608;

// One frame as the editor reads it.
struct DisplayFrame {
    std::array<double, 6> colors{}; // head A red, green, blue; head B red, green, blue
    std::array<double, 8> snapshot{};
    double snapshot_extra = 0.0;
    std::uint64_t snapshot_tail = 0;
    std::uint32_t su3_shown = 0;
    std::uint32_t state_word = 0;
    std::uint32_t snapshot_code = kMidSnapshotCode;
};

struct DisplayState {
    std::atomic<std::uint64_t> sequence{0};
    std::array<std::atomic<double>, 6> colors{};
    std::array<std::atomic<double>, 8> snapshot{};
    std::atomic<double> snapshot_extra{0.0};
    std::atomic<std::uint64_t> snapshot_tail{0};
    std::atomic<std::uint32_t> su3_shown{0};
    std::atomic<std::uint32_t> state_word{0};
    std::atomic<std::uint32_t> snapshot_code{kMidSnapshotCode};

    std::atomic<std::uint32_t> sample_rate{48000};
    std::atomic<std::uint32_t> active_notes{0};
    std::atomic<float> rate{0.0f};
    std::atomic<std::uint32_t> range_low{0};
    std::atomic<std::uint32_t> range_high{107};
    std::atomic<float> live_output{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<std::uint32_t> peak{0}; // the bits of a non-negative float
    std::atomic<std::uint8_t> reset_request{0};
    std::atomic<std::uint8_t> visible{0};

    // Audio thread: one whole frame between the two counter steps.
    void write_frame(const DisplayFrame& f) noexcept;
    // Editor: the frame when a consistent one could be read; `out` is left
    // as it was (the previous frame) when the writer was busy.
    bool read_frame(DisplayFrame& out) const noexcept;

    // Audio thread: the peak becomes the larger of itself and `level`.
    void raise_peak(float level) noexcept;
    // Editor: the peak since it last took it, and back to 0.
    float take_peak() noexcept;
};

class ZephylDisplay {
  public:
    static constexpr std::size_t kSourceCount = 34;
    static constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

    ZephylDisplay();

    std::array<std::shared_ptr<DisplayState>, 3> oscillators;
    std::array<std::atomic<float>, kSourceCount> sources{};
    // Filter A cutoff, A resonance, B cutoff, B resonance; NaN unless modulated.
    std::array<std::atomic<float>, 4> filter_values;
    // The six smoothed FM depths in Hz (A to B, A to C, B to A, B to C, C to A,
    // C to B); NaN unless modulated.
    std::array<std::atomic<float>, 6> fm_values;
    std::atomic<float> input_frequency{0.0f};
    std::atomic<float> input_confidence{0.0f};

    // The ten modulated values back to NaN.
    void clear_modulated_values() noexcept;
};

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

} // namespace ferrant
