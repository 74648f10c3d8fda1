#pragma once
// The texts the host and the faceplate show for a Caldris slot value, and
// the text entry that turns a typed text back into a normalized value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::caldris {

// The text of a normalized slot value: "?" for a slot without a table row;
// engine letters, colour-mode names, "On"/"Off", or the plain value with
// the row's unit ("38%", "3.60 s", "0.70 Hz", "6.5 kHz", "1.10 x", "-9 dB").
std::string format_value(std::uint32_t slot, double normalized);

// The normalized value a typed text stands for, clamped to the row's range;
// nothing for a slot without a row or a text that does not read. White
// space at either end is ignored.
std::optional<double> parse_value(std::uint32_t slot, std::string_view text);

} // namespace quillory::caldris
