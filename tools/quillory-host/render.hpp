// Offline rendering through a plug-in, and the WAV files it reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/quillory-host/instance.hpp"
#include "tools/quillory-host/module.hpp"

namespace quillory::host {

// Planar audio: one vector per channel.
struct AudioBuffer {
    double sample_rate = 48000.0;
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Throws HostError with the file name and libsndfile's reason.
AudioBuffer read_wav(const std::filesystem::path& path);
// Writes 32-bit float WAV.
void write_wav(const std::filesystem::path& path, const AudioBuffer& audio);

struct Note {
    int pitch = 60;
    double start = 0.0;  // seconds
    double length = 0.5; // seconds
    float velocity = 0.8f;
};

// "PITCH:START:LENGTH[:VELOCITY]" items separated by commas, times in
// seconds, velocity 0..1, e.g. "60:0:0.5,64:0.5:0.5:1". Throws HostError.
std::vector<Note> parse_notes(const std::string& text);

// The built-in demo material: a short stereo phrase for the effect and a
// note sequence for the instrument.
AudioBuffer demo_signal(double sample_rate);
std::vector<Note> demo_notes();

struct RenderOptions {
    std::string class_name = "audio"; // "audio", "midi", or a class name or id
    std::optional<std::filesystem::path> input;
    std::optional<std::string> notes;
    // Parameter settings: a numeric VST3 id or a parameter title, and a
    // normalized value, applied at the first sample.
    std::vector<std::pair<std::string, double>> settings;
    double sample_rate = 48000.0; // used when there is no input file
    std::int32_t block_size = 512;
    double tail_seconds = 1.0; // rendered after the input or the last note
};

// Renders offline: the input (or the demo) through the class, block by
// block, and returns the plug-in's main output. Throws HostError.
AudioBuffer render(const Module& module, const RenderOptions& options);

// The host id of a parameter's text id (the plug-in's hash of it).
vst3::ParamID parameter_id_of(const std::string& text_id);
// A parameter named by its title, short title, text id or host id. Throws
// HostError when the plug-in has none of that name.
vst3::ParamID resolve_parameter(const std::vector<ParameterRecord>& parameters,
                                const std::string& name);

} // namespace quillory::host
