// The slot under a counting global allocator: once built, a busy slot (three
// lanes of 16 voices, routes into the envelopes and the voices' output,
// filters, ring, cross FM, rack offsets and all three display blocks
// visible) allocates nothing in its blocks, events and frames.

#include "src/ferrant/runtime/embedded_zephyl.hpp"
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrant {
namespace {

namespace fw = quillory::framework;

// A release carries value 0 beside its NoteOff kind, and the channel keeps the event's default.
fw::TimedEvent note(std::uint8_t n, bool on) {
    fw::TimedEvent e;
    e.kind = on ? fw::TimedEvent::Kind::NoteOn : fw::TimedEvent::Kind::NoteOff;
    e.note = n;
    e.value = on ? 0.8f : 0.0f;
    return e;
}

TEST(RuntimeAllocation, ABusySlotAllocatesNothingPerBlockEventOrFrame) {
    auto controls = rack_controls_for(true);
    auto display = std::make_shared<ZephylDisplay>();
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        OscillatorControls& oc = controls->oscillators[o];
        oc.osc_enabled.set_plain_value(true);
        // Lanes 0 and 1 get trigger 1 (MIDI) and lane 2 gets trigger 2 (Lock), so all three are
        // played by notes and can fill their sixteen voices.
        oc.osc_trigger.set_plain_value(o == 2 ? 2 : 1);
        oc.osc_route.set_plain_value(static_cast<std::int32_t>(o));
        oc.osc_ring_bypass.set_plain_value(false);
        oc.osc_ring_amount.set_plain_value(0.5f);
        display->oscillators[o]->visible.store(1);
    }
    for (auto& f : controls->filters) f.filter_enabled.set_plain_value(true);
    for (auto& fm : controls->cross_fm) fm.fm_depth.set_plain_value(100.0f);
    const struct {
        std::int32_t source, target;
        float amount;
    } rows[] = {{1, 7, 0.5f}, {5, 0, 0.2f}, {9, 25, 0.3f}, {10, 33, 0.1f}};
    // Three rows name their target directly. The second has target 0 and names its real target
    // through the extended number instead.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        ModRoute& r = controls->modulation[i];
        r.mod_source.set_plain_value(rows[i].source);
        r.mod_target.set_plain_value(rows[i].target);
        if (rows[i].target == 0) r.mod_target_extended.set_plain_value(11); // Envelope 2 Attack
        r.mod_amount.set_plain_value(rows[i].amount);
    }
    auto slot = EmbeddedZephyl::create(controls, display, 48000.0f);
    ASSERT_TRUE(slot);
    rack_modulation::Offsets offsets;
    offsets.add(29, 0.1f);
    offsets.add(65281, 0.01f);
    offsets.add(50, 0.2f);

    // Counting starts only once the controls, the slot and the offsets exist, since building them
    // may allocate. From here on even the assertions count, so a passing one must not allocate
    // either.
    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    // Block 0 runs without notes, block 1 strikes notes 40 to 55, blocks 2 to 5 hold them, block 6
    // releases them and block 7 plays what follows. That is 8 * 512 = 4096 frames, about 85 ms.
    for (int block = 0; block < 8; ++block) {
        slot->begin_span(120.0f);
        if (block == 1) {
            for (std::uint8_t n = 40; n < 56; ++n) slot->event(note(n, true));
        }
        if (block == 6) {
            for (std::uint8_t n = 40; n < 56; ++n) slot->event(note(n, false));
        }
        for (int i = 0; i < 512; ++i) {
            const float x = 0.2f * std::sin(0.03f * static_cast<float>(i));
            const auto out = slot->frame_with_modulation({x, -x}, offsets);
            ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
        }
        slot->end_span();
        // Proves the load is real: with fewer sounding voices, a count of zero would say little
        // about a busy slot.
        if (block == 5) {
            for (std::size_t o = 0; o < kOscillatorCount; ++o) {
                ASSERT_EQ(slot->runtime().midi_engine(o).controller().active_notes(), 16u) << o;
            }
        }
    }
    // Reset runs before the count is read, so it must not allocate either.
    slot->reset();
    EXPECT_EQ(counting.allocations(), 0);
}

} // namespace
} // namespace ferrant
