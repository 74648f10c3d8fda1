#pragma once
// Caldris preset files: the VST3 preset container with the Caldris state
// blob as its one "Comp" chunk. All integers little-endian:
//
//   0   "VST3"                       file magic
//   4   1                            container version (signed 32-bit)
//   8   class id                     32 hexadecimal characters (upper case
//                                    written, either case read)
//   40  48 + n                       offset of the chunk list (64-bit)
//   48  state blob                   n bytes (612 as written)
//   48 + n  "List", entry count (32-bit), then per entry its id (4 bytes),
//           offset and size (64-bit each); written: one "Comp" entry at 48
//
// A written file is 688 bytes. The reader trusts no offset or size before
// checking it against the file, so no file can make it read outside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/files/result.hpp"
#include "modules/caldris-dsp/params.hpp"

namespace quillory::ui::caldris_presets {

using Values = ::caldris::params::Values;

// The class id of the stand-alone Caldris plug-in that preset files carry
// ("OlvnCaldrisStand" in hexadecimal); files with any other id are refused.
inline constexpr std::string_view kCaldrisClassId = "4F6C766E43616C647269735374616E64";

// Files above this size are not read.
inline constexpr std::size_t kMaxPresetFileSize = 1'048'576;

inline constexpr const char* kNotComplete = "This is not a complete Caldris VST3 preset.";
inline constexpr const char* kDamaged = "This VST3 preset is damaged or incomplete.";
inline constexpr const char* kOtherPlugin = "Choose a preset made for Caldris.";
inline constexpr const char* kNoSettings = "The preset has no Caldris settings.";
inline constexpr const char* kInvalidSettings =
    "The preset contains invalid settings or engine order.";
inline constexpr const char* kInvalidName = "Invalid preset name";

// The file's bytes for 192 values (the state blob of `encode_state`).
std::vector<std::uint8_t> preset_file_bytes(const Values& values);

// The 192 values of a preset file's bytes, or the text that tells the user
// what is wrong with it.
framework::files::Result<Values> parse_preset_file(std::span<const std::uint8_t> bytes);

// Reads and parses a preset file. The file is opened without blocking and
// must be a regular file; at most one byte more than the limit is read.
framework::files::Result<Values> read_preset_file(const std::filesystem::path& path);

// The path a save writes: the chosen path with the extension "vstpreset"
// (kept in any letter case, replacing any other extension, or added).
std::filesystem::path preset_save_path(const std::filesystem::path& chosen);

// Writes the values to `preset_save_path(chosen)`, creating missing
// folders, through a synced temporary file that then replaces the target;
// a failure leaves the target as it was and no temporary file behind.
// Returns the path written.
framework::files::Result<std::filesystem::path>
write_preset_file(const std::filesystem::path& chosen, const Values& values);

// The file name without its last extension, as UTF-8 (invalid bytes
// replaced); empty when the path has no file name.
std::string preset_stem(const std::filesystem::path& path);

} // namespace quillory::ui::caldris_presets
