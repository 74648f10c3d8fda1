#pragma once
// A text as a JSON string literal and back: how module trees persist
// names (of a loaded patch or preset) in the state record's fields.

#include <optional>
#include <string>
#include <string_view>

namespace quillory::framework {

// The standard literal: quotation mark and reverse solidus escaped, \b \t
// \n \f \r, other characters below U+0020 as \u00xx (lower-case hex), the
// rest unchanged in UTF-8. Bytes that are not UTF-8 become U+FFFD, so the
// literal always reads back.
std::string json_string_literal(std::string_view text);

// The text of one JSON string literal, with only space, tab, line feed and
// carriage return around it; nothing for any other JSON text.
std::optional<std::string> parse_json_string_literal(std::string_view json);

} // namespace quillory::framework
