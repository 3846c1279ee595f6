/*
 * Draws a screen view as RGB bytes and works out what blinks when. A caller turns its clock into a
 * phase with blinkPhaseAt and draws the whole view with renderPicture; renderBlinkingCells can
 * then bring that same picture to another phase in place, so it relies on the size and buffer the
 * full drawing set up. Both draw text through renderCell, which joins font, colours, blink and
 * cursor for one cell. viewBlinks and nextBlinkChange tell whether and when such a redraw is due.
 */
#include "machine/host/picture/screen_picture.h"

#include <algorithm>

#include "machine/boundary/text_page.h"
#include "machine/host/picture/fonts.h"
#include "machine/host/picture/mono_attributes.h"

namespace machine {

namespace {

constexpr int columns = text::columnCount;
constexpr int rows = text::rowCount;
constexpr int cellWidth = 9;
constexpr int framesPerSecond = 60;
// Frames of a half period: the cursor blinks with a period of 16 frames, text of 32.
constexpr int cursorHalf = 8, textHalf = 16;

// Rounds down: 16 ms is still frame 0, 17 ms is frame 1.
std::int64_t frameAt(std::int64_t ms) {
    return ms * framesPerSecond / 1000;
}

// The monochrome adapter's colours for an attribute byte (see mono_attributes.h).
void monoColours(std::uint8_t attr, Rgb& fg, Rgb& bg, bool& underline) {
    const Rgb black{0, 0, 0}, normal{0xAA, 0xAA, 0xAA}, bright{0xFF, 0xFF, 0xFF};
    const MonoLook look = monoLook(attr);
    underline = look.underline;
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

void put(std::uint8_t* at, const Rgb& c) {
    at[0] = c.r;
    at[1] = c.g;
    at[2] = c.b;
}

// Writes every pixel of the cell, background included, so it can go straight over the cell's
// earlier state. The picture must already have its size and buffer.
void renderCell(const ScreenView& view, BlinkPhase phase, Picture& picture, int r, int c) {
    const Font& font = view.mono ? monoFont8x14() : vgaFont8x16();
    const int cellHeight = font.height;
    const auto& pal = view.textColours;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    const std::uint8_t ch = view.cells[text::cellAt(r, c)];
    const std::uint8_t attr = view.cells[text::cellAt(r, c) + 1];
    // The low four bits choose the foreground and bits 4 to 6 the background: 1Eh is colour 14 on
    // colour 1. Bit 7 stays out of the background even with blinking off.
    Rgb fg = pal[attr & 15], bg = pal[(attr >> 4) & 7];
    bool underline = false;
    if (view.mono) monoColours(attr, fg, bg, underline);
    // A blinking cell shows only its background in the "off" half.
    const bool hidden = view.blinkEnabled && (attr & 0x80) != 0 && !phase.textOn;
    const bool cursorHere =
        view.cursorVisible && phase.cursorOn && view.cursorRow == r && view.cursorColumn == c;
    const std::uint32_t cursor =
        cursorHere ? cursorLines(view.cursorStart, view.cursorEnd, cellHeight, !view.mono) : 0;
    // The line-drawing characters carry their last column into the ninth.
    const bool ninthRepeats = ch >= 0xC0 && ch <= 0xDF;
    for (int y = 0; y < cellHeight; ++y) {
        // Bit 8 is the leftmost pixel and the shift leaves bit 0 free for the ninth column: a row
        // of FFh becomes 1FEh, and 1FFh when the last column is repeated.
        auto bits = static_cast<std::uint16_t>(font.glyphs[ch][y] << 1);
        if (ninthRepeats) bits |= bits >> 1 & 1;
        // The order of these three steps counts: the underline comes before the hiding, so it
        // blinks with its character, and the cursor after it, so it still shows on a cell whose
        // text is off.
        if (underline && y == cellHeight - 2) bits = 0x1FF;
        if (hidden) bits = 0;
        if ((cursor >> y & 1) != 0) bits = 0x1FF;
        std::uint8_t* at = picture.rgb.data() +
                           static_cast<std::size_t>(cellHeight * r + y) * stride +
                           static_cast<std::size_t>(cellWidth * c) * 3;
        for (int x = 0; x < cellWidth; ++x) put(at + 3 * x, (bits & (0x100 >> x)) != 0 ? fg : bg);
    }
}

}  // namespace

BlinkPhase blinkPhaseAt(std::int64_t milliseconds) {
    const std::int64_t f = frameAt(milliseconds);
    // Even half periods are "on". At 200 ms, frame 12, text is on (12 / 16 = 0) and the cursor off
    // (12 / 8 = 1).
    return BlinkPhase{(f / textHalf) % 2 == 0, (f / cursorHalf) % 2 == 0};
}

std::int64_t nextBlinkChange(std::int64_t milliseconds) {
    // Looking for the cursor's next change is enough, as 16 is a multiple of 8 and text never
    // changes between two of them. From 0 ms that is frame 8, which begins at 134 ms: the division
    // rounds up because 133 ms still lies in frame 7.
    const std::int64_t next = (frameAt(milliseconds) / cursorHalf + 1) * cursorHalf;
    // The first millisecond that lies in frame next.
    const std::int64_t at = (next * 1000 + framesPerSecond - 1) / framesPerSecond;
    return at - milliseconds;
}

std::uint32_t cursorLines(std::uint8_t start, std::uint8_t end, int cellHeight, bool emulate) {
    int first = start & 0x1F, last = end & 0x1F;
    if (emulate) {
        // The VGA BIOS reads a shape within the CGA's 8 lines as that shape at the bottom of
        // its taller cell, as the IBM VGA BIOS does.
        const int bottom = cellHeight - 1;
        if (last < first) {
            if (last != 0) {
                first = last;
                last = bottom;
            }
        } else if ((first | last) >= bottom || last != bottom - 1 || first != bottom) {
            if (last > 3) {
                if (first + 2 < last) {
                    if (first > 2) first = (bottom + 1) / 2;
                    last = bottom;
                } else {
                    // A thin shape keeps its thickness and moves to the bottom, one line higher in
                    // cells of more than 13 lines: 6–7 in a 16-line cell becomes 14–15, then
                    // 13–14.
                    first = first - last + bottom;
                    last = bottom;
                    if (bottom > 0x0C) {
                        --first;
                        --last;
                    }
                }
            }
        }
    }
    std::uint32_t lines = 0;
    auto cover = [&](int a, int b) {
        // Lines beyond the cell are dropped, so without emulation 20–25 in a 14-line cell gives an
        // empty mask.
        for (int y = a; y <= b && y < cellHeight; ++y) lines |= 1u << y;
    };
    if (first <= last) {
        cover(first, last);
    } else {
        // The 6845 wraps: from the start to the cell's bottom, and from its top to the end.
        cover(0, last);
        cover(first, cellHeight - 1);
    }
    return lines;
}

bool viewBlinks(const ScreenView& view) {
    if (view.kind != ScreenView::Kind::text || view.cells == nullptr) return false;
    // A cursor placed outside the page is not drawn, so it does not count as blinking.
    if (view.cursorVisible && view.cursorRow < rows && view.cursorColumn < columns) return true;
    if (!view.blinkEnabled) return false;
    for (int i = 0; i < rows * columns; ++i) {
        if ((view.cells[2 * i + 1] & 0x80) != 0) return true;
    }
    return false;
}

void renderPicture(const ScreenView& view, BlinkPhase phase, Picture& picture) {
    if (view.kind == ScreenView::Kind::graphics && view.pixels != nullptr) {
        picture.width = view.width;
        picture.height = view.height;
        const std::size_t n = static_cast<std::size_t>(view.width) * view.height;
        picture.rgb.resize(n * 3);
        for (std::size_t i = 0; i < n; ++i)
            put(&picture.rgb[3 * i], view.palette[view.pixels[i] & 15]);
        return;
    }
    picture.width = columns * cellWidth;
    // These heights must match the fonts renderCell picks, as it finds its place in the buffer
    // from the font's height.
    picture.height = rows * (view.mono ? 14 : 16);
    // Clearing to black matters when there are neither cells nor pixels to draw: the result is
    // then a full black picture, 720 × 400 on the VGA.
    picture.rgb.assign(static_cast<std::size_t>(picture.width) * picture.height * 3, 0);
    if (view.kind == ScreenView::Kind::text && view.cells != nullptr) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) renderCell(view, phase, picture, r, c);
        }
    }
}

CellBox renderBlinkingCells(const ScreenView& view, BlinkPhase phase, Picture& picture) {
    CellBox box;
    if (view.kind != ScreenView::Kind::text || view.cells == nullptr) return box;
    const int cellHeight = view.mono ? 14 : 16;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // The cursor's cell is redrawn whether or not the cursor shows in this phase, since
            // drawing it without the cursor is what wipes the old one.
            const bool cursorHere = view.cursorRow == r && view.cursorColumn == c;
            if (!cursorHere &&
                !(view.blinkEnabled && (view.cells[text::cellAt(r, c) + 1] & 0x80) != 0)) {
                continue;
            }
            renderCell(view, phase, picture, r, c);
            box.x0 = std::min(box.x0, cellWidth * c);
            box.x1 = std::max(box.x1, cellWidth * (c + 1));
            box.y0 = std::min(box.y0, cellHeight * r);
            box.y1 = std::max(box.y1, cellHeight * (r + 1));
        }
    }
    return box;
}

ShownSize shownSize(int width, int height, bool squarePixels) {
    if (squarePixels) return {width, height};
    // The height follows from the width alone: a picture 720 wide is shown 540 high, whatever its
    // own height.
    return {width, width * 3 / 4};
}

}  // namespace machine
