/*
 * Drives the program by key scripts to its quit dialog and checks what follows a key that is no
 * answer, an N and a Y. The first two are judged by comparing snapshots, which need a program that
 * is still running. After Y there is nothing left to snap, so those tests look at the machine
 * state at the end, or at the files a run of the built binary leaves. Each run has a temporary
 * folder of its own, so no configuration file carries over.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"
#include "tests/tazvel/shell/tazvel_run.h"

using namespace testing_support;
using namespace tazvel_test;

namespace {

const char* const quitRows[5] = {
    "╔═════════════════════════════╗", "║ Do you really want to quit? ║",
    "║                             ║", "║ type Y or N:______          ║",
    "╚═════════════════════════════╝"};

// The box fills rows 7 to 11 and columns 30 to 60. A failed ASSERT_EQ leaves only this helper; the
// calling test goes on.
void expectQuitBox(const RunResult& r, const std::string& snap) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.cells(snap, 7 + i, 30, 31), quitRows[i]) << snap << " row " << 7 + i;
        for (int c = 30; c <= 60; ++c)
            ASSERT_EQ(r.attrAt(snap, 7 + i, c), 0x2Bu) << snap << " " << 7 + i << "," << c;
    }
}

TEST(QuitDialog, OtherKeysLeaveTheBoxUpUnchanged) {
    TempDir dir;
    const char* keys[] = {"Esc",   "Enter", "Up",    "Down",  "Left",
                          "Right", "\"x\"", "\"q\"", "\"1\"", "Space"};
    std::string script = toQuitDialog + " snap box";
    // All ten keys go into one run, so each meets the state the earlier ones left: k3 shows the
    // box after Esc, Enter, Up and Down.
    for (int i = 0; i < 10; ++i)
        script += std::string(" ") + keys[i] + " snap k" + std::to_string(i);
    RunResult r = runProgram(tazvel::tazvelMain, script, headlessConfig(dir));
    expectQuitBox(r, "box");
    for (int i = 0; i < 10; ++i) {
        std::string k = "k" + std::to_string(i);
        EXPECT_EQ(r.text(k), r.text("box")) << keys[i];
        EXPECT_EQ(r.attr(k), r.attr("box")) << keys[i];
    }
}

TEST(QuitDialog, NoPutsTheMenuBackExactlyAndTheMenuGoesOn) {
    for (const char* no : {"\"N\"", "\"n\""}) {
        TempDir dir;
        // The first Enter only ends the welcome screen; six Downs then take the bar from row 7 to
        // row 19.
        std::string script = "Enter Down Down Down Down Down Down snap before Enter snap box " +
                             std::string(no) + " snap after Up snap moved";
        RunResult r = runProgram(tazvel::tazvelMain, script, headlessConfig(dir));
        expectQuitBox(r, "box");
        EXPECT_EQ(r.text("after"), r.text("before")) << no;
        EXPECT_EQ(r.attr("after"), r.attr("before")) << no;
        EXPECT_EQ(r.attrAt("after", 19, 3), 0x70u) << no;
        // Back in the menu's key loop with the bar where it was, not drawn afresh on item 1.
        EXPECT_EQ(r.attrAt("moved", 17, 3), 0x70u) << no;
        EXPECT_EQ(r.attrAt("moved", 19, 3), 0x5Fu) << no;
    }
}

TEST(QuitDialog, YesEndsWithABlankScreenAndTheFarewell) {
    for (const char* yes : {"\"Y\"", "\"y\""}) {
        TempDir dir;
        // A block filled with 0x11 makes a save on the way out visible: any byte written
        // differently fails the comparison at the end.
        const std::string saved(sizeof(tazvel::SettingsBlock), '\x11');
        writeFile(configFile(dir), saved);
        // The snapshot after the answer is never taken: the program has ended.
        EndState e = runTazvelToEnd(toQuitDialog + " " + yes + " snap never", headlessConfig(dir));
        EXPECT_EQ(e.exitCode, 0) << yes;
        EXPECT_FALSE(std::filesystem::exists(dir / "never.txt")) << yes;
        EXPECT_EQ(e.cells(0, 0, 10), "Thank you ") << yes;
        // The page has 4,096 bytes, two to a cell, so the loop also covers the 48 cells behind the
        // 2,000 visible ones.
        for (int cell = 10; cell < 2048; ++cell) {
            ASSERT_EQ(e.page[2 * cell], 0x20) << yes << " cell " << cell;
        }
        for (int cell = 0; cell < 2048; ++cell)
            ASSERT_EQ(e.page[2 * cell + 1], 0x07) << yes << " cell " << cell;
        EXPECT_EQ(e.cursorRow, 0);
        EXPECT_EQ(e.cursorColumn, 10);
        EXPECT_EQ(e.cursorShape, 0x0D0D);
        EXPECT_EQ(readFile(configFile(dir)), saved) << yes;
    }
}

TEST(QuitDialog, TheProgramEndsWithStatusZero) {
    TempDir dir;
    headlessConfig(dir);
    writeFile(dir / "keys", toQuitDialog + " \"y\" snap never");
    std::string err;
    int code =
        runBinary("tazvel",
                  {"--display", "headless", "--clock", "virtual", "--drive-c", (dir / "c").string(),
                   "--keys", (dir / "keys").string(), "--snap-dir", dir.path().string()},
                  &err);
    EXPECT_EQ(code, 0) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "never.txt"));
    // The program ended by itself: the last snapshot shows the page as it left it.
    RunResult r;
    // An empty result pointed at the folder is enough to read the snapshot files the binary wrote.
    r.snapDir = dir.path();
    ASSERT_TRUE(std::filesystem::exists(dir / "final.txt"));
    EXPECT_EQ(r.textRow("final", 0).substr(0, 10), "Thank you ");
}

}  // namespace
