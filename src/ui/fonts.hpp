#pragma once
// The editor's fonts. Four faces are embedded in the binary: Alegreya Sans
// Regular (the editor's own face, family "Marquen"), Ubuntu Light (the
// proportional face of widgets), Hack (monospace) and DejaVu Sans, merged
// behind each of the others for the arrows and marks they lack
// ("↪ ↩ ✥ — – … ← → − ∞ • ·"). The Marquen family falls back to the
// proportional family's faces for glyphs Alegreya Sans lacks.
//
// Text sizes follow the window continuously, so each family is baked at a
// few pixel sizes and a text is drawn from the smallest bake not below its
// size on the screen (scaled down by ImGui's own text scaling), which keeps
// it crisp from small windows to large ones. The bakes lie close together
// at small sizes: a glyph scaled down by much loses its one-pixel strokes
// (a dash under a pixel tall misses every pixel row).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <imgui.h>

namespace quillory::ui {

// The raw font files, as embedded.
std::span<const std::uint8_t> alegreya_sans_regular_ttf();
std::span<const std::uint8_t> ubuntu_light_ttf();
std::span<const std::uint8_t> hack_regular_ttf();
std::span<const std::uint8_t> dejavu_sans_ttf();

enum class FontFamily : std::uint8_t { Marquen = 0, Proportional = 1, Monospace = 2 };

// The family name under which the editor's face is registered.
inline constexpr const char* kMarquenName = "Marquen";

class EditorFonts {
  public:
    // The baked pixel sizes, smallest first.
    static constexpr std::array<float, 7> kBakedSizes{10.0f, 13.0f, 16.0f, 24.0f,
                                                      32.0f, 48.0f, 64.0f};
    // The size of the widgets' text at scale 1.
    static constexpr float kWidgetTextSize = 14.0f;

    // Adds every family at every baked size to the atlas of io (before the
    // atlas is built), makes the proportional family at the widget text size
    // the default font and stores a pointer to this object in io.UserData,
    // where editor_fonts() finds it. The object must outlive the context.
    void install(ImGuiIO& io);

    // The bake to draw text of pixel_size from (the largest bake above
    // 64 pixels); null before install.
    ImFont* font(FontFamily family, float pixel_size) const noexcept;
    // The family's font at the widget text size.
    ImFont* base(FontFamily family) const noexcept;

    bool installed() const noexcept { return fonts_[0][0] != nullptr; }

  private:
    std::array<std::array<ImFont*, kBakedSizes.size()>, 3> fonts_{};
    std::array<ImFont*, 3> base_{};
};

// The fonts installed into the current ImGui context, or null.
const EditorFonts* editor_fonts() noexcept;

// The glyph ranges baked for every family: Basic Latin, Latin-1 and the
// marks the editor draws.
const ImWchar* editor_glyph_ranges() noexcept;

} // namespace quillory::ui
