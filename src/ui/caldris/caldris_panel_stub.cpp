// Interim panel until the Caldris faceplate lands.
#include "src/rack/rack.hpp"
#include "src/ui/caldris/caldris_panel.hpp"

namespace quillory::ui {
namespace {
class Interim final : public ModulePanel {
  public:
    PanelKind kind() const noexcept override { return PanelKind::Caldris; }
    // Neither the context nor any controls are touched, so drawing this panel changes no
    // parameter.
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>&) override {
        scene.text_centred(scene.bounds().centre(), 48.0f, rgba(36, 242, 244), "Caldris");
    }
};
} // namespace

// Leaves the rack unread; the caller owns the returned panel, which keeps no link to the rack.
std::unique_ptr<ModulePanel> make_caldris_panel(const std::shared_ptr<rack::Rack>&) {
    return std::make_unique<Interim>();
}

} // namespace quillory::ui
