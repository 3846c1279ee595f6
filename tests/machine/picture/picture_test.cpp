// The adapter's picture: 9-dot text cells, the cursor in the shape the BIOS set, blinking.
#include <gtest/gtest.h>

#include "machine/host/picture/screen_picture.h"
#include "machine/pc/vga_palette.h"
#include "tazvel/shell/startup.h"
#include "tests/support/png_image.h"
#include "tests/support/run.h"

namespace {

using testing_support::PngImage;

// The cells (UTF-8 characters) of a snapshot row before byte offset at.
int cellsBefore(const std::string& row, std::size_t at) {
    int n = 0;
    for (std::size_t i = 0; i < at; ++i) n += (row[i] & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

TEST(TextPicture, BoxLinesJoinAcrossCellsAndLettersKeepABlankNinthColumn) {
    testing_support::TempDir dir;
    machine::MachineConfig cfg = testing_support::headlessConfig(dir);
    cfg.adcCard = true;
    auto r = testing_support::runProgram(tazvel::tazvelMain, "Esc", cfg);
    ASSERT_EQ(r.exitCode, 0);
    const PngImage img = testing_support::readPng(dir / "final.png");
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 400);
    const std::string page = testing_support::readFile(dir / "final.txt");
    // The main menu's frame: a row of horizontal line characters; its line is lit through every
    // ninth column, so it is one unbroken line across the row.
    int lineRow = -1, first = -1;
    for (int row = 0; row < 25 && lineRow < 0; ++row) {
        const std::string text = r.textRow("final", row);
        const std::size_t at = text.find("══════════");
        if (at != std::string::npos) {
            lineRow = row;
            first = cellsBefore(text, at);
        }
    }
    ASSERT_GE(lineRow, 0) << page;
    bool joined = false;
    for (int y = 16 * lineRow; y < 16 * lineRow + 16 && !joined; ++y) {
        bool all = true;
        // Lit: not the colour of the cell's top-left dot, which is background.
        const auto bg = img.at(9 * first, 16 * lineRow);
        for (int x = 9 * first; x < 9 * (first + 10); ++x) all = all && !(img.at(x, y) == bg);
        joined = all;
    }
    EXPECT_TRUE(joined) << "a scan line of the frame lit through cells " << first << "–"
                        << first + 9 << " of row " << lineRow;
    // "MAIN": each letter's ninth column is the cell's background on every scan line.
    int mainRow = -1, mainCol = -1;
    for (int row = 0; row < 25 && mainRow < 0; ++row) {
        const std::size_t at = r.textRow("final", row).find("MAIN");
        if (at != std::string::npos) {
            mainRow = row;
            mainCol = cellsBefore(r.textRow("final", row), at);
        }
    }
    ASSERT_GE(mainRow, 0);
    for (int c = mainCol; c < mainCol + 4; ++c) {
        const auto bg = img.at(9 * c + 8, 16 * mainRow);
        bool lit = false;
        for (int y = 16 * mainRow; y < 16 * mainRow + 16; ++y)
            lit = lit || !(img.at(9 * c + 8, y) == bg);
        EXPECT_FALSE(lit) << "ninth column of cell " << c;
        bool glyph = false;
        for (int y = 16 * mainRow; y < 16 * mainRow + 16; ++y) {
            for (int x = 9 * c; x < 9 * c + 8; ++x) glyph = glyph || !(img.at(x, y) == bg);
        }
        EXPECT_TRUE(glyph) << "the letter of cell " << c << " is drawn";
    }
}

TEST(TextPicture, TheCursorTakesTheShapeTheBiosSetAndBlinksWithTheText) {
    struct Shape {
        std::uint8_t start, end;
        int height;
        bool emulate;
        std::uint32_t lines;
    };
    // The VGA reads the CGA's 8-line shapes at the bottom of its 16-line cell; the monochrome
    // adapter's 14-line cell takes them as they are; an end above the start wraps.
    const Shape shapes[] = {{6, 7, 16, 1, 0x6000},   {0, 7, 16, 1, 0xFFFF},
                            {13, 14, 16, 1, 0x6000}, {11, 12, 14, 0, 0x1800},
                            {0, 13, 14, 0, 0x3FFF},  {12, 1, 14, 0, 0x3003}};
    for (const Shape& s : shapes) {
        EXPECT_EQ(machine::cursorLines(s.start, s.end, s.height, s.emulate), s.lines)
            << int(s.start) << "–" << int(s.end) << " in " << s.height;
    }
    std::array<std::uint8_t, 4000> cells{};
    for (int i = 0; i < 2000; ++i) {
        cells[2 * i] = 'X';
        cells[2 * i + 1] = 0x07;
    }
    cells[1] = 0x87;  // the top-left cell blinks
    machine::ScreenView v;
    v.kind = machine::ScreenView::Kind::text;
    v.cells = cells.data();
    v.textColours = machine::textPalette();
    v.cursorVisible = true;
    v.cursorRow = 1;
    v.cursorColumn = 0;
    v.cursorStart = 6;
    v.cursorEnd = 7;
    EXPECT_TRUE(machine::viewBlinks(v));
    machine::Picture on, off;
    machine::renderPicture(v, {true, true}, on);
    machine::renderPicture(v, {false, false}, off);
    auto lit = [](const machine::Picture& p, int x, int y) {
        return p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3] != 0;
    };
    int litOn = 0, litOff = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 9; ++x) {
            litOn += lit(on, x, y) ? 1 : 0;
            litOff += lit(off, x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(litOn, 0);
    EXPECT_EQ(litOff, 0) << "a blinking cell shows only its background in the off half";
    for (int x = 0; x < 9; ++x) {
        EXPECT_TRUE(lit(on, x, 16 + 13) && lit(on, x, 16 + 14)) << "cursor line, dot " << x;
        EXPECT_FALSE(lit(off, x, 16 + 14) && lit(off, 8, 16 + 14));
    }
    // The phases: text 32 frames of 60 Hz a period, the cursor 16.
    EXPECT_EQ(machine::blinkPhaseAt(0), (machine::BlinkPhase{true, true}));
    EXPECT_EQ(machine::blinkPhaseAt(140), (machine::BlinkPhase{true, false}));
    EXPECT_EQ(machine::blinkPhaseAt(270), (machine::BlinkPhase{false, true}));
    EXPECT_EQ(machine::nextBlinkChange(0), 134);
}

}  // namespace
