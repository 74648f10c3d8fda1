#include "framework/params/json_text.hpp"

#include <nlohmann/json.hpp>

namespace quillory::framework {

std::string json_string_literal(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> parse_json_string_literal(std::string_view json) {
    // Only a string can qualify: anything else is refused before the reader
    // builds a value tree of it.
    const auto first = json.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || json[first] != '"') return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(json.begin(), json.end(), nullptr,
                                                       /*allow_exceptions=*/false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

} // namespace quillory::framework
