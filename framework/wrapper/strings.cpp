#include "framework/wrapper/strings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillory::framework {
namespace {

// Decodes one code point at text[i], advancing i; malformed input gives
// U+FFFD and skips one byte.
char32_t decode_utf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return code;
}

}  // namespace

void u16strlcpy(char16_t* dest, std::size_t dest_len, std::string_view src) {
  if (dest == nullptr || dest_len == 0) return;
  std::u16string units;
  units.reserve(src.size());
  for (std::size_t i = 0; i < src.size();) {
    const char32_t code = decode_utf8(src, i);
    if (code == 0) return;  // a zero character leaves the field as it is
    if (code >= 0x10000) {
      const char32_t v = code - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  const std::size_t count = std::min(units.size(), dest_len - 1);
  std::copy_n(units.begin(), count, dest);
  dest[count] = u'\0';
}

std::optional<std::string> utf16_to_utf8(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; text[i] != u'\0'; ++i) {
    char32_t code = text[i];
    if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
    if (code >= 0xD800 && code <= 0xDBFF) {
      const char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

void strlcpy8(char* dest, std::size_t dest_size, std::string_view src) {
  if (dest == nullptr || dest_size == 0) return;
  const std::size_t count = std::min(src.size(), dest_size - 1);
  std::memcpy(dest, src.data(), count);
  dest[count] = '\0';
}

}  // namespace quillory::framework
