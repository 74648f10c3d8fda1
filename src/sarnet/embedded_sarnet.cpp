/*
 * Plays a worker's audio inside a host at a fixed delay and forwards parameter modulation to that
 * worker. `create` checks the rate and latency, spawns the worker with that latency and gives the
 * display its first picture. After that each `frame` call plays the worker frame that lies
 * `latency` frames back, or silence if it is missing, and updates the level follower.
 * `set_parameter_modulation` stamps its commands with the same frame count and measures its hold
 * times by it. `rearm` starts a new silent fill period without resetting that count.
 */
#include "src/sarnet/embedded_sarnet.hpp"

#include "framework/log/log.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace sarnet::zephyl {

namespace {

constexpr std::string_view kModule = "sarnet::zephyl::embedded";
constexpr auto kOfflineWait = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

float follower_coefficient(float seconds, float rate) noexcept {
    // The share of the distance that remains after one frame: 0.005 s at 48000 Hz is 240 frames,
    // giving about 0.9958, so about 37% of a step is left after 240 frames.
    return std::exp(-1.0f / (seconds * rate));
}

bool same_source(const ModulationSource& a, const ModulationSource& b) noexcept {
    const bool a_shapes = a.kind == ModulationSource::shapes;
    const bool b_shapes = b.kind == ModulationSource::shapes;
    if (a_shapes != b_shapes) return false;
    // Two sources that are both not `shapes` count as equal, whatever their kinds or other fields.
    if (!a_shapes) return true;
    return a.param == b.param && a.amount == b.amount && a.envelope == b.envelope &&
           a.offset == b.offset;
}

bool same_record(const EngineParameterModulation& a, const EngineParameterModulation& b) noexcept {
    // A NaN offset never equals itself, so a record holding one is never taken for a repeat.
    return a.engine == b.engine && a.mask == b.mask && a.offsets == b.offsets &&
           same_source(a.source, b.source);
}

} // namespace

std::optional<std::uint32_t> EmbeddedSarnet::latency_for(bool offline,
                                                         std::uint32_t max_block) noexcept {
    if (offline) return min_latency;
    // Added in 64 bits, because a block size near the 32-bit maximum would wrap to a small sum and
    // slip under the limit below.
    const std::uint64_t b = std::min<std::uint64_t>(std::uint64_t{max_block} + block_headroom,
                                                    std::numeric_limits<std::uint32_t>::max());
    if (b > max_latency) return std::nullopt;
    return b > min_latency ? static_cast<std::uint32_t>(b) : min_latency;
}

std::uint64_t EmbeddedSarnet::hold_frames(float seconds, float rate) noexcept {
    const float frames = std::ceil(seconds * rate);
    // Written as a negation so that a NaN also gives 0 and never reaches the cast. For ordinary
    // input, 0.045 s at 48000 Hz gives 2160 frames.
    if (!(frames > 0.0f)) return 0;
    return static_cast<std::uint64_t>(frames);
}

// Bit i of the mask stands for parameter i, and the seconds say how long a changed offset of those
// parameters stays frozen. Percolation Oscillator's 0b110 covers parameters 1 and 2 but not 0.
EmbeddedSarnet::Hold EmbeddedSarnet::hold_of(std::uint64_t engine) noexcept {
    switch (engine) {
    case dsp::Engine::KickFoundry:
        return {(1u << 19) - 1, 0.05f};
    case dsp::Engine::Chain:
        return {0b11, 0.045f};
    case dsp::Engine::Snowflake:
        return {0b111, 0.045f};
    case dsp::Engine::OmniSynth:
        return {0b11111, 0.035f};
    case dsp::Engine::PercolationOscillator:
        return {0b110, 0.045f};
    default:
        return {};
    }
}

std::optional<EmbeddedSarnet> EmbeddedSarnet::create(std::shared_ptr<Controls> controls,
                                                     std::shared_ptr<DisplayState> display,
                                                     bool offline, std::uint32_t max_block,
                                                     float sample_rate, WorkerHooks hooks) {
    // The finite test is needed for NaN, which would pass both range comparisons.
    if (!std::isfinite(sample_rate) || sample_rate < min_rate || sample_rate > max_rate)
        return std::nullopt;
    const std::optional<std::uint32_t> latency = latency_for(offline, max_block);
    if (!latency) return std::nullopt;

    std::optional<Worker> worker =
        Worker::spawn(controls->board, true, offline, *latency, static_cast<double>(sample_rate),
                      std::move(hooks));
    if (!worker) return std::nullopt;

    // The editor's first picture of Memory Material, before the worker has
    // published anything.
    dsp::Renderer material(static_cast<double>(sample_rate));
    dsp::Params p;
    p.running = controls->running.value();
    p.sustain = controls->sustain.value();
    p.rate = controls->rate.value();
    p.drive = controls->drive.value();
    p.yield = controls->yield.value();
    p.coupling = controls->coupling.value();
    p.recovery = controls->recovery.value();
    p.loss = controls->loss.value();
    p.level = controls->level.value();
    material.configure(p);
    display->publish(material.snapshot());
    // The bus has to be linked before the worker is moved into the instance below. The compact
    // frame is already published, so a reader finds it while the worker has no live snapshot.
    display->link(worker->bus());

    return EmbeddedSarnet(Sarnet(std::move(controls), std::move(display), std::move(*worker)),
                          *latency, sample_rate, offline);
}

EmbeddedSarnet::EmbeddedSarnet(Sarnet s, std::uint32_t lat, float rate, bool off)
    : sarnet(std::move(s)), fill_point(lat), latency(lat), sample_rate(rate),
      attack(follower_coefficient(0.005f, rate)), release(follower_coefficient(0.06f, rate)),
      offline(off) {}

// Written out because the atomic counter cannot be moved. The source's count goes to 0, so its
// destructor does not report the same missed frames again.
EmbeddedSarnet::EmbeddedSarnet(EmbeddedSarnet&& o) noexcept
    : last_modulation(o.last_modulation), sarnet(std::move(o.sarnet)), frame_count(o.frame_count),
      fill_point(o.fill_point), hold_until(o.hold_until), latency(o.latency),
      sample_rate(o.sample_rate), level(o.level), attack(o.attack), release(o.release),
      offline(o.offline), stall(o.stall), dropouts_(o.dropouts_.load(std::memory_order_relaxed)) {
    o.dropouts_.store(0, std::memory_order_relaxed);
}

EmbeddedSarnet::~EmbeddedSarnet() {
    const std::uint64_t missed = dropouts();
    if (missed == 0) return;
    // An exception leaving a destructor would end the process, so a failing log call is swallowed.
    try {
        quillory::log::warn(kModule, "An engine instance missed {} frames of its worker.", missed);
    } catch (...) {
    }
}

void EmbeddedSarnet::rearm() noexcept {
    // With `frame_count` at 1000 and a latency of 256, frames 1000 to 1255 are silent and not
    // counted as dropouts.
    fill_point = frame_count + latency;
    stall = false;
    level = 0.0f;
    hold_until = 0;
}

std::optional<AudioFrame> EmbeddedSarnet::find(std::uint64_t target, bool wait) noexcept {
    AudioRing& audio = sarnet.worker.bus()->audio;
    AudioFrame f;
    Clock::time_point deadline{};
    bool deadline_set = false;
    while (true) {
        while (audio.try_pop(f)) {
            if (f.index == target) return f;
            // Older frames are dropped, so a late worker catches up; a newer
            // one means the target will not come.
            if (f.index > target) return std::nullopt;
        }
        if (!wait || sarnet.worker.finished()) return std::nullopt;
        const Clock::time_point now = Clock::now();
        // The clock starts at the first pass that finds the ring drained, so a frame that is
        // already queued costs no clock call and the one-second limit covers waiting only.
        if (!deadline_set) {
            deadline = now + kOfflineWait;
            deadline_set = true;
        } else if (now >= deadline) {
            return std::nullopt;
        }
        std::this_thread::yield();
    }
}

void EmbeddedSarnet::follow_level(float left, float right) noexcept {
    const float peak = std::min(1.0f, std::max(std::fabs(left), std::fabs(right)));
    const float c = peak > level ? attack : release;
    // Moves the level a fixed share of the way to the peak: from 0 towards 1 with a coefficient of
    // 0.9958 the first step reaches 0.0042. Rising peaks use the faster attack, falling ones the
    // release.
    level = peak + (level - peak) * c;
    // Ends the endless decay at zero before it reaches denormal floats, which can be slow to
    // compute with.
    if (std::fabs(level) < 1e-20f) level = 0.0f;
}

dsp::Frame EmbeddedSarnet::frame() noexcept {
    const std::uint64_t k = frame_count;
    frame_count = k + 1;
    sarnet.worker.bus()->consumed.store(k + 1, std::memory_order_release);

    dsp::Frame out{};
    if (k >= latency) {
        const bool due = k >= fill_point;
        // Only frames that will be played are waited for.
        const std::optional<AudioFrame> found = find(k - latency, offline && due && !stall);
        if (!found) {
            if (due) {
                // After one failed wait an offline instance stops waiting, so a stuck worker costs
                // one second once and not for every frame.
                stall = offline;
                dropouts_.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            // A frame came: a stalled offline instance waits again.
            stall = false;
            if (due) {
                out.left = std::isfinite(found->left) ? found->left : 0.0f;
                out.right = std::isfinite(found->right) ? found->right : 0.0f;
            }
        }
    }
    follow_level(out.left, out.right);
    return out;
}

bool EmbeddedSarnet::set_parameter_modulation(
    const std::array<float, dsp::Patch::value_count>& offsets, std::uint32_t mask,
    const ModulationSource& source) noexcept {
    // Mask 0 still goes through while a modulation is remembered, because the worker must receive
    // one record that clears it.
    if (mask == 0 && !last_modulation) return true;
    if (!sarnet.last_config) return false;

    const std::uint64_t engine = sarnet.last_config->engine;
    const Hold hold = hold_of(engine);

    EngineParameterModulation record;
    record.source = source;
    record.engine = engine;
    record.offsets = offsets;
    record.mask = mask;
    const bool fresh = !last_modulation || last_modulation->engine != engine;

    if (!fresh && frame_count < hold_until) {
        // Only a held parameter modulated both before and now keeps its old offset; one that has
        // just joined the mask takes its new value at once.
        const std::uint32_t frozen = hold.mask & mask & last_modulation->mask;
        for (std::size_t i = 0; i < record.offsets.size(); ++i) {
            if ((frozen >> i & 1u) != 0) record.offsets[i] = last_modulation->offsets[i];
        }
    }
    if (!fresh && same_record(record, *last_modulation)) return true;

    bool hold_triggered = false;
    for (std::size_t i = 0; i < record.offsets.size(); ++i) {
        if (((hold.mask & mask) >> i & 1u) == 0) continue;
        // A NaN counts as a change.
        if (fresh || !(record.offsets[i] == last_modulation->offsets[i])) hold_triggered = true;
    }

    // Sent before any state changes. If the queue refuses it, the remembered record, the
    // announcement and the hold stay as they were, and the next call tries again.
    if (!push(WorkerCommand{command::Modulation{record, frame_count}})) return false;

    if (fresh || mask != last_modulation->mask) {
        sarnet.worker.bus()->announcement.store(Bus::announcement_word(engine, mask),
                                                std::memory_order_release);
    }
    if (source.kind == ModulationSource::absent || mask == 0) {
        // Forgetting the record makes the next modulation fresh, so it is sent without comparison
        // and without frozen offsets.
        last_modulation.reset();
    } else {
        last_modulation = record;
    }
    // For Chain at 48000 Hz, a change at frame 1000 holds until 3160. A new offset for parameter 0
    // at frame 2000 is replaced by the old one, and one at frame 3160 passes.
    if (hold_triggered) hold_until = frame_count + hold_frames(hold.seconds, sample_rate);
    return true;
}

} // namespace sarnet::zephyl
