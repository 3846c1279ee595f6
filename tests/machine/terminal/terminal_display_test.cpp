// The terminal display through the real program in tmux: what the user's terminal shows,
// cell by cell against the headless snapshot of the same keys, and the state the terminal is
// left in on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "machine/host/terminal/terminal_session.h"
#include "tazvel/shell/startup.h"
#include "tests/machine/terminal/test_programs.h"
#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace testing_support;
using namespace terminal_test;

namespace {

#define SKIP_WITHOUT_TMUX() \
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed"

// The terminal's colour number for a PC colour (the PC counts blue, green, cyan, red…).
int terminalColour(int pc) {
    static constexpr int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return order[pc & 7] + (pc & 8);
}

enum class Adapter { colour, mono };
enum class Palette { sixteen, eightAndBold };

// What a cell of attribute a must look like in the pane.
PaneCell expectedLook(std::uint8_t a, Adapter adapter, Palette palette) {
    int fg = a & 15, bg = (a >> 4) & 7;
    PaneCell want;
    if (adapter == Adapter::mono) {
        // The monochrome adapter: invisible, reverse, or light grey (white when bit 3 is set)
        // on black, underlined for foreground 1.
        const int f = a & 7;
        if (f == 0 && bg == 0) {
            fg = bg = 0;
        } else if (f == 0 && bg == 7) {
            fg = 0;
        } else {
            fg = (a & 8) != 0 ? 15 : 7;
            bg = 0;
            want.underline = f == 1;
        }
    }
    want.blink = (a & 0x80) != 0 && !(adapter == Adapter::mono && fg == 0 && bg == 0);
    if (palette == Palette::eightAndBold) {
        want.bold = (fg & 8) != 0;
        fg &= 7;
    }
    want.fg = terminalColour(fg);
    want.bg = terminalColour(bg);
    return want;
}

struct Snapshot {
    std::vector<std::vector<std::string>> glyphs;  // 25 rows of 80
    std::vector<std::string> attrs;                // 25 rows of 160 hex digits
};

Snapshot loadSnapshot(const RunResult& r, const std::string& name) {
    Snapshot s;
    for (int row = 0; row < 25; ++row) {
        std::vector<std::string> g;
        g.reserve(80);
        for (int c = 0; c < 80; ++c) {
            g.push_back(r.cells(name, row, c, 1));
        }
        s.glyphs.push_back(g);
        s.attrs.push_back(r.attrRow(name, row));
    }
    return s;
}

// Differences between the pane (its page at top, left) and the snapshot, as readable lines.
std::string paneDifferences(const PaneCells& pane, const Snapshot& snap, Adapter adapter,
                            Palette palette, int top = 0, int left = 0) {
    std::ostringstream out;
    int shown = 0;
    for (int r = 0; r < 25 && shown < 8; ++r) {
        if (static_cast<int>(pane.size()) <= top + r) {
            return "the pane has too few rows";
        }
        const auto& row = pane[top + r];
        for (int c = 0; c < 80 && shown < 8; ++c) {
            if (static_cast<int>(row.size()) <= left + c) {
                out << "row " << r << " has only " << row.size() << " cells\n";
                ++shown;
                break;
            }
            const PaneCell& got = row[left + c];
            auto a =
                static_cast<std::uint8_t>(std::stoul(snap.attrs[r].substr(2 * c, 2), nullptr, 16));
            PaneCell want = expectedLook(a, adapter, palette);
            want.glyph = snap.glyphs[r][c];
            if (got.glyph != want.glyph || got.fg != want.fg || got.bg != want.bg ||
                got.bold != want.bold || got.underline != want.underline ||
                got.blink != want.blink || got.reverse) {
                out << "cell " << r << "," << c << " attr " << snap.attrs[r].substr(2 * c, 2)
                    << ": got '" << got.glyph << "' fg " << got.fg << " bg " << got.bg
                    << (got.bold ? " bold" : "") << (got.underline ? " underline" : "")
                    << (got.reverse ? " reverse" : "") << ", want '" << want.glyph << "' fg "
                    << want.fg << " bg " << want.bg << (want.bold ? " bold" : "")
                    << (want.underline ? " underline" : "") << "\n";
                ++shown;
            }
        }
    }
    return out.str();
}

// Types the command line that starts tazvel and, once its screen has replaced the shell's, presses
// Esc, which ends the welcome screen where there is one (the menu ignores it).
void startTazvel(TmuxPane& pane, const std::string& commandLine) {
    pane.typeLine(commandLine);
    ASSERT_TRUE(pane.waitUntil([&] { return pane.text().find("--drive-c=") == std::string::npos; }))
        << pane.text();
    pane.press("Escape");
    ASSERT_TRUE(pane.waitForText("A/D & D/A SYSTEM PROGRAM")) << pane.text();
}

// The headless run of the same keys: the main menu as it first stands, and after Down.
struct MenuSnapshots {
    Snapshot start, down;
};

MenuSnapshots menuSnapshots(Adapter adapter) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    if (adapter == Adapter::mono) {
        cfg.adapter = machine::Adapter::mono;
    }
    RunResult r = runProgram(tazvel::tazvelMain, "Esc wait 0.5 snap start Down snap down", cfg);
    return {loadSnapshot(r, "start"), loadSnapshot(r, "down")};
}

// Asks the pane's shell for its terminal modes: a shell whose line discipline is back prints
// them (and echoes the command as typed).
void expectSaneTerminal(TmuxPane& pane) {
    pane.typeLine(
        "printf 'MO''DES:'; stty -a | tr -s ' ;' '\\n\\n' | "
        "grep -E '^-?(icanon|echo|isig|icrnl|opost|ixon)$' | tr '\\n' ','; echo");
    ASSERT_TRUE(pane.waitForText("MODES:i")) << pane.text();
    std::string modes;
    for (const std::string& row : pane.rows()) {
        if (row.rfind("MODES:", 0) == 0) {
            modes = row.substr(6);
        }
    }
    for (const char* m : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"}) {
        EXPECT_NE(("," + modes).find("," + std::string(m) + ","), std::string::npos)
            << m << " is not set: " << modes;
    }
    pane.typeLine("echo sum-$((6*7))");
    EXPECT_TRUE(pane.waitForText("sum-42")) << pane.text();
}

struct DisplayCase {
    const char* name;
    const char* term;
    Adapter adapter;
    Palette palette;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuOnTerminal : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(MenuOnTerminal, ShowsThePageCellByCellMovesTheBarAndLeavesWithCtrlBackslash) {
    SKIP_WITHOUT_TMUX();
    const DisplayCase& dc = GetParam();
    MenuSnapshots snaps = menuSnapshots(dc.adapter);
    TempDir dir;
    TmuxPane pane(dir, dc.term);
    startTazvel(pane,
                pane.programCommand("tazvel", dc.adapter == Adapter::mono ? "--adapter=mono" : "") +
                    "; echo \"EX\"\"IT=$?\"");
    if (HasFatalFailure()) {
        return;
    }
    std::string diff;
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), snaps.start, dc.adapter, dc.palette);
        return diff.empty();
    });
    EXPECT_EQ(diff, "") << "the menu as it starts";
    std::string text = pane.text();
    for (const char* glyph : {"█", "▀", "╔", "═", "╗", "║", "◄", "►", "↑", "↓"}) {
        EXPECT_NE(text.find(glyph), std::string::npos) << glyph;
    }

    pane.press("Down");
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), snaps.down, dc.adapter, dc.palette);
        return diff.empty();
    });
    EXPECT_EQ(diff, "") << "the menu after Down";

    pane.leave();
    ASSERT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    expectSaneTerminal(pane);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, MenuOnTerminal,
    ::testing::Values(DisplayCase{"Colour16", "tmux-256color", Adapter::colour, Palette::sixteen},
                      DisplayCase{"Colour8", "screen", Adapter::colour, Palette::eightAndBold},
                      DisplayCase{"Mono", "tmux-256color", Adapter::mono, Palette::sixteen}),
    [](const auto& p) { return std::string(p.param.name); });

class SamplerOnTerminal : public ::testing::TestWithParam<DisplayCase> {};

// Every byte as a glyph with every attribute: no byte reaches the terminal as a control
// character, and each attribute has its colours (or the monochrome adapter's look).
TEST_P(SamplerOnTerminal, DrawsEveryByteWithEveryAttribute) {
    SKIP_WITHOUT_TMUX();
    const DisplayCase& dc = GetParam();
    const std::string options = dc.adapter == Adapter::mono ? "--adapter=mono" : "";
    TempDir snapDir;
    machine::MachineConfig cfg = headlessConfig(snapDir);
    if (dc.adapter == Adapter::mono) {
        cfg.adapter = machine::Adapter::mono;
    }
    RunResult r = runProgram(attributeSampler, "wait 0.2 snap s", cfg);
    Snapshot snap = loadSnapshot(r, "s");

    TempDir dir;
    TmuxPane pane(dir, dc.term);
    pane.typeLine(testProgramCommand(pane, "sampler", options) + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("ATTRIBUTES")) << pane.text();
    std::string diff;
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), snap, dc.adapter, dc.palette);
        return diff.empty();
    });
    EXPECT_EQ(diff, "");
    pane.press("Enter");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, SamplerOnTerminal,
    ::testing::Values(DisplayCase{"Colour16", "tmux-256color", Adapter::colour, Palette::sixteen},
                      DisplayCase{"Colour8", "screen", Adapter::colour, Palette::eightAndBold},
                      DisplayCase{"Mono", "tmux-256color", Adapter::mono, Palette::sixteen}),
    [](const auto& p) { return std::string(p.param.name); });

// A page that scrolls, as a whole or between a header and a footer, and one that scrolls with a
// cell changed elsewhere: the pane shows each page as the headless run's snapshot has it (the
// rows already on the screen are moved there, only the new ones drawn).
TEST(ScrollOnTerminal, ShowsEveryScrolledPageWhole) {
    SKIP_WITHOUT_TMUX();
    TempDir snapDir;
    RunResult r = runProgram(scroller,
                             "wait 0.2 snap s0 Enter wait 0.2 snap s1 Enter wait 0.2 snap s2 "
                             "Enter wait 0.2 snap s3",
                             headlessConfig(snapDir));
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    const std::filesystem::path out = dir / "out";
    pane.pipeOutput(out);
    pane.typeLine(testProgramCommand(pane, "scroller", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("HEADER")) << pane.text();
    const char* marks[] = {"FOOTER", "NEW A", "NEW B", "NEW C"};
    for (int step = 0; step < 4; ++step) {
        const std::size_t before = readFile(out).size();
        if (step > 0) pane.press("Enter");
        ASSERT_TRUE(pane.waitForText(marks[step])) << pane.text();
        const Snapshot snap = loadSnapshot(r, "s" + std::to_string(step));
        std::string diff;
        pane.waitUntil([&] {
            diff = paneDifferences(pane.cells(), snap, Adapter::colour, Palette::sixteen);
            return diff.empty();
        });
        EXPECT_EQ(diff, "") << "step " << step;
        if (step == 1) {
            // The whole page up one row is sent as the terminal's own scroll and the one row
            // that came in: a fraction of the 23 coloured rows drawn again.
            const std::size_t sent = readFile(out).size() - before;
            EXPECT_LT(sent, 600u) << "bytes for a page scrolled by one row";
        }
    }
    pane.press("Enter");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

// BEL bytes written to the terminal, not counting those that end an OSC string.
int bellsIn(const std::string& out) {
    int bells = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "\x1b]") == 0) {
            const std::size_t end = out.find_first_of("\a\x1b", i + 2);
            if (end == std::string::npos) break;
            i = out[end] == '\a' ? end : end + 1;
        } else if (out[i] == '\a') {
            ++bells;
        }
    }
    return bells;
}

// A program that writes 1,200 BEL bytes over more than half a second rings the user's terminal
// at most once per 200 ms, and does ring it.
TEST(TerminalBell, RingsAtMostOncePer200Ms) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    const std::filesystem::path out = dir / "out";
    pane.pipeOutput(out);
    const auto start = std::chrono::steady_clock::now();
    pane.typeLine(testProgramCommand(pane, "bells", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("BELLS DONE", std::chrono::seconds(20))) << pane.text();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    pane.press("Enter");
    ASSERT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    const int bells = bellsIn(readFile(out));
    EXPECT_GE(bells, 2) << "the loop runs for 600 ms or more";
    EXPECT_LE(bells, 1 + elapsedMs / 200) << "in " << elapsedMs << " ms";
}

// What the process writes to standard error while the page is up never lands on the page; it
// reaches the terminal once the page is gone.
TEST(TerminalStderr, WaitsUntilThePageIsGone) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    pane.typeLine(testProgramCommand(pane, "noise", "") + "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("NOISE")) << pane.text();
    EXPECT_EQ(pane.text().find(noiseLine), std::string::npos) << pane.text();
    pane.press("Enter");
    ASSERT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    const std::string after = pane.text();
    EXPECT_NE(after.find(noiseLine), std::string::npos) << after;
    EXPECT_LT(after.find(noiseLine), after.find("EXIT=0")) << after;
}

TEST(GraphicsOnTerminal, SymbolsFillTheTerminalAndTheTextPageComesBackWhole) {
    SKIP_WITHOUT_TMUX();
    TempDir snapDir;
    RunResult r =
        runProgram(graphicsRoundTrip, "Enter Enter wait 0.2 snap back", headlessConfig(snapDir));
    Snapshot back = loadSnapshot(r, "back");

    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    pane.typeLine(testProgramCommand(pane, "graphics", "--graphics=symbols") +
                  "; echo \"EX\"\"IT=$?\"");
    ASSERT_TRUE(pane.waitForText("TEXT PAGE")) << pane.text();
    pane.press("Enter");
    // The block covers the top-left quarter of the page, scaled to the whole terminal: light red
    // there, nothing lit in the bottom-right quarter.
    auto redIn = [](const PaneCell& c) { return c.fg == 9 || c.bg == 9; };
    int lit = 0, stray = 0;
    bool shown = pane.waitUntil([&] {
        PaneCells cells = pane.cells();
        if (cells.size() < 25) {
            return false;
        }
        lit = stray = 0;
        for (int row = 0; row < 25; ++row) {
            for (int c = 0; c < 80 && c < static_cast<int>(cells[row].size()); ++c) {
                const PaneCell& cell = cells[row][c];
                bool red = redIn(cell) && cell.glyph != " ";
                red = red || cell.bg == 9;
                if (row < 11 && c < 38 && red) {
                    ++lit;
                }
                if (row >= 14 && c >= 42 && (redIn(cell) && (cell.glyph != " " || cell.bg == 9))) {
                    ++stray;
                }
            }
        }
        return lit == 11 * 38 && stray == 0;
    });
    EXPECT_TRUE(shown) << lit << " of " << 11 * 38 << " cells lit, " << stray << " stray\n"
                       << pane.text();
    EXPECT_EQ(pane.text().find("TEXT PAGE"), std::string::npos);

    pane.press("Enter");
    std::string diff;
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), back, Adapter::colour, Palette::sixteen);
        return diff.empty();
    });
    EXPECT_EQ(diff, "") << "the text page after the graphics page";
    pane.press("Enter");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

// Starts tazvel through a shell that notes its process id, so a test can signal it.
int startWithPid(TmuxPane& pane, const TempDir& dir, bool echoExit) {
    const std::string pidFile = (dir.path() / "pid").string();
    startTazvel(pane, "sh -c " +
                          shellQuote("echo $$ > " + shellQuote(pidFile) + "; exec " +
                                     pane.programCommand("tazvel")) +
                          (echoExit ? "; echo \"EX\"\"IT=$?\"" : ""));
    int pid = 0;
    pane.waitUntil([&] {
        std::ifstream in(pidFile);
        return static_cast<bool>(in >> pid);
    });
    return pid;
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignal, EndsTheRunAndGivesTheTerminalBack) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    int pid = startWithPid(pane, dir, true);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, GetParam().signal), 0);
    ASSERT_TRUE(pane.waitForText("EXIT=" + std::to_string(128 + GetParam().signal))) << pane.text();
    EXPECT_EQ(pane.text().find("SYSTEM PROGRAM"), std::string::npos)
        << "the program's page is still on the terminal";
    expectSaneTerminal(pane);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Hup", SIGHUP},
                                           SignalCase{"Int", SIGINT}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalSuspend, StopsWithTheTerminalGivenBackAndRedrawsOnContinue) {
    SKIP_WITHOUT_TMUX();
    MenuSnapshots snaps = menuSnapshots(Adapter::colour);
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    int pid = startWithPid(pane, dir, false);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    // The shell takes the terminal back: the page is gone and the line discipline is restored.
    ASSERT_TRUE(pane.waitUntil([&] {
        return pane.text().find("SYSTEM PROGRAM") == std::string::npos;
    })) << pane.text();
    expectSaneTerminal(pane);
    EXPECT_EQ(pane.title().find("tazvel"), std::string::npos) << "the title given back";
    pane.typeLine("clear; fg");
    std::string diff;
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), snaps.start, Adapter::colour, Palette::sixteen);
        return diff.empty();
    });
    EXPECT_EQ(diff, "") << "the page after fg";
    EXPECT_EQ(pane.title(), "tazvel - Ctrl-\\ q leaves") << "the title after fg";
    // The keys work again as before the stop.
    pane.press("Down");
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), snaps.down, Adapter::colour, Palette::sixteen);
        return diff.empty();
    });
    EXPECT_EQ(diff, "") << "the menu after Down";
    pane.leave();
    pane.typeLine("echo \"EX\"\"IT=$?\"");
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
}

std::string joinedWords(const std::string& text) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

TEST(TerminalSize, TooSmallShowsTheMessageUntilLargeEnoughThenCentresThePage) {
    SKIP_WITHOUT_TMUX();
    MenuSnapshots snaps = menuSnapshots(Adapter::colour);
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    startTazvel(pane, pane.programCommand("tazvel") + "; echo \"EX\"\"IT=$?\"");
    if (HasFatalFailure()) {
        return;
    }

    struct Small {
        int width, height;
    };
    for (Small s : {Small{60, 20}, Small{80, 24}, Small{79, 30}}) {
        pane.resize(s.width, s.height);
        const std::string want = "tazvel needs a terminal of 80 × 25; this one is " +
                                 std::to_string(s.width) + " × " + std::to_string(s.height) +
                                 ". Enlarge it, or press Ctrl-\\ q to leave.";
        EXPECT_TRUE(pane.waitUntil([&] { return joinedWords(pane.text()) == want; }))
            << s.width << " × " << s.height << ":\n"
            << pane.text();
    }

    pane.resize(100, 31);
    std::string diff;
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), snaps.start, Adapter::colour, Palette::sixteen, 3, 10);
        return diff.empty();
    });
    EXPECT_EQ(diff, "") << "the page centred in 100 × 31";
    // The spare rows below the page: the first says, dim, how to leave; so does the title.
    const std::string hint = "tazvel · Ctrl-\\ commands · Ctrl-\\ q leaves";
    const PaneCells cells = pane.cells();
    ASSERT_GT(cells.size(), 28u);
    EXPECT_EQ(pane.rows()[28].substr(10, hint.size()), hint);
    EXPECT_TRUE(cells[28][10].dim && cells[28][10].fg == 7) << "the hint is dim grey";
    EXPECT_EQ(pane.title(), "tazvel - Ctrl-\\ q leaves");

    pane.resize(80, 25);
    pane.waitUntil([&] {
        diff = paneDifferences(pane.cells(), snaps.start, Adapter::colour, Palette::sixteen);
        return diff.empty();
    });
    EXPECT_EQ(diff, "") << "the page back at 80 × 25";
    pane.leave();
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    EXPECT_EQ(pane.title().find("tazvel"), std::string::npos) << "the title given back";
}

// The hint row in room columns: all of it where it fits; else the links' path loses its first
// folders, shown by "…", never its end; a row too narrow even for that is cut.
TEST(LeaveHint, ShortensThePathFromItsStart) {
    const machine::LeaveHint hint{"serterm · Ctrl-\\ leaves · serial lines: ",
                                  "/home/someone/run/serterm/uart-*"};
    struct Case {
        std::size_t room;
        const char* shown;
    };
    const Case cases[] = {
        {100, "serterm · Ctrl-\\ leaves · serial lines: /home/someone/run/serterm/uart-*"},
        {72, "serterm · Ctrl-\\ leaves · serial lines: /home/someone/run/serterm/uart-*"},
        {71, "serterm · Ctrl-\\ leaves · serial lines: …/someone/run/serterm/uart-*"},
        {60, "serterm · Ctrl-\\ leaves · serial lines: …/run/serterm/uart-*"},
        {57, "serterm · Ctrl-\\ leaves · serial lines: …/serterm/uart-*"},
        {50, "serterm · Ctrl-\\ leaves · serial lines: …/uart-*"},
        {30, "serterm · Ctrl-\\ leaves · seri"},
    };
    for (const Case& c : cases) EXPECT_EQ(machine::fitHint(hint, c.room), c.shown) << c.room;
    EXPECT_EQ(machine::fitHint({"tazvel · Ctrl-\\ leaves", ""}, 30), "tazvel · Ctrl-\\ leaves");
}

// The hint says where the links are in the row below the page, whatever the length of the
// runtime folder's path (a long one loses its first folders, never its end), and so does the
// title, which a terminal of 80 × 25 still shows.
TEST(TerminalSize, SertermsHintNamesWhereItsLinesArePublished) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color", 90, 26);
    const std::string words = "serterm · Ctrl-\\ commands · Ctrl-\\ q leaves · serial lines: ";
    const std::filesystem::path longer = dir / "run" / std::string(50, 'r') / "x";
    for (const std::filesystem::path& run : {dir / "run", longer}) {
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        pane.typeLine("clear; XDG_RUNTIME_DIR=" + run.string() + " " +
                      pane.programCommand("serterm") + "; echo \"EX\"\"IT=$?\"");
        const std::string links = (run / "serterm" / "uart-*").string();
        // The row below the page holds the words and then the path, its end whole.
        std::string shown;
        EXPECT_TRUE(pane.waitUntil([&] {
            const std::string row = pane.rows().at(25);
            if (row.find(words) != 5) return false;
            shown = row.substr(5 + words.size());
            shown.erase(shown.find_last_not_of(' ') + 1);
            return !shown.empty() && shown.back() == '*';
        })) << pane.text();
        const std::string ellipsis = "…";
        if (shown != links) {
            ASSERT_EQ(shown.rfind(ellipsis, 0), 0u) << shown;
            const std::string end = shown.substr(ellipsis.size());
            EXPECT_EQ(links.substr(links.size() - end.size()), end) << shown;
            EXPECT_EQ(end.front(), '/') << "cut at a folder: " << shown;
        }
        if (run == longer) {
            EXPECT_EQ(shown, ellipsis + "/x/serterm/uart-*");
        }
        EXPECT_EQ(pane.title(), "serterm - Ctrl-\\ q leaves - serial lines: " + links);
        pane.leave();
        EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text();
    }

    // A second serterm beside a first one names its own folder.
    const std::filesystem::path run = dir / "run";
    writeFile(dir / "hold", "until \"never\" 60");
    pane.typeLine("clear; XDG_RUNTIME_DIR=" + run.string() + " " +
                  pane.programCommand("serterm", "--display=headless --clock=virtual --keys=" +
                                                     (dir / "hold").string()) +
                  " & until [ -L " + (run / "serterm" / "uart-0198").string() +
                  " ]; do sleep 0.05; done; XDG_RUNTIME_DIR=" + run.string() + " " +
                  pane.programCommand("serterm") + "; echo \"SEC\"\"OND=$?\"; kill %1");
    const std::string beside = (run / "serterm-2" / "uart-*").string();
    EXPECT_TRUE(pane.waitUntil([&] {
        return pane.title() == "serterm - Ctrl-\\ q leaves - serial lines: " + beside;
    })) << pane.title();
    EXPECT_NE(pane.rows().at(25).find("/serterm-2/uart-*"), std::string::npos) << pane.text();
    pane.leave();
    EXPECT_TRUE(pane.waitForText("SECOND=0")) << pane.text();

    // With every line bound elsewhere there are no links to name.
    std::string all;
    for (const char* a : {"3f8", "2f8", "2b0", "2b8", "2a0", "2a8", "1a0", "1a8", "1b0", "1b8",
                          "180", "188", "190", "198"}) {
        all += std::string(" --uart=") + a + "=loopback";
    }
    pane.typeLine("clear; " + pane.programCommand("serterm", all) + "; echo \"DO\"\"NE=$?\"");
    EXPECT_TRUE(pane.waitUntil([&] {
        const std::string row = pane.rows().at(25);
        return row.find("serterm · Ctrl-\\ commands · Ctrl-\\ q leaves") != std::string::npos &&
               row.find("serial lines") == std::string::npos;
    })) << pane.text();
    EXPECT_EQ(pane.title(), "serterm - Ctrl-\\ q leaves");
    pane.leave();
    EXPECT_TRUE(pane.waitForText("DONE=0")) << pane.text();
}

TEST(TerminalStart, RefusesAnUnusableTerminalBeforeDrawing) {
    SKIP_WITHOUT_TMUX();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    struct Case {
        const char* before;  // environment given to the program
        const char* after;   // redirections
        const char* message;
    };
    const Case cases[] = {
        {"TERM=no-such-terminal", "", "TERM=no-such-terminal is not in the terminfo database"},
        {"TERM=dumb", "", "TERM=dumb cannot place the cursor"},
        {"TERM=", "", "TERM is not set"},
        {"", "< /dev/null", "needs a terminal on standard input and output"},
        {"", "> /dev/null", "needs a terminal on standard input and output"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A marker of its own for each case, so an earlier case's output is never taken for it.
        const std::string done = "DONE" + std::to_string(++n) + ":";
        pane.typeLine("clear; env " + std::string(c.before) + " " + pane.programCommand("tazvel") +
                      " " + c.after + "; echo \"DO\"\"NE" + std::to_string(n) + ":$?\"");
        ASSERT_TRUE(pane.waitForText(done)) << pane.text();
        std::string text = pane.text();
        EXPECT_NE(text.find(std::string("tazvel: --display=terminal") + (c.before[0] ? ": " : " ")),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("--display=headless"), std::string::npos) << text;
        EXPECT_NE(text.find(done + "2"), std::string::npos) << text;
    }
}

}  // namespace
