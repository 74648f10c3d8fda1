// An editor drawing on a thread of its own: its gestures, resize requests and
// state loads wait in order for the main thread and reach the host only
// there; meanwhile it reads back the values it set. Also the queue's own
// rules for a main thread that does not turn for a long while.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "framework/platform/main_thread.hpp"
#include "framework/view/editor_calls.hpp"
#include "framework/view/tests/view_fakes.hpp"
#include "framework/view/wrapper_gui_context.hpp"
#include "framework/view/wrapper_view.hpp"

namespace quillory::framework::testing {
namespace {

using Call = EditorCallQueue::Call;
using Begin = EditorCallQueue::Begin;
using Set = EditorCallQueue::Set;
using End = EditorCallQueue::End;
using Resize = EditorCallQueue::Resize;
using Load = EditorCallQueue::Load;

// The parent handle has the form an X11 host passes, a window number cast to a pointer.
// HeadlessEditor opens no window and only records it, so the number need not name a real one.
void* const kParent = reinterpret_cast<void*>(std::uintptr_t{0x2a00001});

// Runs body on a thread that is not the main thread and waits for it.
void on_editor_thread(const std::function<void()>& body) {
    // The join makes the body's writes visible to the test. Locals captured by reference can
    // therefore be read afterwards without a lock, and the calls made in the body are all queued
    // by then.
    std::thread(body).join();
}

// Empties the queue as the main thread would, telling it after each call that the call is done.
// Without settled the queue would go on reporting the taken values through pending_value.
std::vector<Call> take_all(EditorCallQueue& queue) {
    std::vector<Call> out;
    while (auto taken = queue.take()) {
        // Must come before the move on the next line, which leaves taken->call hollow.
        queue.settled(*taken);
        out.push_back(std::move(taken->call));
    }
    return out;
}

// --- the queue on its own --------------------------------------------------------------

TEST(EditorCallQueueTest, PastTheLimitOnlyValuesOfAnOpenGestureJoin) {
    // Each case pushes a list of calls into a fresh queue with a small limit and compares what
    // comes out. With limit 2, Begin and Set 0.1 fill the queue, 0.2 and then 0.3 overwrite the
    // waiting value, and End is still added as a third entry. The limit thus bounds values only: a
    // Begin, End or Load is kept even when the queue is full.
    PluginState state;
    state.fields["k"] = "\"v\"";
    struct Case {
        const char* name;
        std::size_t limit;
        std::vector<Call> pushed;
        std::vector<Call> expected;
    };
    // In the case with two parameters, the first value of each is added past the limit because it
    // has no earlier one to replace. The later 0.2 and 0.6 then overwrite 0.1 and 0.5 where those
    // stand, so the order between the parameters stays.
    const Case cases[] = {
        {"below the limit every value is kept",
         8,
         {Begin{1}, Set{1, 0.1f}, Set{1, 0.2f}, End{1}},
         {Begin{1}, Set{1, 0.1f}, Set{1, 0.2f}, End{1}}},
        {"past the limit the newest value takes the waiting one's place",
         2,
         {Begin{1}, Set{1, 0.1f}, Set{1, 0.2f}, Set{1, 0.3f}, End{1}},
         {Begin{1}, Set{1, 0.3f}, End{1}}},
        {"never across an end or a begin",
         1,
         {Begin{1}, Set{1, 0.1f}, End{1}, Begin{1}, Set{1, 0.2f}, End{1}},
         {Begin{1}, Set{1, 0.1f}, End{1}, Begin{1}, Set{1, 0.2f}, End{1}}},
        {"never across a state load",
         1,
         {Set{1, 0.1f}, Load{state}, Set{1, 0.2f}},
         {Set{1, 0.1f}, Load{state}, Set{1, 0.2f}}},
        {"values of other parameters in between do not keep it apart",
         2,
         {Begin{1}, Begin{2}, Set{1, 0.1f}, Set{2, 0.5f}, Set{1, 0.2f}, Set{2, 0.6f}, End{1},
          End{2}},
         {Begin{1}, Begin{2}, Set{1, 0.2f}, Set{2, 0.6f}, End{1}, End{2}}},
        {"a second resize request joins the waiting one at any fill",
         8,
         {Resize{}, Set{1, 0.1f}, Resize{}},
         {Resize{}, Set{1, 0.1f}}},
    };
    for (const Case& c : cases) {
        EditorCallQueue queue(c.limit);
        for (const Call& call : c.pushed) queue.push(call);
        // Read before take_all, so it counts the entries left after joining, not the number of
        // pushes.
        EXPECT_EQ(queue.waiting(), c.expected.size()) << c.name;
        EXPECT_EQ(take_all(queue), c.expected) << c.name;
        EXPECT_EQ(queue.waiting(), 0u) << c.name;
    }
}

// A pushed value has three stages: waiting, taken, settled. It is readable through the first two,
// so the editor does not fall back to an old value while the main thread is still handing the new
// one to the host.
TEST(EditorCallQueueTest, ReportsTheNewestValueUntilItHasBeenCarriedOut) {
    EditorCallQueue queue;
    EXPECT_EQ(queue.pending_value(1), std::nullopt);
    queue.push(Set{1, 0.1f});
    queue.push(Set{1, 0.2f});
    queue.push(Set{2, 0.9f});
    EXPECT_EQ(queue.pending_value(1), 0.2f);
    EXPECT_EQ(queue.pending_value(2), 0.9f);
    EXPECT_EQ(queue.pending_value(3), std::nullopt);

    auto older = queue.take();
    ASSERT_TRUE(older);
    queue.settled(*older);
    EXPECT_EQ(queue.pending_value(1), 0.2f) << "a newer value still waits";
    auto newer = queue.take();
    ASSERT_TRUE(newer);
    // The queue holds no value for parameter 1 any more, yet 0.2 is still reported because the
    // taken call has not been settled.
    EXPECT_EQ(queue.pending_value(1), 0.2f) << "while it is being carried out";
    queue.settled(*newer);
    EXPECT_EQ(queue.pending_value(1), std::nullopt);
    EXPECT_EQ(queue.pending_value(2), 0.9f);

    // A value without a number goes to the host as given, but is never
    // what the editor reads back.
    queue.push(Set{3, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(queue.pending_value(3), std::nullopt);
    take_all(queue);
    EXPECT_EQ(queue.pending_value(2), std::nullopt);
    // A resize request may wait again once the earlier one was taken.
    EXPECT_TRUE(queue.push(Resize{}));
    // False tells the caller that the request joined the waiting one and added no entry.
    EXPECT_FALSE(queue.push(Resize{}));
    take_all(queue);
    EXPECT_TRUE(queue.push(Resize{}));
}

// --- through the GUI context, from the editor's own thread -------------------------------

class EditorThreadTest : public ::testing::Test {
  protected:
    // The order matters: attached() makes the editor spawn its window, and only then does
    // editor_->context hold anything to copy. The main thread is reset before the fakes exist,
    // since they count calls by thread.
    void SetUp() override {
        platform::reset_main_thread_for_testing();
        editor_ = std::make_shared<HeadlessEditor>();
        host_ = std::make_shared<FakeViewHost>(editor_);
        view_ = WrapperView::create(host_);
        view_->setFrame(&frame_);
        ASSERT_EQ(view_->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
        // A reference of the fixture's own. Closing the window resets the editor's pointer, and
        // one test still calls through the context after removed().
        context_ = editor_->context;
    }
    // The counters are read last, so host calls made while the view closes are counted too.
    void TearDown() override {
        view_->removed();
        view_->setFrame(nullptr);
        view_->release();
        // Nothing reached the host off the main thread.
        EXPECT_EQ(host_->off_main_calls.load(), 0);
        EXPECT_EQ(frame_.off_main_calls.load(), 0);
    }
    // One whole gesture. From the editor's thread it queues three calls; the parameter and the
    // host stay untouched until the main thread drains.
    void edit(float value) {
        context_->raw_begin_set_parameter(host_->gain);
        context_->raw_set_parameter_normalized(host_->gain, value);
        context_->raw_end_set_parameter(host_->gain);
    }

    FakePlugFrame frame_;
    std::shared_ptr<HeadlessEditor> editor_;
    std::shared_ptr<FakeViewHost> host_;
    // Holds the reference received from create, which TearDown gives back with release().
    WrapperView* view_ = nullptr;
    std::shared_ptr<GuiContext> context_;
};

constexpr std::uint32_t kGain = FakeViewHost::kGainId;

// Runs the same two gestures with processing off and on, because that decides where a drained
// value ends up: in the parameter itself, or in the host's parked values.
TEST_F(EditorThreadTest, GesturesReachTheHostInOrderOnlyWhenTheMainThreadDrains) {
    for (const bool processing : {false, true}) {
        SCOPED_TRACE(processing ? "processing" : "not processing");
        host_->gestures.clear();
        host_->parked.clear();
        // The first pass leaves the parameter at 0.7, so it is put back before the second.
        host_->gain.set_normalized_value(0.25f);
        host_->processing = processing;
        std::optional<float> read_back;
        on_editor_thread([&] {
            context_->raw_begin_set_parameter(host_->gain);
            context_->raw_set_parameter_normalized(host_->gain, 0.5f);
            context_->raw_set_parameter_normalized(host_->gain, 0.6f);
            context_->raw_end_set_parameter(host_->gain);
            edit(0.7f);
            read_back = context_->pending_normalized_value(host_->gain);
        });
        // The editor read its own write at once; nothing reached the host.
        EXPECT_EQ(read_back, 0.7f);
        EXPECT_EQ(context_->pending_normalized_value(host_->gain), 0.7f);
        EXPECT_TRUE(host_->gestures.empty());
        EXPECT_FLOAT_EQ(host_->gain.normalized_value(), 0.25f);

        host_->drain();
        // Both values of the first gesture arrive, since joining starts only at the queue's limit.
        // The host gets doubles widened from float, so 0.6 and 0.7 must be written as widened
        // floats to compare equal; 0.5 is exact in both types.
        const std::vector<Gesture> expected{{Gesture::Begin, kGain, 0.0},
                                            {Gesture::Perform, kGain, 0.5},
                                            {Gesture::Perform, kGain, double{0.6f}},
                                            {Gesture::End, kGain, 0.0},
                                            {Gesture::Begin, kGain, 0.0},
                                            {Gesture::Perform, kGain, double{0.7f}},
                                            {Gesture::End, kGain, 0.0}};
        EXPECT_EQ(host_->gestures, expected);
        // Applied before performEdit, as on the main thread.
        EXPECT_EQ(host_->value_seen_in_perform, 0.7f);
        if (processing) {
            // While processing is active the parameter keeps 0.25 and the new value waits in
            // parked.
            EXPECT_FLOAT_EQ(host_->gain.normalized_value(), 0.25f);
            EXPECT_EQ(host_->parked.at(kGain), 0.7f);
        } else {
            EXPECT_FLOAT_EQ(host_->gain.normalized_value(), 0.7f);
            EXPECT_TRUE(host_->parked.empty());
        }
        // Read back now from where the main thread put it.
        EXPECT_EQ(host_->editor_calls().pending_value(kGain), std::nullopt);
        // With the queue empty the context falls back to the host's parked value, which exists
        // only in the processing pass.
        EXPECT_EQ(context_->pending_normalized_value(host_->gain),
                  processing ? std::optional<float>(0.7f) : std::nullopt);
    }
}

// The End comes from the main thread while Begin and the value still wait. If it went straight
// through, the host would see an End before its Begin.
TEST_F(EditorThreadTest, AMainThreadCallLetsTheWaitingOnesGoFirst) {
    on_editor_thread([&] {
        context_->raw_begin_set_parameter(host_->gain);
        context_->raw_set_parameter_normalized(host_->gain, 0.5f);
    });
    context_->raw_end_set_parameter(host_->gain);
    const std::vector<Gesture> expected{
        {Gesture::Begin, kGain, 0.0}, {Gesture::Perform, kGain, 0.5}, {Gesture::End, kGain, 0.0}};
    EXPECT_EQ(host_->gestures, expected);
    host_->drain(); // the task that was asked for finds nothing left
    EXPECT_EQ(host_->gestures, expected);
}

TEST_F(EditorThreadTest, AGestureLongerThanTheQueueKeepsItsEndsAndItsLastValue) {
    // Far enough above the limit that later values must overwrite the waiting one.
    constexpr int kSets = static_cast<int>(EditorCallQueue::kCoalesceAbove) + 1000;
    on_editor_thread([&] {
        context_->raw_begin_set_parameter(host_->gain);
        for (int i = 1; i <= kSets; ++i) {
            context_->raw_set_parameter_normalized(host_->gain, static_cast<float>(i) / kSets);
        }
        context_->raw_end_set_parameter(host_->gain);
    });
    // The last step sets kSets / kSets, which is exactly 1.
    EXPECT_EQ(context_->pending_normalized_value(host_->gain), 1.0f);
    EXPECT_TRUE(host_->gestures.empty());
    host_->drain();

    const std::vector<Gesture>& seen = host_->gestures;
    // Guards front() and back() below, and makes sure at least one value lies between the two
    // ends.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().kind, Gesture::Begin);
    EXPECT_EQ(seen.back().kind, Gesture::End);
    // Begin and the values fill the queue to its limit and End adds one more, so the bound leaves
    // one entry to spare.
    EXPECT_LE(seen.size(), EditorCallQueue::kCoalesceAbove + 2);
    double previous = 0.0;
    // Skips the Begin at the front and the End at the back. The values may have gaps but must
    // rise, and the last one must be the final 1.0.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        ASSERT_EQ(seen[i].kind, Gesture::Perform) << i;
        ASSERT_GT(seen[i].value, previous) << "values stay in the editor's order";
        previous = seen[i].value;
    }
    EXPECT_EQ(previous, 1.0);
    EXPECT_FLOAT_EQ(host_->gain.normalized_value(), 1.0f);
}

// Queues a resize, a state load and a second resize. Both requests report true although the second
// adds no call, and neither the frame nor the state changes before the drain.
TEST_F(EditorThreadTest, ResizeRequestsAndStateLoadsTakeEffectOnTheMainThread) {
    PluginState record;
    record.version = "0.6.3";
    record.fields["k"] = "\"v\"";
    editor_->pending = LogicalSize{1200, 700};
    bool first = false;
    bool second = false;
    on_editor_thread([&] {
        first = context_->request_resize();
        context_->set_state(record);
        second = context_->request_resize();
    });
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(frame_.asked.empty());
    EXPECT_NE(host_->state, record);
    for (const Task& task : host_->tasks) {
        EXPECT_TRUE(std::holds_alternative<EditorCallsTask>(task)) << task.index();
    }

    host_->drain();
    // One request (the second joined the first), answered by the host.
    ASSERT_EQ(frame_.asked.size(), 1u);
    EXPECT_EQ(editor_->size(), (LogicalSize{1200, 700}));
    EXPECT_EQ(host_->state, record);
    // drain() empties the task list before it runs it, and the loop above found only
    // EditorCallsTask there. What remains was therefore scheduled while the calls were carried
    // out.
    ASSERT_EQ(host_->tasks.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<RestartTask>(host_->tasks[0]));
    EXPECT_EQ(std::get<RestartTask>(host_->tasks[0]).flags, 4);
}

TEST_F(EditorThreadTest, AResizeRequestIsTrueOnlyWhenTheHostCanSeeIt) {
    struct Case {
        const char* name;
        bool attached;
        bool frame;
        bool result;
    };
    for (const Case c : {Case{"attached with a plug frame", true, true, true},
                         Case{"attached without a plug frame", true, false, false},
                         Case{"not attached", false, true, false}}) {
        if (!c.attached) view_->removed();
        if (!c.frame) view_->setFrame(nullptr);
        editor_->pending = LogicalSize{1200, 700};
        // Starts as the opposite of the expected answer, so a call that never ran would fail the
        // check.
        bool result = !c.result;
        on_editor_thread([&] { result = context_->request_resize(); });
        EXPECT_EQ(result, c.result) << c.name;
        host_->drain();
        EXPECT_EQ(frame_.asked.size(), c.result ? 1u : 0u) << c.name;
        frame_.asked.clear();
        // Puts the frame and the window back for the next case and for TearDown. A new attach
        // spawns a new window, so the context is fetched again below.
        view_->setFrame(&frame_);
        if (!c.attached) {
            ASSERT_EQ(view_->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID),
                      vst3::kResultOk);
        }
        context_ = editor_->context;
    }
}

// Closing the window must not drop queued calls, or the host would be left with a gesture that
// never ends.
TEST_F(EditorThreadTest, AGestureBegunBeforeTheWindowClosedStillEnds) {
    on_editor_thread([&] { edit(0.75f); });
    view_->removed();
    host_->drain();
    EXPECT_EQ(host_->gestures.size(), 3u);
    EXPECT_EQ(host_->gestures.back().kind, Gesture::End);
    // Opens the view again so that the removed() in TearDown has a window to close.
    ASSERT_EQ(view_->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
}

} // namespace
} // namespace quillory::framework::testing
