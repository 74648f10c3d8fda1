#pragma once
// Signals and measurements shared by the reverb core's tests.

#include "modules/caldris-dsp/telemetry.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace test {

// Uniform noise in -amplitude..amplitude from a fixed seed.
inline std::vector<caldris::Frame> noise(std::size_t frames, std::uint64_t seed, double amplitude) {
    std::vector<caldris::Frame> out(frames);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<double>(x >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    for (auto& f : out) f = {amplitude * next(), amplitude * next()};
    return out;
}

// Time in seconds in which the energy of an impulse response falls by 60 dB,
// from the slope of its backward-integrated energy between -15 and -45 dB
// (the late slope, after the damped highs have gone).
inline double decay_time_60db(const std::vector<double>& energy, double sample_rate) {
    std::vector<double> edc(energy.size());
    double sum = 0.0;
    for (std::size_t i = energy.size(); i-- > 0;) {
        sum += energy[i];
        edc[i] = sum;
    }
    const double total = edc.empty() ? 0.0 : edc[0];
    if (!(total > 0.0)) return 0.0;
    auto crossing = [&](double db) {
        const double level = total * std::pow(10.0, db / 10.0);
        for (std::size_t i = 0; i < edc.size(); ++i) {
            if (edc[i] <= level) return static_cast<double>(i) / sample_rate;
        }
        return static_cast<double>(edc.size()) / sample_rate;
    };
    return (crossing(-45.0) - crossing(-15.0)) * 2.0;
}

} // namespace test
