/*
 * Provides a small rack and audio side with simple, predictable behaviour and a log of the calls
 * made to them. `RackAudio::create` checks the configuration and works out the latencies; after
 * that a block runs as `begin_block`, then events and frames, then `end_block`. Gain, latency and
 * the keep-alive choice are read from the rack in `begin_block`, so a parameter changed during a
 * block counts from the next one. The sound is the input plus, for the instrument, a single sine
 * voice.
 */
#include "src/lib/testing/standin_rack.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quillory {

using framework::BoolParam;
using framework::FloatParam;
using framework::FloatRange;
using framework::IntParam;
using framework::IntRange;
using framework::ParamFlags;
using framework::ParamList;

StandinConnections::Route::Route(int number)
    : on("Route " + std::to_string(number) + " On", false),
      depth("Route " + std::to_string(number) + " Depth", 0.0f, FloatRange::linear(-1.0f, 1.0f),
            FloatParam::Options{}.with_step_size(0.01f)) {}

StandinConnections::StandinConnections() {
    // Each route is held by pointer and keeps its address while the list grows. All `kRoutes` must
    // exist from here on, because `param_map` indexes them without a check.
    for (int i = 1; i <= kRoutes; ++i) routes_.push_back(std::make_unique<Route>(i));
}

ParamList StandinConnections::param_map() {
    ParamList list;
    for (int i = 0; i < kRoutes; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string group = "Rack connections " + n;
        list.push_back({"conn" + n + "_on", routes_[i]->on, group});
        list.push_back({"conn" + n + "_depth", routes_[i]->depth, group});
    }
    return list;
}

Rack::Rack(bool instrument)
    : bypass("Bypass", false, BoolParam::Options{}.with_flags(ParamFlags::Bypass)),
      loads("Sarnet Zephyl", true), loadsv("Selvane", true), loadcald("Caldris", true),
      module_order("Module Order", 0, IntRange::linear(0, 119)),
      output_gain("Output Gain", 0.0f, FloatRange::linear(-24.0f, 12.0f),
                  FloatParam::Options{}.with_unit(" dB")),
      voices("Voices", 2, IntRange::linear(0, 4)),
      tape_mode("Tape Mode", 0, {"Clean", "Tape", "Transformer"}, {"clean", "tape", "transformer"}),
      freeze("Freeze", false, BoolParam::Options{}.with_flags(ParamFlags::NotAutomatable)),
      meter_hold("Meter Hold", false, BoolParam::Options{}.with_flags(ParamFlags::Hidden)),
      instrument_(instrument) {}

ParamList Rack::param_map() {
    ParamList list{
        {"bypass", bypass, ""},
        {"loads", loads, "Rack"},
        {"loadsv", loadsv, "Rack"},
        {"loadcald", loadcald, "Rack"},
        {"module_order", module_order, "Rack"},
        {"out_gain", output_gain, "Rack/Output"},
        {"voices", voices, "Rack"},
        {"tape_mode", tape_mode, "Selvane"},
        {"freeze", freeze, "Caldris"},
        {"meter_hold", meter_hold, "Rack/Output"},
    };
    // The empty prefix leaves the route ids as they are, such as "conn1_on".
    framework::append_nested(list, connections_, "", "Cross-module modulation");
    return list;
}

framework::FieldMap Rack::serialize_fields() const {
    std::lock_guard lock(fields_mutex_);
    return {{"rack_preset_name", preset_name_}};
}

void Rack::deserialize_fields(const framework::FieldMap& fields) {
    const auto it = fields.find("rack_preset_name");
    // A record without the key keeps the current name. The value is stored just as it comes, with
    // no JSON decoding, and `serialize_fields` hands it back the same way.
    if (it == fields.end()) return;
    std::lock_guard lock(fields_mutex_);
    preset_name_ = it->second;
}

// --- audio side ------------------------------------------------------------------

RackAudio::RackAudio(const framework::BufferConfig& config) : config_(config) {
    // `record` stops at this capacity, so the log does not allocate during the `noexcept` audio
    // calls.
    log_.entries.reserve(RackAudioLog::kCapacity);
}

std::unique_ptr<RackAudio> RackAudio::create(const Rack& rack,
                                             const framework::BufferConfig& config) {
    const float rate = config.sample_rate;
    // Both limits are allowed, while NaN and infinity are refused. The null result makes the
    // plug-in's `build_audio` return false.
    if (!std::isfinite(rate) || rate < 8000.0f || rate > 768000.0f) return nullptr;
    std::unique_ptr<RackAudio> made(new RackAudio(config));
    RackAudio& audio = *made;
    audio.instrument_ = rack.instrument();
    // In real time the latency follows the buffer size but not below 1024: a buffer of 512 gives
    // 768 and so 1024, while 1024 gives 1280.
    audio.sarnet_latency_ = config.process_mode == framework::ProcessMode::Offline
                                ? 1024u
                                : std::max<std::uint32_t>(1024u, config.max_buffer_size + 256u);
    if (rate <= 384000.0f)
        audio.caldris_latency_ = static_cast<std::uint32_t>(std::lround(rate * 0.003f));
    // Sets the total before the first block; at 48000 Hz the Caldris share is 144 frames.
    audio.update_latency(rack);
    return made;
}

void RackAudio::set_latencies(std::uint32_t sarnet, std::uint32_t selvane,
                              std::optional<std::uint32_t> caldris) {
    // Only the parts change here. The total follows at the next `update_latency`, which
    // `begin_block` calls.
    sarnet_latency_ = sarnet;
    selvane_latency_ = selvane;
    caldris_latency_ = caldris;
}

void RackAudio::update_latency(const Rack& rack) noexcept {
    std::uint32_t sum = 0;
    if (rack.loads.value()) sum += sarnet_latency_;
    if (rack.loadsv.value()) sum += selvane_latency_;
    if (rack.loadcald.value() && caldris_latency_) sum += *caldris_latency_;
    latency_ = sum;
}

void RackAudio::record(RackAudioLog::Call call, float tempo,
                       const framework::TimedEvent& event) noexcept {
    // Once the log is full further entries are dropped, but the callers' counters go on counting.
    if (log_.entries.size() < RackAudioLog::kCapacity) {
        log_.entries.push_back({call, frames_in_block_, tempo, event, {}});
    }
}

void RackAudio::begin_block(const Rack& rack, float tempo,
                            const framework::Transport& transport) noexcept {
    ++log_.begin_blocks;
    if (_MM_GET_FLUSH_ZERO_MODE() != _MM_FLUSH_ZERO_ON) ++log_.without_flush_to_zero;
    const std::size_t logged = log_.entries.size();
    record(RackAudioLog::Call::BeginBlock, tempo, {});
    // With a full log nothing was added, and without this test the transport would overwrite that
    // of an older entry.
    if (log_.entries.size() > logged) log_.entries.back().transport = transport;
    // Cleared after `record`, so the BeginBlock entry still carries the frame count of the block
    // before.
    frames_in_block_ = 0;
    update_latency(rack);
    // Decibels to a linear factor: 0 dB gives 1.0 and the range's ends, -24 and 12, give about
    // 0.063 and 3.98.
    gain_ = std::pow(10.0f, rack.output_gain.value() / 20.0f);
    keep_alive_ = rack.loads.value();
}

void RackAudio::event(const framework::TimedEvent& event) noexcept {
    ++log_.events;
    record(RackAudioLog::Call::Event, 0.0f, event);
    using Kind = framework::TimedEvent::Kind;
    if (event.kind == Kind::NoteOn) {
        held_note_ = event.note;
        level_ = 0.25f * std::clamp(event.value, 0.0f, 1.0f);
        // Note 69 gives 440 Hz and note 81 gives 880 Hz; the step is the phase advance per frame.
        const double hz = 440.0 * std::pow(2.0, (static_cast<double>(event.note) - 69.0) / 12.0);
        phase_step_ = 2.0 * std::numbers::pi * hz / static_cast<double>(config_.sample_rate);
    } else if (event.kind == Kind::NoteOff && event.note == held_note_) {
        level_ = 0.0f;
    }
}

std::pair<float, float> RackAudio::frame(float left, float right, bool bypass) noexcept {
    ++log_.frames;
    ++frames_in_block_;
    float voice = 0.0f;
    if (instrument_ && level_ > 0.0f) {
        voice = level_ * static_cast<float>(std::sin(phase_));
        phase_ += phase_step_;
        // One subtraction is enough as long as the note's frequency is below the sample rate.
        if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
    }
    // Tested after the phase has moved, so the voice runs on during bypass. The input then passes
    // without the gain.
    if (bypass) return {left, right};
    return {(left + voice) * gain_, (right + voice) * gain_};
}

framework::ProcessStatus RackAudio::end_block() noexcept {
    ++log_.end_blocks;
    record(RackAudioLog::Call::EndBlock, 0.0f, {});
    // The exchange clears the text, so a failure is reported for one block only.
    if (const char* text = std::exchange(failure_, nullptr))
        return framework::ProcessStatus::failure(text);
    return keep_alive_ ? framework::ProcessStatus::keep_alive()
                       : framework::ProcessStatus::normal();
}

void RackAudio::reset() noexcept {
    ++log_.resets;
    if (_MM_GET_FLUSH_ZERO_MODE() != _MM_FLUSH_ZERO_ON) ++log_.without_flush_to_zero;
    record(RackAudioLog::Call::Reset, 0.0f, {});
    phase_ = 0.0;
    // Level 0 keeps the voice silent until the next NoteOn. Gain and the log are left as they are.
    level_ = 0.0f;
}

} // namespace quillory
