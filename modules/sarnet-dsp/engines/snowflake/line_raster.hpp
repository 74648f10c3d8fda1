#pragma once
// A small coverage rasteriser for stroked line segments: every stroke is a
// capsule (round caps reaching half the width past each end), its coverage
// of each pixel is anti-aliased, and it is composited as opaque white over
// what is already drawn (source-over on an 8-bit alpha plane), one stroke
// after the other. Overlaps saturate at full coverage; they never add up
// beyond it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sarnet::dsp::snow {

class LineRaster {
  public:
    // A cleared plane; allocates its pixels once.
    LineRaster(std::size_t width, std::size_t height);

    void clear() noexcept;
    // Strokes the segment from (x0, y0) to (x1, y1) in pixel coordinates
    // (pixel (c, r) covers [c, c + 1) x [r, r + 1)). A stroke with a
    // non-finite coordinate or a width that is not positive draws nothing.
    void stroke(double x0, double y0, double x1, double y1, double width) noexcept;
    // AVX2 instructions where the processor has them (the default), or the
    // plain build's; both draw the same pixels.
    void use_wide_vectors(bool wide) noexcept;

    std::size_t width() const noexcept { return width_; }
    std::size_t height() const noexcept { return height_; }
    std::uint8_t alpha(std::size_t column, std::size_t row) const noexcept {
        return pixels_[row * width_ + column];
    }
    // Row-major alpha values.
    std::span<const std::uint8_t> pixels() const noexcept { return pixels_; }

  private:
    std::size_t width_;
    std::size_t height_;
    std::vector<std::uint8_t> pixels_;
    bool wide_ = false;

    void stroke_body(double x0, double y0, double x1, double y1, double width) noexcept;
    void stroke_wide(double x0, double y0, double x1, double y1, double width) noexcept;
};

// The area, 0..1, of a unit pixel on the near side of a line whose unit
// normal is (nx, ny) and which passes at signed distance `s` from the
// pixel's centre (s < 0: the line lies before the centre).
double pixel_below(double s, double nx, double ny) noexcept;

// The coverage, 0..1, of a pixel whose centre lies at `distance` from the
// spine of a stroke of half-width `half`, the stroke's edges running across
// the unit normal (nx, ny): exact for a straight band.
double stroke_coverage(double distance, double half, double nx, double ny) noexcept;

// A coverage 0..1 as an 8-bit alpha: lround(coverage x 255).
std::uint8_t coverage_byte(double coverage) noexcept;

// Source-over of an opaque white source with coverage `src` onto `dst`.
std::uint8_t composite(std::uint8_t dst, std::uint8_t src) noexcept;

} // namespace sarnet::dsp::snow
