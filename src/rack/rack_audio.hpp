#pragma once
// The rack's audio side: the five module audio objects, the MIDI delay
// queues of the three synth modules, the latency delays and the block's
// list of live modulation routes. Built at activation (and after a state
// load) for one processing set-up; everything the audio thread touches is
// allocated here, so begin_block, event, frame, end_block and reset never
// allocate, lock or wait.
//
// Per piece of a host block: begin_block once; per sample, event for each
// due host event, then frame; end_block once.

#include "framework/audio/records.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "src/rack/chain_order.hpp"
#include "src/rack/midi_delay.hpp"
#include "src/rack/modules.hpp"
#include "src/rack/rack.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace quillory::rack {

using framework::FrameRing;
using framework::Stereo;

class RackAudio {
  public:
    static constexpr std::size_t kSources = 64;
    static constexpr std::size_t kSynthModules = 3;
    // Seconds of reverb tail the rack reports while Caldris is on.
    static constexpr std::uint32_t kCaldrisTailSeconds = 180;

    // Nothing when the Sarnet runtime or either Ferrant slot cannot run with
    // the set-up; Caldris alone may be absent (unsupported rate).
    static std::unique_ptr<RackAudio> create(const Rack& rack,
                                             const framework::BufferConfig& config);

    // Takes the load switches, chain order and routes for the piece and
    // resets modules switched on or off since the last piece.
    void begin_block(const Rack& rack, float tempo) noexcept;
    // Queues a host event for every switched-on synth module, delayed by
    // the latency of the modules ahead of it.
    void event(const framework::TimedEvent& e) noexcept;
    // One stereo frame through the switched-on modules in chain order; with
    // bypass, the input delayed by the rack's latency. Always finite.
    std::pair<float, float> frame(float left, float right, bool bypass) noexcept;
    framework::ProcessStatus end_block() noexcept;
    // Clears all running state; switches, chain order, delays and latency
    // stay.
    void reset() noexcept;

    // Latencies in samples: the rack's (switched-on Sarnet, Selvane and
    // Caldris), and each module's own (Caldris 0 when absent).
    // Caldris has one only when present. The rack's latency is at most
    // 262,144 plus the Selvane and Caldris latencies, so 32 bits hold it.
    std::uint32_t latency() const noexcept { return static_cast<std::uint32_t>(latency_); }
    std::uint32_t sarnet_latency() const noexcept { return sarnet_->latency(); }
    std::uint32_t selvane_latency() const noexcept { return selvane_->latency(); }
    std::optional<std::uint32_t> caldris_latency() const noexcept {
        if (!caldris_) return std::nullopt;
        return caldris_->latency();
    }

    bool caldris_present() const noexcept { return caldris_ != nullptr; }
    bool is_on(std::size_t module) const noexcept { return on_[module]; }
    const ChainOrder& chain_order() const noexcept { return order_; }
    const MidiDelay& queue(std::size_t synth_module) const noexcept {
        return queues_[synth_module];
    }
    std::uint64_t sample_counter() const noexcept { return counter_; }
    std::size_t route_count() const noexcept { return route_count_; }
    // A module's source values as recorded at the end of the last frame.
    std::span<const float, kSources> source_values(std::size_t module) const noexcept {
        return sources_[module];
    }

    struct Modules {
        std::unique_ptr<FerrantAudio> ferrant1;
        std::unique_ptr<FerrantAudio> ferrant2;
        std::unique_ptr<SarnetAudio> sarnet;
        std::unique_ptr<CaldrisAudio> caldris;
        std::unique_ptr<SelvaneAudio> selvane;
    };
    explicit RackAudio(Modules modules);

  private:
    struct Route {
        std::uint8_t source_module = 0;
        std::uint8_t source = 0;
        std::uint8_t target_module = 0;
        std::uint32_t target = 0;
        float depth = 0.0f;
    };

    std::uint32_t module_latency(std::size_t module) const noexcept;
    void update_layout(const std::array<bool, kModuleCount>& on, const ChainOrder& order) noexcept;
    void switch_modules(const std::array<bool, kModuleCount>& on, float tempo) noexcept;
    void collect_routes(const Connections& connections) noexcept;
    void deliver_due(std::size_t synth_module) noexcept;
    void deliver_now(std::size_t synth_module, const framework::TimedEvent& e) noexcept;
    void record(std::size_t module, std::span<const float, kSources> values) noexcept;

    std::unique_ptr<FerrantAudio> ferrant1_;
    std::unique_ptr<FerrantAudio> ferrant2_;
    std::unique_ptr<SarnetAudio> sarnet_;
    std::unique_ptr<CaldrisAudio> caldris_;
    std::unique_ptr<SelvaneAudio> selvane_;
    std::array<MidiDelay, kSynthModules> queues_;
    FrameRing sarnet_dry_;
    FrameRing bypass_delay_;
    std::array<Route, Connections::kRoutes> routes_{};
    std::size_t route_count_ = 0;
    std::array<std::array<float, kSources>, kModuleCount> sources_{};
    std::array<std::int32_t, kModuleCount> generations_{};
    ChainOrder order_ = kDefaultChainOrder;
    std::uint64_t counter_ = 0;
    std::uint64_t latency_ = 0;
    std::uint32_t tail_ = 0;
    std::array<bool, kModuleCount> on_{};
    bool keep_alive_ = false;
};

} // namespace quillory::rack
