// Conversion between a parameter's value and its 0..1 control position.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <cmath>

namespace sarnet::dsp::graph {

namespace num = quillory::numeric;

namespace {

// Looks up a parameter's row and converts between its value and a 0..1 position, linearly or by
// ratio.
const ParamSpec* row_of(std::uint64_t engine, std::uint64_t row) noexcept {
    const std::optional<Engine> e = Engine::from_index(engine);
    return e ? spec_row(*e, row) : nullptr;
}

bool logarithmic(const ParamSpec& r) noexcept {
    // A ratio scale needs a positive minimum, since both directions divide by it.
    return r.log && r.min > 0.0;
}

} // namespace

double normalize(std::uint64_t engine, std::uint64_t row, double v) noexcept {
    const ParamSpec* r = row_of(engine, row);
    if (!r) return 0.0;
    v = std::isfinite(v) ? num::clamp(v, r->min, r->max) : r->default_value;
    if (!(r->max > r->min)) return 0.0; // a single-valued row sits at 0
    // Rate 180 in 20..1200 gives ln 9 / ln 60, about 0.54. The clamp above keeps the logarithm's
    // argument at 1 or more.
    if (logarithmic(*r)) return std::log(v / r->min) / std::log(r->max / r->min);
    return (v - r->min) / (r->max - r->min);
}

double denormalize(std::uint64_t engine, std::uint64_t row, double p) noexcept {
    const ParamSpec* r = row_of(engine, row);
    if (!r) return 0.0;
    if (!std::isfinite(p)) return r->default_value;
    p = num::clamp(p, 0.0, 1.0);
    double v =
        logarithmic(*r) ? r->min * std::pow(r->max / r->min, p) : r->min + p * (r->max - r->min);
    // A choice row lands on a whole number: position 0.5 of an off/on row becomes 1.
    if (!r->choices.empty()) v = num::round_half_away(v);
    return num::clamp(v, r->min, r->max);
}

} // namespace sarnet::dsp::graph
