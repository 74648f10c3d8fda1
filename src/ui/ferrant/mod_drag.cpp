/*
 * Lets the user drag a modulation source onto a control and turns the drop into a route in a free
 * modulation row. Routing draws the source handles, whose drag payload carries the source number
 * and an id derived from the controls object. While such a drag runs, each destination drawn with
 * the same id shows an outline, and releasing the mouse over one calls add_route. That sends the
 * row's parameters to the host as separate gestures and remembers the row as pending, so a second
 * drop cannot take it before the values arrive. Pending routes and the feedback message live in
 * temporary memory under keys made from that id.
 */
#include "src/ui/ferrant/mod_drag.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/ferrant/slot_tables.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/ui/ferrant/faceplate/faceplate.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"

namespace quillory::ui::zephyl::mod_drag {

// The name lookups below check only against these counts before indexing the tables, so table and
// count must change together.
static_assert(::ferrant::kModSources.size() == kSourceCount);
static_assert(::ferrant::kModDestinations.size() == kTargetCount);

// An unknown number gives the name of entry 0, so callers always get printable text.
std::string_view source_name(std::uint32_t source) noexcept {
    return source < kSourceCount ? ::ferrant::kModSources[source] : ::ferrant::kModSources[0];
}

std::string_view target_name(std::uint32_t target) noexcept {
    return target < kTargetCount ? ::ferrant::kModDestinations[target]
                                 : ::ferrant::kModDestinations[0];
}

// Translates a source number into the rack's own key: 1 to 8 become 0 to 7, 11 to 34 become 8 to
// 31, and 9 and 10 jump to 36 and 37. Source 0 and anything above 34 have no key. The handle
// dereferences the result for every source from 1 up to kSourceCount, so a new source needs an
// entry here first.
std::optional<std::uint32_t> rack_key(std::uint32_t source) noexcept {
    if (source >= 1 && source <= 8) return source - 1;   // envelopes, LFOs
    if (source == 9) return 36;                          // input amplitude
    if (source == 10) return 37;                         // input pitch
    if (source >= 11 && source <= 34) return source - 3; // head colours, channels
    return std::nullopt;
}

// Hashes the address of the controls object, not its contents, so the id stays the same while
// parameters change and differs between plugin instances. Zero is replaced by 1 because ImGui uses
// 0 for no id.
ImGuiID routing_id(const ::ferrant::ZephylControls& controls) noexcept {
    const void* identity = &controls;
    const ImGuiID id = ImHashData(&identity, sizeof identity, ImHashStr(kPayloadType, 0, 0));
    return id == 0 ? 1 : id;
}

ImGuiID pending_key(ImGuiID routing) noexcept {
    return temporary_key(routing, "pending-routes");
}

ImGuiID feedback_key(ImGuiID routing) noexcept {
    return temporary_key(routing, "feedback");
}

// Gives nothing when no drag is running or the payload is of another type or size. The bytes are
// copied out, so the result stays usable after the drag is cleared.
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

// A row stores its source in two parameters, and this joins them into one number. The direct one
// wins when both are set; otherwise extended 5 gives 15. Values past the end are held at it, so
// direct 40 gives 10 and extended 30 gives 34. Zero or less in both means no source.
std::uint32_t effective_source(std::int32_t source, std::int32_t extended) noexcept {
    if (source >= 1) return static_cast<std::uint32_t>(std::min(source, 10));
    if (extended >= 1) return static_cast<std::uint32_t>(std::min(extended, 24)) + 10;
    return 0;
}

// The same scheme for targets: 1 to 38 are direct and the extended ones follow, so extended 2
// gives 40 and the highest is 33 + 38 = 71.
std::uint32_t effective_target(std::int32_t target, std::int32_t extended) noexcept {
    if (target >= 1) return static_cast<std::uint32_t>(std::min(target, 38));
    if (extended >= 1) return static_cast<std::uint32_t>(std::min(extended, 33)) + 38;
    return 0;
}

namespace {

struct RowValues {
    std::int32_t source = 0, source_extended = 0, target = 0, target_extended = 0;
    float amount = 0.0f;
    // The amount counts too: a row with only an amount set belongs to the user and must not be
    // taken for a new route.
    bool free() const noexcept {
        return source == 0 && source_extended == 0 && target == 0 && target_extended == 0 &&
               amount == 0.0f;
    }
};

RowValues row_values(::ferrant::ModRoute& row, const fw::GuiContext* context) {
    return {
        current_integer(row.mod_source, context), current_integer(row.mod_source_extended, context),
        current_integer(row.mod_target, context), current_integer(row.mod_target_extended, context),
        current_plain(row.mod_amount, context)};
}

// A complete gesture for one parameter. The host takes normalized values, so the plain value is
// converted first.
void write(fw::GuiContext& context, fw::ParamPtr param, float plain) {
    context.raw_begin_set_parameter(param);
    context.raw_set_parameter_normalized(param, param.preview_normalized(plain));
    context.raw_end_set_parameter(param);
}

// Tells whether the surrounding code has disabled this area. It must be asked before the handle
// opens its own disabled block, which would change the answer.
bool area_enabled() noexcept {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

} // namespace

// Routing objects over the same controls get the same id, and with it the same pending routes and
// feedback.
Routing::Routing(::ferrant::ZephylControls& controls, const Scene& scene,
                 std::shared_ptr<fw::GuiContext> context) noexcept
    : controls_(controls), scene_(scene), context_(std::move(context)), id_(routing_id(controls)) {}

rack_modulation::ControlResponse Routing::source(PanelPoint at, std::uint32_t source) const {
    return handle(scene_.screen(at), source);
}

rack_modulation::ControlResponse Routing::source_here(std::uint32_t source) const {
    return handle(ImGui::GetCursorScreenPos(), source);
}

rack_modulation::ControlResponse Routing::handle(ImVec2 screen_min, std::uint32_t source) const {
    const bool live = context_ != nullptr && area_enabled();
    const float side = scene_.screen_length(kHandleSize);
    // Every handle uses the same button label, so the source number on the ID stack is what keeps
    // them apart.
    ImGui::PushID("zephyl-mod-source");
    ImGui::PushID(static_cast<int>(source));
    ImGui::SetCursorScreenPos(screen_min);
    // Without a host or in a disabled area the handle is still drawn and can light up under the
    // pointer, but it cannot start a drag.
    if (!live) ImGui::BeginDisabled();
    ImGui::InvisibleButton("##handle", {side, side}, ImGuiButtonFlags_MouseButtonLeft);
    if (!live) ImGui::EndDisabled();
    // This and the two queries below are about the item just submitted, so nothing may be drawn
    // between them and the button.
    const rack_modulation::ControlResponse response = rack_modulation::imgui::last_item(live);
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const bool active = ImGui::IsItemActive();
    const std::string_view name = source_name(source);

    if (live && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        // ImGui copies the payload, so a local variable is enough. The id in it lets destinations
        // ignore a drag from another instance.
        const Payload payload{id_, source};
        ImGui::SetDragDropPayload(kPayloadType, &payload, sizeof payload);
        ImGui::EndDragDropSource();
    }
    // Offers the same handle to the rack's own drag when the scene has one. Source 0 is left out
    // because it has no rack key.
    if (live && source >= 1 && source < kSourceCount && scene_.drag() != nullptr) {
        rack_modulation::imgui::Area area(*scene_.drag(), scene_.draw_list());
        rack_modulation::source(area, response, *rack_key(source), name);
    }

    // The four-headed arrow.
    const ImVec2 c{screen_min.x + side * 0.5f, screen_min.y + side * 0.5f};
    const ImU32 colour = hovered || active ? kHandleHot : kHandleCold;
    const float s = scene_.scale();
    const float width = 1.15f * s;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::array<ImVec2, 4> kArms{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    for (const ImVec2 d : kArms) {
        const ImVec2 tip{c.x + 6.0f * s * d.x, c.y + 6.0f * s * d.y};
        list->AddLine(c, tip, colour, width);
        // At scale 1 the right arm ends at (6, 0), and its barbs start at (2.2, 2.2) and (2.2,
        // -2.2). The sideways step is the arm's direction turned by a quarter, so one formula
        // serves all four arms.
        const ImVec2 back{c.x + (6.0f - 3.8f) * s * d.x, c.y + (6.0f - 3.8f) * s * d.y};
        const ImVec2 side_step{-d.y * 2.2f * s, d.x * 2.2f * s};
        list->AddLine({back.x + side_step.x, back.y + side_step.y}, tip, colour, width);
        list->AddLine({back.x - side_step.x, back.y - side_step.y}, tip, colour, width);
    }

    // A held handle stays active when the pointer leaves it, so the grabbing cursor lasts for the
    // whole drag.
    if (live && (hovered || active)) {
        scene_.request_cursor(active ? fw::platform::ExtraCursor::Grabbing
                                     : fw::platform::ExtraCursor::Grab);
    }
    if (live && hovered) {
        const std::string text = "Drag " + std::string(name) + " to a control to modulate it";
        ImGui::SetTooltip("%s", text.c_str());
        if (hover_log != nullptr) *hover_log = text;
    }
    ImGui::PopID();
    ImGui::PopID();
    return response;
}

// Called with the response of a control already drawn. Target 0 means no target and is ignored.
void Routing::draw_destination(const rack_modulation::ControlResponse& response,
                               std::uint32_t target, bool round) const {
    if (!context_ || target == 0) return;
    if (scene_.drag() != nullptr) {
        rack_modulation::imgui::Area area(*scene_.drag(), scene_.draw_list());
        rack_modulation::destination(area, response, target);
    }
    const std::optional<Payload> payload = current_payload();
    // Passes over drags from another instance and controls that are disabled.
    if (!payload || payload->routing != id_ || !response.enabled) return;

    if (outline_log != nullptr) outline_log->push_back(target);
    const bool over = response.hovered;
    // Every enabled destination is outlined during the drag, not just the one under the pointer,
    // so the user sees where a drop is possible.
    rack_modulation::imgui::drop_outline(
        ImGui::GetWindowDrawList(), response.rect, round, over, scene_.scale(),
        {IM_COL32(0xFF, 0xBF, 0x51, 46), IM_COL32(0xFF, 0xBF, 0x51, 97),
         IM_COL32(0xFF, 0xBF, 0x51, 184), IM_COL32(0xFF, 0xBF, 0x51, 255)});
    // add_route ends the drag, so a control drawn later in the same frame finds no payload and
    // cannot take the same drop again.
    if (over && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) add_route(payload->source, target);
}

// Every call leaves a feedback entry, whether the route was added, existed already or found no
// free row.
void Routing::add_route(std::uint32_t source, std::uint32_t target) const {
    // 1. The drag is over.
    ImGui::ClearDragDrop();
    const double now = ImGui::GetTime();
    const fw::GuiContext* gui = context_.get();
    TemporaryMemory& temporary = TemporaryMemory::current();

    // 2. Entries still waiting for the host, on rows still free.
    std::vector<PendingRoute>& pending = temporary.pending(pending_key(id_));
    // One snapshot of all rows, used for pruning, the duplicate check and the search, so the three
    // steps agree with each other.
    std::array<RowValues, ::ferrant::kModRouteCount> rows;
    for (std::size_t r = 0; r < rows.size(); ++r)
        rows[r] = row_values(controls_.modulation[r], gui);
    // A pending entry ends when its time is up or its row is no longer free, which shows that
    // values have arrived. The index is checked before it is used on the rows.
    std::erase_if(pending, [&](const PendingRoute& e) {
        return !(e.expires > now) || e.row_index >= rows.size() || !rows[e.row_index].free();
    });

    const std::string pair =
        std::string(source_name(source)) + " already modulates " + std::string(target_name(target));
    // Stays empty only when a row is free but there is no context to write through.
    std::string message;
    const bool routed =
        std::any_of(rows.begin(), rows.end(),
                    [&](const RowValues& v) {
                        // Compares the joined numbers, so a row holding extended source 5 matches
                        // source 15.
                        return effective_source(v.source, v.source_extended) == source &&
                               effective_target(v.target, v.target_extended) == target;
                    }) ||
        std::any_of(pending.begin(), pending.end(), [&](const PendingRoute& e) {
            return e.source == source && e.target == target;
        });
    if (routed) {
        // 3. Already there, or on its way.
        message = pair;
    } else {
        // 4. The first free row nobody waits for.
        std::optional<unsigned> row;
        // Takes the lowest row that is both free and not pending: with row 0 in use and row 1
        // pending, it picks row 2.
        for (unsigned r = 0; r < rows.size() && !row; ++r) {
            const bool reserved =
                std::any_of(pending.begin(), pending.end(),
                            [r](const PendingRoute& e) { return e.row_index == r; });
            if (rows[r].free() && !reserved) row = r;
        }
        if (!row) {
            message = kNoEmptyRow;
        } else if (context_) {
            // 5. Target, amount, then the source, each its own gesture.
            ::ferrant::ModRoute& m = controls_.modulation[*row];
            fw::GuiContext& c = *context_;
            // Target 40 goes into the extended parameter as 2. The other target parameter is
            // already 0 in a free row and needs no write.
            if (target >= 1 && target <= 38) {
                write(c, fw::ParamPtr(m.mod_target), static_cast<float>(target));
            } else {
                write(c, fw::ParamPtr(m.mod_target_extended), static_cast<float>(target - 38));
            }
            write(c, fw::ParamPtr(m.mod_amount), kDropAmount);
            const std::int32_t extended =
                source >= 11 && source <= 34 ? static_cast<std::int32_t>(source - 10) : 0;
            // Both source parameters are 0 in a free row, so only the one that changes is sent:
            // source 15 writes extended 5 and skips the direct one. Until this last write the row
            // has no source, so the target and amount are in place before the route counts as one.
            if (extended != rows[*row].source_extended) {
                write(c, fw::ParamPtr(m.mod_source_extended), static_cast<float>(extended));
            }
            const std::int32_t direct =
                source >= 1 && source <= 10 ? static_cast<std::int32_t>(source) : 0;
            if (direct != rows[*row].source) {
                write(c, fw::ParamPtr(m.mod_source), static_cast<float>(direct));
            }
            // Reserves the row until the host's values show up in it or the time runs out.
            pending.push_back({*row, source, target, now + kPendingSeconds});
            char text[512];
            // The names are copied into strings because %s needs a terminating zero, which a
            // string_view does not promise. Rows are shown from 1, so index 0 reads "Row 01". The
            // +25% is fixed text and has to be changed along with kDropAmount.
            std::snprintf(text, sizeof text, "%s \u2192 %s \u00b7 Row %02u \u00b7 +25%%",
                          std::string(source_name(source)).c_str(),
                          std::string(target_name(target)).c_str(), *row + 1);
            message = text;
        }
    }
    // 6. The answer, for the side panel's hint line.
    temporary.feedback(feedback_key(id_)) = Feedback{message, now + kFeedbackSeconds};
}

} // namespace quillory::ui::zephyl::mod_drag
