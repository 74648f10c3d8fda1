// The "Rack connections" window: every switched-on route as a row whose
// ends, keys and depth can be changed, and the lists of named sources and
// targets that the rows offer. The window keeps nothing between frames: it
// rebuilds every row from the route parameters.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "modules/caldris-dsp/param_table.hpp"
#include "src/rack/module_context.hpp"
#include "src/ui/rack/connections_routes.hpp"
#include "src/ui/rack/rack_ui.hpp"

namespace quillory::ui {

namespace rm = rack_modulation;
namespace fw = quillory::framework;

namespace {

// A string with static lifetime, because choice_name() returns a reference to it when a key is not
// in the list.
const std::string kUnavailableText = kUnavailable;

// Letters for the oscillators; the first two also name an oscillator's heads.
constexpr std::array<char, 3> kLetters = {'A', 'B', 'C'};

// Envelopes, LFOs and the oscillators' audio taps, which both synthesizers
// offer under the same numbers.
ChoiceList synth_sources() {
    // Keys 0 to 3 are envelopes, 4 to 7 LFOs and 32 to 34 the audio taps. The gap from 8 to 31 is
    // filled by ferrant_sources().
    ChoiceList list;
    for (std::uint32_t n = 0; n < 4; ++n) list.push_back({n, "Envelope " + std::to_string(n + 1)});
    for (std::uint32_t n = 0; n < 4; ++n) list.push_back({4 + n, "LFO " + std::to_string(n + 1)});
    for (std::uint32_t o = 0; o < 3; ++o) {
        list.push_back({32 + o, std::string("Oscillator ") + kLetters[o] + " audio"});
    }
    return list;
}

ChoiceList ferrant_sources() {
    ChoiceList list = synth_sources();
    constexpr std::array<const char*, 3> kColours = {"red", "green", "blue"};
    for (std::uint32_t o = 0; o < 3; ++o) {
        for (std::uint32_t h = 0; h < 2; ++h) {
            const std::string head =
                std::string("Osc ") + kLetters[o] + " head " + kLetters[h] + " ";
            // Two keys per oscillator, 8 to 13: oscillator C, head B gives 8 + 2 * 2 + 1 = 13.
            list.push_back({8 + 2 * o + h, head + "color"});
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Six keys per oscillator, three per head, 14 to 31: oscillator C, head B, blue
                // gives 14 + 12 + 3 + 2 = 31, just below the audio taps at 32.
                list.push_back({14 + 6 * o + 3 * h + c, head + kColours[c]});
            }
        }
    }
    list.push_back({37, "Input pitch"});
    list.push_back({35, "Output audio"});
    list.push_back({36, "Input amplitude"});
    return list;
}

// A tree's rack targets as a choice list, when its type lists any: entries
// with an id and a text, or (id, name) pairs. A tree without rack targets
// gives an empty list.
template <class Controls> ChoiceList tree_targets(const Controls& controls) {
    ChoiceList list;
    // Decided at compile time, so a controls type without rack_targets() still compiles and falls
    // through to the empty list.
    if constexpr (requires { controls.rack_targets(); }) {
        for (const auto& t : controls.rack_targets()) {
            if constexpr (requires {
                              t.id;
                              t.text;
                          }) {
                list.push_back({static_cast<std::uint32_t>(t.id), std::string(t.text)});
            } else {
                list.push_back({static_cast<std::uint32_t>(t.first), std::string(t.second)});
            }
        }
    }
    return list;
}

// A target's key is its place in this array plus one: input is 1, rel is 11. Moving an entry would
// change which parameter name a stored key shows.
ChoiceList selvane_targets(const rack::SelvaneControls& c) {
    const std::array<const fw::FloatParam*, 11> params = {&c.input, &c.output, &c.mix,   &c.drive,
                                                          &c.bias,  &c.temp,   &c.color, &c.xdrive,
                                                          &c.xtone, &c.ceil,   &c.rel};
    ChoiceList list;
    for (std::uint32_t i = 0; i < params.size(); ++i) list.push_back({i + 1, params[i]->name()});
    return list;
}

ChoiceList caldris_targets() {
    ChoiceList list;
    for (const auto& row : ::caldris::params::kParamTable) {
        // Unsupported rows are left out but the keys still follow the slot number, so the list may
        // have gaps: slot 4 has key 5 whether or not slot 3 is listed.
        if (caldris::rack_target_supported(row.slot)) {
            list.push_back({row.slot + 1, std::string(row.name)});
        }
    }
    return list;
}

// Clamped to a valid module index because the result is used for names and lists; a value of -1
// reads as module 0.
std::size_t reported_module(const rm::GestureContext& context, fw::IntParam& param) {
    return static_cast<std::size_t>(
        std::clamp<std::int32_t>(rm::reported(context, param), 0, rack::kModuleCount - 1));
}

std::uint32_t reported_generation(rack::Rack& rack, std::size_t module,
                                  const rm::GestureContext& context) {
    // Negative values become 0 before the cast; -1 would otherwise turn into 4294967295.
    return static_cast<std::uint32_t>(
        std::max(rm::reported(context, rack.connections->generation(module)), 0));
}

// Column positions of the route grid, from the row's left edge.
constexpr float kModuleWidth = 105.0f;
constexpr float kKeyWidth = 190.0f;
constexpr float kDepthWidth = 160.0f;
constexpr float kColumnGap = 10.0f;
constexpr float kRowGap = 8.0f;
// The starts come to 0, 115, 315, 430, 630 and 800. Each is the sum of the widths and gaps before
// it, so changing a width moves every column to its right. The last column has no width here;
// connections_body() measures its button.
constexpr std::array<float, 6> kColumns = {
    0.0f,
    kModuleWidth + kColumnGap,
    kModuleWidth + kKeyWidth + 2 * kColumnGap,
    2 * kModuleWidth + kKeyWidth + 3 * kColumnGap,
    2 * kModuleWidth + 2 * kKeyWidth + 4 * kColumnGap,
    2 * kModuleWidth + 2 * kKeyWidth + kDepthWidth + 5 * kColumnGap,
};

// A drop-down of the modules a route end may move to; true when the user
// picked another one (stored into current). Changes no parameter.
bool module_choice(const char* salt, const rack::Rack& rack, std::size_t& current,
                   std::size_t excluded) {
    bool changed = false;
    ImGui::SetNextItemWidth(kModuleWidth);
    // The face shows the current module even when it is not loaded and so is missing from the list
    // below.
    if (ImGui::BeginCombo(salt, module_short_name(current))) {
        for (const std::size_t m : offered_modules(rack, excluded)) {
            const bool selected = m == current;
            // Picking the module already set counts as no change. Otherwise the caller would point
            // the route again and reset its key to the first of the list.
            if (ImGui::Selectable(module_short_name(m), selected) && !selected) {
                current = m;
                changed = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return changed;
}

// A drop-down of a key parameter over the list; picking another entry sets
// the parameter with one gesture.
void key_choice(const char* salt, const ChoiceList& list, fw::IntParam& param,
                rm::GestureContext& context) {
    // A negative key is handled apart from the lookup, since the cast to unsigned would turn it
    // into a large key.
    const std::int32_t current = rm::reported(context, param);
    // Both branches are existing strings, so this binds without a copy; the list has to outlive
    // the combo.
    const std::string& face =
        current < 0 ? kUnavailableText : choice_name(list, static_cast<std::uint32_t>(current));
    ImGui::SetNextItemWidth(kKeyWidth);
    if (ImGui::BeginCombo(salt, face.c_str(), ImGuiComboFlags_HeightLarge)) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Choice& c = list[i];
            const bool selected = current >= 0 && c.key == static_cast<std::uint32_t>(current);
            // The index keeps entries apart for ImGui even if two of them share a name.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(c.name.c_str(), selected) && !selected) {
                rm::set(context, param, static_cast<std::int32_t>(c.key));
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

// Shades every other row of the grid, the header being row 0.
void stripe(std::size_t row, float left, float width) {
    // The header and the even rows stay plain, so the first route, row 1, is shaded.
    if (row % 2 == 0) return;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // Half a gap above and below makes the band as tall as the distance from one row to the next.
    const float half_gap = kRowGap * 0.5f;
    ImGui::GetWindowDrawList()->AddRectFilled(
        ImVec2(left - half_gap, top.y - half_gap),
        ImVec2(left + width + half_gap, top.y + ImGui::GetFrameHeight() + half_gap),
        ImGui::GetColorU32(ImGuiCol_TableRowBgAlt));
}

// Each module's sources and targets, built at most once per frame on first
// use (a window of 32 rows would otherwise build two lists per row).
class FrameLists {
  public:
    explicit FrameLists(const rack::Rack& rack) : rack_(rack) {}
    const ChoiceList& sources_of(std::size_t module) {
        // Any index past the last module shares the extra final place, for which sources() gives
        // an empty list.
        auto& list = sources_[std::min(module, rack::kModuleCount)];
        if (!list) list = sources(module);
        return *list;
    }
    const ChoiceList& targets_of(std::size_t module) {
        auto& list = targets_[std::min(module, rack::kModuleCount)];
        if (!list) list = targets(rack_, module);
        return *list;
    }

  private:
    const rack::Rack& rack_;
    // An empty optional means not built yet, which differs from a list that was built and has no
    // entries. Each is filled once, so the references handed out stay good as long as this object
    // lives.
    std::array<std::optional<ChoiceList>, rack::kModuleCount + 1> sources_;
    std::array<std::optional<ChoiceList>, rack::kModuleCount + 1> targets_;
};

void route_row(rack::Rack& rack, std::size_t r, std::size_t grid_row, float row_x, float width,
               rm::GestureContext& context, FrameLists& lists) {
    rack::Link& link = rack.connections->link(r);
    // Local copies that module_choice() overwrites when the user picks a module, so the key lists
    // further along the row already belong to the new module in the same frame.
    std::size_t a = reported_module(context, link.source_module);
    std::size_t b = reported_module(context, link.target_module);

    ImGui::SetCursorPosX(row_x);
    // Drawn before the row's widgets, so that it lies behind them.
    stripe(grid_row, ImGui::GetCursorScreenPos().x, width);
    // The id is the route's index, not its place in the grid, so a row keeps its widget state when
    // a route above it is removed.
    ImGui::PushID(static_cast<int>(r));

    ImGui::PushID("from");
    // Passing the other end as excluded keeps the user from joining a module to itself.
    if (module_choice("##module", rack, a, b)) point_source(rack, r, a, context);
    ImGui::PopID();

    ImGui::SameLine(row_x + kColumns[1]);
    ImGui::PushID("source");
    key_choice("##key", lists.sources_of(a), link.source, context);
    ImGui::PopID();

    ImGui::SameLine(row_x + kColumns[2]);
    ImGui::PushID("to");
    if (module_choice("##module", rack, b, a)) point_target(rack, r, b, context);
    ImGui::PopID();

    ImGui::SameLine(row_x + kColumns[3]);
    ImGui::PushID("target");
    key_choice("##key", lists.targets_of(b), link.target, context);
    ImGui::PopID();

    ImGui::SameLine(row_x + kColumns[4]);
    float depth = reported_depth(context, link.depth);
    ImGui::SetNextItemWidth(kDepthWidth);
    // Typed values are clamped to -1 to 1 as well, and the depth is not rounded to the two
    // decimals shown.
    if (ImGui::SliderFloat("##depth", &depth, -1.0f, 1.0f, "%.2f",
                           ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat)) {
        rm::set(context, link.depth, depth);
    }

    ImGui::SameLine(row_x + kColumns[5]);
    // Removing only switches the route off; its ends, keys and depth are left as they were.
    if (ImGui::SmallButton("Remove")) rm::set(context, link.enabled, false);

    ImGui::PopID();
}

} // namespace

ChoiceList sources(std::size_t module) {
    // A key has a meaning only together with its module: 38 is the limiter's reduction for one
    // module and quantum activity for another. The first entry of a list matters too, as it is
    // what a new or moved route gets.
    switch (module) {
    case rack::kFerrant1:
    case rack::kFerrant2:
        return ferrant_sources();
    case rack::kSarnet: {
        ChoiceList list = synth_sources();
        list.push_back({35, "Output audio"});
        return list;
    }
    case rack::kSelvane:
        return {{35, "Output audio"}, {36, "Input amplitude"}, {38, "Limiter reduction"}};
    case rack::kCaldris:
        return {{35, "Output audio"},
                {36, "Input amplitude"},
                {38, "Quantum activity"},
                {39, "Relativistic activity"},
                {40, "Thermal activity"},
                {41, "Thermal energy"},
                {42, "Heat in"},
                {43, "Heat out"},
                {44, "Limiter attenuation"}};
    default:
        return {};
    }
}

ChoiceList targets(const rack::Rack& rack, std::size_t module) {
    // A module whose controls are null has no targets. Caldris takes its list from a fixed table
    // and needs no controls.
    switch (module) {
    case rack::kFerrant1:
        return rack.ferrant1 ? tree_targets(*rack.ferrant1) : ChoiceList{};
    case rack::kFerrant2:
        return rack.ferrant2 ? tree_targets(*rack.ferrant2) : ChoiceList{};
    case rack::kSarnet:
        return rack.sarnet ? tree_targets(*rack.sarnet) : ChoiceList{};
    case rack::kSelvane:
        return rack.selvane ? selvane_targets(*rack.selvane) : ChoiceList{};
    case rack::kCaldris:
        return caldris_targets();
    default:
        return {};
    }
}

// Returns a reference into the list, or to the fixed text when the key is unknown, so the caller
// must keep the list alive while using the name.
const std::string& choice_name(const ChoiceList& list, std::uint32_t key) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Choice& c) { return c.key == key; });
    return it == list.end() ? kUnavailableText : it->name;
}

std::vector<std::size_t> offered_modules(const rack::Rack& rack, std::size_t excluded) {
    std::vector<std::size_t> modules;
    for (std::size_t m = 0; m < rack::kModuleCount; ++m) {
        // Passing kModuleCount as excluded leaves nothing out, since m never reaches it. The
        // result is in rising index order.
        if (m != excluded && rack.load(m).value()) modules.push_back(m);
    }
    return modules;
}

bool can_add_connection(const rack::Rack& rack) {
    // Two loaded modules are needed because the ends of a new route are different modules.
    return offered_modules(rack, rack::kModuleCount).size() >= 2;
}

bool add_connection(rack::Rack& rack, rm::GestureContext& context) {
    const std::vector<std::size_t> loaded = offered_modules(rack, rack::kModuleCount);
    if (loaded.size() < 2) return false;
    // Takes the first two loaded modules by index: with 1, 3 and 4 loaded the route runs from 1 to
    // 3.
    const std::size_t s = loaded[0];
    const std::size_t t = loaded[1];
    const ChoiceList target_list = targets(rack, t);
    // Checked before front() is used below; without a target to point at, nothing is changed.
    if (target_list.empty()) return false;
    const ChoiceList source_list = sources(s);
    rack::ConnectionRequest request;
    request.source_module = s;
    request.target_module = t;
    request.source = source_list.front().key;
    request.target = target_list.front().key;
    // The route is tied to the generations its modules report now. A slot load advances its
    // module's generation.
    request.source_generation = reported_generation(rack, s, context);
    request.target_generation = reported_generation(rack, t, context);
    return rack.connections->connect(request, context);
}

void point_source(rack::Rack& rack, std::size_t route, std::size_t module,
                  rm::GestureContext& context) {
    rack::Link& link = rack.connections->link(route);
    // Off while the end changes, so the route never runs with the new module and the old key. Key
    // 38 moved from Selvane to Caldris would otherwise pass for quantum activity until the key was
    // replaced.
    rm::set(context, link.enabled, false);
    rm::set(context, link.source_module, static_cast<std::int32_t>(module));
    rm::set(context, link.source_generation,
            static_cast<std::int32_t>(reported_generation(rack, module, context)));
    const ChoiceList list = sources(module);
    // The old key belonged to the other module's list, so the new module's first source replaces
    // it; with an empty list the key stays.
    if (!list.empty()) rm::set(context, link.source, static_cast<std::int32_t>(list.front().key));
    // Switched on last, once module, generation and key agree.
    rm::set(context, link.enabled, true);
}

void point_target(rack::Rack& rack, std::size_t route, std::size_t module,
                  rm::GestureContext& context) {
    rack::Link& link = rack.connections->link(route);
    // The same order as in point_source(): off, module, generation, key, on. Here the key list
    // also depends on the rack, since absent controls offer no targets and leave the key alone.
    rm::set(context, link.enabled, false);
    rm::set(context, link.target_module, static_cast<std::int32_t>(module));
    rm::set(context, link.target_generation,
            static_cast<std::int32_t>(reported_generation(rack, module, context)));
    const ChoiceList list = targets(rack, module);
    if (!list.empty()) rm::set(context, link.target, static_cast<std::int32_t>(list.front().key));
    rm::set(context, link.enabled, true);
}

float reported_depth(const rm::GestureContext& context, fw::FloatParam& depth) {
    const auto pending = context.pending_normalized_value(depth);
    // A value still pending at the host wins over the parameter's own, so the slider does not jump
    // back while a change is under way. preview_plain() turns the normalized value into depth
    // units.
    return pending ? depth.preview_plain(*pending) : depth.value();
}

void connections_body(UiState& state) {
    rack::Rack& rack = *state.rack;
    // Stays empty without a host context; the window then shows its text and headers but no
    // routes, and offers no way to add one.
    std::optional<rack::HostGestures> gestures;
    if (state.context) gestures.emplace(*state.context);

    ImGui::TextUnformatted(
        "Control signals and audio taps can drive another module's modulation destinations.");
    if (ImGui::Button("Show all modules")) state.overview_open = true;
    if (gestures) {
        ImGui::SameLine();
        // Greyed out rather than hidden, so the button keeps its place when fewer than two modules
        // are loaded.
        ImGui::BeginDisabled(!can_add_connection(rack));
        if (ImGui::Button("Add connection")) add_connection(rack, *gestures);
        ImGui::EndDisabled();
    }

    // Counted ahead of the drawing, because the child window's height must be known before it
    // begins.
    std::size_t listed = 0;
    if (gestures) {
        for (std::size_t r = 0; r < rack::Connections::kRoutes; ++r) {
            listed += rm::reported(*gestures, rack.connections->link(r).enabled) ? 1 : 0;
        }
    }
    // While the window still fits itself to its content (it opens without a
    // height of its own) the grid claims its whole height, so the window
    // opens showing every row; afterwards the grid fills the window and
    // scrolls.
    float grid_height = 0.0f;
    // With a frame height of 20 and three routes this gives 20 + 3 * 28 = 104, plus room for the
    // scrollbar. A height of 0 tells ImGui to use what is left of the window.
    if (ImGui::GetCurrentWindow()->AutoFitFramesY > 0) {
        const float row = ImGui::GetFrameHeight();
        grid_height =
            row + static_cast<float>(listed) * (row + kRowGap) + ImGui::GetStyle().ScrollbarSize;
    }
    ImGui::BeginChild("##connection_routes", ImVec2(0.0f, grid_height), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    // Sets the same row gap that the height above and the stripes are worked out with; changing
    // one alone would put them out of step.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kColumnGap, kRowGap));
    const ImGuiStyle& style = ImGui::GetStyle();
    // The last column start plus the Remove button: its text and the padding on both sides. The
    // stripes use this as their length.
    const float width = kColumns[5] + ImGui::CalcTextSize("Remove").x + 2.0f * style.FramePadding.x;
    // Read once and passed to every row, so the headers and the widgets line up on the same column
    // starts.
    const float row_x = ImGui::GetCursorPosX();

    constexpr std::array<const char*, 6> kHeaders = {"From module", "Source", "To module",
                                                     "Destination", "Depth",  ""};
    // Gives the header line the height of a row of widgets, as the grid height above assumes.
    ImGui::AlignTextToFramePadding();
    for (std::size_t c = 0; c < kHeaders.size(); ++c) {
        if (c > 0) ImGui::SameLine(row_x + kColumns[c]);
        ImGui::TextUnformatted(kHeaders[c]);
    }

    if (gestures) {
        // Lives for this frame only, so a module loaded or dropped shows its right lists in the
        // next one.
        FrameLists lists(rack);
        // Counts the rows shown, not the routes: routes 0, 5 and 9 become rows 1, 2 and 3, and the
        // stripes still alternate.
        std::size_t grid_row = 1;
        for (std::size_t r = 0; r < rack::Connections::kRoutes; ++r) {
            if (!rm::reported(*gestures, rack.connections->link(r).enabled)) continue;
            route_row(rack, r, grid_row++, row_x, width, *gestures, lists);
        }
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

} // namespace quillory::ui
