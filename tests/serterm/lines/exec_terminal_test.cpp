// What a command on an exec: line finds: a terminal type that describes the console it is shown
// on. A curses program and a shell's `clear` on serterm's terminal, on the host clock; the test
// waits for the page the machine presents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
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
    void start(const std::string& command) {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.virtualClock = false;
        cfg.serialCards = true;
        cfg.uarts = {"3f8=exec:" + command};
        auto display = std::make_unique<PageDisplay>();
        feed = display.get();
        m = std::make_unique<machine::Machine>(cfg, std::move(display));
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

// The environment a command gets: the console's terminal type, found where it says, and nothing
// left of the terminal serterm runs in.
TEST(ExecEnvironment, DescribesTheConsoleAndNothingElse) {
    std::string term = "TERM=xterm-256color", info = "TERMINFO=/elsewhere", lines = "LINES=50",
                columns = "COLUMNS=132", home = "HOME=/home/someone", shell = "SHELL=/bin/sh";
    char* parent[] = {term.data(), info.data(),  lines.data(), columns.data(),
                      home.data(), shell.data(), nullptr};
    const std::vector<std::string> env = machine::execEnvironment(parent);
    const machine::ExecTerminal t = machine::execTerminal();
    ASSERT_EQ(t.term, "dospc-ansi") << "the build compiles the console's entry";
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/someone", "SHELL=/bin/sh",
                                             "TERM=dospc-ansi", "TERMINFO=" + t.terminfoDir}));
}

}  // namespace
