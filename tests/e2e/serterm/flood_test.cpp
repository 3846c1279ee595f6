// serterm as a user runs it, in an 80 × 25 tmux pane, while a far end floods its line: a terminal
// that stops drawing for a while (a suspended tmux, a slow ssh link) stalls the program, the
// program stalls the line, and nothing is lost.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace terminal_test;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

TEST(SertermFlood, AStoppedTerminalStallsTheLineAndNothingIsDropped) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    // Port 0 opened, the terminal on it, then the flood until its end marker.
    writeFile(dir / "keys",
              "Enter Enter Enter Enter Esc Esc Right Enter Enter until \"END-OF-FLOOD\" 120");
    // The far end floods until the test says stop, however fast this build takes it.
    const std::string stop = (dir / "stop").string();
    const std::string farEnd = "exec:while [ ! -e " + stop +
                               " ]; do yes \"a line of the flood 0123456789\" | head -c 200000; "
                               "done; echo END-OF-FLOOD; sleep 60";
    pane.typeLine("env XDG_RUNTIME_DIR=" + dir.path().string() + " " +
                  pane.programCommand("serterm", "--pace=none --keys=" + (dir / "keys").string() +
                                                     " --snap-dir=" + dir.path().string() +
                                                     " '--uart=3f8=" + farEnd + "'") +
                  " 2>" + (dir / "err").string() + "; echo $? >" + (dir / "rc").string());
    // A row of the flood (the command line holds the text too, but not at a row's start).
    const auto flooding = [&] {
        for (const std::string& row : pane.rows()) {
            if (row.rfind("a line of the flood", 0) == 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(pane.waitUntil(flooding, std::chrono::seconds(10)))
        << pane.text() << readFile(dir / "err");
    const int server = pane.serverPid();
    ASSERT_GT(server, 0);
    for (int i = 0; i < 3; ++i) {
        // The terminal stops drawing for a second (the pane is read before: a stopped server
        // answers nobody).
        const std::string before = pane.text();
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(::kill(server, SIGCONT), 0);
        // Drawing again, the pane moves on with the flood before the next stop.
        ASSERT_TRUE(
            pane.waitUntil([&] { return pane.text() != before; }, std::chrono::seconds(10)));
    }
    ASSERT_FALSE(std::filesystem::exists(dir / "rc")) << readFile(dir / "err");
    writeFile(dir / "stop", "");
    ASSERT_TRUE(pane.waitUntil([&] { return std::filesystem::exists(dir / "rc"); },
                               std::chrono::seconds(120)))
        << pane.text();
    EXPECT_EQ(readFile(dir / "rc"), "0\n") << readFile(dir / "err");
    EXPECT_EQ(readFile(dir / "err").find("dropped"), std::string::npos) << readFile(dir / "err");
    EXPECT_TRUE(std::filesystem::exists(dir / "final.txt"));
}

}  // namespace
