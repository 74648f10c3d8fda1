#pragma once
// The strict JSON reader of preset documents: one value with only white
// space around it, valid UTF-8, nesting at most `kMaxJsonDepth` deep. The
// reader follows the parser's events with an explicit stack, so no input,
// however deep, makes it recurse.

#include "framework/files/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quillory::framework::files {

inline constexpr std::size_t kMaxJsonDepth = 128;

// The document, or the reader's description of the first fault (with its
// line and column). A repeated member keeps its last value. A byte order
// mark is not white space and is refused.
Result<nlohmann::json> parse_json(std::string_view bytes, std::size_t max_depth = kMaxJsonDepth);

// A file read with `read_bounded` (at most `limit` bytes), then parsed.
Result<nlohmann::json> read_json_file(const std::filesystem::path& path, std::size_t limit);

} // namespace quillory::framework::files
