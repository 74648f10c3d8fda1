/*
 * Draws the right column of the panel: three tabs, two rows of modulation sources with drag
 * handles, and the page of envelope, LFO or filter controls that the tab selects. `right_column`
 * runs it once a frame; it first puts bad indices right, then lets tabs and source names change
 * the shared `PanelState`, and draws the page last so that a click takes effect in the same frame.
 * The pages place their knobs through `rotary_in`, which edits the parameter through the frame's
 * gestures. The LFO and filter pages pass its response on to the routing as a modulation
 * destination.
 */
#include "src/ui/sarnet/right_bank.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "framework/params/param_ptr.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/lanes.hpp"
#include "src/ui/sarnet/pictures.hpp"

namespace quillory::ui::sarnet::zephyl_right_bank {

namespace {

// Reads ImGui's current item flags, so it reports whether a surrounding `BeginDisabled` is in
// force at the moment of the call.
bool area_enabled() noexcept {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

// A selectable label as wide as its text.
bool tab_label(const char* label, bool selected) {
    // The explicit size keeps a selectable from filling the rest of the line, which would leave no
    // room for the next label. Text after "##" is not measured, as it is not shown.
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    return ImGui::Selectable(label, selected, 0, size);
}

// ImGui adds its item spacing after the dummy, so that much is taken off first: a gap of 6 pixels
// with a spacing of 4 needs a dummy 2 high. A gap smaller than the spacing comes out as the
// spacing.
void add_space(PanelFrame& frame, float points) {
    ImGui::Dummy({1.0f, std::max(frame.px(points) - ImGui::GetStyle().ItemSpacing.y, 0.0f)});
}

// Paints straight into the draw list, so the layout cursor does not move. A text measuring 40 × 12
// centred on (100, 50) starts at (80, 44); the huge width limit keeps it on one line.
void centred_text(ImDrawList* painter, ImFont* font, float size, ImVec2 centre, ImU32 colour,
                  const std::string& text) {
    if (font == nullptr) font = ImGui::GetFont();
    const ImVec2 extent = font->CalcTextSizeA(size, 1.0e6f, 0.0f, text.c_str());
    painter->AddText(font, size, {centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f}, colour,
                     text.c_str());
}

} // namespace

// Returns true for a click on the name already selected too, so the caller can bring its page
// back. While `active` is false no name is highlighted, but `selected` keeps its value.
bool select_source(PanelFrame& frame, std::size_t& selected,
                   const std::array<std::string_view, 4>& names, bool active,
                   const mod_drag::Routing& routing, std::uint64_t first_id) {
    bool clicked = false;
    // `first_id` keeps the widget ids of the two rows apart.
    ImGui::PushID(static_cast<int>(first_id));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        {frame.px(3.0f), ImGui::GetStyle().ItemSpacing.y});
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            ImGui::SameLine();
            // The dummy sits between two spacings of 3 points, which puts 12 points between one
            // source's handle and the next name, against 3 between a name and its own handle.
            ImGui::Dummy({frame.px(6.0f), 1.0f});
            ImGui::SameLine();
        }
        // A `string_view` need not end in a zero, which the label's C string requires.
        const std::string name(names[i]);
        const bool pressed = tab_label(name.c_str(), active && selected == i);
        mod_drag::trace_item(frame.state.mod_drag, "source " + name);
        if (pressed) {
            selected = i;
            clicked = true;
        }
        ImGui::SameLine();
        routing.source_handle(first_id + i, true);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    return clicked;
}

namespace {

// A knob `width` screen points wide at the layout's cursor.
rack_modulation::ControlResponse rotary_in(PanelFrame& frame, fw::FloatParam& param,
                                           const char* label, float width) {
    // Works in absolute positions from `origin`, so the order of steps is free of the layout until
    // the end, where the cursor is put back. The steps that ask about the last item must follow
    // the button directly.
    const fw::ParamPtr p(param);
    const bool connected = frame.connected();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // 1. The knob's place.
    const ImVec2 c{origin.x + width * 0.5f, origin.y + frame.px(62.0f)};
    const float half = frame.px(kKnobArtwork * 0.5f);
    // The sensitive square is smaller than the artwork by this inset on each side, so the
    // picture's margin does not react to the pointer.
    const float inset = frame.px(kKnobInset);
    // 2. Its face senses the pointer (hover only without a host).
    ImGui::PushID("modulator-knob");
    // The parameter's address is part of the id, so knobs with equal labels do not clash. The drag
    // record below hangs on this id and would be lost if the parameter moved.
    ImGui::PushID(&param);
    ImGui::SetCursorScreenPos({c.x - half + inset, c.y - half + inset});
    // ImGui asserts on an invisible button of zero size, so a very small scale still yields one
    // pixel.
    const float side = std::max(2.0f * (half - inset), 1.0f);
    ImGui::BeginDisabled(!connected);
    ImGui::InvisibleButton("knob", {side, side});
    ImGui::EndDisabled();
    const ImGuiID key = ImGui::GetItemID();
    mod_drag::trace_item(frame.state.mod_drag, std::string("knob ") + label);
    // Asked after `EndDisabled`, so `area_enabled` sees the surrounding area's state and not the
    // knob's own disabling.
    const rack_modulation::ControlResponse response =
        rack_modulation::imgui::last_item(connected && area_enabled());
    knob_interaction::Input input;
    if (connected) {
        input = knob_interaction::from_last_item(frame.unit);
    } else {
        // ImGui reports no hover for disabled items by default; the flag keeps the tooltip and the
        // highlighted value without a host. The rest of the input stays at its defaults.
        input.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    const bool hovered = input.hovered;
    const bool interacting = ImGui::IsItemActive();
    // The knob has used the wheel, so it is cleared before code later in the frame can act on the
    // same scroll.
    if (input.scroll != 0.0f) ImGui::GetIO().MouseWheel = 0.0f;
    // 3. Its drag record in ImGui's storage under its identity.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Both storage ids are hashed with the knob's id as seed, which gives each knob its own pair
    // of slots. A knob seen for the first time starts from zeros.
    const ImGuiID value_id = ImHashStr("drag-value", 0, key);
    const ImGuiID aux_id = ImHashStr("drag-aux", 0, key);
    KnobDrag drag{storage->GetFloat(value_id, 0.0f), storage->GetFloat(aux_id, 0.0f)};
    const knob_interaction::Result r = knob_interaction::update(
        input, param, drag, frame.gestures, key, frame.gestures.current(p), kKnobScale);
    // Stored back each frame, because `drag` is a local copy and a drag lasts over many frames.
    storage->SetFloat(value_id, drag.value);
    storage->SetFloat(aux_id, drag.aux);
    // 4. The face.
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImTextureID face = zephyl_ceramic_knob(frame.scene.textures());
    // Without a texture only the picture is left out; the pointer, label and value are still
    // drawn.
    if (face != ImTextureID{}) {
        painter->AddImage(face, {c.x - half, c.y - half}, {c.x + half, c.y + half});
    }
    // 5. The pointer and its modulation marks.
    const float modulated = param.modulated_normalized_value();
    // The tolerance of a thousandth of the range keeps rounding differences from counting as
    // modulation.
    const bool is_modulated = std::abs(modulated - p.unmodulated_normalized_value()) > 0.001f;
    const float shown = draw_knob_pointer(painter, is_modulated, interacting, c,
                                          frame.px(kKnobScale), r.value, modulated);
    // 6. Label and value.
    centred_text(painter, frame.scene.font_for(13.0f, FontFamily::Proportional), frame.px(13.0f),
                 {c.x, origin.y + frame.px(125.0f)}, kKnobLabel, label);
    // Prints the value returned by the pointer drawing, so the number and the pointer agree.
    centred_text(painter, frame.scene.font_for(12.0f, FontFamily::Monospace), frame.px(12.0f),
                 {c.x, origin.y + frame.px(145.0f)}, hovered ? kKnobValueHot : kKnobValueCold,
                 p.normalized_value_to_string(shown, true));
    // 7. Hover text.
    if (hovered) ImGui::SetTooltip("%s", kKnobHover);
    ImGui::PopID();
    ImGui::PopID();
    // The layout continues under the knob's full width.
    ImGui::SetCursorScreenPos(origin);
    // Painting reserves no room, so this dummy claims the knob's full area. It also becomes
    // ImGui's last item, which is why callers need the returned response.
    ImGui::Dummy({width, frame.px(kKnobHeight)});
    return response;
}

// Two areas side by side, each half the free width less half the spacing;
// the layout continues under both.
template <typename First, typename Second>
void two_columns(PanelFrame& frame, First&& first, Second&& second) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // With 308 pixels free and a spacing of 8, each half is 150 wide and the second starts at 158.
    // The floor of 1 keeps the width positive in a very narrow area.
    const float half = std::max((ImGui::GetContentRegionAvail().x - spacing) * 0.5f, 1.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Starts at one knob's height, so shorter columns still take up that much.
    float bottom = origin.y + frame.px(kKnobHeight);
    // The group makes new lines in a column start at the column's own left edge and gives one
    // rectangle around its contents. Its bottom must be read right after `EndGroup`, before
    // another item replaces it.
    ImGui::BeginGroup();
    first(half);
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    ImGui::SetCursorScreenPos({origin.x + half + spacing, origin.y});
    ImGui::BeginGroup();
    second(half);
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({2.0f * half + spacing, bottom - origin.y});
}

} // namespace

rack_modulation::ControlResponse rotary(PanelFrame& frame, fw::FloatParam& param,
                                        const char* label) {
    return rotary_in(frame, param, label, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
}

std::pair<rack_modulation::ControlResponse, rack_modulation::ControlResponse>
knobs(PanelFrame& frame, const std::pair<fw::FloatParam*, const char*>& first,
      const std::pair<fw::FloatParam*, const char*>& second) {
    // Both callbacks run before `two_columns` returns, so the references to `out` and the
    // arguments stay valid. The parameter pointers are dereferenced unchecked and must not be
    // null.
    std::pair<rack_modulation::ControlResponse, rack_modulation::ControlResponse> out;
    two_columns(
        frame, [&](float w) { out.first = rotary_in(frame, *first.first, first.second, w); },
        [&](float w) { out.second = rotary_in(frame, *second.first, second.second, w); });
    return out;
}

namespace {

void envelopes(PanelFrame& frame) {
    // The clamp keeps the array access in range even if this page is reached with an index that
    // `right_column` has not reset.
    sz::EnvelopeControls& env =
        frame.controls
            .envelopes[std::min<std::size_t>(frame.state.envelope_index, sz::kEnvelopeCount - 1)];
    ImGui::PushID("envelope");
    ImGui::PushID(static_cast<int>(frame.state.envelope_index));
    pictures::draw(pictures::envelope(env.env_attack.value(), env.env_decay.value(),
                                      env.env_sustain.value(), env.env_release.value()),
                   frame.unit, "picture",
                   "Attack, decay, sustain while held, and release after the note ends.");
    // The responses are dropped here: no modulation destination is drawn for the envelope knobs.
    knobs(frame, {&env.env_attack, "Attack"}, {&env.env_decay, "Decay"});
    knobs(frame, {&env.env_sustain, "Sustain"}, {&env.env_release, "Release"});
    ImGui::PopID();
    ImGui::PopID();
}

void lfos(PanelFrame& frame, const mod_drag::Routing& routing) {
    const std::size_t l = std::min<std::size_t>(frame.state.lfo_index, sz::kLfoCount - 1);
    sz::LfoControls& lfo = frame.controls.lfos[l];
    ImGui::PushID("lfo");
    ImGui::PushID(static_cast<int>(l));
    choices("Waveform", lfo.lfo_shape, sz::kLfoShapes, frame.px(148.0f), frame.gestures);
    const fw::ParamPtr shape(lfo.lfo_shape);
    // Built from the gesture's current value, rounded to a whole shape number, so the picture
    // follows a choice while its gesture is under way.
    pictures::draw(
        pictures::waveform(std::lround(shape.preview_plain(frame.gestures.current(shape)))),
        frame.unit, "picture", "LFO waveform. Sample and hold uses an example pattern.");
    two_columns(
        frame,
        [&](float w) {
            // Tempo sync swaps the rate for beats per cycle in the same place.
            const bool sync = frame.gestures.current(fw::ParamPtr(lfo.lfo_sync)) >= 0.5f;
            const rack_modulation::ControlResponse r =
                sync ? rotary_in(frame, lfo.lfo_beats, "Beats per cycle", w)
                     : rotary_in(frame, lfo.lfo_hz, "Rate", w);
            // Rate and beats share one destination number per LFO, so the second LFO uses 25 in
            // either mode.
            routing.draw_destination(r, false, 24 + l, true);
        },
        [&](float) {
            // Moves the switches down from the column's top, beside the knob.
            add_space(frame, 22.0f);
            toggle("Tempo sync", lfo.lfo_sync, frame.gestures);
            toggle("Retrigger on note", lfo.lfo_retrigger, frame.gestures);
        });
    ImGui::PopID();
    ImGui::PopID();
}

void filters(PanelFrame& frame, const mod_drag::Routing& routing) {
    std::size_t& index = frame.state.filter_index;
    if (index > 1) index = 0;
    ImGui::PushID("filter");
    if (tab_label("Filter A", index == 0)) index = 0;
    ImGui::SameLine();
    if (tab_label("Filter B", index == 1)) index = 1;
    // Taken after both labels, so a click on either already decides which filter is drawn below in
    // this frame.
    const std::size_t f = index;
    sz::FilterControls& filter = frame.controls.filters[f];
    // Both filters use the same labels; the index in the id keeps their widget state apart.
    ImGui::PushID(static_cast<int>(f));
    ImGui::SameLine();
    toggle("Enabled", filter.filter_enabled, frame.gestures);
    const Gestures& g = frame.gestures;
    const fw::ParamPtr kind(filter.filter_kind);
    const fw::ParamPtr cutoff(filter.filter_cutoff);
    const fw::ParamPtr resonance(filter.filter_resonance);
    pictures::draw(
        pictures::response(g.current(fw::ParamPtr(filter.filter_enabled)) >= 0.5f,
                           std::lround(kind.preview_plain(g.current(kind))),
                           cutoff.preview_plain(g.current(cutoff)),
                           resonance.preview_plain(g.current(resonance))),
        frame.unit, "picture",
        "Nominal response from 20 Hz to 20 kHz at 48 kHz. Enable the filter to apply it.");
    const auto [c, r] =
        knobs(frame, {&filter.filter_cutoff, "Cutoff"}, {&filter.filter_resonance, "Resonance"});
    // Cutoff and resonance alternate in the numbering: filter A has 7 and 8, filter B has 9 and
    // 10.
    routing.draw_destination(c, false, 7 + 2 * f, true);
    routing.draw_destination(r, false, 8 + 2 * f, true);
    choices("Type", filter.filter_kind, sz::kFilterKinds, frame.px(150.0f), frame.gestures);
    // The order is one parameter for both filters, so it shows the same value whichever filter is
    // selected.
    choices("Routing", frame.controls.filter_order, sz::kFilterOrders, frame.px(150.0f),
            frame.gestures);
    ImGui::PopID();
    ImGui::PopID();
}

} // namespace

void right_column(PanelFrame& frame) {
    const mod_drag::Routing routing(frame);
    PanelState& state = frame.state;
    ImGui::PushID("right-bank");
    constexpr std::array<const char*, 3> kTabs{"Envelopes", "LFOs", "Filters"};
    for (std::size_t t = 0; t < kTabs.size(); ++t) {
        if (t > 0) ImGui::SameLine();
        if (tab_label(kTabs[t], state.right_tab == t))
            state.right_tab = static_cast<std::uint8_t>(t);
    }
    add_space(frame, 6.0f);
    // Must come before the rows and the pages, which both use these indices; a value above 3 falls
    // back to the first source.
    if (state.envelope_index > 3) state.envelope_index = 0;
    if (state.lfo_index > 3) state.lfo_index = 0;
    // The handle ids run on across the rows, 1 to 4 here and 5 to 8 below, each one more than the
    // source's place in `kSourceShortNames`.
    if (select_source(frame, state.envelope_index,
                      {kSourceShortNames[0], kSourceShortNames[1], kSourceShortNames[2],
                       kSourceShortNames[3]},
                      state.right_tab == 0, routing, 1)) {
        state.right_tab = 0;
    }
    if (select_source(frame, state.lfo_index,
                      {kSourceShortNames[4], kSourceShortNames[5], kSourceShortNames[6],
                       kSourceShortNames[7]},
                      state.right_tab == 1, routing, 5)) {
        state.right_tab = 1;
    }
    // Read only after the tabs and both rows have had their say. A value other than 1 or 2 shows
    // the envelopes.
    switch (state.right_tab) {
    case 1:
        lfos(frame, routing);
        break;
    case 2:
        filters(frame, routing);
        break;
    default:
        envelopes(frame);
        break;
    }
    ImGui::PopID();
}

} // namespace quillory::ui::sarnet::zephyl_right_bank
