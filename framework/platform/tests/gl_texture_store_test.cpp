// The client's textures in the window's GL context.
#include <gtest/gtest.h>

#include "framework/platform/tests/window_shell_fixture.hpp"

namespace quillory::framework::platform {
namespace {

// Follows one texture through its life: created in a frame, drawn, released while still in use,
// and gone in the next frame. The GL queries sit in the callback because the shell's context is
// current there.
TEST_F(WindowShellTest, ClientTexturesAreDrawnAndFreedOnceTheirFrameHasRendered) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));

    Image magenta;
    magenta.width = magenta.height = 8;
    magenta.rgba.resize(8 * 8 * 4);
    for (std::size_t i = 0; i < magenta.rgba.size(); i += 4) {
        magenta.rgba[i] = 255;
        magenta.rgba[i + 1] = 0;
        magenta.rgba[i + 2] = 255;
        magenta.rgba[i + 3] = 255;
    }
    ImTextureID texture{};
    bool release_now = false;
    bool existed_after_release = true;
    std::uint32_t max_size = 0;
    std::vector<ImTextureID> refused;
    client.each_frame = [&] {
        ASSERT_NE(client.textures, nullptr);
        TextureStore& store = *client.textures;
        // Creation happens once; later frames find the id set and reuse it.
        if (texture == ImTextureID{}) {
            max_size = store.max_size();
            texture = store.create(magenta, TextureStore::Filter::Nearest);
            // Three pictures that must be refused with a null id: one without size, one a pixel
            // wider than the limit, and an 8 by 8 one with 10 bytes instead of 256.
            Image empty;
            Image too_wide;
            too_wide.width = max_size + 1;
            too_wide.height = 1;
            too_wide.rgba.resize(std::size_t{too_wide.width} * 4);
            Image short_of_pixels = magenta;
            short_of_pixels.rgba.resize(10);
            for (const Image* bad : {&empty, &too_wide, &short_of_pixels}) {
                refused.push_back(store.create(*bad, TextureStore::Filter::Linear));
            }
        }
        if (release_now) {
            // Still drawn in this frame, freed after it.
            existed_after_release =
                glIsTexture(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture))) ==
                GL_TRUE;
        }
        // Nearest filtering enlarges 8 by 8 to 64 by 64 without blending, so the counts below can
        // ask for exactly 4096 magenta pixels.
        ImGui::GetWindowDrawList()->AddImage(texture, ImVec2(400, 300), ImVec2(464, 364));
        if (release_now) {
            store.release(texture);
            store.release(texture); // twice is harmless
            // The null id, as returned for a refused picture, may be released as well.
            store.release(ImTextureID{});
        }
    };
    // This turn has to run a frame, since the callback fills in the values checked next.
    run_loop.turn();
    EXPECT_GE(max_size, 1024u);
    EXPECT_NE(texture, ImTextureID{});
    EXPECT_EQ(refused, (std::vector<ImTextureID>(3, ImTextureID{})));
    Image picture;
    ASSERT_TRUE(shell->capture(picture));
    EXPECT_EQ(count_colour(picture, 255, 0, 255), 64 * 64);

    release_now = true;
    // The callback queries the texture before releasing it. ImGui renders its draw lists after the
    // callback, so a release that freed the texture at once would lose the square from this
    // picture.
    ASSERT_TRUE(shell->capture(picture));
    EXPECT_TRUE(existed_after_release);
    EXPECT_EQ(count_colour(picture, 255, 0, 255), 64 * 64);

    bool exists_next_frame = true;
    // The new callback neither draws nor releases; it asks in the following frame whether the
    // texture still exists.
    client.each_frame = [&] {
        exists_next_frame =
            glIsTexture(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture))) == GL_TRUE;
    };
    run_loop.turn();
    EXPECT_FALSE(exists_next_frame);
    shell->close();
}

// One-pixel stripes drawn at about a seventh of their size: with mipmaps every
// screen pixel is the stripes' grey average; sampled from the picture alone
// they alias into whole black and white columns. The picture's own level
// is uploaded as it is.
TEST_F(WindowShellTest, MipmappedTexturesStaySmoothWhenDrawnSmaller) {
    PlaceholderClient client;
    FakeRunLoop run_loop;
    auto shell = make_window_shell(client);
    ASSERT_TRUE(shell->open(options(parent_), make_run_loop_frame_driver(&run_loop)));
    Image stripes;
    stripes.width = stripes.height = 256;
    stripes.rgba.resize(256 * 256 * 4);
    for (std::size_t p = 0; p < 256 * 256; ++p) {
        // p % 256 is the column, so the stripes run vertically, white on even columns and black on
        // odd ones. Their average is 127.5, hence the 128 in the checks below.
        const std::uint8_t v = (p % 256) % 2 == 0 ? 255 : 0;
        stripes.rgba[p * 4] = stripes.rgba[p * 4 + 1] = stripes.rgba[p * 4 + 2] = v;
        stripes.rgba[p * 4 + 3] = 255;
    }
    ImTextureID smooth{};
    ImTextureID plain{};
    std::vector<std::uint8_t> level0;
    client.each_frame = [&] {
        if (smooth == ImTextureID{}) {
            smooth = client.textures->create(stripes, TextureStore::Filter::LinearMipmapped);
            plain = client.textures->create(stripes, TextureStore::Filter::Linear);
            level0.resize(stripes.rgba.size());
            // The read-back has to bind the texture, so the previous binding is saved and put back
            // for the rest of the frame.
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            glBindTexture(GL_TEXTURE_2D,
                          static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(smooth)));
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0.data());
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        }
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        // 256 texels shrink to 37 pixels, about 6.9 texels a pixel. Plain linear filtering blends
        // at most two neighbouring columns and skips the others.
        draw->AddImage(smooth, ImVec2(100, 100), ImVec2(137, 137));
        draw->AddImage(plain, ImVec2(200, 100), ImVec2(237, 137));
    };
    run_loop.turn();
    ASSERT_NE(smooth, ImTextureID{});
    EXPECT_EQ(level0, stripes.rgba);
    Image picture;
    ASSERT_TRUE(shell->capture(picture));
    const auto red = [&](std::uint32_t x, std::uint32_t y) {
        return static_cast<int>(picture.rgba[(std::size_t{y} * picture.width + x) * 4]);
    };
    int smooth_spread = 0;
    int plain_spread = 0;
    // The range 104 to 127 lies well inside the square from 100 to 137, so its edges do not count.
    // The plain copy is read 100 pixels further right, where it was drawn.
    for (std::uint32_t y = 104; y < 128; ++y) {
        for (std::uint32_t x = 104; x < 128; ++x) {
            smooth_spread = std::max(smooth_spread, std::abs(red(x, y) - 128));
            plain_spread = std::max(plain_spread, std::abs(red(x + 100, y) - 128));
        }
    }
    EXPECT_LE(smooth_spread, 8);
    // The plain copy must stray far from grey somewhere; otherwise the pattern would not alias and
    // the smooth result would prove nothing.
    EXPECT_GE(plain_spread, 64);
    shell->close();
}

} // namespace
} // namespace quillory::framework::platform
