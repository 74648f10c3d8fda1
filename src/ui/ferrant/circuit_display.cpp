/*
 * Draws two curved colour bands, a constellation of complex amplitudes between them and the text
 * readouts around them. draw_display is the entry and takes its data from one UiState. build_lens
 * and constellation_points only compute geometry in faceplate units; the drawing functions map it
 * through Scene to the screen. An offset of 0 or 3 picks one of two colour triples in both the
 * ribbon samples and the head values, which ties the left band to HEAD A and the right one to HEAD
 * B.
 */
#include "src/ui/ferrant/circuit_display.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace quillory::ui::zephyl {

namespace {

constexpr ImU32 kGrey = IM_COL32(167, 155, 132, 255);
constexpr ImU32 kCream = IM_COL32(226, 211, 179, 255);
constexpr ImU32 kAmber = IM_COL32(189, 153, 93, 255);
constexpr ImU32 kGrid = IM_COL32(44, 63, 60, 255);
constexpr ImU32 kPairLine = IM_COL32(140, 185, 172, 45);
constexpr ImU32 kOutline = IM_COL32(255, 255, 255, 32);

// Lens and constellation centre in faceplate units.
constexpr PanelPoint kCentre{kDisplayOrigin.x + 500.0f, kDisplayOrigin.y + 305.0f};
// Faceplate units for an amplitude of magnitude 1, so the two grid circles mark magnitudes 0.5 and
// 1.
constexpr double kUnit = 119.0;
constexpr double kLensSquash = 0.85;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr std::array<Rgb, 4> kPointColours{
    {{114, 222, 214}, {206, 225, 133}, {210, 167, 239}, {244, 180, 125}}};

using numeric::finite_or_zero;

// c * k must round to 0..255, as the cast does not saturate; 255 at 0.65 is 165.75 and gives 166.
std::uint8_t scaled(std::uint8_t c, double k) noexcept {
    return static_cast<std::uint8_t>(std::lround(c * k));
}

ImU32 times(Rgb c, double k) noexcept {
    return IM_COL32(scaled(c.r, k), scaled(c.g, k), scaled(c.b, k), scaled(255, k));
}

// Linear light to an sRGB byte; not finite reads 0.
std::uint8_t srgb_byte(float x) noexcept {
    double v;
    if (!(x > 0.0f)) {
        v = 0.0;
    } else if (x <= 0.0031308f) {
        v = 12.92 * x;
    } else if (x > 1.0f) {
        v = 1.0;
    } else {
        v = 1.055 * std::pow(static_cast<double>(x), 1.0 / 2.4) - 0.055;
    }
    // Adding 0.5 before the cast rounds to the nearest byte: linear 0.5 becomes about 0.7354,
    // which is 187.5 of 255, and yields 188.
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
}

// Angles run counter-clockwise from the right, hence the minus on y, which grows downwards. At 90
// degrees a radius of 305 reaches 259.25 above the centre because of the squash.
PanelPoint on_ellipse(double degrees, double radius) noexcept {
    const double a = degrees * std::numbers::pi / 180.0;
    return {kCentre.x + static_cast<float>(radius * std::cos(a)),
            kCentre.y - static_cast<float>(radius * kLensSquash * std::sin(a))};
}

} // namespace

std::string input_code_text(std::uint32_t word, bool icosik) {
    char buffer[48];
    if (icosik) {
        unsigned v[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned b = (word >> (16 - 8 * c)) & 0xFFu;
            // Reads the byte as two decimal digits, since 16h + l - 6h = 10h + l: 0x47 is 71 - 6 *
            // 4 = 47. Digits above 9 are not rejected, so 0xFF gives 165.
            v[c] = b - 6 * (b / 16);
        }
        std::snprintf(buffer, sizeof buffer, "INPUT ICO  %03u/%03u/%03u", v[0], v[1], v[2]);
    } else {
        std::snprintf(buffer, sizeof buffer, "INPUT  #%06X",
                      static_cast<unsigned>(word & 0xFFFFFFu));
    }
    return buffer;
}

std::string head_text(const ColorRecord& heads, std::size_t offset, bool ico) {
    unsigned v[3];
    for (std::size_t c = 0; c < 3; ++c) {
        const double x = std::clamp(finite_or_zero(heads[offset + c]), 0.0, 1.0);
        // The ICO form rounds while the hex form cuts: 0.5 scales to 127.5, shown as 128 in one
        // and as 7F in the other.
        v[c] = static_cast<unsigned>(ico ? std::lround(x * 255.0) : static_cast<long>(x * 255.0));
    }
    char buffer[48];
    if (ico) {
        std::snprintf(buffer, sizeof buffer, "ICO %03u/%03u/%03u", v[0], v[1], v[2]);
    } else {
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", v[0], v[1], v[2]);
    }
    return buffer;
}

const char* field_title(bool su3) {
    return su3 ? "FIELD / SU(3) QUTRIT" : "FIELD / CNOT";
}

std::string field_readout(const std::array<double, 9>& k, bool su3) {
    char buffer[64];
    if (su3) {
        long p[3];
        for (std::size_t i = 0; i < 3; ++i) {
            // k holds real and imaginary parts in turn, so this is a squared magnitude in percent:
            // 0.6 and 0 give 36.
            const double w = 100.0 * (k[2 * i] * k[2 * i] + k[2 * i + 1] * k[2 * i + 1]);
            // The upper bound keeps the text within the buffer. Each share is rounded by itself,
            // so three equal thirds read 33 each and add up to 99.
            p[i] = std::lround(std::clamp(finite_or_zero(w), 0.0, 1.0e6));
        }
        std::snprintf(buffer, sizeof buffer, "R %ld%%   G %ld%%   B %ld%%", p[0], p[1], p[2]);
    } else {
        std::snprintf(buffer, sizeof buffer, "C  %.3f", finite_or_zero(k[8]));
    }
    return buffer;
}

ImU32 swatch_colour(const std::optional<std::array<double, 3>>& input) {
    if (!input) return IM_COL32(128, 0, 0, 255);
    std::uint8_t c[3];
    for (std::size_t i = 0; i < 3; ++i) {
        c[i] = static_cast<std::uint8_t>(std::clamp(finite_or_zero((*input)[i]) / 255.0, 0.0, 1.0) *
                                         255.0);
    }
    return IM_COL32(c[0], c[1], c[2], 255);
}

// Fills a strip with four vertices across the band for each sample. ribbon.profile must hold at
// least kSamples entries, and offset may be at most 3, because the colour triple ends at index 6 +
// offset + 2 of a 12-float sample.
void build_lens(const ColorRibbon& ribbon, std::size_t offset, double start, double end,
                LensMesh& out) noexcept {
    constexpr double kRadii[4] = {235.0, 248.0, 292.0, 305.0};
    for (std::size_t j = 0; j < LensMesh::kSamples; ++j) {
        // Trims 1.2 percent of the arc at the start and, when j reaches 180, at the end: 125 to
        // 235 becomes 126.32 to 233.68. An end below start runs the other way.
        const double angle =
            start + (0.012 + 0.976 * static_cast<double>(j) / 180.0) * (end - start);
        const std::array<float, 12>& point = ribbon.profile[j];
        const Rgb c{srgb_byte(point[6 + offset]), srgb_byte(point[6 + offset + 1]),
                    srgb_byte(point[6 + offset + 2])};
        const ImU32 middle = IM_COL32(c.r, c.g, c.b, 255);
        const ImU32 edge = IM_COL32(scaled(c.r, 0.65), scaled(c.g, 0.65), scaled(c.b, 0.65), 166);
        for (std::size_t k = 0; k < 4; ++k) {
            out.positions[4 * j + k] = on_ellipse(angle, kRadii[k]);
            // The two middle radii take the full colour and the two rims a darker, translucent
            // one, so the band fades out towards its edges.
            out.colours[4 * j + k] = (k == 1 || k == 2) ? middle : edge;
        }
    }
    std::size_t n = 0;
    for (std::size_t j = 0; j + 1 < LensMesh::kSamples; ++j) {
        // k stops at 2 because vertex 3 is the outer rim and vertex 4 already belongs to the next
        // sample. For j = 0 and k = 0 the triangles are 0, 1, 5 and 0, 5, 4.
        for (std::size_t k = 0; k < 3; ++k) {
            const auto a = static_cast<std::uint16_t>(4 * j + k);
            const auto b = static_cast<std::uint16_t>(a + 1);
            const auto c = static_cast<std::uint16_t>(a + 4);
            const auto d = static_cast<std::uint16_t>(a + 5);
            out.indices[n++] = a;
            out.indices[n++] = b;
            out.indices[n++] = d;
            out.indices[n++] = a;
            out.indices[n++] = d;
            out.indices[n++] = c;
        }
    }
}

ConstellationPoints constellation_points(const std::array<double, 9>& k, bool su3) noexcept {
    ConstellationPoints out;
    out.count = su3 ? 3 : 4;
    for (std::size_t i = 0; i < out.count; ++i) {
        const double re = k[2 * i];
        const double im = k[2 * i + 1];
        // A skipped entry leaves its slot empty instead of closing the gap, so the others keep
        // their index and with it their colour and label.
        if (!std::isfinite(re) || !std::isfinite(im)) continue;
        const float x = kCentre.x + static_cast<float>(kUnit * re);
        const float y = kCentre.y - static_cast<float>(kUnit * im);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        out.points[i] = PanelPoint{x, y};
    }
    return out;
}

namespace {

void draw_lens(const Scene& scene, const LensMesh& mesh) {
    ImDrawList* list = scene.draw_list();
    if (list == nullptr) return;
    list->PrimReserve(static_cast<int>(LensMesh::kIndices), static_cast<int>(LensMesh::kVertices));
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    // Must be read after PrimReserve, which may start a new vertex range and reset the counter,
    // and before PrimWriteVtx, which advances it. The loops below have to write exactly the
    // reserved counts.
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    for (std::uint16_t i : mesh.indices) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    for (std::size_t v = 0; v < LensMesh::kVertices; ++v) {
        list->PrimWriteVtx(scene.screen(mesh.positions[v]), uv, mesh.colours[v]);
    }
}

void lens_outlines(const Scene& scene, double start, double end) {
    ImDrawList* list = scene.draw_list();
    if (list == nullptr) return;
    // One unit inside the mesh rims at 235 and 305, with the same trimmed ends, so the lines lie
    // on the band.
    for (const double radius : {236.0, 304.0}) {
        std::array<ImVec2, 101> points;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const double angle =
                start + (0.012 + 0.976 * static_cast<double>(k) / 100.0) * (end - start);
            points[k] = scene.screen(on_ellipse(angle, radius));
        }
        list->AddPolyline(points.data(), static_cast<int>(points.size()), kOutline,
                          ImDrawFlags_None, scene.screen_length(0.8f));
    }
}

void history_lens(const Scene& scene, const ColorRibbon& ribbon, std::size_t offset, double start,
                  double end) {
    LensMesh mesh;
    build_lens(ribbon, offset, start, end, mesh);
    draw_lens(scene, mesh);
    lens_outlines(scene, start, end);
}

void constellation(const Scene& scene, const std::array<double, 9>& words, bool su3) {
    const float u = static_cast<float>(kUnit);
    scene.stroke_circle(kCentre, u * 0.5f, kGrid, 0.8f, 64);
    scene.stroke_circle(kCentre, u, kGrid, 0.8f, 96);
    scene.line({kCentre.x - u, kCentre.y}, {kCentre.x + u, kCentre.y}, kGrid, 0.6f);
    scene.line({kCentre.x, kCentre.y - u}, {kCentre.x, kCentre.y + u}, kGrid, 0.6f);

    static constexpr const char* kQubitLabels[4] = {"00", "01", "10", "11"};
    static constexpr const char* kQutritLabels[3] = {"R", "G", "B"};
    const ConstellationPoints points = constellation_points(words, su3);
    for (std::size_t k = 0; k < points.count; ++k) {
        if (!points.points[k]) continue;
        const PanelPoint p = *points.points[k];
        for (std::size_t j = k + 1; j < points.count; ++j) {
            if (points.points[j]) scene.line(p, *points.points[j], kPairLine, 0.6f);
        }
        const Rgb c = kPointColours[k];
        scene.line(kCentre, p, times(c, 0.65), 1.4f);
        scene.fill_circle(p, 7.0f, times(c, 0.12));
        const ImU32 solid = IM_COL32(c.r, c.g, c.b, 255);
        scene.fill_circle(p, 3.5f, solid);
        // The first two labels sit to the right of their points and the others to the left; even
        // ones go above and odd ones below.
        const PanelPoint at{p.x + (k < 2 ? 12.0f : -17.0f), p.y + (k % 2 == 0 ? -12.0f : 12.0f)};
        scene.text_centred(at, 10.0f, solid, su3 ? kQutritLabels[k] : kQubitLabels[k],
                           FontFamily::Proportional);
    }
    scene.text_centred({kDisplayOrigin.x + 637.0f, kDisplayOrigin.y + 305.0f}, 9.0f, kGrey, "Re",
                       FontFamily::Proportional);
}

} // namespace

void draw_display(const Scene& scene, const UiState& s) {
    constexpr auto family = FontFamily::Proportional;
    history_lens(scene, s.ribbon, 0, 125.0, 235.0);
    // Runs from 55 down to -55 so that sample 0 is at the top here, as it is in the left band.
    history_lens(scene, s.ribbon, 3, 55.0, -55.0);
    constellation(scene, s.constellation, s.su3_view);

    scene.text_centred({720.0f, 349.0f}, 10.0f, kGrey, field_title(s.su3_view), family);
    scene.text_centred({720.0f, 635.0f}, 10.0f, kGrey, field_readout(s.constellation, s.su3_view),
                       family);
    scene.text_centred({720.0f, 279.0f}, 11.0f, kCream, input_code_text(s.input_word, s.icosik),
                       family);
    scene.fill_rect({{650.0f, 290.0f}, {790.0f, 297.0f}}, swatch_colour(s.input_color), 2.0f);

    // The heads use the ICO form only while palette21_on is off, whereas the input text above goes
    // by icosik alone.
    const bool ico = s.icosik && !s.palette21_on;
    scene.text_centred({475.0f, 710.0f}, 11.0f, kAmber, "HEAD A", family);
    scene.text_centred({965.0f, 710.0f}, 11.0f, kAmber, "HEAD B", family);
    scene.text_centred({475.0f, 729.0f}, 10.0f, kCream, head_text(s.heads, 0, ico), family);
    scene.text_centred({965.0f, 729.0f}, 10.0f, kCream, head_text(s.heads, 3, ico), family);

    scene.text_centred({113.0f, 65.0f}, 9.0f, kGrey, "AUDIO \u00b7 v0.2.20", family);
}

} // namespace quillory::ui::zephyl
