// The patchboard's board: layers of two node cells, cables drawn in five
// lanes, nodes moved by dragging and connected by dragging an output jack
// onto another node, the layer buttons, the tab bar and the status line.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "src/sarnet/bus.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"

namespace quillory::ui::sarnet::patchboard {

namespace dsp = ::sarnet::dsp;

namespace {

constexpr ImU32 kDark = IM_COL32(45, 34, 55, 255);
constexpr ImU32 kLight = IM_COL32(221, 204, 187, 255);
constexpr ImU32 kEmpty = IM_COL32(72, 60, 82, 255);
constexpr ImU32 kSeparator = IM_COL32(55, 47, 60, 77);
constexpr ImU32 kJack = IM_COL32(130, 192, 172, 255);
constexpr ImU32 kModCable = IM_COL32(182, 158, 201, 255);
constexpr ImU32 kExcite = IM_COL32(232, 178, 116, 255);
// Half the height of a node box. Every node is 54 high at any board width, and the hit test, the
// node button and the drawing all rely on that.
constexpr float kHalfHeight = 27.0f;
// The position in this list is the number kept in edit.state.tab. The switch in board_view and the
// plain 0 and 1 that canvas stores depend on the order.
constexpr std::array<const char*, 4> kTabs{"Engine", "Cables", "Faceplate mapping",
                                           "Preset library"};

ImU32 cable_colour(graph::RouteKind kind) noexcept {
    switch (kind) {
    case graph::RouteKind::Mod:
        return kModCable;
    case graph::RouteKind::Excite:
        return kExcite;
    default:
        return kJack;
    }
}

// Measures the text at the size it is drawn with, then moves the start back by half the extent,
// because AddText takes the top left corner.
void centred_text(ImDrawList* draw, float size, ImVec2 centre, ImU32 colour, const char* text) {
    ImFont* font = ImGui::GetFont();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
    draw->AddText(font, size, {centre.x - extent.x / 2, centre.y - extent.y / 2}, colour, text);
}

// The edges count as inside. The half width comes from the caller because the box width varies
// with the board, while the height is fixed.
bool contains(ImVec2 centre, float half, ImVec2 p) noexcept {
    return p.x >= centre.x - half && p.x <= centre.x + half && p.y >= centre.y - kHalfHeight &&
           p.y <= centre.y + kHalfHeight;
}

// The level of the node at `id` in the graph's mixed view.
float level_of(const dsp::View* view, std::uint64_t id) noexcept {
    if (!view) return 0.0f;
    // The primary list holds node ids as doubles and the secondary list holds the level at the
    // same index. An unknown id, a secondary list that is too short or a value that is not finite
    // gives 0, so the meter never gets a NaN.
    for (std::size_t i = 0; i < view->primary.size(); ++i) {
        if (view->primary[i] == static_cast<double>(id)) {
            const double v = i < view->secondary.size() ? view->secondary[i] : 0.0;
            return std::isfinite(v) ? static_cast<float>(std::clamp(v, 0.0, 1.0)) : 0.0f;
        }
    }
    return 0.0f;
}

// Ids 2k and 2k + 1 share layer k counted from zero. With three layers the last one holds ids 4
// and 5, and 5 / 2 gives 2, which equals layers - 1.
bool last_layer_empty(const GraphPatch& g) noexcept {
    return std::none_of(g.slots.begin(), g.slots.end(),
                        [&](const graph::Slot& s) { return s.id / 2 == g.layers - 1; });
}

void layer_row(Edit& edit) {
    GraphPatch& g = edit.graph;
    ImGui::BeginDisabled(g.layers >= graph::max_layers);
    const bool add = ImGui::Button("Add layer");
    note(edit.state, "Add layer");
    if (add) {
        ++g.layers;
        edit.changed = true;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    // The count is tested first, so the last remaining layer cannot be removed. The test runs
    // after the add button, so a layer added in this frame already counts.
    ImGui::BeginDisabled(!(g.layers >= 2 && last_layer_empty(g)));
    const bool remove = ImGui::Button("Remove empty layer");
    note(edit.state, "Remove empty layer");
    if (remove) {
        --g.layers;
        edit.changed = true;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(
        "Drag an engine to move it. Drag its output jack to another engine to connect.");
}

// Handles the pointer and draws in a single pass over the cells. Cables are drawn before the nodes
// so that the boxes cover them, and a finished cable drop is only noted in the loop and connected
// after it.
void canvas(Edit& edit, const dsp::View* view) {
    GraphPatch& g = edit.graph;
    State& st = edit.state;
    // A collapsed or very narrow window can leave no room, and the divisions and the geometry
    // below need a positive width.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const BoardGeometry geo = board_geometry(ImGui::GetCursorScreenPos(), width, g.layers);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::Dummy({width, kBoardHeight});
    // The dummy has reserved the board's area. The buttons below move the cursor about freely, so
    // the place under the board is kept here and restored at the end.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    draw->AddRectFilled(geo.min, geo.max, kDark, 8.0f);
    st.canvas = {geo.min, geo.max};
    draw->PushClipRect(geo.min, geo.max, true);
    const float layer_width = width / static_cast<float>(g.layers);
    for (std::uint64_t k = 1; k <= g.layers; ++k) {
        const std::string heading = "LAYER " + std::to_string(k);
        ImFont* font = ImGui::GetFont();
        const ImVec2 extent = font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, heading.c_str());
        // Layers are counted from 1 here, so the middle of layer k is at k - 0.5 widths. With
        // three layers on a width of 900, layer 2 is centred at 450 and the separators stand at
        // 300 and 600.
        const float x = geo.min.x + (static_cast<float>(k) - 0.5f) * layer_width;
        draw->AddText(font, 11.0f, {x - extent.x / 2, geo.min.y + 8.0f}, kLight, heading.c_str());
        if (k < g.layers) {
            const float sx = geo.min.x + static_cast<float>(k) * layer_width;
            draw->AddLine({sx, geo.min.y}, {sx, geo.max.y}, kSeparator, 1.0f);
        }
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Without a mouse, ImGui reports a position far outside the screen. Drags then neither follow
    // it nor drop anything.
    const bool pointer = ImGui::IsMousePosValid(&io.MousePos);
    const float half = geo.box / 2;

    // 1. The cable being dragged.
    if (st.cable_drag && pointer) {
        if (const graph::Slot* from = g.slot(*st.cable_drag)) {
            draw->AddLine(geo.jack(geo.centre(from->id, from)), io.MousePos, kJack, 2.0f);
        }
    }
    // 2. Cables, at the stored node centres.
    for (std::size_t i = 0; i < g.routes.size(); ++i) {
        const graph::Route& r = g.routes[i];
        const graph::Slot* from = g.slot(r.from);
        const graph::Slot* to = g.slot(r.to);
        if (!from || !to) continue;
        // A node being dragged writes its new place only on release, so its cables stay at the old
        // place until then.
        const ImVec2 p0 = geo.jack(geo.centre(from->id, from));
        const ImVec2 p3 = geo.cable_end(geo.centre(to->id, to));
        // The lane follows from the cable's index in the list, so removing an earlier cable can
        // move later ones to another lane.
        const float lane = geo.lane(i);
        const std::array<ImVec2, 4> points{p0, ImVec2{p0.x, lane}, ImVec2{p3.x, lane}, p3};
        const ImU32 colour = cable_colour(r.kind);
        draw->AddPolyline(points.data(), 4, colour, 0, 2.0f);
        draw->AddCircleFilled(p3, 3.0f, colour);
    }
    // 3. Nodes and empty cells.
    std::optional<std::uint64_t> drop_from;
    // This is an index into g.slots, while drop_from is a node id. The two must not be mixed up,
    // because empty cells make them differ.
    std::optional<std::size_t> drop_on;
    for (std::uint64_t u = 0; u < geo.columns; ++u) {
        graph::Slot* slot = slot_at(g, u);
        ImVec2 centre = geo.centre(u, slot);
        // The node keeps the offset at which it was grabbed. With a start of 200, a press at 210
        // and the pointer at 260, the centre is at 250.
        if (st.node_drag && st.node_drag->node == u) {
            centre = {st.node_drag->start[0], st.node_drag->start[1]};
            // On a board narrower than a box with its margins the area is inverted, and std::clamp
            // must not be called with a lower bound above the upper one.
            if (pointer && geo.area_min.x <= geo.area_max.x && geo.area_min.y <= geo.area_max.y) {
                centre.x = std::clamp(centre.x + io.MousePos.x - st.node_drag->press[0],
                                      geo.area_min.x, geo.area_max.x);
                centre.y = std::clamp(centre.y + io.MousePos.y - st.node_drag->press[1],
                                      geo.area_min.y, geo.area_max.y);
            }
        }
        const ImVec2 box_min{centre.x - half, centre.y - kHalfHeight};
        const ImVec2 box_max{centre.x + half, centre.y + kHalfHeight};
        ImGui::PushID(static_cast<int>(u));
        // The jack takes the pointer inside its square, so its area goes first.
        const ImVec2 jack = geo.jack(centre);
        if (slot) {
            // The hit square is 17 wide around a jack drawn with radius 5, which makes it easier
            // to grab.
            ImGui::SetCursorScreenPos({jack.x - 8.5f, jack.y - 8.5f});
            ImGui::InvisibleButton("out", {17.0f, 17.0f});
            note(st, "out " + std::to_string(u));
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Output jack \u00b7 drag to a destination");
            const bool dragging = st.cable_drag && *st.cable_drag == u;
            // The drag begins only once the pointer has passed ImGui's drag threshold, so a plain
            // click on the jack starts no cable.
            if (ImGui::IsItemActive() && !dragging && ImGui::IsMouseDragging(0)) st.cable_drag = u;
            if (ImGui::IsItemDeactivated() && dragging) {
                if (pointer) {
                    // The first filled node under the pointer wins. Empty cells are not in
                    // g.slots, so a drop on one or on bare board just ends the drag. The source
                    // node is not left out, so a drop on itself is passed on to connect.
                    for (std::size_t i = 0; i < g.slots.size(); ++i) {
                        if (contains(geo.centre(g.slots[i].id, &g.slots[i]), half, io.MousePos)) {
                            drop_from = u;
                            drop_on = i;
                            break;
                        }
                    }
                }
                st.cable_drag.reset();
            }
        }
        ImGui::SetCursorScreenPos(box_min);
        const bool pressed = ImGui::InvisibleButton("node", {geo.box, 2 * kHalfHeight});
        note(st, "node " + std::to_string(u));
        const bool moving = st.node_drag && st.node_drag->node == u;
        if (slot && ImGui::IsItemActive() && !moving && ImGui::IsMouseDragging(0)) {
            // The press position is where the button went down, not where the threshold was
            // passed, so the node does not lag behind the pointer.
            const ImVec2 press = pointer ? io.MouseClickedPos[0] : centre;
            st.node_drag = NodeDrag{u, {centre.x, centre.y}, {press.x, press.y}};
            st.selected = u;
        }
        if (ImGui::IsItemDeactivated() && st.node_drag && st.node_drag->node == u) {
            if (slot) {
                // Stores the centre as a fraction of the allowed area, the inverse of
                // BoardGeometry::centre, so the place survives a resize. With an area from 80 to
                // 880, a centre at 280 is stored as 0.25. An area without extent stores the
                // middle.
                const float aw = geo.area_max.x - geo.area_min.x;
                const float ah = geo.area_max.y - geo.area_min.y;
                slot->x = aw > 0 ? std::clamp((centre.x - geo.area_min.x) / aw, 0.0f, 1.0f) : 0.5;
                slot->y = ah > 0 ? std::clamp((centre.y - geo.area_min.y) / ah, 0.0f, 1.0f) : 0.5;
                edit.changed = true;
            }
            st.node_drag.reset();
        } else if (pressed && !moving) {
            // Only a click without a drag gets here, as the release of a drag takes the branch
            // above. An empty cell can be selected too, which lets the engine tab fill it.
            st.selected = u;
            st.tab = 0;
            st.status.clear();
        }
        ImGui::PopID();
        draw->AddRectFilled(box_min, box_max, slot ? kLight : kEmpty, 6.0f);
        if (st.selected == u) {
            draw->AddRect({box_min.x - 1.5f, box_min.y - 1.5f},
                          {box_max.x + 1.5f, box_max.y + 1.5f}, kJack, 7.5f, 0, 3.0f);
        }
        const ImU32 text = slot ? kDark : kLight;
        const std::string caption =
            std::to_string(u / 2 + 1) + " \u00b7 " + (u % 2 == 0 ? "LEFT" : "RIGHT");
        centred_text(draw, 10.0f, {centre.x, centre.y - 10.0f}, text, caption.c_str());
        if (slot) {
            draw->AddCircleFilled(jack, 5.0f, kJack);
            draw->AddCircle(jack, 5.0f, kDark, 0, 1.5f);
            // The square root lengthens the bar for quiet levels. In a box 124 wide the full bar
            // is 100 long, and a level of 0.25 draws 50.
            const float level = level_of(view, u);
            const float x0 = centre.x - half + 7.0f;
            draw->AddLine({x0, centre.y + 22.0f},
                          {x0 + std::sqrt(level) * (geo.box - 24.0f), centre.y + 22.0f}, kDark,
                          2.0f);
        }
        const std::optional<dsp::Engine> e =
            slot ? dsp::Engine::from_index(slot->engine) : std::nullopt;
        const std::string name = slot ? std::string(e ? e->name() : "?") : "+ Engine";
        centred_text(draw, geo.text_size, {centre.x, centre.y + 8.0f}, text, name.c_str());
    }
    draw->PopClipRect();
    ImGui::SetCursorScreenPos(after);
    ImGui::Dummy({0.0f, 0.0f});

    // Connecting.
    if (drop_from && drop_on) {
        // Opens the cable tab with the dropped pair already picked. This happens even if connect
        // refuses the cable, so its message appears beside the form.
        st.selected = *drop_from;
        st.pick_slot = *drop_on;
        st.tab = 1;
        graph::Route r;
        r.from = *drop_from;
        r.to = g.slots[*drop_on].id;
        r.param = 0;
        r.amount = 1.0;
        r.source = dsp::Signal::Mix;
        r.kind = graph::RouteKind::Audio;
        r.feedback = st.delayed_feedback;
        // Repeating a drag whose cable is already there adds no second copy.
        if (std::find(g.routes.begin(), g.routes.end(), r) == g.routes.end())
            (void)connect(edit, r);
    }
}

} // namespace

// Uses the stored fractions only when both are present. Otherwise the node sits in the middle of
// its own column at half height, so with columns 100 wide id 3 is at 350 from the left edge.
ImVec2 BoardGeometry::centre(std::uint64_t id, const graph::Slot* slot) const noexcept {
    if (slot && slot->x && slot->y) {
        return {area_min.x + static_cast<float>(*slot->x) * (area_max.x - area_min.x),
                area_min.y + static_cast<float>(*slot->y) * (area_max.y - area_min.y)};
    }
    return {min.x + (static_cast<float>(id) + 0.5f) * column, (min.y + max.y) / 2};
}

// Works out the board from its corner, width and layer count. A width of 900 with three layers
// gives six columns of 150, boxes of 140 and centres allowed from 75 to 825. The layer count is
// clamped first so that the column division never meets zero.
BoardGeometry board_geometry(ImVec2 top_left, float width, std::uint64_t layers) noexcept {
    BoardGeometry g;
    layers = std::clamp<std::uint64_t>(layers, 1, graph::max_layers);
    g.min = top_left;
    g.max = {top_left.x + width, top_left.y + kBoardHeight};
    g.columns = 2 * layers;
    g.column = width / static_cast<float>(g.columns);
    g.box = std::clamp(g.column - 10.0f, 65.0f, 150.0f);
    const float half = g.box / 2;
    // Limits for node centres, not for their edges. The insets leave a margin of 5 around a whole
    // box, as 32 is the half height of 27 plus 5.
    g.area_min = {g.min.x + half + 5.0f, g.min.y + 32.0f};
    g.area_max = {g.max.x - half - 5.0f, g.max.y - 32.0f};
    g.text_size = g.columns <= 5 ? 13.0f : 10.0f;
    return g;
}

// Tries the cable on a clone, so a refused one leaves the graph as it was and only puts the reason
// in the status line. On success just the routes are moved back, since nothing else in the clone
// differs.
bool connect(Edit& edit, const graph::Route& route) {
    GraphPatch copy = edit.graph.clone();
    copy.routes.push_back(route);
    if (std::optional<std::string> error = copy.validate()) {
        edit.state.status = std::move(*error);
        return false;
    }
    edit.graph.routes = std::move(copy.routes);
    edit.state.status.clear();
    edit.changed = true;
    return true;
}

bool board_view(Edit& edit) {
    // The level meters read the graph's view only when it is free now.
    dsp::View levels;
    bool have_levels = false;
    if (edit.bus) {
        // The view is copied inside the callback and drawn from afterwards, so it is not held
        // while the board is drawn. If it is busy, the meters are empty for this frame.
        have_levels = edit.bus->mix_view.try_with([&](dsp::View& v) { levels = v; });
    }
    // The order matters within a frame. A new layer count reaches the canvas, and a tab chosen by
    // a click or a drop on the canvas is the one shown below.
    layer_row(edit);
    canvas(edit, have_levels ? &levels : nullptr);
    for (std::size_t t = 0; t < kTabs.size(); ++t) {
        if (t > 0) ImGui::SameLine();
        // A selectable takes the full width by default, so each gets the size of its text to let
        // the tabs share a line.
        const ImVec2 size = ImGui::CalcTextSize(kTabs[t]);
        if (ImGui::Selectable(kTabs[t], edit.state.tab == t, 0, size)) edit.state.tab = t;
        note(edit.state, kTabs[t]);
    }
    // ImGui adds its item spacing after the dummy, so the spacing is subtracted to make the two
    // together 6. With a spacing of 4 the dummy is 2 high.
    ImGui::Dummy({0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y});
    ImGui::Separator();
    ImGui::Dummy({0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y});
    switch (edit.state.tab) {
    case 1:
        cable_inspector(edit);
        break;
    case 2:
        mapping_inspector(edit);
        break;
    case 3:
        library_tab(edit);
        break;
    default:
        engine_inspector(edit);
        break;
    }
    // Comes after the tabs so that a message they set is shown in the same frame. The text goes
    // through a format of its own because it may contain percent signs.
    if (!edit.state.status.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kExcite);
        ImGui::TextWrapped("%s", edit.state.status.c_str());
        ImGui::PopStyleColor();
    }
    return edit.changed;
}

} // namespace quillory::ui::sarnet::patchboard
