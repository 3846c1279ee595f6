// The terminal presenter on a real ncurses screen (written to nowhere): a page that scrolls by
// one row, as a line feed at the last row scrolls it, has the rows already on the screen moved
// there and only the row that came in drawn, not every cell of the page again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "machine/host/terminal/terminal_presenter.h"

namespace {

using machine::text::pageBytes;

TEST(TerminalPresenter, APageScrolledByOneRowDrawsOnlyTheRowThatCameIn) {
    // A terminal of 80 × 26 that nobody sees.
    ::setenv("LINES", "26", 1);
    ::setenv("COLUMNS", "80", 1);
    std::FILE* out = std::fopen("/dev/null", "w");
    std::FILE* in = std::fopen("/dev/null", "r");
    ASSERT_NE(out, nullptr);
    SCREEN* screen = newterm("xterm-256color", out, in);
    ASSERT_NE(screen, nullptr) << "no terminfo entry for xterm-256color";
    set_term(screen);
    {
        machine::TerminalColours colours;
        colours.setUp();
        machine::TerminalPresenter presenter(
            colours, "test", {"test", ""},
            machine::makeGraphicsPainter(machine::GraphicsOutput::symbols));
        presenter.start();
        // Numbered rows of text in changing colours, every cell different from a blank.
        std::array<std::uint8_t, pageBytes> page{};
        auto fillRow = [&](int row, int number) {
            for (int c = 0; c < 80; ++c) {
                page[static_cast<std::size_t>(row * 160 + c * 2)] =
                    static_cast<std::uint8_t>('A' + (number + c) % 26);
                page[static_cast<std::size_t>(row * 160 + c * 2 + 1)] =
                    static_cast<std::uint8_t>(0x07 + (number % 7) * 0x10);
            }
        };
        for (int r = 0; r < 25; ++r) fillRow(r, r);
        machine::ScreenView view;
        view.kind = machine::ScreenView::Kind::text;
        view.cells = page.data();
        presenter.present(view);
        const std::uint64_t first = presenter.cellsDrawn();
        EXPECT_GE(first, 25u * 80u) << "the first page is drawn whole";
        for (int step = 1; step <= 3; ++step) {
            std::memmove(page.data(), page.data() + 160, 24 * 160);
            fillRow(24, 24 + step);
            const std::uint64_t before = presenter.cellsDrawn();
            presenter.present(view);
            EXPECT_LE(presenter.cellsDrawn() - before, 80u) << "step " << step;
            EXPECT_GT(presenter.cellsDrawn() - before, 0u) << "step " << step;
        }
    }
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
}

}  // namespace
