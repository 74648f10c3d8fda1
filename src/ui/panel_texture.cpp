/*
 * Makes a texture on first request and hands out the same id until the store or the ImGui context
 * changes. One heap record ties the id to both, and a shutdown hook on the context clears the
 * record's flag. release() reads that flag to decide whether the store and the context may still
 * be touched.
 */
#include "src/ui/panel_texture.hpp"

#include <imgui_internal.h>

namespace quillory::ui {

struct PanelTexture::Hooked {
    framework::platform::TextureStore* store = nullptr;
    ImTextureID texture{};
    ImGuiContext* context = nullptr;
    ImGuiID hook = 0;
    bool store_alive = false;

    static void on_shutdown(ImGuiContext*, ImGuiContextHook* hook) {
        static_cast<Hooked*>(hook->UserData)->store_alive = false;
    }
};

PanelTexture::PanelTexture() = default;

PanelTexture::~PanelTexture() {
    release();
}

ImTextureID
PanelTexture::get(framework::platform::TextureStore* store,
                  const std::function<ImTextureID(framework::platform::TextureStore&)>& create) {
    if (store == nullptr) return ImTextureID{};
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (hooked_ && hooked_->store_alive && hooked_->store == store && hooked_->context == context) {
        return hooked_->texture;
    }
    release();
    auto hooked = std::make_unique<Hooked>();
    hooked->store = store;
    hooked->context = context;
    hooked->texture = create(*store);
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &Hooked::on_shutdown;
    // The hook keeps this raw address, so the record must not move, and release() removes the hook
    // before freeing it.
    hook.UserData = hooked.get();
    hooked->hook = ImGui::AddContextHook(context, &hook);
    hooked->store_alive = true;
    hooked_ = std::move(hooked);
    return hooked_->texture;
}

void PanelTexture::release() noexcept {
    // After a shutdown the flag is clear and only the record is freed.
    if (hooked_ && hooked_->store_alive) {
        hooked_->store->release(hooked_->texture);
        ImGui::RemoveContextHook(hooked_->context, hooked_->hook);
        hooked_->store_alive = false;
    }
    hooked_.reset();
}

} // namespace quillory::ui
