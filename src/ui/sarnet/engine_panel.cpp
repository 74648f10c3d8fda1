/*
 * Draws the tools window in immediate mode and turns clicks, drags and typed text into parameter
 * writes, engine actions and saved seeds. panel_content runs once per frame: it takes one snapshot
 * of the parameter values and hands it down to the rows, the visual and the grid, so a write made
 * during the frame does not change what later rows read from it. State that must outlast a frame,
 * such as field texts, the drag start and the rate switch used without a connection, sits in
 * target.ui. The parsing, formatting and ring functions draw nothing and touch no panel state, so
 * they can be checked alone.
 */
#include "src/ui/sarnet/engine_panel.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/ui/sarnet/engine/engine_visuals.hpp"
#include "src/ui/sarnet/engine/painter.hpp"
#include "src/ui/sarnet/keyboard.hpp"

namespace quillory::ui::sarnet::engine_ui {

namespace {

constexpr ImU32 kVisualFill = IM_COL32(25, 30, 42, 255);
constexpr ImU32 kRingOutline = IM_COL32(49, 67, 62, 77);
constexpr ImU32 kSamplesLine = IM_COL32(161, 133, 93, 166);
constexpr float kRingRadius = 74.8f;

// The result is a view into the caller's text and must not outlive it. Blank text has to return
// early, because substr with npos as its start throws, and a throw here would end the program.
std::string_view trim(std::string_view text) noexcept {
    constexpr std::string_view space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

bool is_hex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex has accepted; anything else lands in the upper-case branch and
// yields a meaningless number.
unsigned hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// A missing or non-finite entry reads as 0, so drawing code can index past a short list and no NaN
// reaches a coordinate.
double at(const std::vector<double>& list, std::size_t i) noexcept {
    return i < list.size() && std::isfinite(list[i]) ? list[i] : 0.0;
}

// The switch has two homes: the running parameter while gestures are connected (normalized, on
// from 0.5), and a flag in the UI state otherwise. header_row writes to whichever one is read
// here.
bool free_rate(const Target& target) {
    if (target.gestures.connected()) {
        return target.gestures.current(fw::ParamPtr(target.controls.running)) >= 0.5f;
    }
    return target.ui.local_free_rate;
}

// The plain value of parameter k as the panel sees it now.
float plain_value(std::size_t k, std::span<const double> current) {
    // An index past the snapshot reads as 0 instead of failing.
    return k < current.size() ? static_cast<float>(current[k]) : 0.0f;
}

bool button(const char* label) {
    const bool clicked = ImGui::Button(label);
    note_item(label);
    return clicked;
}

void vertical_separator() {
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0f, 6.0f);
}

void spaced_separator() {
    ImGui::Dummy({0.0f, 6.0f * 0.5f});
    ImGui::Separator();
    ImGui::Dummy({0.0f, 6.0f * 0.5f});
}

// Picks by engine index alone; header_row also requires the free rate to be on.
bool shows_free_note_in_header(dsp::Engine engine) noexcept {
    switch (engine.index()) {
    case 2:
    case 5:
    case 9:
    case 10:
    case 13:
    case 18:
        return true;
    default:
        return false;
    }
}

void header_row(Target& target, std::span<const double> current) {
    sz::Controls& controls = target.controls;
    // The copy supplies the terminating zero that c_str() callers need; a string_view does not
    // promise one.
    const std::string name(target.engine.name());
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(231, 216, 247, 255));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(name.c_str());
    ImGui::PopStyleColor();
    vertical_separator();
    bool on = free_rate(target);
    const char* rate = on ? "RATE: FREE" : "RATE: MIDI";
    if (button(rate)) {
        if (target.gestures.connected()) {
            target.gestures.discrete(fw::ParamPtr(controls.running), on ? 0.0f : 1.0f);
        } else {
            target.ui.local_free_rate = !target.ui.local_free_rate;
        }
        // Flipping the local copy makes the slider below appear or vanish in this same frame,
        // without reading the switch again.
        on = !on;
    }
    if (on && shows_free_note_in_header(target.engine)) {
        ImGui::SameLine();
        const fw::ParamPtr p(controls.free_note);
        // The gesture side holds normalized values, so the note is converted to plain, rounded for
        // the slider, and converted back when sent.
        int note = static_cast<int>(std::lround(p.preview_plain(target.gestures.current(p))));
        ImGui::SetNextItemWidth(140.0f);
        // Without a connection a moved slider has nowhere to store its note, and the next frame
        // shows the current value again.
        if (ImGui::SliderInt("Free note", &note, 12, 108) && target.gestures.connected()) {
            // The clamp matters because ImGui lets a user type a number outside a slider's range
            // with Ctrl+click.
            target.gestures.discrete(p, controls.free_note.preview_normalized(
                                            static_cast<float>(std::clamp(note, 12, 108))));
        }
        note_item("Free note");
    }
    ImGui::SameLine();
    engine_actions(target, current);
}

void exact_rate_row(Target& target, std::span<const double> current) {
    UiState& ui = target.ui;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Exact circuit rate at C3 (Hz)");
    ImGui::SameLine();
    // Filled only while empty, so half-typed text survives from frame to frame. The field
    // therefore does not follow later changes of parameter 0 by itself; clearing it brings the
    // current rate back.
    if (ui.rate_text.empty()) ui.rate_text = rate_text(plain_value(0, current));
    ImGui::SetNextItemWidth(135.0f);
    const bool enter =
        ImGui::InputText("##exact-rate", &ui.rate_text, ImGuiInputTextFlags_EnterReturnsTrue);
    note_item("rate field");
    ImGui::SameLine();
    // The button has to stand first: with enter in front, short-circuit evaluation would skip
    // drawing it in the frame where Enter is pressed.
    if (button("Set rate") || enter) {
        // Refused text writes nothing and stays in the field. Accepted text also stays as typed,
        // so "3000" writes 2000 but still reads "3000".
        if (const std::optional<float> rate = parse_rate(ui.rate_text)) write(target, 0, *rate);
    }
    constexpr std::array<std::pair<const char*, float>, 4> presets{
        {{"2 Hz", 2.0f}, {"32 Hz", 32.0f}, {"128 Hz", 128.0f}, {"512 Hz", 512.0f}}};
    for (const auto& [label, hz] : presets) {
        ImGui::SameLine();
        if (button(label)) {
            write(target, 0, hz);
            // Set by hand because the refill above happens only for an empty field.
            ui.rate_text = std::to_string(static_cast<int>(hz));
        }
    }
}

void polyline(ImDrawList* painter, std::span<const ImVec2> points, ImU32 colour, float width) {
    if (points.size() >= 2) {
        painter->AddPolyline(points.data(), static_cast<int>(points.size()), colour, 0, width);
    }
}

// Places n nodes around the centre and draws links or an outline over them. Node 0 is at the top
// and the order is clockwise, since screen y grows downwards; ring_node inverts this layout, so
// the two must change together.
void ring(Target& target, ImDrawList* painter, ImVec2 centre, const dsp::View& view, bool hit) {
    const bool chain = target.engine == dsp::Engine::Chain;
    const bool soliton = target.engine == dsp::Engine::SolitonRacetrack;
    // Chain has six nodes whatever the view holds. The others get one per primary value, with a
    // minimum of 1 so the division by n below stays valid for an empty view.
    const std::size_t n = chain ? 6 : std::max<std::size_t>(view.primary.size(), 1);
    std::vector<ImVec2> nodes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = static_cast<double>(i) * 2.0 * std::numbers::pi / static_cast<double>(n) -
                         std::numbers::pi / 2.0;
        double r = kRingRadius;
        // The value pushes a node in or out: 0 leaves it at 74.8, -0.9 pulls it in to about 39.8
        // and 1.25 pushes it to about 123.4. That last radius passes half of the 220-point height,
        // and the clip rectangle cuts it.
        if (soliton) r *= 1.0 + 0.52 * std::clamp(at(view.primary, i), -0.9, 1.25);
        nodes[i] = {centre.x + static_cast<float>(r * std::cos(a)),
                    centre.y + static_cast<float>(r * std::sin(a))};
    }
    painter->AddCircle(centre, kRingRadius, kRingOutline, 64, 1.0f);
    if (soliton && n >= 2) {
        painter->AddPolyline(nodes.data(), static_cast<int>(n), kMint, ImDrawFlags_Closed, 2.0f);
    }
    if (chain) {
        for (const std::array<double, 4>& item : view.segments) {
            // Entries 0 and 1 are node numbers and entry 2 is a weight. The numbers stay doubles
            // until the range check below, because casting a too large double to an integer is
            // undefined.
            const double a = std::isfinite(item[0]) ? std::max(std::trunc(item[0]), 0.0) : 0.0;
            const double b = std::isfinite(item[1]) ? std::max(std::trunc(item[1]), 0.0) : 0.0;
            const double w = std::isfinite(item[2]) ? item[2] : 0.0;
            if (a > static_cast<double>(n - 1) || b > static_cast<double>(n - 1)) continue;
            painter->AddLine(nodes[static_cast<std::size_t>(a)], nodes[static_cast<std::size_t>(b)],
                             kAmber, static_cast<float>(5.0 * w + 1.0));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        painter->AddCircleFilled(nodes[i], chain ? 14.0f : 4.0f,
                                 at(view.primary, i) > 0.5 ? kAmber : kMint);
    }
    // Refers to the last submitted ImGui item, the invisible button made in visual(). Submitting
    // another widget between that button and this test would break the click.
    if (hit && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const std::size_t k = ring_node({mouse.x - centre.x, mouse.y - centre.y}, n);
        // The two field rings' clicks are triggers, which the editor does
        // not send (engine_action drops them).
        engine_action(
            target, chain ? dsp::EngineAction::with_index(dsp::op::engine_action, k)
                          : dsp::EngineAction::with_f64(dsp::op::trigger, static_cast<double>(k)));
    }
}

// A press or a drag on the visual with the pointer known.
bool pointing() {
    // A press counts once, then only movement does, so a pointer held still does not rewrite the
    // parameters in each frame.
    if (!ImGui::IsItemActive() || !ImGui::IsMousePosValid()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    return ImGui::IsItemActivated() || io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
}

// Handles the engines below index 9; visual() sends the rest to the detailed renderer. Each case
// draws its own model, and the sample trace at the end is shared by all of them.
void field_visual(Target& target, ImDrawList* painter, ImVec2 min, ImVec2 max,
                  const dsp::View& view) {
    const float width = max.x - min.x;
    const ImVec2 centre{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    switch (target.engine.index()) {
    case 2:
    case 7:
    case 8:
        ring(target, painter, centre, view, true);
        break;
    case 4:
        // Entries 0 and 1 are positions as fractions of the visual's width and height.
        for (const std::array<double, 4>& item : view.segments) {
            painter->AddCircleFilled({min.x + static_cast<float>(item[0]) * width,
                                      min.y + static_cast<float>(item[1]) * kVisualHeight},
                                     3.0f, kAmber);
        }
        if (pointing()) {
            // The clamp is needed since an item stays active while the pointer is dragged outside
            // it. Here y grows downwards: 55 points below the top edge writes 0.25 to parameter 3.
            write(target, 2, std::clamp((mouse.x - min.x) / width, 0.0f, 1.0f));
            write(target, 3, std::clamp((mouse.y - min.y) / kVisualHeight, 0.0f, 1.0f));
        }
        break;
    case 5: {
        // Each segment holds two end points, x and y in units of the ring radius around the
        // centre.
        for (const std::array<double, 4>& item : view.segments) {
            painter->AddLine({centre.x + kRingRadius * static_cast<float>(item[0]),
                              centre.y + kRingRadius * static_cast<float>(item[1])},
                             {centre.x + kRingRadius * static_cast<float>(item[2]),
                              centre.y + kRingRadius * static_cast<float>(item[3])},
                             kMint, 1.1f);
        }
        const std::size_t n = view.primary.size();
        std::vector<ImVec2> points;
        // Testing n >= 2 in the loop condition keeps the division by n - 1 away from zero; shorter
        // lists leave no points and no line.
        for (std::size_t i = 0; n >= 2 && i < n; ++i) {
            // The curve rests 35 points above the bottom edge, and a value of 1 lifts it by 18.
            points.push_back({min.x + width * static_cast<float>(i) / static_cast<float>(n - 1),
                              max.y - 35.0f - 18.0f * static_cast<float>(at(view.primary, i))});
        }
        polyline(painter, points, kAmber, 1.0f);
        break;
    }
    case 1:
    case 3:
    case 6: {
        const std::size_t n = view.primary.size();
        std::vector<ImVec2> points;
        for (std::size_t i = 0; n >= 2 && i < n; ++i) {
            // Values are held to -1..1, so the curve reaches at most 83.6 points from the centre
            // and keeps 26.4 points free above and below.
            points.push_back({min.x + width * static_cast<float>(i) / static_cast<float>(n - 1),
                              centre.y - 83.6f * static_cast<float>(
                                                     std::clamp(at(view.primary, i), -1.0, 1.0))});
        }
        polyline(painter, points, kMint, 1.5f);
        // Three engines share this curve, but only Airtrace takes the pointer.
        if (target.engine == dsp::Engine::Airtrace && pointing()) {
            write(target, 0, std::clamp((mouse.x - min.x) / width, 0.0f, 1.0f));
            // Height is flipped compared with case 4: the top edge gives 1, so 55 points below it
            // writes 0.75.
            write(target, 1, std::clamp(1.0f - (mouse.y - min.y) / kVisualHeight, 0.0f, 1.0f));
        }
        break;
    }
    default:
        break;
    }
    const std::size_t n = view.scope.size();
    std::vector<ImVec2> points;
    for (std::size_t i = 0; n >= 2 && i < n; ++i) {
        const float s = std::isfinite(view.scope[i]) ? view.scope[i] : 0.0f;
        points.push_back({min.x + width * static_cast<float>(i) / static_cast<float>(n - 1),
                          max.y - 12.0f - 22.0f * s});
    }
    polyline(painter, points, kSamplesLine, 1.0f);
}

// Moves parameters 0 and 1 relative to their values at the press, so clicking does not make them
// jump to the pointer.
void contact_drag(Target& target, float width, std::span<const double> current) {
    UiState& ui = target.ui;
    if (!ImGui::IsItemActive()) {
        // The drag stopped, or was cut off with the window.
        ui.contact_drag_start.reset();
        return;
    }
    // The start is kept because dx and dy below count from the press. Adding that total to the
    // already moved values in each frame would make the drag run away.
    if (ImGui::IsItemActivated() || !ui.contact_drag_start) {
        ui.contact_drag_start = std::pair{plain_value(0, current), plain_value(1, current)};
    }
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseDelta.x == 0.0f && io.MouseDelta.y == 0.0f) return;
    const float dx = io.MousePos.x - io.MouseClickedPos[0].x;
    const float dy = io.MousePos.y - io.MouseClickedPos[0].y;
    const auto [s0, s1] = *ui.contact_drag_start;
    // At a width of 500 the full range takes 240 points, so 60 points to the right of a start at
    // 0.5 gives 0.75. Vertically it takes 160 points, and dragging down lowers the value.
    write(target, 0, std::clamp(s0 + dx / (0.48f * width), 0.0f, 1.0f));
    write(target, 1, std::clamp(s1 - dy / 160.0f, 0.0f, 1.0f));
}

void visual(Target& target, std::span<const double> current) {
    // The minimum of 1 avoids a zero-sized InvisibleButton, which ImGui asserts on, and divisions
    // by zero where pointer positions are scaled.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // Reserves the area and catches the mouse; the pictures are painted over its rectangle. The
    // click and drag tests further down read this item's state.
    ImGui::InvisibleButton("##engine-visual", {width, kVisualHeight});
    note_item("visual");
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(min, max, true);
    painter->AddRectFilled(min, max, kVisualFill, 10.0f);
    if (target.engine.index() >= 9) {
        draw_detailed_visual(painter, target.fonts, min, max, target.engine, target.ui.view,
                             free_rate(target));
        if (target.engine == dsp::Engine::Contact) contact_drag(target, width, current);
        if (target.engine == dsp::Engine::Ember && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            // A cell of an 8 x 4 grid: a trigger, which engine_action drops.
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            // The clamp covers a pointer exactly on the right edge, which would give column 8. At
            // a width of 400, x = 130 gives 2.6 and so column 2; y = 120 gives row 2, and the cell
            // sent is 2 * 8 + 2 = 18.
            const int column =
                std::clamp(static_cast<int>(std::floor((mouse.x - min.x) / width * 8.0f)), 0, 7);
            const int row = std::clamp(
                static_cast<int>(std::floor((mouse.y - min.y) / kVisualHeight * 4.0f)), 0, 3);
            engine_action(target,
                          dsp::EngineAction::with_f64(dsp::op::trigger, row * 8.0 + column));
        }
    } else {
        field_visual(target, painter, min, max, target.ui.view);
    }
    painter->PopClipRect();
}

void seed_row(Target& target, const dsp::Patch& patch) {
    UiState& ui = target.ui;
    const int engine = static_cast<int>(target.engine.index());
    const SeedWords words = seed_words(patch.seed);
    // The field is refilled from the patch when the shown engine differs from the one the text was
    // made for. Otherwise the user's typing stays untouched.
    if (ui.seed_text_engine != engine) {
        ui.seed_text = seed_text(target.engine, words);
        ui.seed_text_engine = engine;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(target.engine == dsp::Engine::PercolationOscillator
                               ? "Forest seed (hex)"
                               : "Shape / chain seed");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText("##seed", &ui.seed_text);
    note_item("seed field");
    ImGui::SameLine();
    if (button("Load seed")) {
        // The current words go in because a one-word text replaces just the first and keeps the
        // other three. Text that does not parse saves nothing.
        if (const std::optional<SeedWords> seed = parse_seed(target.engine, ui.seed_text, words)) {
            save_seed(target.controls, target.engine, seed_of(*seed));
        }
    }
    ImGui::SameLine();
    if (button("New")) {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        // A clock before the epoch mixes in nothing.
        const unsigned __int128 n = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
        save_seed(target.controls, target.engine, seed_of(new_seed(words, n)));
        // No engine has index -1, so the next seed_row call refills the field from the patch it is
        // given.
        ui.seed_text_engine = -1;
    }
    ImGui::SameLine();
    // Copies the field's text as it stands, including edits that were not loaded.
    if (button("Copy")) ImGui::SetClipboardText(ui.seed_text.c_str());
}

void rhythm_row(Target& target) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Rhythm");
    const std::vector<double>& steps = target.ui.view.secondary;
    for (std::size_t n = 1; n <= 16; ++n) {
        ImGui::SameLine();
        // A missing step reads as 0 and shows as off; above 0 it is highlighted, and exactly 2
        // adds the "!".
        const double step = at(steps, n - 1);
        const std::string label = std::to_string(n) + (step == 2.0 ? "!" : "");
        ImGui::PushID(static_cast<int>(n));
        const bool selected = step > 0.0;
        if (selected) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyle().Colors[ImGuiCol_Header]);
        }
        const bool clicked = ImGui::Button(label.c_str());
        if (selected) ImGui::PopStyleColor();
        note_item("step " + std::to_string(n), label);
        // Buttons count from 1, the stored steps from 0.
        if (clicked) target.controls.advance_kick_step(n - 1);
        ImGui::PopID();
    }
}

void parameter_grid(Target& target, std::span<const double> current) {
    const std::span<const dsp::ParamSpec> specs = dsp::spec_table(target.engine);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {8.0f, 5.0f});
    // When BeginTable returns false EndTable must not be called, but the style pushed above still
    // has to be popped.
    if (!ImGui::BeginTable("##engine-parameters", 4, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::PopStyleVar();
        return;
    }
    // Stops at the shorter of the spec table and the patch's value slots, since k indexes both.
    // Two columns per parameter put two parameters on a row.
    for (std::size_t k = 0; k < specs.size() && k < dsp::Patch::value_count; ++k) {
        const dsp::ParamSpec& spec = specs[k];
        const float v = plain_value(k, current);
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        const std::string name(spec.name);
        ImGui::TextUnformatted(name.c_str());
        ImGui::TableNextColumn();
        // Includes the engine so a widget's ImGui state does not carry over to the parameter in
        // the same place of another engine: engine 12, parameter 3 gives 1203. Ids stay distinct
        // while k is below 100.
        ImGui::PushID(static_cast<int>(target.engine.index() * 100 + k));
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (!spec.choices.empty()) {
            // A value beyond the last choice keeps its index and shows "?" instead of reading past
            // the list.
            std::size_t i = choice_index(static_cast<double>(v), spec.min);
            const std::string face =
                i < spec.choices.size() ? std::string(spec.choices[i]) : std::string("?");
            const bool open = ImGui::BeginCombo("##choice", face.c_str());
            note_item("param " + name, face);
            if (open) {
                for (std::size_t j = 0; j < spec.choices.size(); ++j) {
                    const std::string choice(spec.choices[j]);
                    ImGui::PushID(static_cast<int>(j));
                    if (ImGui::Selectable(choice.c_str(), j == i)) i = j;
                    note_item(name + "/" + choice);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            const float chosen = static_cast<float>(spec.min + static_cast<double>(i));
            // An untouched whole-step value compares equal and is not written. A value between
            // steps is written back rounded: with a minimum of 0, 1.4 maps to index 1 and becomes
            // 1.
            if (chosen != v) write(target, k, chosen);
        } else {
            float value = v;
            const ImGuiSliderFlags flags = spec.log ? ImGuiSliderFlags_Logarithmic : 0;
            if (ImGui::SliderFloat("##value", &value, static_cast<float>(spec.min),
                                   static_cast<float>(spec.max), "%.3f", flags)) {
                write(target, k, value);
            }
            note_item("param " + name);
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

} // namespace

// Shifts make the byte order explicit, so the result does not depend on the host: bytes 78 56 34
// 12 become 0x12345678. seed_of is the exact inverse.
SeedWords seed_words(const sz::Seed& seed) noexcept {
    SeedWords words{};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t b = 0; b < 4; ++b) {
            words[w] |= static_cast<std::uint32_t>(seed[4 * w + b]) << (8 * b);
        }
    }
    return words;
}

sz::Seed seed_of(const SeedWords& words) noexcept {
    sz::Seed seed{};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t b = 0; b < 4; ++b) {
            seed[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
        }
    }
    return seed;
}

std::string seed_text(dsp::Engine engine, const SeedWords& words) {
    // Room for four words of 8 digits and the terminating zero.
    char buffer[40];
    if (engine == dsp::Engine::Snowflake) {
        std::snprintf(buffer, sizeof buffer, "%08x%08x%08x%08x", words[0], words[1], words[2],
                      words[3]);
    } else {
        std::snprintf(buffer, sizeof buffer, "%08x", words[0]);
    }
    return buffer;
}

// Checks every character first, then drops leading zeros, then counts digits. So "000000001F"
// gives 31 despite its ten digits, while "0x1F", a lone "+" and nine significant digits give none.
std::optional<std::uint32_t> parse_hex32(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (!is_hex(c)) return std::nullopt;
    }
    const std::size_t first = text.find_first_not_of('0');
    // All zeros must be answered here: the search found no other digit, and npos is not a valid
    // prefix length to remove.
    if (first == std::string_view::npos) return 0u;
    text.remove_prefix(first);
    if (text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    // At most 8 digits remain, 4 bits each, so no set bit is shifted out of the 32.
    for (const char c : text) value = (value << 4) | hex_value(c);
    return value;
}

std::optional<SeedWords> parse_seed(dsp::Engine engine, std::string_view text,
                                    const SeedWords& current) noexcept {
    text = trim(text);
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Full-length Snowflake text sets all four words, and one bad group refuses the whole seed.
    // Shorter Snowflake text falls through to the one-word rule below.
    if (engine == dsp::Engine::Snowflake && text.size() == 32 && ascii) {
        SeedWords words{};
        for (std::size_t g = 0; g < 4; ++g) {
            const std::optional<std::uint32_t> word = parse_hex32(text.substr(8 * g, 8));
            if (!word) return std::nullopt;
            words[g] = *word;
        }
        return words;
    }
    const std::optional<std::uint32_t> word = parse_hex32(text);
    if (!word) return std::nullopt;
    SeedWords words = current;
    words[0] = *word;
    return words;
}

SeedWords new_seed(const SeedWords& current, unsigned __int128 n) noexcept {
    constexpr unsigned __int128 mask = 0xFFFFFFFFu;
    const std::array<std::uint32_t, 4> x{
        static_cast<std::uint32_t>(n & mask), static_cast<std::uint32_t>((n << 23) & mask),
        static_cast<std::uint32_t>((n >> 82) & mask), static_cast<std::uint32_t>((n >> 59) & mask)};
    SeedWords words{};
    // The product wraps modulo 2^32, which is well defined for unsigned values. With n = 0 only
    // the multiplication acts; with n = 1 and four zero words the result is 1, 8388608, 0, 0.
    for (std::size_t i = 0; i < 4; ++i) words[i] = (current[i] * 1664525u) ^ x[i];
    return words;
}

std::optional<float> parse_rate(std::string_view text) noexcept {
    std::string s(trim(text));
    std::replace(s.begin(), s.end(), ',', '.');
    std::string_view digits = s;
    // from_chars does not accept a leading plus, so it is removed here. The extra test refuses
    // "+-3", which would otherwise be read as -3.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up, so "32 Hz" is refused, and so is "1,234.5", which has two
    // points after the replacement. Overflow such as "1e50" is refused too, not clamped.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // from_chars accepts "inf" and "nan", so they are caught here before the clamp.
    if (!std::isfinite(value)) return std::nullopt;
    return std::clamp(value, 0.25f, 2000.0f);
}

std::string rate_text(float rate) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.8f", static_cast<double>(rate));
    return buffer;
}

std::size_t ring_node(ImVec2 offset, std::size_t n) noexcept {
    if (n == 0) return 0;
    constexpr double tau = 2.0 * std::numbers::pi;
    // atan2 measures from the right-hand side; the added quarter turn moves zero to the top, where
    // ring() puts node 0.
    double angle = std::atan2(static_cast<double>(offset.y), static_cast<double>(offset.x)) +
                   std::numbers::pi / 2.0;
    angle = std::fmod(angle, tau);
    if (angle < 0.0) angle += tau;
    // Adding 0.5 before floor picks the nearest node. With n = 6, a click 10 degrees left of the
    // top is at 350 degrees, giving floor(6.33) = 6, which the modulo wraps to node 0.
    const double k = std::floor(angle / tau * static_cast<double>(n) + 0.5);
    return static_cast<std::size_t>(k) % n;
}

std::size_t choice_index(double v, double min) noexcept {
    const double i = std::round(v - min);
    // Written as a negation so that NaN also gives 0. The cap below keeps infinite or huge values
    // within what the cast can represent.
    if (!(i > 0.0)) return 0;
    return i >= 1e9 ? static_cast<std::size_t>(1e9) : static_cast<std::size_t>(i);
}

std::string_view footer_line(dsp::Engine engine) noexcept {
    switch (engine.index()) {
    case 1:
        return "Original 2\u00d7 modal hit renderer \u00b7 changing a sound builds the next strike";
    case 2:
        return "Six simulated qudits \u00b7 interference / populations / correlations";
    case 3:
        return "Locally simulated transmissions \u00b7 scan memory feeds three original readouts";
    case 4:
        return "Crowd contour becomes one oscillator cycle \u00b7 pitch and motion remain "
               "independent";
    case 5:
        return "Sixfold geometry \u00b7 density, outline or derivative projection \u00b7 MIDI or "
               "keyboard";
    case 6:
        return "Six acoustic modes \u00b7 stored heat and delayed feedback \u00b7 power off "
               "retains thermal memory";
    case 7:
        return "32-site Barkley-type field \u00b7 recovery and pulse annihilation are part of the "
               "sound";
    case 8:
        return "24-site Toda lattice \u00b7 injected pulses evolve without a sustaining oscillator";
    default:
        return "";
    }
}

void save_seed(sz::Controls& controls, dsp::Engine engine, const sz::Seed& seed) {
    controls.set_seed(engine, seed);
}

void draw_detailed_visual(ImDrawList* painter, const EditorFonts* fonts, ImVec2 min, ImVec2 max,
                          dsp::Engine engine, const dsp::View& view, bool free_rate) {
    // The tools window is laid out in screen points: panel units are
    // screen points here.
    const Scene scene(SceneTransform{}, {max.x, max.y}, painter, fonts, nullptr);
    ScenePainter scene_painter(scene);
    engine_visuals::draw(scene_painter, PanelRect{{min.x, min.y}, {max.x, max.y}},
                         static_cast<int>(engine.index()), view, free_rate);
}

void panel_content(Target& target, const dsp::Patch& patch) {
    // current points into this local array, so nothing called from here may keep the span after
    // the function returns.
    const std::array<double, dsp::Patch::value_count> values = current_values(target, patch);
    const std::span<const double> current(values);
    const std::uint64_t e = target.engine.index();
    ImGui::PushID("engine-panel");
    // 1. Header row.
    header_row(target, current);
    // 2. Percolation Oscillator's exact rate.
    if (target.engine == dsp::Engine::PercolationOscillator) exact_rate_row(target, current);
    // 3. Starting setups.
    factory_presets(target, 180.0f, current);
    // 4., 5. Status.
    ImGui::TextUnformatted(target.ui.view.text.c_str());
    if (target.ui.view.stopped) {
        ImGui::PushStyleColor(ImGuiCol_Text, kStoppedColour);
        ImGui::TextUnformatted(kStoppedText);
        ImGui::PopStyleColor();
    }
    // 6. Visual.
    visual(target, current);
    // 7. Keyboard.
    if (e == 2 || e == 5 || e >= 9) keyboard::keyboard(target, false);
    // 8. Seed or rhythm.
    if (e == 2 || e == 3 || e == 5 || e == 17) seed_row(target, patch);
    if (target.engine == dsp::Engine::KickFoundry) rhythm_row(target);
    // 9. Parameters.
    spaced_separator();
    // The footer below: a spaced separator and one line.
    const float footer = 7.0f + 4.0f * ImGui::GetStyle().ItemSpacing.y + ImGui::GetTextLineHeight();
    // The minimum of 60 keeps the grid usable in a low window; ImGui would read a negative height
    // as a distance from the bottom. EndChild must run whatever BeginChild returns, unlike
    // EndTable and EndCombo.
    if (ImGui::BeginChild("##engine-parameters-scroll",
                          {0.0f, std::max(ImGui::GetContentRegionAvail().y - footer, 60.0f)})) {
        parameter_grid(target, current);
    }
    ImGui::EndChild();
    // 10. Footer.
    spaced_separator();
    const std::string line(footer_line(target.engine));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextUnformatted(line.c_str());
    ImGui::PopStyleColor();
    ImGui::PopID();
}

} // namespace quillory::ui::sarnet::engine_ui
