/*
 * Runs the program with scripted keys up to one snapshot of the main menu, then checks the title,
 * one item's text and the colour of all 2,000 cells.
 */
#include <gtest/gtest.h>

#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

TEST(MainMenu, DrawsWindowAndMovesBarByScanCode) {
    TempDir dir;
    // Esc ends the welcome screen where there is one; the menu ignores it.
    RunResult r = runProgram(tazvel::tazvelMain, "Esc Down Down snap m", headlessConfig(dir));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.cells("m", 2, 28, 24), "A/D & D/A SYSTEM PROGRAM");
    EXPECT_EQ(r.cells("m", 11, 3, 16), "3. Graphic setup");
    for (int c = 0; c < 80; ++c) {
        EXPECT_EQ(r.attrAt("m", 0, c), 0x1Bu);
        EXPECT_EQ(r.attrAt("m", 24, c), 0x1Bu);
    }
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(r.attrAt("m", row, 0), 0x1Bu);
        EXPECT_EQ(r.attrAt("m", row, 79), 0x1Bu);
        for (int c = 1; c <= 78; ++c) {
            // Items lie two rows apart, so two Downs take the bar from row 7 to row 11; it covers
            // columns 3 to 26, 24 cells.
            unsigned want = (row == 11 && c >= 3 && c <= 26) ? 0x70u : 0x5Fu;
            ASSERT_EQ(r.attrAt("m", row, c), want) << "row " << row << " column " << c;
        }
    }
}

}  // namespace
