// The module scene: one module panel laid out at its native size, scaled to
// fit the space it is given and centred, drawn through a module context of
// its own and with the drag protocol's current module set around it.
#include "src/ui/rack/rack_ui.hpp"

#include <algorithm>

#include <imgui_internal.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/rack/module_context.hpp"

namespace quillory::ui {

void module_panel(UiState& state, std::size_t module, std::optional<ImVec2> size) {
    ModulePanel* panel = module < state.panels.size() ? state.panels[module].get() : nullptr;
    const ImVec2 wanted = size ? *size : ImGui::GetContentRegionAvail();
    const ImVec2 area{std::max(wanted.x, 0.0f), std::max(wanted.y, 0.0f)};
    if (panel == nullptr) {
        ImGui::Dummy(area);
        return;
    }
    const std::shared_ptr<framework::GuiContext> context =
        rack::ModuleContext::create(state.context, module);
    const fw::LogicalSize native_size = native_panel_size(panel->kind());
    const PanelPoint native{static_cast<float>(native_size.width),
                            static_cast<float>(native_size.height)};

    ImGui::PushID("rack-module-scene");
    ImGui::PushID(static_cast<int>(module));
    // ImGui rounds a child's extent down and takes zero as "all that is
    // left": an empty area keeps a child of one point instead (the scene's
    // scale still comes from the area itself).
    const ImVec2 child{std::max(area.x, 1.0f), std::max(area.y, 1.0f)};
    const bool visible =
        ImGui::BeginChild("scene", child, false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    if (!visible) {
        // ImGui hides a child that lies wholly outside its parent's visible
        // part (an overview card scrolled away): nothing drawn there would
        // reach the screen and none of its items could be hovered, so the
        // panel is not drawn, and it is quieted like an unseen panel, so a
        // knob drag cut off by the scrolling still ends.
        panel->quiet();
        ImGui::SetScrollX(0.0f);
        ImGui::SetScrollY(0.0f);
        ImGui::EndChild();
        ImGui::PopID();
        ImGui::PopID();
        return;
    }
    // The window's own position, not its cursor: whatever the panel does
    // inside (widgets placed beyond the edge, a wheel turned over it) the
    // scene starts from the same place in every frame.
    const ImVec2 origin = ImGui::GetWindowPos();
    const SceneTransform transform =
        fit_scene(native, {origin.x, origin.y}, {origin.x + area.x, origin.y + area.y});
    Scene scene(transform, native, ImGui::GetWindowDrawList(), state.fonts, state.textures,
                &state.drag);
    scene.set_cursor_target(&state.cursor);

    // Panels start from ImGui's default dark style, not the editor's own.
    ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiStyle saved = style;
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    style = dark;

    rack_modulation::set_module(state.drag, module);
    panel->show();
    panel->draw(scene, context);
    rack_modulation::set_module(state.drag, std::nullopt);

    ImGui::GetStyle() = saved;
    ImGui::SetScrollX(0.0f);
    ImGui::SetScrollY(0.0f);
    ImGui::EndChild();
    ImGui::PopID();
    ImGui::PopID();
}

namespace {

// A dark plate with the module's name, for modules whose own panel is not
// part of the editor yet.
class PlaceholderPanel final : public ModulePanel {
  public:
    PlaceholderPanel(PanelKind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    PanelKind kind() const noexcept override { return kind_; }

    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>&) override {
        const PanelRect all = scene.bounds();
        const PanelPoint size = scene.native_size();
        scene.fill_rect(all, rgba(9, 12, 13), 6.0f);
        // An engraved frame a little inside the edge, and a hairline rule
        // under the name.
        const float inset = 18.0f;
        scene.stroke_rect({{inset, inset}, {size.x - inset, size.y - inset}}, rgba(0, 0, 0, 200),
                          2.0f, 8.0f);
        scene.stroke_rect(
            {{inset + 2.0f, inset + 2.0f}, {size.x - inset - 2.0f, size.y - inset - 2.0f}},
            rgba(33, 148, 153, 70), 1.0f, 7.0f);
        const PanelPoint centre = all.centre();
        const float text = std::min(size.x, size.y) * 0.075f;
        scene.text_centred({centre.x, centre.y - text * 0.15f}, text, kFaceplateBright, name_);
        const float rule = std::min(size.x * 0.3f, 360.0f);
        scene.line({centre.x - rule * 0.5f, centre.y + text * 0.55f},
                   {centre.x + rule * 0.5f, centre.y + text * 0.55f}, rgba(33, 148, 153, 160),
                   1.5f);
    }

  private:
    PanelKind kind_;
    std::string name_;
};

} // namespace

std::unique_ptr<ModulePanel> make_placeholder_panel(PanelKind kind, std::string name) {
    return std::make_unique<PlaceholderPanel>(kind, std::move(name));
}

} // namespace quillory::ui
