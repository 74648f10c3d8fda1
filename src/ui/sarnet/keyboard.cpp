/*
 * Draws a 13-key keyboard and turns mouse presses into note-on and note-off actions, holding at
 * most one note at a time. The held note, octave, hold switch and drawn flag live in UiState,
 * shared by the functions here. keyboard() starts and ends notes while it is drawn; end_frame must
 * run after it in each frame, to end a note whose keyboard has disappeared. engine_change ends the
 * note and the hold on the engine being left. All of these end notes through release.
 */
#include "src/ui/sarnet/keyboard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"

namespace quillory::ui::sarnet::keyboard {

namespace {

constexpr std::array<const char*, 12> kNoteNames{
    "C", "D\u266d", "D", "E\u266d", "E", "F", "G\u266d", "G", "A\u266d", "A", "B\u266d", "B"};

bool free_rate(const engine_ui::Target& target) {
    if (target.gestures.connected()) {
        return target.gestures.current(fw::ParamPtr(target.controls.running)) >= 0.5f;
    }
    return target.ui.local_free_rate;
}

void octave_row(engine_ui::Target& target) {
    UiState& ui = target.ui;
    if (ImGui::Button("Oct \u2212")) ui.octave = std::max(ui.octave - 1, 1);
    engine_ui::note_item("Oct \u2212");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    char octave_text[8];
    std::snprintf(octave_text, sizeof octave_text, "C%d", ui.octave);
    const std::string octave = octave_text;
    ImGui::TextUnformatted(octave.c_str());
    engine_ui::note_item("octave " + octave);
    ImGui::SameLine();
    if (ImGui::Button("Oct +")) ui.octave = std::min(ui.octave + 1, 6);
    engine_ui::note_item("Oct +");
    if (const std::optional<std::string> label = hold_label(target.engine)) {
        ImGui::SameLine();
        if (ImGui::Checkbox(label->c_str(), &ui.hold)) {
            // Checkbox has already flipped ui.hold when it returns true, so this sends the new
            // state.
            engine_ui::engine_action(target,
                                     dsp::EngineAction::simple(dsp::op::sustain, ui.hold ? 1 : 0));
        }
        engine_ui::note_item(*label);
    }
}

// Plays `note` from a press on its key.
void press(engine_ui::Target& target, int note) {
    UiState& ui = target.ui;
    const std::uint64_t engine = target.engine.index();
    // 1. The note held so far ends first.
    if (ui.held_engine_note.held) release(ui, target.display, target.gestures, engine);
    ui.held_engine_note = HeldNote{};
    // 2. Engines that take their pitch from a parameter are retuned.
    const std::uint64_t e = engine;
    // Engine 12 is retuned only at the free rate; the other three are retuned at either rate.
    if (e == 14 || e == 15 || e == 16 || (e == 12 && free_rate(target))) {
        const std::span<const dsp::ParamSpec> specs = dsp::spec_table(target.engine);
        double hz = note_frequency(note);
        // Clamped to the range of the parameter written below, so a key outside it plays the
        // nearest allowed pitch.
        if (!specs.empty()) hz = std::clamp(hz, specs[0].min, specs[0].max);
        engine_ui::write(target, 0, static_cast<float>(hz));
    } else if (target.engine == dsp::Engine::Ember) {
        engine_ui::write(target, 15, static_cast<float>(note));
    }
    // 3. Velocity.
    double velocity = 1.0;
    if (target.engine == dsp::Engine::MaterialPiano) {
        std::optional<float> height;
        if (ImGui::IsMousePosValid()) {
            // The rectangle is that of the last item, so press must be called right after its
            // key's button is drawn.
            const float top = ImGui::GetItemRectMin().y;
            const float h = ImGui::GetItemRectSize().y;
            if (h > 0.0f) height = (ImGui::GetIO().MousePos.y - top) / h;
        }
        velocity = piano_velocity(height);
    }
    // 4. The note itself, 5. recorded.
    engine_ui::engine_action(target,
                             dsp::EngineAction::note_on(static_cast<std::uint8_t>(note), velocity));
    ui.held_engine_note.held = true;
    ui.held_engine_note.note = static_cast<std::uint8_t>(note);
    // Remembers where the note started, so its note-off reaches that engine even if another is
    // selected by then.
    ui.held_engine_note.engine = static_cast<std::uint8_t>(engine);
}

} // namespace

std::string key_label(int note) {
    const int n = std::max(note, 0);
    std::string label = kNoteNames[static_cast<std::size_t>(n % 12)];
    // Note 60 gives 60 / 12 - 1 = 4, so "C4", matching the octave shown in octave_row.
    label.append(std::to_string(n / 12 - 1));
    return label;
}

std::optional<std::string> hold_label(dsp::Engine engine) {
    switch (engine.index()) {
    case 2:
    case 5:
    case 9:
    case 13:
    case 17:
    case 18:
        return "Hold";
    case 10:
        return "Sustain";
    default:
        return std::nullopt;
    }
}

float key_width(float available, bool header_row) noexcept {
    // The 36 is twelve gaps of 3 between 13 keys: 426 available gives keys 30 wide. The other form
    // takes 4 off each key for its gap.
    const float w = header_row ? std::max((available - 36.0f) / 13.0f, 12.0f)
                               : std::max(available / 13.0f - 4.0f, 16.0f);
    return std::min(w, 46.0f);
}

double piano_velocity(std::optional<float> height) noexcept {
    // An unknown pointer height gets a fixed middle velocity. Otherwise the top of a key gives
    // 0.22, its middle 0.61 and its bottom 1.
    if (!height || !std::isfinite(*height)) return 0.727;
    return 0.22 + 0.78 * static_cast<double>(std::clamp(*height, 0.0f, 1.0f));
}

double note_frequency(int note) noexcept {
    return 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0);
}

void keyboard(engine_ui::Target& target, bool header_row) {
    UiState& ui = target.ui;
    ui.keyboard_drawn = true;
    // Keeps the notes between 24 and 96, within the byte they are stored in.
    ui.octave = std::clamp(ui.octave, 1, 6);
    ImGui::PushID("engine-keyboard");
    const float unit = target.unit > 0.0f ? target.unit : 1.0f;
    octave_row(target);
    if (header_row) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            {3.0f * unit, ImGui::GetStyle().ItemSpacing.y});
    } else {
        ImGui::SameLine();
    }
    const float width = unit * key_width(ImGui::GetContentRegionAvail().x / unit, header_row);
    for (int k = 0; k < 13; ++k) {
        const int note = 12 * (ui.octave + 1) + k;
        // Read once before the key is drawn, so the style push and pop stay paired. It also stops
        // a held key from sending a note-on in each frame.
        const bool held = ui.held_engine_note.held && ui.held_engine_note.note == note;
        const std::string label = key_label(note);
        if (k > 0) ImGui::SameLine();
        ImGui::PushID(k);
        if (held)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyle().Colors[ImGuiCol_ButtonActive]);
        ImGui::Button(label.c_str(), {width, kKeyHeight * unit});
        if (held) ImGui::PopStyleColor();
        engine_ui::note_item("key " + label);
        // Requiring the mouse button excludes keyboard activation, whose note would be ended by
        // the release check below in the same frame.
        if (ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left) && !held) {
            press(target, note);
        }
        ImGui::PopID();
    }
    if (header_row) ImGui::PopStyleVar();
    // The note ends when the pointer button is up.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && ui.held_engine_note.held) {
        release(ui, target.display, target.gestures, target.engine.index());
    }
    ImGui::PopID();
}

void release(UiState& ui, sz::DisplayState& display, const Gestures& gestures,
             std::uint64_t fallback) {
    const HeldNote held = ui.held_engine_note;
    // Cleared before the action is sent; a second call finds nothing held and returns.
    ui.held_engine_note = HeldNote{};
    if (!held.held) return;
    const std::uint64_t engine = held.engine == HeldNote::kNoEngine ? fallback : held.engine;
    engine_ui::engine_action(ui, display, gestures, engine, dsp::EngineAction::note_off(held.note));
}

void engine_change(UiState& ui, sz::DisplayState& display, const Gestures& gestures, int seen,
                   int engine) {
    // A seen value of -1 means there is no earlier engine to silence, and ui.hold is left as it
    // is.
    if (engine == seen || seen == -1) return;
    const std::uint64_t old = seen >= 1 && seen <= 18 ? static_cast<std::uint64_t>(seen) : 0;
    release(ui, display, gestures, old);
    if (ui.hold) {
        engine_ui::engine_action(ui, display, gestures, old,
                                 dsp::EngineAction::simple(dsp::op::sustain, 0));
    }
    // Hold starts on for Chain and off for the rest; no sustain action is sent to the new engine
    // here.
    ui.hold = engine == static_cast<int>(dsp::Engine::Chain);
}

void end_frame(UiState& ui, sz::DisplayState& display, const Gestures& gestures,
               dsp::Engine engine) {
    // Only keyboard() watches for the mouse button going up, so without this a note would keep
    // sounding once the keyboard is no longer drawn.
    if (!ui.keyboard_drawn) release(ui, display, gestures, engine.index());
    ui.keyboard_drawn = false;
}

} // namespace quillory::ui::sarnet::keyboard
