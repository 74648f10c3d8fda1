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
//
// A window of more than one pixel per unit (a 2× screen) gets its fonts
// baked for its pixels: a larger bake (96 pixels) for large text, and the
// widgets' base fonts baked at the widget text size in pixels, drawn at the
// widget text size in units. (Text above 48 units on a 2× screen is drawn
// from the 96 pixel bake: a bake of 128 would double the atlas, to 32 MB.)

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
    // The baked pixel sizes, smallest first: the sizes of every window, then
    // those that only windows of more pixels per unit get.
    static constexpr std::array<float, 8> kBakedSizes{10.0f, 13.0f, 16.0f, 24.0f,
                                                      32.0f, 48.0f, 64.0f, 96.0f};
    static constexpr std::size_t kEveryWindowBakes = 7;
    // The size of the widgets' text at scale 1.
    static constexpr float kWidgetTextSize = 14.0f;

    // Adds every family at every baked size its pixels need to the atlas of
    // io (before the atlas is built; the pixels per unit are io's
    // DisplayFramebufferScale), makes the proportional family at the widget
    // text size the default font and stores a pointer to this object in
    // io.UserData, where editor_fonts() finds it. The object must outlive
    // the context.
    void install(ImGuiIO& io);

    // The bake to draw text of pixel_size (in pixels) from: the smallest not
    // below it, else the largest; null before install.
    ImFont* font(FontFamily family, float pixel_size) const noexcept;
    // The family's font at the widget text size (in units: baked at that
    // size in pixels and scaled back to units).
    ImFont* base(FontFamily family) const noexcept;
    // The number of bakes per family.
    std::size_t bake_count() const noexcept { return bakes_; }

    bool installed() const noexcept { return fonts_[0][0] != nullptr; }

  private:
    std::array<std::array<ImFont*, kBakedSizes.size()>, 3> fonts_{};
    std::array<ImFont*, 3> base_{};
    std::size_t bakes_ = 0;
};

// The fonts installed into the current ImGui context, or null.
const EditorFonts* editor_fonts() noexcept;

// The glyph ranges baked for every family: Basic Latin, Latin-1 and the
// marks the editor draws.
const ImWchar* editor_glyph_ranges() noexcept;

} // namespace quillory::ui
