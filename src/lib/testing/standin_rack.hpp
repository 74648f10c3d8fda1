// The least rack the framework can be tested against: a small parameter
// tree with the rack's own switches (bypass, the load switches, the chain
// order), one parameter of each kind, an enum with ids, a nested connections
// group and a persisted field; and an audio side with the rack's interface
// that counts its calls and records what it is handed. The plug-in builds
// src/rack's Rack and RackAudio; the framework's tests build this one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/audio/records.hpp"
#include "framework/audio/transport.hpp"
#include "framework/params/bool_param.hpp"
#include "framework/params/enum_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/params.hpp"

namespace quillory {

// Twelve modulation routes under "Cross-module modulation", one group each.
class StandinConnections final : public framework::Params {
  public:
    static constexpr int kRoutes = 12;
    StandinConnections();
    framework::ParamList param_map() override;

  private:
    struct Route {
        explicit Route(int number);
        framework::BoolParam on;
        framework::FloatParam depth;
    };
    std::vector<std::unique_ptr<Route>> routes_;
};

class Rack final : public framework::Params {
  public:
    // The instrument flag changes nothing in the stand-in's tree.
    explicit Rack(bool instrument);
    static std::shared_ptr<Rack> create(bool instrument) {
        return std::make_shared<Rack>(instrument);
    }

    framework::ParamList param_map() override;
    framework::FieldMap serialize_fields() const override;
    void deserialize_fields(const framework::FieldMap& fields) override;

    bool instrument() const { return instrument_; }

    framework::BoolParam bypass;
    framework::BoolParam loads;    // Sarnet slot switched on
    framework::BoolParam loadsv;   // Selvane slot switched on
    framework::BoolParam loadcald; // Caldris slot switched on
    framework::IntParam module_order;
    framework::FloatParam output_gain; // dB
    framework::IntParam voices;
    framework::EnumParamInner tape_mode;
    framework::BoolParam freeze;     // not automatable
    framework::BoolParam meter_hold; // hidden

  private:
    bool instrument_;
    StandinConnections connections_;
    mutable std::mutex fields_mutex_;
    std::string preset_name_;
};

// What the stand-in audio side was asked to do, for tests.
struct RackAudioLog {
    enum class Call : std::uint8_t { BeginBlock, Event, EndBlock, Reset };
    struct Entry {
        Call call;
        std::uint32_t frames_before; // frames run since the previous begin_block
        float tempo;
        framework::TimedEvent event;
        framework::Transport transport; // for BeginBlock
    };
    static constexpr std::size_t kCapacity = 8192;
    std::vector<Entry> entries; // reserved up front; calls past the capacity are counted only
    std::uint64_t begin_blocks = 0, events = 0, frames = 0, end_blocks = 0, resets = 0;
    // Blocks and resets that ran with flush-to-zero off.
    std::uint64_t without_flush_to_zero = 0;
};

class RackAudio {
  public:
    // Sarnet, Selvane and Caldris latencies of the stand-in.
    static constexpr std::uint32_t kSelvaneLatency = 64;

    // The audio side for the rack and set-up, or null for a rate outside
    // 8,000..768,000 Hz.
    static std::unique_ptr<RackAudio> create(const Rack& rack,
                                             const framework::BufferConfig& config);

    void begin_block(const Rack& rack, float tempo,
                     const framework::Transport& transport = {}) noexcept;
    void event(const framework::TimedEvent& event) noexcept;
    std::pair<float, float> frame(float left, float right, bool bypass) noexcept;
    framework::ProcessStatus end_block() noexcept;
    void reset() noexcept;

    std::uint32_t sarnet_latency() const { return sarnet_latency_; }
    std::uint32_t selvane_latency() const { return selvane_latency_; }
    // Present only when the Caldris processor exists (8,000..384,000 Hz).
    std::optional<std::uint32_t> caldris_latency() const { return caldris_latency_; }
    // The rack's latency: the sum over the switched-on modules, as of the last
    // begin_block (or creation).
    std::uint32_t latency() const { return latency_; }
    // Replaces the module latencies, for tests of latency changes.
    void set_latencies(std::uint32_t sarnet, std::uint32_t selvane,
                       std::optional<std::uint32_t> caldris);

    // Makes the next end_block report an error, for tests.
    void fail_next_block(const char* text) { failure_ = text; }

    const RackAudioLog& log() const { return log_; }
    const framework::BufferConfig& config() const { return config_; }

  private:
    explicit RackAudio(const framework::BufferConfig& config);
    void record(RackAudioLog::Call call, float tempo, const framework::TimedEvent& event) noexcept;
    void update_latency(const Rack& rack) noexcept;

    framework::BufferConfig config_;
    std::uint32_t sarnet_latency_ = 0;
    std::uint32_t selvane_latency_ = kSelvaneLatency;
    std::optional<std::uint32_t> caldris_latency_;
    std::uint32_t latency_ = 0;
    bool instrument_ = false;
    bool keep_alive_ = false;
    float gain_ = 1.0f;
    // The instrument's test voice: a sine at the last note-on's pitch.
    double phase_ = 0.0;
    double phase_step_ = 0.0;
    float level_ = 0.0f;
    std::uint8_t held_note_ = 0;
    std::uint32_t frames_in_block_ = 0;
    const char* failure_ = nullptr;
    RackAudioLog log_;
};

} // namespace quillory
