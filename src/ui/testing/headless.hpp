#pragma once
// Checks of editor drawing without a window or GPU: an ImGui context of its
// own with the editor's fonts built into its atlas, a texture store that
// hands out ids without uploading, and pointer and key input fed frame by
// frame as the window shell feeds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/ui/fonts.hpp"

namespace quillory::ui::testing {

// Ids 1, 2, 3, ... for created textures; remembers what was released.
class FakeTextureStore final : public framework::platform::TextureStore {
  public:
    ImTextureID create(const framework::platform::Image& image, Filter filter) override;
    void release(ImTextureID id) override;
    std::uint32_t max_size() const override { return max_size_; }

    void set_max_size(std::uint32_t size) { max_size_ = size; }
    struct Created {
        ImTextureID id;
        std::uint32_t width;
        std::uint32_t height;
        Filter filter;
    };
    std::vector<Created> created;
    std::vector<ImTextureID> released;
    // Textures created and not released.
    std::size_t live() const;

  private:
    std::uintptr_t next_ = 1;
    std::uint32_t max_size_ = 16384;
};

class HeadlessImGui {
  public:
    // size: the display size in points. With fonts the editor's faces are
    // baked into the atlas (a few hundred milliseconds); without, ImGui's
    // own default font. pixels_per_unit is the framebuffer scale of the
    // window it stands for (fonts are baked for it).
    explicit HeadlessImGui(ImVec2 size = {1040, 718}, bool fonts = true,
                           float pixels_per_unit = 1.0f);
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiContext* context() const noexcept { return context_; }
    const EditorFonts* fonts() const noexcept { return fonts_ ? fonts_.get() : nullptr; }
    FakeTextureStore& textures() noexcept { return textures_; }

    // One frame: NewFrame, body, Render. delta is the frame time in seconds.
    void frame(const std::function<void()>& body, float delta = 1.0f / 60.0f);
    // The draw data of the last frame.
    ImDrawData* draw_data() const;

    // Input for the next frame (ImGui 1.86 samples state once per frame).
    void set_display_size(ImVec2 size);
    void mouse_move(ImVec2 position);
    void mouse_leave();
    void mouse_button(int button, bool down);
    void wheel(float vertical, float horizontal = 0.0f);
    void modifiers(bool shift, bool ctrl, bool alt);
    // ImGuiKey_ values: pressed or released in the next frame.
    void key(ImGuiKey key, bool down);
    void type(unsigned int codepoint);

    // A press and release at position with one frame for each step (move,
    // press, release), running body in each frame.
    void click(ImVec2 position, const std::function<void()>& body, int button = 0);
    // A drag from a to b in steps frames of movement, body in every frame.
    void drag(ImVec2 from, ImVec2 to, int steps, const std::function<void()>& body, int button = 0);

  private:
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<EditorFonts> fonts_;
    FakeTextureStore textures_;
};

} // namespace quillory::ui::testing
