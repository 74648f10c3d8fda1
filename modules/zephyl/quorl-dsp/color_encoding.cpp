/*
 * Converts between floating-point colour channels, bytes, packed codes and audio samples, keeping
 * no state between calls. Three consecutive channels of a pair become a byte triple, which
 * nibble_decimal remaps when icosik is set. That triple yields either the direct sample or the
 * subhex code, built from its snapped nibbles. The output functions choose between the two or
 * blend them by x, from 0 for direct to 1 for subhex.
 */
#include "modules/zephyl/quorl-dsp/color_encoding.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quorl {

namespace num = quillory::numeric;

std::uint8_t channel_byte(double c) noexcept {
    if (c > 1.0) return 255;
    if (!(c > 0.0)) return 0; // also not a number
    // c * 255 + 0.5 lies in (0.5, 255.5]: truncation is the floor here.
    return static_cast<std::uint8_t>(std::min(static_cast<int>(c * 255.0 + 0.5), 255));
}

double unit_or_zero(double c) noexcept {
    // Infinities become 0 here, whereas channel_byte turns positive infinity into 255.
    if (!std::isfinite(c)) return 0.0;
    return num::clamp(c, 0.0, 1.0);
}

std::uint32_t sample_code(double x) noexcept {
    const double v = num::clamp(num::finite_or_zero(x), -1.0, 1.0);
    // Zero lands mid-scale at 8388608 and -1 gives 0, while +1 reaches 16777216 before the clamp
    // to kMaxCode.
    const std::int64_t code =
        num::saturating_cast<std::int64_t>(std::floor(v * 8388608.0 + 0.5)) + 8388608;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(code, 0, kMaxCode));
}

Color sample_color(double x) noexcept {
    return bytes_color(unpack_code(sample_code(x)));
}

RgbBytes color_bytes(const ColorPair& pair, std::size_t index) noexcept {
    assert(index <= 3);
    // The last valid start is 3, since index + 2 must stay within the six channels.
    if (index > 3) return {0, 0, 0};
    return {channel_byte(pair[index]), channel_byte(pair[index + 1]),
            channel_byte(pair[index + 2])};
}

double ramp_step(double rate) noexcept {
    // The fallback is the 48 kHz step: 0.02 * 48000 = 960 steps from 0 to 1.
    if (!(rate > 0.0) || !std::isfinite(rate)) return 1.0 / 960.0;
    return 1.0 / (0.02 * rate);
}

namespace color_encoding {
namespace {

RgbBytes read_bytes(bool icosik, const ColorPair& pair, std::size_t index) noexcept {
    RgbBytes b = color_bytes(pair, index);
    if (icosik) {
        for (auto& v : b) v = nibble_decimal(v);
    }
    return b;
}

constexpr int snap(int nibble) noexcept {
    return nibble < 5 ? 0 : (nibble < 12 ? 8 : 15);
}
constexpr int snapped(int byte) noexcept {
    return 16 * snap(byte >> 4) + snap(byte & 15);
}
constexpr int wrap256(int v) noexcept {
    // The remainder keeps its sign in C++, so adding 256 brings negatives into range: -1 gives
    // 255.
    return ((v % 256) + 256) % 256;
}

Color subhex_color(bool icosik, const ColorPair& pair, std::size_t index) noexcept {
    return bytes_color(unpack_code(ColorEncoding::subhex_code(icosik, pair, index)));
}

} // namespace

std::uint32_t subhex_of_bytes(const RgbBytes& c) noexcept {
    const int r = c[0], g = c[1], b = c[2];
    const int p = -snapped(r);
    const int q = 16 * snap(g >> 4) - snap(g & 15);
    const int t = -(16 * snap(g & 15) + snap(b >> 4));
    // Since m is at most p and at least -255, red needs no wrap, but green and blue can pass 255.
    // Bytes 0x10, 0x80, 0xFF give p = 0, q = 128, t = -15, so m = -15 and the result is 15, 143
    // and 270 - 256 = 14.
    const int m = std::min({p, q, t});
    const int red = p - m; // always 0..255
    const int green = wrap256(q - m);
    const int blue = wrap256(snapped(b) - m);
    return pack_code(static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                     static_cast<std::uint8_t>(blue));
}

std::uint32_t ColorEncoding::subhex_code(bool icosik, const ColorPair& pair,
                                         std::size_t index) noexcept {
    return subhex_of_bytes(read_bytes(icosik, pair, index));
}

double ColorEncoding::color_sample(bool icosik, const ColorPair& pair, std::size_t index) noexcept {
    assert(index <= 3);
    if (index > 3) return 0.0;
    return bytes_sample(read_bytes(icosik, pair, index));
}

double ColorEncoding::output_sample(bool icosik, const ColorPair& pair, std::size_t index,
                                    double x) noexcept {
    const double base = color_sample(icosik, pair, index);
    // An index above 3 leaves with the 0.0 from color_sample, before subhex_code reads the pair.
    if (x == 0.0 || index > 3) return base;
    const double s = code_sample(subhex_code(icosik, pair, index));
    if (x == 1.0) return s;
    return s * x + base * (1.0 - x);
}

ColorPair ColorEncoding::readout_colors(bool icosik, const ColorPair& pair) noexcept {
    // Without icosik the channels pass through unrounded and unclamped.
    if (!icosik) return pair;
    ColorPair out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = nibble_decimal(channel_byte(pair[i])) / 255.0;
    return out;
}

ColorPair ColorEncoding::output_colors(bool icosik, const ColorPair& pair, bool subhex) noexcept {
    if (!subhex) return readout_colors(icosik, pair);
    const Color a = subhex_color(icosik, pair, 0);
    const Color b = subhex_color(icosik, pair, 3);
    return {a[0], a[1], a[2], b[0], b[1], b[2]};
}

ColorPair ColorEncoding::fading_output_colors(bool icosik, const ColorPair& pair,
                                              double x) noexcept {
    if (x == 0.0) return readout_colors(icosik, pair);
    const ColorPair sub = output_colors(icosik, pair, true);
    if (x == 1.0) return sub;
    const ColorPair plain = readout_colors(icosik, pair);
    ColorPair out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = x * sub[i] + (1.0 - x) * plain[i];
    return out;
}

} // namespace color_encoding
} // namespace quorl
