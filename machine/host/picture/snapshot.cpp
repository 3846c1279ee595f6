/*
 * Saves a screen as three files with one base name: its characters as UTF-8, its attributes as hex
 * digits, and its picture as a PNG. writeSnapshot takes the first two from the text page, or from
 * the grid recovered from a graphics page, and both have one line for each row. They are written
 * before the picture, so they remain if the PNG fails. lastWords stands apart: it gives the text
 * up to the cursor as a string.
 */
#include "machine/host/picture/snapshot.h"

#include <png.h>

#include <cstdio>
#include <fstream>

#include "machine/boundary/config.h"
#include "machine/boundary/text_page.h"
#include "machine/host/picture/cp437.h"
#include "machine/host/picture/page_text.h"
#include "machine/host/picture/screen_picture.h"

namespace machine {

namespace {

const char hexDigits[] = "0123456789abcdef";

// The high half comes first and there is no separator, so 1Fh adds "1f" and column c of a row
// starts at digit 2 × c.
void appendHex(std::string& out, std::uint8_t byte) {
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 15];
}

std::string joinedRows(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) out += row + '\n';
    return out;
}

// A graphics page's text grid as attribute bytes: a character's colour on black, 00 elsewhere.
std::string gridAttributes(const PageGrid& grid) {
    std::string out;
    for (int r = 0; r < grid.height; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            const PageCell& cell = grid.at(r, c);
            appendHex(out, cell.kind == PageCell::glyph ? cell.colour : std::uint8_t{0});
        }
        out += '\n';
    }
    return out;
}

}  // namespace

std::string textPageUtf8(const std::uint8_t* page) {
    std::string out;
    for (int r = 0; r < text::rowCount; ++r) {
        for (int c = 0; c < text::columnCount; ++c) {
            appendUtf8(out, cp437ToUnicode(page[text::cellAt(r, c)]));
        }
        out += '\n';
    }
    return out;
}

std::string textPageAttributes(const std::uint8_t* page) {
    std::string out;
    for (int r = 0; r < text::rowCount; ++r) {
        for (int c = 0; c < text::columnCount; ++c) {
            // Each cell is a pair of bytes, the character and then its attribute, hence the + 1.
            appendHex(out, page[text::cellAt(r, c) + 1]);
        }
        out += '\n';
    }
    return out;
}

std::string lastWords(const ScreenView& view) {
    if (view.cells == nullptr) return {};
    std::string out;
    // Rows below the cursor are left out, and the second test keeps a cursor row past the page's
    // end from reading beyond the cells.
    for (int row = 0; row <= view.cursorRow && row < text::rowCount; ++row) {
        std::string line;
        std::size_t kept = 0;
        for (int c = 0; c < text::columnCount; ++c) {
            appendUtf8(line, cp437ToUnicode(view.cells[text::cellAt(row, c)]));
            // Blanks before the cursor were written; the cursor shows where the words end.
            if (view.cells[text::cellAt(row, c)] != ' ' ||
                (row == view.cursorRow && c < view.cursorColumn)) {
                // kept counts UTF-8 bytes, not columns, and is taken after a whole character is
                // added, so the resize below never cuts one in half.
                kept = line.size();
            }
        }
        line.resize(kept);  // trailing blanks are not the program's words
        out += line;
        if (row < view.cursorRow) out += '\n';
    }
    // Rows above the cursor have their newline already; this ends the cursor's own row. With "Hi"
    // in row 0 and the cursor at the start of row 2, the answer is "Hi" and three newlines. An
    // empty page with the cursor at its top left corner gives nothing.
    if (!out.empty()) out += '\n';
    return out;
}

void writePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgb, int width,
              int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw StartupError{"snapshot: cannot write " + path.string()};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this has to be set before the writing calls
    // below. f, png and info are not assigned again after it, which keeps their values valid for
    // the clean-up.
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
        // rgb must hold width × height × 3 bytes. At a width of 720, row 2 starts at byte 2 × 720
        // × 3 = 4320.
        png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void writeSnapshot(const std::filesystem::path& base, const ScreenView& view,
                   const std::uint8_t* textPage) {
    auto write = [&](const char* ext, const std::string& data) {
        std::filesystem::path p = base;
        // Appends to the name instead of replacing an extension, so a base of "shot.1" becomes
        // "shot.1.txt".
        p += ext;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
        if (!out) throw StartupError{"snapshot: cannot write " + p.string()};
    };
    // A graphics page hides the text page: its own characters, in its text grid, are the text.
    const PageGrid grid = readPageGrid(view);
    // The grid is also empty for a blank screen or a glyph height without a font, so textPage must
    // point to a full page in those cases too.
    if (grid.cells.empty()) {
        write(".txt", textPageUtf8(textPage));
        write(".attr", textPageAttributes(textPage));
    } else {
        write(".txt", joinedRows(screenTextRowsUtf8(view)));
        write(".attr", gridAttributes(grid));
    }
    // The window's picture at scale 1 with square pixels, in the "on" half of every blink.
    Picture picture;
    renderPicture(view, BlinkPhase{}, picture);
    std::filesystem::path p = base;
    p += ".png";
    writePng(p, picture.rgb, picture.width, picture.height);
}

}  // namespace machine
