/*
 * Runs the whole program on key scripts that open the hardware window, then compares screen
 * snapshots with the settings left behind. The screen is checked as it stood at each snap, whereas
 * portText and cardBasePort are read after the run has returned and so show its final state. The
 * tests follow the window from opening through edits of the port field to leaving and reopening
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// Every script starts with Esc, which ends the welcome screen (the main menu ignores it), then
// Down and Enter on "2. Config".
RunResult runConfig(const TempDir& dir, const std::string& keys) {
    return runProgram(tazvel::tazvelMain, "Esc Down Enter " + keys, headlessConfig(dir));
}

// The field is compared as exactly three characters, so leading blanks count: "  2" and "002" are
// different texts for the same port.
std::string portText() {
    const auto& f = tazvel::settings().portText;
    return std::string(reinterpret_cast<const char*>(f.text), 3);
}

TEST(HardwareConfig, WindowAsOpenedWithTheDeliveredSettings) {
    TempDir dir;
    RunResult r = runConfig(dir, "snap open");
    const char* rows[] = {
        "╔══════════════════════════════════════╗", "║         hardware config              ║",
        "║──────────────────────────────────────║", "║ 1.resolution..............[12] bits  ║",
        "║ 2.total channels..........[16]       ║", "║ 3.address set: [170]                 ║",
        "║   A/D port address.....[   ] HEX     ║", "║                                      ║",
        "╚══════════════════════════════════════╝",
    };
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(r.cells("open", 7 + i, 30, 40), rows[i]);
        for (int c = 30; c < 70; ++c) {
            // Cells 56-58 of row 13 are the entry field, which has its own attribute until the
            // first edit gives it another.
            unsigned want = (7 + i == 13 && c >= 56 && c <= 58) ? 0x0Fu : 0x3Fu;
            ASSERT_EQ(r.attrAt("open", 7 + i, c), want) << "row " << 7 + i << " column " << c;
        }
    }
    // "170" is shown while the card is still addressed at its delivered base.
    EXPECT_EQ(tazvel::settings().cardBasePort, 0x278);
}

TEST(HardwareConfig, EditsSetTheBasePortFromTheField) {
    // Digits enter at the right and push the others left. On the blank field 2 gives "  2", but a
    // second edit starts from what the first left, so 300 followed by 2 becomes "002". Letters are
    // not taken although the text is read as hex, so "F" and "5" leave only "  5". The attribute
    // changes with the first Enter and stays changed after the edit.
    struct Case {
        const char* keys;
        const char* field;  // the field on the screen after the edits
        const char* text;   // portText
        unsigned port;
        unsigned fieldAttr;
    } cases[] = {
        {"", "   ", "170", 0x278, 0x0F},
        {"Enter Enter", "   ", "170", 0x170, 0x7F},  // no digit: the unchanged text decides
        {"Enter \"300\"", "300", "300", 0x300, 0x7F},
        {"Enter \"2\" Enter", "  2", "  2", 0x002, 0x7F},
        {"Enter \"300\" Enter \"2\" Enter", "002", "002", 0x002, 0x7F},
        {"Enter \"a\" Left Esc Up \"F\" \"5\" Enter", "  5", "  5", 0x005, 0x7F},
        {"\"9\" Up Enter \"278\"", "278", "278", 0x278, 0x7F},  // keys before Enter do nothing
        {"Enter \"2345\"", "234", "234", 0x234, 0x7F},          // the third digit ends the edit
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.keys);
        RunResult r = runConfig(dir, std::string(c.keys) + " snap edited");
        // "170" stands where the first edit found it, the window is never redrawn.
        EXPECT_EQ(r.cells("edited", 12, 47, 5), "[170]");
        EXPECT_EQ(r.cells("edited", 10, 32, 35), "1.resolution..............[12] bits");
        EXPECT_EQ(r.cells("edited", 11, 32, 30), "2.total channels..........[16]");
        EXPECT_EQ(r.cells("edited", 13, 56, 3), c.field);
        EXPECT_EQ(portText(), c.text);
        for (int col = 56; col <= 58; ++col) EXPECT_EQ(r.attrAt("edited", 13, col), c.fieldAttr);
        EXPECT_EQ(tazvel::settings().cardBasePort, c.port);
    }
}

// No Enter follows the third digit, so the port checked at the end shows that filling the field is
// enough to set it and that Esc does not undo it.
TEST(HardwareConfig, EscRedrawsTheMainMenuWithItsBarOnConfig) {
    TempDir dir;
    RunResult r = runConfig(dir, "Enter \"300\" Esc snap back");
    for (int row = 1; row <= 23; ++row) {
        for (int c = 1; c <= 78; ++c) {
            unsigned want = (row == 9 && c >= 3 && c <= 26) ? 0x70u : 0x5Fu;
            ASSERT_EQ(r.attrAt("back", row, c), want) << "row " << row << " column " << c;
        }
    }
    // The 32 blanks put the block at column 62. It belongs to the main menu's screen, so the
    // window's cells on this row must have been redrawn, not just blanked.
    EXPECT_EQ(r.cells("back", 13, 30, 40), std::string(32, ' ') + "█" + std::string(7, ' '));
    EXPECT_EQ(tazvel::settings().cardBasePort, 0x300);
}

TEST(HardwareConfig, TheNextVisitShowsTheLastText) {
    TempDir dir;
    RunResult r = runConfig(dir, "Enter \"300\" Esc Enter snap again");
    // The kept text appears in the brackets of row 12, while the entry field below opens blank
    // again.
    EXPECT_EQ(r.cells("again", 12, 47, 5), "[300]");
    EXPECT_EQ(r.cells("again", 13, 55, 5), "[   ]");
}

}  // namespace
