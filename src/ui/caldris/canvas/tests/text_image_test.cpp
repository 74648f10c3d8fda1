// Engraved text images: their size, shortening, the engraving itself and
// the cache that keeps one texture per text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "src/ui/caldris/canvas/canvas.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/testing/headless.hpp"

namespace quillory::ui::caldris_canvas {
namespace {

using Kind = RecordingPainter::Kind;

// Both fonts are parsed once, at the first call, and live until the program ends, so the returned
// reference stays valid between tests.
const FontFace& face(bool monospace) {
    static const auto proportional = FontFace::parse(ubuntu_light_ttf());
    static const auto mono = FontFace::parse(hack_regular_ttf());
    return monospace ? *mono : *proportional;
}

bool ends_with_ellipsis(const std::string& s) {
    // The ellipsis is one character but three bytes in UTF-8, which is also why the tests below
    // cut off three bytes to get the kept text.
    return s.size() >= 3 && s.ends_with("…");
}

TEST(EngravedText, ImageIsTheMeasuredWidthPlusTwoByThreePointThreeTimesTheSize) {
    struct Case {
        const char* text;
        double size;
        bool monospace;
    };
    const Case cases[] = {
        {"CALDRIS", 33, false}, {"OUTPUT", 10, true}, {"-12.5 dB", 18, true},
        {"T", 24, false},       {"…", 9.5, true},     {"8 JUNCTIONS", 9.8, true},
    };
    for (const Case& c : cases) {
        const FontFace& f = face(c.monospace);
        // A box of 1000 units is far wider than these texts, so none is shortened and the measured
        // width is that of the whole text.
        const auto engraved = engrave_text(f, c.text, 1000, c.size);
        ASSERT_TRUE(engraved) << c.text;
        EXPECT_EQ(engraved->shown, c.text);
        // Images hold two pixels per unit, so the text is measured at twice its size.
        const double width = text_width(f, c.text, 2 * c.size);
        EXPECT_GT(width, 0.0) << c.text;
        EXPECT_EQ(engraved->image.width, static_cast<std::uint32_t>(std::ceil(width)) + 2)
            << c.text;
        // The height depends on the size alone, not on the letters: size 9.5 gives 31.35, rounded
        // up to 32 pixels.
        EXPECT_EQ(engraved->image.height, static_cast<std::uint32_t>(std::ceil(3.3 * c.size)))
            << c.text;
        EXPECT_EQ(engraved->image.rgba.size(),
                  std::size_t{engraved->image.width} * engraved->image.height * 4);
    }
    // Hack is monospace: every character takes the same advance.
    EXPECT_DOUBLE_EQ(text_width(face(true), "iiii", 20), text_width(face(true), "MMMM", 20));
    // The proportional face is the counterpart: if both faces were the same font, one of these two
    // checks would fail.
    EXPECT_LT(text_width(face(false), "iiii", 20), text_width(face(false), "MMMM", 20));
}

TEST(EngravedText, OverWideTextsAreCutAndEndInAnEllipsis) {
    const FontFace& f = face(true);
    const std::string text = "DRAG TO ADJUST / DOUBLE-CLICK TO TYPE";
    struct Case {
        double box;
        bool shortened;
    };
    const double full = text_width(f, text, 2 * 8.7) / 2; // in units
    // One box has a unit to spare, one has 60 percent of the needed width, and one has room for
    // only a few characters.
    for (const Case c : {Case{full + 1, false}, Case{full * 0.6, true}, Case{12, true}}) {
        const auto engraved = engrave_text(f, text, c.box, 8.7);
        ASSERT_TRUE(engraved);
        if (!c.shortened) {
            EXPECT_EQ(engraved->shown, text);
            continue;
        }
        ASSERT_TRUE(ends_with_ellipsis(engraved->shown)) << engraved->shown;
        const std::string_view kept =
            std::string_view(engraved->shown).substr(0, engraved->shown.size() - 3);
        EXPECT_TRUE(text.starts_with(kept));
        // The box is in units and the text is measured in pixels, hence twice the box. The tiny
        // margin absorbs rounding.
        EXPECT_LE(text_width(f, engraved->shown, 2 * 8.7), 2 * c.box + 1e-9);
        // One character more would not have fitted.
        std::string longer(text.data(), kept.size() + 1);
        // Puts back the first character that was cut, then the ellipsis, to build the next longer
        // candidate.
        longer.append("…");
        // This shows the cut is as late as possible; fitting alone would also be met by a
        // needlessly short text.
        EXPECT_GT(text_width(f, longer, 2 * 8.7), 2 * c.box);
    }
    // Not even the first character fits: just the ellipsis.
    EXPECT_EQ(engrave_text(f, "CALDRIS", 1, 10)->shown, "…");
    // The box is narrower than the ellipsis itself, which is still returned rather than an empty
    // string.
    EXPECT_EQ(fitted_text(f, "ÄÖÜ", 20, 0.5), "…");
    // Multi-byte characters are cut whole.
    const std::string cut = fitted_text(face(false), "ÄÖÜÄÖÜÄÖÜ", 20, 40);
    EXPECT_TRUE(ends_with_ellipsis(cut));
    // Each of these letters takes two bytes in UTF-8, so an odd remainder would mean that half a
    // character was kept.
    EXPECT_EQ((cut.size() - 3) % 2, 0u);
}

TEST(EngravedText, EngravingIsRepeatableWhiteDotsWhereTheGlyphsAre) {
    const auto first = engrave_text(face(false), "CALDRIS", 380, 33);
    // A newly parsed face is used, so equal pixels cannot come from state left in the shared one.
    const auto second = engrave_text(*FontFace::parse(ubuntu_light_ttf()), "CALDRIS", 380, 33);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->image.rgba, second->image.rgba);

    const auto& img = first->image;
    std::size_t inked = 0;
    std::size_t top_rows = 0;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = &img.rgba[(std::size_t{y} * img.width + x) * 4];
            // Red is full even where the pixel is transparent. The shape is in the alpha byte, and
            // the colour is applied when the image is drawn.
            ASSERT_EQ(p[0], 255);
            if (p[3] == 0) continue;
            ++inked;
            if (y < 2) ++top_rows;
        }
    }
    // Letters cover a real share of the box; nothing above the ascender.
    EXPECT_GT(inked, std::size_t{img.width} * img.height / 20);
    // The two bounds, a twentieth and a half of the area, rule out an almost empty image as well
    // as a filled block.
    EXPECT_LT(inked, std::size_t{img.width} * img.height / 2);
    EXPECT_EQ(top_rows, 0u);

    // A blank draws no ink at all.
    const auto blank = engrave_text(face(true), " ", 100, 12);
    // A space is a usable text: it yields an image, unlike the empty string in the next test.
    ASSERT_TRUE(blank);
    for (std::size_t i = 3; i < blank->image.rgba.size(); i += 4)
        ASSERT_EQ(blank->image.rgba[i], 0);
}

TEST(EngravedText, UnusableInputsDrawNothing) {
    const FontFace& f = face(true);
    EXPECT_FALSE(engrave_text(f, "", 100, 10));
    // Sizes that are zero, negative or not finite give no image, so no width or height is computed
    // from them.
    EXPECT_FALSE(engrave_text(f, "A", 100, 0));
    EXPECT_FALSE(engrave_text(f, "A", 100, -3));
    EXPECT_FALSE(engrave_text(f, "A", 100, NAN));
    EXPECT_FALSE(engrave_text(f, "A", 100, INFINITY));
    // At 3.3 pixels per unit of size the image would be 33000 pixels high, well over the 4096
    // passed as the limit.
    EXPECT_FALSE(engrave_text(f, "A", 100, 10000, 4096)) << "above the largest texture side";
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(FontFace::parse(junk), nullptr);
    EXPECT_EQ(FontFace::parse({}), nullptr);

    // A canvas whose font data is not a font draws no text.
    RecordingPainter painter;
    // The art takes the unusable bytes for both of its fonts, so neither flag can find a face to
    // draw with.
    Art art(junk, junk);
    Canvas canvas(painter, art);
    canvas.text("CALDRIS", {1, 1, 1, 1}, false, false, 0, 0, 100, 10);
    canvas.text("", {1, 1, 1, 1}, false, true, 0, 0, 100, 10);
    EXPECT_TRUE(painter.calls.empty());
    // Failed texts must not take up places in the cache either.
    EXPECT_EQ(art.cached_texts(), 0u);
}

TEST(TextCache, OneTexturePerTextWhateverTheColourLeastRecentlyUsedEvicted) {
    testing::FakeTextureStore store;
    RecordingPainter painter;
    Art art;
    art.prepare(&store);
    // prepare has already made textures, so text textures are counted from this offset: the first
    // text is created[base].
    const std::size_t base = store.created.size(); // background and glow
    Canvas canvas(painter, art);

    canvas.text("SILENT", {0.8, 0.94, 1.0, 1.0}, false, true, 825, 215, 170, 18);
    // Only the colour differs from the call before, and colour is not part of the key, so the
    // texture is shared.
    canvas.text("SILENT", {0.97, 0.73, 0.43, 0.5}, false, true, 825, 215, 170, 18);
    EXPECT_EQ(art.cached_texts(), 1u);
    ASSERT_EQ(store.created.size(), base + 1);
    // Engraved at two pixels per unit, drawn at about one: from mipmaps.
    EXPECT_EQ(store.created[base].filter,
              framework::platform::TextureStore::Filter::LinearMipmapped);
    ASSERT_EQ(painter.count(Kind::Text), 2u);
    EXPECT_EQ(painter.calls[0].texture, painter.calls[1].texture);
    EXPECT_NE(painter.calls[0].colour, painter.calls[1].colour);
    // Another box, size or flag is another text.
    canvas.text("SILENT", {1, 1, 1, 1}, true, true, 825, 215, 170, 18);
    // A single unit of box width is enough for a new entry, since the box decides where a text is
    // cut.
    canvas.text("SILENT", {1, 1, 1, 1}, false, true, 825, 215, 171, 18);
    canvas.text("SILENT", {1, 1, 1, 1}, false, false, 825, 215, 170, 18);
    EXPECT_EQ(art.cached_texts(), 4u);

    // Fill the cache to 192 entries, then touch the oldest.
    for (std::size_t i = art.cached_texts(); i < Art::kTextCacheSize; ++i) {
        // The number makes each text different. Four entries exist already, so i runs from 4 to
        // 191 and adds 188, which gives 192.
        const std::string text = std::to_string(i) + " s";
        canvas.text(text, {1, 1, 1, 1}, false, true, 0, 0, 100, 9);
    }
    ASSERT_EQ(art.cached_texts(), 192u);
    ASSERT_TRUE(store.released.empty());
    // Drawing the oldest entry again makes it the most recent, and the centred variant becomes the
    // next to go.
    canvas.text("SILENT", {1, 1, 1, 1}, false, true, 825, 215, 170, 18);
    const ImTextureID second_oldest = store.created[base + 1].id; // centred SILENT
    const std::size_t made = store.created.size();

    // One text over the limit releases exactly one texture, so the cache stays at 192.
    canvas.text("the 193rd", {1, 1, 1, 1}, false, true, 0, 0, 100, 9);
    EXPECT_EQ(art.cached_texts(), 192u);
    ASSERT_EQ(store.released.size(), 1u);
    EXPECT_EQ(store.released[0], second_oldest);
    EXPECT_EQ(store.created.size(), made + 1);
    // The touched text is still cached; the evicted one is made again.
    canvas.text("SILENT", {1, 1, 1, 1}, false, true, 825, 215, 170, 18);
    EXPECT_EQ(store.created.size(), made + 1);
    canvas.text("SILENT", {1, 1, 1, 1}, true, true, 825, 215, 170, 18);
    // Bringing the evicted text back costs a new texture, which confirms that it was really
    // dropped.
    EXPECT_EQ(store.created.size(), made + 2);

    // The background and the glow are given back along with the texts, so nothing stays live in
    // the store.
    art.release_all();
    EXPECT_EQ(store.live(), 0u);
}

TEST(TextCache, TexturesBelongToTheStoreTheyWereMadeIn) {
    RecordingPainter painter;
    Art art;
    // The canvas is made before any store is set and is used with each later one, so it has to
    // look up textures through the art at draw time.
    Canvas canvas(painter, art);
    const auto draw = [&] { canvas.text("OUTPUT", {1, 1, 1, 1}, false, true, 826, 190, 150, 10); };

    // Drawn first in a frame without a store: no texture yet.
    art.prepare(nullptr);
    draw();
    ASSERT_EQ(painter.calls.size(), 1u);
    // The text call is still recorded, but with an empty texture id.
    EXPECT_EQ(painter.calls[0].texture, ImTextureID{});

    // With a store, the same text gets its texture, and keeps it.
    testing::FakeTextureStore first;
    art.prepare(&first);
    draw();
    draw();
    ASSERT_EQ(first.created.size(), 3u); // background, glow, text
    EXPECT_EQ(painter.calls[1].texture, first.created[2].id);
    EXPECT_EQ(painter.calls[2].texture, first.created[2].id);
    EXPECT_EQ(art.cached_texts(), 1u);

    // Another store (another window): everything is made anew there, and
    // nothing of the first store's is released into it.
    testing::FakeTextureStore second;
    // Texture ids mean something only to the store that issued them, so a change of store has to
    // forget the old ones instead of releasing them here.
    art.prepare(&second);
    draw();
    EXPECT_EQ(second.created.size(), 3u);
    EXPECT_TRUE(second.released.empty());
    EXPECT_EQ(painter.calls[3].texture, second.created[2].id);
    EXPECT_EQ(art.background(), second.created[0].id);

    art.release_all();
    EXPECT_EQ(second.live(), 0u);
    // Leaving the first store's textures alone holds even at release_all, which addresses the
    // current store only.
    EXPECT_TRUE(first.released.empty());
}

TEST(TextCache, ATextImageIsDrawnAtHalfItsPixelsCentredInItsBox) {
    testing::FakeTextureStore store;
    RecordingPainter painter;
    Art art;
    art.prepare(&store);
    // The canvas has an origin of (10, 20), which is added to panel coordinates: 676 becomes 686
    // and 444 becomes 464.
    Canvas canvas(painter, art, {10, 20});
    canvas.text("MAIN", {1, 1, 1, 1}, true, true, 676, 444, 75, 9.5);
    canvas.text("MAIN", {1, 1, 1, 1}, false, true, 676, 444, 75, 9.5);
    ASSERT_EQ(painter.count(Kind::Text), 2u);
    const auto& centred = painter.calls[0];
    const auto& left = painter.calls[1];
    // Two pixels per unit, so half the pixel size is the size on the panel.
    const float w = centred.pixel_width / 2.0f;
    const float h = centred.pixel_height / 2.0f;
    EXPECT_FLOAT_EQ(left.rect.min.x, 686.0f);
    EXPECT_FLOAT_EQ(left.rect.min.y, 464.0f);
    EXPECT_FLOAT_EQ(left.rect.max.x - left.rect.min.x, w);
    EXPECT_FLOAT_EQ(left.rect.max.y - left.rect.min.y, h);
    // Centring uses the middle of the 75-unit box, 686 + 37.5 = 723.5, whatever the width of the
    // text.
    EXPECT_NEAR((centred.rect.min.x + centred.rect.max.x) / 2.0f, 686.0f + 37.5f, 1e-3);
}

} // namespace
} // namespace quillory::ui::caldris_canvas
