#pragma once
// The widget set of a Ferrant oscillator's faceplate, drawn over the
// instrument picture: knobs painted from turned-wood and fluted knob
// pictures, round on/off toggles, two-position lever switches, flat push
// buttons and the pitch-bend range slider, and the two value editors that
// turn pointer drags, clicks, double-clicks and the wheel into parameter
// gestures.
//
// Geometry is in faceplate units, placed in the panel through a `Surface`.
// Every edit goes through the host context the faceplate is given, as
// begin / set / end gestures; given none, the widgets draw and report hover
// but change nothing. Values still on their way to the host count as the
// parameter's value, so two quick clicks step twice.
//
// A drag keeps its gesture open from its first movement with the button
// held to its release. `FaceplateMemory`, kept by the panel from frame to
// frame, remembers it with the context it began through, so a drag cut off
// (the panel hidden or dropped, the control no longer drawn or editing
// another parameter) still ends its gesture on the parameter it began on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "framework/params/param_ptr.hpp"
#include "framework/platform/window_shell.hpp"
#include "src/ui/scene.hpp"

namespace quillory::framework {
class GuiContext;
}

namespace quillory::ui::zephyl {

namespace fw = quillory::framework;

inline constexpr ImU32 kFaceCream = IM_COL32(226, 211, 179, 255);
inline constexpr ImU32 kFaceAmber = IM_COL32(189, 153, 93, 255);
inline constexpr ImU32 kFaceGrey = IM_COL32(167, 155, 132, 255);
inline constexpr ImU32 kButtonFill = IM_COL32(26, 26, 23, 255);
inline constexpr ImU32 kButtonHover = IM_COL32(56, 49, 37, 255);
inline constexpr ImU32 kButtonOutline = IM_COL32(81, 65, 44, 255);

// Drag points across a dial's whole range, coarse and with Shift held.
inline constexpr float kDialSpan = 240.0f;
inline constexpr float kDialFineSpan = 1800.0f;
// One wheel line counts as this many points of scrolling.
inline constexpr float kWheelPointsPerLine = 40.0f;
// Position change per point of scrolling.
inline constexpr float kScrollStep = 0.001f;

// A text a faceplate drew, for checks: the text and its centre in panel
// units.
struct LoggedText {
    std::string text;
    PanelPoint centre;
    ImU32 colour = 0;
    float size = 0.0f;
};

// Faceplate units to panel units.
struct Surface {
    PanelPoint origin{0.0f, 0.0f};
    float scale = 1.0f;
    // When set, every text drawn is also appended here (checks only).
    std::vector<LoggedText>* log = nullptr;

    PanelPoint map(float x, float y) const noexcept {
        return {origin.x + x * scale, origin.y + y * scale};
    }
    float length(float units) const noexcept { return units * scale; }
    // The rectangle centre ± size / 2.
    PanelRect around(PanelPoint centre, PanelPoint size) const noexcept;
    // The text centred on (x, y), size in faceplate units, proportional font.
    void text(const Scene& scene, std::string_view text, ImU32 colour, float x, float y,
              float size) const;
};

// The four control pictures.
enum class ControlArt : std::uint8_t { Wooden, Stepped, SwitchOn, SwitchOff };
inline constexpr std::size_t kControlArtCount = 4;
struct ControlArtInfo {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
};
ControlArtInfo control_art_info(ControlArt art) noexcept;
// Decodes the embedded picture; false with the decoder's error.
bool decode_control_art(ControlArt art, fw::platform::Image& out, std::string& error);
// The picture's texture for this store in the current ImGui context:
// decoded and uploaded on first use, then shared by every faceplate drawn in
// that context until it shuts down. A null id without a store. A picture
// that does not decode is fatal ("Zephyl control art").
ImTextureID control_art_texture(ControlArt art, fw::platform::TextureStore* store);

// What a pointer did to a widget in this frame.
struct Response {
    ImGuiID id = 0;
    bool hovered = false;
    bool clicked = false;        // a primary click (or a keyboard-made one)
    bool double_clicked = false; // the second press of a primary double-click
    bool held = false;           // the button is held on the widget
    bool moved = false;          // the pointer moved in this frame
    bool drag_sense = false;
};

enum class Sense : std::uint8_t { Hover, Click, ClickAndDrag };

// A gesture begun in one frame and still open.
struct OpenGesture {
    std::shared_ptr<fw::GuiContext> context;
    fw::ParamPtr param;
};

struct DialMemory {
    float running = 0.0f;
    std::optional<OpenGesture> open;
    bool drawn = false; // in this frame
};

class FaceplateMemory {
  public:
    FaceplateMemory() = default;
    FaceplateMemory(const FaceplateMemory&) = delete;
    FaceplateMemory& operator=(const FaceplateMemory&) = delete;
    ~FaceplateMemory() { end_all(); }

    DialMemory& dial(ImGuiID id) { return dials_[id]; }
    // Before a frame's controls: nothing drawn yet.
    void begin_frame();
    // After them: ends the open gestures of dials that were not drawn.
    void end_undrawn();
    // Ends every open gesture (the panel is off the screen or dropped).
    void end_all();
    bool any_open() const noexcept;

    // The hover text of the last frame; empty for none.
    std::string hover_text;
    // Where the faceplate logs its texts (checks only); none by default.
    std::vector<LoggedText>* text_log = nullptr;

  private:
    std::unordered_map<ImGuiID, DialMemory> dials_;
};

// Ends a gesture begun earlier, through the context it began with.
void end_gesture(OpenGesture& gesture);

struct DialResult {
    bool changed = false;
    float position = 0.0f;
};

class Faceplate {
  public:
    Faceplate(const Scene& scene, Surface surface, std::shared_ptr<fw::GuiContext> context,
              FaceplateMemory& memory) noexcept;

    const Scene& scene() const noexcept { return scene_; }
    const Surface& surface() const noexcept { return surface_; }
    const std::shared_ptr<fw::GuiContext>& context() const noexcept { return context_; }
    FaceplateMemory& memory() const noexcept { return memory_; }

    // The named picture stretched over centre ± size / 2.
    void artwork(ControlArt art, PanelPoint centre, PanelPoint size) const;
    // The hit rectangle centre ± size / 2 under the label's id.
    Response interaction(const char* label, Sense sense, PanelPoint centre, PanelPoint size) const;
    // A knob: picture, pointer at 225° − 270° × position, hover ring, label
    // above and value below. Draw only.
    void rotary(std::string_view label, std::string_view value, bool stepped, PanelPoint centre,
                float position, bool hovered) const;
    // "OFF", "ON" or "MIX" for the value; the caller acts on a click.
    Response round_toggle(const char* label, PanelPoint centre, float value) const;
    // A two-position switch at (x, 105) that flips its parameter on a click.
    Response switch_(const char* label, fw::BoolParam& param, std::string_view off_text, float x,
                     std::string_view on_text, std::string_view hover_text) const;
    // A knob over a float parameter, its value as "xx.x %"; with show_value
    // set, shown_value stands in for the parameter's value.
    Response continuous(const char* label, fw::FloatParam& param, bool show_value, float x, float y,
                        float shown_value) const;

    // Turns the response's input into gestures on a float parameter;
    // position is where the knob stands now (0..1).
    DialResult edit_dial(const Response& response, fw::FloatParam& param, float position) const;
    // The same for an integer (or variant) parameter with detents.
    DialResult edit_dial(const Response& response, fw::ParamPtr param, int detents,
                         float position) const;

    // The normalized value the host was told last: a value still waiting for
    // the host, else the parameter's own.
    float current(fw::ParamPtr param) const noexcept;
    float current_plain(fw::ParamPtr param) const noexcept;
    // One complete gesture (begin, set, end); nothing without a context.
    void gesture(fw::ParamPtr param, float normalized) const;
    // A hover text for the item drawn last (also kept in the memory).
    void hover(std::string_view text) const;

  private:
    const Scene& scene_;
    Surface surface_;
    std::shared_ptr<fw::GuiContext> context_;
    FaceplateMemory& memory_;
};

// The float parameter's plain value at a position, snapped to its step.
float snapped_plain(const fw::FloatParam& param, float position) noexcept;

// The normalized value a context would report for a parameter (its pending
// value first); the parameter's own without a context.
float current_normalized(fw::ParamPtr param, const fw::GuiContext* context) noexcept;
// The same in plain units, and rounded for an integer parameter.
float current_plain(fw::ParamPtr param, const fw::GuiContext* context) noexcept;
std::int32_t current_integer(fw::ParamPtr param, const fw::GuiContext* context) noexcept;

// A flat push button 25 units high with its top-left corner at (x, y).
Response button(const Scene& scene, const Surface& surface, const char* label, float x, float y,
                float width, bool selected);

// The pitch-bend range slider: whole semitones within the parameter's range,
// " st" after the value. A click is one whole gesture; a drag is one gesture
// from its first change to its release, kept open in the memory.
Response bend_slider(const Scene& scene, fw::FloatParam& param, const char* label,
                     const std::shared_ptr<fw::GuiContext>& context, FaceplateMemory& memory);

} // namespace quillory::ui::zephyl
