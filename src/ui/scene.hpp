#pragma once
// The drawing surface of one module panel. A panel lays itself out in its
// own units at its native size; the scene carries the one transform (scale
// and offset) that places it on the screen and applies it in every drawing
// and hit-testing call, so the pointer maps exactly back into panel units
// and text is drawn from a font bake that suits its size on the screen.
//
// ImGui widgets inside a panel go inside a WidgetScope: it puts ImGui's
// cursor at a panel point and gives the widgets ImGui's default dark style
// and the proportional font, both scaled by the scene. Popups, menus and
// tooltips stay unscaled top-level windows: open them at anchor(point).

#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "modules/rack-modulation/drag.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/scene_transform.hpp"

namespace quillory::ui {

// A straight-alpha colour.
inline constexpr ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return IM_COL32(r, g, b, a);
}

class Scene {
  public:
    // native: the panel's size in its own units; draw: where it draws (the
    // window's draw list when null); fonts and textures may be null in
    // checks that draw no text or pictures.
    // drag: the window's drag-protocol records, for the panel's modulation
    // sources and rack targets and its module-replaced reports (null in
    // checks that make no connections).
    Scene(SceneTransform transform, PanelPoint native, ImDrawList* draw, const EditorFonts* fonts,
          framework::platform::TextureStore* textures,
          rack_modulation::DragMemory* drag = nullptr) noexcept;

    const SceneTransform& transform() const noexcept { return transform_; }
    float scale() const noexcept { return transform_.scale; }
    PanelPoint native_size() const noexcept { return native_; }
    PanelRect bounds() const noexcept { return {{0.0f, 0.0f}, native_}; }
    ImDrawList* draw_list() const noexcept { return draw_; }
    const EditorFonts* fonts() const noexcept { return fonts_; }
    framework::platform::TextureStore* textures() const noexcept { return textures_; }
    rack_modulation::DragMemory* drag() const noexcept { return drag_; }

    // Where the panel asks for a pointer shape ImGui has no name for (the
    // grab hands); the window shows it for this frame. Null: no such shapes.
    void set_cursor_target(framework::platform::ExtraCursor* target) noexcept { cursor_ = target; }
    void request_cursor(framework::platform::ExtraCursor shape) const noexcept {
        if (cursor_ != nullptr) *cursor_ = shape;
    }

    // Panel units to ImGui's screen floats, and back.
    ImVec2 screen(PanelPoint p) const noexcept;
    PanelPoint panel(ImVec2 screen_point) const noexcept;
    float screen_length(float panel_length) const noexcept;
    // The transform as the drag protocol takes it.
    rack_modulation::LayerTransform layer() const noexcept;

    // The pointer in panel units; none when ImGui has no valid position.
    std::optional<PanelPoint> pointer() const noexcept;
    // The pointer lies in r and the panel's window is hovered (not covered
    // by a popup or another window).
    bool hovered(const PanelRect& r) const noexcept;

    // Drawing in panel units.
    void fill_rect(const PanelRect& r, ImU32 colour, float rounding = 0.0f) const;
    void stroke_rect(const PanelRect& r, ImU32 colour, float width, float rounding = 0.0f) const;
    void line(PanelPoint a, PanelPoint b, ImU32 colour, float width) const;
    void fill_circle(PanelPoint centre, float radius, ImU32 colour, int segments = 0) const;
    void stroke_circle(PanelPoint centre, float radius, ImU32 colour, float width,
                       int segments = 0) const;
    void fill_convex(const PanelPoint* points, int count, ImU32 colour) const;
    void image(ImTextureID texture, const PanelRect& r, ImVec2 uv0 = {0, 0}, ImVec2 uv1 = {1, 1},
               ImU32 tint = IM_COL32_WHITE) const;
    // Text with its top-left corner at p, size in panel units.
    void text(PanelPoint p, float size, ImU32 colour, std::string_view text,
              FontFamily family = FontFamily::Marquen) const;
    // Text centred on p.
    void text_centred(PanelPoint p, float size, ImU32 colour, std::string_view text,
                      FontFamily family = FontFamily::Marquen) const;
    // A text's extent in panel units.
    PanelPoint text_size(float size, std::string_view text,
                         FontFamily family = FontFamily::Marquen) const;
    // The font a text of that panel size is drawn from (ImGui's current
    // font without editor fonts).
    ImFont* font_for(float size, FontFamily family) const noexcept;

    // An invisible ImGui button over r (in panel units): the item for ImGui's
    // interaction queries (IsItemActive, IsItemHovered, drags) and for the
    // drag protocol. True on a click.
    bool button_area(const char* id, const PanelRect& r, ImGuiButtonFlags flags = 0) const;

    // An unscaled point on the screen for a popup or tooltip anchored at p.
    ImVec2 anchor(PanelPoint p) const noexcept { return screen(p); }

    // ImGui widgets at panel coordinates: default dark style and the
    // proportional font, scaled by the scene. One scope at a time.
    class WidgetScope {
      public:
        explicit WidgetScope(const Scene& scene);
        ~WidgetScope();
        WidgetScope(const WidgetScope&) = delete;
        WidgetScope& operator=(const WidgetScope&) = delete;
        // Puts ImGui's cursor at a panel point.
        void at(PanelPoint p) const;
        // A panel width for the next widget (ImGui::SetNextItemWidth).
        void width(float panel_width) const;

      private:
        const Scene& scene_;
        ImGuiStyle saved_style_;
        float saved_font_scale_ = 1.0f;
        bool pushed_font_ = false;
    };

  private:
    SceneTransform transform_;
    PanelPoint native_;
    ImDrawList* draw_;
    const EditorFonts* fonts_;
    framework::platform::TextureStore* textures_;
    rack_modulation::DragMemory* drag_;
    framework::platform::ExtraCursor* cursor_ = nullptr;
};

// The scene that fits a panel of native size into an area: the largest
// scale that keeps the aspect ratio (at least 0.01, also for empty or
// non-finite areas), the panel centred in the area.
SceneTransform fit_scene(PanelPoint native, ScreenPoint area_min, ScreenPoint area_max) noexcept;

} // namespace quillory::ui
