/*
 * Feeds audio and notes through one plug-in class offline and collects what it puts out, with
 * helpers that read and write WAV files, parse note text and make demo material. render() picks
 * the class, opens an Instance, gathers the input and notes, and fixes the sample rate and the
 * length. It then turns the notes into events sorted by frame, starts the instance, and processes
 * block after block until the length is reached. Note text and parameter settings are checked
 * before the instance is started.
 */
#include "tools/quillory-host/render.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "tools/quillory-host/instance.hpp"

namespace quillory::host {

AudioBuffer read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw HostError("Could not read \"" + path.string() + "\": " + sf_strerror(nullptr));
    }
    // Sized from the header's frame count, while the channels below are sized from the frames
    // read, so a short read gives shorter audio and no silent padding.
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) *
                                   static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    AudioBuffer audio;
    audio.sample_rate = info.samplerate;
    audio.channels.assign(static_cast<std::size_t>(info.channels),
                          std::vector<float>(static_cast<std::size_t>(read)));
    for (sf_count_t f = 0; f < read; ++f) {
        for (int c = 0; c < info.channels; ++c) {
            audio.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)] =
                interleaved[static_cast<std::size_t>(f * info.channels + c)];
        }
    }
    return audio;
}

void write_wav(const std::filesystem::path& path, const AudioBuffer& audio) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(audio.sample_rate));
    // libsndfile refuses a file with zero channels, so an empty buffer is written as a mono file
    // with no frames.
    info.channels = static_cast<int>(std::max<std::size_t>(audio.channels.size(), 1));
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw HostError("Could not write \"" + path.string() + "\": " + sf_strerror(nullptr));
    }
    const std::size_t frames = audio.frames();
    std::vector<float> interleaved(frames * static_cast<std::size_t>(info.channels), 0.0f);
    for (std::size_t c = 0; c < audio.channels.size(); ++c) {
        for (std::size_t f = 0; f < frames; ++f)
            interleaved[f * audio.channels.size() + c] = audio.channels[c][f];
    }
    const sf_count_t written =
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    if (written != static_cast<sf_count_t>(frames))
        throw HostError("Could not write all of \"" + path.string() + "\".");
}

std::vector<Note> parse_notes(const std::string& text) {
    std::vector<Note> notes;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Empty items are skipped, so "60:0:1,,64:0:1" gives two notes and an empty text gives
        // none.
        if (item.empty()) continue;
        std::vector<std::string> fields;
        std::stringstream parts(item);
        std::string part;
        while (std::getline(parts, part, ':')) fields.push_back(part);
        const std::string usage =
            "Notes are PITCH:START:LENGTH[:VELOCITY], e.g. 60:0:0.5; got \"" + item + "\".";
        if (fields.size() < 3 || fields.size() > 4) throw HostError(usage);
        Note note;
        try {
            std::size_t used = 0;
            note.pitch = std::stoi(fields[0], &used);
            // stoi stops at the first character it can't use: "60x" gives 60 with used at 2 of 3,
            // and is refused. HostError is a runtime_error, so the catch for logic_error below,
            // which takes the exceptions of stoi, stod and stof, lets it through.
            if (used != fields[0].size()) throw HostError(usage);
            note.start = std::stod(fields[1]);
            note.length = std::stod(fields[2]);
            if (fields.size() == 4) note.velocity = std::stof(fields[3]);
        } catch (const std::logic_error&) {
            throw HostError(usage);
        }
        // The comparisons are negated so that NaN, for which each of them is false, is refused;
        // isfinite catches an infinite start or length, which stod accepts.
        if (note.pitch < 0 || note.pitch > 127 || !(note.start >= 0.0) || !(note.length > 0.0) ||
            !std::isfinite(note.start + note.length) ||
            !(note.velocity >= 0.0f && note.velocity <= 1.0f)) {
            throw HostError(
                "Note out of range (pitch 0..127, start >= 0, length > 0, velocity 0..1): \"" +
                item + "\".");
        }
        notes.push_back(note);
    }
    return notes;
}

AudioBuffer demo_signal(double sample_rate) {
    // Four plucked tones of an A minor arpeggio, alternating left and right,
    // over a quiet pink-ish noise bed; 4 seconds.
    AudioBuffer audio;
    audio.sample_rate = sample_rate;
    const auto frames = static_cast<std::size_t>(4.0 * sample_rate);
    audio.channels.assign(2, std::vector<float>(frames, 0.0f));
    const double pitches[] = {57, 60, 64, 69};
    for (int n = 0; n < 4; ++n) {
        const double freq = 440.0 * std::pow(2.0, (pitches[n] - 69.0) / 12.0);
        const auto start = static_cast<std::size_t>(n * 0.75 * sample_rate);
        const double pan = n % 2 == 0 ? 0.3 : 0.7;
        for (std::size_t i = start; i < frames; ++i) {
            const double t = static_cast<double>(i - start) / sample_rate;
            // A linear rise reaches full level after 5 ms, which avoids a click at the start; the
            // exponential falls to about 5% after one second.
            const double env = std::exp(-t * 3.0) * std::min(1.0, t * 200.0);
            const double s = 0.3 * env *
                             (std::sin(2.0 * std::numbers::pi * freq * t) +
                              0.3 * std::sin(4.0 * std::numbers::pi * freq * t));
            // The squares of the two gains add up to 1, so a tone has the same total power on
            // either side: pan 0.3 gives about 0.84 left and 0.55 right.
            audio.channels[0][i] += static_cast<float>(s * std::sqrt(1.0 - pan));
            audio.channels[1][i] += static_cast<float>(s * std::sqrt(pan));
        }
    }
    std::uint32_t seed = 12345;
    float lowpass = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, fit a float exactly and map to -1 up to just under 1.
        const float white = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        lowpass += 0.05f * (white - lowpass);
        audio.channels[0][i] += 0.02f * lowpass;
        audio.channels[1][i] += 0.02f * lowpass;
    }
    return audio;
}

std::vector<Note> demo_notes() {
    return {{48, 0.0, 1.5, 0.8f}, {55, 0.0, 1.5, 0.6f}, {60, 0.5, 0.4, 0.7f}, {64, 1.0, 0.4, 0.7f},
            {67, 1.5, 0.4, 0.7f}, {72, 2.0, 1.0, 0.8f}, {53, 2.0, 1.5, 0.6f}, {57, 2.0, 1.5, 0.6f}};
}

vst3::ParamID parameter_id_of(const std::string& text_id) {
    std::uint32_t h = 0;
    // Base-31 hash, wrapping at 32 bits: "ab" gives 97 * 31 + 98 = 3105. The unsigned cast makes
    // bytes above 127 count as positive, whatever the sign of char, and the mask on return clears
    // the top bit.
    for (const char c : text_id) h = h * 31u + static_cast<unsigned char>(c);
    return h & 0x7FFFFFFFu;
}

vst3::ParamID resolve_parameter(const std::vector<ParameterRecord>& parameters,
                                const std::string& name) {
    // Titles win over text ids, and text ids over numbers, so a parameter titled "7" is found
    // before the one whose id is 7.
    for (const ParameterRecord& p : parameters) {
        if (p.title == name || p.short_title == name) return p.id;
    }
    const vst3::ParamID hashed = parameter_id_of(name);
    for (const ParameterRecord& p : parameters) {
        if (p.id == hashed) return p.id;
    }
    try {
        std::size_t used = 0;
        // Base 0 reads a 0x prefix as hexadecimal and a leading 0 as octal, so "0x10" is 16 and
        // "010" is 8. Text that is no number throws, and ends at the HostError below.
        const unsigned long id = std::stoul(name, &used, 0);
        if (used == name.size()) {
            for (const ParameterRecord& p : parameters) {
                if (p.id == id) return p.id;
            }
        }
    } catch (const std::logic_error&) {
    }
    throw HostError("The plug-in has no parameter \"" + name + "\".");
}

AudioBuffer render(const Module& module, const RenderOptions& options) {
    const std::string wanted = options.class_name == "audio"  ? std::string("Fx")
                               : options.class_name == "midi" ? std::string("Instrument")
                                                              : options.class_name;
    const ClassInfo info = module.find_class(wanted);
    Instance instance(module, info.class_id);
    const std::int32_t in_channels = instance.main_channels(vst3::kInput);
    const std::int32_t out_channels = instance.main_channels(vst3::kOutput);
    if (out_channels <= 0) throw HostError("The class \"" + info.name + "\" has no audio output.");

    AudioBuffer input;
    if (options.input) {
        input = read_wav(*options.input);
    } else {
        // A class without audio input still needs a rate here, since the length and the event
        // frames are computed from it; an input file's own rate replaces the option.
        input.sample_rate = options.sample_rate;
        if (in_channels > 0) input = demo_signal(options.sample_rate);
    }
    std::vector<Note> notes;
    if (options.notes) {
        notes = parse_notes(*options.notes);
    } else if (in_channels == 0) {
        notes = demo_notes();
    }

    const double rate = input.sample_rate;
    double end_seconds = static_cast<double>(input.frames()) / rate;
    for (const Note& n : notes) end_seconds = std::max(end_seconds, n.start + n.length);
    // The demo signal's 4 s plus a 1 s tail at 48000 Hz make 240000 frames. A negative tail counts
    // as none, and ceil keeps a part frame at the end.
    const auto total = static_cast<std::size_t>(
        std::ceil((end_seconds + std::max(0.0, options.tail_seconds)) * rate));

    const std::vector<ParameterRecord> parameters = instance.parameters();
    std::vector<ParameterPoint> first_changes;
    for (const auto& [name, value] : options.settings) {
        if (!(value >= 0.0 && value <= 1.0))
            throw HostError("The value for \"" + name + "\" must lie in 0..1.");
        first_changes.push_back({resolve_parameter(parameters, name), 0, value});
    }

    struct TimedEvent {
        std::size_t frame;
        vst3::Event event;
    };
    std::vector<TimedEvent> timeline;
    for (const Note& n : notes) {
        const auto on = static_cast<std::size_t>(std::llround(n.start * rate));
        // A note-off falls at least one frame after its note-on: at 48000 Hz a note of 0.00001 s
        // from 0 rounds to frame 0 at both ends, and its off moves to 1.
        const auto off =
            std::max(on + 1, static_cast<std::size_t>(std::llround((n.start + n.length) * rate)));
        timeline.push_back({on, note_on(0, static_cast<std::int16_t>(n.pitch), n.velocity)});
        timeline.push_back({off, note_off(0, static_cast<std::int16_t>(n.pitch))});
    }
    // Stable, so events on one frame stay in the notes' order: with "60:0:0.5,60:0.5:0.5" the
    // first note's off is sent before the second's on.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });

    ProcessSettings settings;
    settings.sample_rate = rate;
    settings.max_block = options.block_size;
    settings.process_mode = vst3::kOffline;
    instance.start(settings);

    AudioBuffer output;
    output.sample_rate = rate;
    output.channels.assign(static_cast<std::size_t>(out_channels), std::vector<float>(total, 0.0f));
    std::vector<std::vector<float>> in_block(
        static_cast<std::size_t>(std::max(in_channels, 0)),
        std::vector<float>(static_cast<std::size_t>(options.block_size)));
    std::vector<const float*> in_pointers;
    std::vector<float*> out_pointers(static_cast<std::size_t>(out_channels));
    std::vector<vst3::Event> events;
    std::size_t next_event = 0;

    for (std::size_t frame = 0; frame < total;
         frame += static_cast<std::size_t>(options.block_size)) {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
        const auto count =
            static_cast<std::int32_t>(std::min<std::size_t>(options.block_size, total - frame));
        in_pointers.clear();
        for (std::size_t c = 0; c < in_block.size(); ++c) {
            // A mono file feeds both inputs; missing channels are silent.
            const std::vector<float>* source =
                input.channels.empty() ? nullptr
                                       : &input.channels[std::min(c, input.channels.size() - 1)];
            // Each channel is refilled for every block, and frames past the end of the source
            // become zeros, which is what the plug-in receives during the tail.
            for (std::int32_t i = 0; i < count; ++i) {
                const std::size_t at = frame + static_cast<std::size_t>(i);
                in_block[c][static_cast<std::size_t>(i)] =
                    source != nullptr && at < source->size() ? (*source)[at] : 0.0f;
            }
            in_pointers.push_back(in_block[c].data());
        }
        for (std::size_t c = 0; c < out_pointers.size(); ++c)
            out_pointers[c] = output.channels[c].data() + frame;
        events.clear();
        while (next_event < timeline.size() &&
               timeline[next_event].frame < frame + static_cast<std::size_t>(count)) {
            vst3::Event e = timeline[next_event++].event;
            // Offsets count from the block's start: an event at frame 700 lands in the block from
            // 512 at offset 188. next_event has already moved on, hence the - 1.
            e.sampleOffset = static_cast<std::int32_t>(timeline[next_event - 1].frame - frame);
            events.push_back(e);
        }
        // The settings travel with the first block alone; later blocks carry no parameter points.
        const BlockResult result =
            instance.process(in_pointers, out_pointers, count,
                             frame == 0 ? std::span<const ParameterPoint>(first_changes)
                                        : std::span<const ParameterPoint>(),
                             events);
        if (result.result != vst3::kResultOk) {
            throw HostError("The plug-in's process call failed (result " +
                            std::to_string(result.result) + ").");
        }
    }
    instance.stop();
    return output;
}

} // namespace quillory::host
