/*
 * Draws knobs, switches and meters, and turns pointer, arrow-key and typed input into parameter
 * edits made of begin, set and end calls. The knob methods read the current value, apply the
 * input, send the calls and then paint, so the indicator shows the new position in the same frame.
 * DeckMemory carries drags from frame to frame: begin_frame clears the drawn marks, the knobs set
 * them, and end_undrawn must run after the knobs to close what vanished. Without a context the
 * controls are disabled, but a drag already open is still ended through the context it began with.
 */
#include "src/ui/selvane/deck.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>

#include <imgui_internal.h>

#include "framework/gui/gui_context.hpp"
#include "modules/brennet-dsp/processor.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/ui/editor/key_focus.hpp"
#include "src/ui/selvane/selvane_readouts.hpp"

namespace quillory::ui {

namespace fw = quillory::framework;

float knob_drag(float start, float dx, float dy, bool fine) noexcept {
    const float span = fine ? kKnobFineSpan : kKnobDragSpan;
    // Movement to the right or upwards raises the value, since screen y grows downwards. The span
    // is the distance that covers the whole range from 0 to 1, so with a larger span the same
    // movement changes less.
    const float v = start + (dx - dy) / span;
    // Written as a negated test so that NaN also ends up as 0.
    if (!(v > 0.0f)) return 0.0f;
    return std::min(v, 1.0f);
}

float snapped_step(const fw::IntParam& param, float position) noexcept {
    // The trip through the integer value drops whatever lies between two steps, so the result is
    // the normalized position of a step.
    return param.range().normalize(param.range().unnormalize(position));
}

float two_position(float position) noexcept {
    // Exactly 0.5 counts as the lower position.
    return position > 0.5f ? 1.0f : 0.0f;
}

TrimPair linked_trim_values(float own, float partner, float target) noexcept {
    // The pair goes in and comes back in the order own, partner; index 0 picks own as the trim
    // that is moved to the target.
    const auto t = brennet::processor::linked_trims(
        {static_cast<double>(own), static_cast<double>(partner)}, 0, static_cast<double>(target));
    return {static_cast<float>(t[0]), static_cast<float>(t[1])};
}

std::uint32_t selvane_target_id(const selvane::SelvaneControls& c,
                                const fw::FloatParam& param) noexcept {
    // The order of this list defines the target ids, position plus one: input is 1 and rel is 11.
    // An entry put in the middle would renumber the ones after it.
    const fw::FloatParam* targets[] = {&c.input, &c.output, &c.mix,   &c.drive, &c.bias, &c.temp,
                                       &c.color, &c.xdrive, &c.xtone, &c.ceil,  &c.rel};
    for (std::uint32_t i = 0; i < std::size(targets); ++i) {
        // Compared by address, so param must be the member of c itself; an equal copy gives 0,
        // which stands for no target.
        if (targets[i] == &param) return i + 1;
    }
    return 0;
}

// Ends the partner before the main parameter, the reverse of the order in which they began. The
// gesture itself is not cleared, so callers reset it afterwards to keep it from being ended twice.
void end_gesture(OpenGesture& gesture) {
    if (!gesture.context) return;
    if (gesture.partner) gesture.context->raw_end_set_parameter(*gesture.partner);
    gesture.context->raw_end_set_parameter(gesture.param);
}

// Open gestures stay untouched here; only the marks and the last frame's hover text go.
void DeckMemory::begin_frame() {
    for (auto& [key, knob] : knobs_) knob.drawn = false;
    hover_text.clear();
}

// A knob that is no longer drawn, say because its panel was hidden in mid-drag, never sees the
// button released. Its gesture is ended here, or the host would go on waiting for the end.
void DeckMemory::end_undrawn() {
    for (auto& [key, knob] : knobs_) {
        if (knob.open && !knob.drawn) {
            end_gesture(*knob.open);
            knob.open.reset();
        }
    }
}

// Ends open gestures whether or not their knobs were drawn this frame. The reset makes a second
// call harmless to the begin and end balance.
void DeckMemory::end_all() {
    for (auto& [key, knob] : knobs_) {
        if (knob.open) {
            end_gesture(*knob.open);
            knob.open.reset();
        }
    }
}

bool DeckMemory::any_open() const noexcept {
    return std::any_of(knobs_.begin(), knobs_.end(),
                       [](const auto& entry) { return entry.second.open.has_value(); });
}

Deck::Deck(const Scene& scene, selvane::SelvaneControls& controls, DeckMemory& memory) noexcept
    : scene_(scene), controls_(controls), memory_(memory) {}

DeckResponse Deck::area(const char* id, const PanelRect& r, bool enabled) const {
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = scene_.button_area(id, r);
    if (!enabled) ImGui::EndDisabled();
    DeckResponse response;
    response.clicked = clicked && enabled;
    // These queries refer to the last item, so nothing may be submitted between the button and
    // here. Hover is also reported for a disabled control, which lets its tooltip appear.
    response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    response.active = enabled && ImGui::IsItemActive();
    return response;
}

void Deck::hover(const std::string& text) const {
    // Passed as an argument and not as the format, since a value text may contain a percent sign.
    ImGui::SetTooltip("%s", text.c_str());
    memory_.hover_text = text;
}

float Deck::current(fw::ParamPtr param, const std::shared_ptr<fw::GuiContext>& context) noexcept {
    // A value on its way to the host counts: the knob must not jump back to
    // the parameter's older value while the host has yet to deliver it.
    if (context) {
        if (const auto pending = context->pending_normalized_value(param)) return *pending;
    }
    // The unmodulated value is used so that modulation neither moves the knob nor finds its way
    // into an edit.
    return param.unmodulated_normalized_value();
}

float Deck::current_plain(fw::ParamPtr param,
                          const std::shared_ptr<fw::GuiContext>& context) noexcept {
    if (context) {
        if (const auto pending = context->pending_normalized_value(param)) {
            return param.preview_plain(*pending);
        }
    }
    return param.unmodulated_plain_value();
}

float Deck::drag_delta() const noexcept {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    const float scale = scene_.scale();
    // Dividing by the scale gives panel units, so a drag feels the same at any panel size: 20
    // screen units to the right at scale 2 count as 10.
    return (d.x - d.y) / scale;
}

bool Deck::shift() noexcept {
    return ImGui::GetIO().KeyShift;
}

int Deck::arrow_steps() noexcept {
    auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); };
    // Held keys repeat. Up and Right together still make one step, and opposite arrows in the same
    // frame cancel to 0.
    const int up = pressed(ImGuiKey_UpArrow) || pressed(ImGuiKey_RightArrow) ? 1 : 0;
    const int down = pressed(ImGuiKey_DownArrow) || pressed(ImGuiKey_LeftArrow) ? 1 : 0;
    return up - down;
}

namespace {

bool moved_this_frame() {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    return d.x != 0.0f || d.y != 0.0f;
}

// Focus from ImGui's keyboard navigation (off in the editor, which keeps its
// own focus for the knobs' arrow keys), not the focus a click leaves behind.
bool keyboard_focused() {
    return ImGui::IsItemFocused() && !ImGui::GetCurrentContext()->NavDisableHighlight;
}

std::string hover_line(const std::string& name, const std::string& value) {
    return name + ": " + value;
}

} // namespace

DeckResponse Deck::switch_(const char* label, bool lit, bool enabled, float x, float y) {
    // x and y are the centre of the switch, which makes the hit area 106 by 44 panel units.
    const PanelRect r{{x - 53.0f, y - 22.0f}, {x + 53.0f, y + 22.0f}};
    ImGui::PushID(label);
    DeckResponse response = area("##switch", r, enabled);
    // Has to follow area() directly, because it asks about the last item.
    const bool focused = enabled && keyboard_focused();
    ImGui::PopID();
    if (lit) {
        scene_.fill_circle({x - 35.0f, y - 1.8f}, 6.0f, kDeckGlow);
        scene_.fill_circle({x - 35.0f, y - 1.8f}, 3.7f, kDeckLamp);
    }
    if (enabled && (response.hovered || focused)) {
        // A 1.1-wide stroke lying inside the rectangle shrunk by 2.
        const float inset = 2.0f + 0.55f;
        scene_.stroke_rect({{r.min.x + inset, r.min.y + inset}, {r.max.x - inset, r.max.y - inset}},
                           kDeckLamp, 1.1f, 2.0f);
    }
    return response;
}

DeckResponse Deck::toggle(const char* label, float x, float y, fw::BoolParam& param,
                          const std::shared_ptr<fw::GuiContext>& context) {
    const bool connected = context != nullptr;
    // The lamp follows the parameter's own value, while the click below starts from a pending
    // value if there is one. The lamp can therefore lag behind a quick click.
    const DeckResponse response = switch_(label, connected && param.value(), connected, x, y);
    if (response.clicked && connected) {
        const fw::ParamPtr p(param);
        context->raw_begin_set_parameter(p);
        // Flips the value the host was told last, so two quick clicks while
        // the host has yet to deliver the first still come out as two flips.
        context->raw_set_parameter_normalized(p, current(p, context) > 0.5f ? 0.0f : 1.0f);
        context->raw_end_set_parameter(p);
    }
    return response;
}

void Deck::indicator(const KnobGeometry& g, bool active, bool hovered, float value) const {
    // The sweep covers 270 degrees clockwise: 0 points to 225 degrees at the lower left, 0.5 to 90
    // degrees straight up, and 1 to −45 degrees at the lower right.
    const float theta = (225.0f - 270.0f * value) * std::numbers::pi_v<float> / 180.0f;
    const float r = g.radius;
    const float cx = std::cos(theta), sy = std::sin(theta);
    // The sine is subtracted because panel y grows downwards, and the factor 0.914 flattens the
    // circle into an ellipse. The line runs from 0.42 to 0.9 of the radius.
    const PanelPoint a{g.centre.x + 0.42f * r * cx, g.centre.y - 0.914f * 0.42f * r * sy};
    const PanelPoint b{g.centre.x + 0.9f * r * cx, g.centre.y - 0.914f * 0.9f * r * sy};
    // The wide line goes first, so that it remains visible as an edge on both sides of the narrow
    // one.
    scene_.line(a, b, kDeckShadow, 4.0f);
    scene_.line(a, b, active ? kDeckLamp : kDeckDim, 2.0f);
    if (active && hovered) scene_.stroke_circle(g.centre, 1.35f * r, kDeckLamp, 1.0f);
}

void Deck::vu(float x, float level) const {
    const float theta = vu_angle_degrees(level) * std::numbers::pi_v<float> / 180.0f;
    const PanelPoint pivot{x, 468.9f};
    // The needle's tip follows an ellipse with half-axes of 0.94 × 76 = 71.44 across and 0.94 ×
    // 69.55 = 65.377 up. The pivot's height is fixed; only x places the meter.
    const PanelPoint tip{pivot.x + 0.94f * 76.0f * std::cos(theta),
                         pivot.y - 0.94f * 69.55f * std::sin(theta)};
    scene_.line(pivot, tip, kVuNeedle, 1.5f);
    // Painted after the needle to cover its foot.
    scene_.fill_circle(pivot, 2.6f, kVuHub);
    scene_.text_centred({x, 502.0f}, 12.0f, kDeckText, vu_text(level), FontFamily::Monospace);
}

// Checks the pointer cases in order: a running drag, a drag that has just stopped, and a
// double-click for the default. It sends nothing except the end of a stopped drag; other edits are
// described in turn for the caller to send. On true the caller skips the arrow keys.
bool Deck::pointer_turn(KnobMemory& m, const DeckResponse& response, bool enabled,
                        float default_value, float& value, Turn& turn) const {
    // A press alone opens no gesture; the first movement does. Once open, the drag goes on while
    // the button is held, even in frames without movement.
    const bool dragged = response.active && (m.open.has_value() || moved_this_frame());
    if (dragged) {
        // A running drag continues from its own unsnapped position, not from the parameter. On a
        // knob with steps, small movements would otherwise be rounded away frame by frame; this
        // way ten moves of 0.03 add up to 0.3.
        const float start = m.open ? m.drag_value : value;
        // drag_delta has already combined both axes, so the vertical part is passed as 0.
        value = knob_drag(start, drag_delta(), 0.0f, shift());
        m.drag_value = value;
        // Only the first frame begins the gesture. The caller then fills m.open, which marks the
        // later frames as a continuation.
        turn.begin = !m.open.has_value();
        turn.set = true;
        return true;
    }
    if (m.open) {
        // The drag stopped: only its end is sent, through the context it
        // began with.
        end_gesture(*m.open);
        m.open.reset();
        // turn is left empty, so the caller sends no second end.
        return true;
    }
    if (enabled && response.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        value = default_value;
        // A double-click is a complete gesture within one frame and leaves nothing open.
        turn.begin = turn.set = turn.end = true;
        return true;
    }
    return false;
}

DeckResponse Deck::knob(const KnobGeometry& g, fw::FloatParam& param, fw::FloatParam* partner,
                        fw::BoolParam* link, const std::shared_ptr<fw::GuiContext>& context) {
    const bool enabled = context != nullptr;
    // The memory is keyed by the parameter's address, so a drag stays with its parameter even if
    // the knob moves on the panel.
    KnobMemory& m = memory_.knob(&param);
    // Without this mark end_undrawn would end a drag that is still going on.
    m.drawn = true;
    const fw::ParamPtr p(param);
    // The hit area is a square somewhat larger than the knob: a radius of 20 gives 52 by 52 units.
    const float half = 1.3f * g.radius;
    const PanelRect hit{{g.centre.x - half, g.centre.y - half},
                        {g.centre.x + half, g.centre.y + half}};

    ImGui::PushID(param.name().c_str());
    const DeckResponse response = area("##knob", hit, enabled);
    // This and the focus test below depend on the last item, so they come before anything else is
    // submitted.
    const rack_modulation::ControlResponse drop = rack_modulation::imgui::last_item(enabled);
    const bool focused = enabled && key_focus(ImGui::GetItemID());

    float v = current(p, context);
    Turn turn;
    // Arrow keys count only when the pointer did nothing, which keeps a key press from ending a
    // drag halfway.
    if (!pointer_turn(m, response, enabled, param.default_normalized_value(), v, turn) && focused) {
        if (const int steps = arrow_steps(); steps != 0) {
            float from = param.preview_plain(v);
            if (const auto step = param.step_size()) {
                // Brings a value left between two steps, for instance by a drag, onto a step
                // first, so the arrow key does not carry the remainder along.
                from = param.range().snap_to_step(from, *step);
            }
            const float to =
                steps > 0 ? param.next_step(from, shift()) : param.previous_step(from, shift());
            v = param.preview_normalized(to);
            turn.begin = turn.set = turn.end = true;
        }
    }
    // References, so that a typed value below can write into the same flags and all edits leave
    // through one place further down.
    bool& begin = turn.begin;
    bool& set = turn.set;
    bool& end = turn.end;

    if (response.hovered) {
        hover(hover_line(param.name(), param.normalized_value_to_string(v, true)));
    }

    if (enabled) {
        // A parameter without a target id, or a scene without drag records, takes no modulation
        // drops.
        if (const std::uint32_t target = selvane_target_id(controls_, param);
            target != 0 && scene_.drag() != nullptr) {
            rack_modulation::imgui::Area drag_area(*scene_.drag(), scene_.draw_list());
            rack_modulation::destination(drag_area, drop, target);
        }
        // The value entry under the knob.
        const PanelRect entry{{g.centre.x - g.entry_width * 0.5f, g.text_y - 9.5f},
                              {g.centre.x + g.entry_width * 0.5f, g.text_y + 9.5f}};
        const DeckResponse entry_response = area("##entry", entry, true);
        if (entry_response.hovered) hover("Click to enter a value");
        if (entry_response.clicked) {
            const std::string text = param.normalized_value_to_string(current(p, context), false);
            // A text longer than the buffer is cut, and the buffer is terminated in either case.
            std::snprintf(m.entry.data(), m.entry.size(), "%s", text.c_str());
            m.focus_entry = true;
            ImGui::OpenPopup("##value");
        }
        ImVec2 at = scene_.anchor({entry.min.x, entry.max.y + 2.0f});
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // Keeps 180 by 90 units free for the popup inside the window. The inner max matters on
        // small windows: a width of 100 would give an upper limit of −80, below the lower one, for
        // which clamp is undefined.
        at.x = std::clamp(at.x, 0.0f, std::max(display.x - 180.0f, 0.0f));
        at.y = std::clamp(at.y, 0.0f, std::max(display.y - 90.0f, 0.0f));
        ImGui::SetNextWindowPos(at, ImGuiCond_Appearing);
        if (ImGui::BeginPopup("##value")) {
            ImGui::TextUnformatted(param.name().c_str());
            ImGui::SetNextItemWidth(110.0f);
            // Focus is requested once, in the first frame after opening; asking in every frame
            // would keep pulling it back from the Set button.
            if (m.focus_entry) {
                ImGui::SetKeyboardFocusHere();
                m.focus_entry = false;
            }
            ImGui::InputText("##text", m.entry.data(), m.entry.size());
            const auto parsed = param.string_to_normalized_value(m.entry.data());
            // Text that does not parse, or parses to infinity or NaN, disables the button and
            // makes Enter do nothing.
            const bool valid = parsed.has_value() && std::isfinite(*parsed);
            ImGui::BeginDisabled(!valid);
            const bool pressed = ImGui::Button("Set");
            ImGui::EndDisabled();
            // Enter is read as a key of its own, whichever item of the popup has the focus, and
            // without repeat.
            const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
            if (valid && (pressed || enter)) {
                v = std::clamp(*parsed, 0.0f, 1.0f);
                begin = set = end = true;
                ImGui::CloseCurrentPopup();
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::PopID();

    // The link is decided when a gesture begins and holds for all of it.
    if (enabled && partner != nullptr && begin) m.link_latch = link != nullptr && link->value();
    const bool engaged = enabled && partner != nullptr && m.link_latch;

    if (enabled && (begin || set || end)) {
        const std::optional<fw::ParamPtr> q =
            engaged ? std::optional<fw::ParamPtr>(fw::ParamPtr(*partner)) : std::nullopt;
        if (begin) {
            context->raw_begin_set_parameter(p);
            if (q) context->raw_begin_set_parameter(*q);
        }
        if (set) {
            const float x = param.preview_plain(v);
            if (q) {
                // The linked pair is computed in plain units. current_plain counts values still on
                // their way to the host, so sets in quick succession build on one another instead
                // of on an older state.
                const TrimPair t =
                    linked_trim_values(current_plain(p, context), current_plain(*q, context), x);
                context->raw_set_parameter_normalized(p, param.preview_normalized(t.own));
                context->raw_set_parameter_normalized(*q, partner->preview_normalized(t.partner));
            } else {
                context->raw_set_parameter_normalized(p, param.preview_normalized(x));
            }
        }
        if (end) {
            if (q) context->raw_end_set_parameter(*q);
            context->raw_end_set_parameter(p);
        } else if (begin) {
            // A begin without an end is the start of a drag. Context and partner are stored with
            // it, so the end reaches the same parameters even if the context passed in later
            // frames is another one or null.
            m.open = OpenGesture{context, p, q};
        }
    }

    indicator(g, enabled, response.hovered, v);
    if (enabled) {
        scene_.text_centred({g.centre.x, g.text_y}, 12.0f, kDeckText,
                            param.normalized_value_to_string(v, true), FontFamily::Monospace);
    } else {
        scene_.text_centred({g.centre.x, g.text_y}, 12.0f, kDeckDim, "\u2014",
                            FontFamily::Monospace);
    }
    return response;
}

// The rules by which detent_knob treats a parameter's stops, with positions normalized from 0 to
// 1. The functions built below may capture the parameter by reference, so a Detents must not
// outlive it.
struct Deck::Detents {
    std::function<float(float)> snap;      // a position to its detent
    std::function<float(float, int)> step; // from a detent, up (+1) or down (-1)
    float default_position = 0.0f;
    std::function<std::string(float)> text; // the value text for a detent
};

// Runs the same course as knob for a parameter with fixed stops. The pointer moves a free
// position, and only its snapped form is sent and painted. There is no partner, value entry or
// modulation drop here.
DeckResponse Deck::detent_knob(const KnobGeometry& g, fw::ParamPtr p, const Detents& d,
                               const std::shared_ptr<fw::GuiContext>& context) {
    const bool enabled = context != nullptr;
    KnobMemory& m = memory_.knob(p.address());
    m.drawn = true;
    const float half = 1.3f * g.radius;
    const PanelRect hit{{g.centre.x - half, g.centre.y - half},
                        {g.centre.x + half, g.centre.y + half}};
    ImGui::PushID(p.name().c_str());
    const DeckResponse response = area("##detents", hit, enabled);
    const bool focused = enabled && key_focus(ImGui::GetItemID());
    ImGui::PopID();

    float position = current(p, context);
    Turn turn;
    if (!pointer_turn(m, response, enabled, d.default_position, position, turn) && focused) {
        if (const int steps = arrow_steps(); steps != 0) {
            // Snapped before stepping, because step expects to start from a detent.
            position = d.step(d.snap(position), steps);
            turn.begin = turn.set = turn.end = true;
        }
    }
    const bool begin = turn.begin, set = turn.set, end = turn.end;
    const float snapped = d.snap(position);

    if (enabled && (begin || set || end)) {
        if (begin) context->raw_begin_set_parameter(p);
        // Sent in each frame of a drag, even while the detent stays the same.
        if (set) context->raw_set_parameter_normalized(p, snapped);
        if (end) {
            context->raw_end_set_parameter(p);
        } else if (begin) {
            m.open = OpenGesture{context, p, std::nullopt};
        }
    }

    const std::string text = d.text(snapped);
    if (response.hovered) hover(hover_line(p.name(), text));
    indicator(g, enabled, response.hovered, snapped);
    if (enabled) {
        scene_.text_centred({g.centre.x, g.text_y}, 12.0f, kDeckText, text, FontFamily::Monospace);
    } else {
        scene_.text_centred({g.centre.x, g.text_y}, 12.0f, kDeckDim, "\u2014",
                            FontFamily::Monospace);
    }
    return response;
}

DeckResponse Deck::stepped(const KnobGeometry& g, fw::IntParam& param,
                           const std::shared_ptr<fw::GuiContext>& context) {
    Detents d;
    d.snap = [&param](float position) { return snapped_step(param, position); };
    d.step = [&param](float from, int direction) {
        // Steps are taken on the integer value, so the position is converted to it and back. Only
        // the sign of direction counts.
        const std::int32_t value = param.range().unnormalize(from);
        return param.range().normalize(direction > 0 ? param.next_step(value)
                                                     : param.previous_step(value));
    };
    d.default_position = param.default_normalized_value();
    d.text = [&param](float position) { return param.normalized_value_to_string(position, true); };
    return detent_knob(g, fw::ParamPtr(param), d, context);
}

DeckResponse Deck::two_way(const KnobGeometry& g, fw::BoolParam& param, const char* on_text,
                           const char* off_text, const std::shared_ptr<fw::GuiContext>& context) {
    Detents d;
    d.snap = [](float position) { return two_position(position); };
    // With two stops the direction alone decides: up selects 1 and down selects 0, whatever the
    // position was, so a repeated key stays at the end.
    d.step = [](float, int direction) { return direction > 0 ? 1.0f : 0.0f; };
    d.default_position = param.default_plain_value() ? 1.0f : 0.0f;
    // The text names the parameter's current value.
    d.text = [&param, on_text, off_text](float) {
        return std::string(param.value() ? on_text : off_text);
    };
    return detent_knob(g, fw::ParamPtr(param), d, context);
}

} // namespace quillory::ui
