#pragma once
// The geometry and texts of the "Rack overview": one card per chain
// position, two to a row, each as wide as the module's panel at the zoom and
// 36 points taller for its title row; and the route summary a card shows.

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <imgui.h>

#include "src/rack/chain_order.hpp"
#include "src/ui/editor_size.hpp"

namespace quillory::ui {

inline constexpr float kOverviewZoomMin = 0.18f;
inline constexpr float kOverviewZoomMax = 0.8f;
inline constexpr float kOverviewZoomStart = 0.32f;
// The title row above a card's panel.
inline constexpr float kCardTitleHeight = 36.0f;
// Between the two columns and between rows.
inline constexpr float kCardSpacing = 14.0f;

// The zoom kept within 0.18..0.8; a zoom that is not a number is the start
// zoom.
float clamp_overview_zoom(float zoom) noexcept;

// The panel area of a card: the kind's native size times the zoom.
ImVec2 card_panel_size(PanelKind kind, float zoom) noexcept;
// The whole card: the panel area and the title row above it.
ImVec2 card_size(PanelKind kind, float zoom) noexcept;

// Where one chain position's card sits, relative to the top left of the grid.
struct CardPlace {
    std::size_t position = 0; // chain position 0..4
    std::size_t module = 0;   // module index at that position
    std::size_t row = 0;
    std::size_t column = 0;
    ImVec2 offset{};
    ImVec2 size{};
};

using CardLayout = std::array<CardPlace, 5>;

// The cards of the chain order in rows (0, 1), (2, 3), (4). The second column
// starts past the widest card of the first, each row below the tallest card
// of the one above, both with kCardSpacing between.
CardLayout overview_layout(const rack::ChainOrder& order, float zoom) noexcept;
// The extent of all cards.
ImVec2 overview_extent(const CardLayout& layout) noexcept;

// The card's route summary: "↪ 1 out  ↩ 2 in" while the module has live
// routes (live set), else "↪ Self-contained".
struct RouteSummary {
    std::string text;
    bool live = false;
};
// routes: (outgoing, incoming), as Connections::connected counts them.
RouteSummary route_summary(std::pair<std::size_t, std::size_t> routes);

} // namespace quillory::ui
