// The drag protocol driven by real ImGui input: a press on one module's
// source, a move and a release over another module's target.
#include "modules/rack-modulation/drag_imgui.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rack_modulation {
namespace {

class ImGuiFrames {
  public:
    ImGuiFrames() : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {400, 300};
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~ImGuiFrames() { ImGui::DestroyContext(context_); }

    // One frame with the pointer at `at`, the primary button down or not:
    // module 2 draws a source button, module 4 a target button below it,
    // before or after module 2's panel.
    std::vector<ConnectionRequest> frame(ImVec2 at, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("rack", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        imgui::Area area(memory);
        set_generations(memory, {0, 0, 5, 0, 9});
        const auto target = [&] {
            set_module(memory, 4);
            ImGui::SetCursorScreenPos({20, 150});
            ImGui::Button("Size", {80, 30});
            destination(area, imgui::last_item(), 21);
        };
        if (target_first) target();
        set_module(memory, 2);
        ImGui::SetCursorScreenPos({20, 20});
        ImGui::Button("LFO 1", {80, 30});
        source(area, imgui::last_item(), 6, "LFO 1");
        if (!target_first) target();
        set_module(memory, std::nullopt);
        auto requests = finish_frame(area);
        ImGui::End();
        ImGui::Render();
        return requests;
    }

    DragMemory memory;
    bool target_first = false;

  private:
    ImGuiContext* context_;
};

TEST(DragImGui, PressMoveReleaseOverAnotherModuleConnects) {
    for (bool target_first : {false, true}) {
        ImGuiFrames f;
        f.target_first = target_first;
        const ImVec2 on_source{50, 35}, on_target{50, 165};
        EXPECT_TRUE(f.frame(on_source, false).empty());
        EXPECT_TRUE(f.frame(on_source, true).empty()); // press: the drag starts
        EXPECT_TRUE(f.memory.read([](const DragRecords& r) { return r.drag.has_value(); }));
        EXPECT_TRUE(f.frame(on_target, true).empty());
        EXPECT_EQ(f.frame(on_target, false), (std::vector<ConnectionRequest>{{2, 4, 6, 21, 5, 9}}));
        EXPECT_FALSE(f.memory.read([](const DragRecords& r) { return r.drag.has_value(); }));
        EXPECT_TRUE(f.frame(on_target, false).empty());
    }
}

TEST(DragImGui, ReleaseOverEmptySpaceConnectsNothing) {
    ImGuiFrames f;
    EXPECT_TRUE(f.frame({50, 35}, false).empty());
    EXPECT_TRUE(f.frame({50, 35}, true).empty());
    EXPECT_TRUE(f.frame({300, 250}, true).empty());
    EXPECT_TRUE(f.frame({300, 250}, false).empty());
    EXPECT_FALSE(f.memory.read([](const DragRecords& r) { return r.drag.has_value(); }));
}

} // namespace
} // namespace rack_modulation
