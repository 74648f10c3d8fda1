#pragma once
// Colour order: permutes the channels of both colours (RGB, BGR, GBR, GRB,
// RBG, BRG), crossfading the permutation matrix over 20 ms when the order
// changes. A change in the middle of a fade starts from the blended matrix.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quorl::color_order {

using Matrix = std::array<double, 9>; // row-major: output channel = row

inline constexpr std::uint8_t kOrderCount = 6;
inline constexpr std::array<std::string_view, kOrderCount> kOrderNames = {"RGB", "BGR", "GBR",
                                                                          "GRB", "RBG", "BRG"};

// The permutation matrix of an order; orders above 5 count as 5.
Matrix permutation(std::uint8_t order) noexcept;

struct ColorOrderFade {
    Matrix from{};     // the matrix the fade starts from
    double fade = 1.0; // progress toward the current order; 1 = complete
    std::uint8_t order = 0;

    // Starts a fade from the matrix in effect now; the same order changes
    // nothing. Orders above 5 are taken as 5.
    void set_order(std::uint8_t new_order) noexcept;
    // Moves the fade on by one sample's ramp step, up to 1.
    void advance(double step) noexcept;
    // The matrix in effect now.
    Matrix current() const noexcept;
    // Both colours of the pair through the current (possibly fading) matrix.
    ColorPair apply(const ColorPair& pair) const noexcept {
        if (order == 0 && fade >= 1.0) return pair; // RGB, settled
        return permuted_or_fading(pair);
    }

  private:
    ColorPair permuted_or_fading(const ColorPair& pair) const noexcept;
};

} // namespace quorl::color_order
