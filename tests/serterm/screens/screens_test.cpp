/*
 * Drives serterm's menus and settings editor with scripted keys and checks what the user sees and
 * what reaches the hardware. A case builds its key string from the top menu, runs the program in a
 * temporary folder of its own, and then compares snapshot cells and attributes, so no case depends
 * on an earlier one. Row 22 shows the four port addresses with their open marks, and row 23 the
 * settings of the highlighted port. Tests that care about the UART run with a fake card instead,
 * whose log of port writes is filtered by address and compared in order.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "serterm/flow/program.h"
#include "tests/serterm/card_run.h"
#include "tests/support/run.h"

using namespace testing_support;
using serterm_test::serialConfig;

namespace {

constexpr unsigned normal = 0x07, reverse = 0x70;
// Start column and width of each value in row 23, in the order baud rate, parity, stop bits, data
// length, IRQ. "  Baud Rate:" fills columns 0 to 11, so the rate starts at 12. Its field is five
// wide, which is why four-digit rates are compared with a space after them.
constexpr int valueColumns[] = {12, 27, 40, 56, 65};
constexpr int valueWidths[] = {5, 1, 1, 1, 1};

// Config, group 0, port 0: the editor on the baud rate.
const std::string intoEditor = "Enter Enter Enter ";

TEST(Editor, ValuesWrapAtTheirLimits) {
    struct Case {
        const char* keys;
        int field;         // the field that is highlighted afterwards and checked
        const char* text;  // its value as shown
    };
    // Every case starts from the defaults 2400, 0, 1, 8 and 3. Four Lefts on the data length make
    // a full turn, 8, 7, 6, 5 and back to 8, while three Lefts on the IRQ stop exactly at its
    // lower limit, 0.
    const Case cases[] = {
        {"Right", 0, "4800 "},
        {"Right Right", 0, "9600 "},
        {"Right Right Right", 0, "1200 "},  // 9600 → 1200
        {"Left", 0, "1200 "},
        {"Left Left", 0, "9600 "},  // 1200 → 9600
        {"Down Right", 1, "1"},
        {"Down Right Right Right", 1, "0"},  // 2 → 0
        {"Down Left", 1, "2"},               // 0 → 2
        {"Down Down Left", 2, "2"},          // 1 → 2
        {"Down Down Right", 2, "2"},
        {"Down Down Right Right", 2, "1"},  // 2 → 1
        {"Down Down Down Right", 3, "5"},   // 8 → 5
        {"Down Down Down Left Left Left Left", 3, "8"},
        {"Up Left Left Left", 4, "0"},
        {"Up Left Left Left Left", 4, "7"},  // 0 → 7
        {"Up Right Right Right Right", 4, "7"},
        {"Up Right Right Right Right Right", 4, "0"},  // 7 → 0
        {"Up", 4, "3"},                                // up from the baud rate: the IRQ
        {"Up Down", 0, "2400 "},                       // down from the IRQ: the baud rate
        {"Down Down Down Down Down", 0, "2400 "},
        {"Up Up", 3, "8"},
        {"\"x\" Backspace F2", 0, "2400 "},  // ignored keys
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r =
            runProgram(serterm::sertermMain, intoEditor + c.keys + " snap s", serialConfig(dir));
        const int col = valueColumns[c.field];
        EXPECT_EQ(r.cells("s", 23, col, valueWidths[c.field]), c.text) << c.keys;
        // All five fields are checked, so a highlight left behind on the previous field fails as
        // well as one missing from the new field.
        for (int f = 0; f < 5; ++f) {
            for (int i = 0; i < valueWidths[f]; ++i) {
                EXPECT_EQ(r.attrAt("s", 23, valueColumns[f] + i), f == c.field ? reverse : normal)
                    << c.keys << " field " << f;
            }
        }
    }
}

// The writes the fake card saw to ports starting with prefix.
std::vector<std::string> writes(const serterm_test::CardRun& run, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : run.log) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The order of the writes is kept, and the callers compare it.
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// Writing 80 to the line control register turns 3F8h and 3F9h into the divisor latch. The divisor
// 0030 is 48, and 115200 / 48 = 2400 baud. Writing 03 closes the latch and sets 8 data bits, no
// parity and 1 stop bit; only then does 3F9h mean the interrupt enable register again. The last
// value, 0b, raises DTR, RTS and OUT2.
const std::vector<std::string> program3f8{"out 03fb 80", "out 03f8 30", "out 03f9 00",
                                          "out 03fb 03", "out 03fb 03", "out 03f9 01",
                                          "out 03fc 0b"};
// On the way out: receive interrupt and OUT2 off.
const std::vector<std::string> release3f8{"out 03f9 00", "out 03fc 03"};

TEST(Editor, EscUndoesTheChangesAndTheOpenMark) {
    struct Case {
        const char* keys;
        std::size_t programmings;  // times the UART at 3F8h was programmed
    };
    const Case cases[] = {
        {"Right Down Right Down Right Up Up Left Esc", 0},
        // Opened first, then edited and left: the mark goes, the first programming stays.
        {"Enter Enter Right Right Down Left Esc", 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        serterm_test::CardRun run =
            serterm_test::runWithCard(intoEditor + c.keys + " snap s", serialConfig(dir));
        const RunResult& r = run.result;
        EXPECT_EQ(
            r.textRow("s", 23),
            "  Baud Rate:2400    Parity:0    StopBit:1    DataLength:8    IRQ:3              ")
            << c.keys;
        EXPECT_EQ(r.cells("s", 22, 4, 1), " ") << c.keys;
        std::vector<std::string> want;
        for (std::size_t i = 0; i < c.programmings; ++i) {
            want.insert(want.end(), program3f8.begin(), program3f8.end());
        }
        // A port that was programmed is released at exit even though Esc took its mark away. One
        // that was never programmed gets no writes at all, so the expected list stays empty.
        if (c.programmings > 0) want.insert(want.end(), release3f8.begin(), release3f8.end());
        EXPECT_EQ(writes(run, "out 03f"), want) << c.keys;
    }
}

TEST(Editor, EnterProgramsThePortEvenUnchanged) {
    TempDir dir;
    serterm_test::CardRun run = serterm_test::runWithCard(
        intoEditor + "Enter snap a Enter Enter snap b", serialConfig(dir));
    const RunResult& r = run.result;
    EXPECT_EQ(r.cells("a", 22, 4, 5), "*03f8");
    EXPECT_EQ(r.cells("b", 22, 4, 5), "*03f8");
    // Two programmings but a single release: the port is let go once, when the program ends, and
    // not between the two.
    std::vector<std::string> want = program3f8;
    want.insert(want.end(), program3f8.begin(), program3f8.end());
    want.insert(want.end(), release3f8.begin(), release3f8.end());
    EXPECT_EQ(writes(run, "out 03f"), want);
}

TEST(Editor, ChangedSettingsReachTheUartOfTheSelectedPort) {
    TempDir dir;
    // Port 1 (2F8h): 9600, even, 2 stop bits, 7 data bits, IRQ 4.
    serterm_test::CardRun run = serterm_test::runWithCard(
        "Enter Enter Right Enter Right Right Down Right Right Down Right Down Left Down "
        "Right Enter snap s",
        serialConfig(dir));
    // The divisor 0c is 12, and 115200 / 12 = 9600. The line control value 1e is 11110 in binary:
    // 10 for 7 data bits, then one bit each for 2 stop bits, parity on and parity even.
    const std::vector<std::string> want{"out 02fb 80", "out 02f8 0c", "out 02f9 00",
                                        "out 02fb 1e", "out 02fb 1e", "out 02f9 01",
                                        "out 02fc 0b", "out 02f9 00", "out 02fc 03"};
    EXPECT_EQ(writes(run, "out 02f"), want);
    // Line 4 unmasked, then masked again on the way out.
    EXPECT_EQ(writes(run, "out 0021"), (std::vector<std::string>{"out 0021 ef", "out 0021 ff"}));
    EXPECT_EQ(run.vectors[4], &serterm_test::sentinelHandler);
}

TEST(GroupChoice, EnterOnTheHeldGroupKeepsTheMarksAnotherClearsThem) {
    TempDir dir;
    // Ports 0 and 1 are both programmed first. Esc and Enter then choose the same group again, and
    // Esc, Down, Enter the next one, where the blanks before the addresses show that no mark came
    // along.
    RunResult r = runProgram(
        serterm::sertermMain,
        intoEditor + "Enter Right Enter Enter Esc Enter snap same Esc Down Enter snap other",
        serialConfig(dir));
    EXPECT_EQ(r.cells("same", 22, 4, 13), "*03f8   *02f8");
    EXPECT_EQ(r.textRow("other", 22).substr(0, 33), "     02a0    02a8    02b0    02b8");
}

TEST(GroupChoice, UpAndDownWrapAndHighlightTheWholeGroup) {
    struct Case {
        const char* keys;
        const char* row;
    };
    // There are four groups, so four Downs come back to the first, and Up from the first lands on
    // the last.
    const Case cases[] = {
        {"Up", "     0180    0188    0190    0198"},
        {"Down", "     02a0    02a8    02b0    02b8"},
        {"Down Down", "     01a0    01a8    01b0    01b8"},
        {"Up Down", "     03f8    02f8    02b0    02b8"},
        {"Down Down Down Down", "     03f8    02f8    02b0    02b8"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r = runProgram(serterm::sertermMain, std::string("Enter ") + c.keys + " snap s",
                                 serialConfig(dir));
        EXPECT_EQ(r.textRow("s", 22).substr(0, 33), c.row) << c.keys;
        for (int ch = 0; ch < 4; ++ch) {
            for (int i = 0; i < 4; ++i) {
                // Each channel takes eight columns, with its mark at 8 * ch + 4 and the four
                // digits of its address from 8 * ch + 5.
                EXPECT_EQ(r.attrAt("s", 22, 8 * ch + 5 + i), reverse) << c.keys;
            }
        }
    }
}

TEST(PortChoice, LeftAndRightWrapInBothModes) {
    struct Case {
        const char* keys;
        int port;
    };
    // "Enter Enter" reaches the port choice through Config and "Right Enter" through Telnet, both
    // on port 0. In the last case the port goes 0, 3, 0, 1.
    const Case cases[] = {
        {"Enter Enter Left", 3},
        {"Enter Enter Right", 1},
        {"Enter Enter Left Left", 2},
        {"Enter Enter Right Left", 0},
        {"Right Enter Left", 3},
        {"Right Enter Right Right", 2},
        {"Right Enter Left Right Right", 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r =
            runProgram(serterm::sertermMain, std::string(c.keys) + " snap s", serialConfig(dir));
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(r.attrAt("s", 22, 8 * ch + 5), ch == c.port ? reverse : normal)
                << c.keys << " channel " << ch;
        }
    }
}

TEST(PortChoice, RecordsBelongToTheChannelPosition) {
    TempDir dir;
    // Port 1 gets 4800; back on port 0 the default shows, on port 1 the change.
    RunResult r = runProgram(serterm::sertermMain,
                             "Enter Enter Right Enter Right Enter Left snap p0 Right snap p1",
                             serialConfig(dir));
    // Both snapshots are taken in the port choice, where row 23 follows the highlighted port
    // without the editor being opened.
    EXPECT_EQ(r.cells("p0", 23, 12, 5), "2400 ");
    EXPECT_EQ(r.cells("p1", 23, 12, 5), "4800 ");
}

TEST(PortChoice, TelnetEnterGoesToTheTerminalOpenedOrNot) {
    TempDir dir;
    RunResult r =
        runProgram(serterm::sertermMain, "Right Enter Right Enter snap s", serialConfig(dir));
    EXPECT_EQ(r.textRow("s", 0),
              "Terminal Emulator Version 1.0                                                   ");
    // A blank row 22 shows that the port addresses are gone and the terminal has the screen,
    // though port 1 was never programmed.
    EXPECT_EQ(r.textRow("s", 22), std::string(80, ' '));
}

}  // namespace
