/*
 * Turns a screen into rows of characters. A text page's cells are copied as they stand; a graphics
 * page first goes through readPageGrid, which packs each 8-pixel-wide cell into one byte a row and
 * compares it with font glyphs, sorting cells into picture, blank and glyph. screenTextRows lays
 * either kind out as code page 437 bytes, and the UTF-8 rows are converted from those. The glyph
 * indexes are built once and shared by later calls.
 */
#include "machine/host/picture/page_text.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "machine/boundary/text_page.h"
#include "machine/host/picture/cp437.h"
#include "machine/host/picture/fonts.h"

namespace machine {

namespace {

// The printable characters of a font by their pixels, to name a cell nobody recorded.
class GlyphIndex {
  public:
    // Covers 21h to 7Eh. A glyph without a single pixel is left out, so an empty cell can't be
    // named as a character. emplace keeps the first entry, so of two codes with the same pixels
    // the lower one wins.
    explicit GlyphIndex(const Font& font) : height_(font.height) {
        for (int code = 0x21; code < 0x7F; ++code) {
            const std::string key = keyOf(font.glyphs[static_cast<std::size_t>(code)].data());
            if (key.find_first_not_of('\0') != std::string::npos) {
                byPixels_.emplace(key, static_cast<std::uint8_t>(code));
            }
        }
    }
    // The code whose glyph rows are rows, or 0.
    std::uint8_t find(const std::uint8_t* rows) const {
        // 0 is free to mean "not found" because no code below 21h is indexed.
        auto it = byPixels_.find(keyOf(rows));
        return it == byPixels_.end() ? 0 : it->second;
    }

  private:
    // The length is given because glyph rows are often zero bytes, which would end a C string
    // early. rows must hold at least height_ bytes.
    std::string keyOf(const std::uint8_t* rows) const {
        return {reinterpret_cast<const char*>(rows), static_cast<std::size_t>(height_)};
    }
    int height_;
    std::unordered_map<std::string, std::uint8_t> byPixels_;
};

}  // namespace

PageGrid readPageGrid(const ScreenView& view) {
    PageGrid grid;
    if (view.kind != ScreenView::Kind::graphics || view.pixels == nullptr ||
        view.glyphColumns <= 0 || view.glyphRows <= 0) {
        return grid;
    }
    const Font& font = view.glyphHeight == 8 ? romFont8x8() : vgaFont8x16();
    // Any height other than 8 was given the 8 × 16 font above, so a height of 14, say, fails here
    // and the grid stays empty.
    if (view.glyphHeight != font.height) return grid;
    // Both indexes are built by the first call that gets this far, so both fonts are loaded even
    // when the page uses just one.
    static const GlyphIndex romIndex(romFont8x8()), vgaIndex(vgaFont8x16());
    const GlyphIndex& index = view.glyphHeight == 8 ? romIndex : vgaIndex;
    const int h = view.glyphHeight, columns = view.glyphColumns;
    grid.width = columns;
    grid.height = view.glyphRows;
    grid.cells.assign(static_cast<std::size_t>(columns) * view.glyphRows, PageCell{});
    for (int gr = 0; gr < view.glyphRows; ++gr) {
        for (int gc = 0; gc < columns; ++gc) {
            const int x0 = 8 * gc, y0 = h * gr;
            // A cell that reaches past the picture's edge stays a picture cell; this also keeps
            // the pixel reads below inside the width × height buffer.
            if (x0 + 8 > view.width || y0 + h > view.height) continue;
            std::array<std::uint8_t, 16> bits{};
            std::uint8_t colour = 0;
            bool oneColour = true;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* px =
                    view.pixels + static_cast<std::size_t>(y0 + y) * view.width + x0;
                for (int x = 0; x < 8; ++x) {
                    const std::uint8_t p = px[x] & 15;
                    if (p == 0) continue;
                    // The leftmost pixel is the top bit, as in the font rows: pixels lit at x = 0
                    // and x = 7 give 80h | 01h = 81h.
                    bits[static_cast<std::size_t>(y)] |= static_cast<std::uint8_t>(0x80 >> x);
                    if (colour == 0) colour = p;
                    oneColour = oneColour && p == colour;
                }
            }
            PageCell& cell = grid.cells[static_cast<std::size_t>(gr) * columns + gc];
            // Cells in two or more colours keep the default kind, picture.
            if (!oneColour) continue;
            if (colour == 0) {
                cell.kind = PageCell::blank;
                continue;
            }
            const std::uint16_t e = view.glyphs != nullptr
                                        ? view.glyphs[static_cast<std::size_t>(gr) * columns + gc]
                                        : 0;
            const auto recorded = static_cast<std::uint8_t>(e & 0xFF);
            // The recorded character is tried first because it can be a code outside 21h to 7Eh,
            // and it settles which code is meant when shapes are alike. Low bits of 0F41h mean
            // code 41h in colour 15; if the cell has since been redrawn in another colour or
            // shape, the record is stale and the index decides.
            if ((e & ScreenView::glyphMark) != 0 && ((e >> 8) & 15) == colour &&
                std::equal(bits.begin(), bits.begin() + h, font.glyphs[recorded].begin())) {
                cell = PageCell{PageCell::glyph, recorded, colour};
            } else if (const std::uint8_t code = index.find(bits.data()); code != 0) {
                cell = PageCell{PageCell::glyph, code, colour};
            }
        }
    }
    return grid;
}

std::vector<std::string> screenTextRows(const ScreenView& view) {
    std::vector<std::string> rows;
    if (view.kind == ScreenView::Kind::text && view.cells != nullptr) {
        for (int r = 0; r < text::rowCount; ++r) {
            std::string& row = rows.emplace_back(text::columnCount, ' ');
            for (int c = 0; c < text::columnCount; ++c) {
                row[static_cast<std::size_t>(c)] =
                    static_cast<char>(view.cells[text::cellAt(r, c)]);
            }
        }
        return rows;
    }
    // A blank screen gives an empty grid here, and so no rows at all.
    const PageGrid grid = readPageGrid(view);
    for (int r = 0; r < grid.height; ++r) {
        std::string& row = rows.emplace_back(static_cast<std::size_t>(grid.width), ' ');
        for (int c = 0; c < grid.width; ++c) {
            const PageCell& cell = grid.at(r, c);
            if (cell.kind == PageCell::glyph) {
                row[static_cast<std::size_t>(c)] = static_cast<char>(cell.code);
            }
        }
    }
    return rows;
}

std::vector<std::string> screenTextRowsUtf8(const ScreenView& view) {
    std::vector<std::string> rows = screenTextRows(view);
    for (std::string& row : rows) {
        std::string utf8;
        // Characters outside ASCII take several bytes, so after this a byte's position in a row is
        // no longer its column.
        for (const char c : row) appendUtf8(utf8, cp437ToUnicode(static_cast<std::uint8_t>(c)));
        row = std::move(utf8);
    }
    return rows;
}

}  // namespace machine
