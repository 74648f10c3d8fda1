// Interim bodies until the rack faceplate lands: a plain module area.
#include "src/ui/rack/rack_ui.hpp"

namespace quillory::ui {

const char* module_short_name(std::size_t module) noexcept {
    static const char* names[] = {"ZEPHYL 1", "ZEPHYL 2", "SARNET", "SELVANE", "CALDRIS"};
    // An index of 5 or more yields an empty string rather than a read past the table.
    return module < 5 ? names[module] : "";
}

std::string module_title(std::size_t module) {
    static const char* titles[] = {"Ferrant Zephyl 1", "Ferrant Zephyl 2", "Sarnet Zephyl", "Selvane", "Caldris"};
    return module < 5 ? titles[module] : "";
}

// The whole remaining content region becomes the module area, in screen coordinates: a cursor at
// (10, 20) with 300 by 200 left gives min (10, 20) and max (310, 220). Nothing is drawn and the
// cursor does not move.
void faceplate_body(UiState&, const FaceplateInputs&, AreaRect& module_area) {
    module_area.min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    module_area.max = {module_area.min.x + avail.x, module_area.min.y + avail.y};
}

std::optional<ImTextureID> load_faceplate_texture(framework::platform::TextureStore*) {
    return std::nullopt;
}

void picker_body(UiState&) {}
// The flag is written even though nothing is drawn, so the caller does not read a value left from
// an earlier frame.
void rack_presets_body(UiState&, bool& loaded) { loaded = false; }
void module_panel(UiState&, std::size_t, std::optional<ImVec2>) {}

namespace {
class Placeholder final : public ModulePanel {
  public:
    Placeholder(PanelKind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    PanelKind kind() const noexcept override { return kind_; }
    // The name is drawn at the centre of the scene's bounds; the host context is not used.
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>&) override {
        scene.text_centred(scene.bounds().centre(), 48.0f, rgba(36, 242, 244), name_);
    }

  private:
    PanelKind kind_;
    std::string name_;
};
} // namespace

std::unique_ptr<ModulePanel> make_placeholder_panel(PanelKind kind, std::string name) {
    return std::make_unique<Placeholder>(kind, std::move(name));
}

} // namespace quillory::ui
