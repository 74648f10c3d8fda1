/*
 * Converts parameter values between plain and normalized form, builds the two starting sets, and
 * saves or restores a set as little-endian bytes. Value sets are addressed by slot, while the
 * table supplies ranges and kinds. Decoding starts from the row defaults, lays the stored records
 * over them, passes older versions through a migration that rebuilds engine choice, order and
 * enable flags, and returns the set only if it passes valid_values. Encoding makes no such check,
 * so a caller can save a set that decoding will refuse.
 */
#include "modules/caldris-dsp/params.hpp"

#include "modules/numeric/numeric.hpp"

#include <cassert>
#include <cmath>
#include <cstring>

namespace caldris::params {

namespace num = quillory::numeric;

double ParamDef::plain(double v) const noexcept {
    // Non-finite input is replaced before the clamp, so positive infinity gives min, not max.
    v = num::clamp(num::finite_or_zero(v), 0.0, 1.0);
    double p =
        kind == ParamKind::Exponential ? min * std::pow(max / min, v) : min + v * (max - min);
    // A Choice over 0..2 at v = 0.25 reaches 0.5 here and becomes 1.
    if (is_rounded()) p = num::round_half_away(p);
    return p;
}

double ParamDef::normalized(double p) const noexcept {
    assert(min <= max);
    // An empty range would divide zero by zero below, so it gives 0, as NaN does.
    if (std::isnan(p) || !(min < max)) return 0.0;
    p = num::clamp(p, min, max);
    if (kind == ParamKind::Exponential) return std::log(p / min) / std::log(max / min);
    return (p - min) / (max - min);
}

const ParamDef* row_of(std::uint32_t slot) noexcept {
    if (slot >= kSlotCount || kSlotRow[slot] == kNoRow) return nullptr;
    return &kParamTable[kSlotRow[slot]];
}

// A slot without a row reads as 0, which a caller cannot tell from a real 0.
double plain(const Values& values, std::uint32_t slot) noexcept {
    const ParamDef* row = row_of(slot);
    return row ? row->plain(values[slot]) : 0.0;
}

Values original_values() noexcept {
    Values values{};
    for (const ParamDef& row : kParamTable) {
        values[row.slot] = row.normalized(row.default_value);
    }
    return values;
}

// The overrides are already normalized and are copied as they are. Decoding does not use this set:
// a slot absent from a blob gets its row default, so Q: Decay falls back to 3.6 s, not 12 s.
Values default_values() noexcept {
    Values values = original_values();
    for (const auto& [slot, value] : kStartOverrides) values[slot] = value;
    return values;
}

namespace {

// The realm (0..2) that an order slot names; 3 or more when none.
int order_realm(double v) noexcept {
    // The clamp keeps the product in 0..2, so an inexact value goes to the nearest realm: 0.3
    // gives 0.6 and then 1.
    return num::round_to_int<int>(num::clamp(num::finite_or_zero(v), 0.0, 1.0) * 2.0);
}

void put_u32(std::uint8_t* out, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The cast comes before the shift because a byte promotes to a signed int, where a shift by 24
// could reach the sign bit.
std::uint32_t get_u32(const std::uint8_t* in) noexcept {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return v;
}

void put_f64(std::uint8_t* out, double v) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double get_f64(const std::uint8_t* in) noexcept {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

constexpr std::uint8_t kMagic[4] = {'R', 'D', 'L', 'C'};

// The factors 2.0 in order_realm and migrate_legacy are this count less one and must change with
// it.
constexpr int kRealmCount = 3;

} // namespace

bool valid_values(const Values& values) noexcept {
    for (const ParamDef& row : kParamTable) {
        const double v = values[row.slot];
        // NaN fails both comparisons, so it needs the explicit finite test.
        if (!std::isfinite(v) || v < 0.0 || v > 1.0) return false;
    }
    bool seen[kRealmCount] = {false, false, false};
    for (std::uint32_t i = 0; i < kRealmCount; ++i) {
        const int realm = order_realm(values[slot::kOrderFirst + i]);
        // The order slots must name each realm once: 0, 0.5, 0.5 is refused.
        if (realm >= kRealmCount || seen[realm]) return false;
        seen[realm] = true;
    }
    return true;
}

std::vector<std::uint8_t> encode_state(const Values& values) {
    std::vector<std::uint8_t> out(kStateSize);
    std::memcpy(out.data(), kMagic, 4);
    put_u32(&out[4], kStateVersion);
    put_u32(&out[8], static_cast<std::uint32_t>(kRowCount));
    for (std::size_t i = 0; i < kRowCount; ++i) {
        const ParamDef& row = kParamTable[i];
        std::uint8_t* record = &out[12 + 12 * i];
        put_u32(record, row.slot);
        // Commands are stored as 0, so a saved set cannot carry a pending action.
        put_f64(record + 4, row.kind == ParamKind::Command ? 0.0 : values[row.slot]);
    }
    return out;
}

namespace {

// Older blobs chose one of seven engines (0 Q, 1 R, 2 T; 3..6 are gone) and
// kept a seven-position order in slots 150-156.
Status migrate_legacy(std::uint32_t version, const Values& legacy, Values& result) {
    const int old_engine = version == 1
                               ? num::round_to_int<int>(2.0 * legacy[slot::kLegacyEngine])
                               : num::round_to_int<int>(6.0 * legacy[slot::kPreviousEngine]);

    int order[kRealmCount] = {0, 1, 2};
    if (version == 3) {
        bool seen[7] = {};
        int found = 0;
        for (std::uint32_t position = 0; position < 7; ++position) {
            const int engine = num::round_to_int<int>(6.0 * legacy[150 + position]);
            // Seven distinct numbers in 0..6 include 0, 1 and 2 exactly once, which keeps `found`
            // within `order`. The order 3, 2, 4, 0, 5, 1, 6 becomes 2, 0, 1.
            if (engine < 0 || engine > 6 || seen[engine])
                return Error::fixed("invalid legacy order");
            seen[engine] = true;
            if (engine < kRealmCount) order[found++] = engine;
        }
    }
    // A selection that is gone falls back to the first remaining engine in the order.
    const int engine = old_engine < kRealmCount ? old_engine : order[0];

    for (int i = 0; i < kRealmCount; ++i) result[slot::kOrderFirst + i] = order[i] / 2.0;
    result[slot::kEngine] = engine / 2.0;
    result[slot::kLegacyEngine] = engine / 2.0;
    result[slot::kPreviousEngine] = old_engine / 6.0;

    for (int k = 0; k < kRealmCount; ++k) {
        double& enabled = result[slot::kEnabledFirst + k];
        if (version == 3) {
            enabled = legacy[slot::kEnabledFirst + k] > 0.5 ? 1.0 : 0.0;
        } else {
            // Before version 3 only the selected engine ran, so a selection of 3..6 leaves all
            // three disabled.
            enabled = old_engine == k ? 1.0 : 0.0;
        }
    }
    if (version != 3) result[slot::kStageBypassMode] = 0.0;
    return {};
}

} // namespace

Result<Values> decode_state(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12) return Error::fixed("truncated state");
    if (std::memcmp(bytes.data(), kMagic, 4) != 0) return Error::fixed("unsupported state");
    const std::uint32_t version = get_u32(&bytes[4]);
    const std::uint32_t count = get_u32(&bytes[8]);
    if (version < 1 || version > kStateVersion || count > kSlotCount) {
        return Error::fixed("unsupported state");
    }
    if (bytes.size() < 12 + 12 * static_cast<std::size_t>(count)) {
        return Error::fixed("truncated state");
    }

    const bool legacy_version = version < kStateVersion;
    Values result = original_values();
    // Keeps slots that have no row, such as the old order in 150-156, which `result` never
    // receives.
    Values legacy = result;
    if (legacy_version) {
        for (std::uint32_t s = 140; s <= 146; ++s) legacy[s] = 1.0;
        for (std::uint32_t i = 0; i < 7; ++i) legacy[150 + i] = i / 6.0;
        legacy[slot::kPreviousEngine] = 0.0;
    }

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* record = &bytes[12 + 12 * static_cast<std::size_t>(i)];
        const std::uint32_t s = get_u32(record);
        double v = get_f64(record + 4);
        // One such value refuses the whole blob, even in a slot that would be skipped.
        if (!std::isfinite(v)) return Error::fixed("nonfinite state");
        v = num::clamp(v, 0.0, 1.0);
        if (s >= kSlotCount) continue;
        if (legacy_version) legacy[s] = v;
        const ParamDef* row = row_of(s);
        if (row && !(legacy_version && s == slot::kEngine)) {
            result[s] = row->kind == ParamKind::Command ? 0.0 : v;
        }
    }

    if (legacy_version) {
        // Runs after the loop because records may come in any order, with the last one for a slot
        // winning.
        if (Status migrated = migrate_legacy(version, legacy, result); !migrated) {
            return Error{migrated.error()};
        }
    }
    // Values are clamped by now, so what can still fail is a repeated realm in a current-version
    // order.
    if (!valid_values(result)) return Error::fixed("invalid parameter state");
    return result;
}

} // namespace caldris::params
