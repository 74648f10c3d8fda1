/*
 * Paints the flat, live pictures of eight engines from a `dsp::View`: traces, key bars, heat
 * cells, phasors, gauges and colour swatches. `draw` hands the rectangle to one painter per
 * engine, while `draw_primary` builds framed panels for four of them and shares the heat map,
 * phasor, frame and trace helpers with it. Positions are mostly fractions of a rectangle, turned
 * into screen points by `pt` and `part`, and later shapes cover earlier ones, so the order of
 * calls matters. Nothing is kept between calls. The view's lists may be short or empty, so the
 * painters check lengths before they index or slice them.
 */
#include "src/ui/sarnet/engine/engine_visuals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <tuple>

#include "src/ui/sarnet/engine/view_numbers.hpp"

namespace quillory::ui::sarnet::engine_visuals {

namespace {

// Half of the 24-bit colour range. Adding it to a signed code from -2^23 to 2^23 - 1 gives 0 to
// 2^24 - 1, which fits the three bytes that `code_colour` unpacks.
constexpr double kCodeScale = 8388608.0; // 2^23

float width_of(const PanelRect& r) noexcept {
    return r.max.x - r.min.x;
}
float height_of(const PanelRect& r) noexcept {
    return r.max.y - r.min.y;
}
// The point (a, b) of r.
PanelPoint pt(const PanelRect& r, double a, double b) noexcept {
    // The fractions are not held in 0 .. 1, so a point may lie outside r. With r from x = 100 to x
    // = 300, a = 0.25 gives 150 and a = 1.1 gives 320.
    return {r.min.x + static_cast<float>(a) * width_of(r),
            r.min.y + static_cast<float>(b) * height_of(r)};
}
// The part (a, b)-(c, d) of r.
PanelRect part(const PanelRect& r, double a, double b, double c, double d) noexcept {
    return {pt(r, a, b), pt(r, c, d)};
}
// Takes absolute screen coordinates, unlike `part`, which takes fractions of a rectangle.
PanelRect span_rect(float x0, float y0, float x1, float y1) noexcept {
    return {{x0, y0}, {x1, y1}};
}

// Returns a window into the list, not a copy, so it is valid only while the list lives and keeps
// its storage. The count is cut at the end of the list: 600 entries, first 530 and count 512 give
// 70 entries.
std::span<const double> sub(const std::vector<double>& list, std::size_t first,
                            std::size_t count) noexcept {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count if
    // first were past the end.
    if (first >= list.size()) return {};
    return std::span<const double>(list).subspan(first, std::min(count, list.size() - first));
}

// Point i of a phase portrait in S.
PanelPoint portrait_point(const PanelRect& s, std::span<const double> left,
                          std::span<const double> right, std::size_t i, double lag,
                          double gain) noexcept {
    // The shorter channel sets the length. It must not be 0, since i is taken modulo n;
    // `phase_pair` returns early below two samples.
    const std::size_t n = std::min(left.size(), right.size());
    const double x = left[i % n];
    // The lag is a fraction of the whole wave, not a sample count. With n = 512, lag 0.25 and i =
    // 400 the place is 528, which wraps to sample 16 of the right channel.
    const double y =
        read_wrapped(right.first(n), lag * static_cast<double>(n) + static_cast<double>(i));
    return {s.min.x + static_cast<float>(0.5 + gain * x) * width_of(s),
            s.min.y + static_cast<float>(0.5 - gain * y) * height_of(s)};
}

// Draws the scope trace above a row of voice labels. A voice needs an entry in both lists, so the
// shorter one sets the count. Labels sit in the middle of eighths of the width: voice 0 at 0.0625,
// voice 7 at 0.9375.
void omni(Painter& p, const PanelRect& r, const dsp::View& v) {
    const std::vector<double> samples(v.scope.begin(), v.scope.end());
    plot(p, part(r, 0.03, 0.08, 0.97, 0.64), samples, kMint, 0.8);
    const std::size_t voices = std::min(v.primary.size(), v.secondary.size());
    for (std::size_t k = 0; k < voices; ++k) {
        const int note = to_int<int>(clamped(v.primary[k], 0.0, 255.0));
        const std::string text =
            note_name(note) + " " + decimal_text(v.secondary[k] * 100.0, 0) + "%";
        p.plot_text(pt(r, (static_cast<double>(k) + 0.5) / 8.0, 0.84), kAmber, text);
    }
}

// Draws 88 columns of equal width, black and white keys alike. A slate background goes down first
// and a level bar then rises over it from the bottom; amber replaces mint when the key's secondary
// value is above 0.2.
void piano(Painter& p, const PanelRect& r, const dsp::View& v) {
    const float w = width_of(r);
    const float kx = r.min.x + 0.025f * w;
    const float top = r.min.y + 0.09f * height_of(r);
    const float kh = 0.78f * height_of(r);
    const float key_top = top + 0.6f;
    const float key_bottom = top + kh - 0.6f;
    for (std::size_t j = 0; j < 88; ++j) {
        // The 0.6 taken from both sides of a column leaves a gap of 1.2 pixels between
        // neighbouring keys.
        const float left = kx + (static_cast<float>(j) / 88.0f) * 0.95f * w + 0.6f;
        const float right = kx + (static_cast<float>(j + 1) / 88.0f) * 0.95f * w - 0.6f;
        p.fill_rect(span_rect(left, key_top, right, key_bottom), kSlate, 0.0f);
        // The square root lifts quiet keys. A value of 0.25 gives 0.5 x 1.4 = 0.7 of the height,
        // and the bar is full from about 0.51 upwards.
        const double level = clamped(std::sqrt(at(v.primary, j)) * 1.4, 0.0, 1.0);
        const bool held = j < v.secondary.size() && v.secondary[j] > 0.2;
        const float rise = static_cast<float>(level) * (key_bottom - key_top);
        p.fill_rect(span_rect(left, key_bottom - rise, right, key_bottom), held ? kAmber : kMint,
                    0.0f);
    }
    p.plot_text(pt(r, 0.035, 0.94), kMint, "A0");
    p.plot_text(pt(r, 0.965, 0.94), kMint, "C8");
}

// Reads records of seven values into a grid of eight columns and four rows, filled row by row; an
// incomplete last record is dropped by the integer division. The layers of a cell are painted from
// the ground up: base colour, bottom bar, grain lines, crack, arc and a grey veil.
void ember(Painter& p, const PanelRect& r, const dsp::View& v) {
    const std::size_t cells = std::min<std::size_t>(v.primary.size() / 7, 32);
    for (std::size_t c = 0; c < cells; ++c) {
        const auto u = [&](std::size_t k) { return at(v.primary, 7 * c + k); };
        const double column = static_cast<double>(c % 8);
        const double row = static_cast<double>(c / 8);
        const PanelPoint a = pt(r, column / 8.0, row / 4.0);
        const PanelPoint b = pt(r, (column + 1.0) / 8.0, (row + 1.0) / 4.0);
        const PanelRect cell{{a.x + 4.0f, a.y + 4.0f}, {b.x - 4.0f, b.y - 4.0f}};
        const float cw = width_of(cell);
        const float ch = height_of(cell);
        const float cx0 = cell.min.x;
        const float cy0 = cell.min.y;

        // The first value saturates at 1.5, and the second dims red and green but not blue, down
        // to a factor of 0.3 when it is 0. With 0.75 and 1, h is 0.5 and k is 1, so the colour is
        // red 153, green 73, blue 35.
        const double h = std::min(u(0) / 1.5, 1.0);
        const double k = 0.3 + 0.7 * u(1);
        const auto byte = [](double x) {
            return to_int<std::uint8_t>(clamped(std::round(x), 0.0, 255.0));
        };
        p.fill_rect(cell,
                    IM_COL32(byte((190.0 * h + 58.0) * k), byte((85.0 * h + 30.0) * k),
                             byte(20.0 * h + 25.0), 255),
                    0.0f);
        p.fill_rect(span_rect(cx0, cy0 + 0.94f * ch,
                              cx0 + static_cast<float>(clamped(u(2), 0.0, 1.0)) * cw, cy0 + ch),
                    IM_COL32(173, 216, 230, 255), 0.0f);
        // The tilt comes from the cell and line numbers alone, so it differs between lines but
        // stays the same from frame to frame. The right end moves by at most 3 pixels.
        for (int i = 1; i <= 3; ++i) {
            const float f = 0.25f * static_cast<float>(i);
            p.line({cx0, cy0 + f * ch},
                   {cx0 + cw,
                    cy0 + f * ch + 3.0f * static_cast<float>(std::sin(static_cast<double>(c) + i))},
                   IM_COL32(0, 0, 0, 140), 1.0f);
        }
        if (u(4) > 0.12) {
            const std::array<PanelPoint, 3> crack{PanelPoint{cx0 + 0.35f * cw, cy0},
                                                  PanelPoint{cx0 + 0.6f * cw, cy0 + 0.4f * ch},
                                                  PanelPoint{cx0 + 0.4f * cw, cy0 + ch}};
            p.polyline(crack, scaled(kAmber, std::min(u(4), 0.85)), 1.0f);
        }
        const PanelPoint centre = cell.centre();
        const double radius = std::max(0.27 * std::min(cw, ch), 3.0);
        // The arc starts at the top, and growing angles run clockwise because y grows downwards. A
        // value of 0.5 ends it at the bottom. The 33 points always make 32 pieces, however short
        // the arc is.
        const double sweep = 2.0 * std::numbers::pi * clamped(u(3), 0.0, 1.0);
        std::array<PanelPoint, 33> arc;
        for (std::size_t i = 0; i < arc.size(); ++i) {
            const double angle = -std::numbers::pi / 2.0 + (static_cast<double>(i) / 32.0) * sweep;
            arc[i] = {centre.x + static_cast<float>(radius * std::cos(angle)),
                      centre.y + static_cast<float>(radius * std::sin(angle))};
        }
        p.polyline(arc, kAmber, 2.0f);
        // Painted last so that it veils the whole cell. Grey level and opacity are the same
        // number: a value of 1 gives 150 for both, and from 1.7 on both are 255.
        if (u(6) > 0.1) {
            const auto g = to_int<std::uint8_t>(clamped(u(6) * 150.0, 0.0, 255.0));
            p.fill_rect(cell, IM_COL32(g, g, g, g), 0.0f);
        }
    }
}

// The two 512-sample waves of a Learning Oscillator view; empty without them.
struct Waves {
    std::span<const double> left;
    std::span<const double> right;
};
// The waves follow 18 leading values: 18 + 512 = 530 starts the right one, and 530 + 512 = 1042 is
// the least size. Both spans are full or both are empty, so callers may test just one. They point
// into the view's primary list and must not outlive it.
Waves learning_waves(const dsp::View& v) noexcept {
    if (v.primary.size() < 1042) return {};
    return {sub(v.primary, 18, 512), sub(v.primary, 530, 512)};
}

// The order matches entries 6 to 11 of the primary list, and both `learning` and `draw_primary`
// index it that way.
const std::array<const char*, 6> kGaugeLabels{"Pitch", "Pull", "Mass", "Goals", "RGB", "Echo"};

// The swatches are drawn even when the waves are missing; traces, portrait and gauges need the
// full primary list.
void learning(Painter& p, const PanelRect& r, const dsp::View& v, bool free_running) {
    swatches(p, r, v.primary, free_running);
    const Waves waves = learning_waves(v);
    if (waves.left.empty()) return;
    const PanelRect a = part(r, 0.025, 0.23, 0.52, 0.78);
    std::vector<PanelPoint> line(512);
    for (const auto& [wave, colour] :
         {std::pair{waves.left, kMint}, std::pair{waves.right, kLilac}}) {
        for (std::size_t i = 0; i < 512; ++i) {
            line[i] = {a.min.x + static_cast<float>(i) / 511.0f * width_of(a),
                       a.min.y + static_cast<float>(0.5 - 0.43 * wave[i]) * height_of(a)};
        }
        p.polyline(line, colour, 1.4f);
    }
    const PanelRect q = part(r, 0.59, 0.22, 0.97, 0.79);
    const double lag = at(v.primary, 5);
    std::array<PanelPoint, 33> stroke;
    // The portrait is cut into 16 strokes so that each can have its own colour. A stroke has 33
    // points for 32 samples: its last point is the first of the next stroke. The last stroke
    // reaches index 512, which wraps to 0 and closes the figure.
    for (std::size_t k = 0; k < 16; ++k) {
        for (std::size_t j = 0; j < 33; ++j) {
            const std::size_t index = 32 * k + j;
            const double x = waves.left[index % 512];
            const double y = read_wrapped(waves.right, lag * 512.0 + static_cast<double>(index));
            stroke[j] = {q.min.x + width_of(q) * static_cast<float>(0.5 + 0.46 * x),
                         q.min.y + height_of(q) * static_cast<float>(0.5 - 0.46 * y)};
        }
        // A stroke takes its colour from its first left sample. A sample of 0.5 gives 0.4 x 2^23,
        // rounded to 3355443, and with the offset 11744051 goes to `colour_code`.
        const double code = std::floor(waves.left[32 * k] * 0.8 * kCodeScale + 0.5) + kCodeScale;
        p.polyline(stroke, code_colour(colour_code(code)), 1.5f);
    }
    for (std::size_t l = 0; l < 6; ++l) {
        const double base = static_cast<double>(l) / 6.0;
        const PanelRect track = part(r, base + 0.008, 0.87, base + 0.157, 0.89);
        p.fill_rect(track, kSlate, 0.0f);
        const float fill = static_cast<float>(at(v.primary, 6 + l)) * width_of(track);
        p.fill_rect(span_rect(track.min.x, track.min.y, track.min.x + fill, track.max.y), kMint,
                    0.0f);
        p.plot_text({track.centre().x, r.min.y + 0.88f * height_of(r) + 15.0f}, kMint,
                    kGaugeLabels[l]);
    }
}

void contact(Painter& p, const PanelRect& r, const dsp::View& v) {
    // The horizontal place of the pin tips, from which pins, plug body, cable end, spark and the
    // plug's label are all measured. A value of 0 puts it at 0.42, left of the socket's edge at
    // 0.59; a value of 1 puts it at 0.88.
    const float d = 0.42f + 0.46f * static_cast<float>(at(v.primary, 0));
    p.fill_rect(part(r, 0.59, 0.18, 0.91, 0.77), kSlate, 3.0f);
    constexpr std::array<double, 9> kOffsets{0.0,         0.0363719,  -0.0264881,
                                             -0.00838246, 0.024734,   -0.0108804,
                                             -0.00804859, 0.00990607, -0.00143952};
    // The size test comes first because entries 3 and 4 are read without a bounds check, here and
    // again for the spark's brightness.
    const bool spark = v.primary.size() >= 5 && static_cast<float>(v.primary[3]) > 0.1f &&
                       static_cast<float>(v.primary[4]) > 0.0f;
    for (const double f : {0.36, 0.56}) {
        p.fill_rect(part(r, 0.59, f - 0.055, 0.84, f + 0.055), IM_COL32(0, 0, 0, 255), 1.0f);
        p.fill_rect(part(r, 0.605, f - 0.042, 0.78, f - 0.026), IM_COL32(73, 133, 108, 140), 0.0f);
        p.fill_rect(part(r, d - 0.29, f - 0.022, d, f + 0.022), kAmber, 0.0f);
        if (spark) {
            // The spark bridges the gap from the pin tip to 0.61 and never gets narrower than
            // 0.005. With d = 0.42 it is 0.19 wide, with d = 0.7 it is 0.005 wide.
            const double m = std::max(static_cast<double>(d) + 0.005, 0.61) - d;
            std::array<PanelPoint, 9> path;
            for (std::size_t k = 0; k < path.size(); ++k) {
                path[k] = pt(r, d + static_cast<double>(k) * m / 8.0, f + kOffsets[k]);
            }
            p.polyline(path, scaled(kAmber, v.primary[3]), 1.5f);
        }
    }
    const PanelRect body = part(r, d - 0.41, 0.24, d - 0.29, 0.68);
    p.fill_rect(body, IM_COL32(96, 96, 96, 255), 3.0f);
    p.line(pt(r, 0.0, 0.46), {body.min.x, pt(r, 0.0, 0.46).y}, kSlate, 7.0f);
    p.plot_text(pt(r, d - 0.35, 0.15), kMint, "PLUG");
    p.plot_text(pt(r, 0.75, 0.1), kMint, "SOCKET");
    const float x_end =
        v.primary.size() >= 2
            ? r.min.x + static_cast<float>(0.59 + 0.29 * at(v.primary, 1)) * width_of(r)
            : r.min.x + 0.59f * width_of(r);
    p.fill_rect({pt(r, 0.59, 0.81), {x_end, r.min.y + 0.83f * height_of(r)}}, kMint, 0.0f);
    const std::vector<double> samples(v.scope.begin(), v.scope.end());
    plot(p, part(r, 0.0, 0.82, 1.0, 1.0), samples, kMint, 0.46);
}

// The six resonators as two phasors each, centred on a 3 x 2 grid in a.
void resonators(Painter& p, const PanelRect& a, const dsp::View& v, ImU32 first, ImU32 second) {
    // The radius follows the smaller side of a grid cell, so circles stay round and do not touch.
    // A phasor is drawn at 1.8 times the radius, so a length of about 0.56 reaches the circle.
    const float radius = 0.34f * std::min(width_of(a) / 3.0f, height_of(a) / 2.0f);
    const std::size_t n = std::min(v.primary.size(), v.secondary.size());
    for (std::size_t k = 0; k < 6; ++k) {
        const double column = static_cast<double>(k % 3);
        const double row = static_cast<double>(k / 3);
        const PanelPoint c = pt(a, (column + 0.5) / 3.0, (row + 0.5) / 2.0);
        p.circle(c, radius, kSlate, 1.0f);
        const auto phasor = [&](std::size_t i, ImU32 colour) {
            const PanelPoint end{c.x + static_cast<float>(v.primary[i]) * radius * 1.8f,
                                 c.y - static_cast<float>(v.secondary[i]) * radius * 1.8f};
            p.line(c, end, colour, 1.4f);
            p.dot(end, 2.5f, colour);
        };
        // The phasor lambda indexes both lists directly, so these tests keep it in range. Entries
        // 0 to 5 use the first colour and 6 to 11 the second; with short lists just the empty
        // circles remain.
        if (k < n) phasor(k, first);
        if (k + 6 < n) phasor(k + 6, second);
    }
}

// The attention heat map: four heads of two rows of 32 cells.
void heat_map(Painter& p, float left, float w, float top, float h, const dsp::View& v, ImU32 first,
              ImU32 second) {
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t row = 0; row < 2; ++row) {
            const float offset = row == 0 ? 0.1f : 0.47f;
            // Each head owns a quarter of the height, with its two rows at 0.1 and 0.47 of that
            // quarter. Head 1, row 0 starts at 1.1 / 4 = 0.275 of h.
            const float y = top + ((static_cast<float>(c) + offset) / 4.0f) * h;
            for (std::size_t k = 0; k < 32; ++k) {
                // The list holds all heads of row 0 and then all heads of row 1: row 1, head 2,
                // cell 5 is entry 128 + 64 + 5 = 197. Weights from 1/6 upwards show at full
                // strength.
                const double value = clamped(6.0 * at(v.primary, 128 * row + 32 * c + k), 0.0, 1.0);
                // The power below 1 brings out small weights, and the floor of 0.07 keeps empty
                // cells faintly visible. A weight of 1/12 gives value 0.5 and a brightness of
                // about 0.68.
                const double j = 0.07 + 0.93 * std::pow(value, 0.6);
                const float x0 = left + (static_cast<float>(k) / 32.0f) * w;
                const float x1 = left + (static_cast<float>(k + 1) / 32.0f - 0.002f) * w;
                p.fill_rect(span_rect(x0, y, x1, y + 0.075f * h),
                            scaled(row == 0 ? first : second, j), 0.0f);
            }
        }
    }
}

// The Color Loom's level count when it is 3 .. 6, else 0.
std::size_t loom_levels(const dsp::View& v) noexcept {
    // The result 0 tells both loom painters to stop. The range test is made on the signed number,
    // so a negative count is refused before it becomes a `size_t`.
    if (v.primary.size() < 5) return 0;
    const auto levels = to_int<std::int64_t>(v.primary[4]);
    return levels >= 3 && levels <= 6 ? static_cast<std::size_t>(levels) : 0;
}

// The skip colour's channels of a level record, held in 0 .. 255.
std::array<std::uint8_t, 3> skip_channels(std::span<const double> record) noexcept {
    // Reads entries 1 to 3 without a bounds check, so the record must hold at least four; the
    // callers pass whole records of 68.
    std::array<std::uint8_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k)
        out[k] = to_int<std::uint8_t>(clamped(record[1 + k], 0.0, 255.0));
    return out;
}

void loom(Painter& p, const PanelRect& r, const dsp::View& v, bool free_running) {
    swatches(p, r, v.primary, free_running);
    const std::size_t levels = loom_levels(v);
    if (levels == 0) return;
    const float left = r.min.x + 0.015f * width_of(r);
    const float w = 0.575f * width_of(r);
    const float top = r.min.y + 0.2f * height_of(r);
    const float h = 0.77f * height_of(r);
    const float rows = static_cast<float>(levels + 1);
    // There is one more record than there are levels, and the condition stops at the first one
    // that is not complete. A record holds the strength, three colour channels, 32 encoder values
    // from entry 4 and 32 decoder values from entry 36. Three levels need 5 + 68 x 4 = 277 entries
    // to show all four rows.
    for (std::size_t i = 0; i <= levels && 5 + 68 * (i + 1) <= v.primary.size(); ++i) {
        const std::span<const double> record = sub(v.primary, 5 + 68 * i, 68);
        const float yc = top + ((static_cast<float>(i) + 0.5f) / rows) * h;
        const float q = (0.39f / rows) * h;
        const double strength = numeric::finite_or_zero(record[0]);
        // The last row is the bottom of the ladder and has no skip line between its two boxes.
        if (i < levels) {
            const auto c = skip_channels(record);
            p.line({left + 0.33f * w, yc}, {left + 0.66f * w, yc},
                   scaled(c[0], c[1], c[2], 0.18 + 0.82 * strength),
                   static_cast<float>(3.0 * strength + 1.0));
        }
        const PanelRect encoder = span_rect(left + 0.01f * w, yc - q, left + 0.33f * w, yc + q);
        p.fill_rect(encoder, kSlate, 2.0f);
        plot(p, encoder, record.subspan(4, 32), kAmber, 0.43);
        const PanelRect decoder = span_rect(left + 0.67f * w, yc - q, left + 0.99f * w, yc + q);
        p.fill_rect(decoder, kSlate, 2.0f);
        plot(p, decoder, record.subspan(36, 32), kMint, 0.43);
        // The label halves with each row: 512, 256, 128 and so on, down to 8 in row 6 of a
        // six-level loom.
        p.plot_text({left + 0.5f * w, yc}, kWhite, std::to_string(512u >> i));
    }
    // The secondary list holds the two output channels one after the other, 256 samples each.
    // Nothing is drawn here unless both are complete.
    if (v.secondary.size() >= 512) {
        const PanelRect out = part(r, 0.64, 0.22, 0.98, 0.95);
        plot(p, out, sub(v.secondary, 0, 256), kAmber, 3.3);
        plot(p, out, sub(v.secondary, 256, 256), kMint, 3.3);
    }
}

// Draws the same records as `loom`, but without boxes or labels: the encoder trace fills the left
// 0.35 of the frame, the decoder trace the right 0.35, and the skip line joins them.
void loom_levels_primary(Painter& p, const PanelRect& frame, const dsp::View& v) {
    const std::size_t levels = loom_levels(v);
    if (levels == 0) return;
    const float rows = static_cast<float>(levels + 1);
    const float q = (0.38f / rows) * height_of(frame);
    std::array<PanelPoint, 32> line;
    for (std::size_t i = 0; i <= levels && 5 + 68 * (i + 1) <= v.primary.size(); ++i) {
        const std::span<const double> record = sub(v.primary, 5 + 68 * i, 68);
        const float yc = frame.min.y + ((static_cast<float>(i) + 0.5f) / rows) * height_of(frame);
        if (i < levels) {
            const auto c = skip_channels(record);
            p.line({frame.min.x + 0.35f * width_of(frame), yc},
                   {frame.min.x + 0.65f * width_of(frame), yc}, IM_COL32(c[0], c[1], c[2], 255),
                   static_cast<float>(2.0 * numeric::finite_or_zero(record[0]) + 1.0));
        }
        for (const auto& [first, colour, x0] : {std::tuple{std::size_t{4}, kLightBlue, 0.0f},
                                                std::tuple{std::size_t{36}, kPink, 0.65f}}) {
            for (std::size_t j = 0; j < 32; ++j) {
                // A sample of 0 lies on the row's centre yc and a sample of 1 lies 0.86 q above
                // it, so values within -1 .. 1 stay inside their own row.
                line[j] = {
                    frame.min.x + (x0 + static_cast<float>(j) / 31.0f * 0.35f) * width_of(frame),
                    (yc - q) + static_cast<float>(0.5 - 0.43 * record[first + j]) * 2.0f * q};
            }
            p.polyline(line, colour, 1.4f);
        }
    }
}

// Copies one component out of all segments, so the result does not depend on the view's lifetime.
// k must be below 4.
std::vector<double> item_column(const dsp::View& v, std::size_t k) {
    std::vector<double> out;
    out.reserve(v.segments.size());
    for (const auto& item : v.segments) out.push_back(item[k]);
    return out;
}

} // namespace

ImU32 scaled(std::uint8_t r, std::uint8_t g, std::uint8_t b, double j) noexcept {
    const auto byte = [j](double c) {
        return to_int<std::uint8_t>(clamped(c * j + 0.5, 0.0, 255.0));
    };
    return IM_COL32(byte(r), byte(g), byte(b), byte(255));
}

// The opacity of the given colour is dropped: the result's opacity depends on j alone.
ImU32 scaled(ImU32 colour, double j) noexcept {
    return scaled(static_cast<std::uint8_t>(colour >> IM_COL32_R_SHIFT),
                  static_cast<std::uint8_t>(colour >> IM_COL32_G_SHIFT),
                  static_cast<std::uint8_t>(colour >> IM_COL32_B_SHIFT), j);
}

// Red is the high byte of the 24 bits and blue the low one; bits above them are ignored and the
// result is opaque.
ImU32 code_colour(std::uint32_t code) noexcept {
    return IM_COL32((code >> 16) & 0xFF, (code >> 8) & 0xFF, code & 0xFF, 255);
}

// Maps a sample to an unsigned 24-bit code with silence in the middle, at 8388608. With gain 1, a
// sample of -1 gives 0. A sample of 1 would reach 2^23, is held at 2^23 - 1 and gives 16777215. A
// sample that is not finite counts as 0.
std::uint32_t signed_code(double sample, double gain) noexcept {
    const double v = std::isfinite(sample) ? sample : 0.0;
    const double code = std::floor(v * gain * kCodeScale + 0.5);
    const auto held = to_int<std::int64_t>(clamped(code, -kCodeScale, kCodeScale - 1.0));
    return static_cast<std::uint32_t>(held + 8388608);
}

std::string note_name(int note) {
    static constexpr std::array<const char*, 12> kNames{"C",  "D♭", "D",  "E♭", "E",  "F",
                                                        "G♭", "G",  "A♭", "A",  "B♭", "B"};
    // A negative note would give a negative remainder and index outside the table, so it is read
    // as 0, "C-1". Note 60 gives 60 / 12 - 1 = 4, hence "C4".
    const int n = std::max(note, 0);
    return std::string(kNames[static_cast<std::size_t>(n % 12)]) + std::to_string(n / 12 - 1);
}

std::string swatch_text(std::string_view label, std::uint32_t code) {
    char hex[8];
    // The mask limits the number to six digits, which fit the buffer with their end mark. The
    // label "L" with code 8388608 gives "L #800000".
    std::snprintf(hex, sizeof hex, "%06X", code & 0xFFFFFFu);
    return std::string(label) + " #" + hex;
}

// Reads between samples by linear blending and treats the wave as a loop, with the last sample
// followed by the first. For four samples, place -0.5 becomes 3.5 and gives the mean of samples 3
// and 0. An empty wave reads as 0.
double read_wrapped(std::span<const double> wave, double place) noexcept {
    const std::size_t n = wave.size();
    if (n == 0) return 0.0;
    const double size = static_cast<double>(n);
    double e = std::fmod(place, size);
    // `fmod` keeps the sign of the place, so negative places are moved up by one length.
    if (e < 0.0) e += size;
    const double whole = std::floor(e);
    std::size_t j = to_int<std::size_t>(whole);
    // A tiny negative place plus the size can round to the size itself, which would index one past
    // the end.
    if (j >= n) j = 0;
    const double f = std::isfinite(e) ? e - whole : 0.0;
    return wave[j] + f * (wave[(j + 1) % n] - wave[j]);
}

// Paints background, border, title and grid, then returns the inner rectangle for the caller's own
// drawing. It must be called before the traces, because the background would cover them.
PanelRect signal_frame(Painter& p, const PanelRect& r, std::string_view title) {
    p.fill_rect(r, IM_COL32(15, 20, 29, 255), 4.0f);
    p.stroke_rect(r, kSlate, 1.0f, 4.0f);
    p.plot_text(pt(r, 0.5, 0.07), IM_COL32(192, 199, 217, 255), title);
    const PanelRect plot_rect = part(r, 0.035, 0.18, 0.965, 0.9);
    const ImU32 grid = IM_COL32(24, 32, 33, 115);
    for (const float f : {0.25f, 0.5f, 0.75f}) {
        const float x = plot_rect.min.x + f * width_of(plot_rect);
        const float y = plot_rect.min.y + f * height_of(plot_rect);
        p.line({x, plot_rect.min.y}, {x, plot_rect.max.y}, grid, 0.5f);
        p.line({plot_rect.min.x, y}, {plot_rect.max.x, y}, grid, 0.5f);
    }
    return plot_rect;
}

// Spreads the samples evenly so that the first lies on the left edge and the last on the right. A
// sample times gain of 0.5 touches the top and -0.5 the bottom; larger values run outside r unless
// the caller clips. Fewer than two samples draw nothing.
void plot(Painter& p, const PanelRect& r, std::span<const double> samples, ImU32 colour,
          double gain) {
    const std::size_t n = samples.size();
    if (n < 2) return;
    std::vector<PanelPoint> line(n);
    const float g = static_cast<float>(gain);
    for (std::size_t i = 0; i < n; ++i) {
        const float s = static_cast<float>(samples[i]);
        line[i] = {r.min.x + static_cast<float>(i) /
                                 static_cast<float>(std::max<std::size_t>(n - 1, 1)) * width_of(r),
                   r.min.y + (0.5f - s * g) * height_of(r)};
    }
    p.polyline(line, colour, 1.4f);
}

// Unlike `plot`, the horizontal place comes from the item itself, entry 0 as a fraction of the
// width. Entries 1 and 3 are the two traces; with the factor 3.3 a value of 0.1 lies at 0.17 of
// the height.
void stereo(Painter& p, const PanelRect& r, const std::vector<std::array<double, 4>>& items) {
    if (items.size() < 2) return;
    std::vector<PanelPoint> line(items.size());
    for (const auto& [k, colour] :
         {std::pair{std::size_t{1}, kMint}, std::pair{std::size_t{3}, kLilac}}) {
        for (std::size_t i = 0; i < items.size(); ++i)
            line[i] = pt(r, items[i][0], 0.5 - 3.3 * items[i][k]);
        p.polyline(line, colour, 1.4f);
    }
}

void swatches(Painter& p, const PanelRect& r, std::span<const double> values, bool free_running) {
    const float yc = r.min.y + 0.1f * height_of(r);
    const std::array<std::pair<float, const char*>, 2> swatch{
        std::pair{r.min.x + 0.2f * width_of(r), "L"},
        std::pair{r.min.x + 0.65f * width_of(r), "R"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto [x, label] = swatch[i];
        // When the engine is not running freely, or a value is missing, the swatch shows 8388608,
        // the code that `signed_code` gives for silence.
        const std::uint32_t code =
            free_running && values.size() > i ? colour_code(values[i]) : 8388608u;
        p.fill_rect(span_rect(x - 17.0f, yc - 11.0f, x + 17.0f, yc + 11.0f), code_colour(code),
                    4.0f);
        p.plot_text({x + 62.0f, yc}, kWhite, swatch_text(label, code));
    }
}

void wave_pair(Painter& p, const PanelRect& r, std::span<const double> left,
               std::span<const double> right, double gain) {
    const PanelRect frame = signal_frame(p, r, "STEREO WAVEFORM");
    {
        // The clip is held to the inner block, so it has ended before the labels are drawn at
        // 0.95, below the frame's lower edge at 0.9.
        const ClipScope clip(p, frame);
        plot(p, frame, left, kLightBlue, gain);
        plot(p, frame, right, kPink, gain);
    }
    p.plot_text(pt(r, 0.18, 0.95), kLightBlue, "LEFT");
    p.plot_text(pt(r, 0.82, 0.95), kPink, "RIGHT");
}

void phase_pair(Painter& p, const PanelRect& r, std::span<const double> left,
                std::span<const double> right, double lag, double gain, double colour_gain) {
    const PanelRect frame = signal_frame(p, r, "RGB PHASE PORTRAIT");
    // The portrait uses the largest centred square of the frame, so both channels have the same
    // scale.
    const float side = std::min(width_of(frame), height_of(frame));
    const PanelPoint c = frame.centre();
    const PanelRect square{{c.x - side * 0.5f, c.y - side * 0.5f},
                           {c.x + side * 0.5f, c.y + side * 0.5f}};
    const std::size_t n = std::min(left.size(), right.size());
    // The frame is already painted here, so short or missing channels leave an empty panel. The
    // test also keeps the modulo below from dividing by 0.
    if (n < 2) return;
    const ClipScope clip(p, frame);
    // Draws n separate lines because each has its own colour, taken from the left sample where it
    // starts. The last one leads back to point 0 and closes the loop.
    for (std::size_t i = 0; i < n; ++i) {
        p.line(portrait_point(square, left, right, i, lag, gain),
               portrait_point(square, left, right, (i + 1) % n, lag, gain),
               code_colour(signed_code(left[i], colour_gain)), 1.65f);
    }
}

void draw(Painter& p, const PanelRect& rect, int engine, const dsp::View& view, bool free_running) {
    switch (engine) {
    case dsp::Engine::OmniSynth:
        omni(p, rect, view);
        break;
    case dsp::Engine::MaterialPiano:
        piano(p, rect, view);
        break;
    case dsp::Engine::Ember:
        ember(p, rect, view);
        break;
    case dsp::Engine::LearningOscillator:
        learning(p, rect, view, free_running);
        break;
    case dsp::Engine::Contact:
        contact(p, rect, view);
        break;
    case dsp::Engine::StateGarden: {
        // The first twelve secondary entries belong to the phasors in `resonators`, and entries 12
        // and 13 are the swatch values. Without all 14 an empty span is passed, and both swatches
        // fall back to the middle code.
        const bool pair = view.secondary.size() >= 14;
        swatches(p, rect, pair ? sub(view.secondary, 12, 2) : std::span<const double>{},
                 free_running);
        resonators(p, part(rect, 0.025, 0.23, 0.49, 0.94), view, kMint, kLilac);
        stereo(p, part(rect, 0.52, 0.23, 0.97, 0.94), view.segments);
        break;
    }
    case dsp::Engine::PrismAttention:
        swatches(p, rect, view.secondary, free_running);
        heat_map(p, rect.min.x + 0.025f * width_of(rect), 0.495f * width_of(rect),
                 rect.min.y + 0.24f * height_of(rect), 0.69f * height_of(rect), view, kLilac,
                 kAmber);
        stereo(p, part(rect, 0.55, 0.24, 0.98, 0.93), view.segments);
        break;
    case dsp::Engine::ColorLoom:
        loom(p, rect, view, free_running);
        break;
    default:
        break;
    }
}

// Draws the larger panel. The Learning Oscillator gets waves, a lagged portrait and gauges and
// returns early; three other engines get a titled frame, a wave pair and a portrait. For the rest
// just the background is painted.
void draw_primary(Painter& p, const PanelRect& rect, int engine, const dsp::View& view) {
    const ClipScope clip(p, rect);
    p.fill_rect(rect, IM_COL32(28, 25, 36, 255), 0.0f);
    const PanelRect inner = part(rect, 0.012, 0.115, 0.988, 0.965);
    if (engine == dsp::Engine::LearningOscillator) {
        const Waves waves = learning_waves(view);
        wave_pair(p, part(inner, 0.0, 0.0, 0.57, 0.85), waves.left, waves.right, 0.43);
        phase_pair(p, part(inner, 0.585, 0.0, 1.0, 0.85), waves.left, waves.right,
                   at(view.primary, 5), 0.46, 0.8);
        for (std::size_t l = 0; l < 6; ++l) {
            const double base = static_cast<double>(l) / 6.0;
            const PanelRect track = part(inner, base + 0.01, 0.9, base + 0.155, 0.925);
            p.fill_rect(track, kSlate, 1.0f);
            // The gauge value is held in 0 .. 1, so the bar cannot leave its track.
            const float fill =
                static_cast<float>(clamped(at(view.primary, 6 + l), 0.0, 1.0)) * width_of(track);
            p.fill_rect(span_rect(track.min.x, track.min.y, track.min.x + fill, track.max.y),
                        kLightBlue, 1.0f);
            p.plot_text(pt(inner, base + 0.0825, 0.976), IM_COL32(190, 190, 190, 255),
                        kGaugeLabels[l]);
        }
        return;
    }
    const char* title = engine == dsp::Engine::StateGarden      ? "COMPLEX STATES"
                        : engine == dsp::Engine::PrismAttention ? "ATTENTION WEIGHTS"
                        : engine == dsp::Engine::ColorLoom      ? "ENCODE / RECONSTRUCT"
                                                                : nullptr;
    // A null title marks an engine without a panel here, so past this point the engine is one of
    // the three named above.
    if (title == nullptr) return;
    const PanelRect frame = signal_frame(p, part(inner, 0.0, 0.0, 0.3, 1.0), title);
    std::vector<double> left;
    std::vector<double> right;
    if (engine == dsp::Engine::StateGarden) {
        resonators(p, frame, view, kLightBlue, kPink);
    } else if (engine == dsp::Engine::PrismAttention) {
        heat_map(p, frame.min.x, width_of(frame), frame.min.y, height_of(frame), view, kLightBlue,
                 kPink);
    } else {
        loom_levels_primary(p, frame, view);
    }
    // The Color Loom keeps its channels as two runs of 256 in the secondary list, while the other
    // two engines keep theirs in components 1 and 3 of the segments. With 256 to 511 secondary
    // entries just the left trace appears, and the portrait stays empty because it needs both.
    if (engine == dsp::Engine::ColorLoom) {
        if (view.secondary.size() >= 256)
            left.assign(view.secondary.begin(), view.secondary.begin() + 256);
        if (view.secondary.size() >= 512)
            right.assign(view.secondary.begin() + 256, view.secondary.begin() + 512);
    } else {
        left = item_column(view, 1);
        right = item_column(view, 3);
    }
    wave_pair(p, part(inner, 0.315, 0.0, 0.715, 1.0), left, right, 3.3);
    // With a lag of 0 the portrait sets each left sample against the right sample at the same
    // index.
    phase_pair(p, part(inner, 0.73, 0.0, 1.0, 1.0), left, right, 0.0, 3.3, 1.0);
}

} // namespace quillory::ui::sarnet::engine_visuals
