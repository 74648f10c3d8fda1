// The "Rack overview": every chain position as a card with the module's
// live panel at the chosen zoom, so a modulation source of one module can
// be dragged onto a control of another.
#include <algorithm>
#include <cmath>

#include "src/rack/rack.hpp"
#include "src/ui/rack/overview_layout.hpp"
#include "src/ui/rack/rack_ui.hpp"

namespace quillory::ui {

namespace {

// Turns the chain order and a zoom into a two-column grid of cards, then draws that grid and
// handles its buttons. The geometry functions build on one another: card_panel_size feeds
// card_size, which feeds overview_layout, whose result places the cards and, through
// overview_extent, sizes the scroll area. overview_body bounds the zoom before laying anything
// out, because the layout takes it unchecked. The buttons act by writing to the shared UiState,
// where "Focus" and "+ Add module" set the focused position and close the overview.
const ImVec4 kBright{36.0f / 255.0f, 242.0f / 255.0f, 244.0f / 255.0f, 1.0f};

ImVec2 operator+(ImVec2 a, ImVec2 b) noexcept {
    return {a.x + b.x, a.y + b.y};
}

} // namespace

float clamp_overview_zoom(float zoom) noexcept {
    // Tested first because std::clamp hands a NaN straight back: its comparisons with both limits
    // are false.
    if (std::isnan(zoom)) return kOverviewZoomStart;
    return std::clamp(zoom, kOverviewZoomMin, kOverviewZoomMax);
}

ImVec2 card_panel_size(PanelKind kind, float zoom) noexcept {
    const auto native = native_panel_size(kind);
    return {zoom * static_cast<float>(native.width), zoom * static_cast<float>(native.height)};
}

// A native panel of 1000 by 500 at zoom 0.32 gives a panel area of 320 by 160 and a card of 320 by
// 196.
ImVec2 card_size(PanelKind kind, float zoom) noexcept {
    const ImVec2 panel = card_panel_size(kind, zoom);
    return {panel.x, panel.y + kCardTitleHeight};
}

CardLayout overview_layout(const rack::ChainOrder& order, float zoom) noexcept {
    CardLayout cards{};
    float first_column_width = 0.0f;
    std::array<float, 3> row_heights{};
    // The first pass only measures: an offset depends on the widest card of column 0 and on whole
    // rows, so none is known until the five sizes are.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        CardPlace& c = cards[i];
        c.position = i;
        c.module = order[i];
        c.row = i / 2;
        c.column = i % 2;
        c.size = card_size(panel_kind(c.module), zoom);
        if (c.column == 0) first_column_width = std::max(first_column_width, c.size.x);
        row_heights[c.row] = std::max(row_heights[c.row], c.size.y);
    }
    std::array<float, 3> row_tops{};
    for (std::size_t r = 1; r < row_tops.size(); ++r) {
        // Row heights of 196 and 236 put the tops at 0, 210 and 460.
        row_tops[r] = row_tops[r - 1] + row_heights[r - 1] + kCardSpacing;
    }
    for (CardPlace& c : cards) {
        c.offset = {c.column == 0 ? 0.0f : first_column_width + kCardSpacing, row_tops[c.row]};
    }
    return cards;
}

ImVec2 overview_extent(const CardLayout& layout) noexcept {
    ImVec2 extent{};
    for (const CardPlace& c : layout) {
        extent.x = std::max(extent.x, c.offset.x + c.size.x);
        extent.y = std::max(extent.y, c.offset.y + c.size.y);
    }
    return extent;
}

RouteSummary route_summary(std::pair<std::size_t, std::size_t> routes) {
    const auto [out, in] = routes;
    if (out + in == 0) return {"↪ Self-contained", false};
    return {"↪ " + std::to_string(out) + " out  ↩ " + std::to_string(in) + " in", true};
}

void overview_body(UiState& state) {
    rack::Rack& rack = *state.rack;

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Drag a source arrow onto another module's glowing control.");
    ImGui::SameLine();
    state.overview_zoom = clamp_overview_zoom(state.overview_zoom);
    ImGui::SetNextItemWidth(160.0f);
    ImGui::SliderFloat("Zoom", &state.overview_zoom, kOverviewZoomMin, kOverviewZoomMax, "%.2f",
                       ImGuiSliderFlags_AlwaysClamp);
    // The layout below uses this value in the same frame, so it is bounded again after the slider
    // may have written it.
    state.overview_zoom = clamp_overview_zoom(state.overview_zoom);
    ImGui::SameLine();
    if (ImGui::Button("Connections")) state.connections_open = true;

    if (!state.rack_status.empty()) ImGui::TextColored(kBright, "%s", state.rack_status.c_str());

    ImGui::BeginChild("##overview_cards", ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    // Taken inside the child, so the origin moves with the scrolling and the cards with it.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const CardLayout cards = overview_layout(rack.order(), state.overview_zoom);
    for (const CardPlace& card : cards) {
        const std::size_t m = card.module;
        const ImVec2 top_left = origin + card.offset;
        // The cards repeat the same button labels; the position in the id stack keeps their ImGui
        // ids apart.
        ImGui::PushID(static_cast<int>(card.position));

        ImGui::SetCursorScreenPos(top_left);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(module_title(m).c_str());
        ImGui::SameLine();
        const RouteSummary summary = route_summary(rack.connections->connected(m));
        if (summary.live) {
            ImGui::TextColored(kBright, "%s", summary.text.c_str());
        } else {
            ImGui::TextDisabled("%s", summary.text.c_str());
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Focus")) {
            state.focus = card.position;
            state.overview_open = false;
        }

        const ImVec2 panel = card_panel_size(panel_kind(m), state.overview_zoom);
        ImGui::SetCursorScreenPos(top_left + ImVec2(0.0f, kCardTitleHeight));
        if (rack.load(m).value()) {
            module_panel(state, m, panel);
        } else if (ImGui::Button("+ Add module", panel)) {
            // The picker puts the added module into the focused position, so the focus has to name
            // this card's slot.
            state.focus = card.position;
            state.picker_open = true;
            state.overview_open = false;
        }
        ImGui::PopID();
    }
    // The scroll area's extent is the whole grid, however far the cards'
    // own items reach.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(overview_extent(cards));
    ImGui::EndChild();
}

} // namespace quillory::ui
