/*
 * Passes the latest meter and telemetry figures from the audio side to the faceplate. Each store
 * overwrites the previous figure and nothing is queued, so a value not read before the next store
 * is lost. A realm's five telemetry groups are flattened into one array, which readers address
 * with a single index.
 */
#include "src/caldris/caldris_display.hpp"

namespace quillory::caldris {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// `at` carries the write position from one group to the next. A null group still writes N zeros
// and advances `at`, so later groups keep their offsets. Nothing here checks `out`'s size: the
// groups together must fit it.
template <std::size_t N>
void store_group(std::span<std::atomic<float>> out, std::size_t& at,
                 const std::array<float, N>* group) {
    for (std::size_t i = 0; i < N; ++i) {
        out[at++].store(group != nullptr ? (*group)[i] : 0.0f, kRelaxed);
    }
}

} // namespace

// The peaks, limiter gain and available flag keep their in-class initial values.
CaldrisDisplay::CaldrisDisplay() noexcept {
    for (auto& s : sources_) s.store(0.0f, kRelaxed);
    for (auto& realm : realms_) {
        for (auto& v : realm.values) v.store(0.0f, kRelaxed);
        realm.count.store(0, kRelaxed);
    }
}

void CaldrisDisplay::store_sources(std::span<const float, kSourceCount> sources) noexcept {
    for (std::size_t i = 0; i < kSourceCount; ++i) sources_[i].store(sources[i], kRelaxed);
}

void CaldrisDisplay::store_telemetry(std::size_t realm,
                                     const ::caldris::RealmTelemetry& telemetry) noexcept {
    if (realm >= kRealmCount) return;
    const ::caldris::RealmTelemetry* t = telemetry.present != 0 ? &telemetry : nullptr;
    RealmBlock& block = realms_[realm];
    // With group sizes 16, 8, 8, 12 and 2, the groups start at 0, 16, 24, 32 and 44, ending at 46.
    std::size_t at = 0;
    store_group(block.values, at, t ? &t->a : nullptr);
    store_group(block.values, at, t ? &t->b : nullptr);
    store_group(block.values, at, t ? &t->c : nullptr);
    store_group(block.values, at, t ? &t->d : nullptr);
    store_group(block.values, at, t ? &t->e : nullptr);
    // Being relaxed, this store does not order the values before it: a reader may pair a new count
    // with old values.
    block.count.store(t ? t->count : 0u, kRelaxed);
}

void CaldrisDisplay::store_peaks(float input_peak, float output_peak) noexcept {
    input_peak_.store(input_peak, kRelaxed);
    output_peak_.store(output_peak, kRelaxed);
}

void CaldrisDisplay::store_limiter_gain(float gain) noexcept {
    limiter_gain_.store(gain, kRelaxed);
}

void CaldrisDisplay::set_available(bool available) noexcept {
    available_.store(available, kRelaxed);
}

float CaldrisDisplay::source(std::size_t index) const noexcept {
    return index < kSourceCount ? sources_[index].load(kRelaxed) : 0.0f;
}

float CaldrisDisplay::telemetry_value(std::size_t realm, std::size_t index) const noexcept {
    // Checked before indexing, since `std::array`'s operator[] need not check bounds.
    if (realm >= kRealmCount || index >= kTelemetryValues) return 0.0f;
    return realms_[realm].values[index].load(kRelaxed);
}

std::uint32_t CaldrisDisplay::telemetry_count(std::size_t realm) const noexcept {
    return realm < kRealmCount ? realms_[realm].count.load(kRelaxed) : 0u;
}

} // namespace quillory::caldris
