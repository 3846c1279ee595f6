// The characters a screen shows, read as text: a text page's cells, or the characters a graphics
// page still shows as drawn, recovered from its pixels. Those the BIOS recorded where it drew
// them count where their pixels are still exactly the glyph; any other cell of the page's text
// grid whose pixels are exactly one printable glyph of the font the page is written in (8 × 8 on
// the Hercules page, 8 × 16 in mode 12h), in one colour on black, counts as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/boundary/display.h"
#include "machine/boundary/screen_text.h"

namespace machine {

// What one cell of a graphics page's text grid holds.
struct PageCell {
    enum Kind : std::uint8_t { picture, blank, glyph } kind = picture;
    std::uint8_t code = 0;    // code page 437, for a glyph
    std::uint8_t colour = 0;  // palette index, for a glyph
};

// A graphics page's text grid: width × height cells of 8 × glyphHeight pixels, row after row.
// Empty for a text page, or a grid whose glyph height has no font. (Not "columns": the terminal
// library's term.h has a macro of that name.)
struct PageGrid {
    int width = 0, height = 0;
    std::vector<PageCell> cells;
    const PageCell& at(int row, int column) const {
        return cells[static_cast<std::size_t>(row) * width + column];
    }
};
PageGrid readPageGrid(const ScreenView& view);

// The rows of characters the screen shows, as code page 437 bytes: a text page's 25 rows of 80;
// a graphics page's text grid (30 rows of 80 in mode 12h, 43 of 90 on the Hercules page), each
// recovered character in its cell and blanks elsewhere; nothing for a blank screen.
std::vector<std::string> screenTextRows(const ScreenView& view);
// The same rows as UTF-8.
std::vector<std::string> screenTextRowsUtf8(const ScreenView& view);

// The rows as the board's screen text.
class PageTextReader : public ScreenText {
  public:
    std::vector<std::string> rows(const ScreenView& view) override { return screenTextRows(view); }
};

}  // namespace machine
