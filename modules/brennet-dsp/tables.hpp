#pragma once
// Embedded numeric tables of the tape model. ORBIT_VALUES, CORRECTION_TAPS
// and GAIN_CORRECTION are designed by gen/table_gen.cpp, which the build runs
// to write their source file; the design and its reasoning live there.

#include <array>
#include <cstddef>

namespace brennet::tables {

// Orbit curves: [row: material e][column: bias][point: x = i / 256].
inline constexpr std::size_t kOrbitRows = 3;
inline constexpr std::size_t kOrbitColumns = 33;
inline constexpr std::size_t kOrbitPoints = 1025;
inline constexpr std::size_t kOrbitSize = kOrbitRows * kOrbitColumns * kOrbitPoints;
inline constexpr std::array<double, kOrbitRows> kOrbitMaterial{0.17, 0.171, 0.2};
extern const double ORBIT_VALUES[kOrbitSize];
constexpr std::size_t orbit_index(std::size_t r, std::size_t c, std::size_t i) noexcept {
    return (r * kOrbitColumns + c) * kOrbitPoints + i;
}

// Correction filters: [rate row][bias column][tap].
inline constexpr std::size_t kCorrectionRates = 7;
inline constexpr std::size_t kCorrectionTaps = 21;
inline constexpr std::array<double, kCorrectionRates> kCorrectionRateHz{
    32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
extern const double CORRECTION_TAPS[kCorrectionRates * kOrbitColumns * kCorrectionTaps];
constexpr std::size_t correction_index(std::size_t r, std::size_t c, std::size_t k) noexcept {
    return (r * kOrbitColumns + c) * kCorrectionTaps + k;
}

// Residual loudness correction of the auto gain: [bias row j][drive column k],
// bias 0.5 + 0.92 j / 8, drive 0.05 + 1.2 k / 16.
inline constexpr std::size_t kGainBiasRows = 9;
inline constexpr std::size_t kGainDriveColumns = 17;
extern const double GAIN_CORRECTION[kGainBiasRows * kGainDriveColumns];

// Level reference of the auto gain, indexed by (bias - 0.5) x 16: the mean
// level the tape's curve leaves of a reference programme at unit drive.
inline constexpr std::array<double, 17> LEVEL_REFERENCE{
    0.1027570949, 0.1074852783, 0.1126728041, 0.1182940357, 0.1243908078, 0.1309236042,
    0.1378277597, 0.1450932124, 0.1527072476, 0.1606629211, 0.1689116261, 0.1774271836,
    0.1861089467, 0.1949777488, 0.2041238849, 0.2134503718, 0.2229641683};

} // namespace brennet::tables
