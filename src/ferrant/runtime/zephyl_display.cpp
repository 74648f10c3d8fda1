/*
 * Carries display values between an audio thread and an editor through lock-free atomics. Frame
 * words travel as a group, with write_frame and read_frame meeting at the sequence counter, while
 * the peak is a separate word that raise_peak grows and take_peak empties. The modulated values
 * start as NaN and return to it when cleared.
 */
#include "src/ferrant/runtime/zephyl_display.hpp"

#include <bit>

namespace ferrant {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

void DisplayState::write_frame(const DisplayFrame& f) noexcept {
    // The load and the store are separate steps, so the counter's parity holds only with one
    // writer at a time.
    const std::uint64_t s = sequence.load(relaxed);
    sequence.store(s + 1, relaxed);
    // The odd counter is visible before any word of the new frame.
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < colors.size(); ++i) colors[i].store(f.colors[i], relaxed);
    for (std::size_t i = 0; i < snapshot.size(); ++i) snapshot[i].store(f.snapshot[i], relaxed);
    snapshot_extra.store(f.snapshot_extra, relaxed);
    snapshot_tail.store(f.snapshot_tail, relaxed);
    su3_shown.store(f.su3_shown, relaxed);
    state_word.store(f.state_word, relaxed);
    snapshot_code.store(f.snapshot_code, relaxed);
    sequence.store(s + 2, std::memory_order_release);
}

bool DisplayState::read_frame(DisplayFrame& out) const noexcept {
    const std::uint64_t before = sequence.load(std::memory_order_acquire);
    if (before & 1u) return false;
    // Words go to a local first, so a mixed frame never reaches the caller; a failed read is not
    // retried here.
    DisplayFrame f;
    for (std::size_t i = 0; i < colors.size(); ++i) f.colors[i] = colors[i].load(relaxed);
    for (std::size_t i = 0; i < snapshot.size(); ++i) f.snapshot[i] = snapshot[i].load(relaxed);
    f.snapshot_extra = snapshot_extra.load(relaxed);
    f.snapshot_tail = snapshot_tail.load(relaxed);
    f.su3_shown = su3_shown.load(relaxed);
    f.state_word = state_word.load(relaxed);
    f.snapshot_code = snapshot_code.load(relaxed);
    // The words are read before the counter is checked again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(relaxed) != before) return false;
    out = f;
    return true;
}

void DisplayState::raise_peak(float level) noexcept {
    if (!(level > 0.0f)) return; // also refuses NaN
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(level);
    // A failed exchange reloads current, so the loop ends once the stored peak is at least as
    // large: 0.5 (0x3F000000) leaves 1.0 (0x3F800000) alone.
    std::uint32_t current = peak.load(relaxed);
    // Non-negative floats order like their bit patterns.
    while (current < bits && !peak.compare_exchange_weak(current, bits, relaxed)) {
    }
}

float DisplayState::take_peak() noexcept {
    // Reading and zeroing in one exchange keeps a level raised in between from being lost.
    return std::bit_cast<float>(peak.exchange(0, relaxed));
}

ZephylDisplay::ZephylDisplay()
    : oscillators{std::make_shared<DisplayState>(), std::make_shared<DisplayState>(),
                  std::make_shared<DisplayState>()} {
    // Without this call the two arrays would start at 0, which reads as a modulated value.
    clear_modulated_values();
}

void ZephylDisplay::clear_modulated_values() noexcept {
    for (auto& v : filter_values) v.store(kNone, relaxed);
    for (auto& v : fm_values) v.store(kNone, relaxed);
}

} // namespace ferrant
