#pragma once
// The small pictures of the Sarnet panel's right column: an envelope's
// shape, an LFO's waveform and a filter's nominal magnitude response, each
// a few points (u, v) in 0..1 with a reference height, and the frame they
// are drawn in (background, border, grid, reference line, curve).

#include <cstdint>
#include <vector>

#include <imgui.h>

namespace quillory::ui::sarnet::pictures {

struct Picture {
    std::vector<ImVec2> points; // u rightwards, v upwards, both 0..1
    float reference = 0.0f;     // the reference line's v
};

inline constexpr float kHeight = 100.0f;
inline constexpr float kRounding = 6.0f;
inline constexpr float kInsetX = 10.0f;
inline constexpr float kInsetY = 12.0f;
inline constexpr ImU32 kBackground = IM_COL32(24, 19, 32, 255);
inline constexpr ImU32 kGrid = IM_COL32(54, 43, 69, 255);
inline constexpr ImU32 kReference = IM_COL32(88, 81, 96, 133);
inline constexpr ImU32 kCurve = IM_COL32(224, 203, 251, 255);
// The 20 kHz end of the response, tan(π · 20000 / 48000).
inline constexpr double kTopWarp = 3.7320523;

// Attack, decay, a hold at the sustain level, release (seconds; sustain
// 0..1); the hold keeps the total positive when every time is 0.
Picture envelope(double attack, double decay, double sustain, double release);
// Shape 0 Sine (65 points), 1 Triangle, 2 Saw, 3 Square, 4 Sample and hold
// (an example pattern); any other value draws the sine.
Picture waveform(std::int64_t shape);
// Kind 0 Low pass, 1 High pass, 2 Band pass, 3 Notch at 48 kHz from 20 Hz
// to 20 kHz, −36 to +26 dB; flat on 0 dB when disabled.
Picture response(bool enabled, std::int64_t kind, double cutoff, double resonance);
// The same response's level in dB at one frequency (Hz).
double response_level(bool enabled, std::int64_t kind, double cutoff, double resonance,
                      double frequency);

// Where a point lands in the plot area of a frame rectangle (screen
// points, `unit` screen points per panel point).
ImVec2 place(ImVec2 min, ImVec2 max, float unit, ImVec2 uv) noexcept;
// Reserves the column's free width by 100 points (hover only) and draws
// the frame with the picture; shows `hover` as the item's hover text.
void draw(const Picture& picture, float unit, const char* id, const char* hover);

} // namespace quillory::ui::sarnet::pictures
