// The runtime's per-frame steps: tempo, the note tables and the envelopes'
// gate, the 20 ms fades, the pitch tracker and the head values for the rack.

#include "src/ferrant/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace ferrant {
namespace {

namespace fw = quillory::framework;

struct Bench {
    std::shared_ptr<ZephylControls> controls = rack_controls_for(false);
    ZephylDisplay display;
    std::unique_ptr<Runtime> runtime;
    Span span;
    float rate;

    explicit Bench(float r = 48000.0f) : rate(r) {}
    void make() {
        runtime = Runtime::create(*controls, rate);
        ASSERT_TRUE(runtime);
        begin();
    }
    void begin() { span = runtime->begin_span(*controls, display); }
    Frame frame(Frame in = {}, float tempo = 120.0f) {
        return runtime->frame_with_modulation(in, *controls, span, {}, tempo);
    }
    // With `from_span`, note events take the block's settings from the span.
    void send(fw::TimedEvent::Kind kind, std::uint8_t note, float value, std::uint8_t channel = 0,
              bool from_span = false) {
        fw::TimedEvent e;
        e.kind = kind;
        e.note = note;
        e.value = value;
        e.channel = channel;
        runtime->handle(e, *controls, from_span ? &span : nullptr);
    }
    void note_on(std::uint8_t n) { send(fw::TimedEvent::Kind::NoteOn, n, 0.8f); }
    void note_off(std::uint8_t n) { send(fw::TimedEvent::Kind::NoteOff, n, 0.0f); }
    void cc(std::uint8_t number, float value) {
        send(fw::TimedEvent::Kind::ControlChange, number, value);
    }
    // Envelope 1 with a quick attack and a full sustain.
    void organ_envelope() {
        auto& e = controls->envelopes[0];
        e.env_attack.set_plain_value(0.0f);
        e.env_decay.set_plain_value(0.0f);
        e.env_sustain.set_plain_value(1.0f);
        e.env_release.set_plain_value(10.0f);
    }
};

TEST(RuntimeTempo, BeatsPerSecondFollowTheClampedTempo) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float tempo;
        double bps;
    } cases[] = {
        {nan, 2.0}, {5000.0f, 1000.0 / 60.0}, {0.0f, 1.0 / 60.0}, {120.0f, 2.0}, {90.0f, 1.5}};
    Bench b;
    b.make();
    for (const auto& c : cases) {
        b.frame({}, c.tempo);
        EXPECT_DOUBLE_EQ(b.runtime->beats_per_second(), c.bps) << c.tempo;
    }
}

TEST(RuntimeNotes, AllSoundOffZeroesTheEnvelopesButAllNotesOffDoesNot) {
    for (const std::uint8_t number : {120, 123}) {
        Bench b;
        b.organ_envelope();
        b.make();
        b.note_on(60);
        for (int i = 0; i < 10; ++i) b.frame();
        ASSERT_EQ(b.runtime->envelope(0).level, 1.0f);
        b.cc(number, 0.0f);
        b.frame();
        if (number == 120) {
            EXPECT_EQ(b.runtime->envelope(0).level, 0.0f);
            EXPECT_EQ(b.runtime->envelope(0).stage, EnvelopeStage::Idle);
        } else {
            EXPECT_EQ(b.runtime->envelope(0).stage, EnvelopeStage::Release);
            EXPECT_GT(b.runtime->envelope(0).level, 0.99f);
        }
    }
}

TEST(RuntimeNotes, ThePedalKeepsReleasedNotesUntilItIsLifted) {
    struct Step {
        const char* what;
        int kind; // 0 note on, 1 note off, 2 pedal down, 3 pedal up, 4 velocity-0 note on
        EnvelopeStage after;
    };
    const Step steps[] = {{"note on", 0, EnvelopeStage::Sustain},
                          {"pedal down", 2, EnvelopeStage::Sustain},
                          {"note off under the pedal", 1, EnvelopeStage::Sustain},
                          {"pedal up", 3, EnvelopeStage::Release},
                          {"note on again", 0, EnvelopeStage::Sustain},
                          {"velocity 0 releases", 4, EnvelopeStage::Release}};
    Bench b;
    b.organ_envelope();
    b.make();
    for (const auto& s : steps) {
        switch (s.kind) {
        case 0:
            b.note_on(64);
            break;
        case 1:
            b.note_off(64);
            break;
        case 2:
            b.cc(64, 1.0f);
            break;
        case 3:
            b.cc(64, 0.0f);
            break;
        default:
            b.send(fw::TimedEvent::Kind::NoteOn, 64, 0.0f);
            break;
        }
        for (int i = 0; i < 4; ++i) b.frame();
        EXPECT_EQ(b.runtime->envelope(0).stage, s.after) << s.what;
    }
}

TEST(RuntimeNotes, NotesOutsideTheTablesChangeNothing) {
    Bench b;
    b.organ_envelope();
    b.make();
    b.send(fw::TimedEvent::Kind::NoteOn, 60, 0.8f, 16);
    b.send(fw::TimedEvent::Kind::NoteOn, 128, 0.8f);
    b.send(fw::TimedEvent::Kind::NoteOn, 61, std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 4; ++i) b.frame();
    EXPECT_EQ(b.runtime->envelope(0).stage, EnvelopeStage::Idle);
}

// Frames until the observed fade reaches 1, counting the frame of the change.
template <typename Read> int frames_to_one(Bench& b, Read read) {
    for (int n = 1; n < 100000; ++n) {
        b.frame({0.1f, 0.1f});
        if (read() >= 1.0f) return n;
    }
    return -1;
}

TEST(RuntimeFades, SwitchesTakeTwentyMilliseconds) {
    for (const float rate : {8000.0f, 48000.0f, 96000.0f}) {
        const int want = static_cast<int>(std::lround(0.02 * rate));
        {
            Bench b(rate);
            b.make();
            b.frame();
            auto& source = b.controls->oscillators[0].osc_ring_source;
            source.set_plain_value(source.value() > 0 ? 0 : 1);
            const int n = frames_to_one(b, [&] { return b.runtime->ring_fade(0); });
            // The fade restarts at 0 in the frame of the change.
            EXPECT_NEAR(n, want + 1, 1) << "ring source " << rate;
        }
        {
            Bench b(rate);
            b.make(); // oscillator A starts Free
            ASSERT_EQ(b.runtime->midi_fade(0), 0.0f);
            b.controls->oscillators[0].osc_trigger.set_plain_value(1);
            const int n = frames_to_one(b, [&] { return b.runtime->midi_fade(0); });
            EXPECT_NEAR(n, want, 1) << "Free to MIDI " << rate;
        }
        {
            Bench b(rate);
            b.make();
            b.frame();
            b.controls->filter_order.set_plain_value(1);
            b.frame();
            ASSERT_TRUE(b.runtime->routing_transition());
            // A second change during the transition waits for its end.
            b.controls->filter_order.set_plain_value(2);
            int n = 1;
            while (b.runtime->routing_transition() && n < 100000) {
                b.frame();
                ++n;
            }
            EXPECT_NEAR(n, want, 1) << "filter order " << rate;
            b.frame();
            EXPECT_TRUE(b.runtime->routing_transition()) << "the waiting change starts";
        }
    }
}

TEST(RuntimePitch, ASineIsTrackedAndSilenceClearsTheFrequency) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Bench b(rate);
        b.make();
        const double f = 220.0;
        for (int i = 0; i < static_cast<int>(rate * 0.5f); ++i) {
            const float x =
                static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * f * i / rate));
            b.frame({x, x});
        }
        EXPECT_NEAR(b.runtime->input_frequency(), f, f * 0.01) << rate;
        EXPECT_GT(b.runtime->input_confidence(), 0.8f) << rate;
        const double pitch = (12.0 * std::log2(f / 440.0) + 69.0) / 127.0;
        EXPECT_NEAR(b.runtime->input_pitch(), pitch, 0.01 * 12.0 / 127.0) << rate;
        // Silence: three unvoiced analyses (128 decimated samples apart,
        // after the low-passes have settled) clear it.
        for (int i = 0; i < static_cast<int>(rate * 0.2f); ++i) b.frame();
        EXPECT_EQ(b.runtime->input_frequency(), 0.0f) << rate;
        EXPECT_EQ(b.runtime->input_pitch(), 0.0f) << rate;
        EXPECT_EQ(b.runtime->input_confidence(), 0.0f) << rate;
    }
}

TEST(RuntimeRackValues, HeadValuesChangeOnlyEverySixteenthFrame) {
    Bench b;
    b.make();
    auto previous = b.runtime->source_block();
    int changes_off_beat = 0, changes = 0;
    for (int i = 0; i < 2000; ++i) {
        b.frame({0.3f * std::sin(0.01f * i), 0.2f});
        const auto& now = b.runtime->source_block();
        bool changed = false;
        for (std::size_t k = 8; k < 32; ++k) changed |= now[k] != previous[k];
        if (changed) {
            ++changes;
            if (i % 16 != 0) ++changes_off_beat;
        }
        for (float v : now) ASSERT_TRUE(std::isfinite(v));
        for (std::size_t k = 8; k < 32; ++k) ASSERT_TRUE(now[k] >= 0.0f && now[k] <= 1.0f) << k;
        previous = now;
    }
    EXPECT_EQ(changes_off_beat, 0);
    EXPECT_GT(changes, 0);
}

// The routes read the head values a frame late: a frame's head sources are
// the source block as the frame before left it, across a reset too.
TEST(RuntimeRackValues, HeadSourcesAreTheLastFramesHeadValues) {
    Bench b;
    b.make();
    auto previous = b.runtime->source_block();
    int moved = 0;
    for (int i = 0; i < 1200; ++i) {
        if (i == 500) {
            b.runtime->reset(*b.controls);
            previous = b.runtime->source_block();
        }
        b.frame({0.3f * std::sin(0.01f * i), 0.2f});
        const mod::SourceValues& sources = b.runtime->sources();
        for (std::size_t k = 0; k < Runtime::kHeadValues; ++k)
            ASSERT_EQ(sources[mod::kFirstHeadSource + k], previous[8 + k]) << i << " " << k;
        const auto& now = b.runtime->source_block();
        moved += now != previous ? 1 : 0;
        previous = now;
    }
    EXPECT_GT(moved, 10);
}

TEST(RuntimeOutput, StaysFiniteForNonFiniteInput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Bench b;
    b.make();
    b.note_on(60);
    for (int i = 0; i < 3000; ++i) {
        const Frame in = i % 3 == 0 ? Frame{inf, nan} : Frame{std::sin(0.02f * i), -inf};
        const Frame out = b.frame(in);
        ASSERT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << i;
    }
}

// A note started with the block's settings from the span sounds bit for bit
// as one started with the settings read at the event, over random engine
// settings on all three lanes (MIDI and Lock) and chords struck and released
// within blocks.
TEST(RuntimeNotes, NotesTakingTheSpansSettingsSoundAsNotesReadingThemNow) {
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        auto controls = rack_controls_for(true);
        for (std::size_t o = 0; o < kOscillatorCount; ++o) {
            OscillatorControls& oc = controls->oscillators[o];
            oc.osc_enabled.set_plain_value(true);
            oc.osc_trigger.set_plain_value(o == 2 ? 2 : 1);
            for (const auto& entry : oc.engine->param_map())
                entry.param.set_normalized_value(unit(random));
        }
        Bench read_now;
        Bench from_span;
        for (Bench* b : {&read_now, &from_span}) {
            b->controls = controls;
            b->make();
        }
        std::uniform_int_distribution<int> key(36, 96);
        std::array<std::uint8_t, 4> chord{};
        int heard = 0;
        for (int block = 0; block < 24; ++block) {
            read_now.begin();
            from_span.begin();
            // A chord struck in two blocks of every six, released in a third.
            const int phase = block % 6;
            for (int i = 0; i < 64; ++i) {
                if (i == 7 * (block % 5) && (phase == 0 || phase == 1 || phase == 3)) {
                    const bool on = phase != 3;
                    for (std::uint8_t& note : chord) {
                        if (on) note = static_cast<std::uint8_t>(key(random));
                        const auto kind =
                            on ? fw::TimedEvent::Kind::NoteOn : fw::TimedEvent::Kind::NoteOff;
                        read_now.send(kind, note, on ? 0.7f : 0.0f, 0, false);
                        from_span.send(kind, note, on ? 0.7f : 0.0f, 0, true);
                    }
                }
                const Frame in{0.3f * std::sin(0.01f * static_cast<float>(i)), 0.1f};
                const Frame a = read_now.frame(in);
                const Frame b = from_span.frame(in);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a[0]), std::bit_cast<std::uint32_t>(b[0]))
                    << seed << " " << block << " " << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a[1]), std::bit_cast<std::uint32_t>(b[1]))
                    << seed << " " << block << " " << i;
                if (a[0] != 0.0f || a[1] != 0.0f) ++heard;
            }
        }
        EXPECT_GT(heard, 1000) << seed;
    }
}

// A frame sounds the same whatever the length of the span it falls in: a
// span of one frame works out everything the frame takes afresh. All three
// lanes (MIDI, MIDI in SU(3) mode, Lock) under modulation that moves every
// frame (LFOs on the cross FM, ring depth, pans, a rate and an LFO's own
// rate; envelopes on outputs; a rack offset on the audio FM), notes struck
// and released within spans, settings moved where every span length starts
// a span.
TEST(RuntimeSpans, FramesSoundTheSameWhateverTheSpanLength) {
    const auto route = [](ZephylControls& c, std::size_t row, std::int32_t source,
                          std::int32_t target, float amount, std::int32_t extended = 0) {
        ModRoute& r = c.modulation[row];
        r.mod_source.set_plain_value(source);
        r.mod_target.set_plain_value(target);
        if (extended != 0) r.mod_target_extended.set_plain_value(extended);
        r.mod_amount.set_plain_value(amount);
    };
    const auto render = [&](int span_length, bool moves_modulators, bool steady_tempo,
                            bool plain = false) {
        Bench b;
        b.controls = rack_controls_for(true);
        ZephylControls& c = *b.controls;
        for (std::size_t o = 0; o < kOscillatorCount; ++o) {
            OscillatorControls& oc = c.oscillators[o];
            oc.osc_enabled.set_plain_value(true);
            oc.osc_trigger.set_plain_value(o == 2 ? 2 : 1);
            oc.osc_ring_bypass.set_plain_value(o == 2);
            oc.osc_ring_amount.set_plain_value(0.5f);
            oc.osc_ring_source.set_plain_value(static_cast<std::int32_t>(o % 2));
            oc.osc_pan.set_plain_value(-0.4f + 0.4f * static_cast<float>(o));
            oc.osc_route.set_plain_value(static_cast<std::int32_t>(o));
        }
        c.oscillators[1].engine->engine_mode.inner().set_plain_value(
            static_cast<std::int32_t>(EngineMode::Su3));
        c.oscillators[1].engine->engine_blend.set_plain_value(0.5f);
        for (auto& f : c.filters) f.filter_enabled.set_plain_value(true);
        for (std::size_t k = 0; k < kCrossFmCount; ++k)
            c.cross_fm[k].fm_depth.set_plain_value(60.0f * static_cast<float>(k + 1));
        c.lfos[0].lfo_hz.set_plain_value(7.0f);
        c.lfos[1].lfo_shape.set_plain_value(1);
        c.lfos[1].lfo_hz.set_plain_value(3.0f);
        c.lfos[2].lfo_shape.set_plain_value(4);
        c.lfos[2].lfo_hz.set_plain_value(11.0f);
        c.lfos[3].lfo_sync.set_plain_value(true);
        c.envelopes[0].env_attack.set_plain_value(0.005f);
        c.envelopes[0].env_release.set_plain_value(0.03f);
        route(c, 0, 5, 33, 0.3f);  // LFO 1 -> FM A to B
        route(c, 1, 6, 36, -0.2f); // LFO 2 -> FM B to C
        route(c, 2, 7, 31, 0.4f);  // LFO 3 -> ring depth B
        route(c, 3, 5, 8, 0.5f);   // LFO 1 -> A pan
        route(c, 4, 6, 24, -0.5f); // LFO 2 -> C pan
        route(c, 5, 8, 9, 0.05f);  // LFO 4 -> B rate
        route(c, 6, 1, 7, 0.6f);   // envelope 1 -> A output
        if (moves_modulators) {
            route(c, 7, 7, 0, 0.2f, 26);  // LFO 3 -> LFO 1 rate
            route(c, 10, 8, 0, 0.3f, 11); // LFO 4 -> envelope 1 decay
            route(c, 11, 6, 0, 0.1f, 26); // LFO 2 -> LFO 1 rate, moving every frame
        }
        route(c, 8, 2, 15, 0.4f);  // envelope 2 -> B output
        route(c, 9, 6, 39, -0.3f); // LFO 2 -> mixer level A
        b.make();
        rack_modulation::Offsets offsets;
        offsets.add(mod::kAudioFmTarget + 1, 0.02f);
        std::vector<float> out;
        int span_frame = span_length; // the first frame starts a span
        for (int frame = 0; frame < 8 * 448; ++frame) {
            if (frame % 448 == 0) {
                const int step = frame / 448;
                c.oscillators[0].osc_ring_source.set_plain_value(step % 2);
                c.cross_fm[2].fm_depth.set_plain_value(50.0f * static_cast<float>(step));
                c.oscillators[2].engine->rate.set_plain_value(200.0f + 40.0f * step);
                c.lfos[0].lfo_shape.set_plain_value(step % 5);
                c.envelopes[0].env_attack.set_plain_value(0.001f * static_cast<float>(step % 4));
                c.envelopes[1].env_release.set_plain_value(0.01f +
                                                           0.02f * static_cast<float>(step));
            }
            if (span_frame == span_length) {
                b.begin();
                span_frame = 0;
            }
            ++span_frame;
            // Chords struck and released at frames within spans.
            if (frame % 300 == 11) {
                const auto root = static_cast<std::uint8_t>(40 + (frame / 300) % 12);
                const bool on = (frame / 300) % 3 != 2;
                for (std::uint8_t n = root; n < root + 6; ++n) {
                    b.send(on ? fw::TimedEvent::Kind::NoteOn : fw::TimedEvent::Kind::NoteOff, n,
                           on ? 0.6f : 0.0f, 0, true);
                }
            }
            const float x = 0.25f * std::sin(0.013f * static_cast<float>(frame));
            // A steady tempo lets steps made for a span hold through it.
            const float tempo = steady_tempo ? 120.0f : 100.0f + static_cast<float>(frame % 3);
            const Frame y =
                plain ? b.runtime->frame_with_modulation_plain({x, -0.5f * x}, c, b.span, offsets,
                                                               tempo)
                      : b.runtime->frame_with_modulation({x, -0.5f * x}, c, b.span, offsets, tempo);
            out.push_back(y[0]);
            out.push_back(y[1]);
        }
        return out;
    };
    // With a route to an LFO's rate the modulator settings are a frame's
    // own; without, the span's.
    for (const auto& [moves_modulators, steady_tempo] :
         {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        const std::vector<float> every = render(1, moves_modulators, steady_tempo);
        std::size_t heard = 0;
        for (const float v : every) heard += v != 0.0f ? 1 : 0;
        EXPECT_GT(heard, every.size() / 2);
        for (const int span_length : {7, 64}) {
            const std::vector<float> spanned = render(span_length, moves_modulators, steady_tempo);
            ASSERT_EQ(spanned.size(), every.size());
            for (std::size_t i = 0; i < every.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(spanned[i]),
                          std::bit_cast<std::uint32_t>(every[i]))
                    << "span " << span_length << ", sample " << i << ", modulators moved "
                    << moves_modulators << ", steady tempo " << steady_tempo;
        }
        // The plain build of the frame sounds the same at every span length.
        for (const int span_length : {1, 7, 64}) {
            const std::vector<float> plain =
                render(span_length, moves_modulators, steady_tempo, true);
            ASSERT_EQ(plain.size(), every.size());
            for (std::size_t i = 0; i < every.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(plain[i]),
                          std::bit_cast<std::uint32_t>(every[i]))
                    << "plain, span " << span_length << ", sample " << i << ", modulators moved "
                    << moves_modulators << ", steady tempo " << steady_tempo;
        }
    }
}

TEST(RuntimeSettings, AMovedHeadSettingReachesEveryVoiceInTheNextBlockAlsoWhenItMovesBack) {
    // Blocks whose engine settings stay, move, and move back to what they
    // were two blocks before: the sounding voices' heads, and a voice
    // started in between, follow the block's setting every time.
    Bench b;
    b.controls = rack_controls_for(true);
    OscillatorControls& oc = b.controls->oscillators[0];
    oc.osc_enabled.set_plain_value(true);
    oc.osc_trigger.set_plain_value(1);
    b.make();
    for (std::uint8_t n = 48; n < 52; ++n) b.send(fw::TimedEvent::Kind::NoteOn, n, 0.8f, 0, true);
    const struct {
        int order;
        int moth;
    } kBlocks[] = {{0, 0}, {0, 0}, {3, 0}, {3, 0}, {0, 0}, {0, 2}, {3, 2}, {3, 0}, {3, 0}, {5, 1}};
    int checked = 0;
    for (std::size_t block = 0; block < std::size(kBlocks); ++block) {
        Controls& engine = *oc.engine;
        engine.color_order.set_plain_value(kBlocks[block].order);
        engine.moth_mode.set_plain_value(kBlocks[block].moth);
        b.begin();
        if (block == 6) b.send(fw::TimedEvent::Kind::NoteOn, 60, 0.8f, 0, true);
        for (int i = 0; i < 64; ++i) b.frame({0.2f, 0.1f});
        const MidiEngine& lane = b.runtime->midi_engine(0);
        for (std::size_t slot = 0; slot < kVoiceSlots; ++slot) {
            if (!lane.controller().voice(slot).active) continue;
            const DualEngine& d = lane.voice_engine(slot).engine();
            for (const quorl::head_stages::HeadStages* h :
                 {&d.circuit_a().stages(), &d.circuit_b().stages(), &d.su3().stages()}) {
                ASSERT_EQ(h->order().order, kBlocks[block].order) << block << " " << slot;
                ASSERT_EQ(h->moth().mode, kBlocks[block].moth) << block << " " << slot;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 4 * 6 + 5 * 4);
}

// Every span hands its lanes settings with a span number of their own
// (never 0, never one an earlier span had), also where the settings did not
// change and keep the serial that configured the engines: a lane may work
// out what it derives from them once per span number.
TEST(RuntimeSpans, EverySpanNumbersItsSettingsAfresh) {
    Bench b;
    b.make();
    std::vector<std::uint64_t> seen;
    for (int n = 0; n < 6; ++n) {
        if (n == 3) b.controls->oscillators[1].engine->rate.set_plain_value(300.0f);
        const Span span = b.runtime->begin_span(*b.controls, b.display);
        for (const EngineSettings& e : span.engines) {
            EXPECT_NE(e.span, 0u);
            EXPECT_EQ(e.span, span.engines[0].span) << "one number for the span";
        }
        for (const std::uint64_t earlier : seen) EXPECT_NE(span.engines[0].span, earlier);
        seen.push_back(span.engines[0].span);
    }
}

// A frame's own envelope and LFO settings (kept from frame to frame while a
// route moves an LFO's rate) follow a setting moved within a block from the
// next block on, as the block's settings do: an attack shortened from 2 s
// to 1 ms just after a block starts, with a note, still rises slowly in
// that frame and reaches full level soon after the next block starts.
// Cases: span lengths, and the route to the LFO rate off, on, or made in
// the block of the move (the route table rebuilt).
TEST(RuntimeSpans, KeptFrameSettingsFollowASettingMovedWithinABlockFromTheNextBlock) {
    enum class Route { Off, On, MadeWithTheMove };
    for (const int span_length : {1, 7, 64}) {
        for (const Route route : {Route::Off, Route::On, Route::MadeWithTheMove}) {
            SCOPED_TRACE(::testing::Message()
                         << "span " << span_length << " route " << static_cast<int>(route));
            Bench b;
            auto& e = b.controls->envelopes[0];
            e.env_attack.set_plain_value(2.0f);
            e.env_decay.set_plain_value(0.001f);
            e.env_sustain.set_plain_value(1.0f);
            e.env_release.set_plain_value(1.0f);
            ModRoute& row = b.controls->modulation[0];
            const auto make_route = [&] {
                row.mod_source.set_plain_value(5);           // LFO 1
                row.mod_target_extended.set_plain_value(28); // -> LFO 2 rate
                row.mod_amount.set_plain_value(0.4f);
            };
            if (route == Route::On) make_route();
            b.make();
            constexpr int kMove = 3 * 64;
            for (int frame = 0; frame < kMove + 200; ++frame) {
                if (frame % span_length == 0) b.begin();
                if (frame == kMove) {
                    e.env_attack.set_plain_value(0.001f);
                    if (route == Route::MadeWithTheMove) make_route();
                    b.note_on(60);
                }
                b.frame({0.1f, 0.1f});
                if (frame == kMove) {
                    EXPECT_LT(b.runtime->envelope(0).level, 0.001f);
                }
            }
            EXPECT_EQ(b.runtime->envelope(0).level, 1.0f);
        }
    }
}

} // namespace
} // namespace ferrant
