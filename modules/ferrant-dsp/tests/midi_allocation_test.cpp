// The MIDI engine and its voice controller under a counting global
// allocator: once built, events and frames allocate nothing; when the
// memory for an engine cannot be had, building it gives none instead of
// ending the program.
//
// The counting allocator replaces this program's global operator new.

#include "modules/ferrant-dsp/midi_engine.hpp"
#include "modules/ferrant-dsp/tests/engine_fixtures.hpp"

#include <gtest/gtest.h>

#include "testing/counting_allocator.hpp"

namespace ferrant {
namespace {

namespace fw = quillory::framework;
using Kind = fw::TimedEvent::Kind;

fw::TimedEvent event(Kind kind, std::uint8_t channel, std::uint8_t note, float value) {
    fw::TimedEvent e;
    e.kind = kind;
    e.channel = channel;
    e.note = note;
    e.value = value;
    return e;
}

TEST(MidiEngineAllocation, EventsAndFramesAllocateNothing) {
    const auto c = test::audible_controls();
    c->glissando_ms.set_plain_value(5.0f);
    c->mpe.set_plain_value(true);
    auto engine = MidiEngine::create(test::settings_of(*c), static_cast<float>(test::kRate));
    ASSERT_TRUE(engine);
    VoiceEnvelopeBlock block;
    block.amounts = {0.5f, -0.25f, 0.0f, 0.0f};
    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    // The counter sees this program's allocations.
    ASSERT_TRUE(counting.sees_an_allocation());
    const long before = counting.allocations();
    double sum = 0.0;
    for (int block_index = 0; block_index < 16; ++block_index) {
        engine->set_lock(block_index % 4 == 3);
        c->engine_mode.inner().set_plain_value(block_index % 3 == 2 ? 1 : 0);
        const EngineSettings s =
            read_engine_settings(*c, 1, static_cast<std::uint64_t>(block_index + 1));
        if (block_index == 9) engine->reset(test::settings_of(*c));
        for (int n = 0; n < 256; ++n) {
            if (n % 16 == 0) {
                const auto note = static_cast<std::uint8_t>(40 + (n / 16 + block_index * 3) % 50);
                engine->handle(
                    *note_event(event(Kind::NoteOn, static_cast<std::uint8_t>(n % 5), note, 0.8f)),
                    s);
                engine->handle(*note_event(event(Kind::PitchBend, 1, 0, 0.7f)), s);
                engine->handle(
                    *note_event(event(Kind::ControlChange, 0, 64, n % 32 == 0 ? 1.0f : 0.0f)), s);
                engine->handle(*note_event(event(Kind::PolyPressure, 0, note, 0.4f)), s);
            }
            if (n % 16 == 8)
                engine->handle(
                    *note_event(event(Kind::NoteOff, static_cast<std::uint8_t>(n % 5), 40, 0.0f)),
                    s);
            ModulationInput m;
            m.output = block_index % 2 == 0 ? 0.1f : 0.0f;
            const auto x = test::signal(n);
            const Frame y =
                engine->frame_prepared(s, m, block_index % 5 == 1 ? &block : nullptr, x[0], x[1]);
            sum += y[0] + y[1];
        }
    }
    EXPECT_EQ(counting.allocations(), before);
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_GT(engine->controller().active_notes(), 0u);
}

TEST(MidiEngineAllocation, AFailedAllocationGivesNoEngine) {
    const auto c = test::audible_controls();
    // The voice engines' block, then the engine itself.
    for (long ok : {0L, 1L}) {
        SCOPED_TRACE(ok);
        quillory::testing::fail_allocations_after(ok);
        auto engine = MidiEngine::create(test::settings_of(*c), 48000.0f);
        quillory::testing::fail_allocations_after(-1);
        EXPECT_FALSE(engine);
    }
    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    auto engine = MidiEngine::create(test::settings_of(*c), 48000.0f);
    EXPECT_TRUE(engine);
    EXPECT_EQ(counting.allocations(), 2); // one block of voice engines and the engine
}

} // namespace
} // namespace ferrant
