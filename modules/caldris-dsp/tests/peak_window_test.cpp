#include "modules/caldris-dsp/peak_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using caldris::PeakWindow;

namespace {

// The largest of the last `size` values, zeros before the first.
double brute_peak(const std::vector<double>& pushed, std::size_t size) {
    double m = 0.0;
    const std::size_t from = pushed.size() > size ? pushed.size() - size : 0;
    for (std::size_t i = from; i < pushed.size(); ++i) m = std::max(m, pushed[i]);
    return m;
}

} // namespace

// Noise with runs of ties, zeros and falling and rising ramps, for window
// sizes around the block edges; the maximum must be the exact value.
TEST(PeakWindow, GivesTheExactMaximumOfTheLastValues) {
    for (std::size_t size : {1u, 2u, 3u, 7u, 64u, 133u, 145u, 289u}) {
        PeakWindow window;
        window.resize(size);
        std::vector<double> pushed;
        std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(size);
        for (int i = 0; i < 5000; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            double v = (x >> 8) * (1.0 / 16777216.0);
            switch ((i / 300) % 4) {
            case 1:
                v = 0.5;
                break; // ties
            case 2:
                v = 1.0 - (i % 300) / 300.0;
                break; // falling
            case 3:
                v = (x & 3) == 0 ? 0.0 : v * 0.25;
                break; // zeros among small values
            default:
                break;
            }
            pushed.push_back(v);
            ASSERT_EQ(window.push(v), brute_peak(pushed, size)) << "size " << size << " at " << i;
        }
        // Cleared, it is as if it had only ever seen zeros.
        window.clear();
        pushed.assign(size, 0.0);
        for (int i = 0; i < 3 * static_cast<int>(size) + 5; ++i) {
            const double v = (i % 5) * 0.1;
            pushed.push_back(v);
            ASSERT_EQ(window.push(v), brute_peak(pushed, size))
                << "size " << size << " after clear";
        }
    }
}
