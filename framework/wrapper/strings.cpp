/*
 * Converts text between UTF-8 and UTF-16 and copies it into fixed-size fields, cutting it so that
 * the terminating zero still fits.
 */
#include "framework/wrapper/strings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/text/utf8.hpp"

namespace quillory::framework {
void u16strlcpy(char16_t* dest, std::size_t dest_len, std::string_view src) {
    if (dest == nullptr || dest_len == 0) return;
    std::u16string units;
    units.reserve(src.size());
    for (std::size_t i = 0; i < src.size();) {
        const char32_t code = text::next_code_point(src, i);
        // The whole source is converted before anything is written, so a zero character refuses
        // the copy even when it lies beyond the cut.
        if (code == 0) return; // a zero character leaves the field as it is
        text::append_utf16(units, code);
    }
    // One unit is kept for the zero: six units into a field of 4 copy min(6, 3) = 3.
    const std::size_t count = std::min(units.size(), dest_len - 1);
    std::copy_n(units.begin(), count, dest);
    dest[count] = u'\0';
}

std::optional<std::string> utf16_to_utf8(const char16_t* text) {
    if (text == nullptr) return std::nullopt;
    std::u16string_view units(text);
    std::string out;
    while (!units.empty()) {
        const text::Sequence sequence = text::utf16_sequence_at(units);
        // Length 0 marks an unpaired surrogate; going on would remove nothing and loop forever.
        if (sequence.length == 0) return std::nullopt;
        text::append_utf8(out, sequence.code);
        units.remove_prefix(sequence.length);
    }
    return out;
}

void strlcpy8(char* dest, std::size_t dest_size, std::string_view src) {
    if (dest == nullptr || dest_size == 0) return;
    const std::size_t count = std::min(src.size(), dest_size - 1);
    std::memcpy(dest, src.data(), count);
    dest[count] = '\0';
}

} // namespace quillory::framework
