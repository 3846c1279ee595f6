// What a command on an exec: line finds: a terminal type that describes the console it is shown
// on. A curses program and a shell's `clear` on serterm's terminal, on the host clock; the test
// waits for the page the machine presents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "machine/host/serial/exec_terminal.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "serterm/flow/program.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// The text page as last presented (characters and attributes), and keys typed by the test.
class PageDisplay : public machine::Display {
  public:
    void present(const machine::ScreenView& view) override {
        std::lock_guard lock(mutex_);
        if (view.kind == machine::ScreenView::Kind::text && view.cells != nullptr) {
            page_.assign(reinterpret_cast<const char*>(view.cells), 4000);
            cursor_ = {view.cursorRow, view.cursorColumn};
        }
    }
    std::optional<machine::HostInput> pollInput() override {
        std::lock_guard lock(mutex_);
        if (keys_.empty()) return std::nullopt;
        const std::uint16_t code = keys_.front();
        keys_.pop_front();
        return machine::HostInput{machine::HostInput::Kind::key, code};
    }
    void press(std::uint16_t code) {
        std::lock_guard lock(mutex_);
        keys_.push_back(code);
    }
    void typeLine(const std::string& text) {
        for (char c : text) press(static_cast<std::uint8_t>(c));
        press(pc::key::enter);
    }
    std::string page() {
        std::lock_guard lock(mutex_);
        return page_;
    }
    std::pair<int, int> cursor() {
        std::lock_guard lock(mutex_);
        return cursor_;
    }

  private:
    std::mutex mutex_;
    std::string page_;
    std::pair<int, int> cursor_{-1, -1};
    std::deque<std::uint16_t> keys_;
};

// The page's characters, one row a line, trailing blanks cut.
std::string pageText(const std::string& page) {
    std::string text;
    for (std::size_t row = 0; row * 160 < page.size(); ++row) {
        std::string line;
        for (std::size_t c = 0; c < 80; ++c) line += page[row * 160 + 2 * c];
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

// serterm on the host clock with COM1 on exec:COMMAND, port 0 programmed, then its terminal.
class ExecLine : public ::testing::Test {
  protected:
    // paced: bytes no faster than the line's 2400 baud; else as fast as both sides take them.
    void start(const std::string& command, bool paced = true) {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.virtualClock = false;
        cfg.serialCards = true;
        cfg.uarts = {"3f8=exec:" + command};
        cfg.paceBaud = paced;
        auto display = std::make_unique<PageDisplay>();
        feed = display.get();
        m = std::make_unique<machine::Machine>(cfg, machine::linuxHost(), std::move(display));
        program = std::thread([this] { m->run(serterm::sertermMain); });
        for (std::uint16_t k :
             {pc::key::enter, pc::key::enter, pc::key::enter, pc::key::enter, pc::key::esc,
              pc::key::esc, pc::key::right, pc::key::enter, pc::key::enter}) {
            feed->press(k);
        }
    }
    void TearDown() override {
        if (program.joinable()) {
            m->requestStop(0);
            program.join();
        }
        m.reset();
    }
    // Waits until the page answers ready; the last page seen in last.
    bool pageBecomes(const std::function<bool(const std::string&)>& ready, std::string& last) {
        return testing_support::waitFor(
            [&] {
                last = feed->page();
                return !last.empty() && ready(last);
            },
            std::chrono::seconds(15));
    }

    TempDir dir;
    std::unique_ptr<machine::Machine> m;
    PageDisplay* feed = nullptr;
    std::thread program;
};

// A page of blanks in 07h with texts at their places, each in its attribute.
struct Drawn {
    int row, column;
    std::string text;
    std::uint8_t attr;
};
std::string pageWith(const std::vector<Drawn>& drawn) {
    std::string page;
    for (int i = 0; i < 2000; ++i) page += " \x07";
    for (const Drawn& d : drawn) {
        for (std::size_t i = 0; i < d.text.size(); ++i) {
            const std::size_t at = 160 * d.row + 2 * (d.column + i);
            page[at] = d.text[i];
            page[at + 1] = static_cast<char>(d.attr);
        }
    }
    return page;
}

// The cells of two pages that differ, one a line.
std::string differences(const std::string& got, const std::string& want) {
    std::string out;
    for (std::size_t i = 0; i + 1 < want.size() && i + 1 < got.size(); i += 2) {
        if (got.compare(i, 2, want, i, 2) == 0) continue;
        char line[96];
        std::snprintf(line, sizeof line, "%zu,%zu: '%c' %02x, want '%c' %02x\n", i / 160,
                      i % 160 / 2, got[i], static_cast<unsigned char>(got[i + 1]), want[i],
                      static_cast<unsigned char>(want[i + 1]));
        out += line;
    }
    return out;
}

// Text on the whole page first, then a clear and text at rows 5 and 20 (reversed, in colour),
// and on the last row: the page shows exactly that, every other cell blank.
TEST_F(ExecLine, CursesProgramDrawsWhereItMeans) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    const std::filesystem::path script = dir / "draw.py";
    writeFile(script,
              "import curses\n"
              "def main(s):\n"
              "    curses.start_color()\n"
              "    curses.init_pair(1, curses.COLOR_RED, curses.COLOR_BLUE)\n"
              "    for row in range(0, 24, 3):\n"
              "        s.addstr(row, row, 'old text ' * 6)\n"
              "    s.refresh()\n"
              "    s.clear()\n"
              "    s.addstr(5, 10, 'row five')\n"
              "    s.addstr(20, 30, 'row twenty', curses.A_REVERSE)\n"
              "    s.addstr(20, 50, 'red on blue', curses.color_pair(1))\n"
              "    s.addstr(24, 0, 'last row', curses.A_BOLD)\n"
              "    s.move(12, 40)\n"
              "    s.refresh()\n"
              "    s.getch()\n"
              "curses.wrapper(main)\n");
    start("python3 " + script.string());
    const std::string want = pageWith({{5, 10, "row five", 0x07},
                                       {20, 30, "row twenty", 0x70},
                                       {20, 50, "red on blue", 0x14},
                                       {24, 0, "last row", 0x0F}});
    std::string page;
    EXPECT_TRUE(pageBecomes(
        [&](const std::string& p) { return p == want && feed->cursor() == std::pair(12, 40); },
        page))
        << differences(page, want) << pageText(page) << "cursor " << feed->cursor().first << ","
        << feed->cursor().second;
}

TEST_F(ExecLine, ClearInAShellClearsThePage) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    start("env PS1='ready> ' bash --norc --noprofile -i");
    std::string page;
    ASSERT_TRUE(pageBecomes(
        [](const std::string& p) { return pageText(p).find("ready>") != std::string::npos; }, page))
        << pageText(page);
    // Under 16 keys a line: the BIOS buffer holds 15.
    feed->typeLine("echo $((6*7))");
    ASSERT_TRUE(pageBecomes(
        [](const std::string& p) { return pageText(p).find("\n42\nready>") != std::string::npos; },
        page))
        << pageText(page);
    feed->typeLine("clear");
    EXPECT_TRUE(pageBecomes(
        [](const std::string& p) { return pageText(p) == "ready>\n" + std::string(24, '\n'); },
        page))
        << pageText(page);
}

// A box of the PC's single lines at its place: corners, edges, and at teeRow (unless −1) a line
// across it between two tees.
std::string boxDifferences(const std::string& page, int top, int left, int height, int width,
                           int teeRow) {
    std::string out;
    auto expect = [&](int row, int column, std::uint8_t want) {
        const auto got = static_cast<std::uint8_t>(page[160 * row + 2 * column]);
        if (got == want) return;
        char line[64];
        std::snprintf(line, sizeof line, "%d,%d: %02x, want %02x\n", row, column, got, want);
        out += line;
    };
    const int bottom = top + height - 1, right = left + width - 1;
    expect(top, left, 0xDA);
    expect(top, right, 0xBF);
    expect(bottom, left, 0xC0);
    expect(bottom, right, 0xD9);
    for (int c = left + 1; c < right; ++c) expect(bottom, c, 0xC4);
    for (int r = top + 1; r < bottom; ++r) {
        expect(r, left, r == teeRow ? 0xC3 : 0xB3);
        expect(r, right, r == teeRow ? 0xB4 : 0xB3);
    }
    for (int c = left + 1; c < right && teeRow >= 0; ++c) expect(teeRow, c, 0xC4);
    return out;
}

// dialog (ncurses) and whiptail (S-Lang) draw a message box of 10 × 30 centred on the 80 × 25
// page, as in a plain terminal of that size: in the PC's own box lines, and with no byte of a
// UTF-8 sequence on the page (E2h, the first byte of every box character, shows as 'Γ').
TEST_F(ExecLine, DialogsDrawThePCsBoxes) {
    struct Program {
        const char* path;
        const char* command;
        int top, left;  // where each puts the box in a plain 80 × 25 terminal
        int teeRow;     // the line above the buttons, or −1
    };
    const Program programs[] = {
        {"/usr/bin/dialog", "dialog --msgbox hello 10 30", 7, 24, 14},
        {"/usr/bin/whiptail", "whiptail --msgbox hello 10 30", 7, 25, -1},
    };
    int ran = 0;
    for (const Program& p : programs) {
        if (access(p.path, X_OK) != 0) continue;
        ++ran;
        // A whole screen of boxes takes seconds at 2400 baud.
        start(p.command, false);
        std::string page, diff;
        const bool drawn = pageBecomes(
            [&](const std::string& pg) {
                diff = boxDifferences(pg, p.top, p.left, 10, 30, p.teeRow);
                return diff.empty() && pageText(pg).find("hello") != std::string::npos;
            },
            page);
        EXPECT_TRUE(drawn) << p.command << "\n" << diff << pageText(page);
        for (std::size_t i = 0; i < page.size(); i += 2) {
            EXPECT_NE(static_cast<std::uint8_t>(page[i]), 0xE2)
                << p.command << ": a UTF-8 lead byte at row " << i / 160 << ", column "
                << i % 160 / 2;
        }
        TearDown();
    }
    if (ran == 0) GTEST_SKIP() << "neither dialog nor whiptail is installed";
}

// What the command finds in its environment while serterm runs inside tmux, a terminal emulator
// and a UTF-8 locale of its own; and the locale working in the command.
TEST_F(ExecLine, EnvironmentIsTheConsolesAndTheUsersOwn) {
    const std::vector<std::pair<const char*, const char*>> host = {
        {"TMUX", "/tmp/tmux-0/default,4242,0"},
        {"TMUX_PANE", "%3"},
        {"TERM_PROGRAM", "tmux"},
        {"TERM_PROGRAM_VERSION", "3.3a"},
        {"COLORTERM", "truecolor"},
        {"KITTY_WINDOW_ID", "1"},
        {"WINDOWID", "62914567"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        {"LC_CTYPE", "C.UTF-8"},
        {"LS_COLORS", "di=38;5;33"},
        {"DOSPC_USERS_OWN", "kept as it was"},
    };
    for (const auto& [name, value] : host) setenv(name, value, 1);
    const std::filesystem::path out = dir / "env.txt";
    start("{ env; echo charmap=$(locale charmap); } > " + out.string() + "; echo listed; sleep 30");
    std::string page;
    const bool listed = pageBecomes(
        [](const std::string& p) { return pageText(p).find("listed") != std::string::npos; }, page);
    for (const auto& [name, value] : host) unsetenv(name);
    ASSERT_TRUE(listed) << pageText(page);
    std::set<std::string> env;
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);) env.insert(line);
    const machine::ExecTerminal t = machine::execTerminal();
    for (const std::string& want :
         {std::string("TERM=dospc-ansi"), "TERMINFO=" + t.terminfoDir, std::string("LINES=25"),
          std::string("COLUMNS=80"), std::string("COLORTERM=dospc-ansi"), std::string("LANG=C"),
          std::string("LC_ALL=C"), std::string("DOSPC_USERS_OWN=kept as it was"),
          std::string("charmap=ANSI_X3.4-1968")}) {
        EXPECT_EQ(env.count(want), 1u) << want;
    }
    for (const std::string& line : env) {
        for (const char* gone : {"TMUX", "TERM_PROGRAM", "KITTY_",
                                 "WINDOWID=", "LC_CTYPE=", "LS_COLORS=", "COLORTERM=truecolor"}) {
            EXPECT_NE(line.rfind(gone, 0), 0u) << line;
        }
    }
}

// ls colours a folder on its own and after a shell's usual dircolors: the folder in bold blue
// (01;34: attribute 09h), the plain file in the console's normal 07h.
TEST_F(ExecLine, LsColoursAFolder) {
    const std::filesystem::path listed = dir / "listed";
    std::filesystem::create_directories(listed / "subdir");
    writeFile(listed / "plainfile", "");
    for (const std::string& colours : {std::string(), std::string("eval \"$(dircolors -b)\"; ")}) {
        start(colours + "cd " + listed.string() + " && ls --color=auto; sleep 30");
        std::string page;
        const bool shown = pageBecomes(
            [](const std::string& p) {
                return pageText(p).find("plainfile  subdir") != std::string::npos;
            },
            page);
        EXPECT_TRUE(shown) << colours << pageText(page);
        const std::string text = pageText(page);
        const std::size_t at = text.find("plainfile  subdir");
        if (at != std::string::npos) {
            const std::size_t row = std::count(text.begin(), text.begin() + at, '\n');
            const std::size_t column = at - (text.rfind('\n', at) + 1);
            const auto attr = [&](std::size_t c) {
                return static_cast<std::uint8_t>(page[160 * row + 2 * c + 1]);
            };
            EXPECT_EQ(attr(column), 0x07) << colours << "plainfile";
            EXPECT_EQ(attr(column + 11), 0x09) << colours << "subdir";
            EXPECT_EQ(attr(column + 16), 0x09) << colours << "subdir";
        }
        TearDown();
    }
}

// The environment a command gets from a given parent: the console's terminal type, found where
// it says, its size, colours and locale, and nothing left of the terminal serterm runs in; the
// user's own variables as they were.
TEST(ExecEnvironment, DescribesTheConsoleAndNothingElse) {
    struct Variable {
        const char* entry;
        bool kept;
    };
    const Variable parent[] = {
        {"TERM=xterm-256color", false},
        {"TERMINFO=/elsewhere", false},
        {"TERMCAP=xterm|xterm:co#80", false},
        {"LINES=50", false},
        {"COLUMNS=132", false},
        {"COLORTERM=truecolor", false},
        {"LS_COLORS=di=38;5;33", false},
        {"TMUX=/tmp/tmux-1000/default,4242,0", false},
        {"TMUX_PANE=%3", false},
        {"TERM_PROGRAM=WezTerm", false},
        {"TERM_PROGRAM_VERSION=20240203", false},
        {"TERM_SESSION_ID=w0t0p0", false},
        {"WINDOWID=62914567", false},
        {"VTE_VERSION=7006", false},
        {"KITTY_WINDOW_ID=1", false},
        {"KITTY_PID=777", false},
        {"WEZTERM_PANE=0", false},
        {"STY=4242.pts-0.host", false},
        {"WINDOW=0", false},
        {"ITERM_SESSION_ID=w0t0p0", false},
        {"KONSOLE_VERSION=230805", false},
        {"GNOME_TERMINAL_SCREEN=/org/gnome/Terminal/screen/1", false},
        {"ALACRITTY_WINDOW_ID=1", false},
        {"LANG=en_GB.UTF-8", false},
        {"LANGUAGE=en_GB:en", false},
        {"LC_ALL=en_GB.UTF-8", false},
        {"LC_MESSAGES=de_DE.UTF-8", false},
        {"HOME=/home/someone", true},
        {"SHELL=/bin/sh", true},
        {"TERMINFO_DIRS=/opt/terminfo", true},
        {"TERMINAL_NOTE=the user's own", true},
        {"SSH_TTY=/dev/pts/1", true},
        {"PATH=/usr/bin:/bin", true},
    };
    std::vector<std::string> entries;
    for (const Variable& v : parent) entries.emplace_back(v.entry);
    std::vector<char*> env;
    for (auto& e : entries) env.push_back(e.data());
    env.push_back(nullptr);

    const machine::ExecTerminal t = machine::execTerminal();
    ASSERT_EQ(t.term, "dospc-ansi") << "the build compiles the console's entry";
    std::vector<std::string> want;
    for (const Variable& v : parent) {
        if (v.kept) want.emplace_back(v.entry);
    }
    for (const std::string& added :
         {std::string("TERM=dospc-ansi"), "TERMINFO=" + t.terminfoDir, std::string("LINES=25"),
          std::string("COLUMNS=80"), std::string("COLORTERM=dospc-ansi"), std::string("LANG=C"),
          std::string("LC_ALL=C")}) {
        want.push_back(added);
    }
    EXPECT_EQ(machine::execEnvironment(env.data()), want);

    // Without the console's entry the command is told of a terminal that claims nothing, and
    // of no colours.
    const std::vector<std::string> dumb = machine::execEnvironment(env.data(), {"dumb", ""});
    EXPECT_NE(std::find(dumb.begin(), dumb.end(), "TERM=dumb"), dumb.end());
    EXPECT_EQ(std::count_if(dumb.begin(), dumb.end(),
                            [](const std::string& e) {
                                return e.rfind("TERMINFO=", 0) == 0 ||
                                       e.rfind("COLORTERM=", 0) == 0;
                            }),
              0);
}

// The entry is found beside the program: in a build tree's folder terminfo, or where the install
// puts it from the programs' folder; anywhere else the program is, nowhere.
TEST(ExecEnvironment, EntryIsFoundFromTheProgramsFolder) {
    TempDir dir;
    const machine::ExecTerminal built = machine::execTerminal();
    ASSERT_EQ(built.term, "dospc-ansi");
    const std::filesystem::path entry = std::filesystem::path(built.terminfoDir) / "d";
    const auto place = [&](const std::filesystem::path& terminfo) {
        std::filesystem::create_directories(terminfo);
        std::filesystem::copy(entry, terminfo / "d", std::filesystem::copy_options::recursive);
    };
    place(dir / "prefix" / "share" / "terminfo");
    std::filesystem::create_directories(dir / "prefix" / "bin");
    const machine::ExecTerminal installed = machine::execTerminalBeside(dir / "prefix" / "bin");
    EXPECT_EQ(installed.term, "dospc-ansi");
    EXPECT_EQ(installed.terminfoDir, (dir / "prefix" / "share" / "terminfo").string());

    place(dir / "build" / "terminfo");
    const machine::ExecTerminal tree = machine::execTerminalBeside(dir / "build");
    EXPECT_EQ(tree.terminfoDir, (dir / "build" / "terminfo").string());

    std::filesystem::create_directories(dir / "elsewhere");
    const machine::ExecTerminal none = machine::execTerminalBeside(dir / "elsewhere");
    EXPECT_EQ(none.term, "dumb");
    EXPECT_EQ(none.terminfoDir, "");
}

}  // namespace
