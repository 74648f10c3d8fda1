#pragma once
// Constant tables of realm Q's complex feedback network.

#include <array>
#include <cstdint>

namespace caldris::q {

inline constexpr int kPairs = 16;
inline constexpr int kLines = 32;
inline constexpr int kGroups = 8;

// Base delay time of each line pair in milliseconds.
inline constexpr std::array<double, kPairs> kLineTimesMs = {
    13.7, 17.9, 23.3, 29.9, 37.1, 43.7, 53.3, 61.1, 19.3, 31.3, 41.3, 47.9, 59.3, 67.7, 73.9, 83.9};

// Destinations of each butterfly group; its sources are the partner lines
// (destination XOR 1).
inline constexpr std::array<std::array<std::uint8_t, 4>, kGroups> kGroupDestinations = {
    {{0, 15, 16, 29},
     {1, 2, 18, 31},
     {3, 4, 17, 20},
     {5, 6, 19, 22},
     {7, 8, 21, 24},
     {9, 10, 23, 26},
     {11, 12, 25, 28},
     {13, 14, 27, 30}}};

// Which of the four input values each destination of a group receives.
inline constexpr std::array<std::array<std::uint8_t, 4>, kGroups> kGroupInputs = {{{0, 1, 2, 1},
                                                                                   {1, 2, 0, 3},
                                                                                   {3, 1, 3, 3},
                                                                                   {0, 3, 1, 1},
                                                                                   {2, 3, 2, 1},
                                                                                   {2, 1, 0, 3},
                                                                                   {0, 2, 0, 0},
                                                                                   {3, 0, 2, 2}}};

// The same assignment as a rule of the line number.
constexpr std::uint8_t input_value_of(int line) {
    return static_cast<std::uint8_t>((line ^ (line >> 2) ^ (line >> 3)) & 3);
}

constexpr bool routing_is_consistent() {
    bool destination_seen[kLines] = {};
    for (int g = 0; g < kGroups; ++g) {
        for (int j = 0; j < 4; ++j) {
            const int d = kGroupDestinations[g][j];
            if (destination_seen[d] || kGroupInputs[g][j] != input_value_of(d)) return false;
            destination_seen[d] = true;
        }
    }
    return true;
}
static_assert(routing_is_consistent(), "each line is fed once, with its own input value");

inline constexpr double kC0 = 0.17677669529663687; // 1 / sqrt(32)

// Input coefficient of each of the four input values, per channel.
inline constexpr std::array<double, 4> kInputLeft = {kC0, -kC0, kC0, -kC0};
inline constexpr std::array<double, 4> kInputRight = {kC0, -kC0, -kC0, kC0};

// Output taps of every line: pair i's line A is negative on the left when
// bits 0 and 3 of i differ, on the right when bits 0 and 2 differ; line B
// has the opposite signs.
constexpr double output_tap(int line, bool right) {
    const int pair = line >> 1;
    const int bit = right ? ((pair ^ (pair >> 2)) & 1) : ((pair ^ (pair >> 3)) & 1);
    const double a = bit ? -kC0 : kC0;
    return (line & 1) ? -a : a;
}

// Left and right diffuser stage times in seconds.
inline constexpr std::array<double, 2> kDiffuserLeft = {0.0047, 0.0091};
inline constexpr std::array<double, 2> kDiffuserRight = {0.0061, 0.0107};

} // namespace caldris::q
