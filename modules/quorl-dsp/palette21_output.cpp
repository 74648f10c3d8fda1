#include "modules/quorl-dsp/palette21_output.hpp"

#include <cstring>

namespace quorl::palette21_output {

namespace {

// A channel's nearest palette level (0, 128 or 255 are the only ones): 0,
// 1 or 2, and 3 for 64, which lies as near to 0 as to 128.
constexpr int level_of(int c) noexcept {
    return c < 64 ? 0 : (c == 64 ? 3 : (c < 192 ? 1 : 2));
}

// The palette index of each of the 27 level triples, or -1.
constexpr std::array<int, 27> kCubeIndex = [] {
    std::array<int, 27> t{};
    t.fill(-1);
    for (std::size_t i = kPalette.size(); i-- > 0;) {
        const RgbBytes& p = kPalette[i];
        t[9 * level_of(p[0]) + 3 * level_of(p[1]) + level_of(p[2])] = static_cast<int>(i);
    }
    return t;
}();

// The palette by channel (and the entry's index) in lanes of four, padded
// with copies of entry 0 to a whole number of vectors.
using F4 = float __attribute__((vector_size(16)));
constexpr std::size_t kVectors = (kPalette.size() + 3) / 4;
using Column = std::array<float, 4 * kVectors>;
struct Columns {
    Column channel[3];
    Column index;
};
constexpr Columns kColumns = [] {
    Columns t{};
    for (std::size_t at = 0; at < 4 * kVectors; ++at) {
        const std::size_t i = at < kPalette.size() ? at : 0;
        for (std::size_t ch = 0; ch < 3; ++ch)
            t.channel[ch][at] = static_cast<float>(kPalette[i][ch]);
        t.index[at] = static_cast<float>(i);
    }
    return t;
}();
F4 lanes(const Column& c, std::size_t v) noexcept {
    F4 x;
    std::memcpy(&x, &c[4 * v], sizeof x);
    return x;
}

// The whole palette searched, every entry at once: each entry's key is
// 32 times its squared distance plus its index, so the smallest key is the
// nearest entry and, on a tie, the earlier one. Every key is an integer
// below 2^24, exact in a float.
std::size_t search(const RgbBytes& c) noexcept {
    F4 best{};
    for (std::size_t v = 0; v < kVectors; ++v) {
        F4 d{};
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const F4 delta = static_cast<float>(c[ch]) - lanes(kColumns.channel[ch], v);
            d += delta * delta;
        }
        const F4 key = d * 32.0f + lanes(kColumns.index, v);
        best = v == 0 ? key : (key < best ? key : best);
    }
    const F4 half = __builtin_shufflevector(best, best, 2, 3, 0, 1);
    best = half < best ? half : best;
    const F4 quarter = __builtin_shufflevector(best, best, 1, 0, 3, 2);
    best = quarter < best ? quarter : best;
    return static_cast<std::size_t>(static_cast<int>(best[0]) & 31);
}

// The squared distance is a sum over the channels: where every channel has
// one nearest level and the palette holds that triple, it is the one
// nearest colour; elsewhere the whole palette is searched.
std::size_t nearest_by_levels(const RgbBytes& c) noexcept {
    const int r = level_of(c[0]), g = level_of(c[1]), b = level_of(c[2]);
    if (r != 3 && g != 3 && b != 3) {
        const int i = kCubeIndex[static_cast<std::size_t>(9 * r + 3 * g + b)];
        if (i >= 0) return static_cast<std::size_t>(i);
    }
    return search(c);
}

// The colours nearer to one palette entry than to any other (ties going to
// the earlier entry) form a convex region, so a cell whose eight corners
// share their nearest entry holds it everywhere: the table keeps it, and
// `kMixed` for the cells a region boundary crosses.
std::array<std::uint8_t, cells::kCount * cells::kCount * cells::kCount> cell_table() noexcept {
    std::array<std::uint8_t, cells::kCount * cells::kCount * cells::kCount> t{};
    constexpr int kLast = (1 << cells::kBits) - 1;
    std::size_t at = 0;
    for (int r = 0; r < cells::kCount; ++r) {
        for (int g = 0; g < cells::kCount; ++g) {
            for (int b = 0; b < cells::kCount; ++b) {
                std::size_t first = 0;
                bool same = true;
                for (int corner = 0; corner < 8 && same; ++corner) {
                    const auto at_corner = [&](int cell, int bit) {
                        return static_cast<std::uint8_t>((cell << cells::kBits) +
                                                         ((corner & bit) ? kLast : 0));
                    };
                    const std::size_t i =
                        nearest_by_levels({at_corner(r, 4), at_corner(g, 2), at_corner(b, 1)});
                    if (corner == 0) first = i;
                    same = i == first;
                }
                t[at++] = same ? static_cast<std::uint8_t>(first) : cells::kMixed;
            }
        }
    }
    return t;
}

} // namespace

// Built once when the library loads (262,144 corners), read on the audio
// thread.
const std::array<std::uint8_t, cells::kCount* cells::kCount* cells::kCount> cells::kIndex =
    cell_table();

std::size_t cells::nearest_in_mixed(const RgbBytes& c) noexcept {
    return nearest_by_levels(c);
}

std::size_t nearest_index(const RgbBytes& c) noexcept {
    return nearest_index_of_code(pack_code(c));
}

std::uint32_t nearest(const RgbBytes& c) noexcept {
    return pack_code(kPalette[nearest_index(c)]);
}

} // namespace quorl::palette21_output
