#pragma once
// What the artwork generators share: a fixed-seed random source, rounded
// rectangle paths and the program's frame (its one argument, the surface and
// the PNG it writes). Each generator is a build-time program drawing with
// cairo; the same program writes the same bytes on every run.

#include <cairo.h>

#include <cstdint>
#include <cstdio>

namespace artwork {

inline constexpr double kPi = 3.14159265358979323846;

// A small deterministic generator (xorshift64*).
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    // Uniform in [0, 1).
    double next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const std::uint64_t v = state_ * 0x2545F4914F6CDD1Dull;
        return static_cast<double>(v >> 11) * (1.0 / 9007199254740992.0);
    }
    // Uniform in [-1, 1).
    double symmetric() { return next() * 2.0 - 1.0; }

  private:
    std::uint64_t state_;
};

// A closed rounded-rectangle sub-path from (x0, y0) to (x1, y1).
inline void rounded_rect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -kPi / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, kPi / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, kPi / 2, kPi);
    cairo_arc(cr, x0 + r, y0 + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Runs a generator: `program OUTPUT.png`. draw(surface) paints the whole
// picture on a new ARGB surface of width × height; then the PNG is written.
// Exit codes: 0 written, 1 a drawing or writing failure, 2 a wrong call.
template <typename Draw> int run(int argc, char** argv, int width, int height, Draw&& draw) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot create the drawing surface\n");
        cairo_surface_destroy(surface);
        return 1;
    }
    if (!draw(surface)) {
        cairo_surface_destroy(surface);
        return 1;
    }
    cairo_surface_flush(surface);
    const cairo_status_t written = cairo_surface_write_to_png(surface, argv[1]);
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], cairo_status_to_string(written));
        return 1;
    }
    return 0;
}

// The status of a finished drawing context, which it destroys; false (and
// the reason on standard error) when drawing failed.
inline bool finish(cairo_t* cr) {
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "drawing failed: %s\n", cairo_status_to_string(status));
        return false;
    }
    return true;
}

} // namespace artwork
