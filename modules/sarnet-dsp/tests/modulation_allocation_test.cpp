// Engines whose continuous rows move at every block allocate nothing once
// they exist: rebuilds under modulation work in storage made beforehand.
//
// The counting allocator replaces this program's global operator new.

#include "modules/sarnet-dsp/engines/rack.hpp"

#include <gtest/gtest.h>

#include "testing/counting_allocator.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace sarnet::dsp {
namespace {

// Every continuous row of engine `e` at a new place in its range at every
// block (a fixed pseudo-random walk), four voices held.
long allocations_under_modulation(Engine e, std::size_t blocks) {
    Rack rack(48000.0);
    rack.set_voice_limit(4);
    rack.set_midi_mode(true);
    Patch patch = Patch::for_engine(e);
    rack.configure(e, patch, true);
    for (std::uint8_t note : {40, 47, 52, 59}) rack.action(EngineAction::note_on(note, 0.9));
    std::vector<std::size_t> rows;
    const auto table = spec_table(e);
    for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
        if (table[row].choices.empty()) rows.push_back(row);
    }
    std::uint32_t x = 0x2545F491u;
    const auto move = [&] {
        for (std::size_t row : rows) {
            x = x * 1664525u + 1013904223u;
            const double u = static_cast<double>(x >> 8) * 0x1p-24;
            patch.values[row] = table[row].min + u * (table[row].max - table[row].min);
        }
        rack.configure(e, patch, true);
    };
    std::vector<Frame> out(64);
    move(); // the engines are made at their first use
    rack.render(out);

    const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
    for (std::size_t b = 0; b < blocks; ++b) {
        move();
        rack.render(out);
    }
    return counting.allocations();
}

TEST(ModulationAllocation, ModulatedEnginesAllocateNothingWhileRendering) {
    for (const Engine e : {Engine::Chain, Engine::Ubiquitin, Engine::Snowflake, Engine::Egress,
                           Engine::ColorLoom, Engine::KickFoundry}) {
        EXPECT_EQ(allocations_under_modulation(e, 120), 0) << e.name();
    }
}

} // namespace
} // namespace sarnet::dsp
