// serterm's lines as a user meets them: a second serterm beside the first, a line with nothing on
// it, a command on an exec line seeing none of serterm's descriptors, and a long paste into the
// terminal arriving whole at the far end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/common/version.h"
#include "machine/host/serial/serial_endpoints.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int s = ::pclose(p);
    if (status != nullptr) *status = s;
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string fileText(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) ? readFile(p) : std::string();
}

// serterm headless on the virtual clock, its links and drive C in dir, run with the script.
std::vector<std::string> headless(const TempDir& dir, const std::string& keysFile) {
    std::filesystem::create_directories(dir / "c");
    return {"--display=headless", "--clock=virtual", "--drive-c=" + (dir / "c").string(),
            "--keys=" + keysFile, "--snap-dir=" + dir.path().string()};
}

// Port 0 programmed, then the terminal on it.
const std::string openCom1 = "Enter Enter Enter Enter Esc Esc Right Enter Enter ";

// A serterm that holds its link folder until the test ends it, started with extra options.
pid_t startHolder(const TempDir& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args = headless(dir, (dir / "hold").string());
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<std::string> argv{binaryPath("serterm").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    return pid;
}

// Two serterms side by side: the second publishes its links in a folder of its own beside the
// first's and says which; a folder named with --link-dir is never shared; a folder whose owner
// is gone is taken over.
TEST(LinkFolder, SecondSertermPublishesBesideTheFirstAndAFolderWhoseOwnerIsGoneIsTakenOver) {
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::filesystem::path links = dir / "serterm", beside = dir / "serterm-2";
    writeFile(dir / "hold", "until \"never\" 60");
    writeFile(dir / "quick", "snap s");
    const pid_t owner = startHolder(dir, {});
    ASSERT_GT(owner, 0);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::is_symlink(links / "uart-03f8"); },
                        std::chrono::seconds(10)));
    const auto ownLink = std::filesystem::read_symlink(links / "uart-03f8");

    // The second one starts, with every line of its own, and tells where before its screen.
    std::string err;
    std::vector<std::string> second = headless(dir, (dir / "quick").string());
    EXPECT_EQ(runBinary("serterm", second, &err), 0) << err;
    EXPECT_EQ(err, "serterm: serial links in " + beside.string() + " (" + links.string() +
                       " is in use by process " + std::to_string(owner) + ")\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "s.txt")) << "it ran";
    EXPECT_TRUE(std::filesystem::is_empty(beside)) << "its links and lock gone as it ends";
    EXPECT_EQ(std::filesystem::read_symlink(links / "uart-03f8"), ownLink)
        << "the owner's links are left alone";

    // Both at once, each with its fourteen links in its own folder.
    const pid_t other = startHolder(dir, {});
    ASSERT_GT(other, 0);
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_symlink(beside / "uart-0198"); },
                        std::chrono::seconds(10)));
    std::size_t own = 0, theirs = 0;
    for (const auto& e : std::filesystem::directory_iterator(links)) own += e.is_symlink();
    for (const auto& e : std::filesystem::directory_iterator(beside)) theirs += e.is_symlink();
    EXPECT_EQ(own, 14u);
    EXPECT_EQ(theirs, 14u);
    EXPECT_NE(std::filesystem::read_symlink(beside / "uart-03f8"), ownLink);
    ::kill(other, SIGTERM);
    ::waitpid(other, nullptr, 0);

    // A folder named for it is its own or nothing.
    std::filesystem::remove(dir / "s.txt");
    second.push_back("--link-dir=" + links.string());
    EXPECT_EQ(runBinary("serterm", second, &err), 2);
    EXPECT_EQ(err, "serterm: serial links: " + links.string() + " is in use by process " +
                       std::to_string(owner) + ": name another folder with --link-dir\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "s.txt")) << "refused before it started";
    second.back() = "--link-dir=" + (dir / "mine").string();
    EXPECT_EQ(runBinary("serterm", second, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "mine"));
    EXPECT_EQ(std::filesystem::status(dir / "mine").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // Killed, the owner leaves its links and lock file behind; the next serterm takes over.
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ASSERT_TRUE(std::filesystem::exists(links / "lock"));
    std::filesystem::remove(dir / "s.txt");
    EXPECT_EQ(runBinary("serterm", headless(dir, (dir / "quick").string()), &err), 0) << err;
    EXPECT_EQ(err, "") << "the usual folder, nothing to say";
    EXPECT_TRUE(std::filesystem::exists(dir / "s.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(links)) << "its own links and lock gone as it ends";
}

// Nothing on the line, as the UART sees it: the carrier off for good, CTS and DSR held on as on
// every line without modem lines, a byte sent taken and lost, nothing ever to receive.
TEST(NoFarEnd, NoneIsALineWithoutCarrier) {
    auto line = machine::openEndpoint("none", 0x3f8, "--uart=3f8=none", {});
    const machine::ModemInputs modem = line->modem();
    EXPECT_TRUE(modem.cts);
    EXPECT_TRUE(modem.dsr);
    EXPECT_FALSE(modem.ri);
    EXPECT_FALSE(modem.dcd);
    EXPECT_FALSE(line->up());
    EXPECT_TRUE(line->canSend());
    EXPECT_FALSE(line->send(0x41, 0)) << "lost: nobody there";
    EXPECT_FALSE(line->sending());
    EXPECT_FALSE(line->received().hasByte());
    line->close();
}

// A UART with nothing on its line: no link for it while the others have theirs.
TEST(NoFarEnd, NoneLeavesTheLineWithoutALink) {
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    writeFile(dir / "hold", "until \"never\" 60");
    const pid_t holder = startHolder(dir, {"--uart=3f8=none"});
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_symlink(dir / "serterm" / "uart-0198"); },
                        std::chrono::seconds(10)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "serterm" / "uart-02f8"));
    EXPECT_FALSE(std::filesystem::exists(dir / "serterm" / "uart-03f8"));
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
}

// The terminal opened on COM1 with nobody at its pty, or with nothing on the line: what is typed
// goes out and is lost, and the program goes on answering its keys.
TEST(NoFarEnd, TypingIntoALineNobodyHoldsNeverStopsTheProgram) {
    struct Line {
        const char* what;
        std::vector<std::string> options;
    };
    const Line lines[] = {{"a pty nobody holds", {}}, {"nothing on the line", {"--uart=3f8=none"}}};
    for (const Line& line : lines) {
        TempDir dir;
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        writeFile(dir / "keys", "Right Enter Enter \"abc\" wait 0.1 F2 snap s");
        std::vector<std::string> args = headless(dir, (dir / "keys").string());
        args.insert(args.end(),
                    {"--script-timeout=5", "--serial-log=" + (dir / "serial.log").string()});
        args.insert(args.end(), line.options.begin(), line.options.end());
        std::string err;
        ASSERT_EQ(runBinary("serterm", args, &err), 0) << line.what << ": " << err;
        EXPECT_NE(readFile(dir / "s.txt").find("Config    Telnet"), std::string::npos)
            << line.what << "\n"
            << readFile(dir / "s.txt");
        const std::string log = readFile(dir / "serial.log");
        EXPECT_NE(log.find(" 03f8 tx 3 bytes dropped: no far end\n"), std::string::npos)
            << line.what << "\n"
            << log;
    }
}

// One serial log for two runs: the second is added after the first, each beginning with its own
// line (the host's time, the version, every line's endpoint), each one's rows with its own times.
TEST(SerialLog, TwoRunsOnOneLogAreBothKeptEachWithItsFirstLine) {
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::filesystem::path log = dir / "serial.log";
    const std::vector<std::string> typed = {"abc", "wxyz"};
    std::string before;
    for (std::size_t run = 0; run < typed.size(); ++run) {
        writeFile(dir / "keys", "Right Enter Enter \"" + typed[run] + "\" wait 0.1 F2");
        std::vector<std::string> args = headless(dir, (dir / "keys").string());
        args.insert(args.end(), {"--script-timeout=5", "--serial-log=" + log.string(),
                                 "--uart=3f8=none", "--uart=2f8=exec:cat -u"});
        std::string err;
        ASSERT_EQ(runBinary("serterm", args, &err), 0) << run << ": " << err;
        const std::string text = readFile(log);
        ASSERT_EQ(text.compare(0, before.size(), before), 0) << "run " << run << " kept\n" << text;
        const std::string added = text.substr(before.size());
        std::istringstream in(added);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first.rfind("# ", 0), 0u) << added;
        EXPECT_NE(first.find(" serterm " + std::string(machine::versionText()) + " "),
                  std::string::npos)
            << first;
        EXPECT_NE(first.find(" 3f8=none "), std::string::npos) << first;
        EXPECT_NE(first.find(" 2f8=exec:cat -u "), std::string::npos) << first;
        EXPECT_NE(first.find(" 2b0=pty "), std::string::npos) << first;
        // Its own rows, in its own seconds: the bytes typed into nothing, at under 10 s.
        const std::string dropped =
            " 03f8 tx " + std::to_string(typed[run].size()) + " bytes dropped: no far end\n";
        const auto at = added.find(dropped);
        ASSERT_NE(at, std::string::npos) << added;
        const std::size_t row = added.rfind('\n', at) + 1;
        EXPECT_LT(std::stod(added.substr(row, at - row)), 10.0) << added;
        EXPECT_EQ(added.find("# ", 1), std::string::npos) << "one first line a run\n" << added;
        before = text;
    }
}

// Under a file size limit (ulimit -f) the log stops at its last whole row, and serterm ends as
// it would on a full disk: status 4, the rows it could not write named once the run is over.
TEST(SerialLog, AFileSizeLimitEndsTheLogWithAWholeRowAndTheRunWithStatus4) {
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::filesystem::path log = dir / "serial.log";
    // Every byte typed into a line without a far end is a row of its own, 30 ms apart.
    std::string keys = "Right Enter Enter ";
    for (int i = 0; i < 60; ++i) keys += "\"x\" wait 0.03 ";
    writeFile(dir / "keys", keys + "F2");
    std::vector<std::string> args = headless(dir, (dir / "keys").string());
    args.insert(args.end(),
                {"--script-timeout=5", "--serial-log=" + log.string(), "--uart=3f8=none"});
    const std::filesystem::path err = dir / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{2000, 2000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (std::freopen(err.c_str(), "w", stderr) == nullptr) ::_exit(126);
        execBinary("serterm", args);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 4) << readFile(err);
    const std::string text = readFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 2000u);
    EXPECT_EQ(text.back(), '\n') << "the file ends with a whole row";
    const auto rows = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // The run's first line, a row for each byte, the note of F2 leaving the terminal perhaps.
    const std::string said = readFile(err);
    const auto at = said.find("serterm: serial log " + log.string() + ": ");
    ASSERT_NE(at, std::string::npos) << said;
    const std::size_t lost = std::stoul(said.substr(said.find(": ", at + 8) + 2));
    EXPECT_GE(rows + lost, 61u) << said;
    EXPECT_NE(said.find(" rows not written: File too large\n"), std::string::npos) << said;
}

// The command lists its open descriptors while serterm has its logs, a listening socket and the
// ptys of every other UART open.
TEST(ExecCommand, GetsOnlyItsStandardStreams) {
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    writeFile(dir / "keys", openCom1 + "until \"listed\" snap s");
    std::vector<std::string> args = headless(dir, (dir / "keys").string());
    args.insert(args.end(), {"--serial-log=" + (dir / "serial.log").string(),
                             "--trace-ports=" + (dir / "trace.log").string(), "--uart=2f8=listen:0",
                             "--uart=3f8=exec:ls -l /proc/self/fd; echo listed; sleep 30"});
    std::string err;
    ASSERT_EQ(runBinary("serterm", args, &err), 0) << err;
    std::set<int> fds;
    std::istringstream page(readFile(dir / "s.txt"));
    std::string listing;
    for (std::string row; std::getline(page, row);) {
        const auto arrow = row.find(" -> ");
        if (arrow == std::string::npos) continue;
        listing += row + "\n";
        // The directory ls reads is its own.
        if (row.compare(arrow + 4, 6, "/proc/") == 0) continue;
        const auto space = row.rfind(' ', arrow - 1);
        fds.insert(std::stoi(row.substr(space + 1, arrow - space - 1)));
    }
    EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << listing;
}

// serterm in a tmux pane of its own, the terminal opened on COM1 with `cat > FILE` at the far
// end; 2,000 characters pasted at once arrive at cat byte for byte.
TEST(Paste, TwoThousandCharactersArriveWhole) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "no tmux";
    TempDir dir;
    std::filesystem::create_directories(dir / "c");
    const std::string tmux =
        "tmux -L serterm-paste-" + std::to_string(::getpid()) + " -f /dev/null ";
    const std::filesystem::path got = dir / "got";
    const std::string command =
        "env XDG_RUNTIME_DIR=" + quote(dir.path().string()) + " " +
        quote(binaryPath("serterm").string()) + " --drive-c=" + quote((dir / "c").string()) + " " +
        quote("--uart=3f8=exec:cat > " + got.string()) + " 2>" + quote((dir / "err").string());
    shell(tmux + "new-session -d -s t -x 80 -y 25 " + quote(command));
    auto pane = [&] { return shell(tmux + "capture-pane -p -t t"); };
    auto shows = [&](const std::string& text) {
        return waitFor([&] { return pane().find(text) != std::string::npos; },
                       std::chrono::seconds(10));
    };
    // Config, group 0, port 0, the editor: 9600 baud, programmed; back to the top; Telnet, port
    // 0. The keys come faster than 9600 baud takes them, so most of the paste waits its turn.
    ASSERT_TRUE(shows("Config")) << pane() << fileText(dir / "err");
    for (const char* key : {"Enter", "Enter", "Enter", "Right", "Right", "Enter", "Escape",
                            "Escape", "Right", "Enter", "Enter"}) {
        shell(tmux + "send-keys -t t " + key);
    }
    ASSERT_TRUE(shows("Terminal Emulator Version 1.0")) << pane();

    // Forty lines of fifty characters, every printable character somewhere.
    std::string paste;
    for (int line = 0; line < 40; ++line) {
        for (int i = 0; i < 49; ++i) paste += static_cast<char>(0x21 + (line * 49 + i) % 94);
        paste += '\n';
    }
    ASSERT_EQ(paste.size(), 2000u);
    writeFile(dir / "paste", paste);
    shell(tmux + "load-buffer -b p " + quote((dir / "paste").string()));
    shell(tmux + "paste-buffer -b p -t t");
    EXPECT_TRUE(
        waitFor([&] { return fileText(got).size() >= paste.size(); }, std::chrono::seconds(30)))
        << fileText(got).size() << " of " << paste.size() << " bytes";
    const std::string arrived = fileText(got);
    EXPECT_TRUE(arrived == paste)
        << "first difference at byte "
        << std::mismatch(arrived.begin(), arrived.end(), paste.begin(), paste.end()).first -
               arrived.begin();
    shell(tmux + "kill-server 2>/dev/null");
}

}  // namespace
