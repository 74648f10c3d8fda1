/*
 * Draws the lower strip of the slot panel: a row of five tabs and, under it, the page of the
 * chosen one. draw_bottom keeps the tab number in the temporary memory under a key made from the
 * panel id, then hands the area, the routing and the controls to that page. Pages read the current
 * parameter values, draw, and write changes back as gestures through the area. Most modulatable
 * controls are passed to the routing as soon as they are drawn, with their number in the target
 * list. A modulation row stores its source and its target as two parameters each, and the shown_
 * and _pick functions translate between such a pair and one list entry.
 */
#include "src/ui/ferrant/panels/bottom_panel.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/ui/ferrant/panels/panel_layout.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"

namespace quillory::ui::zephyl::zephyl_ui {

namespace {

// The position in this list is the stored tab number, which draw_bottom casts to BottomTab, so the
// two orders have to agree.
constexpr std::array<const char*, 5> kTabs{"OSCILLATORS & ROUTING", "CROSS-MODULATION", "RING MOD",
                                           "MODULATION", "PITCH BEND"};
constexpr std::array<char, 3> kLetters{'A', 'B', 'C'};
constexpr std::array<const char*, 3> kTriggers{"Free", "MIDI", "Lock"};
constexpr std::array<const char*, 3> kRoutes{"Direct", "Filter A", "Filter B"};
constexpr std::array<PanelRect, 3> kColumns{
    {{{60, 795}, {465, 945}}, {{508, 795}, {913, 945}}, {{956, 795}, {1361, 945}}}};

// Takes a plain value, because the gesture wants the normalised one. Each call is a gesture of its
// own, so changing several parameters of a row gives the host several gestures.
void set_int(const PanelArea& area, fw::IntParam& param, std::int32_t value) {
    const fw::ParamPtr p(param);
    area.gesture(p, p.preview_normalized(static_cast<float>(value)));
}

// Where ImGui's cursor goes back to at the start of each line of a column.
struct Column {
    float left;
    // ImGui starts a new line at the window's left edge, not at the column's, so this has to run
    // again after each item or gap that ends a line. Only x changes; the height reached so far is
    // kept.
    void line() const { ImGui::SetCursorScreenPos({left, ImGui::GetCursorScreenPos().y}); }
};

std::string lettered(const char* text, std::size_t k) {
    return std::string(text) + " " + kLetters[k];
}

// A combo box over fixed entries; the entry picked, or -1.
int combo(const PanelArea& area, const char* id, std::string_view key, const char* preview,
          const std::vector<std::string>& entries, int shown, float width, float popup_height) {
    ImGui::SetNextItemWidth(area.scene.screen_length(width));
    if (popup_height > 0.0f) {
        ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f},
                                            {FLT_MAX, area.scene.screen_length(popup_height)});
    }
    // Stays -1 in frames without a click. A click on the entry already shown returns that entry
    // too, so callers compare before they write.
    int picked = -1;
    const bool open = ImGui::BeginCombo(id, preview);
    area.item(key, preview);
    if (open) {
        for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
            if (ImGui::Selectable(entries[static_cast<std::size_t>(i)].c_str(), i == shown)) {
                picked = i;
            }
            area.item(entries[static_cast<std::size_t>(i)]);
        }
        // ImGui wants EndCombo only when BeginCombo returned true.
        ImGui::EndCombo();
    }
    return picked;
}

void voices_group(const PanelArea& area, ::ferrant::Controls& engine, std::int32_t trigger,
                  std::size_t k) {
    // Built once and shared by the three oscillators. Entry i stands for i + 1 voices, hence the n
    // - 1 passed to the combo and the + 1 on the pick.
    static const std::vector<std::string> kEntries = [] {
        std::vector<std::string> out;
        for (int n = 1; n <= 16; ++n) out.push_back(voices_text(n));
        return out;
    }();
    const std::int32_t current = current_integer(engine.voice_limit, area.gui());
    int n = std::clamp(current, 1, 16);
    const bool free = trigger == 0;
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    label(area, lettered("VOICES", k), "VOICES", LocalStyle::kBody);
    ImGui::SameLine();
    if (free) ImGui::BeginDisabled();
    const std::string preview = free ? std::string("Free running") : voices_text(n);
    const int picked = combo(area, "##voices", lettered("voices", k), preview.c_str(), kEntries,
                             n - 1, 116.0f, 192.0f);
    if (free) ImGui::EndDisabled();
    ImGui::EndGroup();
    // The group is closed first, so the label and the combo count as one item for the hover.
    // Without the flag ImGui reports no hover for disabled items, and the hint would be lost while
    // the combo is greyed out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        area.hover("Maximum simultaneous MIDI or Lock voices for this oscillator");
    }
    if (picked >= 0) n = picked + 1;
    // Compares with the raw value and also asks for a pick. A parameter at 20 shows as 16 and is
    // not rewritten merely by being drawn, but picking 16 does write it.
    if (n != current && picked >= 0) set_int(area, engine.voice_limit, n);
}

void glissando_group(const PanelArea& area, ::ferrant::Controls& engine, std::int32_t trigger,
                     std::size_t k) {
    const bool midi = trigger == 1;
    const char* hover = midi ? "Play overlapping notes to step through semitones. Time is the full "
                               "interval."
                             : "Glissando is available in MIDI trigger mode.";
    // Opened before the group, so the label is greyed along with the field; in the voices group
    // only the combo is.
    if (!midi) ImGui::BeginDisabled();
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    label(area, lettered("GLISSANDO", k), "GLISSANDO", LocalStyle::kBody);
    ImGui::SameLine();
    glissando_field(area, engine.glissando_ms, 90.0f, midi);
    ImGui::EndGroup();
    area.item(lettered("glissando", k), hover);
    if (!midi) ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) area.hover(hover);
}

void oscillator_column(const PanelArea& area, const mod_drag::Routing& routing,
                       ::ferrant::OscillatorControls& osc, std::size_t k, std::size_t& selected) {
    const Scene& scene = area.scene;
    ImGui::PushID("osc");
    // The columns use the same widget labels, such as "##voices", so the oscillator index in the
    // ID stack is what keeps their ImGui ids apart.
    ImGui::PushID(static_cast<int>(k));
    column_at(scene, kColumns[k]);
    const Column col{ImGui::GetCursorScreenPos().x};
    const std::int32_t trigger = current_integer(osc.osc_trigger, area.gui());

    // 1. Heading, ON, EDIT ENGINE.
    ImGui::AlignTextToFramePadding();
    label(area, lettered("heading", k), lettered("OSCILLATOR", k), LocalStyle::kBody, kPanelAccent);
    ImGui::SameLine();
    check(area, osc.osc_enabled, "ON");
    ImGui::SameLine();
    {
        const TextSize size(scene, LocalStyle::kSmall);
        // Written through the caller's reference, so the choice is still there after this page has
        // been drawn.
        if (ImGui::SmallButton("EDIT ENGINE")) selected = k;
        area.item(lettered("EDIT ENGINE", k));
    }
    // 2.-4. Trigger and route.
    col.line();
    gap_y(scene, 9.0f);
    col.line();
    ImGui::AlignTextToFramePadding();
    label(area, lettered("TRIGGER", k), "TRIGGER", LocalStyle::kBody);
    ImGui::SameLine();
    choice(area, osc.osc_trigger, kTriggers.data(), 3, 130.0f, lettered("trigger", k));
    ImGui::SameLine();
    label(area, lettered("TO", k), "TO", LocalStyle::kBody);
    ImGui::SameLine();
    choice(area, osc.osc_route, kRoutes.data(), 3, 116.0f, lettered("route", k));
    // 5.-7. Level and pan.
    col.line();
    gap_y(scene, 7.0f);
    col.line();
    // Level targets are 39, 40 and 41 for A, B and C, while the pan targets below lie eight apart
    // at 8, 16 and 24. The routing takes the slider's own response, so the control and its target
    // number have to stay paired.
    routing.draw_destination(slider(area, osc.osc_level, "LEVEL", 300.0f),
                             39 + static_cast<std::uint32_t>(k), false);
    col.line();
    routing.draw_destination(slider(area, osc.osc_pan, "PAN", 300.0f),
                             8 + 8 * static_cast<std::uint32_t>(k), false);
    col.line();
    gap_y(scene, 7.0f);
    // 8. Voices and glissando.
    col.line();
    voices_group(area, *osc.engine, trigger, k);
    gap_x(scene, 12.0f);
    glissando_group(area, *osc.engine, trigger, k);
    ImGui::PopID();
    ImGui::PopID();
}

void cross_modulation(const PanelArea& area, const mod_drag::Routing& routing,
                      ::ferrant::ZephylControls& controls,
                      const ::ferrant::ZephylDisplay& display) {
    static constexpr std::array<const char*, 6> kLabels{"A to B", "A to C", "B to A",
                                                        "B to C", "C to A", "C to B"};
    // One index ties together the label, the depth parameter, the live value and the target, so
    // their orders must match. For i = 2 the knob is "B to A", its centre lies at x = 158 + 448 =
    // 606 and its target is 35.
    for (std::size_t i = 0; i < 6; ++i) {
        // Relaxed order is enough, since this one number is only displayed and no other data is
        // read on the strength of it.
        const float live = display.fm_values[i].load(std::memory_order_relaxed);
        const float x = 158.0f + 224.0f * static_cast<float>(i);
        // A live value that is not finite is still passed, but with the last argument false.
        const auto r = knob(area, controls.cross_fm[i].fm_depth, kLabels[i], {x, 858.0f}, live,
                            std::isfinite(live));
        routing.draw_destination(r, 33 + static_cast<std::uint32_t>(i), true);
    }
}

void ring_mod(const PanelArea& area, const mod_drag::Routing& routing,
              ::ferrant::ZephylControls& controls) {
    for (std::size_t k = 0; k < 3; ++k) {
        ::ferrant::OscillatorControls& osc = controls.oscillators[k];
        const float x0 = 200.0f + 450.0f * static_cast<float>(k);
        const std::string name = std::string("OSC ") + kLetters[k] + " RING";
        // The ring amounts of A, B and C are targets 30, 31 and 32.
        routing.draw_destination(knob(area, osc.osc_ring_amount, name, {x0, 858.0f}, 0.0f, false),
                                 30 + static_cast<std::uint32_t>(k), true);
        ImGui::PushID("ring");
        ImGui::PushID(static_cast<int>(k));
        column_at(area.scene, {{x0 + 100.0f, 818.0f}, {x0 + 315.0f, 930.0f}});
        const Column col{ImGui::GetCursorScreenPos().x};
        label(area, lettered("MULTIPLY BY", k), "MULTIPLY BY", LocalStyle::kBody);
        col.line();
        // An oscillator is not offered as its own ring source, so the list has two entries and the
        // parameter counts within it. For B, 0 means Oscillator A and 1 means Oscillator C.
        std::vector<std::string> others;
        for (std::size_t o = 0; o < 3; ++o) {
            if (o != k) others.push_back(std::string("Oscillator ") + kLetters[o]);
        }
        // Reduced to 0 or 1, so the index into the two entries holds whatever the parameter
        // contains.
        const int shown = current_integer(osc.osc_ring_source, area.gui()) > 0 ? 1 : 0;
        ImGui::PushID("ring-source");
        const int picked =
            combo(area, "##source", lettered("ring-source", k),
                  others[static_cast<std::size_t>(shown)].c_str(), others, shown, 190.0f, 0.0f);
        ImGui::PopID();
        if (picked >= 0 && picked != shown) set_int(area, osc.osc_ring_source, picked);
        col.line();
        gap_y(area.scene, 7.0f);
        col.line();
        check(area, osc.osc_ring_bypass, "BYPASS");
        col.line();
        gap_y(area.scene, 5.0f);
        col.line();
        label(area, lettered("ring-note", k), "Uses this oscillator's level, pan and filter route",
              LocalStyle::kSmall, kPanelHint);
        ImGui::PopID();
        ImGui::PopID();
    }
}

void modulation_row(const PanelArea& area, ::ferrant::ModRoute& row, unsigned r) {
    // Both name lists are built on first use and shared by all rows. Their lengths are the two
    // counts in mod_drag, so an index from shown_source or shown_target, at most 34 and 71, fits.
    static const std::vector<std::string> kSources = [] {
        std::vector<std::string> out;
        for (std::uint32_t s = 0; s < mod_drag::kSourceCount; ++s) {
            out.emplace_back(mod_drag::source_name(s));
        }
        return out;
    }();
    static const std::vector<std::string> kTargets = [] {
        std::vector<std::string> out;
        for (std::uint32_t t = 0; t < mod_drag::kTargetCount; ++t) {
            out.emplace_back(mod_drag::target_name(t));
        }
        return out;
    }();
    const fw::GuiContext* gui = area.gui();
    const std::int32_t src = current_integer(row.mod_source, gui);
    const std::int32_t src_ext = current_integer(row.mod_source_extended, gui);
    const std::int32_t tgt = current_integer(row.mod_target, gui);
    const std::int32_t tgt_ext = current_integer(row.mod_target_extended, gui);
    const float amount = current_plain(row.mod_amount, gui);
    char number[8];
    std::snprintf(number, sizeof number, "%02u", r);

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    label(area, std::string("row ") + number, number, LocalStyle::kBody);

    ImGui::TableNextColumn();
    const unsigned source = shown_source(src, src_ext);
    ImGui::PushID("mod-source");
    // The combos have the same label in each row, so the row's address separates them. It has to
    // stay the same from frame to frame for an open popup to keep its id.
    ImGui::PushID(&row);
    const int picked_source =
        combo(area, "##source", std::string("source ") + number, kSources[source].c_str(), kSources,
              static_cast<int>(source), 220.0f, 360.0f);
    ImGui::PopID();
    ImGui::PopID();
    // Compares list entries and not raw parameters, so picking what is already shown writes
    // nothing.
    if (picked_source >= 0 && static_cast<unsigned>(picked_source) != source) {
        for (const RowWrite& w : source_pick(static_cast<unsigned>(picked_source))) {
            set_int(area, w.extended ? row.mod_source_extended : row.mod_source, w.value);
        }
    }

    ImGui::TableNextColumn();
    const unsigned target = shown_target(tgt, tgt_ext);
    ImGui::PushID("mod-target");
    ImGui::PushID(&row);
    const int picked_target =
        combo(area, "##target", std::string("target ") + number, kTargets[target].c_str(), kTargets,
              static_cast<int>(target), 250.0f, 360.0f);
    ImGui::PopID();
    ImGui::PopID();
    if (picked_target >= 0 && static_cast<unsigned>(picked_target) != target) {
        // The current pair goes along, so a half that already has the right value gets no gesture.
        // The source pick above writes both halves each time.
        for (const RowWrite& w : target_pick(static_cast<unsigned>(picked_target), tgt, tgt_ext)) {
            set_int(area, w.extended ? row.mod_target_extended : row.mod_target, w.value);
        }
    }

    ImGui::TableNextColumn();
    // Separates the slider and the Clear button of this row from those of the others, whose labels
    // are the same.
    ImGui::PushID(&row);
    slider(area, row.mod_amount, "##amount", 160.0f);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    label(area, std::string("amount ") + number, amount_text(amount), LocalStyle::kBody);
    ImGui::TableNextColumn();
    // Tests the raw values, not the shown names. A row that reads "Off" on both sides but still
    // has a depth of 25 % is not empty and can be cleared.
    const bool empty = src == 0 && src_ext == 0 && tgt == 0 && tgt_ext == 0 && amount == 0.0f;
    const bool usable = area.context != nullptr && !empty;
    bool clear = false;
    {
        const TextSize size(area.scene, LocalStyle::kButton);
        if (!usable) ImGui::BeginDisabled();
        clear = ImGui::Button("Clear");
        area.item(std::string("clear ") + number);
        if (!usable) ImGui::EndDisabled();
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        area.hover("Clear this modulation row");
    }
    ImGui::PopID();
    if (clear && usable) {
        // Both halves of each pair have to go to 0: with only the plain source cleared, a leftover
        // extended value would start to show as the source.
        set_int(area, row.mod_source, 0);
        set_int(area, row.mod_source_extended, 0);
        set_int(area, row.mod_target, 0);
        set_int(area, row.mod_target_extended, 0);
        // Plain 0 is converted first, because its normalised value need not be 0.
        area.gesture(fw::ParamPtr(row.mod_amount), row.mod_amount.preview_normalized(0.0f));
    }
}

void modulation(const PanelArea& area, ::ferrant::ZephylControls& controls) {
    const Scene& scene = area.scene;
    column_at(scene, {{58, 794}, {1378, 944}});
    const ImVec2 size{scene.screen_length(1378.0f - 58.0f), scene.screen_length(kModulationHeight)};
    ImGui::BeginChild("zephyl-modulation", size, false);
    area.item("modulation-area");
    // Pushed around the whole table, so the heading row and the modulation rows get the same
    // padding.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                        {scene.screen_length(7.5f), scene.screen_length(3.5f)});
    // EndTable belongs only to a table that was begun, whereas EndChild below has to be called
    // whatever BeginChild returned.
    if (ImGui::BeginTable("rows", 6, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        // One heading per column; the two empty ones stand above the amount text and the Clear
        // button.
        for (const char* heading : {"ROUTE", "SOURCE", "DESTINATION", "DEPTH", "", ""}) {
            ImGui::TableNextColumn();
            label(area, heading, heading, LocalStyle::kBody, kPanelHint);
        }
        for (unsigned r = 0; r < controls.modulation.size(); ++r) {
            // Rows are numbered from 1 on screen, so index 0 reads "01".
            modulation_row(area, controls.modulation[r], r + 1);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

void pitch_bend(const PanelArea& area, const mod_drag::Routing& routing,
                ::ferrant::ZephylControls& controls) {
    for (std::size_t k = 0; k < 3; ++k) {
        ::ferrant::Controls& engine = *controls.oscillators[k].engine;
        ImGui::PushID("pitch_bend");
        ImGui::PushID(static_cast<int>(k));
        column_at(area.scene, kColumns[k]);
        const Column col{ImGui::GetCursorScreenPos().x};
        label(area, lettered("bend heading", k), lettered("OSCILLATOR", k), LocalStyle::kBody,
              kPanelAccent);
        ImGui::PushItemWidth(area.scene.screen_length(200.0f));
        col.line();
        gap_y(area.scene, 12.0f);
        col.line();
        bend_slider(area.scene, engine.bend_range, "BEND", area.context, area.memory);
        // Has to follow the slider directly, because it reads the response from ImGui's last item,
        // and another item in between would take its place.
        const rack_modulation::ControlResponse bend = rack_modulation::imgui::last_item(true);
        area.item(lettered("BEND", k));
        // Each oscillator has two neighbouring targets, the bend range and then the MPE range: 42
        // and 43 for A, 44 and 45 for B, 46 and 47 for C.
        routing.draw_destination(bend, 42 + 2 * static_cast<std::uint32_t>(k), false);
        col.line();
        gap_y(area.scene, 12.0f);
        col.line();
        bend_slider(area.scene, engine.mpe_bend_range, "MPE BEND", area.context, area.memory);
        const rack_modulation::ControlResponse mpe = rack_modulation::imgui::last_item(true);
        area.item(lettered("MPE BEND", k));
        routing.draw_destination(mpe, 43 + 2 * static_cast<std::uint32_t>(k), false);
        ImGui::PopItemWidth();
        ImGui::PopID();
        ImGui::PopID();
    }
}

} // namespace

ImGuiID bottom_tab_key(ImGuiID panel_id) noexcept {
    return temporary_key(panel_id, "bottom-tab");
}

std::string voices_text(int voices) {
    if (voices == 1) return "1 (Mono)";
    return std::to_string(voices) + " voices";
}

std::string amount_text(float amount) {
    char text[32];
    // The sign is always printed: 0.25 becomes "+25%" and 0 becomes "+0%".
    std::snprintf(text, sizeof text, "%+.0f%%", 100.0 * static_cast<double>(amount));
    return text;
}

unsigned shown_source(std::int32_t source, std::int32_t extended) noexcept {
    // A plain source of 1 or more hides the extended one, and values past 10 show as 10. Otherwise
    // extended 1 to 23 become entries 11 to 33, so 5 shows entry 15, and anything higher shows
    // entry 34.
    if (source >= 1) return static_cast<unsigned>(std::min(source, 10));
    if (extended < 1) return 0;
    if (extended <= 23) return 10 + static_cast<unsigned>(extended);
    return 34;
}

unsigned shown_target(std::int32_t target, std::int32_t extended) noexcept {
    // The same scheme with 38 plain targets: a plain 0 with extended 2 shows entry 40, and an
    // extended value above 32 shows entry 71.
    if (target >= 1) return static_cast<unsigned>(std::min(target, 38));
    if (extended < 1) return 0;
    if (extended <= 32) return 38 + static_cast<unsigned>(extended);
    return 71;
}

std::vector<RowWrite> source_pick(unsigned entry) {
    const std::int32_t e = static_cast<std::int32_t>(std::min(entry, 34u));
    const std::int32_t extended = e <= 10 ? 0 : (e <= 33 ? e - 10 : 24);
    // The reverse of shown_source, with the extended half first. Going from entry 5 to entry 20
    // writes extended 10 while the plain 5 still hides it, and then plain 0 uncovers it, so the
    // row does not pass through "Off".
    return {{true, extended}, {false, e <= 10 ? e : 0}};
}

std::vector<RowWrite> target_pick(unsigned entry, std::int32_t target, std::int32_t extended) {
    const std::int32_t h = static_cast<std::int32_t>(std::min(entry, 71u));
    const std::int32_t j = h <= 38 ? 0 : h - 38;
    const std::int32_t k = h <= 38 ? h : 0;
    std::vector<RowWrite> out;
    // Only halves that differ are returned, again with the extended one first. From entry 41 to 40
    // that is a single write, extended 3 to 2; from entry 16 to 40 it is two, extended 2 and plain
    // 0. The list is empty when nothing changes.
    if (j != extended) out.push_back({true, j});
    if (k != target) out.push_back({false, k});
    return out;
}

void draw_bottom(const PanelArea& area, const mod_drag::Routing& routing,
                 ::ferrant::ZephylControls& controls, const ::ferrant::ZephylDisplay& display,
                 std::size_t& selected, ImGuiID panel_id) {
    const LocalStyle style(area.scene);
    ImGui::PushID("zephyl-bottom");
    TemporaryMemory& temporary = TemporaryMemory::current();
    unsigned shown = temporary.value(bottom_tab_key(panel_id));
    // A stored number beyond the last tab opens the modulation page.
    if (shown > 4) shown = 3;
    row_at(area.scene, {{55, 756}, {1355, 783}}, ImGui::GetTextLineHeight() / area.scene.scale());
    for (unsigned t = 0; t < 5; ++t) {
        if (t > 0) ImGui::SameLine(0.0f, area.scene.screen_length(24.0f));
        // A click changes shown inside the loop, so the page drawn below in this same frame is
        // already the new one.
        if (tab(area, kTabs[t], shown == t)) shown = t;
    }
    // Stored under the panel's own key, so each panel id keeps its own tab.
    temporary.set_value(bottom_tab_key(panel_id), shown);

    switch (static_cast<BottomTab>(shown)) {
    case BottomTab::Oscillators:
        for (std::size_t k = 0; k < 3; ++k) {
            oscillator_column(area, routing, controls.oscillators[k], k, selected);
        }
        break;
    case BottomTab::CrossModulation:
        cross_modulation(area, routing, controls, display);
        break;
    case BottomTab::RingMod:
        ring_mod(area, routing, controls);
        break;
    case BottomTab::Modulation:
        modulation(area, controls);
        break;
    case BottomTab::PitchBend:
        pitch_bend(area, routing, controls);
        break;
    }
    ImGui::PopID();
}

} // namespace quillory::ui::zephyl::zephyl_ui
