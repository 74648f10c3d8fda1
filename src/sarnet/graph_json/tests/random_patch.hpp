/*
 * Builds patches from the outside in: patch() draws the counts and calls slot(), route() and
 * face(), which fill their fields from number(), text() and any_unsigned(). All draws advance one
 * shared engine, so a result depends on the seed and on the calls made before it. Adding, removing
 * or reordering a draw changes the values that follow for a given seed.
 */
#pragma once
// Seeded random graph patches for the round-trip and fuzz tests: every
// field drawn over its whole width, numbers from every decade, names with
// escapes and multi-byte characters. The patches need not pass validation.

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace sarnet::graph_json::testing {

class RandomPatches {
  public:
    explicit RandomPatches(std::uint64_t seed) : rng_(seed) {}

    dsp::graph::GraphPatch patch() {
        dsp::graph::GraphPatch p;
        // The cast keeps the low 32 bits, so the largest 64-bit value becomes 4294967295.
        p.version = static_cast<std::uint32_t>(any_unsigned());
        p.name = text();
        p.layers = any_unsigned();
        // A new patch starts with a slot of its own. Clearing it lets the drawn count, 0 to 8, be
        // the real one and allows patches without slots.
        p.slots.clear();
        for (std::size_t n = below(9); n > 0; --n) p.slots.push_back(slot());
        for (std::size_t n = below(12); n > 0; --n) p.routes.push_back(route());
        for (std::size_t n = below(4); n > 0; --n) p.faces.push_back(face());
        return p;
    }

    dsp::graph::Slot slot() {
        dsp::graph::Slot s;
        s.id = any_unsigned();
        s.engine = below(2) ? below(19) : any_unsigned();
        for (std::size_t n = below(25); n > 0; --n) s.params.push_back(number());
        for (auto& b : s.seed) b = static_cast<std::uint8_t>(below(256));
        for (auto& step : s.rhythm) step = static_cast<std::uint8_t>(below(256));
        s.gain = number();
        s.pan = number();
        s.output = below(2) == 1;
        // Two draws in three set the position, so both present and absent keys turn up.
        if (below(3)) s.x = number();
        if (below(3)) s.y = number();
        return s;
    }

    dsp::graph::Route route() {
        dsp::graph::Route r;
        r.from = any_unsigned();
        r.to = any_unsigned();
        // Only the values 0 to 2 are drawn here, and 0 to 8 for source. An enumerator with a
        // higher value stays untested until the bound is raised.
        r.kind = static_cast<dsp::graph::RouteKind>(below(3));
        r.param = any_unsigned();
        r.amount = number();
        r.source = static_cast<dsp::Signal>(below(9));
        r.feedback = below(2) == 1;
        return r;
    }

    dsp::graph::Face face() {
        dsp::graph::Face f;
        f.name = text();
        f.index = any_unsigned();
        f.value = number();
        for (std::size_t n = below(5); n > 0; --n) {
            // Braces evaluate their elements from left to right, which keeps the order of the four
            // draws fixed. The minimum may exceed the maximum.
            f.targets.push_back({any_unsigned(), any_unsigned(), number(), number()});
        }
        return f;
    }

    // A finite double: small integers, decimals, any decade, any bits.
    double number() {
        switch (below(5)) {
        case 0:
            // The cast to int comes before the subtraction because an unsigned 5 - 1000 would wrap
            // instead of giving -995.
            return static_cast<double>(static_cast<int>(below(2001)) - 1000);
        case 1:
            return static_cast<double>(below(100000)) / 1000.0;
        case 2:
            return std::ldexp(uniform(), static_cast<int>(below(2100)) - 1074) *
                   (below(2) ? 1 : -1);
        case 3:
            return std::pow(10.0, static_cast<int>(below(40)) - 20) * (below(2) ? 1.5 : -2.5);
        default: {
            // Bit patterns with all exponent bits set are infinities or NaN, which would be
            // written as null, so this branch draws again.
            for (;;) {
                const double v = std::bit_cast<double>(static_cast<std::uint64_t>(rng_()));
                if (std::isfinite(v)) return v;
            }
        }
        }
    }

    // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps and would open the full 64-bit
    // range.
    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
    }

    std::mt19937_64& engine() { return rng_; }

  private:
    std::uint64_t any_unsigned() {
        switch (below(4)) {
        case 0:
            return below(8);
        case 1:
            return below(100000);
        case 2:
            // Values this close to the top do not fit a double exactly, so a round trip through
            // floating point would change them.
            return std::numeric_limits<std::uint64_t>::max() - below(3);
        default:
            return rng_();
        }
    }

    double uniform() { return std::uniform_real_distribution<double>(0.5, 1.0)(rng_); }

    std::string text() {
        // Each piece is complete UTF-8, so joining them in any order stays valid. A broken
        // sequence would come back as U+FFFD and fail the comparison.
        static const char* const pieces[] = {"Glass",
                                             " ",
                                             "\"",
                                             "\\",
                                             "\n",
                                             "\t",
                                             "\x01",
                                             "\x1f",
                                             "\x7f",
                                             "/",
                                             "caf\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x8E\xB9",
                                             "",
                                             "Duet"};
        std::string s;
        for (std::size_t n = below(6); n > 0; --n) s += pieces[below(std::size(pieces))];
        return s;
    }

    std::mt19937_64 rng_;
};

} // namespace sarnet::graph_json::testing
