// The Sarnet panel's modulation matrix, right column and drag-to-modulate,
// driven headlessly over a rack with a recording host context: drops as a
// table, what waits for the host, drags from elsewhere, the rack's own
// drag protocol, the matrix's gesture orders, the source buttons and every
// cut-off knob drag.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/modules.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/mod_drag.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;
namespace rm = rack_modulation;

// Moves a simulated pointer over the panel and checks which routes, messages and host gestures
// come out. Bench draws one frame at a time: the panel, then two further drag sources beside it,
// and it gathers the connections that finish_frame() returns. The panel notes the positions of
// what it draws in a trace, under names; click(), drag_to() and drop() aim at these, so an item
// must have been drawn before it can be used. Results are read from the route parameters, the
// feedback records and the recording host, which can hold values back or be replaced by DeafHost.
const ImVec2 kForeign{1430.0f, 970.0f};
const ImVec2 kCaldris{1430.0f, 940.0f};
constexpr std::size_t kCaldrisModule = 4;

// A host that takes gestures and never applies nor reports a value.
struct DeafHost final : fw::GuiContext {
    fw::PluginApi plugin_api() const override { return fw::PluginApi::Vst3; }
    bool request_resize() override { return true; }
    void raw_begin_set_parameter(fw::ParamPtr) override {}
    // Counts the call and drops the value, so the parameter stays as it was and the route never
    // appears as applied.
    void raw_set_parameter_normalized(fw::ParamPtr, float) override { ++sets; }
    void raw_end_set_parameter(fw::ParamPtr) override {}
    fw::PluginState get_state() override { return {}; }
    void set_state(fw::PluginState) override {}
    // Reports no value as waiting, so the panel cannot learn from the host what it has sent and
    // has to remember it by itself.
    std::optional<float> pending_normalized_value(fw::ParamPtr) const override {
        return std::nullopt;
    }
    int sets = 0;
};

// The panel at scale 1 over a 1440 × 980 display, inside the rack's drag
// protocol, with a drag source of another panel instance (a payload of
// another identity) and a Caldris modulation source beside it.
struct Bench {
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    std::unique_ptr<EmbeddedSarnetZephylPanel> panel =
        std::make_unique<EmbeddedSarnetZephylPanel>(rack->sarnet, rack->sarnet_displays);
    rm::DragMemory drag;
    mod_drag::Records::Trace trace;
    // The connections the rack protocol has asked for, added up over all frames of the test.
    std::vector<rm::ConnectionRequest> requests;
    // While false, the panel is still drawn but gets a null host context.
    bool connected = true;
    // While false, the panel is not drawn and quiet() is called in its place, which is its chance
    // to end an open gesture.
    bool shown = true;
    // A host context in place of the recording one.
    std::shared_ptr<framework::GuiContext> other;
    // The identity the foreign source's payload carries.
    std::uint64_t foreign_identity = 12345;

    // Gives the panel the place where it notes drawn items, outlined destinations and the hover
    // text.
    Bench() { panel->state().mod_drag.trace = &trace; }
    sz::ZephylControls& controls() { return *rack->sarnet; }
    sz::ModRoute& row(std::size_t r) { return controls().modulation[r]; }
    std::string id(fw::ParamPtr p) const { return host->id_of(p); }

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar();
        // Cleared before drawing, so the list holds the outlines of one frame and does not add up.
        trace.outlined.clear();
        if (shown) {
            Scene scene(SceneTransform{}, kPanelSize, ImGui::GetWindowDrawList(), nullptr,
                        &imgui.textures(), &drag);
            // What is declared to the rack protocol counts for the module set at that moment. It
            // is therefore set just around the panel and taken back before the Caldris source sets
            // its own.
            rm::set_module(drag, rack::kSarnet);
            panel->show();
            std::shared_ptr<framework::GuiContext> context;
            if (connected) context = other ? other : std::shared_ptr<framework::GuiContext>(host);
            panel->draw(scene, context);
            rm::set_module(drag, std::nullopt);
        } else {
            panel->quiet();
        }
        // Another panel's handle: the same payload type, another identity.
        ImGui::SetCursorScreenPos({kForeign.x - 5, kForeign.y - 5});
        ImGui::InvisibleButton("foreign", {10, 10});
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
            const mod_drag::Payload payload{foreign_identity, 1};
            // ImGui copies the payload's bytes, so a local variable is enough.
            ImGui::SetDragDropPayload(mod_drag::kPayloadType, &payload, sizeof payload);
            ImGui::EndDragDropSource();
        }
        // A Caldris knob's source.
        rm::set_module(drag, kCaldrisModule);
        ImGui::SetCursorScreenPos({kCaldris.x - 5, kCaldris.y - 5});
        ImGui::InvisibleButton("caldris", {10, 10});
        rm::imgui::Area area(drag);
        // last_item() means the button submitted just before, so no other ImGui item may come
        // between the two.
        rm::source(area, rm::imgui::last_item(), 3, "Caldris LFO");
        rm::set_module(drag, std::nullopt);
        // Comes after the panel and the Caldris source, so both ends of a connection have been
        // declared when the drag is settled for this frame.
        const auto taken = rm::finish_frame(area);
        requests.insert(requests.end(), taken.begin(), taken.end());
        ImGui::End();
    }
    void frame(float dt = 1.0f / 60.0f) {
        imgui.frame([this] { body(); }, dt);
    }
    // A missing name fails the test and gives a point outside the window, so a pointer sent there
    // touches nothing.
    ImVec2 at(const std::string& name) {
        const auto found = trace.items.find(name);
        if (found == trace.items.end()) {
            ADD_FAILURE() << "nothing drawn as " << name;
            return {-100, -100};
        }
        return found->second;
    }
    // Clicks an item where the last frame drew it (a first frame lays out
    // the windows).
    void click(const std::string& name) {
        frame();
        frame();
        imgui.mouse_move(at(name));
        frame();
        // Press and release fall into separate frames, because ImGui has to see the button held on
        // the item before a release counts as a click.
        imgui.mouse_button(0, true);
        frame();
        imgui.mouse_button(0, false);
        frame();
    }
    // Presses at `from`, moves to `to` in steps and releases there; the
    // outlines of the last frame before the release are returned.
    std::vector<Destination> drag_to(ImVec2 from, ImVec2 to) {
        frame();
        imgui.mouse_move(from);
        frame();
        imgui.mouse_button(0, true);
        frame();
        // Six steps with a frame after each carry the pointer past ImGui's drag threshold and let
        // the target be hovered before the release. From x = 100 to 160 the stops are 110, 120 and
        // so on up to 160.
        for (int i = 1; i <= 6; ++i) {
            imgui.mouse_move(
                {from.x + (to.x - from.x) * i / 6.0f, from.y + (to.y - from.y) * i / 6.0f});
            frame();
        }
        // Copied now, since the next frame clears the list and ends the drag.
        const std::vector<Destination> seen = trace.outlined;
        imgui.mouse_button(0, false);
        frame();
        // One more frame, so the panel has also been drawn once with the result of the drop.
        frame();
        return seen;
    }
    // Drags source id 1..8 onto a destination drawn this frame.
    std::vector<Destination> drop(std::uint64_t source, const std::string& destination) {
        // Brings the trace up to date with the tabs the test has chosen before both ends are
        // looked up.
        frame();
        return drag_to(at("handle " + std::to_string(source)), at(destination));
    }
    std::string feedback() {
        const auto& records = panel->state().mod_drag;
        // Returns the first record in the container's order, or an empty text without one, so it
        // suits tests in which one message is present at a time.
        for (const auto& [key, f] : records.feedback) return f.message;
        return {};
    }
    // The time on ImGui's clock at which the message ends, or 0 if there is none.
    double feedback_until() {
        for (const auto& [key, f] : panel->state().mod_drag.feedback) return f.until;
        return 0.0;
    }
    // The parameters written, in the order they were sent, without the begin and end calls. The
    // tests use it to check the order of the writes.
    std::vector<std::string> set_ids() const {
        std::vector<std::string> out;
        for (const auto& g : host->sets()) out.push_back(g.id);
        return out;
    }
    RouteValues values(std::size_t r) {
        sz::ModRoute& m = row(r);
        return {m.mod_source.value(), m.mod_target.value(), m.mod_engine_target.value(),
                m.mod_amount.value()};
    }
};

// In these names the first number is the kind of destination, 0 for a module control and 1 for an
// engine parameter. The second is the value the route stores for it, so "destination 0 7" is
// module target 7, Filter A Cutoff.
const std::string kMixA = "destination 0 1";
const std::string kCutoffA = "destination 0 7";

TEST(SarnetModDrag, DropsFillTheFirstFreeRowWithTheirDepth) {
    struct Case {
        const char* what;
        std::uint8_t bottom_tab, right_tab;
        std::uint64_t source;
        std::string destination;
        RouteValues row;
        const char* message;
    };
    // A row lists source, module target, engine target and depth, and one of the two targets is
    // always 0. The envelopes here start at the full depth of 1.0 and the LFOs at 0.25. LFO 1 is
    // source 5, so LFO 2 is 6 and LFO 4 is 8.
    const Case cases[] = {
        {"Env 1 on A's mix level",
         1,
         0,
         1,
         kMixA,
         {1, 1, 0, 1.0f},
         "Envelope 1 \u2192 Osc A mix level \u00b7 Row 01 \u00b7 +100%"},
        {"LFO 2 on Filter A Cutoff",
         0,
         2,
         6,
         kCutoffA,
         {6, 7, 0, 0.25f},
         "LFO 2 \u2192 Filter A Cutoff \u00b7 Row 01 \u00b7 +25%"},
        {"Env 2 on Master",
         0,
         0,
         2,
         "destination 0 11",
         {2, 11, 0, 1.0f},
         "Envelope 2 \u2192 Rack master level \u00b7 Row 01 \u00b7 +100%"},
        {"LFO 1 on the LFO 1 rate",
         0,
         1,
         5,
         "destination 0 24",
         {5, 24, 0, 0.25f},
         "LFO 1 \u2192 LFO 1 Rate \u00b7 Row 01 \u00b7 +25%"},
        {"LFO 4 on A's first engine knob",
         0,
         0,
         8,
         "destination 1 385",
         {8, 0, 385, 0.25f},
         "LFO 4 \u2192 Osc A \u00b7 Learning Oscillator \u00b7 Frequency \u00b7 Row 01 \u00b7 "
         "+25%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        // The tabs decide what is drawn. A destination on a tab that is not shown would have no
        // position to drop on.
        b.panel->state().bottom_tab = c.bottom_tab;
        b.panel->state().right_tab = c.right_tab;
        b.frame();
        const std::vector<Destination> seen = b.drop(c.source, c.destination);
        EXPECT_FALSE(seen.empty()) << "the panel's destinations are outlined";
        const RouteValues v = b.values(0);
        EXPECT_EQ(v.source, c.row.source);
        EXPECT_EQ(v.target, c.row.target);
        EXPECT_EQ(v.engine_target, c.row.engine_target);
        EXPECT_FLOAT_EQ(v.amount, c.row.amount);
        EXPECT_EQ(b.feedback(), c.message);
        EXPECT_TRUE(b.host->balanced());
        EXPECT_FALSE(mod_drag::current_payload()) << "the drop ends the drag";
        // Destination first, then the other destination, the depth, the source.
        sz::ModRoute& r = b.row(0);
        const bool engine = c.row.engine_target != 0;
        // With the source written last, the row has no source until its destination and depth are
        // in place, so it never modulates a wrong target on the way.
        const std::vector<std::string> order{
            b.id(fw::ParamPtr(engine ? r.mod_engine_target : r.mod_target)),
            b.id(fw::ParamPtr(engine ? r.mod_target : r.mod_engine_target)),
            b.id(fw::ParamPtr(r.mod_amount)), b.id(fw::ParamPtr(r.mod_source))};
        EXPECT_EQ(b.set_ids(), order);
        EXPECT_TRUE(b.requests.empty()) << "a drop in the panel is no rack connection";
    }
}

TEST(SarnetModDrag, WhatIsRoutedOrWaitingIsNotRoutedTwice) {
    Bench b;
    b.panel->state().bottom_tab = 1;
    b.host->hold = true; // the host keeps the values for now
    b.drop(1, kMixA);
    // Four sets make one route: two destinations, the depth and the source.
    ASSERT_EQ(b.host->sets().size(), 4u);
    b.drop(1, kMixA);
    EXPECT_EQ(b.feedback(), "Envelope 1 already modulates Osc A mix level");
    EXPECT_EQ(b.host->sets().size(), 4u) << "no second row";
    // Another source takes the next row, even before the host applied row 1.
    b.drop(2, kMixA);
    EXPECT_EQ(b.feedback(), "Envelope 2 \u2192 Osc A mix level \u00b7 Row 02 \u00b7 +100%");
    // Until here the rows themselves still read as free, and the refusals above came from what the
    // panel knows to be waiting.
    b.host->deliver();
    b.frame();
    EXPECT_EQ(b.values(0).source, 1);
    EXPECT_EQ(b.values(1).source, 2);
    EXPECT_TRUE(b.host->balanced());
}

TEST(SarnetModDrag, APendingRowStopsBlockingAfterTenSeconds) {
    Bench b;
    b.panel->state().bottom_tab = 1;
    auto deaf = std::make_shared<DeafHost>();
    b.other = deaf;
    b.drop(1, kMixA);
    // All four sets reached the host, but none of them changed a parameter.
    EXPECT_EQ(deaf->sets, 4);
    EXPECT_EQ(b.feedback(), "Envelope 1 → Osc A mix level · Row 01 · +100%");
    // Nothing came back, yet the same drop is not made twice and the
    // waiting row is not taken.
    b.drop(1, kMixA);
    EXPECT_EQ(b.feedback(), "Envelope 1 already modulates Osc A mix level");
    b.drop(5, "destination 0 2");
    EXPECT_EQ(b.feedback(), "LFO 1 → Osc A pan · Row 02 · +25%");
    // A single frame of 10.5 seconds takes the clock past the limit. Row 1 was never filled, so it
    // counts as free again and the same drop gets it a second time.
    b.frame(10.5f);
    b.drop(1, kMixA);
    EXPECT_EQ(b.feedback(), "Envelope 1 → Osc A mix level · Row 01 · +100%");
}

TEST(SarnetModDrag, WithEveryRowInUseNothingChangesAndTheMessageLastsFourSeconds) {
    Bench b;
    b.panel->state().bottom_tab = 1;
    for (std::size_t r = 0; r < sz::kModRouteCount; ++r) {
        // Source 7 is not dropped anywhere below, so no row counts as already holding the dropped
        // route.
        b.row(r).mod_source.set_plain_value(7);
        // Runs through the targets 1 to 27 and starts over, which keeps the value in range for any
        // row: r = 0 gives 1, r = 26 gives 27 and r = 27 would give 1 again.
        b.row(r).mod_target.set_plain_value(static_cast<std::int32_t>(r % 27 + 1));
        b.row(r).mod_amount.set_plain_value(0.5f);
    }
    // A row with only a negative zero depth is free.
    b.row(9).mod_source.set_plain_value(0);
    b.row(9).mod_target.set_plain_value(0);
    b.row(9).mod_amount.set_plain_value(-0.0f);
    b.drop(1, kMixA);
    EXPECT_EQ(b.values(9).source, 1);
    // Messages count rows from 1, so index 9 reads "Row 10".
    EXPECT_NE(b.feedback().find("Row 10"), std::string::npos) << b.feedback();
    // Forgets the drop that succeeded, so the check below covers the refused one alone.
    b.host->gestures.clear();
    b.drop(2, kMixA);
    EXPECT_EQ(b.feedback(), mod_drag::kNoEmptyRow);
    EXPECT_TRUE(b.host->gestures.empty());
    const double shown_until = b.feedback_until();
    EXPECT_GT(shown_until, 0.0);
    // The tolerance covers the frames that drag_to() still runs after the drop has set the time.
    EXPECT_NEAR(shown_until - ImGui::GetTime(), 4.0, 0.2);
    // The line under the tab row shows it, then lets it go.
    b.frame();
    EXPECT_TRUE(b.trace.items.contains("feedback"));
    // Only a little more than 3.5 seconds have passed after this frame, so the message still
    // stands. The next 0.6 seconds take it past 4.
    b.frame(3.5f);
    EXPECT_TRUE(b.trace.items.contains("feedback"));
    b.frame(0.6f);
    b.frame();
    EXPECT_FALSE(b.trace.items.contains("feedback"));
}

TEST(SarnetModDrag, ADragFromElsewhereOrWithoutAHostDoesNothing) {
    {
        Bench b;
        b.panel->state().bottom_tab = 1;
        b.frame();
        // The payload has the type the panel expects but not its identity, so no destination is
        // outlined and no row is written.
        const auto seen = b.drag_to(kForeign, b.at(kMixA));
        EXPECT_TRUE(seen.empty());
        EXPECT_TRUE(b.host->gestures.empty());
    }
    {
        Bench b;
        b.connected = false;
        b.panel->state().bottom_tab = 1;
        b.frame();
        // Handles and destinations have positions even without a host, so the drag is really tried
        // and not just missing its start.
        const auto seen = b.drop(1, kMixA);
        EXPECT_TRUE(seen.empty());
        EXPECT_TRUE(b.host->gestures.empty());
        EXPECT_TRUE(b.trace.hover.empty()) << "a dead handle says nothing";
    }
}

TEST(SarnetModDrag, TheRackSeesItsSourcesAndTargets) {
    struct Case {
        std::uint8_t bottom_tab;
        std::string destination;
        std::uint32_t target;
    };
    // The rack sees both kinds of destination in one range of numbers: a module target keeps its
    // value, while an engine parameter has 65536 added, so 385 becomes 65921.
    const Case cases[] = {
        {1, kMixA, 1},
        {0, "destination 1 385", 65536 + 385},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        Bench b;
        b.panel->state().bottom_tab = c.bottom_tab;
        b.frame();
        b.drag_to(kCaldris, b.at(c.destination));
        ASSERT_EQ(b.requests.size(), 1u);
        EXPECT_EQ(b.requests[0].source_module, kCaldrisModule);
        EXPECT_EQ(b.requests[0].target_module, rack::kSarnet);
        EXPECT_EQ(b.requests[0].target, c.target);
        // The connection is passed to the rack, and the panel writes none of its own rows for it.
        EXPECT_TRUE(b.host->gestures.empty());
    }
    // Each Sarnet handle starts a rack drag of its source id less one.
    for (std::uint64_t s = 1; s <= 8; ++s) {
        Bench b;
        b.frame();
        const ImVec2 h = b.at("handle " + std::to_string(s));
        b.imgui.mouse_move(h);
        b.frame();
        b.imgui.mouse_button(0, true);
        b.frame();
        // Far enough to pass ImGui's drag threshold, so the press turns into a drag.
        b.imgui.mouse_move({h.x + 30, h.y + 30});
        b.frame();
        // Read while the button is still down, in the middle of the drag.
        const auto drag = b.drag.read([](const rm::DragRecords& r) { return r.drag; });
        ASSERT_TRUE(drag) << s;
        // Sources count from 1 and signals from 0: handle 1 is signal 0 and handle 8 is signal 7.
        EXPECT_EQ(drag->signal, s - 1);
        EXPECT_EQ(drag->label, std::string(source_name(s)));
        b.imgui.mouse_button(0, false);
        b.frame();
    }
}

TEST(SarnetModDrag, TheHandleInvitesADrag) {
    Bench b;
    b.frame();
    b.imgui.mouse_move(b.at("handle 3"));
    b.frame();
    b.frame();
    EXPECT_EQ(b.trace.hover, "Drag Envelope 3 to a control to modulate it");
}

TEST(SarnetMatrix, ClearAndTheOffChoiceSendInTheirOrder) {
    Bench b;
    sz::ModRoute& r = b.row(0);
    r.mod_source.set_plain_value(1);
    r.mod_engine_target.set_plain_value(385);
    r.mod_amount.set_plain_value(0.5f);
    b.click("clear 1");
    // The source goes first here, the reverse of a drop, so the row stops modulating before its
    // destinations and depth change.
    EXPECT_EQ(b.set_ids(), (std::vector<std::string>{b.id(fw::ParamPtr(r.mod_source)),
                                                     b.id(fw::ParamPtr(r.mod_engine_target)),
                                                     b.id(fw::ParamPtr(r.mod_target)),
                                                     b.id(fw::ParamPtr(r.mod_amount))}));
    EXPECT_TRUE((RouteValues{r.mod_source.value(), r.mod_target.value(),
                             r.mod_engine_target.value(), r.mod_amount.value()})
                    .free());
    EXPECT_TRUE(b.host->balanced());

    // "Off" over an engine destination clears the engine destination first.
    b.host->gestures.clear();
    // "Clear" has emptied the row, so it is filled again for the next step.
    r.mod_source.set_plain_value(1);
    r.mod_engine_target.set_plain_value(385);
    // This click opens the list and the next one picks from it. click() runs two frames before it
    // looks up a position, which gives the popup time to be laid out.
    b.click("combo 1");
    b.click("entry Off");
    EXPECT_EQ(b.set_ids(), (std::vector<std::string>{b.id(fw::ParamPtr(r.mod_engine_target)),
                                                     b.id(fw::ParamPtr(r.mod_target))}));
    EXPECT_EQ(r.mod_engine_target.value(), 0);

    // An engine parameter sets the engine destination, then clears the other.
    b.host->gestures.clear();
    b.click("combo 1");
    // The leading spaces belong to the entry's text, and the name has to match it exactly.
    b.click("entry     Frequency \u00b7 Free mode");
    EXPECT_EQ(b.set_ids(), (std::vector<std::string>{b.id(fw::ParamPtr(r.mod_engine_target)),
                                                     b.id(fw::ParamPtr(r.mod_target))}));
    EXPECT_EQ(r.mod_engine_target.value(), 385);
    EXPECT_TRUE(b.host->balanced());

    // A rack control, at the end of the list: the module destination, then
    // the engine one cleared.
    b.host->gestures.clear();
    b.click("combo 1");
    b.frame();
    b.frame();
    // The popup's window is reached through ImGui's internal state, as its size and position are
    // needed here.
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    EXPECT_LE(popup->Size.y, 393.0f) << "the list is at most 393 high";
    // ImGui sends the wheel to the window under the pointer, so the pointer has to be over the
    // list.
    b.imgui.mouse_move({popup->Pos.x + 100, popup->Pos.y + 100});
    // The wanted entry is out of view at first. Ten frames of three notches scroll towards the
    // end, and ImGui stops at the last line, so scrolling too far does no harm.
    for (int i = 0; i < 10; ++i) {
        b.imgui.wheel(-3.0f);
        b.frame();
    }
    b.click("entry Filter B Cutoff");
    EXPECT_EQ(b.set_ids(), (std::vector<std::string>{b.id(fw::ParamPtr(r.mod_target)),
                                                     b.id(fw::ParamPtr(r.mod_engine_target))}));
    // Target 9 takes the place of engine destination 385 from the step before, and the row never
    // keeps both.
    EXPECT_EQ(r.mod_target.value(), 9);
    EXPECT_EQ(r.mod_engine_target.value(), 0);
    EXPECT_TRUE(b.host->balanced());

    // A free row's "Clear" is disabled.
    b.host->gestures.clear();
    b.click("clear 2");
    EXPECT_TRUE(b.host->gestures.empty());
}

TEST(SarnetRightBank, ASourceButtonSelectsAndShowsItsTab) {
    Bench b;
    // Starts on a tab that belongs to neither kind of source, so that the change to 0 for
    // envelopes or to 1 for LFOs can be seen.
    b.panel->state().right_tab = 2;
    b.click("source Env 3");
    // The buttons count from 1 and the stored index from 0, so Env 3 is index 2.
    EXPECT_EQ(b.panel->state().envelope_index, 2u);
    EXPECT_EQ(b.panel->state().right_tab, 0u);
    // The selected one again: still a click that shows its tab.
    b.panel->state().right_tab = 2;
    b.click("source Env 3");
    EXPECT_EQ(b.panel->state().right_tab, 0u);
    b.click("source LFO 2");
    EXPECT_EQ(b.panel->state().lfo_index, 1u);
    EXPECT_EQ(b.panel->state().right_tab, 1u);
    // Choosing a source is a matter of the editor alone, and the host hears nothing of it.
    EXPECT_TRUE(b.host->gestures.empty());
}

TEST(SarnetRightBank, AKnobDragEndsItsGestureWhenTheKnobGoesAway) {
    struct Case {
        const char* what;
        std::function<void(Bench&)> cut;
    };
    // Each case takes the knob or the host away in the middle of the drag. Tempo sync, for one,
    // puts another knob in the place of Rate, so the dragged one is no longer drawn.
    const Case cases[] = {
        {"the host switches tempo sync on",
         [](Bench& b) { b.controls().lfos[0].lfo_sync.set_plain_value(true); }},
        {"the panel is hidden", [](Bench& b) { b.shown = false; }},
        {"another tab is shown", [](Bench& b) { b.panel->state().right_tab = 2; }},
        {"the host context goes", [](Bench& b) { b.connected = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.panel->state().right_tab = 1;
        b.frame();
        const ImVec2 k = b.at("knob Rate");
        b.imgui.mouse_move(k);
        b.frame();
        b.imgui.mouse_button(0, true);
        b.frame();
        b.imgui.mouse_move({k.x + 20, k.y});
        b.frame();
        // Makes sure a gesture is open before the cut; without one the checks below would prove
        // nothing.
        ASSERT_TRUE(b.host->open_gestures());
        c.cut(b);
        // The pointer moves on with the button down, as it would under a hand that has not noticed
        // the change.
        b.imgui.mouse_move({k.x + 40, k.y});
        b.frame();
        b.frame();
        // The gesture must have ended without a release. In the last case the panel no longer gets
        // a context, yet the end still has to reach the host that got the begin.
        EXPECT_FALSE(b.host->open_gestures());
        EXPECT_TRUE(b.host->balanced());
        b.imgui.mouse_button(0, false);
        b.frame();
        // The late release must not send an end for the second time.
        EXPECT_TRUE(b.host->balanced());
    }
}

TEST(SarnetRightBank, TempoSyncSwapsRateForBeatsInThePlace) {
    Bench b;
    b.panel->state().right_tab = 1;
    b.frame();
    const ImVec2 rate = b.at("knob Rate");
    b.controls().lfos[0].lfo_sync.set_plain_value(true);
    b.frame();
    EXPECT_EQ(b.at("knob Beats per cycle").x, rate.x);
    EXPECT_EQ(b.at("knob Beats per cycle").y, rate.y);
    // Target 24, the LFO 1 rate, can still be dropped on at the same height while the beats knob
    // is shown.
    EXPECT_EQ(b.at("destination 0 24").y, rate.y);
}

} // namespace
} // namespace quillory::ui::sarnet

namespace quillory::ui::sarnet {
namespace {

TEST(SarnetRightBank, AKnobDragIsOneGestureAndWithoutAHostNothing) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "with a host" : "without one");
        Bench b;
        b.connected = connected;
        // Tab 2 holds the filters, where the Cutoff knob is drawn.
        b.panel->state().right_tab = 2;
        fw::FloatParam& cutoff = b.controls().filters[0].filter_cutoff;
        // Kept to compare with: it has to rise with a host and stay exactly the same without one.
        const float before = cutoff.normalized_value();
        b.frame();
        b.frame();
        const ImVec2 k = b.at("knob Cutoff");
        b.imgui.mouse_move(k);
        b.frame();
        b.imgui.mouse_button(0, true);
        b.frame();
        // Three moves of 10 pixels each, with the button held throughout, so they all belong to
        // one drag.
        for (int i = 1; i <= 3; ++i) {
            b.imgui.mouse_move({k.x, k.y - 10.0f * i}); // upwards raises it
            b.frame();
        }
        b.imgui.mouse_button(0, false);
        b.frame();
        EXPECT_TRUE(b.host->balanced());
        if (connected) {
            ASSERT_FALSE(b.host->gestures.empty());
            // The record has to start with the begin and finish with the end, with the sets of all
            // moves in between.
            EXPECT_EQ(b.host->gestures.front().call, Call::Begin);
            EXPECT_EQ(b.host->gestures.front().id, b.id(fw::ParamPtr(cutoff)));
            EXPECT_EQ(b.host->gestures.back().call, Call::End);
            EXPECT_GT(cutoff.normalized_value(), before);
        } else {
            // Without a host the knob must not write to the parameter directly either, so the
            // value stays untouched.
            EXPECT_TRUE(b.host->gestures.empty());
            EXPECT_EQ(cutoff.normalized_value(), before);
        }
    }
}

} // namespace
} // namespace quillory::ui::sarnet
