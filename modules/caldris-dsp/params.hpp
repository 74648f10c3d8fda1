#pragma once
// The Caldris slot array (192 normalized values), its conversions, the two
// sets of start values, the validity test and the versioned state blob.

#include "modules/caldris-dsp/param_def.hpp"
#include "modules/caldris-dsp/param_table.hpp"
#include "modules/numeric/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace caldris {

// The core reports what it refuses (an unsupported rate, a damaged state
// blob, invalid values) with fixed texts, which cost no allocation.
using quillory::Error;
using quillory::Result;
using quillory::Status;

} // namespace caldris

namespace caldris::params {

using Values = std::array<double, kSlotCount>;

// Slot numbers the processor and its callers refer to by name.
namespace slot {
inline constexpr std::uint32_t kLegacyEngine = 0;
inline constexpr std::uint32_t kBypass = 1;
inline constexpr std::uint32_t kPreviousEngine = 2;
inline constexpr std::uint32_t kEngine = 3;
inline constexpr std::uint32_t kClearTail = 90;
inline constexpr std::uint32_t kNewPattern = 91;
inline constexpr std::uint32_t kDumpHeat = 92;
inline constexpr std::uint32_t kTestBurst = 93;
inline constexpr std::uint32_t kQSeed = 94;
inline constexpr std::uint32_t kTSeed = 95;
inline constexpr std::uint32_t kEnabledFirst = 140; // 140 Q, 141 R, 142 T
inline constexpr std::uint32_t kStageBypassMode = 158;
inline constexpr std::uint32_t kOrderFirst = 160; // 160, 161, 162
} // namespace slot

inline constexpr std::uint32_t kStateVersion = 4;
inline constexpr std::size_t kStateSize = 12 + 12 * kRowCount; // 612 bytes

// The row of a slot, or null when the slot (or a slot above 191) has none.
const ParamDef* row_of(std::uint32_t slot) noexcept;

// Plain value of a slot through its row; 0 when the slot has no row.
double plain(const Values& values, std::uint32_t slot) noexcept;

// Start values of the processor and the host parameters.
Values default_values() noexcept;
// Every row's own default, nothing overridden.
Values original_values() noexcept;

// Every row's slot finite and within 0..1, and the three order slots naming
// each realm once.
bool valid_values(const Values& values) noexcept;

// The 612-byte version-4 blob of the 50 table slots.
std::vector<std::uint8_t> encode_state(const Values& values);

// Decodes versions 1 to 4. Errors: "truncated state", "unsupported state",
// "nonfinite state", "invalid legacy order", "invalid parameter state".
Result<Values> decode_state(std::span<const std::uint8_t> bytes);

} // namespace caldris::params
