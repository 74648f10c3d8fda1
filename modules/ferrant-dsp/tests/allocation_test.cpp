// Under a counting global allocator: once built, the engines, filters,
// envelopes, LFOs and route sums allocate nothing per frame or per block.

#include "modules/ferrant-dsp/dual_engine.hpp"
#include "modules/ferrant-dsp/tests/engine_fixtures.hpp"
#include "modules/ferrant-dsp/zephyl_filters.hpp"
#include "modules/ferrant-dsp/zephyl_modulation.hpp"
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace ferrant {
namespace {

// Drives two engines, two filter pairs, four envelopes and four LFOs through 24 blocks of 512
// frames, with settings that change from block to block, and requires the allocation count to end
// where it stood before the first block. In each frame the modulators fill the sources, the routes
// turn these into offsets, the offsets move the engines and the first filter, and both engines'
// frames go on into the filter pairs.
TEST(EngineAllocation, NothingAllocatesAfterConstruction) {
    const auto slot = ZephylControls::for_profile(kInstrumentProfile, false, false);
    const auto c = test::audible_controls();
    ColorEngine color(test::settings_of(*c), test::kRate);
    DualEngine dual(test::settings_of(*c), test::kRate);
    FilterPair pair(static_cast<float>(test::kRate));
    FilterPair previous(static_cast<float>(test::kRate));
    std::array<Envelope, kEnvelopeCount> envelopes{};
    std::array<Lfo, kLfoCount> lfos = {Lfo(kLfoSeeds[0]), Lfo(kLfoSeeds[1]), Lfo(kLfoSeeds[2]),
                                       Lfo(kLfoSeeds[3])};
    slot->modulation[0].mod_source.set_plain_value(5);
    slot->modulation[0].mod_target.set_plain_value(25);
    slot->modulation[0].mod_amount.set_plain_value(0.3f);
    slot->modulation[1].mod_source.set_plain_value(1);
    slot->modulation[1].mod_target_extended.set_plain_value(12);
    slot->modulation[1].mod_amount.set_plain_value(0.2f);
    slot->lfos[0].lfo_shape.set_plain_value(4);

    // Opened after the engines and controls exist, so that what building them allocates stays out
    // of the count. The probe below makes an allocation of its own, so `before` is read after it
    // and the final check takes the difference.
    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    // The counter sees this program's allocations.
    ASSERT_TRUE(counting.sees_an_allocation());
    const long before = counting.allocations();
    double sum = 0.0;
    std::array<float, mod::kModulatorTargetCount> saved{};
    // The periods differ so that the settings meet in changing combinations: icosik is on in
    // blocks 1, 4, 7 and so on, the first filter is off in blocks 4, 9, 14 and 19, and the six
    // colour orders come round four times.
    for (int block = 0; block < 24; ++block) {
        c->icosik.set_plain_value(block % 3 == 1);
        c->engine_mode.inner().set_plain_value(block % 4 >= 2 ? 1 : 0);
        c->cnot.set_plain_value(block % 2 == 0 ? 0.0f : 1.0f);
        c->moth_mode.set_plain_value(block % 3);
        c->color_order.set_plain_value(block % 6);
        slot->filters[0].filter_enabled.set_plain_value(block % 5 != 4);
        slot->filters[0].filter_comb.set_plain_value(block % 4 == 1);
        const EngineSettings s = read_engine_settings(*c, 1, static_cast<std::uint64_t>(block + 1));
        const mod::RouteTable routes = mod::read_route_table(*slot);
        // Restarts in mid-run are held to the same rule: both engines' resets and a filter pair
        // copied over another here, a voice restart at block 18.
        if (block == 12) {
            color.reset(test::settings_of(*c));
            dual.reset(test::settings_of(*c));
            previous = pair;
        }
        if (block == 18) color.reset_voice(test::settings_of(*c), 330.0);
        dual.configure(s);
        for (int n = 0; n < 512; ++n) {
            // `saved` still holds an earlier frame's offsets here. Reading it before this frame's
            // sources exist breaks the circle in which a modulator's output would move its own
            // settings.
            const ModulatorSettings m = modulator_settings(*slot, saved);
            mod::SourceValues sources{};
            for (std::size_t e = 0; e < kEnvelopeCount; ++e)
                sources[1 + e] = envelopes[e].frame(m.envelopes[e], n == 0, n == 300, 48000.0f);
            for (std::size_t l = 0; l < kLfoCount; ++l)
                sources[5 + l] = lfos[l].frame(m.lfos[l], n == 0, 2.0, 48000.0f);
            mod::TargetOffsets offsets;
            offsets.add_rack_offset(1, 0.01f);
            offsets.add_routes(routes, sources);
            if (offsets.modulators_follow(routes)) saved = offsets.modulator_offsets();
            ModulationInput mi;
            mi.rate = offsets[1];
            color.set_modulation(mi);
            const auto x = test::signal(n);
            const Frame a = color.frame_prepared(s, nullptr, x[0], x[1]);
            const VoiceOverride voice{440.0, 0.2f, 0.6f};
            const Frame b = dual.frame_with_modulation(s, &voice, mi, x[0], x[1]);
            const FilterSettings fa = read_filter_settings(slot->filters[0], offsets[25], 0.0f);
            const FilterSettings fb = read_filter_settings(slot->filters[1], 0.0f, 0.0f);
            const StereoFrame y = pair.process({a, b, x}, routing_word(1, 2, 0, block % 3), fa, fb);
            const StereoFrame z = previous.process({a, b, x}, routing_word(0, 1, 2, 0), fa, fb);
            sum += y[0] + y[1] + z[0] + z[1];
        }
        sum += color.snapshot().colors[0];
    }
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(counting.allocations() - before, 0);
}

} // namespace
} // namespace ferrant
