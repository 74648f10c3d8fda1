/*
 * Connects ImGui controls to plugin parameters: a slider, toggle, choice list or knob reads its
 * value through Gestures and sends edits back as begin, set and end calls on the frame's context.
 * Gestures keeps the list of open edits, so begin_frame has to run before the controls and
 * end_untouched after them, closing edits whose control did not report in. Knobs work in two
 * halves, with one part turning pointer input into values and another building the pointer, ticks
 * and modulation marks as strokes. Slider holds, typed text and knob textures live in function
 * statics that outlast a frame.
 */
#include "src/ui/sarnet/controls.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

#include <imgui_internal.h>

#include "framework/files/embedded.hpp"
#include "framework/gui/gui_context.hpp"
#include "framework/log/log.hpp"
#include "src/ui/caldris/canvas/canvas.hpp"

QUILLORY_DECLARE_EMBEDDED(artwork_sarnet_knob);

namespace quillory::ui::sarnet {

namespace platform = quillory::framework::platform;

// --- Gestures -------------------------------------------------------------------

void Gestures::begin_frame(std::shared_ptr<fw::GuiContext> context) {
    // Replacing the frame's context leaves open gestures alone, since each one holds the context
    // it began on. Clearing the marks makes every control prove again this frame that it is still
    // held.
    frame_ = std::move(context);
    for (Open& o : open_) o.touched = false;
}

// A pending value in the context wins over the parameter's own, so a control shows the edit in
// progress. The fallback is the unmodulated value; otherwise a drag would start from a modulated
// position and write the modulation into the parameter.
float Gestures::current(fw::ParamPtr param) const noexcept {
    if (frame_) {
        if (const std::optional<float> pending = frame_->pending_normalized_value(param)) {
            return *pending;
        }
    }
    return param.unmodulated_normalized_value();
}

// Does nothing without a context, apart from closing what the key already had open. Callers
// therefore check is_open afterwards if they depend on the gesture.
void Gestures::begin(ImGuiID key, fw::ParamPtr param) {
    end(key);
    if (!frame_) return;
    // A parameter has one gesture at a time: another control's open
    // gesture on it ends first.
    for (std::size_t i = open_.size(); i-- > 0;) {
        // Walking backwards by index stays valid while end erases entries from the vector.
        if (open_[i].param == param) end(open_[i].key);
    }
    frame_->raw_begin_set_parameter(param);
    // The context is stored with the gesture so that its set and end calls reach the same object
    // as its begin, even if a later frame brings another context or none. A new gesture starts out
    // touched, so it survives the end_untouched of its own frame.
    open_.push_back({key, param, frame_, true});
}

// Opens the gesture on demand, so a caller can send values without a separate begin. A key that is
// open on a different parameter is closed and reopened on the new one.
void Gestures::set(ImGuiID key, fw::ParamPtr param, float normalized) {
    const auto it =
        std::find_if(open_.begin(), open_.end(), [key](const Open& o) { return o.key == key; });
    if (it == open_.end() || !(it->param == param)) {
        begin(key, param);
        // begin opens nothing when there is no context; without this check the call below would
        // recurse endlessly.
        if (!is_open(key)) return;
        set(key, param, normalized);
        return;
    }
    it->touched = true;
    // Values are limited to 0 to 1 but not snapped; stepping is up to the caller.
    it->context->raw_set_parameter_normalized(param, std::clamp(normalized, 0.0f, 1.0f));
}

void Gestures::end(ImGuiID key) {
    const auto it =
        std::find_if(open_.begin(), open_.end(), [key](const Open& o) { return o.key == key; });
    if (it == open_.end()) return;
    // The entry is copied and erased before the context is called, because erasing invalidates the
    // iterator. The copy also keeps the context alive until the call returns. An unknown key
    // returns earlier, so ending twice is harmless.
    const Open open = *it;
    open_.erase(it);
    open.context->raw_end_set_parameter(open.param);
}

bool Gestures::is_open(ImGuiID key) const noexcept {
    return std::any_of(open_.begin(), open_.end(), [key](const Open& o) { return o.key == key; });
}

// Keeps a held but motionless control's gesture open through end_untouched without sending a
// value. A key with no open gesture is ignored.
void Gestures::touch(ImGuiID key) noexcept {
    for (Open& o : open_) {
        if (o.key == key) o.touched = true;
    }
}

// Sends a complete edit in one call, for clicks, typed values and wheel steps. Any gesture already
// open on the parameter ends first, so two begin and end pairs never overlap on it.
void Gestures::discrete(fw::ParamPtr param, float normalized) {
    if (!frame_) return;
    for (std::size_t i = open_.size(); i-- > 0;) {
        if (open_[i].param == param) end(open_[i].key);
    }
    frame_->raw_begin_set_parameter(param);
    frame_->raw_set_parameter_normalized(param, std::clamp(normalized, 0.0f, 1.0f));
    frame_->raw_end_set_parameter(param);
}

// Closes gestures whose control neither set nor touched them since begin_frame, for example
// because its window closed in the middle of a drag and the release was never seen.
void Gestures::end_untouched() {
    for (std::size_t i = open_.size(); i-- > 0;) {
        if (!open_[i].touched) end(open_[i].key);
    }
}

void Gestures::end_all() {
    while (!open_.empty()) end(open_.back().key);
}

// Snapping happens in plain units, because even steps there need not be even in normalized ones.
// NaN and infinities become 0, and a missing, zero or negative step returns the clamped value as
// it is. The last clamp catches a snap or rounding that lands just outside the range.
float snapped_normalized(const fw::FloatParam& param, float normalized) noexcept {
    const float v = std::clamp(std::isfinite(normalized) ? normalized : 0.0f, 0.0f, 1.0f);
    const std::optional<float> step = param.step_size();
    if (!step || !(*step > 0.0f)) return v;
    const fw::FloatRange& range = param.range();
    return std::clamp(range.normalize(range.snap_to_step(range.unnormalize(v), *step)), 0.0f, 1.0f);
}

// --- Rows -----------------------------------------------------------------------

namespace {

// ImGui reads a slider's format as printf: a literal text needs its "%"
// doubled.
std::string literal_format(const std::string& text) {
    // For example, "50%" becomes "50%%", which ImGui prints as "50%" again.
    std::string out;
    out.reserve(text.size() + 4);
    for (const char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

// What a slider remembers while it is held or typed into.
struct SliderHold {
    bool dragged = false; // the pointer moved past the drag threshold
    float start = 0.0f;   // the value when the press began
    float last = 0.0f;    // the value the slider shows now
};
// The text of the one slider being typed into.
std::array<char, 64>& typing_buffer() {
    static std::array<char, 64> buffer{};
    return buffer;
}

// Keyed by ImGui item id and shared by all sliders. An entry is made on the press and erased on
// release or when the press turns into text entry.
std::unordered_map<ImGuiID, SliderHold>& slider_holds() {
    static std::unordered_map<ImGuiID, SliderHold> holds;
    return holds;
}

} // namespace

// Runs in one of two modes, chosen by a flag in the window's storage: a text field after
// Ctrl+click, otherwise a slider over the normalized value. A press sends nothing at first; it
// becomes a gesture once the pointer drags, or one snapped edit on release if it only clicked the
// rail. Each return path has to pop both ids pushed here.
bool slider(const char* label, fw::FloatParam& param, Gestures& gestures, float width) {
    const fw::ParamPtr p(param);
    float value = gestures.current(p);
    const bool connected = gestures.connected();
    ImGui::PushID(label);
    ImGui::PushID(&param);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID typing_id = ImGui::GetID("typing");
    bool changed = false;

    if (storage->GetBool(typing_id, false) && connected) {
        // Ctrl+click turned the slider into a text entry: Enter takes the
        // text through the parameter's own parser; text that does not parse
        // leaves the value.
        std::array<char, 64>& buffer = typing_buffer();
        ImGui::SetNextItemWidth(width);
        // Focus is requested only while no item is active, so the new field gets the keyboard
        // without taking it back on every frame.
        if (ImGui::IsWindowAppearing() || !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        const bool entered = ImGui::InputText("##entry", buffer.data(), buffer.size(),
                                              ImGuiInputTextFlags_EnterReturnsTrue |
                                                  ImGuiInputTextFlags_AutoSelectAll);
        if (entered) {
            if (const std::optional<float> typed = p.string_to_normalized_value(buffer.data())) {
                gestures.discrete(p, snapped_normalized(param, *typed));
                changed = true;
            }
        }
        // Enter, or losing focus in any other way, returns to slider mode on the next frame. Only
        // Enter sends the text.
        if (entered || ImGui::IsItemDeactivated()) storage->SetBool(typing_id, false);
        // The text field has a hidden label, so the visible one is drawn by hand. Labels starting
        // with "#" are left out, matching ImGui's "##" convention for hidden labels.
        if (label[0] != '\0' && label[0] != '#') {
            ImGui::SameLine();
            ImGui::TextUnformatted(label);
        }
        ImGui::PopID();
        ImGui::PopID();
        return changed;
    }

    ImGui::SetNextItemWidth(width);
    ImGui::BeginDisabled(!connected);
    const std::string text = literal_format(p.normalized_value_to_string(value, true));
    // SliderFloat can overwrite value in the very frame of the press, so the earlier value is kept
    // for the hold's start and for the text entry.
    const float before = value;
    // NoInput turns off ImGui's own Ctrl+click entry, which would edit the raw 0 to 1 number
    // instead of going through the parameter's parser.
    const bool moved =
        ImGui::SliderFloat(label[0] == '\0' ? "##slider" : label, &value, 0.0f, 1.0f, text.c_str(),
                           ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    const ImGuiID item = ImGui::GetItemID();
    const bool activated = ImGui::IsItemActivated();
    const bool active = ImGui::IsItemActive();
    const bool deactivated = ImGui::IsItemDeactivated();
    ImGui::EndDisabled();
    if (!connected) {
        ImGui::PopID();
        ImGui::PopID();
        return false;
    }
    auto& holds = slider_holds();
    if (activated && ImGui::GetIO().KeyCtrl) {
        // Ctrl+click: type a value, starting from the one shown.
        storage->SetBool(typing_id, true);
        const std::string shown = p.normalized_value_to_string(before, false);
        std::array<char, 64>& buffer = typing_buffer();
        // string::copy adds no terminator. Filling with zeros and copying at most 63 characters
        // leaves the last byte as the end of the text.
        buffer.fill('\0');
        shown.copy(buffer.data(), buffer.size() - 1);
        holds.erase(item);
        // Releases the press that opened the text entry, so that no slider item stays active and
        // the field can take the focus next frame.
        ImGui::ClearActiveID();
        ImGui::PopID();
        ImGui::PopID();
        return false;
    }
    if (activated) holds[item] = SliderHold{false, before, before};
    const auto hold = holds.find(item);
    // Until a drag begins, the parameter does not follow the pointer, so the position reached is
    // remembered here for the release.
    if (moved && hold != holds.end()) hold->second.last = value;
    if (active && hold != holds.end()) {
        // Waits for ImGui's drag threshold, so a slightly shaky click still counts as a click and
        // yields a single edit.
        if (!hold->second.dragged && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            hold->second.dragged = true;
            gestures.begin(item, p);
        }
        if (hold->second.dragged) {
            gestures.touch(item);
            if (moved) gestures.set(item, p, value);
        }
    } else if (moved && !deactivated) {
        // A change without holding the pointer (keyboard navigation).
        gestures.discrete(p, snapped_normalized(param, value));
    }
    if (deactivated && hold != holds.end()) {
        if (hold->second.dragged) {
            if (moved) gestures.set(item, p, value);
            gestures.end(item);
        } else if (hold->second.last != hold->second.start) {
            // A click on the rail: one snapped edit.
            gestures.discrete(p, snapped_normalized(param, hold->second.last));
        }
        holds.erase(hold);
    }
    changed = moved;
    ImGui::PopID();
    ImGui::PopID();
    return changed;
}

bool toggle(const char* label, fw::BoolParam& param, Gestures& gestures) {
    const fw::ParamPtr p(param);
    // The normalized value is split at the middle: 0.5 and above shows as on, and a click sends
    // exactly 0 or 1.
    bool on = gestures.current(p) >= 0.5f;
    ImGui::BeginDisabled(!gestures.connected());
    const bool changed = ImGui::Checkbox(label, &on);
    ImGui::EndDisabled();
    if (changed && gestures.connected()) gestures.discrete(p, on ? 1.0f : 0.0f);
    return changed && gestures.connected();
}

std::string_view choice_name(std::span<const std::string_view> names, std::int64_t index) noexcept {
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned
    // number. With three names, -1 and 3 both give the dash.
    if (index < 0 || static_cast<std::uint64_t>(index) >= names.size()) return "\u2014";
    return names[static_cast<std::size_t>(index)];
}

void set_int(Gestures& gestures, fw::IntParam& param, std::int32_t value) {
    gestures.discrete(fw::ParamPtr(param), param.range().normalize(value));
}

bool choices(const char* label, fw::IntParam& param, std::span<const std::string_view> names,
             float width, Gestures& gestures) {
    const fw::ParamPtr p(param);
    // Rounds to the nearest whole number, because the plain value comes back as a float and
    // truncation would turn 2.9999 into 2.
    const std::int64_t shown =
        static_cast<std::int64_t>(std::lround(p.preview_plain(gestures.current(p))));
    std::int64_t index = shown;
    // Every list uses the same "##choices" id, so the parameter's address keeps several of them in
    // one window apart.
    ImGui::PushID(&param);
    if (label[0] != '\0') {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        ImGui::SameLine();
    }
    ImGui::BeginDisabled(!gestures.connected());
    ImGui::SetNextItemWidth(width);
    const std::string face(choice_name(names, index));
    if (ImGui::BeginCombo("##choices", face.c_str())) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string name(names[i]);
            if (ImGui::Selectable(name.c_str(), static_cast<std::int64_t>(i) == index)) {
                index = static_cast<std::int64_t>(i);
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ImGui::PopID();
    // Picking the entry already shown sends no edit.
    if (index != shown && gestures.connected()) {
        set_int(gestures, param, static_cast<std::int32_t>(index));
        return true;
    }
    return false;
}

// --- Knobs ----------------------------------------------------------------------

namespace knob_interaction {

// Points of scrolling per wheel line the window shell reports.
constexpr float kWheelPointsPerLine = 40.0f;

// Reads ImGui's last-item state, so it must be called straight after the knob's item and before
// another one is submitted. Pointer and wheel distances are divided by the scale, so a knob drawn
// at twice the size needs twice the screen movement. A scale of zero or less counts as 1.
Input from_last_item(float scale) noexcept {
    const ImGuiIO& io = ImGui::GetIO();
    Input in;
    const bool activated = ImGui::IsItemActivated();
    const bool active = ImGui::IsItemActive();
    in.double_clicked = activated && io.MouseDoubleClicked[0];
    in.drag_started = activated && !in.double_clicked;
    // The press frame is not part of the drag, so movement made before the press does not turn the
    // knob.
    in.dragging = active && !activated;
    in.drag_stopped = ImGui::IsItemDeactivated();
    in.hovered = ImGui::IsItemHovered();
    const float s = scale > 0.0f ? scale : 1.0f;
    if (in.dragging) {
        in.dx = io.MouseDelta.x / s;
        in.dy = io.MouseDelta.y / s;
    }
    in.shift = io.KeyShift;
    // At scale 2, one wheel line gives 40 / 2 = 20 points. A held knob ignores the wheel.
    if (in.hovered && !active) in.scroll = io.MouseWheel * kWheelPointsPerLine / s;
    return in;
}

// Applies one frame of input and returns the value to show. The caller keeps drag between frames;
// current is only the starting point of a new drag or a wheel step.
Result update(const Input& in, fw::FloatParam& param, KnobDrag& drag, Gestures& gestures,
              ImGuiID key, float current, float k) {
    const fw::ParamPtr p(param);
    Result r{false, current};
    // 1. Drag started. The gesture begins with the first movement, so a
    // click that does not move (the first half of a double click) sends
    // nothing.
    if (in.drag_started) {
        drag.value = current;
        drag.aux = 0.0f;
    }
    // 2. Dragged.
    if (in.dragging) {
        const float span = (k > 0.0f ? k : 1.0f) * (in.shift ? kFineSpan : kDragSpan);
        // Screen y grows downwards, so moving right or up raises the value: 3 right and 2 up gives
        // 3 - (-2) = 5.
        const float moved = in.dx - in.dy;
        const float v = std::clamp(drag.value + moved / span, 0.0f, 1.0f);
        // The running value is kept unsnapped, while only the snapped one is sent. Otherwise
        // movements smaller than half a step would be lost and a slow drag could never leave its
        // step.
        drag.value = v;
        r.value = v;
        if (moved != 0.0f) {
            r.changed = true;
            gestures.set(key, p, snapped_normalized(param, v));
        } else {
            gestures.touch(key);
        }
    }
    // 3. Drag stopped.
    if (in.drag_stopped) gestures.end(key);
    // 4. Double-click: the default as one edit.
    if (in.double_clicked) {
        r.value = param.default_normalized_value();
        // The second press may be held and dragged on, and that drag then continues from the
        // default.
        drag.value = r.value;
        gestures.discrete(p, r.value);
        r.changed = true;
    }
    // 5. Scroll over a knob that is not held.
    if (in.hovered && !in.dragging && in.scroll != 0.0f) {
        r.value = std::clamp(r.value + in.scroll * kScrollStep, 0.0f, 1.0f);
        gestures.discrete(p, snapped_normalized(param, r.value));
        r.changed = true;
        return r;
    }
    return r;
}

} // namespace knob_interaction

// Maps 0 to 135 degrees, 0.5 to 270 and 1 to 405, a 270 degree sweep. With y pointing down, that
// runs clockwise from lower left over the top to lower right.
float knob_angle(float v) noexcept {
    constexpr float pi = std::numbers::pi_v<float>;
    return 1.5f * pi * v + 0.75f * pi;
}

namespace {

ImVec2 polar(float radius, float angle) {
    return {radius * std::cos(angle), radius * std::sin(angle)};
}

KnobStroke radial(KnobStroke::Kind kind, float r0, float r1, float angle, float width,
                  ImU32 colour) {
    return {kind, {polar(r0, angle), polar(r1, angle)}, width, colour};
}

} // namespace

KnobPointer knob_pointer(bool modulated, bool interacting, float base, float mod) {
    KnobPointer out;
    // The pointer follows the modulated value only when nobody is turning the knob; during a drag
    // it shows the base value, which is what the hand changes.
    const float p = interacting ? base : (modulated ? mod : base);
    out.shown = p;
    const ImU32 pointer_colour =
        modulated && !interacting ? IM_COL32(165, 248, 223, 255) : IM_COL32(240, 224, 199, 255);
    out.strokes.push_back(
        radial(KnobStroke::Kind::Pointer, 12.0f, 23.0f, knob_angle(p), 2.5f, pointer_colour));
    constexpr float degree = std::numbers::pi_v<float> / 180.0f;
    for (int n = 0; n <= 10; ++n) {
        // Eleven ticks 27 degrees apart, from 135 to 405, fall on the tenths of the same sweep as
        // knob_angle.
        const float a = (135.0f + 27.0f * static_cast<float>(n)) * degree;
        out.strokes.push_back(
            radial(KnobStroke::Kind::Tick, 39.0f, 42.0f, a, 1.0f, IM_COL32(31, 20, 37, 140)));
    }
    if (modulated) {
        // Below this difference the arc would be barely visible, so only the two marks are drawn.
        if (std::abs(mod - base) > 0.002f) {
            KnobStroke arc{KnobStroke::Kind::Arc, {}, 2.0f, IM_COL32(21, 115, 113, 255)};
            for (int n = 0; n <= 24; ++n) {
                // 24 straight segments run from base to mod, in either direction, along the
                // pointer's own sweep.
                const float v = base + (mod - base) * static_cast<float>(n) / 24.0f;
                arc.points.push_back(polar(37.0f, knob_angle(v)));
            }
            out.strokes.push_back(std::move(arc));
        }
        out.strokes.push_back(radial(KnobStroke::Kind::BaseMark, 40.0f, 45.0f, knob_angle(base),
                                     1.5f, IM_COL32(56, 37, 68, 255)));
        out.strokes.push_back(radial(KnobStroke::Kind::ModMark, 34.0f, 40.0f, knob_angle(mod), 2.0f,
                                     IM_COL32(21, 115, 113, 255)));
    }
    return out;
}

float draw_knob_pointer(ImDrawList* painter, bool modulated, bool interacting, ImVec2 centre,
                        float s, float base, float mod) {
    const KnobPointer pointer = knob_pointer(modulated, interacting, base, mod);
    // Without a draw list the value is still worked out and returned, so callers can use it
    // without painting.
    if (painter == nullptr) return pointer.shown;
    std::vector<ImVec2> points;
    for (const KnobStroke& stroke : pointer.strokes) {
        const float width = stroke.width * s;
        if (!(width > 0.0f)) continue;
        points.clear();
        for (const ImVec2& q : stroke.points) {
            // Strokes are laid out around the origin. With s = 2 and centre (100, 100), the point
            // (12, 0) lands on (124, 100).
            points.push_back({centre.x + q.x * s, centre.y + q.y * s});
        }
        painter->AddPolyline(points.data(), static_cast<int>(points.size()), stroke.colour, 0,
                             width);
    }
    return pointer.shown;
}

std::string memory_knob_value(std::size_t index, double x) {
    char buffer[64];
    switch (index) {
    case 0:
        std::snprintf(buffer, sizeof buffer, "%.0f / s", x);
        break;
    case 4:
        // Returns before the division below, which would blow up as x nears zero.
        if (x < 0.000001) return "Hold memory";
        // Half-time is ln 2 / (3x²): x = 0.5 gives 0.693 / 0.75, shown as "0.9 s half-time".
        // Halving x makes it four times as long.
        std::snprintf(buffer, sizeof buffer, "%.1f s half-time", std::numbers::ln2 / (3.0 * x * x));
        break;
    case 5:
        std::snprintf(buffer, sizeof buffer, "%.3f", x);
        break;
    default:
        std::snprintf(buffer, sizeof buffer, "%.0f%%", 100.0 * x);
        break;
    }
    return buffer;
}

// --- Artwork --------------------------------------------------------------------

platform::Image artwork_image(std::string_view name, std::span<const std::uint8_t> png,
                              std::uint32_t max_side) {
    platform::Image image;
    std::string error;
    if (!platform::decode_png(png, image, error)) {
        log::fatal("Sarnet's Blender artwork (" + std::string(name) + "): " + error);
    }
    return caldris_canvas::fit_image(image, max_side);
}

ImTextureID artwork_texture(platform::TextureStore& store, std::string_view name,
                            std::span<const std::uint8_t> png) {
    return store.create(artwork_image(name, png, store.max_size()),
                        platform::TextureStore::Filter::Linear);
}

namespace {

// The knob face of each ImGui context; an entry goes with its context (and
// the texture with the context's store).
struct KnobFaces {
    struct Face {
        platform::TextureStore* store;
        ImTextureID texture;
    };
    std::unordered_map<ImGuiContext*, Face> faces;
};
KnobFaces& knob_faces() {
    static KnobFaces faces;
    return faces;
}

// Runs when ImGui shuts the context down. Without it, a later context allocated at the same
// address could find this entry and its old texture.
void forget_knob_face(ImGuiContext* context, ImGuiContextHook*) {
    knob_faces().faces.erase(context);
}

} // namespace

ImTextureID zephyl_ceramic_knob(platform::TextureStore* store) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (store == nullptr || context == nullptr) return ImTextureID{};
    auto& faces = knob_faces().faces;
    const auto found = faces.find(context);
    // Decoding and creating the texture happens once per context and store; later calls end here.
    if (found != faces.end() && found->second.store == store) return found->second.texture;
    const ImTextureID texture =
        artwork_texture(*store, kKnobTextureName, QUILLORY_EMBEDDED(artwork_sarnet_knob));
    // A context drawing through another store (not one of the editor's
    // windows) gets a face of its own; the old one stays with its store.
    if (found == faces.end()) {
        // Registered only with the context's first entry, so changing stores does not add a second
        // hook. ImGui copies the hook, so a local one is enough.
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = &forget_knob_face;
        ImGui::AddContextHook(context, &hook);
    }
    faces[context] = {store, texture};
    return texture;
}

} // namespace quillory::ui::sarnet
