#pragma once
// One module's editor panel as the rack editor drives it. The editor owns
// one per module index; the module scene (module_panel) fits the panel's
// native size into the space it is given and calls draw() inside a Scene.

#include <memory>

#include "src/ui/editor_size.hpp"
#include "src/ui/scene.hpp"

namespace quillory::framework {
class GuiContext;
}

namespace quillory::ui {

class ModulePanel {
  public:
    ModulePanel() = default;
    ModulePanel(const ModulePanel&) = delete;
    ModulePanel& operator=(const ModulePanel&) = delete;
    virtual ~ModulePanel() = default;

    virtual PanelKind kind() const noexcept = 0;

    // Draws the whole panel at its native size (native_panel_size(kind()))
    // through the scene. Every parameter change goes through context as a
    // complete gesture (begin, set, end; a knob drag may keep its begin open
    // across frames and hold on to the context until it ends). Without a
    // context (null) the panel is display-only.
    virtual void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>& context) = 0;

    // Called in every frame in which the panel is not on screen: ends any
    // gesture still open and lets the audio side stop publishing what only
    // the editor shows. Harmless in every frame.
    virtual void quiet() {}

    // Called right before every draw.
    virtual void show() {}
};

} // namespace quillory::ui
