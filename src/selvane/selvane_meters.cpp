/*
 * Passes meter values from the audio side to the faceplate through independent atomics, so neither
 * side waits for the other.
 */
#include "src/selvane/selvane_meters.hpp"

namespace quillory::selvane {
namespace {
// Relaxed order is enough because no value here announces that other data is ready.
constexpr auto kRelaxed = std::memory_order_relaxed;
} // namespace

SelvaneMeters::SelvaneMeters() noexcept {
    clear();
}

void SelvaneMeters::store_sources(std::span<const float, kSourceCount> sources) noexcept {
    for (std::size_t i = 0; i < kSourceCount; ++i) sources_[i].store(sources[i], kRelaxed);
}

void SelvaneMeters::store_levels(float input_mean_square, float output_mean_square) noexcept {
    input_level_.store(input_mean_square, kRelaxed);
    output_level_.store(output_mean_square, kRelaxed);
}

void SelvaneMeters::store_gain_reduction_db(float db) noexcept {
    gain_reduction_db_.store(db, kRelaxed);
}

void SelvaneMeters::set_tape_available(bool available) noexcept {
    tape_available_.store(available, kRelaxed);
}

// The SelvaneAudio constructor sets the tape flag and then calls reset, which ends here, so
// clearing the flag too would lose it.
void SelvaneMeters::clear() noexcept {
    for (auto& s : sources_) s.store(0.0f, kRelaxed);
    input_level_.store(0.0f, kRelaxed);
    output_level_.store(0.0f, kRelaxed);
    gain_reduction_db_.store(0.0f, kRelaxed);
}

float SelvaneMeters::source(std::size_t index) const noexcept {
    return index < kSourceCount ? sources_[index].load(kRelaxed) : 0.0f;
}

} // namespace quillory::selvane
