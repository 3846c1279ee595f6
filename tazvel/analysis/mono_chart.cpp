// The chart on the Hercules card's 720 × 348 page, which the program drives itself: the
// display controller through its ports, the page through display memory at B000h.
#include <cstring>

#include "machine/services.h"
#include "tazvel/acquisition/acquisition.h"
#include "tazvel/analysis/crtc.h"
#include "tazvel/analysis/graphic_analysis.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

constexpr std::uint16_t pageSegment = 0xB000;
// The BIOS ROM's 8 × 8 font for characters 0 to 127, eight bytes a glyph, top row first. In
// graphics the card draws no characters itself, so the text is copied from here.
constexpr std::uint16_t romSegment = 0xF000, romFontOffset = 0xFA6E;
constexpr int pageWidth = 720, pageHeight = 348;
constexpr int zeroRow = 331;
constexpr std::uint16_t firstPlotX = 85, endPlotX = 720;  // drawn one column left: 84 … 718
constexpr std::uint8_t escChar = 0x1B;

// Pixel (x, y) lives in bank y mod 4, 90 bytes a pixel row, the leftmost pixel in bit 7.
std::uint16_t pageOffset(int x, int y) {
    // Pixel (84, 331) is in bank 3: 6000h + 82 × 90 + 10 = 7CDEh, and its bit is 80h >> 4 = 08h. A
    // bank uses 87 × 90 = 7830 of its 8192 bytes, so the banks do not run into each other.
    return static_cast<std::uint16_t>((y % 4) * 0x2000 + (y / 4) * 90 + x / 8);
}

// ORed in, so a point leaves the text and the seven neighbouring pixels of its byte as they are.
// Nothing clears a single pixel; only setUpPage wipes the page.
void orByte(std::uint16_t offset, std::uint8_t bits) {
    pc::pokeByte(pageSegment, offset, pc::peekByte(pageSegment, offset) | bits);
}

// Copies each character's glyph into the page, one byte per pixel row; characters are 8 pixels
// wide and start on multiples of 8, so no shifting is needed. The 7Fh mask keeps the glyph address
// within the font's 128 entries.
void drawPageText() {
    int x = 0, y = 0;
    for (std::uint8_t ch : chartPageText) {
        if (ch == '$') break;
        // Column 90 lies past the right edge; its blanks OR nothing in.
        const std::uint16_t glyph = static_cast<std::uint16_t>(romFontOffset + 8 * (ch & 0x7F));
        for (int k = 0; k < 8; ++k) {
            orByte(pageOffset(x, y + k),
                   pc::peekByte(romSegment, static_cast<std::uint16_t>(glyph + k)));
        }
        // The line ends after x = 720, the 91st character, not after 712. That last character has
        // to be a blank: its byte offset is already the first byte of the pixel row four further
        // down, so a glyph there would show at the left edge.
        if (x < pageWidth) {
            x += 8;
        } else {
            x = 0;
            y += 8;
        }
    }
}

void setUpPage() {
    loadCrtcSet(graphicsCrtcSet);
    pc::portOut(modeControlPort, 0x0A);  // graphics, display on, page 0
    // 4000h words are 32 KB, the four banks of 2000h bytes that make up page 0.
    for (std::uint16_t w = 0; w < 0x4000; ++w)
        pc::pokeWord(pageSegment, static_cast<std::uint16_t>(2 * w), 0);
    drawPageText();
    // The plot position lives in the settings block and goes back to the left edge with every
    // fresh page, so monoChart has no reset of its own.
    settings().plotX = firstPlotX;
}

}  // namespace

const std::array<std::uint8_t, chartPageLines* chartPageColumns + 1> chartPageText = [] {
    // The adjacent literals join into one string, and their breaks do not mark the lines of the
    // page. Each page line must come to 91 characters, since drawPageText wraps by count alone:
    // one character too few shifts everything after it.
    const char* text =
        "       [vlot]                            A/D Data Graphic Analysis                        "
        " "
        "   10.00 "
        "-+------------------------------------------------------------------------------- "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    9.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    8.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    7.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    6.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    5.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    4.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    3.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    2.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    1.00 -+    +    +    +    +    +    +    +    +    +    +    +    +    +    +    +    "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "          +                                                                               "
        " "
        "    0.00 "
        "-+----+----+----+----+----+----+----+----+----+----+----+----+----+----+-----+--- "
        "               1    2    3    4    5    6    7    8    9    10   11   12   13   14  "
        "[TIME] "
        "$";
    std::array<std::uint8_t, chartPageLines * chartPageColumns + 1> a{};
    // Copies 43 × 91 + 1 = 3914 characters by count, without looking for the end of the string, so
    // the text must not be shorter than that.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(text[i]);
    return a;
}();

void monoChart() {
    SettingsBlock& s = settings();
    // Saved before setUpPage, because clearing the graphics page overwrites the text screen in the
    // same display memory.
    saveWindow(s.screenSaveArea, 1, 1, 78, 23);
    setUpPage();
    const bool manual = s.testMode != 0;
    while (true) {
        // Manual mode waits here, ahead of the reading, so even the first point needs a key and
        // Esc ends the chart without another sample.
        if (manual && (waitKey() & 0xFF) == escChar) break;
        const std::uint16_t sample = readChannel(s.chartChannel, TimingProfile::monoChart);
        s.sampleTable[0] = sample;
        const int row = chartRow(sample, zeroRow);
        // plotX runs from 85 to 719, so a page takes 635 points in columns 84 to 718.
        const int column = s.plotX - 1;
        // Only points on the scale and on the page are drawn: the offsets are the program's
        // own, and nothing may land outside the page memory.
        if (row >= 0 && row < pageHeight && column >= 0 && column < pageWidth) {
            orByte(pageOffset(column, row), static_cast<std::uint8_t>(0x80 >> (column % 8)));
        }
        // Moves on even when the sample was not drawn, which leaves a gap and keeps the time axis
        // even.
        s.plotX = static_cast<std::uint16_t>(s.plotX + 1);
        if (s.plotX >= endPlotX) {
            setUpPage();  // a full page: a fresh one, and the next point at once
            continue;
        }
        if (!manual) {
            std::uint8_t seconds;
            // Spins until the clock shows another second than at the last wait. The key check
            // comes after it, so a key pressed during the wait ends the chart at the next change
            // of second, before another sample is read.
            do {
                seconds = pc::readClockTime().seconds;
            } while (seconds == s.lastSecond);
            s.lastSecond = seconds;
            if (pc::keyAvailable()) break;  // the key stays for the end
        }
    }
    // loadCrtcSet leaves the display off and in graphics; the mode control write after it switches
    // to text and turns the picture on.
    loadCrtcSet(textCrtcSet);
    pc::portOut(modeControlPort, 0x28);  // text, display on, blinking on
    const std::uint16_t page = videoSegment();
    // The memory still holds the chart's pixels, which would show as stray characters. 2048 cells
    // cover the 80 × 25 = 2000 on the screen and the rest of the 4 KB; 0720h is a blank in
    // attribute 07h. drawWindow then restores only the saved window, so the cells around it stay
    // blank.
    for (std::uint16_t cell = 0; cell < 2048; ++cell) {
        pc::pokeWord(page, static_cast<std::uint16_t>(2 * cell), 0x0720);
    }
    pc::setCursor(0, 0);
    drawWindow(s.screenSaveArea, 1, 1, 78, 23, 0);
    showCursor(0);
    // In automatic mode this takes the key that ended the chart and was left waiting by the check
    // in the loop.
    pc::readKey();
}

}  // namespace tazvel
