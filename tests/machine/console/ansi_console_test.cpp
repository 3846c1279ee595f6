// The ANSI console: bytes written to standard output and the cells, attributes and cursor they
// leave on the text page.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "machine/pc/console.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

class CountingDisplay : public machine::Display {
  public:
    explicit CountingDisplay(int* beeps) : beeps_(beeps) {}
    void present(const machine::ScreenView&) override {}
    void beep() override { ++*beeps_; }

  private:
    int* beeps_;
};

struct Cells {
    int row, column;
    std::string text;
    int attr = -1;  // every cell of text in this attribute; -1: not looked at
};

struct Case {
    const char* name;
    std::vector<std::string> writes;  // separate writes: the console keeps its state between them
    std::vector<Cells> cells;
    int cursorRow, cursorColumn;
    bool mono = false;
};

const std::string esc = "\x1b";
std::string repeat(char c, int n) {
    return std::string(static_cast<std::size_t>(n), c);
}

// Every row blank in one attribute.
std::vector<Cells> blankPage(int attr) {
    std::vector<Cells> page;
    for (int row = 0; row < 25; ++row) page.push_back({row, 0, repeat(' ', 80), attr});
    return page;
}

// Each case: the bytes written, the cells they leave (every other cell is a blank in 07h) and
// where the cursor stands.
const std::vector<Case> cases = {
    {"LineFeedIsCrLf", {"AB\nCD"}, {{0, 0, "AB  ", 0x07}, {1, 0, "CD  ", 0x07}}, 1, 2},
    {"Column80MovesToTheNextRowAtOnce", {repeat('x', 80)}, {{0, 0, repeat('x', 80)}}, 1, 0},
    {"WrapsAtColumn80", {repeat('x', 80) + "y"}, {{0, 0, repeat('x', 80)}, {1, 0, "y "}}, 1, 1},
    {"WrapOffKeepsWritingColumn80",
     {esc + "[=7l" + repeat('x', 79) + "yz"},
     {{0, 0, repeat('x', 79) + "z"}},
     0,
     79},
    {"WrapBackOn",
     {esc + "[=7l" + esc + "[?7h" + repeat('x', 81)},
     {{0, 0, repeat('x', 80)}, {1, 0, "x"}},
     1,
     1},
    {"ScrollTakesTheCurrentAttribute",
     {esc + "[2;1HM" + esc + "[25;1H" + esc + "[44mB\n"},
     {{0, 0, "M", 0x07}, {23, 0, "B", 0x17}, {24, 0, repeat(' ', 80), 0x17}},
     24,
     0},
    {"ScrollByWrapAtTheBottomRightCorner",
     {esc + "[1;1HT" + esc + "[25;80HZ"},
     {{23, 79, "Z"}, {0, 0, " "}},
     24,
     0},
    {"ReverseAndBack", {esc + "[7mR" + esc + "[0mN"}, {{0, 0, "R", 0x70}, {0, 1, "N", 0x07}}, 0, 2},
    {"ReverseTwiceStaysReverse", {esc + "[7m" + esc + "[7mR"}, {{0, 0, "R", 0x70}}, 0, 1},
    {"SequenceSplitOverWrites",
     {esc + "[", "7", "mR", esc + "[0", "mN"},
     {{0, 0, "R", 0x70}, {0, 1, "N", 0x07}},
     0,
     2},
    {"Bold", {esc + "[1mX"}, {{0, 0, "X", 0x0F}}, 0, 1},
    {"Blink", {esc + "[5mX"}, {{0, 0, "X", 0x87}}, 0, 1},
    {"ConcealedMasksTheAttribute", {esc + "[44;8mX"}, {{0, 0, "X", 0x00}}, 0, 1},
    {"ConcealedKeepsBlinkAndBright", {esc + "[5;1;36;41;8mX"}, {{0, 0, "X", 0x88}}, 0, 1},
    // Reverse and concealed are masks on the attribute byte, and colours act on what they
    // leave.
    {"ColourThenReverse", {esc + "[31;7mX"}, {{0, 0, "X", 0x70}}, 0, 1},
    {"ReverseThenColour", {esc + "[7;31mX"}, {{0, 0, "X", 0x74}}, 0, 1},
    {"ReverseThenBackground", {esc + "[7;44mX"}, {{0, 0, "X", 0x10}}, 0, 1},
    {"ReverseThenConcealed", {esc + "[7;8mX"}, {{0, 0, "X", 0x00}}, 0, 1},
    {"ConcealedThenReverse", {esc + "[8;7mX"}, {{0, 0, "X", 0x70}}, 0, 1},
    {"ReverseKeepsBlinkAndBright", {esc + "[5;1;34;43;7mX"}, {{0, 0, "X", 0xF8}}, 0, 1},
    {"UnderlineOnColourIsBlue", {esc + "[4mX"}, {{0, 0, "X", 0x01}}, 0, 1},
    {"UnderlineOnMono", {esc + "[1;4mX"}, {{0, 0, "X", 0x09}}, 0, 1, true},
    {"AnsiColoursOnPcBits",
     {esc + "[31mR" + esc + "[32mG" + esc + "[33mY" + esc + "[34mB" + esc + "[35mM" + esc +
      "[36mC" + esc + "[37mW" + esc + "[30;47mK"},
     {{0, 0, "R", 0x04},
      {0, 1, "G", 0x02},
      {0, 2, "Y", 0x06},
      {0, 3, "B", 0x01},
      {0, 4, "M", 0x05},
      {0, 5, "C", 0x03},
      {0, 6, "W", 0x07},
      {0, 7, "K", 0x70}},
     0,
     8},
    {"Backgrounds",
     {esc + "[41mr" + esc + "[42mg" + esc + "[46;1mc" + esc + "[mn"},
     {{0, 0, "r", 0x47}, {0, 1, "g", 0x27}, {0, 2, "c", 0x3F}, {0, 3, "n", 0x07}},
     0,
     4},
    {"ExtendedColourIsNotBlink",
     {esc + "[38;5;196mX" + esc + "[48;2;1;2;3mY"},
     {{0, 0, "XY", 0x07}},
     0,
     2},
    {"CursorPosition", {esc + "[5;10H*" + esc + "[2;3f+"}, {{4, 9, "*"}, {1, 2, "+"}}, 1, 3},
    {"CursorPositionDefaults", {esc + "[3;3H" + esc + "[H*"}, {{0, 0, "*"}}, 0, 1},
    {"CursorPositionLastCell", {esc + "[25;80H"}, {}, 24, 79},
    {"CursorPositionOutsideThePageIgnoredWhole",
     {esc + "[3;5H" + esc + "[30;10H" + esc + "[26;1H" + esc + "[1;81H*"},
     {{2, 4, "*"}},
     2,
     5},
    {"MovesStopAtTheEdges", {esc + "[5;5H" + esc + "[10A"}, {}, 0, 4},
    {"DownStops", {esc + "[5;5H" + esc + "[30B"}, {}, 24, 4},
    {"RightStops", {esc + "[5;5H" + esc + "[100C"}, {}, 4, 79},
    {"LeftStops", {esc + "[5;5H" + esc + "[100D"}, {}, 4, 0},
    {"MovesDefaultToOne", {esc + "[5;5H" + esc + "[A" + esc + "[C" + esc + "[0C"}, {}, 3, 6},
    {"SaveAndRestore",
     {esc + "[3;4H" + esc + "[s", esc + "[10;10HQ" + esc + "[u"},
     {{9, 9, "Q"}},
     2,
     3},
    // Erasing the display, whatever its parameter, clears the whole page in the current
    // attribute and homes the cursor.
    {"EraseDisplay",
     {"junk" + esc + "[25;1Hlast" + esc + "[12;40H" + esc + "[44m" + esc + "[J"},
     blankPage(0x17),
     0,
     0},
    {"EraseDisplay0",
     {"junk" + esc + "[12;40H" + esc + "[44m" + esc + "[0J"},
     blankPage(0x17),
     0,
     0},
    {"EraseDisplay1",
     {esc + "[25;1Hlast" + esc + "[12;40H" + esc + "[44m" + esc + "[1J"},
     blankPage(0x17),
     0,
     0},
    {"EraseDisplay2",
     {"junk" + esc + "[25;1Hlast" + esc + "[12;40H" + esc + "[44m" + esc + "[2J"},
     blankPage(0x17),
     0,
     0},
    {"ClearAsARemoteShellSendsIt",
     {"old text" + esc + "[H" + esc + "[J"},
     {{0, 0, repeat(' ', 80), 0x07}},
     0,
     0},
    // Erasing the line, whatever its parameter, erases from the cursor to the end of the row.
    {"EraseLine",
     {"ABCDEF" + esc + "[1;3H" + esc + "[7m" + esc + "[K"},
     {{0, 0, "AB", 0x07}, {0, 2, repeat(' ', 78), 0x70}},
     0,
     2},
    {"EraseLine0",
     {"ABCDEF" + esc + "[1;3H" + esc + "[7m" + esc + "[0K"},
     {{0, 0, "AB", 0x07}, {0, 2, repeat(' ', 78), 0x70}},
     0,
     2},
    {"EraseLine1",
     {"ABCDEF\nGH" + esc + "[1;3H" + esc + "[7m" + esc + "[1K"},
     {{0, 0, "AB", 0x07}, {0, 2, repeat(' ', 78), 0x70}, {1, 0, "GH", 0x07}},
     0,
     2},
    {"EraseLine2",
     {"ABCDEF" + esc + "[1;3H" + esc + "[7m" + esc + "[2K"},
     {{0, 0, "AB", 0x07}, {0, 2, repeat(' ', 78), 0x70}},
     0,
     2},
    {"BackspaceCarriageReturnTab", {"AB\bC\rX\tT"}, {{0, 0, "X       T", 0x07}}, 0, 9},
    {"BackspaceDoesNotErase", {"AB\b"}, {{0, 0, "AB"}}, 0, 1},
    {"BackspaceStopsAtColumnZero", {"\b\bA"}, {{0, 0, "A"}}, 0, 1},
    {"TabAtTheEndOfARowWraps", {esc + "[1;78H\tZ"}, {{0, 77, "   "}, {1, 0, "Z"}}, 1, 1},
    // The final byte of a sequence the driver does not know is written; so is the byte after
    // an ESC that no '[' follows.
    {"UnknownFinalWritten",
     {"A" + esc + "[5XB" + esc + "[12;zC" + esc + "[6nD"},
     {{0, 0, "AXBzCD ", 0x07}},
     0,
     6},
    {"EscapeWithoutBracketWritesTheByte",
     {"A" + esc + "BC" + esc + "(0" + esc + "cD"},
     {{0, 0, "ABC(0cD "}},
     0,
     7},
    {"EscapeEscapeStartsAgain",
     {"A" + esc + esc + "[7mB"},
     {{0, 0, "A", 0x07}, {0, 1, "B", 0x70}},
     0,
     2},
    {"PrivateModesDropped",
     {"A" + esc + "[?2004hB" + esc + "[>5mC" + esc + "[?25l" + esc + "[4hD"},
     {{0, 0, "ABCD", 0x07}},
     0,
     4},
    // Mode 7 is the wrap with or without a prefix; '=' and any other mode is a video mode set,
    // which clears the page in 07h and homes the cursor.
    {"WrapOffWithoutPrefix", {esc + "[7l" + repeat('x', 81)}, {{0, 0, repeat('x', 80)}}, 0, 79},
    {"WrapOnWithoutPrefix",
     {esc + "[=7l" + esc + "[7h" + repeat('x', 81)},
     {{0, 0, repeat('x', 80)}, {1, 0, "x"}},
     1,
     1},
    {"VideoModeSetClearsAndHomes",
     {esc + "[44mjunk" + esc + "[25;1Hlast" + esc + "[=3h"},
     {{0, 0, repeat(' ', 80), 0x07}, {24, 0, repeat(' ', 80), 0x07}},
     0,
     0},
    {"VideoModeResetClearsAndHomesToo",
     {"junk" + esc + "[5;5H" + esc + "[=1l"},
     {{0, 0, repeat(' ', 80), 0x07}},
     0,
     0},
    {"VideoModeSetKeepsWrapAndAttribute",
     {esc + "[=7l" + esc + "[44m" + esc + "[=0h" + repeat('x', 81)},
     {{0, 0, repeat('x', 80), 0x17}},
     0,
     79},
    {"ParametersKeptInAByte",
     {esc + "[300C*" + esc + "[2;1H" + esc + "[256C+" + esc + "[3;1H" + esc + "[263;33m-"},
     {{0, 44, "*"}, {1, 1, "+"}, {2, 0, "-", 0x76}},
     2,
     1},
    {"ParameterInAByteCanPlaceTheCursor", {esc + "[261;266H*"}, {{4, 9, "*"}}, 4, 10},
    // Key reassignments are dropped, quoted strings and all.
    {"KeyReassignmentDroppedWhole",
     {"A" + esc + "[0;68;\"dir\";13pB" + esc + "[\"a;p=m\"p" + esc + "[65;\"x", "yz\";66pC"},
     {{0, 0, "ABC ", 0x07}},
     0,
     3},
    {"StringOutsideAKeyReassignmentDropped", {"A" + esc + "[\"x\"mB"}, {{0, 0, "AB ", 0x07}}, 0, 2},
    {"EscapeBreaksAString",
     {"A" + esc + "[\"xy" + esc + "[7mB"},
     {{0, 0, "A", 0x07}, {0, 1, "B", 0x70}},
     0,
     2},
    {"TooManyParametersDropped",
     {"A" + esc + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;7mB"},
     {{0, 0, "AB", 0x07}},
     0,
     2},
    {"ControlBreaksTheSequenceAndActs", {"A" + esc + "[12\nB"}, {{0, 0, "A "}, {1, 0, "B "}}, 1, 1},
    {"EscapeRestartsTheSequence",
     {"A" + esc + "[3" + esc + "[7mB"},
     {{0, 0, "AB"}, {0, 1, "B", 0x70}},
     0,
     2},
    {"HugeParameterDoesNotOverflow", {esc + "[99999999999999999999C"}, {}, 0, 79},
    {"UnendedStringEndsAtItsLimit",
     {"A" + esc + "[\"" + repeat('s', machine::AnsiConsole::maxStringBytes) + "tu"},
     {{0, 0, "Atu "}},
     0,
     3},
    {"OtherControlsAreGlyphs", {"\x01\x0c"}, {{0, 0, "\x01\x0c"}}, 0, 2},
};

class Console : public ::testing::TestWithParam<Case> {};

TEST_P(Console, LeavesCellsAttributesAndCursor) {
    const Case& c = GetParam();
    TempDir dir;
    auto cfg = headlessConfig(dir);
    if (c.mono) cfg.adapter = machine::Adapter::mono;
    int beeps = 0;
    machine::Machine m(cfg, machine::linuxHost(), std::make_unique<CountingDisplay>(&beeps));
    machine::bind(&m);
    for (const auto& w : c.writes) pc::consoleWrite(w);
    // The whole page: the cells listed, and blanks in 07h everywhere else.
    std::vector<int> wantChar(2000, ' '), wantAttr(2000, 0x07);
    for (const Cells& e : c.cells) {
        for (std::size_t i = 0; i < e.text.size(); ++i) {
            const std::size_t at = 80 * e.row + e.column + i;
            wantChar[at] = static_cast<std::uint8_t>(e.text[i]);
            wantAttr[at] = e.attr;
        }
    }
    const std::uint8_t* page = m.textPage();
    int wrong = 0;
    for (int i = 0; i < 2000 && wrong < 10; ++i) {
        if (page[2 * i] != wantChar[i] || (wantAttr[i] >= 0 && page[2 * i + 1] != wantAttr[i])) {
            ADD_FAILURE() << "cell " << i / 80 << "," << i % 80 << ": '" << page[2 * i] << "' "
                          << std::hex << int{page[2 * i + 1]} << ", want '"
                          << static_cast<char>(wantChar[i]) << "' " << wantAttr[i];
            ++wrong;
        }
    }
    EXPECT_EQ(m.video().cursorRow, c.cursorRow);
    EXPECT_EQ(m.video().cursorColumn, c.cursorColumn);
    EXPECT_EQ(beeps, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Console, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             return std::string(p.param.name);
                         });

// A program may place the cursor anywhere through the BIOS; the console's erasing and moving
// then act from the nearest cell of the page and write nothing beyond it; erasing leaves the
// cursor where it was.
TEST(ConsoleOffPage, EraseAndMovesStayOnThePage) {
    struct OffCase {
        std::uint8_t row, column;
        const char* bytes;
        int cursorRow, cursorColumn;
    };
    const OffCase offCases[] = {
        {200, 16, "\x1b[K", 200, 16},
        {30, 90, "\x1b[K", 30, 90},
        {255, 255, "\x1b[2A", 22, 79},
        {40, 3, "\x1b[3C", 24, 6},
        {25, 0, "\x1b[s\x1b[1;1H\x1b[u", 25, 0},
    };
    for (const OffCase& c : offCases) {
        TempDir dir;
        machine::Machine m(headlessConfig(dir), machine::linuxHost());
        machine::bind(&m);
        const std::size_t pageAt = static_cast<std::size_t>(m.textPage() - m.memory());
        std::fill(m.memory() + pageAt + 4000, m.memory() + pageAt + 0x8000, 0xA5);
        pc::setCursor(c.row, c.column);
        pc::consoleWrite(c.bytes);
        std::size_t changed = 0;
        for (std::size_t i = pageAt + 4000; i < pageAt + 0x8000; ++i)
            changed += m.memory()[i] != 0xA5;
        EXPECT_EQ(changed, 0u) << c.bytes << " from " << int{c.row} << "," << int{c.column};
        EXPECT_EQ(m.video().cursorRow, c.cursorRow) << c.bytes;
        EXPECT_EQ(m.video().cursorColumn, c.cursorColumn) << c.bytes;
    }
    // Erasing the line from an off-page cursor blanks the last row from its column on.
    TempDir dir;
    machine::Machine m(headlessConfig(dir), machine::linuxHost());
    machine::bind(&m);
    pc::consoleWrite("\x1b[25;1H" + repeat('x', 79));
    pc::setCursor(200, 70);
    pc::consoleWrite("\x1b[K");
    EXPECT_EQ(m.textPage()[160 * 24 + 2 * 69], 'x');
    EXPECT_EQ(m.textPage()[160 * 24 + 2 * 70], ' ');
}

TEST(ConsoleBell, BeepsAndWritesNothing) {
    TempDir dir;
    int beeps = 0;
    machine::Machine m(headlessConfig(dir), machine::linuxHost(),
                       std::make_unique<CountingDisplay>(&beeps));
    machine::bind(&m);
    pc::consoleWrite("A\aB");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(m.textPage()[2], 'B');
    EXPECT_EQ(m.video().cursorColumn, 2);
}

TEST(ConsolePrintf, GoesThroughTheSameConsole) {
    TempDir dir;
    machine::Machine m(headlessConfig(dir), machine::linuxHost());
    machine::bind(&m);
    pc::consolePrintf("%s%04x%s\n", "\x1b[7m", 0x3f8, "\x1b[0m");
    pc::consolePrintf("%s", "ok");
    const std::uint8_t* page = m.textPage();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page), 1), "0");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(page[2 * i], "03f8"[i]);
        EXPECT_EQ(page[2 * i + 1], 0x70);
    }
    EXPECT_EQ(page[160], 'o');
    EXPECT_EQ(page[161], 0x07);
}

// Standard output writes runs of characters along the row at once: whatever the bytes and
// however they are cut into writes, the page, the cursor and the attribute end as the driver's
// byte-by-byte path leaves them (each LF as CR LF), with wrap on and off, sequences split
// between writes and the cursor placed off the page.
TEST(ConsoleRuns, LeaveWhatTheDriverLeavesByteByByte) {
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyz0123456789 .:-\r\n\b\t\x1b[;=?7hlmHJKABCDsu\"p\x80\xb3\xff";
    std::mt19937 gen(2024);
    for (int round = 0; round < 40; ++round) {
        TempDir dirA, dirB;
        machine::Machine a(headlessConfig(dirA), machine::linuxHost()),
            b(headlessConfig(dirB), machine::linuxHost());
        std::string bytes;
        const int length = 200 + static_cast<int>(gen() % 3000);
        for (int i = 0; i < length; ++i) {
            // Mostly plain text, so that long runs and wraps come up.
            bytes += gen() % 4 != 0 ? static_cast<char>('A' + gen() % 26)
                                    : alphabet[gen() % alphabet.size()];
        }
        if (round % 5 == 4) {
            a.video().cursorRow = b.video().cursorRow = static_cast<std::uint8_t>(gen() % 40);
            a.video().cursorColumn = b.video().cursorColumn = static_cast<std::uint8_t>(gen() % 90);
        }
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(1 + gen() % 300, bytes.size() - at);
            machine::consoleOutput(a.console(), std::string_view(bytes).substr(at, n));
            at += n;
        }
        for (char c : bytes) {
            if (c == '\n') b.console().put('\r');
            b.console().put(static_cast<std::uint8_t>(c));
        }
        ASSERT_TRUE(std::equal(a.textPage(), a.textPage() + 4000, b.textPage()))
            << "round " << round;
        EXPECT_EQ(a.video().cursorRow, b.video().cursorRow) << "round " << round;
        EXPECT_EQ(a.video().cursorColumn, b.video().cursorColumn) << "round " << round;
        EXPECT_EQ(a.console().attribute(), b.console().attribute()) << "round " << round;
        EXPECT_EQ(a.console().wrap(), b.console().wrap()) << "round " << round;
    }
}

// A string printed as it is ("%s") is cut where formatting into the 4 KiB buffer cuts it.
TEST(ConsolePrintf, AStringAsItIsIsCutAsAFormattedOne) {
    TempDir dir;
    machine::Machine m(headlessConfig(dir), machine::linuxHost());
    machine::bind(&m);
    const std::string text = std::string(4094, 'a') + "bc";
    pc::consolePrintf("%s", text.c_str());
    const std::uint8_t* page = m.textPage();
    // 4095 characters: 51 rows of 80 scrolled through, the last row holds 15 of them.
    EXPECT_EQ(m.video().cursorColumn, 4095 % 80);
    EXPECT_EQ(page[160 * 24 + 2 * (4095 % 80 - 1)], 'b');
    EXPECT_EQ(page[160 * 24 + 2 * (4095 % 80)], ' ');
}

}  // namespace
