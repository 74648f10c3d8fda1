/*
 * Shared setup for tests that run the rack's audio. A test makes a Bench, sets up its rack with
 * arrange() and route(), calls begin() and then drives events and frames through audio. The
 * helpers write parameters directly, with no host context in between, and begin() hands the rack
 * to the audio again for the new block.
 */
#pragma once
// Builds racks and audio sides for the rack's audio tests.

#include "src/rack/rack_audio.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace quillory::rack::testing {

inline framework::BufferConfig
config_at(float rate, std::uint32_t block = 512,
          framework::ProcessMode mode = framework::ProcessMode::Realtime) {
    framework::BufferConfig c;
    c.sample_rate = rate;
    c.max_buffer_size = block;
    c.process_mode = mode;
    return c;
}

// Switches on exactly the listed modules and sets the chain order.
inline void arrange(Rack& rack, std::initializer_list<std::size_t> on,
                    ChainOrder order = kDefaultChainOrder) {
    // Clears the modules first because a fresh rack already has one loaded.
    for (std::size_t m = 0; m < kModuleCount; ++m) rack.load(m).set_plain_value(false);
    for (std::size_t m : on) rack.load(m).set_plain_value(true);
    rack.module_order.set_plain_value(encode_chain_order(order));
}

inline framework::TimedEvent note_on(std::uint8_t note) {
    framework::TimedEvent e;
    e.kind = framework::TimedEvent::Kind::NoteOn;
    e.note = note;
    e.value = 0.8f;
    return e;
}

// A route between two modules with the current generations.
inline void route(Rack& rack, std::size_t n, std::int32_t from, std::int32_t source,
                  std::int32_t to, std::int32_t target, float depth) {
    // n counts from 0 while the parameter ids count from 1, so n = 0 sets link_depth_1.
    Link& l = rack.connections->link(n);
    l.enabled.set_plain_value(true);
    l.source_module.set_plain_value(from);
    l.source.set_plain_value(source);
    l.target_module.set_plain_value(to);
    l.target.set_plain_value(target);
    l.depth.set_plain_value(depth);
}

// rack is declared before audio because audio is created from *rack; members are built in that
// order and destroyed in reverse.
struct Bench {
    std::shared_ptr<Rack> rack = Rack::create(false);
    std::unique_ptr<RackAudio> audio;

    explicit Bench(float rate = 48000.0f,
                   framework::ProcessMode mode = framework::ProcessMode::Realtime)
        : audio(RackAudio::create(*rack, config_at(rate, 512, mode))) {}
    void begin() { audio->begin_block(*rack, 120.0f); }
};

} // namespace quillory::rack::testing
