// The Snowflake shape: crystal growth from the seed, the drawing and its
// column readings, the harmonic analysis and the melt.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/snowflake.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sarnet::dsp::snow {

namespace num = quillory::numeric;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double tan30 = 0.5773502691896256;
constexpr double sin60 = 0.8660254037844386;
// Crystal units to pixels: the unit circle spans 0.88 of the bitmap.
constexpr double pixel_scale = 512.0 * 0.44;

// The small fast counting generator, 32-bit words.
class Sfc32 {
  public:
    explicit Sfc32(const std::array<std::uint8_t, 16>& seed) noexcept {
        const auto word = [&](std::size_t k) {
            return static_cast<std::uint32_t>(seed[4 * k]) |
                   static_cast<std::uint32_t>(seed[4 * k + 1]) << 8 |
                   static_cast<std::uint32_t>(seed[4 * k + 2]) << 16 |
                   static_cast<std::uint32_t>(seed[4 * k + 3]) << 24;
        };
        a_ = word(0);
        b_ = word(1);
        c_ = word(2);
        n_ = word(3);
        for (int k = 0; k < 20; ++k) step();
    }

    double next() noexcept { return static_cast<double>(step()) * 0x1p-32; }

  private:
    std::uint32_t step() noexcept {
        const std::uint32_t t = a_ + b_ + n_;
        n_ += 1;
        a_ = b_ ^ (b_ >> 9);
        b_ = c_ * 9u;
        c_ = std::rotl(c_, 21) + t;
        return t;
    }

    std::uint32_t a_, b_, c_, n_;
};

// cos and sin of 2 pi m / 512 in single precision: the harmonic sums read
// them instead of evaluating every angle of every analysis.
struct Circle {
    std::array<float, cycle_length> cos{};
    std::array<float, cycle_length> sin{};
    Circle() {
        for (std::size_t m = 0; m < cycle_length; ++m) {
            const double a = 2.0 * pi * static_cast<double>(m) / static_cast<double>(cycle_length);
            cos[m] = static_cast<float>(std::cos(a));
            sin[m] = static_cast<float>(std::sin(a));
        }
    }
};

const Circle& circle() {
    static const Circle table;
    return table;
}

// Rounds to single precision. GCC 12's SLP vectoriser drops a plain
// double -> float -> double round trip when it pairs the cosine and sine
// sums; the value passes through a volatile float so the rounding stays.
double round_float(double x) noexcept {
    const volatile float f = static_cast<float>(x);
    return static_cast<double>(f);
}

// Keeps the part of an arm segment inside the wedge |y| <= x tan 30; false
// when the segment starts outside or is left shorter than 0.004.
bool clip_to_wedge(Segment& s) noexcept {
    // Each boundary line's test value: lower line, then upper line.
    const auto test = [](int line, double x, double y) {
        return line == 0 ? -y - x * tan30 : y - x * tan30;
    };
    if (test(0, s.x0, s.y0) > 1e-7 || test(1, s.x0, s.y0) > 1e-7) return false;
    double p = 1.0;
    for (int line = 0; line < 2; ++line) {
        const double d = test(line, s.x0, s.y0);
        const double e = test(line, s.x1, s.y1);
        if (e > 0.0 && e > d) p = std::min(p, -d / (e - d));
    }
    s.x1 = s.x0 + p * (s.x1 - s.x0);
    s.y1 = s.y0 + p * (s.y1 - s.y0);
    return std::hypot(s.x1 - s.x0, s.y1 - s.y0) > 0.004;
}

// The larger of two values where a not-a-number never replaces a number.
double max_number(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b > a ? b : a;
}

} // namespace

void grow(const std::array<std::uint8_t, 16>& seed, std::vector<Segment>& out) {
    out.clear();
    Sfc32 rng(seed);
    const double r = rng.next() * 0.11 + 0.065;
    const double s = rng.next() * 0.017 + 0.012;
    const int levels = static_cast<int>(std::floor(rng.next() * 7.0)) + 4;
    const double scale = rng.next() * 0.43 + 0.22;
    const double exponent = rng.next() * 1.8 + 0.55;
    const double q5 = rng.next();
    const double q6 = rng.next();

    // One arm along +x; every segment is clipped to the arm's wedge.
    std::array<Segment, max_segments / 6> arm{};
    std::size_t arm_size = 0;
    const auto add = [&](Segment seg) {
        if (clip_to_wedge(seg) && arm_size < arm.size()) arm[arm_size++] = seg;
    };
    add({0.65 * r, 0.0, 1.0, 0.0, s});
    const double n = static_cast<double>(levels);
    for (int k = 0; k < levels; ++k) {
        const double t = ((rng.next() * 0.5 + k + 0.25) * (0.87 - r)) / n + 0.06 + r;
        double length = (rng.next() * 0.95 + 0.45) * std::pow(std::sin(pi * t), exponent) * scale;
        length = std::min(length, 0.91 * t);
        const int twigs = static_cast<int>(std::floor(rng.next() * 2.0 + 4.0 * q5 + 1.0));
        const double w = s * (rng.next() * 0.25 + 0.38);
        std::array<double, 6> f{};
        std::array<double, 6> g{};
        for (int j = 0; j < twigs; ++j) {
            f[j] = (rng.next() * 0.35 + j + 0.4) / (twigs + 0.5);
            g[j] = rng.next() * 0.29 + 0.06;
        }
        for (const double side : {-1.0, 1.0}) {
            const double q = side * length * sin60;
            add({t, 0.0, t + length / 2.0, q, w});
            for (int j = 0; j < twigs; ++j) {
                const double rx = t + f[j] * length / 2.0;
                const double ry = f[j] * q;
                const double tl = (1.0 - 0.55 * f[j]) * g[j] * length;
                add({rx, ry, rx + tl, ry, 0.58 * w});
                if (q5 > 0.45) add({rx, ry, rx - 0.42 * tl, ry + 0.727 * side * tl, 0.48 * w});
            }
            if (q6 > 0.64) add({t + 0.34 * length, 0.68 * q, t + 0.5 * length, 0.4 * q, 0.5 * w});
        }
    }

    // Six rotated copies, each followed by one edge of the central hexagon.
    for (int h = 0; h < 6; ++h) {
        const double j = h * pi / 3.0 - pi / 2.0;
        const double c = std::cos(j);
        const double sn = std::sin(j);
        for (std::size_t k = 0; k < arm_size; ++k) {
            const Segment& a = arm[k];
            out.push_back({a.x0 * c - a.y0 * sn, a.x0 * sn + a.y0 * c, a.x1 * c - a.y1 * sn,
                           a.x1 * sn + a.y1 * c, a.width});
        }
        out.push_back(
            {r * c, r * sn, r * std::cos(j + pi / 3.0), r * std::sin(j + pi / 3.0), 0.7 * s});
    }

    double extent = 0.0;
    for (const Segment& seg : out) {
        const double reach =
            std::max(std::hypot(seg.x0, seg.y0), std::hypot(seg.x1, seg.y1)) + seg.width / 2.0;
        extent = std::max(extent, reach);
    }
    for (Segment& seg : out) {
        seg.x0 /= extent;
        seg.y0 /= extent;
        seg.x1 /= extent;
        seg.y1 /= extent;
        seg.width /= extent;
    }
}

std::vector<Segment> geometry(const std::array<std::uint8_t, 16>& seed) {
    std::vector<Segment> out;
    out.reserve(max_segments);
    grow(seed, out);
    return out;
}

Cycle projection(const std::vector<Segment>& segments, unsigned reading, double angle) {
    LineRaster canvas(bitmap_size, bitmap_size);
    return projection(segments, reading, angle, canvas);
}

Cycle projection(const std::vector<Segment>& segments, unsigned reading, double angle,
                 LineRaster& canvas) {
    canvas.clear();
    const double theta = angle * pi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const auto px = [&](double x, double y) { return (x * c - y * s) * pixel_scale + 256.0; };
    const auto py = [&](double x, double y) { return (y * c + x * s) * pixel_scale + 256.0; };
    for (const Segment& seg : segments) {
        canvas.stroke(px(seg.x0, seg.y0), py(seg.x0, seg.y0), px(seg.x1, seg.y1),
                      py(seg.x1, seg.y1), seg.width * pixel_scale);
    }
    return read_columns(canvas, reading);
}

namespace {

// Pixels are looked at in runs of eight: most of the plane is blank.
constexpr std::size_t blank_run = 8;

bool blank(const std::uint8_t* line, std::size_t x, std::size_t columns) noexcept {
    if (x + blank_run > columns) return false;
    std::uint64_t run;
    std::memcpy(&run, line + x, sizeof run);
    return run == 0;
}

} // namespace

Cycle read_columns(const LineRaster& canvas, unsigned reading) {
    const std::size_t rows = canvas.height();
    const std::size_t columns = std::min(cycle_length, canvas.width());
    const std::span<const std::uint8_t> pixels = canvas.pixels();
    // Row by row over the plane (the order its memory holds), each column
    // still summed from the top row down.
    Cycle column{};
    if (reading == outline_reading) {
        // Alpha above 0.06 means 16 or more of 255.
        std::array<std::size_t, cycle_length> first;
        std::array<std::size_t, cycle_length> last{};
        first.fill(rows);
        for (std::size_t y = 0; y < rows; ++y) {
            const std::uint8_t* line = pixels.data() + y * canvas.width();
            for (std::size_t x = 0; x < columns; x += blank_run) {
                if (blank(line, x, columns)) continue;
                for (std::size_t i = x; i < std::min(x + blank_run, columns); ++i) {
                    if (static_cast<double>(line[i]) / 255.0 > 0.06) {
                        first[i] = std::min(first[i], y);
                        last[i] = y;
                    }
                }
            }
        }
        for (std::size_t x = 0; x < columns; ++x) {
            column[x] = first[x] < rows ? static_cast<double>(last[x] - first[x] + 1) : 0.0;
        }
    } else {
        // Each alpha as a fraction, worked out once per value.
        static constexpr std::array<double, 256> fraction = [] {
            std::array<double, 256> f{};
            for (std::size_t b = 0; b < f.size(); ++b) f[b] = static_cast<double>(b) / 255.0;
            return f;
        }();
        for (std::size_t y = 0; y < rows; ++y) {
            const std::uint8_t* line = pixels.data() + y * canvas.width();
            for (std::size_t x = 0; x < columns; x += blank_run) {
                // Blank pixels add nothing (a sum of fractions is never -0).
                if (blank(line, x, columns)) continue;
                for (std::size_t i = x; i < std::min(x + blank_run, columns); ++i)
                    column[i] += fraction[line[i]];
            }
        }
    }
    constexpr std::size_t n = cycle_length;
    Cycle v{};
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = (column[(i + n - 2) % n] + 4.0 * column[(i + n - 1) % n] + 6.0 * column[i] +
                4.0 * column[(i + 1) % n] + column[(i + 2) % n]) /
               16.0;
    }
    if (reading == edges_reading) {
        Cycle d{};
        for (std::size_t i = 0; i < n; ++i) d[i] = (v[(i + 1) % n] - v[(i + n - 1) % n]) / 2.0;
        v = d;
    }
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(n);
    double peak = 1e-9;
    for (double& x : v) {
        x -= mean;
        peak = max_number(peak, std::fabs(x));
    }
    for (double& x : v) x /= peak;
    return v;
}

Harmonics fourier(const Cycle& x) {
    const Circle& tab = circle();
    Harmonics out{};
    for (std::size_t h = 1; h <= harmonic_count; ++h) {
        double c = 0.0;
        double s = 0.0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < cycle_length; ++i) {
            c += x[i] * static_cast<double>(tab.cos[at]);
            s += x[i] * static_cast<double>(tab.sin[at]);
            at = (at + h) % cycle_length;
        }
        out[h] = {round_float(2.0 / 512.0 * c), round_float(2.0 / 512.0 * s)};
    }
    return out;
}

Softened soften(const Harmonics& harmonics, double melt) {
    const Circle& tab = circle();
    const double e = 1.0 - melt / 100.0;
    const double sigma = e * e * 94.0 + 2.2;
    Softened out;
    for (std::size_t h = 1; h <= harmonic_count; ++h) {
        const double z = static_cast<double>(h) / sigma;
        const double k = std::exp(-0.5 * z * z);
        out.pairs[h] = {round_float(harmonics[h].cos * k), round_float(harmonics[h].sin * k)};
    }
    double peak = 0.0;
    for (std::size_t i = 0; i < cycle_length; ++i) {
        float sum = 0.0f;
        std::size_t at = i;
        for (std::size_t h = 1; h <= harmonic_count; ++h) {
            sum += static_cast<float>(out.pairs[h].cos) * tab.cos[at] +
                   static_cast<float>(out.pairs[h].sin) * tab.sin[at];
            at = (at + i) % cycle_length;
        }
        out.wave[i] = sum;
        peak = max_number(peak, std::fabs(out.wave[i]));
    }
    const double scale = 0.95 / std::max(peak, 1e-9);
    for (std::size_t h = 1; h <= harmonic_count; ++h) {
        out.pairs[h] = {round_float(out.pairs[h].cos * scale),
                        round_float(out.pairs[h].sin * scale)};
    }
    for (double& w : out.wave) w = round_float(w * scale);
    return out;
}

} // namespace sarnet::dsp::snow
