/*
 * Each draw function opens its own cairo context on the caller's surface, paints from the shadow
 * or plate up to the topmost detail, and ends in artwork::finish, which destroys the context and
 * turns its status into the result. Cairo keeps the first error in the context, so that one check
 * at the end covers the whole drawing. Nothing is cleared first and the surface size is not
 * checked: coordinates are fixed pixels, scaled by s from drawing units. The functions share no
 * state, so they can be called in any order, and their bool result is what artwork::run expects of
 * its draw callback.
 */
#pragma once
// The Ferrant faceplate's control pictures, drawn with cairo: a turned
// walnut knob, a black knob with detent flutes and a metal cap, and a lever
// switch up (on) and down (off) on its plate. Transparent around the body,
// with a soft shadow below it; no lettering (the editor letters the knobs
// and switches). The wood grain comes from a fixed-seed generator, so each
// picture is the same bytes on every run.

#include <cairo.h>

#include <cmath>
#include <initializer_list>

#include "assets/artwork/artwork.hpp"

namespace ferrant_controls {

using artwork::kPi;

// Full alpha holds out to 0.6 r, because the gradient pads inwards from its first circle, then
// falls to zero at r so the disc shows no rim. The caller's path must be empty, since cairo_arc
// would otherwise join the old current point to the disc.
inline void radial_shadow(cairo_t* cr, double cx, double cy, double r, double alpha) {
    cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, r * 0.6, cx, cy, r);
    cairo_pattern_add_color_stop_rgba(p, 0.0, 0, 0, 0, alpha);
    cairo_pattern_add_color_stop_rgba(p, 1.0, 0, 0, 0, 0.0);
    cairo_set_source(cr, p);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// A turned walnut knob: ridged skirt, bevelled top with rings and grain.
inline bool draw_wooden(cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    // The centre, 124 pixels, is 58 units. The shadow below reaches 5 + 52 = 57 units down from
    // it, so it ends one unit inside a 248-pixel picture; a larger offset or radius would be cut
    // off at the edge.
    const double s = 248.0 / 116.0; // pixels per unit
    const double cx = 124.0, cy = 124.0;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    radial_shadow(cr, cx + 2.0 * s, cy + 5.0 * s, 52.0 * s, 0.55);

    // Skirt with turned ridges.
    const double skirt = 44.0 * s;
    cairo_pattern_t* body =
        cairo_pattern_create_linear(cx - skirt, cy - skirt, cx + skirt, cy + skirt);
    cairo_pattern_add_color_stop_rgb(body, 0.0, 0.42, 0.25, 0.14);
    cairo_pattern_add_color_stop_rgb(body, 0.5, 0.27, 0.15, 0.08);
    cairo_pattern_add_color_stop_rgb(body, 1.0, 0.13, 0.07, 0.04);
    cairo_set_source(cr, body);
    cairo_arc(cr, cx, cy, skirt, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    cairo_set_line_width(cr, 0.7 * s);
    // The ridges run from 38.5 to 43.5 units, between the bevel's edge at 37 and the skirt's at
    // 44, so neither edge is crossed.
    for (int i = 0; i < 48; ++i) {
        const double a = 2 * kPi * i / 48.0;
        const double shade = 0.5 + 0.5 * std::cos(a + kPi / 4);
        cairo_set_source_rgba(cr, 0.08, 0.04, 0.02, 0.35 + 0.3 * (1.0 - shade));
        cairo_move_to(cr, cx + 38.5 * s * std::cos(a), cy + 38.5 * s * std::sin(a));
        cairo_line_to(cr, cx + 43.5 * s * std::cos(a), cy + 43.5 * s * std::sin(a));
        cairo_stroke(cr);
    }

    // Bevel and top.
    const double top = 37.0 * s;
    cairo_pattern_t* bevel = cairo_pattern_create_linear(cx, cy - top, cx, cy + top);
    cairo_pattern_add_color_stop_rgb(bevel, 0.0, 0.70, 0.48, 0.29);
    cairo_pattern_add_color_stop_rgb(bevel, 1.0, 0.18, 0.10, 0.05);
    cairo_set_source(cr, bevel);
    cairo_arc(cr, cx, cy, top, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(bevel);

    // Three units smaller than the bevel disc, which leaves that much of the bevel showing as a
    // ring.
    const double face = 34.0 * s;
    cairo_pattern_t* wood =
        cairo_pattern_create_radial(cx - 10.0 * s, cy - 12.0 * s, 2.0 * s, cx, cy, face);
    cairo_pattern_add_color_stop_rgb(wood, 0.0, 0.60, 0.38, 0.21);
    cairo_pattern_add_color_stop_rgb(wood, 1.0, 0.36, 0.21, 0.11);
    cairo_set_source(cr, wood);
    cairo_arc(cr, cx, cy, face, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(wood);

    // Grain: wavy lines across the face, clipped to it.
    cairo_save(cr);
    // The grain lines span the square around the face, so without this clip their ends would run
    // over the bevel and skirt. cairo_clip also uses up the path, leaving it empty for the first
    // line.
    cairo_arc(cr, cx, cy, face, 0, 2 * kPi);
    cairo_clip(cr);
    artwork::Random random(0xF0A7u);
    for (int i = 0; i < 34; ++i) {
        // Lines lie 68 / 34 = 2 units apart, about 4.3 pixels. The shift is under 2 pixels either
        // way, so two neighbouring base heights close by at most 4 pixels and keep their order.
        // Each line takes four random numbers in a fixed order (height, phase, width, opacity);
        // adding or moving a draw changes the grain that follows.
        const double y0 = cy - face + (2.0 * face) * (i + 0.5) / 34.0 + random.symmetric() * 2.0;
        const double phase = random.next() * 2 * kPi;
        cairo_set_line_width(cr, (0.4 + 0.6 * random.next()) * s);
        cairo_set_source_rgba(cr, 0.22, 0.12, 0.06, 0.25 + 0.3 * random.next());
        for (int k = 0; k <= 40; ++k) {
            const double x = cx - face + 2.0 * face * k / 40.0;
            // Forty steps of 0.25 radian make 10 radians, about 1.6 waves across the face.
            const double y = y0 + 2.2 * s * std::sin(phase + k * 0.25);
            if (k == 0) {
                cairo_move_to(cr, x, y);
            } else {
                cairo_line_to(cr, x, y);
            }
        }
        cairo_stroke(cr);
    }
    // Drops the clip to the face along with the grain's line settings.
    cairo_restore(cr);

    // Turned rings and a soft highlight.
    cairo_set_line_width(cr, 0.6 * s);
    for (const double r : {12.0, 26.0, 33.5}) {
        cairo_set_source_rgba(cr, 0.12, 0.06, 0.03, 0.45);
        cairo_arc(cr, cx, cy, r * s, 0, 2 * kPi);
        cairo_stroke(cr);
    }
    cairo_pattern_t* shine = cairo_pattern_create_radial(cx - 12.0 * s, cy - 14.0 * s, 0.0,
                                                         cx - 12.0 * s, cy - 14.0 * s, 26.0 * s);
    cairo_pattern_add_color_stop_rgba(shine, 0.0, 1.0, 0.93, 0.80, 0.28);
    cairo_pattern_add_color_stop_rgba(shine, 1.0, 1.0, 0.93, 0.80, 0.0);
    cairo_set_source(cr, shine);
    // The highlight's circle reaches past the face on the upper left, so the face disc is filled
    // instead and trims it.
    cairo_arc(cr, cx, cy, face, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);
    return artwork::finish(cr);
}

// A black knob with twelve detent flutes round a brushed metal cap.
inline bool draw_stepped(cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    const double s = 232.0 / 116.0;
    const double cx = 116.0, cy = 116.0;
    radial_shadow(cr, cx + 2.0 * s, cy + 5.0 * s, 44.0 * s, 0.6);

    // The fluted body: a scalloped outline.
    const int flutes = 12;
    cairo_new_path(cr);
    for (int k = 0; k <= 360; ++k) {
        const double a = 2 * kPi * k / 360.0;
        // The cosine runs through twelve periods a turn: at 0° the radius is 35 - 2.6 = 32.4
        // units, a notch, and at 15° it is 35, a crest. One-degree steps give 30 segments for each
        // flute.
        const double r = (35.0 - 2.6 * (0.5 + 0.5 * std::cos(a * flutes))) * s;
        const double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
        if (k == 0) {
            cairo_move_to(cr, x, y);
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    cairo_close_path(cr);
    cairo_pattern_t* body =
        cairo_pattern_create_linear(cx - 35 * s, cy - 35 * s, cx + 35 * s, cy + 35 * s);
    cairo_pattern_add_color_stop_rgb(body, 0.0, 0.30, 0.29, 0.27);
    cairo_pattern_add_color_stop_rgb(body, 1.0, 0.05, 0.05, 0.05);
    cairo_set_source(cr, body);
    // Keeps the outline for the dark stroke that follows.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.8);
    cairo_set_line_width(cr, 0.8 * s);
    cairo_stroke(cr);
    // Flute grooves.
    cairo_set_line_width(cr, 1.4 * s);
    for (int i = 0; i < flutes; ++i) {
        // The half step puts these lines at 15°, 45° and so on, on the crests, where their outer
        // end at 33.5 units stays within the outline; at a notch it would pass 32.4.
        const double a = 2 * kPi * (i + 0.5) / flutes;
        // Angles grow clockwise because y points down, so the line at 225°, upper left, gets light
        // 1 and the one at 45°, lower right, gets 0, matching the body's gradient.
        const double light = 0.5 + 0.5 * std::cos(a + 3 * kPi / 4);
        cairo_set_source_rgba(cr, 0.55 * light, 0.53 * light, 0.5 * light, 0.8);
        cairo_move_to(cr, cx + 27.5 * s * std::cos(a), cy + 27.5 * s * std::sin(a));
        cairo_line_to(cr, cx + 33.5 * s * std::cos(a), cy + 33.5 * s * std::sin(a));
        cairo_stroke(cr);
    }

    // The metal cap with brushed rings.
    const double cap = 26.0 * s;
    cairo_pattern_t* metal = cairo_pattern_create_linear(cx - cap, cy - cap, cx + cap, cy + cap);
    cairo_pattern_add_color_stop_rgb(metal, 0.0, 0.62, 0.60, 0.56);
    cairo_pattern_add_color_stop_rgb(metal, 0.5, 0.36, 0.35, 0.33);
    cairo_pattern_add_color_stop_rgb(metal, 1.0, 0.20, 0.19, 0.18);
    cairo_set_source(cr, metal);
    cairo_arc(cr, cx, cy, cap, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(metal);
    cairo_set_line_width(cr, 0.35 * s);
    // Odd rings are white and even ones black, one unit apart; the last, at 25, stays inside the
    // cap's edge at 26.
    for (int i = 1; i < 26; ++i) {
        cairo_set_source_rgba(cr, (i % 2) ? 1.0 : 0.0, (i % 2) ? 1.0 : 0.0, (i % 2) ? 1.0 : 0.0,
                              0.06);
        cairo_arc(cr, cx, cy, i * s, 0, 2 * kPi);
        cairo_stroke(cr);
    }
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.7);
    cairo_set_line_width(cr, 0.8 * s);
    cairo_arc(cr, cx, cy, cap, 0, 2 * kPi);
    cairo_stroke(cr);
    return artwork::finish(cr);
}

// A bat-handle lever switch on a rounded steel plate; up when on.
inline bool draw_switch(cairo_surface_t* surface, bool on) {
    // Only the lever's direction and the lamp's colour depend on the on flag, so the two pictures
    // register exactly when one replaces the other.
    cairo_t* cr = cairo_create(surface);
    const double s = 276.0 / 72.0; // pixels per unit, both ways
    const double cx = 138.0, cy = 84.0;

    // The plate.
    artwork::rounded_rect(cr, 9 * s, 3 * s, 63 * s, 41 * s, 4 * s);
    cairo_pattern_t* plate = cairo_pattern_create_linear(0, 3 * s, 0, 41 * s);
    cairo_pattern_add_color_stop_rgb(plate, 0.0, 0.40, 0.38, 0.35);
    cairo_pattern_add_color_stop_rgb(plate, 1.0, 0.16, 0.15, 0.14);
    cairo_set_source(cr, plate);
    cairo_fill_preserve(cr);
    // The context holds its own reference to a pattern set as its source, so ours can be released
    // at once.
    cairo_pattern_destroy(plate);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_set_line_width(cr, 0.5 * s);
    cairo_stroke(cr);
    for (const double x : {14.0, 58.0}) {
        cairo_arc(cr, x * s, cy, 2.0 * s, 0, 2 * kPi);
        cairo_set_source_rgb(cr, 0.55, 0.53, 0.50);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
        cairo_set_line_width(cr, 0.3 * s);
        cairo_stroke(cr);
        // The slot reuses the colour and line width just set for the screw's rim.
        cairo_move_to(cr, (x - 1.4) * s, cy);
        cairo_line_to(cr, (x + 1.4) * s, cy);
        cairo_stroke(cr);
    }

    // The bushing nut.
    cairo_arc(cr, cx, cy, 8.0 * s, 0, 2 * kPi);
    cairo_pattern_t* nut = cairo_pattern_create_radial(cx - 2 * s, cy - 3 * s, 0, cx, cy, 8 * s);
    cairo_pattern_add_color_stop_rgb(nut, 0.0, 0.85, 0.83, 0.78);
    cairo_pattern_add_color_stop_rgb(nut, 1.0, 0.30, 0.29, 0.27);
    cairo_set_source(cr, nut);
    cairo_fill(cr);
    cairo_pattern_destroy(nut);
    cairo_arc(cr, cx, cy, 4.2 * s, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
    cairo_fill(cr);

    // The lever, seen from the front: tapering toward its ball end.
    const double dir = on ? -1.0 : 1.0;
    const double tip = cy + dir * 17.0 * s;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_move_to(cr, cx - 2.6 * s + 2 * s, cy + 2 * s);
    cairo_line_to(cr, cx - 1.6 * s + 2 * s, tip + 2 * s);
    cairo_line_to(cr, cx + 1.6 * s + 2 * s, tip + 2 * s);
    cairo_line_to(cr, cx + 2.6 * s + 2 * s, cy + 2 * s);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The shading varies only across x, so it is the same up or down, and it also colours the
    // ball, whose 2.6-unit radius fits within the 3 units each side.
    cairo_pattern_t* lever = cairo_pattern_create_linear(cx - 3 * s, 0, cx + 3 * s, 0);
    cairo_pattern_add_color_stop_rgb(lever, 0.0, 0.45, 0.44, 0.41);
    cairo_pattern_add_color_stop_rgb(lever, 0.4, 0.95, 0.93, 0.88);
    cairo_pattern_add_color_stop_rgb(lever, 1.0, 0.35, 0.34, 0.32);
    cairo_set_source(cr, lever);
    cairo_move_to(cr, cx - 2.6 * s, cy);
    cairo_line_to(cr, cx - 1.6 * s, tip);
    cairo_line_to(cr, cx + 1.6 * s, tip);
    cairo_line_to(cr, cx + 2.6 * s, cy);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_arc(cr, cx, tip, 2.6 * s, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(lever);

    // The on lamp beside the lever.
    cairo_arc(cr, cx + 14.0 * s, cy - 10.0 * s, 2.0 * s, 0, 2 * kPi);
    if (on) {
        cairo_set_source_rgb(cr, 0.95, 0.68, 0.30);
    } else {
        cairo_set_source_rgb(cr, 0.20, 0.15, 0.10);
    }
    cairo_fill(cr);
    return artwork::finish(cr);
}

} // namespace ferrant_controls
