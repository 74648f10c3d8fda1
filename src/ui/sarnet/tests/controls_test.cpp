// The Sarnet panel's shared controls without a panel around them: knob
// drags, scrolls and double-clicks as gestures, the pointer's strokes, the
// Memory Material texts, the open-gesture ledger and the artwork's fitting.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "src/rack/rack.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/controls.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;
using Gesture = RecordingContext::Gesture;
namespace ki = knob_interaction;
namespace dsp = ::sarnet::dsp;

// Checks what a recording host is told when knobs and sliders are moved, and the data behind the
// knob's drawing, value texts and artwork. A Fixture joins a new rack, a host that logs Begin, Set
// and End, and a Gestures ledger that already has that host as its context. Knob tests hand
// made-up Input values to ki::update and need no window; slider tests draw one slider headless and
// move a simulated mouse. A drag is a started call, some dragged calls and a stopped call under
// one key, in that order.
struct Fixture {
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    // Built from *rack, so rack has to stay declared above it: members are initialised in
    // declaration order.
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    Gestures gestures;
    ::sarnet::zephyl::Controls& a() { return *rack->sarnet->instances[0]; }
    // A continuous Learning Oscillator parameter and a stepped one.
    fw::FloatParam& smooth() { return *a().engines.floats(dsp::Engine::LearningOscillator)[1]; }
    // Takes the first parameter that has a step size. If there is none it records a failure and
    // still returns a valid reference, so the calling test can run on.
    fw::FloatParam& stepped() {
        for (fw::FloatParam* p : a().engines.floats(dsp::Engine::LearningOscillator)) {
            if (p->step_size()) return *p;
        }
        ADD_FAILURE() << "no stepped parameter";
        return smooth();
    }
    // Opens a frame at once, so tests that call ki::update or the ledger directly have a context
    // to send through.
    Fixture() { gestures.begin_frame(host); }
    std::string id(fw::FloatParam& p) { return host->id_of(fw::ParamPtr(p)); }
};

ki::Input started() {
    ki::Input in;
    in.drag_started = true;
    in.hovered = true;
    return in;
}
// dx and dy are the movement of this one frame, not the distance since the press.
ki::Input dragged(float dx, float dy, bool shift = false) {
    ki::Input in;
    in.dragging = true;
    in.hovered = true;
    in.dx = dx;
    in.dy = dy;
    in.shift = shift;
    return in;
}
ki::Input stopped() {
    ki::Input in;
    in.drag_stopped = true;
    in.hovered = true;
    return in;
}

TEST(SarnetKnobInteraction, DragsMoveByTheSpanAndSendOneGesture) {
    struct Case {
        float k;
        float dx, dy;
        bool shift;
        float start;
        float expected;
    };
    // The value moves by (dx − dy) / (240 · k), as screen y grows downward. Row two gives 120 /
    // (240 · 0.5) = 1 and row four 0.2 + (24 + 24) / 240 = 0.4. With shift the travel is 1800
    // instead of 240, so 240 points give 0.133. The last row would land at 0.5 − 2 = −1.5 and is
    // held at 0.
    const Case cases[] = {
        {1.0f, 240.0f, 0.0f, false, 0.0f, 1.0f},            // one travel
        {0.5f, 120.0f, 0.0f, false, 0.0f, 1.0f},            // a smaller knob needs less
        {1.0f, 240.0f, 0.0f, true, 0.0f, 240.0f / 1800.0f}, // fine
        {1.0f, 24.0f, -24.0f, false, 0.2f, 0.4f},           // up and right add
        {1.0f, -480.0f, 0.0f, false, 0.5f, 0.0f},           // clamped
    };
    for (const Case& c : cases) {
        // A new fixture for each row keeps the log to one drag, which the front and back checks
        // below rely on.
        Fixture f;
        KnobDrag drag;
        fw::FloatParam& p = f.smooth();
        const ImGuiID key = 7;
        ki::Result r = ki::update(started(), p, drag, f.gestures, key, c.start, c.k);
        // Four frames of movement.
        for (int i = 0; i < 4; ++i) {
            // The value passed in stays c.start on all four calls, so the running sum has to come
            // from what KnobDrag remembers. Passing r.value back in would hide a drag that forgets
            // it.
            r = ki::update(dragged(c.dx / 4, c.dy / 4, c.shift), p, drag, f.gestures, key, c.start,
                           c.k);
        }
        EXPECT_NEAR(r.value, c.expected, 1e-5f) << c.dx;
        // Read from the last of the four calls, also in the clamped row, where the first step of
        // −120 points already brings 0.5 down to 0.
        EXPECT_TRUE(r.changed);
        ki::update(stopped(), p, drag, f.gestures, key, r.value, c.k);
        ASSERT_GE(f.host->gestures.size(), 3u);
        EXPECT_EQ(f.host->gestures.front(), (Gesture{Call::Begin, f.id(p), 0.0f}));
        EXPECT_EQ(f.host->gestures.back(), (Gesture{Call::End, f.id(p), 0.0f}));
        EXPECT_NEAR(f.host->sets().back().value, c.expected, 1e-5f);
        EXPECT_TRUE(f.host->balanced());
    }
}

TEST(SarnetKnobInteraction, ScrollAndDoubleClickAreOneWholeGestureAndScrollWaitsForTheDrag) {
    Fixture f;
    fw::FloatParam& p = f.smooth();
    KnobDrag drag;
    ki::Input scroll;
    scroll.hovered = true;
    // 100 units lift 0.5 to 0.6, so one unit of scroll is worth 0.001 here.
    scroll.scroll = 100.0f;
    const ki::Result r = ki::update(scroll, p, drag, f.gestures, 1, 0.5f, 1.0f);
    EXPECT_TRUE(r.changed);
    EXPECT_NEAR(r.value, 0.6f, 1e-6f);
    // Comparing the whole log also shows that nothing else was sent. Begin and End are logged with
    // the value 0; only Set carries one.
    EXPECT_EQ(f.host->gestures, (std::vector<Gesture>{{Call::Begin, f.id(p), 0.0f},
                                                      {Call::Set, f.id(p), r.value},
                                                      {Call::End, f.id(p), 0.0f}}));

    // While dragging the wheel does nothing.
    f.host->gestures.clear();
    ki::update(started(), p, drag, f.gestures, 1, 0.5f, 1.0f);
    // A drag frame without movement isolates the wheel: if the scroll were taken, the value would
    // become 0.6 and a Set would be logged.
    ki::Input both = dragged(0.0f, 0.0f);
    both.scroll = 100.0f;
    const ki::Result held = ki::update(both, p, drag, f.gestures, 1, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(held.value, 0.5f);
    ki::update(stopped(), p, drag, f.gestures, 1, 0.5f, 1.0f);
    EXPECT_TRUE(f.host->sets().empty());
    EXPECT_TRUE(f.host->balanced());

    // A double click sends the default.
    f.host->gestures.clear();
    ki::Input twice;
    twice.hovered = true;
    twice.double_clicked = true;
    const ki::Result reset = ki::update(twice, p, drag, f.gestures, 1, 0.9f, 1.0f);
    EXPECT_FLOAT_EQ(reset.value, p.default_normalized_value());
    EXPECT_EQ(f.host->gestures,
              (std::vector<Gesture>{{Call::Begin, f.id(p), 0.0f},
                                    {Call::Set, f.id(p), p.default_normalized_value()},
                                    {Call::End, f.id(p), 0.0f}}));
}

TEST(SarnetKnobInteraction, SteppedParametersGetSnappedValuesAndNoContextSendsNothing) {
    Fixture f;
    fw::FloatParam& p = f.stepped();
    KnobDrag drag;
    ki::update(started(), p, drag, f.gestures, 3, 0.0f, 1.0f);
    // 37 / 240 is about 0.154. This single movement has to give exactly one Set, so the press and
    // the release may add none.
    ki::update(dragged(37.0f, 0.0f), p, drag, f.gestures, 3, 0.0f, 1.0f);
    ki::update(stopped(), p, drag, f.gestures, 3, 0.0f, 1.0f);
    ASSERT_EQ(f.host->sets().size(), 1u);
    const float sent = f.host->sets().front().value;
    EXPECT_FLOAT_EQ(sent, snapped_normalized(p, sent));
    // Guards the check above: if a step happened to lie at 37 / 240, an unsnapped value would pass
    // it.
    EXPECT_NE(sent, 37.0f / 240.0f);

    // Display only: the value still moves for the caller.
    Gestures offline;
    // A second ledger whose context is null. The knob state in drag can be used again because the
    // stopped call above ended the first drag. Moving 120 of 240 points has to return 0.5 although
    // nothing is sent.
    offline.begin_frame(nullptr);
    f.host->gestures.clear();
    ki::update(started(), p, drag, offline, 3, 0.0f, 1.0f);
    const ki::Result r = ki::update(dragged(120.0f, 0.0f), p, drag, offline, 3, 0.0f, 1.0f);
    ki::update(stopped(), p, drag, offline, 3, 0.0f, 1.0f);
    EXPECT_NEAR(r.value, 0.5f, 1e-6f);
    EXPECT_TRUE(f.host->gestures.empty());
}

TEST(SarnetGestures, CutOffDragsEndThroughTheContextTheyBeganWith) {
    Fixture f;
    fw::FloatParam& p = f.smooth();
    fw::FloatParam& q = f.stepped();
    f.gestures.begin(1, fw::ParamPtr(p));
    f.gestures.set(1, fw::ParamPtr(p), 0.3f);
    // The next frame has no context (the panel lost its host) and the
    // control is not drawn: the gesture still ends on the recording host.
    f.gestures.begin_frame(nullptr);
    // Closes the gestures whose key was not used since begin_frame. Key 1 was last used one frame
    // earlier, and its End has to go to the context kept from its Begin, as the current one is
    // null.
    f.gestures.end_untouched();
    EXPECT_EQ(f.gestures.open_count(), 0u);
    EXPECT_TRUE(f.host->balanced());

    // The same key changing parameter under a drag (the engine changed):
    // the old gesture ends before the new one begins.
    f.host->gestures.clear();
    f.gestures.begin_frame(f.host);
    f.gestures.begin(2, fw::ParamPtr(p));
    // Key 2 is open on p, so setting q under it makes the ledger end p and begin q by itself
    // before it sends the Set.
    f.gestures.set(2, fw::ParamPtr(q), 0.0f);
    f.gestures.end_all();
    EXPECT_EQ(f.host->gestures, (std::vector<Gesture>{{Call::Begin, f.id(p), 0.0f},
                                                      {Call::End, f.id(p), 0.0f},
                                                      {Call::Begin, f.id(q), 0.0f},
                                                      {Call::Set, f.id(q), 0.0f},
                                                      {Call::End, f.id(q), 0.0f}}));
    // A discrete edit on a parameter held by a drag closes the drag first.
    f.host->gestures.clear();
    f.gestures.begin(3, fw::ParamPtr(p));
    // discrete sends a whole gesture of its own. Key 3 still holds p, and two gestures on one
    // parameter must not overlap, so the held one is closed and the count falls to 0.
    f.gestures.discrete(fw::ParamPtr(p), 0.25f);
    EXPECT_TRUE(f.host->balanced());
    EXPECT_EQ(f.gestures.open_count(), 0u);
}

// A slider 400 points wide at the top left of an 800 × 100 display.
struct SliderBench {
    testing::HeadlessImGui imgui{{800, 100}, false};
    Fixture f;
    // Initialised from f, so it has to be declared after it. Tests point it at another parameter
    // between frames, and body() picks that up at the next draw.
    fw::FloatParam* param = &f.stepped();
    bool connected = true;
    // Keeps the order the ledger needs: begin_frame, the control, then end_untouched. With
    // end_untouched ahead of slider(), a held drag would be closed before the slider could use its
    // key in that frame.
    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 100});
        // Without padding the slider starts at x = 0, so a pointer at x stands for about x / 400.
        // Begin is what reads the padding, so it can be popped straight after.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("slider", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        f.gestures.begin_frame(connected ? f.host : nullptr);
        slider("Depth", *param, f.gestures, 400.0f);
        f.gestures.end_untouched();
        ImGui::End();
    }
    std::function<void()> frame_body() {
        return [this] { body(); };
    }
    void frame(float delta = 1.0f / 60.0f) { imgui.frame(frame_body(), delta); }
};

TEST(SarnetSlider, ADragSendsItsValuesAsTheyAreAndARailClickOneSnappedEdit) {
    SliderBench b;
    // Drawn once before any input, since Dear ImGui finds the window under the pointer among those
    // it already knows.
    b.frame();
    b.imgui.drag({100, 8}, {300, 8}, 5, b.frame_body());
    b.frame();
    EXPECT_TRUE(b.f.host->balanced());
    const auto sets = b.f.host->sets();
    ASSERT_FALSE(sets.empty());
    // The pointer goes from about 0.25 to 0.75 in five moves; one Set that differs from its own
    // snapped value is enough to prove that a drag does not snap.
    bool unsnapped = false;
    for (const Gesture& g : sets) unsnapped |= g.value != snapped_normalized(*b.param, g.value);
    EXPECT_TRUE(unsnapped);
    EXPECT_EQ(b.f.host->gestures.front().call, Call::Begin);

    // A click on the rail away from the value: one snapped edit.
    b.f.host->gestures.clear();
    // Half a second is longer than Dear ImGui's default double-click time of 0.3 s, so the next
    // press counts as a new single click.
    b.frame(0.5f);
    b.imgui.click({130, 8}, b.frame_body());
    b.frame();
    ASSERT_EQ(b.f.host->gestures.size(), 3u);
    const float sent = b.f.host->gestures[1].value;
    EXPECT_FLOAT_EQ(sent, snapped_normalized(*b.param, sent));
    // 130 / 400 = 0.325; the wide tolerance leaves room for the snap to a step.
    EXPECT_NEAR(sent, 130.0f / 400.0f, 0.2f);

    // Without a context it is disabled and sends nothing.
    b.connected = false;
    b.f.host->gestures.clear();
    b.frame(0.5f);
    b.imgui.drag({100, 8}, {300, 8}, 5, b.frame_body());
    EXPECT_TRUE(b.f.host->gestures.empty());
}

TEST(SarnetSlider, CtrlClickTypesAValueThroughTheParametersOwnParser) {
    SliderBench b;
    b.param = &b.f.rack->sarnet->master; // "50%" and "50" both read as 0.5
    b.frame();
    // The second flag is Ctrl. It is let go before the typing, so that the characters arrive as
    // text and not as shortcuts.
    b.imgui.modifiers(false, true, false);
    b.imgui.click({200, 8}, b.frame_body());
    b.imgui.modifiers(false, false, false);
    b.frame();
    // Opening the text field must not reach the host; the gesture comes with Enter.
    EXPECT_TRUE(b.f.host->gestures.empty());
    // Select all, type, Enter.
    for (const char c : std::string("25")) b.imgui.type(static_cast<unsigned>(c));
    b.frame();
    b.imgui.key(ImGuiKey_Enter, true);
    b.frame();
    b.imgui.key(ImGuiKey_Enter, false);
    b.frame();
    const std::string id = b.f.host->id_of(fw::ParamPtr(*b.param));
    // Exactly 0.25 also shows that the typed digits replaced the old text instead of being added
    // to it.
    EXPECT_EQ(b.f.host->gestures,
              (std::vector<Gesture>{
                  {Call::Begin, id, 0.0f}, {Call::Set, id, 0.25f}, {Call::End, id, 0.0f}}));
    // Text that does not parse changes nothing.
    b.f.host->gestures.clear();
    b.frame(0.5f);
    b.imgui.modifiers(false, true, false);
    b.imgui.click({200, 8}, b.frame_body());
    b.imgui.modifiers(false, false, false);
    b.frame();
    for (const char c : std::string("loud")) b.imgui.type(static_cast<unsigned>(c));
    b.frame();
    b.imgui.key(ImGuiKey_Enter, true);
    b.frame();
    b.imgui.key(ImGuiKey_Enter, false);
    b.frame();
    EXPECT_TRUE(b.f.host->gestures.empty());
}

TEST(SarnetSlider, ADragCutOffByTheSliderGoingAwayEnds) {
    SliderBench b;
    b.frame();
    b.imgui.mouse_move({100, 8});
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    for (float x : {140.0f, 180.0f, 220.0f}) {
        b.imgui.mouse_move({x, 8});
        b.frame();
    }
    // Without an open gesture at this point the checks at the end would also pass for a drag that
    // never started.
    ASSERT_TRUE(b.f.host->open_gestures());
    // The slider is over another parameter now (its row changed under it).
    b.param = &b.f.smooth();
    // The button is still down over these frames and comes up only after them. The log has to
    // balance for the old parameter and for whatever the rest of the drag did to the new one.
    b.frame();
    b.frame();
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_FALSE(b.f.host->open_gestures());
    EXPECT_TRUE(b.f.host->balanced());
}

TEST(SarnetKnobPointer, MarksAndArcFollowTheModulation) {
    using Kind = KnobStroke::Kind;
    const auto count = [](const KnobPointer& k, Kind kind) {
        int n = 0;
        for (const KnobStroke& s : k.strokes) n += s.kind == kind;
        return n;
    };
    // The arguments are whether there is modulation, whether the knob is held, the base value and
    // the modulated value. With the first one false the 0.9 has no effect.
    const KnobPointer plain = knob_pointer(false, false, 0.3f, 0.9f);
    EXPECT_FLOAT_EQ(plain.shown, 0.3f);
    EXPECT_EQ(count(plain, Kind::Tick), 11);
    EXPECT_EQ(count(plain, Kind::Arc) + count(plain, Kind::BaseMark) + count(plain, Kind::ModMark),
              0);

    // At 0.001 apart both marks are drawn but no arc, so the arc needs a wider gap than the marks
    // do.
    const KnobPointer close = knob_pointer(true, false, 0.5f, 0.501f);
    EXPECT_FLOAT_EQ(close.shown, 0.501f);
    EXPECT_EQ(count(close, Kind::Arc), 0);
    EXPECT_EQ(count(close, Kind::BaseMark), 1);
    EXPECT_EQ(count(close, Kind::ModMark), 1);

    const KnobPointer far = knob_pointer(true, false, 0.2f, 0.6f);
    ASSERT_EQ(count(far, Kind::Arc), 1);
    for (const KnobStroke& s : far.strokes) {
        if (s.kind == Kind::Arc) {
            EXPECT_EQ(s.points.size(), 25u);
        }
    }
    // Held by the pointer, the pointer shows the base.
    EXPECT_FLOAT_EQ(knob_pointer(true, true, 0.2f, 0.6f).shown, 0.2f);
    // 0 to the lower left, 0.5 straight up.
    const ImVec2 up = knob_pointer(false, false, 0.5f, 0.5f).strokes.front().points[1];
    EXPECT_NEAR(up.x, 0.0f, 1e-4f);
    EXPECT_NEAR(up.y, -23.0f, 1e-4f);
}

TEST(SarnetMemoryTexts, EachControlHasItsOwnText) {
    struct Case {
        std::size_t index;
        double x;
        const char* text;
    };
    // Index 4 has words of its own at 0 instead of a half-time. The others show the rounding:
    // 0.0123 keeps three decimals and 0.504 becomes a whole 50%.
    const Case cases[] = {{0, 180.0, "180 / s"},       {4, 0.0, "Hold memory"},
                          {4, 0.5, "0.9 s half-time"}, {5, 0.0123, "0.012"},
                          {1, 0.504, "50%"},           {6, 1.0, "100%"}};
    for (const Case& c : cases) EXPECT_EQ(memory_knob_value(c.index, c.x), c.text) << c.index;
}

TEST(SarnetArtwork, LargePicturesShrinkToTheLargestTextureSide) {
    framework::platform::Image big;
    big.width = 4096;
    big.height = 2000;
    big.rgba.assign(static_cast<std::size_t>(big.width) * big.height * 4, 200);
    // A name of this process's own: other checkouts run this test at the
    // same time.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("quillory-sarnet-artwork-" + std::to_string(::getpid()) + ".png");
    std::string error;
    // artwork_image takes an encoded file and not pixels, so the picture goes out as a PNG and is
    // read back as bytes.
    ASSERT_TRUE(framework::platform::write_png(file, big, error)) << error;
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Removed before the size checks, so a failing one leaves no file behind.
    std::filesystem::remove(file);

    const framework::platform::Image fitted = artwork_image("test", bytes, 2048);
    // The longer side sets the scale: 2048 / 4096 = 0.5, which turns 2000 into 1000. Under the
    // limit of 8192 below, the same bytes keep their 4096 and are not enlarged.
    EXPECT_EQ(fitted.width, 2048u);
    EXPECT_EQ(fitted.height, 1000u);
    const framework::platform::Image kept = artwork_image("test", bytes, 8192);
    EXPECT_EQ(kept.width, 4096u);
    // Through a store whose GPU takes 2048 at most.
    testing::FakeTextureStore store;
    store.set_max_size(2048);
    EXPECT_NE(artwork_texture(store, "test", bytes), ImTextureID{});
    ASSERT_EQ(store.created.size(), 1u);
    EXPECT_EQ(store.created[0].width, 2048u);
    EXPECT_EQ(store.created[0].height, 1000u);
}

} // namespace
} // namespace quillory::ui::sarnet
