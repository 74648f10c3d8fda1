/*
 * Turns envelope, oscillator-shape and filter settings into short lists of points in a unit square
 * and paints such a list into an ImGui frame. The three builders fill a Picture without touching
 * ImGui's state; draw() then maps its points to the screen through place(). The filter curve and
 * the single-frequency level share magnitude_of() and level_of(), so both follow one formula.
 */
#include "src/ui/sarnet/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillory::ui::sarnet::pictures {

Picture envelope(double a, double d, double s, double r) {
    const double hold = std::max(0.2 * (a + d + r), 0.1);
    const double total = a + d + hold + r;
    const auto u = [total](double t) { return static_cast<float>(t / total); };
    const auto v = static_cast<float>(s);
    return {{{0.0f, 0.0f}, {u(a), 1.0f}, {u(a + d), v}, {u(a + d + hold), v}, {1.0f, 0.0f}}, 0.0f};
}

Picture waveform(std::int64_t shape) {
    Picture p;
    p.reference = 0.5f;
    switch (shape) {
    case 1:
        p.points = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}};
        break;
    case 2:
        p.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
        break;
    case 3:
        // Two points with the same u make a vertical edge; without the pair the polyline would
        // slope between the levels.
        p.points = {{0.0f, 1.0f}, {0.5f, 1.0f}, {0.5f, 0.0f}, {1.0f, 0.0f}};
        break;
    case 4:
        p.points = {{0.0f, 0.68f}, {0.25f, 0.68f}, {0.25f, 0.3f},  {0.5f, 0.3f},
                    {0.5f, 0.81f}, {0.75f, 0.81f}, {0.75f, 0.44f}, {1.0f, 0.44f}};
        break;
    default:
        for (int n = 0; n <= 64; ++n) {
            const double x = static_cast<double>(n) / 64.0;
            p.points.push_back(
                {static_cast<float>(x),
                 static_cast<float>(0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * x))});
        }
        // Pins the end exactly to the reference height, whatever rounding sin(2π) brings.
        p.points.back() = {1.0f, 0.5f};
        break;
    }
    return p;
}

namespace {

// x is the frequency relative to the cutoff after warping, k the damping. The kinds share the
// denominator and differ in the numerator. At x = 1 the low pass gives 1 / k: 0.5 for k = 2, about
// 16.7 for k = 0.06.
double magnitude_of(std::int64_t kind, double x, double k) {
    double numerator = 1.0;
    switch (kind) {
    case 1:
        numerator = x * x;
        break;
    case 2:
        numerator = x;
        break;
    case 3:
        numerator = std::abs(1.0 - x * x);
        break;
    default:
        break;
    }
    const double m = numerator / std::sqrt((1.0 - x * x) * (1.0 - x * x) + (k * x) * (k * x));
    // A cutoff that is not finite or not positive leaves only the floor.
    return std::isfinite(m) ? m : 0.0;
}

// The lower bound of 0.000001 stops log10(0) from giving minus infinity; the result is never below
// −120 dB.
double level_of(double magnitude) {
    return 20.0 * std::log10(std::max(magnitude, 0.000001));
}

} // namespace

double response_level(bool enabled, std::int64_t kind, double cutoff, double resonance,
                      double frequency) {
    if (!enabled) return 0.0;
    // Cutoff and frequency go through the same tangent, so equal values give a ratio of 1.
    const double gc = std::tan(std::numbers::pi * cutoff / 48000.0);
    const double g = std::tan(std::numbers::pi * frequency / 48000.0);
    return level_of(magnitude_of(kind, g / gc, 2.0 - 1.94 * resonance));
}

Picture response(bool enabled, std::int64_t kind, double cutoff, double resonance) {
    Picture p;
    p.reference = 36.0f / 62.0f;
    const double gc = std::tan(std::numbers::pi * cutoff / 48000.0);
    const double k = 2.0 - 1.94 * resonance;
    for (int n = 0; n <= 96; ++n) {
        // u is logarithmic in frequency, 20 · 1000^u Hz: 20 Hz at 0, about 632 Hz at 0.5 and 20
        // kHz at 1.
        const double u = static_cast<double>(n) / 96.0;
        double magnitude = 1.0;
        if (enabled) {
            const double g =
                n == 96 ? kTopWarp
                        : std::tan(std::numbers::pi * 20.0 * std::pow(1000.0, u) / 48000.0);
            magnitude = magnitude_of(kind, g / gc, k);
        }
        // Maps −36..+26 dB to 0..1 and clamps the rest. 0 dB lands on 36 / 62, the reference line;
        // −6 dB lands on 30 / 62, about 0.48.
        p.points.push_back(
            {static_cast<float>(u),
             static_cast<float>(std::clamp((level_of(magnitude) + 36.0) / 62.0, 0.0, 1.0))});
    }
    return p;
}

// Screen y grows downwards, so v is subtracted from the bottom. For a 200 by 100 frame at the
// origin with unit 1, (0.5, 1) lands on (100, 12).
ImVec2 place(ImVec2 min, ImVec2 max, float unit, ImVec2 uv) noexcept {
    const float left = min.x + kInsetX * unit;
    const float right = max.x - kInsetX * unit;
    const float top = min.y + kInsetY * unit;
    const float bottom = max.y - kInsetY * unit;
    return {left + uv.x * (right - left), bottom - uv.y * (bottom - top)};
}

void draw(const Picture& picture, float unit, const char* id, const char* hover) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // ImGui does not accept an item of zero width, hence the minimum of 1.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::InvisibleButton(id, {width, kHeight * unit}, ImGuiButtonFlags_None);
    // The "%s" keeps percent signs in the text from being read as a format.
    if (ImGui::IsItemHovered() && hover != nullptr) ImGui::SetTooltip("%s", hover);
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(min, max, true);
    painter->AddRectFilled(min, max, kBackground, kRounding * unit);
    painter->AddRect(min, max, kGrid, kRounding * unit, 0, unit);
    // v = 1 is the upper edge, so the top left corner is (0, 1).
    const ImVec2 top_left = place(min, max, unit, {0.0f, 1.0f});
    const ImVec2 bottom_right = place(min, max, unit, {1.0f, 0.0f});
    for (int n = 0; n <= 8; ++n) {
        const float x = top_left.x + (bottom_right.x - top_left.x) * static_cast<float>(n) / 8.0f;
        painter->AddLine({x, top_left.y}, {x, bottom_right.y}, kGrid, unit);
    }
    for (int n = 0; n <= 4; ++n) {
        const float y = top_left.y + (bottom_right.y - top_left.y) * static_cast<float>(n) / 4.0f;
        painter->AddLine({top_left.x, y}, {bottom_right.x, y}, kGrid, unit);
    }
    const float reference = place(min, max, unit, {0.0f, picture.reference}).y;
    painter->AddLine({top_left.x, reference}, {bottom_right.x, reference}, kReference, unit);
    std::vector<ImVec2> points;
    points.reserve(picture.points.size());
    for (const ImVec2 uv : picture.points) points.push_back(place(min, max, unit, uv));
    painter->AddPolyline(points.data(), static_cast<int>(points.size()), kCurve, ImDrawFlags_None,
                         2.0f * unit);
    painter->PopClipRect();
}

} // namespace quillory::ui::sarnet::pictures
