// A painter that paints again only what changed must leave the terminal exactly as a paint of
// the whole new page would.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "machine/host/terminal/graphics_painter.h"

using namespace machine;

namespace {

// A picture of one palette index per pixel, row after row, which the tests alter and hand to a
// painter. Whoever edits it moves the generation by hand; set() does not.
struct Page {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<Rgb, 16> palette{};
    std::uint64_t generation = 0;

    Page(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {
        // The sixteen colours of the colour adapter.
        for (int i = 0; i < 16; ++i) {
            // Bit 3 adds 85 to all three channels: colour 12 (1100b) becomes 255, 85, 85.
            const std::uint8_t hi = (i & 8) != 0 ? 85 : 0;
            palette[i] = Rgb{static_cast<std::uint8_t>(((i & 4) != 0 ? 170 : 0) + hi),
                             static_cast<std::uint8_t>(((i & 2) != 0 ? 170 : 0) + hi),
                             static_cast<std::uint8_t>(((i & 1) != 0 ? 170 : 0) + hi)};
        }
        // The rule above would give 170, 170, 0 for colour 6; the adapter shows brown instead,
        // with half the green.
        palette[6] = Rgb{170, 85, 0};
    }
    void set(int x, int y, std::uint8_t colour) {
        // Points off the page are dropped, which lets the same chart and edits be used on a page
        // of 64 × 48 where many of them fall outside.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        pixels[static_cast<std::size_t>(y) * width + x] = colour;
    }
    ScreenView view() const {
        ScreenView v;
        v.kind = ScreenView::Kind::graphics;
        v.width = width;
        v.height = height;
        // The view borrows the pixels, so the page must outlive it. The palette is copied.
        v.pixels = pixels.data();
        v.palette = palette;
        v.generation = generation;
        return v;
    }
};

// A chart's frame: axes, a grid of dots and a few points, in several colours.
void drawChart(Page& p) {
    for (int x = 40; x < p.width - 8; ++x) p.set(x, p.height - 40, 7);
    for (int y = 20; y < p.height - 40; ++y) p.set(40, y, 7);
    for (int y = 40; y < p.height - 40; y += 40) {
        for (int x = 80; x < p.width - 8; x += 40) p.set(x, y, 8);
    }
    // The point for i = 4 lies at x = 56, 20 below the middle; the edit "lit_point_cleared" puts
    // out that very one, so the two formulas must change together.
    for (int i = 0; i < 30; ++i) p.set(44 + 3 * i, p.height / 2 + (i % 7) * 5, 14);
}

// Ink over a box, as a line of text would put it.
void writeText(Page& p, int x0, int y0, int w, int h, int seed, std::uint8_t colour) {
    for (int y = y0; y < y0 + h && y < p.height; ++y) {
        for (int x = x0; x < x0 + w && x < p.width; ++x) {
            // Pixels that get no ink are set to 0, so the box also erases what was under it. With
            // seed 3, x = 320, y = 2 gives 2249, remainder 4: dark; x = 321 gives 2256, remainder
            // 1: inked.
            p.set(x, y, ((x * 7 + y * 3 + seed) % 5) < 2 ? colour : 0);
        }
    }
}

std::string describe(const SymbolCell& c) {
    std::ostringstream s;
    // The plus signs make the colour bytes print as numbers instead of characters, and std::dec is
    // needed because std::hex stays in force.
    s << "U+" << std::hex << static_cast<unsigned>(c.glyph) << std::dec << " fg " << +c.fg.r << ','
      << +c.fg.g << ',' << +c.fg.b << " bg " << +c.bg.r << ',' << +c.bg.g << ',' << +c.bg.b;
    return s.str();
}

bool same(const SymbolCell& a, const SymbolCell& b) {
    return a.glyph == b.glyph && a.fg.r == b.fg.r && a.fg.g == b.fg.g && a.fg.b == b.fg.b &&
           a.bg.r == b.bg.r && a.bg.g == b.bg.g && a.bg.b == b.bg.b;
}

// The first cell where two paints differ, or "" when they agree everywhere.
std::string firstDifference(const std::vector<SymbolCell>& got, const std::vector<SymbolCell>& want,
                            int cols) {
    // Sizes are compared first because the loop below indexes both lists by the length of one.
    if (got.size() != want.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!same(got[i], want[i])) {
            // The cells run row by row: index 165 on a grid of 80 columns is row 2, column 5.
            return "row " + std::to_string(i / cols) + " column " + std::to_string(i % cols) +
                   ": " + describe(got[i]) + " instead of " + describe(want[i]);
        }
    }
    return "";
}

// What a terminal shows after it drew the cells of the changed rectangles over what it had.
std::vector<SymbolCell> drawChanged(std::vector<SymbolCell> shown, const PaintedPage& page,
                                    int cols, int rows) {
    // Cells outside the rectangles keep their old content, so a changed cell that no rectangle
    // covers stays visibly wrong in the result. The expectations do not stop the loop, hence its
    // own limits on the right and at the bottom.
    for (const CellRect& r : page.changed) {
        EXPECT_GE(r.col, 0);
        EXPECT_GE(r.row, 0);
        EXPECT_GT(r.cols, 0);
        EXPECT_GT(r.rows, 0);
        EXPECT_LE(r.col + r.cols, cols);
        EXPECT_LE(r.row + r.rows, rows);
        for (int y = r.row; y < r.row + r.rows && y < rows; ++y) {
            for (int x = r.col; x < r.col + r.cols && x < cols; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * cols + x;
                // The painter's cell list covers the whole grid, not just the rectangles, so one
                // index serves both lists.
                shown[at] = page.cells[at];
            }
        }
    }
    return shown;
}

int changedArea(const PaintedPage& page) {
    int area = 0;
    // Cells covered by two rectangles count twice, so overlaps also use up the allowance an edit
    // has.
    for (const CellRect& r : page.changed) area += r.cols * r.rows;
    return area;
}

std::vector<SymbolCell> fullPaint(const Page& p, int cols, int rows) {
    // A new painter has no earlier page to compare with, which makes its result the reference. It
    // gets the same output kind and environment as the painters under test, so the cells can be
    // compared one for one.
    auto fresh = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
    return fresh->paint(p.view(), cols, rows).cells;
}

struct Geometry {
    const char* name;
    int width, height, cols, rows;
};

// A change to the page and the price allowed for painting it, which depends on the grid and not on
// the page size.
struct Edit {
    const char* name;
    std::function<void(Page&)> apply;
    // The most cells a paint after it should touch on a grid of cols × rows (0: none).
    std::function<int(int cols, int rows)> mostCells;
};

// Pixels per cell range from 18 × 29 on the small terminal to less than one across on the
// stretched page, and several do not divide evenly, so cell edges fall inside pixels.
const Geometry geometries[] = {
    {"vga", 640, 480, 80, 25},
    {"hercules", 720, 348, 80, 25},
    {"hercules_small_terminal", 720, 348, 40, 12},
    {"vga_large_terminal", 640, 480, 132, 50},
    // Fewer pixels than braille dots: neighbouring cells share source pixels.
    {"tiny_page_stretched", 64, 48, 80, 25},
};

// The bounds are loose on purpose: a single point may touch four cells, and a line of text may
// straddle two rows.
std::vector<Edit> edits() {
    return {
        {"one_point", [](Page& p) { p.set(p.width / 2 + 3, p.height / 2 + 1, 14); },
         [](int, int) { return 4; }},
        {"clock_line", [](Page& p) { writeText(p, p.width / 2, 2, p.width / 4, 14, 3, 15); },
         [](int cols, int) { return 2 * cols; }},
        {"point_and_clock_line",
         [](Page& p) {
             // Two changes far apart. On 640 × 480 one box around both would span 34 columns and
             // 22 rows, 748 cells, where 164 are allowed; so they need rectangles of their own.
             writeText(p, p.width / 2, 2, p.width / 4, 14, 1, 15);
             p.set(p.width / 3, p.height - 60, 12);
         },
         [](int cols, int) { return 2 * cols + 4; }},
        {"corners",
         [](Page& p) {
             // One rectangle around the four corners would be the whole grid, 2000 cells at 80 ×
             // 25 against the 160 allowed.
             p.set(0, 0, 15);
             p.set(p.width - 1, 0, 9);
             p.set(0, p.height - 1, 10);
             p.set(p.width - 1, p.height - 1, 3);
         },
         [](int cols, int) { return 2 * cols; }},
        {"lit_point_cleared", [](Page& p) { p.set(44 + 3 * 4, p.height / 2 + 4 * 5, 0); },
         [](int, int) { return 4; }},
        {"axis_colour_changed",
         [](Page& p) {
             // The same pixels as the vertical axis in drawChart(), lit before and after; only the
             // colour index differs, so comparing lit with unlit would miss it.
             for (int y = 20; y < p.height - 40; ++y) p.set(40, y, 11);
         },
         [](int, int rows) { return 2 * rows; }},
        {"same_pixels_written_again",
         [](Page& p) {
             // Repeats the horizontal axis in its old colour: the pixels are written, yet none
             // differs.
             for (int x = 40; x < p.width - 8; ++x) p.set(x, p.height - 40, 7);
         },
         [](int, int) { return 0; }},
    };
}

TEST(ChangedCells, PaintingWhatChangedEndsAsAPaintOfTheWholePage) {
    for (const Geometry& g : geometries) {
        for (const Edit& e : edits()) {
            SCOPED_TRACE(std::string(g.name) + " / " + e.name);
            Page page(g.width, g.height);
            drawChart(page);
            auto painter = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
            PaintedPage before = painter->paint(page.view(), g.cols, g.rows);
            ASSERT_EQ(changedArea(before), g.cols * g.rows) << "a first paint is a whole paint";
            e.apply(page);
            // The page reports a change even after the edit that leaves its pixels alone; the
            // painter must then find by comparison that there is nothing to paint.
            ++page.generation;
            PaintedPage after = painter->paint(page.view(), g.cols, g.rows);
            const std::vector<SymbolCell> want = fullPaint(page, g.cols, g.rows);
            // Two separate promises: the returned cells equal a whole paint, and the rectangles
            // alone are enough to bring the old screen up to date.
            EXPECT_EQ(firstDifference(after.cells, want, g.cols), "");
            EXPECT_EQ(
                firstDifference(drawChanged(before.cells, after, g.cols, g.rows), want, g.cols), "")
                << "the changed rectangles miss a changed cell";
            // Stretched pages spread a pixel over more cells than the bounds count.
            const int most = e.mostCells(g.cols, g.rows);
            // The page 64 pixels wide on 80 columns is left out here (64 < 160); the others have
            // at least two pixels across a cell.
            if (g.width >= 2 * g.cols) {
                EXPECT_LE(changedArea(after), most);
            }
            if (most == 0) {
                EXPECT_TRUE(after.changed.empty());
            }
        }
    }
}

// Errors that one edit hides can add up, so many small edits go through one painter and are
// compared with a whole paint after every step.
TEST(ChangedCells, ALongRunOfSmallChangesNeverDriftsFromAWholePaint) {
    struct Run {
        Geometry g;
        unsigned seed;
    } runs[] = {{{"vga", 640, 480, 80, 25}, 7},
                {{"hercules", 720, 348, 80, 25}, 11},
                {{"tiny", 64, 48, 80, 25}, 13}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.g.name);
        const Geometry& g = run.g;
        std::mt19937 random(run.seed);
        // Gives 0 to n - 1; n must be above 0. The fixed seed of each run starts the generator on
        // the same sequence each time.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        Page page(g.width, g.height);
        for (int i = 0; i < 400; ++i) {
            page.set(pick(g.width), pick(g.height), static_cast<std::uint8_t>(pick(16)));
        }
        auto painter = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
        // The whole first paint is the starting screen; from here on it is altered only through
        // the changed rectangles.
        std::vector<SymbolCell> shown = painter->paint(page.view(), g.cols, g.rows).cells;
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            // The count is drawn once, at the start of the loop: 0 to 5, so one to six pixels are
            // written. One may get the colour it already has.
            for (int i = pick(6); i >= 0; --i) {
                page.set(pick(g.width), pick(g.height), static_cast<std::uint8_t>(pick(16)));
            }
            // Steps 0, 4, 8 and so on to 24 add a block of up to 60 × 16 pixels, cut off at the
            // page's edge, and the step number varies its pattern.
            if (step % 4 == 0) {
                writeText(page, pick(g.width), pick(g.height), 1 + pick(60), 1 + pick(16), step,
                          static_cast<std::uint8_t>(pick(16)));
            }
            ++page.generation;
            PaintedPage after = painter->paint(page.view(), g.cols, g.rows);
            // The result is fed into the next step, so a cell missed once remains wrong until
            // something repaints it.
            shown = drawChanged(shown, after, g.cols, g.rows);
            const std::vector<SymbolCell> want = fullPaint(page, g.cols, g.rows);
            ASSERT_EQ(firstDifference(shown, want, g.cols), "");
            ASSERT_EQ(firstDifference(after.cells, want, g.cols), "");
        }
    }
}

// The pixels and the generation stay as they were in all four cases, so neither can tell the
// painter that its earlier cells are out of date.
TEST(ChangedCells, ANewPaletteOrGridIsPaintedWhole) {
    struct Case {
        const char* name;
        std::function<void(Page&)> change;
        int cols, rows;
    } cases[] = {
        {"palette",
         [](Page& p) {
             // Colour 7 draws the axes, so their cells change though their indexes do not.
             p.palette[7] = Rgb{0, 0, 170};
         },
         80, 25},
        {"lit colour turned black",
         [](Page& p) {
             // The points keep a nonzero index but now look like the background: what counts as
             // lit depends on the palette, not on the index.
             p.palette[14] = Rgb{0, 0, 0};
         },
         80, 25},
        {"wider terminal", [](Page&) {}, 100, 25},
        {"taller terminal", [](Page&) {}, 80, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page(640, 480);
        drawChart(page);
        auto painter = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
        painter->paint(page.view(), 80, 25);
        c.change(page);
        PaintedPage after = painter->paint(page.view(), c.cols, c.rows);
        // The whole new grid is due, for example 100 × 25 = 2500 cells, and not just the columns
        // that were added.
        EXPECT_EQ(changedArea(after), c.cols * c.rows);
        EXPECT_EQ(firstDifference(after.cells, fullPaint(page, c.cols, c.rows), c.cols), "");
    }
}

// Both pages have generation 0 and go to the same 80 × 25 grid, so only their width and height
// tell them apart.
TEST(ChangedCells, APageOfAnotherSizeIsPaintedWhole) {
    // The same grid, the mode changed under it: the old copy says nothing of the new page.
    Page vga(640, 480), hercules(720, 348);
    drawChart(vga);
    drawChart(hercules);
    auto painter = makeGraphicsPainter(GraphicsOutput::symbols, {"TERM=xterm"});
    painter->paint(vga.view(), 80, 25);
    PaintedPage after = painter->paint(hercules.view(), 80, 25);
    EXPECT_EQ(changedArea(after), 80 * 25);
    EXPECT_EQ(firstDifference(after.cells, fullPaint(hercules, 80, 25), 80), "");
    // And after an empty grid, nothing is taken from before it.
    EXPECT_TRUE(painter->paint(vga.view(), 0, 25).cells.empty());
    // The page and grid are those of the last real paint, yet the result must be whole again: the
    // empty paint in between has ended the comparison.
    after = painter->paint(hercules.view(), 80, 25);
    EXPECT_EQ(changedArea(after), 80 * 25);
}

}  // namespace
