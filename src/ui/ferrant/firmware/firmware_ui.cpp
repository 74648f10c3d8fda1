/*
 * Draws one oscillator's firmware patch bay with its preset toolbar, and turns clicks into
 * parameter edits. When the workspace is open, workspace_in must run before toolbar_in in a frame,
 * because it empties the drawn and cables records that the toolbar then appends to. Menu choices
 * go through pick and port clicks through connect, and both end in gesture; the cables and the
 * badge are read back from the engine through shown_firmware. State carries the cable in hand, the
 * selected preset and the status text from one frame to the next.
 */
#include "src/ui/ferrant/firmware/firmware_ui.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "framework/files/file_io.hpp"

namespace quillory::ui::zephyl::firmware_ui {

namespace fw = quillory::framework;
namespace presets = ::ferrant::presets;
using Config = ::ferrant::Controls::FirmwareConfig;

namespace {

constexpr ImU32 kCardFill = IM_COL32(34, 43, 47, 255);
constexpr ImU32 kCardOutline = IM_COL32(80, 93, 91, 255);
constexpr ImU32 kAmber = IM_COL32(203, 164, 103, 255);
constexpr ImU32 kTeal = IM_COL32(91, 193, 180, 255);
constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 255);
// 50, 106, 99 at alpha 140, premultiplied.
constexpr ImU32 kCable = IM_COL32(50 * 140 / 255, 106 * 140 / 255, 99 * 140 / 255, 140);
constexpr ImU32 kLabel = IM_COL32(220, 220, 220, 255);
// The same amber as kAmber, in the float form that ImGui's text colour calls take; change the two
// together.
const ImVec4 kAmberText{203 / 255.0f, 164 / 255.0f, 103 / 255.0f, 1.0f};
const ImVec4 kBentText{246 / 255.0f, 181 / 255.0f, 77 / 255.0f, 1.0f};
const ImVec4 kNormalText{84 / 255.0f, 105 / 255.0f, 96 / 255.0f, 1.0f};

ImVec2 add(ImVec2 a, ImVec2 b) {
    return {a.x + b.x, a.y + b.y};
}

// Reads the rectangle of the last submitted item, so it must follow that item directly, before
// another widget or Dummy is drawn.
void remember(State& state, const char* label, bool enabled = true) {
    state.drawn.push_back({label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled});
}

// The && enabled keeps a disabled button from reporting a click, so callers may use whatever the
// flag stands for, such as dereferencing the context, without testing it again.
bool button(State& state, const char* label, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label);
    if (!enabled) ImGui::EndDisabled();
    remember(state, label, enabled);
    return clicked && enabled;
}

void small_text(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// A card's frame; the layout continues inside it, 13 in from every side,
// until end_card.
void card(ImDrawList* list, ImVec2 min, ImVec2 max, const char* title) {
    list->AddRectFilled(min, max, kCardFill, 7.0f);
    list->AddRect(min, max, kCardOutline, 7.0f, 0, 1.0f);
    ImGui::SetCursorScreenPos(add(min, {13.0f, 13.0f}));
    // The group keeps every following line at the card's inner left edge.
    ImGui::BeginGroup();
    ImGui::TextColored(kAmberText, "%s", title);
    ImGui::Dummy({0.0f, 6.0f});
}

void end_card() {
    ImGui::EndGroup();
}

void gap(float height) {
    ImGui::Dummy({0.0f, height});
}

// A row: its label and a selector; returns the row's vertical centre.
float selector_row(const char* label, fw::IntParam& param, const char* const* labels,
                   std::size_t count, const char* id, fw::GuiContext* context) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    selector(param, labels, count, id, context);
    // Uses the rectangle of the combo that selector just submitted; a combo spanning y 100 to 120
    // gives 110. The caller puts the row's input port at this height, so port and menu stay level
    // when the font or padding changes.
    return (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
}

// Sends one complete edit: begin, the value mapped to the parameter's normalized range, end. The
// begin and end calls must stay paired around the set so that it counts as a single user action.
void gesture(fw::GuiContext& context, fw::IntParam& param, std::int32_t value) {
    const fw::ParamPtr p(param);
    context.raw_begin_set_parameter(p);
    context.raw_set_parameter_normalized(p, param.range().normalize(value));
    context.raw_end_set_parameter(p);
}

// Writes nothing without a cable in hand, so callers can pass a filler value in that case. The
// cable stays in hand afterwards, which lets one source be wired to several inputs by successive
// clicks. Unlike pick, it also writes a value equal to the current one.
void connect(State& state, fw::IntParam& param, std::int32_t value, fw::GuiContext* context) {
    if (state.cable && context != nullptr) gesture(*context, param, value);
}

std::string text_of(const fw::files::Error& error) {
    return std::string(error.text());
}

} // namespace

// Returns the first control with that label, so later duplicates are not found, and nullptr when
// there is none. The pointer leads into drawn and goes stale once the vector grows or is cleared,
// at the latest in the next frame.
const DrawnControl* State::find(std::string_view label) const {
    for (const DrawnControl& c : drawn)
        if (c.label == label) return &c;
    return nullptr;
}

// Clamps before narrowing to a byte: a value of 300 becomes 255, where a bare cast would wrap it
// to 44. The result passes through validated(), and both the cables and the badge are drawn from
// it rather than from raw parameter values.
Config shown_firmware(const ::ferrant::Controls& engine) {
    quorl::firmware::ConfigBytes bytes{};
    const auto params = engine.firmware_params();
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<std::uint8_t>(std::clamp(params[k]->value(), 0, 255));
    return Config::from_bytes(bytes).validated();
}

// Draws the dot, then lays an invisible 22 by 22 button over it, so the clickable area is larger
// than the visible radius of 6.5. The cursor is put back afterwards, so a port can be placed
// anywhere without shifting the layout around it. The id and index together must be unique within
// the current ImGui ID scope.
bool port(const char* id, int index, bool highlighted, ImVec2 centre) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircleFilled(centre, kPortRadius, highlighted ? kAmber : kTeal);
    list->AddCircle(centre, kPortRadius, kBlack, 0, 1.5f);
    const ImVec2 back = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({centre.x - kPortReach, centre.y - kPortReach});
    ImGui::PushID(id);
    ImGui::PushID(index);
    const bool clicked = ImGui::InvisibleButton("port", {2 * kPortReach, 2 * kPortReach},
                                                ImGuiButtonFlags_MouseButtonLeft);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(back);
    return clicked;
}

bool pick(fw::IntParam& param, std::int32_t value, fw::GuiContext* context) {
    // Choosing the entry that is already set sends no gesture, so the host sees no empty edit.
    if (context == nullptr || value == param.value()) return false;
    gesture(*context, param, value);
    return true;
}

void selector(fw::IntParam& param, const char* const* labels, std::size_t count, const char* id,
              fw::GuiContext* context) {
    // count must be at least 1: with 0, last would be -1 and the clamp below would have its bounds
    // reversed.
    const std::int32_t last = static_cast<std::int32_t>(count) - 1;
    const std::int32_t current = std::clamp(param.value(), 0, last);
    ImGui::SetNextItemWidth(kSelectorWidth);
    if (ImGui::BeginCombo(id, labels[current])) {
        for (std::int32_t k = 0; k <= last; ++k) {
            ImGui::PushID(k);
            // Compares with the raw value, not the clamped one. A parameter beyond the last label
            // shows that label in the closed box but marks no row, and picking the last row then
            // still writes, because pick sees a difference.
            if (ImGui::Selectable(labels[k], k == param.value())) pick(param, k, context);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void workspace_in(State& state, ::ferrant::Controls& engine, fw::GuiContext* context, ImVec2 size) {
    // Cleared here rather than in the toolbar, so that after a full frame the records hold the
    // workspace's controls followed by the toolbar's.
    state.drawn.clear();
    state.cables.clear();
    ImGui::BeginChild("firmware-workspace", size, false, ImGuiWindowFlags_HorizontalScrollbar);
    // The origin moves with the scroll position, and the card and port positions below derive from
    // it, so they scroll together.
    const ImVec2 o = ImGui::GetCursorScreenPos();
    // Reserves the full workspace so the scroll area knows its extent; the absolutely placed cards
    // are then drawn over this space.
    ImGui::Dummy({kWorkspaceWidth, kWorkspaceHeight});
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    // Two draw layers: the controls go into channel 1 now, and the cables into channel 0 at the
    // end. Cable ends are known only after the rows are laid out, yet the cables must lie
    // underneath.
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    // Read once, before the controls run, so the cables show the wiring as it was at the start of
    // the frame and a connection made below shows from a later frame.
    const Config shown = shown_firmware(engine);
    const auto params = engine.firmware_params();
    PortLayout& ports = state.ports;
    ports.origin = o;
    auto at = [&](float x, float y) { return ImVec2{o.x + x, o.y + y}; };
    auto holds = [&](std::uint8_t s) { return state.cable && *state.cable == s; };

    // Signals.
    card(list, at(20, 90), at(170, 376), "SIGNALS");
    for (std::uint8_t k = 0; k < 6; ++k) {
        const ImVec2 row = ImGui::GetCursorScreenPos();
        // Centres the label in a 36 high row: a 13 high line starts 11.5 down. The cursor then
        // returns to the row's top, so the Dummy alone sets the row height and the port at +18
        // sits in its middle.
        ImGui::SetCursorScreenPos({row.x, row.y + (36.0f - ImGui::GetTextLineHeight()) * 0.5f});
        ImGui::TextUnformatted(kSignalLabels[k]);
        ImGui::SetCursorScreenPos(row);
        ImGui::Dummy({120.0f, 36.0f});
        ports.sources[k] = {o.x + 170.0f, row.y + 18.0f};
    }
    end_card();
    for (std::uint8_t k = 0; k < 6; ++k)
        if (port("source", k, holds(k), ports.sources[k])) state.cable = k;

    // Modules.
    for (int n = 0; n < 4; ++n) {
        // Lays the modules out two by two: n = 0 at (205, 90), 1 at (475, 90), 2 at (205, 350) and
        // 3 at (475, 350).
        const float left = n % 2 == 0 ? 205.0f : 475.0f;
        const float top = n < 2 ? 90.0f : 350.0f;
        const ImVec2 min = at(left, top);
        const ImVec2 max = at(left + 225.0f, top + 218.0f);
        const std::string title = "MODULE " + std::to_string(n + 1);
        card(list, min, max, title.c_str());
        // The "##A" and "##B" menus repeat in each module, so the module number has to be part of
        // their ImGui IDs.
        ImGui::PushID(n);
        const std::string op_id = "##o" + std::to_string(n);
        ImGui::PushItemWidth(max.x - min.x - 26.0f);
        // Each module owns three consecutive parameters: operation, A, B. Module 4 (n = 3)
        // therefore uses indices 9, 10 and 11.
        selector_row("Op", *params[3 * n], kOperationLabels.data(), kOperationLabels.size(),
                     op_id.c_str(), context);
        gap(12);
        ImGui::SetCursorScreenPos({min.x + 13.0f, ImGui::GetCursorScreenPos().y});
        const float a = selector_row("A", *params[3 * n + 1], kSignalLabels.data(),
                                     kSignalLabels.size(), "##A", context);
        gap(12);
        ImGui::SetCursorScreenPos({min.x + 13.0f, ImGui::GetCursorScreenPos().y});
        const float b = selector_row("B", *params[3 * n + 2], kSignalLabels.data(),
                                     kSignalLabels.size(), "##B", context);
        ImGui::PopItemWidth();
        end_card();
        ports.module_inputs[n] = {ImVec2{min.x, a}, ImVec2{min.x, b}};
        // Signals 0 to 5 are the fixed sources of the left card, so module outputs take 6 to 9,
        // matching the order of kSignalLabels.
        const std::uint8_t out = static_cast<std::uint8_t>(6 + n);
        ports.sources[out] = {max.x, max.y - 35.0f};
        const ImVec2 size = ImGui::CalcTextSize("Colour out");
        // The text is drawn at size 12, so the width measured at the current font size is scaled
        // first: 60 wide at size 15 becomes 48. It ends 18 left of the card's edge, clear of the
        // port, and starts 6 above the port's centre, half its height.
        list->AddText(nullptr, 12.0f,
                      {max.x - 18.0f - size.x * 12.0f / ImGui::GetFontSize(), max.y - 35.0f - 6.0f},
                      kLabel, "Colour out");
        if (port("in-a", n, false, ports.module_inputs[n][0]))
            connect(state, *params[3 * n + 1], state.cable.value_or(0), context);
        if (port("in-b", n, false, ports.module_inputs[n][1]))
            connect(state, *params[3 * n + 2], state.cable.value_or(0), context);
        if (port("source", out, holds(out), ports.sources[out])) state.cable = out;
        ImGui::PopID();
    }

    // Outputs and loop.
    {
        card(list, at(755, 90), at(980, 308), "OUTPUT / FEEDBACK");
        const float l = selector_row("Left", engine.fw_out_l, kSignalLabels.data(),
                                     kSignalLabels.size(), "##output0", context);
        gap(15);
        ImGui::SetCursorScreenPos({o.x + 768.0f, ImGui::GetCursorScreenPos().y});
        const float r = selector_row("Right", engine.fw_out_r, kSignalLabels.data(),
                                     kSignalLabels.size(), "##output1", context);
        gap(15);
        ImGui::SetCursorScreenPos({o.x + 768.0f, ImGui::GetCursorScreenPos().y});
        const float loop = selector_row("Loop", engine.fw_feedback, kLoopLabels.data(),
                                        kLoopLabels.size(), "##output2", context);
        gap(10);
        ImGui::SetCursorScreenPos({o.x + 768.0f, ImGui::GetCursorScreenPos().y});
        ImGui::PushTextWrapPos(o.x + 967.0f);
        small_text("Feedback uses the previous frame.");
        ImGui::PopTextWrapPos();
        end_card();
        ports.outputs = {ImVec2{o.x + 755.0f, l}, ImVec2{o.x + 755.0f, r},
                         ImVec2{o.x + 755.0f, loop}};
        // The 0 is a filler for when no cable is in hand; connect tests the cable itself, so it is
        // not written then.
        const std::uint8_t s = state.cable.value_or(0);
        if (port("out-in", 0, false, ports.outputs[0])) connect(state, engine.fw_out_l, s, context);
        if (port("out-in", 1, false, ports.outputs[1])) connect(state, engine.fw_out_r, s, context);
        // The loop selector numbers its sources differently from the signals, hence the
        // conversion: Module 1 is signal 6 but loop source 5.
        if (port("out-in", 2, false, ports.outputs[2]))
            connect(state, engine.fw_feedback, loop_source_of(s), context);
    }

    // Cables, from the shown configuration.
    auto cable = [&](std::uint8_t source, ImVec2 to) {
        // The source number indexes the ten entries of ports.sources, so it must lie in 0 to 9.
        // Cables are collected only after the four modules have been laid out, because module 1
        // may read module 4, whose port position is set last.
        state.cables.push_back({source, ports.sources[source], to, holds(source)});
    };
    for (int n = 0; n < 4; ++n) {
        cable(shown.modules[n].a, ports.module_inputs[n][0]);
        cable(shown.modules[n].b, ports.module_inputs[n][1]);
    }
    cable(shown.output_l, ports.outputs[0]);
    cable(shown.output_r, ports.outputs[1]);
    // Undoes loop_source_of: loop source 5 is drawn from signal 6, Module 1. Source 0, Native, has
    // no port of its own and gets no cable.
    if (shown.loop_source != 0)
        cable(static_cast<std::uint8_t>(shown.loop_source + 1), ports.outputs[2]);

    // Assignments.
    card(list, at(755, 350), at(980, 675), "FRONT-CONTROL ASSIGNMENTS");
    for (int t = 0; t < 7; ++t) {
        ImGui::SetCursorScreenPos({o.x + 768.0f, ImGui::GetCursorScreenPos().y});
        ImGui::Text("%s \u2190", kControlLabels[t]);
        ImGui::SetCursorScreenPos({o.x + 768.0f, ImGui::GetCursorScreenPos().y});
        const std::string id = "##k" + std::to_string(t);
        // The seven assignments are parameters 15 to 21, the last of the 22 firmware bytes.
        selector(*params[15 + t], kControlLabels.data(), kControlLabels.size(), id.c_str(),
                 context);
    }
    end_card();

    // Guidance.
    ImGui::SetCursorScreenPos(at(20, 415));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(o.x + 175.0f);
    ImGui::TextWrapped("Click a signal port, then a module input or output port. The menus "
                       "provide the same wiring.");
    gap(8);
    ImGui::PushStyleColor(ImGuiCol_Text, kAmberText);
    ImGui::TextWrapped("Connect a module to an output or feedback to hear it.");
    ImGui::PopStyleColor();
    gap(12);
    if (state.cable) {
        ImGui::TextColored(kAmberText, "Cable: %s", kSignalLabels[*state.cable]);
        if (button(state, "Put cable down", true)) state.cable.reset();
    }
    gap(12);
    // Enabled only with a context, which is what allows the dereference in the branch.
    if (button(state, "Reset firmware", context != nullptr)) {
        engine.apply_firmware(*context, Config{});
        state.cable.reset();
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();

    // Notes.
    ImGui::SetCursorScreenPos(at(205, 605));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(o.x + 700.0f);
    ImGui::TextWrapped("Modules run in order. Self/forward connections and feedback read the "
                       "preceding frame; no patch can recurse indefinitely.");
    small_text("Assignments select which front control drives each target. In Original mode, "
               "Phase twist and Input influence use the retained SU(3) controls.");
    small_text("The Loop port accepts input, previous-output and module signals. Connecting "
               "Circuit A/B restores Native feedback.");
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();

    // The cables beneath everything else.
    splitter.SetCurrentChannel(list, 0);
    for (const DrawnCable& c : state.cables) {
        // Routes the cable as three straight pieces that bend at the horizontal midpoint: from x =
        // 170 to x = 205 both bends lie at 187.5.
        const float m = (c.from.x + c.to.x) * 0.5f;
        const ImVec2 points[4] = {c.from, {m, c.from.y}, {m, c.to.y}, c.to};
        list->AddPolyline(points, 4, c.in_hand ? kAmber : kCable, 0, c.in_hand ? 2.7f : 1.3f);
    }
    // The channels must be merged before EndChild, while the child's draw list is still the one
    // being filled. The merge puts channel 0 first, which places the cables underneath.
    splitter.Merge(list);
    ImGui::SetCursorScreenPos(after);
    ImGui::EndChild();
}

// Takes the engine's default controls as a base, then sets rate, gain and wet. The other two
// entries copy that base, so its parameters must be set before with is called. None of the entries
// has a path, which is how Delete tells them from user files.
std::vector<Entry> built_in_presets() {
    const ::ferrant::Controls defaults;
    auto normal = presets::Preset::capture(kBuiltInNames[0], defaults);
    if (!normal) return {}; // the names are valid; never reached
    normal->firmware = Config{};
    normal->parameters["rate"] = 220.0;
    normal->parameters["gain"] = 0.08;
    normal->parameters["wet"] = 1.0;
    auto with = [&](std::string_view name, const quorl::firmware::ConfigBytes& bytes) {
        presets::Preset p = *normal;
        p.name = std::string(name);
        p.firmware = Config::from_bytes(bytes);
        return Entry{p.name, std::nullopt, std::move(p)};
    };
    std::vector<Entry> list;
    list.push_back(Entry{normal->name, std::nullopt, *normal});
    list.push_back(
        with(kBuiltInNames[1], {2, 0, 5, 1, 1, 0, 0, 0, 1, 0, 1, 0, 6, 7, 5, 0, 1, 2, 3, 4, 5, 6}));
    list.push_back(
        with(kBuiltInNames[2], {8, 0, 1, 7, 1, 0, 5, 6, 7, 0, 1, 0, 8, 7, 0, 0, 1, 2, 3, 4, 5, 6}));
    return list;
}

void State::refresh() {
    preset_list = built_in_presets();
    // Without a user data folder there is no folder to list (never one
    // relative to the host's working folder).
    if (const auto folder = presets::presets_folder()) {
        // The error_code overloads keep a missing or unreadable folder from throwing. A failure
        // partway ends the loop and keeps the paths found so far.
        std::error_code ec;
        std::filesystem::directory_iterator it(*folder, ec);
        std::vector<std::filesystem::path> paths;
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::filesystem::path& path = it->path();
            // The comparison is exact, so a file ending in ".JSON" is not listed.
            if (path.extension() != ".json") continue;
            paths.push_back(path);
            if (paths.size() == kMaxUserPresets) break;
        }
        // Directory order is unspecified, so sorting keeps rows from changing places between
        // refreshes.
        std::sort(paths.begin(), paths.end());
        for (auto& path : paths) {
            // The stem must be taken before the path is moved into the entry. The file itself is
            // not opened here; a broken preset is listed and reports its error only when loaded.
            std::string stem = path.stem().string();
            preset_list.push_back(Entry{std::move(stem), std::move(path), std::nullopt});
        }
    }
    // Keeps the selection inside a list that has shrunk: with row 4 of five selected and one file
    // deleted, min(4, 3) selects row 3.
    selected_preset = std::min(selected_preset, preset_list.size() - 1);
    listed = true;
}

// Works in two stages: get a preset from the entry or its file, then check it against this engine.
// Each failure returns before apply, leaving the parameters untouched and the reason in status,
// except a null context, which returns silently.
void load_selected(State& state, ::ferrant::Controls& engine, fw::GuiContext* context,
                   const ReplacedHook& replaced) {
    if (state.selected_preset >= state.preset_list.size()) {
        state.status = "Choose a preset.";
        return;
    }
    if (context == nullptr) return;
    const Entry& entry = state.preset_list[state.selected_preset];
    presets::Preset preset;
    if (entry.preset) {
        preset = *entry.preset;
    } else {
        // Bounded, non-blocking, regular files only: a FIFO or a device
        // named like a preset gives its error at once.
        auto loaded = presets::load_file(*entry.path, engine);
        if (!loaded) {
            state.status = text_of(loaded.error());
            return;
        }
        preset = std::move(*loaded);
    }
    // The preset must read back for this oscillator before anything changes.
    auto checked = presets::Preset::parse(preset.json(), engine);
    if (!checked) {
        state.status = text_of(checked.error());
        return;
    }
    // Applies the copy that was parsed back, not the one first loaded. The hook follows the writes
    // because it announces a change that has already happened.
    presets::apply(*context, engine, *checked);
    state.preset_name = checked->name;
    if (replaced) replaced(*context);
    state.status = "Loaded " + checked->name;
}

// Captures the engine under the typed name, then checks name and folder before writing. A failed
// step leaves its message in status and the list as it was.
void save_engine(State& state, const ::ferrant::Controls& engine) {
    auto preset = presets::Preset::capture(state.preset_name, engine);
    if (!preset) {
        state.status = text_of(preset.error());
        return;
    }
    if (!presets::valid_name(preset->name)) {
        state.status = "Invalid preset name";
        return;
    }
    const auto folder = presets::presets_folder();
    if (!folder) {
        state.status = text_of(folder.error());
        return;
    }
    // Synced, renamed into place, refused when it would not load back.
    const auto saved = presets::save(*folder, *preset, engine);
    if (!saved) {
        state.status = text_of(saved.error());
        return;
    }
    state.status = "Saved " + preset->name;
    state.refresh();
    // Rows shift when a file is added, so the saved preset is found again by path. If it is not in
    // the list, for instance because the folder holds more files than the cap, the selection stays
    // on row 0.
    state.selected_preset = 0;
    for (std::size_t k = 0; k < state.preset_list.size(); ++k)
        if (state.preset_list[k].path && *state.preset_list[k].path == *saved)
            state.selected_preset = k;
}

void delete_selected(State& state) {
    if (state.selected_preset >= state.preset_list.size()) return;
    const Entry& entry = state.preset_list[state.selected_preset];
    // Built-ins have no path, so nothing happens for them.
    if (!entry.path) return;
    if (const auto removed = fw::files::remove_file(*entry.path); !removed) {
        state.status = text_of(removed.error());
        return;
    }
    state.status = "Deleted user preset";
    // Rebuilds preset_list, which invalidates the entry reference above; do not use entry after
    // this call.
    state.refresh();
}

void toolbar_contents(State& state, ::ferrant::Controls& engine, fw::GuiContext* context,
                      float width, const ReplacedHook& replaced) {
    const ImVec4 unmultiplied{20 / 255.0f, 25 / 255.0f, 27 / 255.0f, 245 / 255.0f};
    ImGui::PushStyleColor(ImGuiCol_ChildBg, unmultiplied);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {6.0f, 6.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    // One more line for the status, so it is never cut off.
    const float height =
        31.0f + (state.status.empty() ? 0.0f : ImGui::GetTextLineHeightWithSpacing());
    ImGui::BeginChild("strip", {width, height}, false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    const float row_left = ImGui::GetCursorScreenPos().x;
    // The 12 is the window padding of 6 on both sides: a strip 976 wide leaves 964 for items.
    const float row_right = row_left + width - 12.0f;
    bool first = true;
    // Items go on the line while they fit, else on a new one.
    auto place = [&](float item_width) {
        if (!first) {
            // SameLine comes first so that the cursor shows where the item would start, spacing
            // included. If the item would pass the right edge, NewLine drops it to the next row.
            // The first item skips this, having nothing to follow.
            ImGui::SameLine();
            if (ImGui::GetCursorScreenPos().x + item_width > row_right) ImGui::NewLine();
        }
        first = false;
    };
    const ImGuiStyle& style = ImGui::GetStyle();
    auto button_width = [&](const char* label) {
        // Follows ImGui's own button sizing: the label without any "##" part, plus the frame
        // padding on both sides. place needs the width before the button exists.
        return ImGui::CalcTextSize(label, nullptr, true).x + 2 * style.FramePadding.x;
    };

    const char* face = state.workspace_open ? "Replace faceplate" : "Remove faceplate";
    place(button_width(face));
    if (button(state, face, true)) {
        // The label was chosen before the click, so this frame still records the old one. Dropping
        // the cable keeps one from staying in hand while the workspace is hidden.
        state.workspace_open = !state.workspace_open;
        state.cable.reset();
    }

    const bool bent = shown_firmware(engine).is_bent();
    const char* badge = bent ? "● BENT" : "● NORMAL";
    place(ImGui::CalcTextSize(badge).x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(bent ? kBentText : kNormalText, "%s", badge);
    remember(state, badge);
    // Refers to the badge text, since remember submits no item of its own.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("BENT indicates an edited internal circuit or knob assignment; "
                          "ordinary sound settings do not light it.");

    place(185.0f);
    ImGui::SetNextItemWidth(185.0f);
    const bool valid = state.selected_preset < state.preset_list.size();
    const char* shown = valid ? state.preset_list[state.selected_preset].name.c_str() : "";
    if (ImGui::BeginCombo("##engine-presets", shown)) {
        for (std::size_t k = 0; k < state.preset_list.size(); ++k) {
            // Row numbers serve as IDs because a user file may bear the same name as a built-in.
            ImGui::PushID(static_cast<int>(k));
            if (ImGui::Selectable(state.preset_list[k].name.c_str(), k == state.selected_preset))
                state.selected_preset = k;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    remember(state, "presets");

    place(button_width("Load"));
    if (button(state, "Load", context != nullptr)) load_selected(state, engine, context, replaced);

    place(125.0f);
    ImGui::SetNextItemWidth(125.0f);
    std::array<char, kNameCapacity> name{};
    // The buffer starts zeroed and at most 255 characters are copied, so a terminator remains. A
    // name of 300 characters is shown cut, but preset_name itself is shortened only if the user
    // edits the field.
    state.preset_name.copy(name.data(), std::min(state.preset_name.size(), name.size() - 1));
    if (ImGui::InputTextWithHint("##preset-name", "Preset name", name.data(), name.size()))
        state.preset_name = name.data();
    remember(state, "Preset name");

    place(button_width("Save engine"));
    if (button(state, "Save engine", true)) save_engine(state, engine);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Saves the selected oscillator. The Zephyl preset browser saves the complete patch.");

    // Worked out after the combo and the save, so Delete follows a selection changed earlier in
    // this same frame.
    const bool user = valid && state.preset_list[state.selected_preset].path.has_value();
    place(button_width("Delete"));
    if (button(state, "Delete", user)) delete_selected(state);

    place(button_width("Refresh"));
    if (button(state, "Refresh", true)) state.refresh();

    if (!state.status.empty()) small_text(state.status.c_str());
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

void toolbar_in(ImVec2 panel_origin, float panel_width, State& state, ::ferrant::Controls& engine,
                fw::GuiContext* context, const ReplacedHook& replaced) {
    // Runs the folder scan once, on the first frame; after that the list is rebuilt only by
    // Refresh, a save or a delete.
    if (!state.listed) state.refresh();
    // Over the faceplate the toolbar starts the frame's record; over the
    // workspace it goes on from the workspace's.
    if (!state.workspace_open) {
        state.drawn.clear();
        state.cables.clear();
    }
    // Leaves 12 on either side and stays between 300 and 976: a panel 1200 wide gives 976, while
    // one of 310 would give 286 and is raised to 300.
    const float w = std::max(std::min(panel_width, 1000.0f) - 24.0f, 300.0f);
    ImGui::SetCursorScreenPos({panel_origin.x + 12.0f, panel_origin.y + 7.0f});
    toolbar_contents(state, engine, context, w, replaced);
}

} // namespace quillory::ui::zephyl::firmware_ui
