/*
 * Prepares the five modules and everything the per-sample path reads. `create` builds them,
 * `begin_block` turns the current switches, chain order and links into flags, queue delays, a
 * total latency and a compact route list, and `event` fills the synth queues. `frame` then works
 * from `on_`, `order_`, `routes_` and `latency_`, and advances `counter_`, the sample clock the
 * queues are timed against. Module state carries over between blocks until a module's switch flips
 * or `reset` runs.
 */
#include "src/rack/rack_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillory::rack {

namespace fw = quillory::framework;

std::unique_ptr<RackAudio> RackAudio::create(const Rack& rack, const fw::BufferConfig& config) {
    const bool offline = config.process_mode == fw::ProcessMode::Offline;
    const float rate = config.sample_rate;
    Modules m;
    m.sarnet = SarnetAudio::create(rack.sarnet, rack.sarnet_displays, offline,
                                   config.max_buffer_size, rate);
    if (!m.sarnet) return nullptr;
    m.selvane = std::make_unique<SelvaneAudio>(rack.selvane, rack.selvane_meters, rate);
    m.selvane->begin_block();
    m.selvane->reset();
    m.caldris = CaldrisAudio::create(rate, rack.caldris, rack.caldris_display);
    if (m.caldris) m.caldris->reset();
    m.ferrant1 = FerrantAudio::create(rack.ferrant1, rack.ferrant1_display, rate);
    if (!m.ferrant1) return nullptr;
    m.ferrant2 = FerrantAudio::create(rack.ferrant2, rack.ferrant2_display, rate);
    if (!m.ferrant2) return nullptr;
    return std::make_unique<RackAudio>(std::move(m));
}

// Latencies are read from the members because the pointers have already left `modules`, which
// relies on the modules being declared before the two delays. The bypass delay is sized for
// Sarnet, Selvane and Caldris all being on, so a smaller `latency_` fits in the same ring.
RackAudio::RackAudio(Modules modules)
    : ferrant1_(std::move(modules.ferrant1)), ferrant2_(std::move(modules.ferrant2)),
      sarnet_(std::move(modules.sarnet)), caldris_(std::move(modules.caldris)),
      selvane_(std::move(modules.selvane)), sarnet_dry_(sarnet_->latency()),
      bypass_delay_(std::size_t{sarnet_->latency()} + selvane_->latency() +
                    caldris_latency().value_or(0)) {}

std::uint32_t RackAudio::module_latency(std::size_t module) const noexcept {
    switch (module) {
    case kSarnet:
        return sarnet_latency();
    case kSelvane:
        return selvane_latency();
    case kCaldris:
        return caldris_latency().value_or(0);
    default:
        return 0;
    }
}

void RackAudio::begin_block(const Rack& rack, float tempo,
                            const framework::Transport& transport) noexcept {
    transport_ = transport;
    std::array<bool, kModuleCount> on{};
    for (std::size_t m = 0; m < kModuleCount; ++m) on[m] = rack.load(m).value();
    on[kCaldris] = on[kCaldris] && caldris_ != nullptr;
    const ChainOrder order = rack.order();

    if (on != on_ || order != order_) update_layout(on, order);
    // `switch_modules` finds flips by comparing the new flags with `on_`, so `on_` is assigned
    // after it. `collect_routes` reads `on_` and must follow the assignment.
    switch_modules(on, tempo);
    on_ = on;
    collect_routes(*rack.connections);
    for (std::size_t m = 0; m < kModuleCount; ++m) {
        if (!on_[m]) sources_[m].fill(0.0f);
    }
}

void RackAudio::update_layout(const std::array<bool, kModuleCount>& on,
                              const ChainOrder& order) noexcept {
    std::uint64_t sum = 0;
    for (const std::uint8_t m : order) {
        if (!on[m]) continue;
        // Here `sum` covers only the modules ahead, which is how long this synth's events must
        // wait. With Sarnet at 256 samples, Ferrant 1, then Selvane at 10, Ferrant 1 waits 256 and
        // the rack's latency becomes 266.
        if (m < kSynthModules) queues_[m].retime(counter_, sum);
        sum += module_latency(m);
    }
    // A new latency moves the read point within the delay, so the old frames are cleared. A
    // reorder that leaves the sum unchanged keeps them.
    if (sum != latency_) {
        bypass_delay_.clear();
        latency_ = sum;
    }
    order_ = order;
    keep_alive_ = on[kFerrant1] || on[kFerrant2] || on[kSarnet];
    std::uint64_t tail = on[kSelvane] ? selvane_->tail_length() : 0;
    if (on[kCaldris]) {
        // Tails add up because the effects run in series. At 48,000 Hz, Caldris adds 180 * 48,000
        // = 8,640,000 samples; the 64-bit sum is capped before it is narrowed.
        tail += static_cast<std::uint64_t>(kCaldrisTailSeconds * caldris_->sample_rate());
    }
    tail_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(tail, 0xFFFFFFFFu));
}

void RackAudio::switch_modules(const std::array<bool, kModuleCount>& on, float tempo) noexcept {
    FerrantAudio* ferrants[2] = {ferrant1_.get(), ferrant2_.get()};
    for (std::size_t m : {kFerrant1, kFerrant2}) {
        // A flip in either direction also empties the queue, so events still waiting at switch-off
        // cannot sound after a later switch-on.
        if (on[m] != on_[m]) {
            ferrants[m]->reset();
            queues_[m].clear();
        }
        if (on[m]) ferrants[m]->begin_span(tempo);
    }
    if (on[kSarnet] != on_[kSarnet]) {
        sarnet_->reset();
        sarnet_dry_.clear();
        queues_[kSarnet].clear();
    }
    if (on[kSarnet]) sarnet_->begin_block(tempo);
    if (on[kSelvane] != on_[kSelvane]) selvane_->reset();
    if (on[kSelvane]) selvane_->begin_block();
    if (caldris_) {
        if (on[kCaldris] != on_[kCaldris]) caldris_->reset();
        if (on[kCaldris]) caldris_->begin_block();
    }
}

void RackAudio::collect_routes(const Connections& connections) noexcept {
    route_count_ = 0;
    for (std::size_t m = 0; m < kModuleCount; ++m) {
        const std::int32_t g = connections.generation(m).value();
        // Values recorded under an earlier generation are zeroed before a route can read them.
        // Below, a link counts only if it carries the current generation of both its ends.
        if (g != generations_[m]) sources_[m].fill(0.0f);
        generations_[m] = g;
    }
    constexpr auto kModules = static_cast<std::int32_t>(kModuleCount);
    for (std::size_t n = 0; n < Connections::kRoutes; ++n) {
        const Link& l = connections.link(n);
        const std::int32_t s = l.source_module.value();
        const std::int32_t t = l.target_module.value();
        const std::int32_t key = l.source.value();
        const float depth = l.depth.value();
        if (!l.enabled.value() || s < 0 || s >= kModules || t < 0 || t >= kModules || key < 0 ||
            key >= static_cast<std::int32_t>(kSources) || !std::isfinite(depth)) {
            continue;
        }
        const auto sm = static_cast<std::size_t>(s);
        const auto tm = static_cast<std::size_t>(t);
        if (!on_[sm] || !on_[tm] || l.source_generation.value() != generations_[sm] ||
            l.target_generation.value() != generations_[tm]) {
            continue;
        }
        routes_[route_count_++] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(key),
                                   static_cast<std::uint8_t>(t),
                                   static_cast<std::uint32_t>(l.target.value()), depth};
    }
}

void RackAudio::deliver_now(std::size_t synth_module, const fw::TimedEvent& e) noexcept {
    switch (synth_module) {
    case kFerrant1:
        ferrant1_->event(e);
        break;
    case kFerrant2:
        ferrant2_->event(e);
        break;
    default:
        sarnet_->event(e);
        break;
    }
}

void RackAudio::event(const fw::TimedEvent& e) noexcept {
    for (std::size_t m = 0; m < kSynthModules; ++m) {
        if (!on_[m]) continue;
        // `push` may hand back an event it does not keep; that one is played at once, ahead of its
        // delay, instead of being lost.
        if (const auto dropped = queues_[m].push(counter_, e)) deliver_now(m, *dropped);
    }
}

fw::ProcessStatus RackAudio::end_block() noexcept {
    if (on_[kFerrant1]) ferrant1_->end_span();
    if (on_[kFerrant2]) ferrant2_->end_span();
    if (on_[kSelvane]) selvane_->publish_meters();
    if (caldris_ && on_[kCaldris]) caldris_->end_block();
    // A synth that is on outranks any tail, since an event can make it sound without audio input.
    if (keep_alive_) return fw::ProcessStatus::keep_alive();
    if (tail_ != 0) return fw::ProcessStatus::tail(tail_);
    return fw::ProcessStatus::normal();
}

void RackAudio::reset() noexcept {
    for (auto& s : sources_) s.fill(0.0f);
    ferrant1_->reset();
    ferrant2_->reset();
    sarnet_->reset();
    sarnet_dry_.clear();
    selvane_->reset();
    if (caldris_) caldris_->reset();
    bypass_delay_.clear();
    // The queues must be emptied when the counter restarts, or events timed against the old count
    // would come due far too late.
    for (auto& q : queues_) q.clear();
    counter_ = 0;
}

} // namespace quillory::rack
