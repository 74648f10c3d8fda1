// Rate converters made on several threads at once share one phase table per
// rate pair; also run under the address and thread sanitizers.

#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace sarnet::dsp {
namespace {

TEST(RateConverterTable, ConvertersMadeOnSeveralThreadsShareOneTable) {
    // A rate pair no other check uses, so the first design races here.
    constexpr double native = 44100.0, host = 37800.0;
    constexpr std::size_t threads = 6;
    std::array<const double*, threads> seen{};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&seen, t] {
            for (int n = 0; n < 4; ++n) {
                const RateConverter rc(native, host);
                const double* at = rc.phase_row(0).data();
                if (n == 0)
                    seen[t] = at;
                else if (seen[t] != at)
                    seen[t] = nullptr;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    const RateConverter here(native, host);
    for (const double* at : seen) EXPECT_EQ(at, here.phase_row(0).data());
}

} // namespace
} // namespace sarnet::dsp
