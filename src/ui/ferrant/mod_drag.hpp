#pragma once
// Modulation routing by dragging, inside a Ferrant slot panel and across
// the rack. A small handle beside each modulation source (envelopes, LFOs,
// the input followers, the oscillators' head colours) is dragged onto a
// modulatable control of the same slot: while the drag lasts every such
// control is outlined, and a drop fills the slot's first free modulation row
// with that source and target at 25 %, through host gestures, and leaves a
// short answer for the side panel's hint line. The handles and controls are
// also registered with the rack's drag protocol, so a source dropped on
// another module's control (or another module's source dropped here)
// becomes a rack connection instead.
//
// The slot panel builds a `Routing` every frame and hands it to the panels
// that draw sources or modulatable controls. ImGui's drag-and-drop payload
// carries (routing id, source) by value: a payload of the other slot has
// another id and is never taken. Rows written but not yet applied by the
// host are remembered for 10 s, so quick drops neither repeat nor overwrite
// one another.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/ui/scene.hpp"

namespace ferrant {
class ZephylControls;
}

namespace quillory::framework {
class GuiContext;
}

namespace quillory::ui::zephyl::mod_drag {

namespace fw = quillory::framework;

inline constexpr std::uint32_t kSourceCount = 35; // 0 "Off" .. 34
inline constexpr std::uint32_t kTargetCount = 72; // 0 "Off" .. 71
inline constexpr const char* kPayloadType = "zephyl-mod-drag";
inline constexpr float kHandleSize = 20.0f;
inline constexpr double kPendingSeconds = 10.0;
inline constexpr double kFeedbackSeconds = 4.0;
inline constexpr float kDropAmount = 0.25f;
inline constexpr ImU32 kHandleHot = IM_COL32(0xFF, 0xBF, 0x51, 255);
inline constexpr ImU32 kHandleCold = IM_COL32(0xC2, 0xA2, 0x70, 255);
inline constexpr const char* kNoEmptyRow = "No empty row. Clear a row in Modulation.";

// "Off", "Envelope 1" ... "Osc C Head B blue"; "Off" beyond the list.
std::string_view source_name(std::uint32_t source) noexcept;
// "Off", "A Rate" ... "LFO 4 Beats (Sync)"; "Off" beyond the list.
std::string_view target_name(std::uint32_t target) noexcept;
// The key under which the rack's protocol knows a source; none for 0 and
// beyond the list.
std::optional<std::uint32_t> rack_key(std::uint32_t source) noexcept;

// The routing id of a slot's tree: from "zephyl-mod-drag" and the tree's
// identity, never 0.
ImGuiID routing_id(const ::ferrant::ZephylControls& controls) noexcept;
// The keys of the routing's pending rows and feedback in the temporary
// memory.
ImGuiID pending_key(ImGuiID routing) noexcept;
ImGuiID feedback_key(ImGuiID routing) noexcept;

// The drag payload.
struct Payload {
    ImGuiID routing = 0;
    std::uint32_t source = 0;
};
// The payload of the drag in progress, when it is a slot-panel drag.
std::optional<Payload> current_payload() noexcept;

// A row's effective source and target from its parameter values.
std::uint32_t effective_source(std::int32_t source, std::int32_t extended) noexcept;
std::uint32_t effective_target(std::int32_t target, std::int32_t extended) noexcept;

class Routing {
  public:
    Routing(::ferrant::ZephylControls& controls, const Scene& scene,
            std::shared_ptr<fw::GuiContext> context) noexcept;

    ::ferrant::ZephylControls& controls() const noexcept { return controls_; }
    ImGuiID id() const noexcept { return id_; }
    const std::shared_ptr<fw::GuiContext>& context() const noexcept { return context_; }
    const Scene& scene() const noexcept { return scene_; }

    // The 20 × 20 handle of a source with its top-left corner at `at`
    // (panel units); its response. Live (takes drags, registers with the
    // rack, shows the grab hand) with a context in an enabled area.
    rack_modulation::ControlResponse source(PanelPoint at, std::uint32_t source) const;
    // The same at ImGui's layout cursor (the handle is one item).
    rack_modulation::ControlResponse source_here(std::uint32_t source) const;
    // Called right after a modulatable control: registers it with the rack
    // protocol, outlines it while this slot's drag is under way and takes a
    // drop on it. round: knobs; target 0 takes nothing.
    void draw_destination(const rack_modulation::ControlResponse& response, std::uint32_t target,
                          bool round) const;
    // The drop of source on target: the first free row, or a message saying
    // why none was written. Also the feedback line.
    void add_route(std::uint32_t source, std::uint32_t target) const;

    // Checks only: what a handle's hover said last, and the targets
    // outlined for this slot's drag.
    std::string* hover_log = nullptr;
    std::vector<std::uint32_t>* outline_log = nullptr;

  private:
    rack_modulation::ControlResponse handle(ImVec2 screen_min, std::uint32_t source) const;

    ::ferrant::ZephylControls& controls_;
    const Scene& scene_;
    std::shared_ptr<fw::GuiContext> context_;
    ImGuiID id_;
};

} // namespace quillory::ui::zephyl::mod_drag
