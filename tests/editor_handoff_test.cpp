// Editor values for parameters a host need not deliver back (no
// kCanAutomate) reach the audio side through the instance itself, in hosts
// that drop their performEdit and in hosts that deliver it; automatable ones
// still wait for the host. The real rack is linked in for the Selvane checks.
//
// This program replaces operator new and pthread_mutex_lock to count what a
// process call does on its thread; the count is armed only inside the call.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "framework/wrapper/factory.hpp"
#include "framework/wrapper/wrapper.hpp"
#include "src/lib/plugin_classes.hpp"
#include "tests/in_process.hpp"
#include "tests/realtime_watch.hpp"
#include "tools/quillory-host/instance.hpp"

namespace {
using namespace quillory::realtime_watch;

using namespace quillory;
using framework::param_hash;
using Delivery = host::ComponentHandler::Delivery;
using Edit = host::ComponentHandler::Edit;

constexpr vst3::ParamID kLoadsv = param_hash("loadsv");
constexpr std::int32_t kBlock = 512;

// An instance of the effect around the real rack, linked into this program.
struct RealEffect {
    RealEffect()
        : instance(host::ComPtr<vst3::IPluginFactory>::adopt(
                       framework::Factory::create(plugin_classes())),
                   QuilloryEffect::kInfo.class_id) {}
    framework::WrapperInner& inner() const {
        return *static_cast<framework::Wrapper*>(instance.component())->inner();
    }
    QuilloryPlugin& plugin() const { return static_cast<QuilloryPlugin&>(*inner().plugin); }
    vst3::IEditController& controller() const { return *instance.controller(); }
    std::uint32_t latency() const { return instance.processor()->getLatencySamples(); }

    host::Instance instance;
};

// What the editor's GUI context does for one gesture: begin, the value
// applied by the instance, the host's performEdit, end.
void editor_gesture(framework::WrapperInner& inner, vst3::ParamID id, float value) {
    vst3::IComponentHandler* handler = inner.component_handler.acquire();
    ASSERT_NE(handler, nullptr);
    handler->beginEdit(id);
    inner.editor_set_parameter(id, value);
    handler->performEdit(id, static_cast<double>(value));
    handler->endEdit(id);
    handler->release();
}

struct Stereo {
    explicit Stereo(std::uint32_t seed) : left(kBlock), right(kBlock) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = dist(rng);
            right[i] = dist(rng);
        }
    }
    std::vector<float> left, right;
};

// One block of the seeded input; the output.
Stereo block(host::Instance& instance, std::uint32_t seed,
             std::span<const host::ParameterPoint> changes = {}) {
    const Stereo input(seed);
    Stereo out(0);
    const float* in[] = {input.left.data(), input.right.data()};
    float* o[] = {out.left.data(), out.right.data()};
    EXPECT_EQ(instance.process(in, o, kBlock, changes).result, vst3::kResultOk);
    return out;
}

int value_changed_tasks(const std::vector<framework::Task>& seen, vst3::ParamID id) {
    int n = 0;
    for (const framework::Task& t : seen) {
        if (const auto* changed = std::get_if<framework::ParamValueChangedTask>(&t))
            n += changed->param_id == id;
    }
    return n;
}

bool is_pending(framework::WrapperInner& inner, vst3::ParamID id) {
    return inner.registry().controller_value(id)->pending().has_value();
}

// Renders three blocks with Selvane switched on before the second: by an
// editor gesture under the given delivery, or (without a gesture) by the
// host at the second block's first sample. Returns the second block.
struct Switched {
    Stereo out{0};
    std::uint32_t latency_before = 0, latency_after = 0;
    int changed_tasks = 0;
    std::vector<Edit> edits;
    bool on_before_block = false, pending_after = true;
    double reported_before = 0.0, reported_after = 0.0;
};

Switched switch_selvane_on(std::optional<Delivery> gesture_delivery) {
    RealEffect fx;
    fx.instance.start({48000.0, kBlock, vst3::kRealtime});
    if (gesture_delivery) fx.instance.deliver_edits(*gesture_delivery);
    std::vector<framework::Task> seen;
    fx.inner().task_observer = [&](const framework::Task& t, bool) { seen.push_back(t); };
    Switched s;
    block(fx.instance, 1);
    s.latency_before = fx.latency();
    std::vector<host::ParameterPoint> changes;
    if (gesture_delivery) {
        editor_gesture(fx.inner(), kLoadsv, 1.0f);
    } else {
        changes.push_back({kLoadsv, 0, 1.0});
    }
    s.on_before_block = fx.plugin().rack().loadsv.value();
    s.reported_before = fx.controller().getParamNormalized(kLoadsv);
    s.out = block(fx.instance, 2, changes);
    block(fx.instance, 3);
    fx.inner().drain();
    s.latency_after = fx.latency();
    s.reported_after = fx.controller().getParamNormalized(kLoadsv);
    s.pending_after = is_pending(fx.inner(), kLoadsv);
    s.changed_tasks = value_changed_tasks(seen, kLoadsv);
    s.edits = fx.instance.handler().edits();
    fx.inner().task_observer = nullptr;
    return s;
}

void expect_one_gesture(const std::vector<Edit>& edits, vst3::ParamID id, double value) {
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind, Edit::Kind::Begin);
    EXPECT_EQ(edits[1].kind, Edit::Kind::Perform);
    EXPECT_EQ(edits[1].value, value);
    EXPECT_EQ(edits[2].kind, Edit::Kind::End);
    for (const Edit& e : edits) EXPECT_EQ(e.id, id);
}

TEST(EditorHandoff, ASwitchTheHostDropsStillReachesTheAudioSideAtTheNextBlock) {
    const Switched host = switch_selvane_on(std::nullopt);
    const Switched dropped = switch_selvane_on(Delivery::AutomatableOnly);
    const Switched delivered = switch_selvane_on(Delivery::All);
    ASSERT_EQ(host.latency_before, 0u);
    ASSERT_GT(host.latency_after, 0u);
    for (const Switched* s : {&dropped, &delivered}) {
        // Parked, not applied, until the audio side's next block.
        EXPECT_FALSE(s->on_before_block);
        EXPECT_EQ(s->reported_before, 1.0);
        EXPECT_EQ(s->latency_before, 0u);
        // The block ran through Selvane exactly as with the host's own change
        // at its first sample; its latency is reported.
        EXPECT_EQ(s->out.left, host.out.left);
        EXPECT_EQ(s->out.right, host.out.right);
        EXPECT_EQ(s->latency_after, host.latency_after);
        EXPECT_EQ(s->reported_after, 1.0);
        EXPECT_FALSE(s->pending_after);
        // Applied once, and the host told exactly as before.
        EXPECT_EQ(s->changed_tasks, 1);
        expect_one_gesture(s->edits, kLoadsv, 1.0);
    }
}

TEST(EditorHandoff, ANewerValueOrARestoreWinsOverAValueOnItsWay) {
    RealEffect fx;
    fx.instance.start({48000.0, kBlock, vst3::kRealtime});
    fx.instance.deliver_edits(Delivery::AutomatableOnly);
    block(fx.instance, 1);
    const auto saved = fx.instance.get_state();

    // The host sets the switch back off before the audio side ran.
    editor_gesture(fx.inner(), kLoadsv, 1.0f);
    fx.controller().setParamNormalized(kLoadsv, 0.0);
    block(fx.instance, 2);
    EXPECT_FALSE(fx.plugin().rack().loadsv.value());
    EXPECT_EQ(fx.controller().getParamNormalized(kLoadsv), 0.0);

    // A restore between the gesture and the block keeps the restored value.
    editor_gesture(fx.inner(), kLoadsv, 1.0f);
    ASSERT_EQ(fx.instance.set_state(saved), vst3::kResultOk);
    block(fx.instance, 3);
    EXPECT_FALSE(fx.plugin().rack().loadsv.value());
    EXPECT_EQ(fx.latency(), 0u);

    // A host that echoes the edit through setParamNormalized still has it applied.
    editor_gesture(fx.inner(), kLoadsv, 1.0f);
    fx.controller().setParamNormalized(kLoadsv, 1.0);
    block(fx.instance, 4);
    EXPECT_TRUE(fx.plugin().rack().loadsv.value());
    EXPECT_FALSE(is_pending(fx.inner(), kLoadsv));
}

TEST(EditorHandoff, AValueOnItsWayWhenProcessingStopsIsKept) {
    RealEffect fx;
    fx.instance.start({48000.0, kBlock, vst3::kRealtime});
    fx.instance.deliver_edits(Delivery::AutomatableOnly);
    block(fx.instance, 1);
    editor_gesture(fx.inner(), kLoadsv, 1.0f);
    fx.instance.stop();
    EXPECT_TRUE(fx.plugin().rack().loadsv.value());
    EXPECT_EQ(fx.controller().getParamNormalized(kLoadsv), 1.0);
}

TEST(EditorHandoff, NotProcessingTheEditorValueAppliesAtOnce) {
    RealEffect fx;
    editor_gesture(fx.inner(), kLoadsv, 1.0f);
    EXPECT_TRUE(fx.plugin().rack().loadsv.value());
    EXPECT_FALSE(is_pending(fx.inner(), kLoadsv));
}

// The stand-in rack applies its output gain (automatable) per piece.
TEST(EditorHandoff, AnAutomatableValueWaitsForTheHostAndTakesEffectAtItsSample) {
    constexpr vst3::ParamID kGain = param_hash("out_gain");
    testing_support::Linked fx(false);
    fx.instance.start({48000.0, kBlock, vst3::kRealtime});
    fx.instance.deliver_edits(Delivery::AutomatableOnly);
    const float before = fx.rack().output_gain.normalized_value();
    const float target = before > 0.5f ? 0.25f : 0.75f;

    std::vector<float> input(kBlock, 0.5f), left(kBlock), right(kBlock);
    const float* in[] = {input.data(), input.data()};
    float* out[] = {left.data(), right.data()};

    editor_gesture(fx.inner(), kGain, target);
    // Held until the host delivers it; here it does not.
    fx.instance.deliver_edits(Delivery::None);
    ASSERT_EQ(fx.instance.process(in, out, kBlock).result, vst3::kResultOk);
    EXPECT_EQ(fx.rack().output_gain.normalized_value(), before);
    EXPECT_FLOAT_EQ(static_cast<float>(fx.controller().getParamNormalized(kGain)), target);
    const float old_level = left[kBlock - 1];

    const host::ParameterPoint at_100[] = {{kGain, 100, target}};
    ASSERT_EQ(fx.instance.process(in, out, kBlock, at_100).result, vst3::kResultOk);
    EXPECT_FLOAT_EQ(fx.rack().output_gain.normalized_value(), target);
    EXPECT_EQ(left[99], old_level);
    EXPECT_NE(left[100], old_level);
    EXPECT_FALSE(is_pending(fx.inner(), kGain));
    expect_one_gesture(fx.instance.handler().edits(), kGain, target);
}

TEST(EditorHandoff, ApplyingAHandedOverValueAllocatesNothingAndTakesNoFurtherLock) {
    RealEffect fx;
    fx.instance.start({48000.0, kBlock, vst3::kRealtime});
    fx.instance.deliver_edits(Delivery::AutomatableOnly);
    int call_allocations = 0, call_locks = 0;
    fx.instance.before_process = [&] { arm(); };
    fx.instance.after_process = [&] {
        disarm();
        call_allocations = allocations();
        call_locks = locks.load();
    };
    // The blocks run on a thread of their own, as a host's audio thread:
    // what they schedule for the main thread is queued, not run inside.
    const auto on_audio_thread = [&](std::uint32_t seed,
                                     std::span<const host::ParameterPoint> changes) {
        std::thread audio([&] { block(fx.instance, seed, changes); });
        audio.join();
    };
    on_audio_thread(1, {});
    // The host switches Selvane on: the work of a delivered change.
    const host::ParameterPoint on[] = {{kLoadsv, 0, 1.0}};
    on_audio_thread(2, on);
    EXPECT_EQ(call_allocations, 0);
    const int delivered_locks = call_locks;
    ASSERT_GT(delivered_locks, 0); // the watch sees the plug-in lock
    // The editor switches it off; the host drops the edit.
    editor_gesture(fx.inner(), kLoadsv, 0.0f);
    on_audio_thread(3, {});
    EXPECT_FALSE(fx.plugin().rack().loadsv.value());
    EXPECT_EQ(call_allocations, 0);
    EXPECT_LE(call_locks, delivered_locks);
    fx.instance.before_process = nullptr;
    fx.instance.after_process = nullptr;
}

} // namespace
