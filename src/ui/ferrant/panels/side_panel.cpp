/*
 * Draws one frame of the side panel from top to bottom, reading each selector from temporary
 * memory and storing it back before the part that depends on it is drawn, so a click already
 * decides what appears below. The shown oscillator is the exception: it belongs to the caller and
 * is changed through a reference. Controls write their parameters through the panel area, and the
 * responses of those that can be modulated go to the routing under a destination number. Selector
 * rows and the input row place the handles of the numbered sources that are dragged there.
 */
#include "src/ui/ferrant/panels/side_panel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "framework/gui/gui_context.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/ui/ferrant/panels/panel_layout.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"

namespace quillory::ui::zephyl::zephyl_ui {

namespace {

constexpr std::array<const char*, 4> kTabs{"ENVELOPES", "LFOS", "FILTERS", "LAB CLIP"};
constexpr std::array<const char*, 5> kShapes{"Sine", "Triangle", "Saw", "Square", "Sample & hold"};
// The index is the picked entry in filter_mode: 0 to 3 are values of the kind parameter, while 4
// stands for the separate comb switch, so Comb has to stay last.
constexpr std::array<const char*, 5> kFilterModes{"Low-pass", "High-pass", "Band-pass", "Notch",
                                                  "Comb"};
constexpr std::array<const char*, 3> kFilterOrders{"Parallel", "A to B", "B to A"};

// A selector row of `count` labels bound to a temporary value, each label
// followed by a drag handle when `first_source` is not 0.
unsigned selector_row(const PanelArea& area, const mod_drag::Routing& routing, ImGuiID key,
                      const PanelRect& rect, const char* const* labels, unsigned count,
                      std::uint32_t first_source) {
    TemporaryMemory& temporary = TemporaryMemory::current();
    unsigned shown = temporary.value(key);
    // A stored index outside the row falls back to the first label, so 7 in a row of 4 shows entry
    // 0. Callers index their control arrays with the result and depend on it being below `count`,
    // which must not be 0.
    if (shown >= count) shown = 0;
    // ImGui gives the line height in screen pixels, but row_at takes points and scales them
    // itself, hence the division.
    row_at(area.scene, rect, ImGui::GetTextLineHeight() / area.scene.scale());
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0) ImGui::SameLine();
        if (tab(area, labels[i], shown == i)) shown = i;
        if (first_source != 0) {
            ImGui::SameLine(0.0f, 2.0f);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // Half the difference in height centres the handle on the text: a 20 pixel handle
            // beside 14 pixel text moves up by 3.
            const float lift =
                (area.scene.screen_length(mod_drag::kHandleSize) - ImGui::GetTextLineHeight()) *
                0.5f;
            ImGui::SetCursorScreenPos({at.x, at.y - lift});
            // Sources are numbered in a run along the row: the envelopes start at 1 and the LFOs
            // at 5, so LFO 3 is source 5 + 2 = 7.
            routing.source_here(first_source + i);
        }
    }
    temporary.set_value(key, shown);
    return shown;
}

// Destinations of repeated units are interleaved: `base` is the control's number in the first unit
// and `stride` the number of controls per unit. The decay of envelope 2 is 49 + 4 * 1 = 53, and
// the resonance of filter B is 26 + 2 * 1 = 28.
std::uint32_t target_of(unsigned base, unsigned stride, unsigned index) noexcept {
    return base + stride * index;
}

// The comparison is exact and negated, so a NaN value also counts as needing a reset.
bool needs_reset(fw::FloatParam& param, const fw::GuiContext* context) {
    return !(current_plain(param, context) == param.default_plain_value());
}

void envelopes(const PanelArea& area, const mod_drag::Routing& routing,
               ::ferrant::ZephylControls& controls, ImGuiID panel_id) {
    static constexpr std::array<const char*, 4> kLabels{"ENV 1", "ENV 2", "ENV 3", "ENV 4"};
    const unsigned i = selector_row(area, routing, shown_envelope_key(panel_id),
                                    {{1075, 195}, {1375, 223}}, kLabels.data(), 4, 1);
    ::ferrant::EnvelopeControls& e = controls.envelopes.at(i);
    // The order of this table is part of the routing: position k becomes destination 48 + k for
    // the first envelope. Swapping two rows would make a drop on one knob modulate another. The
    // references point into the envelope picked just above, so the table is rebuilt each frame.
    const struct {
        fw::FloatParam& param;
        const char* label;
        PanelPoint at;
    } knobs[] = {{e.env_attack, "ATTACK", {1118, 321}},
                 {e.env_decay, "DECAY", {1318, 321}},
                 {e.env_sustain, "SUSTAIN", {1118, 512}},
                 {e.env_release, "RELEASE", {1318, 512}}};
    for (unsigned k = 0; k < 4; ++k) {
        const auto r = knob(area, knobs[k].param, knobs[k].label, knobs[k].at, 0.0f, false);
        routing.draw_destination(r, target_of(48 + k, 4, i), true);
    }
}

void lfos(const PanelArea& area, const mod_drag::Routing& routing,
          ::ferrant::ZephylControls& controls, ImGuiID panel_id) {
    static constexpr std::array<const char*, 4> kLabels{"LFO 1", "LFO 2", "LFO 3", "LFO 4"};
    const unsigned i = selector_row(area, routing, shown_lfo_key(panel_id),
                                    {{1075, 195}, {1375, 223}}, kLabels.data(), 4, 5);
    ::ferrant::LfoControls& l = controls.lfos.at(i);
    // Rate and beats alternate in the numbering, so LFO 4 has 64 + 6 = 70 for its rate and 65 + 6
    // = 71 for its beats.
    routing.draw_destination(knob(area, l.lfo_hz, "RATE", {1118, 330}, 0.0f, false),
                             target_of(64, 2, i), true);
    routing.draw_destination(knob(area, l.lfo_beats, "BEATS / CYCLE", {1318, 330}, 0.0f, false),
                             target_of(65, 2, i), true);
    row_at(area.scene, {{1060, 447}, {1390, 483}}, ImGui::GetFrameHeight() / area.scene.scale());
    // Moves the text down by the frame padding, so it lines up with the text inside the taller
    // combo box beside it.
    ImGui::AlignTextToFramePadding();
    label(area, "SHAPE", "SHAPE", LocalStyle::kBody);
    ImGui::SameLine();
    choice(area, l.lfo_shape, kShapes.data(), 5, 235.0f);
    column_at(area.scene, {{1060, 504}, {1390, 574}});
    check(area, l.lfo_sync, "TEMPO SYNC");
    gap_y(area.scene, 12.0f);
    // ImGui puts the cursor back at the window's line start after an item. Only x is restored to
    // the column here; the y reached below the gap is kept, and the 0 in the point is not used.
    ImGui::SetCursorScreenPos({area.scene.screen({1060, 0}).x, ImGui::GetCursorScreenPos().y});
    check(area, l.lfo_retrigger, "RETRIGGER ON MIDI NOTE");
}

// Presents two parameters, the filter kind and the comb switch, as a single list of five entries.
// Both are read with values still on their way to the host, so a second pick is compared with the
// first one even before the host has applied it.
void filter_mode(const PanelArea& area, ::ferrant::FilterControls& f) {
    const fw::GuiContext* gui = area.gui();
    const fw::ParamPtr kind(f.filter_kind);
    const fw::ParamPtr comb(f.filter_comb);
    const int current_kind = current_integer(kind, gui);
    const bool current_comb = current_normalized(comb, gui) > 0.5f;
    // The comb switch hides the kind: with comb on, entry 4 is shown whatever the kind holds.
    // Otherwise the clamp keeps the index inside the first four names.
    const int shown = current_comb ? 4 : std::clamp(current_kind, 0, 3);
    int picked = shown;
    ImGui::PushID("filter-mode");
    // The address of the filter's controls separates the combo boxes of filters A and B, which
    // share the same label.
    ImGui::PushID(&f);
    ImGui::SetNextItemWidth(area.scene.screen_length(180.0f));
    const bool open = ImGui::BeginCombo("##mode", kFilterModes[static_cast<std::size_t>(shown)]);
    // Has to come before the list entries are drawn, because it logs ImGui's last item, which must
    // still be the combo box itself.
    area.item("filter-mode", kFilterModes[static_cast<std::size_t>(shown)]);
    if (open) {
        for (int k = 0; k < 5; ++k) {
            if (ImGui::Selectable(kFilterModes[static_cast<std::size_t>(k)], k == shown))
                picked = k;
            area.item(kFilterModes[static_cast<std::size_t>(k)]);
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
    // Picking the entry already shown writes nothing, so the host gets no empty edit.
    if (picked == shown) return;
    // Picking Comb leaves the kind as it was. Picking Band-pass (2) while comb is on and the kind
    // is already 2 skips this write, and only the comb switch is turned off below.
    if (picked != 4 && picked != current_kind) {
        area.gesture(kind, kind.preview_normalized(static_cast<float>(picked)));
    }
    // Written after the kind: going from Comb to Notch sets the kind first, so the host is not
    // told to leave comb while the old kind is still set.
    if ((picked == 4) != current_comb) area.gesture(comb, picked == 4 ? 1.0f : 0.0f);
}

void filters(const PanelArea& area, const mod_drag::Routing& routing,
             ::ferrant::ZephylControls& controls, const ::ferrant::ZephylDisplay& display,
             ImGuiID panel_id) {
    static constexpr std::array<const char*, 2> kLabels{"FILTER A", "FILTER B"};
    // A first source of 0 leaves out the drag handles, as filters are destinations here and not
    // sources.
    const unsigned i = selector_row(area, routing, shown_filter_key(panel_id),
                                    {{1120, 195}, {1340, 223}}, kLabels.data(), 2, 0);
    ::ferrant::FilterControls& f = controls.filters.at(i);
    // Each filter has two neighbouring entries, cutoff then resonance, so filter B reads indices 2
    // and 3. Relaxed loads are enough because each number is shown by itself; the two may come
    // from different updates.
    const float cutoff = display.filter_values[2 * i].load(std::memory_order_relaxed);
    const float resonance = display.filter_values[2 * i + 1].load(std::memory_order_relaxed);
    // A value that is not finite means there is nothing live to show, and the knob then displays
    // its parameter.
    routing.draw_destination(
        knob(area, f.filter_cutoff, "CUTOFF", {1118, 330}, cutoff, std::isfinite(cutoff)),
        target_of(25, 2, i), true);
    routing.draw_destination(knob(area, f.filter_resonance, "RESONANCE", {1318, 330}, resonance,
                                  std::isfinite(resonance)),
                             target_of(26, 2, i), true);
    row_at(area.scene, {{1060, 447}, {1390, 483}}, ImGui::GetFrameHeight() / area.scene.scale());
    check(area, f.filter_enabled, "ENABLED");
    ImGui::SameLine();
    filter_mode(area, f);
    column_at(area.scene, {{1060, 516}, {1390, 576}});
    label(area, "FILTER ROUTING", "FILTER ROUTING", LocalStyle::kBody);
    ImGui::SetCursorScreenPos({area.scene.screen({1060, 0}).x, ImGui::GetCursorScreenPos().y});
    // The order belongs to the whole slot, so the same parameter appears under both filter
    // selections.
    choice(area, controls.filter_order, kFilterOrders.data(), 3, 300.0f);
}

void lab_clip(const PanelArea& area, ::ferrant::ZephylControls& controls, std::size_t selected) {
    // Only the oscillator row writes `selected`, and only 0..2.
    selected = std::min<std::size_t>(selected, 2);
    ::ferrant::Controls& engine = *controls.oscillators[selected].engine;
    ImGui::PushID("lab_clip_options");
    // Gives the widgets of each oscillator their own ids, so ImGui does not carry the state of a
    // held button over when another oscillator is shown.
    ImGui::PushID(static_cast<int>(selected));
    row_at(area.scene, {{1060, 197}, {1394, 233}}, ImGui::GetFrameHeight() / area.scene.scale());
    check(area, engine.lab_clip_enabled, "ENABLED");
    gap_x(area.scene, 16.0f);
    bool reset = false;
    {
        // The smaller text lasts for this block only; the button is logged inside it, right after
        // being drawn.
        const TextSize size(area.scene, LocalStyle::kButton);
        reset = ImGui::Button("RESET OFFSETS");
        area.item("RESET OFFSETS");
    }
    ImGui::PopID();
    ImGui::PopID();
    if (reset) {
        for (fw::FloatParam* p : {&engine.lab_clip_l, &engine.lab_clip_a, &engine.lab_clip_b}) {
            // Offsets already at their default are skipped, so a reset makes between zero and
            // three gestures. Pending values count, so a quick second click does not write the
            // same defaults again.
            if (needs_reset(*p, area.gui())) {
                area.gesture(fw::ParamPtr(*p), p->default_normalized_value());
            }
        }
    }
    // The responses of these three knobs are dropped: the offsets are not offered to the routing
    // as modulation destinations.
    knob(area, engine.lab_clip_l, "L* OFFSET", {1084, 321}, 0.0f, false);
    knob(area, engine.lab_clip_a, "a* OFFSET", {1218, 321}, 0.0f, false);
    knob(area, engine.lab_clip_b, "b* OFFSET", {1352, 321}, 0.0f, false);
}

void hint_line(const PanelArea& area, const mod_drag::Routing& routing, SideTab tab) {
    // A reference into temporary memory, so the reset below really clears the stored message.
    std::optional<Feedback>& feedback =
        TemporaryMemory::current().feedback(mod_drag::feedback_key(routing.id()));
    const double now = ImGui::GetTime();
    const Surface s = area.surface();
    // A drag message replaces the tab's hint until its expiry time; at that time or later it is
    // cleared and the hint returns.
    if (feedback && feedback->expires > now) {
        // The window is drawn every frame, so the line goes on time without
        // a timed repaint.
        s.text(area.scene, feedback->message, kPanelText, kHintCentre.x, kHintCentre.y, 11.0f);
        return;
    }
    feedback.reset();
    s.text(area.scene, side_hint(tab), kPanelHint, kHintCentre.x, kHintCentre.y, 11.0f);
}

void input_row(const PanelArea& area, const mod_drag::Routing& routing,
               const ::ferrant::ZephylDisplay& display) {
    const Scene& scene = area.scene;
    row_at(scene, {{1044, 642}, {1394, 666}}, mod_drag::kHandleSize);
    // Texts and handles differ in height, and each item moves the cursor. The top is therefore
    // taken once, and every item of the row is placed from it.
    const float top = ImGui::GetCursorScreenPos().y;
    const float text_lift =
        (scene.screen_length(mod_drag::kHandleSize) - ImGui::GetTextLineHeight()) * 0.5f;
    auto text_line = [&] {
        ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, top + text_lift});
    };
    text_line();
    label(area, "INPUT AMP", "INPUT AMP", LocalStyle::kSmall);
    ImGui::SameLine(0.0f, 2.0f);
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, top});
    routing.source_here(9);
    ImGui::SameLine(0.0f, 2.0f);
    {
        // A fixed box, so the row does not move with the digits.
        const ImVec2 box_at{ImGui::GetCursorScreenPos().x, top};
        // Sources are numbered from 1 but stored from 0, so the value of source 9, whose handle
        // was just drawn, is at index 8.
        const float amplitude = display.sources[8].load(std::memory_order_relaxed);
        ImGui::SetCursorScreenPos({box_at.x, top + text_lift});
        label(area, "input-amplitude", input_amplitude_text(amplitude), LocalStyle::kSmall);
        // Going back to the box's corner and laying an empty item over the text makes ImGui
        // continue from the box's width instead of the text's.
        ImGui::SetCursorScreenPos(box_at);
        ImGui::Dummy({scene.screen_length(34.0f), scene.screen_length(20.0f)});
    }
    gap_x(scene, 8.0f);
    text_line();
    label(area, "PITCH", "PITCH", LocalStyle::kSmall);
    ImGui::SameLine(0.0f, 2.0f);
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, top});
    routing.source_here(10);
    ImGui::SameLine(0.0f, 2.0f);
    text_line();
    // This readout needs no fixed box, since nothing follows it in the row.
    label(area, "input-pitch",
          input_pitch_text(display.input_frequency.load(std::memory_order_relaxed),
                           display.input_confidence.load(std::memory_order_relaxed)),
          LocalStyle::kSmall);
}

} // namespace

// This key and the three below mix the panel id with a name of their own. The names must stay
// different, or two selectors of one panel would share a stored value.
ImGuiID side_tab_key(ImGuiID panel_id) noexcept {
    return temporary_key(panel_id, "side-tab");
}
ImGuiID shown_envelope_key(ImGuiID panel_id) noexcept {
    return temporary_key(panel_id, "side-envelope");
}
ImGuiID shown_lfo_key(ImGuiID panel_id) noexcept {
    return temporary_key(panel_id, "side-lfo");
}
ImGuiID shown_filter_key(ImGuiID panel_id) noexcept {
    return temporary_key(panel_id, "side-filter");
}

// Gives a string for each tab, empty for LAB CLIP, so hint_line can draw the result without a null
// check.
const char* side_hint(SideTab tab) noexcept {
    switch (tab) {
    case SideTab::Filters:
        return "Send any oscillator to either filter below";
    case SideTab::LabClip:
        return "";
    default:
        return "Drag a source onto a highlighted control";
    }
}

// Rounds to whole percent, so 0.426 becomes "43%". Nothing is clamped: 1.2 reads "120%".
std::string input_amplitude_text(float amplitude) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", 100.0 * static_cast<double>(amplitude));
    return text;
}

std::string input_pitch_text(float frequency, float confidence) {
    // Written as a negated test so that NaN is caught along with zero and negative frequencies. A
    // frequency of 110 with confidence 0.987 gives "110.0 Hz  99% confidence".
    if (!(frequency > 0.0f)) return "waiting";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f Hz  %.0f%% confidence", static_cast<double>(frequency),
                  100.0 * static_cast<double>(confidence));
    return text;
}

void draw_right(const PanelArea& area, const mod_drag::Routing& routing,
                ::ferrant::ZephylControls& controls, const ::ferrant::ZephylDisplay& display,
                std::size_t& selected, ImGuiID panel_id) {
    // Has to live until the end of the function, as its destructor takes the panel's style away
    // again.
    const LocalStyle style(area.scene);
    ImGui::PushID("zephyl-side");

    // 2. The shown oscillator.
    row_at(area.scene, {{1030, 101}, {1405, 135}}, ImGui::GetTextLineHeight() / area.scene.scale());
    static constexpr std::array<const char*, 3> kOscillators{"OSCILLATOR A", "OSCILLATOR B",
                                                             "OSCILLATOR C"};
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) ImGui::SameLine();
        // The change is made at once, so the LAB clip section further down already edits the newly
        // picked oscillator in this frame.
        if (tab(area, kOscillators[k], selected == k)) selected = k;
    }

    // 3. The tabs.
    TemporaryMemory& temporary = TemporaryMemory::current();
    unsigned side = temporary.value(side_tab_key(panel_id));
    // Anything beyond the four tabs opens ENVELOPES. The cast to SideTab below relies on this
    // range and on kTabs having the enum's order.
    if (side > 3) side = 0;
    row_at(area.scene, {{1030, 149}, {1405, 177}}, ImGui::GetTextLineHeight() / area.scene.scale());
    for (unsigned t = 0; t < 4; ++t) {
        if (t > 0) ImGui::SameLine();
        if (tab(area, kTabs[t], side == t)) side = t;
    }
    temporary.set_value(side_tab_key(panel_id), side);

    // 4. The tab's section.
    switch (static_cast<SideTab>(side)) {
    case SideTab::Envelopes:
        envelopes(area, routing, controls, panel_id);
        break;
    case SideTab::Lfos:
        lfos(area, routing, controls, panel_id);
        break;
    case SideTab::Filters:
        filters(area, routing, controls, display, panel_id);
        break;
    case SideTab::LabClip:
        lab_clip(area, controls, selected);
        break;
    }

    // 5.-7. The hint, the inputs, master and bypass.
    hint_line(area, routing, static_cast<SideTab>(side));
    input_row(area, routing, display);
    row_at(area.scene, {{1050, 678}, {1398, 717}}, ImGui::GetFrameHeight() / area.scene.scale());
    // Destination 29 comes right after the filters' 25 to 28, and there is one master per slot, so
    // no stride is involved.
    routing.draw_destination(slider(area, controls.master, "MASTER", 230.0f), 29, false);
    ImGui::SameLine();
    check(area, controls.zephyl_bypass, "BYPASS");
    ImGui::PopID();
}

} // namespace quillory::ui::zephyl::zephyl_ui
