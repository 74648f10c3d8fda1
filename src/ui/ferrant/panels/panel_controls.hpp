#pragma once
// The controls of a Ferrant slot's side and bottom panels, each editing one
// parameter of the slot's tree, and the panels' common look:
//
//   knob     the wooden rotary of a float parameter: drag (Shift for fine),
//            double-click for the default, scroll steps, an optional live
//            value shown while nothing touches it
//   slider   a horizontal slider over a float parameter's position
//   check    a checkbox on a bool parameter
//   choice   a combo box over an integer parameter's values
//
// Every edit is a host gesture through the context the panel is given (none:
// the controls draw and react but write nothing). A click, pick, reset,
// scroll step or typed value is one whole gesture; a drag is one gesture from
// its start to its release, remembered with the context it began through in
// the panel's FaceplateMemory, so a drag cut off (the panel hidden or
// dropped, the control no longer drawn) still ends on the parameter it began
// on. Values still on their way to the host count as the parameter's value.
//
// Positions are in slot-panel units (1440 × 980), drawn through the scene.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "framework/params/param_ptr.hpp"
#include "modules/rack-modulation/drag.hpp"
#include "src/ui/ferrant/faceplate/faceplate.hpp"
#include "src/ui/scene.hpp"

namespace quillory::ui::zephyl::zephyl_ui {

inline constexpr ImU32 kPanelText = IM_COL32(0xE2, 0xD3, 0xB3, 255);
inline constexpr ImU32 kPanelAccent = IM_COL32(0xBD, 0x99, 0x5D, 255);
inline constexpr ImU32 kPanelHint = IM_COL32(0xA7, 0x9B, 0x84, 255);

inline constexpr const char* kKnobHelp =
    "Drag up/right. Hold Shift for fine adjustment. Double-click resets. Scroll adjusts.";

// A widget the panels drew, for checks: its label, its rectangle on the
// screen, whether it took input and the text it showed.
struct LoggedItem {
    std::string label;
    ImVec2 min;
    ImVec2 max;
    bool enabled = true;
    std::string shown;
    ImVec2 centre() const noexcept { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
};

struct PanelLog {
    std::vector<LoggedText> texts;
    std::vector<LoggedItem> items;
    void clear() {
        texts.clear();
        items.clear();
    }
};

// What a panel's controls draw with in one frame.
struct PanelArea {
    const Scene& scene;
    std::shared_ptr<fw::GuiContext> context; // none: nothing is written
    FaceplateMemory& memory;                 // open drags and the hover text
    PanelLog* log = nullptr;                 // checks only

    fw::GuiContext* gui() const noexcept { return context.get(); }
    // Texts drawn through the scene, logged when asked.
    Surface surface() const noexcept;
    // Logs the item ImGui drew last.
    void item(std::string_view label, std::string_view shown = {}) const;
    // A hover text for the item drawn last.
    void hover(std::string_view text) const;
    // One whole gesture (begin, set, end); nothing without a context.
    void gesture(fw::ParamPtr param, float normalized) const;
};

// The panels' colours and text sizes over the scene's widget style, until
// the scope ends. The body text is 12 points.
class LocalStyle {
  public:
    explicit LocalStyle(const Scene& scene);
    ~LocalStyle();
    LocalStyle(const LocalStyle&) = delete;
    LocalStyle& operator=(const LocalStyle&) = delete;

    // Text sizes in points: small, body, buttons.
    static constexpr float kSmall = 10.0f;
    static constexpr float kBody = 12.0f;
    static constexpr float kButton = 11.0f;

  private:
    Scene::WidgetScope scope_;
    const Scene& scene_;
    ImFont* body_ = nullptr;
};

// A text size for the widgets drawn inside the scope (proportional font).
class TextSize {
  public:
    TextSize(const Scene& scene, float points);
    ~TextSize();
    TextSize(const TextSize&) = delete;
    TextSize& operator=(const TextSize&) = delete;

  private:
    float saved_scale_ = 1.0f;
};

// What a widget did in this frame, as a float edit sees it.
struct EditFlags {
    bool drag_started = false;
    bool changed = false;
    bool dragged = false; // held by the pointer
    bool drag_stopped = false;
};

// The widget's flags as begin / set / end calls on the parameter: a drag is
// one gesture kept open under `id` in the memory, any other change a whole
// gesture of its own.
void apply_float_edit(const PanelArea& area, ImGuiID id, fw::FloatParam& param,
                      const EditFlags& flags, float plain);

// The artwork knob centred on `centre`; its response (screen rectangle of
// the interaction square) for the drag routing.
rack_modulation::ControlResponse knob(const PanelArea& area, fw::FloatParam& param,
                                      std::string_view label, PanelPoint centre, float live,
                                      bool show_live);
// A horizontal slider at ImGui's cursor, `width` points wide (ImGui's own
// width when 0).
rack_modulation::ControlResponse slider(const PanelArea& area, fw::FloatParam& param,
                                        const char* label, float width = 0.0f);
void check(const PanelArea& area, fw::BoolParam& param, const char* label);
// A combo box without label over entries 0..count-1, `width` points wide;
// logged under `key` (the parameter's name when empty).
void choice(const PanelArea& area, fw::IntParam& param, const char* const* entries, int count,
            float width, std::string_view key = {});

// The knob's value text: the live value with one decimal and " Hz" when it
// is shown and the unit is exactly " Hz", else the parameter's text for the
// position.
std::string knob_value_text(const fw::FloatParam& param, float position, bool live_shown,
                            float live);
// The knob's hover text.
std::string knob_hover_text(const fw::FloatParam& param, float saved_position, bool show_live);

// The glissando field's text of a plain value, and a typed text as a plain
// value (snapped to the step); none when the text does not parse.
std::string glissando_text(const fw::FloatParam& param, float plain);
std::optional<float> glissando_value(const fw::FloatParam& param, std::string_view text);

// The glissando field: a drag area (2 units a point, whole units, 0..2000)
// showing the parameter's text, with a double-click opening a text entry.
// `enabled` false: shown, no input.
void glissando_field(const PanelArea& area, fw::FloatParam& param, float width, bool enabled);

} // namespace quillory::ui::zephyl::zephyl_ui
