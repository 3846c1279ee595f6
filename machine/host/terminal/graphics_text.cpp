/*
 * Recovers characters from a graphics page and finds terminal cells for them. readGrid sorts the
 * page's glyph cells into picture, blank and glyph; recoverText joins neighbouring glyphs into
 * words, has placeAcross give them columns, then claims a terminal row for each word. What it
 * placed is flagged in shown, which eraseShownText reads afterwards to clear those pixels, so both
 * must be given the same view.
 */
#include "machine/host/terminal/graphics_text.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "machine/host/picture/cp437.h"
#include "machine/host/picture/fonts.h"

namespace machine {

namespace {

// What one cell of the page's text grid holds.
struct GridCell {
    // Picture is the default, so a cell that readGrid skips or cannot name stays part of the
    // picture.
    enum Kind : std::uint8_t { picture, blank, glyph } kind = picture;
    std::uint8_t code = 0, colour = 0;
};

// The printable characters of a font by their pixels, to name a cell nobody recorded.
class GlyphIndex {
  public:
    // Codes run from 0x21 to 0x7E, so find can use 0 for "no match". Glyphs without a lit pixel
    // are left out, and where two codes look alike emplace keeps the lower one.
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
        auto it = byPixels_.find(keyOf(rows));
        return it == byPixels_.end() ? 0 : it->second;
    }

  private:
    // The length is given outright because glyph rows are often zero bytes, which would end a C
    // string early.
    std::string keyOf(const std::uint8_t* rows) const {
        return {reinterpret_cast<const char*>(rows), static_cast<std::size_t>(height_)};
    }
    int height_;
    std::unordered_map<std::string, std::uint8_t> byPixels_;
};

// The page's text grid, cell by cell: a recorded character whose pixels are still exactly its
// glyph, or any cell that is exactly one printable glyph in one colour on black, is a glyph.
std::vector<GridCell> readGrid(const ScreenView& view, const Font& font, const GlyphIndex& index) {
    const int h = view.glyphHeight, columns = view.glyphColumns;
    std::vector<GridCell> grid(static_cast<std::size_t>(columns) * view.glyphRows);
    for (int gr = 0; gr < view.glyphRows; ++gr) {
        for (int gc = 0; gc < columns; ++gc) {
            const int x0 = 8 * gc, y0 = h * gr;
            // A cell that reaches past the page's edge has no full set of pixels to read; it stays
            // picture and so is never erased either.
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
                    // The leftmost pixel is the top bit, as in the font's rows: pixels 0 and 7 lit
                    // give 0x81.
                    bits[static_cast<std::size_t>(y)] |= static_cast<std::uint8_t>(0x80 >> x);
                    if (colour == 0) colour = p;
                    oneColour = oneColour && p == colour;
                }
            }
            GridCell& cell = grid[static_cast<std::size_t>(gr) * columns + gc];
            // Two lit colours in one cell cannot be one character, so the cell stays picture.
            if (!oneColour) continue;
            if (colour == 0) {
                cell.kind = GridCell::blank;
                continue;
            }
            // A record holds the code in its low byte, the colour in bits 8 to 11, and a mark that
            // says it is set. It counts only while colour and pixels still agree, since the page
            // may have been drawn over since. The record is tried first because it can name codes
            // the index lacks, those outside 0x21 to 0x7E.
            const std::uint16_t e = view.glyphs != nullptr
                                        ? view.glyphs[static_cast<std::size_t>(gr) * columns + gc]
                                        : 0;
            const auto recorded = static_cast<std::uint8_t>(e & 0xFF);
            if ((e & ScreenView::glyphMark) != 0 && ((e >> 8) & 15) == colour &&
                std::equal(bits.begin(), bits.begin() + h, font.glyphs[recorded].begin())) {
                cell = GridCell{GridCell::glyph, recorded, colour};
            } else if (const std::uint8_t code = index.find(bits.data()); code != 0) {
                cell = GridCell{GridCell::glyph, code, colour};
            }
        }
    }
    return grid;
}

bool alnum(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

struct Char {
    int gc = 0;  // its glyph cell's column
    TextMark mark;
    int col = 0;  // the terminal column it is shown in
};
using Word = std::vector<Char>;

// Whether c may share a terminal cell with the character before it: a run of one sign (a line
// of dashes) closes up where the terminal is narrower than the page, so that the letters keep
// their cells.
bool closesUp(const Word& w, std::size_t i) {
    return i > 0 && w[i].mark.glyph == w[i - 1].mark.glyph && !alnum(w[i].mark.glyph);
}

// Places the words of one glyph row in cols terminal columns; a word that finds no room gets
// an empty place.
void placeAcross(std::vector<Word>& words, int cols) {
    // Two words whose facing ends are letters or digits keep a blank between them; a sign may
    // touch the word before ("9.00-+").
    auto gap = [](const Word& left, const Word& right) {
        // This is a distance between columns: 2 leaves one blank column between the words, 1 puts
        // them side by side.
        return alnum(left.back().mark.glyph) && alnum(right.front().mark.glyph) ? 2 : 1;
    };
    // The first pass goes left to right and only moves characters right, until each has its own
    // column or shares one by closing up. It may run past the right edge.
    for (std::size_t k = 0; k < words.size(); ++k) {
        Word& w = words[k];
        for (std::size_t i = 0; i < w.size(); ++i) {
            const int least = i > 0   ? (closesUp(w, i) ? w[i - 1].col : w[i - 1].col + 1)
                              : k > 0 ? words[k - 1].back().col + gap(words[k - 1], w)
                                      : 0;
            w[i].col = std::max(w[i].col, least);
        }
    }
    // The second pass goes right to left and pulls back what ran over. On a 640-pixel page in 40
    // columns, the last three letters start at 38, 39, 39, become 38, 39, 40 in the first pass and
    // end at 37, 38, 39.
    for (std::size_t k = words.size(); k-- > 0;) {
        Word& w = words[k];
        int limit =
            k + 1 < words.size() ? words[k + 1].front().col - gap(w, words[k + 1]) : cols - 1;
        for (std::size_t i = w.size(); i-- > 0;) {
            w[i].col = std::min(w[i].col, limit);
            limit = closesUp(w, i) ? w[i].col : w[i].col - 1;
        }
    }
    // A negative column means the row was too full, and the words lost are those at the left. They
    // are emptied only now because the pass above reads the front of each right-hand neighbour.
    for (Word& w : words) {
        if (w.front().col < 0) w.clear();
    }
}

struct GlyphRow {
    int gr = 0, row = 0, letters = 0;
    std::vector<Word> words;
};

}  // namespace

RecoveredText recoverText(const ScreenView& view, int cols, int rows) {
    RecoveredText text;
    text.marks.assign(static_cast<std::size_t>(cols) * rows, TextMark{});
    // marks already has its full size here, while shown stays empty, so a caller can index marks
    // and eraseShownText clears nothing.
    if (view.pixels == nullptr || view.glyphColumns <= 0 || view.glyphRows <= 0) return text;
    const Font& font = view.glyphHeight == 8 ? romFont8x8() : vgaFont8x16();
    if (view.glyphHeight != font.height) return text;
    // Built on the first call that gets here and kept, since the fonts' glyphs need hashing only
    // once.
    static const GlyphIndex romIndex(romFont8x8()), vgaIndex(vgaFont8x16());
    const int h = view.glyphHeight, columns = view.glyphColumns;
    const std::vector<GridCell> grid = readGrid(view, font, h == 8 ? romIndex : vgaIndex);
    text.shown.assign(grid.size(), 0);

    // The terminal cells that show something of the picture besides the text.
    std::vector<char> picture(text.marks.size(), 0);
    // Lit pixels count as picture when they lie in a picture cell or outside the text grid. Pixels
    // of glyph cells are skipped, as they belong to the text.
    for (int y = 0; y < view.height; ++y) {
        const int gr = y / h;
        const std::uint8_t* px = view.pixels + static_cast<std::size_t>(y) * view.width;
        for (int x = 0; x < view.width; ++x) {
            if ((px[x] & 15) == 0) continue;
            const int gc = x / 8;
            if (gr < view.glyphRows && gc < columns &&
                grid[static_cast<std::size_t>(gr) * columns + gc].kind != GridCell::picture) {
                continue;
            }
            const long long r = static_cast<long long>(y) * rows / view.height;
            const long long c = static_cast<long long>(x) * cols / view.width;
            picture[static_cast<std::size_t>(r * cols + c)] = 1;
        }
    }

    std::vector<GlyphRow> glyphRows;
    for (int gr = 0; gr < view.glyphRows; ++gr) {
        GlyphRow r;
        r.gr = gr;
        r.row = static_cast<int>(static_cast<long long>(h * gr + h / 2) * rows / view.height);
        if (r.row >= rows) break;
        Word word;
        // The loop runs one step past the last column, where an empty picture cell ends a word
        // that reaches the edge.
        for (int gc = 0; gc <= columns; ++gc) {
            const GridCell cell =
                gc < columns ? grid[static_cast<std::size_t>(gr) * columns + gc] : GridCell{};
            if (cell.kind != GridCell::glyph) {
                if (!word.empty()) r.words.push_back(std::move(word));
                word.clear();
                continue;
            }
            const char32_t glyph = cp437ToUnicode(cell.code);
            r.letters += alnum(glyph) ? 1 : 0;
            const int col =
                static_cast<int>(static_cast<long long>(8 * gc + 4) * cols / view.width);
            word.push_back(Char{gc, TextMark{glyph, cell.colour}, col});
        }
        placeAcross(r.words, cols);
        if (!r.words.empty()) glyphRows.push_back(std::move(r));
    }
    // The sort is stable, so rows with equally many letters keep their order from top to bottom.
    std::stable_sort(glyphRows.begin(), glyphRows.end(),
                     [](const GlyphRow& a, const GlyphRow& b) { return a.letters > b.letters; });
    for (const GlyphRow& r : glyphRows) {
        for (const Word& w : r.words) {
            if (w.empty()) continue;
            // The word's own row comes first, then the one below, then the one above. Its own row
            // may hold picture, which the text then covers; a neighbouring row must be free of it
            // under the whole word.
            for (const int row : {r.row, r.row + 1, r.row - 1}) {
                if (row < 0 || row >= rows) continue;
                const std::size_t line = static_cast<std::size_t>(row) * cols;
                // Every cell is tested before any is written, so a word is never left half placed.
                const bool free = std::all_of(w.begin(), w.end(), [&](const Char& c) {
                    const std::size_t at = line + static_cast<std::size_t>(c.col);
                    return text.marks[at].glyph == 0 && (row == r.row || picture[at] == 0);
                });
                if (!free) continue;
                // Characters that closed up write the same cell, and the last one's colour stays.
                // Each is still flagged as shown, so the pixels of all of them are erased.
                for (const Char& c : w) {
                    text.marks[line + static_cast<std::size_t>(c.col)] = c.mark;
                    text.shown[static_cast<std::size_t>(r.gr) * columns + c.gc] = 1;
                }
                break;
            }
        }
    }
    return text;
}

void eraseShownText(const ScreenView& view, const RecoveredText& text,
                    std::vector<std::uint8_t>& pixels) {
    const int h = view.glyphHeight;
    for (std::size_t i = 0; i < text.shown.size(); ++i) {
        if (text.shown[i] == 0) continue;
        const int gr = static_cast<int>(i) / view.glyphColumns;
        const int gc = static_cast<int>(i) % view.glyphColumns;
        // The flag index runs over the glyph grid, not the terminal. Flagged cells lie wholly on
        // the page, because readGrid names no others, so the fill stays inside pixels.
        for (int y = h * gr; y < h * gr + h; ++y) {
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * view.width + 8 * gc, 8,
                        std::uint8_t{0});
        }
    }
}

}  // namespace machine
