#pragma once
// Colour conventions shared by every colour stage, and the colour encoding
// that turns a pair of circuit colours into a pair of audio samples.
//
// A colour is (red, green, blue) in 0..1. A colour pair is six channels,
// R1 G1 B1 R2 G2 B2: colour 1 feeds the left channel, colour 2 the right.
// A colour's bytes are its channels quantised to floor(x * 255 + 0.5)
// (above 1: 255, not a number: 0); a 24-bit code packs them as
// R * 65536 + G * 256 + B and decodes to the sample (code - 2^23) * 2^-23.

#include "modules/numeric/numeric.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorl {

using Color = std::array<double, 3>;
using ColorPair = std::array<double, 6>;
using SamplePair = std::array<double, 2>;
using RgbBytes = std::array<std::uint8_t, 3>;

// What a colour stage hands on: the colours and the samples made from them.
struct ColorFrame {
    ColorPair colors{};
    SamplePair samples{};
};

inline constexpr std::uint32_t kMidCode = 8388608; // the code of silence
inline constexpr std::uint32_t kMaxCode = 16777215;

// The byte of one channel: 255 above 1, else floor(max(c, 0) * 255 + 0.5);
// not a number gives 0. Clamped first, c * 255 + 0.5 lies in 0.5..255.5,
// where truncation is the floor; no branch, as the colour stages call it
// for every channel of every sample.
inline std::uint8_t channel_byte(double c) noexcept {
    const double v = c > 1.0 ? 1.0 : (c > 0.0 ? c : 0.0);
    return static_cast<std::uint8_t>(static_cast<int>(v * 255.0 + 0.5));
}

// The channel clamped to 0..1, with anything not finite giving 0.
double unit_or_zero(double c) noexcept;

// Nibble-decimal reading of a byte: 10 * high nibble + low nibble (0..165).
constexpr std::uint8_t nibble_decimal(std::uint8_t b) noexcept {
    return static_cast<std::uint8_t>(10 * (b >> 4) + (b & 15));
}

constexpr std::uint32_t pack_code(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{b};
}
constexpr std::uint32_t pack_code(const RgbBytes& c) noexcept {
    return pack_code(c[0], c[1], c[2]);
}

constexpr RgbBytes unpack_code(std::uint32_t code) noexcept {
    return {static_cast<std::uint8_t>((code >> 16) & 255),
            static_cast<std::uint8_t>((code >> 8) & 255), static_cast<std::uint8_t>(code & 255)};
}

// (code - 8388608) * 2^-23: -1 for black, 1 - 2^-23 for white.
constexpr double code_sample(std::uint32_t code) noexcept {
    return (static_cast<double>(code) - 8388608.0) * (1.0 / 8388608.0);
}
constexpr double bytes_sample(const RgbBytes& c) noexcept {
    return code_sample(pack_code(c));
}

// A sample as a code: the sample clamped to -1..1 (not finite: 0), then
// floor(x * 8388608 + 0.5) + 8388608 limited to 0..16777215. Silence gives
// 8388608 and 1.0 gives 16777215.
// `sample_code` of a finite x (the callers' dry samples, made finite
// before they are mixed to mono), without checking it again.
inline std::uint32_t finite_sample_code(double x) noexcept {
    const double v = quillory::numeric::clamp(x, -1.0, 1.0);
    // y lies in -8388607.5..8388608.5: its floor from truncation, one
    // lower where truncation rounded a negative value up. The correction is
    // taken as a number, not as a branch: the sign of an audio sample is
    // what decides it, which no predictor guesses.
    const double y = v * 8388608.0 + 0.5;
    const std::int64_t truncated = static_cast<std::int64_t>(y);
    const std::int64_t code =
        truncated - std::int64_t{static_cast<double>(truncated) > y} + 8388608;
    return static_cast<std::uint32_t>(code > kMaxCode ? std::int64_t{kMaxCode} : code);
}
inline std::uint32_t sample_code(double x) noexcept {
    return finite_sample_code(quillory::numeric::finite_or_zero(x));
}

// A sample turned into the colour of its code's bytes.
Color sample_color(double x) noexcept;

// The bytes of the colour whose first channel is at `index` (0 or 3).
inline RgbBytes color_bytes(const ColorPair& pair, std::size_t index) noexcept {
    if (index > 3) return {0, 0, 0};
    return {channel_byte(pair[index]), channel_byte(pair[index + 1]),
            channel_byte(pair[index + 2])};
}

// `pack_code(color_bytes(pair, index))`, packed in registers: building the
// three bytes in memory and reading them back as one word stalls the
// store forwarding.
inline std::uint32_t color_code(const ColorPair& pair, std::size_t index) noexcept {
    if (index > 3) return 0;
    return (std::uint32_t{channel_byte(pair[index])} << 16) |
           (std::uint32_t{channel_byte(pair[index + 1])} << 8) |
           std::uint32_t{channel_byte(pair[index + 2])};
}

// Bytes divided by 255.
constexpr Color bytes_color(const RgbBytes& c) noexcept {
    return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
}

// The step of a linear 20 ms ramp at this rate; a rate that is not a
// positive finite number counts as 48000 Hz.
double ramp_step(double rate) noexcept;

namespace color_encoding {

namespace detail {

// A colour's three bytes as ints, read nibble-decimal with `icosik`.
struct Channels {
    int r, g, b;
};

inline Channels read_channels(bool icosik, const ColorPair& pair, std::size_t index) noexcept {
    if (index > 3) return {0, 0, 0};
    const std::uint8_t r = channel_byte(pair[index]);
    const std::uint8_t g = channel_byte(pair[index + 1]);
    const std::uint8_t b = channel_byte(pair[index + 2]);
    if (!icosik) return {r, g, b};
    return {nibble_decimal(r), nibble_decimal(g), nibble_decimal(b)};
}

constexpr std::uint32_t code_of(const Channels& c) noexcept {
    return (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) |
           static_cast<std::uint32_t>(c.b);
}

std::uint32_t subhex_of(const Channels& c) noexcept;

} // namespace detail

// Stateless; every operation takes the `icosik` flag (bytes read
// nibble-decimal) and a colour pair. `index` names a colour by its first
// channel, 0 or 3.
struct ColorEncoding {
    // The colour's bytes packed into a code, as a sample.
    static double color_sample(bool icosik, const ColorPair& pair, std::size_t index) noexcept;
    // The plain sample blended toward the subhex sample by x (0..1).
    static double output_sample(bool icosik, const ColorPair& pair, std::size_t index,
                                double x) noexcept {
        if (index > 3) return 0.0;
        const detail::Channels c = detail::read_channels(icosik, pair, index);
        const double base = code_sample(detail::code_of(c));
        if (x == 0.0) return base;
        const double s = code_sample(detail::subhex_of(c));
        if (x == 1.0) return s;
        return s * x + base * (1.0 - x);
    }
    // With `icosik`, each channel as its byte read nibble-decimal / 255.
    static ColorPair readout_colors(bool icosik, const ColorPair& pair) noexcept {
        if (!icosik) return pair;
        ColorPair out{};
        for (std::size_t i = 0; i < 6; ++i) out[i] = nibble_decimal(channel_byte(pair[i])) / 255.0;
        return out;
    }
    // `readout_colors`, or with `subhex` the subhex colours.
    static ColorPair output_colors(bool icosik, const ColorPair& pair, bool subhex) noexcept;
    // `readout_colors` blended toward the subhex colours by x.
    static ColorPair fading_output_colors(bool icosik, const ColorPair& pair, double x) noexcept {
        if (x == 0.0) return readout_colors(icosik, pair);
        return fading_subhex_colors(icosik, pair, x);
    }
    // `fading_output_colors` for x other than 0.
    static ColorPair fading_subhex_colors(bool icosik, const ColorPair& pair, double x) noexcept;

    // The subhex code of one colour.
    static std::uint32_t subhex_code(bool icosik, const ColorPair& pair,
                                     std::size_t index) noexcept;
};

// The subhex code of a colour given as bytes (already read nibble-decimal
// where that applies): pure red (255, 0, 0) gives cyan (0, 255, 255).
std::uint32_t subhex_of_bytes(const RgbBytes& c) noexcept;

} // namespace color_encoding
} // namespace quorl
