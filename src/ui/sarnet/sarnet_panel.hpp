#pragma once
// The Sarnet Zephyl module's editor panel (native size 1440 × 980): the
// ceramic chassis picture and over it the header (title, oscillator
// buttons, master row), the preset strip, the left engine column of the
// selected oscillator (engine rows and engine-knob grid), the engine visual,
// the right column and the bottom strip (modulation, oscillator lanes, phase
// and ring). One oscillator (A, B or C) is edited at a time; only that
// oscillator's display exchange is marked visible while the panel is on
// screen.
//
// The regions are ImGui child windows placed through the scene, so the
// whole faceplate scales with it; tool windows and dialogs are top-level
// windows at the editor's own size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "src/ui/panel.hpp"
#include "src/ui/panel_texture.hpp"
#include "src/ui/sarnet/controls.hpp"
#include "src/ui/sarnet/mod_drag.hpp"
#include "src/ui/sarnet/presets/browser.hpp"
#include "src/ui/sarnet/ui_state.hpp"

namespace sarnet::zephyl {
class ZephylControls;
struct DisplayState;
} // namespace sarnet::zephyl

namespace quillory::rack {
class Rack;
}

namespace quillory::ui::sarnet {

namespace sz = ::sarnet::zephyl;

// Regions of the faceplate, in panel points.
inline constexpr PanelPoint kPanelSize{1440.0f, 980.0f};
inline constexpr PanelRect kHeaderRect{{18.0f, 17.0f}, {1034.0f, 102.0f}};
inline constexpr PanelRect kStripRect{{1040.0f, 30.0f}, {1405.0f, 63.0f}};
inline constexpr PanelRect kLeftRect{{18.0f, 114.0f}, {442.0f, 735.0f}};
inline constexpr PanelRect kVisualRect{{454.0f, 114.0f}, {1012.0f, 735.0f}};
inline constexpr PanelRect kRightRect{{1024.0f, 114.0f}, {1422.0f, 735.0f}};
inline constexpr PanelRect kBottomRect{{18.0f, 747.0f}, {1422.0f, 962.0f}};

// The faceplate's text colour.
inline constexpr ImU32 kPanelText = IM_COL32(233, 222, 245, 255);

// What the panel keeps between frames apart from its textures.
struct PanelState {
    std::array<std::unique_ptr<UiState>, 3> ui_states;
    std::size_t selected_oscillator = 0;
    // 0 Modulation, 1 Oscillators & Routing, 2 Phase & Ring.
    std::uint8_t bottom_tab = 0;
    // 0 Envelopes, 1 LFOs, 2 Filters.
    std::uint8_t right_tab = 0;
    std::size_t envelope_index = 0;
    std::size_t lfo_index = 0;
    std::size_t filter_index = 0;
    // Where the engine-knob grid put its knobs in the last frame (panel
    // points) and their size.
    std::vector<PanelPoint> knob_centres;
    float knob_size = 0.0f;
    // Drag-to-modulate's pending routes and message, under the identity.
    mod_drag::Records mod_drag;
    // The preset browser; it keeps its library, selection and status
    // across a preset load.
    presets::Browser browser;

    PanelState();
    UiState& selected() noexcept {
        return *ui_states[selected_oscillator < 3 ? selected_oscillator : 0];
    }
};

class EmbeddedSarnetZephylPanel final : public ModulePanel {
  public:
    EmbeddedSarnetZephylPanel(std::shared_ptr<sz::ZephylControls> controls,
                              std::array<std::shared_ptr<sz::DisplayState>, 3> displays);
    // As hidden: no oscillator stays visible, held notes are released, open
    // gestures end; the chassis goes back to its store while that lives.
    ~EmbeddedSarnetZephylPanel() override;

    PanelKind kind() const noexcept override { return PanelKind::SarnetZephyl; }
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>& context) override;
    void show() override { set_visible(true); }
    void quiet() override;

    // Marks the selected oscillator's display visible (when `visible`) and
    // every other one not; an oscillator that stops being visible lets go of
    // the notes held on its keyboards.
    void set_visible(bool visible);

    // After a preset load: hidden, oscillator A selected, every editor
    // state fresh (open gestures end).
    void reset_editor_state();

    PanelState& state() noexcept { return state_; }
    const PanelState& state() const noexcept { return state_; }
    Gestures& gestures() noexcept { return gestures_; }
    sz::ZephylControls& controls() noexcept { return *controls_; }
    sz::DisplayState& display(std::size_t oscillator) noexcept { return *displays_[oscillator]; }

  private:
    void paint_chassis(const Scene& scene);

    std::shared_ptr<sz::ZephylControls> controls_;
    std::array<std::shared_ptr<sz::DisplayState>, 3> displays_;
    PanelState state_;
    Gestures gestures_;
    PanelTexture chassis_;
};

// The panel over the rack's Sarnet Zephyl controls and display exchanges.
std::unique_ptr<ModulePanel> make_sarnet_panel(const std::shared_ptr<rack::Rack>& rack);

} // namespace quillory::ui::sarnet
