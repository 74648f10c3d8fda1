/*
 * Carries a drag from a source handle to a control and writes the resulting route. The handle puts
 * the panel's identity and the source id into ImGui's drag slot; each control that can be driven
 * reads the slot back, outlines itself and, when the mouse is released over it, hands the drop to
 * the routing step. That step picks a row, sends the gestures and leaves a pending entry and a
 * message, which the feedback line later shows and prunes. Host values can lag behind the
 * gestures, so rows are judged by the reported values and the pending entries together. Those
 * records live in the panel state, keyed by identity.
 */
#include "src/ui/sarnet/mod_drag.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "framework/params/param_ptr.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/lanes.hpp"

namespace quillory::ui::sarnet::mod_drag {

// Type and size are checked before the bytes are copied, so a drag of another kind yields nothing.
// The slot holds untyped bytes, hence the copy instead of a cast.
std::optional<Payload> current_payload() noexcept {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    if (payload == nullptr || !payload->IsDataType(kPayloadType) ||
        payload->DataSize != static_cast<int>(sizeof(Payload)) || payload->Data == nullptr) {
        return std::nullopt;
    }
    Payload p;
    std::memcpy(&p, payload->Data, sizeof p);
    return p;
}

// The base keeps the two number ranges apart: engine number 3 gives the base plus 3, plain number
// 3 stays 3. Plain number 0 gives 0, which draw_destination takes as having no rack target.
std::uint32_t rack_target(const Destination& destination) noexcept {
    const auto n = static_cast<std::uint32_t>(destination.number);
    return destination.engine ? n + sz::kEngineTargetBase : n;
}

// Row is zero-based and depth is a fraction: row 4 with depth 0.5 ends in "Row 05" and "+50%".
std::string route_message(std::uint64_t source, const Destination& destination, std::size_t row,
                          float depth) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " \u00b7 Row %02zu \u00b7 +%.0f%%", row + 1,
                  static_cast<double>(depth) * 100.0);
    return std::string(source_name(source)) + " \u2192 " + destination.label() + tail;
}

namespace {

// Reads ImGui's internal flags to learn whether an enclosing block is disabled. source_handle has
// to ask before it opens its own disabled block, or it would see that one.
bool area_enabled() noexcept {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

Records& records_of(PanelFrame& frame) noexcept {
    return frame.state.mod_drag;
}

// Whether row values hold exactly this route.
bool holds(const RouteValues& row, std::uint64_t source, const Destination& destination) {
    return row.source >= 0 && static_cast<std::uint64_t>(row.source) == source &&
           row.destination() == destination;
}

// Reads all routes afresh through the gestures on each call; the result is a copy that later
// gestures do not change.
std::array<RouteValues, sz::kModRouteCount> rows_of(PanelFrame& frame) {
    std::array<RouteValues, sz::kModRouteCount> rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        rows[r] = route_values(frame.controls.modulation[r], frame.gestures);
    }
    return rows;
}

} // namespace

// Must directly follow the item it names, since it reads the last item's rectangle. Without a
// trace it does nothing, and a repeated name overwrites the earlier position.
void trace_item(Records& records, const std::string& name) {
    if (records.trace == nullptr) return;
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    records.trace->items[name] = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

// An id of 0 is replaced by 1, so records and payloads are never filed under 0.
Routing::Routing(PanelFrame& frame) noexcept
    : frame_(frame), identity_(frame.mod_drag_id == 0 ? 1 : frame.mod_drag_id) {}

bool Routing::connected() const noexcept {
    return frame_.connected();
}

// Drops an entry for either of two reasons: its time is up, or its row now reports the same source
// and destination, so that the row itself guards against a repeat. An entry whose row shows
// something else stays until it expires.
void Routing::prune_pending(double now) const {
    const auto rows = rows_of(frame_);
    std::vector<PendingRoute>& pending = records_of(frame_).pending[identity_];
    std::erase_if(pending, [&](const PendingRoute& e) {
        // An entry made at 5 s expires at 15 s and is already gone when the time is exactly 15.
        if (!(e.expires > now)) return true;
        return e.row < rows.size() &&
               holds(rows[e.row], e.source, Destination{e.engine, e.destination});
    });
}

// The rack registration comes before the connection test, so it happens without a host too; the
// outline and the drop need a host and a drag that started on this same panel.
void Routing::draw_destination(const rack_modulation::ControlResponse& response, bool engine,
                               std::uint64_t number, bool knob) const {
    const Destination destination{engine, number};
    if (records_of(frame_).trace != nullptr) {
        records_of(frame_).trace->items["destination " + std::to_string(engine ? 1 : 0) + " " +
                                        std::to_string(number)] = {
            (response.rect.min.x + response.rect.max.x) * 0.5f,
            (response.rect.min.y + response.rect.max.y) * 0.5f};
    }
    // 1. The rack's target.
    const std::uint32_t target = rack_target(destination);
    if (target != 0 && frame_.scene.drag() != nullptr) {
        rack_modulation::imgui::Area area(*frame_.scene.drag());
        rack_modulation::destination(area, response, target);
    }
    // 2. Only this panel's drag, with a host.
    if (!connected()) return;
    const std::optional<Payload> payload = current_payload();
    // Two panels can be on screen at once; a drag from the other one carries another identity and
    // is ignored here.
    if (!payload || payload->identity != identity_) return;
    // 3. Something to take it.
    if ((!engine && number == 0) || !response.enabled) return;

    // 4. The outline: a wide soft stroke under a thin one.
    Records& records = records_of(frame_);
    if (records.trace != nullptr) records.trace->outlined.push_back(destination);
    const bool over = response.hovered;
    rack_modulation::imgui::drop_outline(
        ImGui::GetWindowDrawList(), response.rect, knob, over, frame_.unit,
        {IM_COL32(46, 34, 15, 46), IM_COL32(97, 73, 31, 97), IM_COL32(184, 138, 58, 184),
         IM_COL32(255, 191, 81, 255)});
    // 5. A drop.
    if (over && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        // This empties the drag slot, so controls drawn later in the frame find no payload and one
        // release writes at most one route.
        add_route(payload->source, destination);
    }
}

// Ends in one of three ways: the route exists or is pending, no row is left, or a row is written.
// Each sets the feedback message, but only the last sends gestures.
void Routing::add_route(std::uint64_t source, const Destination& destination) const {
    // 1. The drag is over.
    ImGui::ClearDragDrop();
    // 2. Housekeeping.
    const double now = ImGui::GetTime();
    // Pruning comes first so that expired entries no longer reserve a row or count as existing
    // routes.
    prune_pending(now);
    Records& records = records_of(frame_);
    // 3. A copy of what waits.
    std::vector<PendingRoute> pending = records.pending[identity_];
    const auto rows = rows_of(frame_);

    std::string message;
    // 4. Already there, or on its way.
    const bool routed =
        std::any_of(rows.begin(), rows.end(),
                    [&](const RouteValues& row) { return holds(row, source, destination); }) ||
        std::any_of(pending.begin(), pending.end(), [&](const PendingRoute& e) {
            // The engine flag is compared as well, because engine number 5 and plain number 5 are
            // different destinations.
            return e.source == source && e.engine == destination.engine &&
                   e.destination == destination.number;
        });
    if (routed) {
        message = std::string(source_name(source)) + " already modulates " + destination.label();
    } else {
        // 5. The first free row nobody waits for.
        std::optional<std::size_t> row;
        // Takes the lowest row that is free and not reserved. If row 0 is in use and row 1 still
        // looks free but awaits an earlier drop, row 2 is chosen and reported as Row 03.
        for (std::size_t r = 0; r < rows.size() && !row; ++r) {
            const bool reserved = std::any_of(pending.begin(), pending.end(),
                                              [r](const PendingRoute& e) { return e.row == r; });
            if (rows[r].free() && !reserved) row = r;
        }
        if (!row) {
            message = kNoEmptyRow;
        } else {
            // Reserves the row until the host reports the route; without this a quick second drop
            // would see the row as free and overwrite it.
            pending.push_back(
                {destination.engine, destination.number, *row, source, now + kPendingSeconds});
            sz::ModRoute& route = frame_.controls.modulation[*row];
            Gestures& g = frame_.gestures;
            const auto number = static_cast<std::int32_t>(destination.number);
            if (destination.engine) {
                set_int(g, route.mod_engine_target, number);
                set_int(g, route.mod_target, 0);
            } else {
                set_int(g, route.mod_target, number);
                set_int(g, route.mod_engine_target, 0);
            }
            // The depth is sent after the destination and the source last, so the row gets its
            // source only once the rest has been sent.
            const float depth = default_depth(source, destination);
            g.discrete(fw::ParamPtr(route.mod_amount), route.mod_amount.preview_normalized(depth));
            set_int(g, route.mod_source, static_cast<std::int32_t>(source));
            message = route_message(source, destination, *row, depth);
        }
    }
    // 6. Both records back under the identity.
    records.pending[identity_] = std::move(pending);
    // Replaces any earlier message of this panel and restarts its display time.
    records.feedback[identity_] = Feedback{std::move(message), now + kFeedbackSeconds};
}

rack_modulation::ControlResponse Routing::source_handle(std::uint64_t source, bool enabled) const {
    // All three must hold for the handle to react; otherwise it is still drawn and keeps its place
    // in the layout.
    const bool live = connected() && enabled && area_enabled();
    const float side = frame_.px(kHandleSize);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::PushID("sarnet-mod-source");
    ImGui::PushID(static_cast<int>(source));
    ImGui::BeginDisabled(!live);
    ImGui::InvisibleButton("##handle", {side, side}, ImGuiButtonFlags_MouseButtonLeft);
    ImGui::EndDisabled();
    // Captured right after the button, while that is still ImGui's last item.
    const rack_modulation::ControlResponse response = rack_modulation::imgui::last_item(live);
    // Also true for a disabled handle, so its arrow lights up under the mouse, while the cursor
    // and tooltip below additionally require it to be live.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const bool active = ImGui::IsItemActive();
    const std::string name(source_name(source));
    trace_item(records_of(frame_), "handle " + std::to_string(source));

    // The rack's source index is the id less one.
    if (source >= 1 && source <= 8 && frame_.scene.drag() != nullptr) {
        rack_modulation::imgui::Area area(*frame_.scene.drag());
        // The range test above keeps the subtraction from wrapping at 0; ids 1 to 8 become 0 to 7.
        rack_modulation::source(area, response, static_cast<std::uint32_t>(source - 1), name);
    }
    if (live && ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
        ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        const Payload payload{identity_, source};
        // ImGui copies the bytes, so the local payload may go out of scope.
        ImGui::SetDragDropPayload(kPayloadType, &payload, sizeof payload);
        ImGui::EndDragDropSource();
    }

    // The four-way arrow: four arms, each tip with two strokes.
    const ImVec2 c{min.x + side * 0.5f, min.y + side * 0.5f};
    const ImU32 colour = hovered || active ? kHandleHot : kHandleCold;
    const float s = frame_.unit;
    const float width = 1.15f * s;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const std::array<ImVec2, 4> kArms{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    // For the right arm, direction (1, 0), the tip lies 6 points from the centre and the two head
    // strokes start 3.8 points out and 2.2 points above and below the arm.
    for (const ImVec2 d : kArms) {
        const ImVec2 tip{c.x + 6.0f * s * d.x, c.y + 6.0f * s * d.y};
        painter->AddLine(c, tip, colour, width);
        const ImVec2 back{c.x + 3.8f * s * d.x, c.y + 3.8f * s * d.y};
        const ImVec2 across{-d.y * 2.2f * s, d.x * 2.2f * s};
        painter->AddLine({back.x + across.x, back.y + across.y}, tip, colour, width);
        painter->AddLine({back.x - across.x, back.y - across.y}, tip, colour, width);
    }
    if (live && (hovered || active)) {
        // While the button is held, the grabbing hand takes precedence over the open one, even
        // when the mouse has left the handle.
        frame_.scene.request_cursor(active ? fw::platform::ExtraCursor::Grabbing
                                           : fw::platform::ExtraCursor::Grab);
    }
    if (live && hovered) {
        const std::string text = "Drag " + name + " to a control to modulate it";
        ImGui::SetTooltip("%s", text.c_str());
        Records& records = records_of(frame_);
        if (records.trace != nullptr) records.trace->hover = text;
    }
    ImGui::PopID();
    ImGui::PopID();
    return response;
}

void feedback_line(PanelFrame& frame) {
    const Routing routing(frame);
    const double now = ImGui::GetTime();
    // Runs before the early return, so pending routes are pruned even when there is no message to
    // show.
    routing.prune_pending(now);
    Records& records = frame.state.mod_drag;
    // Removes the last position first, so the trace does not list a line that is no longer drawn.
    if (records.trace != nullptr) records.trace->items.erase("feedback");
    const auto found = records.feedback.find(routing.identity());
    // An expired message stays stored but is not drawn, and the line then takes no space.
    if (found == records.feedback.end() || !(found->second.until > now)) return;
    ImGui::Dummy({1.0f, frame.px(6.0f) - ImGui::GetStyle().ItemSpacing.y});
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, kFeedbackText);
    ImGui::TextUnformatted(found->second.message.c_str());
    ImGui::PopStyleColor();
    trace_item(records, "feedback");
}

} // namespace quillory::ui::sarnet::mod_drag
