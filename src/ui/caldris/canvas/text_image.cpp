// Engraved text images: FreeType reads the font's outlines and metrics, our
// own accumulation rasterizer turns each glyph into coverage, and a jittered
// grid of dots stamped where the coverage is dense gives the engraving.

#include "framework/text/utf8.hpp"
#include "src/ui/caldris/canvas/canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_OUTLINE_H

namespace quillory::ui::caldris_canvas {

// Owns both FreeType handles. The face is released first because closing the library destroys the
// faces that belong to it. The null checks let a half-built Impl unwind when parse returns early.
struct FontFace::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

FontFace::FontFace(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
FontFace::~FontFace() = default;

// The memory face keeps reading from data while glyphs are loaded, as FreeType makes no copy of
// it, so the bytes must outlive the returned FontFace.
std::unique_ptr<FontFace> FontFace::parse(std::span<const std::uint8_t> data) {
    // FreeType takes the length as a signed FT_Long; a larger size would change value in the cast
    // below.
    if (data.empty() ||
        data.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) return nullptr;
    if (FT_New_Memory_Face(impl->library, data.data(), static_cast<FT_Long>(data.size()), 0,
                           &impl->face) != 0) {
        // Keeps ~Impl from handing a face that was never opened to FT_Done_Face; the library is
        // still released.
        impl->face = nullptr;
        return nullptr;
    }
    const FT_Face f = impl->face;
    // font_scale divides by ascender minus descender, so a face where that is zero or negative is
    // refused here. The descender is normally negative: 800 - (-200) = 1000 units.
    if (!FT_IS_SCALABLE(f) || f->ascender - f->descender <= 0) return nullptr;
    return std::unique_ptr<FontFace>(new FontFace(std::move(impl)));
}

namespace {

// With FT_LOAD_NO_SCALE, outlines and advances come in font units, so no character size has to be
// set on the face and one face serves all pixel heights. Each caller multiplies by its own scale.
constexpr FT_Int32 kLoadFlags =
    FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

// The code points of a UTF-8 text with the byte offset each starts at; a
// byte that does not start a valid sequence counts as U+FFFD on its own.
struct CodePoint {
    char32_t value;
    std::size_t offset;
};

std::vector<CodePoint> decode_utf8(std::string_view text) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < text.size();) {
        // next_code_point moves i past the sequence it reads, so the start is saved before the
        // call and the loop has no step of its own.
        const std::size_t offset = i;
        out.push_back({framework::text::next_code_point(text, i), offset});
    }
    return out;
}

// A character the font doesn't map gives glyph 0, the font's missing-glyph shape, which is then
// measured and drawn like any other.
FT_UInt glyph_of(FT_Face face, char32_t cp) {
    return FT_Get_Char_Index(face, cp);
}

// The result is in font units, like advance, so walk can scale both alike. A face without kerning
// data or a failed lookup counts as no adjustment.
double kerning(FT_Face face, FT_UInt previous, FT_UInt glyph) {
    if (!FT_HAS_KERNING(face)) return 0.0;
    FT_Vector delta{};
    if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &delta) != 0) return 0.0;
    return static_cast<double>(delta.x);
}

double advance(FT_Face face, FT_UInt glyph) {
    FT_Fixed value = 0;
    // Because kLoadFlags asks for unscaled values, FreeType returns whole font units here rather
    // than 16.16 fixed point, and no division by 65536 is needed.
    if (FT_Get_Advance(face, glyph, kLoadFlags, &value) != 0) return 0.0;
    return static_cast<double>(value);
}

// Pixels per font unit: with ascender 800, descender -200 and a pixel height of 40, the scale is
// 40 / 1000 = 0.04.
double font_scale(FT_Face face, double pixel_height) {
    return pixel_height / static_cast<double>(face->ascender - face->descender);
}

// The pen walk shared by measuring and drawing: calls place(glyph, pen x)
// for each character after its kerning and returns the final pen position.
template <typename Place>
double walk(FT_Face face, std::span<const CodePoint> text, double scale, Place&& place) {
    double pen = 0.0;
    FT_UInt previous = 0;
    bool first = true;
    for (const CodePoint& c : text) {
        const FT_UInt glyph = glyph_of(face, c.value);
        // Glyph 0 is a valid index, so the flag and not previous marks the first character. At
        // scale 0.04, two glyphs of advance 500 with a kerning of -50 are placed at 0 and 20 - 2 =
        // 18, and the pen ends at 38.
        if (!first) pen += kerning(face, previous, glyph) * scale;
        place(glyph, pen);
        pen += advance(face, glyph) * scale;
        previous = glyph;
        first = false;
    }
    return pen;
}

// Runs the drawing walk with a callback that does nothing, so measured and drawn positions can't
// drift apart. This is the pen's travel; ink may reach slightly past it.
double width_of(FT_Face face, std::span<const CodePoint> text, double scale) {
    return walk(face, text, scale, [](FT_UInt, double) {});
}

// The accumulation rasterizer: each outline segment adds its signed area
// into the cells it crosses; the running sum along a row then gives each
// pixel's coverage.
class Rasterizer {
  public:
    // The spare cells take what a segment on the right border of the last row adds just past that
    // row.
    Rasterizer(std::size_t width, std::size_t height)
        : width_(width), height_(height), area_(width * height + 4, 0.0f) {}

    void line(double x0, double y0, double x1, double y1) {
        // A horizontal segment spans no height and so adds no signed area.
        if (y0 == y1) return;
        // The direction is kept as a sign before the ends are swapped to run downwards. It lets
        // the two sides of a shape cancel in the running sum.
        const double dir = y0 < y1 ? 1.0 : -1.0;
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double dxdy = (x1 - x0) / (y1 - y0);
        double x = x0;
        // Moves the start along the segment to the top of the box. From (0, -2) to (4, 2) the
        // slope is 1, so x starts at 0 + 2 = 2.
        if (y0 < 0.0) x -= y0 * dxdy;
        const auto first_row = static_cast<std::size_t>(std::max(0.0, y0));
        const auto end_row =
            static_cast<std::size_t>(std::min(static_cast<double>(height_), std::ceil(y1)));
        for (std::size_t y = first_row; y < end_row; ++y) {
            const double yd = static_cast<double>(y);
            // The height of the segment inside this row: from y 1.25 to 2.5, row 1 gets 0.75 and
            // row 2 gets 0.5.
            const double dy = std::min(yd + 1.0, y1) - std::max(yd, y0);
            const double xnext = x + dxdy * dy;
            const double d = dy * dir;
            const double xa = std::min(x, xnext);
            const double xb = std::max(x, xnext);
            const double xa_floor = std::floor(xa);
            const double xb_ceil = std::ceil(xb);
            const long ia = static_cast<long>(xa_floor);
            const long ib = static_cast<long>(xb_ceil);
            const std::size_t row = y * width_;
            // The segment stays within one column, so its mean x splits the height between that
            // cell and the next. A vertical edge at x = 2.25 with d = 1 adds 0.75 to cell 2 and
            // 0.25 to cell 3, and the running sum reads 0.75, then 1.
            if (ib <= ia + 1) {
                const double xmf = 0.5 * (x + xnext) - xa_floor;
                add(row, ia, d - d * xmf);
                add(row, ia + 1, d * xmf);
            } else {
                // The segment crosses several columns: s is the share of the height per column,
                // and a0 and am are the triangles in the first and last. For x from 0.5 to 2.5
                // with d = 1, cells 0 to 3 get 0.0625, 0.4375, 0.4375 and 0.0625. The parts must
                // add up to d, or the error would run on through the rest of the sum.
                const double s = 1.0 / (xb - xa);
                const double xaf = xa - xa_floor;
                const double a0 = 0.5 * s * (1.0 - xaf) * (1.0 - xaf);
                const double xbf = xb - xb_ceil + 1.0;
                const double am = 0.5 * s * xbf * xbf;
                add(row, ia, d * a0);
                if (ib == ia + 2) {
                    add(row, ia + 1, d * (1.0 - a0 - am));
                } else {
                    const double a1 = s * (1.5 - xaf);
                    add(row, ia + 1, d * (a1 - a0));
                    for (long xi = ia + 2; xi < ib - 1; ++xi) add(row, xi, d * s);
                    const double a2 = a1 + static_cast<double>(ib - ia - 3) * s;
                    add(row, ib - 1, d * (1.0 - a2 - am));
                }
                add(row, ib, d * am);
            }
            x = xnext;
        }
    }

    void quad(double x0, double y0, double x1, double y1, double x2, double y2) {
        // The second difference tells how far the curve bends away from its chord. Below the
        // threshold one straight line replaces it.
        const double devx = x0 - 2.0 * x1 + x2;
        const double devy = y0 - 2.0 * y1 + y2;
        const double devsq = devx * devx + devy * devy;
        if (devsq < 0.333) {
            line(x0, y0, x2, y2);
            return;
        }
        // The number of pieces grows with the fourth root of devsq. For (0,0), (5,5), (10,0),
        // devsq is 100, the fourth root of 300 is about 4.16, and n is 5.
        const int n = 1 + static_cast<int>(std::floor(std::sqrt(std::sqrt(3.0 * devsq))));
        double px = x0;
        double py = y0;
        for (int i = 1; i <= n; ++i) {
            // At i == n, t is exactly 1 and u is 0, so the last piece ends on the given end point
            // and joins the next segment without a gap.
            const double t = static_cast<double>(i) / n;
            const double u = 1.0 - t;
            const double nx = u * u * x0 + 2.0 * u * t * x1 + t * t * x2;
            const double ny = u * u * y0 + 2.0 * u * t * y1 + t * t * y2;
            line(px, py, nx, ny);
            px = nx;
            py = ny;
        }
    }

    void cubic(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
               double y3) {
        // A cubic has two second differences; the larger one sets the piece count. With a maximum
        // of 10, the fourth root of 600 is about 4.95, which gives 5 pieces.
        const double d1 = std::hypot(x0 - 2.0 * x1 + x2, y0 - 2.0 * y1 + y2);
        const double d2 = std::hypot(x1 - 2.0 * x2 + x3, y1 - 2.0 * y2 + y3);
        const double devsq = std::max(d1, d2) * std::max(d1, d2);
        if (devsq < 0.333) {
            line(x0, y0, x3, y3);
            return;
        }
        const int n = 1 + static_cast<int>(std::floor(std::sqrt(std::sqrt(6.0 * devsq))));
        double px = x0;
        double py = y0;
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n;
            const double u = 1.0 - t;
            const double nx =
                u * u * u * x0 + 3.0 * u * u * t * x1 + 3.0 * u * t * t * x2 + t * t * t * x3;
            const double ny =
                u * u * u * y0 + 3.0 * u * u * t * y1 + 3.0 * u * t * t * y2 + t * t * t * y3;
            line(px, py, nx, ny);
            px = nx;
            py = ny;
        }
    }

    // Calls out(x, y, coverage) for every pixel of the box: the absolute
    // running sum, not clamped.
    template <typename Out> void for_each(Out&& out) const {
        // The sum must not be reset at each row. A segment on the right border puts its closing
        // share into the first cell of the next row, where it brings the sum back to zero before
        // that pixel is reported.
        float sum = 0.0f;
        for (std::size_t y = 0; y < height_; ++y) {
            for (std::size_t x = 0; x < width_; ++x) {
                sum += area_[y * width_ + x];
                out(x, y, std::fabs(sum));
            }
        }
    }

  private:
    void add(std::size_t row, long x, double v) {
        // Tested before the cast, since a negative x would turn into a huge index. An x at or past
        // the width isn't dropped but lands in the next row, which for_each relies on.
        if (x < 0) return;
        const std::size_t i = row + static_cast<std::size_t>(x);
        if (i < area_.size()) area_[i] += static_cast<float>(v);
    }

    std::size_t width_;
    std::size_t height_;
    std::vector<float> area_;
};

// The outline of a glyph in font units, mapped into a rasterizer box.
struct OutlineWalk {
    // Borrowed: the rasterizer has to outlive the decomposition that uses this state.
    Rasterizer* raster;
    double scale;
    double dx; // box x of font x = 0
    double dy; // box y of font y = 0 (y grows downwards in the box)
    // FreeType's callbacks pass no starting point, so the end of the previous segment is
    // remembered here in box coordinates.
    double last_x = 0.0;
    double last_y = 0.0;
    double start_x = 0.0;
    double start_y = 0.0;
    bool open = false;

    double bx(const FT_Vector* v) const { return dx + static_cast<double>(v->x) * scale; }
    double by(const FT_Vector* v) const { return dy - static_cast<double>(v->y) * scale; }
    // An open contour would leave the running sum off zero and smear coverage over later pixels,
    // so the gap back to the start is drawn. Clearing open makes a second call harmless.
    void close() {
        if (open && (last_x != start_x || last_y != start_y)) {
            raster->line(last_x, last_y, start_x, start_y);
        }
        open = false;
    }
};

// Starting a contour ends the one before it. As with the other callbacks, returning 0 tells
// FreeType to go on; any other value would stop the decomposition.
int move_to(const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWalk*>(user);
    w->close();
    w->start_x = w->last_x = w->bx(to);
    w->start_y = w->last_y = w->by(to);
    w->open = true;
    return 0;
}

int line_to(const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWalk*>(user);
    const double x = w->bx(to);
    const double y = w->by(to);
    w->raster->line(w->last_x, w->last_y, x, y);
    w->last_x = x;
    w->last_y = y;
    return 0;
}

// The curve begins at the last point, so last_x and last_y may change only after the rasterizer
// has used them.
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWalk*>(user);
    const double x = w->bx(to);
    const double y = w->by(to);
    w->raster->quad(w->last_x, w->last_y, w->bx(control), w->by(control), x, y);
    w->last_x = x;
    w->last_y = y;
    return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWalk*>(user);
    const double x = w->bx(to);
    const double y = w->by(to);
    w->raster->cubic(w->last_x, w->last_y, w->bx(c1), w->by(c1), w->bx(c2), w->by(c2), x, y);
    w->last_x = x;
    w->last_y = y;
    return 0;
}

// Rasterizes one glyph with its origin at (pen, baseline) of a coverage
// buffer, writing each pixel of the glyph's box.
void draw_glyph(FT_Face face, FT_UInt glyph, double scale, double pen, double baseline,
                std::vector<float>& coverage, std::size_t width, std::size_t height) {
    // A glyph that can't be loaded, isn't an outline or is blank like a space draws nothing; walk
    // still adds its advance, so the following text keeps its place.
    if (FT_Load_Glyph(face, glyph, kLoadFlags) != 0) return;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
    FT_Outline* outline = &face->glyph->outline;
    if (outline->n_points == 0) return;
    FT_BBox box{};
    // This is the box of the curve itself, not of its control points. That is enough because quad
    // and cubic pass only points on the curve to the rasterizer.
    if (FT_Outline_Get_BBox(outline, &box) != 0) return;
    const double left = std::floor(pen + static_cast<double>(box.xMin) * scale);
    const double right = std::ceil(pen + static_cast<double>(box.xMax) * scale);
    // Font y grows upwards, so yMax gives the top. With baseline 34 and scale 0.04, yMax 700 gives
    // 34 - 28 = 6 and yMin -200 gives 34 + 8 = 42.
    const double top = std::floor(baseline - static_cast<double>(box.yMax) * scale);
    const double bottom = std::ceil(baseline - static_cast<double>(box.yMin) * scale);
    // Written as negated comparisons so that values that are not numbers are turned away along
    // with empty boxes.
    if (!(right > left) || !(bottom > top)) return;
    const auto box_width = static_cast<std::size_t>(right - left);
    const auto box_height = static_cast<std::size_t>(bottom - top);
    if (box_width > 65536 || box_height > 65536) return;

    Rasterizer raster(box_width, box_height);
    // The fractional part of the pen survives the shift into the box. With pen 18.4, xMin 50 and
    // scale 0.04, left is 20 and dx is -1.6, so the glyph's left edge lies at 0.4.
    OutlineWalk walk_state{&raster, scale, pen - left, baseline - top};
    FT_Outline_Funcs funcs{};
    funcs.move_to = move_to;
    funcs.line_to = line_to;
    funcs.conic_to = conic_to;
    funcs.cubic_to = cubic_to;
    FT_Outline_Decompose(outline, &funcs, &walk_state);
    // move_to closes only the contour before it, so the last one is closed here, before the
    // coverage is read.
    walk_state.close();

    raster.for_each([&](std::size_t x, std::size_t y, float c) {
        const double px = left + static_cast<double>(x);
        const double py = top + static_cast<double>(y);
        // The glyph's box can stick out of the image. The test is made on doubles because
        // converting a negative one to an unsigned index is undefined.
        if (px < 0.0 || py < 0.0 || px >= static_cast<double>(width) ||
            py >= static_cast<double>(height)) {
            return;
        }
        coverage[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)] = c;
    });
}

// Rounded half away from zero, then clamped to 0..limit.
std::size_t sample_index(double v, std::size_t limit) {
    const double r = std::round(v);
    // Negative values and values that are not numbers end at 0 before the unsigned cast. With
    // limit 9, 3.5 gives 4 and 9.7 gives 9.
    if (!(r > 0.0)) return 0;
    return std::min(static_cast<std::size_t>(r), limit);
}

} // namespace

double text_width(const FontFace& face, std::string_view text, double pixel_height) {
    const FT_Face f = face.impl().face;
    const std::vector<CodePoint> cps = decode_utf8(text);
    return width_of(f, cps, font_scale(f, pixel_height));
}

std::string fitted_text(const FontFace& face, std::string_view text, double pixel_height,
                        double max_width) {
    const FT_Face f = face.impl().face;
    const double scale = font_scale(f, pixel_height);
    const std::vector<CodePoint> all = decode_utf8(text);
    // A text exactly as wide as the limit is returned whole.
    if (!(width_of(f, all, scale) > max_width)) return std::string(text);
    static constexpr std::string_view kEllipsis = "…";
    const double ellipsis = width_of(f, decode_utf8(kEllipsis), scale);
    // Characters are cut from the end until what is left and the ellipsis
    // fit, or nothing is left.
    std::size_t kept = all.size();
    while (kept > 0) {
        --kept;
        // Each cut is measured again from the first character, so the kerning inside the kept part
        // is counted exactly.
        if (width_of(f, std::span(all).first(kept), scale) + ellipsis <= max_width) break;
    }
    // The loop lowers kept before it measures, so all[kept] is the first dropped character and its
    // offset never splits a UTF-8 sequence. If two characters of "abcd" fit, kept is 2 and the
    // result is "ab…".
    std::string out(text.substr(0, all[kept].offset));
    out += kEllipsis;
    return out;
}

std::optional<EngravedText> engrave_text(const FontFace& face, std::string_view text,
                                         double box_width, double size, std::uint32_t max_side) {
    if (text.empty() || !std::isfinite(size) || !(size > 0.0)) return std::nullopt;
    const FT_Face f = face.impl().face;
    // Text and box are both doubled, here and in the fitted_text call, so the fit compares like
    // with like. At size 12 the pixel height is 24 and the image height is ceil(39.6) = 40.
    const double pixel_height = 2.0 * size;
    const double scale = font_scale(f, pixel_height);

    EngravedText out;
    out.shown = fitted_text(face, text, pixel_height, 2.0 * box_width);
    // Decoded from the shown text, which may have been cut and given an ellipsis.
    const std::vector<CodePoint> cps = decode_utf8(out.shown);
    const double width = width_of(f, cps, scale);
    const double w = std::ceil(width) + 2.0;
    const double h = std::ceil(3.3 * size);
    // Checked before the casts and before anything of size w by h is allocated; the negated tests
    // also catch values that are not numbers.
    if (!(w >= 1.0) || !(h >= 1.0) || w > max_side || h > max_side) return std::nullopt;
    const auto W = static_cast<std::size_t>(w);
    const auto H = static_cast<std::size_t>(h);

    // Coverage.
    std::vector<float> coverage(W * H, 0.0f);
    // Two pixels are left above the ascender. With ascender 800 of 1000 units and size 12, the
    // baseline is 19.2 + 2 = 21.2.
    const double baseline = static_cast<double>(f->ascender) * scale + 2.0;
    walk(f, cps, scale, [&](FT_UInt glyph, double pen) {
        draw_glyph(f, glyph, scale, pen, baseline, coverage, W, H);
    });

    // Engraving: a jittered grid of dots where the coverage is dense.
    out.image.width = static_cast<std::uint32_t>(W);
    out.image.height = static_cast<std::uint32_t>(H);
    out.image.rgba.assign(W * H * 4, 0);
    // Pixels start white and fully transparent. The dots change only alpha, so a faint rim keeps
    // the full colour.
    for (std::size_t i = 0; i < W * H; ++i) {
        out.image.rgba[i * 4 + 0] = 255;
        out.image.rgba[i * 4 + 1] = 255;
        out.image.rgba[i * 4 + 2] = 255;
    }
    const double step = size >= 20.0 ? 2.15 : 1.75;
    // A grid point's jitter moves its sample less than 0.23 pixels either
    // way, so the sample falls in one of at most two columns and two rows
    // known before the jitter is worked out; where all of them are too faint
    // the point draws nothing. The grid's columns, as the rows step along:
    std::vector<double> columns;
    std::vector<std::array<std::size_t, 2>> reach;
    for (double x = 0.6; x < w; x += step) {
        columns.push_back(x);
        reach.push_back({sample_index(x - 0.23, W - 1), sample_index(x + 0.23, W - 1)});
    }
    for (double y = 0.6; y < h; y += step) {
        const float* near = coverage.data() + sample_index(y - 0.23, H - 1) * W;
        const float* far = coverage.data() + sample_index(y + 0.23, H - 1) * W;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const auto [left, right] = reach[k];
            // The threshold has to match the one applied to the jittered sample below, or this
            // shortcut would drop dots that should appear.
            if (!(near[left] >= 0.25f || near[right] >= 0.25f || far[left] >= 0.25f ||
                  far[right] >= 0.25f)) {
                continue;
            }
            const double x = columns[k];
            // The seed comes from the grid position alone, so skipping faint points doesn't shift
            // the jitter of the others. At x = y = 0.6 it is 234.6 + 766.2 = 1000.8, cut to 1000.
            // The clamp keeps the cast within 32 bits.
            const double seed = std::clamp(x * 391.0 + y * 1277.0, 0.0, 4294967295.0);
            const auto s = static_cast<std::uint32_t>(seed);
            // Half of 0.45 is 0.225, just under the 0.23 used for reach and the row pointers; a
            // wider jitter needs a wider margin there.
            const double jx = x + (jitter_unit(s) - 0.5) * 0.45;
            const double jy = y + (jitter_unit(s + 1) - 0.5) * 0.45;
            const float c = coverage[sample_index(jy, H - 1) * W + sample_index(jx, W - 1)];
            if (!(c >= 0.25f)) continue;
            // Denser coverage makes larger dots. With a jitter value of 0.5, coverage 1 gives 0.77
            // + 0.5 = 1.27 and coverage 0.25 gives 0.385 + 0.5 = 0.885.
            const double r =
                std::sqrt(static_cast<double>(c)) * (jitter_unit(s + 2) * 0.2 + 0.67) + 0.5;
            const long fx = static_cast<long>(std::floor(jx));
            const long fy = static_cast<long>(std::floor(jy));
            // These bounds and the lower ones in the loops keep a dot near the border inside the
            // image.
            const long x_end = std::min(fx + 2, static_cast<long>(W) - 1);
            const long y_end = std::min(fy + 2, static_cast<long>(H) - 1);
            // Pixels clearly outside the dot's radius get nothing from it;
            // the margin keeps the test on the safe side of rounding, so
            // only pixels that would be lit are measured exactly.
            const double outside = r * r * (1.0 + 1e-9);
            for (long py = std::max(fy - 1, 0L); py <= y_end; ++py) {
                for (long px = std::max(fx - 1, 0L); px <= x_end; ++px) {
                    // Distances are taken from pixel centres, hence the half.
                    const double dx = static_cast<double>(px) + 0.5 - jx;
                    const double dy = static_cast<double>(py) + 0.5 - jy;
                    if (dx * dx + dy * dy >= outside) continue;
                    const double d = std::hypot(dx, dy);
                    // Alpha falls from full to none over the outermost pixel of the radius: r =
                    // 1.27 and d = 0.5 give 0.77 * 255, rounded to 196.
                    const auto a =
                        static_cast<std::uint8_t>(std::lround(std::clamp(r - d, 0.0, 1.0) * 255.0));
                    std::uint8_t& alpha = out.image.rgba[(static_cast<std::size_t>(py) * W +
                                                          static_cast<std::size_t>(px)) *
                                                             4 +
                                                         3];
                    // Taking the maximum keeps overlapping dots from adding up and makes the
                    // result independent of drawing order.
                    alpha = std::max(alpha, a);
                }
            }
        }
    }
    return out;
}

} // namespace quillory::ui::caldris_canvas
