// The Selvane module's audio side: latency and tail per rate, the three
// paths and their alignment, bypass, the rack targets, sources, meters and
// hostile input.

#include "src/selvane/tests/selvane_audio_bench.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillory::selvane {
namespace {

using namespace testing;

// Output frame i is the input frame i - delay times `gain` (silence
// before), within a relative 1e-6 (exactly when gain is 1).
void expect_delayed(Bench& b, const std::vector<Stereo>& in, std::size_t delay, double gain = 1.0) {
    // The first `delay` frames are compared with silence, so output that comes too early fails as
    // surely as output that comes late. An ASSERT leaves this helper but not the test that called
    // it.
    for (std::size_t i = 0; i < in.size(); ++i) {
        const Stereo y = b.run(in[i]);
        const Stereo want = i >= delay ? in[i - delay] : Stereo{};
        if (gain == 1.0) {
            ASSERT_EQ(y, want) << i;
        } else {
            // The tolerance scales with the wanted sample. Where that is zero the tolerance is
            // zero too, so the silence before the delay has to be exact even with a gain.
            ASSERT_NEAR(y.left, want.left * gain, 1e-6 * std::fabs(want.left * gain)) << i;
            ASSERT_NEAR(y.right, want.right * gain, 1e-6 * std::fabs(want.right * gain)) << i;
        }
    }
}

// Checks the reported numbers first and then the sound itself. Where there is a tape processor the
// tail is the latency plus three seconds, as in 306 + 3 * 48000 = 144306; without one it equals
// the latency.
TEST(SelvaneAudio, LatencyAndTailFollowTheRate) {
    const struct {
        double rate;
        std::uint32_t latency;
        std::uint32_t tail;
        // False where the rate gets no tape processor. The transformer's 24 frames then take the
        // place of the tape's share in the sum, as in 24 + 67 + 32 = 123.
        bool tape;
    } cases[] = {
        {48000.0, 306, 144306, true}, // tape 130, limiter 144 + 32
        {44100.0, 294, 132594, true}, // tape 129, limiter 133 + 32
        {96000.0, 468, 288468, true}, // tape 148, limiter 288 + 32
        {22050.0, 123, 123, false},   // transformer 24, limiter 67 + 32
        {192001.0, 24 + 32 + 577, 24 + 32 + 577, false},
    };
    for (const auto& c : cases) {
        Bench b(c.rate);
        b.mode(Saturation::Clean);
        SelvaneAudio& a = b.build();
        EXPECT_EQ(a.latency(), c.latency) << c.rate;
        EXPECT_EQ(a.tail_length(), c.tail) << c.rate;
        EXPECT_EQ(a.tape() != nullptr, c.tape) << c.rate;
        EXPECT_EQ(b.meters->tape_available(), c.tape) << c.rate;
        // The latency is where an impulse comes out.
        std::vector<Stereo> impulse(c.latency + 50);
        // The 50 frames after the latency must be silent again, and the unequal channel values
        // would expose swapped channels.
        impulse[0] = {0.5f, -0.25f};
        expect_delayed(b, impulse, c.latency);
    }
}

// At this rate tape() is null, so a request for Tape has to land on the clean path and come out as
// the exact input, 123 frames late.
TEST(SelvaneAudio, WithoutATapeProcessorTapeRunsTheCleanPath) {
    Bench b(22050.0);
    b.mode(Saturation::Tape);
    SelvaneAudio& a = b.build();
    EXPECT_EQ(a.path(), SelvaneAudio::Path::Clean);
    expect_delayed(b, noise(600, 1, 0.8f), 123);
}

// The clean path still carries the full latency of 306 frames, and the three mix settings must
// give the same result. The trims add up in decibels: 3 - 7.5 = -4.5 dB, a factor of about 0.596.
TEST(SelvaneAudio, CleanIsTheInputTimesBothTrimsAndMixDoesNothing) {
    for (const float mix : {0.0f, 37.0f, 100.0f}) {
        Bench b;
        b.mode(Saturation::Clean);
        b.set(b.controls->input, 3.0f);
        b.set(b.controls->output, -7.5f);
        b.set(b.controls->mix, mix);
        b.build();
        expect_delayed(b, noise(2000, 2, 0.8f), 306, std::pow(10.0, (3.0 - 7.5) / 20.0));
    }
}

TEST(SelvaneAudio, TapeAtMixZeroIsTheDelayedInputAndItsDeltaIsSilence) {
    Bench b;
    b.set(b.controls->mix, 0.0f);
    b.build();
    // Without these two checks a module that fell back to the clean path would pass the rest of
    // the test and prove nothing about the mix.
    ASSERT_NE(b.audio->tape(), nullptr);
    ASSERT_EQ(b.audio->path(), SelvaneAudio::Path::Tape);
    const auto in = noise(3000, 3, 0.8f);
    expect_delayed(b, in, 306);

    // A second bench starts with empty delay lines, so the silence is checked from the first frame
    // on.
    Bench delta;
    delta.set(delta.controls->mix, 0.0f);
    delta.controls->delta.set_plain_value(true);
    delta.build();
    for (const Stereo& x : in) ASSERT_EQ(delta.run(x), Stereo{});
}

// The drive of 30 dB and the limiter keep the processed signal well away from the input, so that
// an exact match can be taken as the end of the fade.
TEST(SelvaneAudio, BypassFadesToExactlyTheDelayedInput) {
    Bench b;
    b.controls->limit.set_plain_value(true);
    b.set(b.controls->xdrive, 30.0f);
    b.build();
    const auto in = noise(12000, 4, 0.9f);
    const std::size_t switch_at = 2000, latency = 306;
    std::size_t first_exact = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i == switch_at) {
            b.controls->bypass.set_plain_value(true);
            b.audio->begin_block();
        }
        const Stereo y = b.run(in[i]);
        // Before the latency has passed there is no input frame to compare with, and the
        // subtraction would wrap around.
        const bool exact = i >= latency && y == in[i - latency];
        // Zero stands for "not found yet". From the first exact frame after the switch onward the
        // output must stay exact, so a chance match in the middle of the fade makes the test fail
        // instead of ending the search early.
        if (i >= switch_at && exact && first_exact == 0) first_exact = i;
        if (first_exact != 0) {
            ASSERT_TRUE(exact) << i;
        }
    }
    // The tape path differs from the dry input; the fade takes a few time
    // constants of 8 ms, not one sample.
    EXPECT_GT(first_exact, switch_at + 384);
    // One time constant is 0.008 * 48000 = 384 samples, so 4000 samples leave the fade a little
    // over ten of them to land on the dry signal.
    EXPECT_LT(first_exact, switch_at + 4000);
}

// The module that stays on the clean path is the reference: the difference between the two outputs
// shows how far the fade has come.
TEST(SelvaneAudio, APathChangeFadesInsteadOfJumping) {
    // Two modules on the clean path; one changes to the transformer.
    Bench stay, change;
    for (Bench* b : {&stay, &change}) {
        b->mode(Saturation::Clean);
        b->set(b->controls->xdrive, 30.0f);
        b->build();
    }
    const auto in = noise(6000, 5, 0.5f);
    // Equal output up to here proves that the two benches start out alike, so a later difference
    // comes from the path change alone.
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(stay.run(in[i]), change.run(in[i]));
    change.mode(Saturation::Transformer);
    change.audio->begin_block();
    EXPECT_EQ(change.audio->path(), SelvaneAudio::Path::Transformer);
    // The first frames move by about 1/384 of the difference per sample.
    float early = 0.0f, late = 0.0f;
    // The loop goes on at frame 1000 and feeds both modules the same frames, which keeps their
    // outputs comparable sample by sample.
    for (std::size_t i = 1000; i < in.size(); ++i) {
        const float d = std::fabs(stay.run(in[i]).left - change.run(in[i]).left);
        // Frames 1000 to 1009 count as early. By then the fade has covered about 10 / 384 of the
        // way, or 2.6 %.
        float& worst = i < 1010 ? early : late;
        worst = std::max(worst, d);
    }
    EXPECT_LT(early, 0.05f);
    // This bound keeps the early one honest: if the paths sounded alike, or the change had not
    // happened, the early difference would be small as well.
    EXPECT_GT(late, 0.1f);
}

// The comparison is exact, so one differing sample is enough to tell two runs apart.
bool same(const std::vector<Stereo>& a, const std::vector<Stereo>& b) {
    return a == b;
}

// The output of `frames` of noise on the given path with one offset held.
std::vector<Stereo> with_offset(Saturation path, bool limiter, std::uint32_t target, float offset,
                                float drive_db = 12.0f) {
    // A fresh bench and a fixed noise seed make two calls differ in their arguments alone, which
    // is what allows their outputs to be compared exactly.
    Bench b;
    b.mode(path);
    b.controls->limit.set_plain_value(limiter);
    // Noise of amplitude 0.9 peaks near -0.9 dB, far above a ceiling of -9 dB, so the limiter has
    // work to do when it is on and its targets can be heard.
    b.set(b.controls->ceil, -9.0f);
    b.set(b.controls->xdrive, drive_db);
    b.build();
    Offsets o;
    o.add(target, offset);
    std::vector<Stereo> out;
    for (const Stereo& x : noise(1500, 6, 0.9f)) out.push_back(b.run(x, o));
    return out;
}

// Each row runs the same noise twice, with an offset of zero and with -0.3, and expects the
// outputs to differ.
TEST(SelvaneAudio, EachTargetMovesItsControl) {
    // A target is tried on a path where its control is at work: 1 and 2 on both tape and clean, 10
    // and 11 with the limiter switched on.
    const struct {
        std::uint32_t target;
        Saturation path;
        bool limiter;
    } cases[] = {
        {1, Saturation::Tape, false},        {2, Saturation::Tape, false},
        {3, Saturation::Tape, false},        {4, Saturation::Tape, false},
        {5, Saturation::Tape, false},        {6, Saturation::Tape, false},
        {7, Saturation::Tape, false},        {1, Saturation::Clean, false},
        {2, Saturation::Clean, false},       {3, Saturation::Transformer, false},
        {8, Saturation::Transformer, false}, {9, Saturation::Transformer, false},
        {10, Saturation::Clean, true},       {11, Saturation::Clean, true},
    };
    for (const auto& c : cases) {
        const auto still = with_offset(c.path, c.limiter, c.target, 0.0f);
        // The offset points down because a control resting at the top of its range, such as a mix
        // of 100 %, would be clamped and not move at all.
        const auto moved = with_offset(c.path, c.limiter, c.target, -0.3f);
        EXPECT_FALSE(same(still, moved)) << c.target;
    }
    // Ids that are not Selvane targets change nothing.
    for (const std::uint32_t other : {0u, 12u, 15u}) {
        // Tape and limiter both run here, so a stray id that reached either of them would show in
        // the output.
        EXPECT_TRUE(same(with_offset(Saturation::Tape, true, other, -0.3f),
                         with_offset(Saturation::Tape, true, other, 0.0f)))
            << other;
    }
}

// Offsets count in fractions of the range. 12 dB is 0.4 of 0..30 dB, so adding 1 gives 1.4, which
// is clamped to 1.0 and so to 30 dB.
TEST(SelvaneAudio, ATransformerDriveOffsetOfOneGivesThirtyDecibels) {
    const auto at_30 = with_offset(Saturation::Transformer, false, 8, 0.0f, 30.0f);
    // From the default 12 dB, +1 and anything beyond reach the top of the
    // 0..30 dB range.
    for (const float offset : {1.0f, 4.0f}) {
        EXPECT_TRUE(same(with_offset(Saturation::Transformer, false, 8, offset), at_30)) << offset;
    }
    // 0.4 + 0.5 = 0.9 is 27 dB, short of the top. This rules out an offset that merely throws the
    // drive to its maximum.
    EXPECT_FALSE(same(with_offset(Saturation::Transformer, false, 8, 0.5f), at_30));
}

// Rack target ids and the tape's own parameter numbers are separate: target 4 arrives as parameter
// 2, while target 6 happens to arrive as parameter 6.
TEST(SelvaneAudio, TapeTargetsReachTheTapeAndAreRestoredWhenTheOffsetGoes) {
    Bench b;
    b.build();
    const auto* tape = b.audio->tape();
    ASSERT_NE(tape, nullptr);
    Offsets drive;
    drive.add(4, 0.5f); // Tape Drive, 35 % + 50 %
    b.run({0.1f, 0.1f}, drive);
    EXPECT_NEAR(tape->parameter(2), 85.0, 1e-4);
    // A frame without offsets has to send the plain value back, or the tape would stay at 85 %
    // after the modulation has gone.
    b.run({0.1f, 0.1f});
    EXPECT_NEAR(tape->parameter(2), 35.0, 1e-4);

    Offsets temperature;
    temperature.add(6, 4.0f); // clamped at the top of 0..400 K
    b.run({0.1f, 0.1f}, temperature);
    EXPECT_EQ(tape->parameter(6), 400.0);
    b.audio->begin_block(); // the block start sends the unmodulated values
    EXPECT_NEAR(tape->parameter(6), 293.15, 1e-4);
    // The offset is the same as before the block start, yet it must be sent again, because the
    // block start has put the plain value back in between.
    b.run({0.1f, 0.1f}, temperature);
    EXPECT_EQ(tape->parameter(6), 400.0);
}

TEST(SelvaneAudio, SourcesAndMeters) {
    Bench b;
    b.mode(Saturation::Clean);
    b.controls->limit.set_plain_value(true);
    b.set(b.controls->ceil, -12.0f);
    b.build();
    const auto in = noise(4800, 8, 0.9f);
    float peak = 0.0f;
    bool reduced = false;
    for (const Stereo& x : in) {
        const Stereo y = b.run(x);
        const auto s = b.audio->sources();
        // Source 35 is the mean of the two output channels, held within -1..1.
        ASSERT_EQ(s[35], std::clamp((y.left + y.right) * 0.5f, -1.0f, 1.0f));
        // The test keeps its own copy of the peak follower: it rises at once and otherwise falls
        // by a thousandth per frame, from 0.5 to 0.4995 for example. The exact comparison with
        // source 36 means both must do the same float arithmetic.
        peak = std::max(peak * 0.999f, std::max(std::fabs(y.left), std::fabs(y.right)));
        ASSERT_EQ(s[36], peak);
        ASSERT_GE(s[38], 0.0f);
        ASSERT_LE(s[38], 1.0f);
        reduced = reduced || s[38] > 0.0f;
    }
    EXPECT_TRUE(reduced);
    // The sources not checked above must stay at zero.
    for (std::size_t k = 0; k < 64; ++k) {
        if (k != 35 && k != 36 && k != 38) {
            EXPECT_EQ(b.audio->sources()[k], 0.0f) << k;
        }
    }

    b.audio->publish_meters();
    EXPECT_EQ(b.meters->source(36), b.audio->sources()[36]);
    EXPECT_GT(b.meters->gain_reduction_db(), 0.0f);
    // Noise of amplitude a has a mean square of a^2 / 3; the level moves
    // toward it with 150 ms.
    const double e = std::exp(-4800.0 / (0.15 * 48000.0));
    // 4800 frames are 0.1 s, so e = exp(-0.667) = 0.513 and the expected level is 0.487 * 0.27 =
    // 0.131.
    EXPECT_NEAR(b.meters->input_level(), (1.0 - e) * 0.81 / 3.0, 0.01);
    EXPECT_GT(b.meters->output_level(), 0.0f);
    EXPECT_LT(b.meters->output_level(), b.meters->input_level());

    // A reset clears levels, gain reduction and sources, but the tape flag stays.
    b.audio->reset();
    EXPECT_EQ(b.meters->input_level(), 0.0f);
    EXPECT_EQ(b.meters->output_level(), 0.0f);
    EXPECT_EQ(b.meters->gain_reduction_db(), 0.0f);
    EXPECT_EQ(b.meters->source(36), 0.0f);
    EXPECT_TRUE(b.meters->tape_available());
}

// Crosses five rates with the three paths and both limiter settings, and checks sources and meters
// as well as the output.
TEST(SelvaneAudio, HostileInputGivesFiniteOutputOnEveryPath) {
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         inf,
                         -inf,
                         1e30f,
                         -1e30f,
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min()};
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const Saturation path :
             {Saturation::Tape, Saturation::Transformer, Saturation::Clean}) {
            for (const bool limiter : {false, true}) {
                Bench b(rate);
                b.mode(path);
                b.controls->limit.set_plain_value(limiter);
                b.set(b.controls->input, 10.0f);
                b.set(b.controls->output, 10.0f);
                b.build();
                Offsets o;
                // Together with both trims at +10 dB, these offsets lie far beyond a full range
                // and push the gain stages as far as their clamps allow.
                o.add(1, 4.0f);
                o.add(8, 4.0f);
                const auto music = noise(1200, 9, 0.9f);
                for (std::size_t i = 0; i < music.size(); ++i) {
                    // Switching over at frame 900 lets the bad samples run through the fade and
                    // the bypassed state too, so the dry signal has to be finite as well.
                    if (i == 900) {
                        b.controls->bypass.set_plain_value(true);
                        b.audio->begin_block();
                    }
                    // A bad value comes in on the left at every fifth frame. Since 5 and 7 share
                    // no factor, the seven values have all had a turn after 35 frames.
                    const float x = i % 5 == 2 ? bad[i % 7] : music[i].left;
                    const Stereo y = b.run({x, music[i].right}, o);
                    ASSERT_TRUE(std::isfinite(y.left) && std::isfinite(y.right))
                        << rate << " " << static_cast<int>(path) << " " << limiter << " " << i;
                }
                for (const float s : b.audio->sources()) ASSERT_TRUE(std::isfinite(s));
                b.audio->publish_meters();
                EXPECT_TRUE(std::isfinite(b.meters->input_level()));
                EXPECT_TRUE(std::isfinite(b.meters->output_level()));
            }
        }
    }
}

} // namespace
} // namespace quillory::selvane
