#pragma once
// The Sarnet Zephyl panel's controls: the slider, check box and choice box
// rows over host parameters, the knob behaviour every Sarnet knob shares
// (drag, fine drag with Shift, scroll, double-click to the default), the
// knob pointer with its modulation marks, the Memory Material value texts,
// and the embedded artwork as textures (the ceramic knob face once per ImGui
// context).
//
// Every edit goes to the host as a gesture through `Gestures`, which also
// remembers which gestures are open and with which context they began, so
// a drag that is cut off (the control no longer drawn, the panel hidden,
// the editor state replaced) is still ended.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "framework/params/param_ptr.hpp"
#include "framework/platform/window_shell.hpp"

namespace quillory::framework {
class GuiContext;
}

namespace quillory::ui::sarnet {

namespace fw = quillory::framework;

// Host gestures of one panel, with the gestures still open.
class Gestures {
  public:
    Gestures() = default;
    Gestures(const Gestures&) = delete;
    Gestures& operator=(const Gestures&) = delete;
    ~Gestures() { end_all(); }

    // The frame's host context (null: display only); no control touched yet.
    void begin_frame(std::shared_ptr<fw::GuiContext> context);
    fw::GuiContext* context() const noexcept { return frame_.get(); }
    bool connected() const noexcept { return frame_ != nullptr; }

    // The normalized value the host has been told last: a value still on
    // its way to the parameter first, else the parameter's own.
    float current(fw::ParamPtr param) const noexcept;

    // A continuous edit under `key` (the control's identity). begin ends a
    // gesture still open under the key first; set begins one when none is
    // open under the key for that parameter; end sends the end through the
    // context the gesture began with. Each touches the key for this frame.
    // Nothing is sent without a frame context (begin, set) or an open
    // gesture (end).
    void begin(ImGuiID key, fw::ParamPtr param);
    void set(ImGuiID key, fw::ParamPtr param, float normalized);
    void end(ImGuiID key);
    bool is_open(ImGuiID key) const noexcept;
    // Keeps an open gesture alive in this frame without sending anything.
    void touch(ImGuiID key) noexcept;

    // A discrete edit: begin, set, end in one go (nothing without context).
    void discrete(fw::ParamPtr param, float normalized);

    // Ends the gestures whose control was not drawn in this frame.
    void end_untouched();
    // Ends every open gesture.
    void end_all();
    std::size_t open_count() const noexcept { return open_.size(); }

  private:
    struct Open {
        ImGuiID key;
        fw::ParamPtr param;
        std::shared_ptr<fw::GuiContext> context;
        bool touched;
    };
    std::vector<Open> open_;
    std::shared_ptr<fw::GuiContext> frame_;
};

// A parameter's normalized value snapped to its step size (none: unchanged),
// clamped to 0..1.
float snapped_normalized(const fw::FloatParam& param, float normalized) noexcept;

// --- Rows ---------------------------------------------------------------------

// A horizontal slider over the parameter's normalized value, `width` screen
// points long, the value in the parameter's own text and the label right of
// it; disabled without context. A drag sends begin, its changes unsnapped and
// end; a click on the rail and a typed value (Ctrl+click) are one snapped
// discrete edit. True when the value changed in this frame.
bool slider(const char* label, fw::FloatParam& param, Gestures& gestures, float width);

// A check box over a switch; a change is one discrete edit.
bool toggle(const char* label, fw::BoolParam& param, Gestures& gestures);

// "—" for an index outside the names.
std::string_view choice_name(std::span<const std::string_view> names, std::int64_t index) noexcept;
// The label (when not empty) and a combo box of `width` screen points whose
// entry i stands for plain value i; its popup is keyed by the parameter.
bool choices(const char* label, fw::IntParam& param, std::span<const std::string_view> names,
             float width, Gestures& gestures);

// A discrete edit of an integer parameter to a plain value.
void set_int(Gestures& gestures, fw::IntParam& param, std::int32_t value);

// --- Knobs --------------------------------------------------------------------

// What a knob keeps between frames: the value at the start of the drag,
// accumulating the drag, and a word cleared when a drag starts.
struct KnobDrag {
    float value = 0.0f;
    float aux = 0.0f;
};

namespace knob_interaction {

// Points of movement over the whole travel (times the knob's sensitivity).
inline constexpr float kDragSpan = 240.0f;
inline constexpr float kFineSpan = 1800.0f;
inline constexpr float kScrollStep = 0.001f;

// The pointer's doings over a knob in one frame.
struct Input {
    bool drag_started = false;
    bool dragging = false;
    bool drag_stopped = false;
    bool double_clicked = false;
    bool hovered = false;
    float dx = 0.0f; // panel points, rightwards
    float dy = 0.0f; // panel points, downwards
    bool shift = false;
    float scroll = 0.0f; // panel points, upwards positive
};

// The input for the item submitted last (its area senses click and drag).
// scale: screen points per panel point.
Input from_last_item(float scale) noexcept;

struct Result {
    bool changed = false;
    float value = 0.0f;
};

// One frame of a knob over `param` whose current normalized value is
// `current`; sensitivity k scales the drag spans. A drag's gesture begins
// with its first movement and ends when it stops; a double click and a
// scroll step are one whole gesture each. Gestures go through `gestures`
// under `key`; without a context the new value is only returned.
Result update(const Input& input, fw::FloatParam& param, KnobDrag& drag, Gestures& gestures,
              ImGuiID key, float current, float k);

} // namespace knob_interaction

// The angle (radians, screen coordinates) of a knob position 0..1.
float knob_angle(float v) noexcept;

// One stroke of a knob pointer drawing, in the knob's units around its centre
// (multiply by the scale).
struct KnobStroke {
    enum class Kind : std::uint8_t { Pointer, Tick, Arc, BaseMark, ModMark };
    Kind kind;
    std::vector<ImVec2> points; // relative to the centre, in knob units
    float width;                // knob units
    ImU32 colour;
};
struct KnobPointer {
    std::vector<KnobStroke> strokes;
    float shown = 0.0f; // the value the pointer stands at
};
KnobPointer knob_pointer(bool modulated, bool interacting, float base, float modulated_value);
// Paints it at a screen centre, s screen points per knob unit; returns the
// value the pointer stands at.
float draw_knob_pointer(ImDrawList* painter, bool modulated, bool interacting, ImVec2 centre,
                        float s, float base, float modulated_value);

// The value text of Memory Material control 0..6 (Rate .. Level) at plain x.
std::string memory_knob_value(std::size_t index, double x);

// --- Artwork ------------------------------------------------------------------

inline constexpr std::string_view kKnobTextureName = "Sarnet Zephyl ceramic";
inline constexpr std::string_view kChassisTextureName = "Sarnet Zephyl ceramic chassis";

// Decodes embedded PNG bytes, shrinks the picture to the store's largest
// texture side when it is larger (triangle filter, proportions kept) and
// uploads it with linear filtering. Artwork that does not decode is a build
// defect and stops the program.
ImTextureID artwork_texture(fw::platform::TextureStore& store, std::string_view name,
                            std::span<const std::uint8_t> png);
// The picture artwork_texture uploads (for checks).
fw::platform::Image artwork_image(std::string_view name, std::span<const std::uint8_t> png,
                                  std::uint32_t max_side);

// The ceramic knob face, decoded once per ImGui context and shared by every
// Sarnet knob in it; a null id without a store.
ImTextureID zephyl_ceramic_knob(fw::platform::TextureStore* store);

} // namespace quillory::ui::sarnet
