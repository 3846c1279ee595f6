/*
 * Saves the screen as three files beside each other: the characters as UTF-8 text, the attributes
 * as hex digits and the picture as a PNG. The two text files are made from the text page passed
 * in, while the picture is drawn from the view, which may be graphics, blank or text. Both text
 * sources share one layout: 25 rows of 80 cells, two bytes a cell, character first and attribute
 * second. A failure throws StartupError, and files written before it stay.
 */
#include "machine/host/snapshot.h"

#include <png.h>

#include <cstdio>
#include <fstream>

#include "machine/host/config.h"
#include "machine/host/cp437.h"
#include "machine/host/fonts.h"
#include "machine/host/mono_attributes.h"

namespace machine {

const std::array<Rgb, 16>& textPalette() {
    static const std::array<Rgb, 16> palette = {{
        {0x00, 0x00, 0x00},
        {0x00, 0x00, 0xAA},
        {0x00, 0xAA, 0x00},
        {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00},
        {0xAA, 0x00, 0xAA},
        {0xAA, 0x55, 0x00},
        {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55},
        {0x55, 0x55, 0xFF},
        {0x55, 0xFF, 0x55},
        {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55},
        {0xFF, 0x55, 0xFF},
        {0xFF, 0xFF, 0x55},
        {0xFF, 0xFF, 0xFF},
    }};
    return palette;
}

std::string textPageUtf8(const std::uint8_t* page) {
    std::string out;
    for (int r = 0; r < 25; ++r) {
        // A row takes 160 bytes, so row 1, column 2 has its character at 164 and its attribute at
        // 165. The page must hold 4000 bytes. Trailing blanks are kept.
        for (int c = 0; c < 80; ++c) appendUtf8(out, cp437ToUnicode(page[160 * r + 2 * c]));
        out += '\n';
    }
    return out;
}

std::string textPageAttributes(const std::uint8_t* page) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            std::uint8_t a = page[160 * r + 2 * c + 1];
            // High digit first: 0x1F gives "1f". Each line has 160 digits, so the attribute of
            // column c starts at position 2c.
            out += hex[a >> 4];
            out += hex[a & 15];
        }
        out += '\n';
    }
    return out;
}

namespace {

// The monochrome adapter's colours for an attribute byte (see mono_attributes.h).
void monoColours(std::uint8_t attr, Rgb& fg, Rgb& bg, bool& underline) {
    const Rgb black{0, 0, 0}, normal{0xAA, 0xAA, 0xAA}, bright{0xFF, 0xFF, 0xFF};
    const MonoLook look = monoLook(attr);
    underline = look.underline;
    // Invisible wins over reverse, and reverse ignores bright. With both colours black, an
    // underline does not show either.
    if (look.invisible) {
        fg = bg = black;
    } else if (look.reverse) {
        fg = black;
        bg = normal;
    } else {
        fg = look.bright ? bright : normal;
        bg = black;
    }
}

}  // namespace

std::vector<std::uint8_t> renderView(const ScreenView& view, int& width, int& height) {
    std::vector<std::uint8_t> rgb;
    if (view.kind == ScreenView::Kind::graphics) {
        width = view.width;
        height = view.height;
        rgb.resize(static_cast<std::size_t>(width) * height * 3);
        for (int i = 0; i < width * height; ++i) {
            // One byte a pixel; only the low four bits choose the colour, so the index stays
            // within sixteen entries.
            const Rgb& c = view.palette[view.pixels[i] & 15];
            rgb[3 * i] = c.r;
            rgb[3 * i + 1] = c.g;
            rgb[3 * i + 2] = c.b;
        }
        return rgb;
    }
    // 80 columns of 8 pixels by 25 rows of 16. A blank screen gets this size too and stays all
    // zero, which is black.
    width = 640;
    height = 400;
    rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    if (view.kind == ScreenView::Kind::blank) return rgb;
    const Font& font = vgaFont8x16();
    const auto& pal = textPalette();
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            std::uint8_t ch = view.cells[160 * r + 2 * c];
            std::uint8_t attr = view.cells[160 * r + 2 * c + 1];
            // The background uses three bits, so bit 7 has no effect on these colours: 0x9F gives
            // foreground 15 on background 1. In mono both are replaced from the whole attribute
            // byte.
            Rgb fg = pal[attr & 15], bg = pal[(attr >> 4) & 7];
            bool underline = false;
            if (view.mono) monoColours(attr, fg, bg, underline);
            bool cursorHere = view.cursorVisible && view.cursorRow == r && view.cursorColumn == c;
            for (int y = 0; y < 16; ++y) {
                std::uint8_t bits = font.glyphs[ch][y];
                if (underline && y == 14) bits = 0xFF;
                if (cursorHere && (y == 13 || y == 14)) bits = 0xFF;
                for (int x = 0; x < 8; ++x) {
                    const Rgb& px = (bits & (0x80 >> x)) != 0 ? fg : bg;
                    // Bit 7 is the leftmost pixel. For r = 1, c = 2, y = 3, x = 4 the offset is
                    // (19 * 640 + 20) * 3 = 36540.
                    std::size_t at = (static_cast<std::size_t>(16 * r + y) * width + 8 * c + x) * 3;
                    rgb[at] = px.r;
                    rgb[at + 1] = px.g;
                    rgb[at + 2] = px.b;
                }
            }
        }
    }
    return rgb;
}

void writePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgb, int width,
              int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw StartupError{"snapshot: cannot write " + path.string()};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a non-zero result, so this must be set
    // before the writing calls. f, png and info keep their values until then, which lets the
    // branch release them before it throws.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw StartupError{"snapshot: cannot write " + path.string()};
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // Rows are packed without padding: at width 640 each starts 1920 bytes after the one
        // before, and rgb must hold height of them.
        png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void writeSnapshot(const std::filesystem::path& base, const ScreenView& view,
                   const std::uint8_t* textPage, bool /*mono*/) {
    auto write = [&](const char* ext, const std::string& data) {
        std::filesystem::path p = base;
        // Appended, not substituted: a base of "shot.1" gives "shot.1.txt".
        p += ext;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
        // Catches a failed open as well, since the stream is then already in a failed state.
        if (!out) throw StartupError{"snapshot: cannot write " + p.string()};
    };
    write(".txt", textPageUtf8(textPage));
    write(".attr", textPageAttributes(textPage));
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb = renderView(view, w, h);
    std::filesystem::path p = base;
    p += ".png";
    writePng(p, rgb, w, h);
}

}  // namespace machine
