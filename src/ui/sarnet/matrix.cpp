/*
 * Draws the modulation table and turns edits in its cells into host gestures. The module view is
 * taken once per call and each route's values once per row, and the destination, status and clear
 * cells all work from those copies, so an edit does not alter what the rest of its row shows in
 * the same frame. A route's destination is spread over two parameters, one for engine numbers and
 * one for the others, and the code that writes one of them also zeroes the other. The widgets
 * carry empty or repeated labels, so the ID stack is what tells the rows and columns apart.
 */
#include "src/ui/sarnet/matrix.hpp"

#include <array>
#include <string>
#include <string_view>

#include "framework/params/param_ptr.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/destinations.hpp"
#include "src/ui/sarnet/lanes.hpp"
#include "src/ui/sarnet/mod_drag.hpp"

namespace quillory::ui::sarnet {

namespace {

constexpr ImU32 kHeader = IM_COL32(224, 203, 251, 255);

void strong_label(const char* text, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Read before the text item moves the cursor, so that the second pass lands on the first.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(text);
    // A second pass half a point to the right makes the stroke heavier.
    ImGui::GetWindowDrawList()->AddText({at.x + 0.5f, at.y}, colour, text);
    ImGui::PopStyleColor();
}

// The row's destination combo box; sends the change of destination.
void destination_cell(PanelFrame& frame, std::size_t row, sz::ModRoute& route,
                      const RouteValues& values, const ModuleView& module) {
    const Destination current = values.destination();
    const std::string face = current.label();
    std::optional<Destination> chosen;
    // Without a host connection the box still shows the destination but cannot be opened.
    ImGui::BeginDisabled(!frame.connected());
    ImGui::SetNextItemWidth(frame.px(420.0f));
    // Applies to the next window begun, so it has to stand directly before the combo; a list
    // taller than 393 panel points scrolls.
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, {FLT_MAX, frame.px(393.0f)});
    const bool open =
        ImGui::BeginCombo("##destination", face.c_str(), ImGuiComboFlags_HeightLargest);
    mod_drag::trace_item(frame.state.mod_drag, "combo " + std::to_string(row + 1));
    // The full name also shows on a disabled box, where a long destination may be cut off by the
    // box width.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", face.c_str());
    }
    if (open) {
        using Kind = DestinationEntry::Kind;
        // Counts choices only and serves as their ImGui ID, so two entries with the same text
        // under different headings do not clash.
        int n = 0;
        for (const DestinationEntry& entry : destination_entries(module)) {
            switch (entry.kind) {
            case Kind::Separator:
                // ImGui adds its item spacing after the dummy, so it is subtracted here to leave a
                // gap of 6 points in total.
                ImGui::Dummy({1.0f, frame.px(6.0f) - ImGui::GetStyle().ItemSpacing.y});
                ImGui::Separator();
                break;
            case Kind::Heading:
                strong_label(entry.text.c_str(), ImGui::GetColorU32(ImGuiCol_Text));
                break;
            case Kind::Choice: {
                ImGui::PushID(n++);
                const bool selected = entry.destination == current;
                // Picking the entry that is already set sends nothing to the host.
                if (ImGui::Selectable(entry.text.c_str(), selected) && !selected) {
                    chosen = entry.destination;
                }
                mod_drag::trace_item(frame.state.mod_drag, "entry " + entry.text);
                if (entry.hover != nullptr && ImGui::IsItemHovered()) {
                    ImGui::SetTooltip("%s", entry.hover);
                }
                ImGui::PopID();
                break;
            }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // The choice is applied only after the popup and the disabled block are closed, so each Begin
    // has met its End before this early return.
    if (!chosen || !frame.connected()) return;
    Gestures& g = frame.gestures;
    const auto v = static_cast<std::int32_t>(chosen->number);
    // Engine number 5 is sent as engine target 5 and then target 0; plain number 5 is sent the
    // other way round. The new number goes out before the old one is zeroed, so a nonzero choice
    // never leaves the row without a destination in between. Plain number 0 means no destination
    // and zeroes both.
    if (chosen->engine) {
        set_int(g, route.mod_engine_target, v);
        set_int(g, route.mod_target, 0);
    } else if (v != 0) {
        set_int(g, route.mod_target, v);
        set_int(g, route.mod_engine_target, 0);
    } else {
        set_int(g, route.mod_engine_target, 0);
        set_int(g, route.mod_target, 0);
    }
}

} // namespace

void modulation_matrix(PanelFrame& frame) {
    const ModuleView module = module_view(frame.controls, frame.gestures);
    const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    ImGui::PushID("sarnet-zephyl-matrix");
    // Table padding applies on both sides of a cell, so half of 18 and half of 9 give the full
    // gaps between neighbouring cells. The table takes the padding when it begins, so the push has
    // to come first.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {frame.px(18.0f) * 0.5f, frame.px(9.0f) * 0.5f});
    if (ImGui::BeginTable("routes", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (const char* title : {"", "Source", "Destination", "Depth", "Status", ""}) {
            ImGui::TableNextColumn();
            strong_label(title, kHeader);
        }
        for (std::size_t r = 0; r < sz::kModRouteCount; ++r) {
            sz::ModRoute& route = frame.controls.modulation[r];
            // A snapshot for this row: the status and the Clear button judge these values even if
            // a cell to their left has just sent a change.
            const RouteValues values = route_values(route, frame.gestures);
            const int row = static_cast<int>(r);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::Text("%d", row + 1);

            ImGui::TableNextColumn();
            // The controls in this cell have an empty label, so the column name and the row number
            // together form their ID; without them all rows would share one.
            ImGui::PushID("source");
            ImGui::PushID(row);
            choices("", route.mod_source, sz::kModSources, frame.px(208.0f), frame.gestures);
            ImGui::PopID();
            ImGui::PopID();

            ImGui::TableNextColumn();
            ImGui::PushID("destination");
            ImGui::PushID(row);
            destination_cell(frame, r, route, values, module);
            ImGui::PopID();
            ImGui::PopID();

            ImGui::TableNextColumn();
            ImGui::PushID("depth");
            ImGui::PushID(row);
            slider("", route.mod_amount, frame.gestures, frame.px(192.0f));
            ImGui::PopID();
            ImGui::PopID();

            ImGui::TableNextColumn();
            const RouteStatus status = route_status(values, module);
            ImGui::PushID("status");
            ImGui::PushID(row);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // Reserves the cell's space and gives the tooltip something to hover; the word itself
            // is painted through the draw list, which takes up no layout space.
            ImGui::Dummy({frame.px(165.0f), frame.px(18.0f)});
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.message.c_str());
            // The word sits on the row's text line.
            const float drop = ImGui::GetStyle().FramePadding.y;
            ImGui::GetWindowDrawList()->AddText(
                {at.x, at.y + drop}, status_colour(status.kind, weak), status.word.c_str());
            ImGui::PopID();
            ImGui::PopID();

            ImGui::TableNextColumn();
            ImGui::PushID("clear");
            ImGui::PushID(row);
            // A row that is already free has nothing to clear, so its button is disabled.
            const bool in_use = !values.free();
            ImGui::BeginDisabled(!frame.connected() || !in_use);
            const bool clear = ImGui::Button("Clear");
            mod_drag::trace_item(frame.state.mod_drag, "clear " + std::to_string(row + 1));
            ImGui::EndDisabled();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                ImGui::SetTooltip("Clear this modulation row.");
            }
            if (clear && frame.connected() && in_use) {
                Gestures& g = frame.gestures;
                // The source goes first, so the row has already lost it while the destination and
                // depth are being reset.
                set_int(g, route.mod_source, 0);
                set_int(g, route.mod_engine_target, 0);
                set_int(g, route.mod_target, 0);
                // Depth 0 is converted to the parameter's normalized scale, where it need not be
                // 0.
                g.discrete(fw::ParamPtr(route.mod_amount),
                           route.mod_amount.preview_normalized(0.0f));
            }
            ImGui::PopID();
            ImGui::PopID();
        }
        // EndTable belongs only to a table that did begin, while the style and ID pops below run
        // in either case.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

} // namespace quillory::ui::sarnet
