/*
 * Builds channel permutations and crossfades between them. A change of order keeps the matrix in
 * effect as the starting point and sets the progress back to 0; each advance then moves it on, and
 * pairs pass through the blend until the progress reaches 1.
 */
#include "modules/quorl-dsp/color_order.hpp"

#include <algorithm>

namespace quorl::color_order {
namespace {

// Input channel feeding each output channel, per order.
constexpr std::array<std::array<std::uint8_t, 3>, kOrderCount> kSources = {{
    {0, 1, 2}, // RGB
    {2, 1, 0}, // BGR
    {1, 2, 0}, // GBR
    {1, 0, 2}, // GRB
    {0, 2, 1}, // RBG
    {2, 0, 1}, // BRG
}};

void multiply(const Matrix& m, const ColorPair& in, std::size_t at, ColorPair& out) noexcept {
    for (std::size_t row = 0; row < 3; ++row) {
        out[at + row] =
            m[row * 3] * in[at] + m[row * 3 + 1] * in[at + 1] + m[row * 3 + 2] * in[at + 2];
    }
}

} // namespace

Matrix permutation(std::uint8_t order) noexcept {
    const auto& src = kSources[std::min<std::uint8_t>(order, kOrderCount - 1)];
    Matrix m{};
    // The column holding the 1 is the input channel for that row: order 2 (GBR) sets m[1], m[5]
    // and m[6], so output red takes input green.
    for (std::size_t row = 0; row < 3; ++row) m[row * 3 + src[row]] = 1.0;
    return m;
}

Matrix ColorOrderFade::current() const noexcept {
    const Matrix target = permutation(order);
    if (fade >= 1.0) return target;
    Matrix m{};
    for (std::size_t i = 0; i < 9; ++i) m[i] = from[i] + (target[i] - from[i]) * fade;
    return m;
}

void ColorOrderFade::set_order(std::uint8_t new_order) noexcept {
    new_order = std::min<std::uint8_t>(new_order, kOrderCount - 1);
    if (new_order == order) return;
    // Must come before the two assignments below, since current() reads both order and fade. A
    // change halfway from RGB to BGR starts with 0.5 at m[0] and at m[2].
    from = current();
    order = new_order;
    fade = 0.0;
}

void ColorOrderFade::advance(double step) noexcept {
    if (fade < 1.0) fade = std::min(1.0, fade + step);
}

ColorPair ColorOrderFade::permuted_or_fading(const ColorPair& pair) const noexcept {
    const auto& src = kSources[std::min<std::uint8_t>(order, kOrderCount - 1)];
    ColorPair permuted{};
    for (std::size_t at : {std::size_t{0}, std::size_t{3}}) {
        for (std::size_t row = 0; row < 3; ++row) permuted[at + row] = pair[at + src[row]];
    }
    if (fade >= 1.0) return permuted;
    ColorPair start{};
    multiply(from, pair, 0, start);
    multiply(from, pair, 3, start);
    ColorPair out{};
    // The map is linear, so blending the two results equals applying current(), up to rounding.
    for (std::size_t i = 0; i < 6; ++i) out[i] = start[i] + (permuted[i] - start[i]) * fade;
    return out;
}

} // namespace quorl::color_order
