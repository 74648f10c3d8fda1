/*
 * Draws the panel's interactive controls with ImGui and turns what the user does into host
 * parameter gestures. A control reads its parameter's current position on each frame, submits an
 * ImGui item and sends any change onward. One-shot edits go through gesture(), while slider and
 * glissando drags pass through apply_float_edit(), which keeps one gesture open across frames.
 * That open gesture lives in the area's dial memory under the item's ID, and typed glissando text
 * lives in the temporary memory. Queries about the last ImGui item must run before another item is
 * submitted, which fixes the order of many steps here.
 */
#include "src/ui/ferrant/panels/panel_controls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <imgui_internal.h>

#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"

namespace quillory::ui::zephyl::zephyl_ui {

namespace {

// The negated test also catches NaN, which fails the comparison and becomes 0; std::min alone
// could let it through.
float clamp01(float v) noexcept {
    if (!(v > 0.0f)) return 0.0f;
    return std::min(v, 1.0f);
}

// The glissando field's range and drag speed.
constexpr float kGlissandoMax = 2000.0f;
// Plain units per scene unit of mouse travel: 10 units to the right add 20, so the full range
// takes 1000 units.
constexpr float kGlissandoPerPoint = 2.0f;

} // namespace

// --- The area ---------------------------------------------------------------------

Surface PanelArea::surface() const noexcept {
    Surface s;
    if (log != nullptr) s.log = &log->texts;
    return s;
}

// Records the ImGui item submitted last, so it must be called right after the widget it describes
// and before the next one replaces its rectangle and flags.
void PanelArea::item(std::string_view label, std::string_view shown) const {
    if (log == nullptr) return;
    LoggedItem i;
    i.label.assign(label);
    i.min = ImGui::GetItemRectMin();
    i.max = ImGui::GetItemRectMax();
    i.enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
    i.shown.assign(shown);
    log->items.push_back(std::move(i));
}

// The text goes in as an argument with an explicit length, because a string_view need not end in a
// null and a percent sign in it must not be read as a format.
void PanelArea::hover(std::string_view text) const {
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
    memory.hover_text.assign(text);
}

// A complete edit in one call: begin, set, end. It suits clicks and picks; without a host context
// nothing is written.
void PanelArea::gesture(fw::ParamPtr param, float normalized) const {
    if (!context) return;
    context->raw_begin_set_parameter(param);
    context->raw_set_parameter_normalized(param, normalized);
    context->raw_end_set_parameter(param);
}

// --- Style ------------------------------------------------------------------------

LocalStyle::LocalStyle(const Scene& scene) : scope_(scene), scene_(scene) {
    // The writes below go straight into the context's global style, so they reach whatever is
    // drawn after this point, not just the current window.
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* c = style.Colors;
    auto col = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
    };
    c[ImGuiCol_Text] = col(0xE2, 0xD3, 0xB3);
    c[ImGuiCol_WindowBg] = c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = col(0x18, 0x18, 0x15);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(0x18, 0x18, 0x15);
    // A selected tab or entry shows the selection fill.
    c[ImGuiCol_Header] = col(0x59, 0x42, 0x1F);
    c[ImGuiCol_ScrollbarBg] = col(0x0E, 0x10, 0x0F);
    c[ImGuiCol_Border] = col(0x51, 0x41, 0x2C);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_HeaderHovered] =
        col(0x38, 0x31, 0x25);
    c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] =
        col(0x50, 0x3D, 0x24);
    c[ImGuiCol_SliderGrab] = c[ImGuiCol_SliderGrabActive] = c[ImGuiCol_CheckMark] =
        col(0xBD, 0x99, 0x5D);
    c[ImGuiCol_TextSelectedBg] = col(0x59, 0x42, 0x1F);
    style.FrameBorderSize = 0.7f * scene.scale();
    // The body size; the scope's font stays pushed beneath.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    body_ = scene.font_for(kBody, FontFamily::Proportional);
    ImGui::PushFont(body_);
    // ImGui multiplies the font's own size by the window scale, so dividing by FontSize leaves
    // exactly the wanted pixel size.
    ImGui::SetWindowFontScale(kBody * scene.scale() / body_->FontSize);
    (void)window;
}

// Pops only the font pushed by the constructor. Members are destroyed after this body runs, so
// scope_ outlives the pop.
LocalStyle::~LocalStyle() {
    ImGui::PopFont();
}

// Picks a font for the size, then scales the window to hit it exactly: 12 points at scene scale
// 1.5 with a 24-pixel font gives 12 × 1.5 / 24 = 0.75, or 18 pixels.
TextSize::TextSize(const Scene& scene, float points) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    saved_scale_ = window->FontWindowScale;
    ImFont* font = scene.font_for(points, FontFamily::Proportional);
    ImGui::PushFont(font);
    ImGui::SetWindowFontScale(points * scene.scale() / font->FontSize);
}

// Both calls act on the current window, so the object must end in the window where it was created,
// with any later font pushes already popped.
TextSize::~TextSize() {
    ImGui::PopFont();
    ImGui::SetWindowFontScale(saved_scale_);
}

// --- Edits ------------------------------------------------------------------------

void apply_float_edit(const PanelArea& area, ImGuiID id, fw::FloatParam& param,
                      const EditFlags& flags, float plain) {
    DialMemory& m = area.memory.dial(id);
    m.drawn = true;
    const fw::ParamPtr p(param);
    // The open gesture holds its own context and parameter, so it can still be ended on a frame
    // where the area has no context or the ID now serves another parameter.
    if (m.open && (!(m.open->param == p) || !area.context)) {
        // Another parameter now, or no host: the old drag ends where it began.
        end_gesture(*m.open);
        m.open.reset();
    }
    if (!area.context) return;
    // The begin must reach the host before the first value below, and the test on m.open keeps a
    // repeated start from beginning twice.
    if (flags.drag_started && !m.open) {
        area.context->raw_begin_set_parameter(p);
        m.open = OpenGesture{area.context, p};
    }
    // During a drag the value joins the gesture already open; a change without a drag, such as a
    // typed value, gets a gesture of its own.
    if (flags.changed) {
        const float normalized = param.preview_normalized(plain);
        if (flags.dragged && m.open) {
            m.open->context->raw_set_parameter_normalized(p, normalized);
        } else {
            area.gesture(p, normalized);
        }
    }
    // Runs after the value is sent, so a last change during a drag still falls inside the gesture.
    // Testing dragged as well closes it even when no stop was reported.
    if (m.open && (flags.drag_stopped || !flags.dragged)) {
        end_gesture(*m.open);
        m.open.reset();
    }
}

// --- Knob -------------------------------------------------------------------------

std::string knob_value_text(const fw::FloatParam& param, float position, bool live_shown,
                            float live) {
    // Live frequencies are printed from the value itself, not from the position, which knob()
    // clamps to 0..1. The buffer holds even the largest float: sign, 39 digits, ".0 Hz" and the
    // null make 46 characters.
    if (live_shown && param.unit() == " Hz") {
        char text[48];
        std::snprintf(text, sizeof text, "%.1f Hz", static_cast<double>(live));
        return text;
    }
    return param.normalized_value_to_string(position, true);
}

// While a live value is displayed, the saved setting is visible only here.
std::string knob_hover_text(const fw::FloatParam& param, float saved_position, bool show_live) {
    if (!show_live) return kKnobHelp;
    return "Live value. Saved setting " + param.normalized_value_to_string(saved_position, true) +
           ". " + kKnobHelp;
}

// The caller gets the response for the interaction square alone; the parameter edit itself is
// handled inside, through edit_dial().
rack_modulation::ControlResponse knob(const PanelArea& area, fw::FloatParam& param,
                                      std::string_view label, PanelPoint c, float live,
                                      bool show_live) {
    const Scene& scene = area.scene;
    // 1. The picture, shared with the faceplate's knobs (one upload per
    // context).
    const ImTextureID texture = control_art_texture(ControlArt::Wooden, scene.textures());
    // Without a texture only the picture is skipped; the knob still turns and shows its pointer
    // and value.
    if (texture != ImTextureID{}) {
        scene.image(texture, {{c.x - 62.0f, c.y - 62.0f}, {c.x + 62.0f, c.y + 62.0f}});
    }
    // 2. The interaction square.
    const Faceplate face(scene, area.surface(), area.context, area.memory);
    ImGui::PushID("zephyl-knob");
    // The parameter's address separates knobs that share the "##knob" label, so it must stay the
    // same between frames for a drag to survive.
    ImGui::PushID(&param);
    const Response r = face.interaction("##knob", Sense::ClickAndDrag, c, {116.0f, 116.0f});
    const rack_modulation::ControlResponse response = rack_modulation::imgui::last_item(true);
    ImGui::PopID();
    ImGui::PopID();

    // 3.-5. The position: the setting, a drag, a reset or a scroll step, or
    // the live value while nothing touches the knob.
    const fw::ParamPtr p(param);
    // Kept apart from d because the drag and the hover text need the stored setting even when the
    // pointer shows the live value.
    const float saved = current_normalized(p, area.gui());
    float d = saved;
    const DialResult turned = face.edit_dial(r, param, saved);
    bool live_shown = false;
    if (turned.changed) {
        d = turned.position;
    } else if (show_live) {
        d = clamp01(param.preview_normalized(live));
        live_shown = true;
    }

    // 6.-9. Pointer, hover ring, label and value.
    const float a = (225.0f - 270.0f * clamp01(d)) * std::numbers::pi_v<float> / 180.0f;
    const float cs = std::cos(a), sn = std::sin(a);
    // Sine is subtracted because y grows downward here; at 0.5 the pointer runs from 21 to 31
    // units above the centre.
    scene.line({c.x + 21.0f * cs, c.y - 21.0f * sn}, {c.x + 31.0f * cs, c.y - 31.0f * sn},
               kPanelText, 3.0f);
    if (r.hovered) scene.stroke_circle(c, 46.0f, kPanelAccent, 1.0f);
    const Surface s = area.surface();
    s.text(scene, label, kPanelText, c.x, c.y - 72.0f, 11.0f);
    s.text(scene, knob_value_text(param, d, live_shown, live), kPanelText, c.x, c.y + 70.0f, 12.0f);
    // 10. The hover text.
    if (r.hovered) area.hover(knob_hover_text(param, saved, show_live));
    return response;
}

// --- Slider, check, choice -------------------------------------------------------

rack_modulation::ControlResponse slider(const PanelArea& area, fw::FloatParam& param,
                                        const char* label, float width) {
    const fw::ParamPtr p(param);
    float v = current_normalized(p, area.gui());
    ImGui::PushID("zephyl-slider");
    ImGui::PushID(&param);
    // A width of zero or less leaves the item width to ImGui or to the caller's own setting.
    if (width > 0.0f) ImGui::SetNextItemWidth(area.scene.screen_length(width));
    // The slider works on the normalized position, so its number would mean little to the user;
    // the empty format hides it. AlwaysClamp also holds values typed with Ctrl+click to 0..1.
    const bool changed =
        ImGui::SliderFloat(label, &v, 0.0f, 1.0f, "", ImGuiSliderFlags_AlwaysClamp);
    // The ID, response and flags are all taken here, while the slider is still the last item.
    const ImGuiID id = ImGui::GetItemID();
    const rack_modulation::ControlResponse response = rack_modulation::imgui::last_item(true);
    EditFlags flags;
    flags.drag_started = ImGui::IsItemActivated();
    flags.changed = changed;
    flags.dragged = ImGui::IsItemActive();
    flags.drag_stopped = ImGui::IsItemDeactivated();
    // A disabled slider still shows its value on hover.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    // item() checks the log too; testing it here avoids formatting the value when nothing is
    // recorded.
    if (area.log != nullptr) area.item(label, param.normalized_value_to_string(v, true));
    ImGui::PopID();
    ImGui::PopID();
    // The raw position is converted to a snapped plain value before it is sent, so a stepped
    // parameter receives one of its steps.
    apply_float_edit(area, id, param, flags, snapped_plain(param, v));
    if (hovered) area.hover(param.normalized_value_to_string(v, true));
    return response;
}

// Reads the parameter as on above 0.5 and writes exactly 0 or 1, only on the frame where the box
// is toggled.
void check(const PanelArea& area, fw::BoolParam& param, const char* label) {
    const fw::ParamPtr p(param);
    const bool was = current_normalized(p, area.gui()) > 0.5f;
    bool on = was;
    ImGui::PushID("zephyl-check");
    ImGui::PushID(&param);
    ImGui::Checkbox(label, &on);
    area.item(label, on ? "on" : "off");
    ImGui::PopID();
    ImGui::PopID();
    if (on != was) area.gesture(p, on ? 1.0f : 0.0f);
}

void choice(const PanelArea& area, fw::IntParam& param, const char* const* entries, int count,
            float width, std::string_view key) {
    // An empty list has no entry to show, and std::clamp needs its upper bound not to be below the
    // lower one.
    if (count <= 0) return;
    const fw::ParamPtr p(param);
    const int current = current_integer(p, area.gui());
    // An out-of-range value shows the nearest entry but is not corrected in the parameter: with 4
    // entries, a value of 7 shows entry 3.
    int index = std::clamp(current, 0, count - 1);
    bool picked = false;
    ImGui::PushID("zephyl-param");
    ImGui::PushID(&param);
    ImGui::SetNextItemWidth(area.scene.screen_length(width));
    const bool open = ImGui::BeginCombo("##choice", entries[index]);
    // Logged before the popup's entries are submitted, while the combo box is still the last item.
    area.item(key.empty() ? std::string_view(param.name()) : key, entries[index]);
    if (open) {
        for (int i = 0; i < count; ++i) {
            // The ID comes from the entry's text, so entries in one list need distinct texts.
            if (ImGui::Selectable(entries[i], i == index)) {
                index = i;
                picked = true;
            }
            area.item(entries[i]);
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
    // Compared with the unclamped value, so picking entry 3 while the parameter holds 7 does write
    // 3, whereas picking the current value again sends nothing.
    if (picked && index != current)
        area.gesture(p, p.preview_normalized(static_cast<float>(index)));
}

// --- Glissando ---------------------------------------------------------------------

std::string glissando_text(const fw::FloatParam& param, float plain) {
    return param.normalized_value_to_string(param.preview_normalized(plain), true);
}

// Text the parameter cannot parse yields nullopt; a parsed value is snapped like a slider's.
std::optional<float> glissando_value(const fw::FloatParam& param, std::string_view text) {
    const auto normalized = param.string_to_normalized_value(text);
    if (!normalized) return std::nullopt;
    return snapped_plain(param, *normalized);
}

// Shows either a drag area or a text entry, chosen by a number in temporary memory: 0 is dragging,
// 1 is an entry about to take focus, 2 is an entry that has asked for it.
void glissando_field(const PanelArea& area, fw::FloatParam& param, float width, bool enabled) {
    const Scene& scene = area.scene;
    const fw::ParamPtr p(param);
    const float current = current_plain(p, area.gui());
    ImGui::PushID("zephyl-glissando");
    ImGui::PushID(&param);
    TemporaryMemory& temporary = TemporaryMemory::current();
    // Computed under both pushed IDs, so each parameter has its own entry state and text.
    const ImGuiID entry_key = ImGui::GetID("##entry");
    const ImVec2 size{scene.screen_length(width), ImGui::GetFrameHeight()};

    if (enabled && temporary.value(entry_key) != 0) {
        // Typing a value: Enter applies it as one gesture; leaving the field
        // keeps the value.
        std::string& text = temporary.text(entry_key);
        // ImGui edits this fixed buffer, and the result is copied back below so the text survives
        // to the next frame. At most 63 characters fit; longer text is cut.
        std::array<char, 64> buffer{};
        std::snprintf(buffer.data(), buffer.size(), "%s", text.c_str());
        // Focus is requested once, just before the field it applies to. Asking on each frame would
        // pull the focus back and the user could not leave.
        if (temporary.value(entry_key) == 1) {
            ImGui::SetKeyboardFocusHere();
            temporary.set_value(entry_key, 2);
        }
        ImGui::SetNextItemWidth(size.x);
        const bool entered = ImGui::InputText("##entry", buffer.data(), buffer.size(),
                                              ImGuiInputTextFlags_EnterReturnsTrue |
                                                  ImGuiInputTextFlags_AutoSelectAll);
        text = buffer.data();
        area.item("##glissando-entry", text);
        if (entered) {
            // Unparsable text leaves the parameter alone, yet Enter still closes the entry.
            if (const auto value = glissando_value(param, text)) {
                // Only changed is set, so with no drag open apply_float_edit() sends a complete
                // gesture at once.
                EditFlags flags;
                flags.changed = true;
                apply_float_edit(area, ImGui::GetItemID(), param, flags, *value);
            }
            temporary.set_value(entry_key, 0);
        } else if (ImGui::IsItemDeactivated()) {
            temporary.set_value(entry_key, 0);
        }
        // This early return needs its own two pops to keep the ID stack balanced.
        ImGui::PopID();
        ImGui::PopID();
        return;
    }

    // The drag area with the value's text.
    ImGui::InvisibleButton("##drag", size);
    const ImGuiID id = ImGui::GetItemID();
    const bool hovered = ImGui::IsItemHovered();
    const bool held = enabled && ImGui::IsItemActive();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImU32 fill = ImGui::GetColorU32(held      ? ImGuiCol_FrameBgActive
                                          : hovered ? ImGuiCol_FrameBgHovered
                                                    : ImGuiCol_FrameBg);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, max, fill, style.FrameRounding);
    if (style.FrameBorderSize > 0.0f) {
        list->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0,
                      style.FrameBorderSize);
    }

    DialMemory& m = area.memory.dial(id);
    EditFlags flags;
    float value = current;
    const float dx = ImGui::GetIO().MouseDelta.x / scene.scale();
    // A drag begins only once the mouse moves, so a plain click or the double-click that opens the
    // entry starts no gesture. Once open, it continues through frames without movement.
    if (held && area.context && (m.open.has_value() || dx != 0.0f)) {
        if (!m.open) {
            flags.drag_started = true;
            m.running = current;
        }
        // The running value keeps its fraction between frames so slow movement is not lost: from
        // 100, two moves of 0.2 units give 100.4 and then 100.8, which rounds to 101. Clamping it
        // here makes a drag past the end respond as soon as it turns back.
        m.running = std::clamp(m.running + kGlissandoPerPoint * dx, 0.0f, kGlissandoMax);
        value = std::round(m.running);
        if (const auto step = param.step_size()) value = param.range().snap_to_step(value, *step);
        flags.dragged = true;
        // Frames that round to the value already set send nothing, though the gesture stays open.
        flags.changed = value != current;
    } else if (m.open) {
        // Also reached when the field is disabled or loses its context during a drag, not only on
        // release.
        flags.drag_stopped = true;
    }
    // Uses the new value on the frame of the edit, since current was read before it.
    const std::string shown = glissando_text(param, flags.changed ? value : current);
    const ImVec2 text_size = ImGui::CalcTextSize(shown.c_str());
    list->AddText({(min.x + max.x - text_size.x) * 0.5f, (min.y + max.y - text_size.y) * 0.5f},
                  ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
    area.item("##glissando", shown);
    apply_float_edit(area, id, param, flags, value);

    // Prepares the entry with the current value; the text field itself replaces the drag area on
    // the next frame.
    if (enabled && hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        temporary.text(entry_key) =
            param.normalized_value_to_string(p.preview_normalized(current), false);
        temporary.set_value(entry_key, 1);
    }
    ImGui::PopID();
    ImGui::PopID();
}

} // namespace quillory::ui::zephyl::zephyl_ui
