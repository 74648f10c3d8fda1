/*
 * Packs two byte colours into one six-channel pair, the first in channels 0 to 2 and the second in
 * 3 to 5, and takes either half back out as a colour or as bytes.
 */
#pragma once
// Small helpers shared by the colour-chain tests.

#include "modules/quorl-dsp/color_encoding.hpp"

namespace quorl::test_colors {

inline ColorPair pair_of(const RgbBytes& a, const RgbBytes& b) {
    const Color ca = bytes_color(a), cb = bytes_color(b);
    return {ca[0], ca[1], ca[2], cb[0], cb[1], cb[2]};
}

inline Color first(const ColorPair& p) {
    return {p[0], p[1], p[2]};
}
inline Color second(const ColorPair& p) {
    return {p[3], p[4], p[5]};
}

inline RgbBytes bytes_of(const Color& c) {
    return {channel_byte(c[0]), channel_byte(c[1]), channel_byte(c[2])};
}

} // namespace quorl::test_colors
