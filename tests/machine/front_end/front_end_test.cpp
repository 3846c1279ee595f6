// The programs as a user meets them on the command line: --version, --help, and which fault is
// reported when several are there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/run/version.h"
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
             {std::string("Ctrl-\\   leaves at once"), std::string("\n  0       "),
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
         "tazvel: --keys: cannot read " + none + ".keys\n"},
        {"tazvel", {"--drive-c=" + none}, "tazvel: drive C: " + none + " is not a folder\n"},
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
        {{"--keys=/dev/zero", c}, "tazvel: --keys: /dev/zero is not a regular file\n"},
        {{"--keys=" + fifo, c}, "tazvel: --keys: " + fifo + " is not a regular file\n"},
        {{"--keys=" + keys, c},
         "tazvel: " + keys + ":2: unknown token '\\x1b]0;PWNED\\x07\\x1b[2J'\n"},
        {{"--keys=" + big, c},
         "tazvel: " + big + ":1: a token longer than 4096 bytes: '" + std::string(60, 'x') +
             "… (10000000 bytes)'\n"},
        {{"--adc=csv:" + csv, c},
         "tazvel: --adc=csv: " + csv +
             " line 3: '\\x1b]0;PWNED\\x07\\x1b[2J' is not a number of volts\n"},
    };
    for (const Case& k : cases) {
        Ran r = run(dir, "tazvel", k.args);
        EXPECT_EQ(r.code, 2) << k.says;
        EXPECT_EQ(r.err, k.says);
        EXPECT_EQ(r.out, "") << k.says;
    }
}

}  // namespace
