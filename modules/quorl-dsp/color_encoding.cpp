/*
 * Converts between samples, packed colour codes and colours, and derives the subhex form of a
 * colour. A sample becomes a colour by way of its code and bytes; in the other direction the
 * channels read from a colour pair are packed into a code and then turned into a sample. The
 * subhex form coarsens those channels and mixes them before packing, and the output functions give
 * it, the plain read-out or a blend of both.
 */
#include "modules/quorl-dsp/color_encoding.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quorl {

namespace num = quillory::numeric;

double unit_or_zero(double c) noexcept {
    // Comes before the clamp so that positive infinity gives 0 rather than 1.
    if (!std::isfinite(c)) return 0.0;
    return num::clamp(c, 0.0, 1.0);
}

Color sample_color(double x) noexcept {
    return bytes_color(unpack_code(sample_code(x)));
}

double ramp_step(double rate) noexcept {
    // Written as a negation so that not-a-number is caught too. The fallback equals the step at a
    // rate of 48000, as 0.02 * 48000 is 960.
    if (!(rate > 0.0) || !std::isfinite(rate)) return 1.0 / 960.0;
    return 1.0 / (0.02 * rate);
}

namespace color_encoding {
namespace {

using detail::Channels;
using detail::code_of;
using detail::read_channels;

constexpr int snap(int nibble) noexcept {
    return nibble < 5 ? 0 : (nibble < 12 ? 8 : 15);
}
// Each nibble is snapped by itself: 0x6D has 6 and 13, which become 8 and 15, giving 143.
constexpr int snapped(int byte) noexcept {
    return 16 * snap(byte >> 4) + snap(byte & 15);
}
// The % operator keeps the sign of v, so -16 needs the added 256 to come out as 240.
constexpr int wrap256(int v) noexcept {
    return ((v % 256) + 256) % 256;
}

Color subhex_color(bool icosik, const ColorPair& pair, std::size_t index) noexcept {
    return bytes_color(unpack_code(ColorEncoding::subhex_code(icosik, pair, index)));
}

} // namespace

std::uint32_t detail::subhex_of(const Channels& c) noexcept {
    const int r = c.r, g = c.g, b = c.b;
    const int p = -snapped(r);
    const int q = 16 * snap(g >> 4) - snap(g & 15);
    const int t = -(16 * snap(g & 15) + snap(b >> 4));
    // Taking away the smallest leaves no difference negative. Red stays within a byte since p is
    // at most 0 and m at least -255, but green can reach 495 and blue 510, so those wrap. For 255,
    // 255, 255 the three are -255, 225 and -255, and the result is 0, 224, 254.
    const int m = std::min({p, q, t});
    const int red = p - m; // always 0..255
    const int green = wrap256(q - m);
    const int blue = wrap256(snapped(b) - m);
    return pack_code(static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                     static_cast<std::uint8_t>(blue));
}

std::uint32_t subhex_of_bytes(const RgbBytes& c) noexcept {
    return detail::subhex_of({c[0], c[1], c[2]});
}

std::uint32_t ColorEncoding::subhex_code(bool icosik, const ColorPair& pair,
                                         std::size_t index) noexcept {
    return detail::subhex_of(read_channels(icosik, pair, index));
}

double ColorEncoding::color_sample(bool icosik, const ColorPair& pair, std::size_t index) noexcept {
    assert(index <= 3);
    // Where assert is compiled out, an index past 3 gives 0 and reads no channels.
    if (index > 3) return 0.0;
    return code_sample(code_of(read_channels(icosik, pair, index)));
}

ColorPair ColorEncoding::output_colors(bool icosik, const ColorPair& pair, bool subhex) noexcept {
    if (!subhex) return readout_colors(icosik, pair);
    const Color a = subhex_color(icosik, pair, 0);
    const Color b = subhex_color(icosik, pair, 3);
    return {a[0], a[1], a[2], b[0], b[1], b[2]};
}

ColorPair ColorEncoding::fading_subhex_colors(bool icosik, const ColorPair& pair,
                                              double x) noexcept {
    const ColorPair sub = output_colors(icosik, pair, true);
    if (x == 1.0) return sub;
    const ColorPair plain = readout_colors(icosik, pair);
    ColorPair out{};
    // x is the share of the subhex colour: at 0.25, channels of 1.0 and 0.2 give 0.25 + 0.15 =
    // 0.4.
    for (std::size_t i = 0; i < 6; ++i) out[i] = x * sub[i] + (1.0 - x) * plain[i];
    return out;
}

} // namespace color_encoding
} // namespace quorl
