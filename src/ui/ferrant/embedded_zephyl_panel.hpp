#pragma once
// The editor panel of one Ferrant slot (native size 1440 × 980). Each frame
// it shows one of the slot's three oscillators: the oscillator's faceplate
// over the instrument artwork, or, while the oscillator's firmware workspace
// is open, the workspace over the whole panel. It also decides which
// oscillator's display data the audio side publishes: only the shown
// oscillator's, and none while the panel is off the screen.
//
// Around the faceplate, at fixed rectangles of the panel (left, top, right,
// bottom): the side panel, the bottom panel, the two head-colour modulation
// sources and the patch button; the firmware workspace and its toolbar over
// the whole panel. A `mod_drag::Routing` built each frame carries the slot's
// modulation drags between them.

#include <cstddef>
#include <memory>

#include "src/ui/ferrant/faceplate/faceplate.hpp"
#include "src/ui/ferrant/oscillator_state.hpp"
#include "src/ui/ferrant/panels/panel_controls.hpp"
#include "src/ui/panel.hpp"

namespace ferrant {
class ZephylControls;
class ZephylDisplay;
} // namespace ferrant

namespace quillory::rack {
class Rack;
}

namespace quillory::ui::zephyl {

inline constexpr PanelRect kSidePanelRect{{1000.0f, 76.0f}, {1440.0f, 740.0f}};
inline constexpr PanelRect kBottomPanelRect{{0.0f, 740.0f}, {1440.0f, 980.0f}};
inline constexpr PanelRect kHeadASourceRect{{519.0f, 701.0f}, {539.0f, 721.0f}};
inline constexpr PanelRect kHeadBSourceRect{{1009.0f, 701.0f}, {1029.0f, 721.0f}};
inline constexpr PanelRect kPatchButtonRect{{1029.0f, 13.0f}, {1397.0f, 38.0f}};
// The panel's fill behind the firmware workspace.
inline constexpr ImU32 kWorkspaceFill = IM_COL32(18, 23, 26, 255);

// The slot's modulation source numbers of the shown oscillator's heads.
inline constexpr std::uint32_t head_a_source(std::size_t selected) noexcept {
    return 11 + 2 * static_cast<std::uint32_t>(selected);
}
inline constexpr std::uint32_t head_b_source(std::size_t selected) noexcept {
    return 12 + 2 * static_cast<std::uint32_t>(selected);
}

// Marks the selected oscillator's display block visible (and the others
// not), copies its trigger mode (a mode still on its way to the host through
// the context first), shares the artwork texture, copies the
// latest consistent display frame and takes the peak. Returns the selected
// index. Never waits on the audio side.
std::size_t prepare_zephyl_oscillator(ZephylUiState& state, ::ferrant::ZephylControls& controls,
                                      ::ferrant::ZephylDisplay& display,
                                      const framework::GuiContext* context = nullptr);

class EmbeddedZephylPanel final : public ModulePanel {
  public:
    // slot: 0 for "z1_", 1 for "z2_".
    EmbeddedZephylPanel(std::shared_ptr<::ferrant::ZephylControls> controls,
                        std::shared_ptr<::ferrant::ZephylDisplay> display, std::size_t slot);
    // As hidden; the artwork goes back to its store while that store lives.
    ~EmbeddedZephylPanel() override;

    PanelKind kind() const noexcept override { return PanelKind::FerrantZephyl; }
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>& context) override;
    // The panel is off the screen: no oscillator is visible any more, and a
    // gesture still open ends, through the context it began with.
    void quiet() override;

    ZephylUiState& state() noexcept { return state_; }
    const ZephylUiState& state() const noexcept { return state_; }
    std::size_t slot() const noexcept { return slot_; }
    FaceplateMemory& faceplate_memory() noexcept { return memory_; }
    // Where the side and bottom panels log what they draw (checks only).
    void set_panel_log(zephyl_ui::PanelLog* log) noexcept { panel_log_ = log; }
    // The id under which the last frame kept the panels' tabs (checks).
    ImGuiID panel_id() const noexcept { return panel_id_; }

  private:
    ZephylUiState state_;
    // The faceplate's drags still open, with the contexts they began with.
    FaceplateMemory memory_;
    std::shared_ptr<::ferrant::ZephylControls> controls_;
    std::shared_ptr<::ferrant::ZephylDisplay> display_;
    std::size_t slot_;
    zephyl_ui::PanelLog* panel_log_ = nullptr;
    ImGuiID panel_id_ = 0;
};

// The panels of the rack's two Ferrant slots.
std::unique_ptr<ModulePanel> make_zephyl_panel(const std::shared_ptr<rack::Rack>& rack,
                                               std::size_t slot);

} // namespace quillory::ui::zephyl
