#pragma once
// Sarnet Zephyl presets: a preset is the module's share of the host state
// (its parameter values and persisted fields, ids without the rack's slot
// prefix). This file moves presets between a parameter set, the host and a
// preset file:
//
//   read_controls   a configured parameter set (a factory sound) as a preset
//   set_name        records the preset's name in its "sarnet_zephyl_preset"
//   apply           merges a preset into the host's state and loads it
//   capture_preset  the module's share of the host state, to be saved
//   write_preset    the file's exact text, straight onto the open file
//   read_preset     a file's bytes, checked value by value against a
//                   reference parameter set, as the preset to apply
//
// Editor thread only.

#include "framework/gui/gui_context.hpp"
#include "framework/params/plugin_state.hpp"
#include "modules/numeric/result.hpp"
#include "src/sarnet/patch_library.hpp"
#include "src/sarnet/zephyl_controls.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace sarnet::zephyl::zephyl_presets {

namespace fw = quillory::framework;
using quillory::Error;
using quillory::ErrorKind;
using quillory::Result;
using quillory::Status;

// The version text of every preset state made here.
inline constexpr std::string_view kPresetStateVersion = "0.12.0";
inline constexpr std::string_view kPresetNameKey = "sarnet_zephyl_preset";
inline constexpr std::string_view kFileFormat = "sarnet-zephyl";
inline constexpr std::uint32_t kFileVersion = 1;

inline constexpr const char* kNoStateToRestore = "The host has no Sarnet Zephyl state to restore.";
inline constexpr const char* kNoStateToSave = "The host has no Sarnet Zephyl state to save.";
inline constexpr const char* kUnsupportedFile =
    "This file is not a supported Sarnet Zephyl preset.";

// Every parameter of the set under its id (plain, unmodulated values), its
// persisted fields, version "0.12.0"; no slot prefix.
fw::PluginState read_controls(ZephylControls& controls);

// Stores the name as a JSON string literal under "sarnet_zephyl_preset".
void set_name(fw::PluginState& preset, std::string_view name);

// Merges the preset, named `name`, into the host's whole state and hands it
// to the context's `set_state`: each id and key that the host has behind
// `prefix` takes the preset's value, others are dropped, nothing is added.
// Invalid data "The host has no Sarnet Zephyl state to restore." when no
// host parameter begins with the prefix; the host is then not touched.
Status apply(fw::GuiContext& context, std::string_view prefix, fw::PluginState preset,
             std::string_view name);

// What a preset file holds.
struct PresetFile {
    std::string format{kFileFormat};
    std::uint32_t version = kFileVersion;
    fw::PluginState state;
};

// The host state's parameters and fields behind `prefix`, prefix removed,
// with version "0.12.0" and the trimmed name recorded. Invalid data "The
// host has no Sarnet Zephyl state to save." when no parameter has the
// prefix, and "Invalid value for <id>." for a float that is not finite
// (such a file could never load again).
Result<PresetFile> capture_preset(const fw::PluginState& host, std::string_view prefix,
                                  std::string_view name);

// The file's text: members "format", "version", "state" (and "version",
// "params", "fields" inside), map entries in byte order, two spaces of
// indentation per level, ": " after a key, "{}" for an empty map, floats as
// their shortest round-trip text (null when not finite), no line break after
// the last "}".
std::string preset_text(const PresetFile& file);

// Writes preset_text onto the open file.
Status write_preset(const PresetFile& file, patch_library::Sink& out);

// The preset state a file's bytes describe: one JSON document of the
// file's shape (the reader's own error text otherwise), format
// "sarnet-zephyl", version 1 and at least one parameter ("This file is not a
// supported Sarnet Zephyl preset."), each known parameter of its kind and
// within its bounds ("Invalid value for <id>."), each known field one JSON
// value ("Invalid saved field <key>."). Everything else is the reference
// set's: the module defaults with oscillator A on engine 0.
Result<fw::PluginState> read_preset(std::string_view bytes);

} // namespace sarnet::zephyl::zephyl_presets
