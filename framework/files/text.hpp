#pragma once
// Texts that preset libraries take from users and files: UTF-8 decoding,
// Unicode white-space trimming, lower-case sort keys, display forms of
// paths, and the check that keeps a name from leading a file outside its
// folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/text/utf8.hpp"

namespace quillory::framework::files {

// The Unicode scalar values of valid UTF-8 (nothing for text that is not),
// and the text with each byte that starts no valid sequence replaced by
// U+FFFD: the project's codec under the names the preset code uses.
using text::decode_utf8;
using text::valid_utf8;

// Whether the character has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) noexcept;

// The text without White_Space characters at either end. Text that is not
// valid UTF-8 is trimmed of ASCII white space only.
std::string trim_white_space(std::string_view text);

// A sort key: each character by its Unicode simple lower-case mapping,
// encoded as UTF-8 (compared byte-wise). Invalid UTF-8 is kept as it is.
std::string lower_case_key(std::string_view text);

// The path as UTF-8 text for messages, invalid bytes replaced.
std::string display_path(const std::filesystem::path& path);

// What a file name taken from a user or a file must not be. Every name is
// refused when it is empty, is "." or "..", or holds "/", the reverse
// solidus or NUL; `allow_leading_dot` false also refuses hidden names.
struct SafeNameRule {
    bool allow_leading_dot = true;
};

// True when `name` names a file directly inside its folder and nowhere
// else: joined to a folder it can never step out of it.
bool is_safe_file_name(std::string_view name, SafeNameRule rule = {}) noexcept;

} // namespace quillory::framework::files
