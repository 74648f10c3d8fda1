/*
 * Checks the learning oscillator from its model up to the rack that hosts it. A patch sets the
 * live values, the model learns from them in steps of 1/60 s and rebuilds two wave tables every
 * 0.1 s, and a player crossfades to the new tables while the voices read them. Calling sample
 * ticks the model and plays the instrument's own voice; voice_sample leaves the tick to the
 * caller, who owes exactly one per frame however many voices sound. Several tests hold the cached,
 * vector and batched voice steps against a plain reference sample by sample, so both sides must
 * get the same patches, ticks and voice order.
 */
#include "modules/sarnet-dsp/engines/learning_oscillator.hpp"
#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace sarnet::dsp {
namespace {

using learning::Instrument;
namespace value = learning::value;

// Frame counts in the tests lean on this rate: 800 frames are one learning step of 1/60 s, and
// 4800 are the 0.1 s between two rebuilds.
constexpr double rate = 48000.0;

Patch with(std::initializer_list<std::pair<std::size_t, double>> values) {
    return sarnet::dsp::testing::patch_with(Engine::LearningOscillator, values);
}

// The settings come from the last apply_patch; the empty patch handed to sample does not replace
// them.
void run(Instrument& x, std::size_t n) {
    const Patch p;
    for (std::size_t k = 0; k < n; ++k) x.sample(p);
}

// One second holds ten rebuilds, so the equality with the sine shows that rebuilding under default
// settings gives the sine back exactly. Index 128 is a quarter of the 512-entry table, where the
// sine peaks at 0.82.
TEST(LearningModel, DefaultsTraceThePlainSine) {
    Instrument x(rate);
    x.apply_patch(with({}));
    run(x, 48000);
    EXPECT_EQ(x.generation(), 10u);
    const learning::Table sine = learning::sine_table();
    EXPECT_EQ(x.table(0), sine);
    EXPECT_EQ(x.table(1), sine);
    EXPECT_NEAR(sine[128], 0.82f, 1e-7);
}

TEST(LearningModel, FreezeHoldsTimbreAndFollowsPitchQuickly) {
    Instrument x(rate);
    x.apply_patch(with({{value::freeze, 1.0}, {value::pitch, 880.0}, {value::curiosity, 1.0}}));
    run(x, 800); // one learning step
    EXPECT_EQ(x.response(), 0.025);
    // Pitch is learned on a log2 scale. From 440 to 880 Hz is one octave, and a step of 1/60 s at
    // a response of 0.025 s covers 1 - exp(-0.6667) = 0.48658 of it.
    EXPECT_NEAR(std::log2(x.learned()[0]), std::log2(440.0) + 0.486582880967408, 1e-12);
    EXPECT_EQ(x.learned()[3], 0.0);
    run(x, 48000);
    EXPECT_EQ(x.generation(), 0u);
    EXPECT_EQ(x.table(0), learning::sine_table());
    EXPECT_EQ(x.learned()[3], 0.0);
    EXPECT_EQ(x.confidence()[0], 0.0); // nothing learns while frozen
}

// With confidence still at 0 the response is 5.025 s, so a step closes only about 0.33 % of the
// gap. Tension starts from its default of 0.45 and heads for 1.0, which makes the gap 0.55 and the
// first move about 0.0018.
TEST(LearningModel, UntrainedValuesFollowWithTheFullReluctance) {
    Instrument x(rate);
    x.apply_patch(with({{value::speed, 0.0}, {value::tension, 1.0}}));
    run(x, 800);
    EXPECT_EQ(x.confidence()[1], 0.0);
    EXPECT_NEAR(x.response(), 5.025, 1e-12);
    const double moved = 0.55 * (1.0 - std::exp(-(1.0 / 60.0) / 5.025));
    EXPECT_NEAR(x.learned()[1], 0.45 + moved, 1e-12);
}

// Each mode runs with the shaping values turned up, for 24000 frames or five rebuilds. Whatever
// shape comes out must still be scaled to a peak of 0.82 and carry no DC offset, since the voice
// gain relies on that level.
TEST(LearningModel, CuriosityTracesNewTablesWithinBounds) {
    for (double mode : {0.0, 1.0, 2.0, 3.0}) {
        Instrument x(rate);
        x.apply_patch(with({{value::curiosity, 1.0},
                            {value::color, 1.0},
                            {value::feedback, 1.0},
                            {value::width, 1.0},
                            {value::mode, mode},
                            {value::speed, 16.0}}));
        run(x, 24000);
        EXPECT_EQ(x.generation(), 5u);
        EXPECT_NE(x.table(0), learning::sine_table()) << mode;
        float peak = 0.0f;
        double mean = 0.0;
        for (float s : x.table(0)) {
            peak = std::max(peak, std::abs(s));
            mean += s;
        }
        EXPECT_NEAR(peak, 0.82f, 1e-6) << mode;
        EXPECT_NEAR(mean / 512.0, 0.0, 1e-6) << mode;
    }
}

// New tables are built into the storage of the banks that go out of use:
// the player reads the same bits at every step as one handed new banks, a
// crossfade cut short included.
TEST(LearningTables, RebuildingInPlaceReadsAsReplacingWithNewBanks) {
    const learning::Table sine = learning::sine_table();
    Player in_place(Player::Banks{make_bank(sine), make_bank(sine)});
    Player replaced(Player::Banks{make_bank(sine), make_bank(sine)});
    // Both tables are rewritten in full at each step. The second is derived from the entry of the
    // first just written, so the two sides carry different waves and a mix-up of sides would show.
    learning::Table a = sine, b = sine;
    // The six rounds last 25, 35, 45, 55, 65 and 75 frames, on both sides of the 40.0 given to the
    // crossfade, so rebuilds arrive both during and after one.
    for (int step = 0; step < 6; ++step) {
        for (std::size_t i = 0; i < wave_length; ++i) {
            a[i] = static_cast<float>(std::sin(0.013 * (step + 1) * static_cast<double>(i)));
            b[i] = static_cast<float>(std::tanh(3.0 * a[i]) * 0.7);
        }
        in_place.rebuild(a, b, 40.0);
        replaced.replace(Player::Banks{make_bank(a), make_bank(b)}, 40.0);
        for (int n = 0; n < 25 + 10 * step; ++n) { // the early steps cut the crossfade short
            for (std::size_t side = 0; side < 2; ++side) {
                const double phase = 0.37 * n + 0.1 * static_cast<double>(side);
                ASSERT_EQ(in_place.side_sample(side, 1, 2, 0.3, phase),
                          replaced.side_sample(side, 1, 2, 0.3, phase))
                    << step << " " << n;
            }
            // Both players advance once per frame, after both sides are read; otherwise their
            // crossfade positions would drift apart and the comparison would mean nothing.
            in_place.advance();
            replaced.advance();
        }
    }
}

// The voice step with every gain, ratio and band level worked out afresh at
// every sample, as the plain formulas read.
Pair plain_voice_step(const Instrument& x, LearningVoice& v, double sr) {
    const auto value_of = [&](std::size_t k) { return learning::read_value(x.live(), k); };
    // One-pole smoothing: each sample closes the fraction c of the gap to the target. Pitch,
    // detune, right phase and gain all move this way before they are used, so the output already
    // reflects this sample's move.
    const double c = v.smoothing;
    v.pitch += (v.note_freq - v.pitch) * c;
    v.detune += (value_of(value::detune) - v.detune) * c;
    v.right_phase += (value_of(value::phase) - v.right_phase) * c;
    // The cap applies to the target, before smoothing. A level of -6 dB asks for 0.5012 and gets
    // 0.5.
    v.gain += (std::min(std::pow(10.0, value_of(value::level) / 20.0), 0.5) - v.gain) * c;
    // The detune in cents is split evenly around the pitch: 35 cents give G = 1.0102, one side
    // divided and the other multiplied by it, so the two stand a ratio of 1.0204 apart.
    const double G = std::exp2(v.detune / 2400.0);
    const double fl = v.pitch / G;
    const double fr = v.pitch * G;
    // The faster side chooses the band for both. At 48 kHz and 440 Hz without detune this is
    // log2(127 / 46.91) + 1 = 2.437, which blends bands 2 and 3 with a weight of 0.437.
    const double mip =
        std::clamp(std::log2(127.0 / (0.43 * sr / std::max(fl, fr))) + 1.0, 0.0, 6.0);
    const std::size_t lo = static_cast<std::size_t>(std::floor(mip));
    // At the top band lo is already 6, so hi stays there too and the index never reaches 7.
    const std::size_t hi = std::min<std::size_t>(lo + 1, 6);
    const double weight = mip - std::floor(mip);
    const double left = x.player().side_sample(0, lo, hi, weight, v.phase_left);
    // The phase offset is added only for the read and never stored in phase_right, so moving it
    // does not disturb the running phase.
    const double right = x.player().side_sample(1, lo, hi, weight, v.phase_right + v.right_phase);
    // Rounds to a 24-bit step of 1 / 8388608, halves upwards. The range is lopsided as in signed
    // integers: -1.0 is kept, while 1.0 becomes 8388607 / 8388608.
    const auto code = [](double s) {
        return std::clamp(std::floor(s * 8388608.0 + 0.5), -8388608.0, 8388607.0) / 8388608.0;
    };
    const double step_l = fl / sr;
    const double step_r = fr / sr;
    // Whole cycles are dropped from the step first and from the sum afterwards, which keeps the
    // phase in one cycle even when the frequency exceeds the sample rate. Regrouping these
    // operations could change the last bits that the tests compare.
    v.phase_left += step_l - std::floor(step_l);
    v.phase_left -= std::floor(v.phase_left);
    v.phase_right += step_r - std::floor(step_r);
    v.phase_right -= std::floor(v.phase_right);
    return {code(v.gain * left), code(v.gain * right)};
}

// A chord under level, detune and phase moves every block (and long holds
// where they rest) sounds the same bits as the plain formulas, at several
// sample rates.
TEST(LearningVoiceStep, KeptGainsAndBandsMatchThePlainFormulas) {
    for (double sr : {44100.0, 48000.0, 96000.0}) {
        Instrument x(sr);
        const std::array<std::uint8_t, 4> notes{24, 45, 69, 100};
        std::array<LearningVoice, 4> kept{}, plain{};
        for (std::size_t n = 0; n < notes.size(); ++n)
            kept[n] = plain[n] = LearningVoice::for_note(notes[n], sr);
        for (std::size_t block = 0; block < 400; ++block) {
            // Of every 100 blocks, 60 move and 40 rest at the values of the hundred's first block:
            // blocks 160 to 199 all use t = 100. The rest gives the smoothed values 2560 frames to
            // settle, so kept results are tested both while they change and while they can be
            // reused.
            const bool moving = block % 100 < 60;
            const double t = static_cast<double>(moving ? block : block - block % 100);
            x.apply_patch(with({{value::curiosity, 0.6},
                                {value::color, 0.4},
                                {value::level, -27.0 + 20.0 * std::sin(0.37 * t)},
                                {value::detune, 17.5 + 17.5 * std::sin(0.23 * t)},
                                {value::phase, 0.5 + 0.5 * std::sin(0.11 * t)}}));
            for (std::size_t f = 0; f < 64; ++f) {
                for (std::size_t n = 0; n < notes.size(); ++n) {
                    const Pair a = x.voice_sample(kept[n]);
                    const Pair b = plain_voice_step(x, plain[n], sr);
                    ASSERT_EQ(a.left, b.left) << sr << " " << block << " " << n;
                    ASSERT_EQ(a.right, b.right) << sr << " " << block << " " << n;
                }
                x.pause_tick(); // the model's tick and the crossfade's step
            }
        }
        // Proves that the run got past a rebuild; otherwise only the starting tables would have
        // been compared.
        EXPECT_GT(x.generation(), 0u);
    }
}

// The AVX2 voice step (where the processor has it) sounds the same bits as
// the plain build over a modulated chord, crossfades included.
TEST(LearningVoiceStep, WideAndPlainBuildsGiveTheSameBits) {
    for (double sr : {44100.0, 96000.0}) {
        Instrument wide(sr), plain(sr);
        plain.use_wide(false);
        // Without the vector build both instruments would run the same code and the comparison
        // would prove nothing, so the test is skipped.
        if (!wide.wide()) GTEST_SKIP() << "no AVX2 on this processor";
        const std::array<std::uint8_t, 5> notes{21, 48, 60, 84, 108};
        std::array<LearningVoice, 5> a{}, b{};
        for (std::size_t n = 0; n < notes.size(); ++n)
            a[n] = b[n] = LearningVoice::for_note(notes[n], sr);
        for (std::size_t block = 0; block < 300; ++block) {
            const double t = static_cast<double>(block);
            const Patch p = with({{value::curiosity, 0.5 + 0.5 * std::sin(0.05 * t)},
                                  {value::color, 0.6},
                                  {value::mode, static_cast<double>(block / 75)},
                                  {value::level, -27.0 + 20.0 * std::sin(0.37 * t)},
                                  {value::detune, 17.5 + 17.5 * std::sin(0.23 * t)},
                                  {value::phase, 0.5 + 0.5 * std::sin(0.11 * t)}});
            wide.apply_patch(p);
            plain.apply_patch(p);
            for (std::size_t f = 0; f < 64; ++f) {
                // Both models tick before any voice of the frame is read, so all notes of the
                // frame hear the same crossfade position.
                wide.tick_model();
                plain.tick_model();
                for (std::size_t n = 0; n < notes.size(); ++n) {
                    const Pair x = wide.voice_sample(a[n]);
                    const Pair y = plain.voice_sample(b[n]);
                    ASSERT_EQ(x.left, y.left) << sr << " " << block << " " << n;
                    ASSERT_EQ(x.right, y.right) << sr << " " << block << " " << n;
                }
            }
        }
        // The model itself must agree too, not only the sound: the tables traced on both sides are
        // compared whole.
        EXPECT_EQ(wide.table(0), plain.table(0));
        EXPECT_GT(wide.generation(), 0u);
    }
}

// The bank's voices stepped together in one call sound the bits of each
// stepped on its own, in both builds: the cached detune ratio and level gain
// the voices share are met in the same order.
TEST(LearningVoiceStep, VoicesSteppedTogetherGiveTheirOwnBits) {
    for (const bool use_wide : {false, true}) {
        const double sr = 48000.0;
        Instrument together(sr), alone(sr);
        together.use_wide(use_wide);
        // The reference stays on the plain build in both rounds, so the wide round checks batching
        // and vector code together.
        alone.use_wide(false);
        const std::array<std::uint8_t, 6> notes{21, 48, 55, 60, 84, 108};
        std::array<LearningVoice, 6> a{}, b{};
        std::array<LearningVoice*, 6> playing{};
        for (std::size_t n = 0; n < notes.size(); ++n) {
            a[n] = b[n] = LearningVoice::for_note(notes[n], sr);
            // The batch call takes pointers, and the voices they point to in this array carry
            // their state from frame to frame.
            playing[n] = &a[n];
        }
        std::array<Pair, 6> got{};
        for (std::size_t block = 0; block < 200; ++block) {
            const double t = static_cast<double>(block);
            const Patch p = with({{value::curiosity, 0.5 + 0.5 * std::sin(0.05 * t)},
                                  {value::level, -27.0 + 20.0 * std::sin(0.37 * t)},
                                  {value::detune, 17.5 + 17.5 * std::sin(0.23 * t)},
                                  {value::phase, 0.5 + 0.5 * std::sin(0.11 * t)}});
            together.apply_patch(p);
            alone.apply_patch(p);
            for (std::size_t f = 0; f < 64; ++f) {
                together.tick_model();
                alone.tick_model();
                // A voice count that changes between frames.
                const std::size_t count = 1 + (block + f) % notes.size();
                // The count cycles from 1 to 6. Voices beyond it must stand still, and the
                // reference loop below leaves the same ones unstepped; a batch that touched them
                // would show up when they next play.
                together.voice_samples(std::span(playing.data(), count),
                                       std::span(got.data(), count));
                for (std::size_t n = 0; n < count; ++n) {
                    ASSERT_TRUE(testing::same_bits(got[n], alone.voice_sample(b[n])))
                        << use_wide << " " << block << " " << n;
                }
            }
        }
        EXPECT_GT(together.generation(), 0u);
    }
}

TEST(LearningRack, BankVoicesHearTheCrossfadeToNewTables) {
    Rack rack(rate);
    rack.set_voice_limit(4);
    rack.set_midi_mode(true);
    rack.configure(Engine::LearningOscillator, with({{value::curiosity, 0.8}}), true);
    for (std::uint8_t n : {57, 69}) rack.action(EngineAction::note_on(n, 1.0));
    auto& x = dynamic_cast<Instrument&>(*rack.engine_instance(Engine::LearningOscillator));
    // A crossfade lasts 0.065 s and starts every 0.1 s: between two rebuilds
    // it moves and completes.
    bool moved = false, completed = false;
    // 400 blocks are 25600 frames, about 0.53 s, enough for several rebuilds. Each crossfade takes
    // 3120 of the 4800 frames between rebuilds and then rests at 1.0 for 1680, so sampling
    // progress every 64 frames meets both states.
    for (int block = 0; block < 400; ++block) {
        testing::render(rack, 64);
        // Progress before the first rebuild says nothing about a crossfade to learned tables.
        if (x.generation() == 0) continue;
        moved = moved || (x.progress() > 0.0 && x.progress() < 1.0);
        completed = completed || x.progress() == 1.0;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(completed);
}

TEST(LearningActions, ReseedsFromOneAndNotesClamp) {
    Instrument x(rate);
    const Patch p = with({{value::freeze, 1.0}});
    x.apply_patch(p);
    // Each seed follows from the one before, starting at 1, so the order of this list matters.
    for (std::uint32_t s : {620u, 918u, 931u}) {
        x.action(EngineAction::simple(op::reseed), p);
        EXPECT_EQ(x.seed(), s);
    }
    // Reseeding also puts live values back to their defaults, even though the patch passed along
    // still asks for freeze.
    EXPECT_EQ(x.live()[value::freeze], 0.0);
    EXPECT_EQ(x.live()[value::curiosity], 0.55);

    struct Case {
        std::uint8_t note;
        double pitch;
    };
    // Equal temperament gives note 127 about 12544 Hz and note 0 about 8.18 Hz; the live pitch is
    // held to 4000 and 25 Hz. Releasing a note leaves the pitch where it was.
    for (const Case c : {Case{69, 440.0}, Case{127, 4000.0}, Case{0, 25.0}}) {
        x.action(EngineAction::note_on(c.note, 1.0), p);
        EXPECT_NEAR(x.live()[value::pitch], c.pitch, 1e-9);
        x.action(EngineAction::note_off(c.note), p);
        EXPECT_NEAR(x.live()[value::pitch], c.pitch, 1e-9);
    }
}

TEST(LearningActions, ResetRestoresDefaultsButKeepsTheLastPatch) {
    Instrument x(rate);
    const Patch p = with({{value::tension, 0.9}, {value::level, -10.0}});
    x.apply_patch(p);
    // Runs for one rebuild period, so that learned values and the generation have moved before the
    // reset is checked.
    run(x, 4800);
    x.action(EngineAction::simple(op::reset), p);
    EXPECT_EQ(x.live()[value::tension], 0.45);
    // The level is the exception: it survives the reset while tension returns to its default.
    EXPECT_EQ(x.live()[value::level], -10.0);
    EXPECT_EQ(x.learned()[1], 0.45);
    EXPECT_EQ(x.generation(), 0u);
    EXPECT_EQ(x.seed(), 1u);
    // A patch takes effect by its difference from the last one applied, and reset does not clear
    // that memory. Tension therefore stays at 0.45 here, and only a new value such as 0.8 below
    // gets through.
    x.apply_patch(p); // unchanged from the last patch: nothing returns
    EXPECT_EQ(x.live()[value::tension], 0.45);
    x.apply_patch(with({{value::tension, 0.8}, {value::level, -10.0}}));
    EXPECT_EQ(x.live()[value::tension], 0.8);
}

TEST(LearningVoiceStep, GainIsCappedAndOutputIsQuantised) {
    Instrument x(rate);
    x.apply_patch(with({{value::level, -6.0}}));
    run(x, 48000);
    EXPECT_NEAR(x.own_voice().gain, 0.5, 1e-9);
    const Pair s = x.sample(Patch{});
    // A sample on the 24-bit grid becomes a whole number when scaled by 2^23, and a double holds
    // that product exactly.
    EXPECT_EQ(s.left * 8388608.0, std::floor(s.left * 8388608.0));
    EXPECT_LE(std::abs(s.left), 0.5 * 0.9 + 1e-6);
}

// Smoothing cannot recover by itself: a NaN pitch stays NaN, and an infinite one turns into NaN at
// the next move towards the note. The voice must therefore be set afresh within the same sample,
// with the pitch straight at 440 Hz and not gliding there.
TEST(LearningVoiceStep, NonFinitePitchIsReseeded) {
    Instrument x(rate);
    x.apply_patch(with({}));
    LearningVoice& v = x.own_voice();
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        v.pitch = bad;
        v.phase_left = bad;
        const Pair s = x.sample(Patch{});
        EXPECT_TRUE(std::isfinite(s.left) && std::isfinite(s.right));
        EXPECT_NEAR(v.pitch, 440.0, 1e-9);
        EXPECT_TRUE(std::isfinite(v.phase_left));
    }
}

TEST(LearningView, HoldsTheModelAndTheTables) {
    Instrument x(rate);
    x.apply_patch(with({}));
    run(x, 100);
    const View v = x.view_for_voice(nullptr);
    // The 1042 values are 18 model values followed by two tables of 512, so index 18 + 128 is the
    // quarter-cycle peak of the first table.
    ASSERT_EQ(v.primary.size(), 1042u);
    EXPECT_EQ(v.primary[2], 440.0);
    EXPECT_EQ(v.primary[3], 5.0);
    EXPECT_EQ(v.text, "440.0 Hz \xC2\xB7 response 5.00 s \xC2\xB7 mismatch 0.000");
    EXPECT_FLOAT_EQ(static_cast<float>(v.primary[18 + 128]), 0.82f);
    LearningVoice bank = LearningVoice::for_note(81, rate);
    // Finding the text at position 0 is a starts-with test. Given a bank voice, the view shows
    // that voice's pitch, here note 81 at 880 Hz, and not the instrument's own 440 Hz.
    EXPECT_EQ(x.view_for_voice(&bank).text.rfind("880.0 Hz", 0), 0u);
}

TEST(LearningRack, BankVoicesShareOneModelTickedOncePerSample) {
    Rack rack(rate);
    rack.set_voice_limit(4);
    rack.set_midi_mode(true);
    rack.configure(Engine::LearningOscillator, with({}), true);
    for (std::uint8_t n : {57, 69, 81}) rack.action(EngineAction::note_on(n, 1.0));
    ASSERT_EQ(rack.bank->voices.size(), 3u);
    testing::render(rack, 9600);
    auto& x = dynamic_cast<Instrument&>(*rack.engine_instance(Engine::LearningOscillator));
    // 9600 frames are two rebuild periods. If each of the three voices ticked the model, the count
    // would be 6.
    EXPECT_EQ(x.generation(), 2u);
    EXPECT_NEAR(x.live()[value::pitch], 880.0, 1e-9); // the latest note
    const View v = rack.view();
    EXPECT_EQ(v.text.rfind("880.0 Hz", 0), 0u) << v.text;
}

TEST(LearningRack, MidiNoteDrivesTheOwnVoiceUntilMidiEnds) {
    Rack rack(rate);
    rack.set_midi_mode(true);
    const Patch p = with({{value::pitch, 300.0}});
    rack.configure(Engine::LearningOscillator, p, true);
    rack.action(EngineAction::note_on(81, 1.0));
    auto& x = dynamic_cast<Instrument&>(*rack.engine_instance(Engine::LearningOscillator));
    EXPECT_TRUE(x.own_voice().has_note);
    EXPECT_EQ(x.own_voice().pitch, 880.0); // set at once when the note arrives
    EXPECT_NEAR(x.live()[value::pitch], 880.0, 1e-9);
    EXPECT_EQ(rack.view().text.rfind("880.0 Hz", 0), 0u);

    rack.set_midi_mode(false);
    // The patch is the same as before, yet the pitch must return to its 300 Hz: leaving MIDI mode
    // has to undo what the note wrote over the live value.
    rack.configure(Engine::LearningOscillator, p, true);
    EXPECT_FALSE(x.own_voice().has_note);
    EXPECT_EQ(x.live()[value::pitch], 300.0); // back from the last patch
}

TEST(LearningRack, AnyPatchValuesStayFinite) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double b : bad) {
        for (std::size_t k = 0; k < 16; ++k) {
            // A new rack for each value and slot keeps the effect of one bad number from hiding or
            // causing that of the next.
            Rack rack(rate);
            Patch p = with({{value::curiosity, 0.7}, {value::color, 0.5}});
            // Written after the patch is built, so the bad value also replaces curiosity or color
            // when k is their slot.
            p.values[k] = b;
            rack.configure(Engine::LearningOscillator, p, true);
            const auto out = testing::render(rack, 4800);
            ASSERT_TRUE(testing::all_finite(out)) << k << " " << b;
            EXPECT_FALSE(rack.view().stopped) << k << " " << b;
        }
    }
}

} // namespace
} // namespace sarnet::dsp
