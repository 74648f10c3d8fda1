#pragma once
// The Selvane module's editor panel (native size 1200 × 900): the faceplate
// picture with its legends, and over it the path buttons, switches, knobs,
// VU needles, gain-reduction lamps, the two-column display and the three
// modulation sources.

#include <memory>
#include <string>

#include "src/selvane/selvane_controls.hpp"
#include "src/selvane/selvane_meters.hpp"
#include "src/ui/panel.hpp"
#include "src/ui/panel_texture.hpp"
#include "src/ui/selvane/deck.hpp"

namespace quillory::rack {
class Rack;
}

namespace quillory::ui {

class SelvanePanel final : public ModulePanel {
  public:
    SelvanePanel(std::shared_ptr<selvane::SelvaneControls> controls,
                 std::shared_ptr<selvane::SelvaneMeters> meters);
    // Ends a knob gesture still open and gives the picture back to its
    // texture store while that store still exists.
    ~SelvanePanel() override;

    PanelKind kind() const noexcept override { return PanelKind::Selvane; }
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>& context) override;
    // Ends a knob gesture cut off by the panel leaving the screen.
    void quiet() override;

    // The hover text shown in the last drawn frame (empty for none).
    const std::string& hover_text() const noexcept { return memory_.hover_text; }
    // Whether a knob drag holds a gesture open.
    bool gesture_open() const noexcept { return memory_.any_open(); }

  private:
    void paint_artwork(const Scene& scene);

    std::shared_ptr<selvane::SelvaneControls> controls_;
    std::shared_ptr<selvane::SelvaneMeters> meters_;
    DeckMemory memory_;
    PanelTexture artwork_;
};

// The panel over the rack's SelvaneControls and SelvaneMeters.
std::unique_ptr<ModulePanel> make_selvane_panel(const std::shared_ptr<rack::Rack>& rack);

} // namespace quillory::ui
