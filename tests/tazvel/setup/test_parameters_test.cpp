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

std::string countText() {
    const auto& f = tazvel::settings().testCount;
    return std::string(reinterpret_cast<const char*>(f.text), 5);
}

// The setup menu is back, untouched, with its bar on barRow.
void expectSetupMenuBack(const RunResult& r, const std::string& snap, int barRow) {
    for (int row = 8; row <= 16; row += 2) {
        for (int c = 31; c <= 54; ++c) {
            ASSERT_EQ(r.attrAt(snap, row, c), row == barRow ? 0x70u : 0x2Fu)
                << snap << " row " << row << " column " << c;
        }
    }
    EXPECT_EQ(r.cells(snap, 17, 30, 31), "╚═════════════════════════════╝") << snap;
    // Nothing of the dialog is left beside the setup window.
    for (int row = 11; row <= 22; ++row)
        EXPECT_EQ(r.attrAt(snap, row, 65), 0x5Fu) << snap << " row " << row;
}

TEST(TestCountDialog, ShowsTheCountAndTakesUpToFiveDigits) {
    TempDir dir;
    RunResult r = runSetup(dir, "Down Down Enter snap open");
    const char* rows[] = {"╔══════════════════╗", "║ Test count is:   ║", "║         100      ║",
                          "║ Set:        times║", "╚══════════════════╝"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.cells("open", 11 + i, 50, 20), rows[i]);
        for (int c = 50; c < 70; ++c) {
            unsigned want = (11 + i == 14 && c >= 56 && c <= 62) ? 0x70u : 0x6Bu;
            ASSERT_EQ(r.attrAt("open", 11 + i, c), want) << "row " << 11 + i << " column " << c;
        }
    }
}

TEST(TestCountDialog, EntriesAndTheTwoClosingKeys) {
    struct Case {
        const char* keys;   // typed into the field
        const char* field;  // the field after the entry
        const char* count;  // the count kept, shown the next time
    } cases[] = {
        {"\"25\" Enter", "   25", "   25"},
        {"Enter", "     ", "  100"},
        {"\"00000\"", "00000", "00000"},
        {"\"9\" Esc Left \"a\" \"8\" Enter", "   98", "   98"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.keys);
        RunResult r =
            runSetup(dir, std::string("Down Down Enter ") + c.keys +
                              " snap entered \"x\" snap first \"y\" snap closed Enter snap again");
        EXPECT_EQ(r.cells("entered", 14, 58, 5), c.field);
        // The first key after the entry leaves the dialog open; the second closes it.
        EXPECT_EQ(r.cells("first", 11, 50, 20), "╔══════════════════╗");
        EXPECT_EQ(r.cells("first", 14, 58, 5), c.field);
        expectSetupMenuBack(r, "closed", 12);
        EXPECT_EQ(r.cells("again", 13, 58, 5), c.count);
        EXPECT_EQ(countText(), c.count);
    }
}

TEST(TestCountDialog, FifthDigitEndsTheEntryWithoutEnter) {
    TempDir dir;
    // Were the entry still open, the 6 would shift the field to 23456.
    RunResult r = runSetup(dir, "Down Down Enter \"12345\" \"6\" snap first \"7\" snap closed");
    EXPECT_EQ(r.cells("first", 14, 58, 5), "12345");
    EXPECT_EQ(r.cells("first", 11, 50, 20), "╔══════════════════╗");
    expectSetupMenuBack(r, "closed", 12);
    EXPECT_EQ(countText(), "12345");
}

TEST(TestUnitDialog, OpensWithTheDigitInTheField) {
    TempDir dir;
    RunResult r = runSetup(dir, "Down Down Down Enter snap open");
    const char* rows[] = {"╔═════════════════╗", "║ Test unit is:   ║", "║              sec║",
                          "║ Set:       1 sec║", "╚═════════════════╝"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.cells("open", 13 + i, 50, 19), rows[i]);
        for (int c = 50; c < 69; ++c) {
            unsigned want = (13 + i == 16 && c == 63) ? 0x70u : 0x6Bu;
            ASSERT_EQ(r.attrAt("open", 13 + i, c), want) << "row " << 13 + i << " column " << c;
        }
    }
}

TEST(TestUnitDialog, EntryQuirks) {
    struct Case {
        const char* keys;
        char unit;  // the digit kept, shown in the field the next time
        int value;  // testUnitValue
    } cases[] = {
        {"Enter", '1', 1},
        {"\"4\" Enter", '4', 4},
        {"\"4\" \"7\"", '4', 4},            // the second digit fills the entry and is not kept
        {"\"4\" Backspace Enter", '4', 4},  // the digit stays in the buffer
        {"\"0\" Enter", '0', 0},
        {"\"x\" \"/\" Esc Up \"6\" Enter", '6', 6},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.keys);
        RunResult r = runSetup(
            dir, std::string("Down Down Down Enter ") + c.keys + " snap closed Enter snap again");
        expectSetupMenuBack(r, "closed", 14);
        EXPECT_EQ(r.cells("again", 16, 63, 1), std::string(1, c.unit));
        const auto& u = tazvel::settings().testUnit;
        EXPECT_EQ(u.chars[0], c.unit);
        EXPECT_EQ(u.chars[1], '$');
        EXPECT_EQ(tazvel::settings().testUnitValue, c.value);
    }
}

TEST(TestModeDialog, BarAndChoice) {
    struct Case {
        const char* keys;  // before Enter
        int barRow;
        int mode;
    } cases[] = {
        {"", 20, 0},          {"Up", 20, 0},      {"Down", 21, 1},
        {"Down Down", 21, 1}, {"Down Up", 20, 0}, {"Esc Left \"2\" Down Esc", 21, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.keys);
        RunResult r = runSetup(dir, std::string("Down Down Down Down Enter ") + c.keys +
                                        " snap bar Enter snap closed Up snap moved");
        for (int row = 20; row <= 21; ++row) {
            for (int col = 50; col < 66; ++col) {
                unsigned want = (row == c.barRow && col >= 55 && col <= 63) ? 0x70u : 0x6Bu;
                ASSERT_EQ(r.attrAt("bar", row, col), want) << "row " << row << " column " << col;
            }
        }
        EXPECT_EQ(r.cells("bar", 18, 50, 16), "╔══════════════╗");
        EXPECT_EQ(r.cells("bar", 20, 50, 16), "║ 1) automatic ║");
        EXPECT_EQ(r.cells("bar", 21, 50, 16), "║ 2) munal     ║");
        expectSetupMenuBack(r, "closed", 16);
        // The setup menu's bar state is back, with its width of 24.
        expectSetupMenuBack(r, "moved", 14);
        EXPECT_EQ(tazvel::settings().testMode, c.mode);
    }
}

TEST(TestModeDialog, EnterAtOnceChoosesAutomaticEvenAfterManual) {
    TempDir dir;
    RunResult r =
        runSetup(dir, "Down Down Down Down Enter Down Enter snap manual Enter snap open Enter");
    EXPECT_EQ(r.attrAt("open", 20, 55), 0x70u);  // the bar starts on "automatic" whatever the mode
    EXPECT_EQ(r.attrAt("open", 21, 55), 0x6Bu);
    EXPECT_EQ(tazvel::settings().testMode, 0);
}

}  // namespace
