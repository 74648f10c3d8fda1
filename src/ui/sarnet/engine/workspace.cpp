/*
 * Paints the column for one oscillator: its name, a framed visual and a status text, with a
 * rectangle set aside, but not filled, for a keyboard. One draw_visual gathers a Column from the
 * controls and passes it to the other, which refreshes the cached view, derives the rectangles
 * with layout and then paints from both. The refresh has to come first, because the visual and the
 * status text read that view. Memory Material takes another path: material_picture computes its
 * whole geometry from the display frame and draw_material only paints the result. The cached view
 * belongs to the caller and carries over between frames.
 */
#include "src/ui/sarnet/engine/workspace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "src/ui/sarnet/engine/engine_scene.hpp"
#include "src/ui/sarnet/engine/engine_visuals.hpp"
#include "src/ui/sarnet/engine/view_numbers.hpp"

namespace quillory::ui::sarnet::workspace {

namespace {

constexpr ImU32 kStatusColour = IM_COL32(186, 167, 206, 255);
constexpr ImU32 kWarningColour = IM_COL32(255, 128, 128, 255);
constexpr ImU32 kSampleLine = IM_COL32(143, 204, 197, 255);
constexpr ImU32 kChainColour = IM_COL32(240, 224, 199, 255);
constexpr ImU32 kMotorColour = IM_COL32(240, 202, 148, 255);
constexpr ImU32 kMassLabel = IM_COL32(191, 167, 225, 255);

// Positions in the material picture are given in this space and scaled to the inner rectangle
// separately in x and y, so the picture stretches with the panel. Stroke widths, dots and bars use
// the single factor s instead, which keeps them in proportion.
constexpr float kDesignWidth = 988.0f;
constexpr float kDesignHeight = 234.0f;
constexpr const char* kElision = "…";

// These engines are drawn by engine_visuals and get no sample line on top; draw_visual tests this
// before it looks at the remaining engines.
bool primary_visual(int engine) noexcept {
    return engine == dsp::Engine::LearningOscillator || engine == dsp::Engine::StateGarden ||
           engine == dsp::Engine::PrismAttention || engine == dsp::Engine::ColorLoom;
}

// A label with its top-left corner at p.
void label(Painter& p, PanelPoint at, float size, ImU32 colour, std::string_view text) {
    // The painter is given the middle of the text, so half the measured extent is added to the
    // corner. The same font family must be used for measuring and drawing, or the corner shifts.
    const PanelPoint extent = p.text_size(size, text, FontFamily::Proportional);
    p.text({at.x + extent.x * 0.5f, at.y + extent.y * 0.5f}, size, colour, text,
           FontFamily::Proportional);
}

// The longest start of text that fits width with an ellipsis after it
// (whole UTF-8 characters only); the text itself when it fits.
std::string fitted(const Painter& p, std::string_view text, float width) {
    if (p.text_size(kLabelSize, text, FontFamily::Proportional).x <= width)
        return std::string(text);
    // Shortens by one character per round and measures again with the ellipsis included, so the
    // first result that fits is also the longest. The cost is one measurement per dropped
    // character.
    std::size_t keep = text.size();
    while (keep > 0) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it
        // stands on a first byte. With a two-byte character at the end of a 5-byte text, keep goes
        // from 5 to 4, then on to 3, and both bytes are dropped together.
        --keep;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        std::string s(text.substr(0, keep));
        s += kElision;
        if (p.text_size(kLabelSize, s, FontFamily::Proportional).x <= width) return s;
    }
    // Reached when not even the ellipsis alone fits; it is returned all the same, so the result
    // can be wider than width.
    return kElision;
}

void status_line(Painter& p, const Layout& l, int engine, const dsp::View& view,
                 const dsp::Snapshot& frame) {
    const float width = l.visual.max.x - l.visual.min.x;
    // Memory Material reports from the display frame and returns early, so neither view.stopped
    // nor view.text affects its line.
    if (engine == dsp::Engine::MemoryMaterial) {
        const std::string hardening = hardening_text(frame);
        label(p, l.status, kLabelSize, kStatusColour, hardening);
        // The energy text starts 10 after the measured end of the hardening text, so it moves when
        // the percentage gains or loses a digit.
        const float next = p.text_size(kLabelSize, hardening, FontFamily::Proportional).x + 10.0f;
        label(p, {l.status.x + next, l.status.y}, kLabelSize, kStatusColour, energy_text(frame));
        if (frame.fault) {
            // A second row, 20 below the first. Without a keyboard the status line starts 46 above
            // the area's bottom, so this 14-high row still ends 12 above it.
            label(p, {l.status.x, l.status.y + kLabelSize + kItemSpacing}, kLabelSize,
                  kWarningColour, kSafetyStopText);
        }
        return;
    }
    if (view.stopped) {
        label(p, l.status, kLabelSize, kWarningColour, dsp::model_stopped_text);
        return;
    }
    if (view.text.empty()) return;
    label(p, l.status, kLabelSize, kStatusColour, fitted(p, view.text, width));
    // The hover area spans the whole column width, even past a short text, and the tooltip shows
    // the unshortened text.
    const PanelRect line{l.status, {l.status.x + width, l.status.y + kLabelSize}};
    if (p.hovered(line)) p.tooltip(view.text);
}

void sample_line(Painter& p, const PanelRect& inner, const dsp::View& view) {
    const std::size_t n = view.scope.size();
    // One sample would make the divisor n - 1 zero, and no samples would make it wrap around.
    if (n < 2) return;
    std::vector<PanelPoint> line(n);
    const float w = inner.max.x - inner.min.x;
    for (std::size_t i = 0; i < n; ++i) {
        // The samples spread over the full width, first at the left edge and last at the right.
        // The trace keeps to a band near the bottom: a sample of 1 lies 20 above the lower edge, 0
        // lies 11 above and -1 lies 2 above.
        line[i] = {inner.min.x + static_cast<float>(i) * w / static_cast<float>(n - 1),
                   (inner.max.y - 11.0f) - 9.0f * clamped(view.scope[i], -1.0f, 1.0f)};
    }
    p.polyline(line, kSampleLine, 1.0f);
}

} // namespace

bool shows_keyboard(int engine, bool patchboard_active) noexcept {
    if (patchboard_active) return false;
    // The second test is a range of engine numbers, so an engine numbered between OmniSynth and
    // Ubiquitin gets a keyboard without being named here.
    return engine == dsp::Engine::Chain || engine == dsp::Engine::Snowflake ||
           (engine >= dsp::Engine::OmniSynth && engine <= dsp::Engine::Ubiquitin);
}

// Works from the top down, with the visual taking what the reserve leaves. For an area from y 0 to
// 400, a heading 16 high and a keyboard, the visual runs from 26 to 283, the status line starts at
// 296 and the keyboard fills 320 to 400. The reserve of 117 is thus 37 for gaps and status text
// plus 80 for keys, so a changed gap here changes the key height.
Layout layout(const PanelRect& area, float heading_height, bool keyboard) noexcept {
    Layout l;
    l.heading = area.min;
    const float top = area.min.y + heading_height + kItemSpacing + 4.0f;
    const float reserve = keyboard ? kReserveWithKeyboard : kReserveWithoutKeyboard;
    const float height = std::max(area.max.y - top - reserve, 1.0f);
    l.visual = {{area.min.x, top}, {area.max.x, top + height}};
    l.inner = {{l.visual.min.x + 12.0f, l.visual.min.y + 12.0f},
               {l.visual.max.x - 12.0f, l.visual.max.y - 12.0f}};
    l.status = {area.min.x, l.visual.max.y + kItemSpacing + 7.0f};
    const float keys_top = l.status.y + kLabelSize + kItemSpacing + 4.0f;
    // In an area too low for everything, the lower edge is held at keys_top, so the keyboard's
    // height becomes zero and not negative. Without a keyboard the rectangle is a zero-height
    // strip at the area's bottom.
    l.keyboard =
        keyboard ? PanelRect{{area.min.x, keys_top}, {area.max.x, std::max(area.max.y, keys_top)}}
                 : PanelRect{{area.min.x, area.max.y}, {area.max.x, area.max.y}};
    return l;
}

std::string hardening_text(const dsp::Snapshot& frame) {
    double sum = 0.0;
    for (const double h : frame.hardening) sum += h;
    return "Retained hardening " +
           decimal_text(sum / static_cast<double>(frame.hardening.size()) * 100.0, 0) + "%";
}

std::string energy_text(const dsp::Snapshot& frame) {
    return "Model energy " + decimal_text(frame.energy, 3);
}

// Screen y grows downwards, so a positive displacement moves a mass up. The clamp keeps masses
// between 48.2 and 167.8, above the hardening bars at 179 and the scope trace below them.
double material_y(double displacement) noexcept {
    return 108.0 - 52.0 * numeric::clamp(displacement, -1.15, 1.15);
}

MaterialPicture material_picture(const dsp::Snapshot& frame, const PanelRect& inner) {
    MaterialPicture m;
    const float iw = inner.max.x - inner.min.x;
    const float ih = inner.max.y - inner.min.y;
    // Below an inner width of about 810 the strokes and dots stop shrinking while the positions go
    // on scaling.
    m.s = std::max(iw / kDesignWidth, 0.82f);
    const float s = m.s;
    const auto design = [&](double x, double y) {
        return PanelPoint{inner.min.x + static_cast<float>(x) * iw / kDesignWidth,
                          inner.min.y + static_cast<float>(y) * ih / kDesignHeight};
    };

    // The dashed rest chain is not in the frame, so a scratch material takes over the frame's
    // offset and hardening and solves for it. The frame itself stays untouched.
    dsp::Material rest_shape{};
    rest_shape.offset = frame.offset;
    rest_shape.hardening = frame.hardening;
    // A negative or NaN coupling fails the comparison and is passed as 0.
    rest_shape.equilibrium(frame.coupling > 0.0 ? frame.coupling : 0.0);

    const auto x_of = [](std::size_t k) { return 44.0 + 900.0 * static_cast<double>(k) / 7.0; };
    // Eight points stand for six masses between two fixed ends, so point k shows position k - 1.
    // The ends stay at 108, the height of zero displacement.
    for (std::size_t k = 0; k < 8; ++k) {
        const bool anchor = k == 0 || k == 7;
        m.live[k] = design(x_of(k), anchor ? 108.0 : material_y(frame.position[k - 1]));
        m.rest[k] = design(x_of(k), anchor ? 108.0 : material_y(rest_shape.rest[k - 1]));
    }

    for (std::size_t i = 0; i < 7; ++i) {
        MaterialLink& link = m.links[i];
        const double h = frame.hardening[i];
        const auto byte = [](double v) { return to_int<std::uint8_t>(clamped(v, 0.0, 255.0)); };
        // Runs from (162, 199, 214) at h = 0 to (242, 159, 102) at h = 1. The clamp before the
        // conversion matters outside that range: h = 2 gives 322 for red, held at 255, and -10 for
        // blue, held at 0.
        link.colour = IM_COL32(byte(80.0 * h + 162.0), byte(-40.0 * h + 199.0),
                               byte(-112.0 * h + 214.0), 255);
        link.width = static_cast<float>((1.5 * h + 1.5) * s);
        const PanelPoint a = m.live[i];
        const PanelPoint b = m.live[i + 1];
        const PanelPoint d{b.x - a.x, b.y - a.y};
        // The floor of 1 avoids a division by zero when two neighbouring points coincide.
        const float length = std::max(std::sqrt(d.x * d.x + d.y * d.y), 1.0f);
        const PanelPoint normal{-d.y / length, d.x / length};
        for (std::size_t k = 0; k < link.spring.size(); ++k) {
            // The ends are copied, not computed, so the spring meets both masses without rounding
            // error.
            if (k == 0 || k == 30) {
                link.spring[k] = k == 0 ? a : b;
                continue;
            }
            const float f = static_cast<float>(k) / 30.0f;
            // The sine of k quarter turns goes 1, 0, -1, 0, which makes a zigzag 4s to either side
            // of the link with one full swing every four points.
            const float wiggle =
                4.0f * s *
                static_cast<float>(std::sin(static_cast<double>(k) * std::numbers::pi / 2.0));
            link.spring[k] = {a.x + f * d.x + wiggle * normal.x, a.y + f * d.y + wiggle * normal.y};
        }
        const PanelPoint ra = m.rest[i];
        const PanelPoint rb = m.rest[i + 1];
        for (std::size_t j = 0; j < 12; ++j) {
            // Dashes start every twelfth of the link and cover 0.035 of it, so the last one ends
            // at about 0.95, short of the next point.
            const float f0 = static_cast<float>(j) / 12.0f;
            const float f1 = f0 + 0.035f;
            link.dashes[j] = {PanelPoint{ra.x + f0 * (rb.x - ra.x), ra.y + f0 * (rb.y - ra.y)},
                              PanelPoint{ra.x + f1 * (rb.x - ra.x), ra.y + f1 * (rb.y - ra.y)}};
        }
        const PanelPoint corner = design(44.0 + 900.0 * static_cast<double>(i) / 7.0, 179.0);
        link.track = {corner, {corner.x + 115.0f * s, corner.y + 4.0f * s}};
        // With h = 0.4 and s = 1 the bar is 46 of 115 wide. Negative hardening gives 0 here, while
        // NaN and infinity pass through max and are turned into 0 by the isfinite test below.
        const float filled = std::max(static_cast<float>(h) * 115.0f * s, 0.0f);
        link.bar = {corner,
                    {corner.x + (std::isfinite(filled) ? filled : 0.0f), corner.y + 4.0f * s}};
        link.radius =
            static_cast<float>(to_int<std::uint8_t>(clamped(std::round(2.0 * s), 0.0, 255.0)));
    }

    // The frame's scope is a ring of 128 samples, so reading starts at scope_pos and wraps.
    // Samples are doubled before the clamp: 0.5 already reaches the top of the trace at 205, and
    // -0.5 the bottom at 229.
    for (std::size_t k = 0; k < 128; ++k) {
        const float sample = frame.scope[(frame.scope_pos + k) % 128];
        const double v = clamped(2.0 * static_cast<double>(sample), -1.0, 1.0);
        m.scope[k] = design(26.0 + 936.0 * static_cast<double>(k) / 127.0, 217.0 - 12.0 * v);
    }
    return m;
}

void draw_material(Painter& p, const PanelRect& visual, const PanelRect& inner,
                   const dsp::Snapshot& frame) {
    const MaterialPicture m = material_picture(frame, inner);
    const float s = m.s;
    // Links are painted before the masses so that the dots cover the spring ends.
    for (const MaterialLink& link : m.links) {
        if (link.width > 0.0f) p.polyline(link.spring, link.colour, link.width);
        for (const auto& dash : link.dashes)
            p.line(dash[0], dash[1], IM_COL32(67, 58, 79, 89), 0.7f * s);
        p.fill_rect(link.track, IM_COL32(23, 20, 27, 31), link.radius);
        if (link.bar.max.x > link.bar.min.x) p.fill_rect(link.bar, link.colour, link.radius);
    }
    // Entry k - 1 names mass k. The motor is mass 2, which the colour choice in the loop tests
    // separately, so the two must change together.
    static constexpr std::array<const char*, 6> kMassNames{"1", "motor", "3", "4", "5", "6"};
    p.dot(m.live[0], 4.0f * s, kChainColour);
    for (std::size_t k = 1; k <= 6; ++k) {
        p.dot(m.live[k], 8.0f * s, k == 2 ? kMotorColour : kChainColour);
        p.text({m.live[k].x, m.live[k].y + 21.0f * s}, 9.0f * s, kMassLabel, kMassNames[k - 1],
               FontFamily::Proportional);
    }
    p.dot(m.live[7], 4.0f * s, kChainColour);
    p.polyline(m.scope, kSampleLine, s);
    p.text({visual.centre().x, visual.min.y + 20.0f}, 12.0f, kStatusColour, kMaterialTitle,
           FontFamily::Proportional);
}

Result draw_visual(Painter& p, const PanelRect& area, const Column& column) {
    Result result;
    const int index = static_cast<int>(column.engine.index());
    result.engine = index;
    // Has to run before the view is read below, since it may replace the contents of the cached
    // view and the engine number stored with it.
    result.engine_changed = engine_ui::update_view(column.cache.view, column.cache.view_engine,
                                                   index, column.patch, column.display.try_bus());

    const std::string_view name = column.engine.name();
    const float heading_height = p.text_size(kHeadingSize, name, FontFamily::Proportional).y;
    result.keyboard = shows_keyboard(index, column.patchboard_active);
    result.layout = layout(area, heading_height, result.keyboard);
    const Layout& l = result.layout;
    label(p, l.heading, kHeadingSize, IM_COL32(231, 216, 247, 255), name);

    const dsp::View& view = column.cache.view;
    {
        // The clip lasts only for this block. The status line lies below the visual and would be
        // cut off if it were painted inside.
        const ClipScope clip(p, l.visual);
        p.fill_rect(l.visual, IM_COL32(24, 19, 32, 255), 7.0f);
        // Drawn 1 inside the frame so the clip does not shave the outline.
        const PanelRect outline{{l.visual.min.x + 1.0f, l.visual.min.y + 1.0f},
                                {l.visual.max.x - 1.0f, l.visual.max.y - 1.0f}};
        p.stroke_rect(outline, IM_COL32(91, 73, 110, 255), 1.0f, 7.0f);
        if (primary_visual(index)) {
            engine_visuals::draw_primary(p, l.inner, index, view);
        } else if (index != dsp::Engine::MemoryMaterial) {
            engine_scene::draw(p, l.inner, index, view);
            sample_line(p, l.inner, view);
        } else {
            draw_material(p, l.visual, l.inner, column.frame);
        }
    }
    status_line(p, l, index, view, column.frame);
    return result;
}

Result draw_visual(Painter& p, const PanelRect& area, ViewSlot cache, zephyl::Controls& controls,
                   const zephyl::DisplayState& display, const dsp::Snapshot& frame) {
    const dsp::Engine engine = controls.current_engine();
    // Column holds only a reference to the patch, so this local has to live until the call below
    // returns.
    const dsp::Patch patch = controls.engines.patch(engine, controls.seed(engine));
    // front_engine counts engines from 1 here: engine 5 is matched by 6, and a 0 matches no
    // engine.
    const bool patchboard = controls.board.front_engine() == std::uint64_t{engine.index()} + 1;
    return draw_visual(p, area, Column{cache, engine, patch, patchboard, display, frame});
}

} // namespace quillory::ui::sarnet::workspace
