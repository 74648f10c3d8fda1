// Draws the Ferrant instrument faceplate (2880 × 1960 pixels, two pixels a
// faceplate unit) into the PNG file named on the command line: the walnut
// case, the brushed control plate with the switch row, the trigger and voice
// plates, the three knob columns and the input and reset plates, the row of
// detent sockets, the dark display well of the circuit display, and calm
// areas for the side and bottom panels. Every label is lettered by the
// editor over this picture, so the picture carries no text. The output is
// the same bytes on every run: the wood grain and the brushing come from
// fixed-seed generators.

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
constexpr double kUnits = 2.0; // pixels per faceplate unit

struct Colour {
    double r, g, b;
};

Colour rgb(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0};
}

void set(cairo_t* cr, Colour c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void gradient_stop(cairo_pattern_t* p, double at, Colour c, double alpha = 1.0) {
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

// The walnut case: a warm vertical gradient with wavy grain lines.
void walnut(cairo_t* cr, double x0, double y0, double x1, double y1, std::uint64_t seed,
            double light) {
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_pattern_t* base = cairo_pattern_create_linear(0, y0, 0, y1);
    gradient_stop(base, 0.0, rgb(86, 52, 31));
    gradient_stop(base, 0.5, rgb(70, 41, 24));
    gradient_stop(base, 1.0, rgb(52, 30, 17));
    cairo_set_source(cr, base);
    cairo_paint(cr);
    cairo_pattern_destroy(base);

    Random random(seed);
    const int lines = static_cast<int>((y1 - y0) / 2.2);
    for (int i = 0; i < lines; ++i) {
        const double y = y0 + (y1 - y0) * random.next();
        const double amplitude = 1.5 + 5.0 * random.next();
        const double wavelength = 160.0 + 420.0 * random.next();
        const double phase = 2.0 * kPi * random.next();
        const bool dark = random.next() < 0.6;
        const double alpha = (dark ? 0.10 : 0.06 * light) + 0.10 * random.next();
        cairo_new_path(cr);
        for (double x = x0 - 10.0; x <= x1 + 10.0; x += 12.0) {
            const double yy = y + amplitude * std::sin(2.0 * kPi * x / wavelength + phase);
            if (x == x0 - 10.0) {
                cairo_move_to(cr, x, yy);
            } else {
                cairo_line_to(cr, x, yy);
            }
        }
        if (dark) {
            cairo_set_source_rgba(cr, 0.13, 0.07, 0.03, alpha);
        } else {
            cairo_set_source_rgba(cr, 0.62, 0.42, 0.26, alpha);
        }
        cairo_set_line_width(cr, 0.4 + 1.6 * random.next());
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// A plate of dark brushed metal with a bevelled edge.
void plate(cairo_t* cr, double x0, double y0, double x1, double y1, double radius,
           std::uint64_t seed) {
    cairo_save(cr);
    // Shadow below the plate.
    rounded_rect(cr, x0 + 1.5, y0 + 3.0, x1 + 1.5, y1 + 3.0, radius);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_fill(cr);

    rounded_rect(cr, x0, y0, x1, y1, radius);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, y0, 0, y1);
    gradient_stop(face, 0.0, rgb(48, 47, 44));
    gradient_stop(face, 1.0, rgb(30, 29, 27));
    cairo_set_source(cr, face);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(face);
    cairo_clip(cr);

    Random random(seed);
    for (double y = y0; y < y1; y += 0.75) {
        const double alpha = 0.02 + 0.05 * random.next();
        const bool light = random.next() < 0.5;
        cairo_move_to(cr, x0, y);
        cairo_line_to(cr, x1, y + 0.3 * random.symmetric());
        cairo_set_source_rgba(cr, light ? 1.0 : 0.0, light ? 0.97 : 0.0, light ? 0.9 : 0.0, alpha);
        cairo_set_line_width(cr, 0.5);
        cairo_stroke(cr);
    }
    cairo_reset_clip(cr);

    rounded_rect(cr, x0 + 0.5, y0 + 0.5, x1 - 0.5, y1 - 0.5, radius);
    cairo_set_source_rgba(cr, 1, 0.95, 0.85, 0.14);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// A recessed area: darker inside, a shadowed upper edge and a lit lower one.
void recess(cairo_t* cr, double x0, double y0, double x1, double y1, double radius, Colour inside) {
    rounded_rect(cr, x0, y0, x1, y1, radius);
    set(cr, inside);
    cairo_fill(cr);
    rounded_rect(cr, x0 + 0.6, y0 + 0.6, x1 - 0.6, y1 - 0.6, radius);
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(edge, 0.0, 0, 0, 0, 0.7);
    cairo_pattern_add_color_stop_rgba(edge, 1.0, 1, 0.92, 0.8, 0.18);
    cairo_set_source(cr, edge);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);
}

// A round knob socket with a scale of ticks from -135° to +135°.
void knob_socket(cairo_t* cr, double cx, double cy, double radius, int ticks, bool detents) {
    // Scale.
    for (int i = 0; i < ticks; ++i) {
        const double t = ticks > 1 ? static_cast<double>(i) / (ticks - 1) : 0.5;
        const double a = (-225.0 + 270.0 * t) * kPi / 180.0;
        // The scale stays inside the knob's label, 62 units above the centre.
        const double inner = radius + (detents ? 4.0 : 2.0);
        const double outer = radius + (detents ? 7.0 : (i % 5 == 0 ? 6.5 : 4.5));
        if (detents) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, cx + (inner + 3.0) * std::cos(a), cy + (inner + 3.0) * std::sin(a), 2.2,
                      0, 2 * kPi);
            cairo_set_source_rgba(cr, 0.86, 0.74, 0.52, 0.85);
            cairo_fill(cr);
        } else {
            cairo_move_to(cr, cx + inner * std::cos(a), cy + inner * std::sin(a));
            cairo_line_to(cr, cx + outer * std::cos(a), cy + outer * std::sin(a));
            cairo_set_source_rgba(cr, 0.86, 0.78, 0.62, 0.7);
            cairo_set_line_width(cr, 1.2);
            cairo_stroke(cr);
        }
    }
    // The well.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
    cairo_pattern_t* well =
        cairo_pattern_create_radial(cx, cy - radius * 0.3, radius * 0.1, cx, cy, radius);
    gradient_stop(well, 0.0, rgb(26, 24, 22));
    gradient_stop(well, 1.0, rgb(8, 7, 6));
    cairo_set_source(cr, well);
    cairo_fill(cr);
    cairo_pattern_destroy(well);
    // Rim: dark above, lit below.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius - 0.7, 0, 2 * kPi);
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, cy - radius, 0, cy + radius);
    cairo_pattern_add_color_stop_rgba(rim, 0.0, 0, 0, 0, 0.8);
    cairo_pattern_add_color_stop_rgba(rim, 1.0, 1, 0.93, 0.8, 0.25);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
}

// A slot for a two-position switch.
void switch_slot(cairo_t* cr, double cx, double cy) {
    recess(cr, cx - 30.0, cy - 10.0, cx + 30.0, cy + 10.0, 5.0, rgb(12, 11, 10));
}

void screw(cairo_t* cr, double cx, double cy) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, 6.0, 0, 2 * kPi);
    cairo_pattern_t* head = cairo_pattern_create_radial(cx - 2.0, cy - 2.0, 0.5, cx, cy, 6.0);
    gradient_stop(head, 0.0, rgb(200, 190, 170));
    gradient_stop(head, 1.0, rgb(70, 64, 56));
    cairo_set_source(cr, head);
    cairo_fill(cr);
    cairo_pattern_destroy(head);
    cairo_move_to(cr, cx - 4.2, cy + 1.5);
    cairo_line_to(cr, cx + 4.2, cy - 1.5);
    cairo_set_source_rgba(cr, 0.1, 0.08, 0.06, 0.9);
    cairo_set_line_width(cr, 1.3);
    cairo_stroke(cr);
}

// The circuit display's well: a deep, slightly green-black glass.
void display_well(cairo_t* cr) {
    const double x0 = 400.0, y0 = 250.0, x1 = 1000.0, y1 = 738.0;
    rounded_rect(cr, x0 - 6.0, y0 - 6.0, x1 + 6.0, y1 + 6.0, 18.0);
    set(cr, rgb(20, 16, 12));
    cairo_fill(cr);
    rounded_rect(cr, x0, y0, x1, y1, 14.0);
    cairo_pattern_t* glass = cairo_pattern_create_radial(720.0, 490.0, 20.0, 720.0, 490.0, 360.0);
    gradient_stop(glass, 0.0, rgb(16, 24, 23));
    gradient_stop(glass, 1.0, rgb(5, 8, 8));
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);
    // A faint reflection along the top.
    rounded_rect(cr, x0 + 8.0, y0 + 6.0, x1 - 8.0, y0 + 60.0, 10.0);
    cairo_pattern_t* shine = cairo_pattern_create_linear(0, y0 + 6.0, 0, y0 + 60.0);
    cairo_pattern_add_color_stop_rgba(shine, 0.0, 1, 1, 1, 0.05);
    cairo_pattern_add_color_stop_rgba(shine, 1.0, 1, 1, 1, 0.0);
    cairo_set_source(cr, shine);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);
    rounded_rect(cr, x0 + 0.5, y0 + 0.5, x1 - 0.5, y1 - 0.5, 14.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.9);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

// The side and bottom panels' calm areas: smooth dark leather with a
// stitched edge.
void calm_area(cairo_t* cr, double x0, double y0, double x1, double y1) {
    rounded_rect(cr, x0, y0, x1, y1, 10.0);
    cairo_pattern_t* leather = cairo_pattern_create_linear(0, y0, 0, y1);
    gradient_stop(leather, 0.0, rgb(34, 28, 24));
    gradient_stop(leather, 1.0, rgb(24, 20, 17));
    cairo_set_source(cr, leather);
    cairo_fill(cr);
    cairo_pattern_destroy(leather);
    rounded_rect(cr, x0 + 6.0, y0 + 6.0, x1 - 6.0, y1 - 6.0, 6.0);
    const double dash[] = {4.0, 3.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_set_source_rgba(cr, 0.72, 0.58, 0.38, 0.22);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

bool draw(cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kUnits, kUnits);

    walnut(cr, 0, 0, 1440, 980, 0xF3A11CE5ull, 1.0);

    // Calm areas for the side panel and the bottom panel.
    calm_area(cr, 1004.0, 78.0, 1436.0, 736.0);
    calm_area(cr, 4.0, 744.0, 1436.0, 976.0);

    // The control plate behind the switches and the three knob columns.
    plate(cr, 14.0, 70.0, 392.0, 712.0, 12.0, 0xC0FFEEull);
    // The switch row reaches to the transform switch.
    plate(cr, 392.0, 70.0, 500.0, 138.0, 10.0, 0xBEEFull);
    for (const double x : {77.0, 161.0, 245.0, 329.0, 450.0}) switch_slot(cr, x, 105.0);
    // Trigger button and voices plates.
    recess(cr, 43.0, 141.0, 151.0, 166.0, 4.0, rgb(16, 14, 12));
    recess(cr, 161.0, 142.0, 272.0, 166.0, 4.0, rgb(16, 14, 12));
    // Knob columns.
    for (const double y : {237.0, 373.0, 509.0, 645.0}) {
        for (const double x : {77.0, 203.0, 329.0}) knob_socket(cr, x, y, 50.0, 21, false);
    }

    // The detent row above the display.
    plate(cr, 460.0, 140.0, 980.0, 244.0, 12.0, 0xD37E47ull);
    const struct {
        double x;
        int detents;
    } detents[] = {{525.0, 8}, {655.0, 12}, {785.0, 3}, {915.0, 6}};
    for (const auto& d : detents) knob_socket(cr, d.x, 190.0, 40.0, d.detents, true);

    display_well(cr);

    // Input selector, reset button and output meter plates.
    plate(cr, 30.0, 710.0, 412.0, 752.0, 8.0, 0x5EEDull);
    recess(cr, 43.0, 716.0, 169.0, 744.0, 4.0, rgb(16, 14, 12));
    recess(cr, 172.0, 716.0, 277.0, 741.0, 4.0, rgb(16, 14, 12));
    recess(cr, 293.0, 731.0, 407.0, 739.0, 2.0, rgb(10, 9, 8));

    // Corner screws of the case.
    for (const double x : {20.0, 1420.0}) {
        for (const double y : {20.0, 960.0}) screw(cr, x, y);
    }
    for (const double x : {24.0, 382.0}) screw(cr, x, 80.0);

    return artwork::finish(cr);
}

} // namespace

int main(int argc, char** argv) {
    return artwork::run(argc, argv, kWidth, kHeight, draw);
}
