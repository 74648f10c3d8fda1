#pragma once
// The firmware workspace of one oscillator (its four modules, outputs, loop
// source and front-control assignments, wired with cables or combo boxes)
// and the engine-preset toolbar above it (faceplate button, BENT badge,
// engine-preset list with Load, Save and Delete). Everything runs on the
// editor thread; parameters change only through the slot context's
// gestures, and nothing is written without a context.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "framework/gui/gui_context.hpp"
#include "src/ferrant/controls.hpp"
#include "src/ferrant/patches/engine_preset.hpp"
#include "src/ui/ferrant/patches/browser.hpp"

namespace quillory::ui::zephyl::firmware_ui {

inline constexpr float kWorkspaceWidth = 1000.0f;
inline constexpr float kWorkspaceHeight = 790.0f;
inline constexpr float kPortRadius = 6.5f;
inline constexpr float kPortReach = 11.0f;
inline constexpr float kSelectorWidth = 130.0f;
inline constexpr std::size_t kMaxUserPresets = 512;
inline constexpr std::size_t kNameCapacity = 256;

inline constexpr std::array<const char*, 10> kSignalLabels = {
    "Circuit A",      "Circuit B", "Input L",  "Input R",  "Previous out L",
    "Previous out R", "Module 1",  "Module 2", "Module 3", "Module 4"};
inline constexpr std::array<const char*, 9> kOperationLabels = {
    "Pass",     "Invert",   "Average",    "Add wrap",   "Subtract wrap",
    "Multiply", "Swap R/B", "Rotate RGB", "Icosik fold"};
inline constexpr std::array<const char*, 9> kLoopLabels = {"Native",   "Input L",  "Input R",
                                                           "Out L",    "Out R",    "Module 1",
                                                           "Module 2", "Module 3", "Module 4"};
inline constexpr std::array<const char*, 7> kControlLabels = {
    "Circuit rate", "Feedback", "Colour", "Phase twist", "Input influence", "Dry/wet", "Output"};

inline constexpr std::string_view kBuiltInNames[] = {
    "Factory \u2014 Normal", "Factory \u2014 Bent crossfeed", "Factory \u2014 Bent fold"};

// The loop source a signal gives when wired to the Loop port: Circuit A or
// B restore "Native" (0); every other signal s is loop source s - 1.
constexpr std::int32_t loop_source_of(std::uint8_t signal) noexcept {
    return signal <= 1 ? 0 : static_cast<std::int32_t>(signal) - 1;
}

// One row of the engine-preset list: a built-in (preset, no path) or a user
// file (path, no preset).
struct Entry {
    std::string name;
    std::optional<std::filesystem::path> path;
    std::optional<::ferrant::presets::Preset> preset;
};

// A cable of the last frame: from the port of `source` to an input port.
struct DrawnCable {
    std::uint8_t source = 0;
    ImVec2 from;
    ImVec2 to;
    bool in_hand = false; // drawn amber and wider
};

// The port centres of the last frame.
struct PortLayout {
    ImVec2 origin{};                                      // the workspace's top-left corner (L, T)
    std::array<ImVec2, 10> sources{};                     // signals 0..9
    std::array<std::array<ImVec2, 2>, 4> module_inputs{}; // A, B per module
    std::array<ImVec2, 3> outputs{};                      // Left, Right, Loop
};

// The workspace and toolbar state of one oscillator.
struct State {
    std::vector<Entry> preset_list;
    std::string preset_name = "My patch";
    std::string status;
    std::size_t selected_preset = 0;
    std::optional<std::uint8_t> cable; // the source in hand
    bool workspace_open = false;
    bool listed = false;

    // What the last frame drew, for checks and the accessibility layer.
    PortLayout ports;
    std::vector<DrawnCable> cables;
    std::vector<DrawnControl> drawn;
    const DrawnControl* find(std::string_view label) const;

    // Rebuilds the list: the three built-ins, then the engine-preset
    // folder's ".json" files (at most 512, in path order).
    void refresh();
};

// The three built-in presets, made afresh.
std::vector<Entry> built_in_presets();

// The shown configuration: the 22 firmware parameters' values, validated.
::ferrant::Controls::FirmwareConfig shown_firmware(const ::ferrant::Controls& engine);

// One cable port; true when its ±11 square was clicked with the primary
// button.
bool port(const char* id, int index, bool highlighted, ImVec2 centre);

// Writes `value` into the parameter as one gesture when it differs from
// the current value and a context exists; true when written.
bool pick(framework::IntParam& param, std::int32_t value, framework::GuiContext* context);

// One firmware combo box, 130 wide, over the labels.
void selector(framework::IntParam& param, const char* const* labels, std::size_t count,
              const char* id, framework::GuiContext* context);

// One frame of the workspace in a scroll area of that size at the cursor
// (zero: the space left).
void workspace_in(State& state, ::ferrant::Controls& engine, framework::GuiContext* context,
                  ImVec2 size = {0.0f, 0.0f});

// Called after a Load has written a preset, so the rack treats the slot's
// module as replaced.
using ReplacedHook = std::function<void(framework::GuiContext&)>;

// The toolbar strip at (12, 7) of the panel whose top-left corner and width
// are given; lists the presets first when they were never listed.
void toolbar_in(ImVec2 panel_origin, float panel_width, State& state, ::ferrant::Controls& engine,
                framework::GuiContext* context, const ReplacedHook& replaced = {});
// The strip and its items, at most `width` wide.
void toolbar_contents(State& state, ::ferrant::Controls& engine, framework::GuiContext* context,
                      float width, const ReplacedHook& replaced = {});

// What the toolbar's buttons do.
void load_selected(State& state, ::ferrant::Controls& engine, framework::GuiContext* context,
                   const ReplacedHook& replaced = {});
void save_engine(State& state, const ::ferrant::Controls& engine);
void delete_selected(State& state);

} // namespace quillory::ui::zephyl::firmware_ui
