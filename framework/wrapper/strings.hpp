// Bounded copies into the fixed text fields of VST3 records.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::framework {

// Copies UTF-8 text into a UTF-16 field of dest_len code units: nothing is
// written when dest_len is 0 or when the converted text holds a zero unit;
// otherwise at most dest_len - 1 units (the cut may split a surrogate pair)
// and a terminating zero. Malformed UTF-8 becomes U+FFFD.
void u16strlcpy(char16_t* dest, std::size_t dest_len, std::string_view src);

// Copies bytes into an 8-bit field of dest_size bytes: at most dest_size - 1
// bytes and a terminating zero; nothing when dest_size is 0.
void strlcpy8(char* dest, std::size_t dest_size, std::string_view src);

// Zero-terminated UTF-16 text as UTF-8; nothing for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(const char16_t* text);

template <std::size_t N> void u16strlcpy(char16_t (&dest)[N], std::string_view src) {
    u16strlcpy(dest, N, src);
}
template <std::size_t N> void strlcpy8(char (&dest)[N], std::string_view src) {
    strlcpy8(dest, N, src);
}

} // namespace quillory::framework
