// Characters drawn on a graphics page come out as themselves in the terminal, while their
// pixels stay as drawn; anything drawn over them turns them back into symbols.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "machine/host/picture/fonts.h"
#include "machine/host/terminal/graphics_painter.h"

namespace {

using machine::ScreenView;

// Draws text in font's glyphs on a page width pixels wide, its first character in glyph cell
// (row, column), each pixel colour or black.
void drawText(std::vector<std::uint8_t>& pixels, int width, const machine::Font& font,
              const std::string& text, int row, int column, std::uint8_t colour) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto ch = static_cast<std::uint8_t>(text[i]);
        for (int y = 0; y < font.height; ++y) {
            for (int x = 0; x < 8; ++x) {
                pixels[static_cast<std::size_t>(font.height * row + y) * width +
                       8 * (column + static_cast<int>(i)) + x] =
                    (font.glyphs[ch][y] & (0x80 >> x)) != 0 ? colour : 0;
            }
        }
    }
}

// A 640 × 480 page with the BIOS's record of the characters drawn on it.
struct Page {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(640 * 480, 0);
    std::array<std::uint16_t, 80 * 30> glyphs{};
    std::uint64_t generation = 1;

    void draw(const std::string& text, int row, int column, std::uint8_t colour) {
        drawText(pixels, 640, machine::vgaFont8x16(), text, row, column, colour);
        for (std::size_t i = 0; i < text.size(); ++i) {
            glyphs[static_cast<std::size_t>(row) * 80 + column + i] = static_cast<std::uint16_t>(
                ScreenView::glyphMark | colour << 8 | static_cast<std::uint8_t>(text[i]));
        }
        ++generation;
    }
    ScreenView view() const {
        ScreenView v;
        v.kind = ScreenView::Kind::graphics;
        v.width = 640;
        v.height = 480;
        v.pixels = pixels.data();
        for (int i = 0; i < 16; ++i) {
            v.palette[static_cast<std::size_t>(i)] = machine::Rgb{
                static_cast<std::uint8_t>(16 * i), static_cast<std::uint8_t>(8 * i), 0};
        }
        v.generation = generation;
        v.glyphs = glyphs.data();
        v.glyphColumns = 80;
        v.glyphRows = 30;
        v.glyphHeight = 16;
        return v;
    }
};

std::u32string rowText(const machine::PaintedPage& p, int row, int column, int count) {
    std::u32string s;
    for (int c = column; c < column + count; ++c)
        s += p.cells[static_cast<std::size_t>(row) * 80 + c].glyph;
    return s;
}

TEST(TextMarks, IntactCharactersAreTextAndDrawnOverOnesAreSymbols) {
    Page page;
    page.draw("A/D Graphics analysis", 0, 30, 4);
    page.draw(" 9.00-", 8, 5, 15);
    auto painter = machine::makeGraphicsPainter(machine::GraphicsOutput::symbols);
    machine::PaintedPage p = painter->paint(page.view(), 80, 25);
    EXPECT_EQ(rowText(p, 0, 30, 21), U"A/D Graphics analysis");
    // Glyph row 8 of 30 has its centre in terminal row 7 of 25.
    EXPECT_EQ(rowText(p, 7, 5, 6), U" 9.00-");
    EXPECT_EQ(p.cells[30].fg.r, 16 * 4) << "the character keeps its colour";

    // One pixel more in the "G": that cell, and only that one, is symbols again.
    page.pixels[static_cast<std::size_t>(3) * 640 + 8 * 34 + 7] = 4;
    ++page.generation;
    p = painter->paint(page.view(), 80, 25);
    EXPECT_NE(p.cells[34].glyph, U'G');
    EXPECT_EQ(rowText(p, 0, 30, 4), U"A/D ");
    EXPECT_EQ(rowText(p, 0, 35, 16), U"raphics analysis");
    bool reported = false;
    for (const machine::CellRect& r : p.changed) {
        reported =
            reported || (r.row <= 0 && r.row + r.rows > 0 && r.col <= 34 && r.col + r.cols > 34);
    }
    EXPECT_TRUE(reported) << "the cell that changed is among the changed cells";

    // Without the BIOS's record the pixels alone still name the characters; the cell drawn
    // over stays symbols.
    ScreenView bare = page.view();
    bare.glyphs = nullptr;
    auto fresh = machine::makeGraphicsPainter(machine::GraphicsOutput::symbols);
    p = fresh->paint(bare, 80, 25);
    EXPECT_EQ(rowText(p, 0, 35, 16), U"raphics analysis");
    EXPECT_EQ(rowText(p, 7, 5, 6), U" 9.00-");
    EXPECT_NE(p.cells[34].glyph, U'G');
}

// A Hercules page: one colour, the program's own text drawn with the ROM's 8 × 8 glyphs on the
// 8-pixel grid, 90 × 43 cells, and nothing recorded.
struct HerculesPage {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(720 * 348, 0);

    void draw(const std::string& text, int line, int column) {
        drawText(pixels, 720, machine::romFont8x8(), text, line, column, 1);
    }
    ScreenView view() const {
        ScreenView v;
        v.kind = ScreenView::Kind::graphics;
        v.width = 720;
        v.height = 348;
        v.pixels = pixels.data();
        v.palette[1] = machine::Rgb{255, 255, 255};
        v.glyphColumns = 90;
        v.glyphRows = 43;
        v.glyphHeight = 8;
        return v;
    }
};

std::u32string rowOf(const machine::PaintedPage& p, int row, int cols = 80) {
    std::u32string s;
    for (int c = 0; c < cols; ++c) s += p.cells[static_cast<std::size_t>(row) * cols + c].glyph;
    return s;
}

bool holds(const std::u32string& row, const std::u32string& text) {
    return row.find(text) != std::u32string::npos;
}

TEST(TextMarks, TheHerculesChartsTextReadsWholeInAnEightyColumnTerminal) {
    // Lines 0 and 1 of the page both fall in terminal row 0; 90 glyph columns go into 80.
    HerculesPage page;
    page.draw("[vlot]", 0, 7);
    page.draw("A/D Data Graphic Analysis", 0, 41);
    page.draw("10.00 -+" + std::string(79, '-'), 1, 3);
    page.draw("+    +    +", 5, 10);
    auto painter = machine::makeGraphicsPainter(machine::GraphicsOutput::symbols, {"TERM=xterm"});
    machine::PaintedPage p = painter->paint(page.view(), 80, 25);
    const std::u32string top = rowOf(p, 0), next = rowOf(p, 1);
    EXPECT_TRUE(holds(top, U"[vlot]")) << "row 0";
    EXPECT_TRUE(holds(top, U" A/D Data Graphic Analysis ")) << "row 0, with blanks between";
    // The line the title took moved a row down, whole: its label and all its dashes.
    EXPECT_TRUE(holds(next, U"10.00-+---")) << "row 1";
    EXPECT_EQ(next.back(), U'-') << "the dashes close up to fit the terminal";
    for (char32_t c : top + next) {
        EXPECT_TRUE(c < 0x2800 || c > 0x28FF) << "no character bleeds into symbols";
    }
    // The "+" signs of line 5 keep the columns of the axis above them.
    const std::u32string axis = rowOf(p, 3);
    EXPECT_EQ(axis.find(U'+'), next.find(U'+'));

    // A point of the picture where the line would move to keeps it where it is: the title
    // wins row 0, the label stays symbols, and the point is drawn.
    page.pixels[static_cast<std::size_t>(20) * 720 + 30] = 1;
    auto fresh = machine::makeGraphicsPainter(machine::GraphicsOutput::symbols, {"TERM=xterm"});
    p = fresh->paint(page.view(), 80, 25);
    EXPECT_FALSE(holds(rowOf(p, 1), U"10.00")) << "row 1";
    EXPECT_FALSE(holds(rowOf(p, 0), U"10.00")) << "row 0";
    EXPECT_TRUE(holds(rowOf(p, 0), U"A/D Data Graphic Analysis"));
    EXPECT_NE(p.cells[80 + 3].glyph, U' ') << "the point is drawn";
}

TEST(TextMarks, WordsStayWholeAndRulesKeepTheirPlacesInAWiderTerminal) {
    HerculesPage page;
    page.draw("[vlot]", 0, 7);
    page.draw("A/D Data Graphic Analysis", 0, 41);
    page.draw("10.00 -+" + std::string(30, '-') + "+" + std::string(30, '-'), 2, 3);
    page.draw("+    +    +", 5, 10);
    page.draw("12   13   14  [TIME]", 40, 60);
    page.draw(" 9.00-+", 8, 4);
    page.draw("-5.00 A-B", 12, 4);
    for (const int cols : {100, 132, 160}) {
        const int rows = 43;
        auto painter =
            machine::makeGraphicsPainter(machine::GraphicsOutput::symbols, {"TERM=xterm"});
        machine::PaintedPage p = painter->paint(page.view(), cols, rows);
        auto scaled = [&](int gc) { return (8 * gc + 4) * cols / 720; };
        const std::u32string title = rowOf(p, 0, cols), axis = rowOf(p, 2, cols),
                             ticks = rowOf(p, 5, cols), labels = rowOf(p, 40, cols);
        SCOPED_TRACE(cols);
        // Each word from the cell its first glyph falls in, its letters side by side.
        EXPECT_EQ(title.find(U"[vlot]"), static_cast<std::size_t>(scaled(7)));
        for (const auto& [word, gc] : std::vector<std::pair<std::u32string, int>>{
                 {U"A/D", 41}, {U"Data", 45}, {U"Graphic", 50}, {U"Analysis", 58}}) {
            EXPECT_EQ(title.find(U" " + word + U" "), static_cast<std::size_t>(scaled(gc) - 1))
                << "the word and a blank either side";
        }
        EXPECT_EQ(axis.find(U"10.00 "), static_cast<std::size_t>(scaled(3)));
        for (const auto& [word, gc] : std::vector<std::pair<std::u32string, int>>{
                 {U"12", 60}, {U"13", 65}, {U"14", 70}, {U"[TIME]", 74}}) {
            EXPECT_EQ(labels.find(word), static_cast<std::size_t>(scaled(gc)));
        }
        // The rule keeps the places of its signs, its dashes across every cell between them.
        const std::size_t first = axis.find(U'-'), last = axis.rfind(U'-');
        EXPECT_EQ(first, static_cast<std::size_t>(scaled(9)));
        EXPECT_EQ(last, static_cast<std::size_t>(scaled(71)));
        EXPECT_EQ(axis.substr(first, last + 1 - first).find(U' '), std::u32string::npos);
        for (const int gc : {10, 41}) EXPECT_EQ(axis[static_cast<std::size_t>(scaled(gc))], U'+');
        // A tick at a label's end is the rule's: it stays against its axis; a sign inside a
        // word, or before a number, is the word's.
        const std::u32string label = rowOf(p, 8 * rows / 43, cols);
        EXPECT_EQ(label.find(U"9.00"), static_cast<std::size_t>(scaled(5))) << "row 8";
        EXPECT_EQ(label[static_cast<std::size_t>(scaled(9))], U'-') << "row 8";
        EXPECT_EQ(label[static_cast<std::size_t>(scaled(10))], U'+') << "row 8";
        const std::u32string signs = rowOf(p, 12 * rows / 43, cols);
        EXPECT_EQ(signs.find(U"-5.00 "), static_cast<std::size_t>(scaled(4)));
        EXPECT_EQ(signs.find(U"A-B"), static_cast<std::size_t>(scaled(10)));
        // The signs alone keep their places too, under the rule's.
        for (const int gc : {10, 15, 20}) {
            EXPECT_EQ(ticks[static_cast<std::size_t>(scaled(gc))], U'+') << gc;
        }
    }
}

}  // namespace
