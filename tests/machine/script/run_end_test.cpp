// How a scripted run ends: its snapshots checked before the first screen, one that fails later
// named after the run with status 4, and the stop signals' handlers put back on every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/pc/machine.h"
#include "machine/run/run.h"
#include "machine/services.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

struct Started {
    int code = -1;
    std::string err;
};

Started startTazvel(const TempDir& dir, const std::string& script,
                    const std::filesystem::path& snapDir) {
    writeFile(dir / "k", script);
    std::filesystem::create_directories(dir / "c");
    Started s;
    s.code = runBinary("tazvel",
                       {"--display=headless", "--clock=virtual", "--keys=" + (dir / "k").string(),
                        "--drive-c=" + (dir / "c").string(), "--snap-dir=" + snapDir.string()},
                       &s.err);
    return s;
}

// Every snapshot the script could write is looked at before the program starts: the run never
// gets as far as its first snapshot.
TEST(SnapshotsAtStart, AFolderInTheWayOrAFolderThatTakesNothingEndsTheStart) {
    struct Case {
        const char* script;
        const char* inTheWay;  // made a folder before the start
        const char* says;
    } cases[] = {
        {"snap first Enter", "final.txt", "final.txt stands on something that is not a regular"},
        {"snap first Enter snap x", "x.png", "x.png stands on something that is not a regular"},
        {"snap first wait 1000", "stuck.attr", "stuck.attr stands on something"},
        {"snap first until \"never\" 1", "until-timeout.txt", "until-timeout.txt stands on"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir / "snaps" / c.inTheWay);
        Started s = startTazvel(dir, c.script, dir / "snaps");
        EXPECT_EQ(s.code, 2) << c.script;
        EXPECT_NE(s.err.find(c.says), std::string::npos) << s.err;
        EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "snaps" / "first.txt")) << c.script;
    }
    if (geteuid() == 0) return;  // root writes into any folder
    TempDir dir;
    std::filesystem::create_directories(dir / "snaps");
    std::filesystem::permissions(
        dir / "snaps", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Started s = startTazvel(dir, "snap first Enter", dir / "snaps");
    EXPECT_EQ(s.code, 2);
    EXPECT_NE(s.err.find("--snap-dir: cannot write into " + (dir / "snaps").string()),
              std::string::npos)
        << s.err;
}

// The run's snapshot folder, for the programs below.
std::filesystem::path snapFolder;

// Puts a folder where the last snapshot goes, then ends by itself.
void blocksItsFinalSnapshot() {
    std::filesystem::create_directories(snapFolder / "final.txt");
    pc::dosExit(0);
}

constexpr std::array<int, 3> stopSignals = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t testCaught = 0;
extern "C" void testHandler(int sig) {
    testCaught = sig;
}

// Installs the test's own handler for the stop signals; the destructor puts the old ones back.
class TestHandlers {
  public:
    TestHandlers() {
        struct sigaction sa {};
        sa.sa_handler = testHandler;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < stopSignals.size(); ++i)
            sigaction(stopSignals[i], &sa, &old_[i]);
        testCaught = 0;
    }
    ~TestHandlers() {
        for (std::size_t i = 0; i < stopSignals.size(); ++i)
            sigaction(stopSignals[i], &old_[i], nullptr);
    }
    TestHandlers(const TestHandlers&) = delete;
    TestHandlers& operator=(const TestHandlers&) = delete;
    // Whether each stop signal goes to the test's handler again.
    static bool inPlace() {
        for (int sig : stopSignals) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            if (now.sa_handler != testHandler) return false;
        }
        return true;
    }

  private:
    std::array<struct sigaction, 3> old_{};
};

TEST(SnapshotsLater, OneThatCannotBeWrittenEndsTheRunWithStatus4AndItsLine) {
    TempDir dir;
    TestHandlers handlers;
    snapFolder = dir.path();
    testing::internal::CaptureStderr();
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.keysText = "Enter";
    int code = -1;
    try {
        code = machine::runMachine(cfg, blocksItsFinalSnapshot);
    } catch (const machine::StartupError& e) {
        ADD_FAILURE() << "taken for a bad option: " << e.message;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 4);
    EXPECT_EQ(err, "pc: snapshot: cannot write " + (dir / "final.txt").string() + "\n");
    // The run is over: the signals are the test's again, and one now reaches the test alone.
    ASSERT_TRUE(TestHandlers::inPlace());
    std::raise(SIGINT);
    EXPECT_EQ(testCaught, SIGINT);
}

// Programs that end each way a run can end.
void endsByItself() {
    pc::dosExit(0);
}
void takesASignal() {
    std::raise(SIGTERM);
    while (true) (void)pc::keyAvailable();
}
void throwsSomethingElse() {
    (void)pc::keyAvailable();
    throw std::runtime_error("host fault");
}
void asksForKeys() {
    while (true) (void)pc::readKey();
}

TEST(StopSignals, ThePreviousHandlersAreBackOnEveryWayOut) {
    struct Case {
        const char* way;
        void (*entry)();
        const char* keys;
        int code;  // -1: the run throws
    } cases[] = {
        {"ended by itself", endsByItself, "Enter", 0},
        {"script used up", asksForKeys, "Enter Enter", 0},
        {"a signal", takesASignal, "Enter", 128 + SIGTERM},
        {"an until timed out", asksForKeys, "Enter until \"never\" 0.01", 3},
        {"a fault of the host", throwsSomethingElse, "Enter", -1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TestHandlers handlers;
        int code = -1;
        testing::internal::CaptureStderr();
        try {
            code = runProgram(c.entry, c.keys, headlessConfig(dir)).exitCode;
        } catch (const std::runtime_error&) {
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.way;
        EXPECT_TRUE(TestHandlers::inPlace()) << c.way;
        EXPECT_EQ(testCaught, 0) << c.way << ": the run's signal went to the run alone";
    }
}

// A key waits and the program never asks for it. Only one that keeps reading a port is said to
// poll it: reads that stopped long before the run was found stuck name nothing.
void pollsAPortForEver() {
    while (true) {
        (void)pc::portIn(0x3FD);
        pc::delayLoop(1000);
    }
}
void readAPortThenJustWaits() {
    for (int i = 0; i < 500; ++i) (void)pc::portIn(0x3FD);
    while (true) pc::delayLoop(1000);
}

TEST(StuckRun, NamesThePortOnlyWhileTheProgramKeepsReadingIt) {
    struct Case {
        void (*entry)();
        bool namesPort;
    } cases[] = {{pollsAPortForEver, true}, {readAPortThenJustWaits, false}};
    for (const Case& c : cases) {
        TempDir dir;
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.scriptTimeoutNs = 1'000'000'000;
        testing::internal::CaptureStderr();
        const int code = runProgram(c.entry, "Enter", cfg).exitCode;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 3) << err;
        EXPECT_NE(err.find("a key waits, but the program has not asked the keyboard for 1 s"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("; it polls port 3FDh") != std::string::npos, c.namesPort) << err;
    }
}

}  // namespace
