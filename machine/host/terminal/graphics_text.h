// The characters a graphics page still shows as drawn (machine/host/picture/page_text.h), laid
// out in the terminal's cells so that it shows them as text.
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

// The characters of the page for a terminal of cols × rows cells, at any size. A run of
// characters side by side on the page is shown whole or not at all. Its words (letters and
// digits with the signs among them: "10.00", "[TIME]", "2026/12/31") start in the cell their
// first glyph cell's centre falls in, their letters in the cells after it, moved right past the
// run before and left off the right edge or the run after, with a blank between two words. Its
// rules (line signs: "-+----+", the tick of "9.00-") and signs alone keep the cells they fall in,
// as the picture does,
// a line across filling the cells a wider terminal puts between its signs, and a run of one sign
// closing up where the terminal is narrower. Where two glyph rows fall in one terminal row, the
// row with more letters and digits is placed first, and a run of the other that finds its cells
// taken moves to the row below or above, where that row shows nothing of the picture.
RecoveredText recoverText(const ScreenView& view, int cols, int rows);

// Clears in pixels (the page's, width × height) the glyph cells whose characters are shown.
void eraseShownText(const ScreenView& view, const RecoveredText& text,
                    std::vector<std::uint8_t>& pixels);

}  // namespace machine
