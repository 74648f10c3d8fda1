#include "modules/quorl-dsp/palette21_output.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace quorl::palette21_output {

namespace {

// The cell of each channel value: its first and last values.
constexpr int cell_first(int cell) noexcept {
    return cell << cells::kBits;
}
constexpr int cell_last(int cell) noexcept {
    return cell_first(cell) + (1 << cells::kBits) - 1;
}

// Each channel of each palette entry against each cell's span of that
// channel: the squared distance to the span's nearest and farthest value.
struct Spans {
    std::array<int, kPalette.size()> near[3][cells::kCount];
    std::array<int, kPalette.size()> far[3][cells::kCount];
};
constexpr Spans kSpans = [] {
    Spans t{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        for (int cell = 0; cell < cells::kCount; ++cell) {
            const int lo = cell_first(cell), hi = cell_last(cell);
            for (std::size_t i = 0; i < kPalette.size(); ++i) {
                const int p = kPalette[i][ch];
                const int d_near = p < lo ? lo - p : (p > hi ? p - hi : 0);
                const int d_far = std::max(p - lo, hi - p);
                t.near[ch][cell][i] = d_near * d_near;
                t.far[ch][cell][i] = d_far * d_far;
            }
        }
    }
    return t;
}();

// The palette entries that can be the nearest somewhere in a cell, as a
// mask (bit i for entry i): every entry whose nearest point of the cell is
// no farther than the nearest of the entries' farthest points. An entry
// nearest at some colour of the cell (alone or tied) is at most as far
// there as every entry, so the mask holds it.
std::uint32_t candidates_of(int r, int g, int b) noexcept {
    const auto& nr = kSpans.near[0][r];
    const auto& ng = kSpans.near[1][g];
    const auto& nb = kSpans.near[2][b];
    const auto& fr = kSpans.far[0][r];
    const auto& fg = kSpans.far[1][g];
    const auto& fb = kSpans.far[2][b];
    int bound = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < kPalette.size(); ++i)
        bound = std::min(bound, fr[i] + fg[i] + fb[i]);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kPalette.size(); ++i)
        mask |= static_cast<std::uint32_t>(nr[i] + ng[i] + nb[i] <= bound) << i;
    return mask;
}

// The nearest of the entries in `mask` (which holds the nearest one): the
// smallest squared distance, on a tie the earlier entry.
std::size_t nearest_of(const RgbBytes& c, std::uint32_t mask) noexcept {
    std::size_t best = 0;
    int best_distance = std::numeric_limits<int>::max();
    for (; mask != 0; mask &= mask - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(mask));
        const RgbBytes& p = kPalette[i];
        const int dr = c[0] - p[0], dg = c[1] - p[1], db = c[2] - p[2];
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

template <typename T> using PerCell = std::array<T, cells::kCount * cells::kCount * cells::kCount>;

PerCell<std::uint32_t> candidate_table() noexcept {
    PerCell<std::uint32_t> t{};
    std::size_t at = 0;
    for (int r = 0; r < cells::kCount; ++r)
        for (int g = 0; g < cells::kCount; ++g)
            for (int b = 0; b < cells::kCount; ++b) t[at++] = candidates_of(r, g, b);
    return t;
}

// Built once when the library loads, before the index, read on the audio
// thread.
const PerCell<std::uint32_t> kCandidates = candidate_table();

// The colours nearer to one palette entry than to any other (ties going to
// the earlier entry) form a convex region, so a cell whose eight corners
// share their nearest entry holds it everywhere: the table keeps it, and
// `kMixed` for the cells a region boundary crosses. A cell with one
// candidate holds it everywhere without a look at its corners.
PerCell<std::uint8_t> index_table() noexcept {
    PerCell<std::uint8_t> t{};
    constexpr int kLast = (1 << cells::kBits) - 1;
    std::size_t at = 0;
    for (int r = 0; r < cells::kCount; ++r) {
        for (int g = 0; g < cells::kCount; ++g) {
            for (int b = 0; b < cells::kCount; ++b, ++at) {
                const std::uint32_t mask = kCandidates[at];
                if (std::has_single_bit(mask)) {
                    t[at] = static_cast<std::uint8_t>(std::countr_zero(mask));
                    continue;
                }
                std::size_t first = 0;
                bool same = true;
                for (int corner = 0; corner < 8 && same; ++corner) {
                    const auto at_corner = [&](int cell, int bit) {
                        return static_cast<std::uint8_t>((cell << cells::kBits) +
                                                         ((corner & bit) ? kLast : 0));
                    };
                    const std::size_t i =
                        nearest_of({at_corner(r, 4), at_corner(g, 2), at_corner(b, 1)}, mask);
                    if (corner == 0) first = i;
                    same = i == first;
                }
                t[at] = same ? static_cast<std::uint8_t>(first) : cells::kMixed;
            }
        }
    }
    return t;
}

} // namespace

// Built once when the library loads (after the candidates, defined above
// in this file), read on the audio thread.
const PerCell<std::uint8_t> cells::kIndex = index_table();

std::size_t cells::nearest_in_mixed(std::size_t cell, std::uint32_t code) noexcept {
    return nearest_of(unpack_code(code), kCandidates[cell]);
}

std::size_t nearest_index(const RgbBytes& c) noexcept {
    return nearest_index_of_code(pack_code(c));
}

std::uint32_t nearest(const RgbBytes& c) noexcept {
    return pack_code(kPalette[nearest_index(c)]);
}

} // namespace quorl::palette21_output
