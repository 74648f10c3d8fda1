// Driving instances of both classes through set-up, processing and state,
// including call sequences a careless host may make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "framework/wrapper/param_registry.hpp"
#include "testing/environment.hpp"
#include "tools/quillory-host/instance.hpp"
#include "tools/quillory-host/render.hpp"

namespace {

using namespace quillory;
using namespace quillory::host;

// Drives the effect and the instrument as a host would, from bus queries and set-up through
// processing, state and editor views to rendering a file. The suite loads one module, and the
// tests build their instances as locals, so these are gone before the module is unloaded. Ordinary
// steps go through the Instance helper (start, process, get_state), while malformed or
// out-of-order calls go straight to the component, processor and controller interfaces. The last
// test needs no module and checks only the parser for note lists.
class Instances : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = new Module(QUILLORY_BUNDLE); }
    static void TearDownTestSuite() { delete module_; }
    static ClassInfo effect() { return module_->find_class("Fx"); }
    static ClassInfo instrument() { return module_->find_class("Instrument"); }
    static Module* module_;
};
Module* Instances::module_ = nullptr;

TEST_F(Instances, ReportTheirBusLayouts) {
    Instance fx(*module_, effect().class_id);
    Instance synth(*module_, instrument().class_id);
    EXPECT_EQ(fx.main_channels(vst3::kInput), 2);
    EXPECT_EQ(fx.main_channels(vst3::kOutput), 2);
    EXPECT_EQ(synth.main_channels(vst3::kInput), 0);
    EXPECT_EQ(synth.main_channels(vst3::kOutput), 2);
    // Both classes take notes: one event input with 16 channels and no event output. The effect
    // differs from the instrument only in its audio input.
    for (Instance* i : {&fx, &synth}) {
        const auto events = i->buses(vst3::kEvent, vst3::kInput);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "Note Input");
        EXPECT_EQ(events[0].channels, 16);
        EXPECT_TRUE(i->buses(vst3::kEvent, vst3::kOutput).empty());
        EXPECT_EQ(i->buses(vst3::kAudio, vst3::kOutput)[0].name, "Output");
        vst3::SpeakerArrangement arrangement = 0;
        EXPECT_EQ(i->processor()->getBusArrangement(vst3::kOutput, 0, &arrangement),
                  vst3::kResultOk);
        // A speaker arrangement has one bit per speaker, so 0x3 is the left and right pair.
        EXPECT_EQ(arrangement, 0x3u);
        vst3::BusInfo info{};
        // There is no event output bus, so even index 0 is out of range.
        EXPECT_EQ(i->component()->getBusInfo(vst3::kEvent, vst3::kOutput, 0, &info),
                  vst3::kInvalidArgument);
        EXPECT_EQ(i->component()->getBusInfo(vst3::kAudio, vst3::kOutput, 0, nullptr),
                  vst3::kInvalidArgument);
    }
    vst3::SpeakerArrangement arrangement = 0;
    EXPECT_EQ(synth.processor()->getBusArrangement(vst3::kInput, 0, &arrangement),
              vst3::kInvalidArgument);
}

TEST_F(Instances, SetupProcessingAcceptsOnlySupportedRatesSizesAndBlocks) {
    Instance fx(*module_, effect().class_id);
    const struct {
        double rate;
        vst3::int32 sample_size;
        vst3::int32 max_block;
        vst3::tresult expected;
    } cases[] = {
        {8000.0, vst3::kSample32, 512, vst3::kResultOk},
        {768000.0, vst3::kSample32, 512, vst3::kResultOk},
        {7999.0, vst3::kSample32, 512, vst3::kResultFalse},
        {768000.5, vst3::kSample32, 512, vst3::kResultFalse},
        {std::numeric_limits<double>::quiet_NaN(), vst3::kSample32, 512, vst3::kResultFalse},
        {std::numeric_limits<double>::infinity(), vst3::kSample32, 512, vst3::kResultFalse},
        {48000.0, vst3::kSample64, 512, vst3::kResultFalse},
        {48000.0, vst3::kSample32, 0, vst3::kResultFalse},
        {48000.0, vst3::kSample32, -5, vst3::kResultFalse},
    };
    // One instance takes all the set-ups in turn. The limits themselves, 8000 and 768000, are
    // accepted, and 7999 and 768000.5 are refused. NaN has its own row because every ordered
    // comparison with it is false, so a test for "below the minimum or above the maximum" would
    // let it through.
    for (const auto& c : cases) {
        // The fields are in another order than in the table: mode, sample size, largest block,
        // then rate.
        vst3::ProcessSetup setup{vst3::kRealtime, c.sample_size, c.max_block, c.rate};
        EXPECT_EQ(fx.processor()->setupProcessing(&setup), c.expected)
            << c.rate << " " << c.max_block;
    }
    EXPECT_EQ(fx.processor()->setupProcessing(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(fx.processor()->canProcessSampleSize(vst3::kSample32), vst3::kResultOk);
    EXPECT_EQ(fx.processor()->canProcessSampleSize(vst3::kSample64), vst3::kResultFalse);
}

TEST_F(Instances, ActivationNeedsAProcessingSetup) {
    Instance synth(*module_, instrument().class_id);
    // Activation is refused until a set-up has been accepted, but deactivating an instance that
    // was never active succeeds.
    EXPECT_EQ(synth.component()->setActive(1), vst3::kResultFalse);
    EXPECT_EQ(synth.component()->setActive(0), vst3::kResultOk);
    synth.start({});
    EXPECT_TRUE(synth.started());
    EXPECT_EQ(synth.processor()->getTailSamples(), 0u);
}

TEST_F(Instances, BusArrangementsFollowTheClassLayout) {
    Instance fx(*module_, effect().class_id);
    Instance synth(*module_, instrument().class_id);
    // The number of set bits is the number of channels: 0x3 and 0x30 have two, 0x80000 has one and
    // 0x3F has six. The effect takes 0x30 as readily as 0x3 and refuses the one- and six-channel
    // layouts.
    vst3::SpeakerArrangement stereo = 0x3, surround_pair = 0x30, mono = 0x80000, five_one = 0x3F;
    EXPECT_EQ(fx.processor()->setBusArrangements(&stereo, 1, &stereo, 1), vst3::kResultOk);
    EXPECT_EQ(fx.processor()->setBusArrangements(&surround_pair, 1, &surround_pair, 1),
              vst3::kResultOk);
    EXPECT_EQ(fx.processor()->setBusArrangements(&mono, 1, &stereo, 1), vst3::kResultFalse);
    EXPECT_EQ(fx.processor()->setBusArrangements(&stereo, 1, &five_one, 1), vst3::kResultFalse);
    // A null array with a count of 1 is an invalid argument. With a count of 0, as in the last
    // call of this test, there is nothing to read and null is accepted.
    EXPECT_EQ(fx.processor()->setBusArrangements(nullptr, 1, &stereo, 1), vst3::kInvalidArgument);
    EXPECT_EQ(fx.processor()->setBusArrangements(&stereo, -1, &stereo, 1), vst3::kInvalidArgument);
    // The instrument has no audio input, so a layout that offers it one is refused even though
    // both buses are stereo.
    EXPECT_EQ(synth.processor()->setBusArrangements(&stereo, 1, &stereo, 1), vst3::kResultFalse);
    EXPECT_EQ(synth.processor()->setBusArrangements(nullptr, 0, &stereo, 1), vst3::kResultOk);
}

TEST_F(Instances, ProcessCallsAreSafeForAnyBuffers) {
    Instance fx(*module_, effect().class_id);
    fx.start({});
    EXPECT_EQ(fx.processor()->process(nullptr), vst3::kInvalidArgument);
    vst3::ProcessData empty{}; // a parameter flush: no samples, no buffers
    EXPECT_EQ(fx.processor()->process(&empty), vst3::kResultOk);
    // This bus has no channels and no channel pointers although the block has 64 samples. The
    // input bus is left out as well, so process has to go by the counts it is given and not by the
    // class's layout.
    vst3::AudioBusBuffers no_channels{};
    vst3::ProcessData data{};
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &no_channels;
    EXPECT_EQ(fx.processor()->process(&data), vst3::kResultOk);
}

TEST_F(Instances, EffectWithEveryModuleOffOutputsItsInput) {
    Instance fx(*module_, effect().class_id);
    // The switches are turned off before start, so no block runs with a module on.
    for (const char* id : {"load1", "load2", "loads", "loadsv", "loadcald"}) {
        fx.controller()->setParamNormalized(framework::param_hash(id), 0.0);
    }
    fx.start({48000.0, 256, vst3::kRealtime});
    // The outputs start at 7, a value the input never reaches, so a sample left unwritten fails
    // the comparison.
    std::vector<float> left(256), right(256), out_l(256, 7.0f), out_r(256, 7.0f);
    for (int i = 0; i < 256; ++i) {
        left[i] = std::sin(0.01f * static_cast<float>(i));
        // The right channel is the left one negated, so swapped or mixed channels show up. At
        // sample 100 the left is about 0.84 and the right about -0.84.
        right[i] = -left[i];
    }
    const float* in[] = {left.data(), right.data()};
    float* out[] = {out_l.data(), out_r.data()};
    // A note arrives in the same block to show that it adds no sound while the modules are off.
    const vst3::Event events[] = {note_on(10, 60, 0.5f)};
    const BlockResult result = fx.process(in, out, 256, {}, events);
    EXPECT_EQ(result.result, vst3::kResultOk);
    // The comparison is exact, so the path with everything off may not round, scale or delay the
    // samples.
    EXPECT_EQ(out_l, left);
    EXPECT_EQ(out_r, right);
}

TEST_F(Instances, InstrumentIsSilentWithoutNotesAndPlaysThem) {
    Instance synth(*module_, instrument().class_id);
    synth.start({44100.0, 128, vst3::kOffline});
    std::vector<float> out_l(128, 7.0f), out_r(128, 7.0f);
    float* out[] = {out_l.data(), out_r.data()};
    BlockResult result = synth.process({}, out, 128);
    EXPECT_EQ(result.result, vst3::kResultOk);
    EXPECT_EQ(out_l, std::vector<float>(128, 0.0f));
    EXPECT_EQ(out_r, std::vector<float>(128, 0.0f));
    // There is one silence bit per output channel, so 0x3 marks both as silent. The flags must
    // agree with the samples: they drop to 0 once the note sounds.
    EXPECT_EQ(result.output_silence_flags, 0x3u);
    const vst3::Event events[] = {note_on(0, 60, 1.0f), note_off(100, 60)};
    result = synth.process({}, out, 128, {}, events);
    EXPECT_EQ(result.result, vst3::kResultOk);
    // Counts the zeros in the 100 samples while the note is held. Any result but 100 means that at
    // least one sample sounded, so a slow attack that starts at zero still passes.
    EXPECT_NE(std::count(out_l.begin(), out_l.begin() + 100, 0.0f), 100);
    EXPECT_EQ(result.output_silence_flags, 0x0u);
}

TEST_F(Instances, StateRoundTripsThroughAHostStream) {
    Instance fx(*module_, effect().class_id);
    const std::vector<std::uint8_t> saved = fx.get_state();
    Instance other(*module_, effect().class_id);
    EXPECT_EQ(other.set_state(saved), vst3::kResultOk);
    // Compares the saved bytes themselves, so writing a state must give the same bytes each time,
    // also from another instance.
    EXPECT_EQ(other.get_state(), saved);
    EXPECT_EQ(fx.component()->setState(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(fx.component()->getState(nullptr), vst3::kInvalidArgument);
}

TEST_F(Instances, AnyHostCallOrderIsAnswered) {
    // Calls out of the usual order, repeated and on a terminated instance:
    // each returns a result, none crashes.
    Instance fx(*module_, effect().class_id);
    vst3::IComponent* c = fx.component();
    vst3::IAudioProcessor* p = fx.processor();
    vst3::IEditController* e = fx.controller();
    ASSERT_NE(e, nullptr);
    // Accepted although no set-up or activation came before it.
    EXPECT_EQ(p->setProcessing(1), vst3::kResultOk);
    EXPECT_EQ(p->setProcessing(0), vst3::kResultOk);
    EXPECT_EQ(c->terminate(), vst3::kResultOk);
    // Brings the terminated instance back. The second initialize, with no terminate between, must
    // succeed too.
    EXPECT_EQ(c->initialize(nullptr), vst3::kResultOk);
    EXPECT_EQ(c->initialize(nullptr), vst3::kResultOk);
    EXPECT_EQ(e->setComponentHandler(nullptr), vst3::kResultOk);
    EXPECT_EQ(e->getParameterInfo(-1, nullptr), vst3::kInvalidArgument);
    // Views come and go before any attach: each call makes a new one.
    vst3::IPlugView* view = e->createView("editor");
    ASSERT_NE(view, nullptr);
    vst3::IPlugView* second = e->createView(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(view, second);
    // The view was never attached, so there is nothing to remove and the call reports false. It
    // must still leave the view releasable.
    EXPECT_EQ(view->removed(), vst3::kResultFalse);
    // createView hands over exactly one reference, so a single release ends each view.
    EXPECT_EQ(view->release(), 0u);
    EXPECT_EQ(second->release(), 0u);
    vst3::RoutingInfo in{vst3::kAudio, 0, 1}, out{};
    EXPECT_EQ(c->getRoutingInfo(&in, &out), vst3::kResultOk);
    // The channel in the output record started at 0, so the 1 was written by the call: input
    // channel 1 leads to output channel 1.
    EXPECT_EQ(out.channel, 1);
    EXPECT_EQ(c->getRoutingInfo(nullptr, &out), vst3::kInvalidArgument);
    // The effect has a single audio input, index 0, so index 1 does not exist.
    EXPECT_EQ(c->activateBus(vst3::kAudio, vst3::kInput, 1, 1), vst3::kInvalidArgument);
    EXPECT_EQ(c->activateBus(vst3::kEvent, vst3::kInput, 0, 1), vst3::kResultOk);
    vst3::TUID controller_id{};
    // There is no separate controller class to name, as the component object also serves as the
    // controller.
    EXPECT_EQ(c->getControllerClassId(controller_id), vst3::kNoInterface);
    // share is used and not adopt because the instance keeps its own reference to the component,
    // which a temporary that adopted the pointer would release.
    auto mapping = ComPtr<vst3::IComponent>::share(c).query<vst3::IMidiMapping>();
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 1, nullptr), vst3::kInvalidArgument);
    auto requirements =
        ComPtr<vst3::IComponent>::share(c).query<vst3::IProcessContextRequirements>();
    ASSERT_TRUE(requirements);
    // The flags are compared as a whole: bits 2, 3, 4, 6, 7 and 10, or 4 + 8 + 16 + 64 + 128 +
    // 1024 = 0x4DC. Asking for one more or one fewer piece of the process context changes the
    // value.
    EXPECT_EQ(requirements->getProcessContextRequirements(), 0x4DCu);
}

TEST_F(Instances, ViewsOfBothClassesOfferTheX11EditorAtItsFirstSize) {
    // No X display, so no system scale (Xft.dpi) to read: the sizes are the
    // editor's units whatever the machine's screen.
    const quillory::testing::ScopedEnvironmentVariable no_display("DISPLAY", nullptr);
    for (const ClassInfo& info : {effect(), instrument()}) {
        Instance instance(*module_, info.class_id);
        vst3::IPlugView* view = instance.controller()->createView("editor");
        ASSERT_NE(view, nullptr) << info.name;
        EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), vst3::kResultOk);
        EXPECT_NE(view->isPlatformTypeSupported("HWND"), vst3::kResultOk);
        EXPECT_NE(view->isPlatformTypeSupported("NSView"), vst3::kResultOk);
        // The size is asked for before any attach, as a host does to make its window first.
        vst3::ViewRect rect{};
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        // Only the first Ferrant slot is on by default: the fitted synth height.
        EXPECT_EQ(rect.right - rect.left, 1040);
        EXPECT_EQ(rect.bottom - rect.top, 718);
        EXPECT_EQ(view->canResize(), vst3::kResultTrue);
        EXPECT_EQ(view->release(), 0u);
    }
}

TEST_F(Instances, RenderWritesTheDemoThroughBothClasses) {
    for (const char* name : {"audio", "midi"}) {
        RenderOptions options;
        options.class_name = name;
        options.tail_seconds = 0.5;
        const AudioBuffer audio = render(*module_, options);
        ASSERT_EQ(audio.channels.size(), 2u) << name;
        // The audio has to run for more than two seconds, which at 48000 Hz means over 96000
        // frames.
        EXPECT_GT(audio.frames(), static_cast<std::size_t>(2.0 * options.sample_rate)) << name;
        for (const auto& channel : audio.channels) {
            // An assertion stops at the first bad sample, where an expectation could report
            // thousands.
            for (float s : channel) ASSERT_TRUE(std::isfinite(s)) << name;
        }
        const std::string path = ::testing::TempDir() + "quillory-render-" + name + ".wav";
        write_wav(path, audio);
        const AudioBuffer back = read_wav(path);
        EXPECT_EQ(back.frames(), audio.frames());
        // The samples must come back unchanged, so the file has to hold them at full float
        // precision. Rounding to 16 bits would fail here.
        EXPECT_EQ(back.channels, audio.channels);
    }
}

TEST(RenderNotes, ParsesItemsAndRefusesMalformedOnes) {
    // The fields are pitch, start, length and an optional velocity. The first item leaves the
    // velocity out, and "64:0.5:0.25:1" gives pitch 64, start 0.5, length 0.25 and velocity 1.
    const std::vector<Note> notes = parse_notes("60:0:0.5,64:0.5:0.25:1");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].pitch, 64);
    EXPECT_DOUBLE_EQ(notes[1].start, 0.5);
    EXPECT_DOUBLE_EQ(notes[1].length, 0.25);
    EXPECT_FLOAT_EQ(notes[1].velocity, 1.0f);
    // Each item breaks one rule: missing fields, a pitch that is no number or is above 127, a
    // negative start, a length of zero, a velocity above 1, a NaN, and a letter O in place of a
    // zero.
    for (const char* bad : {"60", "60:0", "x:0:1", "128:0:1", "60:-1:1", "60:0:0", "60:0:1:2",
                            "60:0:nan", "6O:0:1"}) {
        EXPECT_THROW(parse_notes(bad), HostError) << bad;
    }
}

} // namespace
