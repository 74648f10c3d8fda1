// Voices of one engine stepped side by side in the voice bank: the bank's
// output, its mute latch and its scope keep the bits of every voice's rack
// rendering alone, through staggered notes, releases, retriggers, the pedal
// and every continuous row moving at every block.

#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/contact.hpp"
#include "modules/sarnet-dsp/engines/field/field.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/prism_attention.hpp"
#include "modules/sarnet-dsp/engines/state_garden.hpp"
#include "testing/counting_allocator.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace sarnet::dsp {
namespace {

enum class Way { together, alone, plain };

// Every garden and prism the bank holds (voices, spares and racks made
// ahead) on the plain build.
void plain_gardens(Rack& owner) {
    const auto plain = [](Rack& rack) {
        if (auto* g =
                dynamic_cast<garden::Instrument*>(rack.existing_engine(Engine::StateGarden))) {
            g->use_wide_vectors(false);
        }
        if (auto* p =
                dynamic_cast<prism::Instrument*>(rack.existing_engine(Engine::PrismAttention))) {
            p->use_wide_vectors(false);
        }
    };
    for (polyphony::Voice& v : owner.bank->voices) plain(*v.rack);
    for (auto& r : owner.bank->spares) plain(*r);
    for (auto& r : owner.bank->reserve) plain(*r);
}

// The bank's frames, then its mute latch, scope position and scope, as bits.
std::vector<std::uint32_t> play(Engine e, double rate, std::uint64_t limit, std::size_t block,
                                Way way, double seconds = 0.2) {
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
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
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

// The bank's bits stepped together against those of its racks alone: the
// same, and mostly sounding.
void expect_as_alone(const std::vector<std::uint32_t>& together,
                     const std::vector<std::uint32_t>& alone) {
    ASSERT_EQ(together.size(), alone.size());
    std::size_t differing = 0;
    std::size_t sounding = 0;
    for (std::size_t k = 0; k < together.size(); ++k) {
        differing += together[k] != alone[k];
        sounding += alone[k] != 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(sounding, together.size() / 2);
}

// Every case the bank is played in: three rates, two block sizes and the
// voice counts around the width stepped at once.
template <class F> void each_case(F&& f) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const std::size_t block : {64u, 200u}) {
            for (const std::uint64_t limit : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 12u, 16u}) {
                SCOPED_TRACE(::testing::Message()
                             << rate << " Hz, block " << block << ", " << limit);
                f(rate, block, limit);
            }
        }
    }
}

// The bank of `e` stepped together keeps the bits of its racks rendered
// alone in every case, and those of the plain build voice by voice.
void expect_as_alone_and_plain(Engine e) {
    each_case([e](double rate, std::size_t block, std::uint64_t limit) {
        const auto together = play(e, rate, limit, block, Way::together);
        expect_as_alone(together, play(e, rate, limit, block, Way::alone));
        if (block == 200) {
            EXPECT_EQ(together, play(e, rate, limit, block, Way::plain))
                << rate << " Hz, " << limit << " voices";
        }
    });
}

TEST(VoiceLockstep, GardenVoicesSteppedTogetherKeepTheBitsOfRacksRenderedAlone) {
    if (color::avx2_available()) {
        EXPECT_EQ(garden::Instrument(48000.0).lockstep_width(), garden::Instrument::lockstep);
    }
    expect_as_alone_and_plain(Engine::StateGarden);
}

// Prism voices stepped four at a time, each with its own readouts worked
// out ahead at its own attention blocks.
TEST(VoiceLockstep, PrismVoicesSteppedTogetherKeepTheBitsOfRacksRenderedAlone) {
    if (color::avx2_available()) {
        EXPECT_EQ(prism::Instrument(48000.0).lockstep_width(), prism::Instrument::lockstep);
    }
    expect_as_alone_and_plain(Engine::PrismAttention);
}

// CONTACT voices stepped four at a time, their tone sines sharing vectors,
// keep the bits of each voice's rack rendering alone on the same build.
TEST(VoiceLockstep, ContactVoicesSteppedTogetherKeepTheBitsOfRacksRenderedAlone) {
    if (color::avx2_available()) {
        EXPECT_EQ(contact::Instrument(48000.0).lockstep_width(), contact::Instrument::lockstep);
    }
    const Engine e = Engine::Contact;
    each_case([e](double rate, std::size_t block, std::uint64_t limit) {
        expect_as_alone(play(e, rate, limit, block, Way::together),
                        play(e, rate, limit, block, Way::alone));
    });
}

// A bank played on a thread of its own, so that it starts from the pitch
// measurements nothing else on a thread has made: its bits, and how many
// pitches its fields measured.
std::pair<std::vector<std::uint32_t>, std::uint64_t>
play_on_new_thread(Engine e, double rate, std::uint64_t limit, std::size_t block, Way way) {
    std::pair<std::vector<std::uint32_t>, std::uint64_t> got;
    std::thread([&] {
        // Long enough for measurements started under modulation to land.
        got.first = play(e, rate, limit, block, way, 0.7);
        got.second = field::pitch_measurements();
    }).join();
    return got;
}

// Racetrack voices stepped two at a time, while their notes start, are
// stolen and released inside a pair and every row moves at every block (so
// that their pitches are measured again and again on the measuring state
// the fields of a thread share), keep the bits of each voice's rack
// rendering alone.
TEST(VoiceLockstep, RacetrackVoicesSteppedInPairsKeepTheBitsOfRacksRenderedAlone) {
    const Engine e = Engine::SolitonRacetrack;
    {
        Rack rack(48000.0);
        const auto& made = dynamic_cast<const field::Field&>(*rack.engine_instance(e));
        EXPECT_EQ(made.lockstep_width(), made.vectors() == field::Field::Vectors::avx512 ? 2u : 1u);
    }
    std::uint64_t later = 0;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const std::size_t block : {64u, 37u, 128u}) {
            for (const std::uint64_t limit : {2u, 3u, 16u}) {
                SCOPED_TRACE(::testing::Message()
                             << rate << " Hz, block " << block << ", " << limit);
                const auto together = play_on_new_thread(e, rate, limit, block, Way::together);
                const auto alone = play_on_new_thread(e, rate, limit, block, Way::alone);
                expect_as_alone(together.first, alone.first);
                EXPECT_EQ(together.second, alone.second);
                // Beyond a first pitch for every voice: later ones under modulation.
                later += alone.second > limit ? alone.second - limit : 0;
            }
        }
    }
    EXPECT_GT(later, 20u);
}

// Racks handed over together, whatever they play, render as they would
// alone: engines of another type, a rack that steps no engine, one whose
// gate closes and opens again, a rack on the frame-wise reference gate, and
// more racks than step at once.
TEST(VoiceLockstep, RacksRenderedTogetherKeepTheirOwnBits) {
    const Engine garden = Engine::StateGarden, prism = Engine::PrismAttention;
    const std::vector<std::vector<Engine>> groups = {
        {garden, garden, garden, garden},
        {garden, Engine::MemoryMaterial, garden, garden},
        {prism, garden, garden, Engine::Chain, garden},
        {prism, prism, prism},
        {garden, garden, garden, garden, garden, garden},
        {Engine::Contact, Engine::Contact, garden, Engine::Contact, Engine::Contact,
         Engine::Contact, Engine::Contact},
    };
    constexpr std::size_t block = 100;
    for (const auto& engines : groups) {
        const std::size_t count = engines.size();
        std::vector<Rack> together, alone;
        for (std::size_t v = 0; v < 2 * count; ++v) {
            std::vector<Rack>& racks = v < count ? together : alone;
            const Engine e = engines[v % count];
            Rack& r = racks.emplace_back(48000.0);
            r.set_midi_mode(true);
            r.gate_per_frame = v % count == 5;
            r.configure(e, Patch::for_engine(e), true);
            r.action(EngineAction::note_on(static_cast<std::uint8_t>(45 + 4 * (v % count)), 0.8));
        }
        std::vector<std::vector<Frame>> got(count, std::vector<Frame>(block));
        std::vector<std::vector<Frame>> want(count, std::vector<Frame>(block));
        for (std::size_t b = 0; b < 40; ++b) {
            for (std::size_t v = 0; v < count; ++v) {
                const auto note = static_cast<std::uint8_t>(45 + 4 * v);
                for (std::vector<Rack>* racks : {&together, &alone}) {
                    Rack& r = (*racks)[v];
                    // Rack 1's gate closes at block 6 and opens at block 30.
                    if (v == 1 && b == 6) r.action(EngineAction::note_off(note));
                    if (v == 1 && b == 30) r.action(EngineAction::note_on(note, 0.5));
                    Patch p = Patch::for_engine(engines[v]);
                    const auto table = spec_table(engines[v]);
                    for (std::size_t row = 0; row < table.size() && row < Patch::value_count;
                         ++row) {
                        if (!table[row].choices.empty()) continue;
                        const double x = 0.5 + 0.4 * std::sin(0.37 * static_cast<double>(b + row));
                        p.values[row] = table[row].min + (table[row].max - table[row].min) * x;
                    }
                    r.configure(engines[v], p, true);
                }
            }
            std::vector<Rack*> group;
            std::vector<std::span<Frame>> out;
            for (std::size_t v = 0; v < count; ++v) {
                group.push_back(&together[v]);
                out.emplace_back(got[v]);
                alone[v].render(want[v]);
            }
            Rack::render_together(group, out);
            for (std::size_t v = 0; v < count; ++v) {
                for (std::size_t k = 0; k < block; ++k) {
                    ASSERT_TRUE(testing::same_bits(Pair{got[v][k].left, got[v][k].right},
                                                   Pair{want[v][k].left, want[v][k].right}))
                        << engines[v].name() << " rack " << v << " block " << b << " frame " << k;
                }
            }
        }
        for (std::size_t v = 0; v < count; ++v) {
            EXPECT_EQ(together[v].muted, alone[v].muted);
            EXPECT_EQ(together[v].scope_pos, alone[v].scope_pos);
            EXPECT_EQ(together[v].scope, alone[v].scope) << engines[v].name() << " rack " << v;
        }
    }
}

// Sixteen voices of `e` stepped together, every row moving, allocate nothing.
void expect_sixteen_allocate_nothing(Engine e) {
    Rack rack(48000.0);
    rack.set_voice_limit(16);
    rack.set_midi_mode(true);
    Patch patch = Patch::for_engine(e);
    rack.configure(e, patch, true);
    for (std::uint8_t note = 40; note < 56; ++note) rack.action(EngineAction::note_on(note, 0.9));
    const auto table = spec_table(e);
    testing::RandomSteps random;
    std::vector<Frame> out(64);
    const auto block = [&] {
        for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
            if (!table[row].choices.empty()) continue;
            patch.values[row] = table[row].min + random.next() * (table[row].max - table[row].min);
        }
        rack.configure(e, patch, true);
        rack.render(out);
    };
    block();
    const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
    for (std::size_t b = 0; b < 100; ++b) block();
    EXPECT_EQ(counting.allocations(), 0);
    EXPECT_EQ(rack.bank->voices.size(), 16u);
}

TEST(VoiceLockstep, SixteenGardensSteppedTogetherAllocateNothing) {
    expect_sixteen_allocate_nothing(Engine::StateGarden);
}

TEST(VoiceLockstep, SixteenContactVoicesSteppedTogetherAllocateNothing) {
    expect_sixteen_allocate_nothing(Engine::Contact);
}

TEST(VoiceLockstep, SixteenPrismVoicesSteppedTogetherAllocateNothing) {
    expect_sixteen_allocate_nothing(Engine::PrismAttention);
}

// Their pitches measured again under modulation, on the storage made ahead.
TEST(VoiceLockstep, SixteenRacetracksSteppedInPairsAllocateNothing) {
    expect_sixteen_allocate_nothing(Engine::SolitonRacetrack);
}

} // namespace
} // namespace sarnet::dsp
