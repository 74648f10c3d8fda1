/*
 * Drives a private ImGui context with no renderer behind it, and answers texture requests with
 * counted ids. The input setters only write into the context's ImGuiIO; the next frame() turns
 * that state into hovers, presses and typed text, which is why click() and drag() alternate
 * setters with frames. ImGui works on one current context, so the methods switch to their own
 * first and several instances can take turns.
 */
#include "src/ui/testing/headless.hpp"

#include <algorithm>

namespace quillory::ui::testing {

ImTextureID FakeTextureStore::create(const framework::platform::Image& image, Filter filter) {
    // The pixels must be exactly four bytes each, so a 2 x 3 image needs 24. A refused image gets
    // the null id and leaves no entry in created.
    if (image.width == 0 || image.height == 0 || image.width > max_size_ ||
        image.height > max_size_ ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return ImTextureID{};
    }
    // Counting starts at 1 and ids are not reused, so a valid id differs from the null one and
    // live() can match by id alone.
    const auto id = reinterpret_cast<ImTextureID>(next_++);
    created.push_back({id, image.width, image.height, filter});
    return id;
}

void FakeTextureStore::release(ImTextureID id) {
    if (id != ImTextureID{}) released.push_back(id);
}

std::size_t FakeTextureStore::live() const {
    std::size_t n = 0;
    for (const Created& c : created) {
        // Looks each id up instead of subtracting the list sizes, so releasing one texture twice
        // does not lower the count twice.
        if (std::find(released.begin(), released.end(), c.id) == released.end()) ++n;
    }
    return n;
}

HeadlessImGui::HeadlessImGui(ImVec2 size, bool fonts, float pixels_per_unit) {
    IMGUI_CHECKVERSION();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    // CreateContext does not replace a context that is already current, so without this GetIO
    // could return another context's settings.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // A null name keeps ImGui from loading or saving window positions, which would carry over
    // between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = size;
    io.DisplayFramebufferScale = {pixels_per_unit, pixels_per_unit};
    io.DeltaTime = 1.0f / 60.0f;
    // As the editor's GL renderer: draw lists may pass the 16-bit index
    // range by starting commands at a vertex offset.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    // Key indices equal the ImGuiKey values, as the keys() calls send them.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    if (fonts) {
        fonts_ = std::make_unique<EditorFonts>();
        fonts_->install(io);
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the atlas, which NewFrame requires; it must come after the
    // fonts are installed. The pixels themselves are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{0xF0}));
    (void)previous;
}

HeadlessImGui::~HeadlessImGui() {
    if (ImGui::GetCurrentContext() == context_) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(context_);
}

void HeadlessImGui::frame(const std::function<void()>& body, float delta) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().DeltaTime = delta;
    ImGui::NewFrame();
    if (body) body();
    ImGui::Render();
    // Wheel deltas and characters are consumed by the frame.
    ImGui::GetIO().MouseWheel = 0.0f;
    ImGui::GetIO().MouseWheelH = 0.0f;
}

ImDrawData* HeadlessImGui::draw_data() const {
    // The data belongs to the context and holds only until the next frame begins; before the first
    // frame the result is null.
    ImGui::SetCurrentContext(context_);
    return ImGui::GetDrawData();
}

void HeadlessImGui::set_display_size(ImVec2 size) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().DisplaySize = size;
}

void HeadlessImGui::mouse_move(ImVec2 position) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = position;
}

void HeadlessImGui::mouse_leave() {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

void HeadlessImGui::mouse_button(int button, bool down) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDown[button] = down;
}

void HeadlessImGui::wheel(float vertical, float horizontal) {
    ImGui::SetCurrentContext(context_);
    // Calls before the same frame add up: 1 and then 0.5 scroll by 1.5.
    ImGui::GetIO().MouseWheel += vertical;
    ImGui::GetIO().MouseWheelH += horizontal;
}

void HeadlessImGui::modifiers(bool shift, bool ctrl, bool alt) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeyCtrl = ctrl;
    io.KeyAlt = alt;
}

void HeadlessImGui::key(ImGuiKey key, bool down) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().KeysDown[key] = down;
}

void HeadlessImGui::type(unsigned int codepoint) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().AddInputCharacter(codepoint);
}

// The frame before the press lets ImGui see the pointer over its target first. Press and release
// need a frame each, since a button that goes down and up between two frames would not be noticed.
void HeadlessImGui::click(ImVec2 position, const std::function<void()>& body, int button) {
    mouse_move(position);
    frame(body);
    mouse_button(button, true);
    frame(body);
    mouse_button(button, false);
    frame(body);
}

void HeadlessImGui::drag(ImVec2 from, ImVec2 to, int steps, const std::function<void()>& body,
                         int button) {
    mouse_move(from);
    frame(body);
    mouse_button(button, true);
    frame(body);
    // At least one step, so the division below is defined and the pointer reaches the end. Four
    // steps from 0 to 100 visit 25, 50, 75 and 100, in seven frames with the move, press and
    // release.
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        mouse_move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        frame(body);
    }
    mouse_button(button, false);
    frame(body);
}

} // namespace quillory::ui::testing
