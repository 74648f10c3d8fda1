#pragma once
// The flag set every parameter carries; the wrapper maps it to host flags.

#include <cstdint>

namespace quillory::framework {

enum class ParamFlags : uint32_t {
    None = 0,
    Bypass = 1u << 0,         // the host's bypass parameter
    NotAutomatable = 1u << 1, // listed without automation
    Hidden = 1u << 2,         // hidden and read-only for the host
};

constexpr ParamFlags operator|(ParamFlags a, ParamFlags b) noexcept {
    return static_cast<ParamFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

constexpr ParamFlags operator&(ParamFlags a, ParamFlags b) noexcept {
    return static_cast<ParamFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

// True when every bit of `bit` is set in `flags`.
constexpr bool has_flag(ParamFlags flags, ParamFlags bit) noexcept {
    return (flags & bit) == bit;
}

} // namespace quillory::framework
