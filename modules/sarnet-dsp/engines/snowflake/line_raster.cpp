#include "modules/sarnet-dsp/engines/snowflake/line_raster.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace sarnet::dsp::snow {

namespace num = quillory::numeric;

namespace {

[[gnu::always_inline]] inline double below(double s, double nx, double ny) noexcept {
    const double a = std::max(std::fabs(nx), std::fabs(ny));
    const double b = std::min(std::fabs(nx), std::fabs(ny));
    // Distance from the pixel's lowest corner along the direction.
    const double u = s + 0.5 * (a + b);
    if (u <= 0.0) return 0.0;
    if (u >= a + b) return 1.0;
    if (b < 1e-9) return num::clamp(u / a, 0.0, 1.0);
    if (u < b) return u * u / (2.0 * a * b);
    if (u <= a) return (u - 0.5 * b) / a;
    const double v = a + b - u;
    return 1.0 - v * v / (2.0 * a * b);
}

[[gnu::always_inline]] inline double coverage_of(double distance, double half, double nx,
                                                 double ny) noexcept {
    const double c = below(half - distance, nx, ny) - below(-half - distance, nx, ny);
    return num::clamp(c, 0.0, 1.0);
}

} // namespace

double pixel_below(double s, double nx, double ny) noexcept {
    return below(s, nx, ny);
}

double stroke_coverage(double distance, double half, double nx, double ny) noexcept {
    return coverage_of(distance, half, nx, ny);
}

std::uint8_t composite(std::uint8_t dst, std::uint8_t src) noexcept {
    const unsigned under = (static_cast<unsigned>(dst) * (255u - src) + 127u) / 255u;
    return static_cast<std::uint8_t>(std::min(255u, src + under));
}

std::uint8_t coverage_byte(double coverage) noexcept {
    // lround(x) for 0 <= x <= 255: the integer part, one more when the rest
    // (exact: x minus its integer part) is a half or more.
    const double x = coverage * 255.0;
    const auto whole = static_cast<unsigned>(x);
    return static_cast<std::uint8_t>(x - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole);
}

LineRaster::LineRaster(std::size_t width, std::size_t height)
    : width_(width), height_(height), pixels_(width * height, 0) {
    use_wide_vectors(true);
}

void LineRaster::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
}

void LineRaster::clear() noexcept {
    std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
}

void LineRaster::stroke(double x0, double y0, double x1, double y1, double width) noexcept {
    if (wide_) {
        stroke_wide(x0, y0, x1, y1, width);
    } else {
        stroke_body(x0, y0, x1, y1, width);
    }
}

// The same operations with the AVX2 instruction set (its rounding
// instructions for the floors and ceilings).
__attribute__((target("avx2"))) void LineRaster::stroke_wide(double x0, double y0, double x1,
                                                             double y1, double width) noexcept {
    stroke_body(x0, y0, x1, y1, width);
}

[[gnu::always_inline]] inline void LineRaster::stroke_body(double x0, double y0, double x1,
                                                           double y1, double width) noexcept {
    const double half = 0.5 * width;
    if (!(half > 0.0) || !std::isfinite(half) || !std::isfinite(x0) || !std::isfinite(y0) ||
        !std::isfinite(x1) || !std::isfinite(y1)) {
        return;
    }
    // A pixel is touched only when its centre lies within `reach` of the
    // spine (half the stroke and half the pixel's diagonal).
    const double reach = half + 0.70711;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    // The spine's unit normal, used across the body.
    const double len = std::sqrt(length2);
    const double body_nx = len > 0.0 ? -dy / len : 0.0;
    const double body_ny = len > 0.0 ? dx / len : 0.0;
    const double h = static_cast<double>(height_);
    const double w = static_cast<double>(width_);

    const double top = std::max(std::ceil(std::min(y0, y1) - reach - 0.5), 0.0);
    const double bottom = std::min(std::floor(std::max(y0, y1) + reach - 0.5), h - 1.0);
    for (double row = top; row <= bottom; row += 1.0) {
        const double cy = row + 0.5;
        // The part of the spine within `reach` of this row's centre line.
        double t0 = 0.0;
        double t1 = 1.0;
        if (std::fabs(dy) > 1e-12) {
            const double a = (cy - reach - y0) / dy;
            const double b = (cy + reach - y0) / dy;
            t0 = std::max(std::min(a, b), 0.0);
            t1 = std::min(std::max(a, b), 1.0);
            if (t0 > t1) continue;
        } else if (std::fabs(y0 - cy) > reach) {
            continue;
        }
        const double xa = x0 + t0 * dx;
        const double xb = x0 + t1 * dx;
        const double left = std::max(std::ceil(std::min(xa, xb) - reach - 0.5), 0.0);
        const double right = std::min(std::floor(std::max(xa, xb) + reach - 0.5), w - 1.0);
        if (left > right) continue;
        std::uint8_t* line = pixels_.data() + static_cast<std::size_t>(row) * width_;
        for (double col = left; col <= right; col += 1.0) {
            const double cx = col + 0.5;
            const double t = length2 > 0.0 ? ((cx - x0) * dx + (cy - y0) * dy) / length2 : 0.0;
            // Across the body the stroke's edges are parallel to the
            // spine; around a cap they are taken along the radius.
            double nx = 0.0;
            double ny = 0.0;
            double distance = 0.0;
            if (t > 0.0 && t < 1.0) {
                nx = body_nx;
                ny = body_ny;
                distance = std::fabs((cx - x0) * nx + (cy - y0) * ny);
            } else {
                const double ex = t <= 0.0 ? x0 : x1;
                const double ey = t <= 0.0 ? y0 : y1;
                distance = std::hypot(cx - ex, cy - ey);
                nx = distance > 1e-12 ? (cx - ex) / distance : 1.0;
                ny = distance > 1e-12 ? (cy - ey) / distance : 0.0;
            }
            const double coverage = coverage_of(distance, half, nx, ny);
            if (coverage <= 0.0) continue;
            const std::uint8_t src = coverage_byte(coverage);
            std::uint8_t& px = line[static_cast<std::size_t>(col)];
            px = composite(px, src);
        }
    }
}

} // namespace sarnet::dsp::snow
