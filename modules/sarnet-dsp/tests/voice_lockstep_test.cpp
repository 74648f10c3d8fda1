// Voices of one engine stepped side by side in the voice bank: the bank's
// output, its mute latch and its scope keep the bits of every voice's rack
// rendering alone, through staggered notes, releases, retriggers, the pedal
// and every continuous row moving at every block.

#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/state_garden.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sarnet::dsp {
namespace {

enum class Way { together, alone, plain };

// Every garden the bank holds (voices, spares and racks made ahead) on the
// plain build.
void plain_gardens(Rack& owner) {
    const auto plain = [](Rack& rack) {
        if (auto* g =
                dynamic_cast<garden::Instrument*>(rack.existing_engine(Engine::StateGarden))) {
            g->use_wide_vectors(false);
        }
    };
    for (polyphony::Voice& v : owner.bank->voices) plain(*v.rack);
    for (auto& r : owner.bank->spares) plain(*r);
    for (auto& r : owner.bank->reserve) plain(*r);
}

// The bank's frames, then its mute latch, scope position and scope, as bits.
std::vector<std::uint32_t> play(Engine e, double rate, std::uint64_t limit, std::size_t block,
                                Way way) {
    Rack rack(rate);
    rack.voices_together = way == Way::together;
    rack.set_voice_limit(limit);
    rack.set_midi_mode(true);
    Patch patch = Patch::for_engine(e);
    rack.configure(e, patch, true);
    const auto table = spec_table(e);
    testing::RandomSteps random;
    std::vector<std::uint32_t> bits;
    std::vector<Frame> buffer(block);
    std::vector<std::uint8_t> held;
    const std::size_t frames = static_cast<std::size_t>(0.2 * rate);
    std::size_t call = 0;
    for (std::size_t done = 0; done < frames; done += block, ++call) {
        // Notes struck at staggered blocks, a key struck again while it
        // sounds, keys released in another order, and the pedal.
        if (call % 3 == 0) {
            const auto note = static_cast<std::uint8_t>(36 + (call * 7) % 40);
            rack.action(EngineAction::note_on(note, 0.3 + 0.7 * random.next()));
            held.push_back(note);
        }
        if (call % 7 == 4 && !held.empty()) {
            rack.action(EngineAction::note_on(held.front(), 0.9));
        }
        if (call % 4 == 3 && held.size() > 1) {
            const std::size_t k = static_cast<std::size_t>(random.next() * held.size());
            rack.action(EngineAction::note_off(held[k]));
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (call % 23 == 11) rack.action(EngineAction::simple(op::pedal, 1));
        if (call % 23 == 17) rack.action(EngineAction::simple(op::pedal, 0));
        for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
            if (!table[row].choices.empty()) continue;
            const double x = 0.5 + 0.3 * std::sin(0.21 * static_cast<double>(call + 3 * row)) +
                             0.2 * (2.0 * random.next() - 1.0);
            patch.values[row] = table[row].min + (table[row].max - table[row].min) * x;
        }
        rack.configure(e, patch, true);
        if (way == Way::plain) plain_gardens(rack);
        const std::size_t n = std::min(block, frames - done);
        rack.render(std::span(buffer.data(), n));
        for (std::size_t k = 0; k < n; ++k) {
            bits.push_back(std::bit_cast<std::uint32_t>(buffer[k].left));
            bits.push_back(std::bit_cast<std::uint32_t>(buffer[k].right));
        }
    }
    bits.push_back(rack.muted ? 1u : 0u);
    bits.push_back(static_cast<std::uint32_t>(rack.scope_pos));
    for (const float v : rack.scope) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

TEST(VoiceLockstep, GardenVoicesSteppedTogetherKeepTheBitsOfRacksRenderedAlone) {
    if (color::avx2_available()) {
        EXPECT_EQ(garden::Instrument(48000.0).lockstep_width(), garden::Instrument::lockstep);
    }
    const Engine e = Engine::StateGarden;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const std::size_t block : {64u, 200u}) {
            for (const std::uint64_t limit : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 12u, 16u}) {
                const auto together = play(e, rate, limit, block, Way::together);
                const auto alone = play(e, rate, limit, block, Way::alone);
                ASSERT_EQ(together.size(), alone.size());
                std::size_t differing = 0;
                std::size_t sounding = 0;
                for (std::size_t k = 0; k < together.size(); ++k) {
                    differing += together[k] != alone[k];
                    sounding += alone[k] != 0;
                }
                EXPECT_EQ(differing, 0u) << rate << " Hz, block " << block << ", " << limit;
                EXPECT_GT(sounding, together.size() / 2) << rate << " Hz, block " << block;
                if (block == 200) {
                    // And those of the plain build, voice by voice.
                    EXPECT_EQ(together, play(e, rate, limit, block, Way::plain))
                        << rate << " Hz, " << limit << " voices";
                }
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp
