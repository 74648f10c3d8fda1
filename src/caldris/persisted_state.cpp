/*
 * Turns bytes into lower-case hexadecimal text and such text back into slot values: each pair of
 * characters becomes one byte through hex_digit, and the params decoder then judges the blob as a
 * whole.
 */
#include "src/caldris/persisted_state.hpp"

#include <vector>

namespace quillory::caldris {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

std::optional<::caldris::params::Values> decode_persisted_state(std::string_view text) {
    // The even length is what lets the loop read text[i + 1] without a bound check of its own.
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Both digits are within 0..15 here, so "4c" gives 4 * 16 + 12 = 76 and the cast loses
        // nothing.
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    auto decoded = ::caldris::params::decode_state(bytes);
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

} // namespace quillory::caldris
