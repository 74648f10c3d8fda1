// Interim panel until the Selvane panel lands.
#include "src/rack/rack.hpp"
#include "src/ui/selvane/selvane_panel.hpp"

namespace quillory::ui {
namespace {
// Paints only the module name, with no control to drag and the host context left unused, so no
// parameter can change through it.
class Interim final : public ModulePanel {
  public:
    PanelKind kind() const noexcept override { return PanelKind::Selvane; }
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>&) override {
        scene.text_centred(scene.bounds().centre(), 48.0f, rgba(36, 242, 244), "Selvane");
    }
};
} // namespace

// The rack argument is unnamed and never dereferenced.
std::unique_ptr<ModulePanel> make_selvane_panel(const std::shared_ptr<rack::Rack>&) {
    return std::make_unique<Interim>();
}

} // namespace quillory::ui
