// The row below the page in the terminal: the host's notes posted from any thread, shown there or,
// where the terminal has no row to spare, in its title.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tests/machine/terminal/test_programs.h"
#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace testing_support;
using namespace terminal_test;

namespace {

#define SKIP_WITHOUT_TMUX() \
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed"

const std::string leave = "terminal-test - Ctrl-\\ q leaves";
const std::string hint = "terminal-test · Ctrl-\\ commands · Ctrl-\\ q leaves";
// What of the hint is left after two notes on a row of 80.
const std::string hintStart = "terminal-test · Ctrl-\\";

std::string rowText(TmuxPane& pane, int row) {
    const std::vector<std::string> rows = pane.rows();
    return row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)] : "";
}

// A note posted on another thread shows on the row below the page, bright, ahead of the dim hint;
// a second poster's note joins it; a poster that clears its note leaves the other's. The title
// meanwhile says only how to leave.
TEST(HostNotes, ShowOnTheRowBelowThePage) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    pane.typeLine(testProgramCommand(pane, "notes", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("NOTES")) << pane.text();
    const std::string first = std::string(firstNote) + " · " + hint;
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(first); }))
        << rowText(pane, 25);
    PaneCells cells = pane.cells();
    ASSERT_GT(cells.size(), 25u);
    EXPECT_TRUE(cells[25][0].bold && !cells[25][0].dim) << "the note stands out";
    EXPECT_TRUE(cells[25][first.size() - hint.size()].dim) << "the hint after it is dim";
    EXPECT_EQ(pane.title(), leave);

    pane.press("Enter");
    const std::string both = std::string(firstNote) + " · " + secondNote + " · " + hintStart;
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(both); }))
        << rowText(pane, 25);
    pane.press("Enter");
    ASSERT_TRUE(pane.waitForText("CLEARED")) << pane.text();
    const std::string second = std::string(secondNote) + " · " + hint;
    EXPECT_TRUE(pane.waitUntil([&] {
        const std::string r = rowText(pane, 25);
        return r.starts_with(second) && r.find(firstNote) == std::string::npos;
    })) << rowText(pane, 25);
    pane.press("Enter");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

// A terminal of 25 rows has no row below the page: the notes go in the title, and the title
// goes back to how to leave when the last is taken away, and to the terminal's own at the end.
TEST(HostNotes, GoInTheTitleWithoutASpareRow) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 25);
    pane.typeLine(testProgramCommand(pane, "notes", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("NOTES")) << pane.text();
    EXPECT_TRUE(pane.waitUntil([&] { return pane.title() == leave + " - " + firstNote; }))
        << pane.title();
    EXPECT_EQ(pane.text().find(firstNote), std::string::npos) << "nothing on the page";
    pane.press("Enter");
    EXPECT_TRUE(pane.waitUntil([&] {
        return pane.title() == leave + " - " + firstNote + " · " + secondNote;
    })) << pane.title();
    pane.press("Enter");
    EXPECT_TRUE(pane.waitUntil([&] { return pane.title() == leave + " - " + secondNote; }))
        << pane.title();
    pane.press("Enter");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    EXPECT_EQ(pane.title().find("terminal-test"), std::string::npos) << "the title given back";
}

}  // namespace

namespace {

const std::string menuRow = "Ctrl-\\ q quit · p picture · PgUp scrollback · ? all · Esc close";

// Starts the typist on a pane of width × height, and answers once its page is up.
void startTypist(TmuxPane& pane) {
    pane.typeLine(testProgramCommand(pane, "typist", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("THE PAGE'S LAST ROW")) << pane.text();
}

std::string keysRow(TmuxPane& pane) {
    return rowText(pane, 2);
}

// Ctrl-\ opens the row below the page, reversed, and no key reaches the program: Esc closes it
// and the hint is back; any key that is no command closes it too and goes nowhere; a key after
// that is the program's again; Ctrl-\ twice ends the run with status 0, the terminal given back.
TEST(CommandRow, OpensBelowThePageAndClosesWithoutAKeyReachingTheProgram) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    startTypist(pane);
    if (HasFatalFailure()) return;
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(menuRow); }))
        << rowText(pane, 25);
    EXPECT_TRUE(pane.cells()[25][0].reverse) << "the row stands out";
    EXPECT_NE(rowText(pane, 24).find("THE PAGE'S LAST ROW"), std::string::npos)
        << "the page's last row untouched";
    pane.press("Escape");
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(hint); }))
        << rowText(pane, 25);
    for (const char* other : {"x", "F5", "Enter"}) {
        pane.press("C-\\");
        ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(menuRow); }));
        pane.press(other);
        EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(hint); }))
            << other << ": " << rowText(pane, 25);
    }
    EXPECT_EQ(keysRow(pane), "KEYS:" + std::string(75, ' ')) << "no key reached the program";
    pane.press("a");
    EXPECT_TRUE(pane.waitUntil([&] { return keysRow(pane).starts_with("KEYS: 1E61"); }))
        << keysRow(pane);
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(menuRow); }));
    pane.press("C-\\");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    EXPECT_EQ(pane.text().find("TYPIST"), std::string::npos) << "the page is gone with the run";
    EXPECT_EQ(pane.title().find("terminal-test"), std::string::npos) << "the title given back";
}

// A terminal of 25 rows: the row stands over the page's last row, and when it closes that row
// is the page's again, cell by cell; Ctrl-\ then q ends the run with status 0.
TEST(CommandRow, OverThePagesLastRowPutsTheRowBack) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 25);
    startTypist(pane);
    if (HasFatalFailure()) return;
    const std::vector<std::string> before = pane.rows();
    const PaneCells cellsBefore = pane.cells();
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 24).starts_with(menuRow); }))
        << pane.text();
    EXPECT_EQ(pane.rows()[0], before[0]);
    pane.press("Escape");
    ASSERT_TRUE(pane.waitUntil([&] { return pane.rows() == before; })) << pane.text();
    const PaneCells after = pane.cells();
    ASSERT_EQ(after.size(), cellsBefore.size());
    for (std::size_t c = 0; c < after[24].size(); ++c) {
        EXPECT_TRUE(after[24][c].fg == cellsBefore[24][c].fg &&
                    after[24][c].bg == cellsBefore[24][c].bg && !after[24][c].reverse)
            << "column " << c;
    }
    EXPECT_EQ(keysRow(pane), before[2]) << "no key reached the program";
    pane.press("C-\\");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 24).starts_with(menuRow); }));
    pane.press("q");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

}  // namespace

namespace {

// The far end of serterm's line 03f8, through its pty link: raw, written whole.
class FarEnd {
  public:
    explicit FarEnd(const std::filesystem::path& link) {
        fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~FarEnd() {
        if (fd_ >= 0) ::close(fd_);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;
    bool open() const { return fd_ >= 0; }
    void send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }

  private:
    int fd_ = -1;
};

// The row's line number ("line 042" → 42), or 0.
int numberOn(const std::string& row) {
    int n = 0;
    return std::sscanf(row.c_str(), "line %d", &n) == 1 ? n : 0;
}

// serterm's terminal in tmux, 200 numbered lines from the far end, each in a colour: Ctrl-\ PgUp
// shows the rows that scrolled off over the page, "/" finds line 1 and from there the view
// shows the lines in order with their colours, PgDn goes on; lines that arrive meanwhile leave
// the view where it is, and Esc gives back the live page, which shows them.
TEST(CommandRow, SertermsScrollbackShowsTheFarEndsLinesAndReturnsToTheLivePage) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    const std::filesystem::path run = dir / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    pane.typeLine("XDG_RUNTIME_DIR=" + run.string() + " " +
                  pane.programCommand("serterm", "--pace=none") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("Ctrl-\\ commands")) << pane.text();
    // Config, group 0, port 0, the editor programs the UART; back out; Telnet, port 0.
    for (const char* k :
         {"Enter", "Enter", "Enter", "Enter", "Escape", "Escape", "Right", "Enter", "Enter"}) {
        pane.press(k);
    }
    ASSERT_TRUE(pane.waitForText("Terminal Emulator")) << pane.text();
    FarEnd far(run / "serterm" / "uart-03f8");
    ASSERT_TRUE(far.open());
    std::string lines;
    for (int n = 1; n <= 200; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "\x1b[%dmline %03d\n", 31 + n % 6, n);
        lines += line;
    }
    far.send(lines + "\x1b[0m");
    ASSERT_TRUE(pane.waitForText("line 200", std::chrono::seconds(20))) << pane.text();

    pane.press("C-\\");
    pane.press("PPage");
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with("scrollback · row"); }))
        << pane.text();
    for (const char* k : {"/", "l", "i", "n", "e", " ", "0", "0", "1", "Enter"}) pane.press(k);
    ASSERT_TRUE(pane.waitUntil([&] { return numberOn(rowText(pane, 0)) == 1; })) << pane.text();
    // Red, green, yellow, blue, magenta, cyan: SGR 31 … 36 as the terminal's colours.
    auto colourOf = [](int n) { return 1 + n % 6; };
    int expected = 1;
    for (int page = 0; page < 3; ++page) {
        if (page > 0) {
            pane.press("NPage");
            ASSERT_TRUE(pane.waitUntil([&] { return numberOn(rowText(pane, 1)) == expected; }))
                << pane.text();
            --expected;  // the row the page before ended on comes first again
        }
        const PaneCells cells = pane.cells();
        for (int row = 0; row < 25; ++row, ++expected) {
            EXPECT_EQ(numberOn(rowText(pane, row)), expected) << "page " << page << " row " << row;
            EXPECT_EQ(cells[static_cast<std::size_t>(row)][0].fg, colourOf(expected))
                << "line " << expected;
        }
    }
    // The live page takes the new rows at once (the row's count of them grows); the view stays.
    const std::vector<std::string> view = pane.rows();
    far.send("more 1\nmore 2\nmore 3\n");
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25) != view[25]; })) << view[25];
    const std::vector<std::string> now = pane.rows();
    ASSERT_GE(now.size(), 25u);
    EXPECT_TRUE(std::equal(view.begin(), view.begin() + 25, now.begin())) << pane.text();
    pane.press("Escape");
    EXPECT_TRUE(pane.waitForText("more 3")) << pane.text();
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with("serterm · "); }));
    // Shift-PgUp, where the terminal sends it, opens the scrollback at once.
    pane.press("S-PPage");
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with("scrollback · row"); }))
        << rowText(pane, 25);
    pane.press("Escape");
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with("serterm · "); }));
    pane.press("C-\\");
    pane.press("q");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

}  // namespace

namespace {

// serterm's selected line on the row: the modem lines as the program set DTR and RTS (off on the
// settings screen, on in the terminal) and as the loopback plug answers; a key closes the row and
// never reaches the line (the plug would send it back onto the page); a command the board cannot
// carry out on its own says so.
TEST(CommandRow, SertermShowsTheSelectedLinesModemLines) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    const std::filesystem::path run = dir / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    pane.typeLine("XDG_RUNTIME_DIR=" + run.string() + " " +
                  pane.programCommand("serterm", "--uart=3f8=loopback") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("Ctrl-\\ commands")) << pane.text();
    const std::string inputs = " · CTS on DSR on DCD on RI off · any key closes";
    pane.press("C-\\");
    pane.press("m");
    EXPECT_TRUE(pane.waitUntil([&] {
        return rowText(pane, 25).starts_with("line 03f8 · DTR off RTS off" + inputs);
    })) << rowText(pane, 25);
    pane.press("Escape");
    for (const char* k :
         {"Enter", "Enter", "Enter", "Enter", "Escape", "Escape", "Right", "Enter", "Enter"}) {
        pane.press(k);
    }
    ASSERT_TRUE(pane.waitForText("Terminal Emulator")) << pane.text();
    pane.press("C-\\");
    pane.press("m");
    EXPECT_TRUE(pane.waitUntil([&] {
        return rowText(pane, 25).starts_with("line 03f8 · DTR on RTS on" + inputs);
    })) << rowText(pane, 25);
    pane.press("Q");
    EXPECT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with("serterm · "); }));
    pane.press("C-\\");
    pane.press("b");
    EXPECT_TRUE(pane.waitUntil([&] {
        return rowText(pane, 25).starts_with("not possible on 03f8 (a loopback plug)");
    })) << rowText(pane, 25);
    // The plug sends a typed key back onto the page: Z arrives, Q never went out.
    pane.press("Z");
    ASSERT_TRUE(pane.waitForText("Z")) << pane.text();
    EXPECT_EQ(pane.text().find('Q'), std::string::npos) << pane.text();
    pane.leave();
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

}  // namespace

namespace {

// Ctrl-\ p in the terminal: a picture of the page into --snap-dir, its name on the row for a
// while; its text is the page's, and the program went on without a key.
TEST(CommandRow, PictureOfThePageNamedOnTheRow) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    const std::filesystem::path pictures = dir / "pictures";
    pane.typeLine(testProgramCommand(pane, "typist", "--snap-dir=" + pictures.string()) +
                  "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("THE PAGE'S LAST ROW")) << pane.text();
    pane.press("C-\\");
    pane.press("p");
    const std::string said = "picture: " + (pictures / "picture-").string();
    ASSERT_TRUE(pane.waitUntil([&] { return rowText(pane, 25).starts_with(said); }))
        << rowText(pane, 25);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(pictures)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 3u) << "the .png, .txt and .attr";
    std::filesystem::path text;
    for (const auto& f : files) {
        if (f.extension() == ".txt") text = f;
    }
    // The row names the picture it wrote.
    EXPECT_NE(rowText(pane, 25).find(text.stem().string() + ".png"), std::string::npos)
        << rowText(pane, 25);
    const std::string page = readFile(text);
    EXPECT_EQ(page.substr(0, 6), "TYPIST");
    EXPECT_NE(page.find("KEYS:" + std::string(75, ' ') + "\n"), std::string::npos)
        << "no key reached the program:\n"
        << page;
    pane.leave();
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

}  // namespace
