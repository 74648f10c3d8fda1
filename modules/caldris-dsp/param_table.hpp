/*
 * Holds the constant data behind the parameter code: which slots exist, how their values scale and
 * which values a fresh set starts from. The code in params.cpp walks the rows in order to fill,
 * check and save a set of values, and uses the index when it starts from a slot number. The index
 * is computed from the rows at compile time, so it follows an edited row by itself. The start
 * overrides are normalized, so changing the range of a row also changes the plain value its
 * override stands for.
 */
#pragma once
// The Caldris parameter table: 50 rows in the order of the state blob and of
// the host parameter list, the slot-to-row index, and the start values that
// differ from the row defaults.

#include "modules/caldris-dsp/param_def.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace caldris::params {

// Row numbers are kept in a byte with 0xFF reserved, so the count cannot go above 255. Surplus
// rows in the initializer fail to compile, but too few leave empty rows at the end that claim slot
// 0, and the index would then send slot 0 to the last of them.
inline constexpr std::size_t kRowCount = 50;

// Each row gives name, label, unit, slot, plain min, max and default, then kind. Slots must be
// distinct and below kSlotCount, and Exponential rows need a min above zero because the mapping
// divides by it. The unit does not scale the value: rows marked % hold ratios, so 0.38 and not 38.
// Encoded states list their records in this order but are read back by slot, so moving a row
// changes the bytes written, not the meaning of saved ones. For scale, Q: Decay at a normalized
// 0.5 is 0.5 * sqrt(24), about 2.45 s.
inline constexpr std::array<ParamDef, kRowCount> kParamTable{{
    ParamDef{"Legacy Q/R/T selection", "LEGACY ENGINE", "", 0, 0.0, 2.0, 0.0, ParamKind::Choice},
    ParamDef{"Previous seven-engine selection", "PREVIOUS ENGINE", "", 2, 0.0, 6.0, 0.0,
             ParamKind::Choice},
    ParamDef{"Engine", "ENGINE", "", 3, 0.0, 2.0, 0.0, ParamKind::Choice},
    ParamDef{"Bypass", "BYPASS", "", 1, 0.0, 1.0, 0.0, ParamKind::Switch},
    ParamDef{"Q: Space", "SPACE", "%", 10, 0.65, 1.8, 1.0, ParamKind::Exponential},
    ParamDef{"Q: Decay", "DECAY", "s", 11, 0.5, 12.0, 3.6, ParamKind::Exponential},
    ParamDef{"Q: Interference", "INTERFERENCE", "%", 12, 0.0, 1.0, 0.38, ParamKind::Linear},
    ParamDef{"Q: Damping", "DAMPING", "Hz", 13, 1000.0, 18000.0, 6500.0, ParamKind::Exponential},
    ParamDef{"Q: Wet", "WET", "%", 14, 0.0, 1.0, 0.75, ParamKind::Linear},
    ParamDef{"Q: Output", "OUTPUT", "%", 15, 0.0, 0.8, 0.4, ParamKind::Linear},
    ParamDef{"R: Size", "SIZE", "%", 30, 0.35, 2.0, 1.0, ParamKind::Exponential},
    ParamDef{"R: Decay", "DECAY", "s", 31, 0.3, 12.0, 3.0, ParamKind::Exponential},
    ParamDef{"R: Damping", "DAMPING", "Hz", 32, 800.0, 16000.0, 6500.0, ParamKind::Exponential},
    ParamDef{"R: Motion", "MOTION", "Hz", 33, 0.02, 30.0, 0.7, ParamKind::Exponential},
    ParamDef{"R: Drive", "DRIVE", "%", 34, 0.0, 1.0, 0.4, ParamKind::Linear},
    ParamDef{"R: Character", "CHARACTER", "%", 35, 0.0, 1.0, 0.35, ParamKind::Linear},
    ParamDef{"R: Wet", "WET", "%", 36, 0.0, 1.0, 0.5, ParamKind::Linear},
    ParamDef{"R: Output", "OUTPUT", "%", 37, 0.0, 1.0, 0.45, ParamKind::Linear},
    ParamDef{"R: CNOT", "CNOT", "", 38, 0.0, 1.0, 1.0, ParamKind::Switch},
    ParamDef{"T: Size", "SIZE", "%", 60, 0.0, 1.0, 0.48, ParamKind::Linear},
    ParamDef{"T: Decay", "DECAY", "s", 61, 0.25, 24.0, 5.5, ParamKind::Exponential},
    ParamDef{"T: Heat", "HEAT", "%", 62, 0.0, 1.0, 0.65, ParamKind::Linear},
    ParamDef{"T: Cooling", "COOLING", "s", 63, 0.15, 20.0, 3.0, ParamKind::Exponential},
    ParamDef{"T: Motion depth", "MOTION DEPTH", "%", 64, 0.0, 1.0, 0.6, ParamKind::Linear},
    ParamDef{"T: Color", "COLOR", "%", 65, 0.0, 1.0, 0.35, ParamKind::Linear},
    ParamDef{"T: Wet", "WET", "%", 66, 0.0, 1.0, 0.42, ParamKind::Linear},
    ParamDef{"T: Output", "OUTPUT", "dB", 67, -36.0, 0.0, -9.0, ParamKind::Linear},
    ParamDef{"T: Motion speed", "SPEED", "x", 68, 0.0, 1.0, 0.5, ParamKind::Linear},
    ParamDef{"T: Momentum", "MOMENTUM", "%", 69, 0.0, 1.0, 0.7, ParamKind::Linear},
    ParamDef{"T: Tension", "TENSION", "%", 70, 0.0, 1.0, 0.42, ParamKind::Linear},
    ParamDef{"T: Curiosity", "CURIOSITY", "%", 71, 0.0, 1.0, 0.35, ParamKind::Linear},
    ParamDef{"T: Damping", "DAMPING", "%", 72, 0.0, 1.0, 0.45, ParamKind::Linear},
    ParamDef{"T: Stereo", "STEREO", "%", 73, 0.0, 1.0, 0.9, ParamKind::Linear},
    ParamDef{"T: Predelay", "PREDELAY", "ms", 74, 0.0, 180.0, 18.0, ParamKind::Linear},
    ParamDef{"T: Input", "INPUT", "dB", 75, -24.0, 12.0, 0.0, ParamKind::Linear},
    ParamDef{"T: Color mode", "MODE", "", 76, 0.0, 3.0, 0.0, ParamKind::Choice},
    ParamDef{"T: Hold routing", "HOLD ROUTING", "", 77, 0.0, 1.0, 0.0, ParamKind::Switch},
    ParamDef{"Clear tail", "CLEAR TAIL", "", 90, 0.0, 1.0, 0.0, ParamKind::Command},
    ParamDef{"New pattern", "NEW PATTERN", "", 91, 0.0, 1.0, 0.0, ParamKind::Command},
    ParamDef{"T: Dump heat", "DUMP HEAT", "", 92, 0.0, 1.0, 0.0, ParamKind::Command},
    ParamDef{"Test burst", "TEST BURST", "", 93, 0.0, 1.0, 0.0, ParamKind::Command},
    ParamDef{"Q pattern seed", "", "", 94, 0.0, 4294967295.0, 731.0, ParamKind::Hidden},
    ParamDef{"T pattern seed", "", "", 95, 0.0, 4294967295.0, 1.0, ParamKind::Hidden},
    ParamDef{"Q: Enabled", "Q ENABLED", "", 140, 0.0, 1.0, 1.0, ParamKind::Switch},
    ParamDef{"R: Enabled", "R ENABLED", "", 141, 0.0, 1.0, 1.0, ParamKind::Switch},
    ParamDef{"T: Enabled", "T ENABLED", "", 142, 0.0, 1.0, 1.0, ParamKind::Switch},
    ParamDef{"Engine position 1", "POSITION 1", "", 160, 0.0, 2.0, 0.0, ParamKind::Choice},
    ParamDef{"Engine position 2", "POSITION 2", "", 161, 0.0, 2.0, 1.0, ParamKind::Choice},
    ParamDef{"Engine position 3", "POSITION 3", "", 162, 0.0, 2.0, 2.0, ParamKind::Choice},
    ParamDef{"Independent stage bypass mode", "", "", 158, 0.0, 1.0, 1.0, ParamKind::Hidden},
}};

// Row number of every slot, or kNoRow.
inline constexpr std::uint8_t kNoRow = 0xFF;

// Slot 10 maps to row 4, for instance, and slot 4 to kNoRow. A row whose slot is kSlotCount or
// more stops the build, since an out-of-range write is not allowed in a constant expression.
inline constexpr std::array<std::uint8_t, kSlotCount> kSlotRow = [] {
    std::array<std::uint8_t, kSlotCount> index{};
    // Zero is a real row number, so unused slots need their own mark before the rows are entered.
    for (auto& entry : index) entry = kNoRow;
    for (std::size_t row = 0; row < kRowCount; ++row) {
        // If two rows shared a slot, the later one would replace the earlier without an error.
        index[kParamTable[row].slot] = static_cast<std::uint8_t>(row);
    }
    return index;
}();

// Normalized start values of `default_values` where they differ from the
// row defaults (plain value in the comment).
inline constexpr std::array<std::pair<std::uint32_t, double>, 32> kStartOverrides{{
    {3, 0.0},  // engine Q
    {10, 0.0}, // 0.65
    {11, 1.0}, // 12 s
    {12, 0.0},
    {13, 1.0}, // 18000 Hz
    {14, 0.52},
    {15, 1.0},                 // 0.8
    {30, 0.27981170117550236}, // 0.57
    {31, 1.0},                 // 12 s
    {32, 1.0},                 // 16000 Hz
    {33, 0.0},                 // 0.02 Hz
    {34, 0.0},
    {35, 0.0},
    {36, 0.4},
    {37, 1.0},
    {38, 1.0}, // on
    {60, 1.0},
    {61, 1.0}, // 24 s
    {62, 0.0},
    {63, 0.0}, // 0.15 s
    {64, 1.0},
    {65, 1.0},
    {66, 0.42},
    {67, 1.0},       // 0 dB
    {76, 2.0 / 3.0}, // mode 2
    {77, 0.0},
    {140, 1.0},
    {141, 1.0},
    {142, 1.0},
    {160, 0.0}, // order Q, R, T
    {161, 0.5},
    {162, 1.0},
}};

} // namespace caldris::params
