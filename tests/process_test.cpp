// The process call, activation and state restore of an instance linked into
// the test, checked against what the stand-in rack was handed.
#include <xmmintrin.h>

#include <cmath>
#include <thread>

#include "tests/in_process.hpp"
#include "tests/process_call.hpp"

namespace {

using namespace quillory;
using namespace quillory::framework;
using testing_support::Linked;
using testing_support::ProcessCall;
using Call = RackAudioLog::Call;

constexpr vst3::ParamID kGain = param_hash("out_gain");
constexpr vst3::ParamID kLoadcald = param_hash("loadcald");

class Process : public testing::Test {
  protected:
    void SetUp() override { platform::reset_main_thread_for_testing(); }

    // The log entries appended by fn.
    static std::vector<RackAudioLog::Entry> logged(Linked& linked,
                                                   const std::function<void()>& fn) {
        // Needs an audio side, so the instance must have been started. The new entries are those
        // past the old size, so fn must not replace the audio side or clear its log.
        const std::size_t before = linked.plugin().rack_audio()->log().entries.size();
        fn();
        const auto& entries = linked.plugin().rack_audio()->log().entries;
        return {entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end()};
    }
    static std::vector<TimedEvent> events_of(const std::vector<RackAudioLog::Entry>& entries) {
        std::vector<TimedEvent> out;
        for (const auto& e : entries) {
            if (e.call == Call::Event) out.push_back(e.event);
        }
        return out;
    }
    // The lengths of the pieces run.
    static std::vector<std::uint32_t> pieces(const std::vector<RackAudioLog::Entry>& entries) {
        std::vector<std::uint32_t> out;
        for (const auto& e : entries) {
            // At the end of a piece frames_before has reached the piece's full length, whereas at
            // an event on the piece's first sample it is still 0.
            if (e.call == Call::EndBlock) out.push_back(e.frames_before);
        }
        return out;
    }
    static vst3::tresult run(Linked& linked, ProcessCall& call) {
        return linked.instance.processor()->process(&call.data);
    }
};

TEST_F(Process, CutsTheBlockAtEveryParameterChange) {
    Linked fx(false);
    fx.instance.start({48000.0, 1024, vst3::kRealtime});
    // Worked through for 512 samples: the point at 0 applies before the first piece and cuts
    // nothing, and the two at 100 make one cut at which the later one, 0.7, wins. Offset 600 is
    // held to the last sample, giving 511 + 1, and -5 is held to 0. The points at 300 and 200 are
    // taken in time order, giving 200 + 100 + 212, so 0.1 at 300 is the final value although it
    // was listed first.
    const struct {
        std::vector<std::pair<vst3::int32, double>> points;
        std::vector<std::uint32_t> pieces;
        float final_value;
    } cases[] = {
        {{{0, 0.5}, {100, 0.6}, {100, 0.7}}, {100, 412}, 0.7f},
        {{{600, 0.25}}, {511, 1}, 0.25f},
        {{{-5, 0.4}}, {512}, 0.4f},
        {{{300, 0.1}, {200, 0.2}}, {200, 100, 212}, 0.1f},
    };
    // The cases share one instance and the gain carries over. Each final value differs from the
    // one before it, so a case cannot pass on what its predecessor left behind.
    for (const auto& c : cases) {
        ProcessCall call(512, 2, 2);
        call.changes->add(kGain, c.points);
        std::vector<RackAudioLog::Entry> entries;
        entries = logged(fx, [&] { EXPECT_EQ(run(fx, call), vst3::kResultOk); });
        EXPECT_EQ(pieces(entries), c.pieces);
        EXPECT_FLOAT_EQ(fx.rack().output_gain.normalized_value(), c.final_value);
    }
}

TEST_F(Process, AppliesChangesBeforeTheEventsOfTheirSample) {
    Linked synth(true);
    synth.instance.start({48000.0, 512, vst3::kRealtime});
    ProcessCall call(512, 2, 0);
    // The note is added before the changes on purpose: the order in the log must come from the
    // processor, not from the order in which the test fills its lists.
    call.add_event(host::note_on(100, 60, 1.0f, 0, 9));
    call.changes->add(kGain, {{100, 0.75}});
    // Channel 3, controller 7 as a pseudo-parameter at the same sample.
    call.changes->add(kMidiParamBase + 2 * kMidiControllers + 7, {{100, 0.5}});
    const auto entries = logged(synth, [&] { EXPECT_EQ(run(synth, call), vst3::kResultOk); });
    // Both changes fall on sample 100 and share one cut. The six entries are the first piece's
    // begin and end, then the second piece's begin, its two events and its end.
    ASSERT_EQ(pieces(entries), (std::vector<std::uint32_t>{100, 412}));
    // Piece two: its begin, the controller, then the note, both at its start.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[2].call, Call::BeginBlock);
    EXPECT_EQ(entries[3].call, Call::Event);
    EXPECT_EQ(entries[3].event.kind, TimedEvent::Kind::ControlChange);
    // Events count channels from 0. The third channel's parameters start 2 * kMidiControllers past
    // the base, and adding 7 picks the controller.
    EXPECT_EQ(entries[3].event.channel, 2);
    EXPECT_EQ(entries[3].event.controller(), 7);
    EXPECT_EQ(entries[3].event.value, 0.5f);
    // Timing counts from the start of the piece, not of the block: sample 100 of the block is
    // frame 0 of the second piece.
    EXPECT_EQ(entries[3].event.timing, 0u);
    EXPECT_EQ(entries[4].event.kind, TimedEvent::Kind::NoteOn);
    EXPECT_EQ(entries[4].event.timing, 0u);
    EXPECT_EQ(entries[4].event.voice_id, 9);
    EXPECT_EQ(entries[4].frames_before, 0u);
    // The gain of the second piece was in place for its first frame: the
    // note's first sample is sin(0) = 0, its second carries the new gain.
    const float gain = std::pow(10.0f, synth.rack().output_gain.value() / 20.0f);
    // The last sample of the first piece comes before the note, so it is silent.
    EXPECT_EQ(call.out[0][99], 0.0f);
    // One sample into the note the phase is 2 * pi * 261.6256 / 48000, the frequency being that of
    // note 60 with A4 at 440 Hz. The gain parameter is in decibels, hence the power of ten above.
    EXPECT_FLOAT_EQ(call.out[0][101],
                    0.25f * std::sin(2.0f * 3.14159265f * 261.6256f / 48000.0f) * gain);
}

TEST_F(Process, TurnsRawMidiBytesIntoEvents) {
    Linked synth(true);
    synth.instance.start({});
    using K = TimedEvent::Kind;
    // The high half of the status byte picks the kind and the low half the channel, so 0x93 is a
    // note-on on channel 3. Data bytes are divided by 127, so 0x7F gives 1. A note-on with
    // velocity 0 counts as a note-off. Pitch bend joins two 7-bit bytes, low one first: 0x00 and
    // 0x40 give 64 * 128 = 8192, divided by 16383. Messages too short for their kind, system
    // messages such as 0xF8 and empty data give no event.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::optional<TimedEvent> event;
    } cases[] = {
        {{0x90, 0x3C, 0x00}, TimedEvent{K::NoteOff, 0, std::nullopt, 0, 60, 0.0f}},
        {{0x93, 0x3C, 0x7F}, TimedEvent{K::NoteOn, 0, std::nullopt, 3, 60, 1.0f}},
        {{0xE0, 0x00, 0x40}, TimedEvent{K::PitchBend, 0, std::nullopt, 0, 0, 8192.0f / 16383.0f}},
        {{0xB1, 0x40, 0x7F}, TimedEvent{K::ControlChange, 0, std::nullopt, 1, 64, 1.0f}},
        {{0xC2, 0x05}, TimedEvent{K::ProgramChange, 0, std::nullopt, 2, 5, 0.0f}},
        {{0xD0, 0x7F}, TimedEvent{K::ChannelPressure, 0, std::nullopt, 0, 0, 1.0f}},
        {{0xA0, 0x3C, 0x40}, TimedEvent{K::PolyPressure, 0, std::nullopt, 0, 60, 64.0f / 127.0f}},
        {{0x90, 0x3C}, std::nullopt},
        {{0x80}, std::nullopt},
        {{0xF8, 0x00, 0x00}, std::nullopt},
        {{}, std::nullopt}, // a data event without a byte pointer
    };
    for (const auto& c : cases) {
        ProcessCall call(64, 2, 0);
        // Sent at offset 0, which is why the expected events have a timing of 0.
        call.add_bytes(0, c.bytes);
        const auto events =
            events_of(logged(synth, [&] { EXPECT_EQ(run(synth, call), vst3::kResultOk); }));
        // Reading bytes[0] is limited to cases that expect an event, since the last case has no
        // bytes at all. A dropped message still leaves the process call successful, as asserted
        // above.
        if (c.event) {
            ASSERT_EQ(events.size(), 1u) << int(c.bytes[0]);
            EXPECT_EQ(events[0], *c.event) << int(c.bytes[0]);
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

// An expression event carries only a note id. The processor has to remember the note-on with that
// id to fill in the key and channel that the rack's event needs.
TEST_F(Process, NoteExpressionsFindTheirNote) {
    Linked synth(true);
    synth.instance.start({});
    ProcessCall call(64, 2, 0);
    // Note id 42 on key 64 and channel 3. It sits at offset 0, ahead of the expressions at 10, so
    // the id is already known when they arrive in the same block.
    call.add_event(host::note_on(0, 64, 0.5f, 3, 42));
    // Values arrive normalized from 0 to 1 and leave in the rack's units. Volume is multiplied by
    // 4, so 0.25 is unity gain. Pan becomes 2 * 0.25 - 1 = -0.5. Tuning becomes 240 * (0.75 - 0.5)
    // = 60 semitones. Types 4 and 5 pass unchanged. The last two cases are dropped: no note has id
    // 7, and type 9 is not one the processor maps.
    const struct {
        vst3::NoteExpressionTypeID type;
        vst3::int32 note_id;
        double value;
        std::optional<TimedEvent::Kind> kind;
        float out;
    } cases[] = {{4, 42, 0.25, TimedEvent::Kind::PolyExpression, 0.25f},
                 {0, 42, 0.25, TimedEvent::Kind::PolyVolume, 1.0f},
                 {1, 42, 0.25, TimedEvent::Kind::PolyPan, -0.5f},
                 {2, 42, 0.75, TimedEvent::Kind::PolyTuning, 60.0f},
                 {5, 42, 0.5, TimedEvent::Kind::PolyBrightness, 0.5f},
                 {4, 7, 0.25, std::nullopt, 0.0f},
                 {9, 42, 0.25, std::nullopt, 0.0f}};
    for (const auto& c : cases) {
        vst3::Event e{};
        e.type = vst3::Event::kNoteExpressionValueEvent;
        e.sampleOffset = 10;
        e.noteExpressionValue = {c.type, c.note_id, c.value};
        call.add_event(e);
    }
    const auto events = events_of(logged(synth, [&] { run(synth, call); }));
    // Walks the received events while the loop skips the cases that expect none. It ends at 1 + 5
    // = 6, and the size comparison after the loop then shows that the dropped cases left nothing
    // behind.
    std::size_t k = 1; // after the note-on
    for (const auto& c : cases) {
        if (!c.kind) continue;
        ASSERT_LT(k, events.size());
        EXPECT_EQ(events[k].kind, *c.kind);
        EXPECT_EQ(events[k].note, 64);
        EXPECT_EQ(events[k].channel, 3);
        EXPECT_EQ(events[k].voice_id, 42);
        EXPECT_EQ(events[k].timing, 10u);
        EXPECT_FLOAT_EQ(events[k].value, c.out);
        ++k;
    }
    EXPECT_EQ(events.size(), k);
}

TEST_F(Process, TempoComesFromTheContextOr120WhenItHasNoneOrABadOne) {
    Linked fx(false);
    fx.instance.start({});
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kTempoValid;
    context.tempo = 93.5;
    // Copied with its valid-tempo flag still set, so it is the NaN itself that has to be turned
    // down, not a missing flag.
    vst3::ProcessContext broken = context;
    broken.tempo = std::nan("");
    // The cast gives all three pairs the same type; a bare nullptr would have its own, and the
    // braced list could not be deduced.
    for (const auto& [ctx, tempo] :
         {std::pair{&context, 93.5f}, std::pair{(vst3::ProcessContext*)nullptr, 120.0f},
          std::pair{&broken, 120.0f}}) {
        ProcessCall call(32, 2, 2);
        call.data.processContext = ctx;
        const auto entries = logged(fx, [&] { run(fx, call); });
        ASSERT_FALSE(entries.empty());
        // The first entry is the begin of the only piece, since nothing cuts this block.
        EXPECT_EQ(entries[0].tempo, tempo);
    }
}

TEST_F(Process, EachPieceHandsItsTransportBesideTheTempo) {
    Linked fx(false);
    fx.instance.start({48000.0, 512, vst3::kRealtime});
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kPlaying | vst3::ProcessContext::kTempoValid |
                    vst3::ProcessContext::kTimeSigValid |
                    vst3::ProcessContext::kProjectTimeMusicValid |
                    vst3::ProcessContext::kBarPositionValid;
    context.tempo = 90.0;
    context.timeSigNumerator = 7;
    context.timeSigDenominator = 8;
    // The positions agree with each other: 313600 samples at 48000 Hz are 6.5333 s, and at 90
    // beats a minute that is 9.8 quarter notes. A 7/8 bar lasts 3.5 quarter notes, so the bar that
    // began at 7.0 runs to 10.5 and holds both pieces.
    context.projectTimeMusic = 9.8;
    context.barPositionMusic = 7.0;
    context.projectTimeSamples = 313600;
    const vst3::ProcessContext* contexts[] = {&context, nullptr};
    for (const vst3::ProcessContext* ctx : contexts) {
        SCOPED_TRACE(ctx != nullptr ? "with a context" : "without one");
        ProcessCall call(512, 2, 2);
        call.changes->add(kGain, {{0, 0.5}, {480, 0.25}}); // two pieces: [0, 480) and [480, 512)
        call.data.processContext = const_cast<vst3::ProcessContext*>(ctx);
        std::vector<RackAudioLog::Entry> begins;
        for (const auto& e : logged(fx, [&] { run(fx, call); })) {
            if (e.call == Call::BeginBlock) begins.push_back(e);
        }
        ASSERT_EQ(begins.size(), 2u);
        for (std::size_t piece = 0; piece < 2; ++piece) {
            const Transport& t = begins[piece].transport;
            const std::uint32_t start = piece == 0 ? 0 : 480;
            EXPECT_EQ(t.sample_rate, 48000.0f);
            // The block's own tempo falls back to 120, while the transport leaves its tempo and
            // positions empty, so the rack can tell a default from a value the host gave. The
            // sample rate is known without a context.
            if (ctx == nullptr) {
                EXPECT_EQ(begins[piece].tempo, 120.0f);
                EXPECT_FALSE(t.playing);
                EXPECT_EQ(t.tempo, std::nullopt);
                EXPECT_EQ(t.pos_samples, std::nullopt);
                EXPECT_EQ(t.pos_beats, std::nullopt);
                EXPECT_EQ(t.bar_start_pos_beats(), std::nullopt);
                continue;
            }
            EXPECT_EQ(begins[piece].tempo, 90.0f);
            EXPECT_TRUE(t.playing);
            EXPECT_EQ(t.tempo, 90.0);
            EXPECT_EQ(t.time_sig_numerator, 7);
            // The host gives one position for the whole block, so a later piece must add its own
            // start: the second one begins at 313600 + 480 = 314080.
            EXPECT_EQ(t.pos_samples, 313600 + start);
            ASSERT_TRUE(t.pos_beats);
            // For the second piece 480 samples are 0.01 s, or 0.015 beats at this tempo, which
            // gives 9.815.
            EXPECT_NEAR(*t.pos_beats, 9.8 + start / 48000.0 / 60.0 * 90.0, 1e-9);
            EXPECT_EQ(t.bar_start_pos_beats(), 7.0);
        }
    }
}

TEST_F(Process, FlushToZeroIsOnInsideAndRestoredForBothEntryStates) {
    Linked fx(false);
    fx.instance.start({});
    // The processor must put back the mode it found, not simply switch it off, so both entry
    // states are tried. The mode belongs to the calling thread, which is why run() is called
    // directly on this one.
    for (const unsigned mode : {_MM_FLUSH_ZERO_OFF, _MM_FLUSH_ZERO_ON}) {
        _MM_SET_FLUSH_ZERO_MODE(mode);
        ProcessCall call(64, 2, 2);
        // Cuts the block in two, so the mode has to hold for both pieces.
        call.changes->add(kGain, {{10, 0.5}});
        EXPECT_EQ(run(fx, call), vst3::kResultOk);
        EXPECT_EQ(_MM_GET_FLUSH_ZERO_MODE(), mode);
        // A call with no samples has to leave the mode as it was as well.
        ProcessCall no_setup_path(0, 2, 2);
        run(fx, no_setup_path);
        EXPECT_EQ(_MM_GET_FLUSH_ZERO_MODE(), mode);
    }
    // Leaves the thread in a known mode for the tests that follow.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_OFF);
    // The count runs over the life of this audio side, so one look after the loop covers both
    // entry modes.
    EXPECT_EQ(fx.plugin().rack_audio()->log().without_flush_to_zero, 0u);
}

TEST_F(Process, DuringARestoreOutputsAreSilentAndFlagged) {
    Linked fx(false);
    fx.instance.start({});
    // The outputs start at 0.5 on four channels and a second bus, so zeros found afterwards must
    // have been written by the call.
    ProcessCall call(64, 4, 2, 0.5f, true);
    call.changes->add(kGain, {{0, 0.9}});
    // Holds the mutex a state restore holds, as if one were in progress on this thread.
    std::unique_lock restoring(fx.inner().state_mutex);
    vst3::tresult result = vst3::kResultFalse;
    // The join returns only because process() gives up on the held mutex instead of waiting for
    // it; a blocking lock there would hang this test. The call still reports success.
    std::thread audio([&] { result = run(fx, call); });
    audio.join();
    EXPECT_EQ(result, vst3::kResultOk);
    for (const auto& channel : call.out) EXPECT_EQ(channel, std::vector<float>(64, 0.0f));
    for (const auto& channel : call.aux) EXPECT_EQ(channel, std::vector<float>(64, 0.0f));
    // One bit per channel: four channels give 0xF, and the two of the second bus 0x3.
    EXPECT_EQ(call.buses[0].silenceFlags, 0xFu);
    EXPECT_EQ(call.buses[1].silenceFlags, 0x3u);
    // The change that came with the skipped call was not applied either.
    EXPECT_NE(fx.rack().output_gain.normalized_value(), 0.9f);
}

TEST_F(Process, WithoutSetupOrAudioSideTheOutputsAreSilentOrTheInput) {
    {
        // With no set-up at all the call is refused, yet the outputs, which started at 7, are
        // still cleared and flagged. A second call is refused in the same way.
        Linked fx(false);
        ProcessCall call(64, 2, 2);
        EXPECT_EQ(run(fx, call), vst3::kResultFalse);
        EXPECT_EQ(call.out[0], std::vector<float>(64, 0.0f));
        EXPECT_EQ(call.buses[0].silenceFlags, 0x3u);
        EXPECT_EQ(run(fx, call), vst3::kResultFalse);
    }
    for (const bool instrument : {false, true}) {
        Linked linked(instrument);
        // Set up but not activated, so there is no audio side to run. An effect then passes its
        // input through and an instrument stays silent, and both report success.
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 64, 48000.0};
        ASSERT_EQ(linked.instance.processor()->setupProcessing(&setup), vst3::kResultOk);
        ProcessCall call(64, 2, instrument ? 0 : 2);
        // Only the left input carries a signal, so the effect's flags come out as 0x2: bit 1 for
        // the silent right channel. The instrument has both bits set, 0x3, and the note sent below
        // makes no sound.
        if (!instrument) call.in[0].assign(64, 0.25f);
        const vst3::Event note = host::note_on(0, 60, 1.0f);
        call.add_event(note);
        EXPECT_EQ(run(linked, call), vst3::kResultOk);
        EXPECT_EQ(call.out[0], std::vector<float>(64, instrument ? 0.0f : 0.25f));
        EXPECT_EQ(call.out[1], std::vector<float>(64, 0.0f));
        EXPECT_EQ(call.buses[0].silenceFlags, instrument ? 0x3u : 0x2u);
    }
}

TEST_F(Process, ChannelsPastTheRacksTwoAndOtherBusesAreSilent) {
    Linked fx(false);
    fx.instance.start({});
    // Five channels and a second bus, all starting at 7, while the rack fills two channels.
    // Whatever it does not fill must be cleared by the processor.
    ProcessCall call(64, 5, 2, 7.0f, true);
    call.in[0].assign(64, 0.5f);
    call.in[1].assign(64, -0.5f);
    EXPECT_EQ(run(fx, call), vst3::kResultOk);
    EXPECT_EQ(call.out[0], std::vector<float>(64, 0.5f));
    EXPECT_EQ(call.out[1], std::vector<float>(64, -0.5f));
    for (int ch = 2; ch < 5; ++ch) EXPECT_EQ(call.out[ch], std::vector<float>(64, 0.0f));
    for (const auto& channel : call.aux) EXPECT_EQ(channel, std::vector<float>(64, 0.0f));
    // 0x1C is binary 11100: channels 2, 3 and 4 are silent, while 0 and 1 carry sound.
    EXPECT_EQ(call.buses[0].silenceFlags, 0x1Cu);
    EXPECT_EQ(call.buses[1].silenceFlags, 0x3u);
    // A non-finite input never reaches the output.
    ProcessCall bad(8, 2, 2);
    bad.in[0].assign(8, std::nanf(""));
    bad.in[1].assign(8, INFINITY);
    EXPECT_EQ(run(fx, bad), vst3::kResultOk);
    // NaN and infinity both come out as 0, and the call still counts as a success.
    EXPECT_EQ(bad.out[0], std::vector<float>(8, 0.0f));
    EXPECT_EQ(bad.out[1], std::vector<float>(8, 0.0f));
}

TEST_F(Process, AnErrorStatusEndsTheBlockInSilence) {
    Linked fx(false);
    fx.instance.start({});
    ProcessCall call(256, 2, 2);
    call.in[0].assign(256, 0.5f);
    call.in[1].assign(256, 0.5f);
    // Without a failure this would run three pieces of 100, 100 and 56 samples.
    call.changes->add(kGain, {{100, 0.25}, {200, 0.75}});
    fx.plugin().rack_audio()->fail_next_block("stand-in failure");
    const auto entries = logged(fx, [&] { EXPECT_EQ(run(fx, call), vst3::kResultFalse); });
    // The failure hits the first piece, which still logs its end. The loop stops there, before the
    // change at 100 is applied.
    EXPECT_EQ(pieces(entries), (std::vector<std::uint32_t>{100}));
    EXPECT_EQ(fx.inner().last_status().kind, ProcessStatus::Kind::Error);
    // The changes of the pieces not run were not applied.
    EXPECT_NE(fx.rack().output_gain.normalized_value(), 0.25f);
    // The failing piece keeps its audio up to sample 99. The other 256 - 100 = 156 samples must be
    // cleared, or the buffer's old 7s would be heard.
    EXPECT_EQ(call.out[0][99], 0.5f);
    EXPECT_EQ(std::vector<float>(call.out[0].begin() + 100, call.out[0].end()),
              std::vector<float>(156, 0.0f));
    // A silence flag speaks for the whole block, and both channels hold sound in their first 100
    // samples, so neither bit may be set.
    EXPECT_EQ(call.buses[0].silenceFlags, 0x0u);
    // The next call is an ordinary one again.
    ProcessCall next(64, 2, 2);
    EXPECT_EQ(run(fx, next), vst3::kResultOk);
}

TEST_F(Process, AFlushAppliesChangesWithoutAudio) {
    Linked fx(false);
    fx.instance.start({});
    for (const bool null_buffers : {false, true}) {
        ProcessCall call(0, 2, 2);
        if (null_buffers) {
            call.data.outputs = nullptr;
            call.data.inputs = nullptr;
        }
        // A different value each round, so the second cannot pass on the first one's result. Both
        // are exact in binary, which allows the plain equality below.
        const float value = null_buffers ? 0.125f : 0.375f;
        // Offset 40 lies past the end of an empty block and must still be accepted.
        call.changes->add(kGain, {{0, value}, {40, value}});
        call.add_event(host::note_on(0, 60, 1.0f));
        const auto entries = logged(fx, [&] { EXPECT_EQ(run(fx, call), vst3::kResultOk); });
        // The rack is not run at all: no begin, no end, and the note above does not reach it.
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(fx.rack().output_gain.normalized_value(), value);
    }
}

TEST_F(Process, LatencyChangesAskForOneRestartAfterTheLocks) {
    Linked fx(false);
    fx.instance.start({48000.0, 256, vst3::kRealtime});
    const auto restarts = [&] { return fx.instance.handler().restarts().size(); };
    const std::size_t at_start = restarts();
    const std::uint32_t latency = fx.instance.processor()->getLatencySamples();
    // Same latency: a repeated activation asks for nothing.
    fx.instance.processor()->setProcessing(0);
    // Activated again without being deactivated first. The restart request depends on the latency
    // having changed, not on the activation itself.
    ASSERT_EQ(fx.instance.component()->setActive(1), vst3::kResultOk);
    EXPECT_EQ(restarts(), at_start);
    fx.instance.processor()->setProcessing(1);
    // Inside a process call on the audio thread: queued, run by the loop.
    std::thread audio([&] {
        ProcessCall call(256, 2, 2);
        // Switching this module off takes its 144 samples out of the reported latency, which is
        // what calls for a restart.
        call.changes->add(kLoadcald, {{17, 0.0}});
        EXPECT_EQ(fx.instance.processor()->process(&call.data), vst3::kResultOk);
    });
    audio.join();
    EXPECT_EQ(restarts(), at_start);
    // The audio thread only queued the request; one turn of the loop on this thread delivers it to
    // the host.
    fx.instance.run_loop()->turn();
    ASSERT_EQ(restarts(), at_start + 1);
    // In VST3, 8 is the flag for changed latency, sent here with no other flag.
    EXPECT_EQ(fx.instance.handler().restarts().back(), 8);
    EXPECT_EQ(fx.instance.processor()->getLatencySamples(), latency - 144);
    // A restore that switches Caldris back on: exactly one more.
    fx.instance.stop();
    // Saves a state with the module on, then switches it off before starting again. The running
    // instance thus lacks those 144 samples, and restoring the state brings them back.
    fx.controller().setParamNormalized(kLoadcald, 1.0);
    const auto with_caldris = fx.instance.get_state();
    fx.controller().setParamNormalized(kLoadcald, 0.0);
    fx.instance.start({48000.0, 256, vst3::kRealtime});
    const std::size_t before_restore = restarts();
    // The restart runs with both locks free.
    int restart_tasks = 0;
    // Sees the tasks as they are run and counts the restarts among them.
    fx.inner().task_observer = [&](const Task& task, bool) {
        if (!std::holds_alternative<RestartTask>(task)) return;
        ++restart_tasks;
        // Succeeds only if nobody holds the mutex. A host may call back into the plug-in while it
        // handles a restart, so holding either lock at that point could deadlock. Each lock is
        // freed at once, so the probe does not get in the way itself.
        EXPECT_TRUE(fx.inner().state_mutex.try_lock());
        fx.inner().state_mutex.unlock();
        EXPECT_TRUE(fx.inner().plugin_lock.try_lock());
        fx.inner().plugin_lock.unlock();
    };
    EXPECT_EQ(fx.instance.set_state(with_caldris), vst3::kResultOk);
    // No turn of the loop is needed here: the restart has already run by the time set_state()
    // returns.
    EXPECT_EQ(restart_tasks, 1);
    ASSERT_EQ(restarts(), before_restore + 1);
    EXPECT_EQ(fx.instance.processor()->getLatencySamples(), latency);
    // The same state again leaves the latency as it is, so no further restart is asked for.
    EXPECT_EQ(fx.instance.set_state(with_caldris), vst3::kResultOk);
    EXPECT_EQ(restarts(), before_restore + 1);
    // A process call on the main thread runs its restart once it has let go
    // of both locks.
    ProcessCall call(64, 2, 2);
    call.changes->add(kLoadcald, {{0, 0.0}});
    EXPECT_EQ(run(fx, call), vst3::kResultOk);
    // Counted straight after the call, without a turn of the loop, unlike the call made from the
    // second thread.
    EXPECT_EQ(restart_tasks, 2);
    EXPECT_EQ(restarts(), before_restore + 2);
}

TEST_F(Process, ARestoreRebuildsAndResetsTheAudioSide) {
    Linked fx(false);
    const auto saved = fx.instance.get_state();
    // Before set-up: values only, no audio side.
    EXPECT_EQ(fx.instance.set_state(saved), vst3::kResultOk);
    EXPECT_EQ(fx.plugin().rack_audio(), nullptr);
    fx.instance.start({});
    const RackAudio* first = fx.plugin().rack_audio();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fx.instance.set_state(saved), vst3::kResultOk);
    ASSERT_NE(fx.plugin().rack_audio(), nullptr);
    // Read from the audio side present after the restore, which must have been reset exactly once.
    EXPECT_EQ(fx.plugin().rack_audio()->log().resets, 1u);
    // No process call was made here, so this covers the work that starting and restoring do on the
    // audio side.
    EXPECT_EQ(fx.plugin().rack_audio()->log().without_flush_to_zero, 0u);
}

TEST_F(Process, ReportsTailAndBusQueries) {
    Linked fx(false);
    fx.instance.start({});
    // Before any block has run there is no status to report a tail from.
    EXPECT_EQ(fx.instance.processor()->getTailSamples(), 0u);
    ProcessCall call(32, 2, 2);
    run(fx, call);
    // The largest unsigned value is VST3's way of saying that the tail has no end.
    EXPECT_EQ(fx.instance.processor()->getTailSamples(), 0xFFFFFFFFu); // Sarnet on: keep alive
    // Starting to process again forgets the last block's status, so the tail is back at 0.
    fx.instance.processor()->setProcessing(1);
    EXPECT_EQ(fx.instance.processor()->getTailSamples(), 0u);
    vst3::IComponent* c = fx.instance.component();
    vst3::BusInfo info{};
    vst3::SpeakerArrangement arrangement = 0;
    // An index below 0 must be refused as well as one past the end; the effect's only audio input
    // is index 0, so 1 is already out of range.
    EXPECT_EQ(c->getBusInfo(vst3::kAudio, vst3::kOutput, -1, &info), vst3::kInvalidArgument);
    EXPECT_EQ(c->getBusInfo(vst3::kAudio, vst3::kInput, 1, &info), vst3::kInvalidArgument);
    EXPECT_EQ(c->activateBus(vst3::kAudio, vst3::kOutput, -1, 1), vst3::kInvalidArgument);
    EXPECT_EQ(fx.instance.processor()->getBusArrangement(vst3::kOutput, -1, &arrangement),
              vst3::kInvalidArgument);
    auto notes = host::ComPtr<vst3::IComponent>::share(c).query<vst3::INoteExpressionController>();
    ASSERT_TRUE(notes);
    // Only bus 0 offers note expressions, with indexes 0 to 5, so index 6 and bus 1 are refused
    // further down.
    EXPECT_EQ(notes->getNoteExpressionCount(0, 0), 6);
    EXPECT_EQ(notes->getNoteExpressionCount(1, 0), 0);
    vst3::NoteExpressionTypeInfo expression{};
    ASSERT_EQ(notes->getNoteExpressionInfo(0, 0, 2, &expression), vst3::kResultOk);
    EXPECT_EQ(expression.typeId, 2u);
    EXPECT_EQ(host::to_utf8(expression.title, 128), "Tuning");
    EXPECT_EQ(host::to_utf8(expression.units, 128), "semitones");
    // In VST3, 4 marks the expression's value as absolute. The id below is the one for no
    // associated parameter.
    EXPECT_EQ(expression.flags, 4);
    EXPECT_EQ(expression.associatedParameterId, 0xFFFFFFFFu);
    // The middle of the range is no detuning, in line with 240 * (value - 0.5) semitones.
    EXPECT_EQ(expression.valueDesc.defaultValue, 0.5);
    EXPECT_EQ(notes->getNoteExpressionInfo(0, 0, 6, &expression), vst3::kInvalidArgument);
    EXPECT_EQ(notes->getNoteExpressionInfo(1, 0, 0, &expression), vst3::kInvalidArgument);
    EXPECT_EQ(notes->getNoteExpressionInfo(0, 0, 0, nullptr), vst3::kInvalidArgument);
}

} // namespace
