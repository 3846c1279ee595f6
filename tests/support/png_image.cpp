/*
 * Decodes a PNG into packed RGB bytes through libpng, and throws when the file cannot be opened,
 * is malformed or has another pixel format. libpng reports errors by jumping back to the setjmp
 * point, where its structures are freed and the error becomes an exception.
 */
#include "tests/support/png_image.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testing_support {

PngImage readPng(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngImage img;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(path.string() + " is not a readable PNG");
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    // Checked before any row is read: rows are stored at three bytes a pixel, and a wider format
    // would write past its row.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(path.string() + " is not 8-bit RGB");
    }
    img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
    for (int y = 0; y < img.height; ++y) {
        // With a width of 640, row 2 starts at byte 2 * 640 * 3 = 3840.
        png_read_row(png, img.rgb.data() + static_cast<std::size_t>(y) * img.width * 3, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
}

}  // namespace testing_support
