/*
 * Evaluates blended saturation curves and their first two integrals from sampled tables. The
 * integrals of each stored curve are accumulated once for the process, together with the constants
 * of its tail. An OrbitCache picks four neighbouring curves and their weights in select(), and
 * cell() then computes a segment when it is first read under that selection. value(), first() and
 * second() use those cells below 4 and the blended tails from there on. Before a first select()
 * the cache reads the first stored curve, as its weights start at zero.
 */
#include "modules/brennet-dsp/orbit.hpp"

#include <cmath>

#include "modules/numeric/numeric.hpp"

namespace brennet::orbit {

using tables::kOrbitColumns;
using tables::kOrbitPoints;
using tables::kOrbitRows;
using tables::orbit_index;
using tables::ORBIT_VALUES;

// At x = 4 this gives 1 - rho, the last stored point, with slope rho / eps, so value and slope
// both continue from the cubic. With rho 0.02 and eps 2, x = 6 gives 0.99.
double Tail::value(double x) const noexcept {
    const double u = x - kCubicLimit;
    return 1.0 - rho * eps / (u + eps);
}

double Tail::first(double x) const noexcept {
    const double u = x - kCubicLimit;
    return p1_end + u - rho * eps * std::log1p(u / eps);
}

// Integrates first() term by term, starting from p2_end so that no jump appears at x = 4. log1p
// keeps its precision when u is small against eps.
double Tail::second(double x) const noexcept {
    const double u = x - kCubicLimit;
    return p2_end + p1_end * u + u * u / 2.0 - rho * eps * ((u + eps) * std::log1p(u / eps) - u);
}

namespace {

Prefix build_prefix() {
    Prefix p;
    p.p1.assign(tables::kOrbitSize, 0.0);
    p.p2.assign(tables::kOrbitSize, 0.0);
    p.tails.resize(kOrbitRows * kOrbitColumns);
    for (std::size_t r = 0; r < kOrbitRows; ++r)
        for (std::size_t c = 0; c < kOrbitColumns; ++c) {
            const double* y = &ORBIT_VALUES[orbit_index(r, c, 0)];
            double* p1 = &p.p1[orbit_index(r, c, 0)];
            double* p2 = &p.p2[orbit_index(r, c, 0)];
            const auto point = [y](std::size_t i) { return y[i]; };
            for (std::size_t i = 0; i < kSegments; ++i) {
                const Cubic k = segment_cubic(point, i);
                // The exact integral of the cubic over its segment; the division turns the
                // unit-length fraction into x.
                p1[i + 1] = p1[i] + (k.c0 + k.c1 / 2.0 + k.c2 / 3.0 + k.c3 / 4.0) / kPointsPerUnit;
                // The area gathered so far acts over the whole segment width, and the rest is the
                // cubic integrated twice, hence 256 squared. It reads p1[i], the value at the
                // segment's start.
                p2[i + 1] = p2[i] + p1[i] / kPointsPerUnit +
                            (k.c0 / 2.0 + k.c1 / 6.0 + k.c2 / 12.0 + k.c3 / 20.0) / 65536.0;
            }
            Tail& t = p.tails[r * kOrbitColumns + c];
            // The one-sided difference that segment_cubic uses for its last tangent, here per unit
            // of x: half of 256 is 128. Both must agree for the tail to join smoothly.
            const double end_slope =
                (3.0 * y[kSegments] - 4.0 * y[kSegments - 1] + y[kSegments - 2]) * 128.0;
            t.p1_end = p1[kSegments];
            t.p2_end = p2[kSegments];
            t.rho = 1.0 - y[kSegments];
            t.eps = t.rho / end_slope;
        }
    return p;
}

} // namespace

const Prefix& prefix() {
    // The language runs this initialiser once, even with several threads calling; the others wait
    // for it.
    static const Prefix table = build_prefix();
    return table;
}

double row(std::size_t r, std::size_t c, double x) {
    const double* y = &ORBIT_VALUES[orbit_index(r, c, 0)];
    // Expects x >= 0, because the position below is cast to an unsigned index.
    if (x >= kCubicLimit) return prefix().tails[r * kOrbitColumns + c].value(x);
    const double pos = x * kPointsPerUnit;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(pos), kSegments - 1);
    const double t = pos - static_cast<double>(k);
    const Cubic q = segment_cubic([y](std::size_t i) { return y[i]; }, k);
    return ((q.c3 * t + q.c2) * t + q.c1) * t + q.c0;
}

OrbitCache::OrbitCache() : prefix_(&prefix()) {}

bool OrbitCache::select(double s, double e) noexcept {
    if (!std::isfinite(s)) s = 0.3;
    if (!std::isfinite(e)) e = tables::kOrbitMaterial[0];
    // The stored keys stay as they were on this return, so slow drift adds up against them and
    // triggers a new selection once it passes 1e-6.
    if (std::fabs(s - bias_key_) <= 1e-6 && std::fabs(e - material_key_) <= 1e-6) return false;
    bias_key_ = s;
    material_key_ = e;
    const auto& mat = tables::kOrbitMaterial;
    // At e equal to the middle material the lower pair is used with weight 1, which is the same
    // curve the upper pair gives with weight 0.
    row_ = e > mat[1] ? 1 : 0;
    row_weight_ = quillory::numeric::clamp((e - mat[row_]) / (mat[row_ + 1] - mat[row_]), 0.0, 1.0);
    // Bias 0.5 to 1.42 spans positions 0 to 32. For s = 0.3 the position is about 17.39, so column
    // 17 with fraction 0.39.
    const double pos = quillory::numeric::clamp((s / 0.3 - 0.5) * 32.0 / 0.92, 0.0, 32.0);
    column_ = std::min<std::size_t>(static_cast<std::size_t>(pos), kOrbitColumns - 2);
    column_fraction_ = pos - static_cast<double>(column_);
    // A new generation makes all cells stale without touching them. On wraparound the stamps are
    // cleared and counting restarts at 1, so an old stamp cannot match and 0 still means never
    // filled.
    if (++generation_ == 0) {
        for (auto& c : cells_) c.stamp = 0;
        generation_ = 1;
    }
    return true;
}

// Blends between columns, then between rows. Integration is linear, so the same weights applied to
// the prefix tables give the integrals of the blended curve.
double OrbitCache::blend(const double* table, std::size_t i) const noexcept {
    const double* lo = &table[orbit_index(row_, column_, 0)];
    const double* lo_next = lo + kOrbitPoints;
    const double* hi = &table[orbit_index(row_ + 1, column_, 0)];
    const double* hi_next = hi + kOrbitPoints;
    const double a = lo[i] + column_fraction_ * (lo_next[i] - lo[i]);
    const double b = hi[i] + column_fraction_ * (hi_next[i] - hi[i]);
    return a + row_weight_ * (b - a);
}

double OrbitCache::point(std::size_t i) const noexcept {
    return blend(ORBIT_VALUES, i);
}

const OrbitCache::Cell& OrbitCache::cell(std::size_t i) noexcept {
    Cell& c = cells_[i];
    // The segment's tangents also read the points next to it, so a cell costs several blends;
    // later reads in this generation reuse it.
    if (c.stamp != generation_) {
        const Cubic q = segment_cubic([this](std::size_t k) { return point(k); }, i);
        c.c0 = q.c0;
        c.c1 = q.c1;
        c.c2 = q.c2;
        c.c3 = q.c3;
        c.p1 = blend(prefix_->p1.data(), i);
        c.p2 = blend(prefix_->p2.data(), i);
        c.stamp = generation_;
    }
    return c;
}

// Evaluates the four tails and blends the results. Blending rho and eps instead would give another
// curve, which would not meet the cells at x = 4.
double OrbitCache::blend_tail(int order, double x) const noexcept {
    const auto& tails = prefix_->tails;
    const auto eval = [order, x](const Tail& t) {
        return order == 0 ? t.value(x) : order == 1 ? t.first(x) : t.second(x);
    };
    const double v00 = eval(tails[row_ * kOrbitColumns + column_]);
    const double v01 = eval(tails[row_ * kOrbitColumns + column_ + 1]);
    const double v10 = eval(tails[(row_ + 1) * kOrbitColumns + column_]);
    const double v11 = eval(tails[(row_ + 1) * kOrbitColumns + column_ + 1]);
    const double a = v00 + column_fraction_ * (v01 - v00);
    const double b = v10 + column_fraction_ * (v11 - v10);
    return a + row_weight_ * (b - a);
}

double OrbitCache::tail(int order, double x) const noexcept {
    return blend_tail(order, x);
}

double OrbitCache::value(double x) noexcept {
    const double ax = std::fabs(x);
    double y;
    if (ax < kCubicLimit) {
        const double pos = ax * kPointsPerUnit;
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(pos), kSegments - 1);
        const double t = pos - static_cast<double>(k);
        const Cell& c = cell(k);
        y = ((c.c3 * t + c.c2) * t + c.c1) * t + c.c0;
    } else {
        y = blend_tail(0, ax);
    }
    // The curves are odd, so only the magnitude is looked up and the sign is put back here.
    return x < 0.0 ? -y : y;
}

// The integral of an odd function is even, so no sign is restored.
double OrbitCache::first(double x) noexcept {
    const double ax = std::fabs(x);
    if (ax >= kCubicLimit) return blend_tail(1, ax);
    const double pos = ax * kPointsPerUnit;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(pos), kSegments - 1);
    return first_on(cell(k), pos - static_cast<double>(k));
}

double OrbitCache::second(double x) noexcept {
    const double ax = std::fabs(x);
    double f;
    if (ax >= kCubicLimit) {
        f = blend_tail(2, ax);
    } else {
        const double pos = ax * kPointsPerUnit;
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(pos), kSegments - 1);
        f = second_on(cell(k), pos - static_cast<double>(k));
    }
    // Integrating the even F1 from 0 gives an odd function again, so the sign returns.
    return x < 0.0 ? -f : f;
}

double OrbitCache::get(double x, double s, double e) noexcept {
    select(s, e);
    return value(x);
}

} // namespace brennet::orbit
