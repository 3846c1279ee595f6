// The programs as a user meets them on the command line: --version, --help, and which fault is
// reported when several are there.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/common/version.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// Runs a program with its folders inside dir, standard input /dev/null and standard output a
// file: no terminal anywhere.
struct Ran {
    int code = -1;
    std::string out, err;
};
Ran run(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    std::filesystem::create_directories(dir / "run");
    Ran r;
    r.code = runBinary(program, args, &r.err, &r.out);
    return r;
}

TEST(FrontEnd, VersionNamesTheProgramAndTheBuild) {
    TempDir dir;
    for (const char* program : {"tazvel", "serterm", "tazvel-cfg"}) {
        Ran r = run(dir, program, {"--version"});
        EXPECT_EQ(r.code, 0) << program;
        EXPECT_EQ(r.out, std::string(program) + " " + machine::versionText() + "\n");
        EXPECT_EQ(r.err, "") << program;
    }
    // The project's version first, then what the checkout says, if anything.
    const std::string v = machine::versionText();
    EXPECT_EQ(v.find_first_not_of("0123456789."), v.find(' ')) << v;
}

TEST(FrontEnd, HelpTellsTheKeyThatLeavesTheExitStatusesAndTheManualPage) {
    TempDir dir;
    for (const char* program : {"tazvel", "serterm"}) {
        Ran r = run(dir, program, {"--help"});
        EXPECT_EQ(r.code, 0) << program;
        for (const std::string& line :
             {std::string("Ctrl-\\   the host's command row"),
              std::string("q or Ctrl-\\  leave, from any screen"), std::string("\n  0       "),
              std::string("\n  2       a bad option"), std::string("\n  3       "),
              std::string("\n  4       a log"), std::string("\n  128+N   ended by signal N"),
              "man " + std::string(program) + "\n"}) {
            EXPECT_NE(r.out.find(line), std::string::npos) << program << ": " << line;
        }
    }
}

TEST(FrontEnd, FilesAndDevicesAreCheckedBeforeTheTerminal) {
    TempDir dir;
    const std::string c = "--drive-c=" + (dir / "data").string();
    std::filesystem::create_directories(dir / "data");
    writeFile(dir / "file", "");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string says;  // the whole of standard error
    };
    const std::string none = (dir / "none").string();
    const Case cases[] = {
        {"tazvel",
         {"--adc=csv:" + none + ".csv", c},
         "tazvel: --adc=csv: cannot read " + none + ".csv: there is no such file\n"},
        {"tazvel",
         {"--adc=wav:" + none + ".wav", c},
         "tazvel: --adc=wav: cannot read " + none + ".wav: there is no such file\n"},
        {"tazvel",
         {"--keys=" + none + ".keys", c},
         "tazvel: --keys: cannot read " + none + ".keys: there is no such file\n"},
        // A folder named for drive C is never made: a mistyped name would start on an empty one.
        {"tazvel", {"--drive-c=" + none}, "tazvel: drive C: " + none + " does not exist\n"},
        {"serterm", {"--drive-c=" + none}, "serterm: drive C: " + none + " does not exist\n"},
        {"tazvel",
         {"--drive-c=" + (dir / "file").string()},
         "tazvel: drive C: " + (dir / "file").string() + " is not a folder\n"},
        {"serterm", {"--uart=3f8=tty:" + none, c}, "serterm: --uart=3f8=tty:" + none},
        // Two cards on one port would garble each other's registers.
        {"tazvel",
         {"--adapter=mono", "--adc-base=3B4", c},
         "tazvel: the A/D card and the Hercules card would both answer port 3B4h\n"},
        // Only when everything else is right is the missing terminal the fault.
        {"tazvel",
         {c},
         "tazvel: --display=terminal needs a terminal on standard input and output; use "
         "--display=headless\n"},
    };
    for (const Case& k : cases) {
        Ran r = run(dir, k.program, k.args);
        EXPECT_EQ(r.code, 2) << k.says;
        EXPECT_EQ(r.err.substr(0, k.says.size()), k.says);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "") << k.says;
    }
}

// Runs a program with a pty of its own as its terminal and the environment changed as given;
// standard error is answered. A program that has not ended within 20 s is ended (code -1).
Ran runLimited(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env) {
    int master = -1;
    Ran r;
    const std::string errFile = (dir / "pty-err").string();
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (std::freopen(errFile.c_str(), "w", stderr) == nullptr) _exit(126);
        execBinary(program, args);
    }
    int status = 0;
    const bool ended =
        waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    r.code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readFile(errFile);
    return r;
}

// What comes from a file reaches the terminal as text: a key script or a CSV recording with
// escape sequences in it is named with them escaped, and a script that is no regular file (a
// device that never ends, a FIFO that nobody writes) is refused before it is read.
TEST(FrontEnd, FilesAreTakenAsTextAndOnlyFromRegularFiles) {
    TempDir dir;
    const std::string c = "--drive-c=" + (dir / "data").string();
    std::filesystem::create_directories(dir / "data");
    const std::string hostile = "\x1b]0;PWNED\a\x1b[2J";
    writeFile(dir / "hostile.keys", "Enter\n" + hostile + "\n");
    writeFile(dir / "big.keys", std::string(10'000'000, 'x'));
    writeFile(dir / "hostile.csv", "t,v\n0,1\n0.5," + hostile + "\n");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string keys = (dir / "hostile.keys").string(), big = (dir / "big.keys").string();
    const std::string csv = (dir / "hostile.csv").string();
    const Case cases[] = {
        {{"--keys=/dev/null", c}, "tazvel: --keys: /dev/null is not a regular file\n"},
        {{"--keys=" + (dir / "data").string(), c},
         "tazvel: --keys: " + (dir / "data").string() + " is a folder, not a file\n"},
        {{"--keys=" + keys, c},
         "tazvel: " + keys + ":2: unknown token '\\x1b]0;PWNED\\x07\\x1b[2J'\n"},
        {{"--keys=" + big, c},
         "tazvel: " + big + ":1: a token longer than 4096 bytes: '" + std::string(60, 'x') +
             "… (10000000 bytes)'\n"},
        {{"--adc=csv:" + csv, c},
         "tazvel: --adc=csv: " + csv +
             " line 3: '\\x1b]0;PWNED\\x07\\x1b[2J' is not a number of volts (column 2)\n"},
    };
    for (const Case& k : cases) {
        Ran r = run(dir, "tazvel", k.args);
        EXPECT_EQ(r.code, 2) << k.says;
        // (A line of megabytes is not printed whole.)
        EXPECT_TRUE(r.err == k.says)
            << r.err.substr(0, 300) << "\n    (" << r.err.size() << " bytes), not\n"
            << k.says;
        EXPECT_EQ(r.out, "") << k.says;
    }
    // A FIFO nobody writes to is not waited on (a program that waits is ended after the limit).
    Ran r = runLimited(dir, "tazvel", {"--display=headless", "--keys=" + fifo, c}, {});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "tazvel: --keys: " + fifo + " is not a regular file\n");
}

// Every number a machine option takes: nan, infinities and negative values are refused with one
// line, status 2, before the program runs (a script that would end the run at once stands by,
// so an option taken by mistake shows as another status).
TEST(FrontEnd, NumbersThatAreNoneAreRefused) {
    TempDir dir;
    writeFile(dir / "k", "wait 0.01");
    std::filesystem::create_directories(dir / "data");
    const std::vector<std::string> common = {
        "--display=headless", "--clock=virtual", "--keys=" + (dir / "k").string(),
        "--drive-c=" + (dir / "data").string(), "--snap-dir=" + dir.path().string()};
    struct Case {
        const char* program;
        const char* option;
    } cases[] = {{"tazvel", "--script-timeout"},
                 {"tazvel", "--speed"},
                 {"tazvel", "--scale"},
                 {"tazvel", "--adc-base"},
                 {"serterm", "--serial-irq"}};
    for (const Case& c : cases) {
        for (const char* value : {"nan", "-nan", "inf", "-inf", "-1", "1e400", ""}) {
            std::vector<std::string> args = common;
            args.push_back(std::string(c.option) + "=" + value);
            Ran r = run(dir, c.program, args);
            EXPECT_EQ(r.code, 2) << c.option << "=" << value << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.rfind(std::string(c.program) + ": " + c.option, 0), 0u) << r.err;
        }
    }
    // The boundaries themselves are numbers.
    std::vector<std::string> args = common;
    args.push_back("--script-timeout=1e6");
    EXPECT_EQ(run(dir, "tazvel", args).code, 0);
}

// An option mistyped is named with the option meant.
TEST(FrontEnd, AMistypedOptionNamesTheNearestOne) {
    TempDir dir;
    struct Case {
        const char* program;
        const char* arg;
        const char* says;
    } cases[] = {
        {"tazvel", "--adaptor=mono",
         "tazvel: --adaptor is not an option; the nearest is --adapter\n"},
        {"tazvel", "--snapdir", "tazvel: --snapdir is not an option; the nearest is --snap-dir\n"},
        {"tazvel", "--keys-file=k",
         "tazvel: --keys-file is not an option; the nearest is --keys\n"},
        {"serterm", "--serial-irg=4",
         "serterm: --serial-irg is not an option; the nearest is --serial-irq\n"},
        {"serterm", "--adc=sim", "serterm: --adc is not an option (--help lists them)\n"},
        {"tazvel", "--\x1b[2J", "tazvel: --\\x1b[2J is not an option (--help lists them)\n"},
    };
    for (const Case& c : cases) {
        Ran r = run(dir, c.program, {c.arg});
        EXPECT_EQ(r.code, 2) << c.arg;
        EXPECT_EQ(r.err, c.says);
    }
}

// A terminal larger than any screen is refused by its size before it is opened (ncurses would
// take gigabytes for it, or fail without a word on why).
TEST(FrontEnd, ATerminalTooLargeIsRefusedWithItsSize) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    Ran r = runLimited(dir, "tazvel", {"--clock=virtual"},
                       {{"TERM", "xterm-256color"}, {"COLUMNS", "99999"}, {"LINES", "99999"}});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "tazvel: --display=terminal: a terminal of 99999 × 99999 cells (COLUMNS and LINES "
              "say so) is larger than the 2000 × 1000 this program draws on; use "
              "--display=headless or unset COLUMNS and LINES\n");
}

}  // namespace
