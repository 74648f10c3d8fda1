/*
 * Draws the faceplate's controls and turns mouse input on them into parameter gestures sent to the
 * host. A widget submits its hit area, receives a Response, and passes it to an editor, which
 * works out a normalized position and writes it as begin, set, end. A drag spans several frames,
 * so its open gesture lives in the FaceplateMemory under the item's id. The frame must therefore
 * run in order: begin_frame clears the drawn marks, each editor sets its own, and end_undrawn
 * closes the gestures whose control did not appear. Pictures are decoded on first use and cached
 * per ImGui context.
 */
#include "src/ui/ferrant/faceplate/faceplate.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

#include <imgui_internal.h>

#include "framework/files/embedded.hpp"
#include "framework/gui/gui_context.hpp"
#include "framework/log/log.hpp"

QUILLORY_DECLARE_EMBEDDED(artwork_ferrant_wooden);
QUILLORY_DECLARE_EMBEDDED(artwork_ferrant_stepped);
QUILLORY_DECLARE_EMBEDDED(artwork_ferrant_switch_on);
QUILLORY_DECLARE_EMBEDDED(artwork_ferrant_switch_off);

namespace quillory::ui::zephyl {

namespace platform = quillory::framework::platform;

// Only the centre goes through the mapping; the size is scaled and halved. Where the surface
// halves lengths, a 116 by 116 size reaches 29 to each side of the mapped centre.
PanelRect Surface::around(PanelPoint centre, PanelPoint size) const noexcept {
    const PanelPoint c = map(centre.x, centre.y);
    const float hx = length(size.x) * 0.5f;
    const float hy = length(size.y) * 0.5f;
    return {{c.x - hx, c.y - hy}, {c.x + hx, c.y + hy}};
}

// The log receives the mapped centre and the scaled size, as drawn, not the faceplate units passed
// in. The text is copied, so an entry does not depend on the caller's buffer.
void Surface::text(const Scene& scene, std::string_view text, ImU32 colour, float x, float y,
                   float size) const {
    const PanelPoint c = map(x, y);
    scene.text_centred(c, length(size), colour, text, FontFamily::Proportional);
    if (log != nullptr) log->push_back({std::string(text), c, colour, length(size)});
}

// --- Pictures ------------------------------------------------------------------

ControlArtInfo control_art_info(ControlArt art) noexcept {
    switch (art) {
    case ControlArt::Wooden:
        return {"wooden", 248, 248};
    case ControlArt::Stepped:
        return {"stepped", 232, 232};
    case ControlArt::SwitchOn:
        return {"switch-on", 276, 168};
    case ControlArt::SwitchOff:
        return {"switch-off", 276, 168};
    }
    // Each enumerator returns inside the switch, so this serves only a value cast from outside the
    // enumeration.
    return {"wooden", 248, 248};
}

namespace {

std::span<const std::uint8_t> control_art_bytes(ControlArt art) noexcept {
    switch (art) {
    case ControlArt::Wooden:
        return QUILLORY_EMBEDDED(artwork_ferrant_wooden);
    case ControlArt::Stepped:
        return QUILLORY_EMBEDDED(artwork_ferrant_stepped);
    case ControlArt::SwitchOn:
        return QUILLORY_EMBEDDED(artwork_ferrant_switch_on);
    case ControlArt::SwitchOff:
        return QUILLORY_EMBEDDED(artwork_ferrant_switch_off);
    }
    // As above for a value outside the enumeration: an empty span, so the decoder is given no
    // bytes.
    return {};
}

// The pictures of one ImGui context. The textures belong to the store of
// the context's window, which goes with the context: on its shutdown the
// cache is forgotten (the store releases what it made).
struct ArtCache {
    // The key of the entry; it is compared, not dereferenced.
    ImGuiContext* context = nullptr;
    // The store that made the textures below; they mean nothing to another store.
    platform::TextureStore* store = nullptr;
    ImGuiID hook = 0;
    // Indexed by the ControlArt value without a bounds check, so the count must cover every
    // enumerator. An empty id means the picture has not been made yet.
    std::array<ImTextureID, kControlArtCount> textures{};
};

// A function-local static is built on first use, so no other static object can meet the mutex
// before it exists.
std::mutex& caches_lock() {
    static std::mutex lock;
    return lock;
}

// The entries are held by pointer because cache_for hands out a reference that is used after the
// lock is released. Growing the vector must not move them.
std::vector<std::unique_ptr<ArtCache>>& caches() {
    static std::vector<std::unique_ptr<ArtCache>> all;
    return all;
}

// ImGui calls this when the context shuts down. Without it, a new context allocated at the same
// address would match the old entry and be given dead textures. It takes the lock itself, so it
// must not be called with the lock held.
void forget_cache(ImGuiContext* context, ImGuiContextHook*) {
    const std::lock_guard<std::mutex> held(caches_lock());
    auto& all = caches();
    std::erase_if(all, [context](const auto& c) { return c->context == context; });
}

// Finds the context's entry or makes one. The lock covers only the list; the caller fills the
// returned entry without it, which relies on one context being used by one thread at a time.
ArtCache& cache_for(ImGuiContext* context, platform::TextureStore* store) {
    const std::lock_guard<std::mutex> held(caches_lock());
    auto& all = caches();
    for (auto& c : all) {
        if (c->context != context) continue;
        if (c->store != store) {
            // Another store in the same context: its textures are of no use.
            c->store = store;
            c->textures = {};
        }
        return *c;
    }
    auto c = std::make_unique<ArtCache>();
    c->context = context;
    c->store = store;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &forget_cache;
    // ImGui copies the hook, so a local is enough. It is added only with a new entry; a change of
    // store keeps the entry and its hook.
    c->hook = ImGui::AddContextHook(context, &hook);
    all.push_back(std::move(c));
    return *all.back();
}

} // namespace

bool decode_control_art(ControlArt art, platform::Image& out, std::string& error) {
    return platform::decode_png(control_art_bytes(art), out, error);
}

// Makes a picture's texture on the first request and returns the kept one afterwards. Without a
// store or a current context the result is the empty id, which the artwork widget takes as nothing
// to draw.
ImTextureID control_art_texture(ControlArt art, platform::TextureStore* store) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (store == nullptr || context == nullptr) return ImTextureID{};
    ArtCache& cache = cache_for(context, store);
    ImTextureID& texture = cache.textures[static_cast<std::size_t>(art)];
    if (texture != ImTextureID{}) return texture;
    platform::Image image;
    std::string error;
    // The bytes are built into the program, so a failure here cannot come from a user's file.
    if (!decode_control_art(art, image, error)) log::fatal("Zephyl control art: " + error);
    // If the store returns the empty id, nothing counts as cached and the next request decodes
    // again.
    texture = store->create(image, platform::TextureStore::Filter::Linear);
    return texture;
}

// --- Open gestures ---------------------------------------------------------------

void end_gesture(OpenGesture& gesture) {
    // The end goes through the context that the gesture began with, which may differ from this
    // frame's. The caller must reset the gesture afterwards, or a second end could follow.
    if (gesture.context) gesture.context->raw_end_set_parameter(gesture.param);
}

// Must run before the frame's first widget; a dial drawn earlier would lose its mark and have its
// drag ended.
void FaceplateMemory::begin_frame() {
    for (auto& [id, dial] : dials_) dial.drawn = false;
    hover_text.clear();
}

// Must run after the frame's last widget. The entry itself stays in the map; only its gesture is
// closed.
void FaceplateMemory::end_undrawn() {
    for (auto& [id, dial] : dials_) {
        if (dial.open && !dial.drawn) {
            end_gesture(*dial.open);
            dial.open.reset();
        }
    }
}

// Ends open gestures whether drawn or not, for when no further frame will come to notice the
// release.
void FaceplateMemory::end_all() {
    for (auto& [id, dial] : dials_) {
        if (dial.open) {
            end_gesture(*dial.open);
            dial.open.reset();
        }
    }
}

bool FaceplateMemory::any_open() const noexcept {
    return std::any_of(dials_.begin(), dials_.end(),
                       [](const auto& entry) { return entry.second.open.has_value(); });
}

// --- Values ---------------------------------------------------------------------------

float current_normalized(fw::ParamPtr param, const fw::GuiContext* context) noexcept {
    // A value still on its way to the host comes first; otherwise the next wheel step or click
    // would start from the old value and undo the last one.
    if (context != nullptr) {
        if (const auto pending = context->pending_normalized_value(param)) return *pending;
    }
    // The value without modulation, so that an edit starting from it does not write the modulation
    // into the parameter.
    return param.unmodulated_normalized_value();
}

float current_plain(fw::ParamPtr param, const fw::GuiContext* context) noexcept {
    return param.preview_plain(current_normalized(param, context));
}

std::int32_t current_integer(fw::ParamPtr param, const fw::GuiContext* context) noexcept {
    // Rounded, not cut off: a float conversion that yields 2.9999 must still read as 3.
    return static_cast<std::int32_t>(std::lround(current_plain(param, context)));
}

// The step applies to the plain value, not to the position. A parameter without a step size keeps
// its value unchanged.
float snapped_plain(const fw::FloatParam& param, float position) noexcept {
    const float plain = param.preview_plain(position);
    if (const auto step = param.step_size()) return param.range().snap_to_step(plain, *step);
    return plain;
}

namespace {

float clamp01(float v) noexcept {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(v > 0.0f)) return 0.0f;
    return std::min(v, 1.0f);
}

// Takes a fraction: 0.256 gives "25.6 %".
std::string percent_text(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(value));
    return text;
}

constexpr const char* kKnobHover =
    "Drag up or right to adjust. Shift is fine adjustment. Double-click resets.";

} // namespace

Faceplate::Faceplate(const Scene& scene, Surface surface, std::shared_ptr<fw::GuiContext> context,
                     FaceplateMemory& memory) noexcept
    : scene_(scene), surface_(surface), context_(std::move(context)), memory_(memory) {}

float Faceplate::current(fw::ParamPtr param) const noexcept {
    return current_normalized(param, context_.get());
}

float Faceplate::current_plain(fw::ParamPtr param) const noexcept {
    return param.preview_plain(current(param));
}

// A complete gesture within one call, for clicks, resets and wheel steps, which have no release to
// wait for. Without a context nothing is written.
void Faceplate::gesture(fw::ParamPtr param, float normalized) const {
    if (!context_) return;
    context_->raw_begin_set_parameter(param);
    context_->raw_set_parameter_normalized(param, normalized);
    context_->raw_end_set_parameter(param);
}

void Faceplate::hover(std::string_view text) const {
    // The length is passed explicitly because a string_view need not end in a null, and the fixed
    // format keeps a percent sign in the text from being read as one.
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
    memory_.hover_text.assign(text);
}

// --- Widgets ------------------------------------------------------------------------------

void Faceplate::artwork(ControlArt art, PanelPoint centre, PanelPoint size) const {
    const ImTextureID texture = control_art_texture(art, scene_.textures());
    if (texture == ImTextureID{}) return;
    scene_.image(texture, surface_.around(centre, size));
}

Response Faceplate::interaction(const char* label, Sense sense, PanelPoint centre,
                                PanelPoint size) const {
    const bool hover_only = sense == Sense::Hover;
    // A disabled item can be hovered but not pressed, so it never becomes active. The hover query
    // below needs its flag, because ImGui otherwise reports a disabled item as not hovered.
    if (hover_only) ImGui::BeginDisabled();
    const bool clicked = scene_.button_area(label, surface_.around(centre, size));
    if (hover_only) ImGui::EndDisabled();
    Response r;
    // The item queries refer to the last item submitted, so they must follow the button area
    // directly. The id is also the key of the dial's memory.
    r.id = ImGui::GetItemID();
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (hover_only) return r;
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    r.clicked = clicked;
    r.held = ImGui::IsItemActive();
    r.double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    r.moved = d.x != 0.0f || d.y != 0.0f;
    r.drag_sense = sense == Sense::ClickAndDrag;
    return r;
}

// Draws only and takes no input. The caller passes a position and a text that belong to the same
// value.
void Faceplate::rotary(std::string_view label, std::string_view value, bool stepped,
                       PanelPoint centre, float position, bool hovered) const {
    artwork(stepped ? ControlArt::Stepped : ControlArt::Wooden, centre, {116.0f, 116.0f});
    const float p = numeric::finite_or_zero(position);
    // The pointer sweeps 270 degrees clockwise: position 0 points to 225 degrees (lower left), 0.5
    // to 90 (straight up), 1 to -45 (lower right). The sine is subtracted below because y grows
    // downward on the screen.
    const float theta = (225.0f - 270.0f * p) * std::numbers::pi_v<float> / 180.0f;
    const float inner = stepped ? 15.0f : 21.0f;
    const float outer = stepped ? 23.0f : 31.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    const PanelPoint a = surface_.map(centre.x + inner * c, centre.y - inner * s);
    const PanelPoint b = surface_.map(centre.x + outer * c, centre.y - outer * s);
    scene_.line(a, b, kFaceCream, surface_.length(3.0f));
    if (hovered) {
        scene_.stroke_circle(surface_.map(centre.x, centre.y), surface_.length(46.0f), kFaceAmber,
                             surface_.length(1.0f));
    }
    surface_.text(scene_, label, kFaceCream, centre.x, centre.y - 62.0f, 11.0f);
    surface_.text(scene_, value, kFaceCream, centre.x, centre.y + 62.0f, 11.0f);
}

// Only reports the click; writing the parameter is left to the caller.
Response Faceplate::round_toggle(const char* label, PanelPoint centre, float value) const {
    artwork(ControlArt::Wooden, centre, {116.0f, 116.0f});
    const Response r = interaction(label, Sense::Click, centre, {116.0f, 116.0f});
    const ImU32 ring = value > 0.0f ? kFaceAmber : kFaceGrey;
    scene_.stroke_circle(surface_.map(centre.x, centre.y), surface_.length(34.0f), ring,
                         surface_.length(r.hovered ? 2.0f : 1.0f));
    // The ends are compared exactly, so a value between them, such as 0.5, shows MIX with an amber
    // ring.
    const char* state = value == 0.0f ? "OFF" : value == 1.0f ? "ON" : "MIX";
    surface_.text(scene_, state, ring, centre.x, centre.y, 15.0f);
    surface_.text(scene_, label, kFaceCream, centre.x, centre.y - 62.0f, 11.0f);
    return r;
}

// The state is read before the click is handled, so this call still draws the old position and the
// flip shows from the next draw.
Response Faceplate::switch_(const char* label, fw::BoolParam& param, std::string_view off_text,
                            float x, std::string_view on_text, std::string_view hover_text) const {
    const fw::ParamPtr p(param);
    const bool on = current(p) > 0.5f;
    artwork(on ? ControlArt::SwitchOn : ControlArt::SwitchOff, {x, 105.0f}, {72.0f, 44.0f});
    surface_.text(scene_, label, kFaceCream, x, 79.0f, 9.0f);
    surface_.text(scene_, on ? on_text : off_text, kFaceGrey, x, 129.0f, 9.0f);
    const Response r = interaction(label, Sense::Click, {x, 105.0f}, {72.0f, 44.0f});
    if (r.hovered) hover(hover_text);
    if (r.clicked) gesture(p, on ? 0.0f : 1.0f);
    return r;
}

Response Faceplate::continuous(const char* label, fw::FloatParam& param, bool show_value, float x,
                               float y, float shown_value) const {
    const Response r = interaction(label, Sense::ClickAndDrag, {x, y}, {116.0f, 116.0f});
    const fw::ParamPtr p(param);
    // Edited before the drawing below, so the knob shows this frame's drag without a frame of
    // delay.
    const DialResult d = edit_dial(r, param, current(p));
    float shown = 0.0f;
    if (d.changed) {
        shown = snapped_plain(param, d.position);
    } else {
        shown = show_value ? shown_value : current_plain(p);
    }
    // The pointer is placed from the shown plain value, not from the raw drag position, so it
    // rests on the step that the text names.
    rotary(label, percent_text(shown), false, {x, y}, clamp01(param.preview_normalized(shown)),
           r.hovered);
    if (r.hovered) hover(kKnobHover);
    return r;
}

// --- Value editors ------------------------------------------------------------------

namespace {

// The drag in panel points, right and up positive.
float drag_points(const Scene& scene) noexcept {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    // Divided by the scale so that a turn needs the same panel distance at any zoom. At scale 2,
    // 30 pixels right and 10 up give (30 + 10) / 2 = 20 points.
    return (d.x - d.y) / scene.scale();
}

// The frame's raw wheel movement in points, upward positive.
float wheel_points() noexcept {
    return ImGui::GetIO().MouseWheel * kWheelPointsPerLine;
}

// The part every editor shares: the drag. Returns true when it handled the
// frame (a drag step, or the end of a drag); `position` is then the running
// position and `set` whether it moved.
template <typename Apply>
bool drag_turn(DialMemory& m, const Response& r, fw::ParamPtr param,
               const std::shared_ptr<fw::GuiContext>& context, const Scene& scene, float& position,
               bool& set, Apply&& apply) {
    if (m.open && !(m.open->param == param)) {
        // The knob edits another parameter now: the old gesture ends where it
        // began; the drag goes on as a new one.
        end_gesture(*m.open);
        m.open.reset();
    }
    // A drag opens only when the mouse moves while pressed, so a plain click leaves no gesture.
    // Once open it lasts while the button is held, even with the mouse still.
    const bool dragging = r.drag_sense && r.held && (m.open.has_value() || r.moved);
    if (dragging) {
        if (!m.open) {
            // The drag adds up its own unsnapped position. Starting each frame from the parameter
            // instead would snap small movements back to the same step, and a slow drag would
            // never leave it.
            m.running = position;
            context->raw_begin_set_parameter(param);
            m.open = OpenGesture{context, param};
        }
        const float span = ImGui::GetIO().KeyShift ? kDialFineSpan : kDialSpan;
        // Clamped at every step, so movement past an end is not stored up and turning back takes
        // effect at once.
        m.running = clamp01(m.running + drag_points(scene) / span);
        m.open->context->raw_set_parameter_normalized(param, apply(m.running));
        position = m.running;
        set = true;
        return true;
    }
    // The release. Returning true keeps the editor from also treating it as a click, which would
    // move a stepped knob one detent further after each drag.
    if (m.open) {
        end_gesture(*m.open);
        m.open.reset();
        set = false;
        return true;
    }
    return false;
}

// No context this frame: a drag still open ends where it began.
DialResult end_without_context(DialMemory& m, float position) {
    if (m.open) {
        end_gesture(*m.open);
        m.open.reset();
    }
    return {false, position};
}

} // namespace

// A drag takes precedence, then a double-click, then the wheel. The returned position is not
// snapped; only the value written is, so a caller that displays it must snap it too.
DialResult Faceplate::edit_dial(const Response& r, fw::FloatParam& param, float position) const {
    DialMemory& m = memory_.dial(r.id);
    // Marked before any early return, or end_undrawn would close the drag of a knob that is on the
    // screen.
    m.drawn = true;
    if (!context_) return end_without_context(m, position);
    const fw::ParamPtr p(param);
    auto apply = [&param](float pos) {
        return param.preview_normalized(snapped_plain(param, pos));
    };
    float pos = position;
    bool set = false;
    if (drag_turn(m, r, p, context_, scene_, pos, set, apply)) {
        return set ? DialResult{true, pos} : DialResult{false, position};
    }
    if (!r.hovered) return {false, position};
    const float wheel = wheel_points();
    if (r.double_clicked) {
        pos = param.default_normalized_value();
    } else if (wheel != 0.0f) {
        pos = clamp01(position + wheel * kScrollStep);
    } else {
        return {false, position};
    }
    gesture(p, apply(pos));
    return {true, pos};
}

// For a parameter with a fixed number of evenly spaced positions: a click advances one, the wheel
// moves one either way.
DialResult Faceplate::edit_dial(const Response& r, fw::ParamPtr param, int detents,
                                float position) const {
    DialMemory& m = memory_.dial(r.id);
    m.drawn = true;
    // With fewer than two detents the last index would be 0 or less, and the division by it below
    // would fail.
    if (!context_ || detents < 2) return end_without_context(m, position);
    auto apply = [param](float pos) { return param.preview_normalized(param.preview_plain(pos)); };
    float pos = position;
    bool set = false;
    if (drag_turn(m, r, param, context_, scene_, pos, set, apply)) {
        return set ? DialResult{true, pos} : DialResult{false, position};
    }
    if (!r.hovered) return {false, position};
    const int last = detents - 1;
    // The nearest detent: with 5 detents, position 0.6 gives 0.6 * 4 = 2.4, so detent 2. A click
    // then moves to 3, which is position 0.75.
    int detent = static_cast<int>(std::lround(clamp01(position) * static_cast<float>(last)));
    const float wheel = wheel_points();
    if (r.clicked) {
        // A click wraps from the last detent to the first, so every choice can be reached by
        // clicking alone.
        detent = (detent + 1) % detents;
    } else if (wheel != 0.0f) {
        // The wheel stops at the ends, and only its direction counts, so a fast turn still moves
        // one detent per frame.
        detent = std::clamp(detent + (wheel > 0.0f ? 1 : -1), 0, last);
    } else {
        return {false, position};
    }
    pos = static_cast<float>(detent) / static_cast<float>(last);
    gesture(param, apply(pos));
    return {true, pos};
}

// --- Small controls ---------------------------------------------------------------------

Response button(const Scene& scene, const Surface& surface, const char* label, float x, float y,
                float width, bool selected) {
    const PanelRect rect{surface.map(x, y), surface.map(x + width, y + 25.0f)};
    Response r;
    // Submitted before the painting, so the fill already follows this frame's hover. The selection
    // belongs to the caller; a click does not change it here.
    r.clicked = scene.button_area(label, rect);
    r.id = ImGui::GetItemID();
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive();
    const float round = surface.length(3.0f);
    scene.fill_rect(rect, r.hovered ? kButtonHover : kButtonFill, round);
    scene.stroke_rect(rect, selected ? kFaceAmber : kButtonOutline, surface.length(0.7f), round);
    surface.text(scene, label, selected ? kFaceCream : kFaceGrey, x + width * 0.5f, y + 12.5f,
                 9.0f);
    return r;
}

Response bend_slider(const Scene&, fw::FloatParam& param, const char* label,
                     const std::shared_ptr<fw::GuiContext>& context, FaceplateMemory& memory) {
    const fw::ParamPtr p(param);
    float low = param.preview_plain(0.0f);
    float high = param.preview_plain(1.0f);
    if (const auto step = param.step_size()) {
        low = param.range().snap_to_step(low, *step);
        high = param.range().snap_to_step(high, *step);
    }
    // The whole numbers inside the range: -1.5 to 12.5 gives -1 to 12. The smaller end is picked
    // first, so a range that runs downward works too.
    const int lo = static_cast<int>(std::ceil(std::min(low, high)));
    const int hi = static_cast<int>(std::floor(std::max(low, high)));
    const float plain = param.preview_plain(current_normalized(p, context.get()));
    // A range without a whole number inside, such as 0.2 to 0.8, gives lo 1 and hi 0. The inner
    // max keeps the clamp's bounds in order, as std::clamp requires.
    int value = std::clamp(static_cast<int>(std::lround(plain)), lo, std::max(lo, hi));

    ImGui::PushStyleColor(ImGuiCol_Text, kFaceGrey);
    // The flag also holds a number typed into the slider within the bounds.
    const bool changed = ImGui::SliderInt(label, &value, lo, std::max(lo, hi), "%d st",
                                          ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleColor();
    Response r;
    r.id = ImGui::GetItemID();
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive();
    // Reported on release, and only if the mouse is still over the slider.
    r.clicked = ImGui::IsItemDeactivated() && r.hovered;
    if (r.hovered) {
        ImGui::SetTooltip("Pitch-bend range in semitones. MIDI RPN bend-range messages can "
                          "override this for individual channels.");
    }

    DialMemory& m = memory.dial(r.id);
    m.drawn = true;
    // Closed before the change is handled, so a change that arrives after the release becomes a
    // gesture of its own.
    if (m.open && (!context || !r.held)) {
        end_gesture(*m.open);
        m.open.reset();
    }
    if (!context || !changed) return r;
    const float normalized = param.preview_normalized(static_cast<float>(value));
    if (m.open) {
        // Uses the context that the drag began with, so that begin, set and end reach the same
        // one.
        m.open->context->raw_set_parameter_normalized(p, normalized);
    } else if (r.held) {
        // A press or a drag: one gesture until the release.
        context->raw_begin_set_parameter(p);
        context->raw_set_parameter_normalized(p, normalized);
        m.open = OpenGesture{context, p};
    } else {
        // The slider is not held, so no release will follow to end a gesture; it is completed
        // here.
        context->raw_begin_set_parameter(p);
        context->raw_set_parameter_normalized(p, normalized);
        context->raw_end_set_parameter(p);
    }
    return r;
}

} // namespace quillory::ui::zephyl
