// Draws the Sarnet Zephyl ceramic chassis (2880 × 1960 pixels, two pixels per
// panel point) into the PNG file named on the command line: a glazed dark
// violet ceramic plate with a fine speckle, a bevelled rim, four screws, and
// the six recessed wells the panel's regions sit in (header, preset strip,
// engine column, engine visual, right column, bottom strip). The panel
// letters and draws its controls over this picture, so the picture carries
// no text and stays dark under the panel's pale text. The output is the same
// bytes on every run: the speckle comes from a fixed-seed generator.

#include <cairo.h>

#include "assets/artwork/artwork.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace {

using artwork::kPi;
using artwork::Random;
using artwork::rounded_rect;

constexpr int kWidth = 2880;
constexpr int kHeight = 1960;
constexpr double kUnit = 2.0; // pixels per panel point

struct Rect {
    double x, y, w, h;
};

// The regions in panel points.
constexpr Rect kHeader{18, 17, 1016, 85};
constexpr Rect kStrip{1040, 30, 365, 33};
constexpr Rect kLeft{18, 114, 424, 621};
constexpr Rect kVisual{454, 114, 558, 621};
constexpr Rect kRight{1024, 114, 398, 621};
constexpr Rect kBottom{18, 747, 1404, 215};

void plate(cairo_t* cr) {
    cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, kWidth * 0.35, kHeight);
    cairo_pattern_add_color_stop_rgb(base, 0.0, 0.165, 0.133, 0.200);
    cairo_pattern_add_color_stop_rgb(base, 0.55, 0.118, 0.094, 0.149);
    cairo_pattern_add_color_stop_rgb(base, 1.0, 0.082, 0.067, 0.106);
    cairo_set_source(cr, base);
    cairo_paint(cr);
    cairo_pattern_destroy(base);

    // A soft glaze highlight towards the upper left.
    cairo_pattern_t* glaze = cairo_pattern_create_radial(
        kWidth * 0.28, kHeight * 0.12, 40, kWidth * 0.28, kHeight * 0.12, kWidth * 0.7);
    cairo_pattern_add_color_stop_rgba(glaze, 0.0, 0.85, 0.75, 0.95, 0.07);
    cairo_pattern_add_color_stop_rgba(glaze, 1.0, 0.85, 0.75, 0.95, 0.0);
    cairo_set_source(cr, glaze);
    cairo_paint(cr);
    cairo_pattern_destroy(glaze);
}

// The ceramic speckle: single pixels a little lighter or darker, written
// straight into the surface.
void speckle(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Random random(0x5A12E7u);
    for (int i = 0; i < 260000; ++i) {
        const int x = static_cast<int>(random.next() * kWidth);
        const int y = static_cast<int>(random.next() * kHeight);
        const double delta = random.symmetric() * 14.0;
        auto* px = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
        std::uint32_t v = *px;
        std::uint32_t out = v & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const double c = static_cast<double>((v >> shift) & 0xFFu) + delta;
            const auto q = static_cast<std::uint32_t>(std::lround(c < 0 ? 0 : (c > 255 ? 255 : c)));
            out |= q << shift;
        }
        *px = out;
    }
    cairo_surface_mark_dirty(surface);
}

void rim(cairo_t* cr) {
    rounded_rect(cr, 4, 4, kWidth - 4, kHeight - 4, 26);
    cairo_set_line_width(cr, 4.0);
    cairo_set_source_rgba(cr, 0.93, 0.86, 1.0, 0.12);
    cairo_stroke(cr);
    rounded_rect(cr, 10, 10, kWidth - 10, kHeight - 10, 22);
    cairo_set_line_width(cr, 3.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_stroke(cr);
}

void screw(cairo_t* cr, double x, double y) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x - 4, y - 4, 2, x, y, 15);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.58, 0.52, 0.64);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.17, 0.14, 0.21);
    cairo_set_source(cr, p);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, 14, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, x - 9, y + 5);
    cairo_line_to(cr, x + 9, y - 5);
    cairo_stroke(cr);
}

// A recessed well under a region: a darker glazed floor, a shadow along the
// top edge and a faint light along the bottom.
void well(cairo_t* cr, const Rect& r, double radius) {
    const double x = r.x * kUnit, y = r.y * kUnit, w = r.w * kUnit, h = r.h * kUnit;
    rounded_rect(cr, x, y, x + w, y + h, radius);
    cairo_pattern_t* floor = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(floor, 0, 0.03, 0.02, 0.05, 0.62);
    cairo_pattern_add_color_stop_rgba(floor, 1, 0.03, 0.02, 0.05, 0.44);
    cairo_set_source(cr, floor);
    cairo_fill(cr);
    cairo_pattern_destroy(floor);

    rounded_rect(cr, x + 1, y + 1, x + w - 1, y + h - 1, radius);
    cairo_set_line_width(cr, 2.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.65);
    cairo_stroke(cr);
    rounded_rect(cr, x - 2, y - 2, x + w + 2, y + h + 2, radius + 2);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgba(cr, 0.90, 0.80, 1.0, 0.10);
    cairo_stroke(cr);
    cairo_move_to(cr, x + radius, y + h + 1.5);
    cairo_line_to(cr, x + w - radius, y + h + 1.5);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgba(cr, 0.95, 0.88, 1.0, 0.12);
    cairo_stroke(cr);
}

// Fine engraved lines between the header and the columns and between the
// columns and the bottom strip.
void rules(cairo_t* cr) {
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgba(cr, 0.92, 0.84, 1.0, 0.08);
    for (double y : {108.0, 741.0}) {
        cairo_move_to(cr, 30 * kUnit, y * kUnit);
        cairo_line_to(cr, 1410 * kUnit, y * kUnit);
        cairo_stroke(cr);
    }
}

} // namespace

int main(int argc, char** argv) {
    return artwork::run(argc, argv, kWidth, kHeight, [](cairo_surface_t* surface) {
        cairo_t* cr = cairo_create(surface);
        plate(cr);
        if (!artwork::finish(cr)) return false;
        speckle(surface);
        cr = cairo_create(surface);
        rim(cr);
        rules(cr);
        for (const Rect& r : {kHeader, kStrip, kLeft, kVisual, kRight, kBottom}) well(cr, r, 14);
        screw(cr, 22, 22);
        screw(cr, kWidth - 22, 22);
        screw(cr, 22, kHeight - 22);
        screw(cr, kWidth - 22, kHeight - 22);
        return artwork::finish(cr);
    });
}
