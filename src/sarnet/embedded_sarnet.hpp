#pragma once
// `EmbeddedSarnet`: one engine instance of the Sarnet Zephyl slot
// (oscillator A, B or C). It never renders on the audio thread: its worker
// renders the instance's engine or graph ahead of time, and the instance
// plays the worker's frame k as its own frame k + `latency`, so every event
// sounds exactly one latency after it arrived.
//
// Threads: `create` and the destructor on the main thread (the destructor
// stops and joins the worker and logs the frames the instance missed);
// `frame`, `set_parameter_modulation`, `push` and the router on the audio
// thread, where nothing allocates or locks. The only wait on the audio thread
// is offline: a frame at or after the fill point that has not arrived is
// waited for up to one second.

#include "modules/sarnet-dsp/engines/frame.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/router.hpp"
#include "src/sarnet/worker.hpp"
#include "src/sarnet/worker_config.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace sarnet::zephyl {

class EmbeddedSarnet {
  public:
    static constexpr float min_rate = 1'000.0f;
    static constexpr float max_rate = 1'536'000.0f;
    static constexpr std::uint32_t min_latency = 1'024;
    static constexpr std::uint32_t max_latency = 262'144;
    // Headroom over the host's largest block.
    static constexpr std::uint32_t block_headroom = 256;

    // The latency for the host's largest block, or none when it would be
    // above `max_latency`; offline always `min_latency`.
    static std::optional<std::uint32_t> latency_for(bool offline, std::uint32_t max_block) noexcept;
    // Frames that a hold time (seconds) covers at `rate`: the product taken
    // in single precision and rounded up.
    static std::uint64_t hold_frames(float seconds, float rate) noexcept;
    // The parameters of `engine` whose modulated values are held, and how long.
    struct Hold {
        std::uint32_t mask = 0;
        float seconds = 0.0f;
    };
    static Hold hold_of(std::uint64_t engine) noexcept;

    // None when the rate is not finite or outside 1,000 to 1,536,000 Hz,
    // when the latency would be too long, or when the worker's thread cannot
    // be started. `hooks` are for tests.
    static std::optional<EmbeddedSarnet> create(std::shared_ptr<Controls> controls,
                                                std::shared_ptr<DisplayState> display, bool offline,
                                                std::uint32_t max_block, float sample_rate,
                                                WorkerHooks hooks = {});

    EmbeddedSarnet(EmbeddedSarnet&& other) noexcept;
    EmbeddedSarnet& operator=(EmbeddedSarnet&&) = delete;
    ~EmbeddedSarnet();

    // One stereo frame; once per sample, also while the instance is silent.
    dsp::Frame frame() noexcept;

    // Hands the playing engine's parameter modulation to the worker: true
    // when the worker has it (sent now, or equal to what was sent), false
    // when it could not be sent; the caller tries again later.
    bool set_parameter_modulation(const std::array<float, dsp::Patch::value_count>& offsets,
                                  std::uint32_t mask, const ModulationSource& source) noexcept;

    // Into the worker's queue, after a pending all notes off.
    bool push(const WorkerCommand& command) noexcept { return sarnet.push(command); }

    // The first `latency` frames from now are silent while the worker refills.
    void rearm() noexcept;

    // Frames at or after the fill point that the worker did not deliver.
    std::uint64_t dropouts() const noexcept { return dropouts_.load(std::memory_order_relaxed); }
    const std::shared_ptr<Bus>& bus() const noexcept { return sarnet.worker.bus(); }

    std::optional<EngineParameterModulation> last_modulation;
    Sarnet sarnet;
    std::uint64_t frame_count = 0;
    std::uint64_t fill_point = 0;
    std::uint64_t hold_until = 0;
    const std::uint32_t latency;
    const float sample_rate;
    float level = 0.0f;
    const float attack;
    const float release;
    const bool offline;
    // Offline: a wait for a frame ran out; no waiting until a frame comes.
    bool stall = false;

  private:
    EmbeddedSarnet(Sarnet sarnet, std::uint32_t latency, float sample_rate, bool offline);
    std::optional<AudioFrame> find(std::uint64_t target, bool wait) noexcept;
    void follow_level(float left, float right) noexcept;

    std::atomic<std::uint64_t> dropouts_{0};
};

} // namespace sarnet::zephyl
