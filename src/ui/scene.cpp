/*
 * Maps panel coordinates to the screen for drawing, hit testing and ImGui widgets, all through one
 * transform. Drawing calls convert points with screen() and lengths with screen_length() before
 * they reach the draw list, while the pointer travels the other way through panel(). fit_scene
 * computes such a transform from an area. WidgetScope applies the scale to ImGui's global style
 * for as long as it lives. The scene keeps plain pointers to the draw list, fonts, textures and
 * drag records, so these must outlive it.
 */
#include "src/ui/scene.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

namespace quillory::ui {

Scene::Scene(SceneTransform transform, PanelPoint native, ImDrawList* draw,
             const EditorFonts* fonts, framework::platform::TextureStore* textures,
             rack_modulation::DragMemory* drag) noexcept
    : transform_(transform), native_(native), draw_(draw), fonts_(fonts), textures_(textures),
      drag_(drag) {}

ImVec2 Scene::screen(PanelPoint p) const noexcept {
    const ScreenPoint s = transform_.to_screen(p);
    return {static_cast<float>(s.x), static_cast<float>(s.y)};
}

PanelPoint Scene::panel(ImVec2 screen_point) const noexcept {
    return transform_.to_panel(ScreenPoint{screen_point.x, screen_point.y});
}

float Scene::screen_length(float panel_length) const noexcept {
    return static_cast<float>(transform_.length_to_screen(panel_length));
}

rack_modulation::LayerTransform Scene::layer() const noexcept {
    return {transform_.scale,
            {static_cast<float>(transform_.offset.x), static_cast<float>(transform_.offset.y)}};
}

std::optional<PanelPoint> Scene::pointer() const noexcept {
    // Without a mouse ImGui holds a huge negative position, which would otherwise be mapped to a
    // meaningless panel point.
    if (!ImGui::IsMousePosValid()) return std::nullopt;
    return panel(ImGui::GetIO().MousePos);
}

bool Scene::hovered(const PanelRect& r) const noexcept {
    const auto p = pointer();
    // The flags keep the hover while another item is held, as during a drag, and also count child
    // windows of the current window.
    return p && r.contains(*p) &&
           ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                  ImGuiHoveredFlags_ChildWindows);
}

void Scene::fill_rect(const PanelRect& r, ImU32 colour, float rounding) const {
    draw_->AddRectFilled(screen(r.min), screen(r.max), colour, screen_length(rounding));
}

void Scene::stroke_rect(const PanelRect& r, ImU32 colour, float width, float rounding) const {
    draw_->AddRect(screen(r.min), screen(r.max), colour, screen_length(rounding), 0,
                   screen_length(width));
}

void Scene::line(PanelPoint a, PanelPoint b, ImU32 colour, float width) const {
    draw_->AddLine(screen(a), screen(b), colour, screen_length(width));
}

void Scene::fill_circle(PanelPoint centre, float radius, ImU32 colour, int segments) const {
    draw_->AddCircleFilled(screen(centre), screen_length(radius), colour, segments);
}

void Scene::stroke_circle(PanelPoint centre, float radius, ImU32 colour, float width,
                          int segments) const {
    draw_->AddCircle(screen(centre), screen_length(radius), colour, segments, screen_length(width));
}

// The points must outline a convex shape, in clockwise order for ImGui's anti-aliased edges, and
// the array must hold count entries.
void Scene::fill_convex(const PanelPoint* points, int count, ImU32 colour) const {
    ImVector<ImVec2> screen_points;
    screen_points.resize(count);
    for (int i = 0; i < count; ++i) screen_points[i] = screen(points[i]);
    draw_->AddConvexPolyFilled(screen_points.Data, count, colour);
}

void Scene::image(ImTextureID texture, const PanelRect& r, ImVec2 uv0, ImVec2 uv1,
                  ImU32 tint) const {
    // A picture without a texture is left out, and the area keeps what was painted before.
    if (texture == ImTextureID{}) return;
    draw_->AddImage(texture, screen(r.min), screen(r.max), uv0, uv1, tint);
}

ImFont* Scene::font_for(float size, FontFamily family) const noexcept {
    if (fonts_ == nullptr || !fonts_->installed()) return ImGui::GetFont();
    // The bake is chosen by the text's size in pixels: on a window drawn at
    // more than one pixel per unit the text needs a larger bake.
    float pixels_per_unit = 1.0f;
    if (ImGui::GetCurrentContext() != nullptr) {
        pixels_per_unit = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
    }
    // At scale 1.5 and two pixels per unit, a 12-unit text asks for a bake of 12 × 1.5 × 2 = 36
    // pixels.
    return fonts_->font(family, screen_length(size) * pixels_per_unit);
}

void Scene::text(PanelPoint p, float size, ImU32 colour, std::string_view text,
                 FontFamily family) const {
    // An empty view may hold a null pointer, and ImGui takes a null end as a request to look for
    // the terminator itself.
    if (text.empty()) return;
    draw_->AddText(font_for(size, family), screen_length(size), screen(p), colour, text.data(),
                   text.data() + text.size());
}

PanelPoint Scene::text_size(float size, std::string_view text, FontFamily family) const {
    // An empty text keeps the line height, so a layout that stacks lines does not collapse.
    if (text.empty()) return {0.0f, size};
    // Measured at the panel size itself: the bake's metrics scale linearly.
    const ImVec2 extent =
        font_for(size, family)
            ->CalcTextSizeA(size, 1e30f, 0.0f, text.data(), text.data() + text.size());
    return {extent.x, extent.y};
}

void Scene::text_centred(PanelPoint p, float size, ImU32 colour, std::string_view text,
                         FontFamily family) const {
    const PanelPoint extent = text_size(size, text, family);
    // The parameter named text hides the method, hence the explicit this.
    this->text({p.x - extent.x * 0.5f, p.y - extent.y * 0.5f}, size, colour, text, family);
}

bool Scene::button_area(const char* id, const PanelRect& r, ImGuiButtonFlags flags) const {
    const ImVec2 min = screen(r.min);
    const ImVec2 max = screen(r.max);
    ImGui::SetCursorScreenPos(min);
    // ImGui asserts on an invisible button of zero size, so a tiny or empty rectangle still gets
    // one screen unit each way.
    const ImVec2 size{std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)};
    return ImGui::InvisibleButton(id, size, flags | ImGuiButtonFlags_MouseButtonLeft);
}

// Replaces ImGui's whole style and changes the current window's font scale, saving both for the
// destructor. The scope has to end in the window where it began, because the font scale belongs to
// that window.
Scene::WidgetScope::WidgetScope(const Scene& scene) : scene_(scene) {
    ImGuiStyle& style = ImGui::GetStyle();
    saved_style_ = style;
    // Starts from a new default style instead of the current one, so the scene's scale is not
    // multiplied onto sizes already scaled.
    ImGuiStyle scaled;
    ImGui::StyleColorsDark(&scaled);
    scaled.ScaleAllSizes(scene.scale());
    // The toolkit rounds the scaled sizes down and aborts on a window with a
    // scroll bar of no width: a panel shrunk below 1/14 of its size keeps a
    // scroll bar one pixel wide.
    scaled.ScrollbarSize = std::max(scaled.ScrollbarSize, 1.0f);
    style = scaled;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    saved_font_scale_ = window->FontWindowScale;
    const float pixel_size = EditorFonts::kWidgetTextSize * scene.scale();
    ImFont* font = scene.font_for(EditorFonts::kWidgetTextSize, FontFamily::Proportional);
    ImGui::PushFont(font);
    pushed_font_ = true;
    // The bake's own size can differ from the wanted one, and the window scale makes up the
    // difference: a 20-pixel bake for 15-pixel text gives 0.75.
    ImGui::SetWindowFontScale(pixel_size / font->FontSize);
}

Scene::WidgetScope::~WidgetScope() {
    ImGui::SetWindowFontScale(saved_font_scale_);
    if (pushed_font_) ImGui::PopFont();
    ImGui::GetStyle() = saved_style_;
}

void Scene::WidgetScope::at(PanelPoint p) const {
    ImGui::SetCursorScreenPos(scene_.screen(p));
}

void Scene::WidgetScope::width(float panel_width) const {
    ImGui::SetNextItemWidth(scene_.screen_length(panel_width));
}

SceneTransform fit_scene(PanelPoint native, ScreenPoint area_min, ScreenPoint area_max) noexcept {
    const double aw = area_max.x - area_min.x;
    const double ah = area_max.y - area_min.y;
    float s = static_cast<float>(aw / static_cast<double>(native.x));
    const float sh = static_cast<float>(ah / static_cast<double>(native.y));
    // Comparisons with NaN are false, so a width ratio that is not a number needs its own test to
    // give way to the height ratio.
    if (sh < s || std::isnan(s)) s = sh;
    if (!(s >= 0.01f)) s = 0.01f; // also a scale that is not a number
    // Infinity passes the lower bound above, for example when both ratios are infinite.
    if (!std::isfinite(s)) s = 0.01f;
    SceneTransform t;
    t.scale = s;
    // The space left over is split evenly. A 200 by 100 panel in a 400 by 300 area at the origin
    // gets scale 2, the smaller of 2 and 3, and the offset (0, 50).
    t.offset.x = area_min.x + (aw - static_cast<double>(native.x) * s) * 0.5;
    t.offset.y = area_min.y + (ah - static_cast<double>(native.y) * s) * 0.5;
    // An unbounded area has no centre, so the panel starts at the area's minimum instead.
    if (!std::isfinite(t.offset.x)) t.offset.x = area_min.x;
    if (!std::isfinite(t.offset.y)) t.offset.y = area_min.y;
    return t;
}

} // namespace quillory::ui
