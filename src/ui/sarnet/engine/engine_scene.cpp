/*
 * Draws a small three-dimensional picture of an engine from the numbers in its dsp::View. scene
 * picks a builder by engine id, and the builder appends triangles to a Scene through rod, ball,
 * ring and block. project then orders them from far to near, gives each one flat colour and turns
 * them into screen vertices, while draw paints background, mesh and swatches in that order.
 * Overlap is settled by drawing order alone, so the sort is what makes near parts cover far ones.
 * Only the sine tables are kept between frames; the rest is rebuilt from the view.
 */
#include "src/ui/sarnet/engine/engine_scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "src/ui/sarnet/engine/view_numbers.hpp"

namespace quillory::ui::sarnet::engine_scene {

namespace {

constexpr double kPi = std::numbers::pi;

Vec3 operator+(Vec3 a, Vec3 b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, float s) noexcept {
    return {a.x * s, a.y * s, a.z * s};
}
Vec3 cross(Vec3 a, Vec3 b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(Vec3 a, Vec3 b) noexcept {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The floor on the length turns a zero vector into zero instead of dividing by zero. A vector that
// is not a number passes through, and shaded catches it later.
Vec3 normalised(Vec3 v) noexcept {
    const float length = std::max(std::sqrt(dot(v, v)), 1.0e-6f);
    return v * (1.0f / length);
}

// A point from numbers computed in double.
Vec3 point(double x, double y, double z) noexcept {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// Light from the upper left, towards the viewer.
constexpr Vec3 kLight{-0.3577709f, -0.26832816f, 0.8944272f};

// The ramp's channel arithmetic on a factor already in 0 .. 1.
Rgb mix(Rgb a, Rgb b, double c) noexcept {
    const auto channel = [c](std::uint8_t x, std::uint8_t y) {
        return to_int<std::uint8_t>(numeric::clamp(c * y + (1.0 - c) * x, 0.0, 255.0));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// cos and sin of k / N of a turn, k = 0 .. N.
template <std::size_t N> struct Turn {
    // One entry more than N, the last standing for the first again, lets callers read k and k + 1
    // without wrapping the index.
    std::array<double, N + 1> cos{};
    std::array<double, N + 1> sin{};
    Turn() {
        for (std::size_t k = 0; k <= N; ++k) {
            const double a = 2.0 * kPi * static_cast<double>(k) / static_cast<double>(N);
            cos[k] = std::cos(a);
            sin[k] = std::sin(a);
        }
    }
};
// One table for each N, built on first use and kept until the program ends.
template <std::size_t N> const Turn<N>& turn_of() {
    static const Turn<N> turn;
    return turn;
}

// The view's lists with the reading rule of the scenes.
struct Reader {
    // Held by reference, so the view has to outlive the reader, as it does inside scene.
    const dsp::View& v;
    double primary(std::size_t i) const noexcept { return at(v.primary, i); }
    double secondary(std::size_t i) const noexcept { return at(v.secondary, i); }
    double sample(std::size_t i) const noexcept { return at(v.scope, i); }
    // Missing segments and values that are not finite read as 0, which lets the builders go
    // without tests of their own; k is taken as given.
    double segment(std::size_t i, std::size_t k) const noexcept {
        if (i >= v.segments.size()) return 0.0;
        const double x = v.segments[i][k];
        return std::isfinite(x) ? x : 0.0;
    }
};

// The root mean square of the scope, capped at 1: samples 0.5 and -0.5 give 0.5. An empty scope
// returns early because its mean would be 0 / 0.
double level_of(const dsp::View& view) noexcept {
    if (view.scope.empty()) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < view.scope.size(); ++i) {
        const double s = at(view.scope, i);
        sum += s * s;
    }
    return std::min(1.0, std::sqrt(sum / static_cast<double>(view.scope.size())));
}

// Entry ⌊k × len ÷ parts⌋ of a list of len entries.
std::size_t spread(std::size_t k, std::size_t len, std::size_t parts) noexcept {
    // Splitting len into quotient and remainder gives the exact floor without forming k × len. For
    // k = 5, len = 100, parts = 12: 5 × 8 + 5 × 4 / 12 = 40 + 1 = 41. A list shorter than parts
    // repeats entries, and an empty one gives index 0.
    return k * (len / parts) + k * (len % parts) / parts;
}

void kick(Scene& s, const Reader& r, double level) {
    s.ring({0, 0, 0.12f}, kCopper, 1.03f, 0.94f, 0.065f);
    // The head: a dome of 8 bands and 48 segments.
    const auto head = [level](int band, int segment) {
        // rho runs from 0 at the centre to 1 at the rim, and the height falls off with its square.
        // At level 1 the centre stands at 0.15 + 0.7 = 0.85 while the rim stays at 0.15.
        const double rho = band * 0.125;
        const double phi = 2.0 * kPi * segment / 48.0;
        return point(rho * std::cos(phi), rho * std::sin(phi),
                     0.15 + 0.7 * level * (1.0 - rho * rho));
    };
    for (int band = 0; band < 8; ++band) {
        for (int segment = 0; segment < 48; ++segment) {
            const Vec3 a = head(band, segment);
            const Vec3 b = head(band, segment + 1);
            const Vec3 c = head(band + 1, segment + 1);
            const Vec3 d = head(band + 1, segment);
            s.triangles.push_back({{a, b, c}, kCream});
            s.triangles.push_back({{a, c, d}, kCream});
        }
    }
    for (int k = 0; k < 12; ++k) {
        const double a = k * kPi / 6.0;
        s.ball(point(1.1 * std::cos(a), std::sin(a), 0.18), kLavender, 0.055f);
    }
    // The ball on the beater has radius 0.18, so its lowest point is level + 0.17. The top of the
    // dome is 0.15 + 0.7 × level, so the two never meet at any level.
    const Vec3 beater = point(0.45, 0.0, level + 0.35);
    s.rod({2.0f, 0.6f, 0.2f}, beater, kCopper, 0.045f);
    s.ball(beater, kLavender, 0.18f);
    const std::size_t len = r.v.primary.size();
    for (std::size_t k = 0; k < 12; ++k) {
        // Twelve bars sample the whole primary list evenly; the sign is dropped, so a bar shows
        // size only.
        const double v = std::min(std::fabs(r.primary(spread(k, len, 12))), 1.0);
        s.block(point(0.14 * static_cast<double>(k) - 3.9, 0.0, 0.15 + 0.2 * v),
                point(0.085, 0.8 + 0.7 * v, 0.12), kTeal);
    }
}

void chain(Scene& s, const Reader& r) {
    for (std::size_t i = 0; i < r.v.segments.size(); ++i) {
        const auto a = to_int<std::int64_t>(r.segment(i, 0));
        const auto b = to_int<std::int64_t>(r.segment(i, 1));
        // The first two values of a segment are node indexes. A link naming a node outside 0..5 is
        // left out, since there is no ring to tie it to.
        if (a < 0 || a >= 6 || b < 0 || b >= 6) continue;
        const double strength = std::min(std::fabs(r.segment(i, 2)), 1.0);
        s.rod(point(1.4 * static_cast<double>(a) - 3.5, 0.0, 0.3),
              point(1.4 * static_cast<double>(b) - 3.5, 0.0, 0.3), kCopper,
              static_cast<float>(0.018 + 0.05 * strength));
    }
    // The secondary list is split evenly over the six nodes, with any remainder ignored. At least
    // 1 is needed because m divides the angle below; with a short list the missing values are left
    // to the reader.
    const std::size_t m = std::max<std::size_t>(1, r.v.secondary.size() / 6);
    for (std::size_t k = 0; k < 6; ++k) {
        const double x = 1.4 * static_cast<double>(k) - 3.5;
        const std::size_t first = k * m;
        s.ring(point(x, 0.0, 0.3), kCream, 0.42f, 0.42f, 0.025f);
        double lift = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double place =
                static_cast<double>(j) / static_cast<double>(std::max<std::size_t>(m - 1, 1));
            // Weights run from -0.5 for the node's first value to 0.5 for its last, so the ball
            // rises when the later values dominate and sinks when the earlier ones do. Values 0,
            // 0, 1 give a lift of 0.5 and a height of 0.42 + 0.075.
            lift += (place - 0.5) * r.secondary(first + j);
        }
        const double third = m >= 3 ? r.secondary(first + 2) : 0.0;
        s.ball(point(x, 0.0, 0.42 + 0.15 * lift), ramp(kTeal, kGold, third), 0.23f);
        for (std::size_t j = 0; j < m; ++j) {
            const double v = clamped(r.secondary(first + j), 0.0, 1.0);
            // The node's values stand as m pins spaced evenly round the ring, each rising with its
            // own value.
            const double a = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(m);
            const Vec3 foot = point(x + 0.33 * std::cos(a), 0.33 * std::sin(a), 0.3);
            s.rod(foot, foot + point(0.0, 0.0, 0.1 + 0.45 * v), kLavender, 0.025f);
        }
    }
}

void airtrace(Scene& s, const Reader& r) {
    for (int k = 0; k < 5; ++k) {
        const double x = 1.8 * k - 3.6;
        s.block(point(x, -0.3, 0.08), {0.45f, 0.3f, 0.15f}, kCopper);
        s.rod(point(x, -0.3, 0.1), point(x, 0.25, 0.4), kCopper, 0.035f);
        // The five stations read entries 0, 19, 38, 57 and 76 of the same list the 96 bars show.
        // The sign moves the ring up or down, while its colour follows the size only.
        const double sv = clamped(r.primary(19 * static_cast<std::size_t>(k)), -1.0, 1.0);
        s.ring(point(x, 0.25, 0.4 + 0.12 * sv), ramp(kTeal, kGold, std::fabs(sv)), 0.3f, 0.3f,
               0.03f);
    }
    for (int j = 0; j < 96; ++j) {
        const double v = std::min(std::fabs(r.primary(static_cast<std::size_t>(j))), 1.0);
        s.block(point(8.0 * j / 95.0 - 4.0, -0.78, 0.04 + 0.4 * v),
                point(0.05, 0.15, 0.06 + 0.8 * v), ramp(kLavender, kGold, v));
    }
    // A position of 0..1 is mapped to the x range of the bars, -4..4.
    const double p = 8.0 * clamped(r.secondary(0), 0.0, 1.0) - 4.0;
    s.rod(point(p, -0.95, 0.1), point(p, 0.85, 0.1), kGold, 0.016f);
}

void egress(Scene& s, const Reader& r) {
    for (const float side : {-1.0f, 1.0f}) {
        s.block({0.0f, 0.92f * side, 0.12f}, {8.5f, 0.12f, 0.25f}, kCream);
    }
    for (std::size_t i = 0; i < r.v.segments.size(); ++i) {
        // Segments are read as points in a unit square: (0, 0) lands at x = -4, y = 0.75, so the
        // second coordinate runs from the upper side downwards.
        s.ball(point(8.0 * (r.segment(i, 0) - 0.5), 1.5 * (0.5 - r.segment(i, 1)), 0.12), kTeal,
               0.065f);
    }
    for (const float side : {-1.0f, 1.0f}) {
        // Each block is 0.7 long around y = ±0.65, so their inner ends at ±0.3 leave a gap of 0.6
        // between them.
        s.block({2.4f, 0.65f * side, 0.2f}, {0.16f, 0.7f, 0.4f}, kCopper);
    }
}

void snowflake(Scene& s, const Reader& r, double level) {
    const Rgb branch = ramp(kLavender, kCream, level);
    const auto radius = static_cast<float>(0.016 + 0.02 * level);
    for (std::size_t i = 0; i < r.v.segments.size(); ++i) {
        // Here a segment is two end points, x and y of each; the different factors widen the
        // figure sideways. Louder sound makes the branches paler and thicker.
        s.rod(point(1.05 * r.segment(i, 0), 0.85 * r.segment(i, 1), 0.15),
              point(1.05 * r.segment(i, 2), 0.85 * r.segment(i, 3), 0.15), branch, radius);
    }
    const std::size_t len = r.v.primary.size();
    for (std::size_t j = 0; j < std::min<std::size_t>(len, 96); ++j) {
        // A list longer than 96 is thinned evenly: with 960 entries, every tenth is drawn.
        const double v = clamped(r.primary(spread(j, len, 96)), -1.0, 1.0);
        const double x = 0.02 * static_cast<double>(j) - 3.8;
        s.rod(point(x, -0.5, 0.1), point(x, 0.6 * v - 0.5, 0.1), kTeal, 0.007f);
    }
}

void tube(Scene& s, const Reader& r) {
    const std::size_t len = r.v.primary.size();
    for (int i = 0; i < 48; ++i) {
        double sum = 0.0;
        for (std::size_t c = 1; c <= len; ++c) {
            // Entry c - 1 is the weight of a sine with c half waves along the tube, so the shape
            // is close to 0 at both ends (i = 0 and 47) whatever the weights are.
            sum += clamped(r.primary(c - 1), -1.0, 1.0) *
                   std::sin(static_cast<double>(c) * kPi * i / 47.0);
        }
        // tanh holds the sum within -1..1 however many entries add up. With a single weight of 1,
        // the middle has a sum near 1 and a near 0.76, and the ring's half height is about 0.44 +
        // 0.076.
        const double a = std::tanh(sum);
        s.ring(point(8.0 * i / 47.0 - 4.0, 0.0, 0.25 + 0.18 * a),
               ramp(kTeal, kGold, (a + 1.0) / 2.0), 0.018f, static_cast<float>(0.44 + 0.1 * a),
               0.02f);
    }
    for (const float side : {-1.0f, 1.0f}) {
        s.rod({-4.0f, 0.5f * side, 0.2f}, {4.0f, 0.5f * side, 0.2f}, kCream, 0.028f);
    }
}

// Two engines share this loop and differ in how a value shows: the soliton form pushes its 24
// nodes in or out along the ellipse at a fixed height, the other keeps 32 nodes on the ellipse and
// raises those with a positive value.
void ring_of_nodes(Scene& s, const Reader& r, bool soliton) {
    const std::size_t n = soliton ? 24 : 32;
    const auto node = [&](std::size_t j) {
        const double v = clamped(r.primary(j), -1.0, 1.0);
        const double theta = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(n);
        const double spread_of = soliton ? 1.0 + 0.22 * v : 1.0;
        const double height = soliton ? 0.12 : 0.12 + 0.35 * std::max(v, 0.0);
        return point(3.7 * std::cos(theta) * spread_of, 0.72 * std::sin(theta) * spread_of, height);
    };
    for (std::size_t j = 0; j < n; ++j) {
        const Vec3 p = node(j);
        const double v = clamped(r.primary(j), -1.0, 1.0);
        // The modulo joins the last node to the first and closes the loop. node is called again
        // for the neighbour, so both ends carry their displacement.
        s.rod(p, node((j + 1) % n), kCopper, 0.02f);
        // ramp limits its factor to 0..1, so negative values all show as plain teal.
        s.ball(p, ramp(kTeal, kGold, v), 0.09f);
        s.rod(p, p + point(0.0, 0.0, 0.3 * clamped(r.secondary(j), -1.0, 1.0)), kLavender, 0.016f);
    }
}

void omni(Scene& s, const Reader& r) {
    const std::size_t len = r.v.scope.size();
    for (int k = 0; k < 24; ++k) {
        double a = 0.0;
        for (std::size_t i = 0; i < r.v.primary.size(); ++i) {
            const auto note = to_int<std::int64_t>(r.primary(i));
            // Notes fold onto 24 keys; adding 24 before the second modulo keeps negative notes in
            // range, as -1 % 24 is -1 in C++ and must become 23. Note 60 falls on key 12. When
            // notes share a key, the one with the largest secondary value counts.
            if (((note % 24) + 24) % 24 == k) a = std::max(a, r.secondary(i));
        }
        const double w = clamped(r.sample(spread(static_cast<std::size_t>(k), len, 24)), -1.0, 1.0);
        const double depth_of = 0.35 + 0.12 * (k % 6);
        const double x = 8.0 * k / 23.0 - 4.0;
        // Both terms hold a as a factor, so a key with no sounding note stays still even while the
        // scope moves.
        const double lift = 0.15 * a + 0.18 * a * w;
        s.block(point(x, 0.1, 0.12 + lift), point(0.23, depth_of, 0.2),
                ramp(kCream, kGold, std::min(a, 1.0)));
        s.block(point(x, -0.15 * depth_of, 0.23 + lift), {0.12f, 0.055f, 0.04f}, kCopper);
    }
}

void piano(Scene& s, const Reader& r) {
    for (int k = 0; k < 88; ++k) {
        const double x = 8.4 * k / 87.0 - 4.2;
        // The square root spreads out small values, so 0.04 already shows as 0.2. The inner limit
        // keeps negative input out of the root.
        const double e =
            std::min(std::sqrt(std::max(r.primary(static_cast<std::size_t>(k)), 0.0)), 1.0);
        // The lowest of the 88 piano keys is an A, pitch class 9 counted from C. So k = 1 gives
        // 10, a black key, and k = 3 gives 0, a C.
        const int pitch = (9 + k) % 12;
        const bool black = pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
        // A sounding key sinks by up to 0.09. White keys also change colour; black ones show it by
        // their height alone.
        const Vec3 centre = point(x, -0.15, 0.12 - 0.09 * e);
        if (black)
            s.block(centre, {0.085f, 0.7f, 0.12f}, kLavender);
        else
            s.block(centre, {0.085f, 1.2f, 0.12f}, ramp(kCream, kGold, e));
        const double bend = clamped(r.secondary(static_cast<std::size_t>(k)), -1.0, 1.0);
        s.rod(point(x, 0.45, 0.14), point(x + 0.015 * bend, 0.95, 0.14 + 0.3 * e), kCopper, 0.008f);
    }
}

void ember(Scene& s, const Reader& r) {
    for (std::size_t j = 0; j < 32; ++j) {
        const double x = 1.03 * static_cast<double>(j % 8) - 3.6;
        const double y = 0.48 * static_cast<double>(j / 8) - 0.72;
        // Each of the 32 cells, 8 across and 4 deep, owns seven entries, of which 0, 1 and 6 are
        // drawn. Cell 10 reads 70, 71 and 76 and stands in column 2 of row 1.
        const double h = clamped(r.primary(7 * j) / 2.4, 0.0, 1.0);
        const double sz = clamped(r.primary(7 * j + 1), 0.0, 1.0);
        const double g = clamped(r.primary(7 * j + 6), 0.0, 1.0);
        s.block(point(x, y, 0.04), {0.9f, 0.38f, 0.1f}, kLavender);
        s.ball(point(x, y, 0.12 + 0.14 * h), ramp(kCopper, kGold, std::min(g + h, 1.0)),
               static_cast<float>(0.065 + 0.095 * sz));
    }
}

void contact(Scene& s, const Reader& r) {
    const double a = clamped(r.primary(0), 0.0, 1.0);
    const double b = clamped(r.primary(2), 0.0, 1.0);
    const double c = clamped(r.primary(3), 0.0, 1.0);
    // p is the tip of the moving rods and runs from -0.8 to 1.1. The fixed strips begin at 1.8 -
    // 0.95 = 0.85, so from about a = 0.87 the rods reach over them.
    const double p = 1.9 * a - 0.8;
    s.block({2.0f, 0.0f, 0.1f}, {2.8f, 1.4f, 0.2f}, kCream);
    for (const float side : {-1.0f, 1.0f}) {
        s.block({1.8f, 0.35f * side, 0.22f}, {1.9f, 0.17f, 0.12f}, kCopper);
    }
    s.block(point(p - 1.4, 0.0, 0.2), {1.4f, 1.25f, 0.32f}, kLavender);
    for (const double side : {-1.0, 1.0}) {
        s.rod(point(p - 0.8, 0.35 * side, 0.4), point(p, 0.35 * side, 0.4), ramp(kCopper, kGold, b),
              0.06f);
    }
    // With almost nothing in entry 3 there is no arc, and the rods below are saved.
    if (c <= 0.01) return;
    for (const double side : {-1.0, 1.0}) {
        const auto arc = [&](int i) {
            // The path runs from the rod tip to the strips' edge at 0.85. The zigzag is a fixed
            // sine of the step number, 0 at the tip, so its shape depends on the view alone and c
            // scales only its width and thickness.
            return point(p + (i / 10.0) * (0.85 - p), 0.35 * side + 0.1 * std::sin(7.0 * i) * c,
                         0.4);
        };
        for (int i = 0; i < 10; ++i) {
            s.rod(arc(i), arc(i + 1), kGold, static_cast<float>(0.008 + 0.02 * c));
        }
    }
}

void percolation(Scene& s, const Reader& r) {
    constexpr Rgb kAsh{72, 81, 87};
    constexpr Rgb kEmpty{43, 49, 58};
    for (std::size_t row = 0; row < 32; ++row) {
        // Each row is one number holding 24 cells as bits, in three lists of 32 rows: 12..43,
        // 44..75 and 76..107.
        const auto burning = to_int<std::uint32_t>(r.primary(44 + row));
        const auto ash = to_int<std::uint32_t>(r.primary(76 + row));
        const auto tree = to_int<std::uint32_t>(r.primary(12 + row));
        for (unsigned q = 0; q < 24; ++q) {
            // The highest bit is the leftmost cell, so q = 0 tests bit 23.
            const std::uint32_t bit = 1u << (23 - q);
            Rgb colour = kEmpty;
            double h = 0.01;
            // A cell set in several masks takes the first that matches: burning over ash, ash over
            // tree.
            if (burning & bit)
                colour = kGold, h = 0.09;
            else if (ash & bit)
                colour = kAsh, h = 0.02;
            else if (tree & bit)
                colour = kTeal, h = 0.055;
            // Half the height is added to the centre so that each cell stands on z = 0 whatever
            // its height.
            s.block(point(0.132 * q - 4.15, 0.058 * static_cast<double>(row) - 0.9, h / 2.0),
                    point(0.117, 0.046, h), colour);
        }
    }
    const auto marked = to_int<std::int64_t>(r.primary(0));
    // The frame is drawn only for an existing row. Its height of 0.105 lies above the tallest
    // cell, 0.09, so the rods do not sink into the row.
    if (marked >= 0 && marked <= 31) {
        const double y = 0.058 * static_cast<double>(marked) - 0.9;
        const Vec3 a = point(-4.23, y - 0.035, 0.105);
        const Vec3 b = point(-0.99, y - 0.035, 0.105);
        const Vec3 c = point(-0.99, y + 0.035, 0.105);
        const Vec3 d = point(-4.23, y + 0.035, 0.105);
        s.rod(a, b, kCream, 0.008f);
        s.rod(b, c, kCream, 0.008f);
        s.rod(c, d, kCream, 0.008f);
        s.rod(d, a, kCream, 0.008f);
    }
    const std::size_t n = r.v.secondary.size();
    // A line needs two points. The test also keeps n away from 0, by which wave divides.
    if (n >= 2) {
        const auto wave = [&](std::size_t i) {
            return point(4.45 * static_cast<double>(i) / static_cast<double>(n) - 0.5,
                         0.62 * clamped(r.secondary(i), -1.0, 1.0), 0.15);
        };
        for (std::size_t i = 0; i + 1 < n; ++i) s.rod(wave(i), wave(i + 1), kTeal, 0.009f);
    }
    // Uses the same scale and offset as wave, so the scan line stands at the matching place along
    // the curve.
    const double scan = 4.45 * clamped(r.primary(3), 0.0, 1.0) - 0.5;
    s.rod(point(scan, -0.75, 0.16), point(scan, 0.75, 0.16), kGold, 0.01f);
}

void ubiquitin(Scene& s, const Reader& r) {
    constexpr std::size_t kResidues = 76;
    struct D3 {
        double x, y, z;
    };
    std::array<D3, kResidues> pos{};
    std::array<D3, kResidues> disp{};
    D3 centre{0, 0, 0};
    for (std::size_t i = 0; i < kResidues; ++i) {
        // Positions fill entries 6..233 and displacements 234..461, three per residue; entry 462
        // follows them as the angle. The sum collected here becomes the mean position.
        pos[i] = {r.primary(6 + 3 * i), r.primary(7 + 3 * i), r.primary(8 + 3 * i)};
        disp[i] = {r.primary(234 + 3 * i), r.primary(235 + 3 * i), r.primary(236 + 3 * i)};
        centre.x += pos[i].x;
        centre.y += pos[i].y;
        centre.z += pos[i].z;
    }
    centre = {centre.x / kResidues, centre.y / kResidues, centre.z / kResidues};
    const auto length = [](D3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    // Starting at 0.1 rather than 0 keeps the division by radius below valid when all the points
    // coincide.
    double radius = 0.1;
    double most = 0.0;
    for (std::size_t i = 0; i < kResidues; ++i) {
        radius = std::max(radius,
                          length({pos[i].x - centre.x, pos[i].y - centre.y, pos[i].z - centre.z}));
        most = std::max(most, length(disp[i]));
    }
    // Scales the displacements so that the largest one shows as 12 % of the radius: with radius 20
    // and a largest displacement of 0.5 the gain is 2.4 / 0.5 = 4.8. The cap bounds the gain for
    // tiny displacements, and no motion at all gives 0 instead of a division by zero.
    const double gain = most > 0.0 ? std::min(0.12 * radius / most, 1.0e6) : 0.0;
    const double theta = 0.08 * r.primary(462);
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    std::array<Vec3, kResidues> at_point{};
    for (std::size_t i = 0; i < kResidues; ++i) {
        const D3 q{(pos[i].x - centre.x + gain * disp[i].x) / radius,
                   (pos[i].y - centre.y + gain * disp[i].y) / radius,
                   (pos[i].z - centre.z + gain * disp[i].z) / radius};
        // A turn by theta about the x axis, done in double after centring and scaling. The two
        // constants in the next step are the cosine and sine of a fixed tilt, so the structure
        // spins about a leaning axis.
        const double yp = q.y * ct + q.z * st;
        const double rp = q.z * ct - q.y * st;
        at_point[i] = point(1.45 * yp - 2.5, 0.95 * (0.8869949 * q.x - 0.46177918 * rp),
                            0.4 * (0.46177918 * q.x + 0.8869949 * rp) + 0.2);
    }
    for (std::size_t i = 0; i < kResidues; ++i) {
        const Rgb colour = ramp(kTeal, kLavender, std::min(static_cast<double>(i) / 75.0, 1.0));
        if (i > 0) s.rod(at_point[i - 1], at_point[i], colour, 0.019f);
        // Every eighth residue is a cream bead, which makes the turning easier to follow along the
        // chain.
        s.ball(at_point[i], i % 8 == 0 ? kCream : colour, 0.033f);
    }
    const std::size_t n = r.v.scope.size();
    if (n >= 2) {
        const auto trace = [&](std::size_t i) {
            return point(4.0 * static_cast<double>(i) / static_cast<double>(n) + 0.05,
                         1.5 * clamped(r.sample(i), -1.0, 1.0) + 0.3, 0.15);
        };
        for (std::size_t i = 0; i + 1 < n; ++i) s.rod(trace(i), trace(i + 1), kLavender, 0.009f);
    }
}

// A key of a float's total order: negative numbers below positive ones, not
// a number at the ends.
std::uint32_t order_key(float f) noexcept {
    // A negative float grows in magnitude as its bits grow, so its bits are inverted, while a
    // positive one only gains the top bit. Compared as unsigned, -1.0 becomes 0x407FFFFF and 1.0
    // becomes 0xBF800000.
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// One colour for the whole triangle, from 0.48 edge-on to the light up to 1.0 facing it. The
// absolute value lights both sides alike, so the builders may list corners in either direction.
ImU32 shaded(const Triangle& t) noexcept {
    const Vec3 n = normalised(cross(t.p[1] - t.p[0], t.p[2] - t.p[0]));
    float shade = std::fabs(dot(n, kLight)) * 0.52f + 0.48f;
    // Corners that are not finite would otherwise reach the conversion to a byte; such a triangle
    // takes the darkest shade.
    if (!std::isfinite(shade)) shade = 0.48f;
    const auto channel = [shade](std::uint8_t c) {
        return to_int<std::uint8_t>(numeric::clamp(c * shade, 0.0f, 255.0f));
    };
    return IM_COL32(channel(t.colour.r), channel(t.colour.g), channel(t.colour.b), 255);
}

} // namespace

Rgb ramp(Rgb a, Rgb b, double c) noexcept {
    return mix(a, b, clamped(c, 0.0, 1.0));
}

// Builds an eight-sided cylinder with closed ends, 32 triangles. When a equals b the direction is
// zero, the offsets vanish and every triangle shrinks to a point, so a rod of no length is
// harmless.
void Scene::rod(Vec3 a, Vec3 b, Rgb colour, float radius) {
    const Vec3 d = normalised(b - a);
    // The helper axis must not run along the rod, or the cross product would vanish; steep rods
    // therefore use x and all others z.
    const Vec3 reference = std::fabs(d.z) >= 0.9f ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    // u is scaled to the radius before v is formed from it, so v gets the same length and the
    // section is round.
    const Vec3 u = normalised(cross(reference, d)) * radius;
    const Vec3 v = cross(d, u);
    const Turn<8>& turn = turn_of<8>();
    std::array<Vec3, 9> around;
    for (std::size_t k = 0; k <= 8; ++k) {
        around[k] = u * static_cast<float>(turn.cos[k]) + v * static_cast<float>(turn.sin[k]);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        const Vec3 o0 = around[k];
        const Vec3 o1 = around[k + 1];
        const Vec3 a_0 = a + o0, a_1 = a + o1, b_0 = b + o0, b_1 = b + o1;
        triangles.push_back({{a_0, b_0, b_1}, colour});
        triangles.push_back({{a_0, b_1, a_1}, colour});
        triangles.push_back({{a, a_1, a_0}, colour});
        triangles.push_back({{b, b_0, b_1}, colour});
    }
}

void Scene::ball(Vec3 centre, Rgb colour, float radius) {
    // Bands from the top pole in steps of pi / 6, segments of 2 pi / 12:
    // both are twelfths of a turn.
    const Turn<12>& turn = turn_of<12>();
    // Seven rows of points from pole to pole. At the poles all points of a row coincide, so half
    // of the triangles there have no area; 144 are pushed in all.
    std::array<std::array<Vec3, 13>, 7> grid;
    for (std::size_t band = 0; band <= 6; ++band) {
        for (std::size_t segment = 0; segment <= 12; ++segment) {
            grid[band][segment] = centre + point(radius * turn.sin[band] * turn.cos[segment],
                                                 radius * turn.sin[band] * turn.sin[segment],
                                                 radius * turn.cos[band]);
        }
    }
    for (std::size_t band = 0; band < 6; ++band) {
        for (std::size_t segment = 0; segment < 12; ++segment) {
            const Vec3 a = grid[band][segment];
            const Vec3 b = grid[band][segment + 1];
            const Vec3 c = grid[band + 1][segment + 1];
            const Vec3 d = grid[band + 1][segment];
            triangles.push_back({{a, b, c}, colour});
            triangles.push_back({{a, c, d}, colour});
        }
    }
}

void Scene::ring(Vec3 centre, Rgb colour, float rx, float ry, float tube) {
    const Turn<40>& steps = turn_of<40>();
    const Turn<6>& tube_turn = turn_of<6>();
    std::array<std::array<Vec3, 7>, 41> grid;
    for (std::size_t step = 0; step <= 40; ++step) {
        for (std::size_t around = 0; around <= 6; ++around) {
            // The offset is added to both radii, reaching from +tube on the outer side to -tube on
            // the inner one. With 40 steps of 6 sides, a ring costs 480 triangles.
            const double reach = tube * tube_turn.cos[around];
            grid[step][around] =
                centre + point((rx + reach) * steps.cos[step], (ry + reach) * steps.sin[step],
                               tube * tube_turn.sin[around]);
        }
    }
    for (std::size_t step = 0; step < 40; ++step) {
        for (std::size_t around = 0; around < 6; ++around) {
            const Vec3 a = grid[step][around];
            const Vec3 b = grid[step + 1][around];
            const Vec3 c = grid[step + 1][around + 1];
            const Vec3 d = grid[step][around + 1];
            triangles.push_back({{a, b, c}, colour});
            triangles.push_back({{a, c, d}, colour});
        }
    }
}

// Only five faces are built, 10 triangles. The bottom is left out because the fixed view looks
// down from positive z and would never show it.
void Scene::block(Vec3 centre, Vec3 size, Rgb colour) {
    const Vec3 h = size * 0.5f;
    const auto corner = [&](float sx, float sy, float sz) {
        return centre + Vec3{sx * h.x, sy * h.y, sz * h.z};
    };
    const auto quad = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
        triangles.push_back({{a, b, c}, colour});
        triangles.push_back({{a, c, d}, colour});
    };
    // Top, then x = -h.x and +h.x, then y = -h.y and +h.y.
    quad(corner(-1, -1, 1), corner(1, -1, 1), corner(1, 1, 1), corner(-1, 1, 1));
    quad(corner(-1, -1, -1), corner(-1, -1, 1), corner(-1, 1, 1), corner(-1, 1, -1));
    quad(corner(1, -1, -1), corner(1, 1, -1), corner(1, 1, 1), corner(1, -1, 1));
    quad(corner(-1, -1, -1), corner(1, -1, -1), corner(1, -1, 1), corner(-1, -1, 1));
    quad(corner(-1, 1, -1), corner(-1, 1, 1), corner(1, 1, 1), corner(1, 1, -1));
}

// Each builder reads the view by its own layout, so the engine id has to belong to the engine that
// filled the view. An id without a case gives an empty scene, and draw then shows only the
// background.
Scene scene(int engine, const dsp::View& view) {
    Scene s;
    const Reader r{view};
    const double level = level_of(view);
    switch (engine) {
    case dsp::Engine::KickFoundry:
        kick(s, r, level);
        break;
    case dsp::Engine::Chain:
        chain(s, r);
        break;
    case dsp::Engine::Airtrace:
        airtrace(s, r);
        break;
    case dsp::Engine::Egress:
        egress(s, r);
        break;
    case dsp::Engine::Snowflake:
        snowflake(s, r, level);
        break;
    case dsp::Engine::ThermoacousticTube:
        tube(s, r);
        break;
    case dsp::Engine::ExcitableRing:
        ring_of_nodes(s, r, false);
        break;
    case dsp::Engine::SolitonRacetrack:
        ring_of_nodes(s, r, true);
        break;
    case dsp::Engine::OmniSynth:
        omni(s, r);
        break;
    case dsp::Engine::MaterialPiano:
        piano(s, r);
        break;
    case dsp::Engine::Ember:
        ember(s, r);
        break;
    case dsp::Engine::Contact:
        contact(s, r);
        break;
    case dsp::Engine::PercolationOscillator:
        percolation(s, r);
        break;
    case dsp::Engine::Ubiquitin:
        ubiquitin(s, r);
        break;
    default:
        break;
    }
    return s;
}

// Larger means nearer to the viewer. The sum over three corners is not divided by 3, since only
// the order matters. The direction (0.48, 0.88) is at right angles to the screen's up direction in
// project, so the two pairs of factors belong together.
float depth(const Triangle& t) noexcept {
    float sum = 0.0f;
    for (const Vec3& p : t.p) sum += 0.48f * p.y + 0.88f * p.z;
    return sum;
}

std::vector<std::uint32_t> drawing_order(const Scene& s) {
    // A least-significant-digit radix sort over the depths' order keys, a
    // byte at a time: stable, and linear in the number of triangles.
    const std::size_t n = s.triangles.size();
    // Starts in scene order, which triangles of equal depth keep to the end because every pass is
    // stable.
    std::vector<std::uint32_t> order(n);
    std::vector<std::uint32_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = static_cast<std::uint32_t>(i);
        keys[i] = order_key(depth(s.triangles[i]));
    }
    std::vector<std::uint32_t> next(n);
    // Each pass relies on the order left by the lower bytes, so the passes must run upwards and
    // none may reorder equal bytes.
    for (unsigned shift = 0; shift < 32; shift += 8) {
        std::array<std::size_t, 257> start{};
        // Counting one place further up makes the running sum give the first position of each
        // bucket. Bytes 2, 0, 2 put bucket 0 at position 0 and bucket 2 at position 1.
        for (const std::uint32_t i : order) ++start[((keys[i] >> shift) & 0xFF) + 1];
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const std::uint32_t i : order) next[start[(keys[i] >> shift) & 0xFF]++] = i;
        order.swap(next);
    }
    return order;
}

// A parallel projection, so size does not depend on depth. Triangles come out from far to near
// with three vertices each; corners are not shared because each triangle has its own colour.
std::vector<MeshVertex> project(const Scene& s, const PanelRect& rect) {
    const float left = rect.min.x + 10.0f;
    const float right = rect.max.x - 10.0f;
    const float top = rect.min.y + 20.0f;
    const float bottom = rect.max.y - 20.0f;
    const float cx = (left + right) * 0.5f;
    const float cy = (top + bottom) * 0.5f;
    // The inner rectangle spans 9.6 units across and 2.6 upwards, scaled separately so the picture
    // fills panels of other proportions. At 500 by 300 points this gives 50 and 100 points per
    // unit, so (1, 0.5, 0) lands 50 right of and 44 above the centre.
    const float sx = (right - left) / 9.6f;
    const float sy = (bottom - top) / 2.6f;
    std::vector<MeshVertex> mesh;
    mesh.reserve(s.triangles.size() * 3);
    for (const std::uint32_t i : drawing_order(s)) {
        const Triangle& t = s.triangles[i];
        const ImU32 colour = shaded(t);
        for (const Vec3& p : t.p) {
            mesh.push_back({{cx + p.x * sx, cy - (0.88f * p.y - 0.48f * p.z) * sy}, colour});
        }
    }
    return mesh;
}

std::vector<Swatch> ubiquitin_swatches(const dsp::View& view, const PanelRect& rect) {
    std::vector<Swatch> out;
    // Three values make one colour and an incomplete last group is dropped. With no full group the
    // loop does not run, so n never divides as 0.
    const std::size_t n = view.secondary.size() / 3;
    const float w = rect.max.x - rect.min.x;
    const float h = rect.max.y - rect.min.y;
    for (std::size_t k = 0; k < n; ++k) {
        const auto channel = [&](std::size_t i) {
            return to_int<std::uint8_t>(clamped(view.secondary[i], 0.0, 255.0));
        };
        const float x =
            rect.min.x + w * (0.54f + 0.41f * static_cast<float>(k) / static_cast<float>(n));
        const float y = rect.min.y + 0.75f * h;
        // The strip spans 54 % to 95 % of the width. Each swatch is half a point wider than its
        // share, so neighbours overlap and no seam shows between them.
        out.push_back({{{x, y}, {x + 0.41f * w / static_cast<float>(n) + 0.5f, y + 0.08f * h}},
                       IM_COL32(channel(3 * k), channel(3 * k + 1), channel(3 * k + 2), 255)});
    }
    return out;
}

void draw(Painter& painter, const PanelRect& rect, int engine, const dsp::View& view) {
    // The clip holds until the function returns and therefore covers the background, the mesh and
    // the swatches.
    const ClipScope clip(painter, rect);
    const float band = (rect.max.y - rect.min.y) / 32.0f;
    for (int i = 0; i < 32; ++i) {
        // Dividing by 31 instead of 32 makes the last band reach the end colour exactly.
        const Rgb c = ramp({65, 54, 72}, {39, 32, 48}, i / 31.0);
        const float y = rect.min.y + band * static_cast<float>(i);
        painter.fill_rect({{rect.min.x, y}, {rect.max.x, y + band}}, IM_COL32(c.r, c.g, c.b, 255),
                          0.0f);
    }
    const std::vector<MeshVertex> mesh = project(scene(engine, view), rect);
    painter.mesh(mesh);
    // Painted after the mesh, so the colour strip lies on top of the scope curve.
    if (engine == dsp::Engine::Ubiquitin) {
        for (const Swatch& s : ubiquitin_swatches(view, rect))
            painter.fill_rect(s.rect, s.colour, 0.0f);
    }
}

} // namespace quillory::ui::sarnet::engine_scene
