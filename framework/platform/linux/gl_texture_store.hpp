#pragma once
// The client's textures: RGBA8 textures in the window's GL context, made and
// freed on the drawing thread with that context current. A release waits
// until the frame being built has rendered, since its draw lists may still
// use the texture. Pictures drawn smaller than they were made take their
// mipmap levels along (Filter::LinearMipmapped).

#include <GL/gl.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "framework/platform/mipmaps.hpp"
#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform::x11 {

class GlTextureStore final : public TextureStore {
  public:
    // With the GL context current: the largest side the GPU takes.
    void start() {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        max_size_ = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    }

    ImTextureID create(const Image& image, Filter filter) override {
        if (image.width == 0 || image.height == 0 || image.width > max_size_ ||
            image.height > max_size_) {
            return ImTextureID{};
        }
        if (image.rgba.size() != std::size_t{image.width} * image.height * 4) return ImTextureID{};
        while (glGetError() != GL_NO_ERROR) {
        }
        GLint bound = 0;
        GLint unpack_alignment = 4, unpack_row_length = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row_length);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const GLint gl_filter = filter == Filter::Nearest ? GL_NEAREST : GL_LINEAR;
        const std::vector<Image> levels =
            filter == Filter::LinearMipmapped ? mipmap_levels(image) : std::vector<Image>{};
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        levels.empty() ? gl_filter : GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.size()));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
                     static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.rgba.data());
        for (std::size_t level = 0; level < levels.size(); ++level) {
            const Image& smaller = levels[level];
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level + 1), GL_RGBA8,
                         static_cast<GLsizei>(smaller.width), static_cast<GLsizei>(smaller.height),
                         0, GL_RGBA, GL_UNSIGNED_BYTE, smaller.rgba.data());
        }
        const bool failed = glGetError() != GL_NO_ERROR;
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row_length);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        if (failed || texture == 0) {
            if (texture != 0) glDeleteTextures(1, &texture);
            return ImTextureID{};
        }
        live_.insert(texture);
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
    }

    void release(ImTextureID id) override {
        const auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
        // Ids of no texture of ours (null, or released already) are ignored.
        if (live_.erase(texture) == 1) released_.push_back(texture);
    }

    std::uint32_t max_size() const override { return max_size_; }

    // After the frame's render, with the context current.
    void free_released() {
        if (released_.empty()) return;
        glDeleteTextures(static_cast<GLsizei>(released_.size()), released_.data());
        released_.clear();
    }

    // On close: every texture goes, with the context current when it still
    // exists (else destroying the context frees them).
    void free_all(bool context_current) {
        if (context_current) {
            free_released();
            const std::vector<GLuint> all(live_.begin(), live_.end());
            if (!all.empty()) glDeleteTextures(static_cast<GLsizei>(all.size()), all.data());
        }
        live_.clear();
        released_.clear();
    }

  private:
    std::uint32_t max_size_ = 0;
    std::unordered_set<GLuint> live_;
    std::vector<GLuint> released_;
};

} // namespace quillory::framework::platform::x11
