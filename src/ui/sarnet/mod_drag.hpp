#pragma once
// Drag-to-modulate on the Sarnet Zephyl panel. A source handle of the right
// column (an envelope or an LFO) is dragged onto a control that a route can
// drive: while the drag lasts every such control of this panel is
// outlined, and a drop fills the first free of the sixteen routes through
// host gestures with a default depth and leaves a message under the bottom
// tab row. The handles and controls are also the module's endpoints of the
// rack's own drag protocol (sources 0..7; targets = destination numbers,
// 65536 + number for engine parameters).
//
// The drag itself rides in ImGui's drag-and-drop slot as {identity,
// source}; a panel takes only a payload with its own identity. Routes
// written by a drop whose values have not come back from the host yet are
// remembered for 10 s, so a quick second drop neither repeats nor
// overwrites them; the panel keeps these records (ImGui's storage holds
// only numbers) under its identity.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/ui/sarnet/destinations.hpp"

namespace quillory::ui {
class Scene;
}

namespace quillory::ui::sarnet {

struct PanelFrame;

namespace mod_drag {

inline constexpr const char* kPayloadType = "sarnet-zephyl-mod-drag";
inline constexpr float kHandleSize = 20.0f;
inline constexpr double kPendingSeconds = 10.0;
inline constexpr double kFeedbackSeconds = 4.0;
inline constexpr const char* kNoEmptyRow = "No empty row. Clear a row in Modulation.";
inline constexpr ImU32 kHandleHot = IM_COL32(255, 191, 81, 255);
inline constexpr ImU32 kHandleCold = IM_COL32(223, 195, 168, 255);
inline constexpr ImU32 kFeedbackText = IM_COL32(224, 203, 251, 255);

// What the drag-and-drop slot carries.
struct Payload {
    std::uint64_t identity = 0;
    std::uint64_t source = 0; // 1..8
};
// The payload of the drag in progress when it is a Sarnet drag.
std::optional<Payload> current_payload() noexcept;

// A route a drop wrote that the host may not have applied yet.
struct PendingRoute {
    bool engine = false;
    std::uint64_t destination = 0;
    std::uint64_t row = 0; // 0..15
    std::uint64_t source = 0;
    double expires = 0.0; // ImGui time, seconds
};

// The answer to the last drop.
struct Feedback {
    std::string message;
    double until = 0.0; // ImGui time, seconds
};

// The pending routes and the feedback of each identity, kept by the panel.
struct Records {
    std::unordered_map<ImGuiID, std::vector<PendingRoute>> pending;
    std::unordered_map<ImGuiID, Feedback> feedback;
    // Checks only: where things were drawn and what was outlined.
    struct Trace {
        // Centres (screen points) of named items of the last frames:
        // "handle <id>", "destination <engine> <number>", "knob <label>",
        // "clear <row>", "combo <row>", "entry <text>".
        std::unordered_map<std::string, ImVec2> items;
        std::vector<Destination> outlined; // in the last frame with a drag
        std::string hover;                 // what a handle said last
    };
    Trace* trace = nullptr;
};

// Checks only: notes the centre of the item drawn last under a name.
void trace_item(Records& records, const std::string& name);

// The rack target id of a destination: the number, or 65536 + number for
// an engine destination.
std::uint32_t rack_target(const Destination& destination) noexcept;
// "Envelope 1 → Osc A mix level · Row 01 · +100%".
std::string route_message(std::uint64_t source, const Destination& destination, std::size_t row,
                          float depth);

class Routing {
  public:
    // This frame's routing of a panel: its parameter set, identity (never
    // 0), gestures with the frame's context, records and scene.
    explicit Routing(PanelFrame& frame) noexcept;

    ImGuiID identity() const noexcept { return identity_; }
    bool connected() const noexcept;
    PanelFrame& frame() const noexcept { return frame_; }

    // Called right after a control that a route can drive: registers it
    // with the rack, outlines it while this panel's drag is under way and
    // takes a drop on it. knob: a round outline.
    void draw_destination(const rack_modulation::ControlResponse& response, bool engine,
                          std::uint64_t number, bool knob) const;
    // The drop of `source` on a destination: the first free row, or the
    // reason none was written, as the feedback.
    void add_route(std::uint64_t source, const Destination& destination) const;
    // Forgets pending routes that expired or that their row now shows.
    void prune_pending(double now) const;

    // The 20 × 20 handle of source id 1..8 at the layout's cursor; live
    // (drags, grab hand, hover text) with a context in an enabled row.
    rack_modulation::ControlResponse source_handle(std::uint64_t source, bool enabled) const;

  private:
    PanelFrame& frame_;
    ImGuiID identity_;
};

// The feedback line under the bottom tab row (housekeeping every frame).
void feedback_line(PanelFrame& frame);

} // namespace mod_drag
} // namespace quillory::ui::sarnet
