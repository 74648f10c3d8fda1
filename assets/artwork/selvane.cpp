// Draws the Selvane faceplate (1200 × 900 pixels) into the PNG file named on
// the command line: the chassis, the two display windows, the limiter well
// with its lamp row, the path buttons and switch caps, the two VU faces with
// their scales, and the knob bodies with their scale marks. The legends are
// lettered by the editor over this picture with its own fonts, so the
// picture carries no text. The output is the same bytes on every run: the
// only irregular part (the brushed grain) comes from a fixed-seed generator.

#include <cairo.h>

#include "assets/artwork/artwork.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace {

using artwork::kPi;
using artwork::Random;
using artwork::rounded_rect;

constexpr int kWidth = 1200;
constexpr int kHeight = 900;

// Knob perspective: the bodies are seen slightly from above.
constexpr double kSqueeze = 0.914;

struct Colour {
    double r, g, b;
};

void set(cairo_t* cr, Colour c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

Colour rgb(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0};
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    rounded_rect(cr, x, y, x + w, y + h, r);
}

void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
}

// A fixed-seed linear congruential generator for the grain.
struct Grain {
    std::uint32_t state = 0x5E1A7Eu;
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    }
};

void chassis(cairo_t* cr) {
    cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, 0, kHeight);
    cairo_pattern_add_color_stop_rgb(base, 0.0, 0.200, 0.184, 0.176);
    cairo_pattern_add_color_stop_rgb(base, 0.5, 0.153, 0.141, 0.137);
    cairo_pattern_add_color_stop_rgb(base, 1.0, 0.110, 0.102, 0.098);
    cairo_set_source(cr, base);
    cairo_paint(cr);
    cairo_pattern_destroy(base);

    // Brushed grain: faint horizontal strokes.
    Grain grain;
    cairo_set_line_width(cr, 1.0);
    for (int i = 0; i < 2600; ++i) {
        const double y = grain.next() * kHeight;
        const double x = grain.next() * kWidth;
        const double len = 40 + grain.next() * 260;
        const double light = grain.next();
        cairo_set_source_rgba(cr, light > 0.5 ? 1.0 : 0.0, light > 0.5 ? 0.97 : 0.0,
                              light > 0.5 ? 0.93 : 0.0, 0.018 + 0.02 * grain.next());
        cairo_move_to(cr, x, y + 0.5);
        cairo_line_to(cr, x + len, y + 0.5);
        cairo_stroke(cr);
    }

    // Bevelled edge.
    rounded(cr, 6, 6, kWidth - 12, kHeight - 12, 14);
    cairo_set_line_width(cr, 2.0);
    cairo_set_source_rgba(cr, 1, 0.95, 0.9, 0.10);
    cairo_stroke(cr);
    rounded(cr, 10, 10, kWidth - 20, kHeight - 20, 11);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_stroke(cr);
}

void screw(cairo_t* cr, double x, double y) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x - 2, y - 2, 1, x, y, 8);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.62, 0.60, 0.58);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.22, 0.21, 0.20);
    cairo_set_source(cr, p);
    ellipse(cr, x, y, 8, 8);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_set_line_width(cr, 1.6);
    cairo_move_to(cr, x - 5, y + 3);
    cairo_line_to(cr, x + 5, y - 3);
    cairo_stroke(cr);
}

// A recessed well: darker floor, shadow at the top, light at the bottom.
void well(cairo_t* cr, double x, double y, double w, double h, double r) {
    rounded(cr, x, y, w, h, r);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 0.42);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0.24);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    rounded(cr, x + 0.5, y + 0.5, w - 1, h - 1, r);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_stroke(cr);
    cairo_move_to(cr, x + r, y + h + 0.5);
    cairo_line_to(cr, x + w - r, y + h + 0.5);
    cairo_set_source_rgba(cr, 1, 0.95, 0.9, 0.09);
    cairo_stroke(cr);
}

// The display glass centred at x, spanning the caption and value lines.
void display_window(cairo_t* cr, double cx) {
    const double w = 268, h = 92, x = cx - w / 2, y = 151;
    rounded(cr, x - 6, y - 6, w + 12, h + 12, 9);
    set(cr, rgb(12, 11, 11));
    cairo_fill(cr);
    rounded(cr, x, y, w, h, 5);
    cairo_pattern_t* glass = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(glass, 0, 0.075, 0.031, 0.027);
    cairo_pattern_add_color_stop_rgb(glass, 1, 0.043, 0.020, 0.020);
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);
    // A faint glow where the value line lights up.
    cairo_pattern_t* glow = cairo_pattern_create_radial(cx, 215, 4, cx, 215, 120);
    cairo_pattern_add_color_stop_rgba(glow, 0, 1.0, 0.27, 0.17, 0.10);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1.0, 0.27, 0.17, 0.0);
    cairo_set_source(cr, glow);
    rounded(cr, x, y, w, h, 5);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    // A separating hairline between caption and value.
    cairo_set_source_rgba(cr, 1.0, 0.27, 0.17, 0.16);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, x + 18, 192.5);
    cairo_line_to(cr, x + w - 18, 192.5);
    cairo_stroke(cr);
    // Reflection on the upper half of the glass.
    cairo_pattern_t* shine = cairo_pattern_create_linear(0, y, 0, y + h * 0.5);
    cairo_pattern_add_color_stop_rgba(shine, 0, 1, 1, 1, 0.06);
    cairo_pattern_add_color_stop_rgba(shine, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, shine);
    rounded(cr, x + 2, y + 2, w - 4, h * 0.5, 4);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);
}

// A button or switch cap of 106 × 44 centred on (cx, cy), with the lamp
// socket at (cx - 35, cy - 1.8).
void cap(cairo_t* cr, double cx, double cy) {
    const double w = 100, h = 38, x = cx - w / 2, y = cy - h / 2;
    rounded(cr, x - 2, y - 1, w + 4, h + 5, 7);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    rounded(cr, x, y, w, h, 6);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.255, 0.239, 0.231);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.165, 0.153, 0.149);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    rounded(cr, x + 0.5, y + 0.5, w - 1, h - 1, 6);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 1, 0.95, 0.9, 0.12);
    cairo_stroke(cr);
    // Lamp socket.
    const double lx = cx - 35, ly = cy - 1.8;
    ellipse(cr, lx, ly, 6.6, 6.6);
    set(cr, rgb(18, 16, 16));
    cairo_fill(cr);
    cairo_pattern_t* lens = cairo_pattern_create_radial(lx - 1.2, ly - 1.2, 0.5, lx, ly, 4.6);
    cairo_pattern_add_color_stop_rgb(lens, 0, 0.36, 0.16, 0.13);
    cairo_pattern_add_color_stop_rgb(lens, 1, 0.16, 0.07, 0.06);
    cairo_set_source(cr, lens);
    ellipse(cr, lx, ly, 4.4, 4.4);
    cairo_fill(cr);
    cairo_pattern_destroy(lens);
}

// VU deflection for a reading u in VU: 0 at -20 VU, 1 at +3 VU.
double vu_t(double u) {
    double t = (std::pow(10.0, u / 20.0) - 0.1) / 1.3125376;
    return t < 0 ? 0 : (t > 1 ? 1 : t);
}

void vu_face(cairo_t* cr, double px) {
    const double py = 468.9;
    const double x = px - 104, y = 366, w = 208, h = 142;
    rounded(cr, x - 7, y - 7, w + 14, h + 14, 10);
    set(cr, rgb(14, 13, 13));
    cairo_fill(cr);
    // Cream face above the reading strip.
    rounded(cr, x, y, w, h, 6);
    cairo_save(cr);
    cairo_clip(cr);
    cairo_pattern_t* face = cairo_pattern_create_radial(px, py - 40, 10, px, py - 30, 150);
    cairo_pattern_add_color_stop_rgb(face, 0, 0.945, 0.898, 0.804);
    cairo_pattern_add_color_stop_rgb(face, 1, 0.839, 0.769, 0.639);
    cairo_set_source(cr, face);
    cairo_paint(cr);
    cairo_pattern_destroy(face);
    // Reading strip.
    cairo_rectangle(cr, x, 488, w, y + h - 488);
    set(cr, rgb(24, 21, 20));
    cairo_fill(cr);
    cairo_restore(cr);

    // Scale: the arc from 140° to 40° on the needle's ellipse.
    const double rx = 76, ry = 69.55;
    auto at = [&](double t, double k, double& ox, double& oy) {
        const double th = (140 - 100 * t) * kPi / 180;
        ox = px + k * rx * std::cos(th);
        oy = py - k * ry * std::sin(th);
    };
    cairo_set_line_width(cr, 1.2);
    set(cr, rgb(40, 33, 30));
    for (int i = 0; i <= 100; ++i) {
        double ax, ay;
        at(i / 100.0 * vu_t(0.0), 1.0, ax, ay);
        if (i == 0)
            cairo_move_to(cr, ax, ay);
        else
            cairo_line_to(cr, ax, ay);
    }
    cairo_stroke(cr);
    // The red zone from 0 to +3 VU, a thicker band.
    cairo_set_line_width(cr, 4.0);
    set(cr, rgb(178, 34, 26));
    for (int i = 0; i <= 60; ++i) {
        const double t = vu_t(0.0) + (1 - vu_t(0.0)) * i / 60.0;
        double ax, ay;
        at(t, 1.02, ax, ay);
        if (i == 0)
            cairo_move_to(cr, ax, ay);
        else
            cairo_line_to(cr, ax, ay);
    }
    cairo_stroke(cr);
    const double marks[] = {-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3};
    for (double u : marks) {
        const bool major =
            u == -20 || u == -10 || u == -7 || u == -5 || u == -3 || u == 0 || u == 3;
        double ax, ay, bx, by;
        at(vu_t(u), 1.0, ax, ay);
        at(vu_t(u), major ? 1.11 : 1.07, bx, by);
        cairo_set_line_width(cr, major ? 1.6 : 1.0);
        if (u > 0)
            set(cr, rgb(178, 34, 26));
        else
            set(cr, rgb(40, 33, 30));
        cairo_move_to(cr, ax, ay);
        cairo_line_to(cr, bx, by);
        cairo_stroke(cr);
    }
    // Minor percentage ticks under the arc.
    for (int i = 0; i <= 10; ++i) {
        double ax, ay, bx, by;
        at(i / 10.0 * vu_t(0.0), 0.93, ax, ay);
        at(i / 10.0 * vu_t(0.0), 0.96, bx, by);
        cairo_set_line_width(cr, 0.9);
        set(cr, rgb(90, 78, 70));
        cairo_move_to(cr, ax, ay);
        cairo_line_to(cr, bx, by);
        cairo_stroke(cr);
    }
    // Hub shroud behind the pivot.
    ellipse(cr, px, py, 11, 8);
    set(cr, rgb(60, 52, 48), 0.35);
    cairo_fill(cr);
    // Glass shine.
    cairo_pattern_t* shine = cairo_pattern_create_linear(0, y, 0, y + 70);
    cairo_pattern_add_color_stop_rgba(shine, 0, 1, 1, 1, 0.18);
    cairo_pattern_add_color_stop_rgba(shine, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, shine);
    rounded(cr, x + 3, y + 3, w - 6, 66, 5);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);
}

// Scale marks around a knob: count marks from 225° to -45°.
void knob_scale(cairo_t* cr, double cx, double cy, double r, int count) {
    for (int i = 0; i < count; ++i) {
        const double v = count == 1 ? 0.5 : static_cast<double>(i) / (count - 1);
        const double th = (225 - 270 * v) * kPi / 180;
        const double a = r * 1.22, b = r * (count <= 5 ? 1.42 : 1.34);
        cairo_move_to(cr, cx + a * std::cos(th), cy - kSqueeze * a * std::sin(th));
        cairo_line_to(cr, cx + b * std::cos(th), cy - kSqueeze * b * std::sin(th));
        const bool end = i == 0 || i == count - 1;
        cairo_set_line_width(cr, end || count <= 5 ? 1.8 : 1.1);
        cairo_set_source_rgba(cr, 0.92, 0.87, 0.82, end || count <= 5 ? 0.78 : 0.5);
        cairo_stroke(cr);
    }
}

void knob(cairo_t* cr, double cx, double cy, double r, int marks) {
    knob_scale(cr, cx, cy, r, marks);
    // Shadow.
    ellipse(cr, cx + r * 0.06, cy + r * 0.16, r * 1.12, r * 1.12 * kSqueeze);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_fill(cr);
    // Skirt.
    ellipse(cr, cx, cy + r * 0.05, r * 1.06, r * 1.06 * kSqueeze);
    set(cr, rgb(22, 20, 19));
    cairo_fill(cr);
    // Knurled side.
    const int ridges = r > 25 ? 48 : 28;
    cairo_set_line_width(cr, r > 25 ? 1.1 : 0.8);
    for (int i = 0; i < ridges; ++i) {
        const double th = 2 * kPi * i / ridges;
        const double x0 = cx + r * 0.9 * std::cos(th), y0 = cy - kSqueeze * r * 0.9 * std::sin(th);
        const double x1 = cx + r * 1.0 * std::cos(th),
                     y1 = cy - kSqueeze * r * 1.0 * std::sin(th) + r * 0.04;
        const double light = 0.5 + 0.5 * std::sin(th + 0.8);
        cairo_set_source_rgba(cr, 0.55 * light + 0.1, 0.52 * light + 0.1, 0.5 * light + 0.1, 0.55);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    // Top cap: brushed metal with a light from the upper left.
    cairo_pattern_t* top =
        cairo_pattern_create_radial(cx - r * 0.35, cy - r * 0.4, r * 0.05, cx, cy, r * 0.92);
    cairo_pattern_add_color_stop_rgb(top, 0, 0.42, 0.40, 0.38);
    cairo_pattern_add_color_stop_rgb(top, 0.7, 0.21, 0.20, 0.19);
    cairo_pattern_add_color_stop_rgb(top, 1, 0.13, 0.12, 0.12);
    cairo_set_source(cr, top);
    ellipse(cr, cx, cy, r * 0.86, r * 0.86 * kSqueeze);
    cairo_fill(cr);
    cairo_pattern_destroy(top);
    // Concentric turning marks on the cap.
    cairo_set_line_width(cr, 0.6);
    for (double k = 0.2; k < 0.84; k += 0.09) {
        ellipse(cr, cx, cy, r * k, r * k * kSqueeze);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.035);
        cairo_stroke(cr);
    }
    ellipse(cr, cx, cy, r * 0.86, r * 0.86 * kSqueeze);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 1, 0.96, 0.9, 0.16);
    cairo_stroke(cr);
}

void groove(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_move_to(cr, x0, y0 + 0.5);
    cairo_line_to(cr, x1, y1 + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 0.95, 0.9, 0.08);
    cairo_move_to(cr, x0, y0 + 1.5);
    cairo_line_to(cr, x1, y1 + 1.5);
    cairo_stroke(cr);
}

} // namespace

int main(int argc, char** argv) {
    return artwork::run(argc, argv, kWidth, kHeight, [](cairo_surface_t* surface) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);

        chassis(cr);
        for (double x : {26.0, kWidth - 26.0}) {
            for (double y : {26.0, kHeight - 26.0}) screw(cr, x, y);
        }

        // Title band and section grooves.
        groove(cr, 40, 104, kWidth - 40, 104);
        groove(cr, 40, 348, 470, 348);
        groove(cr, 730, 348, kWidth - 40, 348);
        groove(cr, 40, 760, kWidth - 40, 760);

        display_window(cr, 350);
        display_window(cr, 850);

        // Limiter well: switch, two small knobs, the lamp row.
        well(cr, 486, 118, 228, 222, 10);
        cap(cr, 600, 157);
        knob(cr, 551, 227, 16.6, 11);
        knob(cr, 649, 227, 16.6, 11);
        rounded(cr, 526, 301, 148, 16, 3);
        set(cr, rgb(10, 9, 9));
        cairo_fill(cr);
        for (int k = 0; k < 13; ++k) {
            const double lx = 535 + 10.8 * k;
            rounded(cr, lx - 3.9, 309 - 2.7, 7.8, 5.4, 1);
            set(cr, rgb(46, 18, 15));
            cairo_fill(cr);
        }

        // Path selector well.
        well(cr, 418, 374, 364, 60, 10);
        for (double x : {485.0, 600.0, 715.0}) cap(cr, x, 404);

        vu_face(cr, 244.4);
        vu_face(cr, 955.6);

        // Big knob row.
        for (double x : {172.5, 343.5, 514.5, 685.5, 856.5, 1027.5}) knob(cr, x, 564.1, 37.6, 11);
        // Small knob row: speed (five positions), formulation (two), temperature.
        knob(cr, 298.8, 688.5, 16.6, 5);
        knob(cr, 634, 688.5, 16.6, 2);
        knob(cr, 806, 688.5, 16.6, 11);

        // Switch caps on the bottom row.
        for (double x : {155.0, 464.0, 939.0, 1066.0}) cap(cr, x, 705);

        // Foot strip.
        well(cr, 40, 782, kWidth - 80, 70, 10);

        return artwork::finish(cr);
    });
}
