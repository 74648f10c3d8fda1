#pragma once
// Two realm engines held to the same state, value by value and bit for bit,
// through what their `visit_silent_state` lists.

#include "modules/caldris-dsp/telemetry.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace test {

// Empty when both engines hold the same bits in every value listed, a
// zero's sign aside (a sounding step on silence can turn a zero that a rest
// left positive into a negative one, which sounds the same); else the first
// few values that differ, by name and index, with both values.
template <class Engine> std::string first_state_difference(const Engine& a, const Engine& b) {
    struct Entry {
        const char* name;
        std::vector<double> values;
    };
    auto collect = [](const Engine& e) {
        std::vector<Entry> entries;
        e.visit_silent_state([&entries](const char* name, const double* values, std::size_t n) {
            entries.push_back({name, std::vector<double>(values, values + n)});
        });
        return entries;
    };
    const std::vector<Entry> left = collect(a), right = collect(b);
    std::ostringstream text;
    text.precision(17);
    int shown = 0;
    for (std::size_t k = 0; k < left.size(); ++k) {
        for (std::size_t i = 0; i < left[k].values.size(); ++i) {
            const double x = left[k].values[i], y = right[k].values[i];
            const bool same = std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y) ||
                              (x == 0.0 && y == 0.0);
            if (!same && shown++ < 8) {
                text << left[k].name << "[" << i << "]: " << x << " against " << y << "; ";
            }
        }
    }
    return text.str();
}

// The same sound through both engines: the first frame whose output bits
// differ, or the sound's length when none does.
template <class Engine>
std::size_t first_output_difference(Engine& a, Engine& b,
                                    const std::vector<caldris::Frame>& sound) {
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const caldris::Frame x = a.tick(sound[i]), y = b.tick(sound[i]);
        if (std::bit_cast<std::uint64_t>(x.left) != std::bit_cast<std::uint64_t>(y.left) ||
            std::bit_cast<std::uint64_t>(x.right) != std::bit_cast<std::uint64_t>(y.right)) {
            return i;
        }
    }
    return sound.size();
}

} // namespace test
