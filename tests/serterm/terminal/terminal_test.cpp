/*
 * Runs the whole serial terminal program from scripted keys against a simulated four-channel card,
 * then checks the bytes sent, the text and attributes in named snapshots, and the hardware state
 * left at exit. A script joins a route to the terminal with the keys under test. Incoming data is
 * produced by the card's send hook, so a typed key that reaches the wire is what triggers the far
 * end's answer. Each run gets its own temporary directory, which has to outlive the snapshot
 * checks.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "serterm/flow/program.h"
#include "tests/serterm/card_run.h"
#include "tests/support/run.h"

using namespace testing_support;
using serterm_test::CardRun;
using serterm_test::FakeCard;
using serterm_test::runWithCard;
using serterm_test::serialConfig;

namespace {

constexpr unsigned normal = 0x07, reverse = 0x70;

// Port 0 programmed (IRQ 3), back to the top menu, then Telnet on port 0.
const std::string openThenTerminal = "Enter Enter Enter Enter Esc Esc Right Enter Enter ";
// Telnet on port 0, never opened.
const std::string straightToTerminal = "Right Enter Enter ";

// A far end that answers each trigger byte with a burst, all in before the terminal reads.
std::function<void(FakeCard&)> farEnd(std::map<std::uint8_t, std::string> bursts) {
    // Both lambdas hold their own copy of the map, because they run after this function's argument
    // is gone.
    return [bursts](FakeCard& card) {
        card.onSend = [bursts](FakeCard& c, int channel, std::uint8_t b) {
            auto it = bursts.find(b);
            // A byte with no entry gets no answer. The 3 matches the IRQ that openThenTerminal
            // programs for port 0.
            if (it != bursts.end()) c.receive(channel, it->second, 3);
        };
    };
}

TEST(Terminal, F2ReturnsAtOnceToTheSettingsScreen) {
    TempDir dir;
    CardRun run = runWithCard(straightToTerminal + "snap t F2 snap s", serialConfig(dir));
    const RunResult& r = run.result;
    EXPECT_EQ(r.cells("t", 0, 0, 29), "Terminal Emulator Version 1.0");
    EXPECT_EQ(r.cells("s", 0, 5, 16), "Config    Telnet");
    // The four addresses start at columns 5, 13, 21 and 29, so 33 characters take in the whole
    // list and the attribute checks below hit the first two entries.
    EXPECT_EQ(r.textRow("s", 22).substr(0, 33), "     03f8    02f8    02b0    02b8");
    EXPECT_EQ(r.attrAt("s", 22, 5), reverse);  // the port choice goes on with the same port
    EXPECT_EQ(r.attrAt("s", 22, 13), normal);
    EXPECT_TRUE(run.uarts[0].sent.empty());
}

TEST(Terminal, KeysSendTheirCharacter) {
    struct Case {
        const char* keys;
        std::vector<std::uint8_t> sent;
    };
    // Keys without a character, such as Up and Right, go out as a zero byte. F2 leaves the
    // terminal and adds nothing to what was sent.
    const Case cases[] = {
        {"\"A\"", {0x41}},      {"Enter", {0x0D}},    {"Up", {0x00}},
        {"Right", {0x00}},      {"Esc", {0x1B}},      {"Backspace", {0x08}},
        {"\"ab\"", {'a', 'b'}}, {"key:0000", {0x00}}, {"\"A\" F2", {0x41}},
    };
    for (const Case& c : cases) {
        // Sending has to work the same whether or not the port was opened first.
        for (const std::string& way : {straightToTerminal, openThenTerminal}) {
            TempDir dir;
            CardRun run = runWithCard(way + c.keys + " snap s", serialConfig(dir));
            EXPECT_EQ(run.uarts[0].sent, c.sent) << c.keys;
            for (std::size_t ch = 1; ch < 4; ++ch) EXPECT_TRUE(run.uarts[ch].sent.empty());
            // Nothing typed is echoed.
            EXPECT_EQ(run.result.textRow("s", 1), std::string(80, ' ')) << c.keys;
        }
    }
}

TEST(Terminal, ReceivedBytesGoThroughTheConsole) {
    TempDir dir;
    // The second burst gives its length, 6, because building a string from the bare literal would
    // stop at the NUL. Each later burst starts with LF, which puts EF on row 3 and IJ on row 4.
    CardRun run = runWithCard(
        openThenTerminal + "\"1\" \"2\" \"3\" snap s", serialConfig(dir),
        farEnd({{'1', "AB\nCD"}, {'2', std::string("\nEF\0GH", 6)}, {'3', "\nIJ\x1b[7m"}}));
    const RunResult& r = run.result;
    EXPECT_EQ(r.cells("s", 1, 0, 3), "AB ");
    EXPECT_EQ(r.cells("s", 2, 0, 3), "CD ");    // LF went out as CR LF
    EXPECT_EQ(r.cells("s", 3, 0, 5), "EF   ");  // the NUL ended that batch
    EXPECT_EQ(r.cells("s", 4, 0, 2), "IJ");
    EXPECT_EQ(r.textRow("s", 5), std::string(80, ' '));
}

TEST(Terminal, ReverseVideoLastsUntilTheFarEndEndsIt) {
    TempDir dir;
    // The attribute has to carry over from one burst to the next: "a" comes before the switch,
    // "bc" opens the second burst still reversed, and "d" follows the reset.
    CardRun run = runWithCard(openThenTerminal + "\"1\" \"2\" snap s", serialConfig(dir),
                              farEnd({{'1', "a\x1b[7m"}, {'2', "bc\x1b[0md"}}));
    const RunResult& r = run.result;
    EXPECT_EQ(r.cells("s", 1, 0, 4), "abcd");
    EXPECT_EQ(r.attrAt("s", 1, 0), normal);
    EXPECT_EQ(r.attrAt("s", 1, 1), reverse);
    EXPECT_EQ(r.attrAt("s", 1, 2), reverse);
    EXPECT_EQ(r.attrAt("s", 1, 3), normal);
}

TEST(Terminal, ALongBurstIsShownWhole) {
    // 40 lines of 60 characters: more than one batch holds.
    std::string burst;
    for (int i = 0; i < 40; ++i) {
        char line[64];
        // Three characters of label, a space, 55 letters and the LF make 60 bytes, so the burst is
        // 40 * 60 = 2400 bytes.
        std::snprintf(line, sizeof line, "L%02d %s\n", i, std::string(55, 'a' + i % 26).c_str());
        burst += line;
    }
    ASSERT_GT(burst.size(), 2048u);
    TempDir dir;
    CardRun run = runWithCard(openThenTerminal + "\"1\" wait 0.1 snap s", serialConfig(dir),
                              farEnd({{'1', burst}}));
    // The final LF leaves the cursor on an empty row 24, so rows 0 to 23 hold the last 24 of the
    // 40 lines, L16 to L39.
    for (int row = 0; row < 24; ++row) {
        char want[16];
        std::snprintf(want, sizeof want, "L%02d", 16 + row);
        EXPECT_EQ(run.result.cells("s", row, 0, 3), want) << row;
    }
    EXPECT_EQ(run.result.textRow("s", 24), std::string(80, ' '));
}

TEST(Terminal, EveryWayOutPutsBackWhatWasHooked) {
    struct Case {
        const char* name;
        std::string keys;
        int exitCode;
    };
    // Two cases let the keys run out while the port is still open and expect exit code 0. The
    // signal case expects 128 + 15 = 143.
    const Case cases[] = {
        {"Esc at the top menu", "Enter Enter Enter Enter Esc Esc Esc", 0},
        {"stop in the terminal", openThenTerminal + "\"x\"", 0},
        {"stop in the editor", "Enter Enter Enter Enter Enter Down", 0},
        {"signal", openThenTerminal + "\"!\" \"x\"", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        TempDir dir;
        CardRun run = runWithCard(c.keys, serialConfig(dir), [](FakeCard& card) {
            card.onSend = [](FakeCard&, int, std::uint8_t b) {
                // Raising the signal from the send hook makes it arrive while the program is in
                // the middle of sending a byte.
                if (b == '!') std::raise(SIGTERM);
            };
        });
        EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name;
        // The sentinel has to be back in every recorded vector, not just the one for IRQ 3.
        for (pc::InterruptHandler h : run.vectors) {
            EXPECT_EQ(h, &serterm_test::sentinelHandler) << c.name;
        }
        EXPECT_EQ(run.picMask, 0xFF) << c.name;
        EXPECT_EQ(run.uarts[0].ier, 0) << c.name;
        // Bit 0x08 is OUT2, which on a PC connects the UART's interrupt output to the bus. The 0b
        // looked for in the log below has that bit set, so finding it clear here shows it was
        // switched off.
        EXPECT_EQ(run.uarts[0].mcr & 0x08, 0) << c.name;
        // It was live before.
        EXPECT_NE(std::find(run.log.begin(), run.log.end(), "out 03fc 0b"), run.log.end())
            << c.name;
    }
}

}  // namespace
