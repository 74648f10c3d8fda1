#pragma once
// The command record that every engine's action entry takes.

#include <bit>
#include <cstdint>

namespace sarnet::dsp {

namespace op {
inline constexpr std::uint8_t reset = 0;
inline constexpr std::uint8_t all_notes_off = 1;
inline constexpr std::uint8_t cold_reset = 2;
inline constexpr std::uint8_t trigger = 3;
inline constexpr std::uint8_t settle = 4;
inline constexpr std::uint8_t reverse = 5;
inline constexpr std::uint8_t rearm = 6;
inline constexpr std::uint8_t engine_action = 7;
inline constexpr std::uint8_t reseed = 8;
inline constexpr std::uint8_t note = 9;
inline constexpr std::uint8_t sustain = 10;
inline constexpr std::uint8_t pedal = 11;
inline constexpr std::uint8_t step = 12;
} // namespace op

struct EngineAction {
    std::uint8_t op = 0;
    // Note number (op 9); hold or pedal state 0/1 (ops 10, 11); else 0.
    std::uint8_t note = 0;
    // 1 for a note-on (op 9).
    std::uint8_t on = 0;
    // An f64 for ops 3 and 9, an unsigned integer for ops 7 and 12.
    std::uint64_t value = 0;

    double value_f64() const noexcept { return std::bit_cast<double>(value); }
    std::uint64_t value_u64() const noexcept { return value; }
    bool is_note_on() const noexcept { return op == op::note && on == 1; }

    static EngineAction simple(std::uint8_t code, std::uint8_t state = 0) noexcept {
        return {code, state, 0, 0};
    }
    static EngineAction with_f64(std::uint8_t code, double v) noexcept {
        return {code, 0, 0, std::bit_cast<std::uint64_t>(v)};
    }
    static EngineAction with_index(std::uint8_t code, std::uint64_t index) noexcept {
        return {code, 0, 0, index};
    }
    static EngineAction note_on(std::uint8_t n, double velocity) noexcept {
        return {op::note, n, 1, std::bit_cast<std::uint64_t>(velocity)};
    }
    static EngineAction note_off(std::uint8_t n) noexcept {
        return {op::note, n, 0, std::bit_cast<std::uint64_t>(0.0)};
    }
};

} // namespace sarnet::dsp
