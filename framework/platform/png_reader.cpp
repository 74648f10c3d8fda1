// PNG input of embedded artwork (libpng's simplified reader).
#include <png.h>

#include <cstring>

#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform {

bool decode_png(std::span<const std::uint8_t> bytes, Image& out, std::string& error) {
    png_image image;
    // libpng's simplified reader wants a zeroed struct with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        error = image.message;
        return false;
    }
    // Other colour types are converted to this one, four bytes a pixel.
    image.format = PNG_FORMAT_RGBA;
    // Pictures larger than 16384 on a side are nothing this editor makes.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        // The begin call succeeded, so its memory must be freed when leaving before the finishing
        // read.
        png_image_free(&image);
        error = "the picture's size is out of range";
        return false;
    }
    // Decoding goes into a local picture, so out keeps its old content on failure.
    Image decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    out = std::move(decoded);
    return true;
}

} // namespace quillory::framework::platform
