#pragma once
// Engine presets: the sound of one oscillator's engine (its 40 parameters
// besides the firmware bytes, and the 22-byte firmware configuration)
// under a name, as a "ferrant-preset" version 1 document. The reader
// reports the first failing check with its fixed text; the writer keeps
// every object's members in byte order.

#include "framework/files/result.hpp"
#include "src/ferrant/controls.hpp"
#include "src/ferrant/patches/engine_preset_keys.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrant::presets {

using quillory::framework::files::Error;
using quillory::framework::files::Result;
using quillory::framework::files::Status;
using Json = nlohmann::json;

inline constexpr std::string_view kEngineFormat = "ferrant-preset";
// Largest engine preset file that is read or written.
inline constexpr std::size_t kEnginePresetLimit = 128 * 1024;

// The engine-preset name rule: not blank, at most 80 bytes, no control
// character, none of "/", ":" and the reverse solidus, and neither "." nor
// "..".
bool valid_name(std::string_view name);

// The value's elements when it is an array of exactly `length`, else
// "Firmware array has the wrong length".
Result<std::vector<Json>> array(const Json& value, std::size_t length);
// The value as a byte when it is a non-negative integer at most `largest`,
// else "Firmware selector is out of range".
Result<std::uint8_t> bounded(const Json& value, std::uint8_t largest);

struct Preset {
    std::string name;
    std::map<std::string, Json> parameters; // keys of kEngineKeys, byte order
    quorl::firmware::FirmwareConfig firmware;

    // The document; cannot fail.
    Json json() const;
    // The document as saved: two-space indentation, no final line break.
    std::string text() const;

    // Reads a document, judging values by the engine's parameter ranges.
    static Result<Preset> parse(const Json& document, const Controls& engine);
    // A file's bytes: JSON reading (its own error text), then `parse`.
    static Result<Preset> load(std::string_view bytes, const Controls& engine);
    // The engine's current values under the name (trimmed). Fails only on
    // the name.
    static Result<Preset> capture(std::string_view name, const Controls& engine);
};

// The gestures that load a preset into an engine: (parameter, normalized
// value) for each of the 40 keys the preset holds, in key-table order.
std::vector<std::pair<quillory::framework::ParamPtr, float>>
parameter_changes(Controls& engine, const Preset& preset);

// Applies a preset as the editor does: one complete gesture (begin, set
// normalized, end) per key the preset holds, keys it lacks untouched, then
// the firmware through `Controls::apply_firmware`.
template <typename Context> void apply(Context& context, Controls& engine, const Preset& preset) {
    for (const auto& [param, normalized] : parameter_changes(engine, preset)) {
        context.raw_begin_set_parameter(param);
        context.raw_set_parameter_normalized(param, normalized);
        context.raw_end_set_parameter(param);
    }
    engine.apply_firmware(context, preset.firmware);
}

// The folder of engine presets: "Ferrant Zephyl/Presets" in the user data
// folder (also the root of the patch library).
Result<std::filesystem::path> presets_folder();

// Saves the preset as `folder`/<name>.json, replacing a preset of that
// name, through a synced temporary file. Refused, with nothing written,
// when the document would not load back into this engine: a number that is
// not finite ("Invalid value for <key>: not a finite number"), any other
// reader failure, or more than 128 KiB ("Preset exceeds 128 KiB"). The
// folder is created when missing.
Result<std::filesystem::path> save(const std::filesystem::path& folder, const Preset& preset,
                                   const Controls& engine);

// Reads an engine preset file (at most 128 KiB, else "Preset exceeds
// 128 KiB") for this engine.
Result<Preset> load_file(const std::filesystem::path& path, const Controls& engine);

} // namespace ferrant::presets
