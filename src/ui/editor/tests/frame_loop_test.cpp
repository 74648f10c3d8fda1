// The editor's frames, headless with a recording host: the state a new
// window starts from, the module picker, which panels are told they are off
// the screen, module replacements and connection requests turned into
// route changes with their status line, the style and fonts, and the
// editor's own key focus.
#include "src/ui/editor/frame_loop.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/rack-modulation/drag.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/rack/connections.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/editor/key_focus.hpp"
#include "src/ui/rack/rack_ui.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui {
namespace {

// A rack in which exactly the modules listed in on are switched on. All of them are switched off
// first, so the cases do not depend on what a new rack has on by default.
std::shared_ptr<rack::Rack> rack_with(const std::vector<std::size_t>& on,
                                      rack::ChainOrder order = rack::kDefaultChainOrder) {
    auto r = rack::Rack::create(true);
    for (std::size_t m = 0; m < rack::kModuleCount; ++m) r->load(m).set_plain_value(false);
    for (std::size_t m : on) r->load(m).set_plain_value(true);
    r->module_order.set_plain_value(rack::encode_chain_order(order));
    return r;
}

// A panel that counts how often it was told it is off the screen.
class CountingPanel final : public ModulePanel {
  public:
    explicit CountingPanel(int& quiets) : quiets_(quiets) {}
    PanelKind kind() const noexcept override { return PanelKind::Caldris; }
    void draw(Scene&, const std::shared_ptr<framework::GuiContext>&) override {}
    void quiet() override { ++quiets_; }

  private:
    // Refers to a counter in the test, which can then read it after the panel itself has moved
    // into the state's panel array.
    int& quiets_;
};

// Everything one editor window needs, without a real window. The members are built in declaration
// order: size and context are made from the finished rack, and state, declared last, is destroyed
// first, while the ImGui context and the rack still exist.
struct Window {
    explicit Window(const std::vector<std::size_t>& on, bool with_host = true,
                    rack::ChainOrder order = rack::kDefaultChainOrder)
        : rack(rack_with(on, order)), size(std::make_shared<EditorSize>(initial_size(*rack))),
          context(std::make_shared<testing::RecordingContext>(*rack)), imgui({1040, 718}, false) {
        // Without a host the state gets a null context; the recording context still exists but is
        // not connected to anything the frame uses.
        state = make_ui_state(rack, size, with_host ? context : nullptr);
    }
    // Runs one editor frame inside one ImGui frame. after is called in that same ImGui frame but
    // behind frame_step, so widgets it draws see the key focus as the editor's step left it.
    void frame(const std::function<void()>& after = {}) {
        imgui.frame([&] {
            frame_step(*state, nullptr);
            if (after) after();
        });
    }
    rack::Connections& connections() { return *rack->connections; }
    int enabled_routes() {
        int n = 0;
        for (std::size_t r = 0; r < rack::Connections::kRoutes; ++r)
            n += connections().link(r).enabled.value();
        return n;
    }
    // Writes the route straight into the rack's parameters, not through the host context. Source 1
    // and target 2 are fixed and differ from the 36 and 5 of the connection requests below, so a
    // route made here is not taken for the requested one.
    void add_route(std::size_t route, std::size_t from, std::size_t to) {
        rack::Link& link = connections().link(route);
        link.enabled.set_plain_value(true);
        link.source_module.set_plain_value(static_cast<std::int32_t>(from));
        link.target_module.set_plain_value(static_cast<std::int32_t>(to));
        link.source.set_plain_value(1);
        link.target.set_plain_value(2);
    }

    std::shared_ptr<rack::Rack> rack;
    std::shared_ptr<EditorSize> size;
    std::shared_ptr<testing::RecordingContext> context;
    testing::HeadlessImGui imgui;
    std::unique_ptr<UiState> state;
};

TEST(FrameLoop, NewWindowFocusesTheFirstSwitchedOnChainPosition) {
    struct Case {
        std::string name;
        std::vector<std::size_t> on;
        rack::ChainOrder order;
        std::size_t focus;
    };
    // An order lists the module at each chain position, and focus is a position, not a module
    // index. In the reversed chain module 0 sits at position 4, so the focus is 4. With {2, 0, 4,
    // 1, 3} Caldris (4) is at position 2 and Selvane (3) at position 4; the earlier one wins. With
    // everything off the focus falls back to 0.
    const std::vector<Case> cases = {
        {"first position on", {rack::kFerrant1}, rack::kDefaultChainOrder, 0},
        {"first position off", {rack::kFerrant2}, rack::kDefaultChainOrder, 1},
        {"reversed chain", {rack::kFerrant1}, {4, 3, 2, 1, 0}, 4},
        {"Caldris placed third", {rack::kCaldris, rack::kSelvane}, {2, 0, 4, 1, 3}, 2},
        {"everything off", {}, {3, 1, 4, 0, 2}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.on, true, c.order);
        EXPECT_EQ(w.state->focus, c.focus);
        EXPECT_EQ(first_loaded_position(*w.rack), c.focus);
        EXPECT_FALSE(w.state->picker_open || w.state->overview_open || w.state->connections_open);
        EXPECT_FALSE(w.state->rack_presets.is_open);
        EXPECT_TRUE(w.state->rack_status.empty());
        EXPECT_EQ(w.state->overview_zoom, 0.32f);
        for (const auto& panel : w.state->panels) ASSERT_NE(panel, nullptr);
        // Panels are indexed by module, so these hold in the reordered chains too.
        EXPECT_EQ(w.state->panels[rack::kSelvane]->kind(), PanelKind::Selvane);
        EXPECT_EQ(w.state->panels[rack::kCaldris]->kind(), PanelKind::Caldris);
        EXPECT_EQ(w.state->panels[rack::kSarnet]->kind(), PanelKind::SarnetZephyl);
    }
}

TEST(FrameLoop, PickerShowsOnlyForAnEmptyFocusedSlot) {
    struct Case {
        std::string name;
        std::vector<std::size_t> on;
        std::size_t focus;
        const char* title; // null: no picker
    };
    // Titles count slots from 1 while focus counts from 0: focus 2 gives "Add to slot 3".
    const std::vector<Case> cases = {
        {"third slot empty", {rack::kFerrant1}, 2, "Add to slot 3"},
        {"first slot empty", {rack::kSelvane}, 0, "Add to slot 1"},
        {"focused slot holds a module", {rack::kFerrant1}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.on);
        // Set after construction, because a new window would focus a switched-on position and not
        // the empty slot that the picker needs.
        w.state->focus = c.focus;
        w.state->picker_open = true;
        // Two frames are needed for the check on WasActive: ImGui copies it from Active when a new
        // frame begins, so after the second frame it tells whether the picker was drawn in the
        // first.
        w.frame();
        w.frame();
        // The case without a picker has focus 0, so the title it would have had is looked up. A
        // null result means that the window was not created at all, not merely hidden.
        ImGuiWindow* picker =
            ImGui::FindWindowByName(c.title != nullptr ? c.title : "Add to slot 1");
        if (c.title != nullptr) {
            ASSERT_NE(picker, nullptr);
            EXPECT_TRUE(picker->WasActive);
            EXPECT_EQ(picker->Size.x, 272.0f);
        } else {
            EXPECT_EQ(picker, nullptr);
        }
        // The frame leaves the flag alone even when it draws no picker because the focused slot
        // holds a module.
        EXPECT_TRUE(w.state->picker_open);
    }
}

TEST(FrameLoop, PanelsOffTheScreenAreQuietedEveryFrame) {
    struct Case {
        std::string name;
        std::vector<std::size_t> on;
        std::size_t focus;
        bool overview;
        std::set<std::size_t> quieted;
    };
    // Switched-on modules are quieted as well when they are not shown: with 0, 3 and 4 on and the
    // focus on 3, modules 0 and 4 are in the set beside the switched-off 1 and 2. An empty focused
    // slot shows no panel, so all five are quieted.
    const std::vector<Case> cases = {
        {"one module focused", {rack::kFerrant1}, 0, false, {1, 2, 3, 4}},
        {"focused module among others", {0, 3, 4}, 3, false, {0, 1, 2, 4}},
        {"focused slot empty", {rack::kFerrant1}, 1, false, {0, 1, 2, 3, 4}},
        {"overview shows every switched-on module", {0, 3}, 0, true, {1, 2, 4}},
        // At the start zoom the third row (the Caldris card) lies below the
        // overview's visible part: its scene quiets it instead of drawing it.
        {"overview scrolled past a card", {0, 1, 3, 4}, 0, true, {2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.on);
        std::array<int, 5> quiets{};
        for (std::size_t m = 0; m < 5; ++m)
            w.state->panels[m] = std::make_unique<CountingPanel>(quiets[m]);
        w.state->focus = c.focus;
        w.state->overview_open = c.overview;
        w.frame();
        w.frame();
        for (std::size_t m = 0; m < 5; ++m) {
            // One call per frame over two frames makes 2. The exact count also catches a panel
            // that is told twice in one frame, and a shown panel must stay at 0.
            EXPECT_EQ(quiets[m], c.quieted.count(m) ? 2 : 0) << "module " << m;
        }
    }
}

TEST(FrameLoop, OnlyTheShownFerrantSlotHasItsOscillatorPublished) {
    Window w({rack::kFerrant1, rack::kFerrant2, rack::kCaldris});
    // Gives the number of oscillator blocks marked visible and whether the first one is among
    // them, so {1, true} means the first block and no other.
    const auto visible = [&w](const std::shared_ptr<rack::FerrantDisplay>& display) {
        int n = 0;
        for (const auto& block : display->oscillators) n += block->visible.load();
        return std::pair(n, display->oscillators[0]->visible.load() != 0);
    };
    // The same window goes through all the steps, so a slot that loses the focus must have its
    // flag cleared again. At focus 4 the shown module is Caldris, and neither Ferrant display may
    // have a visible block.
    const struct {
        std::size_t focus;
        std::pair<int, bool> one, two;
    } steps[] = {
        {0, {1, true}, {0, false}}, {1, {0, false}, {1, true}}, {4, {0, false}, {0, false}}};
    for (const auto& step : steps) {
        w.state->focus = step.focus;
        w.frame();
        EXPECT_EQ(visible(w.rack->ferrant1_display), step.one) << step.focus;
        EXPECT_EQ(visible(w.rack->ferrant2_display), step.two) << step.focus;
    }
}

TEST(FrameLoop, ReplacedModuleLosesItsRoutesAndSaysSo) {
    struct Case {
        std::size_t module;
        std::string status;
    };
    const std::vector<Case> cases = {
        {rack::kCaldris, "Caldris replaced; its rack connections were removed."},
        {rack::kFerrant1,
         module_title(rack::kFerrant1) + " replaced; its rack connections were removed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        Window w({0, 3, 4});
        // A module that is not being replaced in this case, used as the far end of the route that
        // must survive.
        const std::size_t other = c.module == rack::kCaldris ? rack::kFerrant1 : rack::kCaldris;
        // Route 0 leaves the replaced module, route 1 enters it and route 2 does not touch it. For
        // Caldris route 2 runs from Selvane to Ferrant 1, so only routes 0 and 1 may be switched
        // off.
        w.add_route(0, c.module, rack::kSelvane);
        w.add_route(1, rack::kSelvane, c.module);
        w.add_route(2, rack::kSelvane, other);
        const std::int32_t generation = w.connections().generation(c.module).value();
        // A panel replaced its module's content while it drew.
        rack_modulation::set_module(w.state->drag, c.module);
        // module_replaced takes no module index: it goes by the one set just before, which is why
        // set_module has to come first.
        rack_modulation::module_replaced(w.state->drag);
        rack_modulation::set_module(w.state->drag, std::nullopt);
        w.frame();
        EXPECT_EQ(w.state->rack_status, c.status);
        EXPECT_FALSE(w.connections().link(0).enabled.value());
        EXPECT_FALSE(w.connections().link(1).enabled.value());
        EXPECT_TRUE(w.connections().link(2).enabled.value());
        // Exactly one step, although two routes were removed: the generation counts the
        // replacement, not the routes.
        EXPECT_EQ(w.connections().generation(c.module).value(), generation + 1);
        EXPECT_TRUE(w.context->balanced());
        // Handled once: the next frame changes nothing.
        const std::size_t calls = w.context->gestures.size();
        // The replacement record was consumed by the first frame. Were it still there, the routes
        // would be worked on again and more gestures would reach the host.
        w.frame();
        EXPECT_EQ(w.context->gestures.size(), calls);
    }
}

TEST(FrameLoop, ConnectionRequestsBecomeRoutesOrAreRefused) {
    using Request = rack_modulation::ConnectionRequest;
    // The three requests vary one thing at a time. stale differs from fresh only in its fifth
    // value, 7 where the accepted request has 0, and same_module only in its target module.
    const Request fresh{rack::kCaldris, rack::kSelvane, 36, 5, 0, 0};
    const Request stale{rack::kCaldris, rack::kSelvane, 36, 5, 7, 0};
    const Request same_module{rack::kCaldris, rack::kCaldris, 36, 5, 0, 0};
    struct Case {
        std::string name;
        std::vector<Request> requests;
        int routes_before; // routes switched on before, between modules 0 and 1
        bool existing;     // the fresh request's route exists already
        std::string status;
        int routes_after;
    };
    // Requests are handled in list order and each one overwrites the status. With fresh then stale
    // the route is made first, so one route remains although the line reports a refusal. A request
    // for a route that exists already counts as connected but adds no second one, so the number
    // stays at 1.
    const std::vector<Case> cases = {
        {"a new route", {fresh}, 0, false, kConnected, 1},
        {"a module changed while dragging", {stale}, 0, false, kConnectionRefused, 0},
        {"a drop on the same module", {same_module}, 0, false, kConnectionRefused, 0},
        {"all 32 routes in use", {fresh}, 32, false, kConnectionRefused, 32},
        {"the route exists already", {fresh}, 0, true, kConnected, 1},
        {"the last of several requests speaks", {fresh, stale}, 0, false, kConnectionRefused, 1},
        {"refused then made", {stale, fresh}, 0, false, kConnected, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w({0, 1, 3, 4});
        for (int r = 0; r < c.routes_before; ++r) w.add_route(static_cast<std::size_t>(r), 0, 1);
        if (c.existing) {
            rack::Link& link = w.connections().link(7);
            w.add_route(7, fresh.source_module, fresh.target_module);
            // Must follow add_route, which stores source 1 and target 2; without the request's 36
            // and 5 the route would not match and a second one would be added.
            link.source.set_plain_value(static_cast<std::int32_t>(fresh.source));
            link.target.set_plain_value(static_cast<std::int32_t>(fresh.target));
        }
        // Replaces the whole request list, as if the drags had already ended, so the next frame
        // finds exactly these requests.
        w.state->drag.write([&](rack_modulation::DragRecords& r) { r.requests = c.requests; });
        w.frame();
        EXPECT_EQ(w.state->rack_status, c.status);
        EXPECT_EQ(w.enabled_routes(), c.routes_after);
        EXPECT_TRUE(w.context->balanced());
        // The search is left out for the existing route, where the test itself put the match in
        // place. Module 4 is Caldris and 3 is Selvane, the two ends of fresh.
        if (c.status == kConnected && !c.existing) {
            bool found = false;
            for (std::size_t r = 0; r < rack::Connections::kRoutes; ++r) {
                const rack::Link& link = w.connections().link(r);
                found = found || (link.enabled.value() && link.source_module.value() == 4 &&
                                  link.target_module.value() == 3 && link.source.value() == 36 &&
                                  link.target.value() == 5);
            }
            EXPECT_TRUE(found);
        }
    }
}

TEST(FrameLoop, WithoutAHostNothingIsChanged) {
    Window w({0, 3, 4}, false);
    w.add_route(0, rack::kCaldris, rack::kSelvane);
    rack_modulation::set_module(w.state->drag, rack::kCaldris);
    rack_modulation::module_replaced(w.state->drag);
    rack_modulation::set_module(w.state->drag, std::nullopt);
    w.state->drag.write([](rack_modulation::DragRecords& r) {
        // The same request as fresh above, which a window with a host accepts, so here only the
        // absent host can stop it.
        r.requests = {{rack::kCaldris, rack::kSelvane, 36, 5, 0, 0}};
    });
    w.state->rack_presets.is_open = true;
    w.frame();
    EXPECT_TRUE(w.state->rack_status.empty());
    EXPECT_TRUE(w.connections().link(0).enabled.value());
    // Still the one route added by hand: the replacement did not remove it and the request did not
    // add another.
    EXPECT_EQ(w.enabled_routes(), 1);
    EXPECT_EQ(ImGui::FindWindowByName("Rack Presets"), nullptr);
    // The records are used up all the same.
    EXPECT_TRUE(rack_modulation::take_replacements(w.state->drag).empty());
}

TEST(FrameLoop, StyleAndFontsOfTheEditor) {
    testing::HeadlessImGui imgui({640, 480}, false);
    EditorFonts fonts;
    build_fonts_and_style(fonts);
    const ImGuiStyle& style = ImGui::GetStyle();
    // ImGui keeps style colours as floats; packing them back into 32 bits allows an exact
    // comparison with IM_COL32 values.
    const auto bytes = [&](ImGuiCol col) {
        return ImGui::ColorConvertFloat4ToU32(style.Colors[col]);
    };
    EXPECT_EQ(bytes(ImGuiCol_Text), IM_COL32(36, 242, 244, 255));
    EXPECT_EQ(bytes(ImGuiCol_WindowBg), IM_COL32(9, 11, 12, 255));
    EXPECT_EQ(bytes(ImGuiCol_ChildBg), IM_COL32(7, 8, 9, 255));
    EXPECT_EQ(bytes(ImGuiCol_TextSelectedBg), IM_COL32(15, 49, 50, 255));
    EXPECT_EQ(style.WindowRounding, 0.0f);
    // The rest is ImGui's dark look.
    ImGuiStyle dark;
    // A style of its own is filled with the dark colours, so the comparison does not touch the
    // style under test. The button colour stands for those the editor leaves as they are.
    ImGui::StyleColorsDark(&dark);
    EXPECT_EQ(bytes(ImGuiCol_Button), ImGui::ColorConvertFloat4ToU32(dark.Colors[ImGuiCol_Button]));

    ImGuiIO& io = ImGui::GetIO();
    ASSERT_TRUE(fonts.installed());
    EXPECT_EQ(io.FontDefault, fonts.base(FontFamily::Marquen));
    EXPECT_EQ(editor_fonts(), &fonts);
    for (unsigned c : {0x21AAu, 0x21A9u, 0x2725u, 0x2026u}) {
        // The lookup without fallback gives null for a glyph the font lacks; the ordinary lookup
        // would return the substitute glyph and hide the gap.
        EXPECT_NE(io.FontDefault->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << std::hex << c;
    }
    // The editor's own windows draw in Marquen.
    ImFont* used = nullptr;
    // The font is read between Begin and End, without any push before it, so it is the one a plain
    // window gets by default.
    imgui.frame([&] {
        ImGui::Begin("Rack connections");
        used = ImGui::GetFont();
        ImGui::TextUnformatted("\xE2\x86\xAA \xE2\x86\xA9 \xE2\x9C\xA5 \xE2\x80\xA6");
        ImGui::End();
    });
    EXPECT_EQ(used, fonts.base(FontFamily::Marquen));
}

TEST(FrameLoop, ArrowKeysStepTheControlThatHoldsTheKeyFocus) {
    Window w({rack::kFerrant1});
    int a = 0, b = 0;
    bool a_focused = false;
    // Two buttons stand in for knobs at fixed places: a covers x 620 to 660 and b x 720 to 760,
    // both y 320 to 360. The clicks below at (640, 340) and (740, 340) hit their centres.
    const auto knobs = [&] {
        ImGui::SetNextWindowPos({600, 300});
        ImGui::SetNextWindowSize({300, 200});
        ImGui::Begin("knobs", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos({620, 320});
        ImGui::InvisibleButton("a", {40, 40});
        a_focused = key_focus(ImGui::GetItemID());
        if (a_focused) a += key_focus_steps();
        ImGui::SetCursorScreenPos({720, 320});
        ImGui::InvisibleButton("b", {40, 40});
        if (key_focus(ImGui::GetItemID())) b += key_focus_steps();
        ImGui::End();
    };
    // Down for one frame and up in the next, so each call is a fresh press and the same key can be
    // used again.
    const auto press = [&](ImGuiKey key) {
        w.imgui.key(key, true);
        w.frame(knobs);
        w.imgui.key(key, false);
        w.frame(knobs);
    };
    w.frame(knobs);
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(a + b, 0); // nothing holds the focus yet

    w.imgui.click({640, 340}, [&] {
        // click takes the whole content of its frames, so the editor's step has to be run here. It
        // must come before knobs: it drops every focus on a press, and the pressed button then
        // takes the focus in the same frame. The other way round the new focus would be lost at
        // once.
        frame_step(*w.state, nullptr);
        knobs();
    });
    EXPECT_TRUE(a_focused);
    press(ImGuiKey_UpArrow);
    press(ImGuiKey_RightArrow);
    press(ImGuiKey_DownArrow);
    press(ImGuiKey_UpArrow);
    // Up, Right, Down and Up give 1 + 1 - 1 + 1 = 2.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 0);

    // A click on the other control moves the focus there.
    w.imgui.click({740, 340}, [&] {
        frame_step(*w.state, nullptr);
        knobs();
    });
    press(ImGuiKey_LeftArrow);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, -1);

    // Escape, or a click on nothing, leaves no control focused.
    press(ImGuiKey_Escape);
    // The Escape frame cleared the focus, so this step reaches neither control and b stays at -1.
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(b, -1);
    // Gives b the focus again, so that the following click on nothing has a focus to take away.
    w.imgui.click({740, 340}, [&] {
        frame_step(*w.state, nullptr);
        knobs();
    });
    // (850, 450) lies inside the knobs window, which spans 600 to 900 by 300 to 500, but on
    // neither button: the press drops the focus and no control takes it.
    w.imgui.click({850, 450}, [&] {
        frame_step(*w.state, nullptr);
        knobs();
    });
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, -1);
}

} // namespace
} // namespace quillory::ui
