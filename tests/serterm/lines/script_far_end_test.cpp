// Key scripts against far ends on the host: until waits for what a far end sends, a run that can
// never go on ends as stuck, and a receive ring nobody reads names what it dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run.h"

using namespace testing_support;

namespace {

// serterm headless on the virtual clock with the script; answers the exit status.
int runSerterm(const TempDir& dir, const std::string& keys, std::vector<std::string> args,
               std::string* err) {
    writeFile(dir / "keys", keys);
    std::filesystem::create_directories(dir / "c");
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir.path().string();
    args.insert(args.begin(),
                {"--display=headless", "--clock=virtual", "--drive-c=" + (dir / "c").string(),
                 "--keys=" + (dir / "keys").string(), "--snap-dir=" + dir.path().string()});
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    return runBinary("serterm", args, err);
}

// Port 0 programmed, then the terminal on it.
const std::string openCom1 = "Enter Enter Enter Enter Esc Esc Right Enter Enter ";

TEST(ScriptFarEnd, UntilWaitsForAFarEndAndEndsWithStatus3WhenItNeverComes) {
    TempDir dir;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    int code = runSerterm(dir, openCom1 + "until \"ready\" snap r until \"never\" 2 snap no",
                          {"--uart=3f8=exec:printf 'ready\\n'; sleep 30"}, &err);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, 3) << err;
    RunResult r;
    r.snapDir = dir.path();
    EXPECT_EQ(r.cells("r", 1, 0, 6), "ready ");
    EXPECT_FALSE(std::filesystem::exists(dir / "no.txt"));
    ASSERT_TRUE(std::filesystem::exists(dir / "until-timeout.txt"));
    EXPECT_EQ(r.cells("until-timeout", 1, 0, 6), "ready ");
    EXPECT_NE(err.find("serterm: " + (dir / "keys").string() +
                       ":1: until \"never\": not on the screen after 2 s"),
              std::string::npos)
        << err;
    EXPECT_GE(seconds, 2.0) << "the limit is host time";
}

// The terminal opened on a port nobody programmed, with a loopback plug: no handler empties the
// receiver, the wire fills, and the send loop waits for ever on the line status.
TEST(ScriptFarEnd, AStuckRunEndsNamingTheKeyAndThePortPolled) {
    TempDir dir;
    std::string err;
    int code = runSerterm(dir, "Right Enter Enter \"" + std::string(40, 'k') + "\" snap never",
                          {"--uart=3f8=loopback", "--script-timeout=5"}, &err);
    EXPECT_EQ(code, 3) << err;
    EXPECT_TRUE(std::filesystem::exists(dir / "stuck.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "never.txt"));
    EXPECT_NE(err.find(":1: a key waits, but the program has not asked the keyboard for 5 s"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("it polls port 3FDh"), std::string::npos) << err;
}

// Port 0 opened and flooded while the terminal shows port 1: ring 0 is never read. It is named
// in the serial log when it starts dropping, and on standard error with the count at the end.
TEST(ScriptFarEnd, ARingNobodyReadsNamesWhatItDropped) {
    TempDir dir;
    const std::string sent = (dir / "sent").string();
    std::string err;
    int code = runSerterm(
        dir,
        "Enter Enter Enter Enter Right Enter Enter Esc Esc Right Enter Enter until \"done\" snap s",
        {"--pace=none", "--serial-log=" + (dir / "log").string(),
         "--uart=3f8=exec:head -c 100000 /dev/zero | tr '\\0' x; touch " + sent + "; sleep 30",
         "--uart=2f8=exec:while [ ! -e " + sent + " ]; do sleep 0.05; done; echo done; sleep 30"},
        &err);
    ASSERT_EQ(code, 0) << err;
    const std::string line = "serterm: 03f8: ";
    const auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string rest = err.substr(at + line.size());
    EXPECT_NE(rest.find(" received bytes dropped: the receive ring was full\n"), std::string::npos)
        << err;
    std::string digits;
    for (char c : rest.substr(0, rest.find(' '))) {
        if (c != ',') digits += c;
    }
    // At least all but the pty's and the line's buffers went through, and the ring kept 4,095.
    const long dropped = std::stol(digits);
    EXPECT_GT(dropped, 100000 - 4095 - 24 * 1024) << err;
    EXPECT_LE(dropped, 100000 - 4095) << err;
    EXPECT_NE(readFile(dir / "log").find("03f8 received bytes dropped: the receive ring is full"),
              std::string::npos);
}

// Nothing dropped, nothing said.
TEST(ScriptFarEnd, NoDropLineWhenNothingWasDropped) {
    TempDir dir;
    std::string err;
    int code = runSerterm(dir, openCom1 + "\"hi\" wait 0.1 snap s", {"--uart=3f8=loopback"}, &err);
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(err, "");
}

}  // namespace
