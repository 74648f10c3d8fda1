#pragma once
// The orbit curves: the tape's family of odd saturating transfer curves,
// selected by the bias and the coating's material state. OrbitCache blends
// the four neighbouring stored curves of a selection, builds the cubic
// segment of the blend lazily, and gives y(x) with its first and second
// antiderivatives F1 and F2 (for antiderivative anti-aliasing). Beyond
// |x| = 4 every curve continues with a closed-form tail toward 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/brennet-dsp/tables.hpp"

namespace brennet::orbit {

inline constexpr std::size_t kSegments = tables::kOrbitPoints - 1; // 1024
inline constexpr double kPointsPerUnit = 256.0;
inline constexpr double kCubicLimit = 4.0;

// Closed-form continuation of one stored curve beyond x = 4.
struct Tail {
    double p1_end = 0.0; // P1 at x = 4
    double p2_end = 0.0; // P2 at x = 4
    double rho = 0.0;    // 1 - y(4)
    double eps = 0.0;    // rho / end slope
    double value(double x) const noexcept;
    double first(double x) const noexcept;
    double second(double x) const noexcept;
};

// Cumulative integrals of every stored curve (the layout of ORBIT_VALUES):
// p1[i] = integral of y from 0 to i / 256, p2[i] = integral of F1; and the
// tail of every curve.
struct Prefix {
    std::vector<double> p1, p2;
    std::vector<Tail> tails; // [row][column]
};

// The process-wide prefix tables, built on first use under a one-time
// initialisation. Call it while an audio side is built, never per sample.
const Prefix& prefix();

// Coefficients of the segment cubic between points i and i + 1 of a curve
// given by its point function.
struct Cubic {
    double c0, c1, c2, c3;
};
template <typename PointFn> Cubic segment_cubic(PointFn&& y, std::size_t i) {
    const auto tangent = [&](std::size_t k) {
        if (k == 0) return (8.0 * y(1) - y(2)) / 6.0; // uses y(-x) = -y(x)
        if (k == kSegments)
            return (3.0 * y(kSegments) - 4.0 * y(kSegments - 1) + y(kSegments - 2)) / 2.0;
        return (y(k + 1) - y(k - 1)) / 2.0;
    };
    const double y0 = y(i), y1 = y(i + 1), m0 = tangent(i), m1 = tangent(i + 1);
    return {y0, m0, 3.0 * (y1 - y0) - 2.0 * m0 - m1, 2.0 * (y0 - y1) + m0 + m1};
}

// y of one stored curve (no blending) at x >= 0.
double row(std::size_t r, std::size_t c, double x);

class OrbitCache {
  public:
    struct Cell {
        double c0 = 0, c1 = 0, c2 = 0, c3 = 0, p1 = 0, p2 = 0;
        std::uint32_t stamp = 0;
    };

    OrbitCache();

    // Selects the blend for bias key s (bias x 0.3) and material value e;
    // keys within 1e-6 of the stored ones change nothing. Returns whether
    // the generation advanced.
    bool select(double s, double e) noexcept;
    // Forces the next selection (keys -1).
    void clear_keys() noexcept { bias_key_ = material_key_ = -1.0; }

    const Cell& cell(std::size_t i) noexcept;
    double point(std::size_t i) const noexcept;
    double blend(const double* table, std::size_t i) const noexcept;

    // y(x) after selecting (s, e).
    double get(double x, double s, double e) noexcept;
    // With the current selection: y, F1 and F2 at any x.
    double value(double x) noexcept;
    double first(double x) noexcept;
    double second(double x) noexcept;
    // F1 (order 1) or F2 (order 2) of the blend for x >= 4.
    double tail(int order, double x) const noexcept;
    // F1 and F2 at |x| < 4 on cell k with fraction t.
    static double first_on(const Cell& c, double t) noexcept {
        return (((c.c3 * t / 4.0 + c.c2 / 3.0) * t + c.c1 / 2.0) * t + c.c0) * t / kPointsPerUnit +
               c.p1;
    }
    static double second_on(const Cell& c, double t) noexcept {
        return (((c.c3 * t / 20.0 + c.c2 / 12.0) * t + c.c1 / 6.0) * t + c.c0 / 2.0) * t * t /
                   65536.0 +
               t / kPointsPerUnit * c.p1 + c.p2;
    }

    std::uint32_t generation() const noexcept { return generation_; }
    double bias_key() const noexcept { return bias_key_; }
    double material_key() const noexcept { return material_key_; }
    std::size_t column() const noexcept { return column_; }
    std::size_t row_index() const noexcept { return row_; }
    double column_fraction() const noexcept { return column_fraction_; }
    double row_weight() const noexcept { return row_weight_; }

  private:
    double blend_tail(int order, double x) const noexcept;

    std::array<Cell, kSegments> cells_{};
    const Prefix* prefix_;
    std::size_t column_ = 0;
    std::size_t row_ = 0;
    double column_fraction_ = 0.0;
    double row_weight_ = 0.0;
    double bias_key_ = -1.0;
    double material_key_ = -1.0;
    std::uint32_t generation_ = 1;
};

} // namespace brennet::orbit
