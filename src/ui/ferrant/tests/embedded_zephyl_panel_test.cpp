// The Ferrant slot panel drawn headlessly over a real rack, with a recording
// host context: which oscillator the audio side publishes, the display copy
// under the sequence counter, the peak, the trigger write-back, the shared
// artwork texture and its release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/ferrant/runtime/embedded_zephyl.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/circuit_display.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/ferrant/panels/panel_controls.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui::zephyl {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;

// One rack, one panel over its first slot, and the switches a test flips between frames. Members
// are destroyed in reverse order, so the panel goes while the ImGui context and its textures still
// exist; keep imgui declared above panel.
struct Bench {
    // The toolbar lists the user's engine presets.
    ::quillory::testing::TemporaryHome home;
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    // Records the gestures and sets the panel sends, so tests can compare them in order.
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    std::unique_ptr<EmbeddedZephylPanel> panel =
        std::make_unique<EmbeddedZephylPanel>(rack->ferrant1, rack->ferrant1_display, 0);
    rack_modulation::DragMemory drag;
    // When false, the panel is drawn with a null module context, as if no host were attached.
    bool connected = true;
    // When false, frames call quiet() on the panel instead of drawing it, which stands for another
    // module having the focus.
    bool shown = true;
    // Null means the store belonging to the ImGui context. A test sets its own to look at the
    // textures after the context has gone.
    framework::platform::TextureStore* store = nullptr;

    ::ferrant::ZephylDisplay& display() { return *rack->ferrant1_display; }
    ::ferrant::DisplayState& block(std::size_t i) { return *display().oscillators[i]; }
    // The three flags read as one value, so a single comparison also shows that the other two
    // oscillators are off.
    std::array<int, 3> visible() {
        return {block(0).visible.load(), block(1).visible.load(), block(2).visible.load()};
    }

    // Draws one frame's contents. The window is pinned to the origin at the display's size,
    // because several tests aim the mouse at fixed coordinates.
    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Once a test has reset the panel, neither branch runs and the window stays empty, so
        // frames can still be drawn afterwards.
        if (shown && panel) {
            // Built anew each frame and inside Begin and End, since it takes the current window's
            // draw list.
            Scene scene(SceneTransform{}, {1440, 980}, ImGui::GetWindowDrawList(), nullptr,
                        store != nullptr ? store : &imgui.textures(), &drag);
            // Drags begun or dropped while the panel draws belong to module 0. The mark is taken
            // off again below, so nothing drawn later is counted as this module's.
            rack_modulation::set_module(drag, 0);
            panel->show();
            panel->draw(scene, connected ? rack::ModuleContext::create(host, 0) : nullptr);
            rack_modulation::set_module(drag, std::nullopt);
        } else if (panel) {
            panel->quiet();
        }
        ImGui::End();
    }
    void frame() {
        imgui.frame([this] { body(); });
    }
    // Frames until the picture decoded off the editor thread is uploaded.
    void frame_with_artwork() {
        frame();
        for (const UiState& o : panel->state().oscillators) {
            // An oscillator may hold no artwork, for instance when its faceplate was not drawn,
            // hence the check before waiting.
            if (o.artwork) o.artwork->wait();
        }
        // The first frame starts the decoding and the loop waits for its end; this second frame
        // can then upload the result.
        frame();
    }
};

// The flags follow what is drawn, not what is selected: writing `selected` changes nothing until a
// frame is drawn.
TEST(ZephylPanelVisibility, OnlyTheShownOscillatorOfTheShownSlotIsPublished) {
    Bench b;
    b.panel->state().selected = 1;
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 1, 0})) << "oscillator B";
    b.panel->state().selected = 2;
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 1, 0})) << "until the next frame";
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 0, 1})) << "oscillator C";
    b.shown = false; // another module is focused
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 0, 0}));
    b.shown = true;
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 0, 1}));
    // The display belongs to the rack and outlives the panel, so a dropped panel has to clear its
    // flag itself. Otherwise the audio side would keep seeing a shown oscillator.
    b.panel.reset();
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 0, 0})) << "panel dropped";
}

TEST(ZephylPanelVisibility, ARenderedBlockMovesOnlyTheShownBlocksSequence) {
    Bench b;
    // Shares the parameters and the display with the panel, so what this side writes is what the
    // panel copies.
    auto audio =
        ::ferrant::EmbeddedZephyl::create(b.rack->ferrant1, b.rack->ferrant1_display, 48000.0f);
    ASSERT_TRUE(audio);
    b.panel->state().selected = 1;
    // Drawn before the audio runs, so that the visible flag of oscillator B is already set when
    // the block is rendered.
    b.frame();
    audio->begin_span(120.0f);
    for (int i = 0; i < 128; ++i)
        audio->frame_with_modulation({0.2f * std::sin(0.1f * i), 0.0f}, {});
    audio->end_span();
    EXPECT_EQ(b.block(0).sequence.load(), 0u);
    // A write makes the counter odd while it is under way and even when it is complete, so 0 to 2
    // is exactly one finished write for the 128 frames.
    EXPECT_EQ(b.block(1).sequence.load(), 2u);
    EXPECT_EQ(b.block(2).sequence.load(), 0u);
    b.frame();
    // The next frame's copy carries the block's tail over as the circuit counter.
    EXPECT_EQ(b.panel->state().oscillators[1].circuit_counter, b.block(1).snapshot_tail.load());
}

// The display words are copied only under an even sequence, while the peak is exchanged for 0 on
// every drawn frame. The two paths are checked apart: the refused copy keeps the old colours
// although the peak still moves on.
TEST(ZephylPanelDisplayCopy, AnOddSequenceKeepsThePreviousCopyAndThePeakIsTaken) {
    Bench b;
    ::ferrant::DisplayFrame f;
    f.colors = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    f.snapshot_code = 0x123456;
    // With the value 3, both `icosik` and `palette21_on` must come out true below.
    f.state_word = 3;
    f.su3_shown = 1;
    f.snapshot_tail = 77;
    b.block(0).write_frame(f);
    b.block(0).raise_peak(0.5f);
    b.frame();
    // A reference into the panel's state, so the checks after later frames read the new values
    // without fetching it again.
    UiState& a = b.panel->state().oscillators[0];
    EXPECT_EQ(a.heads, f.colors);
    EXPECT_EQ(a.input_word, 0x123456u);
    EXPECT_TRUE(a.icosik && a.palette21_on && a.su3_view);
    EXPECT_EQ(a.circuit_counter, 77u);
    EXPECT_EQ(a.peak, 0.5);
    EXPECT_EQ(b.block(0).peak.load(), 0u) << "taken and reset to 0";

    // The writer is busy: odd counter, words half written.
    b.block(0).sequence.store(5);
    b.block(0).colors[0].store(0.9);
    b.frame();
    EXPECT_EQ(a.heads[0], 0.1);
    // The peak went from 0.5 to 0 although the copy was refused: it was taken in the first frame
    // and nothing has raised it since.
    EXPECT_EQ(a.peak, 0.0);
    // Even again, so the 0.9 written during the refused frame is now accepted.
    b.block(0).sequence.store(6);
    b.frame();
    EXPECT_EQ(a.heads[0], 0.9);
}

// The profile is smoothed from frame to frame, and a NaN mixed into a running blend would stay
// there for good. Bad frames come first and good ones after, to show that nothing was left behind.
TEST(ZephylPanelDisplayCopy, ANonFiniteFrameFollowedByGoodOnesLeavesTheLensesFinite) {
    Bench b;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    ::ferrant::DisplayFrame bad;
    bad.colors.fill(nan);
    bad.snapshot.fill(nan);
    bad.snapshot_extra = nan;
    b.block(0).write_frame(bad);
    // Several frames, so that bad values would have every chance to enter the smoothed state.
    for (int i = 0; i < 5; ++i) b.frame();
    ::ferrant::DisplayFrame good;
    good.colors = {1, 0, 0, 0, 0, 1};
    good.snapshot_tail = 10;
    b.block(0).write_frame(good);
    for (int i = 0; i < 30; ++i) b.frame();
    const UiState& a = b.panel->state().oscillators[0];
    // The profile is checked before the mesh, so a failure tells whether the smoother or the lens
    // geometry is at fault.
    for (const auto& point : a.ribbon.profile) {
        for (float v : point) ASSERT_TRUE(std::isfinite(v));
    }
    LensMesh lens;
    build_lens(a.ribbon, 0, 125.0, 235.0, lens);
    for (const PanelPoint& p : lens.positions)
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

// The panel holds a copy of the trigger mode and a pending mark. With a context a pending mark
// becomes Begin, Set and End; without one it is cleared and the copy is refreshed from the
// parameter.
TEST(ZephylPanelTrigger, AChangedModeIsWrittenBackAsOneGestureOnlyWithAContext) {
    Bench b;
    auto& trigger = b.rack->ferrant1->oscillators[0].osc_trigger;
    trigger.set_plain_value(1);
    b.connected = false;
    b.panel->state().oscillators[0].trigger_pending = true;
    b.frame();
    // The mark must not survive the frame, or the change would be sent late, once a host is
    // attached.
    EXPECT_FALSE(b.panel->state().oscillators[0].trigger_pending);
    EXPECT_TRUE(b.host->gestures.empty()) << "dropped without a context";
    EXPECT_EQ(trigger.value(), 1);
    EXPECT_EQ(b.panel->state().oscillators[0].held_trigger, 1) << "copied from the parameter";

    b.connected = true;
    b.frame();
    EXPECT_TRUE(b.host->gestures.empty()) << "nothing pending";
    // The held mode is still the 1 copied from the parameter, so 1 is the value the gesture must
    // carry.
    b.panel->state().oscillators[0].trigger_pending = true;
    b.frame();
    // The host receives normalized values, so the expected Set is the plain mode 1 converted by
    // the parameter itself.
    const fw::ParamPtr p(trigger);
    const std::vector<RecordingContext::Gesture> expected = {
        {Call::Begin, "z1_osc_trigger_1", 0.0f},
        {Call::Set, "z1_osc_trigger_1", p.preview_normalized(1.0f)},
        {Call::End, "z1_osc_trigger_1", 0.0f}};
    EXPECT_EQ(b.host->gestures, expected);
    EXPECT_EQ(b.host->resize_requests, 0);
}

// The write-back happens as part of drawing the faceplate. While the workspace covers it, the
// pending mark waits and no artwork is loaded; closing the workspace lets both happen in the next
// frame.
TEST(ZephylPanelWorkspace, AnOpenFirmwareWorkspaceCoversTheFaceplate) {
    Bench b;
    b.panel->state().selected = 2;
    b.panel->state().oscillators[2].firmware.workspace_open = true;
    b.panel->state().oscillators[2].trigger_pending = true;
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 0, 1})) << "still the shown oscillator's data";
    EXPECT_FALSE(b.panel->state().oscillators[2].artwork) << "no faceplate, no picture";
    EXPECT_TRUE(b.host->gestures.empty());
    b.panel->state().oscillators[2].firmware.workspace_open = false;
    b.frame();
    EXPECT_TRUE(b.panel->state().oscillators[2].artwork);
    // Begin, Set and End, from the mark that was set before the workspace was closed.
    EXPECT_EQ(b.host->gestures.size(), 3u) << "the faceplate's write-back";
}

// Walks the toolbar through opening, resetting and closing the workspace of oscillator B, and
// checks that oscillator A's state is untouched.
TEST(ZephylPanelWorkspace, ToolbarOpensEachOscillatorsOwnWorkspace) {
    Bench b;
    b.panel->state().selected = 1;
    b.frame();
    firmware_ui::State& fw = b.panel->state().oscillators[1].firmware;
    EXPECT_TRUE(fw.listed);
    const DrawnControl* face = fw.find("Remove faceplate");
    ASSERT_NE(face, nullptr);
    EXPECT_FLOAT_EQ(face->min.x, 18.0f); // the strip at (12, 7), 6 inside
    // Clicks the centre of a control found by its label in the last drawn frame, then draws once
    // more so the lists show the result. The lambda returns void because a failed ASSERT leaves
    // only the function it stands in, so the test itself goes on.
    const auto press = [&](std::string_view label) {
        const DrawnControl* c = fw.find(label);
        ASSERT_NE(c, nullptr) << label;
        b.imgui.click({(c->min.x + c->max.x) * 0.5f, (c->min.y + c->max.y) * 0.5f},
                      [&] { b.body(); });
        b.frame();
    };
    press("Remove faceplate");
    EXPECT_TRUE(fw.workspace_open);
    EXPECT_FALSE(b.panel->state().oscillators[0].firmware.workspace_open);
    EXPECT_EQ(fw.cables.size(), 10u);
    ASSERT_NE(fw.find("Reset firmware"), nullptr);
    // Clears earlier gestures, so that the count below is the reset's alone.
    b.host->gestures.clear();
    press("Reset firmware");
    // An assertion that stops the test, because front() on an empty list would be undefined.
    ASSERT_EQ(b.host->sets().size(), 22u);
    // The ending _2 is the second oscillator, as _1 in the trigger's id is the first: the reset
    // goes to the shown oscillator's parameters.
    EXPECT_EQ(b.host->sets().front().id, "z1_engine_fw_n1_op_2");
    press("Replace faceplate");
    EXPECT_FALSE(fw.workspace_open);
    EXPECT_TRUE(fw.cables.empty());
    EXPECT_EQ(fw.find("Reset firmware"), nullptr);
    ASSERT_NE(fw.find("Remove faceplate"), nullptr);
}

// The instrument pictures among a store's textures (the faceplate's knob and
// switch pictures, at most 276 pixels wide, stay with the ImGui context).
std::vector<testing::FakeTextureStore::Created> pictures(const testing::FakeTextureStore& store) {
    std::vector<testing::FakeTextureStore::Created> out;
    for (const auto& c : store.created) {
        if (c.width > 276) out.push_back(c);
    }
    return out;
}
// The pictures created and not yet released, matched by id. Zero means that everything large went
// back to the store.
std::size_t live_pictures(const testing::FakeTextureStore& store) {
    std::size_t n = 0;
    for (const auto& c : pictures(store)) {
        // Adds the comparison's bool: 1 when the id is not among the released ones, 0 when it is.
        n += std::find(store.released.begin(), store.released.end(), c.id) == store.released.end();
    }
    return n;
}

TEST(ZephylPanelArtwork, OneTextureSharedByTheOscillatorsAndGivenBackWithThePanel) {
    {
        Bench b;
        b.frame_with_artwork();
        // Visits every oscillator and returns to the first, so both a first showing and a repeated
        // one would reveal a second texture.
        for (std::size_t osc : {0u, 1u, 2u, 0u}) {
            b.panel->state().selected = osc;
            b.frame();
        }
        b.frame();
        const auto made = pictures(b.imgui.textures());
        ASSERT_EQ(made.size(), 1u) << "a steady frame creates none";
        EXPECT_EQ(made[0].width, 2880u);
        EXPECT_EQ(made[0].height, 1960u);
        EXPECT_EQ(made[0].filter, framework::platform::TextureStore::Filter::Linear);
        for (const UiState& o : b.panel->state().oscillators) {
            // Compares the pointers themselves: the oscillators share one object, not equal
            // copies.
            EXPECT_EQ(o.artwork.get(), b.panel->state().oscillators[0].artwork.get());
        }
        b.panel.reset();
        // Checked while the bench, and with it the store, still exists.
        EXPECT_EQ(live_pictures(b.imgui.textures()), 0u);
    }
    {
        Bench b;
        // Set before the first frame, since the limit has to be known when the picture is
        // uploaded.
        b.imgui.textures().set_max_size(2048);
        b.frame_with_artwork();
        const auto made = pictures(b.imgui.textures());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].width, 2048u);
        // The proportions are kept: 1960 × 2048 / 2880 = 1393.8, rounded to 1394.
        EXPECT_EQ(made[0].height, 1394u);
    }
    // The window's context goes first: the panel, dropped later, must not
    // reach the store that went with it.
    testing::FakeTextureStore store;
    // Declared outside the block so it outlives the bench, and after the store so it goes before
    // the store if the test ends early.
    std::unique_ptr<EmbeddedZephylPanel> survivor;
    {
        Bench b;
        b.store = &store;
        b.frame_with_artwork();
        // Takes the panel out of the bench, whose destruction at the end of this block then ends
        // the ImGui context without it.
        survivor = std::move(b.panel);
    }
    ASSERT_EQ(pictures(store).size(), 1u);
    survivor.reset();
    // The store object still exists here, so a release call would be recorded; none may be made
    // once the context has gone.
    EXPECT_TRUE(store.released.empty());
}

TEST(ZephylPanelArtwork, ThePanelDrawsBeforeThePictureIsReadyAndDropsItWhileDecoding) {
    Bench b;
    b.frame(); // decoding starts; the frame does not wait for it
    ASSERT_TRUE(b.panel->state().oscillators[0].artwork);
    b.panel.reset(); // waits for the decoding, uploads nothing
    EXPECT_EQ(pictures(b.imgui.textures()).size(), 0u);
}

TEST(ZephylPanelArtwork, TheEmbeddedPictureDecodesAtItsSize) {
    testing::HeadlessImGui imgui{{64, 64}, false};
    testing::FakeTextureStore store;
    imgui.frame([&] {
        // Loaded, awaited and dropped within one frame: the pointer ends with the lambda, which
        // accounts for the single release counted below.
        auto art = ArtworkTexture::load(store);
        art->wait();
        EXPECT_NE(art->texture(), ImTextureID{});
    });
    ASSERT_EQ(store.created.size(), 1u);
    EXPECT_EQ(store.created[0].width, 2880u);
    EXPECT_EQ(store.created[0].height, 1960u);
    EXPECT_EQ(store.released.size(), 1u);
}

// Each slot's panel must know its own index, since both have the same type and kind.
TEST(ZephylPanels, TheRacksTwoSlotsGetTheirOwnPanels) {
    auto rack = rack::Rack::create(false);
    const auto one = make_zephyl_panel(rack, 0);
    const auto two = make_zephyl_panel(rack, 1);
    EXPECT_EQ(one->kind(), PanelKind::FerrantZephyl);
    EXPECT_EQ(static_cast<EmbeddedZephylPanel&>(*one).slot(), 0u);
    EXPECT_EQ(static_cast<EmbeddedZephylPanel&>(*two).slot(), 1u);
    // Two sources per oscillator starting at 11: for index 2, head A is 11 + 2 × 2 = 15 and head B
    // the one after it.
    EXPECT_EQ(head_a_source(2), 15u);
    EXPECT_EQ(head_b_source(2), 16u);
}

// A drag from Caldris (module 4) under way over the slot panel: a release
// over a knob asks the rack for a connection to the knob's target.
std::vector<rack_modulation::ConnectionRequest> drop_from_caldris(Bench& b, ImVec2 at) {
    // Puts the drag record in place by hand, so no Caldris panel has to be drawn.
    b.drag.write([](rack_modulation::DragRecords& r) {
        r.drag = rack_modulation::Drag{"Caldris", 4, {}, 3, 0};
    });
    // Hover, press and release each get a frame of their own, because ImGui works out hovering and
    // button changes frame by frame.
    b.imgui.mouse_move(at);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_button(0, false);
    b.frame();
    // Takes the requests out and leaves an empty list, so a second drop in the same test returns
    // only its own.
    return b.drag.write(
        [](rack_modulation::DragRecords& r) { return std::exchange(r.requests, {}); });
}

// The same faceplate position has to stand for another target when another oscillator is shown.
TEST(ZephylPanelRouting, FaceplateKnobsAreTheShownOscillatorsRackTargets) {
    Bench b;
    b.panel->state().selected = 1;
    b.frame();
    auto requests = drop_from_caldris(b, {203, 237}); // FEEDBACK
    ASSERT_EQ(requests.size(), 1u);
    // Feedback of oscillator B; oscillator A's feedback is target 2.
    EXPECT_EQ(requests[0].target, 10u);
    EXPECT_EQ(requests[0].target_module, 0u);
    b.panel->state().selected = 2;
    // Draws the faceplate of oscillator C before the drag starts, so the drop does not meet the
    // knobs of B.
    b.frame();
    requests = drop_from_caldris(b, {203, 373}); // OUTPUT
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, 23u);
    requests = drop_from_caldris(b, {1050, 697}); // MASTER, in the side panel
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, 29u);
}

// Presses on the two head handles and reads the drag they start, looking at its label, source key
// and module.
TEST(ZephylPanelRouting, TheHeadSourcesAreTheShownOscillatorsHeads) {
    Bench b;
    b.panel->state().selected = 2;
    b.frame();
    b.imgui.mouse_move({529, 711});
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    const auto drag = b.drag.read([](const rack_modulation::DragRecords& r) { return r.drag; });
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(drag->label, "Osc C Head A color");
    // Sources from 11 to 34 have a rack key three lower, so 15 becomes 12.
    EXPECT_EQ(drag->signal, 12u) << "source 15 under its rack key";
    EXPECT_EQ(drag->source_module, 0u);
    b.imgui.mouse_button(0, false);
    b.frame();
    // Removes what is left of the first drag, so the second check cannot pass on an old record.
    b.drag.write([](rack_modulation::DragRecords& r) { r.drag.reset(); });
    b.imgui.mouse_move({1019, 711});
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    const auto second = b.drag.read([](const rack_modulation::DragRecords& r) { return r.drag; });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->label, "Osc C Head B color");
    b.imgui.mouse_button(0, false);
    b.frame();
}

TEST(ZephylPanelRouting, EditEngineSwitchesTheFaceplate) {
    Bench b;
    zephyl_ui::PanelLog log;
    b.panel->set_panel_log(&log);
    b.frame();
    const zephyl_ui::LoggedItem* edit = nullptr;
    // Searches the log of the frame just drawn for the button's position instead of fixing it in
    // the test.
    for (const auto& i : log.items) {
        if (i.label == "EDIT ENGINE C") edit = &i;
    }
    ASSERT_NE(edit, nullptr);
    // Copied out before the log is cleared, as `edit` points into the list that clear() empties.
    const ImVec2 at = edit->centre();
    log.clear();
    b.imgui.click(at, [&b, &log] {
        log.clear();
        b.body();
    });
    EXPECT_EQ(b.panel->state().selected, 2u);
    // The click changes the selection; a further frame publishes it in the visible flags.
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<int, 3>{0, 0, 1}));
}

// Where a control of the side or bottom panel lies, found in the panel's
// log of the last frame.
std::optional<ImVec2> logged(const zephyl_ui::PanelLog& log, std::string_view label) {
    // Returns the first match by value, so the position stays usable after the log is cleared for
    // the next frame.
    for (const auto& i : log.items) {
        if (i.label == label) return i.centre();
    }
    return std::nullopt;
}

// A gesture begun by a drag has to be ended even when the mouse button never comes up over the
// control. Each case starts a real drag, cuts it off by hiding or dropping the panel, and then
// releases the button.
TEST(ZephylPanelGestures, EveryDragCutOffEndsItsGesture) {
    // Hidden goes through quiet() in the next frame; Dropped goes through the panel's destructor.
    enum class Cut { Hidden, Dropped };
    struct Case {
        const char* name;
        const char* tab;   // clicked first, when set
        const char* label; // logged control, or none for a fixed point
        ImVec2 at;
        Cut cut;
    };
    const Case cases[] = {
        {"side knob hidden", nullptr, nullptr, {1118, 321}, Cut::Hidden},
        {"side knob dropped", nullptr, nullptr, {1118, 321}, Cut::Dropped},
        {"master slider hidden", nullptr, "MASTER", {}, Cut::Hidden},
        {"master slider dropped", nullptr, "MASTER", {}, Cut::Dropped},
        {"glissando hidden", nullptr, "##glissando", {}, Cut::Hidden},
        {"glissando dropped", nullptr, "##glissando", {}, Cut::Dropped},
        {"cross-FM knob hidden", "CROSS-MODULATION", nullptr, {158, 858}, Cut::Hidden},
        {"bend slider hidden", "PITCH BEND", "BEND A", {}, Cut::Hidden},
        {"bend slider dropped", "PITCH BEND", "BEND A", {}, Cut::Dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.rack->ferrant1->oscillators[0].osc_trigger.set_plain_value(1); // glissando usable
        zephyl_ui::PanelLog log;
        b.panel->set_panel_log(&log);
        // Clears the log at the start of each frame, so a looked-up position is the one drawn
        // last.
        const auto body = [&b, &log] {
            log.clear();
            b.body();
        };
        b.imgui.frame(body);
        if (c.tab != nullptr) {
            const auto tab = logged(log, c.tab);
            ASSERT_TRUE(tab.has_value());
            b.imgui.click(*tab, body);
            // The click only switches the tab; this frame draws its contents, so their labels can
            // be found in the log.
            b.imgui.frame(body);
        }
        ImVec2 at = c.at;
        if (c.label != nullptr) {
            const auto found = logged(log, c.label);
            ASSERT_TRUE(found.has_value());
            at = *found;
        }
        b.imgui.mouse_move(at);
        b.imgui.frame(body);
        b.imgui.mouse_button(0, true);
        b.imgui.frame(body);
        // Two moves of 15 pixels with a frame after each, so that the control sees a drag under
        // way and not just a press.
        b.imgui.mouse_move({at.x + 15.0f, at.y});
        b.imgui.frame(body);
        b.imgui.mouse_move({at.x + 30.0f, at.y});
        b.imgui.frame(body);
        // Without an open gesture at this point the checks below would pass without testing
        // anything.
        ASSERT_TRUE(b.host->open_gestures());
        if (c.cut == Cut::Hidden) {
            b.shown = false;
            b.imgui.frame(body);
        } else {
            // No frame follows: the gesture must be ended by the time the destructor returns.
            b.panel.reset();
        }
        EXPECT_FALSE(b.host->open_gestures());
        EXPECT_TRUE(b.host->balanced());
        // The late release must not send a second End, which the balance check after it would
        // show.
        b.imgui.mouse_button(0, false);
        b.imgui.frame(body);
        EXPECT_TRUE(b.host->balanced());
    }
}

} // namespace
} // namespace quillory::ui::zephyl
