/*
 * Parses short JSON texts into unsigned 32-bit words and writes such words back as an array. Each
 * reader first gets a JSON tree through read_json, then narrows every number through whole_u32,
 * with read_words handling fixed-length arrays. A failure at any stage becomes an empty optional,
 * so callers learn that a text did not read but not why.
 */
#include "src/sarnet/field_text.hpp"

#include "framework/files/json_reader.hpp"

#include <charconv>

namespace sarnet::zephyl::field_text {

namespace {

namespace files = quillory::framework::files;

// The deepest field is the seed list: an array of arrays.
constexpr std::size_t kFieldDepth = 2;

// The parser's own error is dropped here; callers see only nullopt.
std::optional<nlohmann::json> read_json(std::string_view text) {
    auto parsed = files::parse_json(text, kFieldDepth);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Only a number the reader took as an integer qualifies: "2.0" and "2e0"
// are floating-point numbers, and a text beyond 64 bits too.
std::optional<std::uint32_t> whole_u32(const nlohmann::json& value, std::uint32_t max) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= max) return static_cast<std::uint32_t>(v);
        return std::nullopt;
    }
    // Reached only by integers stored as signed, since the unsigned case has returned above; a
    // negative one falls through to nullopt.
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
}

// `out` must have room for `count` words. The length is checked before anything is written, but a
// bad element leaves the earlier words in place, so callers discard the buffer on false.
bool read_words(const nlohmann::json& array, std::size_t count, std::uint32_t max,
                std::uint32_t* out) {
    if (!array.is_array() || array.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = whole_u32(array[i], max);
        if (!v) return false;
        out[i] = *v;
    }
    return true;
}

} // namespace

std::optional<std::uint32_t> read_u32(std::string_view text) {
    const auto value = read_json(text);
    if (!value) return std::nullopt;
    return whole_u32(*value, UINT32_MAX);
}

std::optional<std::vector<std::uint32_t>> read_u32_array(std::string_view text, std::size_t count,
                                                         std::uint32_t max) {
    const auto value = read_json(text);
    if (!value) return std::nullopt;
    std::vector<std::uint32_t> out(count);
    if (!read_words(*value, count, max, out.data())) return std::nullopt;
    return out;
}

std::optional<std::vector<std::array<std::uint32_t, 4>>> read_word_quads(std::string_view text) {
    const auto value = read_json(text);
    if (!value || !value->is_array()) return std::nullopt;
    // An empty outer array gives an empty vector, not nullopt.
    std::vector<std::array<std::uint32_t, 4>> out(value->size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!read_words((*value)[i], 4, UINT32_MAX, out[i].data())) return std::nullopt;
    }
    return out;
}

// Appends without clearing `out`; no values give "[]".
void append_u32_array(std::string& out, std::span<const std::uint32_t> values) {
    out.push_back('[');
    // A 32-bit value has at most 10 digits, so to_chars cannot run out of room.
    char digits[16];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        const auto end = std::to_chars(digits, digits + sizeof digits, values[i]).ptr;
        out.append(digits, end);
    }
    out.push_back(']');
}

} // namespace sarnet::zephyl::field_text
