// serterm on real line endpoints: a loopback plug, a shell as the far end, and a pty link that
// socat opens while serterm runs in tmux.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "serterm/flow/program.h"
#include "tests/serterm/card_run.h"
#include "tests/support/run.h"

using namespace testing_support;
using serterm_test::serialConfig;

namespace {

// Port 0 programmed with the editor's keys, back to the top menu, then Telnet on port 0.
std::string openThenTerminal(const std::string& editorKeys) {
    // Three Enters lead to the editor on port 0, where editorKeys move the baud rate from its
    // default of 2400. The fourth Enter programs the UART with the result, so an empty editorKeys
    // still opens the port, at 2400. Two Escs and Right then reach Telnet, and the last two Enters
    // pick it and port 0.
    return "Enter Enter Enter " + editorKeys + " Enter Esc Esc Right Enter Enter ";
}

std::string screenText(const RunResult& r, const std::string& snap) {
    return r.text(snap);
}

// On the virtual clock with a loopback plug everything the run sees is emulated: the same script
// gives the same snapshots, byte for byte, every time.
TEST(Lines, LoopbackRunIsTheSameEveryTime) {
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // Each wait gives the echo time to come back before the snapshot. At 2400 baud with 10 bits to
    // a character, "hello" takes about 21 ms and " world" 25 ms, well inside 0.1 s.
    writeFile(dir / "keys",
              openThenTerminal("") + "\"hello\" wait 0.1 snap a \" world\" wait 0.1 snap b");
    std::filesystem::create_directories(dir / "c");
    std::map<std::string, std::string> first;
    for (int run = 0; run < 20; ++run) {
        // A fresh folder for each run, so a snapshot that was not written shows up as missing
        // instead of being read from the run before.
        const TempDir snaps;
        std::string err;
        const int code =
            runBinary("serterm",
                      {"--display=headless", "--clock=virtual", "--uart=3f8=loopback",
                       "--drive-c=" + (dir / "c").string(), "--keys=" + (dir / "keys").string(),
                       "--snap-dir=" + snaps.path().string()},
                      &err);
        ASSERT_EQ(code, 0) << err;
        // The first run is checked for its content as well, since twenty equally blank screens
        // would also agree with each other. The spaces after the text show that nothing else was
        // echoed.
        if (run == 0) {
            RunResult r;
            r.snapDir = snaps.path();
            EXPECT_EQ(r.cells("a", 1, 0, 12), "hello       ");
            EXPECT_EQ(r.cells("b", 1, 0, 12), "hello world ");
        }
        for (const char* file : {"a.txt", "a.attr", "a.png", "b.txt", "b.attr", "b.png"}) {
            const std::string bytes = readFile(snaps / file);
            ASSERT_FALSE(bytes.empty()) << file;
            if (run == 0) {
                first[file] = bytes;
            } else {
                ASSERT_EQ(bytes, first[file]) << "run " << run << " differs in " << file;
            }
        }
    }
}

TEST(Lines, ShellAtTheFarEndAnswers) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    TempDir dir;
    machine::MachineConfig cfg = serialConfig(dir);
    // The prompt is set here and bash reads no startup files, so the user's own settings cannot
    // change what the script waits for.
    cfg.uarts = {"3f8=exec:env PS1='ready> ' TERM=ansi bash --norc --noprofile -i"};
    // The script waits for the shell itself: its prompt, then its answer.
    RunResult r = runProgram(serterm::sertermMain,
                             openThenTerminal("Right Right") +
                                 "until \"ready> \" \"echo $((6*7))\" Enter until \"42\" snap s",
                             cfg);
    // The echoed command line holds 6*7 but not 42, so only the shell's answer can end the second
    // until. The newline before 42 pins that answer to the start of a row.
    const std::string text = screenText(r, "s");
    EXPECT_NE(text.find("ready> "), std::string::npos) << text;
    EXPECT_NE(text.find("\n42 "), std::string::npos) << text;
}

std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The status is the raw wait status of the shell, zero when the command succeeded. If popen
    // fails, the function has already returned an empty string and left status as it was.
    int s = ::pclose(p);
    if (status != nullptr) *status = s;
    return out;
}

// A far-end command in a process group of its own, ended by its id when the case is over.
class Spawned {
  public:
    explicit Spawned(const std::string& command) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Parent and child both set the group, because either may run first after the fork.
        // Whichever comes first, the group exists by the time the constructor returns, and the
        // destructor can signal it.
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    // The negative id signals the whole group, so what the shell started ends along with the shell
    // itself. The wait then reaps the shell and leaves no zombie behind. A failed fork leaves -1
    // in pid_, and nothing is signalled.
    ~Spawned() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would signal and wait for the same group a second time.
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

  private:
    pid_t pid_ = -1;
};

bool have(const char* program) {
    int status = 0;
    run(std::string("command -v ") + program + " >/dev/null 2>&1", &status);
    return status == 0;
}

TEST(Lines, PtyCarriesBytesBothWaysAtEveryBaudRate) {
    if (!have("tmux") || !have("socat")) GTEST_SKIP() << "tmux or socat is not installed";
    struct Case {
        int baud;
        const char* editorKeys;
    };
    // The keys count from the default of 2400: one Left gives 1200, one Right 4800 and two Rights
    // 9600.
    const Case cases[] = {{1200, "Left"}, {2400, ""}, {4800, "Right"}, {9600, "Right Right"}};
    for (const Case& c : cases) {
        TempDir dir;
        // A server of its own for each case: the last one may still be going away.
        const std::string server =
            "serterm-lines-" + std::to_string(::getpid()) + "-" + std::to_string(c.baud);
        // With -f /dev/null tmux skips the user's configuration, which could otherwise change how
        // the pane behaves.
        const std::string tmux = "tmux -L " + server + " -f /dev/null ";
        const std::filesystem::path link = dir / "serterm" / "uart-03f8";
        // The script types only once "world" is on the screen, so the far end is known to be
        // connected before "hello" goes out. Even at 1200 baud those five characters need only
        // about 42 ms of the one second waited.
        writeFile(dir / "keys",
                  openThenTerminal(c.editorKeys) + "until \"world\" 20 \"hello\" wait 1 snap s");
        std::filesystem::create_directories(dir / "c");
        const std::string command =
            "env XDG_RUNTIME_DIR=" + dir.path().string() + " " + binaryPath("serterm").string() +
            " --uart=3f8=pty --drive-c=" + (dir / "c").string() +
            " --keys=" + (dir / "keys").string() + " --snap-dir=" + dir.path().string() + " 2>" +
            (dir / "err").string();
        // The whole command goes inside single quotes, so nothing in it may contain one.
        run(tmux + "new-session -d -s t -x 80 -y 25 '" + command + "'");
        // The link has to be there before socat starts, since socat opens it by name.
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(link); }, std::chrono::seconds(5)))
            << c.baud << " no link; " << readFile(dir / "err");
        // The far end: says "world", keeps what serterm sends.
        const std::string farEnd = "socat FILE:" + link.string() +
                                   ",raw,echo=0 SYSTEM:'printf world; exec cat >" +
                                   (dir / "got").string() + "'";
        Spawned socat(farEnd);
        const bool shown = waitFor(
            [&] { return run(tmux + "capture-pane -p -t t").find("world") != std::string::npos; },
            std::chrono::seconds(15));
        EXPECT_TRUE(shown) << c.baud << ": the terminal never showed the far end's bytes:\n"
                           << run(tmux + "capture-pane -p -t t") << readFile(dir / "err");
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "s.txt"); },
                            std::chrono::seconds(20)))
            << c.baud;
        // The snapshot comes a second after the typing, so by now cat has had time to write
        // everything. A missing file reads as empty and fails the comparison.
        EXPECT_EQ(run("cat " + (dir / "got").string() + " 2>/dev/null"), "hello") << c.baud;
        if (std::filesystem::exists(dir / "s.txt")) {
            RunResult r;
            r.snapDir = dir.path();
            EXPECT_EQ(r.cells("s", 1, 0, 5), "world") << c.baud;
        }
        run(tmux + "kill-server 2>/dev/null");
    }
}

}  // namespace
