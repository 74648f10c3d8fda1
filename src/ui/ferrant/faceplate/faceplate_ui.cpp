/*
 * Draws one oscillator's faceplate in a single pass and turns input on it into parameter gestures.
 * `draw` builds a `Faceplate` and a `View` over it for the frame. Each control then reads its
 * value with edits still on their way to the host included, takes the pointer's response, and
 * paints the value it has just been given. The trigger mode and the circuit reset bypass the
 * parameters and go through `UiState` and the atomics of the display state. Knobs that accept
 * modulation must be followed at once by their drop target, because it attaches to the last ImGui
 * item.
 */
#include "src/ui/ferrant/faceplate/faceplate_ui.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/ferrant/controls.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ui/ferrant/circuit_display.hpp"
#include "src/ui/ferrant/mod_drag.hpp"
#include "src/ui/ferrant/oscillator_panel.hpp"

namespace quillory::ui::zephyl::zephyl_faceplate_ui {

namespace {

// Picture and hit size of a knob, centred on its position. The lower columns stand 126 units apart
// (77, 203, 329), which leaves 10 units between neighbouring hit rectangles; a larger size would
// soon make them overlap.
constexpr PanelPoint kKnob{116.0f, 116.0f};
constexpr const char* kKnobHover =
    "Drag up or right to adjust. Shift is fine adjustment. Double-click resets.";
constexpr const char* kDetentHover =
    "Click to advance one mode. Drag or scroll to choose a detent.";
constexpr const char* kBlendHover = "Drag to blend the transform with its unprocessed signal.";

// The negated test also sends NaN to 0, since NaN compares false with everything; `v <= 0.0f`
// would let it through to the knob pointer or the meter width.
float clamp01(float v) noexcept {
    if (!(v > 0.0f)) return 0.0f;
    return std::min(v, 1.0f);
}

std::string hz_text(float hz) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f Hz", static_cast<double>(hz));
    return text;
}

std::string percent(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(value));
    return text;
}

// What the panel reads of the oscillator's parameters this frame, values on
// their way to the host included.
struct View {
    const Faceplate& face;
    ::ferrant::Controls& c;
    // A switch counts as on above the middle of its normalized range, so exactly 0.5 reads as off.
    bool on(fw::BoolParam& p) const { return face.current(fw::ParamPtr(p)) > 0.5f; }
    float plain(fw::FloatParam& p) const { return face.current_plain(fw::ParamPtr(p)); }
    // Rounds instead of truncating, so a plain value that comes back from normalized form as
    // 2.9999 still reads as 3.
    int integer(fw::ParamPtr p) const {
        return static_cast<int>(std::lround(face.current_plain(p)));
    }
    bool su3() const { return integer(fw::ParamPtr(c.engine_mode)) == 1; }
};

// The circuit rate knob.
Response rate_knob(const Faceplate& face, const View& v, const UiState& state,
                   const ::ferrant::DisplayState& display, float octave) {
    // Both branches use the same label and rectangle, so the knob stays in place when the trigger
    // mode changes; only its sense differs.
    constexpr PanelPoint at{77.0f, 237.0f};
    fw::FloatParam& param = v.su3() ? v.c.su3_rate : v.c.rate;
    if (state.held_trigger == 1) {
        // MIDI plays the rate: the knob only shows it.
        const Response r = face.interaction("CIRCUIT RATE", Sense::Hover, at, kKnob);
        // The two relaxed loads are independent, so count and rate may come from slightly
        // different moments. That is enough for a readout. With no active note the rate is not
        // read, and the pointer goes to the position of 0 Hz, held within 0..1.
        const bool waiting = display.active_notes.load(std::memory_order_relaxed) == 0;
        const float live = waiting ? 0.0f : display.rate.load(std::memory_order_relaxed);
        face.rotary("CIRCUIT RATE", waiting ? std::string("WAITING FOR NOTE") : hz_text(live),
                    false, at, clamp01(param.preview_normalized(live)), r.hovered);
        if (r.hovered) {
            face.hover("MIDI controls circuit rate. Use Free or Lock to edit the circuit rate.");
        }
        return r;
    }
    const Response r = face.interaction("CIRCUIT RATE", Sense::ClickAndDrag, at, kKnob);
    const DialResult d = face.edit_dial(r, param, face.current(fw::ParamPtr(param)));
    // On a frame that edits the knob, the value is taken from the new position and snapped to the
    // parameter's step, so text and pointer show the edit at once.
    const float shown = d.changed ? snapped_plain(param, d.position) : v.plain(param);
    // The octave factor changes the text but not the pointer: with the parameter at 100 Hz and the
    // octave switch down, the text reads 50.0 Hz while the pointer stays at the position of 100
    // Hz.
    face.rotary("CIRCUIT RATE", hz_text(shown * octave), false, at,
                clamp01(param.preview_normalized(shown)), r.hovered);
    if (r.hovered) face.hover(kKnobHover);
    return r;
}

// A knob or toggle that blends a transform in; `enable` switches it on or
// off as one gesture.
struct Blend {
    const char* label;
    fw::FloatParam& amount;
    bool enabled;
    // Type-erased because the enable may be a switch or the integer engine mode. That is why the
    // on and off values come along in normalized form, ready for `gesture`.
    fw::ParamPtr enable;
    float on_value;  // normalized value of the enable when on
    float off_value; // and when off
    PanelPoint at;
};

// The stored amount and the enable are separate parameters, and a disabled blend reads as 0
// whatever amount is stored. A stored 0.6 with the enable off therefore shows 0.0 % as a knob and
// 0 as a toggle.
void blend_control(const Faceplate& face, const View& v, bool knobs, const Blend& b) {
    const fw::ParamPtr amount(b.amount);
    if (knobs) {
        const Response r = face.interaction(b.label, Sense::ClickAndDrag, b.at, kKnob);
        // A disabled blend starts its drag from the position of zero, not from the stored amount,
        // so the knob does not jump away from what it shows.
        const float start = b.enabled ? face.current(amount) : b.amount.preview_normalized(0.0f);
        const DialResult d = face.edit_dial(r, b.amount, start);
        float shown = b.enabled ? v.plain(b.amount) : 0.0f;
        if (d.changed) shown = snapped_plain(b.amount, d.position);
        // `edit_dial` has already set the amount, so the blend is switched on with the new value
        // in place. The next frame counts the pending enable as on, so a continuing drag does not
        // repeat this gesture. Turning the knob back to zero leaves the enable on.
        if (d.changed && shown > 0.0f && !b.enabled) face.gesture(b.enable, b.on_value);
        face.rotary(b.label, percent(shown), false, b.at,
                    clamp01(b.amount.preview_normalized(shown)), r.hovered);
        if (r.hovered) face.hover(kBlendHover);
        return;
    }
    const float shown = b.enabled ? v.plain(b.amount) : 0.0f;
    const Response r = face.round_toggle(b.label, b.at, shown);
    if (r.hovered) face.hover(kBlendHover);
    if (!r.clicked) return;
    // Switching off leaves the amount untouched. A blend that is enabled with amount 0 looks off,
    // so a click on it takes the path below and turns it fully on.
    if (b.enabled && shown > 0.0f) {
        face.gesture(b.enable, b.off_value);
        return;
    }
    // Switching on from the toggle means full strength: a stored 0.6 is overwritten with 1.0
    // before the enable is set. The test spares the host a gesture when the amount is already 1.
    if (v.plain(b.amount) != 1.0f) face.gesture(amount, b.amount.preview_normalized(1.0f));
    face.gesture(b.enable, b.on_value);
}

struct Detented {
    const char* label;
    fw::IntParam& param;
    // Number of positions; the values drawn run from 0 to `detents` - 1.
    int detents;
    float x;
};

// `which` is the index in the `detented` array in `draw`, so 2 and 3 must stay MOTH and ORDER
// there. The clamps keep an out-of-range value inside the name tables.
std::string detent_text(std::size_t which, int value) {
    static constexpr std::array<const char*, 3> kMoth{"OFF", "JI", "ET"};
    static constexpr std::array<const char*, 6> kOrder{"RGB", "BGR", "GBR", "GRB", "RBG", "BRG"};
    if (which == 2) return kMoth[static_cast<std::size_t>(std::clamp(value, 0, 2))];
    if (which == 3) return kOrder[static_cast<std::size_t>(std::clamp(value, 0, 5))];
    return value == 0 ? std::string("OFF") : std::to_string(value);
}

// A drop-down of choices; the choice made, or -1.
int choose(const Scene& scene, const Surface& surface, const char* id, PanelPoint at, float width,
           const std::string& preview, const char* const* items, int count, int current) {
    Scene::WidgetScope scope(scene);
    scope.at(surface.map(at.x, at.y));
    scope.width(surface.length(width));
    int chosen = -1;
    // ImGui draws the combo's text itself, not `Surface::text`, so it is logged by hand here.
    if (surface.log != nullptr) {
        surface.log->push_back({preview, surface.map(at.x + width * 0.5f, at.y), kFaceCream, 0.0f});
    }
    if (ImGui::BeginCombo(id, preview.c_str())) {
        for (int i = 0; i < count; ++i) {
            // Picking the current entry also returns its index, so callers compare it with the
            // value they hold before they start a gesture.
            if (ImGui::Selectable(items[i], i == current)) chosen = i;
        }
        ImGui::EndCombo();
    }
    return chosen;
}

} // namespace

// Notes above 127 are held at 127. Note 60 gives 60 % 12 = 0 and 60 / 12 - 1 = 4, so "C4"; note 0
// gives "C-1". The cast to int comes before the subtraction because an unsigned 0 - 1 would wrap.
std::string note_name(std::uint32_t note) {
    static constexpr std::array<const char*, 12> kNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
    const std::uint32_t n = std::min<std::uint32_t>(note, 127);
    return std::string(kNames[n % 12]) + std::to_string(static_cast<int>(n / 12) - 1);
}

// Takes the raw mode and treats values outside 0..2 as `draw` does with its clamp: negative ones
// as free, larger ones as lock.
const char* trigger_text(std::int32_t held_trigger) noexcept {
    if (held_trigger <= 0) return "RATE: FREE";
    if (held_trigger == 1) return "RATE: MIDI";
    return "RATE: LOCK";
}

// Adds a plus sign only above zero; printf supplies the minus itself. 0.25 gives "+25.0 %", 0
// gives "0.0 %" and -0.25 gives "-25.0 %".
std::string twist_text(float value) {
    char text[32];
    const double v = 100.0 * static_cast<double>(value);
    std::snprintf(text, sizeof text, v > 0.0 ? "+%.1f %%" : "%.1f %%", v);
    return text;
}

void draw(const Scene& scene, const Surface& surface, UiState& state, ::ferrant::Controls& c,
          ::ferrant::DisplayState& display, const std::shared_ptr<fw::GuiContext>& context,
          FaceplateMemory& memory, std::size_t oscillator, const mod_drag::Routing* routing) {
    // Scopes the widget ids by oscillator, so equal labels on two oscillators get different ids
    // and with them separate entries in the dial memory. It needs the `PopID` at the end, so an
    // early return in between would unbalance the id stack.
    ImGui::PushID(static_cast<int>(oscillator));
    // Right after knob i: the knob takes modulation drops.
    const auto drop_target = [&](std::size_t knob) {
        if (routing == nullptr) return;
        // Must run before another item is submitted, since both the flags and `last_item` describe
        // the most recent one. The index names the modulation target and does not follow drawing
        // order: output passes 6, and dry / wet, drawn after it, passes 5.
        const bool enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
        routing->draw_destination(rack_modulation::imgui::last_item(enabled),
                                  knob_target(oscillator, knob), true);
    };
    const Faceplate face(scene, surface, context, memory);
    const View v{face, c};
    const bool su3 = v.su3();
    const std::int32_t trigger = std::clamp<std::int32_t>(state.held_trigger, 0, 2);
    const bool midi = trigger == 1;
    // The octave switch scales the shown rate in Free and Lock only; under MIDI the factor stays
    // 1.
    const float octave = midi ? 1.0f : (v.on(c.octave_down) ? 0.5f : 1.0f);

    // 1. The circuit display.
    draw_display(scene, state);

    // 2. The switch row.
    face.switch_("MPE", c.mpe, "OFF", 77.0f, "ON",
                 "Enable per-note pitch bend, pressure and CC74.");
    face.switch_("OCTAVE", c.octave_down, "OCT 0", 161.0f, "OCT \u22121",
                 "Lower this oscillator by one octave, including MIDI and Lock.");
    face.switch_("BYPASS", c.bypass, "OFF", 245.0f, "ON", "Bypass this oscillator\u2019s engine.");
    // Left out in SU(3) mode, where the slot of the CNOT control holds the SU3 MIXING knob
    // instead.
    if (!su3) {
        face.switch_("CNOT CONTROL", c.cnot_toggle_ui, "KNOB", 329.0f, "TOGGLE",
                     "Switch CNOT between a continuous knob and an on/off control.");
    }
    face.switch_("TRANSFORM CONTROL", c.transform_knobs, "TOGGLES", 450.0f, "MIX KNOBS",
                 "Choose round on/off controls or continuous blend knobs for SU(3), 8D, 21 "
                 "Colors and Subhex.");

    // 3. The trigger mode.
    {
        const Response r = button(scene, surface, trigger_text(state.held_trigger), 43.0f, 141.0f,
                                  108.0f, trigger != 0);
        if (r.hovered) face.hover("Cycle Free, MIDI, and Lock trigger modes.");
        if (r.clicked) {
            // Steps 0, 1, 2 and back to 0, starting from the clamped mode. `trigger` keeps its old
            // value for the rest of this frame, so the voices row appears or goes on the next one.
            state.held_trigger = (trigger + 1) % 3;
            state.trigger_pending = true;
        }
    }

    // 4. Voices and the note range, in MIDI and Lock.
    if (trigger != 0) {
        const fw::ParamPtr limit(c.voice_limit);
        const int voices = v.integer(limit);
        static constexpr std::array<const char*, 16> kCounts{
            "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"};
        // List indices are one below the voice count: with 5 voices, entry 4 is highlighted, and
        // picking entry 7 sets 8 voices.
        const int chosen =
            choose(scene, surface, "##voices", {161.0f, 142.0f}, 100.0f,
                   "VOICES: " + std::to_string(voices), kCounts.data(), 16, voices - 1);
        if (chosen >= 0 && chosen + 1 != voices) {
            face.gesture(limit, limit.preview_normalized(static_cast<float>(chosen + 1)));
        }
        const std::string range =
            note_name(display.range_low.load(std::memory_order_relaxed)) + "\u2013" +
            note_name(display.range_high.load(std::memory_order_relaxed)) + " \u00b7 " +
            std::to_string(display.active_notes.load(std::memory_order_relaxed)) + " VOICES";
        surface.text(scene, range, kFaceGrey, 333.0f, 154.0f, 9.0f);
    }

    // 5.-11. The circuit knobs.
    rate_knob(face, v, state, display, octave);
    drop_target(0);
    face.continuous("FEEDBACK", su3 ? c.su3_feedback : c.feedback, false, 203.0f, 237.0f, 0.0f);
    drop_target(1);
    if (su3) {
        face.continuous("SU3 MIXING", c.su3_mix, false, 329.0f, 237.0f, 0.0f);
    } else if (v.on(c.cnot_toggle_ui)) {
        const float cnot = v.plain(c.cnot);
        const Response r = face.round_toggle("CNOT", {329.0f, 237.0f}, cnot);
        // Any value below 0.5 goes to 1 and the rest go to 0, so an in-between value left by the
        // knob, such as 0.3, becomes 1 on the first click.
        if (r.clicked)
            face.gesture(fw::ParamPtr(c.cnot),
                         c.cnot.preview_normalized(cnot < 0.5f ? 1.0f : 0.0f));
    } else {
        face.continuous("CNOT", c.cnot, false, 329.0f, 237.0f, 0.0f);
    }
    drop_target(2);
    {
        // A finite live reading replaces the parameter's value in the display. A NaN or infinite
        // one makes the knob fall back to the parameter itself.
        const float live = display.live_output.load(std::memory_order_relaxed);
        face.continuous("OUTPUT", su3 ? c.su3_level : c.gain, std::isfinite(live), 203.0f, 373.0f,
                        live);
        drop_target(6);
    }
    face.continuous("DRY / WET", su3 ? c.su3_wet : c.wet, false, 77.0f, 373.0f, 0.0f);
    drop_target(5);
    {
        // Built by hand instead of through `continuous`, because the twist needs its own signed
        // text.
        constexpr PanelPoint at{77.0f, 509.0f};
        const Response r = face.interaction("SU3 TWIST", Sense::ClickAndDrag, at, kKnob);
        const DialResult d =
            face.edit_dial(r, c.su3_twist, face.current(fw::ParamPtr(c.su3_twist)));
        const float shown =
            d.changed ? snapped_plain(c.su3_twist, d.position) : v.plain(c.su3_twist);
        face.rotary("SU3 TWIST", twist_text(shown), false, at,
                    clamp01(c.su3_twist.preview_normalized(shown)), r.hovered);
        if (r.hovered) face.hover(kKnobHover);
        drop_target(3);
    }
    face.continuous("SU3 INPUT", c.su3_drive, false, 203.0f, 509.0f, 0.0f);
    drop_target(4);

    // 13. The colour encoding.
    {
        const bool icosik = v.on(c.icosik);
        const Response r = face.round_toggle(icosik ? "COLOR: ICOSIK" : "COLOR: RGB",
                                             {329.0f, 373.0f}, icosik ? 1.0f : 0.0f);
        if (r.hovered) face.hover("Switch the input, feedback, and output color encoding.");
        if (r.clicked) face.gesture(fw::ParamPtr(c.icosik), icosik ? 0.0f : 1.0f);
    }

    // 14. The blends.
    const bool knobs = v.on(c.transform_knobs);
    const fw::ParamPtr mode(c.engine_mode);
    // The enable here is the engine mode, whose plain values 1 and 0 have to be converted to
    // normalized ones. The other three blends are enabled by switches, where 1 and 0 already are
    // the normalized values.
    blend_control(face, v, knobs,
                  {"SU(3)",
                   c.engine_blend,
                   su3,
                   mode,
                   mode.preview_normalized(1.0f),
                   mode.preview_normalized(0.0f),
                   {329.0f, 509.0f}});
    blend_control(
        face, v, knobs,
        {"8D", c.anna_amount, v.on(c.anna), fw::ParamPtr(c.anna), 1.0f, 0.0f, {77.0f, 645.0f}});
    blend_control(face, v, knobs,
                  {"21 COLORS",
                   c.palette21_amount,
                   v.on(c.palette21),
                   fw::ParamPtr(c.palette21),
                   1.0f,
                   0.0f,
                   {203.0f, 645.0f}});
    blend_control(face, v, knobs,
                  {"SUBHEX",
                   c.subhex_amount,
                   v.on(c.subhex),
                   fw::ParamPtr(c.subhex),
                   1.0f,
                   0.0f,
                   {329.0f, 645.0f}});

    // 15. The detented mode knobs.
    const std::array<Detented, 4> detented{{{"DYN", c.dyn_mode, 8, 525.0f},
                                            {"LAB", c.lab_mode, 12, 655.0f},
                                            {"MOTH", c.moth_mode, 3, 785.0f},
                                            {"ORDER", c.color_order, 6, 915.0f}}};
    for (std::size_t k = 0; k < detented.size(); ++k) {
        const Detented& d = detented[k];
        const fw::ParamPtr p(d.param);
        const PanelPoint at{d.x, 190.0f};
        const Response r = face.interaction(d.label, Sense::ClickAndDrag, at, kKnob);
        const DialResult turned = face.edit_dial(r, p, d.detents, face.current(p));
        // A turned knob shows the detent its new position falls on, otherwise the parameter's
        // value. The clamp keeps either within the detents, and the pointer is placed from the
        // resulting whole number, so it moves from detent to detent instead of following the drag.
        const int value =
            std::clamp(turned.changed ? d.param.range().unnormalize(turned.position) : v.integer(p),
                       0, d.detents - 1);
        face.rotary(d.label, detent_text(k, value), true, at, d.param.range().normalize(value),
                    r.hovered);
        if (r.hovered) face.hover(kDetentHover);
    }

    // 16. The input.
    {
        static constexpr std::array<const char*, 4> kInputs{"MID", "LEFT", "RIGHT", "SIDE"};
        const fw::ParamPtr source(c.source);
        int current = v.integer(source);
        // An out-of-range source is shown as MID, which also keeps the index inside `kInputs`.
        if (current < 0 || current > 3) current = 0;
        const int chosen =
            choose(scene, surface, "##input", {43.0f, 716.0f}, 110.0f,
                   std::string("INPUT  ") + kInputs[static_cast<std::size_t>(current)],
                   kInputs.data(), 4, current);
        // Compares with the parameter and not with the corrected `current`: if the stored source
        // is 5, the list shows MID, and picking MID still writes 0.
        if (chosen >= 0 && chosen != v.integer(source)) {
            face.gesture(source, source.preview_normalized(static_cast<float>(chosen)));
        }
    }

    // 17. The circuit reset.
    if (button(scene, surface, "RESET CIRCUIT", 172.0f, 716.0f, 105.0f, false).clicked) {
        display.reset_request.store(1, std::memory_order_relaxed);
        // The ribbon restarts together with the circuit request, from the present heads and the
        // rate implied by the knobs, engine, octave and trigger mode.
        RateInputs in;
        in.rate = v.plain(c.rate);
        in.su3_rate = v.plain(c.su3_rate);
        in.su3_engine = su3;
        in.engine_blend = v.plain(c.engine_blend);
        in.octave_down = v.on(c.octave_down);
        in.held_trigger = trigger;
        in.live_rate = 0.0f; // the knobs' rate, never the live one
        state.ribbon.reset(finite_heads(state.heads), displayed_rate(in));
    }

    // 18. The output meter.
    surface.text(scene, "OUTPUT", kFaceGrey, 350.0f, 723.0f, 9.0f);
    const PanelPoint track = surface.map(295.0f, 733.0f);
    scene.fill_rect({track, surface.map(405.0f, 737.0f)}, IM_COL32(24, 22, 18, 255),
                    surface.length(1.0f));
    // The full bar is 110 units wide, so a peak of 0.5 ends at 295 + 55 = 350. Peaks above 1 fill
    // the track, and a NaN becomes 0 and draws no bar.
    const float peak = clamp01(static_cast<float>(state.peak));
    if (peak > 0.0f) {
        scene.fill_rect({track, surface.map(295.0f + 110.0f * peak, 737.0f)}, kFaceAmber,
                        surface.length(1.0f));
    }
    ImGui::PopID();
}

} // namespace quillory::ui::zephyl::zephyl_faceplate_ui
