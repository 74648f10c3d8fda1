// The envelope and LFO settings of a frame, read whole or moved from the
// block's unmodulated settings.

#include "src/ferrant/slot_settings_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace ferrant {
namespace {

std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Every field of two settings, bit for bit.
void expect_same(const ModulatorSettings& whole, const ModulatorSettings& moved, int round) {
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
        ASSERT_NO_FATAL_FAILURE(expect_same(whole, moved, round));
    }
}

// Settings kept from frame to frame and remade in place only where offsets
// move them (or moved them the frame before) give the bits of the settings
// moved afresh from the block's every frame: over blocks of several
// lengths, offsets that start, hold, change and stop (non-finite ones too)
// and parameters that move between blocks and within them.
TEST(ModulatorSettings, KeptAndRemadeInPlaceMatchMovedAfreshEveryFrame) {
    constexpr float EnvelopeSettings::*kEnvelopeFields[] = {
        &EnvelopeSettings::attack, &EnvelopeSettings::decay, &EnvelopeSettings::sustain,
        &EnvelopeSettings::release};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const int block : {1, 7, 64}) {
        SCOPED_TRACE(block);
        auto controls = rack_controls_for(true);
        std::mt19937 random(46u + static_cast<unsigned>(block));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_int_distribution<int> pick(0, 99);
        std::array<float, mod::kModulatorTargetCount> offsets{};
        ModulatorSettings unmodulated;
        ModulatorSettings kept;
        std::uint32_t moved = 0;
        for (int frame = 0; frame < 3000; ++frame) {
            if (frame % block == 0) {
                unmodulated = modulator_settings(*controls, {});
                kept = unmodulated;
                moved = 0;
            }
            // A parameter moved now is read by the next block, or at once by
            // a field an offset moves.
            if (pick(random) < 3) {
                EnvelopeControls& e =
                    controls->envelopes[static_cast<std::size_t>(pick(random) % 4)];
                for (auto* p : {&e.env_attack, &e.env_decay, &e.env_sustain, &e.env_release})
                    if (pick(random) < 50) p->set_normalized_value(unit(random));
                LfoControls& l = controls->lfos[static_cast<std::size_t>(pick(random) % 4)];
                l.lfo_hz.set_normalized_value(unit(random));
                l.lfo_beats.set_normalized_value(unit(random));
            }
            for (float& o : offsets) {
                const int k = pick(random);
                if (k < 4)
                    o = 0.0f; // stops
                else if (k < 8)
                    o = unit(random) - 0.5f; // starts or changes
                else if (k == 8)
                    o = pick(random) < 50 ? nan : -inf;
                else if (k == 9 && o != 0.0f)
                    o = -0.0f;
            }
            // A field whose offset is not 0 and finite as the controls read
            // whole with the offsets now; any other the block's.
            const ModulatorSettings live = modulator_settings(*controls, offsets);
            ModulatorSettings expected = unmodulated;
            const auto moves = [&](std::size_t k) {
                return offsets[k] != 0.0f && std::isfinite(offsets[k]);
            };
            for (std::size_t e = 0; e < kEnvelopeCount; ++e)
                for (std::size_t j = 0; j < 4; ++j)
                    if (moves(4 * e + j))
                        expected.envelopes[e].*kEnvelopeFields[j] =
                            live.envelopes[e].*kEnvelopeFields[j];
            for (std::size_t l = 0; l < kLfoCount; ++l) {
                if (moves(16 + 2 * l)) expected.lfos[l].rate_hz = live.lfos[l].rate_hz;
                if (moves(17 + 2 * l)) expected.lfos[l].beats = live.lfos[l].beats;
            }
            moved = remodulate(*controls, unmodulated, offsets, moved, kept);
            ASSERT_NO_FATAL_FAILURE(expect_same(expected, kept, frame));
            ASSERT_NO_FATAL_FAILURE(
                expect_same(modulator_settings(*controls, unmodulated, offsets), kept, frame));
        }
    }
}

} // namespace
} // namespace ferrant
