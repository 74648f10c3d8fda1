#pragma once
// The persisted Caldris state: the state blob as text of two lower-case
// hexadecimal digits per byte, as the host state record keeps it.

#include "modules/caldris-dsp/params.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillory::caldris {

// Two lower-case hexadecimal digits per byte.
std::string hex_text(std::span<const std::uint8_t> bytes);

// The 192 slot values of a persisted state text; nothing for an empty
// text, an odd number of characters, a pair that is not a hexadecimal byte
// (either letter case) or a blob the decoder refuses.
std::optional<::caldris::params::Values> decode_persisted_state(std::string_view text);

} // namespace quillory::caldris
