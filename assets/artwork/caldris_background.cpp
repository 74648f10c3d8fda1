// Draws the Caldris faceplate's background, 2080 × 1320 pixels (two pixels
// per unit of the 1040 × 660 panel), as a PNG:
//
//   caldris_background OUTPUT.png
//
// A deep blue-black plate with a faint star field, the soft glow of a nebula
// behind the realm diagram and hair-thin engraved frames around the zones
// the editor draws into at run time: the header, the realm chain, the
// diagram, the read-out column, the switch row, the knob row and the footer.
// Every mark and label is drawn by the editor; the picture stays dark so the
// dotted ink over it reads clearly. The output is the same on every run: the
// stars come from a fixed-seed generator and cairo's own rasterizer and PNG
// writer.

#include <cairo.h>

#include "assets/artwork/artwork.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

using artwork::kPi;
using artwork::Random;
using artwork::rounded_rect;

constexpr int kWidth = 2080;
constexpr int kHeight = 1320;
constexpr double kUnit = 2.0; // pixels per panel unit

// The plate: a vertical gradient from ink blue to near black, with a faint
// vignette towards the corners and fine per-pixel grain.
void plate(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Random random(0xCA1D815BAC6B0001ull);
    for (int y = 0; y < kHeight; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const double v = static_cast<double>(y) / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const double u = static_cast<double>(x) / kWidth;
            const double dx = u - 0.42;
            const double dy = v - 0.42;
            const double vignette = std::clamp(1.0 - 0.55 * (dx * dx + dy * dy) * 2.2, 0.55, 1.0);
            const double grain = (random.next() - 0.5) * 1.6;
            const double r = (9.0 + 3.0 * (1.0 - v)) * vignette + grain;
            const double g = (13.0 + 5.0 * (1.0 - v)) * vignette + grain;
            const double b = (20.0 + 9.0 * (1.0 - v)) * vignette + grain;
            const auto c = [](double s) {
                return static_cast<std::uint32_t>(std::lround(std::clamp(s, 0.0, 255.0)));
            };
            row[x] = 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
        }
    }
    cairo_surface_mark_dirty(surface);
}

// A soft glow: a radial gradient of one colour fading to nothing.
void nebula(cairo_t* cr, double cx, double cy, double radius, double r, double g, double b,
            double a) {
    cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0.0, cx, cy, radius);
    cairo_pattern_add_color_stop_rgba(p, 0.0, r, g, b, a);
    cairo_pattern_add_color_stop_rgba(p, 0.55, r, g, b, a * 0.35);
    cairo_pattern_add_color_stop_rgba(p, 1.0, r, g, b, 0.0);
    cairo_set_source(cr, p);
    cairo_arc(cr, cx, cy, radius, 0.0, 2.0 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// Faint stars, most of them tiny, a few with a halo.
void stars(cairo_t* cr) {
    Random random(0x57A125EEDull);
    for (int i = 0; i < 1400; ++i) {
        const double x = random.next() * kWidth;
        const double y = random.next() * kHeight;
        const double m = random.next();
        const double size = 0.45 + 1.1 * m * m * m;
        const double a = 0.05 + 0.22 * random.next() * (0.4 + m);
        const double tint = random.next();
        cairo_set_source_rgba(cr, 0.72 + 0.2 * tint, 0.86, 1.0 - 0.15 * tint, a);
        cairo_arc(cr, x, y, size, 0.0, 2.0 * kPi);
        cairo_fill(cr);
        if (m > 0.93) nebula(cr, x, y, size * 7.0, 0.7, 0.85, 1.0, a * 0.35);
    }
}

// An engraved frame in panel units: a dark groove with a faint lit lip.
void frame(cairo_t* cr, double x0, double y0, double x1, double y1, double radius) {
    x0 *= kUnit;
    y0 *= kUnit;
    x1 *= kUnit;
    y1 *= kUnit;
    radius *= kUnit;
    rounded_rect(cr, x0, y0, x1, y1, radius);
    cairo_set_source_rgba(cr, 0.0, 0.02, 0.05, 0.28);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.6);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    rounded_rect(cr, x0 + 1.5, y0 + 1.5, x1 + 1.5, y1 + 1.5, radius);
    cairo_set_source_rgba(cr, 0.55, 0.75, 0.9, 0.09);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

// A hairline in panel units.
void hairline(cairo_t* cr, double x0, double y0, double x1, double y1, double a) {
    cairo_set_source_rgba(cr, 0.55, 0.78, 0.9, a);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, x0 * kUnit, y0 * kUnit + 0.5);
    cairo_line_to(cr, x1 * kUnit, y1 * kUnit + 0.5);
    cairo_stroke(cr);
}

// A faint orbit ring in panel units, dashed like a chart's graticule.
void graticule(cairo_t* cr, double cx, double cy, double radius, double a) {
    const double dashes[] = {2.0, 7.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    cairo_set_source_rgba(cr, 0.5, 0.75, 0.9, a);
    cairo_set_line_width(cr, 1.0);
    cairo_arc(cr, cx * kUnit, cy * kUnit, radius * kUnit, 0.0, 2.0 * kPi);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

// A screw head in panel units.
void screw(cairo_t* cr, double cx, double cy) {
    cx *= kUnit;
    cy *= kUnit;
    cairo_pattern_t* p = cairo_pattern_create_radial(cx - 2, cy - 2, 0.5, cx, cy, 9.0);
    cairo_pattern_add_color_stop_rgba(p, 0.0, 0.3, 0.36, 0.42, 1.0);
    cairo_pattern_add_color_stop_rgba(p, 1.0, 0.06, 0.08, 0.11, 1.0);
    cairo_set_source(cr, p);
    cairo_arc(cr, cx, cy, 9.0, 0.0, 2.0 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.7);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, cx - 6.0, cy + 2.0);
    cairo_line_to(cr, cx + 6.0, cy - 2.0);
    cairo_stroke(cr);
}

} // namespace

int main(int argc, char** argv) {
    return artwork::run(argc, argv, kWidth, kHeight, [](cairo_surface_t* surface) {
        plate(surface);
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);

        // Nebulae behind the diagram and the chain, in the realms' hues.
        nebula(cr, 421 * kUnit, 300 * kUnit, 210 * kUnit, 0.2, 0.45, 0.5, 0.16);
        nebula(cr, 330 * kUnit, 250 * kUnit, 140 * kUnit, 0.35, 0.28, 0.55, 0.1);
        nebula(cr, 760 * kUnit, 100 * kUnit, 150 * kUnit, 0.25, 0.4, 0.55, 0.08);
        nebula(cr, 520 * kUnit, 380 * kUnit, 120 * kUnit, 0.55, 0.4, 0.22, 0.06);
        stars(cr);

        // The diagram's chart rings.
        graticule(cr, 421, 299, 135, 0.08);
        graticule(cr, 421, 299, 165, 0.05);

        // Zones: header, chain, diagram, read-outs, switches, knobs, footer.
        frame(cr, 76, 56, 470, 176, 6);
        frame(cr, 540, 64, 1000, 164, 6);
        frame(cr, 76, 180, 800, 426, 8);
        frame(cr, 812, 180, 1012, 426, 8);
        frame(cr, 20, 432, 1020, 470, 5);
        frame(cr, 40, 474, 1000, 606, 8);
        hairline(cr, 48, 630, 992, 630, 0.12);
        hairline(cr, 48, 652, 992, 652, 0.08);

        // Knob wells: a soft dark disc under each dial of the six- and
        // eight-knob rows.
        for (int n : {6, 8}) {
            const double w = 944.0 / n;
            for (int k = 0; k < n; ++k) {
                const double cx = (48.0 + k * w + w / 2.0) * kUnit;
                const double cy = 544.0 * kUnit;
                cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0.0, cx, cy, 44.0 * kUnit);
                cairo_pattern_add_color_stop_rgba(p, 0.0, 0.0, 0.0, 0.02, 0.18);
                cairo_pattern_add_color_stop_rgba(p, 1.0, 0.0, 0.0, 0.02, 0.0);
                cairo_set_source(cr, p);
                cairo_arc(cr, cx, cy, 44.0 * kUnit, 0.0, 2.0 * kPi);
                cairo_fill(cr);
                cairo_pattern_destroy(p);
            }
        }

        // The plate's edge and its four screws.
        rounded_rect(cr, 3, 3, kWidth - 3, kHeight - 3, 22);
        cairo_set_source_rgba(cr, 0.6, 0.8, 0.95, 0.12);
        cairo_set_line_width(cr, 2.0);
        cairo_stroke(cr);
        for (const auto& [x, y] : {std::pair{18.0, 18.0}, std::pair{1022.0, 18.0},
                                   std::pair{18.0, 642.0}, std::pair{1022.0, 642.0}}) {
            screw(cr, x, y);
        }

        return artwork::finish(cr);
    });
}
