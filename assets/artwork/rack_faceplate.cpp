// Draws the rack faceplate's background, 1040 × 900 pixels, as a PNG:
//
//   rack_faceplate OUTPUT.png
//
// The editor draws the picture in three bands: rows 0..33 (the header with
// the title, the slot bar and the shell buttons) and rows 885..900 (the foot)
// at their own height, and rows 33..885 (the module area between two side
// rails) stretched to the rack's height, which runs from 300 to 738 units.
// So the middle band holds nothing that would look wrong stretched: its
// features run top to bottom (rails, grooves, the recessed well) and its
// texture is brushed along x. Every label is drawn by the editor at run time.
//
// Dark engraved metal: a graphite plate brushed along x, engraved edges lit
// from the top left (a recess is dark on its top and left walls and catches
// the light on its bottom and right ones), a few screws. The output is the
// same on every run: the grain comes from a fixed-seed generator and cairo's
// own rasterizer and PNG writer.

#include <cairo.h>

#include "assets/artwork/artwork.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using artwork::kPi;
using artwork::Random;
using artwork::rounded_rect;

constexpr int kWidth = 1040;
constexpr int kHeight = 900;
constexpr int kTop = 33;   // first row of the middle band
constexpr int kFoot = 885; // first row of the bottom band
constexpr double kWellLeft = 28.0;
constexpr double kWellRight = 1012.0;

// A smooth 1D noise along x for one row: values at knots every `period`
// pixels, blended with a cosine curve.
class RowNoise {
  public:
    RowNoise(Random& random, double period) : period_(period) {
        knots_.resize(static_cast<std::size_t>(kWidth / period) + 3);
        for (double& k : knots_) k = random.symmetric();
    }
    double at(int x) const {
        const double u = x / period_;
        const auto i = static_cast<std::size_t>(u);
        const double f = u - static_cast<double>(i);
        const double w = (1.0 - std::cos(f * kPi)) * 0.5;
        return knots_[i] * (1.0 - w) + knots_[i + 1] * w;
    }

  private:
    double period_;
    std::vector<double> knots_;
};

struct Tone {
    double base;     // grey level 0..255
    double brushing; // amplitude of the streaks along x
    double grain;    // amplitude of the per-pixel grain
};

// The tone of the metal at a pixel, before engraving.
Tone metal_tone(int x, int y) {
    if (y < kTop) return {46.0, 5.0, 0.8};
    if (y >= kFoot) return {42.0, 4.5, 0.8};
    if (x >= kWellLeft && x < kWellRight) return {15.0, 1.2, 0.0};
    return {40.0, 4.5, 0.8};
}

// Fills the surface with brushed graphite.
void brush(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Random random(0x51A7E0F7C0FFEEull);
    for (int y = 0; y < kHeight; ++y) {
        // Each row is one stroke of the brush: an offset of its own and
        // slow streaks along it. Rows of the middle band vary only gently,
        // so the band stays even when it is stretched.
        const double row_offset = random.symmetric();
        RowNoise streaks(random, 90.0 + 60.0 * random.next());
        RowNoise fine(random, 9.0 + 5.0 * random.next());
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < kWidth; ++x) {
            const Tone t = metal_tone(x, y);
            // A soft falloff towards the plate's left and right ends.
            const double edge = std::min(x, kWidth - 1 - x) / 260.0;
            const double falloff = 0.88 + 0.12 * std::min(edge, 1.0);
            double v = t.base * falloff +
                       t.brushing * (0.55 * row_offset + 0.8 * streaks.at(x) + 0.35 * fine.at(x)) +
                       t.grain * random.symmetric();
            v = std::clamp(v, 0.0, 255.0);
            // A cool steel tint.
            const auto r = static_cast<std::uint32_t>(std::lround(v * 0.94));
            const auto g = static_cast<std::uint32_t>(std::lround(std::min(v * 1.02, 255.0)));
            const auto b = static_cast<std::uint32_t>(std::lround(std::min(v * 1.07, 255.0)));
            row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1, double width, double r, double g,
          double b, double a) {
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

// A shadow and a highlight one pixel apart: an engraved line along x.
void engraved_line_x(cairo_t* cr, double x0, double x1, double y) {
    line(cr, x0, y + 0.5, x1, y + 0.5, 1.0, 0.0, 0.0, 0.0, 0.55);
    line(cr, x0, y + 1.5, x1, y + 1.5, 1.0, 1.0, 1.0, 1.0, 0.07);
}

// A recessed pocket: darker floor, shadowed top and left walls, lit bottom
// and right edges.
void pocket(cairo_t* cr, double x0, double y0, double x1, double y1, double r, double depth) {
    rounded_rect(cr, x0, y0, x1, y1, r);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, depth);
    cairo_fill(cr);
    // Inner shadow of the top and left walls.
    cairo_save(cr);
    rounded_rect(cr, x0, y0, x1, y1, r);
    cairo_clip(cr);
    cairo_pattern_t* top = cairo_pattern_create_linear(0, y0, 0, y0 + 4.0);
    cairo_pattern_add_color_stop_rgba(top, 0.0, 0, 0, 0, 0.55);
    cairo_pattern_add_color_stop_rgba(top, 1.0, 0, 0, 0, 0.0);
    cairo_set_source(cr, top);
    cairo_paint(cr);
    cairo_pattern_destroy(top);
    cairo_pattern_t* left = cairo_pattern_create_linear(x0, 0, x0 + 4.0, 0);
    cairo_pattern_add_color_stop_rgba(left, 0.0, 0, 0, 0, 0.4);
    cairo_pattern_add_color_stop_rgba(left, 1.0, 0, 0, 0, 0.0);
    cairo_set_source(cr, left);
    cairo_paint(cr);
    cairo_pattern_destroy(left);
    cairo_restore(cr);
    // The lit lip below and to the right.
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0.75, 0.95, 0.96, 0.10);
    cairo_move_to(cr, x0 + r, y1 + 0.5);
    cairo_line_to(cr, x1 - r, y1 + 0.5);
    cairo_stroke(cr);
    cairo_move_to(cr, x1 + 0.5, y0 + r);
    cairo_line_to(cr, x1 + 0.5, y1 - r);
    cairo_stroke(cr);
}

// A countersunk screw head with a cross, turned by angle.
void screw(cairo_t* cr, double cx, double cy, double radius, double angle) {
    // The countersink.
    cairo_arc(cr, cx, cy, radius + 1.6, 0, 2 * kPi);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    cairo_arc(cr, cx + 0.4, cy + 0.4, radius + 1.6, -kPi * 0.25, kPi * 0.75);
    cairo_set_line_width(cr, 0.8);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
    cairo_stroke(cr);
    // The head: a domed steel gradient lit from the top left.
    cairo_pattern_t* head = cairo_pattern_create_radial(cx - radius * 0.4, cy - radius * 0.45,
                                                        radius * 0.1, cx, cy, radius);
    cairo_pattern_add_color_stop_rgb(head, 0.0, 0.42, 0.45, 0.46);
    cairo_pattern_add_color_stop_rgb(head, 0.55, 0.20, 0.22, 0.23);
    cairo_pattern_add_color_stop_rgb(head, 1.0, 0.08, 0.09, 0.10);
    cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
    cairo_set_source(cr, head);
    cairo_fill(cr);
    cairo_pattern_destroy(head);
    // The cross.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, angle);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double arm = radius * 0.62;
    for (int i = 0; i < 2; ++i) {
        cairo_set_line_width(cr, radius * 0.34);
        cairo_set_source_rgba(cr, 0.02, 0.02, 0.03, 0.95);
        cairo_move_to(cr, -arm, 0);
        cairo_line_to(cr, arm, 0);
        cairo_stroke(cr);
        cairo_set_line_width(cr, radius * 0.12);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
        cairo_move_to(cr, -arm, radius * 0.2);
        cairo_line_to(cr, arm, radius * 0.2);
        cairo_stroke(cr);
        cairo_rotate(cr, kPi / 2);
    }
    cairo_restore(cr);
}

void draw_header(cairo_t* cr) {
    // The top edge catches the light.
    line(cr, 0, 0.5, kWidth, 0.5, 1.0, 1.0, 1.0, 1.0, 0.10);
    // The title plate behind "Q U I L L O R Y" (centred at x 139, y 12).
    pocket(cr, 44.5, 3.5, 233.5, 20.5, 3.0, 0.32);
    // The slot bar's channel behind the five strips (x 268.5..981.5, y 7..17).
    pocket(cr, 261.5, 3.5, 988.5, 20.5, 3.0, 0.38);
    // Dividers between the strip positions, between 477, 625, ... - 74.
    for (int p = 0; p < 4; ++p) {
        const double x = 329.0 + 148.0 * p + 74.0;
        line(cr, x + 0.5, 6.0, x + 0.5, 18.0, 1.0, 0.0, 0.0, 0.0, 0.35);
    }
    // The engraved border between the header and the module area.
    engraved_line_x(cr, 0, kWidth, kTop - 2.0);
    // Corner screws.
    screw(cr, 15.5, 16.5, 5.0, 0.35);
    screw(cr, kWidth - 15.5, 16.5, 5.0, 1.1);
}

void draw_middle(cairo_t* cr) {
    // The recessed well of the module area: its walls run top to bottom.
    cairo_save(cr);
    cairo_rectangle(cr, kWellLeft, kTop, kWellRight - kWellLeft, kFoot - kTop);
    cairo_clip(cr);
    cairo_pattern_t* left = cairo_pattern_create_linear(kWellLeft, 0, kWellLeft + 14.0, 0);
    cairo_pattern_add_color_stop_rgba(left, 0.0, 0, 0, 0, 0.65);
    cairo_pattern_add_color_stop_rgba(left, 1.0, 0, 0, 0, 0.0);
    cairo_set_source(cr, left);
    cairo_paint(cr);
    cairo_pattern_destroy(left);
    cairo_pattern_t* right = cairo_pattern_create_linear(kWellRight - 8.0, 0, kWellRight, 0);
    cairo_pattern_add_color_stop_rgba(right, 0.0, 0, 0, 0, 0.0);
    cairo_pattern_add_color_stop_rgba(right, 1.0, 0, 0, 0, 0.35);
    cairo_set_source(cr, right);
    cairo_paint(cr);
    cairo_pattern_destroy(right);
    // A faint teal sheen in the middle of the well, as from the panel glow.
    cairo_pattern_t* sheen = cairo_pattern_create_linear(kWellLeft, 0, kWellRight, 0);
    cairo_pattern_add_color_stop_rgba(sheen, 0.0, 0.14, 0.95, 0.96, 0.0);
    cairo_pattern_add_color_stop_rgba(sheen, 0.5, 0.14, 0.95, 0.96, 0.025);
    cairo_pattern_add_color_stop_rgba(sheen, 1.0, 0.14, 0.95, 0.96, 0.0);
    cairo_set_source(cr, sheen);
    cairo_paint(cr);
    cairo_pattern_destroy(sheen);
    cairo_restore(cr);
    // The well's rims: shadowed on the left, lit on the right.
    line(cr, kWellLeft - 0.5, kTop, kWellLeft - 0.5, kFoot, 1.0, 0.0, 0.0, 0.0, 0.7);
    line(cr, kWellLeft - 1.5, kTop, kWellLeft - 1.5, kFoot, 1.0, 1.0, 1.0, 1.0, 0.05);
    line(cr, kWellRight + 0.5, kTop, kWellRight + 0.5, kFoot, 1.0, 0.75, 0.95, 0.96, 0.11);

    // The rails' grooves in which the focus arrows sit (x 15.5 and 1024.5,
    // 10 wide), and a fine engraved line beside each.
    for (const double cx : {15.5, kWidth - 15.5}) {
        const double x0 = cx - 7.0;
        const double x1 = cx + 7.0;
        cairo_rectangle(cr, x0, kTop, x1 - x0, kFoot - kTop);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.42);
        cairo_fill(cr);
        cairo_pattern_t* wall = cairo_pattern_create_linear(x0, 0, x0 + 3.0, 0);
        cairo_pattern_add_color_stop_rgba(wall, 0.0, 0, 0, 0, 0.5);
        cairo_pattern_add_color_stop_rgba(wall, 1.0, 0, 0, 0, 0.0);
        cairo_rectangle(cr, x0, kTop, 3.0, kFoot - kTop);
        cairo_set_source(cr, wall);
        cairo_fill(cr);
        cairo_pattern_destroy(wall);
        line(cr, x1 + 0.5, kTop, x1 + 0.5, kFoot, 1.0, 0.75, 0.95, 0.96, 0.09);
    }
    // The plate's own left and right edges.
    line(cr, 0.5, kTop, 0.5, kFoot, 1.0, 1.0, 1.0, 1.0, 0.08);
    line(cr, kWidth - 0.5, kTop, kWidth - 0.5, kFoot, 1.0, 0.0, 0.0, 0.0, 0.6);
}

void draw_foot(cairo_t* cr) {
    // The border between the module area and the foot.
    line(cr, 0, kFoot + 0.5, kWidth, kFoot + 0.5, 1.0, 0.75, 0.95, 0.96, 0.10);
    engraved_line_x(cr, 0, kWidth, kFoot + 1.0);
    // Vent slots in the middle of the foot.
    for (int i = -4; i <= 4; ++i) {
        const double cx = kWidth / 2.0 + i * 26.0;
        pocket(cr, cx - 9.5, kFoot + 5.5, cx + 9.5, kFoot + 9.5, 2.0, 0.55);
    }
    // The bottom edge in shadow.
    line(cr, 0, kHeight - 0.5, kWidth, kHeight - 0.5, 1.0, 0.0, 0.0, 0.0, 0.7);
    line(cr, 0.5, kFoot, 0.5, kHeight, 1.0, 1.0, 1.0, 1.0, 0.08);
    line(cr, kWidth - 0.5, kFoot, kWidth - 0.5, kHeight, 1.0, 0.0, 0.0, 0.0, 0.6);
    screw(cr, 15.5, kFoot + 7.5, 3.6, 0.8);
}

void draw_header_edges(cairo_t* cr) {
    line(cr, 0.5, 0, 0.5, kTop, 1.0, 1.0, 1.0, 1.0, 0.10);
    line(cr, kWidth - 0.5, 0, kWidth - 0.5, kTop, 1.0, 0.0, 0.0, 0.0, 0.6);
}

} // namespace

int main(int argc, char** argv) {
    return artwork::run(argc, argv, kWidth, kHeight, [](cairo_surface_t* surface) {
        brush(surface);
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);

        // Each band is drawn clipped to itself, so nothing bleeds across the
        // seams where the editor stretches the middle band.
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, kWidth, kTop);
        cairo_clip(cr);
        draw_header(cr);
        draw_header_edges(cr);
        cairo_restore(cr);

        cairo_save(cr);
        cairo_rectangle(cr, 0, kTop, kWidth, kFoot - kTop);
        cairo_clip(cr);
        draw_middle(cr);
        cairo_restore(cr);

        cairo_save(cr);
        cairo_rectangle(cr, 0, kFoot, kWidth, kHeight - kFoot);
        cairo_clip(cr);
        draw_foot(cr);
        cairo_restore(cr);

        return artwork::finish(cr);
    });
}
