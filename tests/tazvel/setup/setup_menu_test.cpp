#include <gtest/gtest.h>

#include <string>

#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// Every script starts with Esc, which ends the welcome screen (the main menu ignores it), and
// Enter on "1. Setup".
RunResult runSetup(const TempDir& dir, const std::string& keys) {
    return runProgram(tazvel::tazvelMain, "Esc Enter " + keys, headlessConfig(dir));
}

const char* const setupRows[] = {
    "╔═════════════════════════════╗", "║ 1. Set system date          ║",
    "║                             ║", "║ 2. Set system time          ║",
    "║                             ║", "║ 3. A/D test times           ║",
    "║                             ║", "║ 4. A/D test unit            ║",
    "║                             ║", "║ 5. Test function            ║",
    "╚═════════════════════════════╝",
};

// The setup window with its bar on barRow: white on green, the bar black on light grey over
// columns 31-54.
void expectSetupWindow(const RunResult& r, const std::string& snap, int barRow) {
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(r.cells(snap, 7 + i, 30, 31), setupRows[i]) << snap << " row " << 7 + i;
        for (int c = 30; c <= 60; ++c) {
            unsigned want = (7 + i == barRow && c >= 31 && c <= 54) ? 0x70u : 0x2Fu;
            ASSERT_EQ(r.attrAt(snap, 7 + i, c), want)
                << snap << " row " << 7 + i << " column " << c;
        }
    }
}

TEST(SetupMenu, BarMovesBetweenFirstAndLastItemAndIgnoresOtherKeys) {
    struct Case {
        const char* keys;
        int barRow;
    } cases[] = {
        {"", 8},
        {"Up", 8},
        {"Down", 10},
        {"Down Down Down Down", 16},
        {"Down Down Down Down Down", 16},
        {"Down Down Up", 10},
        {"Left Right \"a\" \"3\" Tab Down", 10},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r = runSetup(dir, std::string(c.keys) + " snap s");
        SCOPED_TRACE(c.keys);
        expectSetupWindow(r, "s", c.barRow);
        // The main menu stays around the window, its own bar under it on item 1.
        EXPECT_EQ(r.cells("s", 2, 28, 24), "A/D & D/A SYSTEM PROGRAM");
        EXPECT_EQ(r.attrAt("s", 7, 3), 0x70u);
        EXPECT_EQ(r.attrAt("s", 9, 3), 0x5Fu);
    }
}

TEST(SetupMenu, EscRedrawsTheMainMenuWithItsBarOnSetup) {
    TempDir dir;
    RunResult r = runSetup(dir, "Down Down Esc snap back Down snap moved");
    EXPECT_EQ(r.cells("back", 8, 30, 31), std::string(31, ' '));
    EXPECT_EQ(r.cells("back", 9, 3, 9), "2. Config");
    for (int row = 1; row <= 23; ++row) {
        for (int c = 1; c <= 78; ++c) {
            unsigned want = (row == 7 && c >= 3 && c <= 26) ? 0x70u : 0x5Fu;
            ASSERT_EQ(r.attrAt("back", row, c), want) << "row " << row << " column " << c;
        }
    }
    // The bar state is the main menu's again: Down goes on from item 1 to item 2.
    EXPECT_EQ(r.attrAt("moved", 7, 3), 0x5Fu);
    EXPECT_EQ(r.attrAt("moved", 9, 3), 0x70u);
    EXPECT_EQ(r.attrAt("moved", 9, 26), 0x70u);
    EXPECT_EQ(tazvel::settings().barColumn, 3);
    EXPECT_EQ(tazvel::settings().barWidth, 24);
}

}  // namespace
