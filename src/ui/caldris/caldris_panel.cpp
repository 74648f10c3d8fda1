/*
 * Draws the Caldris faceplate frame by frame and turns mouse, wheel and key input into parameter
 * changes. draw() brings the shown realm in line with the Engine slot, paints, and then handles
 * the sources, realm chain, buttons, knobs and preset menu. Values are read through
 * current_value(), where a differing host value wins over the stored one. Edits go mostly through
 * write(), which makes one complete host gesture, while a knob drag keeps a single gesture open
 * over many frames. Drags and the value entry live in members between frames, and
 * clear_transient() ends them when the realm changes.
 */
#include "src/ui/caldris/caldris_panel.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/caldris/canvas/faceplate.hpp"
#include "src/ui/caldris/interaction.hpp"
#include "src/ui/editor/key_focus.hpp"

namespace quillory::ui {

namespace params = ::caldris::params;
namespace cp = caldris_panel;
namespace slot = ::caldris::params::slot;
using framework::GuiContext;
using framework::ParamPtr;

namespace {

// CaldrisControls::set_value hands its parameter changes to a setter; in
// the editor that is the module's host context.
class HostSetter final : public caldris::ParamSetter {
  public:
    explicit HostSetter(GuiContext& context) noexcept : context_(context) {}
    void raw_begin_set_parameter(ParamPtr param) override {
        context_.raw_begin_set_parameter(param);
    }
    void raw_set_parameter_normalized(ParamPtr param, float normalized) override {
        context_.raw_set_parameter_normalized(param, normalized);
    }
    void raw_end_set_parameter(ParamPtr param) override { context_.raw_end_set_parameter(param); }

  private:
    // Borrowed. A setter is built on the stack around a single set_value call, so the context has
    // to outlive just that call.
    GuiContext& context_;
};

constexpr ImU32 kSourceInk = IM_COL32(131, 216, 213, 255);
constexpr const char* kColourMenu = "colour-mode-menu";
constexpr const char* kPresetMenu = "preset-menu";
constexpr const char* kValueEntry = "value-entry";

// A press that is released without having moved past ImGui's drag
// threshold.
bool clicked_without_drag(bool released_over_item) {
    // The threshold test goes by the farthest distance of the press and does not need the button
    // to be down, so it still answers on the release frame. A drag that returns to its start does
    // not count as a click.
    return released_over_item && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
}

// Toggle behaviour for a button that opens a popup: a press while the popup
// is open closes it (ImGui closes it on that press) and the release must not
// open it again.
struct PopupToggle {
    // Refers to a member of the panel, because the toggle is rebuilt each frame while press and
    // release fall on different frames.
    bool& was_open;
    const char* popup;
    // Has to run on the press frame, before opens(). ImGui looks the name up under the current ID
    // stack, so this call and OpenPopup must be made at the same level.
    void pressed() { was_open = ImGui::IsPopupOpen(popup); }
    bool opens(bool clicked) {
        if (!clicked) return false;
        const bool reopen = !was_open;
        // The release uses the mark up. With the popup open, a click marks it true and returns
        // false here; the next click finds it closed and opens it.
        was_open = false;
        return reopen;
    }
};

} // namespace

CaldrisPanel::CaldrisPanel(std::shared_ptr<caldris::CaldrisControls> controls_in,
                           std::shared_ptr<caldris::CaldrisDisplay> display_in)
    : controls(std::move(controls_in)), display(std::move(display_in)) {
    // The values found at construction become the reference for preset_modified(), so a new panel
    // starts out unmodified whatever state the controls are in.
    saved_snapshot = controls->current_values();
    preset_label = cp::preset_label_for(saved_snapshot);
}

// A panel destroyed in the middle of a drag still owes the host the end of its gesture.
CaldrisPanel::~CaldrisPanel() {
    finish_knob_drag();
}

// Returns the stored value unless the host reports another finite one, which then wins and is
// clamped to 0..1. A slot without a row reads as 0, and one without a host parameter gives the
// stored value.
double CaldrisPanel::current_value(std::uint32_t s) const noexcept {
    if (params::row_of(s) == nullptr) return 0.0;
    double v = controls->value(s);
    if (const framework::FloatParam* p = controls->param(s)) {
        const float host = p->value();
        // Compared as floats, since the host holds no more than that. A stored 0.1 would otherwise
        // differ from its own rounding, and the double would lose precision for nothing.
        if (std::isfinite(host) && host != static_cast<float>(v)) {
            v = std::clamp(static_cast<double>(host), 0.0, 1.0);
        }
    }
    return v;
}

// The result is indexed by position and holds the realm standing there. It is derived from the
// three consecutive position slots.
std::array<unsigned, 3> CaldrisPanel::order() const noexcept {
    return cp::realm_order(current_value(slot::kOrderFirst), current_value(slot::kOrderFirst + 1),
                           current_value(slot::kOrderFirst + 2));
}

// Goes by comparison and not by a flag, so turning a knob back to its saved value makes the preset
// count as unmodified again.
bool CaldrisPanel::preset_modified() const noexcept {
    return !cp::same_preset(current_values(), saved_snapshot);
}

// Does nothing without a drag. The drag carries its own context, which is why this also works from
// the destructor and from quiet(), where no context is passed in.
void CaldrisPanel::finish_knob_drag() {
    if (!knob_drag) return;
    KnobDrag drag = std::move(*knob_drag);
    // Cleared before the host is called, so a call that came back in here would find no drag and
    // the gesture would still end once.
    knob_drag.reset();
    if (drag.context) {
        if (framework::FloatParam* p = controls->param(drag.slot)) {
            drag.context->raw_end_set_parameter(ParamPtr(*p));
        }
    }
}

// The knob drag alone owes the host something and goes through finish_knob_drag(); the rest is
// panel state that can simply be dropped.
void CaldrisPanel::clear_transient() {
    finish_knob_drag();
    realm_drag.reset();
    focused_knob.reset();
    edit_text.reset();
    entry_shown_ = false;
}

// Ends what the user had under way and then polls the preset menu with neither a host context nor
// a drag.
void CaldrisPanel::quiet() {
    clear_transient();
    // A dialog that finishes while the panel is not drawn: a save is
    // written now; a load waits for a frame with the host context.
    caldris_presets::PresetMenuTarget target{*controls,
                                             preset_label,
                                             status_message,
                                             saved_snapshot,
                                             nullptr,
                                             nullptr,
                                             [this] { return current_values(); },
                                             [this] { return preset_modified(); }};
    caldris_presets::poll_preset_menu(preset_menu_, target);
}

// Makes one complete gesture: begin, set, end. A slot without a host parameter is still set, just
// without the gesture. Not for a slot whose knob is being dragged, because its end would close the
// gesture that the drag still holds open.
void CaldrisPanel::write(std::uint32_t s, double value, GuiContext& context) {
    framework::FloatParam* p = controls->param(s);
    if (p != nullptr) context.raw_begin_set_parameter(ParamPtr(*p));
    HostSetter setter(context);
    controls->set_value(s, setter, std::clamp(value, 0.0, 1.0));
    if (p != nullptr) context.raw_end_set_parameter(ParamPtr(*p));
}

// Mirrors the value around one half, so 0 and 1 change places.
void CaldrisPanel::toggle(std::uint32_t s, GuiContext& context) {
    write(s, 1.0 - current_value(s), context);
}

void CaldrisPanel::select_realm(unsigned realm, GuiContext& context) {
    // Realms 0, 1 and 2 lie at 0, 0.5 and 1 on the Engine slot.
    write(slot::kEngine, std::min(1.0, realm * 0.5), context);
}

// Moves the realm at position `from` to position `to`, both 0..2. Positions out of range and a
// move onto itself are ignored.
void CaldrisPanel::move_realm(unsigned from, unsigned to, GuiContext& context) {
    if (from > 2 || to > 2 || from == to) return;
    const Values current = current_values();
    // A set of values that is already invalid is left alone instead of having a new order worked
    // out from it.
    if (!params::valid_values(current)) return;
    const std::uint32_t first = slot::kOrderFirst;
    const std::array<double, 3> moved =
        cp::moved_positions({current[first], current[first + 1], current[first + 2]}, from, to);
    // One edit: the audio side takes the old order or the new one, never
    // a set naming one realm twice. The host hears each position as a
    // gesture of its own; while it still reports an old position, that
    // value wins over the stored one and the audio side refuses the mixed
    // set, so it stays on the old order until the last one arrives.
    const caldris::CaldrisControls::EditScope edit(*controls);
    for (std::uint32_t i = 0; i < 3; ++i) {
        framework::FloatParam* p = controls->param(first + i);
        if (p == nullptr) continue;
        context.raw_begin_set_parameter(ParamPtr(*p));
        // The store gets the full double and the host its float rounding. current_value() compares
        // the two as floats, so once the host has taken the value they count as equal.
        controls->store(first + i, moved[i]);
        context.raw_set_parameter_normalized(ParamPtr(*p), static_cast<float>(moved[i]));
        context.raw_end_set_parameter(ParamPtr(*p));
    }
}

void CaldrisPanel::new_pattern() {
    const auto next = cp::next_pattern_seed(
        current_value(slot::kEngine), current_value(slot::kQSeed), current_value(slot::kTSeed));
    // An empty result means there is no seed to change, and the values stay as they are. Otherwise
    // it names the slot and its new value.
    if (!next) return;
    // A seed stands alone and has no host parameter: one plain store, no
    // gesture and no edit; the audio side picks it up at its next read.
    controls->store(next->first, next->second);
}

void CaldrisPanel::paint(Scene& scene) {
    // One copy serves both the faceplate and the modified mark, so the two cannot disagree within
    // a frame.
    const Values values = current_values();
    const caldris_canvas::FaceplateView view{
        .values = values,
        .display = *display,
        .engine = engine,
        .page = page,
        .order = order(),
        .realm_drag = realm_drag,
        .realm_drop = realm_drop,
        .focused_knob = focused_knob,
        .preset_label = preset_label,
        .preset_modified = !cp::same_preset(values, saved_snapshot),
    };
    caldris_canvas::paint_faceplate(scene, art, view);
}

// Lays an invisible button over each source chip and offers it to the rack's drag and drop.
void CaldrisPanel::sources(Scene& scene) {
    std::optional<rack_modulation::imgui::Area> area;
    // Without a rack drag the chips are still drawn and show their value on hover, but they cannot
    // be dragged.
    if (scene.drag() != nullptr) area.emplace(*scene.drag(), scene.draw_list());
    for (std::size_t i = 0; i < caldris_canvas::kSources.size(); ++i) {
        const caldris_canvas::SourceSpec& src = caldris_canvas::kSources[i];
        const PanelRect r = caldris_canvas::source_rect(i);
        ImGui::PushID("rack-source");
        ImGui::PushID(static_cast<int>(src.id));
        scene.button_area("##source", r);
        // ImGui's item queries refer to the item submitted last, so the response and the hover
        // state are taken right after the button.
        const rack_modulation::ControlResponse response = rack_modulation::imgui::last_item();
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        ImGui::PopID();
        scene.text_centred(r.centre(), 10.0f, kSourceInk, std::string("\u2725 ") + src.label,
                           FontFamily::Monospace);
        if (area) rack_modulation::source(*area, response, src.id, src.label);
        if (hovered) {
            ImGui::SetTooltip("Drag to another module \u00b7 %.3f",
                              static_cast<double>(display->source(src.id)));
        }
    }
}

// Handles the three tiles and their power switches. A click selects a realm, while a drag moves it
// and then selects it. realm_drag and realm_drop hold positions in the chain, not realm numbers.
void CaldrisPanel::realm_chain(Scene& scene, GuiContext& context) {
    // Taken once for the whole loop. If a drop changes the order halfway through, the remaining
    // tiles still follow the old chain and the new one shows on the next frame.
    const std::array<unsigned, 3> chain = order();
    for (unsigned p = 0; p < 3; ++p) {
        const unsigned e = chain[p];
        ImGui::PushID("realm");
        // The ID is built from the realm and not the position, so a tile keeps its ImGui identity
        // when the order changes.
        ImGui::PushID(static_cast<int>(e));
        const bool released = scene.button_area("##tile", caldris_canvas::realm_tile(p));
        const bool hovered = ImGui::IsItemHovered();
        const bool active = ImGui::IsItemActive();
        const bool deactivated = ImGui::IsItemDeactivated();
        const bool dragging = active && ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
        ImGui::PopID();
        ImGui::PopID();
        // True on the one frame in which a real drag is let go; `dragging` covers the frames
        // before it.
        const bool dragged = deactivated && ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
        // The drop position starts at the tile's own place, so letting go at once moves nothing.
        if (dragging && !realm_drag) {
            realm_drag = p;
            realm_drop = p;
        }
        if (realm_drag && *realm_drag == p && (dragging || dragged)) {
            // Also updated on the release frame, so the drop uses the pointer's last place.
            // Without a pointer the previous drop position stands.
            if (const auto pointer = scene.pointer()) realm_drop = cp::drop_position(pointer->x);
        }
        if (dragged && realm_drag && *realm_drag == p) {
            const unsigned to = realm_drop;
            // The state is cleared before the move is carried out. A drop on the tile's own place
            // skips the move and just selects the realm.
            realm_drag.reset();
            if (to != p) move_realm(p, to, context);
            // Selects by realm, because after the move position p may hold a different one.
            select_realm(e, context);
        } else if (clicked_without_drag(released)) {
            select_realm(e, context);
        }
        // The open hand over a tile, the closed one while a tile is carried.
        if (realm_drag && *realm_drag == p) {
            scene.request_cursor(framework::platform::ExtraCursor::Grabbing);
        } else if (hovered && !realm_drag) {
            scene.request_cursor(framework::platform::ExtraCursor::Grab);
        }
        if (hovered && !active) ImGui::SetTooltip("%s \u2022 Drag to reorder", cp::kRealmNames[e]);

        ImGui::PushID("realm-power");
        ImGui::PushID(static_cast<int>(e));
        const bool power = scene.button_area("##power", caldris_canvas::power_switch(p));
        const bool power_hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        ImGui::PopID();
        if (power_hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s %s",
                              current_value(slot::kEnabledFirst + e) > 0.5 ? "Bypass" : "Enable",
                              cp::kRealmNames[e]);
        }
        // The enable slots are numbered by realm, so a switch keeps acting on its own realm after
        // the chain has been reordered.
        if (power) toggle(slot::kEnabledFirst + e, context);
    }
    // A drag whose tile vanished (the order changed under it) ends here.
    if (realm_drag && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) realm_drag.reset();
}

// Buttons that do not belong to the shown realm are skipped entirely. The others toggle a slot,
// send a command or change the panel's own state.
void CaldrisPanel::button_row(Scene& scene, GuiContext& context) {
    using caldris_canvas::Button;
    for (const caldris_canvas::ButtonSpec& b : caldris_canvas::kButtons) {
        if (!caldris_canvas::button_shown(b, engine)) continue;
        const PanelRect rect = caldris_canvas::button_rect(b);
        const bool clicked = clicked_without_drag(scene.button_area(b.label, rect));
        // Read straight after the button, while it is still ImGui's last item. The colour menu
        // needs the press as well as the click.
        const bool pressed = ImGui::IsItemActivated();
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        switch (b.button) {
        case Button::Bypass:
            if (clicked) toggle(slot::kBypass, context);
            break;
        case Button::ClearTail:
            // Clear Tail, Dump Heat and Test Burst are requests to the controls and not parameter
            // edits, so no gesture is opened for them.
            if (clicked) controls->request_command(slot::kClearTail);
            break;
        case Button::Cnot:
            if (clicked) toggle(cp::kCnotSlot, context);
            break;
        case Button::NewPattern:
            if (clicked) new_pattern();
            break;
        case Button::DumpHeat:
            if (clicked) controls->request_command(slot::kDumpHeat);
            break;
        case Button::HoldRouting:
            if (clicked) toggle(cp::kHoldRoutingSlot, context);
            break;
        case Button::ColorMode: {
            PopupToggle menu{colour_menu_was_open_, kColourMenu};
            if (pressed) menu.pressed();
            if (menu.opens(clicked)) {
                // Kept in a member because the popup first appears in the colour_menu() call
                // below, which has no scene to work the place out from.
                colour_menu_anchor_ = scene.anchor({rect.min.x, rect.max.y});
                ImGui::OpenPopup(kColourMenu);
            }
            // Runs on each frame in which the button is shown, because an ImGui popup has to be
            // submitted every frame to stay visible.
            colour_menu(context);
            break;
        }
        case Button::Main:
        case Button::Motion: {
            const std::uint8_t p = b.button == Button::Main ? 0 : 1;
            // A click on the page already shown leaves drag, focus and entry alone.
            if (clicked && page != p) {
                // The old page's knobs go: their drag and entry end first.
                finish_knob_drag();
                focused_knob.reset();
                edit_text.reset();
                entry_shown_ = false;
                page = p;
            }
            break;
        }
        case Button::TestBurst:
            if (clicked) controls->request_command(slot::kTestBurst);
            break;
        }
    }
}

void CaldrisPanel::colour_menu(GuiContext& context) {
    ImGui::SetNextWindowPos(colour_menu_anchor_, ImGuiCond_Appearing);
    // EndPopup may be called only when BeginPopup returned true, hence the early return.
    if (!ImGui::BeginPopup(kColourMenu)) return;
    const unsigned mode = cp::colour_mode_of(current_value(cp::kColourModeSlot));
    for (unsigned i = 0; i < cp::kColourModeNames.size(); ++i) {
        if (ImGui::Selectable(cp::kColourModeNames[i], i == mode)) {
            if (framework::FloatParam* p = controls->param(cp::kColourModeSlot)) {
                const params::ParamDef* row = params::row_of(cp::kColourModeSlot);
                context.raw_begin_set_parameter(ParamPtr(*p));
                HostSetter setter(context);
                // normalized(i) turns the menu index into the slot's stored value. The begin and
                // end around it make the choice one gesture.
                controls->set_value(cp::kColourModeSlot, setter, row->normalized(i));
                context.raw_end_set_parameter(ParamPtr(*p));
            }
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

void CaldrisPanel::knobs(Scene& scene, const std::shared_ptr<GuiContext>& context) {
    // Cleared here and set again by the knob that holds the key focus, so it ends up empty when
    // none does. Painting comes earlier in draw() and therefore shows the previous frame's focus.
    focused_knob.reset();
    const std::span<const std::uint32_t> set = caldris_canvas::knob_slots(engine, page);
    for (std::size_t i = 0; i < set.size(); ++i)
        knob(scene, context, set[i], caldris_canvas::knob_rect(i, set.size()));
}

// Runs one knob for one frame: it submits the item, then deals with opening the entry, a reset,
// the drag, keys and wheel, and last the entry popup. The changes go through write(), except for
// the drag, which holds its own gesture open.
void CaldrisPanel::knob(Scene& scene, const std::shared_ptr<GuiContext>& context, std::uint32_t s,
                        const PanelRect& rect) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::PushID("knob");
    ImGui::PushID(static_cast<int>(s));
    const bool released = scene.button_area("##knob", rect);
    const rack_modulation::ControlResponse response = rack_modulation::imgui::last_item();
    // The editor's key focus: a press on the knob takes it.
    const ImGuiID id = ImGui::GetItemID();
    const bool holds_focus = key_focus(id);
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const bool active = ImGui::IsItemActive();
    const bool deactivated = ImGui::IsItemDeactivated();
    // Over the knob even while its own value entry is open above the panel.
    const bool under_pointer = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    // Uses the hover test that ignores popups, so a double click on the knob still counts while
    // its own entry covers the panel.
    const bool double_clicked = under_pointer && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    ImGui::PopID();
    ImGui::PopID();

    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        if (!active && !edit_text) ImGui::SetTooltip("%s", cp::knob_hover_text(s).c_str());
    }
    if (caldris::rack_target_supported(s) && scene.drag() != nullptr) {
        rack_modulation::imgui::Area area(*scene.drag(), scene.draw_list());
        // Rack targets are numbered from 1, so slot 0 is target 1.
        rack_modulation::destination(area, response, s + 1);
    }

    const bool reset_modifier = io.KeyAlt || io.KeyCtrl;
    const bool fine = io.KeyShift;
    const bool entry_here = edit_text && edit_slot == s;
    // While a text field takes the typing, Enter belongs to it and not to the knob.
    const bool has_focus = holds_focus && !edit_text && !io.WantTextInput;
    const bool enter =
        has_focus && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
    const bool clicked = clicked_without_drag(released);
    // True just once per drag, since the drag recorded below makes the last condition false on the
    // following frames.
    const bool drag_started = active && ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left) &&
                              !(knob_drag && knob_drag->slot == s);

    // Value entry: a double click, or Enter on the focused knob.
    bool take_focus = false;
    bool opened = false;
    if (double_clicked || enter) {
        take_focus = true;
        // With the entry already open for this knob, a double click merely returns the focus to
        // the field and what has been typed so far is kept.
        if (!entry_here) {
            edit_text = caldris::format_value(s, current_value(s));
            edit_slot = s;
            entry_shown_ = false;
            entry_message_.clear();
            opened = true;
        }
    }
    if (!opened && clicked && reset_modifier) {
        const Values defaults = params::default_values();
        // Alt or Ctrl with a click puts the knob back to its default, as one gesture.
        write(s, std::clamp(defaults[s], 0.0, 1.0), *context);
    }

    // Drag start: the begin stays open until the drag ends.
    bool first_drag_frame = false;
    if (drag_started) {
        // Ends a drag left over from another knob, so the host gets that end before the new begin.
        finish_knob_drag();
        if (framework::FloatParam* p = controls->param(s)) {
            context->raw_begin_set_parameter(ParamPtr(*p));
        }
        // The drag keeps its own hold on the context, so the end can be sent later without the
        // caller.
        knob_drag = KnobDrag{context, s, current_value(s)};
        first_drag_frame = true;
    }
    if (knob_drag && knob_drag->slot == s) {
        if (active) {
            // The frames before the threshold moved nothing, so the first one makes up the whole
            // way from the press. After a press at y = 200 and a first drag frame at 193 it
            // applies -7; later frames add just their own movement.
            const float screen_dy =
                first_drag_frame ? io.MousePos.y - io.MouseClickedPos[0].y : io.MouseDelta.y;
            // Divided by the scale so a drag feels the same at any size: 20 screen pixels at scale
            // 2 count as 10.
            const float dy = screen_dy / scene.scale();
            // Builds on the drag's own running value and not on current_value(), so float rounding
            // or a late host answer does not feed back into the movement.
            knob_drag->value = cp::dragged_value(knob_drag->value, dy, fine);
            HostSetter setter(*knob_drag->context);
            controls->set_value(s, setter, knob_drag->value);
        } else if (deactivated || !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            // The check on the mouse button covers a knob that lost its active state without the
            // release being seen on it.
            finish_knob_drag();
        }
    }

    // Arrow keys on the focused knob, the wheel over a hovered one.
    double step = 0.0;
    if (holds_focus && !edit_text && !io.WantTextInput) {
        focused_knob = s;
        const auto pressed = [](ImGuiKey key) {
            // The true asks for key repeat, so a held arrow keeps stepping, unlike Enter above.
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true);
        };
        step += cp::key_step(pressed(ImGuiKey_UpArrow), pressed(ImGuiKey_RightArrow),
                             pressed(ImGuiKey_DownArrow), pressed(ImGuiKey_LeftArrow));
    }
    if (hovered) {
        const float points = io.MouseWheel * cp::kWheelPointsPerLine;
        // Cleared even while a drag keeps the step below from being applied.
        io.MouseWheel = 0.0f; // nothing else scrolls
        step += cp::scroll_step(points, fine);
    }
    // Skipped during a drag of this knob, because write() would open and close a second gesture
    // inside the open one. Keys and wheel of one frame are added up and go out as one change.
    if (step != 0.0 && !(knob_drag && knob_drag->slot == s)) {
        write(s, cp::stepped_value(current_value(s), step), *context);
    }

    // The value entry, anchored under the knob.
    if (edit_text && edit_slot == s) {
        // Marks a press on the entry's own knob, so value_entry() can tell it from a click
        // elsewhere that is meant to close the popup.
        if (under_pointer && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) entry_kept_ = true;
        ImGui::SetNextWindowPos(scene.anchor({rect.min.x + 8.0f, rect.max.y - 24.0f}),
                                ImGuiCond_Appearing);
        bool closed = false;
        if (const std::optional<double> v = value_entry(take_focus, closed)) write(s, *v, *context);
        if (closed) {
            edit_text.reset();
            entry_shown_ = false;
            // Hands the key focus back to the knob, so the arrow keys work on without a new press.
            // This happens after the popup has ended, because the storage belongs to the current
            // window.
            ImGui::GetStateStorage()->SetInt(key_focus_storage_id(), static_cast<int>(id));
        }
    }
}

// Shows the entry popup and returns a value on the frame in which a valid one is applied. `closed`
// tells the caller to drop the entry, with or without a value.
std::optional<double> CaldrisPanel::value_entry(bool take_focus, bool& closed) {
    // Opened just on the first frame. Opening it again each frame would bring it back after a
    // click outside had closed it.
    if (!entry_shown_) ImGui::OpenPopup(kValueEntry);
    entry_message_.clear();
    bool open = ImGui::BeginPopup(kValueEntry);
    if (!open && entry_kept_) {
        // ImGui closed it for a press on its own knob (a double click there
        // only gives the field its focus again): the entry goes on.
        ImGui::OpenPopup(kValueEntry);
        open = ImGui::BeginPopup(kValueEntry);
    }
    // The mark lives from the press to the frame after it.
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) entry_kept_ = false;
    if (!open) {
        // Closed by a click outside it.
        closed = true;
        return std::nullopt;
    }
    entry_shown_ = true;
    std::optional<double> result;
    const params::ParamDef* row = params::row_of(edit_slot);
    // The name is passed with its end, since it need not be zero-terminated. A slot without a row
    // shows a question mark.
    ImGui::TextUnformatted(row != nullptr ? row->name.data() : "?",
                           row != nullptr ? row->name.data() + row->name.size() : nullptr);
    // Applies to the next item, so it must stand before the text field.
    if (take_focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(128.0f);
    ImGui::InputText("##value", &*edit_text);
    const bool apply_clicked = ImGui::Button("Apply");
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    // The Enter that opened the entry still counts as pressed on that same frame. Without the
    // take_focus check it would apply the untouched text at once.
    if (apply_clicked || (enter && !take_focus)) {
        const cp::EntryResult entry = cp::read_entry(edit_slot, *edit_text);
        if (entry.value) {
            result = entry.value;
            ImGui::CloseCurrentPopup();
            closed = true;
        } else {
            // Text that cannot be read leaves the popup open with the text as typed.
            entry_message_ = std::string(entry.message);
            ImGui::TextUnformatted(entry_message_.c_str());
        }
    }
    // Escape closes the entry without a result, so the parameter keeps its value.
    if (!closed && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::CloseCurrentPopup();
        closed = true;
    }
    ImGui::EndPopup();
    return result;
}

// The two functions in the target capture the panel itself, so it is meant for use within the
// frame. The context may be null.
caldris_presets::PresetMenuTarget CaldrisPanel::preset_target(Scene& scene, GuiContext* context) {
    return {*controls,
            preset_label,
            status_message,
            saved_snapshot,
            context,
            scene.drag(),
            [this] { return current_values(); },
            [this] { return preset_modified(); }};
}

void CaldrisPanel::preset_button(Scene& scene, caldris_presets::PresetMenuTarget& target) {
    const PanelRect rect = caldris_canvas::kPresetButton;
    const bool clicked = clicked_without_drag(scene.button_area("preset-picker", rect));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    PopupToggle menu{preset_menu_was_open_, kPresetMenu};
    // The press has to be noted before opens() looks at the mark below.
    if (ImGui::IsItemActivated()) menu.pressed();
    if (menu.opens(clicked)) ImGui::OpenPopup(kPresetMenu);
    ImGui::SetNextWindowPos(scene.anchor({rect.min.x, rect.max.y}), ImGuiCond_Appearing);
    if (ImGui::BeginPopup(kPresetMenu)) {
        caldris_presets::preset_menu(preset_menu_, target);
        ImGui::EndPopup();
    }
}

// The message stays up until OK is pressed. Clearing status_message is what takes the window away.
void CaldrisPanel::message_window() {
    if (!status_message) return;
    bool open = true;
    if (ImGui::Begin("Caldris", nullptr,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(status_message->c_str());
        if (ImGui::Button("OK")) open = false;
    }
    // Unlike EndPopup, End must be called whatever Begin returned.
    ImGui::End();
    if (!open) status_message.reset();
}

// Runs the panel for one frame. Without a host context it still paints, offers the sources and
// polls the preset menu, but takes no edits.
void CaldrisPanel::draw(Scene& scene, const std::shared_ptr<GuiContext>& context) {
    // 1. The shown realm follows the Engine slot, whoever changed it.
    const unsigned shown = cp::realm_of(current_value(slot::kEngine));
    if (shown != engine) {
        // The knobs of the old realm are about to go, so an open drag has to end while its gesture
        // can still be closed. The new realm starts on its first page.
        clear_transient();
        engine = shown;
        page = 0;
    }

    // The panel's own area, for hover only; drawing is clipped to it.
    const ImVec2 min = scene.screen({0.0f, 0.0f});
    const ImVec2 max = scene.screen(caldris_canvas::kPanelSize);
    ImDrawList* list = scene.draw_list();
    list->PushClipRect(min, max, true);
    // Painted before the input is handled, so an edit made in this frame appears in the next one.
    paint(scene);
    sources(scene);
    if (context) {
        realm_chain(scene, *context);
        button_row(scene, *context);
        knobs(scene, context);
    }
    caldris_presets::PresetMenuTarget target = preset_target(scene, context.get());
    if (context) preset_button(scene, target);
    // Polled with or without a context, and after the button, so a choice just made in the menu
    // can be picked up in the same frame.
    caldris_presets::poll_preset_menu(preset_menu_, target);
    list->PopClipRect();
    // Puts the cursor back to the panel's corner and reserves its full size, because the items
    // above were placed by position.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy({max.x - min.x, max.y - min.y});
    message_window();
}

std::unique_ptr<ModulePanel> make_caldris_panel(const std::shared_ptr<rack::Rack>& rack) {
    // The panel shares ownership of the controls and the display, so they last as long as it does.
    return std::make_unique<CaldrisPanel>(rack->caldris, rack->caldris_display);
}

} // namespace quillory::ui
