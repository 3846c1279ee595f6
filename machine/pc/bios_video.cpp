// The BIOS video services (INT 10h) over the adapter's state and memory, and the DOS console
// output that goes through them.
#include "machine/pc/bios_video.h"

#include <algorithm>

#include "machine/boundary/font_source.h"
#include "machine/boundary/text_page.h"
#include "machine/pc/scrollback.h"

namespace machine::bios {

namespace {

// The adapter's text memory: 4 KB, in which a cursor placed off the page wraps.
constexpr std::size_t memoryBytes = text::memoryCells * text::bytesPerCell;

bool graphicsMode(Machine& mc) {
    return !mc.monoAdapter() && mc.video().mode == 0x12;
}

constexpr int textRows(bool graphics) {
    return graphics ? VideoState::vgaTextRows : text::rowCount;
}

// Draws one 8 × 16 character cell in mode 12h: the glyph in the colour, the rest black.
void drawGraphicsChar(Machine& mc, std::uint8_t ch, std::uint8_t colour, int row, int col) {
    auto& v = mc.video();
    const auto& font = mc.host().fonts->vga8x16();
    for (int y = 0; y < 16; ++y) {
        std::uint8_t bits = font.glyphs[ch][y];
        int py = 16 * row + y;
        if (py >= VideoState::vgaHeight) break;
        for (int x = 0; x < 8; ++x) {
            int px = 8 * col + x;
            if (px >= VideoState::vgaWidth) break;  // a cursor placed right of the page
            v.vgaPixels[static_cast<std::size_t>(py) * VideoState::vgaWidth + px] =
                (bits & (0x80 >> x)) != 0 ? (colour & 0x0F) : 0;
        }
    }
    // A display shows the character as text where its pixels stay as drawn.
    if (row < VideoState::vgaTextRows && col < VideoState::vgaTextColumns) {
        v.vgaGlyphs[static_cast<std::size_t>(row) * VideoState::vgaTextColumns + col] =
            static_cast<std::uint16_t>(ScreenView::glyphMark | (colour & 0x0F) << 8 | ch);
    }
    ++v.vgaGeneration;
}

void scrollUp(Machine& mc, std::uint8_t fill) {
    auto& v = mc.video();
    if (graphicsMode(mc)) {
        auto& px = v.vgaPixels;
        const std::size_t rowBytes = 16 * VideoState::vgaWidth;
        std::copy(px.begin() + rowBytes, px.end(), px.begin());
        std::fill(px.end() - rowBytes, px.end(), 0);
        auto& glyphs = v.vgaGlyphs;
        std::copy(glyphs.begin() + VideoState::vgaTextColumns, glyphs.end(), glyphs.begin());
        std::fill(glyphs.end() - VideoState::vgaTextColumns, glyphs.end(), 0);
        ++v.vgaGeneration;
        return;
    }
    scrollTextPageUp(mc.video(), mc.textPage(), fill);
}

// The BIOS teletype: BEL sounds, BS steps left, CR and LF move the cursor, the rest is written
// at the cursor (keeping the cell's attribute in text modes) and the cursor advances; past the
// bottom row the screen scrolls up.
void teletypeOn(Machine& mc, std::uint8_t ch, std::uint8_t colour) {
    auto& v = mc.video();
    bool graphics = graphicsMode(mc);
    int rows = textRows(graphics);
    int row = v.cursorRow, col = v.cursorColumn;
    std::uint8_t* page = mc.textPage();
    auto lineFeed = [&] {
        if (row + 1 < rows) {
            ++row;
        } else {
            // The new bottom row takes the attribute of the cell the cursor stands on.
            scrollUp(mc, graphics ? 0 : page[text::cellAt(row, col) + 1]);
        }
    };
    switch (ch) {
        case 0x07:
            mc.display().beep();
            return;
        case 0x08:
            if (col > 0) --col;
            break;
        case 0x0D:
            col = 0;
            break;
        case 0x0A:
            lineFeed();
            break;
        default:
            if (graphics) {
                drawGraphicsChar(mc, ch, colour, row, col);
            } else {
                page[text::cellAt(row, col)] = ch;
            }
            if (++col >= text::columnCount) {
                col = 0;
                lineFeed();
            }
            break;
    }
    v.cursorRow = static_cast<std::uint8_t>(row);
    v.cursorColumn = static_cast<std::uint8_t>(col);
}

// Offset of the cursor's cell; a cursor placed off the page wraps within the 4 KB page.
std::size_t cursorOffset(const VideoState& v) {
    return static_cast<std::size_t>(text::cellAt(v.cursorRow, v.cursorColumn)) % memoryBytes;
}

}  // namespace

void setCursor(Machine& mc, std::uint8_t row, std::uint8_t column) {
    auto& v = mc.video();
    v.cursorRow = row;
    v.cursorColumn = column;
}

pc::CursorPos readCursor(Machine& mc) {
    auto& v = mc.video();
    return {v.cursorRow, v.cursorColumn};
}

void setCursorShape(Machine& mc, std::uint16_t scanLines) {
    mc.video().cursorShape = scanLines;
}

pc::Cell readCell(Machine& mc) {
    std::size_t at = cursorOffset(mc.video());
    return {mc.textPage()[at], mc.textPage()[at + 1]};
}

void writeCharAtCursor(Machine& mc, std::uint8_t character, std::uint16_t count) {
    if (graphicsMode(mc)) {
        auto& v = mc.video();
        for (int i = 0; i < count && v.cursorColumn + i < text::columnCount; ++i) {
            drawGraphicsChar(mc, character, 0x07, v.cursorRow, v.cursorColumn + i);
        }
        return;
    }
    std::size_t at = cursorOffset(mc.video());
    for (int i = 0; i < count; ++i) mc.textPage()[(at + 2u * i) % memoryBytes] = character;
}

void teletype(Machine& mc, std::uint8_t character, std::uint8_t colour) {
    teletypeOn(mc, character, colour);
}

void setVideoMode(Machine& mc, std::uint8_t mode) {
    auto& v = mc.video();
    if (mode == 0x12 && !mc.monoAdapter()) {
        v.mode = 0x12;
        std::fill(v.vgaPixels.begin(), v.vgaPixels.end(), 0);
        v.vgaGlyphs.fill(0);
        ++v.vgaGeneration;
    } else if (mode == 0x03 || mode == 0x07) {
        v.mode = mc.monoAdapter() ? 0x07 : 0x03;
        blankTextPage(mc.textPage());
        v.cursorShape = mc.monoAdapter() ? 0x0B0C : 0x0607;
    } else {
        return;  // a mode this adapter does not have: the BIOS leaves things as they are
    }
    v.cursorRow = 0;
    v.cursorColumn = 0;
}

void writePixel(Machine& mc, std::uint8_t colour, std::uint16_t x, std::uint16_t y) {
    if (!graphicsMode(mc)) return;
    auto& v = mc.video();
    if (x >= VideoState::vgaWidth || y >= VideoState::vgaHeight) return;
    std::uint8_t& px = v.vgaPixels[static_cast<std::size_t>(y) * VideoState::vgaWidth + x];
    px = (colour & 0x80) != 0 ? (px ^ (colour & 0x0F)) : (colour & 0x0F);
    ++v.vgaGeneration;
}

void writeString(Machine& mc, std::span<const std::uint8_t> text, std::uint8_t row,
                 std::uint8_t column, std::uint8_t attribute) {
    auto& v = mc.video();
    v.cursorRow = row;
    v.cursorColumn = column;
    bool graphics = graphicsMode(mc);
    for (std::uint8_t ch : text) {
        if (ch == 0x07 || ch == 0x08 || ch == 0x0A || ch == 0x0D) {
            teletypeOn(mc, ch, attribute);
            continue;
        }
        if (!graphics) {
            std::size_t at = cursorOffset(v);
            mc.textPage()[at + 1] = attribute;
        }
        teletypeOn(mc, ch, attribute);
    }
}

void scrollWindow(Machine& mc, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                  std::uint8_t right, std::uint8_t fillAttribute, std::uint8_t lines) {
    if (bottom > text::rowCount - 1) bottom = text::rowCount - 1;
    if (right > text::columnCount - 1) right = text::columnCount - 1;
    if (top > bottom || left > right) return;
    std::uint8_t* page = mc.textPage();
    int height = bottom - top + 1;
    int n = (lines == 0 || lines >= height) ? height : lines;
    // The whole page scrolled up: the rows it moves off the top are the scrollback's. (A page
    // cleared, lines 0, keeps nothing.)
    const bool wholePage = top == 0 && left == 0 && bottom == text::rowCount - 1 &&
                           right == text::columnCount - 1 && lines != 0 && n < height;
    if (wholePage && mc.video().scrollback != nullptr) {
        for (int r = 0; r < n; ++r) mc.video().scrollback->keep(page + text::cellAt(r, 0));
    }
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            std::uint8_t* cell = page + text::cellAt(r, c);
            if (r + n <= bottom) {
                cell[0] = page[text::cellAt(r + n, c)];
                cell[1] = page[text::cellAt(r + n, c) + 1];
            } else {
                cell[0] = 0x20;
                cell[1] = fillAttribute;
            }
        }
    }
}

// The DOS console: a tab advances to the next multiple of eight, the rest goes to the teletype.
void dosOutput(Machine& mc, std::uint8_t character) {
    if (character == 0x09) {
        do {
            teletypeOn(mc, ' ', 0x07);
        } while (mc.video().cursorColumn % 8 != 0);
        return;
    }
    teletypeOn(mc, character, 0x07);
}

}  // namespace machine::bios
