/*
 * Satisfies the whole canvas interface without drawing, rasterizing or recording. Drawing calls
 * discard their arguments, queries answer with zero, null or empty values, and the two text paths
 * (engrave_text and Art::text) report that there is no image. Code written against Painter, Art
 * and Canvas therefore links and runs through its usual path, with no dots, calls or textures
 * coming out of it.
 */
#include "src/ui/caldris/canvas/canvas.hpp"

namespace quillory::ui::caldris_canvas {

ImU32 rgba(const Colour&) noexcept { return 0; }

// Scene is held by reference and must outlive the painter. The clip is not applied and clipped_
// stays false, so the destructor has nothing to undo.
ScenePainter::ScenePainter(const Scene& scene, const PanelRect&) : scene_(scene) {}
ScenePainter::~ScenePainter() = default;
void ScenePainter::dot(PanelPoint, float, ImU32) {}
void ScenePainter::rect(const PanelRect&, ImU32) {}
void ScenePainter::image(ImTextureID, const PanelRect&, ImU32) {}
void ScenePainter::text_image(const TextPlacement&, const PanelRect&, ImU32) {}

void RecordingPainter::dot(PanelPoint, float, ImU32) {}
void RecordingPainter::rect(const PanelRect&, ImU32) {}
void RecordingPainter::image(ImTextureID, const PanelRect&, ImU32) {}
void RecordingPainter::text_image(const TextPlacement&, const PanelRect&, ImU32) {}
std::size_t RecordingPainter::count(Kind) const noexcept { return 0; }
std::vector<const RecordingPainter::Call*> RecordingPainter::texts(std::string_view) const {
    return {};
}

// Empty, but it must be complete before the destructor below, because destroying the unique_ptr
// needs the full type.
struct FontFace::Impl {};
std::unique_ptr<FontFace> FontFace::parse(std::span<const std::uint8_t>) { return nullptr; }
FontFace::FontFace(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
FontFace::~FontFace() = default;

double text_width(const FontFace&, std::string_view, double) { return 0.0; }
// Returns an owned copy at full length; neither the width limit nor the pixel height is consulted.
std::string fitted_text(const FontFace&, std::string_view text, double, double) {
    return std::string(text);
}
std::optional<EngravedText> engrave_text(const FontFace&, std::string_view, double, double,
                                         std::uint32_t) {
    return std::nullopt;
}
framework::platform::Image glow_image() { return {}; }
framework::platform::Image fit_image(const framework::platform::Image& image, std::uint32_t) {
    return image;
}

Art::Art() = default;
Art::Art(std::span<const std::uint8_t> proportional, std::span<const std::uint8_t> monospace)
    : proportional_data_(proportional), monospace_data_(monospace) {}
Art::~Art() = default;
// Only remembers the store. background_ and glow_ stay empty, so paint_faceplate skips its
// background image.
void Art::prepare(framework::platform::TextureStore* store) { store_ = store; }
const Art::TextEntry* Art::text(std::string_view, double, double, bool, bool) { return nullptr; }
void Art::release_all() {}
const FontFace* Art::face(bool) { return nullptr; }

void Canvas::arc(const Colour&, double, double, double, double, double, double) {}
void Canvas::line(const Colour&, double, double, double, double, double) {}
void Canvas::star(const Colour&, double, double, double) {}
void Canvas::curve(const Colour&, double, double, double, double, double, double, double) {}
void Canvas::cluster(const Colour&, double, double, double) {}
void Canvas::text(std::string_view, const Colour&, bool, bool, double, double, double, double) {}
void Canvas::dot(const Colour&, double, double, double) {}
void Canvas::glow(const Colour&, double, double, double) {}
// Narrows to float before adding the origin, since PanelPoint holds single precision.
PanelPoint Canvas::at(double x, double y) const noexcept {
    return {static_cast<float>(x) + origin_.x, static_cast<float>(y) + origin_.y};
}

} // namespace quillory::ui::caldris_canvas
