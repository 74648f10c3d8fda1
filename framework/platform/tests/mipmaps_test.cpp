// The mipmap levels of a picture: their sizes, and pixels that average what
// they cover without taking colour from transparent pixels.
#include "framework/platform/mipmaps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quillory::framework::platform {
namespace {

Image filled(std::uint32_t width, std::uint32_t height, auto&& pixel) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 4> p = pixel(x, y);
            std::copy(p.begin(), p.end(), &image.rgba[(std::size_t{y} * width + x) * 4]);
        }
    }
    return image;
}

TEST(MipmapLevels, HalveDownToOnePixel) {
    struct Case {
        std::uint32_t width, height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    };
    const Case cases[] = {
        {8, 4, {{4, 2}, {2, 1}, {1, 1}}},
        {1200,
         900,
         {{600, 450},
          {300, 225},
          {150, 112},
          {75, 56},
          {37, 28},
          {18, 14},
          {9, 7},
          {4, 3},
          {2, 1},
          {1, 1}}},
        {5, 1, {{2, 1}, {1, 1}}},
        {1, 1, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        const Image image = filled(c.width, c.height, [](auto, auto) {
            return std::array<std::uint8_t, 4>{10, 20, 30, 255};
        });
        const std::vector<Image> levels = mipmap_levels(image);
        ASSERT_EQ(levels.size(), c.sizes.size()) << c.width << " x " << c.height;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].width, c.sizes[i].first);
            EXPECT_EQ(levels[i].height, c.sizes[i].second);
            ASSERT_EQ(levels[i].rgba.size(), std::size_t{levels[i].width} * levels[i].height * 4);
            // A flat picture stays flat at every level.
            for (std::size_t p = 0; p < levels[i].rgba.size(); p += 4) {
                ASSERT_EQ(levels[i].rgba[p], 10);
                ASSERT_EQ(levels[i].rgba[p + 1], 20);
                ASSERT_EQ(levels[i].rgba[p + 2], 30);
                ASSERT_EQ(levels[i].rgba[p + 3], 255);
            }
        }
    }
    Image short_of_pixels = filled(4, 4, [](auto, auto) {
        return std::array<std::uint8_t, 4>{0, 0, 0, 255};
    });
    short_of_pixels.rgba.resize(10);
    EXPECT_TRUE(mipmap_levels(short_of_pixels).empty());
}

TEST(MipmapLevels, AverageWhatEachPixelCovers) {
    // One-pixel black and white stripes (thin engraved strokes): every
    // level is a flat grey, where a sampler of the full picture would hit
    // the stripes' pixels alone.
    const Image stripes = filled(64, 64, [](std::uint32_t x, std::uint32_t) {
        const std::uint8_t v = x % 2 == 0 ? 255 : 0;
        return std::array<std::uint8_t, 4>{v, v, v, 255};
    });
    for (const Image& level : mipmap_levels(stripes)) {
        for (std::size_t p = 0; p < level.rgba.size(); p += 4) {
            ASSERT_NEAR(level.rgba[p], 128, 1) << level.width;
        }
    }
    // An odd width: each of the two pixels covers two and a half.
    const Image ramp = filled(5, 1, [](std::uint32_t x, std::uint32_t) {
        const auto v = static_cast<std::uint8_t>(x * 50);
        return std::array<std::uint8_t, 4>{v, v, v, 255};
    });
    const Image half = mipmap_levels(ramp).front();
    EXPECT_EQ(half.rgba[0], 40);  // (0 + 50 + 100 / 2) / 2.5
    EXPECT_EQ(half.rgba[4], 160); // (100 / 2 + 150 + 200) / 2.5
}

TEST(MipmapLevels, TransparentPixelsAddNoColour) {
    // White text on clear black: the edges keep the text's colour and
    // half its cover, not a darker grey.
    const Image text = filled(4, 4, [](std::uint32_t x, std::uint32_t) {
        return x < 1 ? std::array<std::uint8_t, 4>{255, 255, 255, 255}
                     : std::array<std::uint8_t, 4>{0, 0, 0, 0};
    });
    const Image half = mipmap_levels(text).front();
    ASSERT_EQ(half.width, 2u);
    EXPECT_EQ(half.rgba[0], 255);
    EXPECT_EQ(half.rgba[3], 128);
    // Wholly clear pixels stay clear.
    EXPECT_EQ(half.rgba[7], 0);
}

} // namespace
} // namespace quillory::framework::platform
