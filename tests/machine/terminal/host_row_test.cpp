// The row below the page in the terminal: the host's notes posted from any thread, shown there or,
// where the terminal has no row to spare, in its title.
#include <gtest/gtest.h>

#include "tests/machine/terminal/test_programs.h"
#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace testing_support;
using namespace terminal_test;

namespace {

#define SKIP_WITHOUT_TMUX() \
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed"

const std::string leave = "terminal-test - Ctrl-\\ q leaves";
const std::string hint = "terminal-test · Ctrl-\\ commands · Ctrl-\\ q leaves";
// What of the hint is left after two notes on a row of 80.
const std::string hintStart = "terminal-test · Ctrl-\\";

std::string rowText(TmuxPane& pane, int row) {
    const std::vector<std::string> rows = pane.rows();
    return row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)] : "";
}

// A note posted on another thread shows on the row below the page, bright, ahead of the dim hint;
// a second poster's note joins it; a poster that clears its note leaves the other's. The title
// meanwhile says only how to leave.
TEST(HostNotes, ShowOnTheRowBelowThePage) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    pane.typeLine(testProgramCommand(pane, "notes", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("NOTES")) << pane.text();
    const std::string first = std::string(firstNote) + " · " + hint;
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(first); }))
        << rowText(pane, 25);
    PaneCells cells = pane.cells();
    ASSERT_GT(cells.size(), 25u);
    EXPECT_TRUE(cells[25][0].bold && !cells[25][0].dim) << "the note stands out";
    EXPECT_TRUE(cells[25][first.size() - hint.size()].dim) << "the hint after it is dim";
    EXPECT_EQ(pane.title(), leave);

    pane.press("Enter");
    const std::string both = std::string(firstNote) + " · " + secondNote + " · " + hintStart;
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(both); }))
        << rowText(pane, 25);
    pane.press("Enter");
    ASSERT_TRUE(pane.waitForText("CLEARED")) << pane.text();
    const std::string second = std::string(secondNote) + " · " + hint;
    EXPECT_TRUE(pane.waitUntil([&] {
        const std::string r = rowText(pane, 25);
        return r.starts_with(second) && r.find(firstNote) == std::string::npos;
    })) << rowText(pane, 25);
    pane.press("Enter");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

// A terminal of 25 rows has no row below the page: the notes go in the title, and the title
// goes back to how to leave when the last is taken away, and to the terminal's own at the end.
TEST(HostNotes, GoInTheTitleWithoutASpareRow) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 25);
    pane.typeLine(testProgramCommand(pane, "notes", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("NOTES")) << pane.text();
    EXPECT_TRUE(pane.waitUntil([&] { return pane.title() == leave + " - " + firstNote; }))
        << pane.title();
    EXPECT_EQ(pane.text().find(firstNote), std::string::npos) << "nothing on the page";
    pane.press("Enter");
    EXPECT_TRUE(pane.waitUntil([&] {
        return pane.title() == leave + " - " + firstNote + " · " + secondNote;
    })) << pane.title();
    pane.press("Enter");
    EXPECT_TRUE(pane.waitUntil([&] { return pane.title() == leave + " - " + secondNote; }))
        << pane.title();
    pane.press("Enter");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    EXPECT_EQ(pane.title().find("terminal-test"), std::string::npos) << "the title given back";
}

}  // namespace

namespace {

const std::string menuRow = "Ctrl-\\ q quit · p picture · PgUp scrollback · ? all · Esc close";

// Starts the typist on a pane of width × height, and answers once its page is up.
void startTypist(TmuxPane& pane) {
    pane.typeLine(testProgramCommand(pane, "typist", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("THE PAGE'S LAST ROW")) << pane.text();
}

std::string keysRow(TmuxPane& pane) {
    return rowText(pane, 2);
}

// Ctrl-\ opens the row below the page, reversed, and no key reaches the program: Esc closes it
// and the hint is back; any key that is no command closes it too and goes nowhere; a key after
// that is the program's again; Ctrl-\ twice ends the run with status 0, the terminal given back.
TEST(CommandRow, OpensBelowThePageAndClosesWithoutAKeyReachingTheProgram) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    startTypist(pane);
    if (HasFatalFailure()) return;
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(menuRow); }))
        << rowText(pane, 25);
    EXPECT_TRUE(pane.cells()[25][0].reverse) << "the row stands out";
    EXPECT_NE(rowText(pane, 24).find("THE PAGE'S LAST ROW"), std::string::npos)
        << "the page's last row untouched";
    pane.press("Escape");
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(hint); }))
        << rowText(pane, 25);
    for (const char* other : {"x", "F5", "Enter"}) {
        pane.press("C-\\");
        ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(menuRow); }));
        pane.press(other);
        EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(hint); }))
            << other << ": " << rowText(pane, 25);
    }
    EXPECT_EQ(keysRow(pane), "KEYS:" + std::string(75, ' ')) << "no key reached the program";
    pane.press("a");
    EXPECT_TRUE(pane.waitUntil([&] { return keysRow(pane).starts_with("KEYS: 1E61"); }))
        << keysRow(pane);
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(menuRow); }));
    pane.press("C-\\");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    EXPECT_EQ(pane.text().find("TYPIST"), std::string::npos) << "the page is gone with the run";
    EXPECT_EQ(pane.title().find("terminal-test"), std::string::npos) << "the title given back";
}

// A terminal of 25 rows: the row stands over the page's last row, and when it closes that row
// is the page's again, cell by cell; Ctrl-\ then q ends the run with status 0.
TEST(CommandRow, OverThePagesLastRowPutsTheRowBack) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 25);
    startTypist(pane);
    if (HasFatalFailure()) return;
    const std::vector<std::string> before = pane.rows();
    const PaneCells cellsBefore = pane.cells();
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 24).starts_with(menuRow); }))
        << pane.text();
    EXPECT_EQ(pane.rows()[0], before[0]);
    pane.press("Escape");
    ASSERT_TRUE(pane.waitUntil([&] { return pane.rows() == before; })) << pane.text();
    const PaneCells after = pane.cells();
    ASSERT_EQ(after.size(), cellsBefore.size());
    for (std::size_t c = 0; c < after[24].size(); ++c) {
        EXPECT_TRUE(after[24][c].fg == cellsBefore[24][c].fg &&
                    after[24][c].bg == cellsBefore[24][c].bg && !after[24][c].reverse)
            << "column " << c;
    }
    EXPECT_EQ(keysRow(pane), before[2]) << "no key reached the program";
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 24).starts_with(menuRow); }));
    pane.press("q");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

}  // namespace
