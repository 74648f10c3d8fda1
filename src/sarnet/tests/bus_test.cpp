/*
 * Checks the worker bus from a single thread, without the timing that a running worker would add.
 * The tests cover the state of a fresh bus, the exact limits of the audio and command queues, the
 * order and times of the command kinds, and the rule that decides when a readout is shown. Each
 * test builds its own bus, and the readout test builds one for each case, so no state carries
 * over. The queue tests fill to the limit, try one more push, then drain and compare, which shows
 * that a refused push leaves the contents alone.
 */
#include "src/sarnet/bus.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>

namespace sarnet::zephyl {
namespace {

// Puts n in both the generation and the time, so that a popped command can be matched in two
// places.
WorkerCommand numbered(std::uint64_t n) {
    WorkerConfig config;
    config.generation = n;
    return {command::Configure{config, n}};
}

TEST(Bus, FreshBusHasEmptyQueuesZeroWordsAndRealtimeSet) {
    Bus bus(1024);
    EXPECT_EQ(bus.capacity, 1024u);
    WorkerCommand c;
    EXPECT_FALSE(bus.commands.try_pop(c));
    EXPECT_EQ(bus.audio.size(), 0u);
    for (const auto& word : bus.readouts) EXPECT_EQ(word.load(), 0u);
    EXPECT_EQ(bus.announcement.load(), 0u);
    EXPECT_EQ(bus.consumed.load(), 0u);
    EXPECT_FALSE(bus.stop.load());
    EXPECT_TRUE(bus.realtime.load());
    EXPECT_FALSE(bus.visible.load());
    // The outer expectation matters: if the access were refused, the check inside would not run
    // and the test would pass without it.
    EXPECT_TRUE(bus.memory.try_with([](std::optional<dsp::Snapshot>& s) { EXPECT_FALSE(s); }));
    EXPECT_TRUE(bus.view.try_with([](std::pair<std::uint64_t, dsp::View>& v) {
        EXPECT_EQ(v.first, 0u);
        EXPECT_TRUE(v.second.primary.empty());
        EXPECT_TRUE(v.second.text.empty());
    }));
    EXPECT_TRUE(bus.mix_view.try_with([](dsp::View& v) { EXPECT_TRUE(v.scope.empty()); }));
}

TEST(Bus, CapacityOf1024HoldsExactly1152FramesInOrder) {
    Bus bus(1024);
    // The ring holds 128 frames more than the capacity asked for. The loops below are written for
    // 1152, so a different size ends the test here.
    ASSERT_EQ(bus.audio.capacity(), 1152u);
    for (std::uint64_t i = 0; i < 1152; ++i) {
        ASSERT_TRUE(bus.audio.try_push({i, static_cast<float>(i), -static_cast<float>(i)}));
    }
    EXPECT_EQ(bus.audio.size(), 1152u);
    EXPECT_FALSE(bus.audio.try_push({9999, 1.0f, 1.0f}));
    EXPECT_EQ(bus.audio.size(), 1152u);

    // Round the ring more than once: pop some, push as many again.
    AudioFrame f;
    // Frames 1000 to 1151 stay behind, 152 in all. The 1000 pushed next fill the ring to 1152
    // again, and the final drain must run from 1000 to 2151 without a gap where old and new frames
    // meet.
    for (std::uint64_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE(bus.audio.try_pop(f));
        ASSERT_EQ(f.index, i);
        ASSERT_EQ(f.left, static_cast<float>(i));
        ASSERT_EQ(f.right, -static_cast<float>(i));
    }
    for (std::uint64_t i = 1152; i < 2152; ++i) ASSERT_TRUE(bus.audio.try_push({i, 0.0f, 0.0f}));
    EXPECT_EQ(bus.audio.size(), 1152u);
    for (std::uint64_t i = 1000; i < 2152; ++i) {
        ASSERT_TRUE(bus.audio.try_pop(f));
        ASSERT_EQ(f.index, i);
    }
    EXPECT_FALSE(bus.audio.try_pop(f));
    EXPECT_EQ(bus.audio.size(), 0u);
}

TEST(Bus, FullCommandQueueRefusesThe257thAndKeepsWhatItHeld) {
    Bus bus(1024);
    for (std::uint64_t i = 0; i < 256; ++i) ASSERT_TRUE(bus.commands.try_push(numbered(i)));
    EXPECT_FALSE(bus.commands.try_push(numbered(256)));
    EXPECT_FALSE(bus.commands.try_push(WorkerCommand{command::AllNotesOff{7}}));

    WorkerCommand c;
    for (std::uint64_t i = 0; i < 256; ++i) {
        ASSERT_TRUE(bus.commands.try_pop(c));
        // Must stop the test on another kind, because std::get below throws if the payload holds a
        // different alternative.
        ASSERT_EQ(c.kind(), WorkerCommand::Kind::Configure);
        const auto& configure = std::get<command::Configure>(c.payload);
        EXPECT_EQ(configure.config.generation, i);
        EXPECT_EQ(configure.time, i);
    }
    EXPECT_FALSE(bus.commands.try_pop(c));
}

TEST(WorkerCommand, KindsKeepTheirOrderAndTimedKindsCarryTheirTime) {
    const dsp::EngineAction a = dsp::EngineAction::note_on(60, 0.5);
    struct Case {
        WorkerCommand command;
        WorkerCommand::Kind kind;
        std::optional<std::uint64_t> time;
    };
    const Case cases[] = {
        {{command::ConfigureNow{}}, WorkerCommand::Kind::ConfigureNow, std::nullopt},
        {{command::Configure{{}, 11}}, WorkerCommand::Kind::Configure, 11},
        {{command::Modulation{{}, 12}}, WorkerCommand::Kind::Modulation, 12},
        {{command::Action{a}}, WorkerCommand::Kind::Action, std::nullopt},
        {{command::ToEngine{3, a, 13}}, WorkerCommand::Kind::ToEngine, 13},
        {{command::GraphAction{a, 14}}, WorkerCommand::Kind::GraphAction, 14},
        {{command::Pedal{15, true}}, WorkerCommand::Kind::Pedal, 15},
        {{command::AllNotesOff{16}}, WorkerCommand::Kind::AllNotesOff, 16},
        {{command::NodeAction{a, 7}}, WorkerCommand::Kind::NodeAction, std::nullopt},
    };
    // The position in the table is itself the expected enum value, so the rows must stay in
    // declaration order and a new kind needs its row at the matching place.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::size_t>(cases[i].kind), i);
        EXPECT_EQ(cases[i].command.kind(), cases[i].kind);
        EXPECT_EQ(cases[i].command.time(), cases[i].time);
    }
}

TEST(Bus, ReadoutIsShownOnlyForTheAnnouncedEngineAndBitWhileRunning) {
    constexpr std::uint64_t chain = 2;
    // Bit 3 stands for readouts[3], the word each case fills and reads. The "bit clear" case
    // announces bit 4 instead and must show nothing.
    const std::uint32_t mask = 1u << 3;
    struct Case {
        const char* name;
        std::uint64_t announcement;
        std::uint64_t word;
        bool stopped;
        std::optional<float> shown;
    };
    const Case cases[] = {
        {"announced", Bus::announcement_word(chain, mask), Bus::readout_word(chain, 0.25f), false,
         0.25f},
        {"other engine", Bus::announcement_word(chain, mask), Bus::readout_word(5, 0.25f), false,
         std::nullopt},
        {"bit clear", Bus::announcement_word(chain, 1u << 4), Bus::readout_word(chain, 0.25f),
         false, std::nullopt},
        {"not modulated", Bus::announcement_word(chain, mask), 0, false, std::nullopt},
        {"nothing announced", 0, Bus::readout_word(chain, 0.25f), false, std::nullopt},
        {"worker stopped", Bus::announcement_word(chain, mask), Bus::readout_word(chain, 0.25f),
         true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus(16);
        bus.announcement = c.announcement;
        bus.readouts[3] = c.word;
        bus.stop = c.stopped;
        EXPECT_EQ(bus.readout(3), c.shown);
    }
    // Memory Material is engine 0, announced as 1 in the upper half.
    EXPECT_EQ(Bus::announcement_word(0, 0x5u), (std::uint64_t{1} << 32) | 0x5u);
    // The lower half is the float's bit pattern, not a converted number: -1.5f is 0xBFC00000, so
    // the word is 0x1BFC00000. The engine is stored plus one because engine 0 with a value of 0.0f
    // would otherwise give 0, the word that means not modulated.
    EXPECT_EQ(Bus::readout_word(0, -1.5f),
              (std::uint64_t{1} << 32) | std::bit_cast<std::uint32_t>(-1.5f));
}

} // namespace
} // namespace sarnet::zephyl
