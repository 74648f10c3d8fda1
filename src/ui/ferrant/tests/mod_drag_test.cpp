// The slot's modulation drag routing headlessly over a real rack, with a
// host that applies values late: drops filling free rows in order, repeated
// and crowded drops, the outline only in the dragging slot and only with a
// host, and the rack keys under which the sources reach other modules.
#include <gtest/gtest.h>

#include <cstdio>

#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/ui/ferrant/mod_drag.hpp"
#include "src/ui/ferrant/panels/tests/panel_bench.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"

namespace quillory::ui::zephyl::mod_drag {
namespace {

using Sets = std::vector<std::pair<std::string, float>>;
using zephyl_ui::PanelArea;

// "z1_<name>_<row>".
std::string row_id(const char* name, int row) {
    // For example, "mod_amount" and row 2 give "z1_mod_amount_2". snprintf never writes past the
    // buffer and would cut a longer name short.
    char id[64];
    std::snprintf(id, sizeof id, "z1_%s_%d", name, row);
    return id;
}

// Makes drops by calling add_route directly, without a mouse. Because the host holds back what it
// is sent, the parameters still look unrouted after a drop, and the routing has to remember the
// rows it has just filled.
struct DropBench : zephyl_ui::testing::PanelBench {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> drops;
    DropBench() {
        host->hold = true; // the host applies what it is sent later
        // Routes are added from within the draw callback, as that is where a Routing for the slot
        // is at hand.
        draw = [this](const PanelArea&, const Routing& r) {
            for (const auto& [s, t] : drops) r.add_route(s, t);
            // Emptied after use, so a drop is made in one frame only and not repeated by the next.
            drops.clear();
        };
    }
    // Draws a frame per drop, so two drops in a test fall in successive frames.
    void drop(std::uint32_t source, std::uint32_t target) {
        drops.emplace_back(source, target);
        frame();
    }
    // The message of the last drop, looked up under the slot's own key, or "(none)" when there is
    // none.
    std::string feedback() {
        const auto& f = TemporaryMemory::current().feedback(feedback_key(routing_id(controls())));
        return f ? f->message : std::string("(none)");
    }
    std::pair<std::string, float> set(std::string_view id, float plain) const {
        const auto p = host->param(id);
        // An unknown id yields NAN, which equals nothing, itself included, so a mistyped id fails
        // the comparison instead of passing.
        return {std::string(id), p ? p->preview_normalized(plain) : NAN};
    }
    // Row r's four writes of a drop of source s on target t, in order.
    Sets row_writes(int r, std::uint32_t s, std::uint32_t t) const {
        Sets out;
        // A target goes into one of two parameters: up to 38 as it is, above that into the
        // extended one less 38. Target 69 is written as 31.
        if (t <= 38) {
            out.push_back(set(row_id("mod_target", r), static_cast<float>(t)));
        } else {
            out.push_back(set(row_id("mod_target_extended", r), static_cast<float>(t - 38)));
        }
        // The 0.25 is what the messages show as +25%.
        out.push_back(set(row_id("mod_amount", r), 0.25f));
        // Sources are split the same way at 10: source 13 is written to the extended parameter as
        // 3, source 5 to the plain one as 5. One target, the amount and one source make three sets
        // per row.
        if (s >= 11)
            out.push_back(set(row_id("mod_source_extended", r), static_cast<float>(s - 10)));
        if (s <= 10) out.push_back(set(row_id("mod_source", r), static_cast<float>(s)));
        return out;
    }
};

// Each case fills some rows, makes its drops one frame apart, and compares the full list of sets
// and the last message. An extra, missing or reordered write therefore fails.
TEST(ZephylModDrag, DropsFillFreeRowsAndSaySo) {
    struct Case {
        const char* name;
        std::vector<int> used_rows; // rows holding an amount alone
        std::vector<std::pair<std::uint32_t, std::uint32_t>> drops;
        // Expected rows in the order they are written, each with its source and target. Empty when
        // nothing may be sent.
        std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> written;
        std::string message;
    };
    const Case cases[] = {
        {"LFO 1 on A Rate",
         {},
         {{5, 1}},
         {{1, {5, 1}}},
         "LFO 1 \u2192 A Rate \u00b7 Row 01 \u00b7 +25%"},
        {"Osc B Head A color on LFO 3 Beats (Sync)",
         {},
         {{13, 69}},
         {{1, {13, 69}}},
         "Osc B Head A color \u2192 LFO 3 Beats (Sync) \u00b7 Row 01 \u00b7 +25%"},
        {"the same drop again before the host applied it",
         {},
         {{5, 1}, {5, 1}},
         {{1, {5, 1}}},
         "LFO 1 already modulates A Rate"},
        {"two drops in quick succession",
         {},
         {{5, 1}, {6, 2}},
         {{1, {5, 1}}, {2, {6, 2}}},
         "LFO 2 \u2192 A Feedback \u00b7 Row 02 \u00b7 +25%"},
        {"a row with an amount alone is used",
         {1},
         {{5, 1}},
         {{2, {5, 1}}},
         "LFO 1 \u2192 A Rate \u00b7 Row 02 \u00b7 +25%"},
        {"the sixteenth row",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {{17, 29}},
         {{16, {17, 29}}},
         "Osc A Head A red \u2192 Master \u00b7 Row 16 \u00b7 +25%"},
        {"every row used",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {{5, 1}},
         {},
         kNoEmptyRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropBench b;
        // Only the amount is set, with no source or target. That already makes the row taken, so
        // the next drop must pass it over.
        for (const int r : c.used_rows) b.set_plain(row_id("mod_amount", r), -0.1f);
        b.frame();
        for (const auto& [s, t] : c.drops) b.drop(s, t);
        Sets expected;
        for (const auto& [row, pair] : c.written) {
            const Sets w = b.row_writes(row, pair.first, pair.second);
            expected.insert(expected.end(), w.begin(), w.end());
        }
        // In the repeated drop the list holds just one row's writes, although the parameters had
        // not changed yet when the second drop came.
        EXPECT_EQ(b.sets(), expected);
        EXPECT_TRUE(b.host->balanced());
        EXPECT_EQ(b.feedback(), c.message);
    }
}

// A repeated drop can be recognised in two ways: by the pending entry, or by the parameters once
// the host has applied them. Delivering first and then letting the entry expire leaves only the
// second.
TEST(ZephylModDrag, ARowTheHostAppliedIsSeenAsRoutedAfterThePendingEntryGoes) {
    DropBench b;
    b.frame();
    b.drop(5, 1);
    b.host->deliver();
    b.frame(11.0f); // past the pending entry's 10 s
    b.drop(5, 1);
    EXPECT_EQ(b.feedback(), "LFO 1 already modulates A Rate");
    // The three sets of the first drop; the second added none.
    EXPECT_EQ(b.sets().size(), 3u);
}

// A handle of slot 1, a knob of each slot, and a control of module 4 as
// the rack would draw it, with the rack's end of frame.
struct DragBench : zephyl_ui::testing::PanelBench {
    std::vector<std::uint32_t> other_outlined;
    // Collected over all frames, because the request turns up in one frame while drag_to draws
    // further ones.
    std::vector<rack_modulation::ConnectionRequest> requests;
    // Ten pixels inside the handle, which is drawn from (100, 100).
    static inline const ImVec2 kHandle{110.0f, 110.0f};
    static inline const ImVec2 kKnob{400.0f, 400.0f};
    static inline const ImVec2 kOtherKnob{700.0f, 400.0f};
    static inline const ImVec2 kCaldris{1000.0f, 400.0f};

    DragBench() {
        draw = [this](const PanelArea& a, const Routing& r) {
            r.source({100.0f, 100.0f}, 5);
            // Target 1 here and target 1 again for the other slot, so the number alone cannot tell
            // the two knobs apart; the slot has to.
            r.draw_destination(zephyl_ui::knob(a, controls().oscillators[0].engine->rate, "RATE",
                                               {kKnob.x, kKnob.y}, 0.0f, false),
                               1, true);
            std::shared_ptr<fw::GuiContext> other_context;
            // Left null when the bench is disconnected, so both slots lose their host together.
            if (connected) {
                other_context = std::make_shared<SlotContext>(rack::ModuleContext::create(host, 1),
                                                              slot_prefix(1));
            }
            const PanelArea other_area{a.scene, other_context, a.memory, nullptr};
            Routing other(controls(1), a.scene, other_context);
            other.outline_log = &other_outlined;
            // Cleared before drawing, so the list holds the outlines of the latest frame only.
            other_outlined.clear();
            other.draw_destination(zephyl_ui::knob(other_area,
                                                   controls(1).oscillators[0].engine->rate, "RATE",
                                                   {kOtherKnob.x, kOtherKnob.y}, 0.0f, false),
                                   1, true);
            // From here to the return to module 0, what is drawn counts as module 4.
            rack_modulation::set_module(drag, 4);
            a.scene.button_area("caldris-knob", {{kCaldris.x - 30, kCaldris.y - 30},
                                                 {kCaldris.x + 30, kCaldris.y + 30}});
            rack_modulation::imgui::Area area(drag, a.scene.draw_list());
            // Refers to the last ImGui item, so it must follow the button area directly; an item
            // drawn between them would become the destination instead.
            rack_modulation::destination(area, rack_modulation::imgui::last_item(), 7);
            rack_modulation::set_module(drag, 0);
            // Called once, after every source and destination of the frame has been drawn, and
            // hands over the requests made in it.
            const auto taken = rack_modulation::finish_frame(area);
            requests.insert(requests.end(), taken.begin(), taken.end());
        };
    }
    // Presses the handle, moves to `to` and holds there one frame (the
    // outlines of that frame are kept), then releases.
    std::vector<std::uint32_t> drag_to(ImVec2 to) {
        imgui.mouse_move(kHandle);
        frame();
        imgui.mouse_button(0, true);
        frame();
        // Eight equal steps with a frame each: toward (400, 400) every step moves 36.25 pixels
        // both ways, and the last one lands on the target.
        for (int i = 1; i <= 8; ++i) {
            imgui.mouse_move({kHandle.x + (to.x - kHandle.x) * i / 8.0f,
                              kHandle.y + (to.y - kHandle.y) * i / 8.0f});
            frame();
        }
        // Copied while the button is still down, since the outlines belong to a drag that the
        // release below ends.
        const std::vector<std::uint32_t> seen = outlined;
        imgui.mouse_button(0, false);
        frame();
        frame();
        return seen;
    }
};

// The outline list names only target 1 of the dragging slot, and the drop writes to the slot's
// parameters rather than asking the rack for a connection.
TEST(ZephylModDrag, ADragOutlinesItsOwnSlotsControlsAndDropsThere) {
    DragBench b;
    const auto seen = b.drag_to(DragBench::kKnob);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(b.other_outlined.empty());
    EXPECT_EQ(b.sets().size(), 3u) << "row 1: target, amount, source";
    EXPECT_EQ(b.plain("z1_mod_source_1"), 5.0f);
    EXPECT_FALSE(current_payload().has_value()) << "the drop ends the drag";
    EXPECT_TRUE(b.requests.empty()) << "a drop in the slot is no rack connection";
}

// Done step by step instead of with drag_to, because the other slot's outlines have to be read
// while the button is held over its knob.
TEST(ZephylModDrag, ADragInOneSlotNeverReachesTheOther) {
    DragBench b;
    b.frame();
    b.imgui.mouse_move(DragBench::kHandle);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_move({300, 300});
    b.frame();
    b.imgui.mouse_move(DragBench::kOtherKnob);
    b.frame();
    EXPECT_TRUE(b.other_outlined.empty());
    b.imgui.mouse_button(0, false);
    b.frame();
    // The release over the other slot's knob sends nothing to either slot, although both share
    // this host.
    EXPECT_TRUE(b.host->gestures.empty());
}

// The same movement that makes a route above must do nothing at all when the context is null.
TEST(ZephylModDrag, WithoutAHostNothingIsOutlinedOrDropped) {
    DragBench b;
    b.connected = false;
    const auto seen = b.drag_to(DragBench::kKnob);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(b.host->gestures.empty());
    EXPECT_TRUE(b.handle_hover.empty()) << "a dead handle says nothing";
}

TEST(ZephylModDrag, TheHandleInvitesADragOfItsSource) {
    DragBench b;
    b.imgui.mouse_move(DragBench::kHandle);
    b.frame();
    b.frame();
    EXPECT_EQ(b.handle_hover, "Drag LFO 1 to a control to modulate it");
    EXPECT_EQ(b.cursor, fw::platform::ExtraCursor::Grab);
    // The mouse stays where it is, so the change of cursor comes from the lost host alone.
    b.connected = false;
    b.frame();
    EXPECT_EQ(b.cursor, fw::platform::ExtraCursor::Standard) << "a dead handle shows no hand";
}

// Source 5 leaves the slot under its rack key 4, while target 7 is the number the bench gave the
// control of module 4. No slot parameter is touched.
TEST(ZephylModDrag, LfoOneOnACaldrisKnobIsOneConnectionRequest) {
    DragBench b;
    b.drag_to(DragBench::kCaldris);
    ASSERT_EQ(b.requests.size(), 1u);
    EXPECT_EQ(b.requests[0].source_module, 0u);
    EXPECT_EQ(b.requests[0].target_module, 4u);
    EXPECT_EQ(b.requests[0].source, 4u);
    EXPECT_EQ(b.requests[0].target, 7u);
    EXPECT_TRUE(b.host->gestures.empty());
}

// The keys do not follow the source numbers in one run: 1 to 8 are one lower, 9 and 10 become 36
// and 37, and 11 to 34 are three lower. Numbers 0 and 35, just outside, have no key.
TEST(ZephylModDrag, SourcesHaveTheirRackKeys) {
    struct Case {
        std::uint32_t source;
        std::optional<std::uint32_t> key;
    };
    const Case cases[] = {
        {0, std::nullopt}, {1, 0},  {4, 3},   {5, 4},   {8, 7},   {9, 36},
        {10, 37},          {11, 8}, {16, 13}, {17, 14}, {34, 31}, {35, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(rack_key(c.source), c.key) << c.source;
    EXPECT_EQ(source_name(9), "Input amplitude");
    EXPECT_EQ(target_name(71), "LFO 4 Beats (Sync)");
    // The id also keys the feedback messages of a slot, and it must not be 0 for a real set of
    // controls.
    EXPECT_NE(routing_id(*::ferrant::rack_controls_for(true)), 0u);
}

} // namespace
} // namespace quillory::ui::zephyl::mod_drag
