// Host keys as ncurses reads them, turned into PC key codes.
#include <curses.h>
#include <gtest/gtest.h>

#include "machine/host/terminal/terminal_keys.h"
#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

namespace {

using machine::HostInput;
using machine::translateTerminalKey;

// One row of the table below: a key as ncurses hands it over, and the PC key code it must become.
struct KeyCase {
    // Tells a KEY_ constant from a character. The two number ranges overlap, so the value alone is
    // ambiguous: KEY_UP is 259, which is also the character U+0103.
    bool keyCode;
    std::uint32_t value;
    // Scan code in the high byte, character in the low byte: 'a' is scan code 1Eh with 61h, so
    // 0x1E61. A cursor key has character 0, and é has scan code 0 with its code page 437 byte,
    // 82h.
    std::uint16_t want;
};

TEST(TerminalKeys, FunctionKeysAndCharactersBecomePcKeyCodes) {
    const KeyCase cases[] = {
        {true, KEY_UP, 0x4800},    {true, KEY_DOWN, 0x5000},      {true, KEY_LEFT, 0x4B00},
        {true, KEY_RIGHT, 0x4D00}, {true, KEY_HOME, 0x4700},      {true, KEY_END, 0x4F00},
        {true, KEY_PPAGE, 0x4900}, {true, KEY_NPAGE, 0x5100},     {true, KEY_IC, 0x5200},
        {true, KEY_DC, 0x5300},    {true, KEY_BACKSPACE, 0x0E08}, {true, KEY_ENTER, 0x1C0D},
        {true, KEY_F(1), 0x3B00},  {true, KEY_F(2), 0x3C00},      {true, KEY_F(10), 0x4400},
        {true, KEY_F(13), 0x5400}, {true, KEY_F(22), 0x5D00},     {true, KEY_BTAB, 0x0F00},
        {false, '\r', 0x1C0D},     {false, 0x1B, 0x011B},         {false, 0x7F, 0x0E08},
        {false, 0x08, 0x0E08},     {false, '\t', 0x0F09},         {false, ' ', 0x3920},
        {false, 'a', 0x1E61},      {false, 'A', 0x1E41},          {false, 'z', 0x2C7A},
        {false, '0', 0x0B30},      {false, '9', 0x0A39},          {false, '!', 0x0221},
        {false, '/', 0x352F},      {false, '\\', 0x2B5C},         {false, '~', 0x297E},
        {false, 0x01, 0x1E01},     {false, 0x03, 0x2E03},         {false, 0x1A, 0x2C1A},
        {false, '\n', 0x240A},     {false, U'é', 0x0082},         {false, U'½', 0x00AB},
    };
    // Carriage return and line feed stay apart here: '\r' is Enter (0x1C0D), '\n' is Ctrl-J
    // (0x240A).
    for (const KeyCase& c : cases) {
        auto in = translateTerminalKey(c.keyCode, c.value);
        // Fatal, because the checks after it dereference the result.
        ASSERT_TRUE(in.has_value()) << std::hex << c.value;
        EXPECT_EQ(in->kind, HostInput::Kind::key) << std::hex << c.value;
        EXPECT_EQ(in->code, c.want) << std::hex << "key " << c.value;
    }
}

TEST(TerminalKeys, CtrlBackslashIsTheCommandKeyAndUnknownKeysAreDropped) {
    auto command = translateTerminalKey(false, 0x1C);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->kind, HostInput::Kind::command);
    auto shiftedPageUp = translateTerminalKey(true, KEY_SPREVIOUS);
    ASSERT_TRUE(shiftedPageUp.has_value());
    EXPECT_EQ(shiftedPageUp->kind, HostInput::Kind::scrollBack);
    EXPECT_EQ(shiftedPageUp->code, 0x4900) << "PgUp for a program when nothing is kept";
    // The first entry spells out the pair type, which the bare braces after it then take. F11 and
    // F12 are dropped although F10 and F13 have codes.
    for (auto [keyCode, value] : {std::pair<bool, std::uint32_t>{true, KEY_MOUSE},
                                  {true, KEY_F(30)},
                                  {true, KEY_F(11)},
                                  {true, KEY_F(12)},
                                  {true, KEY_F(23)},
                                  {true, KEY_F(24)},
                                  {false, U'€'},
                                  {false, U'☺'}}) {
        EXPECT_FALSE(translateTerminalKey(keyCode, value).has_value()) << std::hex << value;
    }
}

// Alt with a letter or a digit is the PC's Alt key: scan code, character 0, whatever the shift.
TEST(TerminalKeys, AltWithALetterOrDigitIsThePcAltKey) {
    // Both cases of a letter give one code. The digits run from 78h for 1 to 80h for 9, and 0
    // follows at 81h.
    const std::pair<std::uint32_t, std::uint16_t> cases[] = {
        {'a', 0x1E00}, {'A', 0x1E00}, {'x', 0x2D00}, {'q', 0x1000}, {'m', 0x3200},
        {'Z', 0x2C00}, {'1', 0x7800}, {'5', 0x7C00}, {'9', 0x8000}, {'0', 0x8100},
    };
    for (auto [ch, want] : cases) {
        auto in = machine::translateAltKey(ch);
        ASSERT_TRUE(in.has_value()) << char(ch);
        EXPECT_EQ(in->kind, HostInput::Kind::key) << char(ch);
        EXPECT_EQ(in->code, want) << std::hex << "Alt-" << char(ch);
    }
    // Anything else after ESC is a key of its own.
    for (std::uint32_t ch : {std::uint32_t{'['}, std::uint32_t{' '}, std::uint32_t{0x1B},
                             std::uint32_t{'-'}, std::uint32_t{U'é'}}) {
        EXPECT_FALSE(machine::translateAltKey(ch).has_value()) << std::hex << ch;
    }
}

// Through the real terminal: serterm's terminal on a far end that shows each byte it gets in
// hex. Alt-x and Alt-5 go out as 00h, as the PC sends its Alt keys; F11 and F12 send nothing.
TEST(TerminalKeys, AltKeysGoOutAsOnThePcAndF11F12AreNotGiven) {
    if (!terminal_test::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    testing_support::TempDir dir;
    terminal_test::TmuxPane pane(dir, "tmux-256color");
    // Raw mode passes each byte on at once, unedited, and READY is printed only after it is set.
    // With -w1 od prints one byte to a row, and -v keeps it from folding the second of two equal
    // 00 rows into "*".
    const std::string farEnd = "exec:stty raw -echo; echo READY; exec od -An -tx1 -w1 -v";
    // The split "EX""IT" keeps the echoed command line from matching the later wait for EXIT=0.
    pane.typeLine(
        "env XDG_RUNTIME_DIR=" + terminal_test::shellQuote(dir.path().string()) + " " +
        pane.programCommand("serterm", "--uart=3f8=" + terminal_test::shellQuote(farEnd)) +
        "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("Config")) << pane.text();
    // Port 0 programmed, back to the top menu, then Telnet on port 0.
    for (const char* k :
         {"Enter", "Enter", "Enter", "Enter", "Escape", "Escape", "Right", "Enter", "Enter"}) {
        pane.press(k);
    }
    ASSERT_TRUE(pane.waitForText("READY")) << pane.text();
    // M-x is tmux's name for Alt-x. The b goes last as an end marker: once its 62 shows, whatever
    // F11 or F12 had sent would stand before it.
    for (const char* k : {"a", "M-x", "M-5", "F11", "F12", "b"}) pane.press(k);
    ASSERT_TRUE(pane.waitForText(" 62")) << pane.text();
    std::string sent;
    for (std::string row : pane.rows()) {
        // On a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        // A row from od is a space and two hex digits, such as " 61"; the length test passes over
        // longer rows of the screen.
        if (row.size() == 3 && row[0] == ' ') sent += row.substr(1) + " ";
    }
    EXPECT_EQ(sent, "61 00 00 62 ");
    pane.leave();
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

TEST(TerminalStart, NoTerminalOnStandardInputOrOutputIsAStartupError) {
    std::string err;
    // No option is given, yet the message names --display=terminal: that is the display used by
    // default.
    EXPECT_EQ(testing_support::runBinary("tazvel", {}, &err), 2);
    EXPECT_EQ(err,
              "tazvel: --display=terminal needs a terminal on standard input and output; use "
              "--display=headless\n");
}

}  // namespace
