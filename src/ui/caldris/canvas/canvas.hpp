#pragma once
// The dotted, engraved drawing surface of the Caldris faceplate. Every
// stroke is a chain of slightly jittered dots and every text an image of
// stippled dots rasterized here from the editor's raw font data, which gives
// the faceplate its hand-engraved look. All jitter is a hash of the call's
// own numbers, so the same call draws the same dots in every frame.
//
// Drawing goes through a Painter: the ImGui painter draws into a Scene (panel
// units), the recording painter keeps every call for checks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/ui/scene.hpp"

namespace quillory::ui::caldris_canvas {

// --- Colour and jitter -------------------------------------------------------

// A colour as the faceplate names it: unmultiplied red, green, blue, alpha,
// each nominally 0..1.
struct Colour {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 1.0;
    // The same colour with its alpha replaced.
    constexpr Colour at(double alpha) const noexcept { return {r, g, b, alpha}; }
    friend bool operator==(const Colour&, const Colour&) = default;
};

// The renderer's straight-alpha 8-bit colour: each channel clamped to 0..1,
// times 255, rounded half away from zero; an alpha of 0 is the fully
// transparent colour.
ImU32 rgba(const Colour& c) noexcept;
inline ImU32 rgba(double r, double g, double b, double a) noexcept {
    return rgba(Colour{r, g, b, a});
}

// The 24-bit jitter hash of a seed, and the same as a unit value 0..1.
constexpr std::uint32_t jitter_hash(std::uint32_t s) noexcept {
    std::uint32_t x = s;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x & 0xFFFFFFu;
}
constexpr double jitter_unit(std::uint32_t s) noexcept {
    return static_cast<double>(jitter_hash(s)) / 16777215.0;
}

// --- Painter -----------------------------------------------------------------

// Where a text image goes and what it shows.
struct TextPlacement {
    std::string_view text;  // as asked for
    std::string_view shown; // after shortening (ends in "…" when shortened)
    PanelPoint box_origin;  // top-left corner of the text box
    double box_width = 0.0;
    double size = 0.0;
    bool centred = false;
    bool monospace = false;
    ImTextureID texture{};
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
};

// The drawing calls of the faceplate, in panel units.
class Painter {
  public:
    virtual ~Painter() = default;
    // A filled circle without outline.
    virtual void dot(PanelPoint centre, float radius, ImU32 colour) = 0;
    // A filled rectangle without outline or rounding.
    virtual void rect(const PanelRect& r, ImU32 colour) = 0;
    // A texture over r, texture coordinates 0..1, tinted.
    virtual void image(ImTextureID texture, const PanelRect& r, ImU32 tint) = 0;
    // An engraved text image over r, tinted.
    virtual void text_image(const TextPlacement& text, const PanelRect& r, ImU32 tint) = 0;
};

// Draws into a scene, clipped to the intersection of clip (panel units) and
// the draw list's current clip rectangle while the painter lives.
class ScenePainter final : public Painter {
  public:
    ScenePainter(const Scene& scene, const PanelRect& clip);
    ~ScenePainter() override;
    ScenePainter(const ScenePainter&) = delete;
    ScenePainter& operator=(const ScenePainter&) = delete;

    void dot(PanelPoint centre, float radius, ImU32 colour) override;
    void rect(const PanelRect& r, ImU32 colour) override;
    void image(ImTextureID texture, const PanelRect& r, ImU32 tint) override;
    void text_image(const TextPlacement& text, const PanelRect& r, ImU32 tint) override;

  private:
    // A round dot's outline as ImGui samples it for one step through its
    // arc table: the unit points and, for each, the anti-aliasing fringe's
    // direction. Dots come by the thousand in a frame; filling them from a
    // few such outlines keeps ImGui's look (its automatic segment count,
    // its fringe) without working the outline out again for every dot.
    struct DotOutline {
        static constexpr int kMaxPoints = 48;
        int points = 0; // 0: not made yet
        std::array<ImVec2, kMaxPoints> unit{};
        std::array<ImVec2, kMaxPoints> fringe{};
    };
    const DotOutline& outline(ImDrawList& draw, float radius);

    const Scene& scene_;
    bool clipped_ = false;
    std::array<DotOutline, 13> outlines_{}; // by arc-table step 1..12
    // The arc-table step of radii up to 64 pixels, by the radius rounded up
    // as ImGui rounds it for its table of segment counts (0: not known yet).
    std::array<std::uint8_t, 64> step_by_radius_{};
};

// Keeps every call, for checks.
class RecordingPainter final : public Painter {
  public:
    enum class Kind : std::uint8_t { Dot, Rect, Image, Text };
    struct Call {
        Kind kind = Kind::Dot;
        PanelPoint centre; // dots
        float radius = 0.0f;
        PanelRect rect;   // rectangles, images and texts
        ImU32 colour = 0; // fill or tint
        ImTextureID texture{};
        // Texts only.
        std::string text;
        std::string shown;
        PanelPoint box_origin;
        double box_width = 0.0;
        double size = 0.0;
        bool centred = false;
        bool monospace = false;
        std::uint32_t pixel_width = 0;
        std::uint32_t pixel_height = 0;
    };

    void dot(PanelPoint centre, float radius, ImU32 colour) override;
    void rect(const PanelRect& r, ImU32 colour) override;
    void image(ImTextureID texture, const PanelRect& r, ImU32 tint) override;
    void text_image(const TextPlacement& text, const PanelRect& r, ImU32 tint) override;

    std::vector<Call> calls;
    std::size_t count(Kind kind) const noexcept;
    // The text calls whose requested text is t.
    std::vector<const Call*> texts(std::string_view t) const;
    void clear() noexcept { calls.clear(); }
};

// --- Text images -------------------------------------------------------------

// A parsed font face (FreeType underneath).
class FontFace {
  public:
    // None when the data is not a font face. The data must outlive the face.
    static std::unique_ptr<FontFace> parse(std::span<const std::uint8_t> data);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    struct Impl;
    const Impl& impl() const noexcept { return *impl_; }

  private:
    explicit FontFace(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

// The pixel width a text takes at a pixel height (kerning and advances,
// a character missing from the face counting as glyph 0).
double text_width(const FontFace& face, std::string_view text, double pixel_height);

// The text that fits max_width pixels: unchanged when it fits, else cut at
// its end, character by character, until it fits with "…" appended (just
// "…" when not even the first character fits).
std::string fitted_text(const FontFace& face, std::string_view text, double pixel_height,
                        double max_width);

struct EngravedText {
    std::string shown;
    framework::platform::Image image; // white, alpha = the engraving
};

// The engraved image of a text in a box of box_width units at a type size
// of size units (two pixels per unit): ceil(width) + 2 by ceil(3.3 × size)
// pixels. None for an empty text, a size that is not positive and finite,
// or an image with a side above max_side.
std::optional<EngravedText> engrave_text(const FontFace& face, std::string_view text,
                                         double box_width, double size,
                                         std::uint32_t max_side = 16384);

// What tells one text image from another: the colour is not part of it (one
// image serves every tint).
struct TextKey {
    std::string text;
    double box_width = 0.0;
    double size = 0.0;
    bool centred = false;
    bool monospace = false;
    // Byte-equal texts, equal flags, equal numbers (a NaN never matches).
    bool matches(std::string_view t, double box, double sz, bool c, bool m) const noexcept {
        return text == t && box_width == box && size == sz && centred == c && monospace == m;
    }
};

// The 96 × 96 glow sprite: white with a soft round alpha falloff.
framework::platform::Image glow_image();

// The background picture scaled down with a triangle filter to fit a square
// of max_side, keeping its proportions; unchanged when it fits.
framework::platform::Image fit_image(const framework::platform::Image& image,
                                     std::uint32_t max_side);

// The faceplate's textures: the background picture, the glow sprite and the
// cache of engraved text images (at most 192, least recently used evicted).
// Owned by the panel, used on the editor thread only. Textures belong to the
// window's texture store: they are made once, and an evicted text image is
// released through the store, which frees it after the frame that may still
// draw it has rendered.
class Art {
  public:
    static constexpr std::size_t kTextCacheSize = 192;

    // The two faces' raw font data (must outlive the object): proportional
    // "Ubuntu-Light" and monospace "Hack" by default.
    Art();
    Art(std::span<const std::uint8_t> proportional, std::span<const std::uint8_t> monospace);
    ~Art();
    Art(const Art&) = delete;
    Art& operator=(const Art&) = delete;

    // At the start of every frame that draws: the frame's texture store
    // (null in checks without one). Makes the background and the glow
    // textures when they are absent. Textures belong to the store they were
    // made in; a different store means another window, whose textures are
    // not ours to release: they are forgotten and made anew.
    void prepare(framework::platform::TextureStore* store);

    std::optional<ImTextureID> background() const noexcept { return background_; }
    std::optional<ImTextureID> glow() const noexcept { return glow_; }

    struct TextEntry {
        TextKey key;
        std::string shown;
        ImTextureID texture{};
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // Made in a frame with a texture store (an entry made without one is
        // made again once there is a store).
        bool stored = false;
    };
    // The cached image of a text, made on a miss; null when the text cannot
    // be drawn (empty, unusable size or font). A hit becomes the most recent.
    const TextEntry* text(std::string_view text, double box_width, double size, bool centred,
                          bool monospace);
    std::size_t cached_texts() const noexcept { return cache_.size(); }

    // Releases every texture through the store they were made in (while
    // that store still exists: the panel goes away before its window).
    void release_all();

  private:
    const FontFace* face(bool monospace);

    std::span<const std::uint8_t> proportional_data_;
    std::span<const std::uint8_t> monospace_data_;
    std::array<std::unique_ptr<FontFace>, 2> faces_;
    std::array<bool, 2> face_tried_{};
    framework::platform::TextureStore* store_ = nullptr; // this frame's
    framework::platform::TextureStore* owner_ = nullptr; // the textures'
    std::optional<ImTextureID> background_;
    std::optional<ImTextureID> glow_;
    std::list<TextEntry> cache_; // least recent first
};

// --- Canvas ------------------------------------------------------------------

// The faceplate's drawing operations. Coordinates are faceplate units
// relative to the origin; angles are degrees clockwise from the +x axis.
// No operation fails: what cannot be drawn draws nothing.
class Canvas {
  public:
    Canvas(Painter& painter, Art& art, PanelPoint origin = {}) noexcept
        : painter_(painter), art_(art), origin_(origin) {}

    void arc(const Colour& colour, double cx, double cy, double radius, double start, double end,
             double weight);
    void line(const Colour& colour, double x0, double y0, double x1, double y1, double weight);
    void star(const Colour& colour, double x, double y, double size);
    void curve(const Colour& colour, double x0, double y0, double x1, double y1, double x2,
               double y2, double weight);
    void cluster(const Colour& colour, double x, double y, double radius);
    // (x, y): top-left corner of a box box_width wide; size: the type size.
    void text(std::string_view text, const Colour& colour, bool centred, bool monospace, double x,
              double y, double box_width, double size);

    // A plain dot and a textured square (the glow sprite), as the faceplate
    // draws them besides the operations above.
    void dot(const Colour& colour, double x, double y, double radius);
    void glow(const Colour& colour, double x, double y, double half_extent);

    Painter& painter() noexcept { return painter_; }
    Art& art() noexcept { return art_; }

  private:
    PanelPoint at(double x, double y) const noexcept;

    Painter& painter_;
    Art& art_;
    PanelPoint origin_;
};

} // namespace quillory::ui::caldris_canvas
