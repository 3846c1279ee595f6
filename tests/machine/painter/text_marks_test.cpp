// Characters drawn on a graphics page come out as themselves in the terminal, while their
// pixels stay as drawn; anything drawn over them turns them back into symbols.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "machine/boundary/fonts.h"
#include "machine/host/terminal/graphics_painter.h"

namespace {

using machine::ScreenView;

// A 640 × 480 page with the BIOS's record of the characters drawn on it.
struct Page {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(640 * 480, 0);
    std::array<std::uint16_t, 80 * 30> glyphs{};
    std::uint64_t generation = 1;

    void draw(const char* text, int row, int column, std::uint8_t colour) {
        const auto& font = machine::vgaFont8x16();
        for (int i = 0; text[i] != '\0'; ++i) {
            const auto ch = static_cast<std::uint8_t>(text[i]);
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) {
                    pixels[static_cast<std::size_t>(16 * row + y) * 640 + 8 * (column + i) + x] =
                        (font.glyphs[ch][y] & (0x80 >> x)) != 0 ? colour : 0;
                }
            }
            glyphs[static_cast<std::size_t>(row) * 80 + column + i] =
                static_cast<std::uint16_t>(ScreenView::glyphMark | colour << 8 | ch);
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

    // Without the BIOS's record the same pixels are only symbols.
    ScreenView bare = page.view();
    bare.glyphs = nullptr;
    auto fresh = machine::makeGraphicsPainter(machine::GraphicsOutput::symbols);
    p = fresh->paint(bare, 80, 25);
    EXPECT_NE(rowText(p, 0, 35, 16), U"raphics analysis");
}

}  // namespace
