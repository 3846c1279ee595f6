#include <gtest/gtest.h>

#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// The row of the bar in a snapshot: the one row whose column 3 is highlighted.
int barRow(const RunResult& r, const std::string& snap) {
    int found = -1;
    for (int row = 7; row <= 19; row += 2) {
        if (r.attrAt(snap, row, 3) == 0x70) {
            if (found >= 0) return -2;  // two bars
            found = row;
        }
    }
    return found;
}

TEST(MainMenuKeys, BarMovesByScanCodeAndStopsAtTheEnds) {
    // The first Esc ends the welcome screen where there is one; the menu ignores it.
    struct Case {
        const char* keys;
        int row;
    } cases[] = {
        {"Esc Up", 7},
        {"Esc Down Down Down Down Down Down Down Down", 19},
        {"Esc Down Up", 7},
        {"Esc key:5032 key:5032 key:4838", 9},           // the keypad's 8 and 2 with Num Lock on
        {"Esc Left Right \"a\" \"5\" Esc Tab Home", 7},  // keys the menu does not use
        {"Esc Down Down Down Enter Esc",
         13},  // an item that comes back (after its key) keeps the bar
        {"Esc Down Down Enter Enter Esc",
         7},  // Graphic setup (Enter, then its key) enters the menu afresh
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r =
            runProgram(tazvel::tazvelMain, std::string(c.keys) + " snap s", headlessConfig(dir));
        EXPECT_EQ(barRow(r, "s"), c.row) << c.keys;
        EXPECT_EQ(r.cells("s", 2, 28, 24), "A/D & D/A SYSTEM PROGRAM") << c.keys;
    }
}

TEST(MainMenuKeys, MonochromeAdapterDrawsOnTheMonochromePage) {
    TempDir dir;
    auto cfg = headlessConfig(dir);
    cfg.adapter = machine::Adapter::mono;
    RunResult r = runProgram(tazvel::tazvelMain, "Esc Down snap s", cfg);
    EXPECT_EQ(r.cells("s", 4, 37, 4), "MAIN");
    EXPECT_EQ(barRow(r, "s"), 9);
}

}  // namespace
