// The programs as a user meets them on the command line: --version, --help, and which fault is
// reported when several are there.
#include <gtest/gtest.h>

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

}  // namespace
