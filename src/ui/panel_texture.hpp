#pragma once
// A picture a panel keeps on the GPU for as long as it lives. A texture
// belongs to the store of the window it was made in, and that store (with
// every texture in it) goes when the window's ImGui context is shut down,
// which may come before or after the panel is dropped. So the texture hooks
// itself to that context's shutdown: the hook marks the store gone, and the
// texture is given back through the store only while it is not. Once the
// context is gone the texture went with it, and nothing is released.

#include <functional>
#include <memory>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"

namespace quillory::ui {

class PanelTexture {
  public:
    PanelTexture();
    ~PanelTexture();
    PanelTexture(const PanelTexture&) = delete;
    PanelTexture& operator=(const PanelTexture&) = delete;

    // The texture made through `store` in the current ImGui context; made
    // now by `create` when there is none (the one made for another store or
    // context is given back first). A null id without a store.
    ImTextureID get(framework::platform::TextureStore* store,
                    const std::function<ImTextureID(framework::platform::TextureStore&)>& create);
    // Gives the texture back while its store lives.
    void release() noexcept;

  private:
    struct Hooked;
    std::unique_ptr<Hooked> hooked_;
};

} // namespace quillory::ui
