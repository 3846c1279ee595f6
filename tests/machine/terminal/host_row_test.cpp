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

const std::string leave = "terminal-test - Ctrl-\\ leaves";
const std::string hint = "terminal-test · Ctrl-\\ leaves";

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
    const std::string both = std::string(firstNote) + " · " + secondNote + " · " + hint;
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
