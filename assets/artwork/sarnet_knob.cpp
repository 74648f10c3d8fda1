// Draws the Sarnet Zephyl ceramic knob face (384 × 384 pixels for a
// 104-point knob square) into the PNG file named on the command line: a
// glazed violet ceramic cap with a soft drop shadow, a bevelled skirt and a
// lighter dished top, all inside radius 36 of the square's 52, so the
// panel's scale ticks (radius 39 to 42) and modulation marks (34 to 45) sit
// on and around its rim. Transparent outside the shadow. The same bytes on
// every run.

#include <cairo.h>

#include "assets/artwork/artwork.hpp"

namespace {

using artwork::kPi;

constexpr int kSide = 384;
constexpr double kUnit = kSide / 104.0; // pixels per knob point
constexpr double kCentre = kSide / 2.0;

void disc(cairo_t* cr, double cx, double cy, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
}

} // namespace

int main(int argc, char** argv) {
    return artwork::run(argc, argv, kSide, kSide, [](cairo_surface_t* surface) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

        // Drop shadow, a little below the cap.
        cairo_pattern_t* shadow = cairo_pattern_create_radial(
            kCentre, kCentre + 3 * kUnit, 28 * kUnit, kCentre, kCentre + 3 * kUnit, 37 * kUnit);
        cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.55);
        cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0.0);
        cairo_set_source(cr, shadow);
        disc(cr, kCentre, kCentre + 3 * kUnit, 37 * kUnit);
        cairo_fill(cr);
        cairo_pattern_destroy(shadow);

        // The skirt: radius 33, lit from the upper left.
        cairo_pattern_t* skirt = cairo_pattern_create_linear(
            kCentre - 30 * kUnit, kCentre - 30 * kUnit, kCentre + 30 * kUnit, kCentre + 30 * kUnit);
        cairo_pattern_add_color_stop_rgb(skirt, 0, 0.62, 0.54, 0.70);
        cairo_pattern_add_color_stop_rgb(skirt, 0.5, 0.36, 0.29, 0.44);
        cairo_pattern_add_color_stop_rgb(skirt, 1, 0.16, 0.12, 0.21);
        cairo_set_source(cr, skirt);
        disc(cr, kCentre, kCentre, 33 * kUnit);
        cairo_fill(cr);

        // A dark ring between skirt and top.
        cairo_set_source_rgba(cr, 0.07, 0.05, 0.10, 0.8);
        cairo_set_line_width(cr, 1.2 * kUnit);
        disc(cr, kCentre, kCentre, 27 * kUnit);
        cairo_stroke(cr);

        // The dished top: radius 26, glazed.
        cairo_pattern_t* top = cairo_pattern_create_radial(
            kCentre - 8 * kUnit, kCentre - 10 * kUnit, 2 * kUnit, kCentre, kCentre, 27 * kUnit);
        cairo_pattern_add_color_stop_rgb(top, 0, 0.58, 0.51, 0.66);
        cairo_pattern_add_color_stop_rgb(top, 0.45, 0.38, 0.31, 0.46);
        cairo_pattern_add_color_stop_rgb(top, 1, 0.22, 0.17, 0.29);
        cairo_set_source(cr, top);
        disc(cr, kCentre, kCentre, 26 * kUnit);
        cairo_fill(cr);
        cairo_pattern_destroy(top);

        // The rim's edge: a light line at radius 33 on the upper half.
        cairo_set_source_rgba(cr, 1.0, 0.95, 1.0, 0.28);
        cairo_set_line_width(cr, 0.8 * kUnit);
        cairo_new_sub_path(cr);
        cairo_arc(cr, kCentre, kCentre, 32.6 * kUnit, kPi * 1.05, kPi * 1.95);
        cairo_stroke(cr);
        cairo_pattern_destroy(skirt);
        return artwork::finish(cr);
    });
}
