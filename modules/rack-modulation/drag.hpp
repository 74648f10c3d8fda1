#pragma once
// Making a rack connection by dragging: a panel declares, while it draws,
// which of its controls are modulation sources (a signal number and a
// label) and which are rack targets (a target id), and reports when it
// replaced its module's content. The rack editor frames each editor frame
// with these calls and turns what comes out into connections and
// invalidations:
//
//   set_generations(memory, the five generation parameters' values)
//   for each module panel: set_module(memory, m); the panel draws, calling
//     source / destination / module_replaced; set_module(memory, none)
//   take_replacements(memory)  -> invalidate each module
//   finish_frame(area)         -> connect each request
//
// A drop is seen by the target's `destination` call in the frame of the
// release, before `finish_frame` of that frame ends the drag. The layer
// knows nothing of any panel or toolkit: the records live in a
// `DragMemory` kept beside the toolkit's context (one per editor window,
// shared by its panels, kept from frame to frame, never saved), and a
// `DragArea` gives the pointer and the few drawing calls it needs.
//
// Main thread only. Each operation takes the memory's lock for each access
// (shared to read, exclusive to write) and never holds it across another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rack_modulation {

inline constexpr std::size_t kDragModules = 5;

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

struct Rect {
    Vec2 min;
    Vec2 max;
    bool operator==(const Rect&) const = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// How the control's layer maps to the screen (module panels are drawn in a
// scaled scene): screen = point * scale + translation.
struct LayerTransform {
    float scale = 1.0f;
    Vec2 translation;
};

// The toolkit's interaction result of one control in this frame.
struct ControlResponse {
    Rect rect; // in the layer's coordinates
    std::optional<LayerTransform> layer;
    bool enabled = true;
    bool hovered = false;      // the pointer is over it
    bool drag_started = false; // a drag started on it in this frame
};

// A connection the user asked for by a drop: from the source module's
// signal to the target module's target, with the two generations the drag
// saw (the rack refuses it when they are no longer current).
struct ConnectionRequest {
    std::size_t source_module = 0;
    std::size_t target_module = 0;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    std::uint32_t source_generation = 0;
    std::uint32_t target_generation = 0;
    bool operator==(const ConnectionRequest&) const = default;
};

// The drag in progress.
struct Drag {
    std::string label;
    std::size_t source_module = 0;
    Vec2 centre; // of the source control, in screen coordinates
    std::uint32_t signal = 0;
    std::uint32_t source_generation = 0;
    bool operator==(const Drag&) const = default;
};

// Every record of the protocol; an empty optional or list is a missing
// record.
struct DragRecords {
    std::optional<std::size_t> current_module;
    std::optional<std::array<std::uint32_t, kDragModules>> generations;
    std::optional<Drag> drag;
    std::vector<ConnectionRequest> requests; // in drop order
    std::vector<std::size_t> replacements;   // distinct, in first-report order
};

// The records and their lock.
class DragMemory {
  public:
    template <typename F> auto read(F&& f) const {
        std::shared_lock lock(mutex_);
        return f(static_cast<const DragRecords&>(records_));
    }
    template <typename F> auto write(F&& f) {
        std::unique_lock lock(mutex_);
        return f(records_);
    }

  private:
    mutable std::shared_mutex mutex_;
    DragRecords records_;
};

// The pointer as the toolkit saw it in this frame.
struct Pointer {
    std::optional<Vec2> position; // nothing when it is not over the window
    bool primary_released = false;
    bool primary_down = false;
};

// What a panel draws into: the window's drag memory, the pointer, and the
// drawing calls of the protocol.
class DragArea {
  public:
    virtual ~DragArea() = default;
    virtual DragMemory& memory() = 0;
    virtual Pointer pointer() const = 0;
    // A rounded outline on the area's own layer, its stroke lying outside
    // the rectangle (the rectangle is in the area's layer coordinates).
    virtual void outline(const Rect& rect, float rounding, float width, Rgba colour) = 0;
    // A line in screen coordinates on a layer above every module panel.
    virtual void cable(Vec2 from, Vec2 to, float width, Rgba colour) = 0;
    // One line of text (no wrapping) in the editor's proportional font on
    // the layer above the panels, its top-left corner at `at`.
    virtual void label(Vec2 at, float size, Rgba colour, std::string_view text) = 0;
};

// Drawing constants.
inline constexpr Rgba kHighlightColour{69, 245, 226, 255};
inline constexpr float kTargetGrowth = 3.0f;
inline constexpr float kTargetRounding = 3.0f;
inline constexpr float kTargetWidth = 1.0f;
inline constexpr float kTargetHoverWidth = 2.5f;
inline constexpr float kCableWidth = 2.0f;
inline constexpr float kLabelSize = 13.0f;
inline constexpr Rgba kLabelColour{255, 255, 255, 255};
inline constexpr Vec2 kLabelOffset{14.0f, 12.0f};

void set_generations(DragMemory& memory, const std::array<std::uint32_t, kDragModules>& values);
// The stored generation of module 0..4; 0 before any is stored. A larger
// index is a caller's mistake and gives 0.
std::uint32_t generation(const DragMemory& memory, std::size_t module);
void set_module(DragMemory& memory, std::optional<std::size_t> module);

// Declares a modulation source control of the current module.
void source(DragArea& area, const ControlResponse& response, std::uint32_t signal,
            std::string_view label);
// Declares a rack-target control of the current module: highlighted while
// another module's source is dragged, and a drop on it makes a request.
void destination(DragArea& area, const ControlResponse& response, std::uint32_t target);
// The current module's content was replaced: listed for invalidation, and
// any drag in progress ends.
void module_replaced(DragMemory& memory);
std::vector<std::size_t> take_replacements(DragMemory& memory);
// Draws the cable, ends a finished drag and takes the frame's requests.
std::vector<ConnectionRequest> finish_frame(DragArea& area);

} // namespace rack_modulation
