#include <gtest/gtest.h>

#include <string>

#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// The machine's clock starts at 2000/01/01 00:00:00. Every script starts with Esc, which ends
// the welcome screen (the main menu ignores it), and Enter on "1. Setup".
RunResult runSetup(const TempDir& dir, const std::string& keys) {
    return runProgram(tazvel::tazvelMain, "Esc Enter " + keys, headlessConfig(dir));
}

bool dateWindowOpen(const RunResult& r, const std::string& snap) {
    return r.cells(snap, 7, 50, 18) == "╔════════════════╗" &&
           r.cells(snap, 8, 50, 18) == "║ system date is:║";
}

void expectEmptyField(const RunResult& r, const std::string& snap, int row, int width) {
    EXPECT_EQ(r.cells(snap, row, 56, width), std::string(width, ' ')) << snap;
    for (int c = 56; c < 56 + width; ++c)
        EXPECT_EQ(r.attrAt(snap, row, c), 0x70u) << snap << " column " << c;
}

TEST(DateDialog, ShowsTheClockOverTheSetupMenu) {
    TempDir dir;
    RunResult r = runSetup(dir, "Enter snap d");
    const char* rows[] = {"╔════════════════╗", "║ system date is:║", "║                ║",
                          "║ Set:           ║", "╚════════════════╝"};
    for (int i = 0; i < 5; ++i) {
        if (i == 2) {
            EXPECT_EQ(r.cells("d", 9, 50, 6) + r.cells("d", 9, 66, 2),
                      "║     "
                      " ║");
        } else {
            EXPECT_EQ(r.cells("d", 7 + i, 50, 18), rows[i]);
        }
        for (int c = 50; c < 68; ++c) {
            unsigned want = (7 + i == 10 && c >= 56 && c <= 65) ? 0x70u : 0x6Bu;
            ASSERT_EQ(r.attrAt("d", 7 + i, c), want) << "row " << 7 + i << " column " << c;
        }
    }
    EXPECT_EQ(r.cells("d", 9, 56, 10), "2000/01/01");
    // The setup menu stays on the left, its bar on item 1.
    EXPECT_EQ(r.cells("d", 8, 30, 20), "║ 1. Set system date");
    EXPECT_EQ(r.attrAt("d", 8, 31), 0x70u);
}

TEST(DateDialog, EntriesSetTheClockOrReopenTheDialog) {
    struct Case {
        const char* keys;
        bool reopens;
        const char* clockAfter;
    } cases[] = {
        {"\"1995/03/15\" Enter", false, "1995/03/15"},
        {"\"1995:03/15\" Enter", false, "1995/03/15"},
        {"\"1995/03:15\" Enter", false, "1995/03/15"},
        {"\"1995703815\" Enter", false, "1995/03/15"},
        {"\"2024:02:29\" Enter", false, "2024/02/29"},
        {"Enter", false, "2000/01/01"},
        {"\"19950315\" Enter", true, "2000/01/01"},
        {"\"1995/03/1\" Enter", true, "2000/01/01"},
        {"\"1995/13/15\" Enter", true, "2000/01/01"},
        {"\"1995/02/29\" Enter", true, "2000/01/01"},
        {"\"1995/03/32\" Enter", true, "2000/01/01"},
        {"\"1995/0:/15\" Enter", true, "2000/01/01"},
        // Esc does nothing in an entry; Backspace on an empty field neither.
        {"Esc Backspace \"1995/03/19\" Backspace Backspace \"15\" Enter", false, "1995/03/15"},
        {"\"1995/03/1\" Backspace Backspace Backspace \"3/15\" Enter", false, "1995/03/15"},
        // The eleventh character ends the entry; the ten kept set the date.
        {"\"1995/03/157\"", false, "1995/03/15"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.keys);
        std::string keys = std::string("Enter ") + c.keys + " snap after";
        if (c.reopens) keys += " Enter";  // nothing typed closes the fresh dialog
        keys += " Enter snap again";      // open it once more to see the clock
        RunResult r = runSetup(dir, keys);
        EXPECT_EQ(dateWindowOpen(r, "after"), c.reopens);
        if (c.reopens) {
            expectEmptyField(r, "after", 10, 10);
            EXPECT_EQ(r.cells("after", 9, 56, 10), "2000/01/01");
        } else {
            EXPECT_EQ(r.cells("after", 8, 30, 31), "║ 1. Set system date          ║");
            EXPECT_EQ(r.attrAt("after", 8, 31), 0x70u);
        }
        ASSERT_TRUE(dateWindowOpen(r, "again"));
        EXPECT_EQ(r.cells("again", 9, 56, 10), c.clockAfter);
    }
}

const char* const timeRows[] = {"╔════════════════╗", "║ System time is:║", "║                ║",
                                "║ Set:           ║", "╚════════════════╝"};

// beyondField: the cell right of the entry field, where a ninth character typed stays.
void expectTimeWindow(const RunResult& r, const std::string& snap, const char* beyondField = " ") {
    for (int i = 0; i < 5; ++i) {
        if (i == 2 || i == 3) {
            // The running time and the entry field; the cells around them are the template's.
            EXPECT_EQ(r.cells(snap, 9 + i, 50, 6), std::string(timeRows[i]).substr(0, 8)) << snap;
            EXPECT_EQ(r.cells(snap, 9 + i, 64, 4), std::string(i == 3 ? beyondField : " ") + "  ║")
                << snap;
        } else {
            EXPECT_EQ(r.cells(snap, 9 + i, 50, 18), timeRows[i]) << snap;
        }
        for (int c = 50; c < 68; ++c) {
            unsigned want = (9 + i == 12 && c >= 56 && c <= 63) ? 0x70u : 0x6Bu;
            ASSERT_EQ(r.attrAt(snap, 9 + i, c), want)
                << snap << " row " << 9 + i << " column " << c;
        }
    }
}

// Seconds since midnight of a time shown as hh:mm:ss.
int secondsOf(const std::string& t) {
    return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 +
           std::stoi(t.substr(6, 2));
}

TEST(TimeDialog, FirstKeyStopsTheRunningClockThenTheEntrySetsIt) {
    TempDir dir;
    RunResult r =
        runSetup(dir,
                 "Down Enter wait 1 snap running wait 2 snap later \"5\" wait 2 snap stopped "
                 "\"12:34:56\" Enter wait 2.2 snap newtime Esc snap closed");
    expectTimeWindow(r, "running");
    int running = secondsOf(r.cells("running", 11, 56, 8));
    EXPECT_EQ(secondsOf(r.cells("later", 11, 56, 8)), running + 2);
    // The key that stopped the clock is not in the field, and the time stands still.
    expectTimeWindow(r, "stopped");
    EXPECT_EQ(secondsOf(r.cells("stopped", 11, 56, 8)), running + 2);
    expectEmptyField(r, "stopped", 12, 8);
    // After the entry the field is emptied and the clock runs on from the new time.
    expectTimeWindow(r, "newtime");
    expectEmptyField(r, "newtime", 12, 8);
    std::string shown = r.cells("newtime", 11, 56, 8);
    EXPECT_GE(shown, "12:34:57");
    EXPECT_LE(shown, "12:34:59");
    // The key that ends the running clock is consumed: the setup menu is back and still open.
    EXPECT_EQ(r.cells("closed", 10, 30, 31), "║ 2. Set system time          ║");
    EXPECT_EQ(r.attrAt("closed", 10, 31), 0x70u);
    EXPECT_EQ(r.attrAt("closed", 8, 31), 0x2Fu);
    for (int row = 9; row <= 13; ++row) {
        EXPECT_EQ(r.cells("closed", row, 61, 7), " █     ") << row;
        EXPECT_EQ(r.attrAt("closed", row, 62), 0x5Fu) << row;
    }
}

TEST(TimeDialog, ShortEntryRestartsTheRunningClockAndTheNextKeyOnlyStopsIt) {
    TempDir dir;
    RunResult r = runSetup(
        dir,
        "Down Enter wait 1.5 \"x\" \"1234\" Enter wait 1 snap redrawn wait 1 snap later \"9\" "
        "\"12:34:56\" Enter wait 1.1 snap set");
    expectTimeWindow(r, "redrawn");
    expectEmptyField(r, "redrawn", 12, 8);
    EXPECT_EQ(secondsOf(r.cells("later", 11, 56, 8)), secondsOf(r.cells("redrawn", 11, 56, 8)) + 1);
    // Had the 9 been part of the entry, "912:34:5" would have filled it and been refused.
    std::string shown = r.cells("set", 11, 56, 8);
    EXPECT_GE(shown, "12:34:56");
    EXPECT_LE(shown, "12:34:58");
}

TEST(TimeDialog, EntriesSetTheClockOrLeaveIt) {
    struct Case {
        const char* keys;
        const char* shownFrom;  // the running clock a second after the entry
        const char* shownTo;
        const char* beyondField;
    } cases[] = {
        {"\"12:34:56\" Enter", "12:34:56", "12:34:58", " "},
        {"\"12/34/56\" Enter", "12:34:56", "12:34:58", " "},
        // The ninth character ends the entry at once and stays on the screen.
        {"\"12:34:567\"", "12:34:56", "12:34:58", "7"},
        {"\"09:59:58\" Enter", "09:59:58", "10:00:00", " "},
        {"Enter", "00:00:01", "00:00:09", " "},  // the clock runs on untouched
        {"Backspace \"12:34:5\" Backspace \"56\" Enter", "12:34:56", "12:34:58", " "},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.keys);
        RunResult r =
            runSetup(dir, std::string("Down Enter wait 0.5 \"0\" ") + c.keys + " wait 1.1 snap t");
        expectTimeWindow(r, "t", c.beyondField);
        std::string shown = r.cells("t", 11, 56, 8);
        EXPECT_GE(shown, c.shownFrom);
        EXPECT_LE(shown, c.shownTo);
    }
}

}  // namespace
