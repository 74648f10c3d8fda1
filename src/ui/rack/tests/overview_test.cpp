// The rack overview: card geometry and rows, route summaries, and the
// window's buttons as a pointer finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/rack/overview_layout.hpp"
#include "src/ui/rack/rack_ui.hpp"
#include "src/ui/rack/tests/overview_probe.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui {
namespace {

using testing::RecordingContext;

TEST(OverviewCards, SizeIsThePanelAtTheZoomPlusTheTitleRow) {
    struct Case {
        PanelKind kind;
        float zoom;
        float width;
        float height;
    };
    // The title row adds the same 36 points at every zoom. Caldris at 0.32 is 1040 * 0.32 = 332.8
    // wide and 660 * 0.32 = 211.2 high, and 211.2 + 36 gives the 247.2 in the table.
    const Case cases[] = {
        {PanelKind::FerrantZephyl, 0.18f, 259.2f, 212.4f},
        {PanelKind::FerrantZephyl, 0.8f, 1152.0f, 820.0f},
        {PanelKind::SarnetZephyl, 0.32f, 460.8f, 349.6f},
        {PanelKind::Selvane, 0.18f, 216.0f, 198.0f},
        {PanelKind::Caldris, 0.32f, 332.8f, 247.2f},
        {PanelKind::Caldris, 0.8f, 832.0f, 564.0f},
    };
    for (const Case& c : cases) {
        const ImVec2 card = card_size(c.kind, c.zoom);
        EXPECT_NEAR(card.x, c.width, 1e-3) << int(c.kind) << " at " << c.zoom;
        EXPECT_NEAR(card.y, c.height, 1e-3) << int(c.kind) << " at " << c.zoom;
        // Ties the two size functions together: the title row adds height only, so card and panel
        // share one width. The pointer tests below rely on this when they aim at a panel's centre.
        const ImVec2 panel = card_panel_size(c.kind, c.zoom);
        EXPECT_FLOAT_EQ(panel.x, card.x);
        EXPECT_NEAR(card.y - panel.y, kCardTitleHeight, 1e-4);
    }
}

TEST(OverviewCards, RowsHoldPositionsInPairsWithFourteenPointsBetween) {
    // Each entry is the module held at that position, so the last order puts module 3 first and
    // module 1 last. Panel sizes differ by kind, so reordering changes which card sets a column's
    // width or a row's height.
    const rack::ChainOrder orders[] = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {4, 0, 3, 1, 2}, {3, 4, 0, 2, 1}};
    for (const auto& order : orders) {
        for (float zoom : {0.18f, 0.32f, 0.8f}) {
            const CardLayout cards = overview_layout(order, zoom);
            // The widest card of column 0 over all three rows, the lone fifth card included,
            // because the second column starts at one shared x. If that card is 259.2 wide, column
            // 1 starts at 259.2 + 14 = 273.2 in both rows.
            float widest_first = 0.0f;
            for (const CardPlace& c : cards) {
                EXPECT_EQ(c.module, order[c.position]);
                const ImVec2 expected = card_size(panel_kind(c.module), zoom);
                EXPECT_FLOAT_EQ(c.size.x, expected.x);
                EXPECT_FLOAT_EQ(c.size.y, expected.y);
                if (c.column == 0) widest_first = std::max(widest_first, c.size.x);
            }
            // Rows (0, 1), (2, 3), (4).
            const std::size_t rows[] = {0, 0, 1, 1, 2};
            for (std::size_t i = 0; i < 5; ++i) {
                EXPECT_EQ(cards[i].row, rows[i]);
                EXPECT_EQ(cards[i].column, i % 2);
            }
            EXPECT_EQ(cards[0].offset.x, 0.0f);
            EXPECT_EQ(cards[0].offset.y, 0.0f);
            EXPECT_EQ(cards[0].offset.y, cards[1].offset.y);
            EXPECT_EQ(cards[2].offset.y, cards[3].offset.y);
            EXPECT_FLOAT_EQ(cards[1].offset.x, widest_first + kCardSpacing);
            EXPECT_FLOAT_EQ(cards[3].offset.x, cards[1].offset.x);
            EXPECT_EQ(cards[2].offset.x, 0.0f);
            EXPECT_EQ(cards[4].offset.x, 0.0f);
            // The taller card of a pair sets the row's height. Heights of 212.4 and 198 put the
            // next row at 212.4 + 14 = 226.4, whichever of the two comes first.
            const float row0 = std::max(cards[0].size.y, cards[1].size.y);
            const float row1 = std::max(cards[2].size.y, cards[3].size.y);
            EXPECT_FLOAT_EQ(cards[2].offset.y, row0 + kCardSpacing);
            EXPECT_FLOAT_EQ(cards[4].offset.y, row0 + row1 + 2 * kCardSpacing);
            // No two cards overlap, and the extent holds them all.
            const ImVec2 extent = overview_extent(cards);
            for (const CardPlace& a : cards) {
                EXPECT_LE(a.offset.x + a.size.x, extent.x);
                EXPECT_LE(a.offset.y + a.size.y, extent.y);
                for (const CardPlace& b : cards) {
                    if (a.position == b.position) continue;
                    // Two rectangles are apart as soon as one ends at or before the other's start
                    // on either axis. Cards that only touch therefore count as apart.
                    const bool apart = a.offset.x + a.size.x <= b.offset.x ||
                                       b.offset.x + b.size.x <= a.offset.x ||
                                       a.offset.y + a.size.y <= b.offset.y ||
                                       b.offset.y + b.size.y <= a.offset.y;
                    EXPECT_TRUE(apart) << a.position << " and " << b.position;
                }
            }
        }
    }
}

TEST(OverviewCards, ZoomStaysWithinItsRange) {
    // The results are compared exactly, so the limits must come back as the same float values. NaN
    // needs its own answer, 0.32, because each ordered comparison with it is false and a plain
    // clamp would let it through.
    const std::pair<float, float> cases[] = {
        {0.1f, 0.18f}, {0.18f, 0.18f}, {0.5f, 0.5f},     {0.8f, 0.8f},
        {3.0f, 0.8f},  {-1.0f, 0.18f}, {INFINITY, 0.8f}, {NAN, 0.32f},
    };
    for (const auto& [zoom, expected] : cases) {
        EXPECT_EQ(clamp_overview_zoom(zoom), expected) << zoom;
    }
}

TEST(OverviewSummary, CountsLiveRoutesOnly) {
    // The pair is read as outgoing count first, then incoming. Both counts are printed as soon as
    // one of them is non-zero, so a module with no outgoing routes still reads "0 out".
    EXPECT_EQ(route_summary({1, 2}).text, "↪ 1 out  ↩ 2 in");
    EXPECT_EQ(route_summary({0, 3}).text, "↪ 0 out  ↩ 3 in");
    EXPECT_TRUE(route_summary({4, 0}).live);
    EXPECT_EQ(route_summary({0, 0}).text, "↪ Self-contained");
    EXPECT_FALSE(route_summary({0, 0}).live);

    // Routes 0 -> 4, 1 -> 4 and 4 -> 3 give Caldris one out and two in; once
    // Caldris has a new generation they are all stale, though still on.
    auto rack = rack::Rack::create(false);
    RecordingContext host(*rack);
    rack::HostGestures gestures(host);
    auto& connections = *rack->connections;
    // Module 4 is an end of each route, so a single generation change there makes all three stale.
    // Module 2 is in none of them and serves as the unconnected case.
    const std::pair<std::size_t, std::size_t> routes[] = {{0, 4}, {1, 4}, {4, 3}};
    for (const auto& [from, to] : routes) {
        ASSERT_TRUE(connections.connect({from, to, 0, 12, 0, 0}, gestures));
    }
    EXPECT_EQ(route_summary(connections.connected(4)).text, "↪ 1 out  ↩ 2 in");
    EXPECT_EQ(route_summary(connections.connected(3)).text, "↪ 0 out  ↩ 1 in");
    EXPECT_EQ(route_summary(connections.connected(2)).text, "↪ Self-contained");

    connections.generation(4).set_plain_value(1);
    for (std::size_t m : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(route_summary(connections.connected(m)).text, "↪ Self-contained") << m;
    }
    // The link's own switch is still on, which shows that the counts above fell to zero because of
    // the generation and not because the routes were disconnected.
    EXPECT_TRUE(connections.link(0).enabled.value());
}

// The overview inside a window that fills a large display.
struct OverviewWindow {
    // Shared by the display and the window. Two of the widest cards at zoom 0.32 take 2 * 460.8 +
    // 14 = 935.6 points and three rows at most 3 * 349.6 + 28 = 1076.8, so the grid fits without
    // scrolling and every card can be reached by the pointer.
    static inline const ImVec2 kSize{1400, 1300};
    // Members are initialised in the order declared: host is built from *rack, so rack has to stay
    // above it, and the constructor draws only once all of them exist.
    testing::HeadlessImGui gui{kSize};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(false);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    UiState state;

    OverviewWindow() {
        state.rack = rack;
        state.context = host;
        state.fonts = gui.fonts();
        state.overview_open = true;
        // ImGui decides which window is hovered from windows already laid out in earlier frames,
        // so the overview has to be drawn before a probe can find anything in it.
        for (int i = 0; i < 3; ++i) gui.frame(body());
    }

    // The returned function holds this, not a copy of the state. Changes made to state between
    // frames show in the next one, and a body must not outlive its OverviewWindow.
    probe::Body body() {
        return [this] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(kSize);
            // Without a title bar the header row starts right at the window padding, which the
            // header test uses to compute its y. NoMove keeps a press on empty space from shifting
            // the window and spoiling measured positions.
            ImGui::Begin("Rack overview", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
            overview_body(state);
            ImGui::End();
        };
    }

    void load_only(std::size_t module) {
        for (std::size_t m = 0; m < 5; ++m) rack->load(m).set_plain_value(m == module);
    }

    // The grid's top left: found from the "+ Add module" button of position 0
    // (which must be switched off), the title row above it.
    ImVec2 grid_origin() {
        // Walks down x = 20, inside the first column, with one frame per 4 points: 1300 / 4 + 1 =
        // 326 frames.
        const auto column = probe::runs_along(gui, {20, 0}, {20, kSize.y}, 4, body());
        for (const probe::Run& r : column) {
            // Skips low items such as the header's and the title rows' buttons. The lowest panel,
            // Caldris at 0.18, is still 660 * 0.18 = 118.8 high, so an add button passes.
            if (r.last.y - r.first.y < 50) continue;
            const ImVec2 inside = r.centre();
            const float top = probe::edge(gui, r.id, inside, {inside.x, 0}, body()).y;
            const float left = probe::edge(gui, r.id, inside, {0, inside.y}, body()).x;
            return {left, top - kCardTitleHeight};
        }
        // A function that returns a value cannot use the fatal assertions, so this records the
        // failure and the caller goes on with a zero origin.
        ADD_FAILURE() << "no add button in the first column";
        return {};
    }
};

TEST(OverviewWindow, EmptySlotsShowAddButtonsOfTheirPanelSizeWhereTheLayoutPutsThem) {
    OverviewWindow w;
    w.load_only(rack::kCaldris);
    for (float zoom : {0.18f, 0.32f}) {
        w.state.overview_zoom = zoom;
        // Draws once at the new zoom before probing, so that the pointer meets the new layout. The
        // origin is then measured again for each zoom.
        w.gui.frame(w.body());
        const ImVec2 origin = w.grid_origin();
        const CardLayout cards = overview_layout(w.rack->order(), zoom);
        std::vector<ImGuiID> ids;
        for (const CardPlace& c : cards) {
            const ImVec2 panel = card_panel_size(panel_kind(c.module), zoom);
            const ImVec2 centre{origin.x + c.offset.x + panel.x / 2,
                                origin.y + c.offset.y + kCardTitleHeight + panel.y / 2};
            // The reach must end outside the item for the bisection to close in on its edge. Half
            // the widest panel at 0.32 is 230.4 points, well under 700.
            const ImRect rect = probe::item_rect(w.gui, centre, 700, w.body());
            // The rectangle here may be empty, if nothing interactive lies at the centre, or that
            // of some control in the panel. Both pass, since only a button of the full panel size
            // is ruled out.
            if (c.module == rack::kCaldris) {
                // Its live panel, not a button of the card's size.
                EXPECT_FALSE(std::abs(rect.GetWidth() - panel.x) < 1.0f &&
                             std::abs(rect.GetHeight() - panel.y) < 1.0f);
                continue;
            }
            ids.push_back(probe::hovered_at(w.gui, centre, w.body()));
            EXPECT_NEAR(rect.Min.x, origin.x + c.offset.x, 1.0f) << c.position << " at " << zoom;
            EXPECT_NEAR(rect.Min.y, origin.y + c.offset.y + kCardTitleHeight, 1.0f) << c.position;
            EXPECT_NEAR(rect.GetWidth(), panel.x, 1.0f) << c.position << " at " << zoom;
            EXPECT_NEAR(rect.GetHeight(), panel.y, 1.0f) << c.position << " at " << zoom;
        }
        ASSERT_EQ(ids.size(), 4u);
        // ImGui derives an item's id from its label and the id stack. The add buttons share a
        // label, so each needs its own scope, or a click on one could act as a click on another.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_NE(ids[i], 0u);
            for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]);
        }
    }
}

TEST(OverviewWindow, ButtonsMoveFocusAndOpenTheOtherWindows) {
    struct Case {
        const char* what;
        std::size_t position;
        bool add; // "+ Add module" rather than "Focus"
    };
    const Case cases[] = {
        {"Focus on 3", 3, false}, {"Focus on 0", 0, false}, {"Add at 2", 2, true}};
    for (const Case& c : cases) {
        OverviewWindow w;
        w.load_only(rack::kCaldris);
        w.gui.frame(w.body());
        const float zoom = w.state.overview_zoom;
        const ImVec2 origin = w.grid_origin();
        const CardPlace card = overview_layout(w.rack->order(), zoom)[c.position];
        ImVec2 target;
        if (c.add) {
            const ImVec2 panel = card_panel_size(panel_kind(card.module), zoom);
            target = {origin.x + card.offset.x + panel.x / 2,
                      origin.y + card.offset.y + kCardTitleHeight + panel.y / 2};
        } else {
            // The title row's only interactive item.
            const float y = origin.y + card.offset.y + 9;
            // Sweeps the card's full width 9 points below its top, inside the 36-point title row.
            // A second interactive item on that line would make the target ambiguous, hence the
            // assertion of exactly one run.
            const auto row =
                probe::runs_along(w.gui, {origin.x + card.offset.x, y},
                                  {origin.x + card.offset.x + card.size.x, y}, 2, w.body());
            ASSERT_EQ(row.size(), 1u) << c.what;
            target = row[0].centre();
        }
        // None of the cases uses position 4, so the focus check cannot pass unless the click
        // really changed it.
        w.state.focus = 4;
        w.gui.click(target, w.body());
        // Focus is a position in the chain, not a module number. Either button sets it and closes
        // the overview, but only the add button opens the picker as well.
        EXPECT_EQ(w.state.focus, c.position) << c.what;
        EXPECT_FALSE(w.state.overview_open) << c.what;
        EXPECT_EQ(w.state.picker_open, c.add) << c.what;
        EXPECT_FALSE(w.state.connections_open) << c.what;
        EXPECT_TRUE(w.host->gestures.empty()) << c.what;
    }
}

TEST(OverviewWindow, HeaderHoldsZoomAndConnectionsAndKeepsTheZoomInRange) {
    OverviewWindow w;
    // The header row: the zoom slider, then "Connections".
    const float y = w.gui.context()->Style.WindowPadding.y + ImGui::GetFrameHeight() / 2;
    const auto header = probe::runs_along(w.gui, {0, y}, {OverviewWindow::kSize.x, y}, 3, w.body());
    ASSERT_EQ(header.size(), 2u);
    // Unlike the buttons on the cards, this one leaves the overview open behind the window it
    // opens.
    w.gui.click(header[1].centre(), w.body());
    EXPECT_TRUE(w.state.connections_open);
    EXPECT_TRUE(w.state.overview_open);

    // Written straight into the state, past the slider: one drawn frame must bring it back to the
    // upper limit. That also leaves the zoom at the far end, so the click that follows has to move
    // it across the whole range.
    w.state.overview_zoom = 3.0f;
    w.gui.frame(w.body());
    EXPECT_EQ(w.state.overview_zoom, kOverviewZoomMax);
    // The slider's left end is the smallest zoom.
    w.gui.click({header[0].first.x + 1, y}, w.body());
    EXPECT_EQ(w.state.overview_zoom, kOverviewZoomMin);
    EXPECT_TRUE(w.host->gestures.empty());
}

} // namespace
} // namespace quillory::ui
