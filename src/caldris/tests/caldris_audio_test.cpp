// The Caldris module's audio side: rates, latency and tail, the editor and
// host values reaching the processor at block starts, rack modulation,
// commands, sources and the display.

#include "src/caldris/caldris_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quillory::caldris {
namespace {

using framework::ParamPtr;
using rack_modulation::Offsets;
namespace slot = ::caldris::params::slot;

constexpr std::uint32_t kQWet = 14;

// The editor's path to the host: applies every value to the parameter, and
// can run a probe in the middle of a gesture (as the audio thread might).
class EditorSetter final : public ParamSetter {
  public:
    std::function<void()> mid_gesture;
    void raw_begin_set_parameter(ParamPtr) override {}
    void raw_set_parameter_normalized(ParamPtr p, float v) override {
        p.set_normalized_value(v);
        if (mid_gesture) mid_gesture();
    }
    void raw_end_set_parameter(ParamPtr) override {}
};

struct Bench {
    std::shared_ptr<CaldrisControls> controls = std::make_shared<CaldrisControls>();
    std::shared_ptr<CaldrisDisplay> display = std::make_shared<CaldrisDisplay>();
    std::unique_ptr<CaldrisAudio> audio;
    EditorSetter editor;

    explicit Bench(double rate = 48000.0) { build(rate); }
    void build(double rate) { audio = CaldrisAudio::create(rate, controls, display); }
    // Every realm off, as the faceplate switches them; applied by a reset
    // (the module being switched on) so the switch ramps are settled.
    void all_realms_off() {
        for (std::uint32_t s = slot::kEnabledFirst; s < slot::kEnabledFirst + 3; ++s) {
            controls->set_value(s, editor, 0.0);
        }
        audio->reset();
        audio->begin_block();
    }
    // A restored state (as a whole-state load gives it: the stored values
    // and the host parameters agree), applied by a reset.
    void restore(std::initializer_list<std::pair<std::uint32_t, double>> changes) {
        ::caldris::params::Values v = ::caldris::params::default_values();
        for (const auto& [s, value] : changes) v[s] = value;
        std::string text;
        for (const std::uint8_t byte : ::caldris::params::encode_state(v)) {
            constexpr char kHex[] = "0123456789abcdef";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
        controls->deserialize_fields({{"state", text}});
        for (const auto& [s, value] : changes) {
            if (auto* p = controls->param(s)) p->set_normalized_value(static_cast<float>(value));
        }
        audio->reset();
        audio->begin_block();
    }
    std::pair<float, float> run(float l, float r, const Offsets& o = {}) {
        return audio->process(l, r, o);
    }
};

// A reproducible test signal in -amplitude..amplitude.
std::vector<float> noise(std::size_t n, std::uint32_t seed, float amplitude) {
    std::vector<float> out(n);
    for (auto& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

TEST(CaldrisAudio, RatesOutsideTheProcessorsRangeLeaveTheModuleAbsent) {
    Bench b;
    ASSERT_NE(b.audio, nullptr);
    for (const double bad :
         {7999.0, 384001.0, std::nan(""), std::numeric_limits<double>::infinity(), 0.0}) {
        b.build(bad);
        EXPECT_EQ(b.audio, nullptr) << bad;
        EXPECT_FALSE(b.display->available()) << bad;
        // A supported rate later (a new audio side) shows it available again.
        b.build(8000.0);
        ASSERT_NE(b.audio, nullptr);
        EXPECT_TRUE(b.display->available());
    }
}

TEST(CaldrisAudio, LatencyIsTheLookAheadAndTheTailIs180Seconds) {
    const struct {
        double rate;
        std::uint32_t latency;
        std::uint32_t tail;
    } cases[] = {{8000.0, 24, 1440000}, {44100.0, 132, 7938000}, {48000.0, 144, 8640000}};
    for (const auto& c : cases) {
        Bench b(c.rate);
        EXPECT_EQ(b.audio->latency(), c.latency) << c.rate;
        EXPECT_EQ(b.audio->tail_length(), c.tail) << c.rate;
        // The latency is what an impulse shows with every realm off.
        b.all_realms_off();
        for (std::uint32_t i = 0; i <= c.latency; ++i) {
            const float x = i == 0 ? 0.5f : 0.0f;
            EXPECT_EQ(b.run(x, x).first, i == c.latency ? 0.5f : 0.0f) << c.rate << " " << i;
        }
    }
}

TEST(CaldrisAudio, EveryRealmOffIsTheInputDelayedExactly) {
    Bench b;
    b.all_realms_off();
    const auto left = noise(3000, 1, 0.7f);
    const auto right = noise(3000, 2, 0.7f);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto [l, r] = b.run(left[i], right[i]);
        ASSERT_EQ(l, i < 144 ? 0.0f : left[i - 144]) << i;
        ASSERT_EQ(r, i < 144 ? 0.0f : right[i - 144]) << i;
    }
}

TEST(CaldrisAudio, HostAndEditorValuesReachTheProcessorAtTheNextBlockStart) {
    Bench b;
    b.audio->begin_block();
    // Host automation.
    b.controls->param(kQWet)->set_normalized_value(0.25f);
    b.run(0.1f, 0.1f);
    EXPECT_NE(b.audio->processor().values()[kQWet], 0.25);
    b.audio->begin_block();
    EXPECT_EQ(b.audio->processor().values()[kQWet], 0.25);
    EXPECT_EQ(b.audio->applied()[kQWet], 0.25);
    // An editor change.
    b.controls->set_value(13, b.editor, 0.75);
    b.run(0.1f, 0.1f);
    EXPECT_NE(b.audio->processor().values()[13], 0.75);
    b.audio->begin_block();
    EXPECT_EQ(b.audio->processor().values()[13], 0.75);
}

TEST(CaldrisAudio, AnEngineChangeIsAppliedWholeNeverHalfway) {
    Bench b;
    // Solo mode, engine Q.
    b.restore(
        {{slot::kStageBypassMode, 0.0}, {slot::kEngine, 0.0}, {140, 1.0}, {141, 0.0}, {142, 0.0}});
    const auto before = b.audio->processor().values();
    ASSERT_EQ(before[slot::kStageBypassMode], 0.0);
    ASSERT_EQ(before[slot::kEnabledFirst + 1], 0.0);
    // The audio thread starting blocks at every step of the editor's
    // multi-slot edit sees none of it.
    int probes = 0;
    b.editor.mid_gesture = [&] {
        ++probes;
        b.audio->begin_block();
        EXPECT_EQ(b.audio->processor().values(), before);
    };
    const std::uint32_t engine = slot::kEngine;
    b.controls->set_value(engine, b.editor, 1.0); // T
    EXPECT_EQ(probes, 4);
    b.editor.mid_gesture = nullptr;
    b.audio->begin_block();
    const auto& after = b.audio->processor().values();
    EXPECT_EQ(after[slot::kEnabledFirst], 0.0);
    EXPECT_EQ(after[slot::kEnabledFirst + 1], 0.0);
    EXPECT_EQ(after[slot::kEnabledFirst + 2], 1.0);
    EXPECT_EQ(after[engine], 1.0);
}

TEST(CaldrisAudio, AnOffsetMovesItsSlotForAsLongAsItLasts) {
    Bench b;
    b.controls->param(kQWet)->set_normalized_value(0.5f);
    b.audio->begin_block();
    ASSERT_EQ(b.audio->applied()[kQWet], 0.5);
    // A depth-0.25 route from a source at 1.0 on target 15.
    Offsets routed;
    routed.add(kQWet + 1, 1.0f * 0.25f);
    for (int i = 0; i < 3; ++i) {
        b.run(0.1f, 0.1f, routed);
        ASSERT_EQ(b.audio->processor().values()[kQWet], 0.75);
    }
    // The route goes: the next frame is back on the host value.
    b.run(0.1f, 0.1f);
    EXPECT_EQ(b.audio->processor().values()[kQWet], 0.5);

    // Sums beyond the range are clamped; a slot that is not a rack target
    // (Q's Size, slot 10) and unknown ids are left alone.
    Offsets wide;
    wide.add(kQWet + 1, 3.0f);
    wide.add(11, 1.0f);
    wide.add(500, 1.0f);
    const double size = b.audio->processor().values()[10];
    b.run(0.1f, 0.1f, wide);
    EXPECT_EQ(b.audio->processor().values()[kQWet], 1.0);
    EXPECT_EQ(b.audio->processor().values()[10], size);
}

TEST(CaldrisAudio, AResetReturnsModulatedSlotsToTheirValues) {
    Bench b;
    b.audio->begin_block();
    const double unmodulated = b.audio->applied()[62];
    Offsets o;
    o.add(63, -4.0f);
    b.run(0.2f, 0.2f, o);
    ASSERT_EQ(b.audio->processor().values()[62], 0.0);
    b.audio->reset();
    EXPECT_EQ(b.audio->processor().values()[62], unmodulated);
    // Not modulated any more: an empty frame leaves it there.
    b.run(0.2f, 0.2f);
    EXPECT_EQ(b.audio->processor().values()[62], unmodulated);
}

TEST(CaldrisAudio, ACommandRunsOncePerRequest) {
    Bench b;
    // Pressed twice before a block: one burst.
    b.controls->request_command(slot::kTestBurst);
    b.controls->request_command(slot::kTestBurst);
    EXPECT_FALSE(b.audio->processor().burst_playing());
    b.audio->begin_block();
    EXPECT_TRUE(b.audio->processor().burst_playing());
    EXPECT_EQ(b.controls->pending_commands(), 0u);
    int frames = 0;
    while (b.audio->processor().burst_playing() && frames < 48000) {
        b.run(0.0f, 0.0f);
        ++frames;
    }
    EXPECT_EQ(frames, 768); // 16 ms
    b.audio->begin_block();
    EXPECT_FALSE(b.audio->processor().burst_playing());

    // Pressed while the module is off: it plays once the module is on again
    // (switching on resets the module before its first block).
    b.controls->request_command(slot::kTestBurst);
    b.audio->reset();
    EXPECT_FALSE(b.audio->processor().burst_playing());
    b.audio->begin_block();
    EXPECT_TRUE(b.audio->processor().burst_playing());
}

TEST(CaldrisAudio, HostileInputGivesFiniteOutput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f,
                         std::numeric_limits<float>::denorm_min()};
    Bench b;
    b.audio->begin_block();
    const auto music = noise(4000, 3, 0.9f);
    Offsets o;
    o.add(kQWet + 1, 1.0f);
    for (std::size_t i = 0; i < music.size(); ++i) {
        const float x = i % 7 == 3 ? bad[i % 6] : music[i];
        const auto [l, r] = b.run(x, music[i], o);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
        ASSERT_LE(std::fabs(l), 1.0f) << i;
    }
    for (const float s : b.audio->sources()) ASSERT_TRUE(std::isfinite(s));
}

TEST(CaldrisAudio, SourcesFollowTheOutputTheInputAndTheLimiter) {
    Bench b;
    b.audio->begin_block();
    const auto music = noise(48000, 4, 0.9f);
    float envelope = 0.0f;
    for (std::size_t i = 0; i < music.size(); ++i) {
        const float x = i < 24000 ? music[i] : 0.0f;
        const auto [l, r] = b.run(x, x);
        const auto s = b.audio->sources();
        ASSERT_EQ(s[35], std::clamp((l + r) * 0.5f, -1.0f, 1.0f)) << i;
        envelope = std::max(envelope * 0.999f, std::fabs(x));
        ASSERT_EQ(s[36], envelope) << i;
        for (std::size_t k : {38, 41, 42, 43, 44}) {
            ASSERT_GE(s[k], 0.0f) << k;
            ASSERT_LE(s[k], 1.0f) << k;
        }
    }
    // All three realms run at the defaults.
    for (std::size_t k : {38, 39, 40}) EXPECT_GT(b.audio->sources()[k], 0.0f) << k;
    for (std::size_t k = 0; k < 64; ++k) {
        if (k != 35 && k != 36 && (k < 38 || k > 44)) {
            EXPECT_EQ(b.audio->sources()[k], 0.0f) << k;
        }
    }
}

TEST(CaldrisAudio, TheDisplayShowsEachBlockAndIsClearedByAReset) {
    Bench b;
    b.audio->begin_block();
    for (int i = 0; i < 512; ++i) b.run(i % 2 == 0 ? 0.6f : -0.3f, 0.2f);
    b.audio->end_block();
    EXPECT_EQ(b.display->input_peak(), 0.6f);
    EXPECT_GT(b.display->output_peak(), 0.0f);
    EXPECT_EQ(b.display->source(36), b.audio->sources()[36]);
    // Q's pair energies (its group A) after a sounding block.
    EXPECT_GT(b.display->telemetry_value(0, 0), 0.0f);
    EXPECT_EQ(b.display->limiter_gain(), static_cast<float>(b.audio->processor().limiter_gain()));
    // Peaks are per block.
    b.audio->begin_block();
    b.run(0.1f, 0.0f);
    b.audio->end_block();
    EXPECT_EQ(b.display->input_peak(), 0.1f);

    b.audio->reset();
    EXPECT_EQ(b.display->input_peak(), 0.0f);
    EXPECT_EQ(b.display->output_peak(), 0.0f);
    for (std::size_t k = 0; k < 64; ++k) EXPECT_EQ(b.display->source(k), 0.0f) << k;
}

TEST(CaldrisAudio, SilenceAfterAResetRunsTheSilentStepUntilTheFirstSound) {
    Bench b;
    b.audio->begin_block();
    for (int i = 0; i < 100; ++i) b.run(0.0f, 0.0f);
    EXPECT_TRUE(b.audio->processor().silent());
    b.run(0.0f, 1e-3f);
    b.run(0.0f, 0.0f);
    EXPECT_FALSE(b.audio->processor().silent());
    b.audio->reset();
    EXPECT_TRUE(b.audio->processor().silent());
}

} // namespace
} // namespace quillory::caldris
