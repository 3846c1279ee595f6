/*
 * Checks how the graphics painter turns an indexed-colour page into terminal output, either as
 * symbol cells or as a pixel escape sequence. The symbol tests light known pixels, map each one to
 * its terminal cell by the same integer arithmetic throughout, and then ask of the painted cells
 * only whether they show light. The remaining tests cover the choice of output from the
 * environment, the first bytes of sixel and kitty output, and a grid with no cells.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host/terminal/graphics_painter.h"

using namespace machine;

namespace {

// A page of single lit pixels on black.
struct DotPage {
    int width, height;
    std::vector<std::uint8_t> pixels;
    // The (x, y) of each pixel dotPage() lit; a page built by hand may leave it empty.
    std::vector<std::pair<int, int>> dots;
    // The view borrows the pixel buffer, so the page must outlive it. Only indexes 1, 3 and 15,
    // the ones these tests draw with, are given a colour.
    ScreenView view() const {
        ScreenView v;
        v.kind = ScreenView::Kind::graphics;
        v.width = width;
        v.height = height;
        v.pixels = pixels.data();
        v.palette = {};
        v.palette[1] = Rgb{255, 255, 255};
        v.palette[3] = Rgb{0, 170, 170};
        v.palette[15] = Rgb{255, 255, 255};
        return v;
    }
};

DotPage dotPage(int width, int height, int step, std::uint8_t colour) {
    DotPage p{
        width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 0), {}};
    // Odd steps put the dots at every offset within a cell.
    for (int y = 1; y < height; y += step) {
        // Columns advance by step + 4: with step 23 that is 27 pixels, so in 8-pixel cells each
        // dot sits 3 pixels further into its cell than the one before.
        for (int x = 2; x < width; x += step + 4) {
            p.pixels[static_cast<std::size_t>(y) * width + x] = colour;
            p.dots.emplace_back(x, y);
        }
    }
    return p;
}

bool bright(const Rgb& c) {
    // The channels add up as int, so the sum cannot wrap. Dim cyan gives 0 + 170 + 170 = 340, well
    // above the limit.
    return c.r + c.g + c.b >= 96;
}

// A cell shows light when its background is lit or it draws a non-empty symbol in a lit colour.
bool lit(const SymbolCell& c) {
    if (bright(c.bg)) return true;
    // U+2800 is the braille pattern with no dots, as blank as a space whatever its foreground.
    return c.glyph != U' ' && c.glyph != U'\u2800' && bright(c.fg);
}

struct PageCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    int width, height, step;
    std::uint8_t colour;
    int cols, rows;
};

class DotsSurvive : public ::testing::TestWithParam<PageCase> {};

TEST_P(DotsSurvive, EverySingleDotKeepsItsCellLitAndEmptyCellsStayDark) {
    const PageCase& c = GetParam();
    DotPage page = dotPage(c.width, c.height, c.step, c.colour);
    auto painter = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
    ASSERT_FALSE(painter->pixelOutput());
    PaintedPage out = painter->paint(page.view(), c.cols, c.rows);
    // The loops below index by row × cols + col, so a wrong size has to stop the test here.
    ASSERT_EQ(out.cells.size(), static_cast<std::size_t>(c.cols * c.rows));
    std::vector<bool> wanted(out.cells.size(), false);
    for (auto [x, y] : page.dots) {
        // Cell k shows the source pixels from ⌊k × size / cells⌋ up to the next cell's first.
        int col = ((x + 1) * c.cols - 1) / c.width, row = ((y + 1) * c.rows - 1) / c.height;
        wanted[static_cast<std::size_t>(row) * c.cols + col] = true;
    }
    // Counting gives one failure with a total instead of one for every cell.
    int missing = 0, spurious = 0;
    for (std::size_t i = 0; i < out.cells.size(); ++i) {
        if (wanted[i] && !lit(out.cells[i])) ++missing;
        if (!wanted[i] && lit(out.cells[i])) ++spurious;
    }
    EXPECT_EQ(missing, 0) << "of " << page.dots.size() << " dots";
    EXPECT_EQ(spurious, 0);
}

// Source pixels per cell run from 3.2 × 8 on the 200 × 60 grid to 18 × 29 on the 40 × 12 one.
INSTANTIATE_TEST_SUITE_P(
    Pages, DotsSurvive,
    ::testing::Values(PageCase{"vga_white", 640, 480, 23, 15, 80, 25},
                      PageCase{"vga_dim_cyan", 640, 480, 31, 3, 80, 25},
                      PageCase{"hercules", 720, 348, 19, 1, 80, 25},
                      PageCase{"hercules_small_terminal", 720, 348, 29, 1, 40, 12},
                      PageCase{"vga_large_terminal", 640, 480, 37, 15, 200, 60}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Painter, ChartRowOfDotsStaysARowOfLitCells) {
    // Twenty seconds of a steady 5 V signal on the colour chart: twenty neighbouring dots.
    DotPage page{640, 480, std::vector<std::uint8_t>(640 * 480, 0), {}};
    for (int x = 88; x < 108; ++x) page.pixels[263 * 640 + x] = 15;
    auto painter = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
    PaintedPage out = painter->paint(page.view(), 80, 25);
    const int row = (264 * 25 - 1) / 480;
    for (int col = 88 / 8; col <= 107 / 8; ++col) {
        EXPECT_TRUE(lit(out.cells[static_cast<std::size_t>(row) * 80 + col])) << "column " << col;
    }
    for (int r = 0; r < 25; ++r) {
        if (r == row) continue;
        for (int col = 0; col < 80; ++col)
            EXPECT_FALSE(lit(out.cells[static_cast<std::size_t>(r) * 80 + col]));
    }
}

TEST(Painter, AutomaticPicksPixelsOnlyWhereTheTerminalHasThem) {
    struct Case {
        // The TERM entry comes first because env[0] also labels a failure.
        std::vector<std::string> env;
        GraphicsOutput wanted, picked;
    } cases[] = {
        {{"TERM=xterm"}, GraphicsOutput::automatic, GraphicsOutput::symbols},
        {{"TERM=xterm-256color"}, GraphicsOutput::automatic, GraphicsOutput::symbols},
        {{"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0"},
         GraphicsOutput::automatic,
         GraphicsOutput::symbols},
        {{"TERM=linux"}, GraphicsOutput::automatic, GraphicsOutput::symbols},
        {{"TERM=xterm-kitty"}, GraphicsOutput::automatic, GraphicsOutput::kitty},
        {{"TERM=mlterm"}, GraphicsOutput::automatic, GraphicsOutput::sixel},
        {{"TERM=foot"}, GraphicsOutput::automatic, GraphicsOutput::sixel},
        {{"TERM=xterm-kitty"}, GraphicsOutput::symbols, GraphicsOutput::symbols},
        {{"TERM=xterm"}, GraphicsOutput::sixel, GraphicsOutput::sixel},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveGraphicsOutput(c.wanted, c.env), c.picked) << c.env[0];
    }
}

TEST(Painter, PixelOutputIsTheTerminalsEscapeSequenceEvenWhenChosenByHand) {
    DotPage page = dotPage(720, 348, 19, 1);
    struct Case {
        GraphicsOutput output;
        const char* term;
        // ESC P opens a sixel string and ESC _G a kitty graphics command.
        std::string start;
    } cases[] = {
        {GraphicsOutput::sixel, "TERM=xterm", "\x1bP"},
        {GraphicsOutput::sixel, "TERM=mlterm", "\x1bP"},
        {GraphicsOutput::kitty, "TERM=xterm", "\x1b_G"},
        {GraphicsOutput::kitty, "TERM=xterm-kitty", "\x1b_G"},
    };
    for (const Case& c : cases) {
        auto painter = makeGraphicsPainter(c.output, {c.term});
        ASSERT_TRUE(painter->pixelOutput());
        PaintedPage out = painter->paint(page.view(), 80, 25);
        EXPECT_TRUE(out.cells.empty());
        // The floor rules out an output that is little more than its opening bytes.
        ASSERT_GE(out.pixels.size(), 100u) << c.term;
        EXPECT_EQ(out.pixels.substr(0, c.start.size()), c.start) << c.term;
    }
}

TEST(Painter, AnEmptyGridPaintsNothing) {
    DotPage page = dotPage(640, 480, 23, 15);
    auto painter = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
    EXPECT_TRUE(painter->paint(page.view(), 0, 25).cells.empty());
    EXPECT_TRUE(painter->paint(page.view(), 80, 0).cells.empty());
}

}  // namespace
