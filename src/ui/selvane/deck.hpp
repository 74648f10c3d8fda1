#pragma once
// The Selvane deck controls: the working parts laid over the faceplate
// picture, which carries the knob bodies and meter faces. They paint only
// what moves (lamps, pointers, needles, focus outlines, value texts) and
// change parameters only through the host context they are given, as
// begin / set / end gestures; given none, a control is display-only.
//
//   Deck::switch_  an invisible button with a lamp
//   Deck::toggle   an on/off switch on it
//   Deck::knob     a float knob: drag, Shift for fine, double-click for the
//                  default, arrow keys, a value entry under it, a linked
//                  partner, modulation drops
//   Deck::stepped  a knob with detents: an integer (tape speed) or on/off
//                  parameter (formulation)
//   Deck::indicator, Deck::vu  the pointer of a knob and a VU needle
//
// A knob drag keeps its begin gesture open from the drag's first movement to
// its release, with the context it began through; DeckMemory, kept by the
// panel from frame to frame, remembers it, so a drag cut off because the
// knob is no longer drawn (the panel hidden, the window closed, the drive
// knob switching parameter with the path) still ends its gesture.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <imgui.h>

#include "framework/params/param_ptr.hpp"
#include "src/selvane/selvane_controls.hpp"
#include "src/ui/scene.hpp"

namespace quillory::framework {
class GuiContext;
}

namespace quillory::ui {

inline constexpr ImU32 kDeckLamp = IM_COL32(255, 68, 44, 255);
inline constexpr ImU32 kDeckGlow = IM_COL32(255, 45, 13, 65);
inline constexpr ImU32 kDeckText = IM_COL32(248, 233, 222, 255);
inline constexpr ImU32 kDeckDim = IM_COL32(158, 143, 142, 255);
inline constexpr ImU32 kDeckShadow = IM_COL32(32, 32, 32, 255);
inline constexpr ImU32 kVuNeedle = IM_COL32(156, 22, 18, 255);
inline constexpr ImU32 kVuHub = IM_COL32(30, 30, 30, 255);

// Positions in panel points from the panel origin.
struct KnobGeometry {
    PanelPoint centre;
    float radius = 0.0f;
    float text_y = 0.0f;
    float entry_width = 0.0f;
};

// --- Knob arithmetic ------------------------------------------------------

// Points of movement across the whole range: coarse and with Shift.
inline constexpr float kKnobDragSpan = 240.0f;
inline constexpr float kKnobFineSpan = 1800.0f;

// A drag step: moving right or up raises the value; the result stays in 0..1.
float knob_drag(float start, float dx, float dy, bool fine) noexcept;
// The position of an integer parameter snapped to its nearest value.
float snapped_step(const framework::IntParam& param, float position) noexcept;
// The position of a two-position knob: 1 above the middle, else 0.
float two_position(float position) noexcept;
// A linked pair of trims (plain dB): the own trim moves to target, the
// partner the opposite way, both held within the trims' range.
struct TrimPair {
    float own = 0.0f;
    float partner = 0.0f;
};
TrimPair linked_trim_values(float own, float partner, float target) noexcept;

// The knob's rack target id (1..11) for a Selvane parameter; 0 for none.
std::uint32_t selvane_target_id(const selvane::SelvaneControls& controls,
                                const framework::FloatParam& param) noexcept;

// --- State kept between frames ----------------------------------------------

// A gesture begun in one frame and still open.
struct OpenGesture {
    std::shared_ptr<framework::GuiContext> context;
    framework::ParamPtr param;
    std::optional<framework::ParamPtr> partner;
};

struct KnobMemory {
    float drag_value = 0.0f;
    bool link_latch = false;
    std::optional<OpenGesture> open;
    std::array<char, 64> entry{};
    bool focus_entry = false;
    bool drawn = false; // in this frame
};

class DeckMemory {
  public:
    DeckMemory() = default;
    DeckMemory(const DeckMemory&) = delete;
    DeckMemory& operator=(const DeckMemory&) = delete;
    ~DeckMemory() { end_all(); }

    KnobMemory& knob(const void* param) { return knobs_[param]; }
    // Before a frame's controls: nothing drawn yet.
    void begin_frame();
    // After them: ends the open gestures of knobs that were not drawn.
    void end_undrawn();
    // Ends every open gesture (the panel is not on screen).
    void end_all();
    bool any_open() const noexcept;

    // The hover text shown in the last frame; empty for none.
    std::string hover_text;

  private:
    std::unordered_map<const void*, KnobMemory> knobs_;
};

// Ends a gesture begun earlier: on the partner first, then on the parameter.
void end_gesture(OpenGesture& gesture);

// --- The controls -------------------------------------------------------------

struct DeckResponse {
    bool clicked = false;
    bool hovered = false;
    bool active = false;
};

class Deck {
  public:
    Deck(const Scene& scene, selvane::SelvaneControls& controls, DeckMemory& memory) noexcept;

    DeckResponse switch_(const char* label, bool lit, bool enabled, float x, float y);
    DeckResponse toggle(const char* label, float x, float y, framework::BoolParam& param,
                        const std::shared_ptr<framework::GuiContext>& context);
    DeckResponse knob(const KnobGeometry& g, framework::FloatParam& param,
                      framework::FloatParam* partner, framework::BoolParam* link,
                      const std::shared_ptr<framework::GuiContext>& context);
    // A knob with detents over an integer parameter (its value texts) or an
    // on/off parameter (on_text / off_text by its current value).
    DeckResponse stepped(const KnobGeometry& g, framework::IntParam& param,
                         const std::shared_ptr<framework::GuiContext>& context);
    DeckResponse two_way(const KnobGeometry& g, framework::BoolParam& param, const char* on_text,
                         const char* off_text,
                         const std::shared_ptr<framework::GuiContext>& context);
    void indicator(const KnobGeometry& g, bool active, bool hovered, float value) const;
    void vu(float x, float level_dbfs) const;

    // Shows a hover text for the item drawn last (and remembers it).
    void hover(const std::string& text) const;

  private:
    // The hit area of a control: an invisible button that senses clicks and
    // drags when enabled, hover alone when not.
    DeckResponse area(const char* id, const PanelRect& r, bool enabled) const;
    // The normalized value the host has been told last.
    static float current(framework::ParamPtr param,
                         const std::shared_ptr<framework::GuiContext>& context) noexcept;
    static float current_plain(framework::ParamPtr param,
                               const std::shared_ptr<framework::GuiContext>& context) noexcept;
    float drag_delta() const noexcept;
    static bool shift() noexcept;
    static int arrow_steps() noexcept;

    // What the pointer does to a knob in this frame, the same for every
    // kind: a drag moves value from where it started, the end of a drag
    // that stopped is sent through the context it began with, a
    // double-click sets default_value as one whole gesture. False when the
    // pointer did none of these (the keys may then step the knob).
    struct Turn {
        bool begin = false;
        bool set = false;
        bool end = false;
        bool any() const noexcept { return begin || set || end; }
    };
    bool pointer_turn(KnobMemory& m, const DeckResponse& response, bool enabled,
                      float default_value, float& value, Turn& turn) const;

    struct Detents;
    DeckResponse detent_knob(const KnobGeometry& g, framework::ParamPtr param, const Detents& d,
                             const std::shared_ptr<framework::GuiContext>& context);

    const Scene& scene_;
    selvane::SelvaneControls& controls_;
    DeckMemory& memory_;
};

} // namespace quillory::ui
