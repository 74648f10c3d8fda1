/*
 * Builds the chain of shrinking copies of an RGBA picture by area averaging. mipmap_levels checks
 * the size of the pixel data, then feeds each result back into half_size until both sides are 1.
 * half_size gets the weights of each axis from area_taps and multiplies them per pixel, so odd
 * sizes lose no row or column.
 */
#include "framework/platform/mipmaps.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quillory::framework::platform {
namespace {

// One output pixel's share of the input pixels along one axis: input index
// and the part of the output pixel it covers.
struct Tap {
    std::uint32_t index;
    float weight;
};

// The taps of each output pixel when `from` pixels shrink to `to`.
std::vector<std::vector<Tap>> area_taps(std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<Tap>> taps(to);
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    for (std::uint32_t i = 0; i < to; ++i) {
        // Shrinking 5 to 2 gives a ratio of 2.5: output 0 spans 0 to 2.5 and takes inputs 0, 1 and
        // 2 with weights 0.4, 0.4 and 0.2. The weights of one output pixel add up to 1, apart from
        // rounding.
        const double lo = i * ratio;
        const double hi = (i + 1) * ratio;
        const auto first = static_cast<std::uint32_t>(std::floor(lo));
        // Capped at the input size, since rounding in hi could otherwise reach one pixel past the
        // end.
        const auto last = std::min(from, static_cast<std::uint32_t>(std::ceil(hi)));
        for (std::uint32_t k = first; k < last; ++k) {
            const double covered = std::min(hi, k + 1.0) - std::max(lo, static_cast<double>(k));
            if (covered > 0.0) taps[i].push_back({k, static_cast<float>(covered / ratio)});
        }
    }
    return taps;
}

std::uint8_t to_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

Image half_size(const Image& in) {
    Image out;
    out.width = std::max<std::uint32_t>(in.width / 2, 1);
    out.height = std::max<std::uint32_t>(in.height / 2, 1);
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    const auto across = area_taps(in.width, out.width);
    const auto down = area_taps(in.height, out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            double weighted[3] = {0, 0, 0};
            double plain[3] = {0, 0, 0};
            double alpha = 0.0;
            for (const Tap& ty : down[y]) {
                const std::uint8_t* row = &in.rgba[std::size_t{ty.index} * in.width * 4];
                for (const Tap& tx : across[x]) {
                    const std::uint8_t* px = row + std::size_t{tx.index} * 4;
                    const double w = static_cast<double>(ty.weight) * tx.weight;
                    // A white opaque pixel beside a clear black one gives alpha 127.5, stored as
                    // 128, and colour 255 * 127.5 / 127.5 = 255.
                    const double wa = w * px[3];
                    for (int c = 0; c < 3; ++c) {
                        weighted[c] += wa * px[c];
                        plain[c] += w * px[c];
                    }
                    alpha += wa;
                }
            }
            std::uint8_t* px = &out.rgba[(std::size_t{y} * out.width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // With no alpha to divide by, the plain average supplies the colour.
                px[c] = to_byte(alpha > 0.0 ? weighted[c] / alpha : plain[c]);
            }
            px[3] = to_byte(alpha);
        }
    }
    return out;
}

} // namespace

std::vector<Image> mipmap_levels(const Image& image) {
    std::vector<Image> levels;
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return levels;
    }
    // previous points into levels, so push_back must not reallocate. A 32-bit side reaches 1 after
    // at most 31 halvings, so 32 slots are enough.
    levels.reserve(32);
    const Image* previous = &image;
    while (previous->width > 1 || previous->height > 1) {
        levels.push_back(half_size(*previous));
        previous = &levels.back();
    }
    return levels;
}

} // namespace quillory::framework::platform
