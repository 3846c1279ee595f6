// The characters a graphics page still shows as drawn, recovered from its pixels so that the
// terminal can show them as text: those the BIOS recorded where it drew them, and any other cell
// of the page's text grid whose pixels are exactly one glyph of the font the page is written in.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/boundary/display.h"

namespace machine {

// A character shown as itself in a terminal cell, in place of symbols.
struct TextMark {
    char32_t glyph = 0;  // 0: none
    std::uint8_t colour = 0;
    bool operator==(const TextMark&) const = default;
};

struct RecoveredText {
    // cols × rows terminal cells, row after row.
    std::vector<TextMark> marks;
    // One flag a glyph cell of the page (glyphColumns a row): its character is among the marks,
    // so its pixels are shown by the text and not again by the picture.
    std::vector<char> shown;
};

// The characters of the page for a terminal of cols × rows cells. Each word (characters side
// by side on the page) is shown whole or not at all, near the cell its glyph cells' centres fall
// in: its letters keep a cell each, moving right as needed (a run of one sign may close up
// instead) and left again at the right edge, with a blank between two words. Where two glyph
// rows fall in one terminal row, the row with more letters and digits is placed first, and a
// word of the other that finds its cells taken moves to the row below or above, where that row
// shows nothing of the picture.
RecoveredText recoverText(const ScreenView& view, int cols, int rows);

// Clears in pixels (the page's, width × height) the glyph cells whose characters are shown.
void eraseShownText(const ScreenView& view, const RecoveredText& text,
                    std::vector<std::uint8_t>& pixels);

}  // namespace machine
