#include "src/ui/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/files/embedded.hpp"

QUILLORY_DECLARE_EMBEDDED(font_alegreya_sans_regular);
QUILLORY_DECLARE_EMBEDDED(font_ubuntu_light);
QUILLORY_DECLARE_EMBEDDED(font_hack_regular);
QUILLORY_DECLARE_EMBEDDED(font_dejavu_sans);

namespace quillory::ui {

std::span<const std::uint8_t> alegreya_sans_regular_ttf() {
    return QUILLORY_EMBEDDED(font_alegreya_sans_regular);
}
std::span<const std::uint8_t> ubuntu_light_ttf() {
    return QUILLORY_EMBEDDED(font_ubuntu_light);
}
std::span<const std::uint8_t> hack_regular_ttf() {
    return QUILLORY_EMBEDDED(font_hack_regular);
}
std::span<const std::uint8_t> dejavu_sans_ttf() {
    return QUILLORY_EMBEDDED(font_dejavu_sans);
}

const ImWchar* editor_glyph_ranges() noexcept {
    static const ImWchar ranges[] = {
        0x0020, 0x00FF, // Basic Latin, Latin-1
        0x2013, 0x2014, // – —
        0x2018, 0x2019, // ‘ ’
        0x2022, 0x2022, // •
        0x2026, 0x2026, // …
        0x2190, 0x2193, // ← ↑ → ↓
        0x21A9, 0x21AA, // ↩ ↪
        0x2212, 0x2212, // −
        0x221E, 0x221E, // ∞
        0x25CF, 0x25CF, // ● (the firmware badge)
        0x266D, 0x266F, // ♭ ♮ ♯ (the keyboards' key names)
        0x2725, 0x2725, // ✥
        0,
    };
    return ranges;
}

namespace {

// ImGui keeps the pointer it is given; the atlas must not free embedded data.
ImFont* add(ImFontAtlas& atlas, std::span<const std::uint8_t> data, float size, bool merge,
            const char* name) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    // Horizontal oversampling sharpens small text; large bakes need none.
    config.OversampleH = size <= 24.0f ? 2 : 1;
    config.OversampleV = 1;
    config.PixelSnapH = false;
    std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", name, static_cast<double>(size));
    return atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()),
                                      static_cast<int>(data.size()), size, &config,
                                      editor_glyph_ranges());
}

ImFont* add_family(ImFontAtlas& atlas, FontFamily family, float size) {
    switch (family) {
    case FontFamily::Marquen: {
        ImFont* font = add(atlas, alegreya_sans_regular_ttf(), size, false, kMarquenName);
        add(atlas, ubuntu_light_ttf(), size, true, "Ubuntu-Light");
        add(atlas, dejavu_sans_ttf(), size, true, "DejaVu Sans");
        return font;
    }
    case FontFamily::Proportional: {
        ImFont* font = add(atlas, ubuntu_light_ttf(), size, false, "Ubuntu-Light");
        add(atlas, dejavu_sans_ttf(), size, true, "DejaVu Sans");
        return font;
    }
    case FontFamily::Monospace: {
        ImFont* font = add(atlas, hack_regular_ttf(), size, false, "Hack");
        add(atlas, dejavu_sans_ttf(), size, true, "DejaVu Sans");
        return font;
    }
    }
    return nullptr;
}

} // namespace

void EditorFonts::install(ImGuiIO& io) {
    ImFontAtlas& atlas = *io.Fonts;
    // Pixels per unit: a window below one pixel per unit keeps the bakes of
    // one; four is as dense as a screen gets.
    float density = io.DisplayFramebufferScale.x;
    density = std::isfinite(density) ? std::clamp(density, 1.0f, 4.0f) : 1.0f;
    // The widgets' font first: the atlas's first font is ImGui's default.
    for (std::size_t f = 0; f < 3; ++f) {
        base_[f] = add_family(atlas, static_cast<FontFamily>(f), kWidgetTextSize * density);
        base_[f]->Scale = 1.0f / density;
    }
    // The larger bake when text of the largest every-window bake needs it
    // on this window's pixels.
    const float largest = kBakedSizes[kEveryWindowBakes - 1] * density;
    bakes_ = kEveryWindowBakes;
    while (bakes_ < kBakedSizes.size() && kBakedSizes[bakes_] <= largest) ++bakes_;
    for (std::size_t f = 0; f < 3; ++f) {
        for (std::size_t s = 0; s < bakes_; ++s) {
            fonts_[f][s] = add_family(atlas, static_cast<FontFamily>(f), kBakedSizes[s]);
        }
    }
    io.FontDefault = base_[static_cast<std::size_t>(FontFamily::Proportional)];
    io.UserData = this;
}

ImFont* EditorFonts::font(FontFamily family, float pixel_size) const noexcept {
    const auto& bakes = fonts_[static_cast<std::size_t>(family)];
    if (bakes_ == 0) return nullptr;
    for (std::size_t s = 0; s < bakes_; ++s) {
        if (pixel_size <= kBakedSizes[s]) return bakes[s];
    }
    return bakes[bakes_ - 1];
}

ImFont* EditorFonts::base(FontFamily family) const noexcept {
    return base_[static_cast<std::size_t>(family)];
}

const EditorFonts* editor_fonts() noexcept {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    return static_cast<const EditorFonts*>(ImGui::GetIO().UserData);
}

} // namespace quillory::ui
