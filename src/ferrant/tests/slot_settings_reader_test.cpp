// The envelope and LFO settings of a frame, read whole or moved from the
// block's unmodulated settings.

#include "src/ferrant/slot_settings_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>

namespace ferrant {
namespace {

std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Offsets moved from the block's settings give the bits of the settings read
// whole, over random controls and offsets that mix zeros, small and large
// moves and non-finite values.
TEST(ModulatorSettings, MovedFromTheBlocksSettingsAsReadWhole) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 8> special = {0.0f, 0.0f, -0.0f, inf, -inf, nan, 2.0f, -2.0f};
    auto controls = rack_controls_for(true);
    std::mt19937 random(40);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> offset(-0.6f, 0.6f);
    std::uniform_int_distribution<int> pick(0, 15);
    for (int round = 0; round < 200; ++round) {
        for (EnvelopeControls& e : controls->envelopes) {
            for (auto* p : {&e.env_attack, &e.env_decay, &e.env_sustain, &e.env_release})
                p->set_normalized_value(unit(random));
        }
        for (LfoControls& l : controls->lfos) {
            l.lfo_hz.set_normalized_value(unit(random));
            l.lfo_beats.set_normalized_value(unit(random));
            l.lfo_shape.set_normalized_value(unit(random));
            l.lfo_sync.set_normalized_value(unit(random));
            l.lfo_retrigger.set_normalized_value(unit(random));
        }
        std::array<float, mod::kModulatorTargetCount> offsets{};
        for (float& o : offsets) {
            const int k = pick(random);
            o = k < 8 ? special[static_cast<std::size_t>(k)] : offset(random);
        }
        const ModulatorSettings whole = modulator_settings(*controls, offsets);
        const ModulatorSettings moved =
            modulator_settings(*controls, modulator_settings(*controls, {}), offsets);
        for (std::size_t e = 0; e < kEnvelopeCount; ++e) {
            const EnvelopeSettings& a = whole.envelopes[e];
            const EnvelopeSettings& b = moved.envelopes[e];
            ASSERT_EQ(bits(a.attack), bits(b.attack)) << round << " " << e;
            ASSERT_EQ(bits(a.decay), bits(b.decay)) << round << " " << e;
            ASSERT_EQ(bits(a.sustain), bits(b.sustain)) << round << " " << e;
            ASSERT_EQ(bits(a.release), bits(b.release)) << round << " " << e;
        }
        for (std::size_t l = 0; l < kLfoCount; ++l) {
            const LfoSettings& a = whole.lfos[l];
            const LfoSettings& b = moved.lfos[l];
            ASSERT_EQ(bits(a.rate_hz), bits(b.rate_hz)) << round << " " << l;
            ASSERT_EQ(bits(a.beats), bits(b.beats)) << round << " " << l;
            ASSERT_EQ(a.shape, b.shape);
            ASSERT_EQ(a.retrigger, b.retrigger);
            ASSERT_EQ(a.sync, b.sync);
        }
    }
}

} // namespace
} // namespace ferrant
