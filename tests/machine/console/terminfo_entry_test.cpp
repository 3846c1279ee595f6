// The terminal description the commands on exec: lines get, held against the console itself:
// each string it has acts on the page as terminfo means it, and it has none of what the console
// lacks.
#include <curses.h>
#include <gtest/gtest.h>
#include <term.h>

#include <cstdlib>
#include <map>
#include <string>

#include "machine/host/serial/exec_terminal.h"
#include "machine/pc/console.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

// term.h defines these as macros over the current terminal.
#undef lines
#undef columns

using namespace testing_support;

namespace {

// Presents nothing and keeps the beep count in the object itself, so a test reads it through a
// plain pointer while the machine owns the display.
class CountingDisplay : public machine::Display {
  public:
    void present(const machine::ScreenView&) override {}
    void beep() override { ++beeps; }
    int beeps = 0;
};

// The entry is loaded once for the suite, because the curses lookups (tigetstr, tparm and their
// kin) all work on one current terminal per process. Each test gets a fresh machine, so it starts
// with a blank page, normal attributes and the cursor at 0,0.
class TerminfoEntry : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const machine::ExecTerminal t = machine::execTerminal();
        ASSERT_EQ(t.term, "dospc-ansi") << "the build compiles the console's entry";
        // setupterm looks in TERMINFO when it is called, so the variable has to be set first.
        setenv("TERMINFO", t.terminfoDir.c_str(), 1);
        int err = 0;
        // With a place for the error code, setupterm returns a failure instead of printing it and
        // ending the process.
        ASSERT_EQ(setupterm(t.term.c_str(), -1, &err), OK) << err;
    }
    void SetUp() override {
        auto d = std::make_unique<CountingDisplay>();
        // Taken before the move, after which d is empty. The pointer is good for as long as m
        // lives.
        display = d.get();
        m = std::make_unique<machine::Machine>(headlessConfig(dir), machine::linuxHost(),
                                               std::move(d));
        machine::bind(m.get());
    }
    // Runs before the fixture's members are destroyed, so the binding does not outlast the machine
    // it points to.
    void TearDown() override { machine::bind(nullptr); }

    static std::string cap(const char* name) {
        const char* s = tigetstr(name);
        // tigetstr gives null for a string the entry lacks and -1 for a name that is not a string
        // capability. Both become "", so a misspelt name looks just like an absent one.
        if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return "";
        return s;
    }
    // A capability with its parameters filled in, through the console.
    void send(const char* name, long p1 = 0, long p2 = 0) {
        const std::string s = cap(name);
        // A failed ASSERT leaves only send, not the test that called it.
        ASSERT_FALSE(s.empty()) << name << " is not in the entry";
        // tparm may be variadic, so all nine parameters are passed as longs; a string ignores
        // those it does not use. The result goes out without tputs, so a padding mark in it would
        // reach the console as text.
        pc::consoleWrite(tparm(s.c_str(), p1, p2, 0L, 0L, 0L, 0L, 0L, 0L, 0L));
    }
    std::pair<int, int> cursor() const { return {m->video().cursorRow, m->video().cursorColumn}; }
    // A row is 80 cells of two bytes, the character and then its attribute. Cell 4,2 has its
    // character at 160 * 4 + 2 * 2 = 644 and its attribute at 645.
    std::uint8_t charAt(int row, int column) const { return m->textPage()[160 * row + 2 * column]; }
    std::uint8_t attrAt(int row, int column) const {
        return m->textPage()[160 * row + 2 * column + 1];
    }

    TempDir dir;
    CountingDisplay* display = nullptr;
    std::unique_ptr<machine::Machine> m;
};

// Some of these have a sequence that the console takes differently. ed means from the cursor on,
// but ESC [ J clears the whole page and homes; el1 means up to the cursor, but ESC [ 1 K erases
// from it to the end of the row.
TEST_F(TerminfoEntry, ClaimsNothingTheConsoleLacks) {
    for (const char* name :
         {"ed",   "el1",   "il1",   "il",    "dl1",   "dl",    "ich1",  "ich",   "dch1",  "dch",
          "ech",  "rep",   "hpa",   "vpa",   "csr",   "ri",    "rin",   "indn",  "ht",    "cbt",
          "smir", "civis", "cnorm", "u6",    "u7",    "pfkey", "smacs", "rmacs", "enacs", "flash",
          "dim",  "kcuu1", "kcud1", "kcub1", "kcuf1", "kf1",   "khome"}) {
        EXPECT_EQ(cap(name), "") << name;
    }
    EXPECT_EQ(tigetflag("xenl"), 0) << "writing the 80th column moves on at once";
    EXPECT_EQ(tigetflag("am"), 1);
    EXPECT_EQ(tigetflag("bce"), 1);
    EXPECT_EQ(tigetflag("xon"), 0);
    EXPECT_EQ(tigetnum("lines"), 25);
    EXPECT_EQ(tigetnum("cols"), 80);
    EXPECT_EQ(tigetnum("colors"), 8);
    // -1 is a number the entry does not give. The tab width goes unclaimed just as ht does.
    EXPECT_EQ(tigetnum("it"), -1);
}

TEST_F(TerminfoEntry, CursorMovesGoWhereTheySay) {
    struct Move {
        const char* name;
        long p1, p2;
        int row, column;  // from 10,40
    };
    const Move moves[] = {
        {"cup", 4, 9, 4, 9},    {"cup", 24, 79, 24, 79}, {"home", 0, 0, 0, 0},
        {"cub1", 0, 0, 10, 39}, {"cuf1", 0, 0, 10, 41},  {"cuu1", 0, 0, 9, 40},
        {"cud1", 0, 0, 11, 40}, {"cub", 7, 0, 10, 33},   {"cuf", 7, 0, 10, 47},
        {"cuu", 7, 0, 3, 40},   {"cud", 7, 0, 17, 40},   {"cr", 0, 0, 10, 0},
    };
    for (const Move& mv : moves) {
        // The sequence counts from 1 and the table from 0, so 11;41 is cell 10,40. Each move
        // starts here afresh, so none depends on the one before.
        pc::consoleWrite("\x1b[11;41H");
        send(mv.name, mv.p1, mv.p2);
        EXPECT_EQ(cursor(), std::pair(mv.row, mv.column)) << mv.name;
    }
    send("cup", 2, 3);
    send("sc");
    send("cup", 20, 70);
    send("rc");
    EXPECT_EQ(cursor(), std::pair(2, 3)) << "sc, rc";
    // cud1 at the last row stays there; ind there scrolls the page up a row.
    pc::consoleWrite("\x1b[Htop\x1b[25;5H");
    send("cud1");
    EXPECT_EQ(cursor(), std::pair(24, 4));
    EXPECT_EQ(charAt(0, 0), 't');
    send("ind");
    EXPECT_EQ(charAt(0, 0), ' ');
    // Only the row is checked. A line feed on this console also returns to column 0, so the column
    // need not survive ind.
    EXPECT_EQ(cursor().first, 24);
}

TEST_F(TerminfoEntry, ErasingFillsInTheCurrentColours) {
    pc::consoleWrite("text\x1b[5;1Hmore text");
    // Curses numbers blue 4 and the PC attribute has it as 1, so the background nibble becomes 1
    // and 07h turns into 17h.
    send("setab", COLOR_BLUE);
    send("cup", 4, 2);
    send("el");
    EXPECT_EQ(charAt(4, 1), 'o');
    for (int c = 2; c < 80; ++c) {
        EXPECT_EQ(charAt(4, c), ' ') << c;
        EXPECT_EQ(attrAt(4, c), 0x17) << c;
    }
    EXPECT_EQ(cursor(), std::pair(4, 2)) << "el leaves the cursor";
    // The colour set before el still holds, so clear has to leave 17h as well, including on row 0,
    // where the first text stood.
    send("clear");
    EXPECT_EQ(cursor(), std::pair(0, 0)) << "clear homes";
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(charAt(r, c), ' ') << r << "," << c;
            ASSERT_EQ(attrAt(r, c), 0x17) << r << "," << c;
        }
    }
}

TEST_F(TerminfoEntry, RenditionsAndColoursGiveTheirAttributes) {
    struct Look {
        const char* name;
        long p1;
        std::uint8_t attr;  // after sgr0
    };
    const Look looks[] = {
        {"sgr0", 0, 0x07},           {"rev", 0, 0x70},
        {"smso", 0, 0x70},           {"bold", 0, 0x0F},
        {"blink", 0, 0x87},          {"invis", 0, 0x00},
        {"smul", 0, 0x01},           {"setaf", COLOR_RED, 0x04},
        {"setab", COLOR_CYAN, 0x37}, {"setaf", COLOR_YELLOW, 0x06},
    };
    for (const Look& l : looks) {
        // Renditions add up on the console, so each look starts from 07h. The home at the end of
        // the loop puts the next X on the same cell.
        send("sgr0");
        send(l.name, l.p1);
        pc::consoleWrite("X");
        EXPECT_EQ(attrAt(0, 0), l.attr) << l.name << " " << l.p1;
        send("home");
    }
    // sgr: standout, underline, reverse, blink, dim, bold, invisible, protected, alternate set.
    struct Combined {
        long p[9];
        std::uint8_t attr;
    };
    // Reverse with bold: bold makes 07h into 0Fh, and reverse sets the colours to 70h but keeps
    // the bright bit, giving 78h. Standout with blink keeps bit 80h in the same way, giving F0h.
    const Combined combined[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x07}, {{0, 0, 1, 0, 0, 1, 0, 0, 0}, 0x78},
        {{1, 0, 0, 1, 0, 0, 0, 0, 0}, 0xF0}, {{0, 0, 0, 0, 0, 1, 0, 0, 0}, 0x0F},
        {{0, 1, 0, 0, 0, 0, 0, 0, 0}, 0x01}, {{0, 0, 0, 0, 0, 0, 1, 0, 0}, 0x00},
    };
    for (const Combined& c : combined) {
        send("rev");  // sgr starts from normal whatever was set
        // send fills in only two parameters and sgr takes nine, so tparm is called directly.
        pc::consoleWrite(tparm(cap("sgr").c_str(), c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5],
                               c.p[6], c.p[7], c.p[8]));
        pc::consoleWrite("X");
        EXPECT_EQ(attrAt(0, 0), c.attr) << static_cast<int>(c.attr);
        send("home");
    }
    send("setaf", COLOR_GREEN);
    send("setab", COLOR_RED);
    // Green on red is 42h, which X would show if op did nothing.
    send("op");
    pc::consoleWrite("X");
    EXPECT_EQ(attrAt(0, 0), 0x07) << "op";
}

// The VT100 line and block characters, each as the code page 437 byte the console shows as that
// shape: the byte the entry gives arrives as itself (no shift), stands in its cell and moves the
// cursor on by one, as a glyph does, however low it is.
TEST_F(TerminfoEntry, LineDrawingIsThePCsOwnGlyphs) {
    struct Shape {
        char vt100;
        std::uint8_t pc;
        const char* what;
    };
    const Shape shapes[] = {
        {'l', 0xDA, "upper left corner"},
        {'k', 0xBF, "upper right corner"},
        {'m', 0xC0, "lower left corner"},
        {'j', 0xD9, "lower right corner"},
        {'q', 0xC4, "horizontal line"},
        {'x', 0xB3, "vertical line"},
        {'t', 0xC3, "tee pointing right"},
        {'u', 0xB4, "tee pointing left"},
        {'w', 0xC2, "tee pointing down"},
        {'v', 0xC1, "tee pointing up"},
        {'n', 0xC5, "crossover"},
        {'a', 0xB1, "checker board"},
        {'h', 0xB0, "board of squares"},
        {'0', 0xDB, "solid block"},
        {'`', 0x04, "diamond"},
        {'f', 0xF8, "degree"},
        {'g', 0xF1, "plus or minus"},
        {'~', 0xFA, "bullet"},
        {'+', 0x10, "arrow right"},
        {',', 0x11, "arrow left"},
        {'-', 0x18, "arrow up"},
        {'.', 0x19, "arrow down"},
        {'y', 0xF3, "less or equal"},
        {'z', 0xF2, "greater or equal"},
        {'{', 0xE3, "pi"},
        {'}', 0x9C, "pound sterling"},
    };
    const std::string acsc = cap("acsc");
    ASSERT_EQ(acsc.size() % 2, 0u) << "acsc is pairs";
    std::map<char, std::uint8_t> given;
    // acsc pairs a VT100 letter with the byte to send for it. The cast keeps bytes from 80h up
    // positive where char is signed.
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
        given[acsc[i]] = static_cast<std::uint8_t>(acsc[i + 1]);
    }
    // Equal sizes, together with the lookup of each shape below, make the two sets the same: an
    // extra letter in the entry fails here, a missing one in the loop.
    EXPECT_EQ(given.size(), std::size(shapes)) << "no shape without its glyph: " << acsc;
    int column = 0;
    for (const Shape& s : shapes) {
        // Checked before the indexing, which would insert a zero for a missing letter.
        ASSERT_EQ(given.count(s.vt100), 1u) << s.what;
        EXPECT_EQ(given[s.vt100], s.pc) << s.what;
        pc::consoleWrite(std::string(1, static_cast<char>(given[s.vt100])));
        ++column;
        EXPECT_EQ(charAt(0, column - 1), s.pc) << s.what;
        EXPECT_EQ(cursor(), std::pair(0, column)) << s.what << " is a glyph, not a control";
    }
}

TEST_F(TerminfoEntry, WrapBellAndBackspaceKey) {
    pc::consoleWrite(std::string(80, 'a'));
    EXPECT_EQ(cursor(), std::pair(1, 0)) << "am without xenl";
    send("rmam");
    // From column 0, 79 letters fill columns 0 to 78; the 80th and 81st both land in column 79,
    // where the cursor stays.
    pc::consoleWrite(std::string(81, 'b'));
    EXPECT_EQ(cursor(), std::pair(1, 79));
    send("smam");
    // The cursor still stands in column 79, so this one letter fills the row and wraps at once to
    // 2,0.
    pc::consoleWrite("c");
    EXPECT_EQ(cursor(), std::pair(2, 0));
    send("bel");
    EXPECT_EQ(display->beeps, 1);
    EXPECT_EQ(cursor(), std::pair(2, 0));
    // The one key with a string of its own: Backspace sends 08h.
    EXPECT_EQ(cap("kbs"), "\b");
}

}  // namespace
