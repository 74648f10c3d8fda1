#pragma once
// Small reading helpers over parsed documents, shared by the engine-preset
// and patch readers.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrant::json_access {

// The member, or null when the value is not an object or lacks it.
inline const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A JSON integer (no fraction or exponent) that fits 64 bits signed.
inline std::optional<std::int64_t> integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A non-negative JSON integer at most `largest`.
inline std::optional<std::int64_t> integer_at_most(const nlohmann::json& value,
                                                   std::int64_t largest) {
    const auto v = integer(value);
    if (!v || *v < 0 || *v > largest) return std::nullopt;
    return v;
}

// The unsigned integer 1: the version of every Ferrant document.
inline bool is_version_1(const nlohmann::json* value) {
    return value != nullptr && integer(*value) == 1;
}

} // namespace ferrant::json_access
