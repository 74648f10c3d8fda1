#pragma once
// One headless frame in which a full-size window's draw list is painted
// through the scene painter.

#include <functional>

#include "src/ui/sarnet/engine/painter.hpp"
#include "src/ui/testing/headless.hpp"

namespace quillory::ui::sarnet::testing {

inline void painted_frame(ui::testing::HeadlessImGui& imgui, PanelPoint size,
                          const std::function<void(Painter&)>& body,
                          SceneTransform transform = SceneTransform{}) {
    imgui.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({size.x, size.y});
        ImGui::Begin("painted", nullptr, ImGuiWindowFlags_NoDecoration);
        const ui::Scene scene(transform, size, ImGui::GetWindowDrawList(), imgui.fonts(), nullptr);
        ScenePainter painter(scene);
        body(painter);
        ImGui::End();
    });
}

} // namespace quillory::ui::sarnet::testing
