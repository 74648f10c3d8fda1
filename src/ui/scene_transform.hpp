#pragma once
// The scene of one module panel: the panel draws and hit-tests in its own
// coordinates (panel units), and one scale and offset place it on the screen.
// Screen coordinates are kept in double precision so that a panel point maps
// to the screen and back exactly: the product of a 32-bit panel coordinate
// and a 32-bit scale is exact in double, and adding the offset rounds it by
// far less than half a step of the panel coordinate's float, so mapping back
// rounds to the same float (for any coordinate that is zero or not
// vanishingly small beside the screen coordinate). Convert to the GUI
// toolkit's floats only at the drawing call.

#include <cstddef>
#include <optional>
#include <span>

namespace quillory::ui {

// A point in panel units.
struct PanelPoint {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const PanelPoint&, const PanelPoint&) = default;
};

// A point on the screen (the editor window's coordinates).
struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A rectangle in panel units, from min (included) to max (excluded).
struct PanelRect {
    PanelPoint min;
    PanelPoint max;
    PanelPoint centre() const noexcept {
        return {min.x + (max.x - min.x) * 0.5f, min.y + (max.y - min.y) * 0.5f};
    }
    bool contains(PanelPoint p) const noexcept {
        return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
    }
    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

struct ScreenRect {
    ScreenPoint min;
    ScreenPoint max;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// screen = offset + panel × scale; scale is greater than zero.
struct SceneTransform {
    float scale = 1.0f;
    ScreenPoint offset;

    ScreenPoint to_screen(PanelPoint p) const noexcept {
        return {offset.x + static_cast<double>(p.x) * static_cast<double>(scale),
                offset.y + static_cast<double>(p.y) * static_cast<double>(scale)};
    }
    PanelPoint to_panel(ScreenPoint s) const noexcept {
        return {static_cast<float>((s.x - offset.x) / static_cast<double>(scale)),
                static_cast<float>((s.y - offset.y) / static_cast<double>(scale))};
    }
    ScreenRect to_screen(const PanelRect& r) const noexcept {
        return {to_screen(r.min), to_screen(r.max)};
    }
    PanelRect to_panel(const ScreenRect& r) const noexcept {
        return {to_panel(r.min), to_panel(r.max)};
    }
    // Lengths (sizes, radii, font sizes, line widths).
    double length_to_screen(float length) const noexcept {
        return static_cast<double>(length) * static_cast<double>(scale);
    }
    float length_to_panel(double length) const noexcept {
        return static_cast<float>(length / static_cast<double>(scale));
    }

    // True when the pointer, mapped into the panel, lies inside the control.
    bool hits(const PanelRect& control, ScreenPoint pointer) const noexcept {
        return control.contains(to_panel(pointer));
    }
};

// The index of the control that a pointer at screen point hits: the last in
// the list (drawn on top) that contains it, or none.
inline std::optional<std::size_t> hit_test(const SceneTransform& transform,
                                           std::span<const PanelRect> controls,
                                           ScreenPoint pointer) noexcept {
    const PanelPoint p = transform.to_panel(pointer);
    for (std::size_t i = controls.size(); i-- > 0;) {
        if (controls[i].contains(p)) return i;
    }
    return std::nullopt;
}

} // namespace quillory::ui
