/*
 * Each test scripts key presses for a whole run of serterm in a temporary folder, then checks what
 * the run left behind. The scripts mostly end by saving the page under the name s, and the tests
 * compare its characters and colour attributes cell by cell. Checks of what remains once the
 * program ends use the page called after and the interrupt vectors, and the status port test reads
 * a port trace written during the run.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "serterm/flow/program.h"
#include "tests/serterm/card_run.h"
#include "tests/support/run.h"

using namespace testing_support;
using serterm_test::runWithCard;
using serterm_test::serialConfig;

namespace {

// The high four bits of a text attribute are the background and the low ones the foreground, so
// swapping the halves of 07h gives 70h.
constexpr unsigned normal = 0x07, reverse = 0x70;

TEST(SettingsScreen, FirstScreenUnderTheRuler) {
    TempDir dir;
    RunResult r = runProgram(serterm::sertermMain, "\"x\" snap s", serialConfig(dir));
    const char* rows[] = {
        "     Config    Telnet                                                           ",
        "     03f8    02f8    02b0    02b8                                               ",
        "  Baud Rate:2400    Parity:0    StopBit:1    DataLength:8    IRQ:3              ",
    };
    EXPECT_EQ(r.textRow("s", 0), rows[0]);
    EXPECT_EQ(r.textRow("s", 22), rows[1]);
    EXPECT_EQ(r.textRow("s", 23), rows[2]);
    for (int row = 1; row < 25; ++row) {
        if (row == 22 || row == 23) continue;
        EXPECT_EQ(r.textRow("s", row), std::string(80, ' ')) << row;
    }

    const unsigned under = serterm_test::consoleUnderlineAttribute();
    // If underline equalled normal, the row 23 checks below could not tell the labels from the
    // values.
    ASSERT_NE(under, normal) << "the console shows no underline";
    for (int c = 0; c < 80; ++c) {
        // Row 0: the bar, with the current item in normal video.
        EXPECT_EQ(r.attrAt("s", 0, c), c >= 5 && c <= 10 ? normal : reverse) << c;
        // Row 22: the selected port reversed.
        EXPECT_EQ(r.attrAt("s", 22, c), c >= 5 && c <= 8 ? reverse : normal) << c;
        // Row 23: the settings line underlined, its values written over it plainly.
        const bool value = (c >= 12 && c <= 16) || c == 27 || c == 40 || c == 56 || c == 65;
        // The baud value takes five cells, 12 to 16, so the blank after 2400 is plain too; the
        // other values are one digit each.
        EXPECT_EQ(r.attrAt("s", 23, c), value ? normal : under) << c;
        EXPECT_EQ(r.attrAt("s", 1, c), normal) << c;
        EXPECT_EQ(r.attrAt("s", 24, c), normal) << c;
    }
}

TEST(TopMenu, KeysMoveBetweenTheTwoItems) {
    struct Case {
        const char* keys;
        int item;  // the one shown in normal video
    };
    // The two items wrap: Left from item 0 lands on 1, and a second Right returns to 0. The other
    // keys leave the item as it is.
    const Case cases[] = {
        {"Right", 1},
        {"Left", 1},
        {"Right Right", 0},
        {"Left Left", 0},
        {"Right Left", 0},
        {"Up", 0},
        {"Down", 0},
        {"\"c\"", 0},
        {"F2", 0},
        {"Right Down", 1},
        {"Backspace Right", 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r =
            runProgram(serterm::sertermMain, std::string(c.keys) + " snap s", serialConfig(dir));
        for (int item = 0; item < 2; ++item) {
            const unsigned want = item == c.item ? normal : reverse;
            // Both names are six letters long and start ten columns apart, so item 0 covers
            // columns 5 to 10 and item 1 covers 15 to 20.
            for (int col = 5 + 10 * item; col < 11 + 10 * item; ++col) {
                EXPECT_EQ(r.attrAt("s", 0, col), want) << c.keys << " column " << col;
            }
        }
        EXPECT_EQ(r.cells("s", 0, 5, 16), "Config    Telnet") << c.keys;
    }
}

TEST(TopMenu, EnterKeepsTheItemInNormalVideo) {
    TempDir dir;
    RunResult r = runProgram(serterm::sertermMain, "Right Enter snap s", serialConfig(dir));
    EXPECT_EQ(r.attrAt("s", 0, 15), normal);
    EXPECT_EQ(r.attrAt("s", 0, 5), reverse);
}

TEST(TopMenu, EscBlanksTheScreenAndEnds) {
    TempDir dir;
    serterm_test::CardRun run = runWithCard("Right Esc", serialConfig(dir));
    EXPECT_EQ(run.result.exitCode, 0);
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(run.result.textRow("after", row), std::string(80, ' ')) << row;
        // ASSERT ends the test at the first wrong cell rather than reporting up to 2000 of them;
        // the vector check is then skipped.
        for (int c = 0; c < 80; ++c) ASSERT_EQ(run.result.attrAt("after", row, c), normal);
    }
    // Nothing was opened, so nothing was touched on the way out.
    for (pc::InterruptHandler h : run.vectors) EXPECT_EQ(h, &serterm_test::sentinelHandler);
}

// The writes to the three status ports, in order, from the port trace.
std::vector<std::string> statusWrites(const TempDir& dir) {
    std::istringstream in(readFile(dir / "ports.trace"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only there, so this is a prefix test.
        if (line.rfind("out 02bf", 0) == 0 || line.rfind("out 01bf", 0) == 0 ||
            line.rfind("out 019f", 0) == 0) {
            // Dropping the leading "out " turns "out 02bf 80" into "02bf 80", the form the cases
            // use.
            out.push_back(line.substr(4));
        }
    }
    return out;
}

TEST(Config, StatusPortIsWrittenAroundTheChoices) {
    struct Case {
        const char* keys;
        std::vector<std::string> writes;
    };
    // Entering Config writes 00 to the held group's port and leaving writes 80. In the fifth case
    // Up wraps from group 0 to 3 and Enter takes it, so leaving writes 019f 80, and the second
    // visit starts with 019f 00.
    const Case cases[] = {
        {"Enter Esc", {"02bf 00", "02bf 80"}},
        {"Enter Down Down Enter Esc Esc", {"02bf 00", "01bf 80"}},
        {"Enter Down Down Down Enter Esc Esc", {"02bf 00", "019f 80"}},
        {"Enter Up Esc", {"02bf 00", "02bf 80"}},  // Esc keeps the group held on entry
        {"Enter Up Enter Esc Esc Enter Esc", {"02bf 00", "019f 80", "019f 00", "019f 80"}},
        {"Enter Down Enter Esc Esc", {"02bf 00", "02bf 80"}},  // group 1 shares 2BFh
        {"Right Enter Esc", {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        machine::MachineConfig cfg = serialConfig(dir);
        // This must be the path statusWrites reads, and be set before the run.
        cfg.tracePorts = dir / "ports.trace";
        runProgram(serterm::sertermMain, std::string(c.keys) + " snap s", cfg);
        EXPECT_EQ(statusWrites(dir), c.writes) << c.keys;
    }
}

}  // namespace
