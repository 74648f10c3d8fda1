// The Caldris panel driven headlessly over a real rack with a recording host
// context: realm tiles, buttons, knobs, menus, the value entry and the
// gesture bookkeeping.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <imgui_internal.h>

#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/caldris/caldris_panel.hpp"
#include "src/ui/caldris/canvas/faceplate.hpp"
#include "src/ui/caldris/tests/edit_probe.hpp"
#include "src/ui/editor/key_focus.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui {
namespace {

namespace params = ::caldris::params;
namespace slot = ::caldris::params::slot;
using testing::RecordingContext;
using Call = RecordingContext::Call;

// A setter for arranging stored values before a check.
class StoreOnly final : public caldris::ParamSetter {
  public:
    // Begin and end do nothing and the set goes straight to the parameter, so arranging a value
    // leaves no trace in the recording context that the tests check.
    void raw_begin_set_parameter(framework::ParamPtr) override {}
    void raw_set_parameter_normalized(framework::ParamPtr p, float v) override {
        p.set_normalized_value(v);
    }
    void raw_end_set_parameter(framework::ParamPtr) override {}
};

ImVec2 at(PanelPoint p) {
    return {p.x, p.y};
}
ImVec2 centre(const PanelRect& r) {
    return at(r.centre());
}

// Runs the panel in a headless ImGui over a real rack. A test arranges stored values and sends
// input through the helpers, which draw the frames that input needs. It then checks the stored
// values, the recorded gestures and the panel's own state.
class PanelHarness {
  public:
    // The host and the probe are built from the rack, so the rack has to be declared before them.
    // One frame is drawn at the end, so that each test starts with a panel that has already been
    // laid out.
    PanelHarness()
        : rack(rack::Rack::create(false)), host(std::make_shared<RecordingContext>(*rack)),
          probe(std::make_shared<testing::EditProbe>(*rack->caldris, *host)),
          panel(std::make_unique<CaldrisPanel>(rack->caldris, rack->caldris_display)),
          imgui({1040, 700}, true) {
        frame();
    }

    // Stores a value and the host parameter's copy, outside any gesture.
    void arrange(std::uint32_t s, double v) {
        // A slot with a host parameter needs both its stored value and the parameter's copy
        // changed, or the two would disagree. A slot without one has just the stored value.
        if (rack->caldris->param(s) != nullptr) {
            StoreOnly setter;
            rack->caldris->set_value(s, setter, v);
            return;
        }
        rack->caldris->store(s, v);
    }
    double value(std::uint32_t s) const { return panel->current_value(s); }

    // Gives back the drawing of one frame as a callable, because the ImGui helpers draw several
    // frames for one click or drag. It captures `this`, so it must not outlive the harness.
    std::function<void()> body() {
        return [this] {
            // As the editor's frame loop does: a press or Escape drops the
            // key focus before anything is drawn.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
                ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
                clear_every_key_focus();
            }
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1040, 660});
            ImGui::Begin("rack", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoBringToFrontOnFocus);
            Scene scene(SceneTransform{}, {1040, 660}, ImGui::GetWindowDrawList(), imgui.fonts(),
                        &imgui.textures(), &drag);
            // Put back in each frame, so that `cursor` shows what this frame's drawing asked for
            // and not an earlier wish.
            cursor = framework::platform::ExtraCursor::Standard;
            scene.set_cursor_target(&cursor);
            // What is drawn between this and the reset below belongs to module 4, the number the
            // modulation tests expect as a drag's source and as a drop's target.
            rack_modulation::set_module(drag, 4);
            // The panel may be gone: one of the gesture tests destroys it in the middle of a drag.
            if (panel) {
                if (shown) {
                    panel->show();
                    panel->draw(scene, display_only ? nullptr : probe);
                } else {
                    // Takes the place of `show` and `draw` in a frame where the panel is not seen.
                    // A gesture still open has to be ended here, since no control is drawn that
                    // could do it.
                    panel->quiet();
                }
            }
            rack_modulation::set_module(drag, std::nullopt);
            ImGui::End();
            rack_modulation::imgui::Area area(drag);
            // Drops are settled after the panel has been drawn. The requests pile up over the
            // frames, so a test sees those of its whole run.
            for (const auto& r : rack_modulation::finish_frame(area)) requests.push_back(r);
        };
    }
    void frame() { imgui.frame(body()); }
    // Each ends with a frame that shows the outcome (the shown realm follows
    // the Engine slot at the start of a frame).
    void click(ImVec2 p) {
        imgui.click(p, body());
        frame();
    }
    void drag_to(ImVec2 from, ImVec2 to, int steps = 4) {
        imgui.drag(from, to, steps, body());
        frame();
    }
    // Press at `from` and move through the points without releasing.
    void press_and_move(ImVec2 from, std::initializer_list<ImVec2> points) {
        // The move gets a frame of its own, so the pointer already rests on the control when the
        // button goes down.
        imgui.mouse_move(from);
        frame();
        imgui.mouse_button(0, true);
        frame();
        // One frame for each point, so the panel sees separate moves. The cases that turn back or
        // change the rate halfway depend on this.
        for (ImVec2 p : points) {
            imgui.mouse_move(p);
            frame();
        }
    }
    // Further moves of a press already under way.
    void press_and_move_on(std::initializer_list<ImVec2> points) {
        for (ImVec2 p : points) {
            imgui.mouse_move(p);
            frame();
        }
    }
    void release() {
        imgui.mouse_button(0, false);
        frame();
    }
    void double_click(ImVec2 p) {
        imgui.mouse_move(p);
        frame();
        // Each change of the button has its own frame, so ImGui sees two complete clicks.
        for (int i = 0; i < 2; ++i) {
            imgui.mouse_button(0, true);
            frame();
            imgui.mouse_button(0, false);
            frame();
        }
        frame();
    }
    void key(ImGuiKey k) {
        imgui.key(k, true);
        frame();
        imgui.key(k, false);
        frame();
    }

    // Gestures on one parameter id.
    int count(Call call, const std::string& id) const {
        int n = 0;
        for (const auto& g : host->gestures) n += g.call == call && g.id == id;
        return n;
    }

    // The place of a knob depends on how many knobs the shown realm and page have, so ask again
    // after either has changed.
    ImVec2 knob(std::size_t index) const {
        const auto slots = caldris_canvas::knob_slots(panel->engine, panel->page);
        return centre(caldris_canvas::knob_rect(index, slots.size()));
    }
    ImVec2 tile(unsigned p) const { return centre(caldris_canvas::realm_tile(p)); }
    ImVec2 power(unsigned p) const { return centre(caldris_canvas::power_switch(p)); }
    ImVec2 button(caldris_canvas::Button b) const {
        for (const auto& spec : caldris_canvas::kButtons) {
            if (spec.button == b) return centre(caldris_canvas::button_rect(spec));
        }
        // Reached only for a button that is not in the table; the result is then the origin.
        return {};
    }
    // The top-left corner of a popup's or window's content.
    static ImVec2 content_of(ImGuiWindow* w) { return w->DC.CursorStartPos; }
    // The popup opened last, or null when none is open. It can be null as well for a popup that
    // has been opened but not yet drawn.
    static ImGuiWindow* open_popup() {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }

    std::shared_ptr<rack::Rack> rack;
    std::shared_ptr<RecordingContext> host;
    // The panel's context: the host above, watched for sets made while the
    // audio side could read.
    std::shared_ptr<testing::EditProbe> probe;
    std::unique_ptr<CaldrisPanel> panel;
    testing::HeadlessImGui imgui;
    rack_modulation::DragMemory drag;
    framework::platform::ExtraCursor cursor = framework::platform::ExtraCursor::Standard;
    std::vector<rack_modulation::ConnectionRequest> requests;
    bool shown = true;
    bool display_only = false;
};

TEST(CaldrisPanelCreation, LabelsTheValuesItOpensWith) {
    PanelHarness h;
    EXPECT_EQ(h.panel->preset_label, "Default");
    EXPECT_FALSE(h.panel->preset_modified());
    // The first panel was made before this change and keeps its old snapshot, so it reports a
    // modification. The second panel takes 0.3 as its starting point and calls the values
    // `Session`.
    h.arrange(11, 0.3);
    CaldrisPanel session(h.rack->caldris, h.rack->caldris_display);
    EXPECT_EQ(session.preset_label, "Session");
    EXPECT_EQ(session.saved_snapshot[11], 0.3);
    EXPECT_TRUE(h.panel->preset_modified());
}

TEST(CaldrisPanelTiles, DropsReorderInOneEditAndSelectTheDroppedRealm) {
    struct Case {
        std::array<double, 3> start;
        unsigned from, to;
        std::array<double, 3> positions;
        bool moved;
        unsigned selected;
    };
    // The index is the place in the row and the value is the realm shown there: 0.0 for Q, 0.5 for
    // R and 1.0 for T. Carrying the tile at place 0 to place 2 shifts the others to the left, so
    // (0.0, 0.5, 1.0) becomes (0.5, 1.0, 0.0).
    const std::array<double, 3> abc{0.0, 0.5, 1.0};
    const Case cases[] = {
        {abc, 0, 2, {0.5, 1.0, 0.0}, true, 0}, // (b, c, a)
        {abc, 2, 0, {1.0, 0.0, 0.5}, true, 2}, // (c, a, b)
        {abc, 0, 1, {0.5, 0.0, 1.0}, true, 0}, // swap
        {abc, 1, 1, abc, false, 1},            // dropped where it started
        // Positions naming Q twice show as Q, R, T but are not a valid set:
        // the drop only selects.
        {{0.0, 0.0, 0.5}, 0, 2, {0.0, 0.0, 0.5}, false, 0},
    };
    for (const Case& c : cases) {
        PanelHarness h; // independent mode: selecting changes no switch
        for (unsigned i = 0; i < 3; ++i) h.arrange(slot::kOrderFirst + i, c.start[i]);
        h.frame();
        const std::uint64_t sequence = h.rack->caldris->edit_sequence();
        h.drag_to(h.tile(c.from), h.tile(c.to), 5);
        const std::array<double, 3> now{h.value(160), h.value(161), h.value(162)};
        EXPECT_EQ(now, c.positions) << c.from << " -> " << c.to;
        // One edit raises the sequence by two. A drop that moves nothing must not open an edit at
        // all.
        EXPECT_EQ(h.rack->caldris->edit_sequence() - sequence, c.moved ? 2u : 0u);
        // The three position gestures are made inside the edit; the realm
        // selection after it is a single slot in independent mode.
        using Set = testing::EditProbe::Set;
        std::vector<Set> position_sets;
        for (const Set& set : h.probe->sets) {
            // Selecting the realm makes a set too, so the order slots 160 to 162 are picked out by
            // the start of their ids.
            if (set.id.starts_with("cald_p16")) position_sets.push_back(set);
        }
        const std::vector<Set> hidden{
            {"cald_p160", false}, {"cald_p161", false}, {"cald_p162", false}};
        EXPECT_EQ(position_sets, c.moved ? hidden : std::vector<Set>{});
        ASSERT_FALSE(h.probe->sets.empty());
        // The selection comes last and is readable, which also shows that the edit around the
        // order slots had been closed by then.
        EXPECT_EQ(h.probe->sets.back(), (Set{"cald_p3", true}));
        EXPECT_EQ(h.panel->engine, c.selected);
        EXPECT_EQ(h.count(Call::Begin, "cald_p160"), c.moved ? 1 : 0);
        EXPECT_TRUE(h.host->balanced());
        EXPECT_FALSE(h.panel->realm_drag.has_value());
    }
}

TEST(CaldrisPanelTiles, TheHandOpensOverATileAndClosesWhileOneIsCarried) {
    using framework::platform::ExtraCursor;
    PanelHarness h;
    h.imgui.mouse_move(h.tile(0));
    h.frame();
    h.frame();
    EXPECT_EQ(h.cursor, ExtraCursor::Grab);
    h.press_and_move(h.tile(0), {h.tile(1), h.tile(2)});
    EXPECT_EQ(h.cursor, ExtraCursor::Grabbing);
    h.release();
    // A place away from the tiles, where neither the open nor the closed hand applies.
    h.imgui.mouse_move({520, 640});
    h.frame();
    EXPECT_EQ(h.cursor, ExtraCursor::Standard);
}

TEST(CaldrisPanelTiles, SoloModeFollowsTheShownRealmUntilAPowerSwitchIsUsed) {
    PanelHarness h;
    // 0.0 in this slot is the solo mode. Showing a realm then turns its own switch on and the
    // other two off, so after the click on tile 2 the slots 140 to 142 hold 0, 0, 1.
    h.arrange(slot::kStageBypassMode, 0.0);
    h.click(h.tile(2));
    EXPECT_EQ(h.value(140), 0.0);
    EXPECT_EQ(h.value(141), 0.0);
    EXPECT_EQ(h.value(142), 1.0);
    EXPECT_EQ(h.panel->engine, 2u);
    // A power switch puts the realms into independent mode.
    h.click(h.power(0));
    // From solo's 0, 0, 1 the click on realm 0's switch gives 1, 0, 1. Choosing tiles afterwards
    // must leave these three values alone.
    EXPECT_EQ(h.value(140), 1.0);
    EXPECT_EQ(h.value(slot::kStageBypassMode), 1.0);
    for (unsigned p : {1u, 0u, 2u}) {
        h.click(h.tile(p));
        EXPECT_EQ(h.panel->engine, p);
        EXPECT_EQ(h.value(140), 1.0);
        EXPECT_EQ(h.value(141), 0.0);
        EXPECT_EQ(h.value(142), 1.0);
    }
    EXPECT_TRUE(h.host->balanced());
}

TEST(CaldrisPanelButtons, CommandsSetTheirBitsAndSeedsMoveWithoutGestures) {
    PanelHarness h;
    const auto q_row = params::row_of(slot::kQSeed);
    const auto t_row = params::row_of(slot::kTSeed);
    // The Q seed is large enough for its next value to pass 2^32 and wrap round, while the T seed
    // is so small that its next value does not.
    h.arrange(slot::kQSeed, q_row->normalized(4000000000.0));
    h.arrange(slot::kTSeed, t_row->normalized(5.0));
    h.click(h.button(caldris_canvas::Button::ClearTail));
    h.click(h.button(caldris_canvas::Button::TestBurst));
    // Both bits are still pending, 9 together: a second command is added to the word and does not
    // replace the first.
    EXPECT_EQ(h.rack->caldris->pending_commands(), 1u | 8u);

    // A seed is one stored slot: no gesture and no edit, so the audio
    // side's next read takes it.
    std::size_t gestures = h.host->gestures.size();
    std::uint64_t sequence = h.rack->caldris->edit_sequence();
    h.click(h.button(caldris_canvas::Button::NewPattern));
    EXPECT_EQ(h.host->gestures.size(), gestures);
    EXPECT_EQ(h.rack->caldris->edit_sequence(), sequence);
    // The Q seed goes up by a fixed step modulo 2^32: 4000000000 + 2654435769 = 6654435769, less
    // 4294967296 leaves 2359468473.
    EXPECT_EQ(q_row->plain(h.value(slot::kQSeed)), (4000000000.0 + 2654435769.0) - 4294967296.0);
    caldris::CaldrisControls::Values read{};
    ASSERT_TRUE(h.rack->caldris->try_read_values(read));
    EXPECT_EQ(read[slot::kQSeed], h.value(slot::kQSeed));

    // The pattern button works on the seed of the shown realm, so realm 2 is chosen before the T
    // seed is tried.
    h.click(h.tile(2));
    h.click(h.button(caldris_canvas::Button::DumpHeat));
    gestures = h.host->gestures.size();
    sequence = h.rack->caldris->edit_sequence();
    h.click(h.button(caldris_canvas::Button::NewPattern));
    EXPECT_EQ(h.host->gestures.size(), gestures);
    EXPECT_EQ(h.rack->caldris->edit_sequence(), sequence);
    // The T seed follows another rule, a multiplication and an addition: 5 * 1664525 + 1013904223
    // = 1022226848, which is below 2^32 and needs no wrap.
    EXPECT_EQ(t_row->plain(h.value(slot::kTSeed)), 5.0 * 1664525.0 + 1013904223.0);
    const std::uint32_t word = h.rack->caldris->pending_commands();
    // 13 in all: 1 and 8 from the first two clicks, 4 from the heat button. The pattern clicks add
    // no bit.
    EXPECT_EQ(word, 1u | 4u | 8u);
    EXPECT_EQ(word & 2u, 0u);
    EXPECT_TRUE(h.host->balanced());
}

TEST(CaldrisPanelKnobs, PointerWheelAndKeysMoveQDecayByTheirRates) {
    const std::uint32_t decay = 11;
    const double reset = params::default_values()[decay];
    struct Case {
        const char* name;
        double start;
        std::function<void(PanelHarness&)> act;
        double expected;
    };
    // A drag changes the value by 0.005 a point, and with Shift by 0.001 a point. So 100 points up
    // give 0.5 or 0.1, which takes 0.25 to 0.75 or 0.35.
    const Case cases[] = {
        {"drag up 100", 0.25,
         [](PanelHarness& h) {
             h.drag_to(h.knob(1), {h.knob(1).x, h.knob(1).y - 100});
         },
         0.75},
        {"fine drag up 100", 0.25,
         [](PanelHarness& h) {
             // The three flags are Shift, Ctrl and Alt, in this order.
             h.imgui.modifiers(true, false, false);
             h.drag_to(h.knob(1), {h.knob(1).x, h.knob(1).y - 100});
         },
         0.35},
        {"reverse at the top", 0.75,
         [](PanelHarness& h) {
             const ImVec2 k = h.knob(1);
             // The value stops at 1.0 and the way beyond it is not stored up. Coming back by 20
             // points takes effect at once: 1.0 - 20 * 0.005 = 0.9.
             h.press_and_move(k, {{k.x, k.y - 150}, {k.x, k.y - 300}, {k.x, k.y - 280}});
             h.release();
         },
         0.9},
        {"Shift pressed halfway", 0.25,
         [](PanelHarness& h) {
             const ImVec2 k = h.knob(1);
             // The first 50 points add 0.25 and make 0.5. The next 50, with Shift down, add 0.05
             // and make 0.55. The new rate holds for further movement only; what was already
             // gained stays.
             h.press_and_move(k, {{k.x, k.y - 25}, {k.x, k.y - 50}});
             h.imgui.modifiers(true, false, false);
             h.press_and_move_on({{k.x, k.y - 75}, {k.x, k.y - 100}});
             h.release();
         },
         0.55},
        {"scroll 20 points", 0.5,
         [](PanelHarness& h) {
             h.imgui.mouse_move(h.knob(1));
             // Half a wheel step counts as 20 points and adds 0.005. With Shift it adds a tenth of
             // that, 0.0005.
             h.imgui.wheel(0.5f);
             h.frame();
         },
         0.505},
        {"fine scroll 20 points", 0.5,
         [](PanelHarness& h) {
             h.imgui.modifiers(true, false, false);
             h.imgui.mouse_move(h.knob(1));
             h.imgui.wheel(0.5f);
             h.frame();
         },
         0.5005},
        {"Up and Down together", 0.5,
         [](PanelHarness& h) {
             // The click gives the knob the key focus, which it keeps after the pointer has left.
             // With both keys down Up wins, by one step of 0.01. The click must make no gesture of
             // its own, as the check below allows just one.
             h.click(h.knob(1));
             h.imgui.mouse_move({5, 300});
             h.imgui.key(ImGuiKey_UpArrow, true);
             h.imgui.key(ImGuiKey_DownArrow, true);
             h.frame();
         },
         0.51},
        {"Alt-click", 0.2,
         [](PanelHarness& h) {
             h.imgui.modifiers(false, false, true);
             h.click(h.knob(1));
         },
         reset},
        {"Ctrl-click", 0.2,
         [](PanelHarness& h) {
             h.imgui.modifiers(false, true, false);
             h.click(h.knob(1));
         },
         reset},
    };
    for (const Case& c : cases) {
        PanelHarness h;
        h.arrange(decay, c.start);
        c.act(h);
        h.imgui.modifiers(false, false, false);
        EXPECT_NEAR(h.value(decay), c.expected, 1e-6) << c.name;
        // One begin and one end are expected in every case, for the wheel, the keys and a reset
        // just as for a drag.
        EXPECT_EQ(h.count(Call::Begin, "cald_p11"), 1) << c.name;
        EXPECT_EQ(h.count(Call::End, "cald_p11"), 1) << c.name;
        EXPECT_TRUE(h.host->balanced()) << c.name;
        EXPECT_FALSE(h.panel->knob_drag.has_value()) << c.name;
    }
}

TEST(CaldrisPanelKnobs, OnlyRackTargetsTakeModulationDrops) {
    // A source of another module dragged over each realm's first two knobs.
    struct Case {
        unsigned realm;
        std::uint32_t first, second;
    };
    const Case cases[] = {{0, 10, 11}, {1, 30, 31}, {2, 60, 61}};
    for (const Case& c : cases) {
        PanelHarness h;
        // Turns the realm's index into the normalised Engine value: 0, 1 and 2 become 0.0, 0.5 and
        // 1.0.
        h.arrange(slot::kEngine, c.realm * 0.5);
        h.frame();
        for (std::size_t k : {std::size_t{0}, std::size_t{1}}) {
            // The drag is written straight into the records, as if a source in another module had
            // started it. The press and release over the knob then make the drop.
            h.drag.write([](rack_modulation::DragRecords& r) {
                r.drag = rack_modulation::Drag{"LFO", 0, {0, 0}, 3, 0};
            });
            h.imgui.mouse_move(h.knob(k));
            h.imgui.mouse_button(0, true);
            h.frame();
            h.imgui.mouse_button(0, false);
            h.frame();
        }
        // Two drops, but one request: the first knob of each realm (slots 10, 30 and 60) takes no
        // modulation. The target id is the slot plus one, so slot 11 gives 12.
        ASSERT_EQ(h.requests.size(), 1u) << c.realm;
        EXPECT_EQ(h.requests[0].target, c.second + 1);
        EXPECT_EQ(h.requests[0].target_module, 4u);
    }
}

TEST(CaldrisPanelSources, APressStartsAModulationDragWithTheSourcesIdAndLabel) {
    for (std::size_t i = 0; i < caldris_canvas::kSources.size(); ++i) {
        PanelHarness h;
        h.display_only = true; // sources work without a host context too
        h.imgui.mouse_move(centre(caldris_canvas::source_rect(i)));
        h.frame();
        h.imgui.mouse_button(0, true);
        h.frame();
        // Read while the button is still down, because letting go ends the drag.
        const auto drag = h.drag.read([](const rack_modulation::DragRecords& r) { return r.drag; });
        ASSERT_TRUE(drag.has_value()) << i;
        EXPECT_EQ(drag->signal, caldris_canvas::kSources[i].id);
        EXPECT_EQ(drag->label, caldris_canvas::kSources[i].label);
        EXPECT_EQ(drag->source_module, 4u);
        h.release();
    }
}

TEST(CaldrisPanelSources, WithoutAHostContextNoControlReacts) {
    PanelHarness h;
    h.display_only = true;
    h.click(h.tile(2));
    h.click(h.power(1));
    h.click(h.button(caldris_canvas::Button::ClearTail));
    h.drag_to(h.knob(1), {h.knob(1).x, h.knob(1).y - 100});
    h.imgui.mouse_move(h.knob(1));
    h.imgui.wheel(1.0f);
    h.frame();
    EXPECT_TRUE(h.host->gestures.empty());
    EXPECT_EQ(h.rack->caldris->pending_commands(), 0u);
    // Tile 2 was clicked, yet the first realm must still be shown.
    EXPECT_EQ(h.panel->engine, 0u);
}

TEST(CaldrisPanelMenus, MenuButtonsOpenAndCloseTheirPopups) {
    PanelHarness h;
    h.click(h.tile(2));
    const ImVec2 preset = centre(caldris_canvas::kPresetButton);
    for (ImVec2 button : {h.button(caldris_canvas::Button::ColorMode), preset}) {
        h.click(button);
        EXPECT_NE(PanelHarness::open_popup(), nullptr);
        // ImGui closes a popup on a press outside it. A button that then simply opened its popup
        // again would leave it open, so the second click has to be recognised as a wish to close.
        h.click(button);
        EXPECT_EQ(PanelHarness::open_popup(), nullptr);
    }
}

TEST(CaldrisPanelMenus, ColourModeMenuStoresTheChosenMode) {
    PanelHarness h;
    h.click(h.tile(2));
    h.click(h.button(caldris_canvas::Button::ColorMode));
    ImGuiWindow* menu = PanelHarness::open_popup();
    ASSERT_NE(menu, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The height of one menu row: the text and the spacing below it. The click goes 3.4 rows below
    // the top of the content, which is inside the row with index 3.
    const float row = ImGui::GetFontSize() + style.ItemSpacing.y;
    const ImVec2 origin = PanelHarness::content_of(menu);
    // Choosing the tile has already made gestures, so they are cleared to leave just those of the
    // menu.
    h.host->gestures.clear();
    h.click({origin.x + 10, origin.y + 3 * row + row * 0.4f}); // "Braid"
    EXPECT_EQ(h.rack->caldris->value(76), 1.0);
    // The stored slot and the host parameter's copy have to agree after the choice.
    EXPECT_EQ(h.rack->caldris->param(76)->value(), 1.0f);
    EXPECT_EQ(h.count(Call::Begin, "cald_p76"), 1);
    EXPECT_EQ(h.count(Call::End, "cald_p76"), 1);
    EXPECT_EQ(PanelHarness::open_popup(), nullptr);
}

TEST(CaldrisPanelMenus, ValueEntryOpensOnEnterAndAppliesOnlyALaterEnter) {
    PanelHarness h;
    h.click(h.knob(1));
    h.host->gestures.clear();
    const double before = h.value(11);
    // Enter on the focused knob opens the entry with the displayed text; the
    // field takes the text it holds when it takes focus in the next frame.
    const auto open_with = [&](const char* text) {
        h.imgui.key(ImGuiKey_Enter, true);
        h.frame();
        // A failed assertion leaves this lambda but not the test. It does keep the next lines from
        // reading an empty optional.
        ASSERT_TRUE(h.panel->edit_text.has_value());
        EXPECT_EQ(*h.panel->edit_text, caldris::format_value(11, h.value(11)));
        EXPECT_EQ(h.panel->edit_slot, 11u);
        *h.panel->edit_text = text;
        h.imgui.key(ImGuiKey_Enter, false);
        h.frame();
    };
    open_with("");
    // The Enter that opened it applied nothing.
    EXPECT_EQ(h.value(11), before);
    EXPECT_TRUE(h.host->gestures.empty());

    // Nothing typed: the entry stays open with its message.
    h.imgui.key(ImGuiKey_Enter, true);
    h.frame();
    EXPECT_EQ(h.panel->entry_message(), "Enter a value in the displayed unit.");
    h.imgui.key(ImGuiKey_Enter, false);
    h.frame();
    ASSERT_TRUE(h.panel->edit_text.has_value());
    EXPECT_TRUE(h.host->gestures.empty());

    // Escape discards it and gives the knob its focus back.
    h.key(ImGuiKey_Escape);
    EXPECT_FALSE(h.panel->edit_text.has_value());
    // Escape drops every key focus at the start of the frame, so the panel has to give it back
    // while it draws.
    EXPECT_EQ(h.panel->focused_knob, 11u);

    // A reading value is applied as one gesture and closes the entry.
    open_with("6 s");
    h.key(ImGuiKey_Enter);
    EXPECT_FALSE(h.panel->edit_text.has_value());
    // The text is read as a plain value in seconds, and its normalised form is what gets stored.
    EXPECT_NEAR(h.value(11), params::row_of(11)->normalized(6.0), 1e-6);
    // Nothing has been cleared since the first entry opened, so this also shows that the empty
    // Enter and the Escape made no gesture.
    EXPECT_EQ(h.count(Call::Begin, "cald_p11"), 1);
    EXPECT_TRUE(h.host->balanced());
}

TEST(CaldrisPanelMenus, DoubleClicksKeepTheirKnobsTextAndReplaceAnotherKnobsEntry) {
    PanelHarness h;
    h.imgui.mouse_move(h.knob(1));
    h.frame();
    h.imgui.mouse_button(0, true);
    h.frame();
    h.imgui.mouse_button(0, false);
    h.frame();
    // The entry opens on the second press and not on its release, so the text can be changed while
    // the button is still down.
    h.imgui.mouse_button(0, true);
    h.frame();
    ASSERT_TRUE(h.panel->edit_text.has_value());
    EXPECT_EQ(h.panel->edit_slot, 11u);
    *h.panel->edit_text = "7 s"; // before the field takes it
    h.imgui.mouse_button(0, false);
    h.frame();
    h.frame();
    // A double click on the knob whose entry is already open must keep the typed text and not fill
    // in the stored value again.
    h.double_click(h.knob(1));
    ASSERT_TRUE(h.panel->edit_text.has_value());
    EXPECT_EQ(*h.panel->edit_text, "7 s");
    EXPECT_EQ(h.panel->edit_slot, 11u);

    // The entry moves on to the other knob with that knob's own text. The 7 s is dropped without
    // being applied, as the empty gesture list shows.
    h.double_click(h.knob(0));
    ASSERT_TRUE(h.panel->edit_text.has_value());
    EXPECT_EQ(h.panel->edit_slot, 10u);
    EXPECT_EQ(*h.panel->edit_text, caldris::format_value(10, h.value(10)));
    EXPECT_TRUE(h.host->gestures.empty());
}

TEST(CaldrisPanelMenus, OkClosesTheMessageWindow) {
    PanelHarness h;
    h.panel->status_message = "Could not read the preset.";
    h.frame();
    ImGuiWindow* window = ImGui::FindWindowByName("Caldris");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Active);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // The button lies under one line of text, so the point is one line height below the start of
    // the content, plus a few points to land inside the button.
    const ImVec2 ok{PanelHarness::content_of(window).x + 8,
                    PanelHarness::content_of(window).y + line + 6};
    h.click(ok);
    EXPECT_FALSE(h.panel->status_message.has_value());
}

TEST(CaldrisPanelGestures, EveryCutOffDragStillEnds) {
    struct Case {
        const char* name;
        std::function<void(PanelHarness&)> cut;
    };
    const Case cases[] = {
        {"realm changed by the host",
         [](PanelHarness& h) {
             // The change comes from the host and not from a click on a tile. 0.5 shows realm 1,
             // which has other knobs, so the dragged knob is no longer on the panel.
             framework::FloatParam* engine = h.rack->caldris->param(slot::kEngine);
             h.host->raw_begin_set_parameter(framework::ParamPtr(*engine));
             h.host->raw_set_parameter_normalized(framework::ParamPtr(*engine), 0.5f);
             h.host->raw_end_set_parameter(framework::ParamPtr(*engine));
             h.frame();
         }},
        {"panel unseen",
         [](PanelHarness& h) {
             h.shown = false;
             h.frame();
         }},
        {"window closed", [](PanelHarness& h) { h.panel.reset(); }},
    };
    for (const Case& c : cases) {
        PanelHarness h;
        const ImVec2 k = h.knob(1);
        h.press_and_move(k, {{k.x, k.y - 20}, {k.x, k.y - 40}});
        ASSERT_TRUE(h.panel->knob_drag.has_value()) << c.name;
        // Without an open gesture at this point, the check after the cut would pass without
        // proving anything.
        ASSERT_TRUE(h.host->open_gestures()) << c.name;
        c.cut(h);
        EXPECT_FALSE(h.host->open_gestures()) << c.name;
        if (h.panel) {
            EXPECT_FALSE(h.panel->knob_drag.has_value()) << c.name;
            // The button is still held from the cut drag. The panel is drawn again for the
            // release, which must not end the gesture a second time.
            h.shown = true;
            h.release();
        }
        EXPECT_TRUE(h.host->balanced()) << c.name;
    }
}

} // namespace
} // namespace quillory::ui
