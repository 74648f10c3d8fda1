// PNG output of captured editor pictures (libpng).
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform {
namespace {

// Carries libpng's error text out to write_png, which owns it, so the text outlasts the jump.
struct PngFailure {
    char message[256] = {};
};

// libpng does not allow an error handler to return. The message is copied first, cut to 255
// characters, and then control jumps to the setjmp in write_rows.
void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors: libpng leaves by longjmp.
bool write_rows(std::FILE* file, const Image& image, PngFailure& failure) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(failure.message, sizeof failure.message, "cannot create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure.message, sizeof failure.message, "cannot create the PNG header");
        return false;
    }
    // The direct call returns 0 and writing goes on; an error in the calls below comes back here
    // with a nonzero value. png and info are set before this point and not changed until the final
    // destroy, so they are still valid after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: at a width of 3, row 2 starts at byte 24.
    const std::size_t stride = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(image.rgba.data() + stride * y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// The size check makes sure that the rows read by write_rows lie inside the pixel buffer.
bool write_png(const std::filesystem::path& path, const Image& image, std::string& error) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        error = "the picture is empty or its pixel data has the wrong size";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    PngFailure failure;
    const bool written = write_rows(file, image, failure);
    // The file is closed whether or not the rows were written. A failed close counts as an error
    // too, as buffered bytes may be written out just then.
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        error = failure.message;
        return false;
    }
    if (!closed) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace quillory::framework::platform
