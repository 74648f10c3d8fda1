// The transport each piece of a host block hands to the audio side, from the
// host's process context or without one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "framework/wrapper/transport_context.hpp"

namespace quillory::framework {
namespace {

using Flags = vst3::ProcessContext;

// 90 BPM in 7/8, playing at quarter note 9.8 (sample 313,600 at 48 kHz).
vst3::ProcessContext seven_eight() {
    vst3::ProcessContext c{};
    // The bar position and the loop are not marked valid here, so by default the bar start has to
    // be worked out from the position and the time signature.
    c.state =
        Flags::kPlaying | Flags::kTempoValid | Flags::kTimeSigValid | Flags::kProjectTimeMusicValid;
    c.sampleRate = 48000.0;
    c.tempo = 90.0;
    c.timeSigNumerator = 7;
    c.timeSigDenominator = 8;
    c.projectTimeMusic = 9.8;
    // Agrees with the musical position: 9.8 quarter notes × 60 / 90 = 6.5333 s, times 48,000 =
    // 313,600. The case that drops the musical position relies on this to expect the same bar
    // start.
    c.projectTimeSamples = 313600;
    return c;
}

TEST(Transport, EachFieldFollowsItsFlag) {
    // The defaults are what seven_eight() must give for a piece at offset 0, so a row names only
    // its flag changes and the fields that differ because of them.
    struct Case {
        std::string name;
        vst3::uint32 add = 0;
        vst3::uint32 remove = 0;
        std::uint32_t piece_start = 0;
        bool playing = true, recording = false;
        std::optional<double> tempo = 90.0;
        std::optional<std::int32_t> numerator = 7, denominator = 8;
        std::optional<double> beats = 9.8;
        std::optional<double> bar_start = 7.0;
        std::optional<std::pair<double, double>> loop = std::nullopt;
    };
    const Case cases[] = {
        {.name = "7/8 at 90 BPM: bar start computed"},
        {.name = "recording", .add = Flags::kRecording, .recording = true},
        {.name = "stopped", .remove = Flags::kPlaying, .playing = false},
        {.name = "host bar start wins", .add = Flags::kBarPositionValid, .bar_start = 3.5},
        {.name = "no tempo", .remove = Flags::kTempoValid, .tempo = std::nullopt},
        {.name = "no time signature: no bar start",
         .remove = Flags::kTimeSigValid,
         .numerator = std::nullopt,
         .denominator = std::nullopt,
         .bar_start = std::nullopt},
        {.name = "position from the samples",
         .remove = Flags::kProjectTimeMusicValid,
         .beats = std::nullopt,
         .bar_start = 7.0},
        {.name = "loop needs both flags", .add = Flags::kCycleActive, .loop = std::nullopt},
        {.name = "loop",
         .add = Flags::kCycleActive | Flags::kCycleValid,
         .loop = std::pair{4.0, 11.0}},
        {.name = "loop range not active", .add = Flags::kCycleValid, .loop = std::nullopt},
        // 24,000 samples later at 90 BPM is 0.75 quarter notes: 10.55, bar 7..10.5 is past.
        {.name = "a later piece moves the position",
         .piece_start = 24000,
         .beats = 10.55,
         .bar_start = 10.5},
        {.name = "a later piece recomputes the host's bar start",
         .add = Flags::kBarPositionValid,
         .piece_start = 24000,
         .beats = 10.55,
         .bar_start = 10.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vst3::ProcessContext context = seven_eight();
        // Flags are added first and then removed, so a flag named in both would end up cleared.
        context.state = (context.state | c.add) & ~c.remove;
        // These values are present in every case, marked valid or not, so a reader that ignored
        // the flags would fail. 3.5 differs from the computed 7.0, which shows which source the
        // bar start came from.
        context.barPositionMusic = 3.5;
        context.cycleStartMusic = 4.0;
        context.cycleEndMusic = 11.0;
        const Transport t = transport_for_piece(&context, 48000.0f, c.piece_start);
        EXPECT_EQ(t.playing, c.playing);
        EXPECT_EQ(t.recording, c.recording);
        EXPECT_EQ(t.preroll_active, std::nullopt);
        EXPECT_EQ(t.sample_rate, 48000.0f);
        EXPECT_EQ(t.tempo, c.tempo);
        EXPECT_EQ(t.time_sig_numerator, c.numerator);
        EXPECT_EQ(t.time_sig_denominator, c.denominator);
        // No flag in the table takes the sample position away, so it is expected in every case,
        // moved on by the piece's offset. At offset 24,000 it is 337,600 samples, or 7.0333
        // seconds.
        EXPECT_EQ(t.pos_samples, 313600 + std::int64_t{c.piece_start});
        ASSERT_TRUE(t.pos_seconds);
        EXPECT_DOUBLE_EQ(*t.pos_seconds, (313600.0 + c.piece_start) / 48000.0);
        // Presence is asserted before the value is read, since reading an empty optional is
        // undefined. The tolerance below allows for rounding in positions such as 10.55, which are
        // reached by arithmetic.
        ASSERT_EQ(t.pos_beats.has_value(), c.beats.has_value());
        if (c.beats) {
            EXPECT_NEAR(*t.pos_beats, *c.beats, 1e-9);
        }
        // When the position comes from the samples, pos_beats is absent and yet a bar start is
        // expected: 313,600 / 48,000 × 90 / 60 = 9.8, which lies in the bar starting at 7.0.
        const std::optional<double> bar_start = t.bar_start_pos_beats();
        ASSERT_EQ(bar_start.has_value(), c.bar_start.has_value());
        if (c.bar_start) {
            EXPECT_NEAR(*bar_start, *c.bar_start, 1e-9);
        }
        // The loop bounds are expected exactly as the host gave them, so they are compared without
        // a tolerance.
        EXPECT_EQ(t.loop_range_beats, c.loop);
    }
}

TEST(Transport, SevenEightHasBarsOfThreeAndAHalfQuarterNotes) {
    const vst3::ProcessContext context = seven_eight();
    const Transport t = transport_for_piece(&context, 48000.0f, 0);
    ASSERT_TRUE(t.bar_length_beats());
    // Beats are quarter notes, so a bar of 7/8 is 7 × 4 / 8 = 3.5.
    EXPECT_DOUBLE_EQ(*t.bar_length_beats(), 3.5);
    // bar_start_beats holds only what the host supplied, while bar_start_pos_beats() falls back to
    // a computed value.
    EXPECT_EQ(t.bar_start_beats, std::nullopt) << "the host gave none";
    // floor(9.8 / 3.5) × 3.5
    EXPECT_DOUBLE_EQ(*t.bar_start_pos_beats(), 7.0);
}

TEST(Transport, WithoutAContextEveryOptionalFieldIsAbsent) {
    // The sample rate comes from the argument, not from a context. The offset of 128 has no host
    // position to be added to, so pos_samples must stay absent and not become 128.
    const Transport t = transport_for_piece(nullptr, 44100.0f, 128);
    EXPECT_FALSE(t.playing);
    EXPECT_FALSE(t.recording);
    EXPECT_EQ(t.sample_rate, 44100.0f);
    EXPECT_EQ(t.preroll_active, std::nullopt);
    EXPECT_EQ(t.tempo, std::nullopt);
    EXPECT_EQ(t.time_sig_numerator, std::nullopt);
    EXPECT_EQ(t.time_sig_denominator, std::nullopt);
    EXPECT_EQ(t.pos_samples, std::nullopt);
    EXPECT_EQ(t.pos_seconds, std::nullopt);
    EXPECT_EQ(t.pos_beats, std::nullopt);
    EXPECT_EQ(t.bar_start_beats, std::nullopt);
    EXPECT_EQ(t.bar_start_pos_beats(), std::nullopt);
    EXPECT_EQ(t.bar_length_beats(), std::nullopt);
    EXPECT_EQ(t.loop_range_beats, std::nullopt);
}

// The valid flags stay set in all but the last case, so the values themselves must be checked. A
// bad tempo leaves the bar start at 7.0, as the musical position and time signature suffice for
// it; a denominator of 0 or a negative numerator gives no usable bar length and so no bar start.
TEST(Transport, ValuesAHostMarksValidButCannotMeanAreLeftOut) {
    struct Case {
        const char* name;
        void (*spoil)(vst3::ProcessContext&);
        std::optional<double> bar_start;
    };
    const Case cases[] = {
        {"tempo 0", [](vst3::ProcessContext& c) { c.tempo = 0.0; }, 7.0},
        {"tempo NaN",
         [](vst3::ProcessContext& c) { c.tempo = std::numeric_limits<double>::quiet_NaN(); }, 7.0},
        {"denominator 0", [](vst3::ProcessContext& c) { c.timeSigDenominator = 0; }, std::nullopt},
        {"numerator -3", [](vst3::ProcessContext& c) { c.timeSigNumerator = -3; }, std::nullopt},
        {"position NaN and no tempo",
         [](vst3::ProcessContext& c) {
             // Without a usable musical position the beats would have to come from the samples,
             // and that needs a tempo. Clearing the tempo flag as well closes both ways, so no bar
             // start is left.
             c.projectTimeMusic = std::numeric_limits<double>::quiet_NaN();
             c.state &= ~Flags::kTempoValid;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vst3::ProcessContext context = seven_eight();
        c.spoil(context);
        const Transport t = transport_for_piece(&context, 48000.0f, 0);
        EXPECT_EQ(t.bar_start_pos_beats(), c.bar_start);
        // Checked for every row, not just those that spoil the field: a value may be missing, but
        // one that is present must be finite, and a tempo also above zero.
        EXPECT_TRUE(!t.tempo || (std::isfinite(*t.tempo) && *t.tempo > 0.0));
        EXPECT_TRUE(!t.pos_beats || std::isfinite(*t.pos_beats));
    }
}

} // namespace
} // namespace quillory::framework
