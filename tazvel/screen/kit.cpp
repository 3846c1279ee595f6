/*
 * Writes windows, bars and blanks as bytes straight into the text page, two bytes per cell,
 * character first and attribute second. cellOffset turns a row and column into an address there,
 * and each painter asks videoSegment afresh for the page. Messages and digit entry go through the
 * cursor services instead, so they move the cursor, which the window and bar painters leave alone.
 */
#include "tazvel/screen/kit.h"

#include "machine/services.h"

namespace tazvel {

namespace {

// Cell offset: the row times 160 as a 16-bit value, plus twice the column; nothing clips, so a
// row that runs past column 79 goes on at column 0 of the next row.
std::uint16_t cellOffset(unsigned row, unsigned column) {
    // Row 4, column 36 gives 640 + 72 = 712.
    return static_cast<std::uint16_t>(row * 160u + column * 2u);
}

}  // namespace

std::uint16_t videoSegment() {
    return (pc::readEquipment() & 0x30) == 0x30 ? pc::monoSegment : pc::colourSegment;
}

void clearScreen(std::uint8_t attribute) {
    std::uint16_t seg = videoSegment();
    // 2048 cells fill 4096 bytes, 48 cells more than the 2000 of an 80 by 25 screen.
    for (std::uint16_t cell = 0; cell < 2048; ++cell) {
        pc::pokeWord(seg, static_cast<std::uint16_t>(cell * 2),
                     static_cast<std::uint16_t>(attribute << 8 | 0x20));
    }
    pc::setCursor(0, 0);
}

void drawWindow(const std::uint8_t* tmpl, std::uint8_t top, std::uint8_t left, std::uint8_t width,
                std::uint8_t height, std::uint8_t attribute) {
    std::uint16_t seg = videoSegment();
    SettingsBlock& s = settings();
    s.copierDirection = 1;
    s.copierAttribute = attribute;
    for (unsigned r = 0; r < height; ++r) {
        std::uint16_t at = cellOffset(top + r, left);
        for (unsigned c = 0; c < width; ++c) {
            std::uint8_t ch = *tmpl++;
            std::uint8_t attr = attribute;
            // With attribute 0 the template is read two bytes per cell, the layout saveWindow
            // stores, so it must hold 2 × width × height bytes.
            if (attribute == 0) attr = *tmpl++;
            pc::pokeByte(seg, at, ch);
            pc::pokeByte(seg, static_cast<std::uint16_t>(at + 1), attr);
            at = static_cast<std::uint16_t>(at + 2);
        }
    }
}

void saveWindow(std::uint8_t* buffer, std::uint8_t top, std::uint8_t left, std::uint8_t width,
                std::uint8_t height) {
    std::uint16_t seg = videoSegment();
    settings().copierDirection = 0;
    for (unsigned r = 0; r < height; ++r) {
        std::uint16_t at = cellOffset(top + r, left);
        for (unsigned c = 0; c < width; ++c) {
            *buffer++ = pc::peekByte(seg, at);
            *buffer++ = pc::peekByte(seg, static_cast<std::uint16_t>(at + 1));
            at = static_cast<std::uint16_t>(at + 2);
        }
    }
}

void paintBar(std::uint8_t row, std::uint8_t column, std::uint8_t width, std::uint8_t attribute) {
    std::uint16_t seg = videoSegment();
    // The + 1 moves from the character byte to the attribute byte, so the text under the bar
    // stays.
    std::uint16_t at = static_cast<std::uint16_t>(cellOffset(row, column) + 1);
    for (unsigned i = 0; i < width; ++i) {
        pc::pokeByte(seg, at, attribute);
        at = static_cast<std::uint16_t>(at + 2);
    }
}

void putMessage(std::uint8_t row, std::uint8_t column, std::string_view text, std::uint8_t colour) {
    // A column above 80 leaves the cursor alone, and the text goes on from where it stands.
    if (column <= 80) pc::setCursor(row, column);
    for (char c : text) {
        if (c == '$') break;
        pc::teletype(static_cast<std::uint8_t>(c), colour);
    }
}

void showCursor(std::uint8_t on) {
    pc::setCursorShape(on == 0 ? 0x2000 : 0x0D0D);
}

std::uint16_t waitKey() {
    while (!pc::keyAvailable()) {
    }
    return pc::readKey();
}

// The old characters come from the screen, not from text, so the field must be on display before
// the call. Typing 7 over "  100" leaves " 1007" in both places.
void shiftEntryInto(std::uint8_t row, std::uint8_t firstColumn, std::uint8_t* text,
                    std::uint8_t width) {
    settings().shiftEntryLastColumn = static_cast<std::uint8_t>(firstColumn + width - 1);
    for (unsigned typed = 0; typed < width;) {
        std::uint16_t k = pc::readKey();
        // Enter keeps what has been shifted in so far; without it, the entry ends by itself after
        // width digits.
        if (k == pc::key::enter) return;
        std::uint8_t ch = static_cast<std::uint8_t>(k);
        if (ch < '0' || ch > '9') continue;
        // Each cell takes the character of the cell on its right; the digit enters last.
        for (unsigned i = 0; i + 1 < width; ++i) {
            auto col = static_cast<std::uint8_t>(firstColumn + i);
            pc::setCursor(row, static_cast<std::uint8_t>(col + 1));
            std::uint8_t right = pc::readCell().character;
            pc::setCursor(row, col);
            pc::dosPutChar(right);
            text[i] = right;
        }
        pc::setCursor(row, static_cast<std::uint8_t>(firstColumn + width - 1));
        pc::writeCharAtCursor(ch, 1);
        text[width - 1] = ch;
        ++typed;
    }
}

}  // namespace tazvel
